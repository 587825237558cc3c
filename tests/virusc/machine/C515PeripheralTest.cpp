// The C515's units that s51 does not model (timer 2, the A/D converter, serial
// receive on the board's line) and the SFR and port rules of the chip.

#include "Mcs51Rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using namespace virusc;
using namespace virusc::test;

namespace
{
	// An assembly error is recorded as a non-fatal failure and the program is still returned, so
	// each caller has to assert ok() before loading it or looking up symbols.
	Mcs51Program build(const std::string& body)
	{
		Mcs51Program p = assemble(std::string(kC515AsmHeader) + body, "periph");
		if (!p.ok())
			ADD_FAILURE() << p.error;
		return p;
	}

	// main: `setup`, then `nops` NOPs, then stop.
	Mcs51Program nopProgram(const std::string& setup, int nops)
	{
		// The two labels give two entry points: starting at main runs the setup, starting at body
		// skips it. With nops at 0, body and stop are the same address.
		std::string s = "\t.org 0\nmain::\n" + setup + "body::\n";
		for (int i = 0; i < nops; ++i)
			s += "\tnop\n";
		return build(s + "stop::\tsjmp stop\n");
	}

	// Timer 1 in mode 2 overflowing every 2 machine cycles with SMOD set: 32
	// machine cycles per bit, the rate of the board's MIDI line.
	const char* kSerialAt31250 =
		"\tmov TMOD,#0x20\n\tmov TH1,#0xFE\n\tmov TL1,#0xFE\n\torl PCON,#0x80\n\tsetb TR1\n";
}

TEST(C515Timer2, CountsReloadsAndSetsTf2)
{
	struct Case
	{
		const char* name;
		uint8_t t2con;
		uint16_t start;
		int cycles;
		uint16_t expected;
		bool tf2;
	};
	// From 0xFFF0 the overflow is 16 counts away: 15 cycles give 0xFFFF, the 16th loads 0x1234
	// from CRC, and 20 cycles leave 0x1234 + 4 = 0x1238, or 0x0004 without reload. Bit 7 of T2CON
	// halves the rate, so 31 cycles make only 15 counts and 32 make the 16th.
	static const Case cases[] = {
		{"one cycle before the overflow", 0x11, 0xFFF0, 15, 0xFFFF, false},
		{"the overflow reloads from CRC", 0x11, 0xFFF0, 16, 0x1234, true},
		{"and counts on from there", 0x11, 0xFFF0, 20, 0x1238, true},
		{"without reload it wraps to 0", 0x01, 0xFFF0, 20, 0x0004, true},
		{"external reload (not modelled) wraps too", 0x19, 0xFFF0, 20, 0x0004, true},
		{"prescaler: every second cycle", 0x91, 0xFFF0, 31, 0xFFFF, false},
		{"prescaler: overflow after 32 cycles", 0x91, 0xFFF0, 32, 0x1234, true},
		{"stopped", 0x10, 0x5555, 50, 0x5555, false},
		{"counter input (not modelled) does not count", 0x12, 0x5555, 50, 0x5555, false},
		{"gated (not modelled) does not count", 0x13, 0x5555, 50, 0x5555, false},
	};
	// NOPs take one cycle each, so run() can stop on exactly the requested count; a longer
	// instruction could overshoot it. 100 of them outlast the longest case, 50 cycles.
	const Mcs51Program program = nopProgram("", 100);
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		rig.resetAt(program.symbol("body"));
		C515& core = rig.core;
		core.writeSfr(C515::SfrCRCL, 0x34);
		core.writeSfr(C515::SfrCRCH, 0x12);
		core.writeSfr(C515::SfrTL2, static_cast<uint8_t>(c.start));
		core.writeSfr(C515::SfrTH2, static_cast<uint8_t>(c.start >> 8));
		// T2CON goes last because it starts the timer; by then the count and the reload value are
		// both in place.
		core.writeSfr(C515::SfrT2CON, c.t2con);
		EXPECT_EQ(core.run(c.cycles), c.cycles);
		EXPECT_EQ((core.th2 << 8) | core.tl2, c.expected);
		EXPECT_EQ((core.ircon & 0x40) != 0, c.tf2);
	}
}

