// Register access by code: the decoders of the 6-bit register field and the
// accessors they reach (accumulator parts, the accumulator through the data
// shifter and limiter, X and Y halves, SR, the system stack through SSH and
// SSL), following the interpreter's register reads and writes.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitStackHelper.h"

#include "dsp/core/Dsp.h"

#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;
	using hostRegs::r8;


	bool JitOps::isSixteenBitArithmetic() const
	{
		const JitDspMode* mode = m_block.getMode();
		return mode && mode->testSrBit(SR_SA);
	}

	void JitOps::toSixteenBitLayout(DspValue& dst, const DspValue& src)
	{
		if (src.isImmediate())
		{
			dst.setImmediate((src.imm24() << 8) & 0xFFFF00, DspValue::Immediate24);
			return;
		}
		dst.allocate(DspValue::Temp24);
		src.copyTo(dst.reg());
		m_asm.shl(dst.get32(), 8);
		m_asm.and_(dst.get32(), 0xFFFF00);
	}

	void JitOps::fromSixteenBitLayout(DspValue& v)
	{
		if (v.isImmediate())
		{
			v.setImmediate((v.imm24() >> 8) & 0xFFFF, DspValue::Immediate24);
			return;
		}
		v.toTemp();
		m_asm.shr(v.get32(), 8);
		m_asm.and_(v.get32(), 0xFFFF);
	}

	void JitOps::wordToTop(const JitReg64& dst, DspRegSlot slot)
	{
		const DspRegRef h(m_block, slot, true, false);
		// The register holds the 24-bit word with zeros above it (as every
		// write of X0 to Y1 leaves it), so a rotation moves it to the top.
		if (m_asm.hasBMI2())
		{
			m_asm.ror(dst, h.get(), 24);
			return;
		}
		m_asm.mov(r32(dst), r32(h.get()));
		m_asm.shl(dst, 40);
	}

	void JitOps::readXY0(DspValue& dst, uint32_t xy, bool signExtend, int shift)
	{
		dst.allocate(signExtend || shift ? DspValue::Temp56 : DspValue::Temp24);
		if (signExtend)
		{
			wordToTop(dst.get64(), xy ? DspRegSlot::Y0 : DspRegSlot::X0);
			m_asm.sar(dst.get64(), 40 - shift);
			return;
		}
		m_block.dspRegPool().getXY0(dst.get32(), xy != 0);
		if (shift)
			m_asm.shl(dst.get64(), shift);
	}

	void JitOps::readXY1(DspValue& dst, uint32_t xy, bool signExtend, int shift)
	{
		dst.allocate(signExtend || shift ? DspValue::Temp56 : DspValue::Temp24);
		if (signExtend)
		{
			wordToTop(dst.get64(), xy ? DspRegSlot::Y1 : DspRegSlot::X1);
			m_asm.sar(dst.get64(), 40 - shift);
			return;
		}
		m_block.dspRegPool().getXY1(dst.get32(), xy != 0);
		if (shift)
			m_asm.shl(dst.get64(), shift);
	}

	void JitOps::writeXY0(uint32_t xy, const DspValue& value) { m_block.dspRegPool().setXY0(xy != 0, value); }
	void JitOps::writeXY1(uint32_t xy, const DspValue& value) { m_block.dspRegPool().setXY1(xy != 0, value); }

	void JitOps::readAluPart0(DspValue& dst, uint32_t ab)
	{
		DspValue acc(m_block);
		m_regAccess.getALU(acc, ab);
		dst.allocate(DspValue::Temp24);
		m_asm.mov(dst.get64(), acc.get64());
		m_asm.shr(dst.get64(), 8);
		m_asm.and_(dst.get32(), 0xFFFFFF);
	}

	void JitOps::readAluPart1(DspValue& dst, uint32_t ab)
	{
		DspValue acc(m_block);
		m_regAccess.getALU(acc, ab);
		dst.allocate(DspValue::Temp24);
		m_asm.ror(dst.get64(), acc.get64(), 32);
		m_asm.and_(dst.get32(), 0xFFFFFF);
	}

	void JitOps::readAluPart2(DspValue& dst, uint32_t ab)
	{
		DspValue acc(m_block);
		m_regAccess.getALU(acc, ab);
		dst.allocate(DspValue::Temp24);
		m_asm.mov(dst.get64(), acc.get64());
		m_asm.sar(dst.get64(), 56);
		m_asm.and_(dst.get32(), 0xFFFFFF);
	}

	namespace
	{
		// Replaces the bits of an accumulator part: rotate it to the bottom,
		// clear it, or the value in, rotate back.
		void writeAluPart(JitBlock& block, uint32_t ab, const DspValue& value, uint32_t rotate, uint32_t mask)
		{
			JitEmitter& a = block.asm_();
			const TempGpReg t(block);
			value.copyTo(t.get32());
			a.and_(t.get32(), mask);
			AluRegRef acc(block, ab, true, true);
			const JitReg64 r = acc.get();
			a.ror(r, rotate);
			a.and_(r, static_cast<int32_t>(~mask));
			a.or_(r, t.get());
			a.rol(r, rotate);
		}
	}

	void JitOps::writeAluPart0(uint32_t ab, const DspValue& value) { writeAluPart(m_block, ab, value, 8, 0xFFFFFF); }
	void JitOps::writeAluPart1(uint32_t ab, const DspValue& value) { writeAluPart(m_block, ab, value, 32, 0xFFFFFF); }
	void JitOps::writeAluPart2(uint32_t ab, const DspValue& value) { writeAluPart(m_block, ab, value, 56, 0xFF); }

	void JitOps::writeAluWord(uint32_t ab, const DspValue& value, bool plainWord)
	{
		DspValue acc(m_block);
		acc.allocate(DspValue::Temp56);
		if (isSixteenBitArithmetic() && !plainWord)
		{
			value.copyTo(acc.get32());
			m_asm.shl(acc.get64(), 48);
			m_asm.sar(acc.get64(), 48);
			m_asm.shl(acc.get64(), 40);
		}
		else
		{
			value.copyTo56(acc.get64());
		}
		m_regAccess.setALU(ab, acc, false);
	}

	namespace
	{
		// The accumulator after the data shifter, as a 64-bit value whose low
		// 24 bits are the word read (A1 for no scaling).
		void scaleToWord(JitBlock& block, const JitReg64& dst)
		{
			const JitDspMode* mode = block.getMode();
			if (!mode)
				throw std::runtime_error("accumulator read without a known mode");
			JitEmitter& a = block.asm_();
			// Scaling up wins over scaling down, as in the interpreter.
			if (mode->testSrBit(SR_S1))
				a.sar(dst, 31);
			else if (mode->testSrBit(SR_S0))
				a.sar(dst, 33);
			else
				a.sar(dst, 32);
		}

		// extreme := $7FFFFF for a value at or above 0, else $800000 (the 24-bit
		// bounds; low16 gives $7FFF and $FF8000).
		void extremeOfSign(JitEmitter& a, const JitReg64& extreme, const JitReg64& value, bool low16)
		{
			a.mov(extreme, value);
			a.sar(extreme, 63);
			a.and_(r32(extreme), 0xFFFFFF);
			a.xor_(r32(extreme), low16 ? 0x7FFF : 0x7FFFFF);
		}
	}

	void JitOps::limit24(const JitReg64& dst, const JitReg64& acc)
	{
		// Unscaled, the word is A2:A1, bits 63..32 of the accumulator: rotated
		// into the low half, where 32-bit arithmetic tests it.
		const JitDspMode* mode = m_block.getMode();
		const bool rotate = mode && !mode->testSrBit(SR_S1) && !mode->testSrBit(SR_S0) && m_asm.hasBMI2() && !hostRegs::same(dst, acc);
		if (rotate)
			m_asm.ror(dst, acc, 32);
		else
		{
			if (!hostRegs::same(dst, acc))
				m_asm.mov(dst, acc);
			scaleToWord(m_block, dst);
		}

		// L is set on the rare limited path only: SR in its host register when
		// the pool has it, else in the register block, so a move that is not
		// limited leaves SR alone.
		const bool srMapped = m_block.dspRegPool().isMapped(DspRegSlot::SR);
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, srMapped);
		const x86::Mem srField = m_block.dspRegPool().slotField(DspRegSlot::SR);
		const TempGpReg t(m_block);
		const asmjit::Label limited = m_asm.newLabel();
		const asmjit::Label done = m_asm.newLabel();
		// Out of the 24-bit range exactly when value + $800000 is above $FFFFFF
		// (unsigned). Limiting is rare: its path is cold code.
		// Rotated, the word's test takes 32 bits (the high half is A0).
		const x86::Gp range = rotate ? x86::Gp(t.get32()) : x86::Gp(t.get());
		m_asm.lea(range, x86::ptr(dst, 0x800000));
		m_asm.cmp(range, 0xFFFFFF);
		m_asm.ja(limited);
		m_asm.and_(r32(dst), 0xFFFFFF);
		const bool cold = m_block.hasColdCode();
		if (!cold)
			m_asm.jmp(done);
		else
			m_asm.bind(done);
		asmjit::BaseNode* const mainEnd = m_asm.cursor();
		m_asm.bind(limited);
		// The sign is the accumulator's.
		extremeOfSign(m_asm, t.get(), rotate ? acc : dst, false);
		m_asm.mov(r32(dst), t.get32());
		if (srMapped)
			m_asm.or_(r32(sr.get()), CCR_L);
		else
			m_asm.or_(srField, CCR_L);
		if (cold)
		{
			m_asm.jmp(done);
			m_block.moveToColdCodeOrSkip(mainEnd, done);
		}
		else
			m_asm.bind(done);
	}

	void JitOps::limit16(const JitReg64& dst, const JitReg64& acc)
	{
		// In the 24-bit limiter's range the word's upper 16 bits, sign-extended;
		// out of it the 16-bit extreme of its sign (the interpreter's rule).
		if (!hostRegs::same(dst, acc))
			m_asm.mov(dst, acc);
		scaleToWord(m_block, dst);

		const bool srMapped = m_block.dspRegPool().isMapped(DspRegSlot::SR);
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, srMapped);
		const x86::Mem srField = m_block.dspRegPool().slotField(DspRegSlot::SR);
		const asmjit::Label outOfRange = m_asm.newLabel();
		const asmjit::Label done = m_asm.newLabel();
		{
			const TempGpReg t(m_block);
			m_asm.mov(t.get(), dst);
			m_asm.add(t.get(), 0x800000);
			m_asm.cmp(t.get(), 0xFFFFFF);
			m_asm.ja(outOfRange);
			m_asm.sar(dst, 8);
			m_asm.movsx(r32(dst), x86::gpw(dst.id()));
			m_asm.and_(r32(dst), 0xFFFFFF);
			m_asm.jmp(done);
			m_asm.bind(outOfRange);
			extremeOfSign(m_asm, t.get(), dst, true);
			m_asm.mov(r32(dst), t.get32());
			if (srMapped)
				m_asm.or_(r32(sr.get()), CCR_L);
			else
				m_asm.or_(srField, CCR_L);
			m_asm.bind(done);
		}
	}

	void JitOps::readAluLimited(DspValue& dst, uint32_t ab)
	{
		DspValue acc(m_block);
		m_regAccess.getALU(acc, ab);
		dst.allocate(DspValue::Temp24);
		if (isSixteenBitArithmetic())
			limit16(dst.get64(), acc.get64());
		else
			limit24(dst.get64(), acc.get64());
	}

	void JitOps::readSR(DspValue& dst)
	{
		updateDirtyCCR();
		m_ccrRead |= 0xFF;
		m_regAccess.getSR(dst);
	}

	void JitOps::writeSR(const DspValue& value)
	{
		m_regAccess.ccrDirty() = 0;
		m_ccrWritten |= 0xFF;
		m_regAccess.setSR(value);
	}

	void JitOps::decode_dddddd_read(DspValue& dst, uint32_t code)
	{
		const bool sa = isSixteenBitArithmetic();
		switch (code)
		{
		case 0: case 4: readXY0(dst, 0); break;
		case 1: case 5: readXY1(dst, 0); break;
		case 2: case 6: readXY0(dst, 1); break;
		case 3: case 7: readXY1(dst, 1); break;
		case 8: case 9: readAluPart0(dst, code & 1); break;
		case 10: case 11: readAluPart2(dst, code & 1); return;
		case 12: case 13: readAluPart1(dst, code & 1); break;
		case 14: case 15: readAluLimited(dst, code & 1); return;
		case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: m_regAccess.getR(dst, code - 16); return;
		case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: m_regAccess.getN(dst, code - 24); return;
		case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: m_regAccess.getM(dst, code - 32); return;
		case 42: m_regAccess.getEP(dst); return;
		case 48: m_regAccess.getVBA(dst); return;
		case 49: m_regAccess.getSC(dst); return;
		case 56: m_regAccess.getSZ(dst); return;
		case 57: readSR(dst); return;
		case 58: m_regAccess.getOMR(dst); return;
		case 59: m_regAccess.getSP(dst); return;
		case 60: readSSHAndPop(dst); return;
		case 61: readSSL(dst); return;
		case 62: m_regAccess.getLA(dst); return;
		case 63: m_regAccess.getLC(dst); return;
		default: return;
		}
		if (sa)
			fromSixteenBitLayout(dst);
	}

	void JitOps::decode_dddddd_write(uint32_t code, const DspValue& value, bool shortImmediate)
	{
		DspValue placed(m_block);
		const DspValue* v = &value;
		if (shortImmediate && value.isImmediate() && code < 42)
		{
			const uint32_t imm = static_cast<uint32_t>(value.imm()) & 0xFF;
			const bool high = code < 8 || code == 14 || code == 15;
			placed.setImmediate(high ? imm << 16 : imm, DspValue::Immediate24);
			v = &placed;
		}
		else if (isSixteenBitArithmetic() && (code < 8 || code == 8 || code == 9 || code == 12 || code == 13))
		{
			toSixteenBitLayout(placed, value);
			v = &placed;
		}

		switch (code)
		{
		case 0: case 4: writeXY0(0, *v); return;
		case 1: case 5: writeXY1(0, *v); return;
		case 2: case 6: writeXY0(1, *v); return;
		case 3: case 7: writeXY1(1, *v); return;
		case 8: case 9: writeAluPart0(code & 1, *v); return;
		case 10: case 11: writeAluPart2(code & 1, *v); return;
		case 12: case 13: writeAluPart1(code & 1, *v); return;
		case 14: case 15: writeAluWord(code & 1, *v, shortImmediate); return;
		case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 23: m_regAccess.setR(code - 16, *v); return;
		case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: m_regAccess.setN(code - 24, *v); return;
		case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: m_regAccess.setM(code - 32, *v); return;
		case 42: m_regAccess.setEP(*v); return;
		case 48: m_regAccess.setVBA(*v); return;
		case 49:
		{
			// SC is a 5-bit counter: the interpreter keeps value & $1F.
			DspValue sc(m_block);
			if (v->isImmediate())
				sc.setImmediate(v->imm24() & 0x1F, DspValue::Immediate8);
			else
			{
				sc.allocate(DspValue::Temp8);
				v->copyTo(sc.get32());
				m_asm.and_(sc.get32(), 0x1F);
			}
			m_regAccess.setSC(sc);
			return;
		}
		case 56: m_regAccess.setSZ(*v); return;
		case 57: writeSR(*v); return;
		case 58: m_regAccess.setOMR(*v); return;
		case 59: m_regAccess.setSP(*v); return;
		case 60: setSSH(*v); return;
		case 61: setSSL(*v); return;
		case 62: m_regAccess.setLA(*v); m_resultFlags |= WriteToLA; return;
		case 63: m_regAccess.setLC(*v); m_resultFlags |= WriteToLC; return;
		default: return;
		}
	}

	void JitOps::readIntoRegister(uint32_t code, bool usePoolTemp, const std::function<void(DspValue&)>& producer, bool destinationAlsoRead)
	{
		(void)destinationAlsoRead;
		DspValue value(m_block, usePoolTemp);
		producer(value);
		decode_dddddd_write(code, value);
	}

	// ---- system stack --------------------------------------------------------
	// SP counts in 24 bits and SC in 8 as the interpreter's push and pop do;
	// the entry in use is SS[SP & 15], so a deep push wraps onto entry 0.

	namespace
	{
		void stepStackPointer(JitBlock& block, int32_t delta)
		{
			JitEmitter& a = block.asm_();
			DspRegs& regs = block.dsp().regs();
			DspRegPool& pool = block.dspRegPool();
			const TempGpReg t(block);
			a.mov(t.get32(), pool.makeDspPtr(&regs.sp, 4));
			a.add(t.get32(), delta);
			a.and_(t.get32(), 0xFFFFFF);
			a.mov(pool.makeDspPtr(&regs.sp, 4), t.get32());
			a.add(pool.makeDspPtr(&regs.sc, 1), delta);
		}
	}

	void JitOps::stackPop() { stepStackPointer(m_block, -1); }

	void JitOps::setSSH(const DspValue& value)
	{
		stepStackPointer(m_block, 1);
		const TempGpReg v(m_block);
		value.copyTo(v.get32());
		m_asm.and_(v.get32(), 0xFFFFFF);
		m_asm.shl(v.get(), 24);
		m_regAccess.modifySS([&](const JitReg64& e)
		{
			m_asm.and_(r32(e), 0xFFFFFF);
			m_asm.or_(e, v.get());
		}, true, true);
	}

	void JitOps::setSSL(const DspValue& value)
	{
		const TempGpReg v(m_block);
		value.copyTo(v.get32());
		m_asm.and_(v.get32(), 0xFFFFFF);
		m_regAccess.modifySS([&](const JitReg64& e)
		{
			m_asm.shr(e, 24);
			m_asm.shl(e, 24);
			m_asm.or_(e, v.get());
		}, true, true);
	}

	void JitOps::readSSHAndPop(DspValue& dst)
	{
		dst.allocate(DspValue::Temp24);
		m_regAccess.getSS(dst.get64());
		m_asm.shr(dst.get64(), 24);
		m_asm.and_(dst.get32(), 0xFFFFFF);
		stackPop();
	}

	void JitOps::readSSL(DspValue& dst)
	{
		dst.allocate(DspValue::Temp24);
		m_regAccess.getSS(dst.get64());
		m_asm.and_(dst.get32(), 0xFFFFFF);
	}

	// ---- SR and OMR bytes ----------------------------------------------------

	void JitOps::readMR(DspValue& dst)
	{
		const DspRegRef sr(m_block, DspRegSlot::SR, true, false);
		dst.allocate(DspValue::Temp8);
		m_asm.mov(dst.get32(), r32(sr.get()));
		m_asm.shr(dst.get32(), 8);
		m_asm.and_(dst.get32(), 0xFF);
	}

	void JitOps::readCCR(DspValue& dst)
	{
		updateDirtyCCR();
		m_ccrRead |= 0xFF;
		const DspRegRef sr(m_block, DspRegSlot::SR, true, false);
		dst.allocate(DspValue::Temp8);
		m_asm.mov(dst.get32(), r32(sr.get()));
		m_asm.and_(dst.get32(), 0xFF);
	}

	void JitOps::readCOM(DspValue& dst)
	{
		m_regAccess.getOMR(dst);
		dst.toTemp();
		m_asm.and_(dst.get32(), 0xFF);
	}

	void JitOps::readEOM(DspValue& dst)
	{
		m_regAccess.getOMR(dst);
		dst.toTemp();
		m_asm.shr(dst.get32(), 8);
		m_asm.and_(dst.get32(), 0xFF);
	}

	namespace
	{
		// reg := (reg & keep) | ((value & $FF) << shift)
		void insertByte(JitBlock& block, const JitReg32& reg, const DspValue& value, uint32_t keep, uint32_t shift)
		{
			JitEmitter& a = block.asm_();
			a.and_(reg, keep);
			if (value.isImmediate())
			{
				const uint32_t v = (value.imm24() & 0xFF) << shift;
				if (v)
					a.or_(reg, v);
				return;
			}
			const TempGpReg t(block);
			value.copyTo(t.get32());
			a.and_(t.get32(), 0xFF);
			if (shift)
				a.shl(t.get32(), shift);
			a.or_(reg, t.get32());
		}
	}

	void JitOps::writeMR(const DspValue& value)
	{
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		insertByte(m_block, r32(sr.get()), value, 0xFF00FF, 8);
	}

	void JitOps::writeCCR(const DspValue& value)
	{
		// Every CCR bit is overwritten: nothing pending is derived.
		m_regAccess.ccrDirty() = 0;
		m_ccrWritten |= 0xFF;
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		insertByte(m_block, r32(sr.get()), value, 0xFFFF00, 0);
	}

	void JitOps::writeCOM(const DspValue& value)
	{
		DspValue omr(m_block);
		m_regAccess.getOMR(omr);
		omr.toTemp();
		insertByte(m_block, omr.get32(), value, 0xFFFF00, 0);
		m_regAccess.setOMR(omr);
	}

	void JitOps::writeEOM(const DspValue& value)
	{
		DspValue omr(m_block);
		m_regAccess.getOMR(omr);
		omr.toTemp();
		insertByte(m_block, omr.get32(), value, 0xFF00FF, 8);
		m_regAccess.setOMR(omr);
	}
}

