// Block emission on the real block compiler: counters, the PC preset, links
// between blocks and the back-edge test that lets the DSP step run, the end
// of a DO loop in generated code, the dispatch's words per instruction and
// the two ways an instruction without translation is handled.

#include "JitEmitHarness.h"
#include "JitTestEnv.h"

#include "support/LogCapture.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitOps.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Opcodes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <random>
#include <vector>

using namespace dsp56k;

namespace
{
	using Info = JitBlockInfo;

	constexpr TWord SrZ = 0x04;

	struct EmitEnv : jittest::JitEnv
	{
		void place(TWord at, const std::vector<TWord>& words)
		{
			for (size_t i = 0; i < words.size(); ++i)
				memory.set(MemArea_P, at + static_cast<TWord>(i), words[i]);
		}
		void start(TWord pc, TWord sr = 0x300)
		{
			dsp.regs().pc = pc;
			dsp.regs().sr = sr;
			jit().onModeChanged();
		}
		// The state `do #n,$203` at $1FF leaves (its emitter is not used): loop
		// body $201-$202, LA = $202, the loop start $201 and SR on the stack over
		// the saved LA:LC ($123:$45), PC at the loop start.
		void enterLoopBody(TWord lc, TWord sr)
		{
			DspRegs& r = dsp.regs();
			start(0x201, 0x300);
			r.sp = 2;
			r.sc = 2;
			r.ss[1] = (uint64_t(0x000123) << 24) | 0x000045;  // LA:LC before the loop
			r.ss[2] = (uint64_t(0x000201) << 24) | 0x000300;  // loop start : SR before the DO
			r.la = 0x202;
			r.lc = lc;
			r.sr = sr;
			jit().addLoop(0x1FF, 0x203);
		}
		JitBlockChain& chain() { return *jit().currentChain(); }
		uint32_t cyclesOf(TWord word)
		{
			Instruction f, s;
			dsp.opcodes().getInstructionTypes(word, f, s);
			return getCyclesPair(f, s, word);
		}
	};

	TEST(JitBlockEmit, OneNopBlockPresetsPcAndCountsOnce)
	{
		EmitEnv env;
		env.jit().defaultConfig().maxInstructionsPerBlock = 1;
		env.place(0x200, {0x000000, 0x000000});
		env.start(0x200);
		const uint64_t cycles = env.dsp.getCycles();
		const uint64_t instructions = env.block().instructions;
		env.dsp.exec();
		EXPECT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		EXPECT_EQ(env.dsp.regs().pc, 0x201u);
		EXPECT_EQ(env.dsp.getCycles(), cycles + 1);
		EXPECT_EQ(env.block().instructions, instructions + env.cyclesOf(0));
		const JitBlockRuntimeData* b = env.chain().getBlock(0x200);
		ASSERT_NE(b, nullptr);
		EXPECT_EQ(b->info.terminationReason, Info::InstructionLimit);
		EXPECT_EQ(b->executedInstructions, 1u);
	}

	TEST(JitBlockEmit, CountersAddEveryInstructionOfTheBlock)
	{
		EmitEnv env;
		// move #$12,x0; move x0,y1; nop; jmp $203
		env.place(0x200, {0x241200, 0x208700, 0x000000, 0x0C0203});
		env.start(0x200);
		const uint64_t cycles = env.dsp.getCycles();
		const uint64_t instructions = env.block().instructions;
		env.dsp.exec();
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		EXPECT_EQ(env.dsp.regs().pc, 0x203u);
		EXPECT_EQ(env.dsp.regs().x & 0xFFFFFF, 0x120000u);
		EXPECT_EQ(env.dsp.regs().y >> 24, 0x120000u);
		EXPECT_EQ(env.dsp.getCycles(), cycles + 4);
		EXPECT_EQ(env.block().instructions, instructions + env.cyclesOf(0x241200) + env.cyclesOf(0x208700) + env.cyclesOf(0) + env.cyclesOf(0x0C0203));
	}

	// nop; jne $203; jmp $200; jmp $203
	const std::vector<TWord> spinProgram = {0x000000, 0x0E2203, 0x0C0200, 0x0C0203};

	void expectLinksToBlocksWithCode(EmitEnv& env, std::initializer_list<TWord> starts)
	{
		for (TWord s : starts)
		{
			const JitBlockRuntimeData* b = env.chain().getBlock(s);
			if (!b || b->info.pc != s)
				continue;
			for (TWord linked : {b->firstLinkedAddress, b->secondLinkedAddress})
			{
				// A branch to the block's own start jumps inside its code.
				if (linked == Info::NoAddress || linked == s)
					continue;
				const JitBlockRuntimeData* c = env.chain().getBlock(linked);
				ASSERT_NE(c, nullptr) << std::hex << s << " links to " << linked;
				EXPECT_EQ(c->info.pc, linked);
				EXPECT_NE(c->entry, nullptr);
				EXPECT_EQ(c->parents.count(s), 1u);
			}
		}
	}

