/*
 * Simulates the transmitter's registers and frame clock. PRRD and PCRD writes start or stop it,
 * XCTR and updateClock set the frame period, and data writes fill a pair that exec takes once per
 * period. exec then sets status bits, injects at most one interrupt and returns the cycles until
 * its next call. While the transmitter runs, the status bits last until the program completes
 * another pair, so data writes double as the acknowledgement.
 */
#include "dsp/peripherals/Dax.h"

#include "dsp/core/Dsp.h"
#include "dsp/peripherals/PeripheralNames.h"
#include "dsp/peripherals/Peripherals.h"

namespace dsp56k
{
	Dax::Dax(Peripherals56362& periph) : m_periph(periph) {}

	TWord Dax::read(TWord address) const
	{
		switch (address)
		{
		case AddrXCTR: return m_xctr;
		case AddrXSTR: return m_xstr;
		case AddrPDRD: return m_pdrd;
		case AddrPRRD: return m_prrd;
		case AddrPCRD: return m_pcrd;
		default: return 0;  // XNADR, XADRA and XADRB read 0
		}
	}

	void Dax::write(TWord address, TWord value)
	{
		switch (address)
		{
		case AddrXCTR:
			m_xctr = value & 0x3f;
			updateFramePeriod();
			return;
		case AddrXNADR: m_xnadr = value; return;
		case AddrXADRA:
		case AddrXADRB:
			// Both data addresses feed one alternating pair: the first write lands in A and the
			// second in B, whichever address is used. Only the second clears the status bits.
			if (m_writeB)
			{
				m_b = value;
				m_pairComplete = true;
				m_xstr &= ~7u;
			}
			else
			{
				m_a = value;
			}
			m_writeB = !m_writeB;
			return;
		case AddrPDRD: m_pdrd = value & 3; return;
		case AddrPRRD:
			m_prrd = value & 3;
			startOrStop();
			return;
		case AddrPCRD:
			m_pcrd = value & 3;
			startOrStop();
			return;
		default: return;  // XSTR is read-only
		}
	}

	void Dax::startOrStop()
	{
		// One pin needs both of its bits: PRRD 1 with PCRD 2 gives 0 and starts nothing.
		const bool pinsForDax = (m_prrd & m_pcrd) != 0;
		if (pinsForDax && !m_running)
		{
			m_running = true;
			m_frameCount = 0;
			m_lastFrame = now();
		}
		else if (!pinsForDax && m_running)
		{
			m_running = false;
			m_xctr = 0;
			m_xstr = 0;
			m_frameCount = 0;
			m_lastFrame = 0;
			m_a = m_b = 0;
			m_writeB = false;
			m_pairComplete = false;
		}
	}

	void Dax::updateClock(uint64_t coreClock, uint32_t extal)
	{
		if (coreClock == m_coreClock && extal == m_extal)
			return;
		m_coreClock = coreClock;
		m_extal = extal;
		updateFramePeriod();
	}

	void Dax::updateFramePeriod()
	{
		static constexpr uint32_t dividers[] = {0, 256, 384, 512};
		const uint32_t source = (m_xctr >> XCTR_XCS) & 3;
		// EXTAL 12,288,000 with source 1 gives a rate of 48,000, and a core clock of 120,000,000
		// then gives 2,500 cycles. A rate of 0 gives period 0, which makes exec idle.
		const uint32_t rate = source ? m_extal / dividers[source] : static_cast<uint32_t>(m_coreClock / 1024);
		m_framePeriod = rate ? static_cast<uint32_t>(m_coreClock / rate) : 0;
	}

	uint32_t Dax::exec()
	{
		if (!m_running || m_framePeriod == 0)
			return 0x4000;

		const uint64_t t = now();
		if (t < m_lastFrame)
			m_lastFrame = t;  // the counter started over

		const uint64_t elapsed = t - m_lastFrame;
		if (elapsed < m_framePeriod)
			return static_cast<uint32_t>(m_framePeriod - elapsed);

		// At most one frame per step; a DAX more than a period behind starts afresh.
		uint64_t next = m_lastFrame + m_framePeriod;
		if (t - next >= m_framePeriod)
			next = t;
		m_lastFrame = next;

		// The block start is consumed before the block-end test, so this frame counts as frame 0
		// and cannot set XBLK.
		if ((m_xctr >> XCTR_XSB) & 1)
		{
			m_xctr &= ~(1u << XCTR_XSB);
			m_frameCount = 0;
		}

		if (!m_pairComplete)
			m_xstr |= 1u << XSTR_XAUR;
		if (m_dataHook)
			m_dataHook(m_a, m_b, m_xnadr);
		m_pairComplete = false;

		m_xstr |= 1u << XSTR_XADE;
		if (m_frameCount >= FramesPerBlock - 1)
			m_xstr |= 1u << XSTR_XBLK;

		const auto set = [](TWord reg, uint32_t bit) { return ((reg >> bit) & 1) != 0; };
		// The order is a priority: an enabled underrun hides the block end, which hides data
		// empty.
		if (set(m_xstr, XSTR_XAUR) && set(m_xctr, XCTR_XUIE))
			injectInterrupt(VecUnderrunError);
		else if (set(m_xstr, XSTR_XBLK) && set(m_xctr, XCTR_XBIE))
			injectInterrupt(VecBlockTransferred);
		else if (set(m_xctr, XCTR_XDIE))
			injectInterrupt(VecAudioDataEmpty);

		m_frameCount = m_frameCount + 1 >= FramesPerBlock ? 0 : m_frameCount + 1;
		return m_framePeriod;
	}

	void Dax::reset()
	{
		m_running = false;
		m_xctr = m_xstr = 0;
		m_pdrd = m_prrd = m_pcrd = 0;
		m_a = m_b = 0;
		m_frameCount = 0;
		m_lastFrame = 0;
		m_writeB = false;
		m_pairComplete = false;
	}

	uint64_t Dax::now() const
	{
		const DSP* dsp = m_periph.getDSP();
		return dsp ? dsp->getCycles() : 0;
	}

	void Dax::injectInterrupt(TWord vector) const
	{
		if (DSP* dsp = m_periph.getDSP())
			dsp->injectInterrupt(vector);
	}

	void Dax::setSymbols(Disassembler& disasm) const { registerSymbols(disasm, daxSymbols()); }
}
