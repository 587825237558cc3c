// The C515's interrupt system beyond the classic 8051: twelve sources in six
// groups on four levels, their vectors and flag rules, preemption, and the
// hold-off that lets one more instruction run. Also run()'s cycle accounting
// and the INT0 pin.

#include "Mcs51Rig.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace virusc;
using namespace virusc::test;

namespace
{
	Mcs51Program build(const std::string& body)
	{
		Mcs51Program p = assemble(std::string(kC515AsmHeader) + body, "irq");
		if (!p.ok())
			ADD_FAILURE() << p.error;
		return p;
	}

	uint16_t returnAddress(const C515& core)
	{
		return static_cast<uint16_t>((core.iram[core.sp] << 8) | core.iram[static_cast<uint8_t>(core.sp - 1)]);
	}

	const uint8_t kVectors[12] = {0x03, 0x43, 0x0B, 0x4B, 0x13, 0x53, 0x1B, 0x5B, 0x23, 0x63, 0x2B, 0x6B};

	// A handler that spins at every vector (v0..v11) and a main line of NOPs.
	std::string spinningVectors()
	{
		std::string s = "\t.org 0\n\tljmp main\n";
		for (int i = 0; i < 12; ++i)
		{
			char v[64];
			std::snprintf(v, sizeof(v), "\t.org 0x%02X\nv%d::\tsjmp v%d\n", kVectors[i], i, i);
			s += v;
		}
		s += "\t.org 0x100\nmain::\n";
		for (int i = 0; i < 8; ++i)
			s += "\tnop\n";
		s += "stop::\tsjmp stop\n";
		return s;
	}
}

TEST(C515Interrupts, EachSourceVectorsAndClearsItsFlagAsTabled)
{
	struct Case
	{
		const char* name;
		int source;
		uint8_t flagSfr;
		uint8_t flagMask;
		uint8_t tconMode;  // IT0/IT1 bits written to TCON first
		bool cleared;
	};
	static const Case cases[] = {
		{"external 0, edge", 0, C515::SfrTCON, 0x02, 0x01, true},
		{"external 0, level", 0, C515::SfrTCON, 0x02, 0x00, false},
		{"A/D converter", 1, C515::SfrIRCON, 0x01, 0, false},
		{"timer 0", 2, C515::SfrTCON, 0x20, 0, true},
		{"external 2", 3, C515::SfrIRCON, 0x02, 0, true},
		{"external 1, edge", 4, C515::SfrTCON, 0x08, 0x04, true},
		{"external 1, level", 4, C515::SfrTCON, 0x08, 0x00, false},
		{"external 3", 5, C515::SfrIRCON, 0x04, 0, true},
		{"timer 1", 6, C515::SfrTCON, 0x80, 0, true},
		{"external 4", 7, C515::SfrIRCON, 0x08, 0, true},
		{"serial port, RI", 8, C515::SfrSCON, 0x01, 0, false},
		{"serial port, TI", 8, C515::SfrSCON, 0x02, 0, false},
		{"external 5", 9, C515::SfrIRCON, 0x10, 0, true},
		{"timer 2, TF2", 10, C515::SfrIRCON, 0x40, 0, false},
		{"timer 2, EXF2", 10, C515::SfrIRCON, 0x80, 0, false},
		{"external 6", 11, C515::SfrIRCON, 0x20, 0, true},
	};
	const Mcs51Program program = build(spinningVectors());
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	std::vector<uint16_t> stops = {program.symbol("stop")};
	for (int i = 0; i < 12; ++i)
		stops.push_back(program.symbol("v" + std::to_string(i)));

	for (const Case& c : cases)
	{
		// Group g's classic source (even number) enables through IEN0 bit g, its partner through IEN1 bit g.
		const int group = c.source / 2;
		const uint8_t ien0 = static_cast<uint8_t>(0x80 | ((c.source & 1) ? 0 : 1 << group));
		const uint8_t ien1 = static_cast<uint8_t>((c.source & 1) ? 1 << group : 0);
		for (bool enabled : {true, false})
		{
			SCOPED_TRACE(std::string(c.name) + (enabled ? ", enabled" : ", every other source enabled"));
			rig.resetAt(program.symbol("main"));
			C515& core = rig.core;
			core.writeSfr(C515::SfrTCON, c.tconMode);
			core.writeSfr(c.flagSfr, static_cast<uint8_t>(core.readSfr(c.flagSfr) | c.flagMask));
			core.writeSfr(C515::SfrIEN0, enabled ? ien0 : static_cast<uint8_t>(0xBF & ~(ien0 & 0x3F)));
			core.writeSfr(C515::SfrIEN1, enabled ? ien1 : static_cast<uint8_t>(0x3F & ~ien1));
			ASSERT_TRUE(rig.runUntil(stops));
			const bool stillSet = (core.readSfr(c.flagSfr) & c.flagMask) != 0;
			if (!enabled)
			{
				EXPECT_EQ(core.pc, program.symbol("stop"));
				EXPECT_TRUE(stillSet);
				continue;
			}
			EXPECT_EQ(core.pc, kVectors[c.source]);
			EXPECT_EQ(core.sp, 9);
			EXPECT_EQ(returnAddress(core), program.symbol("main") + 1) << "the IEN write holds off for one instruction";
			EXPECT_EQ(core.currentLevel, 0);
			EXPECT_EQ(core.levelsInService, 1);
			EXPECT_EQ(stillSet, !c.cleared);
		}
	}
}