	TEST(JitBlockEmit, BranchNotTakenEndsSpinningAtTheJumpToItself)
	{
		EmitEnv env;
		env.place(0x200, spinProgram);
		env.start(0x200, 0x300);  // Z clear: jne is taken
		for (int i = 0; i < 10; ++i)
			env.dsp.exec();
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		EXPECT_EQ(env.dsp.regs().pc, 0x203u);
		expectLinksToBlocksWithCode(env, {0x200, 0x202, 0x203});
	}

	TEST(JitBlockEmit, LoopOfLinkedBlocksRunsAndLetsAnInterruptIn)
	{
		EmitEnv env;
		env.place(0x200, spinProgram);
		// The NMI vector loads X0 (a fast interrupt of two words).
		env.place(0x0A, {0x245500, 0x000000});
		env.start(0x200, 0x300 | SrZ);  // Z set: jne falls through, jmp $200 goes round
		for (int i = 0; i < 1000; ++i)
		{
			env.dsp.exec();
			ASSERT_TRUE(env.dsp.regs().pc == 0x200 || env.dsp.regs().pc == 0x202) << std::hex << env.dsp.regs().pc;
		}
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		EXPECT_TRUE(env.jit().failedCompiles().empty());
		expectLinksToBlocksWithCode(env, {0x200, 0x202, 0x203});

		// Running generated code directly (no hook call in front) with an
		// interrupt pending comes back after one pass round the loop.
		env.dsp.regs().x = 0;
		env.dsp.injectInterrupt(0x0A);
		const uint64_t before = env.dsp.getCycles();
		const TWord pc = env.dsp.regs().pc;
		env.jit().run(pc, env.chain().getFunc(pc));
		EXPECT_LE(env.dsp.getCycles() - before, 3u);

		// The next steps take it.
		env.dsp.exec();
		env.dsp.exec();
		EXPECT_EQ(env.dsp.regs().x & 0xFFFFFF, 0x550000u);
		EXPECT_FALSE(env.jit().isFaulted());
	}

	TEST(JitBlockEmit, BackEdgeLinkGivesWayToADueStep)
	{
		// $200: nop; jeq $210 / $210: jmp $200. Compiled from $210, the jump
		// back is linked ($200 is compiled under it); the jump forward links
		// through $200's deferred link, filled once $210 is in (it is being
		// compiled when $200 is). Only the back edge looks for a due step.
		EmitEnv env;
		env.place(0x200, {0x000000, 0x0EA210});
		env.place(0x210, {0x0C0200});
		env.place(0x0A, {0x245500, 0x000000});
		env.start(0x210, 0x300 | SrZ);
		env.dsp.exec();
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		const JitBlockRuntimeData* back = env.chain().getBlock(0x210);
		ASSERT_NE(back, nullptr);
		ASSERT_EQ(back->firstLinkedAddress, 0x200u);
		const JitBlockRuntimeData* head = env.chain().getBlock(0x200);
		ASSERT_NE(head, nullptr);
		EXPECT_EQ(head->deferredTarget, 0x210u);
		EXPECT_EQ(head->deferredLink, reinterpret_cast<const void*>(back->entry));
		EXPECT_EQ(back->parents.count(0x200), 1u);

		struct Case
		{
			const char* what;
			bool interrupt;
			bool eventDue;
			uint64_t cycles;  // what one entry at $210 runs
			TWord pc;
		};
		const Case cases[] = {
		    {"nothing due: round the loop until the event", false, false, 1000, 0x200},
		    {"an interrupt pending: back to the step", true, false, 1, 0x200},
		    {"the next peripheral event due: back to the step", false, true, 1, 0x200},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			env.dsp.regs().pc = 0x210;
			env.dsp.nextEventMark() = env.dsp.getCycles() + (c.eventDue ? 0 : 1000);
			if (c.interrupt)
			{
				env.dsp.regs().x = 0;
				env.dsp.injectInterrupt(0x0A);
			}
			const uint64_t before = env.dsp.getCycles();
			env.jit().run(0x210, env.chain().getFunc(0x210));
			EXPECT_EQ(env.dsp.getCycles() - before, c.cycles);
			EXPECT_EQ(env.dsp.regs().pc, c.pc);
			if (c.interrupt)
			{
				env.dsp.exec();
				env.dsp.exec();
				EXPECT_EQ(env.dsp.regs().x & 0xFFFFFF, 0x550000u);
			}
			env.dsp.exec();  // leaves the hook and the mark as the step keeps them
		}
		EXPECT_FALSE(env.jit().isFaulted());
	}

