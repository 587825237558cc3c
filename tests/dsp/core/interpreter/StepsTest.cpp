// Every interpreter step returns: DO loops resume from the DSP's own loop
// state (LA, LC, LF, FV, the system stack) one instruction per step, whatever
// the body does; the interrupt service runs a vector's code on the
// interpreter, takes a ring entry only when there is one, and turns a
// subroutine call into a long interrupt; a REP of an instruction that logs
// leaves one line.

#include "HandlerTestEnv.h"

#include "dsp/peripherals/HDI08.h"
#include "dsp/peripherals/Peripherals.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dsp56k;
using testsupport::DspFixture;

namespace
{
	constexpr uint32_t LF = 1u << SR_LF;
	constexpr uint32_t FV = 1u << SR_FV;

	// An executor that runs each DSP::exec on the interpreter: the fetch the
	// fixture's step uses, after the hook that DSP::exec has already called.
	class InterpretingJit final : public IJit
	{
	public:
		explicit InterpretingJit(DSP& dsp) : m_dsp(dsp) {}
		void exec(TWord, TJitFunc) override { m_dsp.interpretOne(); }
		void onModeChanged() override {}
		void checkModeChange() override { ++modeChecks; }
		void notifyProgramMemWrite(TWord) override {}

		int modeChecks = 0;

	private:
		DSP& m_dsp;
	};

	struct InterpretedCore
	{
		InterpretedCore()
			: memory(validator, DspFixture::PSize, DspFixture::XYSize, DspFixture::BridgeAddress)
			, dsp(memory, &x, &y, [this](DSP& d) { auto j = std::make_unique<InterpretingJit>(d); jit = j.get(); return j; })
		{
			dsp.regs().sr &= ~(3u << SR_I0);  // vectors from $10 up are taken
		}

		void load(TWord address, std::initializer_list<TWord> words)
		{
			for (TWord w : words)
				dsp.memWriteP(address++, w);
		}

		DefaultMemoryValidator validator;
		Memory memory;
		testsupport::RecordingPeripherals x;
		PeripheralsNop y;
		InterpretingJit* jit = nullptr;
		DSP dsp;
	};

	// Programs whose single step used to run the whole loop, or never return.
	struct NeverEndingLoop
	{
		const char* name;
		std::vector<TWord> words;  // from P:0
		TWord lowPc, highPc;       // PC stays in [lowPc, highPc] after every step
	};

	const NeverEndingLoop neverEnding[] = {
		{"a DO FOREVER main loop", {0x000203, 0x000002, 0x000000}, 2, 2},
		{"a DO whose body never reaches its last address (jmp *)", {0x060580, 0x000003, 0x0C0002, 0x000000}, 2, 2},
		{"a DO whose body polls a bit that never sets (jclr #0,x:$ffffc3,*)", {0x060580, 0x000004, 0x0A8380, 0x000002, 0x000000}, 2, 2},
		{"a DO around WAIT", {0x060380, 0x000003, 0x000086, 0x000000}, 2, 2},
		{"a DO around STOP", {0x060380, 0x000003, 0x000087, 0x000000}, 2, 2},
	};

	class NeverEndingLoops : public testing::TestWithParam<NeverEndingLoop>
	{
	};
}

TEST_P(NeverEndingLoops, EveryStepReturnsWithPcInsideTheLoop)
{
	const NeverEndingLoop& c = GetParam();
	test::HandlerEnv f;
	TWord a = 0;
	for (TWord w : c.words)
		f.dsp.memWriteP(a++, w);
	f.regs().pc = 0;
	f.step();  // the DO

	for (int i = 0; i < 10000; ++i)
	{
		f.step();
		ASSERT_GE(f.regs().pc, c.lowPc) << "after step " << f.steps;
		ASSERT_LE(f.regs().pc, c.highPc) << "after step " << f.steps;
	}
	EXPECT_EQ(f.regs().sp, 2u) << "the loop's two stack entries stay";
	EXPECT_TRUE(f.regs().sr & LF);
}

