#pragma once
// The board's C515 microcontroller: an 8051-family core counted in machine
// cycles (twelve oscillator periods each), with the C515's extended interrupt
// system (twelve sources in six groups on four levels), timers 0, 1 and 2, the
// 8-bit A/D converter and the serial port in modes 1 to 3.
//
// The board embeds one instance and drives it with run() from the thread that
// steps the machine (the boot thread, later the audio thread); nothing here is
// thread-safe and nothing needs to be. Everything outside the chip (external
// memory, port pins, the analog input, the serial receive line, transmitted
// bytes) is reached through the Bus the core is built with. Code memory is two
// 32 KB windows the board points at (code[0] for 0x0000-0x7FFF, code[1] for
// 0x8000-0xFFFF); the core only reads them.
//
// The register fields are public so the board and the tests can read them; the
// core owns all of its state and keeps it between runs. SFRs without behaviour
// of their own live in the SFR store and read back what was last written.

#include "virusc/machine/C515Tables.h"

#include <cstdint>

namespace virusc
{
	class C515
	{
	public:
		// What the chip sees of the board. The slot order is part of the contract.
		class Bus
		{
		public:
			virtual ~Bus() = default;
			virtual uint8_t readExternal(uint16_t address) = 0;
			virtual void writeExternal(uint16_t address, uint8_t value) = 0;
			// Pin levels of port 0..5; the core ANDs them with its latch.
			virtual uint8_t readPort(int port) = 0;
			virtual void writePort(int port, uint8_t value) = 0;
			// Called when a conversion of channel 0..7 ends.
			virtual uint8_t readAnalog(int channel) = 0;
			// Level (0 or 1) of the receive line now.
			virtual int readSerialBit() = 0;
			// True while no receive data is on its way. Within one run, tick or
			// addCycles the core takes a true answer to hold until its next
			// readSerialBit, so only that call or the caller between runs may
			// bring data onto an idle line.
			virtual bool isSerialIdle() = 0;
			// A transmitted byte, delivered when its frame ends.
			virtual void writeSerial(uint8_t value) = 0;
		};

		static constexpr int kSourceCount = 12;
		static constexpr uint32_t kAllSources = (1u << kSourceCount) - 1;

		// SFR addresses with behaviour of their own.
		enum Sfr : uint8_t
		{
			SfrP0 = 0x80, SfrSP = 0x81, SfrDPL = 0x82, SfrDPH = 0x83, SfrPCON = 0x87,
			SfrTCON = 0x88, SfrTMOD = 0x89, SfrTL0 = 0x8A, SfrTL1 = 0x8B, SfrTH0 = 0x8C, SfrTH1 = 0x8D,
			SfrP1 = 0x90, SfrSCON = 0x98, SfrSBUF = 0x99, SfrP2 = 0xA0, SfrIEN0 = 0xA8, SfrIP0 = 0xA9,
			SfrP3 = 0xB0, SfrIEN1 = 0xB8, SfrIP1 = 0xB9, SfrIRCON = 0xC0, SfrT2CON = 0xC8,
			SfrCRCL = 0xCA, SfrCRCH = 0xCB, SfrTL2 = 0xCC, SfrTH2 = 0xCD, SfrPSW = 0xD0,
			SfrADCON = 0xD8, SfrADDAT = 0xD9, SfrDAPR = 0xDA, SfrACC = 0xE0, SfrP4 = 0xE8,
			SfrB = 0xF0, SfrP5 = 0xF8,
		};

		explicit C515(Bus& bus);

		// The reset state, ending with writePort(n, 0xFF) for ports 0..5 in order.
		// SBUF and the code windows keep their values.
		void reset();

		// Runs whole instructions until at least `cycles` machine cycles have
		// passed (the first instruction always runs) and returns how many did:
		// at most one instruction plus one interrupt entry more than asked.
		int run(int cycles);

		// Drives the INT0 pin (low = request).
		void setInt0(bool level);

		uint8_t readSfr(uint8_t address);
		void writeSfr(uint8_t address, uint8_t value);

		// The steps of run(), public for the owner's tests.
		void execute(uint8_t opcode);
		void checkInterrupts();
		void addCycles(int n);
		void tick();

		// The twelve request flags (bit n = source n of the polling order),
		// before enables. Even sources are the classic groups' flags, odd ones
		// IRCON bits 0..5.
		uint32_t pendingSources() const { return pendingSources(tcon, scon, ircon); }
		static uint32_t pendingSources(uint8_t tconValue, uint8_t sconValue, uint8_t irconValue)
		{
			const uint32_t classic = ((tconValue >> 1) & 1) | ((tconValue >> 4) & 2) | ((tconValue >> 1) & 4)
				| ((tconValue >> 4) & 8) | ((sconValue & 3) ? 16u : 0u) | ((irconValue & 0xC0) ? 32u : 0u);
			return c515::kSpreadEven[classic] | (c515::kSpreadEven[irconValue & 0x3F] << 1);
		}

		Bus& bus;
		const uint8_t* code[2];

		uint8_t iram[256];
		uint8_t sfr[128];

		uint16_t pc = 0;
		uint16_t dptr = 0;
		bool readModifyWrite = false;

