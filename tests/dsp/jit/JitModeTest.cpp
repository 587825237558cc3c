// The mode key, the single-op key and the chain chosen per mode.

#include "JitTestEnv.h"

#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspMode.h"

#include <gtest/gtest.h>

using namespace dsp56k;

namespace
{
	// Checks how processor state becomes the keys under which translated code is stored and looked
	// up. A mode word is computed from the M registers and SR, and the translator keeps one block
	// chain per mode word; checkModeChange() makes the matching chain current and points the core
	// block's jitEntries at its table. The remaining tests pin the opcode key layout and the reset
	// values of a block's runtime data.
	DspRegs resetRegs()
	{
		DspRegs r{};
		for (auto& m : r.m)
			m = 0xFFFFFF;
		// None of these bits lie in the mode mask, so the upper half of the mode word stays 0.
		r.sr = 0xC00300;
		return r;
	}

	struct ModeCase
	{
		const char* what;
		TWord m0;
		TWord sr;
		uint32_t expected;
	};

	class ModeKey : public testing::TestWithParam<ModeCase> {};

	TEST_P(ModeKey, WordFromMAndSr)
	{
		const ModeCase& c = GetParam();
		DspRegs r = resetRegs();
		// The other seven registers stay linear, so only the two lowest bits of the word can
		// differ from $FFFF.
		r.m[0] = c.m0;
		r.sr = c.sr;
		EXPECT_EQ(JitDspMode::calc(r), c.expected) << c.what << std::hex << " got 0x" << JitDspMode::calc(r);
	}

	// SR's mode bits land eight places higher: $200800 gives $20080000. M0 sets the low two bits:
	// 3 linear, 2 reverse carry, 1 multiple wrap-around, 0 modulo, so $00000F turns $FFFF into
	// $FFFC.
	INSTANTIATE_TEST_SUITE_P(Cases, ModeKey, testing::Values(
		ModeCase{"all linear, reset SR", 0xFFFFFF, 0xC00300, 0x0000FFFF},
		ModeCase{"M0 = 0: bit-reverse", 0x000000, 0xC00300, 0x0000FFFE},
		ModeCase{"M0 = $F: modulo", 0x00000F, 0xC00300, 0x0000FFFC},
		ModeCase{"M0 = $8003: multiple wrap-around", 0x008003, 0xC00300, 0x0000FFFD},
		ModeCase{"bits 16 to 23 of M0 do not count", 0xFF7FFF, 0xC00300, 0x0000FFFC},
		ModeCase{"S1 and RM", 0xFFFFFF, 0x200800, 0x2008FFFF},
		ModeCase{"loop flag and CCR add nothing", 0xFFFFFF, 0xC0830F | 0x00FF, 0x0000FFFF},
		ModeCase{"every SR bit: only the mode bits", 0xFFFFFF, 0xFFFFFF, 0x322CFFFF}));

	TEST(ModeKey, AddressRegisterModesAndSrBits)
	{
		DspRegs r = resetRegs();
		r.m[3] = 0x000000;
		r.m[5] = 0x00800F;
		r.sr = 0x002000;  // SC
		const JitDspMode mode(JitDspMode::calc(r));
		EXPECT_EQ(mode.aguMode(0), 3u);
		EXPECT_EQ(mode.aguMode(3), 2u);
		EXPECT_EQ(mode.aguMode(5), 1u);
		EXPECT_NE(mode.testSrBit(13), 0u);
		EXPECT_EQ(mode.testSrBit(11), 0u);
		EXPECT_EQ(JitDspMode::SrMask, 0x322C0000u);
	}

	TEST(OpcodeKey, TwoWordsAndOneWord)
	{
		EXPECT_EQ(makeOpcodeKey(0x0AF080, 0x000200), 0x000AF08000000200ull);
		// A second word using all 32 bits must not spill into the opcode half.
		EXPECT_EQ(makeOpcodeKey(0x000000, 0xFFFFFFFF), 0x00000000FFFFFFFFull);
	}

	TEST(RuntimeData, ResetState)
	{
		JitBlockRuntimeData d;
		// Values are dirtied first, so these checks depend on reset() and not on the constructor.
		d.info.branchTarget = 5;
		d.firstLinkedAddress = 1;
		d.parents.insert(3);
		d.codeSize = 9;
		d.beingEmitted = true;
		d.reset();
		EXPECT_EQ(d.firstLinkedAddress, 0xFFFFFFFFu);
		EXPECT_EQ(d.secondLinkedAddress, 0xFFFFFFFFu);
		EXPECT_EQ(d.info.branchTarget, 0xFFFFFFFFu);
		EXPECT_EQ(d.info.loopStart, 0xFFFFFFFFu);
		EXPECT_EQ(d.info.loopEnd, 0xFFFFFFFFu);
		EXPECT_EQ(d.info.terminationReason, JitBlockInfo::None);
		EXPECT_TRUE(d.parents.empty());
		EXPECT_EQ(d.codeSize, 0u);
		EXPECT_FALSE(d.beingEmitted);
		EXPECT_EQ(d.entry, nullptr);
	}

	TEST(ModeSwitch, NewModeBuildsAChainAndTheOldOneComesBack)
	{
		jittest::JitEnv env;
		Jit& jit = env.jit();
		ASSERT_EQ(jit.chainCount(), 1u);
		JitBlockChain* first = jit.currentChain();
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(first->getMode().word(), 0x0000FFFFu);
		EXPECT_EQ(env.block().jitEntries, first->getFuncs());

		// Unchanged mode: nothing happens.
		jit.checkModeChange();
		EXPECT_EQ(jit.currentChain(), first);

		// Writing the register directly switches nothing; the chain changes at the next
		// checkModeChange().
		env.dsp.regs().m[0] = 0x00000F;
		jit.checkModeChange();
		JitBlockChain* second = jit.currentChain();
		EXPECT_NE(second, first);
		EXPECT_EQ(jit.chainCount(), 2u);
		EXPECT_EQ(second->getMode().word(), 0x0000FFFCu);
		EXPECT_EQ(env.block().jitEntries, second->getFuncs());

		env.dsp.regs().m[0] = 0xFFFFFF;
		jit.checkModeChange();
		// The same pointer and an unchanged count show that the earlier chain was kept and found
		// again, not rebuilt.
		EXPECT_EQ(jit.currentChain(), first);
		EXPECT_EQ(jit.chainCount(), 2u);
		EXPECT_EQ(env.block().jitEntries, first->getFuncs());
	}
}