INSTANTIATE_TEST_SUITE_P(Steps, NeverEndingLoops, testing::ValuesIn(neverEnding),
                         [](const testing::TestParamInfo<NeverEndingLoop>& i) { return "Case" + std::to_string(i.index); });

TEST(Steps, ADoBodyThatRunsItsOwnDoAgainKeepsPushingTheStack)
{
	// do #1,$2 ; jmp $0: every pass starts the loop once more.
	test::HandlerEnv f;
	f.load(0, {0x060180, 0x000002, 0x0C0000});
	f.regs().pc = 0;
	f.set("la", 0x123);
	f.set("lc", 0x456);

	for (int i = 0; i < 10000; ++i)
	{
		f.step();
		ASSERT_LE(f.regs().pc, 2u);
	}

	// 5,000 DOs, two entries each, SP counting on and the entries wrapping at 16.
	const DspRegs& r = f.regs();
	EXPECT_EQ(r.sp, 10000u);
	EXPECT_EQ(r.sc, uint8_t(10000 & 0xFF));
	EXPECT_EQ(r.la, 2u);
	EXPECT_EQ(r.lc, 1u);
	EXPECT_EQ(r.ss[10000 & 15] >> 24, 2u) << "the loop start";
	EXPECT_EQ(r.ss[9999 & 15], (uint64_t(2) << 24) | 1) << "the LA and LC of the DO before";
	EXPECT_EQ(f.dsp.getCycles(), 10000u);
}

TEST(Steps, EachPassEndsAtTheInstructionAtLa)
{
	// do #3,lend ; add x0,a ; add x0,b ; lend: a step per instruction, LC
	// counted down when the instruction at LA falls through.
	test::HandlerEnv f;
	f.load("\torg p:0\n\tdo #3,lend\n\tadd x0,a\n\tadd x0,b\nlend\ndone\n\tnop\n");
	f.set("x0", 1);

	struct After
	{
		TWord pc, lc;
		bool lf;
	};
	const After trace[] = {
		{2, 3, true}, {3, 3, true}, {2, 2, true}, {3, 2, true}, {2, 1, true}, {3, 1, true}, {4, 0, false},
	};
	for (const After& t : trace)
	{
		f.step();
		EXPECT_EQ(f.regs().pc, t.pc) << "step " << f.steps;
		EXPECT_EQ(f.regs().lc, t.lc) << "step " << f.steps;
		EXPECT_EQ((f.regs().sr & LF) != 0, t.lf) << "step " << f.steps;
	}
	EXPECT_EQ(f.get("a"), 0x00000003000000ull);
	EXPECT_EQ(f.get("b"), 0x00000003000000ull);
	EXPECT_EQ(f.regs().sp, 0u);
	EXPECT_EQ(f.dsp.getCycles(), 7u);
}

TEST(Steps, ADoForeverMainLoopTakesHostPortWordsSentBetweenSteps)
{
	Peripherals56362 periph;
	PeripheralsNop nop;
	DspFixture f(periph, nop);
	testsupport::LogCapture log;
	const auto& prog = f.load(R"(
	org p:0
	dc $000203
	dc lend-1
poll
	jclr #0,x:$ffffc3,poll
	movep x:$ffffc6,x0
	move x0,x:(r0)+
lend
)");
	ASSERT_TRUE(prog.ok) << prog.output;
	ASSERT_EQ(prog.p.at(2), 0x0A8380u);  // jclr #0,x:$ffffc3
	ASSERT_EQ(prog.p.at(4), 0x084406u);  // movep x:$ffffc6,x0

	HDI08& hdi = periph.getHDI08();
	auto stepAndCheck = [&](int n) {
		for (int i = 0; i < n; ++i)
		{
			f.step();
			ASSERT_GE(f.regs().pc, 2u);
			ASSERT_LE(f.regs().pc, 5u);
		}
	};

	stepAndCheck(1000);
	EXPECT_EQ(f.regs().r[0], 0u) << "nothing to take yet";

	const uint32_t first = 0x123456;
	hdi.writeRX(&first, 1);
	stepAndCheck(1000);
	EXPECT_EQ(f.x(0), 0x123456u);
	EXPECT_EQ(f.regs().r[0], 1u);

	const uint32_t second = 0xABCDEF;
	hdi.writeRX(&second, 1);
	stepAndCheck(1000);
	EXPECT_EQ(f.x(1), 0xABCDEFu);
	EXPECT_EQ(f.regs().r[0], 2u);
	EXPECT_EQ(f.regs().sp, 2u);
	EXPECT_EQ(f.regs().sr & (LF | FV), LF | FV);
	EXPECT_FALSE(log.contains("Empty read"));
}

