// Interpreter handlers of the logic and shift group: AND, OR, EOR, NOT on the
// middle word of an accumulator, the arithmetic shifts ASL and ASR of the
// 56-bit value, and the word shifts LSL, LSR, ROL and ROR of the middle word.

#include "dsp/core/interpreter/HandlerSupport.h"
#include "dsp/core/interpreter/VariantHandlers.h"

namespace dsp56k
{
	using namespace interp;

	namespace
	{
		// JJ of the logic forms: x0, y0, x1, y1.
		TWord sourceJJ(const DspRegs& r, uint32_t jj)
		{
			// Bit 0 of jj chooses the register pair and bit 1 the word within it: jj = 2 takes x
			// and its upper 24 bits, which is x1.
			const uint64_t pair = jj & 1 ? r.y : r.x;
			return static_cast<TWord>(jj & 2 ? pair >> 24 : pair) & WordMask;
		}

		// D1 replaced, D2 and D0 kept; N and Z from the new D1, V cleared.
		void setMiddleWord(DSP& dsp, int64_t& d, TWord d1, uint32_t extraMask = 0, uint32_t extraValues = 0)
		{
			// Callers may pass bits above bit 23: op_Not passes a full complement and op_Rol a
			// word shifted up by one. Without the mask, the zero test below would miss a D1 of 0.
			d1 &= WordMask;
			d = acc::compose(acc::a2(d), d1, acc::a0(d));
			const uint32_t nz = ((d1 & 0x800000) ? CCR_N : 0) | (d1 == 0 ? CCR_Z : 0);
			// Only flags named in the mask are written. The logic operations pass no extra mask
			// and so leave C as it was, while the word shifts and rotates add CCR_C.
			dsp.setCCR(CCR_N | CCR_Z | CCR_V | extraMask, nz | extraValues);
		}

		enum class LogicOp { And, Or, Eor };

		template <LogicOp Op>
		void logic(DSP& dsp, uint32_t d, TWord s)
		{
			// A reference into the register block, so setMiddleWord changes the accumulator
			// itself.
			int64_t& D = accumulator(dsp.regs(), d);
			const TWord d1 = acc::a1(D);
			const TWord result = Op == LogicOp::And ? (d1 & s) : Op == LogicOp::Or ? (d1 | s) : (d1 ^ s);
			setMiddleWord(dsp, D, result);
		}

		// ASL of the 56-bit value by n (0 to 63): C the last bit out of bit 55, V
		// when the bits shifted through bit 55 were not all equal.
		void shiftLeft(DSP& dsp, int64_t src, uint32_t d, uint32_t n)
		{
			const uint64_t v = acc::bits(src);
			// 56 bits shifted by at most 63 need 119 bits, so the 128-bit value keeps everything
			// that leaves the top for the tests below.
			const UInt128 w = static_cast<UInt128>(v) << n;
			const uint64_t result = static_cast<uint64_t>(w) & acc::Mask56;

			bool carry = false;
			bool overflow = false;
			// A shift by 0 copies the source and clears C and V.
			if (n > 0)
			{
				// Bit 56 of the wide value is the last bit pushed past bit 55. For n = 1 that is
				// the old bit 55.
				carry = ((w >> 56) & 1) != 0;
				const UInt128 through = w >> 55;  // n + 1 bits
				const UInt128 allOnes = (static_cast<UInt128>(1) << (n + 1)) - 1;
				// For n = 1 the two bits are the old 55 and 54: 00 and 11 keep the sign, while 01
				// or 10 means it changed during the shift.
				overflow = through != 0 && through != allOnes;
			}

			const int64_t c = acc::fromValue(result);
			accumulator(dsp.regs(), d) = c;
			dsp.setCCR(CCR_C | CCR_V | CCR_Z, (carry ? CCR_C : 0) | (overflow ? CCR_V : 0) | (c == 0 ? CCR_Z : 0));
			// L is only ever set here; a shift without overflow leaves an earlier L standing.
			if (overflow)
				dsp.setCCR(CCR_L, CCR_L);
			// C, V and Z are already settled; the CCR_NUE flags are left pending together with the
			// result they depend on.
			dsp.setPendingCCR(c, CCR_NUE);
		}