	TEST(JitBlockEmit, LinkGivingWayToADueStepLeavesTheConditionCodesInSr)
	{
		// $200: add x0,a; jmp $210 / $210: add x0,a; jmp $200. Compiled from
		// $210, which links back to $200. $200 writes every condition code
		// ADD sets before it reads one, so $210 need not make them for it; when
		// the back edge gives way to a due step, it must, as the step may take
		// an interrupt, which stacks SR.
		EmitEnv env;
		env.place(0x200, {0x200040, 0x0C0210});
		env.place(0x210, {0x200040, 0x0C0200});
		DspRegs& r = env.dsp.regs();
		env.start(0x210, 0x300 | SrZ);
		r.a = 0;
		r.x = 0x400000;
		// Compiled and run with the event due after the first pass round: $210,
		// $200, $210, then the back edge gives way.
		env.dsp.nextEventMark() = env.dsp.getCycles() + 3;
		env.jit().run(0x210, env.chain().getFunc(0x210));
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		ASSERT_EQ(env.chain().getBlock(0x210)->firstLinkedAddress, 0x200u);
		EXPECT_EQ(r.pc, 0x200u);
		// Three: A1 = $C00000, E and U set.
		EXPECT_EQ(static_cast<uint64_t>(r.a), uint64_t(0xC00000) << 32);
		EXPECT_EQ(r.sr & 0xFF, 0x30u);
		env.dsp.nextEventMark() = ~uint64_t(0);
	}

	TEST(JitBlockEmit, DoLoopEndingWithTheBlockRunsInsideIt)
	{
		// The state DO #3 leaves, LF set.
		EmitEnv env;
		env.place(0x1FF, {0x060380, 0x000202, 0x241200, 0x208700, 0x0C0203});  // do #3,$203; body; jmp $203
		DspRegs& r = env.dsp.regs();
		env.enterLoopBody(3, 0x8300);

		// The way out of the loop is linked: the jump after it runs too, and
		// gives way to the step due by then.
		const uint64_t before = env.dsp.getCycles();
		env.dsp.nextEventMark() = before + 6;
		env.jit().run(r.pc, env.chain().getFunc(r.pc));
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		const JitBlockRuntimeData* body = env.chain().getBlock(0x201);
		ASSERT_NE(body, nullptr);
		EXPECT_EQ(body->info.terminationReason, Info::LoopEnd);
		EXPECT_EQ(body->info.flags & Info::LoopBodyStart, Info::LoopBodyStart);
		EXPECT_EQ(body->firstLinkedAddress, 0x203u);

		EXPECT_EQ(r.pc, 0x203u);
		EXPECT_EQ(env.dsp.getCycles() - before, 7u);  // three passes in one entry, then the jump
		EXPECT_EQ(r.la, 0x123u);
		EXPECT_EQ(r.lc, 0x45u);
		EXPECT_EQ(r.sp, 0u);
		EXPECT_EQ(r.sc, 0u);
		EXPECT_EQ(r.sr, 0x300u);
	}

	TEST(JitBlockEmit, LoopLeftBetweenPassesLeavesItsConditionCodesInSr)
	{
		// do #10,$203 / add x0,a / nop: ADD writes every condition code it
		// sets before any pass reads one, so passes that go round keep them
		// pending. A pass that leaves for the DSP step (an event due, the exit
		// interval) must still leave them in SR: the step may take an
		// interrupt, which stacks SR.
		struct Case
		{
			const char* what;
			uint32_t exitInterval;
			uint64_t eventAfter;  // cycles from the entry; 0: none due
			TWord lc;             // after the entry
		};
		const Case cases[] = {
		    {"the next event due after the first pass", 0, 1, 9},
		    {"the next event due after the third pass", 0, 5, 7},
		    {"the exit interval", 4, 0, 8},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			EmitEnv env;
			env.jit().defaultConfig().inBlockLoopExitInterval = c.exitInterval;
			env.place(0x1FF, {0x060A80, 0x000202, 0x200040, 0x000000, 0x0C0203});
			DspRegs& r = env.dsp.regs();
			env.enterLoopBody(10, 0x8300 | SrZ);
			r.a = 0;
			r.x = 0x100000;

			env.dsp.nextEventMark() = c.eventAfter ? env.dsp.getCycles() + c.eventAfter : ~uint64_t(0);
			const TWord pc = r.pc;
			env.jit().run(pc, env.chain().getFunc(pc));
			ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
			EXPECT_EQ(r.pc, 0x201u);
			ASSERT_EQ(r.lc, c.lc);
			// A1 = (10 - LC) * $100000 (the register block keeps A shifted up by 8):
			// U set; Z, N, E, V and C clear.
			EXPECT_EQ(static_cast<uint64_t>(r.a), uint64_t(10 - c.lc) * 0x100000 << 32);
			EXPECT_EQ(r.sr & 0xFF, 0x10u);
			EXPECT_EQ(r.sr & ~0xFFu, 0x8300u);
		}
	}

