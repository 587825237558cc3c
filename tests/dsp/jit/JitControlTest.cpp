// Control instructions on the real block compiler: a subroutine call in
// vector code turns a fast interrupt into a long one (and RTI ends it), a DO
// in vector code pushes its own loop start, STOP logs and stands the core's
// clock until reset, WAIT hands the thread back after one bounded slice, and
// the instructions that would break into a debugger run as calls that return.

#include "JitTestEnv.h"

#include "support/LogCapture.h"

#include "dsp/jit/Jit.h"

#include "dsp/core/Dsp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr uint32_t LongInterruptClears = (1u << SR_S0) | (1u << SR_S1) | SR_LF_MASK | SR_FV_MASK | SR_SA_MASK;

	struct ControlEnv : jittest::JitEnv
	{
		void place(TWord at, const std::vector<TWord>& words)
		{
			for (size_t i = 0; i < words.size(); ++i)
				memory.set(MemArea_P, at + static_cast<TWord>(i), words[i]);
		}
		void start(TWord pc, TWord sr)
		{
			dsp.regs().pc = pc;
			dsp.regs().sr = sr;
			jit().onModeChanged();
		}
		void expectNoFault() { EXPECT_FALSE(jit().isFaulted()) << jit().faultReason(); }
	};

	constexpr TWord JmpSelf200 = 0x0C0200;  // jmp $200
	constexpr TWord JmpSelf300 = 0x0C0300;  // jmp $300
	constexpr TWord Rti = 0x000004;

	// BSR xxxx, BSR xxx and JSR xxx to $300 from the address `at`.
	std::vector<TWord> callTo300(Instruction form, TWord at)
	{
		switch (form)
		{
		case Bsr_xxxx: return {0x0D1080, (0x300 - at) & 0xFFFFFF};
		case Jsr_xxx: return {0x0D0300};
		default: break;
		}
		return {};
	}

	struct CallCase
	{
		Instruction form;
		TWord length;
	};

	const CallCase callCases[] = {{Bsr_xxxx, 2}, {Jsr_xxx, 1}};

	TEST(JitControl, SubroutineCallInAVectorMakesTheInterruptLongAndRtiEndsIt)
	{
		for (const CallCase& c : callCases)
		{
			SCOPED_TRACE(getOpcodeRow(c.form).syntax);
			ControlEnv env;
			const TWord vector = 0x10;
			env.place(0x200, {JmpSelf200});
			env.place(vector, callTo300(c.form, vector));
			// The subroutine spins until the test puts its RTI there.
			env.place(0x300, {JmpSelf300});

			// Scaling, sixteen-bit arithmetic and a loop of the interrupted program.
			const TWord sr = (1u << SR_S0) | SR_LF_MASK | SR_FV_MASK | SR_SA_MASK | 0x05;
			env.start(0x200, sr);
			env.dsp.regs().la = 0x123;
			env.dsp.regs().sp = 3;
			env.dsp.regs().sc = 3;
			env.dsp.exec();
			ASSERT_EQ(env.dsp.regs().pc, 0x200u);

			env.dsp.injectInterrupt(vector);
			env.dsp.exec();
			env.expectNoFault();
			const DspRegs& r = env.dsp.regs();
			EXPECT_EQ(r.pc, 0x300u);
			EXPECT_EQ(r.sp, 4u);
			EXPECT_EQ(r.sc, 4u);
			// The interrupted program's address, not the word after the call.
			EXPECT_EQ(r.ss[4], (uint64_t(0x200) << 24) | sr);
			EXPECT_EQ(r.sr, sr & ~LongInterruptClears);
			EXPECT_EQ(env.dsp.getProcessingMode(), ProcessingMode_LongInterrupt);
			EXPECT_EQ(env.dsp.getExecHook(), &DSP::execNothing);

			// The subroutine's RTI returns there with the whole SR.
			env.dsp.memWriteP(0x300, Rti);
			env.dsp.exec();
			env.expectNoFault();
			EXPECT_EQ(r.pc, 0x200u);
			EXPECT_EQ(r.sr, sr);
			EXPECT_EQ(r.sp, 3u);
			EXPECT_EQ(env.dsp.getProcessingMode(), ProcessingMode_FastInterruptDone);
			EXPECT_EQ(env.dsp.getExecHook(), &DSP::execInterruptDone);
		}
	}

	TEST(JitControl, SubroutineCallAtOrAbove100PushesTheWordAfterIt)
	{
		for (const CallCase& c : callCases)
		{
			SCOPED_TRACE(getOpcodeRow(c.form).syntax);
			ControlEnv env;
			env.place(0x100, callTo300(c.form, 0x100));
			env.place(0x300, {JmpSelf300});
			const TWord sr = (1u << SR_S0) | SR_LF_MASK | SR_SA_MASK | 0x05;
			env.start(0x100, sr);
			env.dsp.regs().la = 0x123;
			env.dsp.exec();
			env.expectNoFault();
			const DspRegs& r = env.dsp.regs();
			EXPECT_EQ(r.pc, 0x300u);
			EXPECT_EQ(r.sp, 1u);
			EXPECT_EQ(r.ss[1], (uint64_t(0x100 + c.length) << 24) | sr);
			EXPECT_EQ(r.sr, sr);
			EXPECT_EQ(env.dsp.getProcessingMode(), ProcessingMode_Default);
		}
	}

	TEST(JitControl, RunTimeFastInterruptTestTellsVectorCodeFromOrdinaryCode)
	{
		// With the decision left to run time, the same BSR at P:$10 acts as
		// vector code inside an interrupt and as a plain call outside one.
		for (const bool inInterrupt : {true, false})
		{
			SCOPED_TRACE(inInterrupt ? "inside a fast interrupt" : "ordinary code");
			ControlEnv env;
			env.jit().defaultConfig().fastInterruptModeOne = 1;
			env.jit().onModeChanged();
			const TWord vector = 0x10;
			env.place(0x200, {JmpSelf200});
			env.place(vector, callTo300(Bsr_xxxx, vector));
			env.place(0x300, {JmpSelf300});
			const TWord sr = (1u << SR_S1) | SR_LF_MASK | 0x05;
			env.start(inInterrupt ? 0x200 : vector, sr);
			env.dsp.regs().la = 0x123;
			if (inInterrupt)
			{
				env.dsp.exec();
				env.dsp.injectInterrupt(vector);
			}
			env.dsp.exec();
			env.expectNoFault();
			const DspRegs& r = env.dsp.regs();
			EXPECT_EQ(r.pc, 0x300u);
			ASSERT_EQ(r.sp, 1u);
			EXPECT_EQ(r.ss[1] >> 24, inInterrupt ? 0x200u : 0x12u);
			EXPECT_EQ(r.sr, inInterrupt ? sr & ~LongInterruptClears : sr);
			EXPECT_EQ(env.dsp.getProcessingMode(), inInterrupt ? ProcessingMode_LongInterrupt : ProcessingMode_Default);
		}
	}

	TEST(JitControl, DoInAVectorPushesItsOwnLoopStart)
	{
		// do #3,$44 as a vector's code, interrupting the program at $200.
		ControlEnv env;
		const TWord vector = 0x40;
		env.place(0x200, {JmpSelf200});
		env.place(vector, {0x060380, 0x000044});
		const TWord sr = 0x05;
		env.start(0x200, sr);
		DspRegs& r = env.dsp.regs();
		r.la = 0x123;
		r.lc = 0x45;
		env.dsp.exec();

		env.dsp.injectInterrupt(vector);
		env.dsp.exec();
		env.expectNoFault();
		EXPECT_EQ(r.sp, 2u);
		EXPECT_EQ(r.ss[1], (uint64_t(0x123) << 24) | 0x45);
		EXPECT_EQ(r.ss[2] >> 24, 0x42u) << "the loop start, not the interrupted $200";
		EXPECT_EQ(r.ss[2] & 0xFFFFFF, sr);
		EXPECT_EQ(r.la, 0x44u);
		EXPECT_EQ(r.lc, 3u);
		EXPECT_EQ(r.sr & (SR_LF_MASK | SR_FV_MASK), SR_LF_MASK);
		// A fast interrupt: the program goes on where it was.
		EXPECT_EQ(r.pc, 0x200u);
	}

	TEST(JitControl, BitTestCallToItselfPushesOnlyInTheRegisterForm)
	{
		// Taken (bit 0 clear) and targeting their own address $200: the memory
		// forms jump without a push, so a polling loop on them cannot fill the
		// stack; the register form calls as the manual has it.
		const struct
		{
			const char* name;
			TWord word;
			TWord pushes;
		} cases[] = {
			{"JSCLR #0,X:$FFFFC5,$200", 0x0B8580, 0},
			{"JSCLR #0,X:$FFFF85,$200", 0x01C580, 0},
			{"JSCLR #0,X:$05,$200", 0x0B0580, 0},
			{"JSCLR #0,X0,$200", 0x0BC400, 1},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			ControlEnv env;
			env.place(0x200, {c.word, 0x000200});
			env.periphX.registers[0xFFFFC5] = 0xFFFFFE;
			env.periphX.registers[0xFFFF85] = 0xFFFFFE;
			env.memory.set(MemArea_X, 0x05, 0xFFFFFE);
			env.start(0x200, 0x300);
			env.dsp.regs().x = 0xFFFFFE;
			for (int i = 0; i < 3; ++i)
				env.dsp.exec();
			env.expectNoFault();
			EXPECT_EQ(env.dsp.regs().pc, 0x200u);
			EXPECT_EQ(env.dsp.regs().sp, 3 * c.pushes);
		}
	}

	TEST(JitControl, StopLogsAndStaysOnItself)
	{
		testsupport::LogCapture log;
		ControlEnv env;
		// nop; stop; move #$12,x0; jmp $203
		env.place(0x200, {0x000000, 0x000087, 0x241200, 0x0C0203});
		env.start(0x200, 0x300);
		env.dsp.regs().x = 0;
		for (int i = 0; i < 3; ++i)
		{
			env.dsp.exec();
			env.expectNoFault();
			EXPECT_EQ(env.dsp.regs().pc, 0x201u);
		}
		EXPECT_EQ(env.dsp.regs().x, 0u) << "nothing after STOP runs";
		EXPECT_EQ(log.count("STOP instruction at PC 000201"), 1u) << "logged when the core stops, not on every exec after";
	}

	TEST(JitControl, StopStandsTheCoresClockUntilReset)
	{
		ControlEnv env;
		// stop; move #$12,x0; jmp $201
		env.place(0x200, {0x000087, 0x241200, 0x0C0201});
		env.start(0x200, 0x300);
		env.dsp.exec();
		env.expectNoFault();
		ASSERT_TRUE(env.dsp.isStopped());
		const uint64_t cycles = env.dsp.getCycles();
		const uint64_t instructions = env.dsp.getInstructions();
		for (int i = 0; i < 1000; ++i)
			env.dsp.exec();
		EXPECT_EQ(env.dsp.getCycles(), cycles) << "no time passes, so no peripheral step either";
		EXPECT_EQ(env.dsp.getInstructions(), instructions);
		EXPECT_EQ(env.dsp.regs().pc, 0x200u);

		env.dsp.reset();
		EXPECT_FALSE(env.dsp.isStopped());
		env.start(0x201, 0x300);
		env.dsp.exec();
		env.expectNoFault();
		EXPECT_EQ(env.dsp.regs().x & 0xFFFFFF, 0x120000u) << "a reset core runs again";
	}

	TEST(JitControl, WaitReturnsAfterOneSliceAndStaysOnItself)
	{
		ControlEnv env;
		// move #$12,x0; wait; jmp $203
		env.place(0x200, {0x241200, 0x000086, 0x0C0203});
		env.start(0x200, 0x300);
		uint64_t before = env.dsp.getCycles();
		env.dsp.exec();
		env.expectNoFault();
		EXPECT_EQ(env.dsp.regs().pc, 0x201u) << "the WAIT's own address";
		EXPECT_EQ(env.dsp.regs().x & 0xFFFFFF, 0x120000u);
		uint64_t advanced = env.dsp.getCycles() - before;
		EXPECT_GE(advanced, 2u + DSP::WaitMinimumStep);
		EXPECT_LE(advanced, 2u + DSP::WaitSlice);

		// Waiting again: one slice per step, never more.
		for (int i = 0; i < 4; ++i)
		{
			before = env.dsp.getCycles();
			env.dsp.exec();
			EXPECT_EQ(env.dsp.regs().pc, 0x201u);
			advanced = env.dsp.getCycles() - before;
			EXPECT_GE(advanced, 1u + DSP::WaitMinimumStep);
			EXPECT_LE(advanced, 1u + DSP::WaitSlice);
		}

		// An interrupt pending: WAIT goes on after itself.
		env.place(0x0A, {0x000000, 0x000000});
		env.dsp.injectInterrupt(0x0A);
		env.dsp.exec();
		env.expectNoFault();
		EXPECT_EQ(env.dsp.regs().pc, 0x201u);
		env.dsp.injectInterrupt(0x0A);
		env.dsp.exec();  // serves it, then WAIT sees none pending
		env.expectNoFault();
	}

	TEST(JitControl, DebugTrapAndIllegalRunAsCallsThatReturn)
	{
		// With no debugger attached none of them stops the process; each is a
		// call that returns, and the program runs on to its end.
		const struct
		{
			const char* name;
			TWord word;
		} cases[] = {
			{"DEBUG", 0x000200},  {"DEBUGcc always", 0x000300}, {"TRAP", 0x000006}, {"TRAPcc always", 0x000010},
			{"ILLEGAL", 0x000005}, {"PFREE", 0x000002},          {"PFLUSHUN", 0x000001},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			testsupport::LogCapture log;
			ControlEnv env;
			// the word; move #$12,x0; jmp $202
			env.place(0x200, {c.word, 0x241200, 0x0C0202});
			env.start(0x200, 0x300);
			env.dsp.regs().x = 0;
			env.dsp.exec();
			env.expectNoFault();
			EXPECT_EQ(env.dsp.regs().pc, 0x202u);
			EXPECT_EQ(env.dsp.regs().x & 0xFFFFFF, 0x120000u);
		}
	}

	TEST(JitControl, UndefinedWordLogsOncePerTranslationAndRunsAsNothing)
	{
		testsupport::LogCapture log;
		ControlEnv env;
		// an undefined word; move #$12,x0; jmp $202
		TWord word = 0;
		for (TWord w = 0x000100; w < 0x010000; ++w)
		{
			const OpcodeRow* row = env.dsp.opcodes().findNonParallel(w);
			if (!row || row->id == Illegal)
			{
				word = w;
				break;
			}
		}
		ASSERT_NE(word, 0u);
		env.place(0x200, {word, 0x241200, 0x0C0202});
		env.start(0x200, 0x300);
		env.dsp.exec();
		env.expectNoFault();
		EXPECT_EQ(env.dsp.regs().pc, 0x202u);
		EXPECT_EQ(env.dsp.regs().x & 0xFFFFFF, 0x120000u);
		char text[80];
		std::snprintf(text, sizeof(text), "Undefined opcode %06x at 000200 runs as ILLEGAL", word);
		EXPECT_EQ(log.count(text), 1u);
	}
}
