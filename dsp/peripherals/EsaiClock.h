#pragma once
// The ESAI clock: paces the serial audio interfaces against the DSP's cycle
// counter. From the PLL control register PCTL it derives the core clock and
// the DSP cycles between two serial slots; at every slot time it runs the
// transmit and receive slot steps of each registered interface, and it tells
// the peripheral step how long it may sleep. Because the board runs the DSP
// until the ESAI has produced one output frame, this clock ties the emulated
// DSP's speed to the audio rate (EXTAL 12 MHz, two slots per frame: 46,875
// frames per second).
//
// Owned by the peripheral block; runs on the DSP's thread only.

#include <array>
#include <cstdint>

namespace dsp56k
{
	class DSP;
	class Esxi;
	class Peripherals56362;

	class EsaiClock
	{
	public:
		static constexpr uint32_t MaxInterfaces = 2;

		explicit EsaiClock(Peripherals56362& periph);

		// Remembers the core and the address of its cycle counter.
		void setDSP(DSP* dsp);

		void registerEsai(Esxi& esai, int32_t txDivider, int32_t rxDivider);

		// A transmitter or receiver set changed: the next slot is one slot time
		// from now.
		void restartFrame();

		// The register map's PCTL write: an equal value does nothing.
		void writePCTL(uint32_t pctl);
		uint32_t getPCTL() const { return m_pctl; }
		void updateCyclesPerSample();

		// The clock's part of the peripheral step: cycles until it is due again.
		uint32_t exec();

		// Cycles that a polling loop may skip before anything is due.
		uint32_t remainingCycles() const;

		uint32_t getCyclesPerSample() const { return m_cyclesPerSample; }
		uint64_t getCpuClock() const { return m_cpuClock; }
		uint32_t getExternalClockHz() const { return m_extal; }
		uint64_t getLastClock() const { return m_lastClock; }

	private:
		struct Entry
		{
			Esxi* esai = nullptr;
			int32_t txDivider = 0;
			int32_t txCounter = 0;
			int32_t rxDivider = 0;
			int32_t rxCounter = 0;
			uint64_t stamp = 0;
		};

		uint64_t now() const { return m_cycles ? *m_cycles : 0; }
		bool interruptsBusy() const;
		void scheduleEvent();

		const DSP* m_dsp = nullptr;
		const uint64_t* m_cycles = nullptr;
		uint64_t m_lastClock = 0;
		uint32_t m_cyclesPerSample = 2133;
		Peripherals56362& m_periph;

		// Settings that this system leaves at their defaults: the clock always
		// takes the PLL path.
		uint32_t m_cyclesPerSampleOverride = 0;
		uint32_t m_predefinedSampleRate = 0;

		uint32_t m_pctl = 0;
		uint32_t m_extal = 12000000;
		uint64_t m_cpuClock = 0;
		uint32_t m_speedPercent = 100;
		bool m_running = true;

		std::array<Entry, MaxInterfaces> m_entries{};
		uint32_t m_entryCount = 0;
	};
}