namespace dsp56k
{
	// ---- return addresses and SR on the stack ------------------------------------

	void JitOps::setSSHSSL(const DspValue& ssh, const DspValue& ssl)
	{
		// One temporary: a subroutine call holds its target and return address
		// in others while it pushes.
		const TempGpReg entry(m_block);
		ssh.copyTo(entry.get32());
		m_asm.and_(entry.get32(), 0xFFFFFF);
		m_asm.shl(entry.get(), 24);
		if (ssl.isImmediate())
		{
			if (ssl.imm24())
				m_asm.or_(entry.get(), ssl.imm24());
		}
		else
		{
			const ReservedRax rax(m_block);
			ssl.copyTo(x86::rax);
			m_asm.and_(x86::eax, 0xFFFFFF);
			m_asm.or_(entry.get(), x86::rax);
		}

		DspRegs& regs = m_block.dsp().regs();
		DspRegPool& pool = m_block.dspRegPool();
		const ReservedRax rax(m_block);
		m_asm.mov(x86::eax, pool.makeDspPtr(&regs.sp, 4));
		m_asm.add(x86::eax, 1);
		m_asm.and_(x86::eax, 0xFFFFFF);
		m_asm.mov(pool.makeDspPtr(&regs.sp, 4), x86::eax);
		m_asm.add(pool.makeDspPtr(&regs.sc, 1), 1);
		m_asm.and_(x86::eax, 15);
		m_asm.mov(m_regAccess.stackEntryAtRax(8), entry.get());
	}