	TEST(JitBlockEmit, InBlockLoopLeavesAtTheExitInterval)
	{
		EmitEnv env;
		env.jit().defaultConfig().inBlockLoopExitInterval = 4;
		env.place(0x1FF, {0x060380, 0x000202, 0x241200, 0x208700, 0x0C0203});
		DspRegs& r = env.dsp.regs();
		env.enterLoopBody(6, 0x8300);

		// LC 6 -> 5 -> 4: the pass that leaves LC a multiple of 4 returns.
		env.dsp.exec();
		EXPECT_EQ(r.pc, 0x201u);
		EXPECT_EQ(r.lc, 4u);
		// The next step goes on where it left.
		for (int i = 0; i < 4 && r.pc != 0x203; ++i)
			env.dsp.exec();
		EXPECT_EQ(r.pc, 0x203u);
		EXPECT_EQ(r.lc, 0x45u);
		EXPECT_FALSE(env.jit().isFaulted());
	}

	TEST(JitBlockEmit, EveryInstructionHasAnEmitterThatConsumesItsLength)
	{
		// Random words of every id of the table through a fresh instruction
		// emitter: none may lack an emitter (that would fail its block in a
		// real program), and each consumes exactly the words the table gives.
		std::mt19937 rng(21);
		jittest::EmitHarness h;
		const OpcodeLookup& lookup = h.env().dsp.opcodes();
		for (int32_t i = 0; i < static_cast<int32_t>(ResolveCache); ++i)
		{
			const Instruction id = static_cast<Instruction>(i);
			if (id == Parallel)
				continue;  // a marker without an encoding
			const OpcodeRow& row = getOpcodeRow(id);
			int tried = 0;
			for (int n = 0; n < 20000 && tried < 40; ++n)
			{
				TWord word = 0;
				for (int b = 0; b < 24; ++b)
				{
					const char c = row.pattern[b];
					const uint32_t bit = 1u << (23 - b);
					if (c == '1' || (c != '0' && (rng() & 1)))
						word |= bit;
				}
				Instruction f, s;
				lookup.getInstructionTypes(word, f, s);
				if (f != id && s != id)
					continue;
				++tried;
				h.begin();
				JitBlockRuntimeData rt;
				h.block().beginCompile(h.env().jit().currentChain(), &rt);
				JitOps ops(h.block(), rt);
				testing::internal::CaptureStderr();
				try
				{
					ops.emit(0x200, word, 0x000100);
					// REP and the instruction it repeats are one unit.
					if (id == Rep_xxx || id == Rep_S || id == Rep_aa || id == Rep_ea)
						EXPECT_GT(ops.getOpWordCount(), getInstructionLength(word, f, s)) << row.syntax << " $" << std::hex << word;
					else
						EXPECT_EQ(ops.getOpWordCount(), getInstructionLength(word, f, s)) << row.syntax << " $" << std::hex << word;
				}
				catch (const std::exception& e)
				{
					ADD_FAILURE() << row.syntax << " $" << std::hex << word << ": " << e.what();
				}
				testing::internal::GetCapturedStderr();
			}
			EXPECT_GT(tried, 0) << row.syntax;
		}
	}

	TEST(JitBlockEmit, NotImplementedInstructionReportsOnStandardError)
	{
		jittest::EmitHarness h;
		JitBlockRuntimeData rt;
		JitOps ops(h.block(), rt);
		testing::internal::CaptureStderr();
		ops.emit(0x200, 0x000003, 0);  // pflush
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** JIT errNotImplemented: opcode=$000003\n");
		EXPECT_EQ(ops.getOpWordCount(), 1u);
		EXPECT_EQ(ops.getInstruction(), Pflush);
	}

