// bench_c515: machine cycles per second of the C515 core on a firmware-like
// loop (timer interrupts, timer 1 as baud generator with the receiver
// listening, MOVX and MOVC traffic, calls, bit tests, port writes, A/D starts),
// run in slices of 21 cycles as the board runs it, beside s51's time for the
// same program. The firmware needs 1,000,000 machine cycles per second in real
// time beside the DSP; the goal for the core is 50 million on one host core.

#include "Mcs51Build.h"
#include "S51Runner.h"

#include "virusc/machine/C515.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
	// Flat memories and an idle serial line; nothing recorded.
	class BenchBus : public virusc::C515::Bus
	{
	public:
		std::vector<uint8_t> xram = std::vector<uint8_t>(0x10000, 0);
		uint8_t lastPort[6] = {};
		uint8_t readExternal(uint16_t address) override { return xram[address]; }
		void writeExternal(uint16_t address, uint8_t value) override { xram[address] = value; }
		uint8_t readPort(int) override { return 0xFF; }
		void writePort(int port, uint8_t value) override { lastPort[port] = value; }
		uint8_t readAnalog(int channel) override { return static_cast<uint8_t>(channel * 17); }
		int readSerialBit() override { return 1; }
		bool isSerialIdle() override { return true; }
		void writeSerial(uint8_t) override {}
	};

	// `loops` (1..65535) passes of the main loop, then `done`; 0 loops forever.
	std::string firmwareLikeProgram(unsigned loops)
	{
		char head[160];
		std::snprintf(head, sizeof(head), "LOOPS_LO = 0x%02X\nLOOPS_HI = 0x%02X\n", loops & 0xFF, ((loops >> 8) & 0xFF) + ((loops & 0xFF) ? 1 : 0));
		const char* tail = loops ? "done::\tsjmp done\n" : "\tmov r5,#0xFF\n\tsjmp loop\ndone::\tsjmp done\n";
		return std::string(virusc::test::kC515AsmHeader) + head + R"(
	.org 0
	ljmp main
	.org 0x0B
	ljmp timer0
	.org 0x2B
	ljmp timer2
	.org 0x100
timer0:	push acc
	push psw
	mov TH0,#0xFC
	inc 0x30
	mov a,0x30
	jnz t0done
	inc 0x31
t0done:	pop psw
	pop acc
	reti
timer2:	anl IRCON,#0x3F
	inc 0x32
	reti

table:	.db 1, 2, 4, 8, 16, 32, 64, 128

scale:	mov b,#3
	mul ab
	xch a,b
	add a,b
	ret

main::	mov sp,#0x60
	mov TMOD,#0x21
	mov TH1,#0xFE
	mov TL1,#0xFE
	orl PCON,#0x80
	mov SCON,#0x50
	mov CRCL,#0x00
	mov CRCH,#0xF0
	mov T2CON,#0x11
	mov TH0,#0xFC
	setb TR0
	setb TR1
	mov IEN0,#0xA2
	mov r6,#LOOPS_LO
	mov r5,#LOOPS_HI
loop:	mov dptr,#0x2000
	mov r7,#16
copy:	movx a,@dptr
	add a,r7
	mov r2,a
	mov a,dpl
	add a,#0x40
	mov dpl,a
	mov a,r2
	movx @dptr,a
	mov a,dpl
	add a,#0xC1
	mov dpl,a
	djnz r7,copy
	mov a,0x30
	anl a,#7
	mov dptr,#table
	movc a,@a+dptr
	lcall scale
	mov P1,a
	jnb 0x00,nobit
	cpl 0x01
nobit:	cpl 0x00
	mov a,0x30
	cjne a,#0x80,noad
	mov DAPR,#0
noad:	jb RI,loop
	djnz r6,loop
	djnz r5,loop
)" + std::string(tail);
	}

	struct CoreRun
	{
		uint64_t cycles;
		double seconds;     // thread CPU time: what a shared or virtual machine lends us
		double wallSeconds;
	};

	double threadCpuSeconds()
	{
		timespec ts{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
		return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
	}

	// Runs `cycles` machine cycles in board-sized slices.
	CoreRun runCore(const std::vector<uint8_t>& code, uint64_t cycles)
	{
		BenchBus bus;
		virusc::C515 core(bus);
		core.code[0] = code.data();
		core.code[1] = code.data() + 0x8000;
		core.reset();
		const auto start = std::chrono::steady_clock::now();
		const double cpuStart = threadCpuSeconds();
		uint64_t done = 0;
		int debt = 0;
		while (done < cycles)
		{
			debt += 21;
			const int ran = core.run(debt);
			debt -= ran;
			done += static_cast<uint64_t>(ran);
		}
		const double cpu = threadCpuSeconds() - cpuStart;
		const auto end = std::chrono::steady_clock::now();
		return {done, cpu, std::chrono::duration<double>(end - start).count()};
	}

	// Cycles from reset until PC reaches `stop`.
	uint64_t cyclesToStop(const std::vector<uint8_t>& code, uint16_t stop)
	{
		BenchBus bus;
		virusc::C515 core(bus);
		core.code[0] = code.data();
		core.code[1] = code.data() + 0x8000;
		core.reset();
		while (core.pc != stop)
			core.run(1);
		return core.totalCycles;
	}
}

