// Register moves: the 8-bit immediate move and the register-to-register move
// of the parallel-move field.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspValue.h"

namespace dsp56k
{
	void JitOps::op_Movei(TWord op)
	{
		const uint32_t d = getFieldValue<Movei, Field_ddddd>(op);
		const uint32_t imm = getFieldValue<Movei, Field_iiiiiiii>(op);
		const DspValue value(m_block, imm, DspValue::Immediate8);
		decode_dddddd_write(d, value, true);
	}

	void JitOps::op_Mover(TWord op)
	{
		const uint32_t e = getFieldValue<Mover, Field_eeeee>(op);
		const uint32_t d = getFieldValue<Mover, Field_ddddd>(op);
		const bool destinationAlsoRead = (m_registersRead & registerMask(registerIdFromCode(d))) != 0;
		readIntoRegister(d, false, [&](DspValue& v) { decode_dddddd_read(v, e); }, destinationAlsoRead);
	}
}

namespace dsp56k
{
	// MOVEC between a register and a control register (bit 15: to the control
	// register), and an 8-bit immediate into one, as plain register moves.
	void JitOps::op_Movec_S1D2(TWord op)
	{
		const uint32_t reg = (op >> 8) & 0x3F;
		const uint32_t control = 0x20 | (op & 0x1F);
		const bool toControl = (op >> 15) & 1;
		const uint32_t from = toControl ? reg : control;
		const uint32_t to = toControl ? control : reg;
		readIntoRegister(to, false, [&](DspValue& v) { decode_dddddd_read(v, from); }, false);
	}

	void JitOps::op_Movec_xx(TWord op)
	{
		const DspValue value(m_block, (op >> 8) & 0xFF, DspValue::Immediate24);
		decode_dddddd_write(0x20 | (op & 0x1F), value);
	}
}

// ---- parallel moves through memory -----------------------------------------------
// The order of address updates, register reads and memory accesses is the
// interpreter's: an ea store computes (and post-updates) the address before
// it reads its source register. Which forms reach a peripheral is the
// interpreter's too: the ea forms, MOVEC ea and MOVEP's memory side test the
// address; aa, (Rn + displacement), L:, XY and the accumulator swaps use
// memory only.

#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitThunks.h"

#include "dsp/core/Dsp.h"

#include <stdexcept>

namespace dsp56k
{
	using hostRegs::r32;
	namespace x86 = asmjit::x86;

	namespace
	{
		constexpr uint32_t ImmediateMode = 0x34;  // MMMRRR = 110100
		constexpr TWord PeripheralPP = 0xFFFFC0;
		constexpr TWord PeripheralQQ = 0xFFFF80;

		uint32_t mmmOf(TWord op) { return (op >> 11) & 7; }
		uint32_t rrrOf(TWord op) { return (op >> 8) & 7; }
		uint32_t moveRegisterCode(TWord op) { return (((op >> 20) & 3) << 3) | ((op >> 16) & 7); }
		EMemArea areaXY(uint32_t s) { return s ? MemArea_Y : MemArea_X; }

		// Below 4 the 5-bit register field names no register: the interpreter
		// writes nothing and reads this word.
		constexpr TWord NoRegisterValue = 0xBADBAD;

		// 5-bit codes of the X:R and R:Y register fields.
		constexpr uint32_t xSideCode[4] = {0x04, 0x05, 0x0E, 0x0F};
		constexpr uint32_t ySideCode[4] = {0x06, 0x07, 0x0E, 0x0F};

		// The slot of X0, X1, Y0 or Y1 (register codes 4 to 7), or None.
		DspRegSlot wordRegisterSlot(uint32_t code)
		{
			static constexpr DspRegSlot slots[4] = {DspRegSlot::X0, DspRegSlot::X1, DspRegSlot::Y0, DspRegSlot::Y1};
			return code >= 4 && code <= 7 ? slots[code - 4] : DspRegSlot::None;
		}
	}

	DspRegSlot JitOps::straightReadSlot(uint32_t code) const
	{
		// Outside sixteen-bit arithmetic these registers take a word as it is.
		return isSixteenBitArithmetic() ? DspRegSlot::None : wordRegisterSlot(code);
	}

