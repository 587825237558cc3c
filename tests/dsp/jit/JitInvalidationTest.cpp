// Program-memory write invalidation, the volatile set and loop tracking, on
// blocks from the test-double compiler.

#include "JitTestEnv.h"
#include "TestBlockCompiler.h"

#include "support/LogCapture.h"

#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEntryFunctions.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using jittest::TestBlock;

namespace
{
	// Compiles blocks at chosen addresses, then writes program words or moves loops, and checks
	// which blocks, single-op variants, volatile entries and loop records remain. Descriptions put
	// into compiler.blocks take effect only if they are there before compile or exec reaches their
	// address; an address without one still yields a block. compile works on the chain that is
	// current at the time, and switchMode sets M0 before asking the Jit to look at the mode, so
	// chain() then names another chain. A test that checks several chains keeps a reference to the
	// earlier one.
	struct InvalidationEnv : jittest::JitEnv
	{
		InvalidationEnv() { compiler.install(jit()); }

		JitBlockChain& chain() { return *jit().currentChain(); }
		JitBlockRuntimeData* compile(TWord pc)
		{
			chain().exec(pc, false);
			return chain().getBlock(pc);
		}

		// A second chain (another M0 mode) next to the first.
		JitBlockChain& switchMode(TWord m0)
		{
			dsp.regs().m[0] = m0;
			jit().checkModeChange();
			return chain();
		}

		jittest::TestBlockCompiler compiler;
	};

	TEST(JitPWrite, EmptySlotChangesNothing)
	{
		InvalidationEnv env;
		ASSERT_NE(env.compile(0x200), nullptr);
		// The kind decides, not the address: with None, the 5 left in the slot must not be treated
		// as a write.
		env.jit().pendingProgramWrite() = {PendingProgramWrite::None, 5};
		env.jit().checkPMemWrite();
		EXPECT_NE(env.chain().getBlock(0x200), nullptr);
		EXPECT_TRUE(env.jit().getVolatileP().empty());
	}

	TEST(JitPWrite, GeneratedWriteOverABlockMakesItVolatileInEveryChain)
	{
		InvalidationEnv env;
		// Kept because chain() returns the other chain after the mode switch, while the write has
		// to remove the block from both.
		JitBlockChain& first = env.chain();
		ASSERT_NE(env.compile(0x300), nullptr);
		JitBlockChain& second = env.switchMode(0x00000F);
		ASSERT_NE(env.compile(0x300), nullptr);

		// The block at $200 writes $300 through the pending slot; its wrapper
		// processes the write after the run.
		TestBlock writer;
		writer.terminationReason = JitBlockInfo::PMemWrite;
		writer.writeP = true;
		writer.pWriteAddress = 0x300;
		writer.pWriteValue = 0x000008;
		env.compiler.blocks[0x200] = writer;
		env.dsp.regs().pc = 0x200;
		// After this call the entry for $200 is the wrapper that checks for program writes. The
		// second exec goes through it, and only then are the results checked.
		env.dsp.exec();
		ASSERT_EQ(env.chain().getFunc(0x200), &entryRunCheckPWrite);
		env.dsp.exec();  // through the wrapper

		EXPECT_TRUE(env.jit().isVolatile(0x300));
		EXPECT_EQ(first.getBlock(0x300), nullptr);
		EXPECT_EQ(second.getBlock(0x300), nullptr);
		// Single-op variants of the address survive a P write.
		ASSERT_NE(second.getSingleOpBlocks(0x300), nullptr);
		EXPECT_FALSE(env.jit().isFaulted());
	}

	TEST(JitPWrite, CoreWriteDestroysButNeverMakesVolatile)
	{
		InvalidationEnv env;
		TestBlock b;
		// Three words from $200 reach up to $202, so the write below hits the last word of the
		// block and not its start.
		b.words = 3;
		b.instructions = 3;
		env.compiler.blocks[0x200] = b;
		ASSERT_NE(env.compile(0x200), nullptr);
		env.dsp.memWriteP(0x202, 0x000008);
		EXPECT_EQ(env.chain().getBlock(0x200), nullptr);
		EXPECT_TRUE(env.jit().getVolatileP().empty());
		EXPECT_GE(env.jit().highestWrittenPAddress(), 0x202u);
	}

	// --- Loops ------------------------------------------------------------------------

	TEST(JitLoops, CheckLoopEndsLooksAtTheInnermostRecordedLoop)
	{
		InvalidationEnv env;
		DspRegs& r = env.dsp.regs();

		// SP = 0: nothing.
		env.jit().addLoop(0x3F, 0x50);
		r.sp = 0;
		r.la = 0x5F;
		env.jit().checkLoopEnds();
		EXPECT_EQ(env.jit().getLoops().at(0x3F), 0x50u);

		// The stacked return address $41 belongs to the DO at $3F.
		r.sp = 1;
		// The return address sits in the upper 24 bits of the stack entry. The recorded DO at $3F
		// takes two words, so $41 leads back to it.
		r.ss[1] = (uint64_t(0x41) << 24) | 0x000300;
		env.jit().checkLoopEnds();
		// The recorded end is one past LA: $5F gives $60, which replaces the old $50.
		EXPECT_EQ(env.jit().getLoops().at(0x3F), 0x60u);
		EXPECT_TRUE(env.jit().isLoopEnd(0x60));
		EXPECT_FALSE(env.jit().isLoopEnd(0x50));
	}