// Arguments: [million cycles per timed run, default 20] [--no-s51]
int main(int argc, char** argv)
{
	using namespace virusc::test;

	uint64_t cyclesPerRun = 20000000;
	bool withS51 = true;
	for (int i = 1; i < argc; ++i)
	{
		if (std::string(argv[i]) == "--no-s51")
			withS51 = false;
		else
			cyclesPerRun = static_cast<uint64_t>(std::strtod(argv[i], nullptr) * 1e6);
	}

	// Endless for our core, finite for s51.
	const Mcs51Program endless = assemble(firmwareLikeProgram(0), "bench_endless");
	const unsigned s51Loops = 20000;
	const Mcs51Program finite = assemble(firmwareLikeProgram(s51Loops), "bench_finite");
	if (!endless.ok() || !finite.ok())
	{
		std::fprintf(stderr, "bench_c515: cannot build the program:\n%s%s\n", endless.error.c_str(), finite.error.c_str());
		return 1;
	}

	runCore(endless.code, cyclesPerRun / 5);  // warm up
	// The best of several runs: other work on the host only ever slows a run down.
	CoreRun best{0, 1e9, 1e9};
	double bestWall = 1e9;
	for (int i = 0; i < 10; ++i)
	{
		const CoreRun r = runCore(endless.code, cyclesPerRun);
		if (r.seconds < best.seconds)
			best = r;
		bestWall = std::min(bestWall, r.wallSeconds);
	}
	const double ours = static_cast<double>(best.cycles) / best.seconds;
	std::printf("C515 core: %.1f million machine cycles per second (%llu cycles in %.3f s of thread CPU time, best of 10;"
				" slices of 21 cycles; goal 50)\n",
		ours / 1e6, static_cast<unsigned long long>(best.cycles), best.seconds);
	std::printf("           by wall-clock time: %.1f million per second\n", static_cast<double>(best.cycles) / bestWall / 1e6);
	std::printf("           %.0fx the firmware's real-time need of 1 million per second\n", ours / 1e6);

	if (!withS51)
		return 0;
	const uint64_t ourFinite = cyclesToStop(finite.code, finite.symbol("done"));
	uint64_t s51Cycles = 0;
	const double s51Seconds = timeS51(finite.ihxPath, 0, finite.symbol("done"), &s51Cycles);
	if (s51Seconds <= 0)
	{
		std::printf("s51: not available (is sdcc-ucsim installed?)\n");
		return 0;
	}
	std::printf("s51 (-t C52), same program for %u loops: %llu machine cycles in %.3f s host time = %.2f million per second\n",
		s51Loops, static_cast<unsigned long long>(s51Cycles), s51Seconds, static_cast<double>(s51Cycles) / s51Seconds / 1e6);
	std::printf("C515 core, same %u loops: %llu machine cycles (s51 runs timer 2 differently and enters interrupts in 1 cycle, not 2)\n",
		s51Loops, static_cast<unsigned long long>(ourFinite));
	std::printf("speed-up over s51: %.0fx\n", ours / (static_cast<double>(s51Cycles) / s51Seconds));
	return 0;
}