		// ASR of the 56-bit value by n (0 to 63), sign-filling: C the last bit out of bit 0.
		void shiftRight(DSP& dsp, int64_t src, uint32_t d, uint32_t n)
		{
			const int64_t v = acc::value(src);
			// The test for n > 0 also guards the shift count n - 1, which would wrap for 0. With v
			// = -3 and n = 1, bit 0 is 1, so C is set and the result is -2.
			const bool carry = n > 0 && ((v >> (n - 1)) & 1) != 0;
			// The accumulator holds its 56 bits in the upper part of the 64-bit word, hence the
			// shift by 8. It is done unsigned because the value may be negative.
			const int64_t c = static_cast<int64_t>(static_cast<uint64_t>(v >> n) << 8);
			accumulator(dsp.regs(), d) = c;
			dsp.setCCR(CCR_C | CCR_V | CCR_Z, (carry ? CCR_C : 0) | (c == 0 ? CCR_Z : 0));
			dsp.setPendingCCR(c, CCR_NUE);
		}

		// The word shifts of D1 by n (0 to 31), zero-filling.
		void wordShiftLeft(DSP& dsp, uint32_t d, uint32_t n)
		{
			int64_t& D = accumulator(dsp.regs(), d);
			const TWord d1 = acc::a1(D);
			// The last bit out is bit 24 - n: bit 23 for n = 1, bit 0 for n = 24. Beyond 24 only
			// filled-in zeros leave, so C is 0.
			const bool carry = n > 0 && n <= 24 && ((d1 >> (24 - n)) & 1) != 0;
			const TWord result = n < 24 ? (d1 << n) & WordMask : 0;
			setMiddleWord(dsp, D, result, CCR_C, carry ? CCR_C : 0);
		}

		void wordShiftRight(DSP& dsp, uint32_t d, uint32_t n)
		{
			int64_t& D = accumulator(dsp.regs(), d);
			const TWord d1 = acc::a1(D);
			// Here the last bit out is bit n - 1. D1 = 3 shifted by 1 gives 1 with C set; a shift
			// by 0 keeps D1 and clears C.
			const bool carry = n > 0 && n <= 24 && ((d1 >> (n - 1)) & 1) != 0;
			const TWord result = n < 24 ? d1 >> n : 0;
			setMiddleWord(dsp, D, result, CCR_C, carry ? CCR_C : 0);
		}
	}

	// ---- AND, OR, EOR, NOT ------------------------------------------------------

	template <uint32_t D, uint32_t JJ>
	void DSP::op_And_SD_DJJ(DSP& dsp, TWord)
	{
		// The opcode is ignored because both fields are template arguments, so this may only run
		// for words whose d and JJ match them, which resolveVariant checks.
		logic<LogicOp::And>(dsp, D, sourceJJ(dsp.regs(), JJ));
	}

	void DSP::op_And_SD(DSP& dsp, TWord op)
	{
		logic<LogicOp::And>(dsp, (op >> 3) & 1, sourceJJ(dsp.regs(), (op >> 4) & 3));
	}

	std::vector<TInterpreterFunc> variants::andSDHandlers()
	{
		// D changes fastest, matching the field order {d, JJ} in the And_SD row of
		// buildInterpreterTable.
		return {&DSP::op_And_SD_DJJ<0, 0>, &DSP::op_And_SD_DJJ<1, 0>, &DSP::op_And_SD_DJJ<0, 1>, &DSP::op_And_SD_DJJ<1, 1>,
		        &DSP::op_And_SD_DJJ<0, 2>, &DSP::op_And_SD_DJJ<1, 2>, &DSP::op_And_SD_DJJ<0, 3>, &DSP::op_And_SD_DJJ<1, 3>};
	}

	void DSP::op_And_xx(DSP& dsp, TWord op)
	{
		// The six-bit immediate is zero-extended, so AND clears bits 6 to 23 of D1, whereas OR and
		// EOR with such an operand leave them alone.
		logic<LogicOp::And>(dsp, (op >> 3) & 1, (op >> 8) & 0x3F);
	}

	void DSP::op_And_xxxx(DSP& dsp, TWord op)
	{
		logic<LogicOp::And>(dsp, (op >> 3) & 1, dsp.useExtensionWord() & WordMask);
	}

	void DSP::op_Or_SD(DSP& dsp, TWord op)
	{
		logic<LogicOp::Or>(dsp, (op >> 3) & 1, sourceJJ(dsp.regs(), (op >> 4) & 3));
	}

	void DSP::op_Or_xx(DSP& dsp, TWord op)
	{
		logic<LogicOp::Or>(dsp, (op >> 3) & 1, (op >> 8) & 0x3F);
	}

	void DSP::op_Or_xxxx(DSP& dsp, TWord op)
	{
		logic<LogicOp::Or>(dsp, (op >> 3) & 1, dsp.useExtensionWord() & WordMask);
	}

	void DSP::op_Eor_SD(DSP& dsp, TWord op)
	{
		logic<LogicOp::Eor>(dsp, (op >> 3) & 1, sourceJJ(dsp.regs(), (op >> 4) & 3));
	}

