/*
 * Drives the core's interrupt state machine, its wait loop and its host-command queue, with small
 * lambdas attached to P addresses standing for DSP code. A vector enters the pending ring directly
 * through injectInterrupt, or waits in a bounded external queue until a due peripheral step moves
 * it there. Each exec goes through the exec hook, which selects polling the peripherals, serving
 * the ring or finishing a fast interrupt. The tests therefore compare the hook, ring, mode and PC
 * after each act, and rows of a scenario build on the state left by the rows before.
 */
#include "DspTestEnv.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace dsp56k;
using namespace dsp56k::test;

namespace
{
	using Env = DspEnv<RecordingPeripherals>;

	constexpr TWord MainPc = 0x200;
	constexpr TWord Subroutine = 0x300;

	// Gives the member function in the exec hook a printable name, as a raw pointer to member
	// would tell nothing in a failed comparison.
	enum class Hook
	{
		Peripherals,
		Interrupts,
		Done,
		Nothing,
		Other
	};

	const char* hookName(Hook h)
	{
		switch (h)
		{
		case Hook::Peripherals: return "peripheral step";
		case Hook::Interrupts: return "execInterrupts";
		case Hook::Done: return "execInterruptDone";
		case Hook::Nothing: return "execNothing";
		default: return "other";
		}
	}

	// The peripheral step is asked of the core instead of being named here, because it is chosen
	// per pair of block types. A hook outside the four known ones becomes Other, which no table
	// row expects.
	Hook hookOf(const DSP& dsp)
	{
		const TExecHook h = dsp.getExecHook();
		if (h == dsp.getPeripheralExec())
			return Hook::Peripherals;
		if (h == &DSP::execInterrupts)
			return Hook::Interrupts;
		if (h == &DSP::execInterruptDone)
			return Hook::Done;
		if (h == &DSP::execNothing)
			return Hook::Nothing;
		return Hook::Other;
	}

	// Copies the pending vectors with the head, the next one to be served, at index 0.
	std::vector<TWord> ring(const DSP& dsp)
	{
		std::vector<TWord> v;
		for (uint32_t i = 0; i < dsp.pendingInterruptCount(); ++i)
			v.push_back(dsp.pendingInterrupt(i));
		return v;
	}

	std::string hex(const std::vector<TWord>& v)
	{
		std::ostringstream s;
		s << std::hex << "[";
		for (size_t i = 0; i < v.size(); ++i)
			s << (i ? " " : "") << v[i];
		return s.str() + "]";
	}

	// A core whose "program": the main loop at MainPc does nothing; vector $60
	// is a fast interrupt; vector $62 calls the subroutine at $300, whose
	// second word returns with RTI; other vectors have empty code.
	struct InterruptEnv
	{
		// The code attached to an address runs when the core executes there, and addresses without
		// an entry run as empty code that leaves the PC alone. The registered function captures
		// this, so the object must stay where it was built.
		InterruptEnv()
		{
			env = std::make_unique<Env>();
			DSP& dsp = env->dsp;
			dsp.regs().pc = MainPc;
			env->x.delay = 0;  // the X side's step is due at every peripheral step
			env->jit->code[0x62] = [](DSP& d) { callFromVector(d, Subroutine); };
			// Only moves the PC to the next word, so the long interrupt is still open when the
			// step ends and a test can inject another vector before the RTI.
			env->jit->code[Subroutine] = [](DSP& d) { d.regs().pc = Subroutine + 1; };
			env->jit->code[Subroutine + 1] = [](DSP& d) { returnFromInterrupt(d); };
			served = dsp.registerInterruptFunc([this] { ++pseudoVectorCalls; });
			// An empty function still receives its own number, $101 after $100, but a vector with
			// that number is dropped when its turn comes.
			empty = dsp.registerInterruptFunc({});
		}

		std::unique_ptr<Env> env;
		TWord served = 0;
		TWord empty = 0;
		int pseudoVectorCalls = 0;
	};

	enum class Act
	{
		Mask,    // SR I1:I0 = value
		Inject,  // injectInterrupt(value)
		Step     // exec()
	};

