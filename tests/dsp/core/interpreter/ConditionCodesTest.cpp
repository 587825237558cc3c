// The sixteen conditions over every combination of the condition-code bits,
// through Tcc programs assembled by a56, and the subroutine-call push.

#include "dsp/core/interpreter/Interpreter.h"

#include "support/DspFixture.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using testsupport::DspFixture;

namespace
{
	// In condition-code order 0 to 15.
	const char* const conditionNames[16] = {"cc", "ge", "ne", "pl", "nn", "ec", "lc", "gt",
	                                        "cs", "lt", "eq", "mi", "nr", "es", "ls", "le"};

	// The manual's definitions of conditions 0 to 7; 8 to 15 are their complements.
	bool definition(uint32_t cc, uint32_t ccr)
	{
		const bool c = ccr & 0x01, v = ccr & 0x02, z = ccr & 0x04, n = ccr & 0x08;
		const bool u = ccr & 0x10, e = ccr & 0x20, l = ccr & 0x40;
		switch (cc)
		{
		case 0: return !c;                     // carry clear
		case 1: return !(n ^ v);               // greater than or equal
		case 2: return !z;                     // not equal
		case 3: return !n;                     // plus
		case 4: return !z && (u || e);         // normalised
		case 5: return !e;                     // extension clear
		case 6: return !l;                     // limit clear
		case 7: return !(z || (n ^ v));        // greater than
		default: return !definition(cc - 8, ccr);
		}
	}
}

TEST(Conditions, AllSixteenOverEveryCombinationOfCVZNUEL)
{
	std::string source = "\torg p:0\n";
	for (const char* name : conditionNames)
		source += std::string("\tt") + name + " x0,a r0,r1\n";
	source += "done\n\tnop\n";

	DspFixture f;
	f.load(source);
	for (uint32_t cc = 0; cc < 16; ++cc)
	{
		const TWord word = f.p(cc);
		ASSERT_EQ((word >> 12) & 0xF, cc) << "a56 encoded t" << conditionNames[cc] << " as $" << std::hex << word;
		ASSERT_EQ(word & 0xFF0FFF, 0x030041u) << "t" << conditionNames[cc];
	}

	DspRegs& r = f.regs();
	for (uint32_t ccr = 0; ccr < 128; ++ccr)
	{
		for (uint32_t cc = 0; cc < 16; ++cc)
		{
			r.a = 0;
			r.x = 0x000001;
			r.r[0] = 0x5;
			r.r[1] = 0;
			f.set("sr", 0xC00300 | ccr);
			r.pc = cc;
			f.step();

			const bool taken = r.r[1] == 5;
			EXPECT_EQ(taken, definition(cc, ccr)) << "t" << conditionNames[cc] << " with CCR $" << std::hex << ccr;
			EXPECT_EQ(r.a != 0, taken);
			EXPECT_EQ(f.sr(), 0xC00300 | ccr) << "Tcc changes no condition code";
		}
	}
}

TEST(Conditions, DeferredBitsAreResolvedBeforeTheTest)
{
	// tst a leaves N, U, E pending; tmi sees N of the tested value.
	DspFixture f;
	f.load("\torg p:0\n\ttst a\n\ttmi x0,b r0,r1\n\ttnn x0,a r0,r2\ndone\n\tnop\n");
	f.set({{"a", 0xFF000000000000}, {"x0", 1}, {"r0", 7}, {"sr", 0xC00300}});
	ASSERT_TRUE(f.runToSymbol("done"));
	EXPECT_EQ(f.get("r1"), 7u) << "N from the pending result";
	EXPECT_EQ(f.get("r2"), 7u) << "E set, Z clear: normalised condition NN holds";
}

TEST(Conditions, PushPcSrPushesTheReturnAddressAndTheResolvedSr)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	DspRegs& r = f.regs();
	r.sp = 3;
	r.sc = 3;
	r.ss[4] = 0xAAAAAA555555ull;
	r.sr = 0xC00300;
	dsp.setPendingCCR(testsupport::accumulator(0x80000000000000), CCR_NUE);

	dsp.pushPcSr(0x1000123);
	EXPECT_EQ(r.sp, 4u);
	EXPECT_EQ(r.sc, 4u);
	EXPECT_EQ(r.ss[4], (uint64_t(0x000123) << 24) | (0xC00300 | 0x08 | 0x20 | 0x10));
	EXPECT_EQ(dsp.ccrPendingMask(), 0u);
}

// E and U belong to the scaling mode in force when their result was made; a
// later write of S1/S0 must not re-form them under the new mode, neither for
// SR itself nor for a NORM that reads them afterwards. Values from the
// manual's definitions: ABS of $FF:B3852E:BCF438 is $00:4C7AD1:430BC8 (bits
// 55..46 = 0000000001), of $00:400000:000000 itself (bits 48..46 = 001).
TEST(Conditions, ScalingModeWritesFormTheDeferredBitsUnderTheOldScaling)
{
	struct Case
	{
		const char* name;
		const char* source;
		TWord sr;
		uint64_t b;
		TWord expectedSr;
		TWord expectedR6;
	};
	const Case cases[] = {
		{"scale up, then ANDI clears it: E from bits 55..46", "\tabs b\n\tandi #$f3,mr\n", 0xC00B00, 0xFFB3852EBCF438, 0xC00320, 0x108C},
		{"no scaling, then ORI sets scale down: U from bits 47, 46", "\tabs b\n\tori #$04,mr\n", 0xC00300, 0x00400000000000, 0xC00700, 0x108C},
		{"scale up cleared, NORM sees E: shifts right", "\tabs b\n\tandi #$f3,mr\n\tnorm r6,b\n", 0xC00B00, 0xFFB3852EBCF438, 0, 0x108D},
		{"scale down set, NORM sees neither E nor U: no shift", "\tabs b\n\tori #$04,mr\n\tnorm r6,b\n", 0xC00300, 0x00400000000000, 0, 0x108C},
		{"scale down, then ANDI clears it: U from bits 48, 47", "\tabs b\n\tandi #$f3,mr\n", 0xC00700, 0x00400000000000, 0xC00310, 0x108C},
		{"ANDI of the CCR forms the bits under the scaling in force", "\tabs b\n\tandi #$ff,ccr\n", 0xC00B00, 0xFFB3852EBCF438, 0xC00B20, 0x108C},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		DspFixture f;
		f.load(std::string("\torg p:0\n") + c.source + "done\n\tnop\n");
		f.set({{"sr", c.sr}, {"b", c.b}, {"r6", 0x108C}});
		ASSERT_TRUE(f.runToSymbol("done"));
		if (c.expectedSr)
		{
			EXPECT_EQ(f.sr(), c.expectedSr) << std::hex << "SR $" << f.sr();
		}
		EXPECT_EQ(f.get("r6"), c.expectedR6);
	}
}
