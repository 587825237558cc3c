// Multiply, round, divide, normalise and leading-bit count handlers, with
// expected values worked out by hand from the DSP56300 semantics.

#include "HandlerTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using namespace dsp56k::test;

namespace
{
	// MPY/MAC/MPYR/MACR S,#n,D: 00000001 000nnnnn 11QQdk(ar)
	TWord sn(uint32_t n, uint32_t qq, uint32_t d, uint32_t k, uint32_t accumulateRound)
	{
		return 0x0100c0 | (n << 8) | (qq << 4) | (d << 3) | (k << 2) | accumulateRound;
	}

	struct ShiftCase
	{
		TWord y1;
		uint32_t n;
		uint64_t expected;
	};
}

TEST(MultiplyHandlers, MpyByPowerOfTwoTakesSTimesTwoToTheMinusN)
{
	const ShiftCase cases[] = {
		{0x400000, 0, 0x00400000000000ull},   // exactly S
		{0x400000, 1, 0x00200000000000ull},
		{0x400000, 23, 0x00000000800000ull},  // S shifted down to bits 24..1
		{0x400000, 24, 0},
		{0x400000, 31, 0},
		{0x800000, 0, 0xff800000000000ull},   // -1.0
		{0x800000, 1, 0xffc00000000000ull},
		{0x800000, 23, 0xffffffff000000ull},
		{0x800000, 24, 0},
		{0x800000, 31, 0},
	};
	for (const auto& c : cases)
	{
		HandlerEnv env;
		env.set("y1", c.y1);
		env.set("a", 0x12345678abcdefull);
		env.run(0x100, {sn(c.n, 0, 0, 0, 0)});
		EXPECT_EQ(env.get("a"), c.expected) << "y1 " << std::hex << c.y1 << " n " << std::dec << c.n;
		EXPECT_EQ(env.flag(SR_Z), c.expected == 0) << c.n;
		EXPECT_EQ(env.flag(SR_N), (c.expected >> 55) & 1) << c.n;
		EXPECT_EQ(env.regs().pc, 0x101u);
	}
}

TEST(MultiplyHandlers, ShiftFormsNegateAccumulateAndRound)
{
	HandlerEnv env;
	env.set("x0", 0x400000);  // QQ = 1
	env.set("b", 0x00100000000000ull);

	env.run(0x100, {sn(1, 1, 1, 1, 2)});  // MAC -x0,#1,B: B - 0.25
	EXPECT_EQ(env.get("b"), 0xfff00000000000ull);

	env.set("b", 0);
	env.set("x0", 0x000003);
	env.run(0x100, {sn(1, 1, 1, 0, 1)});  // MPYR x0,#1,B: 3 * 2^23 >> 1 = $00 000001 800000, rounds to even
	EXPECT_EQ(env.get("b"), 0x00000002000000ull);
}

TEST(MultiplyHandlers, MinusOneSquaredAndTheSaturationRule)
{
	HandlerEnv env;
	env.set("x0", 0x800000);
	env.run(0x100, {0x200080});  // MPY x0,x0,A
	EXPECT_EQ(env.get("a"), 0x00800000000000ull);
	EXPECT_FALSE(env.flag(SR_V));

	env.setFlag(SR_SM, true);
	env.run(0x100, {0x200080});
	EXPECT_EQ(env.get("a"), 0x00800000000000ull);  // stored unchanged
	EXPECT_TRUE(env.flag(SR_V));
	EXPECT_TRUE(env.flag(SR_L));
}

TEST(MultiplyHandlers, ParallelMacAccumulatesAndNegates)
{
	HandlerEnv env;
	env.set("x0", 0x400000);
	env.set("y0", 0x200000);
	env.set("a", 0x00100000000000ull);
	// MAC -y0,x0,A (QQQ 5): 0.25 * 0.5 = 0.125, negated
	env.run(0x100, {0x2000d6});
	EXPECT_EQ(env.get("a"), 0u);
	EXPECT_TRUE(env.flag(SR_Z));

	// MACR y0,x0,A on $00 000000 800000: 0.125 added, then the tie rounds to even
	env.set("a", 0x00000000800000ull);
	env.run(0x100, {0x2000d3});
	EXPECT_EQ(env.get("a"), 0x00100000000000ull);
}

