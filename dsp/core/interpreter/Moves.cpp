// Interpreter handlers: the parallel-move forms that are not field
// variants (immediate, register, update-only, X:R and R:Y, the A/B-to-memory
// swaps, (Rn + displacement), L: pairs), MOVEC, MOVEM, MOVEP, and the address
// computations LUA and LRA.

#include "dsp/core/interpreter/HandlerSupport.h"

namespace dsp56k
{
	using namespace interp;

	namespace
	{
		// Decodes the operand fields of each move opcode, picks a register code, a memory area and
		// a direction, and carries the transfer out through the register-code accessors and memory
		// calls of DSP. X and Y forms share one helper and differ in the area passed in. Forming
		// an effective address also updates Rn, so a handler does it once, at a fixed point
		// relative to its register and memory accesses. The address computations at the end use
		// the same primitives but write the address itself to a register.
		constexpr uint32_t ImmediateMode = 0x34;  // MMMRRR = 110100

		uint32_t mmmrrr(TWord op) { return (op >> 8) & 0x3f; }

		// The effective address of bits 13..8 with its post-update.
		TWord effectiveAddressOf(DSP& dsp, TWord op)
		{
			// Call this once per instruction: a second call would apply the update of Rn again.
			return dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7);
		}

		// A read through the effective address of bits 13..8 by the X/Y rules:
		// immediate mode gives the extension word itself.
		TWord readEffective(DSP& dsp, TWord op, EMemArea area, Instruction inst)
		{
			// The address is formed before the mode test because in mode 110100 this call is what
			// delivers the extension word, which is then the operand and not an address.
			const TWord ea = effectiveAddressOf(dsp, op);
			if (mmmrrr(op) == ImmediateMode)
				return ea;
			return dsp.readMemOrPeriph(area, ea, inst);
		}

		// 5-bit codes of the X:R and R:Y register fields.
		constexpr uint32_t xSideCode[4] = {0x04, 0x05, 0x0e, 0x0f};  // x0, x1, a, b
		constexpr uint32_t ySideCode[4] = {0x06, 0x07, 0x0e, 0x0f};  // y0, y1, a, b

		// MOVEC control-register codes are the 6-bit register codes $20..$3F.
		uint32_t controlCode(TWord op) { return 0x20 | (op & 0x1f); }

		// Each half uses the old contents of the other: both registers are read into locals before
		// memory and the accumulator are written. Writing the accumulator first would send x0 (y0)
		// to memory instead of A or B.
		void moveRegisterAndAccumulator(DSP& dsp, TWord op, EMemArea area)
		{
			// Bit 16: A or B. The accumulator goes to memory through the limiter,
			// then x0 (y0) is written into it as a code $0E/$0F write does.
			const uint32_t b = (op >> 16) & 1;
			const TWord ea = effectiveAddressOf(dsp, op);
			const TWord value = dsp.readRegister5(0x0e + b);
			const TWord source = area == MemArea_X ? rawX0(dsp.regs()) : rawY0(dsp.regs());
			writeMemory(dsp, area, ea, value);
			dsp.writeRegister5(0x0e + b, source);
		}

		// Shared tail of the (Rn + displacement) forms. The long forms pass a full 6-bit code; the
		// short forms pass four bits and so reach only codes $00..$0F, the data registers and
		// accumulator parts.
		void moveRelative(DSP& dsp, EMemArea area, TWord address, uint32_t code, bool toRegister)
		{
			if (toRegister)
				dsp.writeRegister6(code, readMemory(dsp, area, address));
			else
				writeMemory(dsp, area, address, dsp.readRegister6(code));
		}