TEST(C515AdConverter, ConversionEndsThirteenCyclesAfterTheDaprWrite)
{
	for (bool continuous : {false, true})
	{
		SCOPED_TRACE(continuous ? "continuous" : "single");
		// The low three bits select channel 5 in both modes, and 0x08 makes the conversion repeat.
		// The 60 NOPs cover the 40 cycles observed below.
		const Mcs51Program program = nopProgram(continuous ? "\tmov ADCON,#0x0D\n" : "\tmov ADCON,#0x05\n", 60);
		ASSERT_TRUE(program.ok());
		Mcs51Rig rig;
		rig.load(program);
		rig.bus.analog[5] = 0xA7;
		// Channel 0 gets a different value, so a conversion that ignored ADCON's channel bits
		// would show up in ADDAT.
		rig.bus.analog[0] = 0x11;
		rig.resetAt(program.symbol("main"));
		C515& core = rig.core;
		core.run(1);  // MOV ADCON
		// Taken after MOV ADCON has finished, so completion times count from the DAPR write alone.
		const uint64_t written = core.totalCycles;
		core.addat = 0;
		core.writeSfr(C515::SfrDAPR, 0x00);
		EXPECT_EQ(core.adcon & 0x10, 0x10) << "BSY set by the DAPR write";

		std::vector<uint64_t> completions;
		// Each pass runs one single-cycle NOP, which makes the completion times exact. The limit
		// of 40 just admits a third continuous conversion at 39; a fourth would end at 52.
		while (core.totalCycles < written + 40)
		{
			core.run(1);
			if (core.ircon & 0x01)
			{
				completions.push_back(core.totalCycles - written);
				EXPECT_EQ(core.addat, 0xA7) << "ADDAT from channel ADCON & 7";
				EXPECT_EQ(core.adcon & 0x10, continuous ? 0x10 : 0x00) << "BSY after the conversion";
				// The flag has to be cleared by hand, since nothing in the program does it; left
				// set, it would be logged as a new completion on every later pass.
				core.ircon &= ~0x01;
			}
		}
		if (continuous)
			EXPECT_EQ(completions, (std::vector<uint64_t>{13, 26, 39}));
		else
			EXPECT_EQ(completions, (std::vector<uint64_t>{13}));
		// One read per completion also shows when the input is sampled: at the end of a
		// conversion. Sampling at the start would add a fourth read in continuous mode, for the
		// conversion begun at cycle 39.
		EXPECT_EQ(rig.bus.analogReads, std::vector<int>(completions.size(), 5));
	}
}

TEST(C515AdConverter, AdconWritesKeepTheBusyBit)
{
	Mcs51Rig rig;
	rig.resetAt(0);
	C515& core = rig.core;
	core.writeSfr(C515::SfrADCON, 0x1F);
	EXPECT_EQ(core.readSfr(C515::SfrADCON), 0x0F) << "software cannot set BSY";
	core.writeSfr(C515::SfrDAPR, 0x80);
	// No cycles run after the DAPR write, so the conversion is still under way here: the written
	// 0x02 joins the kept BSY bit 0x10 to read 0x12.
	core.writeSfr(C515::SfrADCON, 0x02);
	EXPECT_EQ(core.readSfr(C515::SfrADCON), 0x12) << "nor clear it during a conversion";
	EXPECT_EQ(core.readSfr(C515::SfrDAPR), 0x80);
}

// The board's receive line: each byte one 10-bit frame of 320 machine cycles,
// the next byte straight after the previous one. Bytes are queued once the
// receiver is enabled and idle (a frame already under way when REN rises is
// not received, as on a real line).
TEST(C515SerialPort, ReceivesBytesFromTheLineInMode1)
{
	const Mcs51Program program = build(std::string("\t.org 0\nmain::\n") + kSerialAt31250 + R"(
	mov r0,#0x60
	mov SCON,#0x50
wait::	jnb RI,wait
	mov @r0,SBUF
	inc r0
	clr RI
	sjmp wait
)");
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.resetAt(0);
	ASSERT_TRUE(rig.runUntil({program.symbol("wait")}));
	const std::vector<uint8_t> bytes = {0x90, 0x3C, 0x7F, 0x00, 0xFF, 0x55};
	rig.bus.serialIn.assign(bytes.begin(), bytes.end());
	// Six frames take 6 * 320 = 1920 cycles; the extra 100 leave room for the receiver to find the
	// first start bit and for the polling loop to store the last byte.
	rig.core.run(static_cast<int>(bytes.size()) * 320 + 100);
	EXPECT_EQ(std::vector<uint8_t>(rig.core.iram + 0x60, rig.core.iram + 0x60 + bytes.size()), bytes);
	// Address 0 is R0 of bank 0, the store pointer. Ending at 0x66 proves that six bytes were
	// stored, none of them twice.
	EXPECT_EQ(rig.core.iram[0x00], 0x60 + bytes.size());
	EXPECT_TRUE(rig.bus.isSerialIdle());
	EXPECT_EQ(rig.core.scon & 0x04, 0x04) << "RB8 holds the stop bit";
}

