/*
 * Tracks where one operand lives while a block is compiled and emits the moves that bring it into
 * a register or widen it. A value starts as a slot reference, a constant, a handed-over temporary
 * or nothing; get32() and get64() call materialize() when no register exists yet, and toTemp()
 * copies the operand into a register of its own. m_reg is only a view: a storage member owns the
 * register behind it, so a change of owner must renew m_reg, and kind and width have to follow.
 */
#include "dsp/jit/JitDspValue.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitEmitter.h"

#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	uint32_t DspValue::widthOf(Kind k)
	{
		switch (k)
		{
		case Untyped: return 24;
		case DspReg56: case Immediate56: case Temp56: return 56;
		case DspReg48: case Immediate48: case Temp48: return 48;
		case DspReg24: case Immediate24: case Temp24: return 24;
		case DspReg8: case Immediate8: case Temp8: return 8;
		default: return 0;
		}
	}

	DspValue::DspValue(JitBlock& block, bool usePoolTemp, bool useRax, bool useRcx)
		: m_block(&block)
		, m_usePoolTemp(usePoolTemp)
		, m_useRax(useRax)
		, m_useRcx(useRcx)
		, m_gpTemp(block, false)
		, m_poolTemp(block, false)
		, m_rax(block, false)
		, m_rcx(block)
		, m_dspReg(block)
	{
	}

	DspValue::DspValue(JitBlock& block, uint32_t constant, Kind kind) : DspValue(block)
	{
		setImmediate(constant, kind);
	}

	DspValue::DspValue(JitBlock& block, uint64_t constant, Kind kind) : DspValue(block)
	{
		setImmediate(constant, kind);
	}

	DspValue::DspValue(JitBlock& block, DspRegSlot slot, bool read, bool write) : DspValue(block)
	{
		m_dspReg = DspRegRef(block, slot, read, write);
		// The wide kinds and is64BitSlot() cover the same slots, 24 to 29, so width and view
		// agree: X (28) becomes 48 bits in a 64-bit view, X0 (30) 24 bits in a 32-bit view.
		m_kind = (slot == DspRegSlot::A || slot == DspRegSlot::B || slot == DspRegSlot::AShadow || slot == DspRegSlot::BShadow) ? DspReg56
		       : isPairSlot(slot) ? DspReg48 : DspReg24;
		m_width = widthOf(m_kind);
		setReg(m_dspReg.get(), is64BitSlot(slot));
	}

	DspValue::DspValue(TempGpReg&& temp, Kind kind) : DspValue(temp.block())
	{
		m_gpTemp = std::move(temp);
		m_kind = kind;
		m_width = widthOf(kind);
		setReg(m_gpTemp.get(), is64BitView(kind));
	}

	DspValue::DspValue(DspValue&& other) noexcept : DspValue(*other.m_block)
	{
		*this = std::move(other);
	}

	DspValue& DspValue::operator=(DspValue&& other) noexcept
	{
		if (this == &other)
			return *this;
		reset();
		m_block = other.m_block;
		m_gpTemp = std::move(other.m_gpTemp);
		m_poolTemp = std::move(other.m_poolTemp);
		if (other.m_rax.isHeld())
		{
			m_rax.acquire();
			other.m_rax.release();
		}
		if (other.m_rcx.isHeld())
		{
			// The reservation is a push scope: hand the owned object over.
			std::swap(m_rcx, other.m_rcx);
		}
		m_dspReg = std::move(other.m_dspReg);
		m_reg = other.m_reg;
		m_width = other.m_width;
		m_kind = other.m_kind;
		m_immediate = other.m_immediate;
		m_usePoolTemp = other.m_usePoolTemp;
		m_useRax = other.m_useRax;
		m_useRcx = other.m_useRcx;
		// Kind and immediate stay behind in the source, so a moved-from constant still answers
		// true to isImmediate().
		other.m_reg = JitReg();
		other.m_width = 0;
		return *this;
	}

	void DspValue::exchangeWithSlot(DspRegSlot slot)
	{
		if (!inPoolTemp())
			throw std::runtime_error("register exchange of a value not in a pool temporary");
		// The swap leaves the temporary in another host register, so m_reg has to be read again,
		// in the view it had before.
		const bool view64 = m_reg.size() == 8;
		m_poolTemp.exchangeWith(slot);
		setReg(m_poolTemp.get(), view64);
	}

	void DspValue::setReg(const JitReg& r, bool view64)
	{
		if (!r.isValid())
			m_reg = JitReg();
		else if (view64)
			m_reg = r64(r);
		else
			m_reg = r32(r);
	}

	JitReg64 DspValue::get64()
	{
		// The load is emitted at the cursor on the first call and later calls reuse the register,
		// so the first call must sit on a path that runs before the later uses.
		if (!m_reg.isValid())
			materialize();
		return view64();
	}

	JitReg32 DspValue::get32()
	{
		if (!m_reg.isValid())
			materialize();
		return view32();
	}

	void DspValue::setImmediate(uint64_t constant, Kind kind)
	{
		reset();
		m_immediate = constant;
		m_kind = kind;
		m_width = widthOf(kind);
	}

	// With bit 31 clear nothing changes: 0x800000 stays 0x800000, while -1 becomes 64 one bits,
	// which matters for the 56- and 48-bit kinds.
	void DspValue::setImmediate(uint32_t constant, Kind kind)
	{
		// A 32-bit constant is sign-extended.
		setImmediate(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(constant))), kind);
	}

	// Gives storage back in the reverse of member order. Kind, width and immediate survive, so a
	// caller that reuses the value sets them afterwards, as setImmediate() does.
	void DspValue::reset()
	{
		m_dspReg.release();
		m_rcx.reset();
		m_rax.release();
		m_poolTemp.release();
		m_gpTemp.release();
		m_reg = JitReg();
	}

	void DspValue::takeStorage(bool raxFirst)
	{
		if (raxFirst && m_useRax)
		{
			m_rax.acquire();
			m_reg = m_rax.get();
		}
		else if (m_usePoolTemp)
		{
			m_poolTemp.acquire();
			m_reg = m_poolTemp.get();
		}
		else if (m_useRax)
		{
			m_rax.acquire();
			m_reg = m_rax.get();
		}
		else if (m_useRcx)
		{
			m_rcx.acquire();
			m_reg = m_rcx.get();
		}
		else
		{
			m_gpTemp.acquire();
			m_reg = m_gpTemp.get();
		}
	}

	void DspValue::allocate(Kind kind)
	{
		m_dspReg.release();
		takeStorage(false);
		m_kind = kind;
		m_width = widthOf(kind);
		setReg(m_reg, is64BitView(kind));
	}

	void DspValue::materialize()
	{
		if (m_reg.isValid())
			return;
		JitEmitter& a = m_block->asm_();
		switch (m_kind)
		{
		case Immediate56:
		case Immediate48:
		{
			const uint64_t v = m_immediate;
			allocate(m_kind == Immediate56 ? Temp56 : Temp48);
			a.mov(view64(), v);
			break;
		}
		case Immediate24:
		case Immediate8:
		{
			const uint64_t v = m_immediate;
			allocate(m_kind == Immediate24 ? Temp24 : Temp8);
			a.mov(view32(), static_cast<uint32_t>(v));
			break;
		}
		default:
			// Without a constant there is nothing to load: the value gets a register with
			// undefined contents, a 32-bit view and width 0.
			allocate(Empty);
			break;
		}
	}

	void DspValue::toTemp()
	{
		if (isTemp())
			return;
		JitEmitter& a = m_block->asm_();
		const bool wasImmediate = isImmediate();
		const JitReg source = m_reg;
		// Take the temporary while the DSP register reference still holds its
		// slot, so the source register stays what it is.
		TempGpReg gp(*m_block, false);
		PoolTempReg pt(*m_block, false);
		JitReg r;
		// RAX is preferred here, while allocate() turns to the pool temporary first; the two
		// differ when both flags are set.
		if (m_useRax) { m_rax.acquire(); r = m_rax.get(); }
		else if (m_usePoolTemp) { pt.acquire(); r = pt.get(); }
		else if (m_useRcx) { m_rcx.acquire(); r = m_rcx.get(); }
		else { gp.acquire(); r = gp.get(); }
		const bool wide = m_width > 32;
		if (wasImmediate)
		{
			if (wide)
				a.mov(r64(r), m_immediate);
			else
				a.mov(r32(r), static_cast<uint32_t>(m_immediate));
		}
		else if (source.isValid())
		{
			if (wide)
				a.mov(r64(r), r64(source));
			else
				a.mov(r32(r), r32(source));
		}
		m_dspReg.release();
		if (gp.isAcquired())
			m_gpTemp = std::move(gp);
		if (pt.isAcquired())
			m_poolTemp = std::move(pt);
		setReg(r, wide);
		switch (m_width)
		{
		case 56: m_kind = Temp56; break;
		case 48: m_kind = Temp48; break;
		case 24: m_kind = Temp24; break;
		case 8: m_kind = Temp8; break;
		default: break;
		}
	}

	void DspValue::copyTo(const JitReg& dst) const
	{
		JitEmitter& a = m_block->asm_();
		const bool wide = m_width > 32;
		if (isImmediate())
		{
			// The 32-bit xor clears all 64 bits but changes the flags, which the mov forms leave
			// alone.
			if (m_immediate == 0)
				a.xor_(r32(dst), r32(dst));
			else if (wide)
				a.mov(r64(dst), m_immediate);
			else
				a.mov(r32(dst), static_cast<uint32_t>(m_immediate));
			return;
		}
		if (!m_reg.isValid() || hostRegs::same(dst, m_reg))
			return;
		if (wide)
			a.mov(r64(dst), r64(m_reg));
		else
			a.mov(r32(dst), r32(m_reg));
	}

	void DspValue::copyTo56(const JitReg64& dst) const
	{
		JitEmitter& a = m_block->asm_();
		if (m_width == 56)
		{
			if (isImmediate())
				a.mov(r64(dst), m_immediate);
			else if (!hostRegs::same(dst, m_reg))
				a.mov(r64(dst), r64(m_reg));
			return;
		}
		if (isImmediate())
		{
			// Bit 23 goes to bit 63 and the arithmetic shift brings it to bit 55 with copies
			// above: 0x800000 becomes 0xFF80000000000000, 0x400000 becomes 0x0040000000000000.
			const int64_t v = static_cast<int64_t>(static_cast<uint64_t>(m_immediate & 0xFFFFFF) << 40) >> 8;
			a.mov(r64(dst), static_cast<uint64_t>(v));
			return;
		}
		if (hostRegs::same(dst, m_reg))
		{
			a.shl(r64(dst), 40);
		}
		else
		{
			// The rotation equals a shift by 40 only while the source is zero above bit 23; other
			// bits would wrap round into the low end of dst.
			a.rol(r64(dst), r32(m_reg), 40);
		}
		a.sar(r64(dst), 8);
	}

	void DspValue::convertTo24()
	{
		if (m_width == 24)
			return;
		if (isImmediate())
		{
			// An 8-bit value becomes the top byte of the 24-bit word: 0x12 turns into 0x120000.
			m_immediate <<= 16;
			m_kind = Immediate24;
		}
		else
		{
			if (m_reg.isValid())
				m_block->asm_().shl(r32(m_reg), 16);
			m_kind = Temp24;
		}
		m_width = 24;
		if (m_reg.isValid())
			setReg(m_reg, false);
	}

	void DspValue::setWidth24()
	{
		if (m_width == 24)
			return;
		// Changes the label alone: 0x12 stays 0x12, unlike in convertTo24().
		m_kind = isImmediate() ? Immediate24 : Temp24;
		m_width = 24;
		if (m_reg.isValid())
			setReg(m_reg, false);
	}
}