		void moveLong(DSP& dsp, TWord op, TWord address)
		{
			// The pair code is split: bits 17..16 are its low part and bit 19 its top bit. Bit 19
			// set with bits 17..16 = 10 gives 4 + 2 = 6, which is A to X memory and B to Y memory.
			const uint32_t lll = ((op >> 16) & 3) | (((op >> 19) & 1) << 2);
			if ((op >> 15) & 1)
			{
				// The X word is the high half and the Y word the low half, both at the same
				// address. Both are fetched before the pair is written as a unit.
				const TWord h = readMemory(dsp, MemArea_X, address);
				const TWord l = readMemory(dsp, MemArea_Y, address);
				dsp.writeLPair(lll, h, l);
			}
			else
			{
				// Reading the pair in one call lets A or B be limited as a single 48-bit number
				// before it is split over X and Y.
				TWord h, l;
				dsp.readLPair(lll, h, l);
				writeMemory(dsp, MemArea_X, address, h);
				writeMemory(dsp, MemArea_Y, address, l);
			}
		}

		// MOVEP between a peripheral register and X/Y:ea.
		void movePeripheralEa(DSP& dsp, TWord op, EMemArea periphArea, TWord periphAddress, EMemArea eaArea, bool toPeripheral,
		                      Instruction inst)
		{
			if (toPeripheral)
			{
				const TWord value = readEffective(dsp, op, eaArea, inst);
				writePeripheral(dsp, periphArea, periphAddress, value);
			}
			else
			{
				// The peripheral is read before the address is formed, so Rn is updated and the
				// store made only after that read.
				const TWord value = readPeripheral(dsp, periphArea, periphAddress, inst);
				dsp.writeMemOrPeriph(eaArea, effectiveAddressOf(dsp, op), value);
			}
		}

		// MOVEP between a peripheral register and P:ea.
		void movePeripheralP(DSP& dsp, TWord op, EMemArea periphArea, TWord periphAddress, bool toPeripheral, Instruction inst)
		{
			// Formed ahead of the direction test, so here Rn is updated before the peripheral is
			// accessed in both directions.
			const TWord ea = effectiveAddressOf(dsp, op);
			if (toPeripheral)
			{
				// The immediate test is repeated here because readEffective follows the X/Y rules,
				// while this operand comes from P memory.
				const TWord value = mmmrrr(op) == ImmediateMode ? ea : readMemory(dsp, MemArea_P, ea);
				writePeripheral(dsp, periphArea, periphAddress, value);
			}
			else
			{
				dsp.memWriteP(ea, readPeripheral(dsp, periphArea, periphAddress, inst));
			}
		}