	void JitOps::pushReturnAddressAndSR(bool subroutineCall)
	{
		const TWord after = (m_pc + m_opWordCount) & 0xFFFFFF;
		DspValue returnAddress(m_block);

		if (!subroutineCall || (!m_pcAlreadyHoldsNext && m_fastInterruptMode == 0))
		{
			returnAddress.setImmediate(after, DspValue::Immediate24);
		}
		else if (m_pcAlreadyHoldsNext || m_fastInterruptMode == 2)
		{
			// The loop end has set PC, or the code runs inside a fast interrupt,
			// where PC still holds the interrupted program's address.
			returnAddress.allocate(DspValue::Temp24);
			m_block.dspRegPool().read(returnAddress.get64(), DspRegSlot::PC);
		}
		else
		{
			// Decided at run time: the PC register inside a fast interrupt.
			returnAddress.allocate(DspValue::Temp24);
			const DspRegRef pc(m_block, DspRegSlot::PC, true, false);
			m_asm.mov(returnAddress.get32(), after);
			const ReservedRax rax(m_block);
			loadInterruptState(x86::rax);
			m_asm.cmp(x86::eax, ProcessingMode_FastInterrupt);
			m_asm.cmove(returnAddress.get32(), r32(pc.get()));
		}

		updateDirtyCCR();
		m_ccrRead |= 0xFF;
		DspValue sr(m_block);
		m_regAccess.getSR(sr);
		setSSHSSL(returnAddress, sr);
	}

