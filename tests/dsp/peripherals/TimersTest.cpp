// The triple timer through the peripheral block: the coarse step and its
// tick count, free and reload counting with their overflow and compare
// events, the prescaler, the TCSR write rules and the enable edge.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

#include <string>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

namespace
{
	constexpr TWord TPCR = 0xffff82, TPLR = 0xffff83;
	constexpr TWord TCR(uint32_t n) { return 0xffff8c - 4 * n; }
	constexpr TWord TCPR(uint32_t n) { return TCR(n) + 1; }
	constexpr TWord TLR(uint32_t n) { return TCR(n) + 2; }
	constexpr TWord TCSR(uint32_t n) { return TCR(n) + 3; }

	constexpr TWord TE = 1u << 0, TOIE = 1u << 1, TCIE = 1u << 2, TRM = 1u << 9, DI = 1u << 12, PCE = 1u << 15,
	                TOF = 1u << 20, TCF = 1u << 21;
	constexpr TWord mode(uint32_t m) { return m << 4; }
}

class TripleTimer : public ::testing::Test
{
protected:
	Timers& timers() { return env->periph.getTimers(); }

	// One timer step after the given number of cycles.
	uint32_t stepAfter(uint64_t cycles)
	{
		env->advance(cycles);
		return timers().exec();
	}

	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	testsupport::LogCapture log;
};

TEST_F(TripleTimer, StepCountsOneTickPerTwoCyclesAndCarriesAnOddCycle)
{
	env->write(TCSR(0), TE);  // free counting from TLR = 0

	EXPECT_EQ(stepAfter(2047), 1u);  // not due yet: nothing counted
	EXPECT_EQ(env->read(TCR(0)), 0u);

	EXPECT_EQ(stepAfter(2), 4096u - 2049u);
	EXPECT_EQ(env->read(TCR(0)), 1024u);
	EXPECT_EQ(timers().getLastStep(), 2048u);  // the odd cycle carries over

	EXPECT_EQ(stepAfter(2047), 4096u - 2048u);
	EXPECT_EQ(env->read(TCR(0)), 2048u);

	EXPECT_EQ(stepAfter(5000), 0u);  // behind: step again at once
	EXPECT_EQ(env->read(TCR(0)), 2048u + 2500u);
}

TEST_F(TripleTimer, TheBlockStepIsDueWithinOneTimerPeriod)
{
	EXPECT_EQ(env->step(), 2048u);
	env->advance(2000);
	EXPECT_EQ(env->step(), 48u);
}

TEST_F(TripleTimer, Counting)
{
	struct Case
	{
		const char* what;
		TWord tcsr, tlr, tcpr, tcr;
		uint64_t ticks;
		TWord expectTcr;
		bool overflow, compare;
	};
	const Case cases[] = {
	    {"free counting wraps once", mode(0), 0, 0, 0xfffff0, 1024, 0x0003f0, true, false},
	    {"free counting passes the compare value", mode(0), 0, 0x100, 0xf0, 1024, 0x4f0, false, true},
	    {"free counting from above the compare value, wrapping past it", mode(0), 0, 0x10, 0xffff00, 1024, 0x300, true, true},
	    {"capture mode counts without compare", mode(4), 0, 0x100, 0xf0, 1024, 0x4f0, false, false},
	    {"reload: 0 to 99 and back, 1,024 ticks leave 24", mode(0) | TRM, 0, 99, 0, 1024, 24, false, true},
	    {"reload short of the compare value", mode(0) | TRM, 0, 2000, 0, 1024, 1024, false, false},
	    {"reload from TLR 0x1000", mode(0) | TRM, 0x1000, 0x10ff, 0x1000, 1024, 0x1000 + 1024 % 0x100, false, true},
	    {"reload: counter above TCPR runs to the end first", mode(0) | TRM, 0, 99, 0xfffe00, 1024, (99 + 413) % 100, true, true},
	    {"reload, counter above TCPR, not there yet", mode(0) | TRM, 0, 99, 0xfff000, 1024, 0xfff400, false, false},
	    {"reload in mode 7 wraps to TLR", mode(7) | TRM, 0xfffc00, 0, 0xffff00, 1024, 0xfffc00 + 0x300 - 1, true, false},
	    {"reload is ignored in capture mode", mode(5) | TRM, 0, 99, 0, 1024, 1024, false, false},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		env = std::make_unique<PeripheralsEnv>();
		env->write(TLR(1), c.tlr);
		env->write(TCPR(1), c.tcpr);
		env->write(TCSR(1), c.tcsr | TE | TOIE | TCIE);
		env->write(TCR(1), c.tcr);  // start where the case says, whatever the enable loaded

		env->advance(2 * c.ticks);
		env->periph.getTimers().exec();
		EXPECT_EQ(env->read(TCR(1)), c.expectTcr);
		EXPECT_EQ(env->pendingCount(0x5a), c.overflow ? 1u : 0u) << "overflow";
		EXPECT_EQ(env->pendingCount(0x58), c.compare ? 1u : 0u) << "compare";
	}
}

