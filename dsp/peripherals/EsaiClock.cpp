/*
 * Counts serial slots from the DSP's cycle counter and, at each due slot, steps the registered
 * interfaces whose divider counters have run out. exec advances m_lastClock, the time the current
 * slot is measured from, and returns the cycles until the next one; restartFrame and a recomputed
 * slot length move it to the present. Changes that affect the timing end in scheduleEvent, which
 * needs the peripheral block to have its DSP.
 */
#include "dsp/peripherals/EsaiClock.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/Esxi.h"
#include "dsp/peripherals/Peripherals.h"

#include <algorithm>

namespace dsp56k
{
	EsaiClock::EsaiClock(Peripherals56362& periph) : m_periph(periph) {}

	void EsaiClock::setDSP(DSP* dsp)
	{
		m_dsp = dsp;
		m_cycles = dsp ? &dsp->getCycles() : nullptr;
	}

	void EsaiClock::scheduleEvent()
	{
		if (m_periph.getDSP())
			m_periph.scheduleEvent(0);
	}

	void EsaiClock::registerEsai(Esxi& esai, int32_t txDivider, int32_t rxDivider)
	{
		// Registering an interface again changes its dividers but keeps its counters. Divider 0
		// runs a step in each slot, divider 1 in each second one.
		Entry* entry = nullptr;
		for (uint32_t i = 0; i < m_entryCount; ++i)
			if (m_entries[i].esai == &esai)
				entry = &m_entries[i];

		if (entry)
		{
			if (entry->txDivider == txDivider && entry->rxDivider == rxDivider)
				return;
			entry->txDivider = txDivider;
			entry->rxDivider = rxDivider;
		}
		else if (m_entryCount < MaxInterfaces)
		{
			m_entries[m_entryCount++] = Entry{&esai, txDivider, 0, rxDivider, 0, 0};
		}
		else
		{
			LOG("ESAI clock: no room for another interface");
			return;
		}
		scheduleEvent();
	}

	void EsaiClock::restartFrame()
	{
		m_lastClock = now();
		scheduleEvent();
	}

	void EsaiClock::writePCTL(uint32_t pctl)
	{
		if (pctl == m_pctl)
			return;
		m_pctl = pctl;
		updateCyclesPerSample();
	}

	void EsaiClock::updateCyclesPerSample()
	{
		uint32_t cyclesPerSample;

		if (m_cyclesPerSampleOverride)
		{
			cyclesPerSample = m_cyclesPerSampleOverride * m_speedPercent / 100;
		}
		else
		{
			if (!m_pctl)
				return;

			const uint32_t mf = m_pctl & 0xfff;
			const uint32_t df = (m_pctl >> 12) & 0x7;
			const uint32_t pd = (m_pctl >> 20) & 0xf;

			// With EXTAL at 12 MHz, mf 49, pd 2 and df 0 this is 12 MHz * 50 / 3 = 200 MHz, and
			// the base below is 50 * 128 / 3 = 2133 cycles. The 64-bit product keeps large factors
			// from overflowing.
			m_cpuClock = static_cast<uint64_t>(m_extal) * (mf + 1) / ((static_cast<uint64_t>(pd) + 1) << df);

			const uint32_t base = m_predefinedSampleRate
				? static_cast<uint32_t>(m_cpuClock / m_predefinedSampleRate) / 2
				: (mf + 1) * 128 / (pd + 1);

			cyclesPerSample = base * m_speedPercent / 100;

			LOG("Clock speed changed to: " << m_speedPercent * (static_cast<double>(m_cpuClock) / 1000000.0) / 100.0
				<< " Mhz, EXTAL=" << m_extal << " Hz, PCTL=" << HEX(m_pctl)
				<< ", mf=" << std::setw(6) << (mf + 1) << ", pd=" << std::setw(6) << (pd + 1)
				<< ", df=" << std::setw(6) << (1u << df) << " => cycles per sample=" << std::dec << cyclesPerSample
				<< ", predefined samplerate=" << m_predefinedSampleRate);
		}

		m_cyclesPerSample = cyclesPerSample;
		m_lastClock = now();
		scheduleEvent();
	}

