// Branches, calls, returns, hardware loops and the special instructions: the
// edge cases of targets and extension words, an a56 program with calls,
// returns and nested loops, and the instructions that must never end the
// process.

#include "HandlerTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using namespace dsp56k::test;

TEST(BranchHandlers, RelativeTargetsWrapAtTwentyFourBits)
{
	HandlerEnv env;
	env.run(0x100, {0x0d10c0, 0xffffff});  // bra -1
	EXPECT_EQ(env.regs().pc, 0x0000ffu);

	env.run(0x000, {0x0d10c0, 0xffffff});
	EXPECT_EQ(env.regs().pc, 0xffffffu);

	env.setFlag(SR_C, false);
	env.run(0x110, {0x0507d0});  // bcc (CC) with the 9-bit displacement -16
	EXPECT_EQ(env.regs().pc, 0x100u);
}

TEST(BranchHandlers, UntakenBranchesStillUseTheirWordsAndUpdates)
{
	HandlerEnv env;
	env.setFlag(SR_Z, false);
	env.run(0x100, {0x0d104a, 0x000040});  // beq +$40, not taken
	EXPECT_EQ(env.regs().pc, 0x102u);

	env.setFlag(SR_Z, true);
	env.run(0x100, {0x0d104a, 0x000040});  // taken
	EXPECT_EQ(env.regs().pc, 0x140u);

	env.setFlag(SR_Z, false);
	env.regs().r[0] = 0x40;
	env.run(0x100, {0x0ad8aa});  // jeq (r0)+, not taken
	EXPECT_EQ(env.regs().pc, 0x101u);
	EXPECT_EQ(env.regs().r[0], 0x41u);

	env.set("x0", 0x000020);
	env.run(0x100, {0x0cc4a5, 0x000010});  // brset #5,x0,+$10
	EXPECT_EQ(env.regs().pc, 0x110u);
	env.set("x0", 0);
	env.run(0x100, {0x0cc4a5, 0x000010});
	EXPECT_EQ(env.regs().pc, 0x102u);
}

TEST(BranchHandlers, CallsPushTheReturnAddressAndStatus)
{
	HandlerEnv env;
	env.regs().sp = 0;
	env.regs().sc = 0;
	env.run(0x100, {0x0d1080, 0x000100});  // bsr +$100
	EXPECT_EQ(env.regs().pc, 0x200u);
	EXPECT_EQ(env.regs().sp, 1u);
	EXPECT_EQ((env.regs().ss[1] >> 24) & 0xffffff, 0x102u);

	env.run(0x200, {0x00000c});  // rts
	EXPECT_EQ(env.regs().pc, 0x102u);
	EXPECT_EQ(env.regs().sp, 0u);
	EXPECT_EQ(env.regs().sc, 0u);

	// RTI restores SR, drops deferred condition codes and ends the interrupt.
	env.regs().sp = 1;
	env.regs().ss[1] = (uint64_t(0x345) << 24) | 0x0c0305;
	env.dsp.coreBlock().ccrPending = 0x38;
	env.run(0x200, {0x000004});
	EXPECT_EQ(env.regs().pc, 0x345u);
	EXPECT_EQ(env.regs().sr, 0x0c0305u);
	EXPECT_EQ(env.dsp.coreBlock().ccrPending, 0u);
	EXPECT_EQ(env.dsp.getProcessingMode(), uint32_t(ProcessingMode_FastInterruptDone));
	EXPECT_EQ(env.dsp.getExecHook(), &DSP::execInterruptDone);
}

TEST(LoopHandlers, NestedLoopsCallsAndReturnsFromAnAssembledProgram)
{
	// BRKcc is a DSP56300 word: brkeq = $00021A.
	HandlerEnv env;
	const auto& prog = env.load(R"(
        org p:0
        move #>1,x0
        move #>4,y0
        move #>3,y1
        clr a
        clr b
        do #100,outer
        clr a
        do #10,inner
        add x0,a
        cmp y0,a
        dc $00021A
        nop
inner
        add x0,b
        cmp y1,b
        jne outer_last
        enddo
outer_last
        nop
outer
        jsr setup
        andi #$00,ccr
        ori #$04,ccr
        jsr isr
        movec sr,x1
done    jmp done
setup    move #>$55,y1
        ori #$01,ccr
        rts
isr     ori #$0b,ccr
        rti
)");
	ASSERT_TRUE(prog.ok) << prog.output;

	// The words the test relies on.
	ASSERT_EQ(prog.p.at(0x08), 0x066480u);  // do #100,$16
	ASSERT_EQ(prog.p.at(0x09), 0x000016u);
	ASSERT_EQ(prog.p.at(0x0b), 0x060a80u);  // do #10,$10
	ASSERT_EQ(prog.p.at(0x0c), 0x000010u);
	ASSERT_EQ(prog.p.at(0x0f), 0x00021au);  // brkeq
	ASSERT_EQ(prog.p.at(0x15), 0x00008cu);  // enddo
	ASSERT_EQ(prog.p.at(0x1d), 0x0445b9u);  // movec sr,x1
	ASSERT_EQ(prog.p.at(0x25), 0x000004u);  // rti

	ASSERT_TRUE(env.runToSymbol("done", 10000));

	EXPECT_EQ(env.get("a"), 0x00000004000000ull);  // each inner loop broke at 4
	EXPECT_EQ(env.get("b"), 0x00000003000000ull);  // the ENDDO left the outer loop after 3
	EXPECT_EQ(env.regs().y >> 24, 0x55u);      // the setupoutine ran
	EXPECT_EQ(env.get("x1"), 0xc00304u);           // RTI restored the SR saved by the call
	EXPECT_EQ(env.regs().sp, 0u);
	EXPECT_EQ(env.regs().sc, 0u);
	EXPECT_EQ(env.regs().la, 0u);
	EXPECT_EQ(env.regs().lc, 0u);
	EXPECT_FALSE((env.regs().sr >> SR_LF) & 1);
}

