// Loops of blocks whose links could not be made while they were compiled: a
// successor linked from a block still being emitted, or lying under one. The
// links are filled once the compile is done, so the loop goes round in
// generated code until the next event falls due; a successor rewritten under
// such a link is unlinked without taking its parent along.

#include "JitTestEnv.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"

#include "dsp/core/Dsp.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dsp56k;

namespace
{
	constexpr TWord SrZ = 0x04;
	constexpr TWord Nop = 0x000000;
	constexpr TWord MoveX0 = 0x245500;  // move #$55,x0

	constexpr TWord jmp(TWord to) { return 0x0C0000 | to; }
	constexpr TWord jne(TWord to) { return 0x0E2000 | to; }
	constexpr TWord jeq(TWord to) { return 0x0EA000 | to; }

	struct LinkEnv : jittest::JitEnv
	{
		LinkEnv() { jit().defaultConfig().waitLoopSkip = 0; }
		void place(TWord at, const std::vector<TWord>& words)
		{
			for (size_t i = 0; i < words.size(); ++i)
				dsp.memWriteP(at + static_cast<TWord>(i), words[i]);
		}
		JitBlockChain& chain() { return *jit().currentChain(); }
		// One entry of generated code at PC with the next event the given
		// number of cycles away; the cycles it ran (the cycle counter that
		// events are due on counts one per instruction).
		uint64_t runUntilEvent(uint64_t eventIn)
		{
			const TWord pc = dsp.regs().pc;
			const uint64_t before = dsp.getCycles();
			dsp.nextEventMark() = before + eventIn;
			jit().run(pc, chain().getFunc(pc));
			const uint64_t ran = dsp.getCycles() - before;
			dsp.nextEventMark() = 0;
			return ran;
		}
	};

	// $200: jne $204 / $201-$203: nop / $204: nop / $205: jmp $200. Compiled
	// from $200: $204 first (its jump back waits for $200), then $201, which
	// runs into $204 while $200, which links to $204, is still being emitted.
	const std::vector<TWord> fallIntoProgram = {jne(0x204), Nop, Nop, Nop, Nop, jmp(0x200)};
	// $200: nop / $201: jeq $210 / $202: nop / $203: jmp $201; $210 jumps to
	// itself. Compiled from $200, whose block covers $201: $203's jump lands
	// under a block being emitted, and $201 gets its own block only when the
	// jump first reaches it.
	const std::vector<TWord> coveredProgram = {Nop, jeq(0x210), Nop, jmp(0x201)};

	struct LoopCase
	{
		const char* what;
		const std::vector<TWord>* program;
		TWord sr;
		TWord head;     // where the loop gives way to a step
		uint64_t pass;  // instructions of one pass
	};

	TEST(JitLinkLoop, LoopOfBlocksLinkedAfterTheCompileGoesRoundUntilTheEvent)
	{
		const LoopCase cases[] = {
		    {"two blocks: the back edge to the block being emitted", &fallIntoProgram, 0x300, 0x200, 3},
		    {"three blocks: a fall-through into a block linked from one being emitted", &fallIntoProgram, 0x300 | SrZ, 0x200, 6},
		    {"two blocks: a jump back under a block being emitted", &coveredProgram, 0x300, 0x201, 3},
		};
		for (const LoopCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			LinkEnv env;
			env.place(0x200, *c.program);
			env.place(0x210, {jmp(0x210)});
			DspRegs& r = env.dsp.regs();
			r.pc = 0x200;
			r.sr = c.sr;
			env.jit().onModeChanged();
			// Compiles, and reaches the head's own block where a jump first
			// enters the middle of another.
			for (int i = 0; i < 4; ++i)
				env.dsp.exec();
			ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
			r.pc = c.head;
			const uint64_t compiles = env.jit().compileCount();

			// Round in generated code until the first pass that ends at or past
			// the event, then back to the step at the head.
			const uint64_t pass = c.pass;
			for (const uint64_t eventIn : {uint64_t(1), pass, pass + 1, 50 * pass - 1, uint64_t(1000)})
			{
				SCOPED_TRACE(eventIn);
				const uint64_t expected = (eventIn + pass - 1) / pass * pass;
				EXPECT_EQ(env.runUntilEvent(eventIn), expected);
				EXPECT_EQ(r.pc, c.head);
			}
			EXPECT_EQ(env.jit().compileCount(), compiles);

			// A pending interrupt lets the step in after one pass.
			env.dsp.injectInterrupt(0x0A);
			EXPECT_EQ(env.runUntilEvent(1000), pass);
			EXPECT_EQ(r.pc, c.head);
			EXPECT_FALSE(env.jit().isFaulted());
		}
	}

	TEST(JitLinkLoop, SuccessorRewrittenUnderADeferredLinkIsUnlinkedAndLinkedAgain)
	{
		// The three-block loop: $201 reaches $204 only through its deferred
		// link, $200 jumps to it directly.
		LinkEnv env;
		env.place(0x200, fallIntoProgram);
		DspRegs& r = env.dsp.regs();
		r.pc = 0x200;
		r.sr = 0x300 | SrZ;
		env.jit().onModeChanged();
		env.dsp.exec();
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		JitBlockRuntimeData* fall = env.chain().getBlock(0x201);
		const JitBlockRuntimeData* oldTail = env.chain().getBlock(0x204);
		ASSERT_NE(fall, nullptr);
		ASSERT_NE(oldTail, nullptr);
		ASSERT_EQ(fall->deferredNext, 0x204u);
		ASSERT_EQ(fall->deferredNextLink, reinterpret_cast<const void*>(oldTail->entry));

		// The tail is rewritten: the block that jumps to it directly goes with
		// it, the one linked through the slot stays with its slot emptied.
		env.place(0x204, {MoveX0});
		EXPECT_EQ(env.chain().getBlock(0x200), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x204), nullptr);
		ASSERT_EQ(env.chain().getBlock(0x201), fall);
		EXPECT_EQ(fall->deferredNextLink, nullptr);

