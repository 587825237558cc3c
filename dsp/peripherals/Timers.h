#pragma once
// The DSP56300 triple timer module: three 24-bit counters, each with a load
// register (TLR), a compare register (TCPR), the count register (TCR) and a
// control/status register (TCSR), plus a shared prescaler (TPLR, TPCR). The
// peripheral block's register map (X:$FFFF82..$FFFF8F) reads the words
// directly and sends the writes here; the block's step calls exec, which
// advances the counters in coarse steps of 2,048 DSP cycles at one timer tick
// per two DSP cycles, with a fixed amount of arithmetic per step whatever the
// number of ticks. Overflow and compare events set flags and raise the
// timers' interrupts. The timer pins are not modelled.
//
// Owned by the peripheral block; runs on the DSP's thread only.

#include "dsp/core/Types.h"

#include <array>
#include <cstdint>

namespace dsp56k
{
	class DSP;
	class Disassembler;
	class Peripherals56362;

	class Timers
	{
	public:
		static constexpr uint32_t TimerCount = 3;
		static constexpr uint32_t StepPeriod = 2048;  // DSP cycles between two advances
		static constexpr uint32_t VectorBase = 0x54;  // timer n: compare $54 + 4n, overflow $56 + 4n

		// TCSR bits
		static constexpr uint32_t TCSR_TE = 0;     // enable
		static constexpr uint32_t TCSR_TOIE = 1;   // overflow interrupt enable
		static constexpr uint32_t TCSR_TCIE = 2;   // compare interrupt enable
		static constexpr uint32_t TCSR_TC = 4;     // mode, bits 4..7
		static constexpr uint32_t TCSR_TRM = 9;    // reload
		static constexpr uint32_t TCSR_DI = 12;    // data input, kept on writes
		static constexpr uint32_t TCSR_PCE = 15;   // count the prescaler's output
		static constexpr uint32_t TCSR_TOF = 20;   // overflow flag
		static constexpr uint32_t TCSR_TCF = 21;   // compare flag

		// Register addresses: TPCR, TPLR, then per timer 2, 1, 0 upwards TCR, TCPR, TLR, TCSR.
		static constexpr TWord AddrTPCR = 0xffff82;
		static constexpr TWord AddrTPLR = 0xffff83;
		static constexpr TWord AddrFirstTimer = 0xffff84;  // TCR2
		static constexpr TWord AddrLast = 0xffff8f;        // TCSR0

		struct Timer
		{
			TWord tlr = 0;
			TWord tcpr = 0;
			TWord tcr = 0;
			TWord tcsr = 0;
		};

		explicit Timers(Peripherals56362& periph);

		// Remembers the address of the core's cycle counter.
		void setDSP(DSP* dsp);

		void writeTLR(uint32_t n, TWord value);
		void writeTCR(uint32_t n, TWord value);
		void writeTCPR(uint32_t n, TWord value) { m_timers[n].tcpr = value; }
		void writeTCSR(uint32_t n, TWord value);
		void writeTPLR(TWord value);
		void writeTPCR(TWord value);

		// The register map's view: any address from $FFFF82 to $FFFF8F.
		static bool isTimerAddress(TWord address) { return address >= AddrTPCR && address <= AddrLast; }
		TWord read(TWord address) const { return *const_cast<Timers*>(this)->registerPointer(address); }
		void write(TWord address, TWord value);
		TWord* registerPointer(TWord address);

		// The timers' part of the peripheral step: cycles until they are due again.
		uint32_t exec();

		// Registers the timers' register and vector names.
		void setSymbols(Disassembler& disasm) const;

		const Timer& timer(uint32_t n) const { return m_timers[n]; }
		TWord getTPLR() const { return m_tplr; }
		TWord getTPCR() const { return m_tpcr; }
		uint32_t getPrescalerCount() const { return m_prescalerCount; }
		uint64_t getLastStep() const { return m_lastStep; }

	private:
		static uint32_t mode(TWord tcsr) { return (tcsr >> TCSR_TC) & 0xf; }
		void advance(uint32_t n, uint64_t ticks);
		void injectInterrupt(TWord vector) const;

		const uint64_t* m_cycles = nullptr;
		Peripherals56362& m_periph;

		TWord m_tplr = 0;
		TWord m_tpcr = 0;
		uint32_t m_prescalerCount = 0;
		uint64_t m_lastStep = 0;

		std::array<Timer, TimerCount> m_timers{};
	};
}