TEST(LoopHandlers, LoopCountsAndRelativeLoopAddresses)
{
	{
		HandlerEnv env;  // DO #0 with SC clear: straight past the loop
		env.regs().sp = 0;
		env.run(0x100, {0x060080, 0x000110});
		EXPECT_EQ(env.regs().pc, 0x111u);
		EXPECT_EQ(env.regs().sp, 0u);
		EXPECT_FALSE((env.regs().sr >> SR_LF) & 1);
	}
	{
		HandlerEnv env;  // DO #0 with SC set: 65536 passes
		env.set("a", 0);
		env.regs().sr |= 1u << SR_SC;
		env.load(0x100, {0x060080, 0x000102, 0x000008, 0x000000});
		env.regs().pc = 0x100;
		ASSERT_TRUE(env.runUntil(0x103, 70000));  // a pass per step, PC inside the loop until it ends
		EXPECT_EQ(env.steps, 1u + 0x10000u);
		EXPECT_EQ(env.get("a"), 0x00000000010000ull);
	}
	{
		HandlerEnv env;  // DOR #3: the loop address is relative to the DOR
		env.set("a", 0);
		env.load(0x100, {0x060390, 0x000002, 0x000008, 0x000000});
		env.regs().pc = 0x100;
		ASSERT_TRUE(env.runUntil(0x103, 100));
		EXPECT_EQ(env.steps, 4u);
		EXPECT_EQ(env.get("a"), 0x00000000000003ull);
		EXPECT_EQ(env.regs().sp, 0u);
	}
}

TEST(ControlHandlers, StatusImmediates)
{
	HandlerEnv env;
	env.setFlag(SR_C, true);
	env.dsp.coreBlock().ccrPendingResult = int64_t(0x80) << 56;
	env.dsp.coreBlock().ccrPending = 0x38;
	env.run(0x100, {0x00feb9});  // andi #$fe,ccr
	EXPECT_EQ(env.dsp.coreBlock().ccrPending, 0u);
	EXPECT_FALSE((env.regs().sr >> SR_C) & 1);
	EXPECT_TRUE((env.regs().sr >> SR_N) & 1);  // resolved before the AND

	env.regs().sr = 0;
	env.run(0x100, {0x0003f8});  // ori #$03,mr
	EXPECT_EQ(env.regs().sr, 0x000300u);
}

TEST(ControlHandlers, SpecialInstructionsNeverEndTheProcess)
{
	HandlerEnv env;
	testsupport::LogCapture log;

	env.run(0x123, {0x000087});  // stop
	EXPECT_EQ(env.regs().pc, 0x123u);
	env.step();
	EXPECT_EQ(env.regs().pc, 0x123u);
	EXPECT_EQ(log.count("STOP instruction at PC 000123"), 1u) << "logged when the core stops";

	env.setFlag(SR_C, false);
	env.run(0x100, {0x000300});  // debugcc (CC: true)
	EXPECT_EQ(log.count("Entering DEBUG mode because condition is met"), 1u);
	EXPECT_EQ(log.count("Entering DEBUG mode"), 2u);
	EXPECT_EQ(env.regs().pc, 0x101u);

	env.run(0x100, {0x000308});  // debugcs (false)
	EXPECT_EQ(log.count("Entering DEBUG mode"), 2u);

	env.run(0x100, {0x000200});  // debug
	env.run(0x100, {0x000006});  // trap
	env.run(0x100, {0x000010});  // trapcc
	env.run(0x100, {0x000005});  // illegal
	EXPECT_EQ(env.regs().pc, 0x101u);

	ASSERT_EQ(env.dsp.opcodes().findNonParallel(0x000007)->id, Illegal);
	const DspRegs before = env.regs();
	env.run(0x100, {0x000007});  // an undecodable word: no effect
	EXPECT_EQ(env.regs().a, before.a);
	EXPECT_EQ(env.regs().sr, before.sr);
	EXPECT_EQ(env.regs().pc, 0x101u);
}

TEST(ControlHandlers, CacheInstructions)
{
	HandlerEnv env;
	env.regs().r[0] = 0x000123;
	env.run(0x100, {0x0be081});  // plock (r0)
	const InstructionCache& cache = env.dsp.getInstructionCache();
	EXPECT_EQ(cache.tag(0), 0x000100u);
	EXPECT_TRUE(cache.locked(0));

	env.run(0x100, {0x000002});  // pfree
	EXPECT_FALSE(cache.locked(0));

	testing::internal::CaptureStderr();
	env.run(0x100, {0x0ae081});  // punlock (r0)
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("*** DSP errNotImplemented: PUNLOCK at PC $000100"), std::string::npos) << err;
	EXPECT_EQ(env.regs().pc, 0x101u);
}
