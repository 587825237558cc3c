// Exact values of the multiply, divide, normalise, bit-field and shift
// emitters: small programs run through the Jit (with the host's BMI forms and
// with the plain ones) and through the interpreter from the same state, each
// case with the value the DSP56300 manual gives. Also the fused REP #n DIV
// sequence emitted on its own against n single DIV steps of the interpreter,
// and the sixteen-bit bit-field path, which calls into the core.

#include "JitEmitHarness.h"
#include "JitTestEnv.h"

#include "support/InterpreterExec.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitOps.h"

#include "dsp/core/Dsp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr TWord Mr = 0x300;  // interrupts masked
	// SR mode bits. They lie above the low byte that holds the flags below, so a case can pass
	// modes and flags together in one word.
	constexpr TWord RM = 1u << 21, SA = 1u << 17, SM = 1u << 20, SC = 1u << 13;
	constexpr TWord C = 0x01, V = 0x02, Z = 0x04, N = 0x08, L = 0x40;

	// The 56-bit accumulator is kept a byte up: A2 in bits 56 to 63, A1 in 32 to 55, A0 in 8 to
	// 31, and the low byte 0. So acc(0, 0x400000, 0) is 0x0040000000000000, and bit 7 of A2 is the
	// sign of the int64_t. Each part is masked, so raw random numbers can be passed in.
	int64_t acc(uint64_t a2, uint64_t a1, uint64_t a0) { return static_cast<int64_t>(((a2 & 0xFF) << 56) | ((a1 & 0xFFFFFF) << 32) | ((a0 & 0xFFFFFF) << 8)); }

	// Prints A2:A1:A0 for the comparisons, so a failure shows register parts instead of one long
	// number. The shift by 8 drops the low byte, which means that a difference there alone does
	// not show in a comparison of two such strings. The cast to unsigned first keeps the sign from
	// filling the A2 field.
	std::string hex(int64_t v)
	{
		char s[32];
		const uint64_t u = static_cast<uint64_t>(v) >> 8;
		std::snprintf(s, sizeof(s), "$%02llX:%06llX:%06llX", static_cast<unsigned long long>(u >> 48), static_cast<unsigned long long>((u >> 24) & 0xFFFFFF),
		              static_cast<unsigned long long>(u & 0xFFFFFF));
		return s;
	}

	struct Core : jittest::Core
	{
		using jittest::Core::Core;

		// The words at $200 and a jump to itself after them; runs until there.
		bool run(const std::vector<TWord>& words, const DspRegs& start, int steps = 400)
		{
			// With two words the jump lands at $202 as 0x0C0202. The whole register set is
			// replaced after the program is written, so nothing in the registers is left over from
			// an earlier run on the same core.
			TWord at = 0x200;
			for (const TWord w : words)
				dsp.memWriteP(at++, w);
			dsp.memWriteP(at, 0x0C0000 | at);
			dsp.regs() = start;
			return runFrom(0x200, at, steps);
		}
	};

	// One program with its start state and expected result. Tests that only compare the translator
	// with the interpreter fill in the start state and leave the last three fields at values they
	// do not read.
	struct Case
	{
		const char* what;
		std::vector<TWord> words;
		int64_t a, b;
		// Each holds a register pair: the upper 24-bit half (X1, Y1) in bits 24 to 47 and the
		// lower half (X0, Y0) in bits 0 to 23.
		uint64_t x, y;
		TWord sr;
		int64_t expectA;      // the manual's value of A after the program
		// A bit in checkMask but not here must be clear. A bit here but not in checkMask could
		// never match, because SR is masked before it is compared.
		TWord expectCcr;      // CCR bits of checkMask that must be set
		TWord checkMask;
	};

	// The shift count goes in from bit 8 up: n = 23 gives 0x0117D0. Or-ing in 4 negates the
	// product, as the MPY -X0 case does.
	constexpr TWord mpyShift(uint32_t n) { return 0x0100D0 | (n << 8); }  // MPY X0,#n,A
	// Bits 4 and 5 select the divisor register and bit 3 the accumulator; the random tests below
	// or them in to reach the other forms.
	constexpr TWord Div_X0_A = 0x018040;
	constexpr TWord Rnd_A = 0x200011;
	// The 12-bit count is split: its low eight bits go to bits 8 to 15, its high four to bits 0 to
	// 3. A count of 24 gives 0x0618A0.
	constexpr TWord repImmediate(uint32_t n) { return 0x0600A0 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }

	DspRegs startRegs(const Case& c)
	{
		DspRegs r{};
		r.a = c.a;
		r.b = c.b;
		r.x = c.x;
		r.y = c.y;
		r.sr = Mr | c.sr;
		// All ones selects linear addressing. The zero left by r{} would select reverse-carry
		// updates, and NORM's step of R0 would then not be a plain plus or minus one.
		for (auto& m : r.m)
			m = 0xFFFFFF;
		return r;
	}

	// Runs one case on both engines. The interpreter is held to the manual's value and the
	// translator to the interpreter, so the message tells which of the two is off. A failed ASSERT
	// leaves only this function, and the caller goes on with the next case.
	void expectAgreement(const Case& c, bool useHostBmi)
	{
		JitOptions options;
		options.useHostBmi = useHostBmi;
		// Both cores are new for each case, so no compiled block or memory carries over from the
		// one before.
		Core jit(jitFactory(options));
		Core ref(testsupport::interpreterExec());
		const DspRegs start = startRegs(c);
		ASSERT_TRUE(ref.run(c.words, start)) << c.what;
		ASSERT_TRUE(jit.run(c.words, start)) << c.what;
		ASSERT_FALSE(static_cast<Jit&>(jit.dsp.jit()).isFaulted()) << c.what << ": " << static_cast<Jit&>(jit.dsp.jit()).faultReason();
		const DspRegs& j = jit.dsp.regs();
		const DspRegs& i = ref.dsp.regs();
		EXPECT_EQ(hex(i.a), hex(c.expectA)) << c.what << " (interpreter)";
		EXPECT_EQ(hex(j.a), hex(i.a)) << c.what;
		EXPECT_EQ(hex(j.b), hex(i.b)) << c.what;
		// The whole SR is compared, so flags outside checkMask and the mode bits must agree too;
		// the next line adds the manual's flags.
		EXPECT_EQ(j.sr, i.sr) << c.what;
		EXPECT_EQ(j.sr & c.checkMask, c.expectCcr) << c.what;
		for (int k = 0; k < 8; ++k)
			EXPECT_EQ(j.r[k], i.r[k]) << c.what << " r" << k;
	}
}