TEST(C515SerialPort, AByteArrivingWhileRiIsSetIsLost)
{
	// The program only spins at stop after the setup, so RI stays set until the test clears it.
	const Mcs51Program program = nopProgram(std::string(kSerialAt31250) + "\tmov SCON,#0x50\n", 0);
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.resetAt(0);
	ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
	C515& core = rig.core;
	rig.bus.serialIn = {0x90, 0x45};
	// 400 cycles hold the whole first frame and about 80 cycles of the second; the next 400 bring
	// the total to 800, past the 640 that both frames need.
	core.run(400);
	EXPECT_EQ(core.sbuf, 0x90);
	EXPECT_EQ(core.scon & 0x01, 0x01);
	core.run(400);
	EXPECT_TRUE(rig.bus.isSerialIdle()) << "the second frame went by";
	EXPECT_EQ(core.sbuf, 0x90) << "SBUF keeps the earlier byte";

	// With RI clear again the next byte must come through, which shows that the lost frame did not
	// leave the receiver stuck.
	core.scon &= ~0x01;
	rig.bus.serialIn = {0x3C};
	core.run(400);
	EXPECT_EQ(core.sbuf, 0x3C);
	EXPECT_EQ(core.scon & 0x01, 0x01);
}

// The line's 10-bit frames: in mode 3 the stop bit is received as the ninth bit.
TEST(C515SerialPort, ReceiveSetsRiAndRb8ByModeAndSm2)
{
	struct Case
	{
		const char* name;
		uint8_t scon;  // RB8 preset to 0
		bool ri;
		bool rb8;
	};
	// SM2 is 0x20. In mode 1 it makes RI depend on the stop bit and leaves RB8 at its preset 0; in
	// mode 3 RB8 is still loaded. The line's stop bit is 1, so RI is expected in all four cases.
	static const Case cases[] = {
		{"mode 1: RB8 = stop bit", 0x50, true, true},
		{"mode 1, SM2: RI for a stop bit of 1, RB8 left alone", 0x70, true, false},
		{"mode 3: RB8 = ninth bit", 0xD0, true, true},
		{"mode 3, SM2: RI for a ninth bit of 1", 0xF0, true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		char setup[64];
		std::snprintf(setup, sizeof(setup), "\tmov SCON,#0x%02X\n", c.scon);
		const Mcs51Program program = nopProgram(std::string(kSerialAt31250) + setup, 0);
		ASSERT_TRUE(program.ok());
		Mcs51Rig rig;
		rig.load(program);
		rig.resetAt(0);
		ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
		rig.bus.serialIn = {0x5A};
		// Long enough for mode 3's eleven bits as well: 11 * 32 = 352 cycles.
		rig.core.run(450);
		EXPECT_EQ(rig.core.sbuf, 0x5A);
		EXPECT_EQ((rig.core.scon & 0x01) != 0, c.ri);
		EXPECT_EQ((rig.core.scon & 0x04) != 0, c.rb8);
	}
}

TEST(C515SerialPort, TransmitDeliversTheByteWhenItsFrameEnds)
{
	struct Case
	{
		const char* name;
		std::string setup;
		int bits;
		double bitCycles;
	};
	// Mode 2 takes its bit rate from the oscillator, not timer 1: 64 clocks per bit, or 32 with
	// SMOD, at 12 clocks per machine cycle gives 16/3 and 8/3 cycles.
	const Case cases[] = {
		{"mode 1, 32 cycles per bit", std::string(kSerialAt31250) + "\tmov SCON,#0x40\n", 10, 32.0},
		{"mode 3, 32 cycles per bit", std::string(kSerialAt31250) + "\tmov SCON,#0xC0\n", 11, 32.0},
		{"mode 2", "\tmov SCON,#0x80\n", 11, 16.0 / 3.0},
		{"mode 2 with SMOD", "\tmov SCON,#0x80\n\torl PCON,#0x80\n", 11, 8.0 / 3.0},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The DJNZ loop spends 40 cycles before the write, more than one 32-cycle bit, so the bit
		// timer is already running when SBUF is loaded.
		const Mcs51Program program = nopProgram(c.setup + "\tmov r7,#20\nspin:\tdjnz r7,spin\nsend::\tmov SBUF,#0x90\n", 400);
		ASSERT_TRUE(program.ok());
		Mcs51Rig rig;
		rig.load(program);
		rig.resetAt(0);
		ASSERT_TRUE(rig.runUntil({program.symbol("send")}));
		const uint64_t written = rig.core.totalCycles;  // the write's own cycles count too
		// The slowest case, 11 bits of 32 cycles, needs 352.
		rig.core.run(400);
		ASSERT_EQ(rig.bus.serialOut, std::vector<uint8_t>{0x90});
		const double took = static_cast<double>(rig.bus.serialOutCycles[0] - written);
		// The first bit may be short: the bit timer runs freely before the write.
		EXPECT_GT(took, (c.bits - 1) * c.bitCycles);
		// For mode 1 at 32 cycles per bit the two bounds are above 288 and at most 321. The extra
		// cycle allows for bit times that are not whole cycles.
		EXPECT_LE(took, c.bits * c.bitCycles + 1);
		EXPECT_EQ(rig.core.scon & 0x02, 0x02) << "TI";
	}
}

TEST(C515Ports, ReadModifyWriteInstructionsUseTheLatchOthersThePins)
{
	// P1's latch is 0xAA, its pins read 0x0F.
	struct Case
	{
		const char* instruction;
		uint8_t latch;
		// An empty optional means the register is not checked for that instruction.
		std::optional<uint8_t> acc;
		std::optional<bool> carry;
	};
	// A pin read gives latch AND pins, 0xAA & 0x0F = 0x0A, while a read-modify-write starts from
	// 0xAA: INC gives 0xAB where the pins would give 0x0B. Bit 7 separates the two, being 1 in the
	// latch and 0 at the pin, so JBC jumps and clears it but JB falls through and loads 0x77.
	static const Case cases[] = {
		{"mov a,P1", 0xAA, 0x0A, {}},
		{"anl P1,#0xF3", 0xA2, {}, {}},
		{"orl P1,#0x01", 0xAB, {}, {}},
		{"xrl P1,a", 0x55, {}, {}},
		{"inc P1", 0xAB, {}, {}},
		{"dec P1", 0xA9, {}, {}},
		{"djnz P1,next", 0xA9, {}, {}},
		{"cpl P1.7", 0x2A, {}, {}},
		{"clr P1.1", 0xA8, {}, {}},
		{"setb P1.0", 0xAB, {}, {}},
		{"mov P1.0,c", 0xAB, {}, {}},
		{"jbc P1.7,next", 0x2A, {}, {}},
		{"mov c,P1.7", 0xAA, {}, false},
		{"mov c,P1.3", 0xAA, {}, true},
		{"anl c,P1.1", 0xAA, {}, true},
		{"jb P1.7,next\n\tmov a,#0x77", 0xAA, 0x77, {}},
		{"push P1\n\tpop acc", 0xAA, 0x0A, {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.instruction);
		const Mcs51Program program = build(std::string("\t.org 0\nmain::\tmov P1,#0xAA\n\tmov a,#0xFF\n\tsetb c\n\t") + c.instruction
			+ "\nnext:\nstop::\tsjmp stop\n");
		ASSERT_TRUE(program.ok());
		Mcs51Rig rig;
		rig.load(program);
		rig.bus.pins[1] = 0x0F;
		rig.resetAt(0);
		ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
		EXPECT_EQ(rig.core.ports[1], c.latch);
		ASSERT_FALSE(rig.bus.portWrites.empty());
		// Instructions that only read the port also pass this, because the setup's MOV P1,#0xAA is
		// then the last write.
		EXPECT_EQ(rig.bus.portWrites.back(), std::make_pair(1, c.latch));
		if (c.acc)
		{
			EXPECT_EQ(rig.core.acc, *c.acc);
		}
		if (c.carry)
		{
			EXPECT_EQ((rig.core.psw & 0x80) != 0, *c.carry);
		}
	}
}

TEST(C515Ports, EachPortSfrReachesItsPort)
{
	const Mcs51Program program = build(R"(
	.org 0
	mov P0,#0x10
	mov P1,#0x11
	mov P2,#0x12
	mov P3,#0x13
	mov P4,#0x14
	mov P5,#0x15
	mov a,P5
stop::	sjmp stop
)");
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.bus.pins[5] = 0xF0;
	rig.core.reset();
	EXPECT_EQ(rig.bus.portWrites,
		(std::vector<std::pair<int, uint8_t>>{{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}}))
		<< "reset drives every port high, in order";
	// Drops the six writes made by reset, so the next comparison sees only the program's own.
	rig.bus.portWrites.clear();
	ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
	EXPECT_EQ(rig.bus.portWrites,
		(std::vector<std::pair<int, uint8_t>>{{0, 0x10}, {1, 0x11}, {2, 0x12}, {3, 0x13}, {4, 0x14}, {5, 0x15}}));
	// P5's latch holds 0x15 but its pins read 0xF0, so MOV A,P5 gets 0x15 & 0xF0 = 0x10.
	EXPECT_EQ(rig.core.acc, 0x10);
}

TEST(C515Sfrs, PswParityFollowsAccWhateverIsWritten)
{
	const Mcs51Program program = build(R"(
	.org 0
	mov a,#0x01
	mov PSW,#0x00
	mov 0x30,PSW
	clr P
	mov 0x31,PSW
	mov a,#0x03
	mov PSW,#0x19
	mov 0x32,PSW
stop::	sjmp stop
)");
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.resetAt(0);
	ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
	// ACC = 0x01 has one bit set, so P reads 1 after both the zero write and CLR P. ACC = 0x03 has
	// two, so the 1 written in bit 0 of 0x19 is dropped and 0x18 remains.
	EXPECT_EQ(rig.core.iram[0x30], 0x01);
	EXPECT_EQ(rig.core.iram[0x31], 0x01);
	EXPECT_EQ(rig.core.iram[0x32], 0x18);
}

TEST(C515Sfrs, UnmodelledSfrsReadBackWhatWasWritten)
{
	Mcs51Rig rig;
	rig.resetAt(0);
	for (uint8_t address : {uint8_t{0x8E}, uint8_t{0x9A}, uint8_t{0xC1}, uint8_t{0xFE}, uint8_t{C515::SfrPCON}})
	{
		rig.core.writeSfr(address, static_cast<uint8_t>(address ^ 0x5A));
		EXPECT_EQ(rig.core.readSfr(address), address ^ 0x5A) << std::hex << int(address);
	}
}

TEST(C515Reset, RestoresTheResetStateButKeepsSbufAndCode)
{
	const Mcs51Program program = build(std::string("\t.org 0\n") + kSerialAt31250 + R"(
	mov SCON,#0x50
	mov IEN0,#0x9F
	mov IP1,#0x3F
	mov T2CON,#0x11
	mov DAPR,#0
	mov PSW,#0x18
	mov SP,#0x70
	mov dptr,#0x1234
	mov b,#3
	mov a,#5
	mov 0x8E,#1
	mov P1,#0
	mov 0x7F,#0x42
stop::	sjmp stop
)");
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.resetAt(0);
	ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
	rig.bus.serialIn = {0x21};
	rig.core.run(400);
	C515& core = rig.core;
	ASSERT_EQ(core.sbuf, 0x21);
	// Only the pointer is compared after the reset: the code mapping must survive, so the program
	// need not be loaded again.
	const uint8_t* code0 = core.code[0];

	core.reset();
	EXPECT_EQ(core.pc, 0);
	EXPECT_EQ(core.sp, 7);
	EXPECT_EQ(core.dptr, 0);
	// OR-ing the registers gives 0 only if each of them is 0; a failure does not tell which one
	// was wrong.
	EXPECT_EQ(core.acc | core.b | core.psw | core.tcon | core.tmod | core.scon | core.pcon, 0);
	EXPECT_EQ(core.ien0 | core.ien1 | core.ip0 | core.ip1 | core.ircon | core.t2con | core.adcon | core.dapr, 0);
	EXPECT_EQ(core.tl1 | core.th1 | core.tl2 | core.th2, 0);
	EXPECT_EQ(core.adCountdown, 0);
	EXPECT_EQ(core.currentLevel, -1);
	EXPECT_EQ(core.levelsInService, 0);
	EXPECT_EQ(core.holdOff, 0u);
	EXPECT_EQ(core.totalCycles, 0u);
	EXPECT_EQ(core.txState | core.rxState, 0);
	EXPECT_EQ(core.int0Level, 1);
	EXPECT_EQ(core.iram[0x7F], 0);
	EXPECT_EQ(core.readSfr(0x8E), 0);
	for (uint8_t latch : core.ports)
		EXPECT_EQ(latch, 0xFF);
	EXPECT_EQ(core.sbuf, 0x21);
	EXPECT_EQ(core.code[0], code0);
}

// MCS-51 order: read at SP, decrement SP, then store, so POP SP ends with the
// popped value (not the popped value minus one).
TEST(C515Instructions, PopSpLeavesSpAtThePoppedValue)
{
	const Mcs51Program program = build(R"(
	.org 0
	mov SP,#0x41
	mov 0x41,#0x25
	pop SP
stop::	sjmp stop
)");
	ASSERT_TRUE(program.ok());
	Mcs51Rig rig;
	rig.load(program);
	rig.resetAt(0);
	ASSERT_TRUE(rig.runUntil({program.symbol("stop")}));
	// SP goes from 0x41 to 0x40 and is then overwritten with 0x25; storing before the decrement
	// would leave 0x24.
	EXPECT_EQ(rig.core.sp, 0x25);
}
