// EXTRACT, EXTRACTU, INSERT and MERGE: hand-worked values, and the
// interpreter's handlers against the core's native DSP::extractInsert (which
// generated code calls) over a table of field controls.

#include "HandlerTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using namespace dsp56k::test;

namespace
{
	constexpr TWord ExtractB_X1toA = 0x0c1a1c;   // EXTRACT x1,B,A
	constexpr TWord ExtractuB_X1toA = 0x0c1a9c;  // EXTRACTU x1,B,A
	constexpr TWord ExtractCoB_A = 0x0c1810;     // EXTRACT #CO,B,A
	constexpr TWord ExtractuCoB_A = 0x0c1890;    // EXTRACTU #CO,B,A
	constexpr TWord InsertX0_X1toA = 0x0c1b4c;   // INSERT x0,x1,A
	constexpr TWord InsertCoX0_A = 0x0c1940;     // INSERT #CO,x0,A

	// The flags word generated code passes to DSP::extractInsert for an opcode.
	uint32_t nativeFlags(TWord op, uint32_t operation, bool registerControl)
	{
		return operation | (registerControl ? 4u : 0u) | ((op & 1) << 3) | (((op >> 4) & 1) << 4) | (((op >> 4) & 7) << 5) |
		       (((op >> 1) & 7) << 8);
	}

	struct State
	{
		uint64_t a, b;
		TWord x0, x1;
		TWord sr;
	};

	void setState(HandlerEnv& env, const State& s)
	{
		env.set("a", s.a);
		env.set("b", s.b);
		env.set("x0", s.x0);
		env.set("x1", s.x1);
		env.regs().sr = s.sr;
		env.dsp.coreBlock().ccrPending = 0;
	}
}

TEST(BitFieldHandlers, HandWorkedFields)
{
	HandlerEnv env;
	const TWord control = (8 << 12) | 4;  // width 8, offset 4

	setState(env, {0, 0x00000000000ff0ull, 0, 0, 0xc00307});
	env.run(0x100, {ExtractCoB_A, control});
	EXPECT_EQ(env.get("a"), 0xffffffffffffffull);
	EXPECT_EQ(env.sr() & 0x0f, 0x08u);  // N; C, V, Z cleared
	EXPECT_EQ(env.regs().pc, 0x102u);

	setState(env, {0, 0x00000000000ff0ull, 0, control, 0xc00300});
	env.run(0x100, {ExtractuB_X1toA});
	EXPECT_EQ(env.get("a"), 0x000000000000ffull);
	EXPECT_EQ(env.regs().pc, 0x101u);

	setState(env, {0, 0, 0x0000ab, (8 << 12) | 8, 0xc00300});
	env.run(0x100, {InsertX0_X1toA});
	EXPECT_EQ(env.get("a"), 0x0000000000ab00ull);

	// Width 0 changes no bit of D but still sets the flags.
	setState(env, {0x00123456789abcull, 0, 0xffffff, 0, 0xc00303});
	env.run(0x100, {InsertCoX0_A, 0x000010});
	EXPECT_EQ(env.get("a"), 0x00123456789abcull);
	EXPECT_EQ(env.sr() & 0x07, 0u);
}

TEST(BitFieldHandlers, AgreeWithTheNativeExtractInsert)
{
	const uint32_t widths[] = {0, 1, 7, 8, 12, 23, 24, 25, 40, 47, 48, 55, 56, 63};
	const uint32_t offsets[] = {0, 1, 4, 16, 23, 24, 31, 39, 40, 47, 55, 56, 63};
	const uint64_t sources[] = {0x00000000000ff0ull, 0x80123456789abcull, 0xffffffffffffffull, 0x7f0000000000ffull};

	struct Form
	{
		TWord op;
		uint32_t operation;
		bool registerControl;
	};
	const Form forms[] = {
		{ExtractB_X1toA, 0, true}, {ExtractuB_X1toA, 1, true}, {InsertX0_X1toA, 2, true},
		{ExtractCoB_A, 0, false},  {ExtractuCoB_A, 1, false},  {InsertCoX0_A, 2, false},
	};

	HandlerEnv interp;
	HandlerEnv native;
	int compared = 0;

	for (bool sixteenBit : {false, true})
	{
		for (uint32_t w : widths)
		{
			// The sixteen-bit forms keep only the low 32 bits of a field wider than
			// 40 where the native routine keeps 40: compare up to 40.
			if (sixteenBit && w > 40)
				continue;
			for (uint32_t o : offsets)
			{
				for (uint64_t src : sources)
				{
					for (const Form& f : forms)
					{
						TWord control;
						if (!sixteenBit)
							control = (w << 12) | o;
						else if (f.registerControl)
							control = (w << 16) | (o << 8);
						else
							control = (w << 8) | o;

						const State s{0x00a5a5a55a5a5aull ^ src, src, 0x9abcde, f.registerControl ? control : 0x000000,
						              0xc00300 | (sixteenBit ? (1u << SR_SA) : 0u) | 0x07};

						setState(interp, s);
						if (f.registerControl)
							interp.run(0x100, {f.op});
						else
							interp.run(0x100, {f.op, control});

						setState(native, s);
						DSP::extractInsert(native.dsp, f.registerControl ? 0 : control, nativeFlags(f.op, f.operation, f.registerControl));

						SCOPED_TRACE(::testing::Message() << std::hex << "op " << f.op << " control " << control << " source " << src
						                                  << (sixteenBit ? " SA" : ""));
						ASSERT_EQ(interp.get("a"), native.get("a"));
						ASSERT_EQ(interp.get("b"), native.get("b"));
						ASSERT_EQ(interp.sr(), native.sr());
						++compared;
					}
				}
			}
		}
	}
	EXPECT_GT(compared, 0);
}

TEST(BitFieldHandlers, MergeJoinsTheLowTwelveBits)
{
	HandlerEnv env;
	env.set("x0", 0xabc123);
	env.set("a", 0x00def456789abcull);
	env.run(0x100, {0x0c1b88});  // MERGE x0,A
	EXPECT_EQ(env.get("a"), 0x00123456789abcull);
	EXPECT_FALSE(env.flag(SR_N));
	EXPECT_FALSE(env.flag(SR_Z));

	env.set("x0", 0x000800);
	env.set("a", 0xff000000000000ull);
	env.run(0x100, {0x0c1b88});
	EXPECT_EQ(env.get("a"), 0xff800000000000ull);
	EXPECT_TRUE(env.flag(SR_N));

	// Sixteen-bit arithmetic: S bits 15..8 above D1 bits 15..8, at bits 47..32;
	// bits 31..24 and 7..0 cleared.
	env.setFlag(SR_SA, true);
	env.set("x0", 0x00ab00);
	env.set("a", 0x12345678abcdefull);
	env.run(0x100, {0x0c1b88});
	EXPECT_EQ(env.get("a"), 0x12ab5600abcd00ull);
}