TEST(JitLogicValues, ManualValuesAgainstTheInterpreter)
{
	// As a signed 24-bit fraction this is 0.5, so X0 times X0 is 0.25, $200000 in A1.
	const uint64_t x0_400000 = 0x400000;
	// Some values by hand: MPY by #23 moves $7FFFFF:000000 right by 23, which leaves $FFFFFE in
	// A0. CLB gives 9 less the count of leading equal bits: 56 ones give -47, $FFFFD1. A bit-field
	// control word has the width from bit 12 and the offset in its low bits, so $008034 is width 8
	// at offset 52, where only bits 52 to 55 still fit and A2 becomes $F0.
	const Case cases[] = {
		{"MPY X0,#0,A multiplies by +1.0", {mpyShift(0)}, 0, 0, x0_400000, 0, 0, acc(0, 0x400000, 0), 0, V},
		{"MPY X0,#1,A is a shift by one", {mpyShift(1)}, 0, 0, x0_400000, 0, 0, acc(0, 0x200000, 0), 0, V},
		{"MPY X0,#23,A", {mpyShift(23)}, 0, 0, 0x7FFFFF, 0, 0, acc(0, 0, 0xFFFFFE), 0, V},
		{"MPY X0,#24,A gives 0", {mpyShift(24)}, acc(1, 2, 3), 0, 0x7FFFFF, 0, 0, 0, Z, Z},
		{"MPY X0,#31,A gives 0", {mpyShift(31)}, acc(1, 2, 3), 0, 0x800000, 0, 0, 0, Z, Z},
		{"MPY -X0,#0,A", {mpyShift(0) | 4}, 0, 0, x0_400000, 0, 0, acc(0xFF, 0xC00000, 0), N, N | V},
		{"MPY X0,X0,A", {0x200080}, 0, 0, x0_400000, 0, 0, acc(0, 0x200000, 0), 0, V},
		{"MPY X0,Y0,A of -1 by -1 is +1.0, V clear", {0x2000D0}, 0, 0, 0x800000, 0x800000, V, acc(0, 0x800000, 0), 0, V},
		{"MPY of -1 by -1 with SM sets V and L (bits 55, 48, 47 differ)", {0x2000D0}, 0, 0, 0x800000, 0x800000, SM, acc(0, 0x800000, 0), V | L, V | L},
		{"MPYR of -1 by -1 with SM", {0x2000D1}, 0, 0, 0x800000, 0x800000, SM, acc(0, 0x800000, 0), V | L, V | L},
		{"MAC with SM and a result in range clears V", {0x2000D2}, acc(0xFF, 0xC00000, 0), 0, 0x400000, 0x400000, SM | V, acc(0xFF, 0xE00000, 0), 0, V},
		{"MPYuu X0,Y0,A clears V", {0x0127CD}, 0, 0, 0xFFFFFF, 0xFFFFFF, V, acc(1, 0xFFFFFC, 2), 0, V},
		{"MPYsu X0,Y0,A", {0x01278D}, 0, 0, 0xFFFFFF, 0xFFFFFF, 0, acc(0xFF, 0xFFFFFE, 2), 0, V},
		{"RND with RM clear rounds to even", {Rnd_A}, acc(0, 0x123456, 0x800000), 0, 0, 0, 0, acc(0, 0x123456, 0), 0, 0},
		{"RND with RM set rounds up", {Rnd_A}, acc(0, 0x123456, 0x800000), 0, 0, 0, RM, acc(0, 0x123457, 0), 0, 0},
		{"DIV X0,A once", {Div_X0_A}, acc(0, 0x200000, 0), 0, x0_400000, 0, 0, 0, C, C},
		{"REP #24 DIV X0,A", {repImmediate(24), Div_X0_A}, acc(0, 0x200000, 0), 0, x0_400000, 0, 0, acc(0xFF, 0xC00000, 0x400000), 0, C},
		{"REP #24 DIV of a divisor that is no power of two", {repImmediate(24), Div_X0_A}, acc(0, 0x300000, 0), 0, 0x600000, 0, 0, acc(0xFF, 0xA00000, 0x400000), 0, C},
		{"CLB of -1 is -47", {0x0C1E00}, acc(0xFF, 0xFFFFFF, 0xFFFFFF), 0, 0, 0, 0, acc(0xFF, 0xFFFFD1, 0), N, N | Z | V},
		{"CLB of $00:400000:000000 is 0", {0x0C1E00}, acc(0, 0x400000, 0), 0, 0, 0, 0, 0, Z, N | Z | V},
		{"CLB of 1 is -46", {0x0C1E00}, acc(0, 0, 1), 0, 0, 0, 0, acc(0xFF, 0xFFFFD2, 0), N, N | Z | V},
		{"EXTRACTU width 8 offset 4", {0x0C1880, 0x008004}, acc(0, 0, 0xFF0), 0, 0, 0, C | V, acc(0, 0, 0xFF), 0, C | V},
		{"EXTRACT width 8 offset 4", {0x0C1800, 0x008004}, acc(0, 0, 0xFF0), 0, 0, 0, C | V, acc(0xFF, 0xFFFFFF, 0xFFFFFF), N, C | V | N},
		{"EXTRACTU width 0 gives 0", {0x0C1880, 0x000004}, acc(0, 0, 0xFF0), 0, 0, 0, 0, 0, Z, Z},
		{"INSERT width 8 offset 4 of X0", {0x0C1940, 0x008004}, 0, 0, 0xAB, 0, 0, acc(0, 0, 0xAB0), 0, C | V},
		{"INSERT at offset 56 inserts nothing", {0x0C1940, 0x008038}, acc(0x12, 0x345678, 0x9ABCDE), 0, 0xFF, 0, 0, acc(0x12, 0x345678, 0x9ABCDE), 0, C | V},
		{"INSERT at offset 60 inserts nothing", {0x0C1940, 0x00803C}, acc(0x12, 0x345678, 0x9ABCDE), 0, 0xFF, 0, 0, acc(0x12, 0x345678, 0x9ABCDE), 0, C | V},
		{"INSERT at offset 52 keeps the four bits that fit", {0x0C1940, 0x008034}, 0, 0, 0xFF, 0, 0, acc(0xF0, 0, 0), 0, C | V},
		{"MERGE X0,A", {0x0C1B88}, acc(0, 0x123456, 0x789ABC), 0, 0xABC, 0, V, acc(0, 0xABC456, 0x789ABC), N, N | Z | V},
		{"DMAC drops the bits shifted below bit 0", {0x01248A}, acc(0, 0x000000, 0xFF0000), 0, (uint64_t(0x000001) << 24) | 0x000001, 0, 0, acc(0, 0, 2), 0, V},
		{"ASR by 56 of a negative value", {0x0C1C70}, acc(0x80, 0, 0), 0, 0, 0, 0, acc(0xFF, 0xFFFFFF, 0xFFFFFF), C, C | V},
		{"ASL #0,A,B copies with C and V clear", {0x0C1D01}, acc(0x12, 0x345678, 0x9ABCDE), 0, 0, 0, C | V, acc(0x12, 0x345678, 0x9ABCDE), 0, C | V},
		{"LSL by 24 from X0", {0x0C1E18}, acc(0x12, 0x000001, 0x9ABCDE), 0, 24, 0, 0, acc(0x12, 0, 0x9ABCDE), C | Z, C | Z | V},
		{"AND #$FFFFFF keeps A2 and A0", {0x0140C6, 0xFFFFFF}, acc(0x12, 0x345678, 0x9ABCDE), 0, 0, 0, 0, acc(0x12, 0x345678, 0x9ABCDE), 0, Z | V},
		{"AND with 0 sets Z with A0 not zero", {0x014086, 0}, acc(0x12, 0x345678, 0x9ABCDE), 0, 0, 0, 0, acc(0x12, 0, 0x9ABCDE), Z, Z | V},
		{"ROL then ROR restores A1 and C", {0x200037, 0x200027}, acc(0x12, 0x845678, 0x9ABCDE), 0, 0, 0, C, acc(0x12, 0x845678, 0x9ABCDE), C, C},
	};
	for (const bool bmi : {true, false})
		for (const Case& c : cases)
			expectAgreement(c, bmi);
}