	// One act and the complete state expected after it. The value is ignored for Step.
	struct Row
	{
		Act act;
		TWord value;
		std::vector<TWord> ring;  // pending after the row, oldest first
		Hook hook;
		// In the table this is 0 in the main program, 1 from the serving of a fast vector or an
		// RTI until the next step, and 3 while the called subroutine has not yet returned.
		uint32_t mode;
		TWord pc;
		// Order matters: {0x30, MainPc} means that one exec ran the vector and then went on with
		// the interrupted code.
		std::vector<TWord> ran;  // addresses whose code ran during the row
		int peripheralSteps;     // X-side steps during the row
	};

	struct Scenario
	{
		const char* name;
		std::vector<Row> rows;
		int pseudoVectorCalls = 0;
		int modeChecks = 0;               // the translator's mode checks (an interrupt turned long)
		const char* logText = nullptr;  // a line that must have been logged
	};

	constexpr Act M = Act::Mask, I = Act::Inject, S = Act::Step;
	constexpr Hook P = Hook::Peripherals, Ints = Hook::Interrupts, D = Hook::Done, N = Hook::Nothing;
}

TEST(DspInterrupts, StateMachine)
{
	// Fields follow Row: act, value, ring, hook, mode, PC, addresses run, X-side steps. Take the
	// masked head: with mask 3 each step leaves $30 and $04 queued and runs the peripheral step
	// and the main loop. After the mask drops to 0, one step runs $30 and then the main loop,
	// giving mode 1 and the Done hook; the next returns to mode 0, and only the one after that
	// serves $04.
	const std::vector<Scenario> scenarios = {
		{"a masked vector is not queued twice; an unmasked one is",
		 {
			 {M, 3, {}, P, 0, MainPc, {}, 0},
			 {I, 0x30, {0x30}, Ints, 0, MainPc, {}, 0},
			 {I, 0x30, {0x30}, Ints, 0, MainPc, {}, 0},
			 {M, 2, {0x30}, Ints, 0, MainPc, {}, 0},
			 {I, 0x30, {0x30, 0x30}, Ints, 0, MainPc, {}, 0},
		 }},
		{"non-maskable vectors are never deduplicated",
		 {
			 {M, 3, {}, P, 0, MainPc, {}, 0},
			 {I, 0x04, {0x04}, Ints, 0, MainPc, {}, 0},
			 {I, 0x04, {0x04, 0x04}, Ints, 0, MainPc, {}, 0},
		 }},
		{"a masked head blocks everything behind it until the mask drops",
		 {
			 {M, 3, {}, P, 0, MainPc, {}, 0},
			 {I, 0x30, {0x30}, Ints, 0, MainPc, {}, 0},
			 {I, 0x04, {0x30, 0x04}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {0x30, 0x04}, Ints, 0, MainPc, {MainPc}, 1},
			 {S, 0, {0x30, 0x04}, Ints, 0, MainPc, {MainPc}, 1},
			 {M, 0, {0x30, 0x04}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {0x04}, D, 1, MainPc, {0x30, MainPc}, 0},
			 {S, 0, {0x04}, Ints, 0, MainPc, {MainPc}, 0},
			 {S, 0, {}, D, 1, MainPc, {0x04, MainPc}, 0},
			 {S, 0, {}, P, 0, MainPc, {MainPc}, 0},
			 {S, 0, {}, P, 0, MainPc, {MainPc}, 1},
		 }},
		{"a fast interrupt returns to the interrupted program",
		 {
			 {M, 0, {}, P, 0, MainPc, {}, 0},
			 {I, 0x60, {0x60}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {}, D, 1, MainPc, {0x60, MainPc}, 0},
			 {S, 0, {}, P, 0, MainPc, {MainPc}, 0},
		 }},
		{"one raised after a fast interrupt returned is served by the next step, before the code goes on",
		 {
			 {M, 0, {}, P, 0, MainPc, {}, 0},
			 {I, 0x60, {0x60}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {}, D, 1, MainPc, {0x60, MainPc}, 0},
			 {I, 0x30, {0x30}, D, 1, MainPc, {}, 0},  // by the code that ran after the return
			 {S, 0, {}, D, 1, MainPc, {0x30, MainPc}, 0},
			 {S, 0, {}, P, 0, MainPc, {MainPc}, 0},
		 }},
		{"a subroutine call turns it long; RTI returns to the main program",
		 {
			 {M, 0, {}, P, 0, MainPc, {}, 0},
			 {I, 0x62, {0x62}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {}, N, 3, Subroutine + 1, {0x62, Subroutine}, 0},
			 {I, 0x30, {0x30}, N, 3, Subroutine + 1, {}, 0},  // waits in the ring
			 {S, 0, {0x30}, D, 1, MainPc, {Subroutine + 1}, 0},
			 {S, 0, {0x30}, Ints, 0, MainPc, {MainPc}, 0},
			 {S, 0, {}, D, 1, MainPc, {0x30, MainPc}, 0},
		 },
		 0, 1},
		{"pseudo-vectors are served whatever the mask, one per step",
		 {
			 {M, 3, {}, P, 0, MainPc, {}, 0},
			 {I, 0x100, {0x100}, Ints, 0, MainPc, {}, 0},
			 {I, 0x100, {0x100, 0x100}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {0x100}, Ints, 0, MainPc, {MainPc}, 0},
			 {S, 0, {}, P, 0, MainPc, {MainPc}, 0},
		 },
		 2},
		{"a pseudo-vector without a function is dropped",
		 {
			 {I, 0x1ff, {0x1ff}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {}, P, 0, MainPc, {MainPc}, 0},
		 },
		 0, 0, "Pseudo-vector 0001ff has no interrupt function, dropped"},
		{"a pseudo-vector registered with an empty function is dropped",
		 {
			 {I, 0x101, {0x101}, Ints, 0, MainPc, {}, 0},
			 {I, 0x100, {0x101, 0x100}, Ints, 0, MainPc, {}, 0},
			 {S, 0, {0x100}, Ints, 0, MainPc, {MainPc}, 0},
			 {S, 0, {}, P, 0, MainPc, {MainPc}, 0},
		 },
		 1, 0, "Pseudo-vector 000101 has no interrupt function, dropped"},
	};

	for (const auto& scenario : scenarios)
	{
		SCOPED_TRACE(scenario.name);
		LogCapture log;
		// A new core for each scenario keeps ring, mode and mask from leaking over, and restarts
		// the numbering of registered functions.
		InterruptEnv ie;
		DSP& dsp = ie.env->dsp;
		// The rows write these two numbers as literals, so a different numbering must stop the
		// test here.
		ASSERT_EQ(ie.served, 0x100u);
		ASSERT_EQ(ie.empty, 0x101u);

		for (size_t i = 0; i < scenario.rows.size(); ++i)
		{
			const Row& row = scenario.rows[i];
			SCOPED_TRACE("row " + std::to_string(i));
			// The list of addresses is emptied so that it covers one row, while the step counter
			// keeps running and is compared as a difference.
			ie.env->jit->ran.clear();
			const int stepsBefore = ie.env->x.steps;

			switch (row.act)
			{
			case Act::Mask: setInterruptMask(dsp, row.value); break;
			case Act::Inject: dsp.injectInterrupt(row.value); break;
			case Act::Step: dsp.exec(); break;
			}

			EXPECT_EQ(ring(dsp), row.ring) << hex(ring(dsp)) << " expected " << hex(row.ring);
			EXPECT_EQ(hookOf(dsp), row.hook) << hookName(hookOf(dsp)) << " expected " << hookName(row.hook);
			EXPECT_EQ(dsp.getProcessingMode(), row.mode);
			EXPECT_EQ(dsp.getPC(), row.pc) << std::hex << dsp.getPC();
			EXPECT_EQ(ie.env->jit->ran, row.ran) << hex(ie.env->jit->ran) << " expected " << hex(row.ran);
			EXPECT_EQ(ie.env->x.steps - stepsBefore, row.peripheralSteps);
		}

		EXPECT_EQ(ie.pseudoVectorCalls, scenario.pseudoVectorCalls);
		// Only the scenario whose vector calls a subroutine expects a mode check, so a fast
		// interrupt that triggered one would fail here.
		EXPECT_EQ(ie.env->jit->modeChecks, scenario.modeChecks);
		if (scenario.logText)
		{
			EXPECT_TRUE(log.contains(scenario.logText)) << scenario.logText;
		}
	}
}

