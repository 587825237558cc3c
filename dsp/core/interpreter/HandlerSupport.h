#pragma once
// Small operand helpers shared by the interpreter's handler files:
// accumulator selection, the raw 24-bit data registers, sixteen-bit mode,
// direct condition-code writes and deferred N/U/E, the SM overflow rule, and
// the routing of X and Y accesses to memory or to a peripheral block.
// Everything is inline and stateless; it runs inside a handler on the thread
// that steps the core.
//
// DSP addresses and stack contents come from the firmware, so every access
// derived from them is bounded: memory goes through Memory::get/set (checked
// against the area sizes), peripherals only ever see $FFFF80..$FFFFFF, and the
// system stack is indexed by SP & 15.

#include "dsp/core/interpreter/Interpreter.h"

#include <cstdint>

namespace dsp56k::interp
{
	// ---- accumulators ------------------------------------------------------

	// SR.SA: sixteen-bit arithmetic.
	inline bool sixteenBit(const DspRegs& r) { return (r.sr & SR_SA_MASK) != 0; }

	inline int64_t& accumulator(DspRegs& r, uint32_t b)
	{
		return b ? r.b : r.a;
	}

	inline int64_t& accumulator(DSP& dsp, uint32_t b)
	{
		return accumulator(dsp.regs(), b);
	}

	inline int64_t wrapAdd(int64_t a, int64_t b)
	{
		return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
	}

	inline int64_t wrapNeg(int64_t a)
	{
		return static_cast<int64_t>(0 - static_cast<uint64_t>(a));
	}

	// A 24-bit value sign-extended into bits 55..24 of an accumulator container.
	inline int64_t containerFromWord(TWord w)
	{
		return static_cast<int64_t>(static_cast<uint64_t>(signExtend24(w)) << 32);
	}

	// ---- 24-bit data registers, raw (no sixteen-bit shift) -----------------

	inline TWord rawX0(const DspRegs& r) { return static_cast<TWord>(r.x & 0xffffff); }
	inline TWord rawX1(const DspRegs& r) { return static_cast<TWord>((r.x >> 24) & 0xffffff); }
	inline TWord rawY0(const DspRegs& r) { return static_cast<TWord>(r.y & 0xffffff); }
	inline TWord rawY1(const DspRegs& r) { return static_cast<TWord>((r.y >> 24) & 0xffffff); }

	// The 3-bit register codes of the bit-field, CLB-family and NORMF operands:
	// 2 A1 (or A0), 3 B1 (or B0), 4 X0, 5 Y0, 6 X1, 7 Y1; anything else $BADBAD.
	inline TWord readSSS(const DspRegs& r, uint32_t code, bool lowAccumulatorWord = false)
	{
		switch (code)
		{
		case 2: return lowAccumulatorWord ? acc::a0(r.a) : acc::a1(r.a);
		case 3: return lowAccumulatorWord ? acc::a0(r.b) : acc::a1(r.b);
		case 4: return rawX0(r);
		case 5: return rawY0(r);
		case 6: return rawX1(r);
		case 7: return rawY1(r);
		default: return BadValue;
		}
	}

	// ---- condition codes ---------------------------------------------------

	inline bool srBit(const DSP& dsp, uint32_t bit) { return (dsp.regs().sr >> bit) & 1; }

	// Writes one CCR bit directly and takes it off the pending set.
	inline void setCcr(DSP& dsp, uint32_t bit, bool on)
	{
		uint32_t& sr = dsp.regs().sr;
		sr = on ? (sr | (1u << bit)) : (sr & ~(1u << bit));
		dsp.coreBlock().ccrPending &= ~(1u << bit);
	}

	// V written directly; L is set with it and never cleared here.
	inline void setOverflow(DSP& dsp, bool v)
	{
		setCcr(dsp, SR_V, v);
		if (v)
			setCcr(dsp, SR_L, true);
	}

	// N, U and E left to be derived from the result.
	inline void deferNUE(DSP& dsp, int64_t result)
	{
		dsp.setPendingCCR(result, CCR_NUE);
	}

	// The SM rule: with SM clear V is cleared; with SM set V is set when bits
	// 55, 48 and 47 of the 56-bit result are not all equal.
	inline bool saturationOverflow(const DspRegs& r, int64_t result)
	{
		if (!(r.sr & SR_SM_MASK))
			return false;
		const uint32_t b55 = acc::bit(result, 55), b48 = acc::bit(result, 48), b47 = acc::bit(result, 47);
		return !(b55 == b48 && b48 == b47);
	}

	// Z, V by the SM rule, L with V, N/U/E deferred: the flags of a multiply,
	// a rounding and the other arithmetic results of this group.
	inline void setArithmeticFlags(DSP& dsp, int64_t result)
	{
		setCcr(dsp, SR_Z, result == 0);
		setOverflow(dsp, saturationOverflow(dsp.regs(), result));
		deferNUE(dsp, result);
	}

