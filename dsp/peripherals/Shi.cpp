/*
 * Serves the program's register accesses, with HCSR as the shared state: its low bits hold the
 * program's settings, the higher ones flags that this code maintains. Interrupts are requested
 * only by a write to HCSR, once its flags are up to date.
 */
#include "dsp/peripherals/Shi.h"

#include "dsp/core/Dsp.h"
#include "dsp/peripherals/PeripheralNames.h"
#include "dsp/peripherals/Peripherals.h"

#include <algorithm>

namespace dsp56k
{
	Shi::Shi(Peripherals56362& periph) : m_periph(periph) { reset(); }

	void Shi::reset()
	{
		m_hckr = 0;
		m_hcsr = 1u << HCSR_HTDE;
		m_hsar = 0;
		m_htx = 0;
		m_fifo.fill(0);
		m_fifoCount = 0;
	}

	TWord Shi::read(TWord address)
	{
		switch (address)
		{
		case AddrHCKR: return m_hckr;
		case AddrHCSR: return m_hcsr;
		case AddrHSAR: return m_hsar;
		case AddrHRX:
		{
			if (m_fifoCount == 0)
				return 0;
			const TWord word = m_fifo[0];
			// Index 0 stays the oldest word. The ranges overlap, which a forward copy allows
			// because the destination starts first.
			std::copy(m_fifo.begin() + 1, m_fifo.begin() + m_fifoCount, m_fifo.begin());
			--m_fifoCount;
			updateFifoFlags();
			setBit(HCSR_HROE, false);
			return word;
		}
		default: return 0;  // HTX is write-only
		}
	}

	void Shi::write(TWord address, TWord value)
	{
		switch (address)
		{
		case AddrHCKR: m_hckr = value; return;
		case AddrHSAR: m_hsar = value; return;
		case AddrHTX:
			m_htx = value;
			setBit(HCSR_HTUE, false);
			setBit(HCSR_HTDE, false);
			return;
		case AddrHCSR: break;
		default: return;
		}

		const bool wasEnabled = bit(HCSR_HEN);
		// The program sets bits 0 to 13 only; the flags above them keep their values.
		m_hcsr = (m_hcsr & ~0x3fffu) | (value & 0x3fff);

		if (wasEnabled && !bit(HCSR_HEN))
		{
			// Disabling the interface empties it.
			m_fifoCount = 0;
			m_htx = 0;
			setBit(HCSR_HEN, false);
			setBit(HCSR_HTUE, false);
			setBit(HCSR_HROE, false);
			setBit(HCSR_HBER, false);
			setBit(HCSR_HTDE, true);
		}
		// The write may have changed the depth: one held word fills a FIFO of depth 1, but not one
		// of depth 10.
		updateFifoFlags();

		const uint32_t receiveMode = (m_hcsr >> HCSR_HRIE) & 3;
		if (receiveMode == 2 && m_fifoCount >= fifoDepth())
			injectInterrupt(VecReceiveFifoFull);
		else if ((receiveMode == 1 || receiveMode == 3) && m_fifoCount != 0)
			injectInterrupt(VecReceiveFifoNotEmpty);

		if (bit(HCSR_HEN) && bit(HCSR_HTIE) && bit(HCSR_HTDE) && !bit(HCSR_HTUE))
			injectInterrupt(VecTransmitData);
	}

	void Shi::updateFifoFlags()
	{
		setBit(HCSR_HRNE, m_fifoCount != 0);
		setBit(HCSR_HRFF, m_fifoCount >= fifoDepth());
	}

	void Shi::injectInterrupt(TWord vector) const
	{
		if (DSP* dsp = m_periph.getDSP())
			dsp->injectInterrupt(vector);
	}

	void Shi::setSymbols(Disassembler& disasm) const { registerSymbols(disasm, shiSymbols()); }
}