		uint8_t acc = 0, psw = 0, b = 0, sp = 7, pcon = 0, tcon = 0, tmod = 0, scon = 0, sbuf = 0;
		uint8_t ien0 = 0, ien1 = 0, ip0 = 0, ip1 = 0, ircon = 0, t2con = 0;
		uint8_t int0Level = 1;
		uint8_t ports[6];
		uint8_t tl0 = 0, tl1 = 0, th0 = 0, th1 = 0, tl2 = 0, th2 = 0, crcl = 0, crch = 0;
		uint8_t adcon = 0, addat = 0, dapr = 0;

		int32_t adCountdown = 0;
		uint8_t t2Prescaler = 0;

		int32_t instructionCycles = 0;

		int32_t currentLevel = -1;
		uint8_t levelsInService = 0;
		uint32_t holdOff = 0;

		uint64_t totalCycles = 0;

		// Receive states: waiting for a high line, idle (hunting for a start
		// bit), start bit, data bits 0-7 (3-10), ninth bit, stop bit.
		static constexpr uint8_t RxWaitHigh = 0, RxIdle = 1, RxStopBit = 12;
		uint8_t txByte = 0, rxShift = 0, txState = 0, rxState = 0, rxNinthBit = 0;
		uint32_t baudToggle = 0;
		int32_t rxTimer = 0, txTimer = 0;

		// Within a run the units above are brought up to date only when they
		// can change something (a timer overflow, the end of a conversion, a
		// serial bit or bus call), when the program touches their registers
		// and when the run ends; between those, whole stretches of cycles pass
		// in one sum. Clear it for the reference form that steps every cycle,
		// which the tests hold the batched one to.
		bool batchedPeripherals = true;

	private:
		// The units are up to date as of syncedCycles (totalCycles - syncedCycles
		// cycles lag behind), and may lag until totalCycles reaches quietUntil
		// before one of them can change anything but its counters.
		uint64_t syncedCycles = 0;
		uint64_t quietUntil = 0;

		// The TCON, SCON and IRCON request flags that IEN0 and IEN1 let through
		// (none without EAL), for the run loop's look before every instruction.
		uint8_t tconEnabled = 0, sconEnabled = 0, irconEnabled = 0;
		void updateEnabledRequests()
		{
			const bool all = (ien0 & 0x80) != 0;
			tconEnabled = all ? c515::kTconRequests[ien0 & 0x0F] : 0;
			sconEnabled = all && (ien0 & 0x10) ? 0x03 : 0x00;
			irconEnabled = all ? static_cast<uint8_t>((ien1 & 0x3F) | ((ien0 & 0x20) ? 0xC0 : 0x00)) : 0;
		}

		// The bus said the line was idle and has not been sampled since; the
		// idle receiver asks every machine cycle, so this spares the bus call.
		bool lineKnownIdle = false;

		uint8_t fetch() { const uint8_t v = code[pc >> 15][pc & 0x7FFF]; ++pc; return v; }
		uint8_t codeByte(uint16_t address) const { return code[address >> 15][address & 0x7FFF]; }

		uint8_t& reg(int n) { return iram[(psw & 0x18) + n]; }
		void setAcc(uint8_t v)
		{
			acc = v;
			psw = static_cast<uint8_t>((psw & 0xFE) | c515::kParity[v]);
		}
		uint8_t readDirect(uint8_t address) { return address < 0x80 ? iram[address] : readSfr(address); }
		void writeDirect(uint8_t address, uint8_t value)
		{
			if (address < 0x80)
				iram[address] = value;
			else
				writeSfr(address, value);
		}
		bool readBit(uint8_t bit);
		void writeBit(uint8_t bit, bool value);

		void push(uint8_t v) { iram[++sp] = v; }
		uint8_t pop() { return iram[sp--]; }
		void jumpRelative(uint8_t rel) { pc = static_cast<uint16_t>(pc + static_cast<int8_t>(rel)); }

		void add(uint8_t v, int carryIn);
		void subb(uint8_t v);
		void compareJump(uint8_t a, uint8_t v);
		void returnFromInterrupt();

		bool peripheralsActive() const;
		// Cycles from syncedCycles on during which no unit raises a flag, calls
		// the bus or changes state other than by counting.
		int32_t quietCycles() const;
		void catchUp()
		{
			if (totalCycles != syncedCycles)
				passQuietCycles(static_cast<int32_t>(totalCycles - syncedCycles));
			syncedCycles = totalCycles;
		}
		void passQuietCycles(int32_t m);
		void measureQuiet() { quietUntil = syncedCycles + static_cast<uint64_t>(quietCycles()); }
		void writeSfrValue(uint8_t address, uint8_t value);
		void cycle();        // tick()'s body
		// An instruction's n cycles (n > 0), inline in the run loop: cycles that
		// reach no event only add to the lag.
		void advance(int n)
		{
			totalCycles += static_cast<uint64_t>(n);
			if (totalCycles > quietUntil)
				passCycles(n);
		}
		void passCycles(int n);
		void dispatch(uint8_t opcode);  // execute()'s body, inline in the run loop
		void timer0();
		void timer1();
		void timer2();
		void adConverter();
		void baudTick();
		void serialStep();
		void serialTransmit();
		void serialReceive();
		void receiveBit();
	};
}