// All twelve requests raised at once: served by level, then polling order,
// each after exactly one instruction of the main line (the hold-off after the
// IEN0 write and after every RETI).
TEST(C515Interrupts, SimultaneousRequestsAreServedByLevelThenPollingOrder)
{
	struct Case
	{
		const char* name;
		uint8_t ip0, ip1;
		std::vector<int> order;
	};
	const Case cases[] = {
		{"one level", 0x00, 0x00, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
		{"all at level 3", 0x3F, 0x3F, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
		{"group 5 at level 1", 0x20, 0x00, {10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
		{"groups 0, 2, 3 at levels 3, 2, 1", 0x09, 0x05, {0, 1, 4, 5, 6, 7, 2, 3, 8, 9, 10, 11}},
		{"groups 5, 4, 3 at levels 3, 2, 1", 0x28, 0x30, {10, 11, 8, 9, 6, 7, 0, 1, 2, 3, 4, 5}},
	};
	// Each handler clears its flags, then logs (its number, main's count) through R1.
	static const char* clears[12] = {"", "\tanl IRCON,#0xFE\n", "", "", "", "", "", "", "\tanl SCON,#0xFC\n", "",
		"\tanl IRCON,#0x3F\n", ""};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string s = "\t.org 0\n\tljmp main\n";
		for (int i = 0; i < 12; ++i)
		{
			char v[64];
			std::snprintf(v, sizeof(v), "\t.org 0x%02X\n\tljmp h%d\n", kVectors[i], i);
			s += v;
		}
		s += "\t.org 0x100\n";
		for (int i = 0; i < 12; ++i)
			s += "h" + std::to_string(i) + ":\n" + clears[i] + "\tmov @r1,#" + std::to_string(i) + "\n\tinc r1\n\tmov @r1,0x40\n\tinc r1\n\treti\n";
		char setup[400];
		std::snprintf(setup, sizeof(setup),
			"main::\tmov r1,#0x60\n\tmov IP0,#0x%02X\n\tmov IP1,#0x%02X\n\tmov TCON,#0x05\n\torl TCON,#0xAA\n"
			"\tmov SCON,#0x01\n\tmov IRCON,#0xFF\n\tmov IEN1,#0x3F\n\tmov IEN0,#0xBF\n",
			c.ip0, c.ip1);
		s += setup;
		for (int i = 0; i < 20; ++i)
			s += "\tinc 0x40\n";
		s += "stop::\tsjmp stop\n";

		const Mcs51Program program = build(s);
		ASSERT_TRUE(program.ok());
		Mcs51Rig rig;
		rig.load(program);
		rig.resetAt(0);
		ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
		for (size_t k = 0; k < c.order.size(); ++k)
		{
			EXPECT_EQ(rig.core.iram[0x60 + 2 * k], c.order[k]) << "interrupt #" << k;
			EXPECT_EQ(rig.core.iram[0x61 + 2 * k], k + 1) << "main instructions before interrupt #" << k;
		}
		EXPECT_EQ(rig.core.iram[0x40], 20);
		EXPECT_EQ(rig.core.currentLevel, -1);
		EXPECT_EQ(rig.core.levelsInService, 0);
	}
}

TEST(C515Interrupts, OnlyAHigherLevelPreemptsAndRetiRestoresTheOuterLevel)
{
	// Timer 0 and external 1 at level 1, timer 1 at level 2.
	const Mcs51Program program = build(R"(
	.org 0
	ljmp main
	.org 0x0B
	ljmp t0h
	.org 0x13
	ljmp x1h
	.org 0x1B
	ljmp t1h
	.org 0x100
main::	mov IP0,#0x06
	mov IP1,#0x08
	mov TCON,#0x04
	mov IEN0,#0x8E
	setb TF0
m1::	nop
	nop
	nop
	nop
	nop
	nop
stop::	sjmp stop
t0h::	setb IE1
t0a::	nop
	setb TF1
t0b::	nop
t0c::	nop
	reti
t1h::	nop
	reti
x1h::	nop
	reti
)");
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.resetAt(0);
	C515& core = rig.core;
	const uint16_t x1h = program.symbol("x1h");

	ASSERT_TRUE(rig.runUntil({program.symbol("t0h"), x1h}));
	EXPECT_EQ(core.pc, program.symbol("t0h"));
	EXPECT_EQ(returnAddress(core), program.symbol("m1"));
	EXPECT_EQ(core.currentLevel, 1);

	// External 1 at the same level waits; timer 1 at level 2 comes in at once.
	ASSERT_TRUE(rig.runUntil({program.symbol("t1h"), x1h}));
	EXPECT_EQ(core.pc, program.symbol("t1h"));
	EXPECT_EQ(returnAddress(core), program.symbol("t0b"));
	EXPECT_EQ(core.currentLevel, 2);
	EXPECT_EQ(core.levelsInService, 0x06);

	ASSERT_TRUE(rig.runUntil({program.symbol("t0c"), x1h}));
	EXPECT_EQ(core.pc, program.symbol("t0c")) << "back in the level-1 handler, external 1 still waiting";
	EXPECT_EQ(core.currentLevel, 1);
	EXPECT_EQ(core.levelsInService, 0x02);

	ASSERT_TRUE(rig.runUntil({x1h}));
	EXPECT_EQ(returnAddress(core), program.symbol("m1") + 1) << "one main instruction after the RETI";
	EXPECT_EQ(core.currentLevel, 1);
	EXPECT_EQ(core.levelsInService, 0x02);
}

// Writes of IEN0, IEN1, IP0 and IP1 let one more instruction run before a
// request they make eligible; other SFR writes do not.
TEST(C515Interrupts, InterruptRegisterWritesHoldOffForOneInstruction)
{
	struct Case
	{
		const char* name;
		const char* mainSetup;     // before the INCs of the main line
		const char* handlerSetup;  // in external 0's handler, before its INCs
		int incsBefore;            // INCs (main or handler) between the write and timer 0's handler
	};
	// The write under test is the last line of a setup; timer 0's request is pending before it.
	static const Case cases[] = {
		{"IEN0 write enables it", "\tsetb TF0\n\tmov IEN0,#0x82\n", "", 1},
		{"IEN1 write", "\tmov IEN0,#0x02\n\tsetb TF0\n\tsetb EA\n\tclr EA\n\torl IEN0,#0x80\n\tmov IEN1,#0x00\n", "", 1},
		{"a TCON write raises it with no hold-off", "\tmov IEN0,#0x82\n\tnop\n\tsetb TF0\n", "", 0},
		// In external 0's handler (level 2), timer 0 at level 2 waits until IP0 makes it level 3.
		{"IP0 write raises its level", "\tmov TCON,#0x01\n\tmov IP1,#0x03\n\tmov IEN0,#0x83\n\tsetb IE0\n", "\tsetb TF0\n\tmov IP0,#0x02\n", 1},
		// In external 0's handler (level 1), timer 0 at level 0 waits until IP1 makes it level 2.
		{"IP1 write raises its level", "\tmov TCON,#0x01\n\tmov IP0,#0x01\n\tmov IEN0,#0x83\n\tsetb IE0\n", "\tsetb TF0\n\tmov IP1,#0x02\n", 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string s = "\t.org 0\n\tljmp main\n\t.org 0x03\n\tljmp x0h\n\t.org 0x0B\n\tmov 0x30,0x40\n\treti\n\t.org 0x100\nmain::\n";
		s += c.mainSetup;
		for (int i = 0; i < 8; ++i)
			s += "\tinc 0x40\n";
		s += "stop::\tsjmp stop\nx0h:\n";
		s += c.handlerSetup;
		for (int i = 0; i < 8; ++i)
			s += "\tinc 0x40\n";
		s += "\treti\n";

		const Mcs51Program program = build(s);
		ASSERT_TRUE(program.ok());
		Mcs51Rig rig;
		rig.load(program);
		rig.resetAt(0);
		rig.core.iram[0x30] = 0xEE;
		ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
		EXPECT_EQ(rig.core.iram[0x30], c.incsBefore);
	}
}

// Timer 0 in mode 2 overflows in a chosen cycle after SETB TR0 (1 cycle)
// and two 2-cycle MOVs: a request from an instruction's last cycle waits for
// the next instruction.
TEST(C515Interrupts, RequestInTheLastCycleIsServedOneInstructionLater)
{
	const Mcs51Program program = build(R"(
	.org 0
	ljmp main
	.org 0x0B
t0h::	sjmp t0h
	.org 0x100
main::	mov TMOD,#0x02
	mov TH0,#0x00
	mov IEN0,#0x82
	mov TL0,0x30
	setb TR0
a1::	mov 0x31,#1
a2::	mov 0x32,#2
a3::	mov 0x33,#3
a4::	nop
stop::	sjmp stop
)");
	ASSERT_TRUE(program.ok());
	struct Case
	{
		uint8_t tl0;
		const char* overflowsIn;
		const char* interrupted;
	};
	static const Case cases[] = {
		{0xFF, "SETB TR0's only (so last) cycle", "a2"},
		{0xFE, "a1's first cycle", "a2"},
		{0xFD, "a1's last cycle", "a3"},
		{0xFC, "a2's first cycle", "a3"},
		{0xFB, "a2's last cycle", "a4"},
	};
	Mcs51Rig rig;
	rig.load(program);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.overflowsIn);
		rig.resetAt(0);
		rig.core.iram[0x30] = c.tl0;
		ASSERT_TRUE(rig.runUntil({program.symbol("t0h"), program.symbol("stop")}));
		ASSERT_EQ(rig.core.pc, program.symbol("t0h"));
		EXPECT_EQ(returnAddress(rig.core), program.symbol(c.interrupted));
	}
}

TEST(C515Interrupts, RunCountsWholeInstructionsAndTheInterruptEntry)
{
	const Mcs51Program program = build(R"(
	.org 0
	ljmp main
	.org 0x0B
	mul ab
	.org 0x100
main::	nop
	mul ab
	mov 0x30,0x31
	mov 0x30,0x31
	mov 0x30,0x31
	inc 0x30
)");
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.resetAt(program.symbol("main"));
	C515& core = rig.core;
	EXPECT_EQ(core.run(1), 1);   // NOP
	EXPECT_EQ(core.run(1), 4);   // MUL AB
	EXPECT_EQ(core.run(3), 4);   // two 2-cycle MOVs: the second starts with 1 cycle to go
	EXPECT_EQ(core.run(0), 2);   // the first instruction always runs
	EXPECT_EQ(core.totalCycles, 11u);
	core.writeSfr(C515::SfrTCON, 0x20);
	core.ien0 = 0x82;  // no hold-off: set the field, not through the SFR write
	EXPECT_EQ(core.run(1), 2 + 4) << "interrupt entry, then the handler's MUL AB";
	EXPECT_EQ(core.pc, 0x0C);
}

TEST(C515Interrupts, Int0PinIsLevelOrFallingEdgeTriggered)
{
	struct Step
	{
		bool level;
		bool ie0;
	};
	struct Case
	{
		const char* name;
		bool edge;
		std::vector<Step> steps;
	};
	const Case cases[] = {
		{"level: IE0 follows the inverted pin", false, {{true, false}, {false, true}, {false, true}, {true, false}}},
		{"edge: only a falling edge sets IE0", true, {{true, false}, {false, true}, {true, true}, {false, true}}},
	};
	Mcs51Rig rig;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		rig.resetAt(0);
		EXPECT_EQ(rig.core.int0Level, 1);
		rig.core.writeSfr(C515::SfrTCON, c.edge ? 0x01 : 0x00);
		for (size_t i = 0; i < c.steps.size(); ++i)
		{
			rig.core.setInt0(c.steps[i].level);
			EXPECT_EQ((rig.core.tcon & 0x02) != 0, c.steps[i].ie0) << "step " << i;
		}
	}
	// Edge mode: a pin held low does not raise IE0 again once it is cleared.
	rig.resetAt(0);
	rig.core.writeSfr(C515::SfrTCON, 0x01);
	rig.core.setInt0(false);
	rig.core.tcon &= ~0x02;
	rig.core.setInt0(false);
	EXPECT_EQ(rig.core.tcon & 0x02, 0);
}
