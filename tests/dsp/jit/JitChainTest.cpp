// Block chains: per-address tables, installing and destroying blocks,
// single-op variants, linking, loop-end invalidation and the one compile path
// that undoes a failed compile. Blocks come from the test-double compiler.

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
	constexpr TWord Nop = 0x000000;
	constexpr TWord JmpAbs = 0x0AF080;  // two words: jmp $xxxxxx
	constexpr TWord Inc = 0x000008;     // inc a

	// Test environment whose compiles go to the test-double compiler. A test describes the block
	// for an address in compiler.blocks before compiling there. An address without an entry gets
	// the default block, which covers the instruction in program memory: one word for Nop, two for
	// JmpAbs.
	struct ChainEnv : jittest::JitEnv
	{
		explicit ChainEnv(const JitOptions& options = {}) : jittest::JitEnv(options)
		{
			compiler.install(jit());
		}

		// Looks up the current chain on each call, so after a mode change it returns another
		// chain. A test that needs the earlier one must hold a reference taken before the change.
		JitBlockChain& chain() { return *jit().currentChain(); }

		// Compiles at the address without running.
		JitBlockRuntimeData* compile(TWord pc)
		{
			// The result is read back from the table, so it is null when the compile failed, and
			// also when the block was installed and then invalidated before exec returned.
			chain().exec(pc, false);
			return chain().getBlock(pc);
		}

		jittest::TestBlockCompiler compiler;
	};

	TEST(JitChain, FreshChainCompilesEverywhereAndHoldsNoBlock)
	{
		ChainEnv env;
		// $3FFF and $4000 lie on either side of a table page boundary, and $3FFFF is the last
		// program address.
		for (TWord a : {0u, 0x100u, 0x3FFFu, 0x4000u, 0x3FFFFu})
		{
			EXPECT_EQ(env.chain().getFunc(a), &entryCompileAndRun) << a;
			EXPECT_EQ(env.chain().getBlock(a), nullptr) << a;
		}
		EXPECT_EQ(env.chain().getCodeBytes(), 0u);
		EXPECT_TRUE(env.chain().funcTable().isHostMapped());
	}

	struct InstallCase
	{
		const char* what;
		uint32_t reason;
		uint32_t flags;
		// The block's own code address is known only after the compile, so the plain case leaves
		// this null and the test compares with block->entry instead.
		TJitFunc expected;  // null: the block's own code
	};

	TEST(JitChain, InstalledBlockEntriesAndTheirRemoval)
	{
		// The entry follows from the termination reason and the flags together. A P write that
		// ends a block at a loop end has LoopEnd as its reason, so the write shows only in
		// PWriteAtLoopEnd; the entry must still be the one that checks for P writes.
		const InstallCase cases[] = {
			{"plain", JitBlockInfo::Branch, 0, nullptr},
			{"P write", JitBlockInfo::PMemWrite, 0, &entryRunCheckPWrite},
			{"P write and mode", JitBlockInfo::PMemWrite, JitBlockInfo::ChangesMode, &entryRunCheckPWriteAndMode},
			{"P write at loop end", JitBlockInfo::LoopEnd, JitBlockInfo::PWriteAtLoopEnd, &entryRunCheckPWrite},
			{"writes LA", JitBlockInfo::LoopRegisterWrite, JitBlockInfo::WritesLA, &entryRunCheckLoops},
			{"loop end moved", JitBlockInfo::LoopInstruction, JitBlockInfo::LoopEndMoved, &entryRunCheckLoops},
			{"mode", JitBlockInfo::ModeChange, JitBlockInfo::ChangesMode, &entryRunCheckModeChange},
		};
		for (const auto& c : cases)
		{
			ChainEnv env;
			TestBlock b;
			// Three words give an entry at $200, two inner addresses $201 and $202, and $203 as
			// the first address that must stay untouched.
			b.words = 3;
			b.instructions = 3;
			b.terminationReason = c.reason;
			b.flags = c.flags;
			env.compiler.blocks[0x200] = b;
			JitBlockRuntimeData* block = env.compile(0x200);
			ASSERT_NE(block, nullptr) << c.what;
			EXPECT_EQ(env.chain().getFunc(0x200), c.expected ? c.expected : block->entry) << c.what;
			// Inner addresses do not hold the block's code, since that would run it from its
			// start. Their entry handles a jump into the middle, while getBlock still returns the
			// covering block.
			EXPECT_EQ(env.chain().getFunc(0x201), &entryJumpIntoBlock) << c.what;
			EXPECT_EQ(env.chain().getFunc(0x202), &entryJumpIntoBlock) << c.what;
			EXPECT_EQ(env.chain().getFunc(0x203), &entryCompileAndRun) << c.what;
			EXPECT_EQ(env.chain().getBlock(0x202), block) << c.what;
			EXPECT_GT(env.chain().getCodeBytes(), 0u);

			env.chain().destroy(block);
			for (TWord a = 0x200; a < 0x203; ++a)
			{
				EXPECT_EQ(env.chain().getFunc(a), &entryCompileAndRun) << c.what;
				EXPECT_EQ(env.chain().getBlock(a), nullptr) << c.what;
			}
			// The count falls to zero because a block of three instructions is released when
			// destroyed. A block of one instruction would be kept as a variant and go on being
			// counted.
			EXPECT_EQ(env.chain().getCodeBytes(), 0u) << c.what;
		}
	}

	TEST(JitChain, SingleOpVariantIsReinstalledWithoutACompile)
	{
		ChainEnv env;
		// The opcode is written before the compile because the variant's key is made from the
		// words in program memory.
		env.dsp.memWriteP(0x300, Nop);
		ASSERT_NE(env.compile(0x300), nullptr);
		EXPECT_EQ(env.jit().compileCount(), 1u);
		const uint64_t bytes = env.chain().getCodeBytes();

		// Another opcode destroys the block; it is kept under its key.
		env.dsp.memWriteP(0x300, Inc);
		EXPECT_EQ(env.chain().getBlock(0x300), nullptr);
		const auto* variants = env.chain().getSingleOpBlocks(0x300);
		ASSERT_NE(variants, nullptr);
		// A one-word instruction has 0xFFFFFFFF as the second half of its key. No 24-bit program
		// word has that value, so the key cannot match that of a two-word instruction.
		EXPECT_EQ(variants->count(makeOpcodeKey(Nop, 0xFFFFFFFF)), 1u);
		// The destroyed block's code still exists in the variant, so the byte count does not
		// change.
		EXPECT_EQ(env.chain().getCodeBytes(), bytes);

		// The same opcode again: reused.
		env.dsp.memWriteP(0x300, Nop);
		ASSERT_NE(env.compile(0x300), nullptr);
		EXPECT_EQ(env.jit().compileCount(), 1u);
		// Reinstalling takes the variant out of the map: a block is either installed or kept
		// aside, not both.
		EXPECT_TRUE(env.chain().getSingleOpBlocks(0x300)->empty());

		// Another opcode compiles anew; once destroyed both variants are kept.
		env.dsp.memWriteP(0x300, Inc);
		ASSERT_NE(env.compile(0x300), nullptr);
		EXPECT_EQ(env.jit().compileCount(), 2u);
		// This write destroys the Inc block. The Nop block was already set aside by the write
		// before it, so the map now holds both.
		env.dsp.memWriteP(0x300, Nop);
		variants = env.chain().getSingleOpBlocks(0x300);
		ASSERT_NE(variants, nullptr);
		EXPECT_EQ(variants->size(), 2u);
		EXPECT_EQ(variants->count(makeOpcodeKey(Inc, 0xFFFFFFFF)), 1u);
		EXPECT_EQ(variants->count(makeOpcodeKey(Nop, 0xFFFFFFFF)), 1u);
	}

	TEST(JitChain, TwoWordVariantIsKeptByBothWords)
	{
		ChainEnv env;
		env.dsp.memWriteP(0x300, JmpAbs);
		env.dsp.memWriteP(0x301, 0x000400);
		ASSERT_NE(env.compile(0x300), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x301), env.chain().getBlock(0x300));
		// The second word belongs to the block at $300, so changing it alone destroys the block.
		// It is kept under the old pair, JmpAbs with $000400, not under the new contents of
		// memory.
		env.dsp.memWriteP(0x301, 0x000500);
		ASSERT_NE(env.chain().getSingleOpBlocks(0x300), nullptr);
		EXPECT_EQ(env.chain().getSingleOpBlocks(0x300)->count(makeOpcodeKey(JmpAbs, 0x000400)), 1u);

		// Another target: compiled anew; the first target again: reused.
		ASSERT_NE(env.compile(0x300), nullptr);
		EXPECT_EQ(env.jit().compileCount(), 2u);
		// Destroys the block for target $000500 and restores the words of the first key, so the
		// next compile finds that variant and the count stays at 2.
		env.dsp.memWriteP(0x301, 0x000400);
		ASSERT_NE(env.compile(0x300), nullptr);
		EXPECT_EQ(env.jit().compileCount(), 2u);
	}

	TEST(JitChain, TwoWordVariantIsNotReusedOverABlockAtItsSecondWord)
	{
		ChainEnv env;
		// A one-instruction block of two words over a one-word instruction.
		env.compiler.blocks[0x300] = TestBlock{2, 1};
		env.dsp.memWriteP(0x300, Nop);
		ASSERT_NE(env.compile(0x300), nullptr);
		env.chain().destroyAt(0x300);
		// The test block claims two words, so the key takes the word at $301, which is 0, as its
		// second half even though Nop itself is one word long.
		ASSERT_EQ(env.chain().getSingleOpBlocks(0x300)->count(makeOpcodeKey(Nop, 0)), 1u);

		// $301 now has a block of its own. Putting the two-word variant back at $300 would cover
		// that address as well, so the matching key alone is not enough for reuse.
		ASSERT_NE(env.compile(0x301), nullptr);
		const uint64_t compiles = env.jit().compileCount();
		env.chain().exec(0x300, false);
		EXPECT_EQ(env.jit().compileCount(), compiles + 1);
		// The variant is still in the map, which shows that the extra compile did not take it.
		EXPECT_EQ(env.chain().getSingleOpBlocks(0x300)->count(makeOpcodeKey(Nop, 0)), 1u);
	}

	TEST(JitChain, ExecBeyondProgramMemoryOnlySetsPc)
	{
		ChainEnv env;
		env.chain().exec(0x40000, true);
		EXPECT_EQ(env.dsp.getPC(), 0x40000u);
		EXPECT_EQ(env.jit().compileCount(), 0u);
		EXPECT_FALSE(env.jit().isFaulted());
	}

	TEST(JitChain, StepRunsTheCompiledBlockThroughTheTable)
	{
		ChainEnv env;
		env.dsp.regs().pc = 0x200;
		env.dsp.exec();
		EXPECT_EQ(env.jit().compileCount(), 1u);
		EXPECT_NE(env.chain().getBlockCode(0x200), nullptr);
		env.dsp.exec();  // the table now holds the block's own code
		EXPECT_EQ(env.jit().compileCount(), 1u);
		EXPECT_FALSE(env.jit().isFaulted());
	}

	TEST(JitChain, JumpIntoABlockDestroysItInEveryChain)
	{
		ChainEnv env;
		TestBlock b;
		b.words = 4;
		b.instructions = 4;
		env.compiler.blocks[0x200] = b;
		JitBlockChain& first = env.chain();
		env.compile(0x200);
		// Another addressing class for M1 gives another mode key, so checkModeChange selects a
		// different chain. The block at $200 is then compiled once in each chain.
		env.dsp.regs().m[1] = 0x00000F;
		env.jit().checkModeChange();
		JitBlockChain& second = env.chain();
		ASSERT_NE(&first, &second);
		env.compile(0x200);

		// $202 is inside the four-word block in both chains. The jump removes that block from
		// both, but the new block at $202 is looked for only in the current chain, where the run
		// took place.
		env.dsp.regs().pc = 0x202;
		env.dsp.exec();  // entryJumpIntoBlock
		for (JitBlockChain* c : {&first, &second})
			EXPECT_EQ(c->getBlock(0x200), nullptr);
		ASSERT_NE(second.getBlock(0x202), nullptr);
		EXPECT_EQ(second.getBlock(0x202)->info.pc, 0x202u);
	}

	// --- Linking ---------------------------------------------------------------

	struct LinkCase
	{
		const char* what;
		uint32_t childFlags;       // makes the child a wrapper block
		bool childVolatile;
		bool linkOff;
		bool childBeingEmitted;    // the child links back to its parent
		bool expectLinked;
	};

	TEST(JitChain, LinksOnlyToPlainBlocksThatHaveCode)
	{
		const LinkCase cases[] = {
			{"plain child", 0, false, false, false, true},
			{"wrapper child", JitBlockInfo::ChangesMode, false, false, false, false},
			{"volatile child", 0, true, false, false, false},
			{"linking off", 0, false, true, false, false},
			{"child linking back to its parent, still being emitted", 0, false, false, true, true},
		};
		for (const auto& c : cases)
		{
			ChainEnv env;
			TestBlock parent;
			parent.link = 0x400;
			env.compiler.blocks[0x200] = parent;
			TestBlock child;
			child.flags = c.childFlags;
			// A child with ChangesMode needs an entry that checks the mode after it has run. A
			// direct link would go past that entry, so such a child must not be linked.
			child.terminationReason = c.childFlags ? JitBlockInfo::ModeChange : JitBlockInfo::Branch;
			if (c.childBeingEmitted)
			{
				// The child's compile asks to link the address of a block whose
				// compile is in progress (the parent's successor chain).
				child.link = 0x200;
			}
			env.compiler.blocks[0x400] = child;
			if (c.childVolatile)
			{
				// A program write to $400 is noted by hand and then processed by checkPMemWrite,
				// which leaves the address volatile. The assertion confirms this setup, without
				// which the case would be the same as the plain one.
				env.jit().pendingProgramWrite() = {0x400, 1};
				env.compile(0x400);
				env.jit().checkPMemWrite();
				ASSERT_TRUE(env.jit().isVolatile(0x400));
			}
			// Set before the parent is compiled, because links are decided during that compile.
			env.jit().defaultConfig().linkBlocks = c.linkOff ? 0 : 1;

			JitBlockRuntimeData* p = env.compile(0x200);
			ASSERT_NE(p, nullptr) << c.what;
			EXPECT_EQ(p->firstLinkedAddress == 0x400, c.expectLinked) << c.what;
			JitBlockRuntimeData* ch = env.chain().getBlock(0x400);
			if (c.expectLinked)
			{
				ASSERT_NE(ch, nullptr);
				// The child records its parent's address; destroying the child uses this record to
				// find the blocks linked to it.
				EXPECT_EQ(ch->parents.count(0x200), 1u) << c.what;
			}
			if (c.childBeingEmitted)
			{
				ASSERT_NE(ch, nullptr) << c.what;
				// While the child compiles, $200 is installed early but has no code to jump to, so
				// the link back is refused and the field keeps its value for no successor.
				EXPECT_EQ(ch->firstLinkedAddress, 0xFFFFFFFFu) << c.what << ": linked to a block without code";
			}
			EXPECT_FALSE(env.jit().isFaulted()) << c.what;
		}
	}

	TEST(JitChain, DestroyingASuccessorDestroysItsParents)
	{
		ChainEnv env;
		TestBlock parent;
		parent.link = 0x400;
		env.compiler.blocks[0x200] = parent;
		ASSERT_NE(env.compile(0x200), nullptr);
		ASSERT_NE(env.chain().getBlock(0x400), nullptr);

		// The write destroys the block at $400 and, through its parents, the block at $200, which
		// would otherwise still lead into code that is gone.
		env.dsp.memWriteP(0x400, Inc);
		EXPECT_EQ(env.chain().getBlock(0x400), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x200), nullptr);
		// The parent was one instruction: kept as a variant until its successor
		// went, then dropped with it.
		const auto* variants = env.chain().getSingleOpBlocks(0x200);
		EXPECT_TRUE(!variants || variants->empty());
	}

	TEST(JitChain, BlocksThatLinkEachOtherAreDestroyedOnce)
	{
		ChainEnv env;
		JitBlockRuntimeData* a = env.compile(0x200);
		JitBlockRuntimeData* b = env.compile(0x400);
		ASSERT_TRUE(a && b);
		// The parents are entered by hand to form a cycle. Destroying $200 leads to $400, whose
		// parent is $200 again; the walk ends only if a block already being destroyed is not
		// entered a second time.
		a->addParent(0x400);
		b->addParent(0x200);
		env.dsp.memWriteP(0x200, Inc);
		EXPECT_EQ(env.chain().getBlock(0x200), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x400), nullptr);
		// Each kept once as a variant of its own address.
		EXPECT_EQ(env.chain().getSingleOpBlocks(0x200)->size(), 1u);
		EXPECT_EQ(env.chain().getSingleOpBlocks(0x400)->size(), 1u);
	}

	// --- Loop ends -----------------------------------------------------------------

	TEST(JitChain, LoopEndInsideABlockBeingCompiledWaitsForTheCompileToEnd)
	{
		ChainEnv env;
		// $200..$203 links $400, whose DO ends its loop at $202: the loop end
		// falls inside the parent while the parent is still being compiled.
		TestBlock parent;
		parent.words = 4;
		parent.instructions = 4;
		parent.link = 0x400;
		env.compiler.blocks[0x200] = parent;
		TestBlock doBlock{2, 1, JitBlockInfo::LoopInstruction};
		doBlock.loopStart = 0x400;
		// $202 is inside the parent's $200..$203. Destroying the parent at once would remove a
		// block whose compile is still on the stack, so the invalidation has to wait.
		doBlock.loopEnd = 0x202;
		env.compiler.blocks[0x400] = doBlock;

		env.chain().exec(0x200, false);
		// One call for the parent and one for the successor it links; the invalidated parent is
		// not compiled again within the same exec.
		EXPECT_EQ(env.compiler.calls, 2);
		// Invalidated once no compile was in progress any more.
		EXPECT_EQ(env.chain().getBlock(0x200), nullptr);
		EXPECT_EQ(env.chain().getFunc(0x200), &entryCompileAndRun);
		ASSERT_NE(env.chain().getBlock(0x400), nullptr);
		EXPECT_TRUE(env.jit().isLoopEnd(0x202));
		EXPECT_TRUE(env.chain().beingEmitted().empty());
		EXPECT_FALSE(env.jit().isFaulted());
	}

	TEST(JitChain, NewLoopEndDestroysABlockThatRunsOverIt)
	{
		ChainEnv env;
		TestBlock over;  // $11E..$120: runs over the loop end $120
		over.words = 3;
		over.instructions = 3;
		env.compiler.blocks[0x11E] = over;
		TestBlock exact;  // $21E..$21F, ends at $220 with the loop-end handling
		exact.words = 2;
		exact.instructions = 2;
		exact.terminationReason = JitBlockInfo::LoopEnd;
		env.compiler.blocks[0x21E] = exact;
		TestBlock plain = exact;  // $31E..$31F, ends at $320 without it
		plain.terminationReason = JitBlockInfo::Branch;
		env.compiler.blocks[0x31E] = plain;
		for (TWord a : {0x11Eu, 0x21Eu, 0x31Eu})
			ASSERT_NE(env.compile(a), nullptr);

		// The second argument is the first address after the loop. $11E..$120 contains $120 and
		// goes. $21E..$21F stops right before $220 and stays because it handles the loop end.
		// $31E..$31F stops at the same place relative to its loop but lacks that handling, so it
		// goes too.
		env.jit().addLoop(0x100, 0x120);
		env.jit().addLoop(0x200, 0x220);
		env.jit().addLoop(0x300, 0x320);
		EXPECT_EQ(env.chain().getBlock(0x11E), nullptr);
		EXPECT_NE(env.chain().getBlock(0x21E), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x31E), nullptr);
	}

	// --- Failed compiles ------------------------------------------------------------

	TEST(JitCompileFailure, AlwaysFailingCompileLogsOnceAndStopsTheDsp)
	{
		testsupport::LogCapture log;
		ChainEnv env;
		env.compiler.defaultBlock.failure = TestBlock::Failure::Throw;
		env.dsp.regs().pc = 0x200;
		// The first step reaches the compiler and fails. The other 999 must neither call it again
		// nor log again.
		for (int i = 0; i < 1000; ++i)
			env.dsp.exec();
		EXPECT_EQ(env.compiler.calls, 1);
		EXPECT_EQ(log.count("FATAL: code generation failed for PC 000200"), 1u);
		EXPECT_EQ(log.count("test compile failure"), 1u);
		EXPECT_TRUE(env.jit().isFaulted());
		EXPECT_EQ(env.jit().failedCompiles().count(0x200), 1u);
		// The entry still asks for a compile, so it is not the table that keeps later steps from
		// reaching the compiler.
		EXPECT_EQ(env.chain().getFunc(0x200), &entryCompileAndRun);
		// The failure happened inside a run, and the depth must return to zero even though that
		// run ended through an exception.
		EXPECT_EQ(env.jit().runtimeHolder().runDepth(), 0u);
	}

	struct FailureCase
	{
		const char* what;
		TestBlock::Failure failure;
		// Linking needs the parent in the tables before its code exists. A failure after that
		// point must also take back the table entries and the parent recorded in the successor.
		bool early;  // the block links a successor first, so it is installed early
	};

	TEST(JitCompileFailure, AFailedCompileLeavesEverythingAsBefore)
	{
		const FailureCase cases[] = {
			{"throw", TestBlock::Failure::Throw, false},
			{"asmjit error", TestBlock::Failure::AsmjitError, false},
			{"asmjit error after early installation", TestBlock::Failure::AsmjitError, true},
			{"refused after early installation", TestBlock::Failure::Refuse, true},
			{"unbound label at add after early installation", TestBlock::Failure::UnboundLabel, true},
		};
		for (const auto& c : cases)
		{
			testsupport::LogCapture log;
			ChainEnv env;
			// A loop recorded by the failing block must go with it.
			TestBlock failing;
			failing.failure = c.failure;
			failing.loopStart = 0x200;
			failing.loopEnd = 0x210;
			failing.terminationReason = JitBlockInfo::LoopInstruction;
			if (c.early)
				failing.link = 0x400;
			env.compiler.blocks[0x200] = failing;

			// Taken before the compile, so the later checks measure only what this compile used
			// and gave back.
			const size_t idleContexts = env.jit().idleEmitters();
			const uint64_t bytes = env.chain().getCodeBytes();

			EXPECT_EQ(env.compile(0x200), nullptr) << c.what;
			EXPECT_EQ(log.count("FATAL: code generation failed for PC 000200"), 1u) << c.what;
			EXPECT_TRUE(env.jit().isFaulted()) << c.what;
			EXPECT_EQ(env.chain().getBlock(0x200), nullptr) << c.what;
			EXPECT_EQ(env.chain().getFunc(0x200), &entryCompileAndRun) << c.what;
			EXPECT_TRUE(env.chain().beingEmitted().empty()) << c.what;
			// A loop left behind would go on cutting new blocks at $210 although no block holds
			// that loop.
			EXPECT_TRUE(env.jit().getLoops().empty()) << c.what;
			EXPECT_TRUE(env.jit().getLoopEnds().empty()) << c.what;
			// Every context came back: one per compile that was in progress.
			EXPECT_EQ(env.jit().idleEmitters(), idleContexts + (c.early ? 2 : 1)) << c.what;
			if (c.early)
			{
				// The successor compiled fine and stays, without the failed parent.
				JitBlockRuntimeData* child = env.chain().getBlock(0x400);
				ASSERT_NE(child, nullptr) << c.what;
				EXPECT_TRUE(child->parents.empty()) << c.what;
				EXPECT_EQ(env.chain().getCodeBytes(), bytes + child->codeSize) << c.what;
				EXPECT_EQ(env.jit().idleRuntimeData(), 1u) << c.what;  // the failed block's
			}
			else
			{
				EXPECT_EQ(env.chain().getCodeBytes(), bytes) << c.what;
				EXPECT_EQ(env.jit().idleRuntimeData(), 1u) << c.what;
			}
		}
	}

	TEST(JitCompileFailure, NoOwnPageForTheTablesIsAFailedCompile)
	{
		testsupport::LogCapture log;
		ChainEnv env;
		// Stands for the host failing to provide memory for a table page. Pages hold $4000
		// entries, so $8000 is the first entry of page 2.
		env.chain().cacheTable().refuseOwnPages = true;
		EXPECT_EQ(env.compile(0x8000), nullptr);
		EXPECT_TRUE(env.jit().isFaulted());
		// The page is requested before the compiler is called, so nothing has been generated that
		// would need undoing.
		EXPECT_EQ(env.compiler.calls, 0);
		EXPECT_EQ(env.chain().getFunc(0x8000), &entryCompileAndRun);
		EXPECT_FALSE(env.chain().cacheTable().hasOwnPage(2));
		// The shared page is still there to read.
		EXPECT_EQ(env.chain().cacheTable()[0x8000].block, nullptr);
	}

	// --- Tables -------------------------------------------------------------------------

	TEST(JitTables, OneCompileKeepsTheEntryTableWithinTwoPages)
	{
		ChainEnv env;
		ASSERT_NE(env.compile(0x200), nullptr);
		MmuArray<TJitFunc>& funcs = env.chain().funcTable();
		ASSERT_TRUE(funcs.isHostMapped());
		// The limit is two pages: $4000 entries of 8 bytes are 128 KiB each. The block at $200
		// needs an own copy of page 0 only.
		EXPECT_LE(funcs.residentBytes(), 256u * 1024);
		EXPECT_TRUE(funcs.hasOwnPage(0));
		EXPECT_FALSE(funcs.hasOwnPage(1));
	}

	TEST(JitTablesDeathTest, AWriteToAnUncoveredPageFaults)
	{
		// In this style the child process starts the test program anew instead of continuing from
		// a plain fork, which matters when other threads may be running.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		ChainEnv env;
		// Writing through the raw pointer goes around the table class, so no own page is provided
		// first and the write hits the shared default page.
		TJitFunc* table = env.chain().getFuncs();
		EXPECT_DEATH({ table[0x20000] = nullptr; }, "");
		// The shared default is untouched.
		EXPECT_EQ(table[0x20000], &entryCompileAndRun);
		EXPECT_EQ(table[0x24000], &entryCompileAndRun);
	}

	TEST(JitTables, WithoutHostMappingTheCoreFollowsTheGrownTable)
	{
		JitOptions options;
		// Without host mapping the table is an ordinary array that starts empty and grows to the
		// highest address compiled. Growth can move it, so the core's jitEntries pointer must be
		// updated each time.
		options.hostMappedTables = false;
		ChainEnv env(options);
		EXPECT_FALSE(env.chain().funcTable().isHostMapped());
		EXPECT_EQ(env.chain().getFuncCount(), 0u);

		env.dsp.regs().pc = 0x1000;
		env.dsp.exec();  // no entry yet: the Jit compiles through the chain
		EXPECT_EQ(env.jit().compileCount(), 1u);
		// Index $1000 needs at least $1001 entries; in the same way $8000 needs $8001 below.
		EXPECT_GE(env.chain().getFuncCount(), 0x1001u);
		EXPECT_EQ(env.block().jitEntries, env.chain().getFuncs());
		EXPECT_NE(env.block().jitEntries[0x1000], &entryCompileAndRun);

		env.chain().exec(0x8000, false);
		EXPECT_EQ(env.block().jitEntries, env.chain().getFuncs());
		EXPECT_GE(env.chain().getFuncCount(), 0x8001u);
		// $4000 was never compiled and lies in the part added by the second growth, so new entries
		// must be filled with the default and not left null.
		EXPECT_EQ(env.block().jitEntries[0x4000], &entryCompileAndRun);
		EXPECT_FALSE(env.jit().isFaulted());
	}
}
