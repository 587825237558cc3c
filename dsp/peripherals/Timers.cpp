#include "dsp/peripherals/Timers.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/PeripheralNames.h"
#include "dsp/peripherals/Peripherals.h"

#include <algorithm>

namespace dsp56k
{
	namespace
	{
		constexpr uint64_t Wrap = 0x1000000;  // 2^24
		constexpr TWord Mask24 = 0xffffff;

		constexpr bool bit(TWord v, uint32_t b) { return (v >> b) & 1; }

		// Modes that only count (no compare event, no reload): 4, 5 and 6.
		constexpr bool isCaptureMode(uint32_t mode) { return mode >= 4 && mode <= 6; }

		// Enabling a timer in these modes loads the counter from TLR.
		constexpr bool loadsOnEnable(uint32_t mode) { return mode <= 3 || mode == 9 || mode == 10; }

		// Whether moving k ticks on from position pos passes position at, in a
		// cycle of the given period (pos and at below the period).
		constexpr bool passes(uint64_t pos, uint64_t k, uint64_t at, uint64_t period)
		{
			return pos < at ? pos + k >= at : pos + k >= at + period;
		}
	}

	Timers::Timers(Peripherals56362& periph) : m_periph(periph) {}

	void Timers::setDSP(DSP* dsp) { m_cycles = dsp ? &dsp->getCycles() : nullptr; }

	void Timers::writeTLR(uint32_t n, TWord value)
	{
		m_timers[n].tlr = value;
		LOG("Write Timer " << n << " TLR: " << HEX(value));
	}

	void Timers::writeTCR(uint32_t n, TWord value)
	{
		m_timers[n].tcr = value;
		LOG("Write Timer " << n << " TCR: " << HEX(value));
	}

	void Timers::writeTPLR(TWord value)
	{
		m_tplr = value;
		LOG("Write Timer TPLR " << ": " << HEX(value));
	}

	void Timers::writeTPCR(TWord value)
	{
		LOG("Write Timer TPCR " << ": " << HEX(value) << ", ignored, the register is read only");
	}

	void Timers::writeTCSR(uint32_t n, TWord value)
	{
		Timer& t = m_timers[n];
		const TWord old = t.tcsr;
		const bool wasEnabled = bit(old, TCSR_TE);
		const bool enables = bit(value, TCSR_TE);

		if (wasEnabled && !enables)
		{
			// Disabling a running timer clears both flags.
			value |= (1u << TCSR_TOF) | (1u << TCSR_TCF);
		}
		else if (!wasEnabled && enables && loadsOnEnable(mode(old)))
		{
			// Only the enable edge loads the counter: a flag-clearing write to a
			// running timer must not restart its period.
			t.tcr = t.tlr;
		}

		TWord result = value & ~((1u << TCSR_DI) | (1u << TCSR_TOF) | (1u << TCSR_TCF));
		result |= old & (1u << TCSR_DI);

		// A flag stays set only while it is written with 0; writing 1 clears it.
		for (const uint32_t flag : {TCSR_TOF, TCSR_TCF})
		{
			if (bit(old, flag) && !bit(value, flag))
				result |= 1u << flag;
		}

		t.tcsr = result;
	}

	TWord* Timers::registerPointer(TWord address)
	{
		if (address == AddrTPCR)
			return &m_tpcr;
		if (address == AddrTPLR)
			return &m_tplr;

		const uint32_t offset = address - AddrFirstTimer;
		Timer& t = m_timers[2 - offset / 4];
		switch (offset & 3)
		{
		case 0: return &t.tcr;
		case 1: return &t.tcpr;
		case 2: return &t.tlr;
		default: return &t.tcsr;
		}
	}

	void Timers::write(TWord address, TWord value)
	{
		if (address == AddrTPCR)
			return writeTPCR(value);
		if (address == AddrTPLR)
			return writeTPLR(value);

		const uint32_t offset = address - AddrFirstTimer;
		const uint32_t n = 2 - offset / 4;
		switch (offset & 3)
		{
		case 0: return writeTCR(n, value);
		case 1: return writeTCPR(n, value);
		case 2: return writeTLR(n, value);
		default: return writeTCSR(n, value);
		}
	}

