// Interpreter handlers of the accumulator arithmetic: ABS, ADC, ADD, ADDL,
// ADDR, SBC, SUB, SUBL, SUBR, CMP, CMPM, CMPU, INC, DEC, NEG, CLR, TST, MAX,
// MAXM, TFR and Tcc.
//
// Condition codes: C, V, Z (and L with V) are written at once; N, U and E of
// a 56-bit result are left pending on it (DSP::updatePendingCCR).

#include "dsp/core/interpreter/HandlerSupport.h"
#include "dsp/core/interpreter/VariantHandlers.h"

namespace dsp56k
{
	using namespace interp;

	namespace
	{

		// JJJ of ADD, SUB, CMP, CMPM, TFR and Tcc: 0 and 1 the other accumulator,
		// 2 x, 3 y, 4 x0, 5 y0, 6 x1, 7 y1.
		DSP_INTERPRETER_INLINE int64_t sourceJJJ(const DspRegs& r, uint32_t jjj, uint32_t d)
		{
			// The sixteen-bit arithmetic mode only affects the X, Y and single-register sources.
			// The accumulator case returns the full container whatever the mode.
			const bool sa = sixteenBit(r);
			switch (jjj & 7)
			{
			// Codes 0 and 1 give the same source: with d = 0 (A is the destination) both read B,
			// with d = 1 both read A.
			case 0: case 1: return d ? r.a : r.b;
			case 2: return acc::source48(r.x, sa);
			case 3: return acc::source48(r.y, sa);
			case 4: return acc::source24(rawX0(r), sa);
			case 5: return acc::source24(rawY0(r), sa);
			case 6: return acc::source24(rawX1(r), sa);
			default: return acc::source24(rawY1(r), sa);
			}
		}

		// The 6-bit immediate of the #xx forms at bits 29..24, unsigned.
		int64_t shortImmediate(TWord op) { return static_cast<int64_t>(uint64_t((op >> 8) & 0x3F) << 32); }

		// The extension word of the #xxxx forms at bits 47..24, sign-extended.
		int64_t longImmediate(DSP& dsp) { return acc::source24(dsp.useExtensionWord(), false); }

		// The 56-bit value sits in bits 63..8 of the container with zeros below it, so comparing
		// the whole container with 0 is the same as comparing the value.
		uint32_t zeroBit(int64_t result) { return result == 0 ? CCR_Z : 0; }

		// C, V, Z written (L set with V); N, U, E pending on the result.
		DSP_INTERPRETER_INLINE void arithmeticFlags(DSP& dsp, int64_t result, bool carry, bool overflow)
		{
			// L is sticky: it enters the write mask only when this result overflows, so a result
			// without overflow leaves an earlier L standing. C, V and Z are in the mask in either
			// case and are therefore cleared as well as set.
			const uint32_t cvz = (carry ? CCR_C : 0) | (overflow ? CCR_V | CCR_L : 0) | zeroBit(result);
			dsp.setCCR(CCR_C | CCR_V | CCR_Z | (cvz & CCR_L), cvz);
			dsp.setPendingCCR(result, CCR_NUE);
		}

		// Result of one 56-bit addition or subtraction in container form. For sub, carry holds the
		// borrow, which is what C shows after a subtraction.
		struct Sum
		{
			int64_t result;
			bool carry;
			bool overflow;
		};

		// d + s + carryIn (one LSB of the 56-bit value), exact carry and overflow.
		DSP_INTERPRETER_INLINE Sum add(int64_t d, int64_t s, bool carryIn = false)
		{
			// The value fills the top of the 64-bit container, so carry out of its bit 55 is carry
			// out of container bit 63. The unsigned sum finds that carry, the signed one finds
			// overflow. The largest positive value plus one LSB gives 2^63: overflow, no carry.
			// Minus one LSB plus one LSB gives 2^64 unsigned: result 0, carry, no overflow.
			const Int128 exact = static_cast<Int128>(d) + s + (carryIn ? 256 : 0);
			const UInt128 uexact = static_cast<UInt128>(static_cast<uint64_t>(d)) + static_cast<uint64_t>(s) + (carryIn ? 256u : 0u);
			const int64_t result = static_cast<int64_t>(exact);
			return Sum{result, (uexact >> 64) != 0, exact != result};
		}

		// d - s - borrowIn, borrow and overflow.
		DSP_INTERPRETER_INLINE Sum sub(int64_t d, int64_t s, bool borrowIn = false)
		{
			const Int128 exact = static_cast<Int128>(d) - s - (borrowIn ? 256 : 0);
			// The subtrahend stays 128 bits wide because s plus the borrow can reach 2^64. With s
			// = 0xFFFFFFFFFFFFFF00 and borrowIn set, a 64-bit sum would wrap to 0 and the borrow
			// would be lost.
			const UInt128 subtrahend = static_cast<UInt128>(static_cast<uint64_t>(s)) + (borrowIn ? 256u : 0u);
			const int64_t result = static_cast<int64_t>(exact);
			return Sum{result, static_cast<uint64_t>(d) < subtrahend, exact != result};
		}