TEST(JitLogicValues, NormTakesItsBranchFromTheFlagsAndKeepsC)
{
	// NORM R0,A after TST A: doubled with R0 - 1, halved with R0 + 1 (E set),
	// unchanged with Z set; C is kept in all three.
	constexpr TWord Tst_A = 0x200003, Norm_R0_A = 0x01D815;
	// In order: unnormalised positive, doubled to $00:200000:000000; extension in use, halved to
	// $00:900000:000000; zero, left alone; unnormalised negative, doubled to $FF:E00000:000000;
	// and the largest positive value, halved.
	const int64_t values[] = {acc(0, 0x100000, 0), acc(0x01, 0x200000, 0), 0, acc(0xFF, 0xF00000, 0), acc(0x7F, 0xFFFFFF, 0xFFFFFF)};
	for (const bool bmi : {true, false})
		for (const int64_t a : values)
			for (const TWord c : {TWord(0), C, TWord(C | SC)})
			{
				// With SC the address register wraps in 16 bits.
				Case k{"NORM", {Tst_A, Norm_R0_A}, a, 0, 0, 0, c, 0, c & C, C};
				JitOptions options;
				options.useHostBmi = bmi;
				Core jit(jitFactory(options));
				Core ref(testsupport::interpreterExec());
				DspRegs start = startRegs(k);
				// From 0 a step down crosses the wrap, which is where 16-bit and 24-bit address
				// arithmetic can differ.
				start.r[0] = 0;
				ASSERT_TRUE(ref.run(k.words, start));
				ASSERT_TRUE(jit.run(k.words, start));
				EXPECT_EQ(hex(jit.dsp.regs().a), hex(ref.dsp.regs().a)) << hex(a);
				EXPECT_EQ(jit.dsp.regs().r[0], ref.dsp.regs().r[0]) << hex(a);
				EXPECT_EQ(jit.dsp.regs().sr, ref.dsp.regs().sr) << hex(a);
				// A plain shift would put the bit shifted out into C; here the C from before the
				// program must come through.
				EXPECT_EQ(jit.dsp.regs().sr & C, c & C) << hex(a);
			}
}