TEST(MultiplyHandlers, RoundingIsConvergentUnlessRmAndFollowsTheScalingMode)
{
	struct Case
	{
		uint32_t srBits;
		uint64_t before;
		uint64_t after;
	};
	const Case cases[] = {
		{0, 0x00123456800000ull, 0x00123456000000ull},                    // tie goes to even
		{0, 0x00123457800000ull, 0x00123458000000ull},
		{0, 0x00123456800001ull, 0x00123457000000ull},
		{1u << SR_RM, 0x00123456800000ull, 0x00123457000000ull},          // two's-complement rounding
		{1u << SR_S1, 0x00123456400000ull, 0x00123456000000ull},          // scale up: bit 22, tie to even
		{1u << SR_S1, 0x00123456c00000ull, 0x00123457000000ull},
		{1u << SR_S1, 0x00123456500000ull, 0x00123456800000ull},          // kept bit 23
		{1u << SR_S0, 0x00123455000000ull, 0x00123454000000ull},          // scale down: bit 24, tie to even
		{1u << SR_S0, 0x00123455000001ull, 0x00123456000000ull},
		{(1u << SR_S0) | (1u << SR_S1), 0x00123456400000ull, 0x00123456000000ull},  // S1 wins
	};
	for (const auto& c : cases)
	{
		HandlerEnv env;
		env.regs().sr |= c.srBits;
		env.set("a", c.before);
		env.run(0x100, {0x200011});  // RND A
		EXPECT_EQ(env.get("a"), c.after) << std::hex << c.before << " sr " << c.srBits;
	}
}

TEST(MultiplyHandlers, DoublePrecisionAndMixedSignForms)
{
	HandlerEnv env;
	env.set("a", 0x00000001000000ull);
	env.run(0x100, {0x012480});  // DMAC x0,x0,A with x0 = 0: A >> 24
	EXPECT_EQ(env.get("a"), 0x00000000000001ull);

	// x0 = $800000: -1 signed, 2^23 unsigned; QQQQ 0 is x0,x0.
	env.set("x0", 0x800000);
	struct Case
	{
		TWord op;
		uint64_t expected;
	};
	const Case cases[] = {
		{0x012480, 0x00800000000000ull},  // DMAC ss: -1 * -1
		{0x012580, 0xff800000000000ull},  // DMAC su: -2^23 * 2^23, doubled
		{0x0124c0, 0x00800000000000ull},  // DMAC uu: 2^23 * 2^23, doubled
		{0x012780, 0xff800000000000ull},  // MPYsu
		{0x0127c0, 0x00800000000000ull},  // MPYuu
		{0x012790, 0x00800000000000ull},  // MPYsu, negated
	};
	for (const auto& c : cases)
	{
		env.set("a", 0);
		env.run(0x100, {c.op});
		EXPECT_EQ(env.get("a"), c.expected) << std::hex << c.op;
	}
}

TEST(MultiplyHandlers, ImmediateFormsUseTheExtensionWord)
{
	HandlerEnv env;
	env.set("x0", 0x400000);
	env.run(0x100, {0x0141c0, 0x400000});  // MPYI #$400000,x0,A
	EXPECT_EQ(env.get("a"), 0x00200000000000ull);
	EXPECT_EQ(env.regs().pc, 0x102u);

	env.run(0x100, {0x0141c2, 0x400000});  // MACI: adds another 0.25
	EXPECT_EQ(env.get("a"), 0x00400000000000ull);
}

TEST(MultiplyHandlers, DivideStepAndTwentyFourStepQuotient)
{
	HandlerEnv env;
	env.set("a", 0x00400000000000ull);
	env.set("x0", 0x400000);
	env.setFlag(SR_C, false);
	env.run(0x100, {0x018040});  // DIV x0,A
	EXPECT_EQ(env.get("a"), 0x00400000000000ull);
	EXPECT_TRUE(env.flag(SR_C));
	EXPECT_FALSE(env.flag(SR_V));

	// 0.25 / 0.5 by REP #24 DIV: quotient $400000 in A0, remainder part in A1.
	HandlerEnv q;
	q.set("a", 0x00200000000000ull);
	q.set("x0", 0x400000);
	q.setFlag(SR_C, false);
	q.load(0x40, {0x0618a0, 0x018040, 0x000000});
	q.regs().pc = 0x40;
	q.step();
	EXPECT_EQ(q.regs().pc, 0x42u);
	EXPECT_EQ(q.get("a"), 0xffc00000400000ull);
	EXPECT_FALSE(q.flag(SR_C));
	EXPECT_FALSE(q.flag(SR_V));
}

