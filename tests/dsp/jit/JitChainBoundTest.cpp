// The number of block chains stays bounded however often the DSP mode
// changes: the least recently used chain is dropped, never the current one
// nor one whose code a run in progress has on the host stack, and a program
// whose chain was dropped compiles again and runs as before. The Jit's loop
// map outlives a dropped chain, since other chains' blocks rely on it.

#include "JitTestEnv.h"
#include "TestBlockCompiler.h"

#include "dsp/jit/JitAbi.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEntryFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace dsp56k;

namespace
{
	// One M value per addressing class: linear, bit-reverse, multiple
	// wrap-around modulo, modulo.
	constexpr TWord ClassValues[4] = {0xFFFFFF, 0x000000, 0x008003, 0x00000F};

	// Mode number n (below 4^8) as the classes of M0..M7, base 4 from M0 up:
	// every n gives another mode key.
	void setModeNumber(DspRegs& r, uint32_t n)
	{
		for (uint32_t i = 0; i < 8; ++i)
		{
			r.m[i] = ClassValues[n & 3];
			n >>= 2;
		}
	}

	size_t mappingCount()
	{
		std::ifstream maps("/proc/self/maps");
		size_t lines = 0;
		for (std::string line; std::getline(maps, line);)
			++lines;
		return lines;
	}

	// move #$12,x0; move x0,y1; nop; jmp $203
	const std::vector<TWord> program = {0x241200, 0x208700, 0x000000, 0x0C0203};

	struct BoundEnv : jittest::JitEnv
	{
		BoundEnv()
		{
			for (size_t i = 0; i < program.size(); ++i)
				memory.set(MemArea_P, 0x200 + static_cast<TWord>(i), program[i]);
		}

		void switchTo(uint32_t n)
		{
			setModeNumber(dsp.regs(), n);
			jit().checkModeChange();
		}

		// Runs the program's block from $200 and checks what it did.
		void runProgram(const char* what)
		{
			DspRegs& r = dsp.regs();
			r.x = 0;
			r.y = 0;
			r.pc = 0x200;
			dsp.exec();
			ASSERT_FALSE(jit().isFaulted()) << what << ": " << jit().faultReason();
			EXPECT_EQ(r.pc, 0x203u) << what;
			EXPECT_EQ(r.x & 0xFFFFFF, 0x120000u) << what;
			EXPECT_EQ(r.y >> 24, 0x120000u) << what;
		}
	};

	TEST(JitChainBound, CyclingThroughThousandsOfModesKeepsChainsAndMappingsBounded)
	{
		BoundEnv env;
		Jit& jit = env.jit();
		constexpr uint32_t Modes = 5000;

		size_t mappingsAtBound = 0;
		size_t mostChains = 0;
		for (uint32_t n = 0; n < Modes; ++n)
		{
			env.switchTo(n);
			// Code in some of the chains, so dropping one releases blocks too.
			if (n % 16 == 0)
				env.runProgram("program in a new mode");
			mostChains = std::max(mostChains, jit.chainCount());
			ASSERT_EQ(env.block().jitEntries, jit.currentChain()->getFuncs()) << n;
			ASSERT_EQ(jit.currentChain()->getMode().word(), JitDspMode::calc(env.dsp).word()) << n;
			if (n == 2 * Jit::MaxChains)
				mappingsAtBound = mappingCount();
		}

		EXPECT_LE(mostChains, Jit::MaxChains);
		EXPECT_EQ(jit.chainCount(), Jit::MaxChains);
		EXPECT_EQ(jit.droppedChains(), Modes - Jit::MaxChains);
		// Without the bound every mode kept its tables' own pages mapped; with
		// it the mappings do not grow once the bound is reached.
		EXPECT_LE(mappingCount(), mappingsAtBound + 32);
		EXPECT_FALSE(jit.isFaulted()) << jit.faultReason();
	}

