// The C515's batched timers, A/D converter and serial port against the form
// that steps every unit every machine cycle: the same program on two cores,
// one of each, run in the same uneven slices. After every slice the two must
// agree on every register, both memories and every bus call with the cycle it
// came at. The programs put the units' events (overflows, reloads, conversion
// ends, serial bits, flags a handler clears) inside the stretches the batched
// core passes in one sum, and read the counters in the middle of them.

#include "Mcs51Rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace virusc;
using namespace virusc::test;

namespace
{
	// The flat bus, also writing down every call the units make with the
	// core's cycle count at the time. isSerialIdle is left out: it only asks,
	// and the batched core may ask at another point of the same run.
	class RecordingBus : public FlatBus
	{
	public:
		std::vector<std::string> calls;

		int readSerialBit() override
		{
			const int bit = FlatBus::readSerialBit();
			note("readSerialBit", bit);
			return bit;
		}
		uint8_t readAnalog(int channel) override
		{
			note("readAnalog", channel);
			return FlatBus::readAnalog(channel);
		}
		void writeSerial(uint8_t value) override
		{
			note("writeSerial", value);
			FlatBus::writeSerial(value);
		}
		void writePort(int port, uint8_t value) override
		{
			note("writePort", port * 256 + value);
			FlatBus::writePort(port, value);
		}

	private:
		void note(const char* what, int value)
		{
			calls.push_back(std::string(what) + " " + std::to_string(value) + " at " + std::to_string(core ? core->totalCycles : 0));
		}
	};

	struct Core
	{
		RecordingBus bus;
		C515 core{bus};

		Core(const Mcs51Program& program, bool batched)
		{
			bus.core = &core;
			bus.code = program.code;
			core.code[0] = bus.code.data();
			core.code[1] = bus.code.data() + 0x8000;
			core.batchedPeripherals = batched;
			core.reset();
			for (int i = 0; i < 8; ++i)
				bus.analog[i] = static_cast<uint8_t>(0x11 * i + 3);
		}
	};

	// Every register and unit field, one per line.
	std::vector<std::string> describe(const C515& c)
	{
		std::vector<std::string> lines;
		auto field = [&](const char* name, long long v) { lines.push_back(std::string(name) + " = " + std::to_string(v)); };
		field("pc", c.pc);
		field("cycles", static_cast<long long>(c.totalCycles));
		field("acc", c.acc); field("b", c.b); field("psw", c.psw); field("sp", c.sp); field("dptr", c.dptr);
		field("tcon", c.tcon); field("tmod", c.tmod); field("scon", c.scon); field("sbuf", c.sbuf); field("pcon", c.pcon);
		field("ircon", c.ircon); field("t2con", c.t2con); field("ien0", c.ien0); field("ien1", c.ien1);
		field("tl0", c.tl0); field("th0", c.th0); field("tl1", c.tl1); field("th1", c.th1);
		field("tl2", c.tl2); field("th2", c.th2); field("t2Prescaler", c.t2Prescaler);
		field("adcon", c.adcon); field("addat", c.addat); field("adCountdown", c.adCountdown);
		field("txState", c.txState); field("txTimer", c.txTimer); field("txByte", c.txByte);
		field("rxState", c.rxState); field("rxTimer", c.rxTimer); field("rxShift", c.rxShift); field("rxNinthBit", c.rxNinthBit);
		field("baudToggle", c.baudToggle); field("holdOff", c.holdOff);
		field("currentLevel", c.currentLevel); field("levelsInService", c.levelsInService);
		for (int i = 0; i < 256; ++i)
		{
			char name[16];
			std::snprintf(name, sizeof(name), "iram[%02X]", i);
			field(name, c.iram[i]);
		}
		return lines;
	}

	// Both sides, "<<" on every line that differs.
	std::string sideBySide(const std::vector<std::string>& batched, const std::vector<std::string>& stepped)
	{
		std::ostringstream out;
		out << "batched | every cycle\n";
		const size_t n = std::max(batched.size(), stepped.size());
		for (size_t i = 0; i < n; ++i)
		{
			const std::string a = i < batched.size() ? batched[i] : "-";
			const std::string b = i < stepped.size() ? stepped[i] : "-";
			if (a != b)
				out << a << " | " << b << "  <<\n";
		}
		return out.str();
	}

	struct Case
	{
		const char* name;
		const char* source;      // after the register header; the program's entry is main at 0
		std::vector<uint8_t> line;  // bytes put on the serial line once the program runs
	};

	// Timer 1 as the board's MIDI baud clock: 32 cycles per bit.
#define SERIAL_AT_31250 "\tmov TMOD,#0x20\n\tmov TH1,#0xFE\n\tmov TL1,#0xFE\n\torl PCON,#0x80\n\tsetb TR1\n"

