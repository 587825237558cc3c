// Interpreter handlers: multiply and multiply-accumulate (with the S,#n,
// immediate, su/uu and double-precision forms), rounding, the divide
// iteration, normalisation and the leading-bit count.

#include "dsp/core/interpreter/HandlerSupport.h"

namespace dsp56k
{
	using namespace interp;

	namespace
	{
		// Computes on accumulators held as 64-bit containers, with the 56-bit value in bits 63..8
		// and the low eight bits clear. The multiply handlers decode their operands, form a
		// fractional product and finish in finishMultiply, which sets the flags and stores D.
		// Rounding, divide, normalise and count work on the container directly and set their own
		// flags. Divide and normalise do one step per call and carry state to the next through D,
		// the condition codes and, for normalise, Rn.
		int64_t operand(TWord w, bool isSigned)
		{
			return isSigned ? static_cast<int64_t>(signExtend(w, 24)) : static_cast<int64_t>(w & 0xffffff);
		}

		// The fractional product as a container: the integer product doubled
		// lands in bits 47..0 of the 56-bit value, i.e. shifted by 9 in the
		// container.
		int64_t fractionalProduct(int64_t s1, int64_t s2)
		{
			// 0.5 times 0.5 is $400000 squared, 2^44; shifted by 9 it is 2^53, which reads as
			// $200000 (0.25) in the middle word. -1 times -1 gives +1.0, which fits because of the
			// extension byte. The shift is done unsigned so that negative products keep their bit
			// pattern.
			return static_cast<int64_t>(static_cast<uint64_t>(s1 * s2) << 9);
		}

		// Rounding at bit 23 (no scaling), 24 (scale down) or 22 (scale up) of
		// the 56-bit value; convergent unless RM is set.
		int64_t roundContainer(const DSP& dsp, int64_t value)
		{
			uint32_t position = 23;
			// S1 is tested first, so it wins if both scaling bits are set.
			if (srBit(dsp, SR_S1))
				position = 22;
			else if (srBit(dsp, SR_S0))
				position = 24;

			const uint32_t cPos = position + 8;  // in the container
			// Adds half a unit of the lowest bit that is kept. If everything below that bit is
			// then zero, the value lay exactly halfway, and clearing the kept bit rounds to even:
			// without scaling, $000002:800000 becomes 3 and then 2, while $000001:800000 becomes 2
			// and stays.
			uint64_t v = static_cast<uint64_t>(value) + (1ull << cPos);
			const uint64_t below = (1ull << (cPos + 1)) - 1;
			if (!srBit(dsp, SR_RM) && (v & below) == 0)
				v &= ~(1ull << (cPos + 1));
			// The discarded part is cleared as well, so without scaling the low 24-bit word ends
			// as zero.
			v &= ~below;
			return static_cast<int64_t>(v);
		}

		void finishMultiply(DSP& dsp, uint32_t d, int64_t result, bool round)
		{
			setArithmeticFlags(dsp, result);
			if (round)
			{
				result = roundContainer(dsp, result);
				setArithmeticFlags(dsp, result);
			}
			accumulator(dsp, d) = result;
		}

		void multiply(DSP& dsp, uint32_t d, bool negate, bool accumulate, bool round, int64_t product)
		{
			// The sign applies to the product alone, so with accumulate the result is D minus
			// S1*S2.
			if (negate)
				product = wrapNeg(product);
			const int64_t result = accumulate ? wrapAdd(accumulator(dsp, d), product) : product;
			finishMultiply(dsp, d, result, round);
		}

		TWord qqImmediateOperand(const DspRegs& r, uint32_t qq)
		{
			switch (qq & 3)
			{
			case 0: return rawX0(r);
			case 1: return rawY0(r);
			case 2: return rawX1(r);
			default: return rawY1(r);
			}
		}

		TWord qqShiftOperand(const DspRegs& r, uint32_t qq)
		{
			// The same two-bit field maps differently from qqImmediateOperand: 0 is y1 here and x0
			// there, so the two tables cannot be merged.
			switch (qq & 3)
			{
			case 0: return rawY1(r);
			case 1: return rawX0(r);
			case 2: return rawY0(r);
			default: return rawX1(r);
			}
		}

		// MPY/MAC(R) S,#n,D: S times 2^-n, i.e. S times the positive constant
		// $800000 >> n.
		void multiplyShift(DSP& dsp, TWord op, bool accumulate, bool round)
		{
			const uint32_t n = (op >> 8) & 0x1f;
			const TWord s = qqShiftOperand(dsp.regs(), (op >> 4) & 3);
			// n = 1 gives $400000, one half. The constant bypasses operand() because sign
			// extension would turn the $800000 of n = 0 into -1. From n = 24 on it is zero, and so
			// is the product.
			const int64_t product = fractionalProduct(operand(s, true), static_cast<int64_t>(0x800000u >> n));
			multiply(dsp, (op >> 3) & 1, (op >> 2) & 1, accumulate, round, product);
		}