		DSP_INTERPRETER_INLINE void addTo(DSP& dsp, uint32_t d, int64_t s)
		{
			int64_t& D = accumulator(dsp.regs(), d);
			const Sum sum = add(D, s);
			D = sum.result;
			arithmeticFlags(dsp, sum.result, sum.carry, sum.overflow);
		}

		DSP_INTERPRETER_INLINE void subFrom(DSP& dsp, uint32_t d, int64_t s)
		{
			int64_t& D = accumulator(dsp.regs(), d);
			const Sum diff = sub(D, s);
			D = diff.result;
			arithmeticFlags(dsp, diff.result, diff.carry, diff.overflow);
		}

		// Same subtraction and flags as subFrom, but the difference is dropped and the accumulator
		// stays as it was.
		DSP_INTERPRETER_INLINE void compare(DSP& dsp, uint32_t d, int64_t s)
		{
			const Sum diff = sub(accumulator(dsp.regs(), d), s);
			arithmeticFlags(dsp, diff.result, diff.carry, diff.overflow);
		}

		// The negation is done unsigned, so the most negative container gives 2^63 instead of
		// overflowing a signed type. Results must therefore be compared as unsigned.
		uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

		template <uint32_t D>
		void absolute(DSP& dsp)
		{
			int64_t& d = accumulator(dsp.regs(), D);
			// Unsigned negation wraps the most negative value back to itself, and the sign test
			// below relies on that to detect the overflow. C is not written.
			const int64_t result = d < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(d)) : d;
			d = result;
			const bool overflow = result < 0;  // the most negative value stays
			dsp.setCCR(CCR_Z | CCR_V, zeroBit(result) | (overflow ? CCR_V : 0));
			if (overflow)
				dsp.setCCR(CCR_L, CCR_L);
			dsp.setPendingCCR(result, CCR_NUE | CCR_S);
		}