namespace
{
	// A of the fused sequence for REP #count DIV X0,A.
	DspRegs repeatedDivide(const DspRegs& start, uint32_t count, bool bmi)
	{
		jittest::EmitHarness h;
		// Set before anything is emitted, so the whole sequence is made under one setting.
		h.a().setBMI1(bmi);
		h.a().setBMI2(bmi);
		h.regs() = start;
		JitBlockRuntimeData rt;
		{
			// The inner scope ends the life of ops before finish() closes the code; rt is declared
			// outside it and outlives ops.
			JitOps ops(h.block(), rt, 0);
			ops.divRepeated(Div_X0_A, count);
			// Flags can still be held back as a deferred result. This brings them into SR, which
			// the caller reads.
			ops.updateDirtyCCR();
		}
		const TJitFunc f = h.finish();
		// EXPECT because ASSERT needs a function returning void. Without code the start state is
		// returned, and the caller's comparison of A then fails as well.
		EXPECT_NE(f, nullptr);
		if (f)
			h.run(f);
		return h.regs();
	}
}

TEST(JitLogicValues, RepeatedDivideGivesTheQuotient)
{
	struct Division
	{
		int64_t a;
		TWord x0;
		int64_t expect;
	};
	// 0.25 / 0.5 and 0.375 / 0.75 both give 0.5, $400000 in A0. The first step leaves remainder 0
	// and C set; the second shifts that C into A0 and takes the divisor off again; the 22 steps
	// left move the bit up to bit 22. A2:A1 ends at minus the divisor, -0.5 or -0.75, since DIV
	// does not restore the remainder.
	const Division cases[] = {
		{acc(0, 0x200000, 0), 0x400000, acc(0xFF, 0xC00000, 0x400000)},  // a power-of-two divisor
		{acc(0, 0x300000, 0), 0x600000, acc(0xFF, 0xA00000, 0x400000)},  // another divisor
	};
	for (const bool bmi : {true, false})
		for (const Division& c : cases)
		{
			DspRegs start{};
			start.a = c.a;
			start.x = c.x0;
			start.sr = Mr;
			const DspRegs r = repeatedDivide(start, 24, bmi);
			EXPECT_EQ(hex(r.a), hex(c.expect));
			// C is the inverse of the remainder's sign, and the remainder ends negative.
			EXPECT_EQ(r.sr & C, 0u);
		}
}