	void JitOps::readMemIntoRegister(uint32_t code, TWord op, EMemArea area, Instruction inst)
	{
		// A run-time address read for X0, X1, Y0 or Y1 lands in the register's
		// own host register, with no copy through a temporary.
		const DspRegSlot slot = straightReadSlot(code);
		if (slot == DspRegSlot::None || mmmOf(op) == 6)
		{
			DspValue value(m_block, true);
			readMem(value, op, area, inst);
			write5(code, value);
			return;
		}
		DspValue address(m_block, true);
		effectiveAddress(address, mmmOf(op), rrrOf(op));
		DspValue value(m_block, slot, false, true);
		readMemOrPeriph(value, area, address, inst);
	}

	void JitOps::read5(DspValue& dst, uint32_t code)
	{
		if (code < 4)
			dst.setImmediate(NoRegisterValue, DspValue::Immediate24);
		else
			decode_dddddd_read(dst, code);
	}

	void JitOps::write5(uint32_t code, const DspValue& value)
	{
		if (code >= 4)
			decode_dddddd_write(code, value);
	}

	void JitOps::readMem(DspValue& dst, TWord op, EMemArea area, Instruction inst)
	{
		if (((op >> 8) & 0x3F) == ImmediateMode)
		{
			loadOpWordB(dst);
			return;
		}
		DspValue address(m_block, true);
		writeAddress(address, op);
		readMemOrPeriph(dst, area, address, inst);
	}

	void JitOps::writeAddress(DspValue& dst, TWord op)
	{
		if (mmmOf(op) == 6)
		{
			loadOpWordB(dst);
			return;
		}
		effectiveAddress(dst, mmmOf(op), rrrOf(op));
	}

	void JitOps::readMemShortAbsolute(DspValue& dst, EMemArea area, TWord address)
	{
		m_block.mem().readDspMemory(dst, area, address & 0x3F);
	}

	void JitOps::writeMemShortAbsolute(EMemArea area, TWord address, const DspValue& value)
	{
		if (area == MemArea_P)
			writePMem(DspValue(m_block, address & 0x3F, DspValue::Immediate24), value);
		else
			m_block.mem().writeDspMemory(area, address & 0x3F, value);
	}

	void JitOps::decode_XYMove_address(DspValue& dst, uint32_t mm, uint32_t rrr)
	{
		static constexpr uint32_t mmm[4] = {4, 1, 2, 3};
		effectiveAddress(dst, mmm[mm & 3], rrr);
	}

	void JitOps::move_ddddd_MMMRRR(TWord op, EMemArea area, Instruction inst)
	{
		const uint32_t code = moveRegisterCode(op);
		if ((op >> 15) & 1)
		{
			readMemIntoRegister(code, op, area, inst);
			return;
		}
		DspValue address(m_block, true);
		writeAddress(address, op);
		DspValue value(m_block, true);
		read5(value, code);
		writeMemOrPeriph(area, address, value);
	}

	void JitOps::op_Movex_ea(TWord op) { move_ddddd_MMMRRR(op, MemArea_X, Movex_ea); }
	void JitOps::op_Movey_ea(TWord op) { move_ddddd_MMMRRR(op, MemArea_Y, Movey_ea); }

	void JitOps::move_ddddd_absAddr(TWord op, EMemArea area)
	{
		const uint32_t code = moveRegisterCode(op);
		const TWord address = (op >> 8) & 0x3F;
		if ((op >> 15) & 1)
		{
			DspValue value(m_block, true);
			readMemShortAbsolute(value, area, address);
			write5(code, value);
			return;
		}
		DspValue value(m_block, true);
		read5(value, code);
		writeMemShortAbsolute(area, address, value);
	}

	void JitOps::op_Movex_aa(TWord op) { move_ddddd_absAddr(op, MemArea_X); }
	void JitOps::op_Movey_aa(TWord op) { move_ddddd_absAddr(op, MemArea_Y); }