	bool EsaiClock::interruptsBusy() const
	{
		return m_dsp && (m_dsp->getProcessingMode() != 0 || m_dsp->hasPendingInterrupts() || m_dsp->hasQueuedExternalInterrupts());
	}

	uint32_t EsaiClock::exec()
	{
		if (!m_running)
			return 0xffffffff;

		const uint64_t t = now();
		// If the counter has gone back, the unsigned difference below would be huge and a slot
		// would seem due.
		if (t < m_lastClock)
			m_lastClock = t;

		const uint64_t elapsed = t - m_lastClock;
		if (elapsed < m_cyclesPerSample)
			return static_cast<uint32_t>(m_cyclesPerSample - elapsed);

		// A slot is due. While one of an interface's interrupts waits to be
		// served, hold the slot back, but at most one slot time after its stamp.
		std::array<bool, MaxInterfaces> waiting{};
		const bool asked = interruptsBusy();
		if (asked)
		{
			for (uint32_t i = 0; i < m_entryCount; ++i)
			{
				const Entry& e = m_entries[i];
				waiting[i] = e.esai->hasPendingInterrupt();
				// Returning 0 leaves m_lastClock alone, so the slot stays due and is tried again.
				if (waiting[i] && t - e.stamp < m_cyclesPerSample)
					return 0;
			}
		}

		// Adds one slot length instead of taking the current time, so lateness does not add up:
		// with 2133 cycles and 2200 elapsed, the next slot is due in 4266 - 2200 = 2066.
		m_lastClock += m_cyclesPerSample;

		std::array<Esxi*, MaxInterfaces> tx{}, rx{};
		uint32_t txCount = 0, rxCount = 0;

		for (uint32_t i = 0; i < m_entryCount; ++i)
		{
			Entry& e = m_entries[i];
			if (e.esai->enabledTransmitters())
			{
				const int32_t c = e.txCounter;
				e.txCounter = c >= e.txDivider ? 0 : c + 1;
				if (c >= e.txDivider)
					tx[txCount++] = e.esai;
			}
			if (e.esai->enabledReceivers())
			{
				const int32_t c = e.rxCounter;
				e.rxCounter = c >= e.rxDivider ? 0 : c + 1;
				if (c >= e.rxDivider)
					rx[rxCount++] = e.esai;
			}
		}

		for (uint32_t i = 0; i < txCount; ++i)
			tx[i]->execTX();
		for (uint32_t i = 0; i < rxCount; ++i)
			rx[i]->execRX();

		for (uint32_t i = 0; i < m_entryCount; ++i)
		{
			Entry& e = m_entries[i];
			// An interface that was already waiting keeps its old stamp, so its hold-back time
			// runs out instead of starting anew.
			if (!asked || (!waiting[i] && e.esai->hasPendingInterrupt()))
				e.stamp = t;
		}

		const uint64_t twoSlots = 2ull * m_cyclesPerSample;
		// Another slot is already due; the next call runs it, one slot per call.
		if (elapsed >= twoSlots)
			return 0;
		return static_cast<uint32_t>(twoSlots - elapsed);
	}

	uint32_t EsaiClock::remainingCycles() const
	{
		const uint64_t t = now();
		const uint64_t elapsed = t - m_lastClock;
		if (elapsed + 1 >= m_cyclesPerSample)
			return 0;

		const uint64_t mark = m_periph.getNextEvent();
		if (mark < t)
			return 0;
		const uint32_t d = static_cast<uint32_t>(mark - t);
		if (d == 0)
			return 0;

		const uint32_t untilSlot = static_cast<uint32_t>(m_cyclesPerSample - elapsed - 1);
		// One cycle short of the nearer mark: at 2000 of 2133 cycles with the event 50 ahead,
		// min(49, 132) gives 49.
		return std::min(d - 1, untilSlot);
	}
}