TEST(Steps, ADoInAVectorIsServedOnceAndLeavesTheRingEmpty)
{
	// Vector $10: do #1,$11. Main program: a jump to itself at $200.
	InterpretedCore c;
	c.load(0x10, {0x060180, 0x000011});
	c.load(0x200, {0x0C0200});
	c.dsp.regs().pc = 0x200;
	c.dsp.exec();

	c.dsp.injectInterrupt(0x10);
	for (int i = 0; i < 100; ++i)
		c.dsp.exec();
	EXPECT_EQ(c.dsp.getPendingInterruptReadIndex(), 1u);
	EXPECT_EQ(c.dsp.getPendingInterruptWriteIndex(), 1u);
	EXPECT_EQ(c.dsp.getExecHook(), c.dsp.getPeripheralExec());
	EXPECT_EQ(c.dsp.regs().sp, 2u) << "the vector's DO ran once";
	EXPECT_EQ(c.dsp.regs().ss[2] >> 24, 0x200u) << "its loop start is the interrupted program's PC";
	EXPECT_EQ(c.dsp.regs().pc, 0x200u);

	c.dsp.injectInterrupt(0x10);
	for (int i = 0; i < 100; ++i)
		c.dsp.exec();
	EXPECT_EQ(c.dsp.getPendingInterruptReadIndex(), 2u);
	EXPECT_EQ(c.dsp.getPendingInterruptWriteIndex(), 2u);
	EXPECT_EQ(c.dsp.regs().sp, 4u) << "the second injection was served";
}

TEST(Steps, TheInterruptServiceTakesNothingFromAnEmptyRing)
{
	InterpretedCore c;
	c.load(0x200, {0x0C0200});
	c.dsp.regs().pc = 0x200;
	c.dsp.coreBlock().execHook = &DSP::execInterrupts;  // installed, but nothing pending
	c.dsp.exec();
	EXPECT_EQ(c.dsp.getPendingInterruptReadIndex(), 0u);
	EXPECT_EQ(c.dsp.getPendingInterruptWriteIndex(), 0u);
	EXPECT_EQ(c.dsp.getExecHook(), c.dsp.getPeripheralExec());
	EXPECT_EQ(c.dsp.getProcessingMode(), uint32_t(ProcessingMode_Default));

	c.dsp.injectInterrupt(0x30);
	EXPECT_EQ(c.dsp.pendingInterruptCount(), 1u);
}

TEST(Steps, AVectorsTwoWordsRunAsAFastInterruptOnTheInterpreter)
{
	// Vector $12: inc a ; inc b (one word each). PC returns to the program.
	InterpretedCore c;
	c.load(0x12, {0x000008, 0x000009});
	c.load(0x200, {0x000000, 0x0C0200});
	c.dsp.regs().pc = 0x200;
	c.dsp.injectInterrupt(0x12);

	c.dsp.exec();  // the interrupt, then the nop at $200
	EXPECT_EQ(c.dsp.regs().a, int64_t(1) << 8);
	EXPECT_EQ(c.dsp.regs().b, int64_t(1) << 8);
	EXPECT_EQ(c.dsp.regs().pc, 0x201u);
	EXPECT_EQ(c.dsp.getProcessingMode(), uint32_t(ProcessingMode_FastInterruptDone));
	EXPECT_EQ(c.dsp.getExecHook(), &DSP::execInterruptDone);
	EXPECT_EQ(c.dsp.getCycles(), 3u);

	c.dsp.exec();
	EXPECT_EQ(c.dsp.getProcessingMode(), uint32_t(ProcessingMode_Default));
	EXPECT_EQ(c.dsp.getExecHook(), c.dsp.getPeripheralExec());
	EXPECT_EQ(c.dsp.regs().sp, 0u);
}