	const Case cases[] = {
		{"timer 0 in mode 1: overflows, a handler that reloads, counts read mid-run", R"(
	.org 0
	ljmp main
	.org 0x0B
	mov TH0,#0xFF
	inc 0x30
	reti
	.org 0x40
main::	mov sp,#0x60
	mov TMOD,#0x01
	mov TH0,#0xFE
	mov TL0,#0x10
	mov IEN0,#0x82
	setb TR0
	mov r0,#0x70
loop:	mov a,TL0
	mov @r0,a
	mov a,TH0
	inc r0
	cjne r0,#0xF0,skip
	mov r0,#0x70
skip:	mov r7,#9
spin:	djnz r7,spin
	mul ab
	mul ab
	sjmp loop
)", {}},
		{"timer 0 in modes 0 and 2, TF0 polled and cleared", R"(
	.org 0
main::	mov TMOD,#0x00
	mov TH0,#0xFF
	mov TL0,#0x05
	setb TR0
w0:	jnb TF0,w0
	clr TF0
	mov 0x31,TL0
	mov TMOD,#0x02
	mov TH0,#0x80
	mov TL0,#0xF0
	mov r1,#0x60
l2:	jnb TF0,l2
	clr TF0
	inc 0x32
	mov a,TL0
	mov @r1,a
	inc r1
	mov r7,#40
s2:	djnz r7,s2
	mov a,0x32
	cjne a,#50,l2
	clr TR0
	mov TMOD,#0x01
	setb TR0
	sjmp l2
)", {}},
		{"timer 1 baud clock with SMOD: bytes received by interrupt and echoed", R"(
	.org 0
	ljmp main
	.org 0x23
	ljmp serial
	.org 0x40
serial:	jnb RI,notrx
	clr RI
	mov @r0,SBUF
	mov SBUF,SBUF
	inc r0
notrx:	jnb TI,done
	clr TI
	inc 0x31
done:	reti
main::	mov sp,#0x20
	mov r0,#0x60
)" SERIAL_AT_31250 R"(
	mov IEN0,#0x90
	mov SCON,#0x50
idle:	mov a,TL1
	mov 0x30,a
	nop
	mul ab
	sjmp idle
)", {0x90, 0x3C, 0x7F, 0x00, 0xFF, 0x55, 0xA5}},
		{"timer 1 baud clock without SMOD, an uneven period, mode 3 receive and polled transmit", R"(
	.org 0
main::	mov TMOD,#0x20
	mov TH1,#0xF3
	mov TL1,#0x00
	setb TR1
	mov SCON,#0xD0
	mov r0,#0x60
	mov SBUF,#0x81
at_w:	jnb TI,at_w
	clr TI
	mov SBUF,#0x42
at_r:	jnb RI,at_r
	clr RI
	mov @r0,SBUF
	inc r0
	mov a,TL1
	mov @r0,a
	inc r0
	sjmp at_r
)", {0x12, 0xEF}},
		{"timer 1 in mode 1 with its interrupt clearing TF1, serial mode 1 on it", R"(
	.org 0
	ljmp main
	.org 0x1B
	mov TH1,#0xFF
	mov TL1,#0x80
	inc 0x30
	reti
	.org 0x40
main::	mov sp,#0x20
	mov TMOD,#0x10
	mov TH1,#0xFF
	mov TL1,#0x00
	mov SCON,#0x50
	mov IEN0,#0x88
	setb TR1
	mov SBUF,#0x5A
loop:	mov a,TL1
	mov 0x31,a
	mov r7,#3
at_s:	djnz r7,at_s
	jnb TI,loop
	clr TI
	mov SBUF,0x30
	sjmp loop
)", {0x33}},
		{"timer 1 in mode 2 with its interrupt: entering it clears TF1", R"(
	.org 0
	ljmp main
	.org 0x1B
	inc 0x30
	reti
	.org 0x40
main::	mov sp,#0x20
	mov TMOD,#0x20
	mov TH1,#0xE8
	mov TL1,#0xF0
	mov IEN0,#0x88
	setb TR1
loop:	mov a,TL1
	mov 0x31,a
	mov r7,#5
at_s1:	djnz r7,at_s1
	sjmp loop
)", {}},
		{"timer 2 with its prescaler and reload, interrupt, counts read mid-run", R"(
	.org 0
	ljmp main
	.org 0x2B
	anl IRCON,#0xBF
	inc 0x30
	reti
	.org 0x40
main::	mov sp,#0x20
	mov CRCL,#0x40
	mov CRCH,#0xFF
	mov 0xCC,#0xF0
	mov 0xCD,#0xFF
	mov 0xC8,#0x91
	mov IEN0,#0xA0
	mov r0,#0x60
loop:	mov a,0xCC
	mov @r0,a
	inc r0
	cjne r0,#0x80,at_s
	mov r0,#0x60
	xrl 0xC8,#0x80
at_s:	mov r7,#17
at_d:	djnz r7,at_d
	sjmp loop
)", {}},
		{"A/D converter, single and continuous, interrupt and polling", R"(
	.org 0
	ljmp main
	.org 0x43
	anl IRCON,#0xFE
	mov @r0,ADDAT
	inc r0
	reti
	.org 0x60
main::	mov sp,#0x20
	mov r0,#0x60
	mov IEN1,#0x01
	mov IEN0,#0x80
	mov ADCON,#0x03
	mov DAPR,#0
	mov r7,#30
at_w:	djnz r7,at_w
	mov ADCON,#0x0D
	mov DAPR,#0
	mov r7,#100
at_c:	djnz r7,at_c
	mov ADCON,#0x02
	mov IEN0,#0x00
at_p:	mov DAPR,#0
at_b:	mov a,ADCON
	jb 0xE4,at_b
	mov 0x31,ADDAT
	anl IRCON,#0xFE
	nop
	nop
	sjmp at_p
)", {}},
		{"timer 0 split in mode 3 beside timer 1 as baud clock", R"(
	.org 0
main::	mov TMOD,#0x23
	mov TH1,#0xFD
	mov TL1,#0xFD
	mov TL0,#0x00
	mov TH0,#0x00
	setb TR0
	setb TR1
	mov SCON,#0x50
	mov SBUF,#0x77
at_l:	mov a,TL0
	mov 0x30,a
	mov 0x31,TH0
	jnb TF1,at_n
	clr TF1
	inc 0x32
at_n:	jnb TI,at_l
	clr TI
	mov SBUF,0x30
	sjmp at_l
)", {0x44}},
		{"serial mode 2 beside a running timer 0", R"(
	.org 0
main::	mov TMOD,#0x01
	setb TR0
	mov SCON,#0x80
	mov SBUF,#0x99
at_l:	jnb TI,at_l
	clr TI
	mov 0x30,TL0
	orl PCON,#0x80
	mov SBUF,#0x11
	sjmp at_l
)", {}},
		{"settings changed while the units count: TMOD, TR1, SMOD, REN", R"(
	.org 0
main::)" SERIAL_AT_31250 R"(
	mov SCON,#0x50
	mov r0,#0x60
	mov r6,#0
at_l:	mov r7,#200
at_d:	djnz r7,at_d
	inc r6
	mov a,r6
	anl a,#3
	jnz at_n1
	xrl PCON,#0x80
at_n1:	mov a,r6
	anl a,#7
	jnz at_n2
	cpl TR1
at_n2:	mov a,r6
	anl a,#15
	jnz at_n3
	xrl SCON,#0x10
	mov a,TL1
	mov @r0,a
	inc r0
at_n3:	jnb RI,at_l
	clr RI
	mov 0x40,SBUF
	sjmp at_l
)", {0x01, 0x80, 0xC3, 0x3C, 0x5A, 0xA5, 0x0F, 0xF0, 0x77}},
	};
#undef SERIAL_AT_31250
}