		// Shared by TFR and the Tcc forms, which have the same source and destination fields. No
		// condition code is touched, and a register source is widened to a full accumulator value
		// by sourceJJJ.
		void transfer(DSP& dsp, TWord op)
		{
			DspRegs& r = dsp.regs();
			const uint32_t d = (op >> 3) & 1;
			accumulator(r, d) = sourceJJJ(r, (op >> 4) & 7, d);
		}
	}

	// The accumulator is fixed by the template argument, so the opcode word is not looked at.
	// op_Abs does the same work but picks the accumulator from opcode bit 3.
	template <uint32_t D>
	void DSP::op_Abs_D(DSP& dsp, TWord)
	{
		absolute<D>(dsp);
	}

	void DSP::op_Abs(DSP& dsp, TWord op)
	{
		if ((op >> 3) & 1)
			absolute<1>(dsp);
		else
			absolute<0>(dsp);
	}

	// The position in the list equals the destination bit: entry 0 works on A, entry 1 on B. Keep
	// that order when changing the list.
	std::vector<TInterpreterFunc> variants::absHandlers()
	{
		return {&DSP::op_Abs_D<0>, &DSP::op_Abs_D<1>};
	}

	void DSP::op_Adc(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		int64_t& D = accumulator(r, (op >> 3) & 1);
		const int64_t s = acc::source48((op >> 4) & 1 ? r.y : r.x, sixteenBit(r));
		// C can be read straight from SR here, since the arithmetic handlers write it at once and
		// leave only other flags pending.
		const Sum sum = add(D, s, r.sr & CCR_C);
		D = sum.result;
		arithmeticFlags(dsp, sum.result, sum.carry, sum.overflow);
	}

	void DSP::op_Sbc(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		int64_t& D = accumulator(r, (op >> 3) & 1);
		const int64_t s = acc::source48((op >> 4) & 1 ? r.y : r.x, sixteenBit(r));
		const Sum diff = sub(D, s, r.sr & CCR_C);
		D = diff.result;
		arithmeticFlags(dsp, diff.result, diff.carry, diff.overflow);
	}

	void DSP::op_Add_SD(DSP& dsp, TWord op)
	{
		const uint32_t d = (op >> 3) & 1;
		addTo(dsp, d, sourceJJJ(dsp.regs(), (op >> 4) & 7, d));
	}

	void DSP::op_Add_xx(DSP& dsp, TWord op)
	{
		addTo(dsp, (op >> 3) & 1, shortImmediate(op));
	}

	void DSP::op_Add_xxxx(DSP& dsp, TWord op)
	{
		addTo(dsp, (op >> 3) & 1, longImmediate(dsp));
	}

	void DSP::op_Sub_SD(DSP& dsp, TWord op)
	{
		const uint32_t d = (op >> 3) & 1;
		subFrom(dsp, d, sourceJJJ(dsp.regs(), (op >> 4) & 7, d));
	}

	void DSP::op_Sub_xx(DSP& dsp, TWord op)
	{
		subFrom(dsp, (op >> 3) & 1, shortImmediate(op));
	}

	void DSP::op_Sub_xxxx(DSP& dsp, TWord op)
	{
		subFrom(dsp, (op >> 3) & 1, longImmediate(dsp));
	}

	void DSP::op_Addl(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		const uint32_t d = (op >> 3) & 1;
		int64_t& D = accumulator(r, d);
		// Doubling D loses its sign when bits 63 and 62 differ, and that counts as overflow even
		// if the following addition is exact. For D = 0x4000000000000000 the doubled value turns
		// negative, so V and L are set. This must be computed before D is overwritten.
		const bool shiftChange = (D < 0) != (((D >> 62) & 1) != 0);
		const Sum sum = add(static_cast<int64_t>(static_cast<uint64_t>(D) << 1), d ? r.a : r.b);
		D = sum.result;
		arithmeticFlags(dsp, sum.result, sum.carry, sum.overflow || shiftChange);
	}

	void DSP::op_Subl(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		const uint32_t d = (op >> 3) & 1;
		int64_t& D = accumulator(r, d);
		const bool shiftChange = (D < 0) != (((D >> 62) & 1) != 0);
		const Sum diff = sub(static_cast<int64_t>(static_cast<uint64_t>(D) << 1), d ? r.a : r.b);
		D = diff.result;
		arithmeticFlags(dsp, diff.result, diff.carry, diff.overflow || shiftChange);
	}

	void DSP::op_Addr(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		const uint32_t d = (op >> 3) & 1;
		int64_t& D = accumulator(r, d);
		// The arithmetic shift keeps the sign, and the mask removes the bit that drops below the
		// 56-bit LSB, so the low container byte stays 0. Value 3 is 0x300, shifts to 0x180 and is
		// masked to 0x100, value 1. Value -1 stays -1, as the halving rounds down.
		const int64_t halfD = (D >> 1) & ~int64_t(0xFF);
		const Sum sum = add(halfD, sourceJJJ(r, 0, d));
		D = sum.result;
		arithmeticFlags(dsp, sum.result, sum.carry, saturationOverflow(r, sum.result));
	}

	void DSP::op_Subr(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		const uint32_t d = (op >> 3) & 1;
		int64_t& D = accumulator(r, d);
		const int64_t halfD = (D >> 1) & ~int64_t(0xFF);
		const Sum diff = sub(halfD, sourceJJJ(r, 0, d));
		D = diff.result;
		arithmeticFlags(dsp, diff.result, diff.carry, saturationOverflow(r, diff.result));
	}

	void DSP::op_Cmp_S1S2(DSP& dsp, TWord op)
	{
		const uint32_t d = (op >> 3) & 1;
		compare(dsp, d, sourceJJJ(dsp.regs(), (op >> 4) & 7, d));
	}

	void DSP::op_Cmp_xxS2(DSP& dsp, TWord op)
	{
		compare(dsp, (op >> 3) & 1, shortImmediate(op));
	}

	void DSP::op_Cmp_xxxxS2(DSP& dsp, TWord op)
	{
		compare(dsp, (op >> 3) & 1, longImmediate(dsp));
	}

	void DSP::op_Cmpm_S1S2(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		const uint32_t d = (op >> 3) & 1;
		// Both operands are compared by magnitude and neither is changed. With D = -5 and S = 3
		// the difference is 2 and C stays clear; with D = 2 and S = -3 C is set.
		const uint64_t s2 = magnitude(accumulator(r, d));
		const uint64_t s1 = magnitude(sourceJJJ(r, (op >> 4) & 7, d));
		const int64_t difference = static_cast<int64_t>(s2 - s1);
		dsp.setCCR(CCR_C | CCR_V | CCR_Z, (s2 < s1 ? CCR_C : 0) | (s2 == s1 ? CCR_Z : 0));
		dsp.setPendingCCR(difference, CCR_NUE);
	}

	void DSP::op_Cmpu_S1S2(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		// Flags pending from an earlier result are settled before N is written directly below. U
		// and E are not written here, so they keep the values of that earlier result.
		dsp.updatePendingCCR();
		// The fields lie elsewhere than in the other compares: the destination is bit 0 and the
		// source code is bits 3..1.
		const uint32_t d = op & 1;
		const uint32_t ggg = (op >> 1) & 7;
		constexpr uint64_t low48 = 0xFFFFFFFFFFFFull;
		// Only the low 48 bits take part, so accumulators that differ in the extension byte alone
		// compare as equal.
		const uint64_t s2 = acc::bits(accumulator(r, d)) & low48;
		const uint64_t s1 = acc::bits(ggg < 2 ? accumulator(r, d ^ 1) : sourceJJJ(r, ggg, d)) & low48;
		const uint32_t below = s2 < s1 ? (CCR_C | CCR_N) : 0;
		dsp.setCCR(CCR_C | CCR_N | CCR_V | CCR_Z, below | (s2 == s1 ? CCR_Z : 0));
	}

	void DSP::op_Inc(DSP& dsp, TWord op)
	{
		int64_t& D = accumulator(dsp.regs(), op & 1);
		// 256 is one LSB of the 56-bit value in the container, so the whole accumulator counts up,
		// with carry running through into the extension.
		const Sum sum = add(D, 256);
		D = sum.result;
		arithmeticFlags(dsp, sum.result, sum.carry, sum.overflow);
	}

	void DSP::op_Dec(DSP& dsp, TWord op)
	{
		int64_t& D = accumulator(dsp.regs(), op & 1);
		const Sum diff = sub(D, 256);
		D = diff.result;
		arithmeticFlags(dsp, diff.result, diff.carry, diff.overflow);
	}

	void DSP::op_Neg(DSP& dsp, TWord op)
	{
		int64_t& D = accumulator(dsp.regs(), (op >> 3) & 1);
		const int64_t result = static_cast<int64_t>(0 - static_cast<uint64_t>(D));
		// The test must come before the write, because D refers to the accumulator itself. Only
		// the most negative value has no positive counterpart; it stays unchanged and sets V and
		// L.
		const bool overflow = D == acc::MostNegative;
		D = result;
		dsp.setCCR(CCR_V | CCR_Z, (overflow ? CCR_V : 0) | zeroBit(result));
		if (overflow)
			dsp.setCCR(CCR_L, CCR_L);
		dsp.setPendingCCR(result, CCR_NUE);
	}

	void DSP::op_Clr(DSP& dsp, TWord op)
	{
		accumulator(dsp.regs(), (op >> 3) & 1) = 0;
		// The flags of a zero result are known in advance, so all five are written directly and
		// nothing is left pending. C and L are not in the mask.
		dsp.setCCR(CCR_Z | CCR_U | CCR_V | CCR_N | CCR_E, CCR_Z | CCR_U);
	}

	void DSP::op_Tst(DSP& dsp, TWord op)
	{
		dsp.updatePendingCCR();
		const int64_t s = accumulator(dsp.regs(), (op >> 3) & 1);
		dsp.setCCR(CCR_Z | CCR_V, zeroBit(s));
		dsp.setPendingCCR(s, CCR_NUE);
	}

	void DSP::op_Max(DSP& dsp, TWord)
	{
		DspRegs& r = dsp.regs();
		// The comparison is signed and a tie counts as a move: A = 5, B = 5 clears C, while A = 3,
		// B = 5 leaves B alone and sets C.
		const bool moves = r.b <= r.a;
		if (moves)
			r.b = r.a;
		dsp.setCCR(CCR_C, moves ? 0 : CCR_C);
	}

	void DSP::op_Maxm(DSP& dsp, TWord)
	{
		DspRegs& r = dsp.regs();
		// The magnitudes only decide; the value copied keeps its sign. With A = -7 and B = 5, B
		// becomes -7 and C is cleared.
		const bool moves = magnitude(r.b) <= magnitude(r.a);
		if (moves)
			r.b = r.a;
		dsp.setCCR(CCR_C, moves ? 0 : CCR_C);
	}

	void DSP::op_Tfr(DSP& dsp, TWord op)
	{
		transfer(dsp, op);
	}

	void DSP::op_Tcc_S1D1(DSP& dsp, TWord op)
	{
		if (dsp.testCondition((op >> 12) & 0xF))
			transfer(dsp, op);
	}

	void DSP::op_Tcc_S1D1S2D2(DSP& dsp, TWord op)
	{
		if (!dsp.testCondition((op >> 12) & 0xF))
			return;
		// Both transfers hang on the one condition. When it fails, neither the accumulator nor the
		// address register changes. Only Rn is copied, not the matching Nn or Mn.
		transfer(dsp, op);
		DspRegs& r = dsp.regs();
		r.r[op & 7] = r.r[(op >> 8) & 7];
	}

	void DSP::op_Tcc_S2D2(DSP& dsp, TWord op)
	{
		if (!dsp.testCondition((op >> 12) & 0xF))
			return;
		DspRegs& r = dsp.regs();
		r.r[op & 7] = r.r[(op >> 8) & 7];
	}
}