	TEST(JitChainBound, ProgramRunsAgainAfterItsChainWasDroppedAndRebuilt)
	{
		BoundEnv env;
		Jit& jit = env.jit();

		env.switchTo(0);
		const JitDspMode first = jit.currentChain()->getMode();
		env.runProgram("first run");
		const uint64_t compiled = jit.compileCount();
		ASSERT_GT(compiled, 0u);

		// Back in a mode whose chain is kept: reused, nothing compiles.
		env.switchTo(1);
		env.switchTo(0);
		env.runProgram("chain kept");
		EXPECT_EQ(jit.compileCount(), compiled);

		// As many other modes as the bound: the first mode's chain is the
		// least recently used and goes.
		for (uint32_t n = 1; n <= Jit::MaxChains; ++n)
			env.switchTo(n);
		EXPECT_EQ(jit.getChain(first), nullptr);
		EXPECT_LE(jit.chainCount(), Jit::MaxChains);

		// Its mode again: a new chain, the program compiles again and runs.
		env.switchTo(0);
		ASSERT_NE(jit.getChain(first), nullptr);
		EXPECT_EQ(env.block().jitEntries, jit.currentChain()->getFuncs());
		EXPECT_EQ(jit.currentChain()->getBlock(0x200), nullptr);
		env.runProgram("rebuilt chain");
		EXPECT_GT(jit.compileCount(), compiled);
		ASSERT_NE(jit.currentChain()->getBlock(0x200), nullptr);
	}

	TEST(JitChainBound, TheLeastRecentlyUsedChainGoesFirst)
	{
		BoundEnv env;
		Jit& jit = env.jit();
		for (uint32_t n = 0; n < Jit::MaxChains; ++n)
			env.switchTo(n);
		ASSERT_EQ(jit.chainCount(), Jit::MaxChains);

		// Mode 0 used again: mode 1 is now the oldest.
		env.switchTo(0);
		const JitDspMode mode0 = jit.currentChain()->getMode();
		env.switchTo(1);
		const JitDspMode mode1 = jit.currentChain()->getMode();
		env.switchTo(2);
		const JitDspMode mode2 = jit.currentChain()->getMode();
		env.switchTo(0);

		env.switchTo(Jit::MaxChains);
		EXPECT_NE(jit.getChain(mode0), nullptr);
		EXPECT_NE(jit.getChain(mode1), nullptr);
		EXPECT_NE(jit.getChain(mode2), nullptr);
		EXPECT_EQ(jit.chainCount(), Jit::MaxChains);
		EXPECT_EQ(jit.droppedChains(), 1u);

		// The dropped one was mode 3, the oldest untouched.
		DspRegs r = env.dsp.regs();
		setModeNumber(r, 3);
		EXPECT_EQ(jit.getChain(JitDspMode(JitDspMode::calc(r))), nullptr);
	}

	// Nested runs, each in a new mode: every chain a level runs in stays while
	// the level is on the stack, even beyond the bound; once the outermost run
	// is back the chains are trimmed to the bound.
	struct NestedRun
	{
		uint32_t levels = 0;
		uint32_t depth = 0;
		uint32_t nextMode = 0;  // the mode a single-level run switches to
		std::vector<JitBlockChain*> chains;
		std::vector<JitDspMode> modes;
		bool allPresentAtTheBottom = false;
		size_t chainsAtTheBottom = 0;
	};
	NestedRun g_nested;

	void DSP56K_MSABI nestedLevel(DspRegs* regs, TWord pc)
	{
		Jit& jit = Jit::fromRegs(regs);
		NestedRun& n = g_nested;
		if (n.depth == n.levels)
		{
			n.allPresentAtTheBottom = true;
			for (size_t i = 0; i < n.chains.size(); ++i)
			{
				// The chain and its tables are still there.
				if (jit.getChain(n.modes[i]) != n.chains[i] || n.chains[i]->getFuncs()[0x200] == nullptr)
					n.allPresentAtTheBottom = false;
			}
			n.chainsAtTheBottom = jit.chainCount();
			return;
		}
		++n.depth;
		setModeNumber(*regs, 100 + n.depth);
		jit.checkModeChange();
		n.chains.push_back(jit.currentChain());
		n.modes.push_back(jit.currentChain()->getMode());
		jit.run(pc, &nestedLevel);
	}

	TEST(JitChainBound, ChainsOfRunsInProgressAreKeptAndTrimmedAfterwards)
	{
		BoundEnv env;
		Jit& jit = env.jit();
		env.switchTo(0);
		env.runProgram("outer mode");
		JitBlockChain* outer = jit.currentChain();

		g_nested = {};
		g_nested.levels = Jit::MaxChains + 4;
		g_nested.chains.push_back(outer);
		g_nested.modes.push_back(outer->getMode());
		jit.run(0x200, &nestedLevel);

		EXPECT_TRUE(g_nested.allPresentAtTheBottom);
		EXPECT_EQ(g_nested.chainsAtTheBottom, Jit::MaxChains + 5);
		EXPECT_EQ(jit.runtimeHolder().runDepth(), 0u);
		EXPECT_EQ(jit.chainCount(), Jit::MaxChains);
		EXPECT_EQ(env.block().jitEntries, jit.currentChain()->getFuncs());
		EXPECT_FALSE(jit.isFaulted()) << jit.faultReason();
	}