		// Entered again, it comes back for the new tail, which runs as written
		// and is linked through the slot once compiled.
		r.x = 0;
		r.pc = 0x201;
		EXPECT_EQ(env.runUntilEvent(1000), 3u);
		EXPECT_EQ(r.pc, 0x204u);
		EXPECT_EQ(r.x & 0xFFFFFF, 0u);
		env.dsp.exec();
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		EXPECT_EQ(r.x & 0xFFFFFF, 0x550000u);
		const JitBlockRuntimeData* newTail = env.chain().getBlock(0x204);
		ASSERT_NE(newTail, nullptr);
		ASSERT_EQ(env.chain().getBlock(0x201), fall);
		EXPECT_EQ(fall->deferredNextLink, reinterpret_cast<const void*>(newTail->entry));
		EXPECT_EQ(newTail->parents.count(0x201), 1u);

		// The loop goes round the new tail in generated code.
		r.x = 0;
		r.pc = 0x200;
		env.dsp.exec();
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		r.pc = 0x200;
		const uint64_t pass = 6;
		EXPECT_EQ(env.runUntilEvent(10 * pass), 10 * pass);
		EXPECT_EQ(r.pc, 0x200u);
		EXPECT_EQ(r.x & 0xFFFFFF, 0x550000u);
	}

	TEST(JitLinkLoop, BlocksEndingAtADoAndAtItsLoopEndGoOnInGeneratedCode)
	{
		// $200: clr a / $201: do #3,$203 / $203: inc a / $204: inc b /
		// $205: jmp $200. The block that ends at the DO goes on into the body,
		// the body's last pass goes on to the code after it, and the jump goes
		// back: one entry runs pass after pass of the outer loop until the
		// event, where each way out returned to the step before.
		LinkEnv env;
		env.place(0x200, {0x200013, 0x060380, 0x000203, 0x000008, 0x000009, jmp(0x200)});
		DspRegs& r = env.dsp.regs();
		r.pc = 0x200;
		r.sr = 0x300;
		env.jit().onModeChanged();
		for (int i = 0; i < 4; ++i)
			env.dsp.exec();
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		ASSERT_NE(env.chain().getBlock(0x200), nullptr);
		ASSERT_NE(env.chain().getBlock(0x203), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x200)->firstLinkedAddress, 0x203u);
		EXPECT_EQ(env.chain().getBlock(0x203)->firstLinkedAddress, 0x204u);

		r.pc = 0x200;
		r.b = 0;
		const uint64_t compiles = env.jit().compileCount();
		const uint64_t ran = env.runUntilEvent(100);
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		EXPECT_GE(ran, 100u);
		EXPECT_LT(ran, 110u);
		EXPECT_GE(r.b >> 8, 10);  // outer passes; the accumulators are kept a byte up
		EXPECT_EQ(env.jit().compileCount(), compiles);
	}

	TEST(JitLinkLoop, OuterLoopEndInItsOwnBlockGoesBackToTheBodyInGeneratedCode)
	{
		// $200: do #100,$206 / $202: inc b / $203: do #3,$205 / $205: inc a /
		// $206: inc b / $207: jmp $207. The outer loop's end is a block of its
		// own after the inner loop's: its passes that go round go back to the
		// block at $202 in generated code, where each returned to the step.
		LinkEnv env;
		env.place(0x200, {0x066480, 0x000206, 0x000009, 0x060380, 0x000205, 0x000008, 0x000009, jmp(0x207)});
		DspRegs& r = env.dsp.regs();
		r.pc = 0x200;
		r.sr = 0x300;
		env.jit().onModeChanged();
		// Compiles every block and makes the first outer pass, giving way at
		// every way back with an event due at once.
		for (int i = 0; i < 20 && (i == 0 || r.pc != 0x202); ++i)
		{
			env.dsp.nextEventMark() = env.dsp.getCycles() + 1;
			env.dsp.exec();
		}
		env.dsp.nextEventMark() = 0;
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		ASSERT_EQ(r.pc, 0x202u);
		ASSERT_NE(env.chain().getBlock(0x206), nullptr);
		EXPECT_EQ(env.chain().getBlock(0x206)->secondLinkedAddress, 0x202u);

		const uint64_t compiles = env.jit().compileCount();
		const uint64_t bBefore = r.b >> 8;
		const uint64_t aBefore = r.a >> 8;
		const uint64_t ran = env.runUntilEvent(100);
		ASSERT_FALSE(env.jit().isFaulted()) << env.jit().faultReason();
		// Pass after pass until the event, then back to the step at the first
		// way back after it: the outer body's start or the inner loop's.
		EXPECT_GE(ran, 100u);
		EXPECT_LT(ran, 120u);
		EXPECT_TRUE(r.pc == 0x202u || r.pc == 0x205u) << r.pc;
		const uint64_t outerIncrements = (r.b >> 8) - bBefore;
		const uint64_t passes = outerIncrements / 2;
		EXPECT_GE(passes, 5u);
		const uint64_t inner = (r.a >> 8) - aBefore;
		if (r.pc == 0x202u)
			EXPECT_EQ(inner, 3 * passes);
		else
			EXPECT_TRUE(outerIncrements % 2 == 1 && inner > 3 * passes && inner < 3 * passes + 3) << inner;
		EXPECT_EQ(env.jit().compileCount(), compiles);
	}
}
