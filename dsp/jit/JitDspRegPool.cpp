/*
 * Assigns host registers to DSP register slots while a block is compiled, and emits the moves that
 * load, spill and store them. Requests go through get(), which takes a free GP register or has
 * makeSpace() release or spill another slot, then brings the value in from its XMM home or from
 * the register block. release() is the way back and stores what was written. Both rely on the
 * mapping arrays, the free and order lists and the bit sets changing together. Eviction and
 * release pass over locked slots, so a register held across a further get() needs its slot locked.
 */
#include "dsp/jit/JitDspRegPool.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitTempRegs.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/DspRegs.h"
#include "dsp/core/RegisterUsage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	namespace
	{
		// The id serves as a bit position and has to lie between 0 and 63: id 5 gives 0x20.
		uint64_t bitOf(RegisterId id) { return uint64_t(1) << static_cast<int32_t>(id); }
		// Three mask bits per accumulator, 0b000111 for A and 0b111000 for B, together the 0x3F
		// that the ALU mask starts with.
		constexpr uint64_t MaskA = 0x7;
		constexpr uint64_t MaskB = 0x38;
	}

	// reset() fills the free lists and also clears the stale flags of the pair caches, so both
	// caches have to be constructed before it runs.
	DspRegPool::DspRegPool(JitBlock& block)
		: m_block(block)
		, m_xCache(*this, DspRegSlot::X, DspRegSlot::X0, DspRegSlot::X1)
		, m_yCache(*this, DspRegSlot::Y, DspRegSlot::Y0, DspRegSlot::Y1)
	{
		reset();
	}

	DspRegPool::~DspRegPool() = default;

	DspRegs& DspRegPool::regs() const { return m_block.dsp().regs(); }

	// Touches compile-time state alone: no code is emitted, so a value still held in a register is
	// forgotten, not stored. Spill records, parallel mode, ALU mask and front mode survive this
	// and are cleared by resetAll().
	void DspRegPool::reset()
	{
		m_locked = m_written = m_loaded = m_spilled = 0;
		m_pcPending = false;
		m_registersAhead = nullptr;
		m_position = 0;
		m_currentUse = UseOfTheList;
		m_gpFree.assign(hostRegs::poolGps.begin(), hostRegs::poolGps.end());
		m_gpOrder.clear();
		m_gp.fill(JitReg64());
		m_xmmFree.clear();
		// xmm0 and xmm1 stay outside the pool, and so do registers a callee must preserve, so a
		// spill home needs no saving on the caller's behalf.
		for (uint32_t i = 2; i < 16; ++i)
		{
			const JitReg128 x = x86::xmm(i);
			if (!JitStackHelper::isNonVolatile(x))
				m_xmmFree.push_back(x);
		}
		m_xmmOrder.clear();
		m_xmm.fill(JitReg128());
		m_freeTemps.clear();
		// allocTemp() takes from the back, so from a fresh list Temp7 goes out first and Temp0
		// last.
		for (int32_t t = indexOf(DspRegSlot::Temp0); t <= indexOf(DspRegSlot::Temp7); ++t)
			m_freeTemps.push_back(slotOf(t));
		m_consumedXmm.clear();
		m_xCache.setStale(false);
		m_yCache.setStale(false);
	}

	void DspRegPool::resetAll()
	{
		reset();
		m_spill.fill(SpillRecord());
		m_parallelMode = false;
		m_aluMask = 0x3F;
		m_frontMode = false;
	}

	// The distance from the register block is worked out at compile time and becomes the
	// displacement of the operand. x86 displacements are signed 32-bit, hence the range check
	// before the cast; a field farther away is addressed by its absolute address.
	asmjit::x86::Mem DspRegPool::makeDspPtr(const void* field, uint32_t size) const
	{
		const auto base = reinterpret_cast<intptr_t>(&regs());
		const intptr_t distance = reinterpret_cast<intptr_t>(field) - base;
		if (distance >= std::numeric_limits<int32_t>::min() && distance <= std::numeric_limits<int32_t>::max())
			return x86::ptr(hostRegs::regBase, static_cast<int32_t>(distance), size);
		return x86::ptr(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(field)), size);
	}

	// Several slots share one field: a shadow has that of its accumulator, and halves have the
	// whole 8-byte pair. A plain store through the operand of a half would therefore hit the pair,
	// which is why store() sends halves to the pair cache.
	asmjit::x86::Mem DspRegPool::slotField(DspRegSlot s) const
	{
		DspRegs& r = regs();
		const int32_t i = indexOf(s);
		switch (s)
		{
		case DspRegSlot::A:
		case DspRegSlot::AShadow: return makeDspPtr(&r.a, 8);
		case DspRegSlot::B:
		case DspRegSlot::BShadow: return makeDspPtr(&r.b, 8);
		case DspRegSlot::X:
		case DspRegSlot::X0:
		case DspRegSlot::X1: return makeDspPtr(&r.x, 8);
		case DspRegSlot::Y:
		case DspRegSlot::Y0:
		case DspRegSlot::Y1: return makeDspPtr(&r.y, 8);
		case DspRegSlot::PC: return makeDspPtr(&r.pc, 4);
		case DspRegSlot::SR: return makeDspPtr(&r.sr, 4);
		case DspRegSlot::LC: return makeDspPtr(&r.lc, 4);
		case DspRegSlot::LA: return makeDspPtr(&r.la, 4);
		default: break;
		}
		if (i < 8)
			return makeDspPtr(&r.r[i], 4);
		if (i < 16)
			return makeDspPtr(&r.n[i - 8], 4);
		if (i < 24)
			return makeDspPtr(&r.m[i - 16], 4);
		if (i >= indexOf(DspRegSlot::Modulo0) && i < indexOf(DspRegSlot::ModuloMask0))
			return makeDspPtr(&r.modulo[i - indexOf(DspRegSlot::Modulo0)], 4);
		if (i >= indexOf(DspRegSlot::ModuloMask0) && i < DspRegSlotCount)
			return makeDspPtr(&r.moduloMask[i - indexOf(DspRegSlot::ModuloMask0)], 4);
		return x86::Mem();  // temporaries have no field
	}

	bool DspRegPool::isInUse(const JitReg& gp) const
	{
		return std::any_of(m_gp.begin(), m_gp.end(), [&](const JitReg64& r) { return hostRegs::same(r, gp); });
	}

	bool DspRegPool::isXmmInUse(const JitReg& xmm) const
	{
		return std::any_of(m_xmm.begin(), m_xmm.end(), [&](const JitReg128& r) { return hostRegs::same(r, xmm); });
	}

	void DspRegPool::removeFrom(std::vector<DspRegSlot>& list, DspRegSlot s)
	{
		list.erase(std::remove(list.begin(), list.end(), s), list.end());
	}

	// Order lists run from oldest to most recent, so moving the slot to the back protects it
	// longest. In front mode the order is left as it is.
	void DspRegPool::touch(DspRegSlot s)
	{
		if (m_frontMode)
			return;
		removeFrom(m_gpOrder, s);
		m_gpOrder.push_back(s);
	}

	// get() takes registers from the front of the list. Normally a returned register waits behind
	// the others; in front mode it is the next one handed out.
	void DspRegPool::giveBackGp(const JitReg64& r)
	{
		if (m_frontMode)
			m_gpFree.insert(m_gpFree.begin(), r);
		else
			m_gpFree.push_back(r);
	}

	void DspRegPool::giveBackXmm(const JitReg128& r)
	{
		if (m_frontMode)
			m_xmmFree.insert(m_xmmFree.begin(), r);
		else
			m_xmmFree.push_back(r);
	}

	// Notes that emitted code depends on this XMM register. clear() withdraws the used mark from
	// registers missing here, so a read of a spill home that is not noted would lose that mark.
	void DspRegPool::consume(const JitReg128& x)
	{
		if (std::none_of(m_consumedXmm.begin(), m_consumedXmm.end(), [&](const JitReg128& c) { return hostRegs::same(c, x); }))
			m_consumedXmm.push_back(x);
	}

	// Takes the spill move itself out of the emitted code. Allowed only while nothing emitted
	// later reads the XMM register, which is what a pending record stands for.
	void DspRegPool::deleteSpill(DspRegSlot s)
	{
		SpillRecord& rec = m_spill[indexOf(s)];
		if (rec.node)
			m_block.asm_().removeNode(rec.node);
		rec = SpillRecord();
	}

	void DspRegPool::unlock(DspRegSlot s)
	{
		m_locked &= ~slotBit(s);
		// A pair that was locked while one of its halves was written holds an
		// old value: it goes once nobody holds it any more.
		if (isPairSlot(s) && pairOf(s).isStale() && isMapped(s))
			release(s);
	}

	// The cached pair no longer matches once a half changes. An unlocked pair is dropped at once;
	// a locked one is still held by somebody, so it is marked stale and unlock() drops it later.
	void DspRegPool::halfWritten(DspRegSlot half)
	{
		XyPairCache& cache = pairOf(half);
		const DspRegSlot pair = cache.pair();
		if (!isMapped(pair))
			return;
		if (!release(pair))
			cache.setStale(true);
	}

	// With PC already in a host register the constant goes there, so that a pending constant and a
	// mapped register do not exist side by side.
	void DspRegPool::setPendingPC(uint32_t value)
	{
		if (isMapped(DspRegSlot::PC))
		{
			const JitReg64 r = get(DspRegSlot::PC, false, true);
			m_block.asm_().mov(r32(r), value);
			return;
		}
		m_pcPending = true;
		m_pcPendingValue = value;
	}

	// Only the registers change places. Written bits, locks and the order list belong to the slots
	// and stay, so the caller has to mark the receiving slot written if its new value must reach
	// the register block.
	void DspRegPool::exchangeGp(DspRegSlot a, DspRegSlot b)
	{
		if (!isMappedGp(a) || !isMappedGp(b))
			throw std::runtime_error("exchange of registers between slots not both in GP registers");
		std::swap(m_gp[indexOf(a)], m_gp[indexOf(b)]);
	}

	// Leaves the pending flag alone: release() clears it afterwards, storeDirty() keeps it.
	void DspRegPool::storePendingPC()
	{
		m_block.asm_().mov(slotField(DspRegSlot::PC), m_pcPendingValue);
	}

	// Settles the side effects of a write first, then looks for the slot in a GP register, in an
	// XMM home and finally in the register block. For a write without read on an unmapped slot
	// nothing is loaded, so the register holds leftovers until the caller fills it. Throws when
	// makeSpace() finds nothing to free.
	JitReg64 DspRegPool::get(DspRegSlot s, bool read, bool write, const JitReg64& preferred)
	{
		const int32_t i = indexOf(s);

		if (s == DspRegSlot::PC && m_pcPending)
		{
			// A write replaces the constant; a read puts it into a register.
			m_pcPending = false;
			// The flag is already cleared, so the nested call takes the normal path instead of
			// coming back here. It asks for a write because the constant has not reached the
			// register block and must be stored on release.
			if (read)
			{
				const JitReg64 r = get(s, false, true);
				m_block.asm_().mov(r32(r), m_pcPendingValue);
				return get(s, read, write, preferred);
			}
		}

		if (write)
		{
			if (isPairSlot(s))
			{
				// The pair is a read copy, never stored: what is written into its
				// register is not the pair any more.
				pairOf(s).setStale(true);
			}
			else
			{
				m_written |= slotBit(s);
			}
			if (isHalfSlot(s))
				halfWritten(s);
			// A full overwrite makes the shadow's value obsolete. Its written bit goes first, so
			// that release() drops it without a store that could later overtake the accumulator in
			// the field they share. The shadow sits two slots after its accumulator.
			if (!read && (s == DspRegSlot::A || s == DspRegSlot::B))
			{
				const DspRegSlot shadow = slotOf(i + 2);
				if (isMapped(shadow) && !isLocked(shadow))
				{
					m_written &= ~slotBit(shadow);
					release(shadow);
				}
			}
		}

		if (m_gp[i].isValid())
		{
			touch(s);
			return m_gp[i];
		}

		// The value is copied out and the slot stays in its XMM home, so no GP register of the
		// pool is taken. Clearing the record keeps the spill move in the code, since this copy now
		// reads its result.
		if (read && !write && preferred.isValid() && m_xmm[i].isValid())
		{
			m_block.asm_().movq(r64(preferred), m_xmm[i]);
			consume(m_xmm[i]);
			m_spill[i] = SpillRecord();
			return r64(preferred);
		}

		if (m_gpFree.empty())
			makeSpace(s);
		if (m_gpFree.empty())
			throw std::runtime_error(NoTempRegsLeft);

		const JitReg64 gp = m_gpFree.front();
		m_gpFree.erase(m_gpFree.begin());
		m_gp[i] = gp;
		if (m_frontMode)
			m_gpOrder.insert(m_gpOrder.begin(), s);
		else
			m_gpOrder.push_back(s);
		m_block.stack().setUsed(gp);

		// The slot returns from its spill home. The home is free again at once, which does no harm
		// as nothing else can claim it before the move below is emitted.
		if (m_xmm[i].isValid())
		{
			const JitReg128 x = m_xmm[i];
			giveBackXmm(x);
			removeFrom(m_xmmOrder, s);
			m_xmm[i] = JitReg128();
			if (read)
			{
				m_block.asm_().movq(gp, x);
				consume(x);
			}
			else if (m_spill[i].pending())
			{
				// Nobody read the home and the old value is about to be overwritten, so the spill
				// move can go as well.
				deleteSpill(s);  // the spilled value is dead
			}
			else
			{
				consume(x);
			}
			m_spilled &= ~slotBit(s);
			m_spill[i] = SpillRecord();
		}
		else if (read)
		{
			// For shadows and temporaries load() emits nothing; the bit is set all the same.
			load(s, gp);
			m_loaded |= slotBit(s);
		}
		return gp;
	}

	// dst is offered as the preferred register, so a spilled slot lands in it directly and the
	// second move falls away.
	void DspRegPool::read(const JitReg64& dst, DspRegSlot slot)
	{
		const JitReg64 r = get(slot, true, false, dst);
		if (!hostRegs::same(r, dst))
			m_block.asm_().mov(r64(dst), r64(r));
	}

	// A value that already is this slot needs no copy, but the slot still has to be marked written
	// or its register would not be stored.
	void DspRegPool::write(DspRegSlot slot, const DspValue& value)
	{
		if (value.isDspReg(slot))
		{
			get(slot, false, true);
			return;
		}
		const JitReg64 r = get(slot, false, true);
		value.copyTo(r);
	}

	DspValue DspRegPool::getAsValue(DspRegSlot slot)
	{
		return DspValue(m_block, slot, true, false);
	}

	void DspRegPool::setXY0(bool y, const DspValue& value) { write(y ? DspRegSlot::Y0 : DspRegSlot::X0, value); }
	void DspRegPool::setXY1(bool y, const DspValue& value) { write(y ? DspRegSlot::Y1 : DspRegSlot::X1, value); }

	// movzx clears the upper bits, so the whole 32-bit register holds the byte's value.
	void DspRegPool::load8(DspValue& dst, const void* field)
	{
		if (!dst.isRegValid() || dst.getBitCount() != 8)
			dst.allocate(DspValue::Temp8);
		m_block.asm_().movzx(r32(dst.reg()), makeDspPtr(field, 1));
	}

	void DspRegPool::load24(DspValue& dst, const void* field)
	{
		if (!dst.isRegValid() || dst.getBitCount() != 24)
			dst.allocate(DspValue::Temp24);
		m_block.asm_().mov(r32(dst.reg()), makeDspPtr(field, 4));
	}

	void DspRegPool::store8(const void* field, const DspValue& src)
	{
		if (src.isImmediate())
			m_block.asm_().mov(makeDspPtr(field, 1), static_cast<uint32_t>(src.imm()) & 0xFF);
		else
			m_block.asm_().mov(makeDspPtr(field, 1), hostRegs::r8(src.reg()));
	}

	void DspRegPool::store24(const void* field, const DspValue& src)
	{
		if (src.isImmediate())
			m_block.asm_().mov(makeDspPtr(field, 4), static_cast<uint32_t>(src.imm()));
		else
			m_block.asm_().mov(makeDspPtr(field, 4), r32(src.reg()));
	}

	// Counts from the instruction being emitted: at position 3, a slot next named in entry 5
	// yields 2, and one named in entry 3 yields 0. Needs the list to be set; makeSpace() checks
	// that before calling.
	size_t DspRegPool::distanceToNextUse(DspRegSlot s) const
	{
		constexpr size_t Never = SIZE_MAX;
		const uint64_t bits = readBits(s);
		if (!bits)
			return 0;  // shadows and temporaries: in use now
		for (size_t j = m_position; j < m_registersAhead->size(); ++j)
		{
			// The override replaces the entry of the current instruction only; later entries are
			// read from the list.
			const uint64_t used = j == m_position && m_currentUse != UseOfTheList ? m_currentUse : (*m_registersAhead)[j];
			if (used & bits)
				return j - m_position;
		}
		return Never;
	}

	// Tries to free one GP register and may return without success, which get() detects by the
	// list still being empty. With the usage list a slot is chosen by next use and either released
	// or spilled; spilling also needs an XMM home, which may first have to be emptied.
	void DspRegPool::makeSpace(DspRegSlot forSlot)
	{
		DspRegSlot victim = DspRegSlot::None;
		if (m_registersAhead)
		{
			// The slot needed again last, the oldest of equals.
			size_t farthest = 0;
			// The walk goes from oldest to newest and replaces the choice only on a greater
			// distance: with distances 2, 7, 7 the second slot wins.
			for (DspRegSlot v : m_gpOrder)
			{
				if (v == forSlot || isLocked(v))
					continue;
				const size_t d = distanceToNextUse(v);
				// A written half is stored with its pair, never spilled: it goes
				// only when the block is done with it.
				if (isHalfSlot(v) && isWritten(v) && d != SIZE_MAX)
					continue;
				if (victim == DspRegSlot::None || d > farthest)
				{
					victim = v;
					farthest = d;
				}
			}
			// Not needed again, or unchanged: back to the register block, which a
			// later load reads as cheaply as a spill home.
			if (victim != DspRegSlot::None && readBits(victim) && (farthest == SIZE_MAX || !isWritten(victim)))
			{
				release(victim);
				return;
			}
		}

		// A spill home for it, from the oldest unchanged slot in one, else the
		// oldest.
		if (m_xmmFree.empty())
		{
			DspRegSlot home = DspRegSlot::None;
			for (DspRegSlot s : m_xmmOrder)
				if (s != forSlot && !isWritten(s) && !isLocked(s)) { home = s; break; }
			if (home == DspRegSlot::None)
				for (DspRegSlot s : m_xmmOrder)
					if (s != forSlot && !isLocked(s)) { home = s; break; }
			// Emptying the home stores its slot if that was written, so the value is in the
			// register block before the XMM register is reused.
			if (home != DspRegSlot::None)
				release(home);
		}
		if (m_xmmFree.empty())
			return;

		// Without what the block uses, the least recently used slot.
		if (victim == DspRegSlot::None)
		{
			for (DspRegSlot v : m_gpOrder)
			{
				// A written half must not reach an XMM home: storeFromXmm() ignores halves, so its
				// value would be lost on release.
				if (v != forSlot && !isLocked(v) && !(isHalfSlot(v) && isWritten(v)))
				{
					victim = v;
					break;
				}
			}
		}
		if (victim != DspRegSlot::None)
			spillToXmm(victim);
	}

	// Needs a free XMM register and a slot held in a GP register. The written bit stays set, as
	// the register block is still out of date. The record remembers the move and its source
	// register, so that release() can later delete the move or replace it by a direct store.
	void DspRegPool::spillToXmm(DspRegSlot v)
	{
		const int32_t vi = indexOf(v);
		const JitReg64 gp = m_gp[vi];
		removeFrom(m_gpOrder, v);
		m_gp[vi] = JitReg64();
		giveBackGp(gp);

		const JitReg128 x = m_xmmFree.front();
		m_xmmFree.erase(m_xmmFree.begin());
		m_xmm[vi] = x;
		m_xmmOrder.push_back(v);
		m_spilled |= slotBit(v);
		m_block.stack().setUsed(x);

		JitEmitter& a = m_block.asm_();
		SpillRecord& rec = m_spill[vi];
		rec.position = a.cursor();
		rec.gp = gp;
		a.movq(x, gp);
		rec.node = a.cursor();
	}

	// Returns false for a locked slot and true otherwise, also when there was nothing to release.
	// A written value is stored on the way out; an unchanged one is simply forgotten, as the field
	// still holds it.
	bool DspRegPool::release(DspRegSlot s)
	{
		if (isLocked(s))
			return false;
		const int32_t i = indexOf(s);
		if (s == DspRegSlot::PC && m_pcPending)
		{
			storePendingPC();
			m_pcPending = false;
			return true;
		}
		m_loaded &= ~slotBit(s);
		if (isPairSlot(s))
			pairOf(s).setStale(false);

		if (m_gp[i].isValid())
		{
			const JitReg64 gp = m_gp[i];
			removeFrom(m_gpOrder, s);
			m_gp[i] = JitReg64();
			if (isWritten(s))
			{
				m_written &= ~slotBit(s);
				store(s, gp);
			}
			giveBackGp(gp);
		}
		else if (m_xmm[i].isValid())
		{
			const JitReg128 x = m_xmm[i];
			giveBackXmm(x);
			removeFrom(m_xmmOrder, s);
			m_xmm[i] = JitReg128();
			m_spilled &= ~slotBit(s);
			SpillRecord& rec = m_spill[i];
			if (isWritten(s))
			{
				// Pending means no emitted code has read the home. The source register may have
				// been reused since, but at the spill point it still holds the value, so the store
				// is placed there and the trip through XMM disappears.
				if (rec.pending())
				{
					// Store straight from the register that was spilled, at the
					// spill point, and drop the spill.
					JitEmitter& a = m_block.asm_();
					a.insertAt(rec.node, [&] { store(s, rec.gp); });
					a.removeNode(rec.node);
				}
				else
				{
					// The home has been read in between, so the spill move has to stay and the
					// store takes its value from XMM.
					storeFromXmm(s, x);
					consume(x);
				}
				m_written &= ~slotBit(s);
			}
			else if (rec.pending())
			{
				deleteSpill(s);
			}
			rec = SpillRecord();
		}
		return true;
	}

	void DspRegPool::releaseAll()
	{
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
			release(slotOf(i));
	}

	// Bit i of the mask stands for slot index i: 0x5 releases slots 0 and 2, unless they are
	// locked.
	void DspRegPool::releaseByMask(uint64_t slots)
	{
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
			if (slots & (uint64_t(1) << i))
				release(slotOf(i));
	}

	// Stores without giving anything up: mappings and written bits remain, so a later release
	// stores again. Halves go first, through their pair caches.
	void DspRegPool::storeDirty()
	{
		m_xCache.storePair();
		m_yCache.storePair();
		if (m_pcPending)
			storePendingPC();  // and stays pending: this may be one path of several
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
		{
			// Ascending order matters for accumulators: the shadow comes after its accumulator and
			// shares its field, so when both are written the shadow's value is the one left there.
			// A pending PC also counts as written but has no host register, so neither branch
			// below takes it.
			const DspRegSlot s = slotOf(i);
			if (!isWritten(s) || isHalfSlot(s))
				continue;
			if (m_gp[i].isValid())
			{
				store(s, m_gp[i]);
			}
			else if (m_xmm[i].isValid())
			{
				storeFromXmm(s, m_xmm[i]);
				// The store reads the home, so the spill move may no longer be removed or moved.
				consume(m_xmm[i]);
				m_spill[i] = SpillRecord();
			}
		}
	}

	// Locks have to be gone by now: release() skips locked slots and the reset at the end then
	// forgets them unstored.
	void DspRegPool::clear()
	{
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
			release(slotOf(i));
		// A home not noted as consumed had its spill moves removed, so it need not count as used.
		// This has to come before reset(), which empties the consumed list.
		for (uint32_t x = 2; x < 16; ++x)
		{
			const JitReg128 xmm = x86::xmm(x);
			if (std::none_of(m_consumedXmm.begin(), m_consumedXmm.end(), [&](const JitReg128& c) { return hostRegs::same(c, xmm); }))
				m_block.stack().unsetUsed(xmm);
		}
		reset();
	}

	// Shadows and temporaries have nothing to load, as their contents come from being written.
	// Pairs and halves are put together by the pair cache; what remains is 32 bits wide.
	void DspRegPool::load(DspRegSlot s, const JitReg64& dst)
	{
		JitEmitter& a = m_block.asm_();
		switch (s)
		{
		case DspRegSlot::A:
		case DspRegSlot::B: loadAlu(s, dst); return;
		case DspRegSlot::AShadow:
		case DspRegSlot::BShadow: return;
		case DspRegSlot::X:
		case DspRegSlot::Y: pairOf(s).loadPair(dst); return;
		case DspRegSlot::X0:
		case DspRegSlot::X1:
		case DspRegSlot::Y0:
		case DspRegSlot::Y1: pairOf(s).loadHalf(s, dst); return;
		default: break;
		}
		if (isTempSlot(s))
			return;
		a.mov(r32(dst), slotField(s));
	}

	void DspRegPool::loadAlu(DspRegSlot s, const JitReg64& dst)
	{
		JitEmitter& a = m_block.asm_();
		const DspRegSlot shadow = slotOf(indexOf(s) + 2);
		const int32_t hi = indexOf(shadow);
		// A locked shadow belongs to the parallel instruction in progress, so it is passed over
		// and the accumulator is read from the register block.
		if (!isLocked(shadow) && isMapped(shadow))
		{
			// The shadow holds the newer value of the accumulator.
			if (m_gp[hi].isValid())
			{
				a.mov(r64(dst), r64(m_gp[hi]));
			}
			else
			{
				a.movq(r64(dst), m_xmm[hi]);
				consume(m_xmm[hi]);
				// Without this the release below would find an unwritten slot with a pending spill
				// and delete the very move that the copy above reads from.
				m_spill[hi] = SpillRecord();
			}
			// Outside parallel mode the accumulator takes over: the shadow goes without a store,
			// and the accumulator inherits the written state because the field is still old. In
			// parallel mode the shadow stays mapped and keeps its own written bit.
			if (!m_parallelMode)
			{
				m_written &= ~slotBit(shadow);
				release(shadow);
				m_written |= slotBit(s);
			}
			return;
		}
		a.mov(r64(dst), slotField(s));
	}

	// Temporaries have no field and a pair is a read copy of its halves, so neither is stored.
	void DspRegPool::store(DspRegSlot s, const JitReg64& src)
	{
		JitEmitter& a = m_block.asm_();
		if (isTempSlot(s) || isPairSlot(s))
			return;
		if (isHalfSlot(s))
		{
			pairOf(s).storeHalf(s, src);
			return;
		}
		if (is64BitSlot(s))
			a.mov(slotField(s), r64(src));
		else
			a.mov(slotField(s), r32(src));
	}

	void DspRegPool::storeFromXmm(DspRegSlot s, const JitReg128& src)
	{
		JitEmitter& a = m_block.asm_();
		if (isTempSlot(s) || isHalfSlot(s))
			return;
		if (is64BitSlot(s))
			a.movq(slotField(s), src);
		else
			a.movd(slotField(s), src);
	}

	// Translates a slot into bits of the usage masks. The modulo and modulo mask slots answer to
	// the M register of the same number, so an instruction naming M2 counts as a use of three
	// slots. Zero marks slots the masks cannot express.
	uint64_t DspRegPool::readBits(DspRegSlot s) const
	{
		const int32_t i = indexOf(s);
		if (i < 8) return bitOf(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::R0) + i));
		if (i < 16) return bitOf(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::N0) + i - 8));
		if (i < 24) return bitOf(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::M0) + i - 16));
		if (i >= indexOf(DspRegSlot::Modulo0) && i < indexOf(DspRegSlot::ModuloMask0))
			return bitOf(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::M0) + i - indexOf(DspRegSlot::Modulo0)));
		if (i >= indexOf(DspRegSlot::ModuloMask0))
			return bitOf(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::M0) + i - indexOf(DspRegSlot::ModuloMask0)));
		switch (s)
		{
		case DspRegSlot::A: return MaskA;
		case DspRegSlot::B: return MaskB;
		case DspRegSlot::X: return bitOf(RegisterId::X0) | bitOf(RegisterId::X1);
		case DspRegSlot::Y: return bitOf(RegisterId::Y0) | bitOf(RegisterId::Y1);
		case DspRegSlot::X0: return bitOf(RegisterId::X0);
		case DspRegSlot::X1: return bitOf(RegisterId::X1);
		case DspRegSlot::Y0: return bitOf(RegisterId::Y0);
		case DspRegSlot::Y1: return bitOf(RegisterId::Y1);
		case DspRegSlot::PC: return bitOf(RegisterId::PC);
		case DspRegSlot::SR: return bitOf(RegisterId::EMR) | bitOf(RegisterId::MR) | bitOf(RegisterId::CCR);
		case DspRegSlot::LC: return bitOf(RegisterId::LC);
		case DspRegSlot::LA: return bitOf(RegisterId::LA);
		default: return 0;  // shadows and temporaries
		}
	}

	// In parallel mode a write to an accumulator is redirected to its shadow, so the move part can
	// still read the old accumulator. With A in the write mask, lockRegs() then locks AShadow for
	// writing.
	uint64_t DspRegPool::writeBits(DspRegSlot s) const
	{
		switch (s)
		{
		case DspRegSlot::A: return m_parallelMode ? 0 : MaskA;
		case DspRegSlot::B: return m_parallelMode ? 0 : MaskB;
		case DspRegSlot::AShadow: return m_parallelMode ? MaskA : 0;
		case DspRegSlot::BShadow: return m_parallelMode ? MaskB : 0;
		default: return readBits(s);
		}
	}

	// One matching bit is enough for an ordinary slot: a read mask of 0x1 selects A. A pair needs
	// both bits, so a mask with X0 alone selects slot X0 but not X.
	bool DspRegPool::slotUse(DspRegSlot s, uint64_t readMask, uint64_t writeMask, bool& read, bool& write) const
	{
		const uint64_t rb = readBits(s);
		const uint64_t wb = writeBits(s);
		const uint64_t r = readMask & rb;
		const uint64_t w = writeMask & wb;
		const bool pair = isPairSlot(s);
		read = r != 0 && (!pair || r == rb);
		write = w != 0 && (!pair || w == wb);
		return read || write;
	}

	// Locks each slot right after mapping it, so that the next get() in the loop cannot evict it.
	// The result leaves out slots that were locked before, so handing it to unlockRegs() keeps the
	// locks of outer callers intact.
	std::vector<DspRegSlot> DspRegPool::lockRegs(uint64_t readMask, uint64_t writeMask)
	{
		std::vector<DspRegSlot> result;
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
		{
			const DspRegSlot s = slotOf(i);
			bool r = false, w = false;
			if (!slotUse(s, readMask, writeMask, r, w))
				continue;
			get(s, r, w);
			if (!isLocked(s))
			{
				lock(s);
				result.push_back(s);
			}
		}
		return result;
	}

	// Makes the same selection as lockRegs() without emitting code or changing state.
	uint32_t DspRegPool::slotsToLock(uint64_t readMask, uint64_t writeMask) const
	{
		uint32_t n = 0;
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
		{
			const DspRegSlot s = slotOf(i);
			bool r = false, w = false;
			if (slotUse(s, readMask, writeMask, r, w) && !isMapped(s))
				++n;
		}
		return n;
	}

	// A pending PC is not mapped, so it is left pending here.
	void DspRegPool::releaseUnlocked()
	{
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
		{
			const DspRegSlot s = slotOf(i);
			if (!isLocked(s) && isMapped(s))
				release(s);
		}
	}

	// Moves the first such register to the front, where get() picks it up. The order of the others
	// is unchanged, and the effect lasts for one allocation.
	bool DspRegPool::preferCalleeSavedGp()
	{
		const auto it = std::find_if(m_gpFree.begin(), m_gpFree.end(), [](const JitReg64& r) { return JitStackHelper::isNonVolatile(r); });
		if (it == m_gpFree.end())
			return false;
		const JitReg64 r = *it;
		m_gpFree.erase(it);
		m_gpFree.insert(m_gpFree.begin(), r);
		return true;
	}

	// Copies the bookkeeping, not the code: node pointers still refer to the emitter's own nodes.
	// The usage list pointer is not included, so after a restore the position applies to whichever
	// list is set then.
	DspRegPool::Snapshot DspRegPool::snapshot() const
	{
		Snapshot s;
		s.locked = m_locked;
		s.written = m_written;
		s.loaded = m_loaded;
		s.spilled = m_spilled;
		s.gpFree = m_gpFree;
		s.gpOrder = m_gpOrder;
		s.gp = m_gp;
		s.xmmFree = m_xmmFree;
		s.xmmOrder = m_xmmOrder;
		s.xmm = m_xmm;
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
		{
			s.spillPosition[i] = m_spill[i].position;
			s.spillNode[i] = m_spill[i].node;
			s.spillGp[i] = m_spill[i].gp;
		}
		s.freeTemps = m_freeTemps;
		s.consumedXmm = m_consumedXmm;
		s.position = m_position;
		s.currentUse = m_currentUse;
		s.pcPending = m_pcPending;
		s.pcPendingValue = m_pcPendingValue;
		s.parallelMode = m_parallelMode;
		s.aluMask = m_aluMask;
		s.frontMode = m_frontMode;
		s.xStale = m_xCache.isStale();
		s.yStale = m_yCache.isStale();
		return s;
	}

	// Emits nothing and removes nothing; dropping the code emitted since the snapshot is up to the
	// caller.
	void DspRegPool::restore(const Snapshot& s)
	{
		m_locked = s.locked;
		m_written = s.written;
		m_loaded = s.loaded;
		m_spilled = s.spilled;
		m_gpFree = s.gpFree;
		m_gpOrder = s.gpOrder;
		m_gp = s.gp;
		m_xmmFree = s.xmmFree;
		m_xmmOrder = s.xmmOrder;
		m_xmm = s.xmm;
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
		{
			m_spill[i].position = s.spillPosition[i];
			m_spill[i].node = s.spillNode[i];
			m_spill[i].gp = s.spillGp[i];
		}
		m_freeTemps = s.freeTemps;
		m_consumedXmm = s.consumedXmm;
		m_position = s.position;
		m_currentUse = s.currentUse;
		m_pcPending = s.pcPending;
		m_pcPendingValue = s.pcPendingValue;
		m_parallelMode = s.parallelMode;
		m_aluMask = s.aluMask;
		m_frontMode = s.frontMode;
		m_xCache.setStale(s.xStale);
		m_yCache.setStale(s.yStale);
	}

	// Free lists, use order and temporaries are not compared, as they steer later choices but not
	// what emitted code expects. For the written sets, 0b01 now against 0b11 in the snapshot
	// passes, while 0b11 against 0b01 leaves 0b10 and fails.
	bool DspRegPool::sameHolding(const Snapshot& s) const
	{
		auto sameRegs = [](const auto& a, const auto& b) {
			for (size_t i = 0; i < a.size(); ++i)
				if (a[i].isValid() != b[i].isValid() || (a[i].isValid() && !hostRegs::same(a[i], b[i])))
					return false;
			return true;
		};
		// Nothing in a spill home: a spill's store may still be dropped later.
		const bool spilled = std::any_of(m_xmm.begin(), m_xmm.end(), [](const JitReg128& x) { return x.isValid(); });
		// A slot may come back stored where the start holds it written (a half
		// stored with its pair): code from the start on then stores it once
		// more on the way out, which changes nothing. The other way round a
		// write would be lost.
		return !spilled && s.locked == m_locked && (m_written & ~s.written) == 0 && s.spilled == m_spilled && s.pcPending == m_pcPending &&
		       (!m_pcPending || s.pcPendingValue == m_pcPendingValue) && s.xStale == m_xCache.isStale() && s.yStale == m_yCache.isStale() &&
		       sameRegs(s.gp, m_gp) && sameRegs(s.xmm, m_xmm);
	}

	void DspRegPool::unlockRegs(const std::vector<DspRegSlot>& slots)
	{
		for (DspRegSlot s : slots)
			unlock(s);
	}

	// The mode changes how writeBits() assigns accumulator writes and whether loadAlu() dissolves
	// a shadow, so it has to be set before the registers of the instruction are locked.
	void DspRegPool::setIsParallelOp(bool on, uint64_t aluMask)
	{
		m_parallelMode = on;
		m_aluMask = aluMask;
	}

	// Moves results from the shadows into the accumulators once the move part no longer needs the
	// old values. A locked shadow is the sign that the instruction produced a result in it.
	void DspRegPool::parallelOpEpilog()
	{
		JitEmitter& a = m_block.asm_();
		for (uint32_t ab = 0; ab < 2; ++ab)
		{
			const DspRegSlot acc = slotAlu(ab);
			const DspRegSlot shadow = slotAluShadow(ab);
			if (!isLocked(shadow))
				continue;
			// Has to come first: release() refuses a locked slot, and loadAlu() ignores a locked
			// shadow, so get() for an unmapped accumulator would fetch the old value from the
			// register block.
			unlock(shadow);
			const int32_t ai = indexOf(acc);
			const int32_t si = indexOf(shadow);

			if (isMapped(acc))
			{
				if (m_gp[ai].isValid())
				{
					if (m_gp[si].isValid())
						a.mov(m_gp[ai], m_gp[si]);
					else
					{
						a.movq(m_gp[ai], m_xmm[si]);
						consume(m_xmm[si]);
						m_spill[si] = SpillRecord();
					}
				}
				else if (m_gp[si].isValid())
				{
					// The accumulator lives in XMM, so this move acts as its new spill: recorded
					// like one, it can still be turned into a direct store from the shadow's
					// register.
					SpillRecord& rec = m_spill[ai];
					rec.position = a.cursor();
					rec.gp = m_gp[si];
					a.movq(m_xmm[ai], m_gp[si]);
					rec.node = a.cursor();
				}
				else
				{
					a.movdqa(m_xmm[ai], m_xmm[si]);
					consume(m_xmm[ai]);
					consume(m_xmm[si]);
					m_spill[si] = SpillRecord();
				}
				m_written |= slotBit(acc);
			}
			else
			{
				get(acc, true, true);
			}
			// The accumulator now carries the result and its written state, so the shadow is
			// dropped without a second store to the same field.
			m_written &= ~slotBit(shadow);
			release(shadow);
		}
	}

	// Reserves the slot alone; a host register is assigned at the first get().
	DspRegSlot DspRegPool::allocTemp()
	{
		if (m_freeTemps.empty())
			throw std::runtime_error(NoTempRegsLeft);
		const DspRegSlot s = m_freeTemps.back();
		m_freeTemps.pop_back();
		return s;
	}

	// The contents are discarded. The slot should be unlocked by then, as release() would
	// otherwise leave its host register taken.
	void DspRegPool::freeTemp(DspRegSlot slot)
	{
		m_freeTemps.push_back(slot);
		release(slot);
	}

	void DspRegPool::getXY(const JitReg64& dst, bool y) { (y ? m_yCache : m_xCache).getXY(dst); }

	// The 32-bit move clears the upper half of the destination; when the slot already sits in dst
	// no move is emitted.
	void DspRegPool::getXY0(const JitReg32& dst, bool y)
	{
		const JitReg64 r = get(y ? DspRegSlot::Y0 : DspRegSlot::X0, true, false);
		if (!hostRegs::same(r, dst))
			m_block.asm_().mov(r32(dst), r32(r));
	}

	void DspRegPool::getXY1(const JitReg32& dst, bool y)
	{
		const JitReg64 r = get(y ? DspRegSlot::Y1 : DspRegSlot::X1, true, false);
		if (!hostRegs::same(r, dst))
			m_block.asm_().mov(r32(dst), r32(r));
	}

	// Both forms clear what lies above the 32 loaded bits: movd the rest of the XMM register, mov
	// the upper half of the GP register.
	void DspRegPool::load32(const JitReg& dst, const asmjit::x86::Mem& src)
	{
		if (dst.isXmm())
			m_block.asm_().movd(dst.as<JitReg128>(), src);
		else
			m_block.asm_().mov(r32(dst), src);
	}

	void DspRegPool::store32(const asmjit::x86::Mem& dst, const JitReg& src)
	{
		if (src.isXmm())
			m_block.asm_().movd(dst, src.as<JitReg128>());
		else
			m_block.asm_().mov(dst, r32(src));
	}

	// movq into an XMM register clears its upper 64 bits.
	void DspRegPool::load64(const JitReg& dst, const asmjit::x86::Mem& src)
	{
		if (dst.isXmm())
			m_block.asm_().movq(dst.as<JitReg128>(), src);
		else
			m_block.asm_().mov(r64(dst), src);
	}

	void DspRegPool::store64(const asmjit::x86::Mem& dst, const JitReg& src)
	{
		if (src.isXmm())
			m_block.asm_().movq(dst, src.as<JitReg128>());
		else
			m_block.asm_().mov(dst, r64(src));
	}
}