		void multiplyImmediate(DSP& dsp, TWord op, bool accumulate, bool round)
		{
			const TWord imm = dsp.useExtensionWord();
			const TWord s = qqImmediateOperand(dsp.regs(), (op >> 4) & 3);
			const int64_t product = fractionalProduct(operand(imm, true), operand(s, true));
			multiply(dsp, (op >> 3) & 1, (op >> 2) & 1, accumulate, round, product);
		}

		void multiplySignedUnsigned(DSP& dsp, TWord op, bool accumulate)
		{
			TWord s1, s2;
			dsp.readQQQQ(op & 0xf, s1, s2);
			// Bit 6 set makes S1 unsigned too; S2 is unsigned in both forms.
			const bool s1Signed = ((op >> 6) & 1) == 0;
			const int64_t product = fractionalProduct(operand(s1, s1Signed), operand(s2, false));
			multiply(dsp, (op >> 5) & 1, (op >> 4) & 1, accumulate, false, product);
		}

		// The top 56-bit shift of D by one place left (with the C bit in) or
		// right, giving whether bit 55 changed.
		int64_t shiftLeftOne(int64_t c, uint32_t carryIn, bool& bit55Changed)
		{
			const uint64_t v = acc::bits(c);
			const uint64_t shifted = ((v << 1) | carryIn) & 0x00ffffffffffffffull;
			// True exactly when bits 55 and 54 differed before the shift, that is, when doubling
			// leaves the signed 56-bit range.
			bit55Changed = ((v >> 55) & 1) != ((shifted >> 55) & 1);
			return acc::fromValue(shifted);
		}
	}

	// MPY, MPYR, MAC and MACR with QQQ operands: accumulate from bit 1, round
	// from bit 0.
	void DSP::op_Mac_S1S2(DSP& dsp, TWord op)
	{
		TWord s1, s2;
		dsp.readQQQ((op >> 4) & 7, s1, s2);
		const int64_t product = fractionalProduct(operand(s1, true), operand(s2, true));
		multiply(dsp, (op >> 3) & 1, (op >> 2) & 1, (op >> 1) & 1, op & 1, product);
	}

	void DSP::op_Mpy_Sn(DSP& dsp, TWord op) { multiplyShift(dsp, op, false, false); }
	void DSP::op_Mpyr_Sn(DSP& dsp, TWord op) { multiplyShift(dsp, op, false, true); }
	void DSP::op_Mac_Sn(DSP& dsp, TWord op) { multiplyShift(dsp, op, true, false); }
	void DSP::op_Macr_Sn(DSP& dsp, TWord op) { multiplyShift(dsp, op, true, true); }

	void DSP::op_Mpyi(DSP& dsp, TWord op) { multiplyImmediate(dsp, op, false, false); }
	void DSP::op_Mpyri(DSP& dsp, TWord op) { multiplyImmediate(dsp, op, false, true); }
	void DSP::op_Maci(DSP& dsp, TWord op) { multiplyImmediate(dsp, op, true, false); }
	void DSP::op_Macri(DSP& dsp, TWord op) { multiplyImmediate(dsp, op, true, true); }

	void DSP::op_Mpysu(DSP& dsp, TWord op) { multiplySignedUnsigned(dsp, op, false); }
	void DSP::op_Macsu(DSP& dsp, TWord op) { multiplySignedUnsigned(dsp, op, true); }

	void DSP::op_Dmac(DSP& dsp, TWord op)
	{
		TWord s1, s2;
		dsp.readQQQQ(op & 0xf, s1, s2);
		bool s1Signed = true, s2Signed = true;
		// Bit 6 alone makes both operands unsigned whatever bit 8 holds; with bit 6 clear, bit 8
		// makes only S2 unsigned.
		if ((op >> 6) & 1)
			s1Signed = s2Signed = false;
		else if ((op >> 8) & 1)
			s2Signed = false;

		int64_t product = fractionalProduct(operand(s1, s1Signed), operand(s2, s2Signed));
		if ((op >> 4) & 1)
			product = wrapNeg(product);

		// Shifting the container by 32 and multiplying by 256 equals a shift by 24 that also
		// clears the low eight bits. A plain shift by 24 would leave part of the old low word
		// there.
		const uint32_t d = (op >> 5) & 1;
		// D shifted right by 24 places of the 56-bit value, arithmetically.
		const int64_t shifted = (accumulator(dsp, d) >> 32) * 256;
		finishMultiply(dsp, d, wrapAdd(shifted, product), false);
	}

	void DSP::op_Rnd(DSP& dsp, TWord op)
	{
		const uint32_t d = (op >> 3) & 1;
		const int64_t result = roundContainer(dsp, accumulator(dsp, d));
		setArithmeticFlags(dsp, result);
		accumulator(dsp, d) = result;
	}