TEST(MultiplyHandlers, NormalisesOneStepByTheConditionCodes)
{
	{
		HandlerEnv env;  // E set: halve D, increment Rn
		env.set("a", 0x01000000000000ull);
		env.regs().r[0] = 1;
		env.setFlag(SR_E, true);
		env.run(0x100, {0x01d815});
		EXPECT_EQ(env.get("a"), 0x00800000000000ull);
		EXPECT_EQ(env.regs().r[0], 2u);
		EXPECT_TRUE(env.flag(SR_E));
		EXPECT_FALSE(env.flag(SR_U));
	}
	{
		HandlerEnv env;  // U set, Z clear: double D, decrement Rn (24-bit wrap)
		env.set("a", 0x00200000000000ull);
		env.regs().r[0] = 0;
		env.setFlag(SR_U, true);
		env.run(0x100, {0x01d815});
		EXPECT_EQ(env.get("a"), 0x00400000000000ull);
		EXPECT_EQ(env.regs().r[0], 0xffffffu);
		EXPECT_FALSE(env.flag(SR_V));
	}
	{
		HandlerEnv env;  // Z set: nothing
		env.set("a", 0);
		env.regs().r[0] = 7;
		env.setFlag(SR_U, true);
		env.setFlag(SR_Z, true);
		env.run(0x100, {0x01d815});
		EXPECT_EQ(env.get("a"), 0u);
		EXPECT_EQ(env.regs().r[0], 7u);
	}
}

TEST(MultiplyHandlers, NormfShiftsBySignedCountAndKeepsCarry)
{
	struct Case
	{
		uint64_t a;
		TWord x0;
		uint64_t expected;
		bool v;
	};
	const Case cases[] = {
		{0x00000001000000ull, 0xfffffe, 0x00000004000000ull, false},  // left by 2
		{0xff800000000000ull, 0x000004, 0xfff80000000000ull, false},  // right by 4, sign-filling
		{0x00400000000000ull, 0xfffffe, 0x01000000000000ull, false},  // bits 55..53 all 0
		{0x00400000000000ull, 0xfffff6, 0, true},                      // left by 10: bit 46 passes bit 55
	};
	for (const auto& c : cases)
	{
		HandlerEnv env;
		env.set("a", c.a);
		env.set("x0", c.x0);
		env.setFlag(SR_C, true);
		env.run(0x100, {0x0c1e28});  // NORMF x0,A
		EXPECT_EQ(env.get("a"), c.expected) << std::hex << c.a << " " << c.x0;
		EXPECT_EQ(env.flag(SR_V), c.v);
		EXPECT_TRUE(env.flag(SR_C));
	}
}

TEST(MultiplyHandlers, CountLeadingBits)
{
	struct Case
	{
		uint64_t a;
		TWord result;
	};
	const Case cases[] = {
		{0, 0},
		{0x00400000000000ull, 0},
		{0xffffffffffffffull, 0xffffd1},  // -47
		{0x80000000000000ull, 8},
		{0x00800000000000ull, 1},
		{0x00000001000000ull, 0xffffea},  // -22
		{0x00000000000001ull, 0xffffd2},  // -46
		{0xff7fffffffffffull, 1},
	};
	for (const auto& c : cases)
	{
		HandlerEnv env;
		env.set("a", c.a);
		env.set("b", 0x11222222333333ull);
		env.run(0x100, {0x0c1e01});  // CLB A,B
		const uint64_t expected = (uint64_t(c.result & 0x800000 ? 0xff : 0) << 48) | (uint64_t(c.result) << 24);
		EXPECT_EQ(env.get("b"), expected) << std::hex << c.a;
		EXPECT_EQ(env.flag(SR_Z), c.result == 0);
		EXPECT_EQ(env.flag(SR_N), (c.result >> 23) & 1);
	}
}