TEST(C515Batching, MatchesTheUnitsSteppedEveryCycle)
{
	// Uneven slices, so that runs start and end anywhere in the units' periods.
	static const int slices[] = {21, 22, 21, 1, 5, 64, 3, 21, 2, 150};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const Mcs51Program program = assemble(std::string(kC515AsmHeader) + c.source, "batch");
		ASSERT_TRUE(program.ok()) << program.error;
		Core batched(program, true);
		Core stepped(program, false);
		const int cycles = 40000;
		int debtA = 0, debtB = 0;
		size_t slice = 0;
		bool lineFed = false;
		while (batched.core.totalCycles < static_cast<uint64_t>(cycles))
		{
			if (!lineFed && batched.core.totalCycles > 2000)
			{
				// The line's bytes arrive while the receiver knows it idle.
				batched.bus.serialIn.assign(c.line.begin(), c.line.end());
				stepped.bus.serialIn.assign(c.line.begin(), c.line.end());
				lineFed = true;
			}
			const int n = slices[slice++ % std::size(slices)];
			debtA += n;
			debtB += n;
			debtA -= batched.core.run(debtA);
			debtB -= stepped.core.run(debtB);
			const std::vector<std::string> a = describe(batched.core);
			const std::vector<std::string> b = describe(stepped.core);
			ASSERT_TRUE(a == b) << "after " << stepped.core.totalCycles << " cycles\n" << sideBySide(a, b);
			ASSERT_TRUE(batched.bus.calls == stepped.bus.calls) << "bus calls differ after " << stepped.core.totalCycles << " cycles";
			ASSERT_TRUE(batched.bus.xram == stepped.bus.xram) << "external RAM differs after " << stepped.core.totalCycles << " cycles";
		}
	}
}