	void DSP::op_Div(DSP& dsp, TWord op)
	{
		const uint32_t d = (op >> 3) & 1;
		const TWord s = readSSS(dsp.regs(), 4 + ((op >> 4) & 3));  // x0, y0, x1, y1
		int64_t& acc = accumulator(dsp, d);

		// Taken before the shift, which can change the sign of D.
		const bool signsDiffer = ((acc::bits(acc) >> 55) & 1) != ((s >> 23) & 1);

		bool changed;
		// One quotient bit per call: the previous one enters from C at the bottom while D doubles.
		// With D = 0.25, S = 0.5 and C clear, D doubles to 0.5, S is subtracted to leave 0, and C
		// becomes 1. C must therefore survive between successive steps.
		int64_t result = shiftLeftOne(acc, srBit(dsp, SR_C) ? 1 : 0, changed);
		const int64_t sContainer = containerFromWord(s);
		result = signsDiffer ? wrapAdd(result, sContainer) : wrapAdd(result, wrapNeg(sContainer));

		acc = result;
		// V reflects the doubling only, not the add or subtract after it.
		setOverflow(dsp, changed);
		setCcr(dsp, SR_C, ((acc::bits(result) >> 55) & 1) == 0);
	}

	void DSP::op_Norm(DSP& dsp, TWord op)
	{
		// E, U and Z are tested below and may still be pending from an earlier result, so they
		// must be settled first.
		dsp.updatePendingCCR();

		const uint32_t d = (op >> 3) & 1;
		const uint32_t n = (op >> 8) & 7;
		int64_t& acc = accumulator(dsp, d);
		TWord& rn = dsp.regs().r[n];
		const TWord addressMask = srBit(dsp, SR_SC) ? 0xffff : 0xffffff;

		if (srBit(dsp, SR_E))
		{
			// Halves the value; going through 9 and 256 drops the lost bit instead of leaving it
			// in the low eight bits.
			const int64_t result = (acc >> 9) * 256;
			acc = result;
			setCcr(dsp, SR_V, false);
			setCcr(dsp, SR_Z, result == 0);
			deferNUE(dsp, result);
			// Rn counts the places: up for a right shift, down for a left shift, wrapping at the
			// address width. If neither branch is taken, D, Rn and the flags stay as they are.
			rn = (rn + 1) & addressMask;
		}
		else if (srBit(dsp, SR_U) && !srBit(dsp, SR_Z))
		{
			bool changed;
			const int64_t result = shiftLeftOne(acc, 0, changed);
			acc = result;
			setOverflow(dsp, changed);
			setCcr(dsp, SR_Z, result == 0);
			deferNUE(dsp, result);
			rn = (rn - 1) & addressMask;
		}
	}

	void DSP::op_Normf(DSP& dsp, TWord op)
	{
		dsp.updatePendingCCR();

		const uint32_t d = op & 1;
		const TWord s = readSSS(dsp.regs(), (op >> 1) & 7);
		int64_t& acc = accumulator(dsp, d);
		const uint64_t v = acc::bits(acc);
		uint64_t result;
		bool overflow = false;

		if (s & 0x800000)
		{
			// A negative S shifts left by its magnitude modulo 64: $FFFFFD means 3 places left.
			const uint32_t count = (0u - s) & 0x3f;
			// The bits that pass through bit 55: original bits 55 down to 55 - count.
			const uint64_t top = (v >> 55) & 1;
			for (uint32_t i = 1; i <= count && !overflow; ++i)
			{
				// Past 55 places only zeros arrive at bit 55, so a negative value overflows there
				// and a positive one does not.
				const uint64_t bit = i <= 55 ? (v >> (55 - i)) & 1 : 0;
				overflow = bit != top;
			}
			result = count >= 56 ? 0 : (v << count) & 0x00ffffffffffffffull;
		}
		else
		{
			const uint32_t count = s & 0x3f;
			const int64_t signedValue = acc >> 8;
			// From 56 places on only the sign is left, giving zero or all ones.
			result = static_cast<uint64_t>(count >= 56 ? (signedValue >> 55) : (signedValue >> count)) & 0x00ffffffffffffffull;
		}

		acc = acc::fromValue(result);
		setOverflow(dsp, overflow);
		setCcr(dsp, SR_Z, acc == 0);
		deferNUE(dsp, acc);
	}

	void DSP::op_Clb(DSP& dsp, TWord op)
	{
		const int64_t s = accumulator(dsp, (op >> 1) & 1);
		const uint32_t d = op & 1;

		// Zero has no leading bit to align and keeps a count of 0.
		int32_t count = 0;
		if (s != 0)
		{
			const uint64_t v = acc::bits(s);
			const uint64_t sign = (v >> 55) & 1;
			int32_t leading = 0;
			for (int bit = 55; bit >= 0 && ((v >> bit) & 1) == sign; --bit)
				++leading;
			// Gives the shift that op_Normf expects. For $00:000001:000000 there are 31 leading
			// zeros, so the count is -22, a left shift that brings the bit to 46. For
			// $01:000000:000000 there are 7, giving 2 places right to the same bit.
			count = 9 - leading;
		}

		const TWord word = static_cast<TWord>(count) & 0xffffff;
		accumulator(dsp, d) = containerFromWord(word);
		setCcr(dsp, SR_N, (word >> 23) & 1);
		setCcr(dsp, SR_Z, word == 0);
		setCcr(dsp, SR_V, false);
	}
}