		// Bits 13..8, which hold mode and address register in the ea forms, are a 6-bit register
		// code here. Code $3C pops the system stack when read and pushes when written, so the
		// register is accessed exactly once.
		void movePeripheralRegister(DSP& dsp, TWord op, EMemArea periphArea, TWord periphAddress, bool toPeripheral, Instruction inst)
		{
			const uint32_t code = (op >> 8) & 0x3f;
			if (toPeripheral)
				writePeripheral(dsp, periphArea, periphAddress, dsp.readRegister6(code));
			else
				dsp.writeRegister6(code, readPeripheral(dsp, periphArea, periphAddress, inst));
		}
	}

	// ---- parallel-move forms -----------------------------------------------

	void DSP::op_Movei(DSP& dsp, TWord op)
	{
		// Not a plain register write, since the byte's position depends on the destination: #$40
		// becomes $400000 in x0 but $000040 in r0.
		dsp.writeShortImmediate((op >> 16) & 0x1f, (op >> 8) & 0xff);
	}

	void DSP::op_Mover(DSP& dsp, TWord op)
	{
		// Source code in bits 17..13, destination in bits 12..8. With A or B as source the value
		// passes the limiter, and as destination it is sign-extended and the low part cleared, so
		// A to B is not a 56-bit copy.
		dsp.writeRegister5((op >> 8) & 0x1f, dsp.readRegister5((op >> 13) & 0x1f));
	}

	void DSP::op_Moveu(DSP& dsp, TWord op)
	{
		// The returned address is dropped; the update of Rn is the whole effect. Two mode bits are
		// decoded, so modes 4 to 7 cannot occur here.
		dsp.effectiveAddress((op >> 11) & 3, (op >> 8) & 7);
	}

	void DSP::op_Movexr_ea(DSP& dsp, TWord op)
	{
		// Bits 19..18 choose the register that trades with X memory, bit 17 the accumulator that
		// is copied, and bit 16 whether it lands in y0 or y1.
		const uint32_t reg = xSideCode[(op >> 18) & 3];
		const uint32_t acc = (op >> 17) & 1;
		const uint32_t yCode = 0x06 + ((op >> 16) & 1);

		// Both sources are read before either destination is written.
		const TWord accValue = dsp.readRegister5(0x0e + acc);
		if ((op >> 15) & 1)
		{
			// The loaded register may be the accumulator that is copied. With X:(R0)+,A and A,Y0,
			// y0 gets the old limited A and A then gets the memory word.
			const TWord value = readEffective(dsp, op, MemArea_X, Movexr_ea);
			dsp.writeRegister5(yCode, accValue);
			dsp.writeRegister5(reg, value);
		}
		else
		{
			const TWord value = dsp.readRegister5(reg);
			dsp.writeRegister5(yCode, accValue);
			dsp.writeMemOrPeriph(MemArea_X, effectiveAddressOf(dsp, op), value);
		}
	}

	void DSP::op_Moveyr_ea(DSP& dsp, TWord op)
	{
		// The fields sit elsewhere than in the X:R form: bits 17..16 choose the memory-side
		// register, bit 19 the accumulator and bit 18 x0 or x1.
		const uint32_t reg = ySideCode[(op >> 16) & 3];
		const uint32_t acc = (op >> 19) & 1;
		const uint32_t xCode = 0x04 + ((op >> 18) & 1);

		const TWord accValue = dsp.readRegister5(0x0e + acc);
		if ((op >> 15) & 1)
		{
			// As in op_Movexr_ea, the memory word is written last, so a load into A leaves the old
			// A in x0 or x1.
			const TWord value = readEffective(dsp, op, MemArea_Y, Moveyr_ea);
			dsp.writeRegister5(xCode, accValue);
			dsp.writeRegister5(reg, value);
		}
		else
		{
			const TWord value = dsp.readRegister5(reg);
			dsp.writeRegister5(xCode, accValue);
			dsp.writeMemOrPeriph(MemArea_Y, effectiveAddressOf(dsp, op), value);
		}
	}

	void DSP::op_Movexr_A(DSP& dsp, TWord op) { moveRegisterAndAccumulator(dsp, op, MemArea_X); }
	void DSP::op_Moveyr_A(DSP& dsp, TWord op) { moveRegisterAndAccumulator(dsp, op, MemArea_Y); }

	void DSP::op_Movex_Rnxxxx(DSP& dsp, TWord op)
	{
		const TWord displacement = dsp.useExtensionWord();
		// The extension word is a signed 24-bit offset, so $FFFFFF addresses one word below Rn.
		const TWord address = dsp.offsetAddress((op >> 8) & 7, signExtend(displacement, 24));
		moveRelative(dsp, MemArea_X, address, op & 0x3f, (op >> 6) & 1);
	}

	void DSP::op_Movey_Rnxxxx(DSP& dsp, TWord op)
	{
		const TWord displacement = dsp.useExtensionWord();
		const TWord address = dsp.offsetAddress((op >> 8) & 7, signExtend(displacement, 24));
		moveRelative(dsp, MemArea_Y, address, op & 0x3f, (op >> 6) & 1);
	}

	namespace
	{
		// 7-bit displacement: bits 16..11 above bit 6.
		int32_t shortDisplacement(TWord op)
		{
			// The range is -64..63. Bits 16..11 all ones with bit 6 clear give $7E, which is -2.
			return signExtend((((op >> 11) & 0x3f) << 1) | ((op >> 6) & 1), 7);
		}
	}

	void DSP::op_Movex_Rnxxx(DSP& dsp, TWord op)
	{
		const TWord address = dsp.offsetAddress((op >> 8) & 7, shortDisplacement(op));
		// The direction is bit 4 here, not bit 6 as in the long form, because bit 6 is the lowest
		// displacement bit.
		moveRelative(dsp, MemArea_X, address, op & 0xf, (op >> 4) & 1);
	}

	void DSP::op_Movey_Rnxxx(DSP& dsp, TWord op)
	{
		const TWord address = dsp.offsetAddress((op >> 8) & 7, shortDisplacement(op));
		moveRelative(dsp, MemArea_Y, address, op & 0xf, (op >> 4) & 1);
	}

	void DSP::op_Movel_ea(DSP& dsp, TWord op) { moveLong(dsp, op, effectiveAddressOf(dsp, op)); }
	// The absolute form reaches addresses 0 to 63 only and touches no address register.
	void DSP::op_Movel_aa(DSP& dsp, TWord op) { moveLong(dsp, op, (op >> 8) & 0x3f); }

	// ---- MOVEC ---------------------------------------------------------------

	void DSP::op_Movec_ea(DSP& dsp, TWord op)
	{
		const EMemArea area = areaXY((op >> 6) & 1);
		// The operand is fetched, and Rn updated, before the control register is written. Loading
		// m0 through (R0)+ therefore steps R0 under the old modifier.
		if ((op >> 15) & 1)
			dsp.writeRegister6(controlCode(op), readEffective(dsp, op, area, Movec_ea));
		else
		{
			const TWord value = dsp.readRegister6(controlCode(op));
			dsp.writeMemOrPeriph(area, effectiveAddressOf(dsp, op), value);
		}
	}

	void DSP::op_Movec_aa(DSP& dsp, TWord op)
	{
		const EMemArea area = areaXY((op >> 6) & 1);
		const TWord address = (op >> 8) & 0x3f;
		if ((op >> 15) & 1)
			dsp.writeRegister6(controlCode(op), readMemory(dsp, area, address));
		else
			writeMemory(dsp, area, address, dsp.readRegister6(controlCode(op)));
	}

	void DSP::op_Movec_S1D2(DSP& dsp, TWord op)
	{
		const uint32_t reg = (op >> 8) & 0x3f;
		// Bit 15 set makes the control register the destination. If SSH is on both sides, the read
		// pops and the write pushes, so SP ends where it began.
		if ((op >> 15) & 1)
			dsp.writeRegister6(controlCode(op), dsp.readRegister6(reg));
		else
			dsp.writeRegister6(reg, dsp.readRegister6(controlCode(op)));
	}

	void DSP::op_Movec_xx(DSP& dsp, TWord op)
	{
		// The byte is zero-extended and right-aligned whatever the destination, unlike in
		// op_Movei.
		dsp.writeRegister6(controlCode(op), (op >> 8) & 0xff);
	}

	// ---- MOVEM: P memory has no peripheral space -----------------------------

	void DSP::op_Movem_ea(DSP& dsp, TWord op)
	{
		const uint32_t reg = op & 0x3f;
		// Rn is updated before the register is accessed, so a load into that same Rn leaves the
		// loaded word in it, not the updated address.
		const TWord ea = effectiveAddressOf(dsp, op);
		if ((op >> 15) & 1)
			dsp.writeRegister6(reg, readMemory(dsp, MemArea_P, ea));
		else
			dsp.memWriteP(ea, dsp.readRegister6(reg));
	}

	void DSP::op_Movem_aa(DSP& dsp, TWord op)
	{
		const uint32_t reg = op & 0x3f;
		const TWord address = (op >> 8) & 0x3f;
		if ((op >> 15) & 1)
			dsp.writeRegister6(reg, readMemory(dsp, MemArea_P, address));
		else
			dsp.memWriteP(address, dsp.readRegister6(reg));
	}

	// ---- MOVEP ---------------------------------------------------------------

	void DSP::op_Movep_ppea(DSP& dsp, TWord op)
	{
		// Bit 16 chooses the peripheral's space and bit 6 the space of the memory operand, so the
		// two can differ.
		movePeripheralEa(dsp, op, areaXY((op >> 16) & 1), PeripheralPP + (op & 0x3f), areaXY((op >> 6) & 1), (op >> 15) & 1,
		                 Movep_ppea);
	}

	void DSP::op_Movep_Xqqea(DSP& dsp, TWord op)
	{
		movePeripheralEa(dsp, op, MemArea_X, PeripheralQQ + (op & 0x3f), areaXY((op >> 6) & 1), (op >> 15) & 1, Movep_Xqqea);
	}

	void DSP::op_Movep_Yqqea(DSP& dsp, TWord op)
	{
		movePeripheralEa(dsp, op, MemArea_Y, PeripheralQQ + (op & 0x3f), areaXY((op >> 6) & 1), (op >> 15) & 1, Movep_Yqqea);
	}

	void DSP::op_Movep_eapp(DSP& dsp, TWord op)
	{
		movePeripheralP(dsp, op, areaXY((op >> 16) & 1), PeripheralPP + (op & 0x3f), (op >> 15) & 1, Movep_eapp);
	}

	void DSP::op_Movep_eaqq(DSP& dsp, TWord op)
	{
		// The direction is bit 14 in this form, while the other MOVEP handlers take it from bit
		// 15; bit 6 gives the peripheral's space.
		movePeripheralP(dsp, op, areaXY((op >> 6) & 1), PeripheralQQ + (op & 0x3f), (op >> 14) & 1, Movep_eaqq);
	}

	void DSP::op_Movep_Spp(DSP& dsp, TWord op)
	{
		movePeripheralRegister(dsp, op, areaXY((op >> 16) & 1), PeripheralPP + (op & 0x3f), (op >> 15) & 1, Movep_Spp);
	}

	namespace
	{
		// The offset skips bit 5 of the opcode: bit 6 set and low bits 00011 give $20 + 3 = $23.
		TWord splitQQ(TWord op) { return PeripheralQQ + ((((op >> 6) & 1) << 5) | (op & 0x1f)); }
	}

	void DSP::op_Movep_SXqq(DSP& dsp, TWord op)
	{
		movePeripheralRegister(dsp, op, MemArea_X, splitQQ(op), (op >> 15) & 1, Movep_SXqq);
	}

	void DSP::op_Movep_SYqq(DSP& dsp, TWord op)
	{
		movePeripheralRegister(dsp, op, MemArea_Y, splitQQ(op), (op >> 15) & 1, Movep_SYqq);
	}

	// ---- address computations ------------------------------------------------

	void DSP::op_Lua_ea(DSP& dsp, TWord op)
	{
		const uint32_t n = (op >> 8) & 7;
		TWord& rn = dsp.regs().r[n];
		// The update is run on the real Rn to get its modifier arithmetic, then undone. With R0 =
		// $100 and (R0)+ into n0, R0 is briefly $101, returns to $100, and n0 gets $101.
		const TWord saved = rn;
		dsp.effectiveAddress((op >> 11) & 3, n);
		const TWord updated = rn;
		rn = saved;
		// Written after the restore, so when the destination is Rn itself it keeps the new
		// address.
		dsp.writeRegister5(op & 0x1f, updated);
	}

	void DSP::op_Lua_Rn(DSP& dsp, TWord op)
	{
		// Bits 13..11 sit above bits 7..4, giving -64..63; all seven bits set mean -1.
		const int32_t displacement = signExtend((((op >> 11) & 7) << 4) | ((op >> 4) & 0xf), 7);
		const TWord address = dsp.offsetAddress((op >> 8) & 7, displacement);
		const uint32_t d = op & 0xf;
		// 0-7 r0-r7, 8-15 n0-n7: the 5-bit codes $10..$1F.
		dsp.writeRegister5(0x10 + d, address);
	}

	void DSP::op_Lra_Rn(DSP& dsp, TWord op)
	{
		// Rn is an offset from the address of this instruction, and the sum wraps at 24 bits:
		// $FFFFFE at address $100 gives $0000FE.
		const TWord rn = dsp.regs().r[(op >> 8) & 7];
		dsp.writeRegister5(op & 0x1f, (rn + dsp.getCurrentInstructionAddress()) & 0xffffff);
	}

	void DSP::op_Lra_xxxx(DSP& dsp, TWord op)
	{
		const TWord displacement = dsp.useExtensionWord();
		dsp.writeRegister5(op & 0x1f, relativeTarget(dsp.getCurrentInstructionAddress(), displacement));
	}
}