	void JitOps::move_Rnxxxx(TWord op, EMemArea area)
	{
		const int32_t displacement = signExtend(getOpWordB() & 0xFFFFFF, 24);
		DspValue address(m_block, true);
		addressRnPlusOffset(address, rrrOf(op), displacement);
		const uint32_t code = op & 0x3F;
		if ((op >> 6) & 1)
		{
			readIntoRegister(code, false, [&](DspValue& v) { m_block.mem().readDspMemory(v, area, address); }, false);
			return;
		}
		DspValue value(m_block, true);
		decode_dddddd_read(value, code);
		checkBridgedWrite(area, address);
		m_block.mem().writeDspMemory(area, address, value);
	}

	void JitOps::op_Movex_Rnxxxx(TWord op) { move_Rnxxxx(op, MemArea_X); }
	void JitOps::op_Movey_Rnxxxx(TWord op) { move_Rnxxxx(op, MemArea_Y); }

	void JitOps::move_Rnxxx(TWord op, EMemArea area)
	{
		// 7-bit displacement: bits 16..11 above bit 6.
		const int32_t displacement = signExtend((((op >> 11) & 0x3F) << 1) | ((op >> 6) & 1), 7);
		DspValue address(m_block, true);
		addressRnPlusOffset(address, rrrOf(op), displacement);
		const uint32_t code = op & 0xF;
		if ((op >> 4) & 1)
		{
			readIntoRegister(code, false, [&](DspValue& v) { m_block.mem().readDspMemory(v, area, address); }, false);
			return;
		}
		DspValue value(m_block, true);
		decode_dddddd_read(value, code);
		checkBridgedWrite(area, address);
		m_block.mem().writeDspMemory(area, address, value);
	}

	void JitOps::op_Movex_Rnxxx(TWord op) { move_Rnxxx(op, MemArea_X); }
	void JitOps::op_Movey_Rnxxx(TWord op) { move_Rnxxx(op, MemArea_Y); }

	void JitOps::op_Moveu(TWord op)
	{
		DspValue unused(m_block, true);
		effectiveAddress(unused, (op >> 11) & 3, rrrOf(op), true, true);
	}

	void JitOps::moveEaAndAccumulator(TWord op, EMemArea area, Instruction inst, uint32_t reg, uint32_t acc, uint32_t accDestination)
	{
		// Both sources are read before either destination is written.
		if ((op >> 15) & 1)
		{
			// The address update and the accumulator read are independent: the
			// address goes first, so that it is not formed beside the other
			// values.
			DspValue value(m_block, true);
			if (((op >> 8) & 0x3F) == ImmediateMode)
				loadOpWordB(value);
			else
			{
				DspValue address(m_block, true);
				writeAddress(address, op);
				readMemOrPeriph(value, area, address, inst);
			}
			DspValue accValue(m_block);
			readAluLimited(accValue, acc);
			decode_dddddd_write(accDestination, accValue);
			accValue.reset();
			decode_dddddd_write(reg, value);
			return;
		}
		DspValue accValue(m_block);
		readAluLimited(accValue, acc);
		DspValue value(m_block, true);
		decode_dddddd_read(value, reg);
		decode_dddddd_write(accDestination, accValue);
		accValue.reset();
		DspValue address(m_block, true);
		writeAddress(address, op);
		writeMemOrPeriph(area, address, value);
	}

	void JitOps::op_Movexr_ea(TWord op)
	{
		moveEaAndAccumulator(op, MemArea_X, Movexr_ea, xSideCode[(op >> 18) & 3], (op >> 17) & 1, 0x06 + ((op >> 16) & 1));
	}

	void JitOps::op_Moveyr_ea(TWord op)
	{
		moveEaAndAccumulator(op, MemArea_Y, Moveyr_ea, ySideCode[(op >> 16) & 3], (op >> 19) & 1, 0x04 + ((op >> 18) & 1));
	}