	void DSP::op_Eor_xx(DSP& dsp, TWord op)
	{
		logic<LogicOp::Eor>(dsp, (op >> 3) & 1, (op >> 8) & 0x3F);
	}

	void DSP::op_Eor_xxxx(DSP& dsp, TWord op)
	{
		logic<LogicOp::Eor>(dsp, (op >> 3) & 1, dsp.useExtensionWord() & WordMask);
	}

	void DSP::op_Not(DSP& dsp, TWord op)
	{
		int64_t& D = accumulator(dsp.regs(), (op >> 3) & 1);
		setMiddleWord(dsp, D, ~acc::a1(D));
	}

	// ---- ASL, ASR ---------------------------------------------------------------

	void DSP::op_Asl_D(DSP& dsp, TWord op)
	{
		const uint32_t d = (op >> 3) & 1;
		shiftLeft(dsp, accumulator(dsp.regs(), d), d, 1);
	}

	void DSP::op_Asl_ii(DSP& dsp, TWord op)
	{
		// Source and destination are separate fields here, bit 7 and bit 0, so the result can go
		// to the other accumulator while the source stays unchanged.
		shiftLeft(dsp, accumulator(dsp.regs(), (op >> 7) & 1), op & 1, (op >> 1) & 0x3F);
	}

	void DSP::op_Asl_S1S2D(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		// Only the low six bits of the register count: 64 acts as 0 and just copies the source.
		shiftLeft(dsp, accumulator(r, (op >> 4) & 1), op & 1, readSSS(r, (op >> 1) & 7) & 0x3F);
	}

	void DSP::op_Asr_D(DSP& dsp, TWord op)
	{
		const uint32_t d = (op >> 3) & 1;
		shiftRight(dsp, accumulator(dsp.regs(), d), d, 1);
	}

	void DSP::op_Asr_ii(DSP& dsp, TWord op)
	{
		shiftRight(dsp, accumulator(dsp.regs(), (op >> 7) & 1), op & 1, (op >> 1) & 0x3F);
	}

	void DSP::op_Asr_S1S2D(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		shiftRight(dsp, accumulator(r, (op >> 4) & 1), op & 1, readSSS(r, (op >> 1) & 7) & 0x3F);
	}

	// ---- LSL, LSR, ROL, ROR -----------------------------------------------------

	void DSP::op_Lsl_D(DSP& dsp, TWord op)
	{
		wordShiftLeft(dsp, (op >> 3) & 1, 1);
	}

	void DSP::op_Lsl_ii(DSP& dsp, TWord op)
	{
		wordShiftLeft(dsp, op & 1, (op >> 1) & 0x1F);
	}

	void DSP::op_Lsl_SD(DSP& dsp, TWord op)
	{
		// The count is read before D1 changes, and its low five bits allow 0 to 31; 24 or more
		// leaves D1 zero.
		wordShiftLeft(dsp, op & 1, readSSS(dsp.regs(), (op >> 1) & 7) & 0x1F);
	}

	void DSP::op_Lsr_D(DSP& dsp, TWord op)
	{
		wordShiftRight(dsp, (op >> 3) & 1, 1);
	}

	void DSP::op_Lsr_ii(DSP& dsp, TWord op)
	{
		wordShiftRight(dsp, op & 1, (op >> 1) & 0x1F);
	}

	void DSP::op_Lsr_SD(DSP& dsp, TWord op)
	{
		wordShiftRight(dsp, op & 1, readSSS(dsp.regs(), (op >> 1) & 7) & 0x1F);
	}

	void DSP::op_Rol(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		int64_t& D = accumulator(r, (op >> 3) & 1);
		const TWord d1 = acc::a1(D);
		// Must be read before setMiddleWord replaces C. CCR_C is bit 0 of SR, so the masked value
		// can be inserted directly as the new bit 0.
		const TWord carryIn = r.sr & CCR_C;
		setMiddleWord(dsp, D, (d1 << 1) | carryIn, CCR_C, (d1 & 0x800000) ? CCR_C : 0);
	}

	void DSP::op_Ror(DSP& dsp, TWord op)
	{
		DspRegs& r = dsp.regs();
		int64_t& D = accumulator(r, (op >> 3) & 1);
		const TWord d1 = acc::a1(D);
		const TWord carryIn = r.sr & CCR_C;
		// D1 and C turn as one 25-bit ring. With D1 = 1 and C = 1, the old carry lands in bit 23,
		// giving 0x800000 with N set, and the 1 that dropped out sets C again.
		setMiddleWord(dsp, D, (d1 >> 1) | (carryIn << 23), CCR_C, (d1 & 1) ? CCR_C : 0);
	}
}