TEST(DspInterrupts, AFullRingKeepsWhatItHolds)
{
	LogCapture log;
	InterruptEnv ie;
	DSP& dsp = ie.env->dsp;
	// With the mask at 0 a repeated vector is queued again; a masked one would be merged, and the
	// vectors below repeat after 128 entries.
	setInterruptMask(dsp, 0);
	for (TWord i = 0; i < DSP::PendingRingSize; ++i)
		dsp.injectInterrupt(0x10 + (i & 0x7f));
	// $08 is outside the $10 to $8F used for filling, so the range query at the end can tell that
	// it was not stored.
	dsp.injectInterrupt(0x08);
	EXPECT_EQ(dsp.pendingInterruptCount(), DSP::PendingRingSize);
	EXPECT_EQ(dsp.pendingInterrupt(0), 0x10u);
	EXPECT_EQ(dsp.pendingInterrupt(DSP::PendingRingSize - 1), 0x10u + ((DSP::PendingRingSize - 1) & 0x7f));
	EXPECT_TRUE(log.contains("Pending interrupt ring full, vector 000008 dropped"));
	EXPECT_TRUE(dsp.hasPendingInterruptInRange(0x10, 0x10));
	EXPECT_FALSE(dsp.hasPendingInterruptInRange(0x00, 0x0f));
}