	void JitOps::moveRegisterAndAccumulator(TWord op, EMemArea area)
	{
		// The accumulator goes to memory through the limiter, then the raw X0
		// (Y0) is written into it as a code $0E/$0F write does.
		const uint32_t ab = (op >> 16) & 1;
		DspValue address(m_block, true);
		writeAddress(address, op);
		{
			DspValue value(m_block, true);
			readAluLimited(value, ab);
			checkBridgedWrite(area, address);
			m_block.mem().writeDspMemory(area, address, value);
		}
		DspValue source(m_block, true);
		readXY0(source, area == MemArea_Y ? 1 : 0);
		decode_dddddd_write(0x0E + ab, source);
	}

	void JitOps::op_Movexr_A(TWord op) { moveRegisterAndAccumulator(op, MemArea_X); }
	void JitOps::op_Moveyr_A(TWord op) { moveRegisterAndAccumulator(op, MemArea_Y); }

	void JitOps::limit48(DspValue& high, DspValue& low, uint32_t ab)
	{
		const JitDspMode* mode = m_block.getMode();
		if (!mode)
			throw std::runtime_error("48-bit limiter without a known mode");
		if (isSixteenBitArithmetic())
		{
			readAluAsSixteenBitPair(high, low, ab);
			return;
		}

		DspValue acc(m_block, true);
		m_regAccess.getALU(acc, ab);
		high.allocate(DspValue::Temp56);
		const JitReg64 v = high.get64();
		// The accumulator container holds the 56-bit value above 8 zero bits.
		m_asm.mov(v, acc.get64());
		if (mode->testSrBit(SR_S1))
			m_asm.sar(v, 7);
		else if (mode->testSrBit(SR_S0))
			m_asm.sar(v, 9);
		else
			m_asm.sar(v, 8);
		acc.reset();

		// Out of the 48-bit range exactly when v + 2^47 is at or above 2^48.
		{
			// L is set on the rare limited path only: SR in its host register when
			// the pool has it, else in the register block, so a move that is not
			// limited leaves SR alone.
			const bool srMapped = m_block.dspRegPool().isMapped(DspRegSlot::SR);
			const DspRegRef sr(m_block, DspRegSlot::SR, true, true, srMapped);
			const x86::Mem srField = m_block.dspRegPool().slotField(DspRegSlot::SR);
			const asmjit::Label inRange = m_asm.newLabel();
			const TempGpReg t(m_block);
			m_asm.mov(t.get(), uint64_t(1) << 47);
			m_asm.add(t.get(), v);
			m_asm.shr(t.get(), 48);
			m_asm.jz(inRange);
			m_asm.mov(t.get(), v);
			m_asm.sar(t.get(), 63);
			m_asm.mov(v, (uint64_t(1) << 47) - 1);
			m_asm.xor_(v, t.get());
			if (srMapped)
				m_asm.or_(r32(sr.get()), CCR_L);
			else
				m_asm.or_(srField, CCR_L);
			m_asm.bind(inRange);
		}
		low.allocate(DspValue::Temp24);
		m_asm.mov(low.get32(), r32(v));
		m_asm.and_(low.get32(), 0xFFFFFF);
		m_asm.shr(v, 24);
		m_asm.and_(r32(v), 0xFFFFFF);
		high.setWidth24();
	}

