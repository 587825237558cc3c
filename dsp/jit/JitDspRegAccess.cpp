/*
 * Turns an emitter's reads and writes of DSP registers into register-pool operations and host
 * code. Writes carry the side rules with them: truncation to 16 bits, the two words that follow
 * from a new M, and the detour of an accumulator write into its shadow. The methods run while a
 * block is compiled, so a C++ condition chooses which code is emitted, whereas the labels in
 * setMRuntime are branches taken later, on the value the DSP then has. Stack accesses share rax as
 * their index, so it has to be reserved around them.
 */
#include "dsp/jit/JitDspRegAccess.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitEmitter.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/DspRegs.h"
#include "dsp/core/Log.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	namespace
	{
		// The interpreter's cascade (DSP::set_m): it spreads a bit over at
		// most 15 lower positions, which a 16-bit modulo needs; values with
		// bits above 15 keep the same result in all three places.
		uint32_t smearRight(uint32_t v)
		{
			// Each step doubles the run of ones below a set bit: 0x900 becomes 0xD80, 0xFE0, 0xFFE
			// and at last 0xFFF.
			v |= v >> 1;
			v |= v >> 2;
			v |= v >> 4;
			v |= v >> 8;
			return v;
		}
	}

	DspRegAccess::DspRegAccess(JitBlock& block) : m_block(block) {}

	bool DspRegAccess::sixteenBitMode() const
	{
		// Needs both the configuration switch and SC in the block's mode; a block without a mode
		// counts as not being in 16-bit mode.
		if (!m_block.getConfig().supportSixteenBitMode)
			return false;
		const JitDspMode* mode = m_block.getMode();
		return mode && mode->testSrBit(SR_SC);
	}

	void DspRegAccess::getR(DspValue& dst, uint32_t n) { dst = m_block.dspRegPool().getAsValue(slotR(n)); }
	void DspRegAccess::getN(DspValue& dst, uint32_t n) { dst = m_block.dspRegPool().getAsValue(slotN(n)); }
	void DspRegAccess::getM(DspValue& dst, uint32_t n) { dst = m_block.dspRegPool().getAsValue(slotM(n)); }

	void DspRegAccess::setR(uint32_t n, const DspValue& value)
	{
		m_block.dspRegPool().write(slotR(n), value);
		// The slot already holds the new value, so the register is requested for writing only and
		// truncated in place.
		if (sixteenBitMode())
			m_block.asm_().and_(r32(m_block.dspRegPool().get(slotR(n), false, true)), 0xFFFF);
	}

	void DspRegAccess::setN(uint32_t n, const DspValue& value)
	{
		m_block.dspRegPool().write(slotN(n), value);
		if (sixteenBitMode())
			m_block.asm_().and_(r32(m_block.dspRegPool().get(slotN(n), false, true)), 0xFFFF);
	}

	bool DspRegAccess::deriveModifierWords(uint32_t value, uint32_t& modulo, uint32_t& moduloMask)
	{
		const uint32_t low = value & 0xFFFF;
		if (low == 0x0000)
		{
			// modulo is not assigned on this path, so the caller must not use it as a result.
			moduloMask = 0;
			return false;
		}
		if (low == 0xFFFF)
		{
			modulo = 0;
			moduloMask = 0xFFFFFF;
			return false;
		}
		if (low & 0x8000)
		{
			// Bits 14 and 15 are dropped from the size. 0x8007 gives mask 7 and returns false;
			// 0x8005 gives mask 5, which smears to 7, so it returns true.
			const uint32_t m = value & 0x3FFF;
			moduloMask = m;
			modulo = 0xFFFFFFFF;
			return smearRight(m) != m;
		}
		// The whole value, as the interpreter derives it.
		moduloMask = smearRight(value);
		// M = 5 gives modulo 6 and mask 7.
		modulo = value + 1;
		return false;
	}

	// Takes one of three routes: a constant is derived now, a copy of another M register takes
	// over that register's derived words, and anything else is derived by emitted code in
	// setMRuntime.
	void DspRegAccess::setM(uint32_t n, const DspValue& value)
	{
		DspRegPool& pool = m_block.dspRegPool();
		JitEmitter& a = m_block.asm_();

		if (value.isImmediate())
		{
			uint32_t v = value.imm24();
			const JitDspMode* mode = m_block.getMode();
			if (mode && mode->testSrBit(SR_SC))
				v &= 0xFFFF;
			pool.write(slotM(n), DspValue(m_block, v, DspValue::Immediate24));

			uint32_t modulo = 0, moduloMask = 0;
			// When the low 16 bits are zero, the local modulo is still its initial 0; storing it
			// would destroy the register's current modulo word.
			const bool keepModulo = (v & 0xFFFF) == 0;
			if (deriveModifierWords(v, modulo, moduloMask))
				LOG("Configured multiple-wrap-around mode with non power-of-two size!" << HEX(moduloMask));
			if (!keepModulo)
				a.mov(r32(pool.get(slotModulo(n), false, true)), modulo);
			a.mov(r32(pool.get(slotModuloMask(n), false, true)), moduloMask);
			return;
		}

		for (uint32_t k = 0; k < 8; ++k)
		{
			if (!value.isDspReg(slotM(k)))
				continue;
			pool.write(slotM(n), value);
			// Writing a register to itself leaves its derived words as they are; from another
			// register, both are copied along with M.
			if (k != n)
			{
				const DspValue mod(m_block, slotModulo(k), true, false);
				pool.write(slotModulo(n), mod);
				const DspValue mask(m_block, slotModuloMask(k), true, false);
				pool.write(slotModuloMask(n), mask);
			}
			return;
		}

		setMRuntime(n, value);
	}

	void DspRegAccess::setMRuntime(uint32_t n, const DspValue& value)
	{
		DspRegPool& pool = m_block.dspRegPool();
		JitEmitter& a = m_block.asm_();

		pool.write(slotM(n), value);
		// M is truncated in place before the first branch, so the mode choice and both derived
		// words see the final value.
		DspRegRef m(m_block, slotM(n), true, true);
		if (sixteenBitMode())
			a.and_(r32(m.get()), 0xFFFF);
		// All three registers are taken before the first jump, because a load emitted inside one
		// branch would be skipped on the others. The old modulo is requested for reading too, as
		// the bit-reverse path leaves it unchanged.
		DspRegRef modulo(m_block, slotModulo(n), true, true);
		DspRegRef mask(m_block, slotModuloMask(n), true, true);
		const JitReg32 vm = r32(m.get());
		const JitReg32 vmod = r32(modulo.get());
		const JitReg32 vmask = r32(mask.get());

		const asmjit::Label linear = a.newLabel();
		const asmjit::Label bitReverse = a.newLabel();
		const asmjit::Label multiWrap = a.newLabel();
		const asmjit::Label end = a.newLabel();

		// The low 16 bits choose the mode; the modulo form uses the whole value,
		// and the bit-reverse form keeps the old modulo word (as DSP::set_m).
		{
			const TempGpReg low(m_block);
			a.mov(low.get32(), vm);
			a.and_(low.get32(), 0xFFFF);
			// This comparison must precede the bit 15 test, or 0xFFFF would go to multiWrap. A
			// value that passes all the tests falls through to plain modulo.
			a.cmp(low.get32(), 0xFFFF);
			a.jz(linear);
			a.test(low.get32(), low.get32());
			a.jz(bitReverse);
			a.test(low.get32(), 0x8000);
			a.jnz(multiWrap);
		}

		{
			const TempGpReg t(m_block);
			a.mov(vmask, vm);
			// The same shifts as smearRight, done at run time: M = 0x12 gives mask 0x1F, and
			// modulo 0x13 below.
			for (uint32_t shift : {1u, 2u, 4u, 8u})
			{
				a.mov(t.get32(), vmask);
				a.shr(t.get32(), shift);
				a.or_(vmask, t.get32());
			}
		}
		a.mov(vmod, vm);
		a.add(vmod, 1);
		a.jmp(end);

		a.bind(multiWrap);
		a.mov(vmask, vm);
		a.and_(vmask, 0x3FFF);
		a.mov(vmod, 0xFFFFFFFF);
		a.jmp(end);

		a.bind(bitReverse);
		a.xor_(vmask, vmask);
		a.jmp(end);

		a.bind(linear);
		a.xor_(vmod, vmod);
		a.mov(vmask, 0xFFFFFF);

		a.bind(end);
	}

	DspRegSlot DspRegAccess::aluWriteTarget(uint32_t ab) const
	{
		const DspRegPool& pool = m_block.dspRegPool();
		// Three mask bits belong to each accumulator: bits 0 to 2 for an even ab, 3 to 5 for an
		// odd one. Writing the real slot here would change an accumulator the arithmetic part
		// still uses.
		const uint64_t bits = (ab & 1) ? 0x38 : 0x7;
		if (pool.isParallelOp() && (pool.aluMask() & bits))
			return slotAluShadow(ab);
		return slotAlu(ab);
	}

	void DspRegAccess::getALU(DspValue& dst, uint32_t ab) { dst = m_block.dspRegPool().getAsValue(slotAlu(ab)); }
	void DspRegAccess::getALU(const JitReg64& dst, uint32_t ab) { m_block.dspRegPool().read(dst, slotAlu(ab)); }

	void DspRegAccess::setALU(uint32_t ab, const DspValue& value, bool clearLow8)
	{
		DspRegPool& pool = m_block.dspRegPool();
		const DspRegSlot target = aluWriteTarget(ab);
		pool.write(target, value);
		// Accumulators keep their 56 bits in bits 8 to 63; with clearLow8 false the low byte stays
		// as the value supplied it.
		if (clearLow8)
			m_block.asm_().and_(pool.get(target, false, true), -256);
		// The shadow stays locked after this call, and the test keeps a second write to it from
		// locking it again.
		if (target != slotAlu(ab) && !pool.isLocked(target))
			pool.lock(target);
	}

	void DspRegAccess::clrALU(uint32_t ab)
	{
		DspRegPool& pool = m_block.dspRegPool();
		const DspRegSlot target = aluWriteTarget(ab);
		// The whole register becomes zero, so the old value is not requested and no low-byte mask
		// is needed.
		m_block.asm_().clr(pool.get(target, false, true));
		if (target != slotAlu(ab) && !pool.isLocked(target))
			pool.lock(target);
	}

	void DspRegAccess::mask56(const JitReg64& r) { m_block.asm_().and_(r64(r), -256); }

	void DspRegAccess::mask48(const JitReg64& r)
	{
		// The shift pair clears bits 48 to 63. An x86 and takes no 64-bit immediate, so a mask
		// would cost another register.
		m_block.asm_().shl(r64(r), 16);
		m_block.asm_().shr(r64(r), 16);
	}

	JitReg32 DspRegAccess::mask24or16(const JitReg32& r, bool mask24)
	{
		JitEmitter& a = m_block.asm_();
		// Masks in place and returns the same register. SC forces 16 bits even when mask24 is
		// false; with 16-bit support on but no mode, nothing is emitted.
		if (m_block.getConfig().supportSixteenBitMode)
		{
			const JitDspMode* mode = m_block.getMode();
			if (!mode)
				return r;
			if (mode->testSrBit(SR_SC))
				a.and_(r32(r), 0xFFFF);
			else if (mask24)
				a.and_(r32(r), 0xFFFFFF);
			return r;
		}
		if (mask24)
			a.and_(r32(r), 0xFFFFFF);
		return r;
	}

	void DspRegAccess::getXY(const JitReg64& dst, bool y) { m_block.dspRegPool().getXY(dst, y); }

	JitReg64 DspRegAccess::getSR(uint32_t flags) { return m_block.dspRegPool().get(DspRegSlot::SR, flags & Read, flags & Write); }
	JitReg64 DspRegAccess::getLA(uint32_t flags) { return m_block.dspRegPool().get(DspRegSlot::LA, flags & Read, flags & Write); }
	JitReg64 DspRegAccess::getLC(uint32_t flags) { return m_block.dspRegPool().get(DspRegSlot::LC, flags & Read, flags & Write); }

	void DspRegAccess::getSR(DspValue& dst) { dst = m_block.dspRegPool().getAsValue(DspRegSlot::SR); }

	void DspRegAccess::getLA(DspValue& dst)
	{
		// A dst that already has a register is filled in place, so the caller's choice of register
		// is kept; otherwise dst becomes the pool's value.
		if (dst.isRegValid())
			m_block.dspRegPool().read(dst.view64(), DspRegSlot::LA);
		else
			dst = m_block.dspRegPool().getAsValue(DspRegSlot::LA);
	}

	void DspRegAccess::getLC(DspValue& dst)
	{
		if (dst.isRegValid())
			m_block.dspRegPool().read(dst.view64(), DspRegSlot::LC);
		else
			dst = m_block.dspRegPool().getAsValue(DspRegSlot::LC);
	}

	void DspRegAccess::setSR(const DspValue& value) { m_block.dspRegPool().write(DspRegSlot::SR, value); }
	void DspRegAccess::setLA(const DspValue& value) { m_block.dspRegPool().write(DspRegSlot::LA, value); }
	void DspRegAccess::setLC(const DspValue& value) { m_block.dspRegPool().write(DspRegSlot::LC, value); }
	void DspRegAccess::setPC(const DspValue& value) { m_block.dspRegPool().write(DspRegSlot::PC, value); }

	void DspRegAccess::getOMR(DspValue& dst) { m_block.dspRegPool().load24(dst, &m_block.dsp().regs().omr); }
	void DspRegAccess::setOMR(const DspValue& value) { m_block.dspRegPool().store24(&m_block.dsp().regs().omr, value); }
	void DspRegAccess::getSP(DspValue& dst) { m_block.dspRegPool().load24(dst, &m_block.dsp().regs().sp); }
	void DspRegAccess::setSP(const DspValue& value) { m_block.dspRegPool().store24(&m_block.dsp().regs().sp, value); }
	void DspRegAccess::getSC(DspValue& dst) { m_block.dspRegPool().load8(dst, &m_block.dsp().regs().sc); }
	void DspRegAccess::setSC(const DspValue& value) { m_block.dspRegPool().store8(&m_block.dsp().regs().sc, value); }
	void DspRegAccess::getSZ(DspValue& dst) { m_block.dspRegPool().load24(dst, &m_block.dsp().regs().sz); }
	void DspRegAccess::setSZ(const DspValue& value) { m_block.dspRegPool().store24(&m_block.dsp().regs().sz, value); }
	void DspRegAccess::getVBA(DspValue& dst) { m_block.dspRegPool().load24(dst, &m_block.dsp().regs().vba); }
	void DspRegAccess::setVBA(const DspValue& value) { m_block.dspRegPool().store24(&m_block.dsp().regs().vba, value); }
	void DspRegAccess::getEP(DspValue& dst) { m_block.dspRegPool().load24(dst, &m_block.dsp().regs().ep); }
	void DspRegAccess::setEP(const DspValue& value) { m_block.dspRegPool().store24(&m_block.dsp().regs().ep, value); }

	void DspRegAccess::loadStackIndex(int32_t below)
	{
		JitEmitter& a = m_block.asm_();
		a.mov(x86::eax, m_block.dspRegPool().makeDspPtr(&m_block.dsp().regs().sp, 4));
		// Subtracting before masking makes the index wrap: SP = 0 with below = 1 gives -1, and -1
		// & 15 is entry 15.
		if (below)
			a.sub(x86::eax, below);
		// Writing eax also clears the upper half of rax, so rax can serve directly as a 64-bit
		// index.
		a.and_(x86::eax, 15);
	}

	asmjit::x86::Mem DspRegAccess::stackEntryAtRax(uint32_t size, int32_t byteOffset) const
	{
		const DspRegs& regs = m_block.dsp().regs();
		const int32_t ss0 = static_cast<int32_t>(reinterpret_cast<const uint8_t*>(&regs.ss[0]) - reinterpret_cast<const uint8_t*>(&regs));
		// The shift of 3 scales the index by 8 bytes per entry, and regBase must hold the address
		// of the DspRegs block. Index 2 with byteOffset 3 addresses ss0 + 19.
		return x86::ptr(hostRegs::regBase, x86::rax, 3, ss0 + byteOffset, size);
	}

	void DspRegAccess::getSS(const JitReg64& dst)
	{
		const ReservedRax rax(m_block);
		loadStackIndex(0);
		m_block.asm_().mov(r64(dst), stackEntryAtRax(8));
	}

	void DspRegAccess::getSSH(const JitReg32& dst)
	{
		const ReservedRax rax(m_block);
		loadStackIndex(0);
		// Loading from byte 3 acts as a right shift by 24: entry 0x123456ABCDEF yields 0x123456.
		m_block.asm_().mov(r32(dst), stackEntryAtRax(4, 3));
	}

	void DspRegAccess::modifySS(const std::function<void(const JitReg64&)>& modify, bool read, bool write)
	{
		JitEmitter& a = m_block.asm_();
		const ReservedRax rax(m_block);
		const TempGpReg t(m_block);
		loadStackIndex(0);
		const auto entry = stackEntryAtRax(8);
		if (read)
			a.mov(t.get(), entry);
		// The callback must leave rax alone, since the store below uses it again as the index.
		// Without read, the temporary holds no defined value and must be set completely. The index
		// is fixed beforehand, so changing SP in the callback does not move the store.
		modify(t.get());
		if (write)
			a.mov(entry, t.get());
	}

	// --- AluRegCopy ---------------------------------------------------------------

	AluRegCopy::AluRegCopy(JitBlock& block, uint32_t ab, bool readOnly, bool writeOnly)
		: m_block(block), m_copy(block), m_readOnly(readOnly), m_writeOnly(writeOnly), m_ab(ab & 1)
	{
		// A write-only copy starts undefined and must be filled before the destructor stores it.
		if (!writeOnly)
			block.regAccess().getALU(m_copy.get(), m_ab);
	}

	AluRegCopy::~AluRegCopy()
	{
		// Nothing is written back for a read-only copy or after release(). Otherwise the temporary
		// itself moves into the value, and setALU clears its low byte and picks the real slot or
		// the shadow.
		if (!m_readOnly && m_copy.isAcquired())
		{
			TempGpReg reg(std::move(m_copy));
			const DspValue v(std::move(reg), DspValue::Temp56);
			m_block.regAccess().setALU(m_ab, v, true);
		}
		m_copy.release();
	}
}