TEST_F(TripleTimer, EventsRaiseInterruptsOrSetFlags)
{
	// Timer n: compare $54 + 4n, overflow $56 + 4n. Without TOIE the overflow
	// only sets its flag; the compare flag is set either way.
	for (uint32_t n = 0; n < 3; ++n)
	{
		for (const TWord enables : {TWord(0), TOIE | TCIE})
		{
			env = std::make_unique<PeripheralsEnv>();
			env->write(TCPR(n), 0x10);
			env->write(TCSR(n), TE | enables);
			env->write(TCR(n), 0xfffff0);
			env->advance(2048);
			env->periph.getTimers().exec();  // 1,024 ticks: wraps and passes 0x10

			const TWord tcsr = env->read(TCSR(n));
			const std::string what = "timer " + std::to_string(n) + (enables ? " with" : " without") + " interrupts";
			EXPECT_EQ(env->pendingCount(0x56 + 4 * n), enables ? 1u : 0u) << what;
			EXPECT_EQ(env->pendingCount(0x54 + 4 * n), enables ? 1u : 0u) << what;
			EXPECT_EQ((tcsr & TOF) != 0, !enables) << what;
			EXPECT_NE(tcsr & TCF, 0u) << what;
		}
	}
}

TEST_F(TripleTimer, Prescaler)
{
	// Timer 2 counts the prescaler's output (divide by TPLR + 1 = 10), timer 0
	// the timer clock.
	env->write(TPLR, 9);
	env->write(TCSR(2), TE | PCE);
	env->write(TCSR(0), TE);

	stepAfter(2048);  // 1,024 ticks
	EXPECT_EQ(env->read(TCR(2)), 102u);
	EXPECT_EQ(env->read(TCR(0)), 1024u);
	EXPECT_EQ(timers().getPrescalerCount(), 4u);
	EXPECT_EQ(env->read(TPCR), 9u - 4u);

	stepAfter(2048);  // 1,024 more, with the 4 left over
	EXPECT_EQ(env->read(TCR(2)), 204u);
	EXPECT_EQ(timers().getPrescalerCount(), 8u);
}

TEST_F(TripleTimer, FlagWriteRules)
{
	struct Case
	{
		const char* what;
		TWord flags;  // set by events on the running timer before the write
		TWord written;
		TWord after;
	};
	const Case cases[] = {
	    {"writing 1 clears a set overflow flag", TOF | TCF, TE | TOF, TE | TCF},
	    {"writing 1 clears a set compare flag", TOF | TCF, TE | TCF, TE | TOF},
	    {"writing 0 keeps a set flag", TOF | TCF, TE | TCIE, TE | TCIE | TOF | TCF},
	    {"writing 1 to a clear flag leaves it clear", 0, TE | TOF | TCF, TE},
	    {"disabling a running timer clears both flags", TOF | TCF, 0, 0},
	    {"the data input bit cannot be written", 0, TE | DI, TE},
	};
	for (const Case& c : cases)
	{
		env = std::make_unique<PeripheralsEnv>();
		env->write(TCSR(0), TE);
		if (c.flags)
		{
			// 1,024 ticks from 0xFFFFF0 wrap and pass TCPR: both flags set.
			env->write(TCPR(0), 0x10);
			env->write(TCR(0), 0xfffff0);
			env->advance(2048);
			timers().exec();
			env->write(TCSR(0), TE | ((TOF | TCF) & ~c.flags));
		}
		ASSERT_EQ(env->read(TCSR(0)), TE | c.flags) << c.what;

		env->write(TCSR(0), c.written);
		EXPECT_EQ(env->read(TCSR(0)), c.after) << c.what;
	}
}