	TEST(JitLoops, MovingALoopEndDestroysTheBlocksAroundBothEndsAndTheStart)
	{
		InvalidationEnv env;
		struct Spot
		{
			TWord start, words;
		};
		// Blocks covering $10F, $11F and $100 (the DO's own block, which
		// records the loop), and one elsewhere that stays.
		env.compiler.blocks[0x10E] = TestBlock{2, 2};
		// Ends are recorded one past the last word, so the end $110 concerns the word $10F and the
		// new end $120 the word $11F.
		env.compiler.blocks[0x11F] = TestBlock{1, 1};
		TestBlock doBlock{2, 1, JitBlockInfo::LoopInstruction};
		doBlock.loopStart = 0x100;
		doBlock.loopEnd = 0x110;
		env.compiler.blocks[0x100] = doBlock;
		for (TWord a : {0x10Eu, 0x11Fu, 0x100u, 0x400u})
			ASSERT_NE(env.compile(a), nullptr) << a;
		ASSERT_EQ(env.jit().getLoops().at(0x100), 0x110u);

		env.jit().moveLoopEnd(0x100, 0x120);
		EXPECT_EQ(env.chain().getBlock(0x10F), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x11F), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x100), nullptr);
		EXPECT_NE(env.chain().getBlock(0x400), nullptr);
		EXPECT_EQ(env.jit().getLoops().at(0x100), 0x120u);
		EXPECT_TRUE(env.jit().isLoopEnd(0x120));
		EXPECT_FALSE(env.jit().isLoopEnd(0x110));
		// No variants are left at the addresses concerned.
		for (TWord a : {0x10Fu, 0x10Eu, 0x11Fu, 0x11Eu, 0x100u})
		{
			// A missing list and an empty one both mean that no variant is left.
			const auto* v = env.chain().getSingleOpBlocks(a);
			EXPECT_TRUE(!v || v->empty()) << a;
		}
	}

	TEST(JitLoops, MovingOntoAnotherLoopsEndIsRefused)
	{
		testsupport::LogCapture log;
		InvalidationEnv env;
		env.jit().addLoop(0x100, 0x110);
		env.jit().addLoop(0x200, 0x120);
		// This block lies right before the end of the first loop, where a move would destroy it.
		// Its survival shows that the refusal comes before anything is changed.
		ASSERT_NE(env.compile(0x10F), nullptr);

		env.jit().moveLoopEnd(0x100, 0x120);
		EXPECT_EQ(log.count("LA write moves the loop starting at 000100 to end at 000120, where another loop ends already, ignored"), 1u);
		EXPECT_EQ(env.jit().getLoops().at(0x100), 0x110u);
		EXPECT_NE(env.chain().getBlock(0x10F), nullptr);
		EXPECT_TRUE(env.jit().isLoopEnd(0x110));
	}

	TEST(JitLoops, RemovingOneOfTwoLoopsWithTheSameEndKeepsThatEnd)
	{
		InvalidationEnv env;
		env.jit().addLoop(0x100, 0x140);
		env.jit().addLoop(0x120, 0x140);
		JitBlockInfo first;
		// removeLoop finds the loop by its start. The end $140 is shared, so it may go only when
		// the second loop, from $120, is removed too.
		first.loopStart = 0x100;
		env.jit().removeLoop(first);
		EXPECT_TRUE(env.jit().isLoopEnd(0x140));
		EXPECT_EQ(env.jit().getLoops().count(0x100), 0u);
		JitBlockInfo second;
		second.loopStart = 0x120;
		env.jit().removeLoop(second);
		EXPECT_FALSE(env.jit().isLoopEnd(0x140));
	}

	TEST(JitLoops, LoopLivesAsLongAsItsBlock)
	{
		InvalidationEnv env;
		TestBlock doBlock{2, 1, JitBlockInfo::LoopInstruction};
		doBlock.loopStart = 0x200;
		doBlock.loopEnd = 0x208;
		env.compiler.blocks[0x200] = doBlock;
		ASSERT_NE(env.compile(0x200), nullptr);
		EXPECT_EQ(env.jit().getLoops().at(0x200), 0x208u);
		// Writes the second word of the DO block. Destroying the block must also take its loop
		// record and the end $208 with it.
		env.dsp.memWriteP(0x201, 0x000010);
		EXPECT_EQ(env.jit().getLoops().count(0x200), 0u);
		EXPECT_FALSE(env.jit().isLoopEnd(0x208));
	}

	TEST(JitMirrors, AWriteInvalidatesEveryAliasOfTheWord)
	{
		// Two windows onto external memory: word $20010 shows at $410 and $1010.
		std::vector<MemoryMirror> mirrors = {{0x400, 0x400, 0x20000}, {0x1000, 0x400, 0x20000}};
		DefaultMemoryValidator validator;
		Memory memory(validator, 0x40000, 0x40000, 0x20000, nullptr, mirrors);
		testsupport::RecordingPeripherals px, py;
		DSP dsp(memory, &px, &py, jitFactory());
		Jit& jit = static_cast<Jit&>(dsp.jit());
		jittest::TestBlockCompiler compiler;
		compiler.install(jit);
		JitBlockChain& chain = *jit.currentChain();
		// $411 shows the neighbouring word $20011 and serves as the control: its block must
		// survive.
		for (TWord a : {0x410u, 0x1010u, 0x20010u, 0x411u})
			chain.exec(a, false);
		for (TWord a : {0x410u, 0x1010u, 0x20010u, 0x411u})
			ASSERT_NE(chain.getBlock(a), nullptr) << a;

		// The write is reported through one window only. The Jit has to get from $410 to the word
		// $20010 and from there to the other window at $1010.
		jit.notifyProgramMemWrite(0x410);
		EXPECT_EQ(chain.getBlock(0x410), nullptr);
		EXPECT_EQ(chain.getBlock(0x1010), nullptr);
		EXPECT_EQ(chain.getBlock(0x20010), nullptr);
		EXPECT_NE(chain.getBlock(0x411), nullptr);
	}
}