	TEST(JitBlockEmit, InstructionWithoutEmitterFailsItsBlockOnce)
	{
		testsupport::LogCapture log;
		EmitEnv env;
		// Every id and operand form has an emitter now: the compile throws what
		// the dispatch throws for an id without one, after emitting the block.
		env.place(0x200, {0x000000, 0x0BE081, 0x000000});  // nop; plock (r0); nop
		env.jit().setBlockCompiler([](JitBlock& block, JitBlockRuntimeData& rt, JitBlockChain& chain, TWord pc) -> bool
		                           {
			                           JitBlock::compile(block, rt, chain, pc);
			                           if (pc == 0x200)
				                           throw std::runtime_error(std::string("no emitter for ") + getOpcodeRow(Plock).syntax);
			                           return true;
		                           });
		env.start(0x200);
		for (int i = 0; i < 5; ++i)
			env.dsp.exec();
		EXPECT_TRUE(env.jit().isFaulted());
		EXPECT_EQ(env.jit().failedCompiles().count(0x200), 1u);
		EXPECT_EQ(log.count(std::string("FATAL: code generation failed for PC 000200: no emitter for ") + getOpcodeRow(Plock).syntax), 1u);
		EXPECT_EQ(env.chain().getBlock(0x200), nullptr);
	}

	TEST(JitBlockEmit, DispatchOfTheNoMoveForms)
	{
		struct Case
		{
			TWord word;
			int32_t instruction;
		};
		const Case cases[] = {
		    {0x000000, Nop},
		    {0x200000, InstructionCount},  // MOVE with no move and no ALU operation
		    {0x202000, InstructionCount},  // IFcc without an ALU byte
		    {0x241200, Movei},
		    {0x208700, Mover},
		};
		for (const Case& c : cases)
		{
			jittest::EmitHarness h;
			JitBlockRuntimeData rt;
			h.block().beginCompile(h.env().jit().currentChain(), &rt);
			JitOps ops(h.block(), rt);
			const size_t before = h.listing().size();
			ops.emit(0x200, c.word, 0);
			EXPECT_EQ(static_cast<int32_t>(ops.getInstruction()), c.instruction) << std::hex << c.word;
			EXPECT_EQ(ops.getOpWordCount(), 1u);
			if (c.instruction == Nop || c.instruction == InstructionCount)
			{
				EXPECT_EQ(h.listing().size(), before) << std::hex << c.word;
			}
			EXPECT_FALSE(h.block().dspRegPool().isParallelOp());
		}
	}
}

namespace
{
	TEST(JitBlockEmit, OutOfHostRegistersRetriesAsOneInstruction)
	{
		// The first compile at $200 finds every GP temporary taken: the block
		// (nop or tst a; move #1,a2; jmp $203) fails at its second instruction
		// and is compiled again as the first alone, with fresh pools. The
		// first instruction's code is taken back too (TST emits some; the
		// retry once aborted in asmjit's node removal there).
		for (const TWord firstWord : {TWord(0x000000), TWord(0x200003)})
		{
			SCOPED_TRACE(firstWord);
			testsupport::LogCapture log;
			EmitEnv env;
			env.place(0x200, {firstWord, 0x2A0100, 0x0C0203, 0x0C0203});
			int calls = 0;
			env.jit().setBlockCompiler([&](JitBlock& block, JitBlockRuntimeData& rt, JitBlockChain& chain, TWord pc)
			                           {
				                           ++calls;
				                           if (pc != 0x200 || calls != 1)
					                           return JitBlock::compile(block, rt, chain, pc);
				                           std::vector<TempGpReg> taken;
				                           for (size_t i = 0; i < JitBlock::initialGpTemps().size(); ++i)
					                           taken.emplace_back(block);
				                           const bool ok = JitBlock::compile(block, rt, chain, pc);
				                           for (TempGpReg& t : taken)
					                           t.release();
				                           // The retry refilled the pools; what the holders gave back
				                           // goes with the next compile's reset.
				                           block.gpPool().reset(JitBlock::initialGpTemps());
				                           return ok;
			                           });
			env.start(0x200);
			for (int i = 0; i < 4; ++i)
				env.dsp.exec();
			ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
			EXPECT_EQ(env.dsp.regs().pc, 0x203u);
			EXPECT_EQ(env.dsp.regs().a >> 56, 0x01u);
			const JitBlockRuntimeData* first = env.chain().getBlock(0x200);
			ASSERT_NE(first, nullptr);
			EXPECT_EQ(first->info.instructionCount, 1u);
			EXPECT_EQ(first->info.terminationReason, Info::InstructionLimit);
			EXPECT_EQ(log.count("Out of host registers in the block at 000200"), 1u);
		}
	}
}