	void JitOps::readAluAsSixteenBitPair(DspValue& high, DspValue& low, uint32_t ab)
	{
		// The interpreter's sixteen-bit L: read works on the register-block
		// word (the container): scaled, limited to +-2^55, then its bits 55..40
		// (sign-extended) and 39..24.
		const JitDspMode* mode = m_block.getMode();
		DspValue acc(m_block, true);
		m_regAccess.getALU(acc, ab);
		high.allocate(DspValue::Temp56);
		const JitReg64 v = high.get64();
		m_asm.mov(v, acc.get64());
		acc.reset();
		{
			const bool srMapped = m_block.dspRegPool().isMapped(DspRegSlot::SR);
			const DspRegRef sr(m_block, DspRegSlot::SR, true, true, srMapped);
			const x86::Mem srField = m_block.dspRegPool().slotField(DspRegSlot::SR);
			const TempGpReg t(m_block);
			const asmjit::Label inRange = m_asm.newLabel();
			const asmjit::Label check = m_asm.newLabel();
			const asmjit::Label negative = m_asm.newLabel();
			if (mode->testSrBit(SR_S1))
			{
				// A doubling that overflows 64 bits keeps the old word, which is
				// far outside the range with the old sign.
				m_asm.add(v, v);
				m_asm.jno(check);
				m_asm.rcr(v, 1);
			}
			else if (mode->testSrBit(SR_S0))
				m_asm.sar(v, 1);
			m_asm.bind(check);
			m_asm.mov(t.get(), uint64_t(1) << 55);
			m_asm.add(t.get(), v);
			m_asm.shr(t.get(), 56);
			m_asm.jz(inRange);
			m_asm.test(v, v);
			m_asm.js(negative);
			// Words $007FFF and $00FFFF, or $FF8000 and 0, through the tail below.
			m_asm.mov(v, uint64_t(0x007FFFFFFF000000));
			if (srMapped)
				m_asm.or_(r32(sr.get()), CCR_L);
			else
				m_asm.or_(srField, CCR_L);
			m_asm.jmp(inRange);
			m_asm.bind(negative);
			m_asm.mov(v, uint64_t(0xFF80000000000000));
			if (srMapped)
				m_asm.or_(r32(sr.get()), CCR_L);
			else
				m_asm.or_(srField, CCR_L);
			m_asm.bind(inRange);
		}
		low.allocate(DspValue::Temp24);
		m_asm.mov(low.get64(), v);
		m_asm.shr(low.get64(), 24);
		m_asm.and_(low.get32(), 0xFFFF);
		m_asm.sar(v, 40);
		m_asm.movsx(r32(v), x86::gpw(v.id()));
		m_asm.and_(r32(v), 0xFFFFFF);
		high.setWidth24();
	}

	void JitOps::writeAluFromSixteenBitPair(uint32_t ab, const DspValue& high, const DspValue& low)
	{
		// The register-block word := high as a signed 16-bit value at bit 40,
		// the 16 bits of low at bit 24 (the interpreter's rule).
		DspValue acc(m_block, true);
		acc.allocate(DspValue::Temp56);
		const TempGpReg t(m_block);
		high.copyTo(r32(acc.reg()));
		m_asm.shl(acc.get64(), 48);
		m_asm.sar(acc.get64(), 8);
		low.copyTo(t.get32());
		m_asm.and_(t.get32(), 0xFFFF);
		m_asm.shl(t.get(), 24);
		m_asm.or_(acc.get64(), t.get());
		m_regAccess.setALU(ab, acc, false);
	}

	void JitOps::readLPair(DspValue& high, DspValue& low, uint32_t lll)
	{
		switch (lll & 7)
		{
		case 0: case 1:
			decode_dddddd_read(high, 0x0C + (lll & 1));
			decode_dddddd_read(low, 0x08 + (lll & 1));
			return;
		case 2: case 3:
			decode_dddddd_read(high, lll == 2 ? 0x05 : 0x07);
			decode_dddddd_read(low, lll == 2 ? 0x04 : 0x06);
			return;
		case 4: case 5:
			limit48(high, low, lll & 1);
			return;
		case 6:
			readAluLimited(high, 0);
			readAluLimited(low, 1);
			return;
		default:
			readAluLimited(high, 1);
			readAluLimited(low, 0);
			return;
		}
	}