TEST(JitLogicValues, RepeatedDivideEqualsSingleSteps)
{
	// The fused sequence for n = 0 to 40 (0 runs one step) against n DIV
	// words on the interpreter, on random dividends and divisors (and the
	// power-of-two divisors with small positive dividends), with C and L in
	// and out.
	std::mt19937 rng(24);
	// The generator is not seeded again for the second setting, so the plain forms get other
	// operands than the BMI forms.
	for (const bool bmi : {true, false})
	{
		Core ref(testsupport::interpreterExec());
		jittest::EmitHarness h;
		for (uint32_t n = 0; n <= 40; ++n)
		{
			for (int round = 0; round < 8; ++round)
			{
				DspRegs start{};
				for (auto& m : start.m)
					m = 0xFFFFFF;
				// The divisor is put in all four input registers and the dividend in both
				// accumulators, so whichever form is drawn divides the same numbers. The
				// accumulator not chosen must come out unchanged, as both are compared.
				const uint32_t jj = rng() & 3;
				const uint32_t d = rng() & 1;
				const TWord op = Div_X0_A | (jj << 4) | (d << 3);
				uint64_t divisor = rng() & 0xFFFFFF;
				int64_t dividend = acc(rng(), rng(), rng());
				if (round < 4)
				{
					// A single bit from $800000 down to $000001. The dividend's A1 is that bit
					// moved down by 0 to 3: divisor $400000 and a shift of 1 give $200000. The
					// mask keeps A1 positive where the divisor is $800000 and the shift 0. Rounds
					// 4 to 7 keep the fully random operands.
					divisor = 0x800000u >> (rng() % 24);
					dividend = acc(0, (divisor >> (rng() % 4)) & 0x7FFFFF, rng());
				}
				start.x = (uint64_t(divisor) << 24) | divisor;
				start.y = start.x;
				start.a = dividend;
				start.b = dividend;
				start.sr = Mr | (rng() & (C | L | V));

				std::vector<TWord> steps(n ? n : 1, op);
				ASSERT_TRUE(ref.run(steps, start));

				// The harness is used again for every round, so a new function is begun and the
				// BMI settings are made again before emitting.
				h.begin();
				h.a().setBMI1(bmi);
				h.a().setBMI2(bmi);
				h.regs() = start;
				JitBlockRuntimeData rt;
				{
					JitOps ops(h.block(), rt, 0);
					ops.divRepeated(op, n);
					ops.updateDirtyCCR();
				}
				const TJitFunc f = h.finish();
				ASSERT_NE(f, nullptr);
				h.run(f);
				const DspRegs& r = ref.dsp.regs();
				EXPECT_EQ(hex(h.regs().a), hex(r.a)) << "n " << n << " round " << round;
				EXPECT_EQ(hex(h.regs().b), hex(r.b)) << "n " << n << " round " << round;
				// Only the flag byte is compared here; the test of whole blocks below compares all
				// of SR.
				EXPECT_EQ(h.regs().sr & 0xFF, r.sr & 0xFF) << "n " << n << " round " << round;
			}
		}
	}
}