TEST(DspWait, EachRoundAdvancesToTheNextEventOrTheMinimumStep)
{
	struct Case
	{
		const char* what;
		int64_t markAhead;  // next-event mark relative to cycles
		uint64_t advance;
		int peripheralSteps;
	};
	// The advance is the distance to the mark, raised to at least WaitMinimumStep and capped at
	// WaitSlice. 33 ahead advances 33, while 10 ahead and any mark in the past use the minimum.
	// Only the capped round ends before the mark, so it runs no peripheral step.
	const Case cases[] = {
		{"mark 100 ahead", 100, 100, 1},
		{"mark 33 ahead", 33, 33, 1},
		{"mark 10 ahead", 10, DSP::WaitMinimumStep, 1},
		{"mark 10 behind", -10, DSP::WaitMinimumStep, 1},
		{"mark far behind", -(int64_t(1) << 40), DSP::WaitMinimumStep, 1},
		{"mark far ahead: one slice", int64_t(1) << 40, DSP::WaitSlice, 0},
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		LogCapture quiet;
		auto env = std::make_unique<Env>();
		DSP& dsp = env->dsp;
		// Starting at 2^41 leaves room for the mark that lies 2^40 behind without going below
		// zero.
		dsp.getCycles() = uint64_t(1) << 41;
		dsp.getInstructions() = 7;
		// The signed offset is converted to unsigned and the sum wraps modulo 2^64, so -10 gives
		// cycles - 10.
		env->x.mark = dsp.getCycles() + c.markAhead;
		env->x.delay = 0x4000;

		waitAt(dsp, 0x40);

		EXPECT_EQ(dsp.getCycles(), (uint64_t(1) << 41) + c.advance);
		// A waiting round counts its cycles as instructions too: with the mark 100 ahead the
		// counter goes from 7 to 107.
		EXPECT_EQ(dsp.getInstructions(), 7 + c.advance);
		EXPECT_EQ(env->x.steps, c.peripheralSteps);
		EXPECT_EQ(dsp.getPC(), 0x40u) << "no interrupt: the next step waits again";
		EXPECT_EQ(hookOf(dsp), Hook::Peripherals);
	}
}