	// ---- X and Y routing ---------------------------------------------------

	constexpr TWord PeripheralPP = 0xffffc0;  // pp forms: $FFFFC0 + pp
	constexpr TWord PeripheralQQ = 0xffff80;  // qq forms: $FFFF80 + qq

	inline IPeripherals& peripheralsOf(DSP& dsp, EMemArea area)
	{
		return *dsp.getPeriph(area == MemArea_Y ? 1 : 0);
	}

	// The pp and qq forms name a peripheral register directly.
	inline TWord readPeripheral(DSP& dsp, EMemArea area, TWord address, Instruction inst)
	{
		return peripheralsOf(dsp, area).read(address, inst) & WordMask;
	}

	inline void writePeripheral(DSP& dsp, EMemArea area, TWord address, TWord value)
	{
		peripheralsOf(dsp, area).write(address, value & WordMask);
	}

	// Plain memory: bounded by the area sizes (out of range reads give 0,
	// writes are dropped).
	inline TWord readMemory(DSP& dsp, EMemArea area, TWord address)
	{
		return dsp.memory().get(area, address);
	}

	inline void writeMemory(DSP& dsp, EMemArea area, TWord address, TWord value)
	{
		dsp.memory().set(area, address, value);
	}

	inline EMemArea areaXY(uint32_t s)
	{
		return s ? MemArea_Y : MemArea_X;
	}

	// ---- operands of the bit instructions and the bit-test branches --------

	enum class BitOperandKind
	{
		Ea,        // X/Y:ea, routed by the X/Y rules
		Absolute,  // X/Y:aa, memory only
		PP,        // X/Y:$FFFFC0 + pp
		QQ,        // X/Y:$FFFF80 + qq
		Register,  // 6-bit register code
	};

	struct BitOperand
	{
		BitOperandKind kind;
		EMemArea area;
		TWord address;  // or the register code
	};

	// Locates the operand of bits 13..8 (and X/Y bit 6); the Ea kind
	// computes the effective address with its post-update.
	inline BitOperand locateBitOperand(DSP& dsp, TWord op, BitOperandKind kind)
	{
		const EMemArea area = areaXY((op >> 6) & 1);
		const TWord field = (op >> 8) & 0x3f;
		switch (kind)
		{
		case BitOperandKind::Ea: return {kind, area, dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7)};
		case BitOperandKind::Absolute: return {kind, area, field};
		case BitOperandKind::PP: return {kind, area, PeripheralPP + field};
		case BitOperandKind::QQ: return {kind, area, PeripheralQQ + field};
		case BitOperandKind::Register: break;
		}
		return {BitOperandKind::Register, MemArea_X, field};
	}

	inline TWord readBitOperand(DSP& dsp, const BitOperand& o, Instruction inst)
	{
		switch (o.kind)
		{
		case BitOperandKind::Ea: return dsp.readMemOrPeriph(o.area, o.address, inst);
		case BitOperandKind::Absolute: return readMemory(dsp, o.area, o.address);
		case BitOperandKind::PP:
		case BitOperandKind::QQ: return readPeripheral(dsp, o.area, o.address, inst);
		case BitOperandKind::Register: break;
		}
		return dsp.readRegister6(o.address) & WordMask;
	}

	inline void writeBitOperand(DSP& dsp, const BitOperand& o, TWord value)
	{
		switch (o.kind)
		{
		case BitOperandKind::Ea: dsp.writeMemOrPeriph(o.area, o.address, value); return;
		case BitOperandKind::Absolute: writeMemory(dsp, o.area, o.address, value); return;
		case BitOperandKind::PP:
		case BitOperandKind::QQ: writePeripheral(dsp, o.area, o.address, value); return;
		case BitOperandKind::Register: break;
		}
		dsp.writeRegister6(o.address, value);
	}

	// Whether bit n (bits 4..0 of the opcode) of the operand is set.
	inline bool testBitOperand(DSP& dsp, TWord op, BitOperandKind kind, Instruction inst)
	{
		const BitOperand o = locateBitOperand(dsp, op, kind);
		return (readBitOperand(dsp, o, inst) >> (op & 0x1f)) & 1;
	}

	// ---- system stack (16 entries, indexed by SP & 15: always in bounds) ---

	inline uint64_t& stackEntry(DSP& dsp)
	{
		return dsp.regs().ss[dsp.regs().sp & 15];
	}

	inline TWord stackSSL(uint64_t entry) { return static_cast<TWord>(entry & 0xffffff); }

	// ---- addresses -----------------------------------------------------------

	inline TWord relativeTarget(TWord base, TWord displacement)
	{
		return (base + displacement) & 0xffffff;
	}
}
