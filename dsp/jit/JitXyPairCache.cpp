/*
 * Emits the code that splits, joins and merges the two 24-bit halves of a 48-bit register, picking
 * each sequence at compile time from what the pool has mapped, written or locked. Single halves go
 * through loadHalf and storeHalf; loadPair and storePair handle the whole container and share
 * mergeWrittenHalves. getXY joins the halves in registers when it can and otherwise reads through
 * the pair slot.
 */
#include "dsp/jit/JitXyPairCache.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitTempRegs.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	// Keeps bits 24..63 (sign-extended imm32).
	constexpr int32_t HighHalfMask = static_cast<int32_t>(0xFF000000);

	namespace
	{
		// Bytes 3 to 6 of a pair's field: the high word and the byte above it,
		// which is 0 as X and Y hold 48 bits.
		x86::Mem highHalfBytes(const x86::Mem& pairField)
		{
			// Little-endian layout: for the pair $123456ABCDEF these four bytes read as $00123456.
			x86::Mem high = pairField;
			high.addOffset(3);
			high.setSize(4);
			return high;
		}
	}

	void XyPairCache::loadHalf(DspRegSlot half, const JitReg64& dst)
	{
		JitEmitter& a = m_pool.block().asm_();
		const JitReg64 pairGp = m_pool.gpOf(m_pair);
		const bool fromPair = pairGp.isValid() && !m_stale;
		if (half == m_low)
		{
			if (fromPair)
				a.mov(r32(dst), r32(pairGp));
			else
				a.mov(r64(dst), m_pool.slotField(m_pair));
			// Removes the high word's lowest byte, and as a 32-bit operation also clears bits
			// 63..32 of dst.
			a.and_(r32(dst), 0xFFFFFF);
		}
		else
		{
			if (fromPair)
			{
				// Copied at 64 bits before shifting, since the high word crosses bit 32 and the
				// pair's register must stay intact.
				a.mov(r64(dst), r64(pairGp));
				a.shr(r64(dst), 24);
			}
			else
				a.mov(r32(dst), highHalfBytes(m_pool.slotField(m_pair)));
		}
	}

	void XyPairCache::storeHalf(DspRegSlot half, const JitReg64& src)
	{
		JitBlock& block = m_pool.block();
		JitEmitter& a = block.asm_();
		const auto field = m_pool.slotField(m_pair);
		const DspRegSlot other = half == m_low ? m_high : m_low;

		if (m_pool.isWritten(other) && m_pool.isMappedGp(other))
		{
			// Both halves at once; the other one then has nothing left to store.
			const JitReg64 lowReg = half == m_low ? src : m_pool.gpOf(m_low);
			const JitReg64 highReg = half == m_high ? src : m_pool.gpOf(m_high);
			const TempGpReg t(block);
			// With only 24 bits in use the rotation acts as a left shift: $123456 and $ABCDEF join
			// to $123456ABCDEF without reading the container.
			a.rol(t.get(), highReg, 24);
			a.or_(t.get(), r64(lowReg));
			a.mov(field, t.get());
			m_pool.m_written &= ~(slotBit(m_low) | slotBit(m_high));
			return;
		}

		if (half == m_high)
		{
			// The half's register holds 24 bits: the byte above the word stays 0.
			a.mov(highHalfBytes(field), r32(src));
			return;
		}
		// Unlike the high half, the low one cannot use a four-byte store: it would overwrite bits
		// 31..24, which belong to the high word.
		const TempGpReg t(block);
		a.mov(t.get(), field);
		a.and_(t.get(), HighHalfMask);
		a.or_(t.get(), r64(src));
		a.mov(field, t.get());
	}

	void XyPairCache::storePair()
	{
		const bool lowWritten = m_pool.isWritten(m_low);
		const bool highWritten = m_pool.isWritten(m_high);
		if (!lowWritten && !highWritten)
			return;
		JitBlock& block = m_pool.block();
		JitEmitter& a = block.asm_();
		const auto field = m_pool.slotField(m_pair);
		const TempGpReg t(block);
		a.mov(t.get(), field);
		mergeWrittenHalves(t.get());
		a.mov(field, t.get());
	}

	// A written half must be in a GP register here, as gpOf is used without a check. Those
	// registers are only read, so the halves stay usable afterwards.
	void XyPairCache::mergeWrittenHalves(const JitReg64& r)
	{
		JitBlock& block = m_pool.block();
		JitEmitter& a = block.asm_();
		if (m_pool.isWritten(m_low))
		{
			a.and_(r64(r), HighHalfMask);
			a.or_(r64(r), r64(m_pool.gpOf(m_low)));
		}
		if (m_pool.isWritten(m_high))
		{
			const TempGpReg t(block);
			a.mov(t.get(), r64(m_pool.gpOf(m_high)));
			a.shl(t.get(), 24);
			// Keeps the low word, including one merged just above, and clears everything over it
			// to make room for the new high word.
			a.and_(r32(r), 0xFFFFFF);
			a.or_(r64(r), t.get());
		}
	}

	void XyPairCache::loadPair(const JitReg64& dst)
	{
		m_pool.block().asm_().mov(r64(dst), m_pool.slotField(m_pair));
		mergeWrittenHalves(dst);
		// Only right when dst is the pair's own register, which now holds current halves.
		m_stale = false;
	}

	void XyPairCache::getXY(const JitReg64& dst)
	{
		JitEmitter& a = m_pool.block().asm_();
		const bool lowWritten = m_pool.isWritten(m_low);
		const bool highWritten = m_pool.isWritten(m_high);

		if (!lowWritten && !highWritten && !m_pool.isMapped(m_pair) && m_pool.isMapped(m_low) && m_pool.isMapped(m_high))
		{
			// Bringing one half back from its spill home must not evict the other.
			const bool highLocked = m_pool.isLocked(m_high);
			const JitReg64 high = m_pool.get(m_high, true, false);
			m_pool.lock(m_high);
			const JitReg64 low = m_pool.get(m_low, true, false);
			// Undoes only a lock taken here; one held by the caller stays.
			if (!highLocked)
				m_pool.unlock(m_high);
			// Rotating straight into dst would destroy the low half before it is merged, so the
			// high half goes through a temporary.
			if (hostRegs::same(dst, low))
			{
				const TempGpReg t(m_pool.block());
				a.rol(t.get(), high, 24);
				a.or_(r64(dst), t.get());
			}
			else
			{
				a.rol(r64(dst), high, 24);
				a.or_(r64(dst), r64(low));
			}
			return;
		}

		// A successful release unmaps the old copy, leaving the read below to fetch a fresh one.
		if (m_stale && m_pool.isMapped(m_pair) && !m_pool.release(m_pair))
		{
			// Locked by an instruction that read the old pair: rebuild in place.
			const JitReg64 p = m_pool.get(m_pair, true, false);
			loadPair(p);
		}
		m_pool.read(dst, m_pair);
	}
}