TEST_F(TripleTimer, EnablingLoadsTheCounterFromTLROnlyOnTheEnableEdge)
{
	struct Case
	{
		uint32_t mode;
		bool loads;
	};
	const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false},
	                      {6, false}, {7, false}, {9, true}, {10, true}};
	for (const Case& c : cases)
	{
		env = std::make_unique<PeripheralsEnv>();
		env->write(TLR(2), 0x123);
		env->write(TCR(2), 0x777);
		env->write(TCSR(2), mode(c.mode));
		env->write(TCSR(2), mode(c.mode) | TE);
		EXPECT_EQ(env->read(TCR(2)), c.loads ? 0x123u : 0x777u) << "mode " << c.mode;
	}
}

TEST_F(TripleTimer, ClearingAFlagOnARunningTimerKeepsItsCount)
{
	// The firmware's interrupt handler acknowledges the compare flag with a
	// read-modify-write of TCSR while the timer runs: the period goes on.
	env->write(TLR(0), 0);
	env->write(TCPR(0), 1500);
	env->write(TCSR(0), TRM | TE);
	stepAfter(2048);
	stepAfter(2048);  // 2,048 ticks: one compare, counter at 2,048 mod 1,501
	ASSERT_NE(env->read(TCSR(0)) & TCF, 0u);
	ASSERT_EQ(env->read(TCR(0)), 2048u % 1501u);

	env->write(TCSR(0), env->read(TCSR(0)));  // writing the flag back as 1 clears it
	EXPECT_EQ(env->read(TCSR(0)) & TCF, 0u);
	EXPECT_EQ(env->read(TCR(0)), 2048u % 1501u);

	// Disabling and enabling again does reload.
	env->write(TCSR(0), TRM);
	env->write(TCSR(0), TRM | TE);
	EXPECT_EQ(env->read(TCR(0)), 0u);
}

TEST_F(TripleTimer, RegisterWritesAreLogged)
{
	env->write(TPCR, 0x5a);
	EXPECT_EQ(env->read(TPCR), 0u);
	env->write(TLR(1), 0x42);
	env->write(TCR(2), 0x43);
	env->write(TPLR, 0x44);
	env->write(TCPR(0), 0x45);  // not logged

	const auto lines = log.lines();
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_NE(lines[0].find("writeTPCR@"), std::string::npos);
	EXPECT_NE(lines[0].find(": Write Timer TPCR : 00005a, ignored, the register is read only"), std::string::npos);
	EXPECT_NE(lines[1].find("writeTLR@"), std::string::npos);
	EXPECT_NE(lines[1].find(": Write Timer 1 TLR: 000042"), std::string::npos);
	EXPECT_NE(lines[2].find(": Write Timer 2 TCR: 000043"), std::string::npos);
	EXPECT_NE(lines[3].find(": Write Timer TPLR : 000044"), std::string::npos);
}

TEST_F(TripleTimer, DirectPointersSeeTheCounters)
{
	TWord* tcr = env->periph.readAsPtr(TCR(0), Nop);
	env->write(TCSR(0), TE);
	stepAfter(2048);
	EXPECT_EQ(*tcr, 1024u);
	EXPECT_EQ(env->periph.readAsPtr(TPCR, Nop), env->periph.readAsPtr(TPCR, Nop));
}