	void JitOps::writeLPair(uint32_t lll, const DspValue& high, const DspValue& low)
	{
		switch (lll & 7)
		{
		case 0: case 1:
			decode_dddddd_write(0x0C + (lll & 1), high);
			decode_dddddd_write(0x08 + (lll & 1), low);
			return;
		case 2: case 3:
			decode_dddddd_write(lll == 2 ? 0x05 : 0x07, high);
			decode_dddddd_write(lll == 2 ? 0x04 : 0x06, low);
			return;
		case 4: case 5:
		{
			if (isSixteenBitArithmetic())
			{
				writeAluFromSixteenBitPair(lll & 1, high, low);
				return;
			}
			// A := the 48-bit word sign-extended, in the container layout.
			DspValue acc(m_block, true);
			acc.allocate(DspValue::Temp56);
			const TempGpReg t(m_block);
			high.copyTo(r32(acc.reg()));
			m_asm.shl(acc.get64(), 40);
			low.copyTo(t.get32());
			m_asm.and_(t.get32(), 0xFFFFFF);
			m_asm.shl(t.get(), 16);
			m_asm.or_(acc.get64(), t.get());
			m_asm.sar(acc.get64(), 8);
			m_regAccess.setALU(lll & 1, acc, false);
			return;
		}
		case 6:
			decode_dddddd_write(0x0E, high);
			decode_dddddd_write(0x0F, low);
			return;
		default:
			decode_dddddd_write(0x0F, high);
			decode_dddddd_write(0x0E, low);
			return;
		}
	}

	void JitOps::moveLong(TWord op, const DspValue& address)
	{
		const uint32_t lll = ((op >> 16) & 3) | (((op >> 19) & 1) << 2);
		const Jitmem& mem = m_block.mem();
		if ((op >> 15) & 1)
		{
			DspValue high(m_block, true), low(m_block);
			mem.readDspMemory(high, MemArea_X, address);
			mem.readDspMemory(low, MemArea_Y, address);
			writeLPair(lll, high, low);
			return;
		}
		DspValue high(m_block, true), low(m_block);
		readLPair(high, low, lll);
		checkBridgedWrite(MemArea_X, address);
		mem.writeDspMemory(MemArea_X, address, high);
		mem.writeDspMemory(MemArea_Y, address, low);
	}

	void JitOps::op_Movel_ea(TWord op)
	{
		DspValue address(m_block, true);
		writeAddress(address, op);
		moveLong(op, address);
	}

	void JitOps::op_Movel_aa(TWord op)
	{
		const DspValue address(m_block, (op >> 8) & 0x3F, DspValue::Immediate24);
		moveLong(op, address);
	}

	void JitOps::op_Movexy(TWord op)
	{
		const uint32_t xReg = (op >> 8) & 7;
		const uint32_t yReg = ((op >> 13) & 3) | ((op & (1u << 10)) ? 0 : 4);
		const bool xLoad = (op >> 15) & 1;
		const bool yLoad = (op >> 22) & 1;
		const uint32_t ee = (op >> 18) & 3;
		const uint32_t ff = (op >> 16) & 3;
		const Jitmem& mem = m_block.mem();

		// No XY move loads an address register, so with two different address
		// registers both accesses can use the registers as they are and both
		// move after them: no copy of an old address.
		static constexpr uint32_t mmmOfMm[4] = {4, 1, 2, 3};
		const uint32_t xMmm = mmmOfMm[(op >> 11) & 3];
		const uint32_t yMmm = mmmOfMm[(op >> 20) & 3];
		const bool updateAfter = xReg != yReg;
		DspValue xAddress(m_block, true), yAddress(m_block);
		if (updateAfter)
		{
			xAddress = m_block.dspRegPool().getAsValue(slotR(xReg));
			yAddress = m_block.dspRegPool().getAsValue(slotR(yReg));
		}
		else
		{
			decode_XYMove_address(xAddress, (op >> 11) & 3, xReg);
			decode_XYMove_address(yAddress, (op >> 20) & 3, yReg);
		}

		// Every store to memory before any load from it, X before Y.
		if (!xLoad)
		{
			DspValue v(m_block, true);
			decode_dddddd_read(v, xSideCode[ee]);
			checkBridgedWrite(MemArea_X, xAddress);
			mem.writeDspMemory(MemArea_X, xAddress, v);
		}
		if (!yLoad)
		{
			DspValue v(m_block, true);
			decode_dddddd_read(v, ySideCode[ff]);
			checkBridgedWrite(MemArea_Y, yAddress);
			mem.writeDspMemory(MemArea_Y, yAddress, v);
		}
		// A load into X0, X1, Y0 or Y1 reads into the register itself.
		auto load = [&](EMemArea area, const DspValue& address, uint32_t code)
		{
			const DspRegSlot slot = straightReadSlot(code);
			if (slot != DspRegSlot::None && !address.isImmediate())
			{
				DspValue v(m_block, slot, false, true);
				mem.readDspMemory(v, area, address);
				return;
			}
			DspValue v(m_block, true);
			mem.readDspMemory(v, area, address);
			decode_dddddd_write(code, v);
		};
		if (xLoad)
			load(MemArea_X, xAddress, xSideCode[ee]);
		if (yLoad)
			load(MemArea_Y, yAddress, ySideCode[ff]);
		if (updateAfter)
		{
			xAddress.reset();
			yAddress.reset();
			updateRnInPlace(xMmm, xReg);
			updateRnInPlace(yMmm, yReg);
		}
	}