	void JitOps::popReturnAddress()
	{
		DspValue target(m_block);
		readSSHAndPop(target);
		m_regAccess.setPC(target);
	}

	void JitOps::popReturnAddressAndSR()
	{
		DspValue sr(m_block);
		readSSL(sr);
		writeSR(sr);
		popReturnAddress();
	}

	// ---- interrupt state ---------------------------------------------------------

	void JitOps::setInterruptState(uint32_t state)
	{
		DspCoreBlock& core = m_block.dsp().coreBlock();
		DspRegPool& pool = m_block.dspRegPool();
		m_asm.mov(pool.makeDspPtr(&core.processingMode, 4), state);

		TExecHook hook = nullptr;
		if (state == ProcessingMode_FastInterruptDone)
			hook = &DSP::execInterruptDone;
		else if (state == ProcessingMode_LongInterrupt)
			hook = &DSP::execNothing;
		if (!hook)
			return;
		const ReservedRax rax(m_block);
		m_asm.mov(x86::rax, reinterpret_cast<uint64_t>(hook));
		m_asm.mov(pool.makeDspPtr(&core.execHook, 8), x86::rax);
	}

	void JitOps::loadInterruptState(const JitReg64& dst)
	{
		DspCoreBlock& core = m_block.dsp().coreBlock();
		m_asm.mov(r32(dst), m_block.dspRegPool().makeDspPtr(&core.processingMode, 4));
	}