	TEST(JitChainBound, ModeChangesInsideARunDropOnlyChainsNotInUse)
	{
		BoundEnv env;
		Jit& jit = env.jit();
		for (uint32_t n = 0; n < Jit::MaxChains; ++n)
			env.switchTo(n);
		env.switchTo(0);
		env.runProgram("outer mode");
		JitBlockChain* outer = jit.currentChain();
		const JitDspMode outerMode = outer->getMode();

		// Inside runs of the outer chain's code, more new modes than the bound
		// each time: the outer chain, no longer current after the first, becomes
		// the least recently used one and only its use keeps it; the other
		// chains go.
		g_nested = {};
		g_nested.chains.push_back(outer);
		g_nested.modes.push_back(outerMode);
		g_nested.allPresentAtTheBottom = true;
		constexpr uint32_t ModesPerRun = Jit::MaxChains + 2;
		for (uint32_t i = 0; i < 4; ++i)
		{
			setModeNumber(env.dsp.regs(), 0);
			jit.checkModeChange();
			ASSERT_EQ(jit.currentChain(), outer);
			g_nested.nextMode = 1000 + ModesPerRun * i;  // distinct new modes per round
			jit.run(0x200, +[](DspRegs* regs, TWord) DSP56K_MSABI
			{
				Jit& j = Jit::fromRegs(regs);
				for (uint32_t k = 0; k < Jit::MaxChains + 2; ++k)
				{
					setModeNumber(*regs, g_nested.nextMode + k);
					j.checkModeChange();
				}
				g_nested.chainsAtTheBottom = std::max(g_nested.chainsAtTheBottom, j.chainCount());
				if (j.getChain(g_nested.modes[0]) != g_nested.chains[0] || j.currentChain() == g_nested.chains[0])
					g_nested.allPresentAtTheBottom = false;
			});
		}
		EXPECT_TRUE(g_nested.allPresentAtTheBottom);
		EXPECT_GE(jit.droppedChains(), 4 * ModesPerRun - Jit::MaxChains);
		EXPECT_LE(g_nested.chainsAtTheBottom, Jit::MaxChains);
		EXPECT_EQ(jit.getChain(outerMode), outer);
		setModeNumber(env.dsp.regs(), 0);
		jit.checkModeChange();
		env.runProgram("outer mode after the runs");
	}

	TEST(JitChainBound, LoopsOfADroppedChainStayForTheOtherChains)
	{
		jittest::JitEnv env;
		jittest::TestBlockCompiler compiler;
		compiler.install(env.jit());
		Jit& jit = env.jit();
		jittest::TestBlock loop;
		loop.loopStart = 0x1FF;
		loop.loopEnd = 0x203;
		loop.terminationReason = JitBlockInfo::LoopInstruction;
		compiler.blocks[0x1FF] = loop;

		auto switchTo = [&](uint32_t n)
		{
			setModeNumber(env.dsp.regs(), n);
			jit.checkModeChange();
		};

		// The DO's block in two chains.
		switchTo(0);
		const JitDspMode first = jit.currentChain()->getMode();
		jit.currentChain()->exec(0x1FF, false);
		switchTo(1);
		jit.currentChain()->exec(0x1FF, false);
		ASSERT_NE(jit.currentChain()->getBlock(0x1FF), nullptr);
		ASSERT_EQ(jit.getLoops().count(0x1FF), 1u);

		for (uint32_t n = 2; n <= Jit::MaxChains; ++n)
			switchTo(n);
		switchTo(1);
		ASSERT_EQ(jit.getChain(first), nullptr);

		// The second chain's block still holds the loop; new blocks there must
		// still be cut at its end.
		EXPECT_NE(jit.currentChain()->getBlock(0x1FF), nullptr);
		EXPECT_EQ(jit.getLoops().count(0x1FF), 1u);
		EXPECT_TRUE(jit.isLoopEnd(0x203));
		EXPECT_FALSE(jit.isFaulted()) << jit.faultReason();
	}
}