TEST(Steps, ASubroutineCallInAVectorMakesALongInterruptThatRtiEnds)
{
	// Vector $14: jsr $300. $300: inc a ; rti. The program: nop ; jmp $201.
	InterpretedCore c;
	c.load(0x14, {0x0BF080, 0x000300});
	c.load(0x300, {0x000008, 0x000004});
	c.load(0x200, {0x000000, 0x0C0201});
	c.dsp.regs().pc = 0x201;
	c.dsp.regs().sr |= (1u << SR_S0) | LF;
	const TWord srBefore = c.dsp.regs().sr;

	c.dsp.injectInterrupt(0x14);
	c.dsp.exec();  // the JSR at the vector, then inc a
	EXPECT_EQ(c.dsp.getProcessingMode(), uint32_t(ProcessingMode_LongInterrupt));
	EXPECT_EQ(c.dsp.getExecHook(), &DSP::execNothing);
	EXPECT_EQ(c.jit->modeChecks, 1);
	EXPECT_EQ(c.dsp.regs().sp, 1u);
	EXPECT_EQ(c.dsp.regs().ss[1], (uint64_t(0x201) << 24) | srBefore) << "the interrupted PC and SR";
	EXPECT_EQ(c.dsp.regs().sr & ((1u << SR_S0) | LF), 0u) << "no scaling and no loop inside the interrupt";
	EXPECT_EQ(c.dsp.regs().pc, 0x301u);
	EXPECT_EQ(c.dsp.regs().a, int64_t(1) << 8);

	c.dsp.injectInterrupt(0x30);  // waits while the long interrupt runs
	c.dsp.exec();                 // rti
	EXPECT_EQ(c.dsp.regs().pc, 0x201u);
	EXPECT_EQ(c.dsp.regs().sr, srBefore);
	EXPECT_EQ(c.dsp.getExecHook(), &DSP::execInterruptDone);
	EXPECT_EQ(c.dsp.pendingInterruptCount(), 1u);
}

TEST(Steps, ARepOfAnInstructionThatLogsLeavesOneLine)
{
	test::HandlerEnv f;
	testsupport::LogCapture log;

	// rep #100 ; move x:(r0)+,x0 with R0 beyond X memory, then the same move once.
	f.load(0, {0x0664A0, 0x44D800, 0x44D800, 0x000000});
	f.set("r0", 0x50000);
	f.regs().pc = 0;
	f.step();
	EXPECT_EQ(f.regs().r[0], 0x50064u) << "every pass ran";
	EXPECT_EQ(log.count("Memory Read"), 1u);
	EXPECT_EQ(f.dsp.getCycles(), 101u);

	f.step();
	EXPECT_EQ(log.count("Memory Read"), 2u) << "after the REP the log is open again";

	// rep #20 ; punlock (r0): one report, on the log and on standard error.
	log.clear();
	f.load(0x10, {0x0614A0, 0x0AE081});
	f.regs().pc = 0x10;
	testing::internal::CaptureStderr();
	f.step();
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(log.count("Not Implemented: PUNLOCK"), 1u);
	size_t reports = 0;
	for (size_t at = err.find("errNotImplemented"); at != std::string::npos; at = err.find("errNotImplemented", at + 1))
		++reports;
	EXPECT_EQ(reports, 1u) << err;
}