TEST(JitLogicValues, RepeatedDivideInABlockEqualsTheInterpreter)
{
	// REP #n DIV between two other instructions of one block, n = 0 to 40,
	// from random states and the power-of-two divisors of the closed form.
	std::mt19937 rng(40);
	// TST B sets flags just before the repeated DIV, and ASL B uses B just after it, so the
	// sequence must take over and hand on registers and flags correctly within a block.
	constexpr TWord Tst_B = 0x20000B, Asl_B = 0x20003A;
	for (const bool bmi : {true, false})
	{
		JitOptions options;
		options.useHostBmi = bmi;
		// Kept for all counts and rounds, so after the first round each program is written over
		// one that was already compiled at $200.
		Core jit(jitFactory(options));
		Core ref(testsupport::interpreterExec());
		for (uint32_t n = 0; n <= 40; ++n)
			for (int round = 0; round < 3; ++round)
			{
				const TWord op = Div_X0_A | ((rng() & 3) << 4) | ((rng() & 1) << 3);
				uint64_t divisor = rng() & 0xFFFFFF;
				int64_t dividend = acc(rng(), rng(), rng());
				if (round == 0)
				{
					divisor = 0x800000u >> (rng() % 24);
					// The shift of 1 to 3 keeps A1 at half the divisor or less, so the dividend
					// stays smaller than the divisor in magnitude except where the shift leaves A1
					// at 0 and only A0 counts.
					dividend = acc(0, (divisor >> (1 + rng() % 3)) & 0x7FFFFF, rng());
				}
				// The REP word itself runs on both sides, also with a count of 0, so here the
				// interpreter decides what that count means.
				Case k{"REP DIV", {Tst_B, repImmediate(n), op, Asl_B}, dividend, dividend, (divisor << 24) | divisor, (divisor << 24) | divisor,
				       static_cast<TWord>(rng() & (C | V | L)), 0, 0, 0};
				const DspRegs start = startRegs(k);
				ASSERT_TRUE(ref.run(k.words, start));
				ASSERT_TRUE(jit.run(k.words, start));
				ASSERT_FALSE(static_cast<Jit&>(jit.dsp.jit()).isFaulted()) << static_cast<Jit&>(jit.dsp.jit()).faultReason();
				EXPECT_EQ(hex(jit.dsp.regs().a), hex(ref.dsp.regs().a)) << "n " << n << " round " << round;
				EXPECT_EQ(hex(jit.dsp.regs().b), hex(ref.dsp.regs().b)) << "n " << n << " round " << round;
				EXPECT_EQ(jit.dsp.regs().sr, ref.dsp.regs().sr) << "n " << n << " round " << round;
			}
	}
}