	// ---- MOVEC, MOVEM, MOVEP -----------------------------------------------------------

	void JitOps::writePMem(const DspValue& address, const DspValue& value)
	{
		// DSP::memWriteP compares, stores and, for a changed word, drops the
		// code compiled over it (released after the running block returns).
		m_resultFlags |= WritePMem;
		m_block.setCallsOut(true);
		const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2), a3(m_block, 3);
		// Through the scratch registers, so that no argument register is
		// overwritten before it is read.
		if (address.isImmediate())
			m_asm.mov(x86::eax, address.imm24());
		else
			m_asm.mov(x86::eax, hostRegs::r32(address.reg()));
		if (value.isImmediate())
			m_asm.mov(x86::ecx, value.imm24());
		else
			m_asm.mov(x86::ecx, hostRegs::r32(value.reg()));
		m_asm.mov(x86::edx, x86::eax);
		m_asm.mov(x86::r8d, x86::ecx);
		m_asm.and_(x86::edx, 0xFFFFFF);
		m_asm.and_(x86::r8d, 0xFFFFFF);
		m_block.mem().loadDspAddress(x86::rcx);
		m_block.stack().call(&jitThunks::memWriteP);
	}

	void JitOps::op_Movec_ea(TWord op)
	{
		const EMemArea area = areaXY((op >> 6) & 1);
		const uint32_t control = 0x20 | (op & 0x1F);
		if ((op >> 15) & 1)
		{
			readIntoRegister(control, false, [&](DspValue& v) { readMem(v, op, area, Movec_ea); }, false);
			return;
		}
		DspValue value(m_block, true);
		decode_dddddd_read(value, control);
		DspValue address(m_block, true);
		writeAddress(address, op);
		writeMemOrPeriph(area, address, value);
	}

	void JitOps::op_Movec_aa(TWord op)
	{
		const EMemArea area = areaXY((op >> 6) & 1);
		const uint32_t control = 0x20 | (op & 0x1F);
		const TWord address = (op >> 8) & 0x3F;
		if ((op >> 15) & 1)
		{
			readIntoRegister(control, false, [&](DspValue& v) { readMemShortAbsolute(v, area, address); }, false);
			return;
		}
		DspValue value(m_block, true);
		decode_dddddd_read(value, control);
		writeMemShortAbsolute(area, address, value);
	}

	void JitOps::op_Movem_ea(TWord op)
	{
		const uint32_t reg = op & 0x3F;
		DspValue address(m_block, true);
		writeAddress(address, op);
		if ((op >> 15) & 1)
		{
			readIntoRegister(reg, false, [&](DspValue& v) { m_block.mem().readDspMemory(v, MemArea_P, address); }, false);
			return;
		}
		DspValue value(m_block, true);
		decode_dddddd_read(value, reg);
		writePMem(address, value);
	}

	void JitOps::op_Movem_aa(TWord op)
	{
		const uint32_t reg = op & 0x3F;
		const TWord address = (op >> 8) & 0x3F;
		if ((op >> 15) & 1)
		{
			readIntoRegister(reg, false, [&](DspValue& v) { readMemShortAbsolute(v, MemArea_P, address); }, false);
			return;
		}
		DspValue value(m_block, true);
		decode_dddddd_read(value, reg);
		writeMemShortAbsolute(MemArea_P, address, value);
	}

	void JitOps::movePeripheralEa(TWord op, EMemArea periphArea, TWord periphAddress, EMemArea eaArea, bool toPeripheral, Instruction inst)
	{
		const Jitmem& mem = m_block.mem();
		if (toPeripheral)
		{
			DspValue value(m_block, true);
			readMem(value, op, eaArea, inst);
			mem.writePeriph(periphArea, periphAddress, value);
			return;
		}
		DspValue value(m_block, true);
		mem.readPeriph(value, periphArea, periphAddress, inst);
		DspValue address(m_block, true);
		writeAddress(address, op);
		writeMemOrPeriph(eaArea, address, value);
	}

	void JitOps::movePeripheralP(TWord op, EMemArea periphArea, TWord periphAddress, bool toPeripheral, Instruction inst)
	{
		const Jitmem& mem = m_block.mem();
		DspValue address(m_block, true);
		writeAddress(address, op);
		if (toPeripheral)
		{
			DspValue value(m_block, true);
			if (((op >> 8) & 0x3F) == ImmediateMode)
				value = std::move(address);
			else
				mem.readDspMemory(value, MemArea_P, address);
			mem.writePeriph(periphArea, periphAddress, value);
			return;
		}
		DspValue value(m_block, true);
		mem.readPeriph(value, periphArea, periphAddress, inst);
		writePMem(address, value);
	}

	void JitOps::movePeripheralRegister(TWord op, EMemArea periphArea, TWord periphAddress, bool toPeripheral, Instruction inst)
	{
		const uint32_t code = (op >> 8) & 0x3F;
		const Jitmem& mem = m_block.mem();
		if (toPeripheral)
		{
			DspValue value(m_block, true);
			decode_dddddd_read(value, code);
			mem.writePeriph(periphArea, periphAddress, value);
			return;
		}
		readIntoRegister(code, false, [&](DspValue& v) { mem.readPeriph(v, periphArea, periphAddress, inst); }, false);
	}

	namespace
	{
		TWord splitQQ(TWord op) { return PeripheralQQ + ((((op >> 6) & 1) << 5) | (op & 0x1F)); }
	}

	void JitOps::op_Movep_ppea(TWord op)
	{
		movePeripheralEa(op, areaXY((op >> 16) & 1), PeripheralPP + (op & 0x3F), areaXY((op >> 6) & 1), (op >> 15) & 1, Movep_ppea);
	}

	void JitOps::op_Movep_Xqqea(TWord op)
	{
		movePeripheralEa(op, MemArea_X, PeripheralQQ + (op & 0x3F), areaXY((op >> 6) & 1), (op >> 15) & 1, Movep_Xqqea);
	}

	void JitOps::op_Movep_Yqqea(TWord op)
	{
		movePeripheralEa(op, MemArea_Y, PeripheralQQ + (op & 0x3F), areaXY((op >> 6) & 1), (op >> 15) & 1, Movep_Yqqea);
	}

	void JitOps::op_Movep_eapp(TWord op)
	{
		movePeripheralP(op, areaXY((op >> 16) & 1), PeripheralPP + (op & 0x3F), (op >> 15) & 1, Movep_eapp);
	}

	void JitOps::op_Movep_eaqq(TWord op)
	{
		movePeripheralP(op, areaXY((op >> 6) & 1), PeripheralQQ + (op & 0x3F), (op >> 14) & 1, Movep_eaqq);
	}

	void JitOps::op_Movep_Spp(TWord op)
	{
		movePeripheralRegister(op, areaXY((op >> 16) & 1), PeripheralPP + (op & 0x3F), (op >> 15) & 1, Movep_Spp);
	}

	void JitOps::op_Movep_SXqq(TWord op) { movePeripheralRegister(op, MemArea_X, splitQQ(op), (op >> 15) & 1, Movep_SXqq); }
	void JitOps::op_Movep_SYqq(TWord op) { movePeripheralRegister(op, MemArea_Y, splitQQ(op), (op >> 15) & 1, Movep_SYqq); }
}