TEST(DspWait, WithoutAnInterruptSourceEveryStepReturnsAndAnInterruptEndsTheWait)
{
	LogCapture quiet;
	auto env = std::make_unique<DspEnv<PeripheralsNop>>();
	DSP& dsp = env->dsp;
	// Reset leaves the mask at 3, which would keep the maskable $24 in the ring.
	setInterruptMask(dsp, 0);
	dsp.regs().pc = 0x40;
	env->jit->code[0x40] = [](DSP& d) { waitAt(d, 0x40); };
	env->jit->code[0x41] = [](DSP& d) { d.regs().pc = 0x42; };

	for (int i = 0; i < 1000; ++i)
	{
		const uint64_t before = dsp.getCycles();
		dsp.exec();
		ASSERT_EQ(dsp.getPC(), 0x40u);
		// The counter must move in each step, or a wait without any event would never reach the
		// next peripheral step.
		ASSERT_GT(dsp.getCycles(), before);
		ASSERT_LE(dsp.getCycles() - before, DSP::WaitSlice);
	}

	// A host command arrives; the wait's own peripheral step moves it into the ring.
	ASSERT_TRUE(dsp.injectExternalInterrupt(0x24));
	env->jit->ran.clear();
	// The command is picked up only when the peripheral step falls due, so several rounds may
	// pass. The bound makes a lost command fail the test instead of hanging it.
	for (int i = 0; i < 4 && dsp.getPC() == 0x40; ++i)
		dsp.exec();
	// The wait moves the PC past its own word before the vector is served, so the interrupt will
	// return to $41 and not wait again.
	EXPECT_EQ(dsp.getPC(), 0x41u);
	EXPECT_EQ(hookOf(dsp), Hook::Interrupts);
	EXPECT_EQ(dsp.pendingInterruptCount(), 1u);

	env->jit->ran.clear();
	dsp.exec();  // the vector, then the code after WAIT
	EXPECT_EQ(env->jit->ran, (std::vector<TWord>{0x24, 0x41}));
	EXPECT_EQ(dsp.getPC(), 0x42u);
}

TEST(DspWait, AnInterruptAlreadyPendingEndsTheWaitAtOnce)
{
	LogCapture quiet;
	auto env = std::make_unique<Env>();
	DSP& dsp = env->dsp;
	// The mask is still 3 from reset, so this takes a non-maskable vector; the wait then ends
	// without spending a cycle.
	dsp.injectInterrupt(0x04);
	waitAt(dsp, 0x40);
	EXPECT_EQ(dsp.getCycles(), 0u);
	EXPECT_EQ(dsp.getPC(), 0x41u);
	EXPECT_EQ(hookOf(dsp), Hook::Interrupts);
}

TEST(DspHostCommands, AFullQueueRefusesInsteadOfWaiting)
{
	LogCapture quiet;
	auto env = std::make_unique<DspEnv<PeripheralsNop>>();
	DSP& dsp = env->dsp;

	// Fills the queue with $20 to $3F, all different, so that their order can be checked later.
	for (TWord i = 0; i < DSP::ExternalQueueSize; ++i)
		ASSERT_TRUE(dsp.injectExternalInterrupt(0x20 + i));
	EXPECT_FALSE(dsp.injectExternalInterrupt(0x77)) << "the 33rd waits for the DSP thread";
	EXPECT_EQ(dsp.externalInterruptQueueSize(), 32u);
	EXPECT_TRUE(dsp.hasQueuedExternalInterrupts());

	// Not due yet: the step drains nothing.
	dsp.nextEventMark() = 100;
	dsp.exec();
	EXPECT_EQ(dsp.pendingInterruptCount(), 0u);

	// Due: the ring takes entries while it holds fewer than 32. A masked head
	// keeps the ring full while each step runs the peripheral step.
	ASSERT_EQ((dsp.regs().sr >> SR_I0) & 3, 3u);
	// The vectors differ because a masked one that is already queued would not be added a second
	// time.
	for (TWord i = 0; i < 20; ++i)
		dsp.injectInterrupt(0x30 + i);
	dsp.getCycles() = 100;
	dsp.exec();
	// The ring held 20 and takes 12 more to reach 32, leaving 32 - 12 = 20 in the queue. Index 20
	// is thus the first host command, $20, and index 31 the twelfth, $20 + 11 = $2B.
	EXPECT_EQ(dsp.pendingInterruptCount(), 32u);
	EXPECT_EQ(dsp.externalInterruptQueueSize(), 20u);
	EXPECT_EQ(dsp.pendingInterrupt(20), 0x20u) << "host commands keep their order";
	EXPECT_EQ(dsp.pendingInterrupt(31), 0x2bu);

	int accepted = 0;
	while (dsp.injectExternalInterrupt(0x77))
		++accepted;
	// The 20 commands still queued leave room for 12 before the limit of 32.
	EXPECT_EQ(accepted, 12);

	// A full ring takes nothing more from the queue.
	dsp.getCycles() = dsp.nextEventMark();
	dsp.exec();
	EXPECT_EQ(dsp.pendingInterruptCount(), 32u);
	EXPECT_EQ(dsp.externalInterruptQueueSize(), 32u);
}