TEST(JitLogicValues, SixteenBitBitFieldsGoThroughTheCore)
{
	// With SA the core's routine computes the result and every flag it sets;
	// a deferred result before the instruction must not be derived over them.
	std::mt19937 rng(17);
	// The leading TST leaves the flags for the bit-field instruction to replace. Where X0 is the
	// control operand it is random, so widths and offsets beyond the sensible ones come up too.
	const std::vector<std::vector<TWord>> programs = {
		{0x200003, 0x0C1880, 0x004004},  // tst a; extractu #$4004,a,a
		{0x200003, 0x0C1800, 0x000804},  // tst a; extract #$0804,a,a
		{0x20000B, 0x0C1A09},            // tst b; extract x0,a,b
		{0x200003, 0x0C1B49},            // tst a; insert x0,x0,b
		{0x200003, 0x0C1940, 0x000810},  // tst a; insert #$0810,x0,a
		{0x200003, 0x0C1B88},            // tst a; merge x0,a
	};
	for (const auto& words : programs)
	{
		for (int round = 0; round < 20; ++round)
		{
			// The low byte of SR is random, so a flag the instruction should keep is tried both
			// set and clear.
			Case k{"sixteen-bit", words, acc(rng(), rng(), rng()), acc(rng(), rng(), rng()), (uint64_t(rng() & 0xFFFFFF) << 24) | (rng() & 0xFFFFFF), 0,
			       static_cast<TWord>(SA | (rng() & 0xFF)), 0, 0, 0};
			Core jit(jitFactory());
			Core ref(testsupport::interpreterExec());
			const DspRegs start = startRegs(k);
			ASSERT_TRUE(ref.run(k.words, start));
			ASSERT_TRUE(jit.run(k.words, start));
			ASSERT_FALSE(static_cast<Jit&>(jit.dsp.jit()).isFaulted()) << static_cast<Jit&>(jit.dsp.jit()).faultReason();
			// The second word, printed in hex, is the bit-field opcode and tells which program
			// failed.
			EXPECT_EQ(hex(jit.dsp.regs().a), hex(ref.dsp.regs().a)) << std::hex << words[1];
			EXPECT_EQ(hex(jit.dsp.regs().b), hex(ref.dsp.regs().b)) << std::hex << words[1];
			EXPECT_EQ(jit.dsp.regs().sr, ref.dsp.regs().sr) << std::hex << words[1];
		}
	}
}