	// ---- native calls --------------------------------------------------------------
	// The counters of the block are brought up to date before the call (the
	// callee may read or advance them); the call saves the volatile host
	// registers in use, so the register pool keeps its mapping.

	void JitOps::callDspFunc(DspFunc func, TWord value)
	{
		m_block.setCallsOut(true);
		const PushedHostReg a0(m_block, 0), a1(m_block, 1);
		m_block.mem().loadDspAddress(x86::rcx);
		m_asm.mov(x86::edx, value);
		m_block.stack().call(func);
	}

	void JitOps::callDspFuncWithRegister(DspFunc func, const JitReg64& value)
	{
		m_block.setCallsOut(true);
		const PushedHostReg a0(m_block, 0), a1(m_block, 1);
		// The value first: it may live in the DSP address's register.
		if (!hostRegs::same(value, x86::rdx))
			m_asm.mov(x86::edx, r32(value));
		m_block.mem().loadDspAddress(x86::rcx);
		m_block.stack().call(func);
	}

	void JitOps::callDspFunc3(DspFunc3 func, TWord a, uint32_t b)
	{
		m_block.setCallsOut(true);
		const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2);
		m_block.mem().loadDspAddress(x86::rcx);
		m_asm.mov(x86::edx, a);
		m_asm.mov(x86::r8d, b);
		m_block.stack().call(func);
	}

	// ---- the EE field ---------------------------------------------------------------

	void JitOps::decode_EE_read(DspValue& dst, uint32_t ee)
	{
		switch (ee & 3)
		{
		case 0: readMR(dst); return;
		case 1: readCCR(dst); return;
		case 2: readCOM(dst); return;
		default: readEOM(dst); return;
		}
	}

	void JitOps::decode_EE_write(uint32_t ee, const DspValue& value)
	{
		switch (ee & 3)
		{
		case 0: writeMR(value); return;
		case 1: writeCCR(value); return;
		case 2: writeCOM(value); return;
		default: writeEOM(value); return;
		}
	}
}