	uint32_t Timers::exec()
	{
		if (!m_cycles)
			return 0x4000;

		const uint64_t now = *m_cycles;
		if (now < m_lastStep)
			m_lastStep = now;  // the counter started over

		const uint64_t elapsed = now - m_lastStep;
		if (elapsed < StepPeriod)
			return static_cast<uint32_t>(StepPeriod - elapsed);

		const uint64_t ticks = elapsed / 2;
		m_lastStep = now - (elapsed & 1);  // an odd cycle carries over

		uint64_t prescaled = 0;
		const bool anyPrescaled = std::any_of(m_timers.begin(), m_timers.end(), [](const Timer& t) {
			return bit(t.tcsr, TCSR_TE) && bit(t.tcsr, TCSR_PCE);
		});
		if (anyPrescaled)
		{
			// The prescaler source bits are ignored: it always counts the DSP clock / 2.
			const uint64_t preload = m_tplr & 0x1fffff;
			const uint64_t total = ticks + m_prescalerCount;
			prescaled = total / (preload + 1);
			m_prescalerCount = static_cast<uint32_t>(total % (preload + 1));
			m_tpcr = static_cast<TWord>(preload - m_prescalerCount);
		}

		for (uint32_t n = 0; n < TimerCount; ++n)
			advance(n, bit(m_timers[n].tcsr, TCSR_PCE) ? prescaled : ticks);

		return elapsed >= 2 * StepPeriod ? 0 : static_cast<uint32_t>(2 * StepPeriod - elapsed);
	}

	void Timers::advance(uint32_t n, uint64_t k)
	{
		Timer& t = m_timers[n];
		if (!bit(t.tcsr, TCSR_TE) || k == 0)
			return;

		const uint32_t m = mode(t.tcsr);
		const uint64_t L = t.tlr & Mask24;
		const uint64_t C = t.tcpr & Mask24;
		const uint64_t V = t.tcr & Mask24;

		bool overflow = false;
		bool compare = false;

		if (bit(t.tcsr, TCSR_TRM) && !isCaptureMode(m))
		{
			// Reload counting: the counter runs from L through the period P and
			// starts over at L.
			const uint64_t span = (C - L) & Mask24;
			const uint64_t period = m == 7 ? Wrap + 1 - L : span + 1;
			uint64_t pos = (V - L) & Mask24;
			bool done = false;

			if (pos >= period)
			{
				// Outside the period (TLR or TCPR changed): count up to the end first.
				const uint64_t target = m == 7 ? 0 : C;
				const uint64_t d = (target - V) & Mask24;
				const uint64_t v = V + std::min(d, k);
				overflow = v >= Wrap;
				compare = C != 0 && (V < C ? v >= C : (v >= Wrap && (v & Mask24) >= C));
				if (d > k)
				{
					t.tcr = static_cast<TWord>(v & Mask24);
					done = true;
				}
				else
				{
					k -= d;
					pos = period - 1;
				}
			}

			if (!done)
			{
				const uint64_t toWrap = ((Mask24 - L) & Mask24) + 1;
				if (toWrap < period && passes(pos, k, toWrap, period))
					overflow = true;
				if (C != 0 && span < period && passes(pos, k, span, period))
					compare = true;
				t.tcr = static_cast<TWord>((L + (pos + k) % period) & Mask24);
			}
		}
		else
		{
			const uint64_t total = V + k;
			overflow = total > Mask24;
			if (!isCaptureMode(m))
				compare = (V < C && total >= C) || (V >= C && C != 0 && total >= Wrap && (total & Mask24) >= C);
			t.tcr = static_cast<TWord>(total & Mask24);
		}

		if (overflow)
		{
			if (bit(t.tcsr, TCSR_TOIE))
				injectInterrupt(VectorBase + 4 * n + 2);
			else
				t.tcsr |= 1u << TCSR_TOF;
		}
		if (compare)
		{
			if (bit(t.tcsr, TCSR_TCIE))
				injectInterrupt(VectorBase + 4 * n);
			t.tcsr |= 1u << TCSR_TCF;
		}
	}

	void Timers::injectInterrupt(TWord vector) const
	{
		if (DSP* dsp = m_periph.getDSP())
			dsp->injectInterrupt(vector);
	}

	void Timers::setSymbols(Disassembler& disasm) const { registerSymbols(disasm, timerSymbols()); }
}
