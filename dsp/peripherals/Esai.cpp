/*
 * Keeps a serial interface's registers and moves one slot of words per execTX or execRX call.
 * Register accesses track in m_writtenTX and m_readRX which enabled channels have been served; the
 * next active slot uses these to detect an underrun or overrun, then sets the data flags, raises
 * the DMA request and injects at most one data interrupt. Changing the set of enabled channels
 * restarts the slot timing through the clock.
 */
#include "dsp/peripherals/Esai.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/Dma.h"
#include "dsp/peripherals/Peripherals.h"

namespace dsp56k
{
	Esai::Esai(Peripherals56362& periph, uint32_t index, Dma* dma)
		: Audio(true), m_periph(periph), m_index(index), m_vectorOffset(index == 2 ? 64 : 0), m_dma(dma)
	{
	}

	void Esai::setDSP(DSP* dsp)
	{
		m_dsp = dsp;
		if (m_dsp)
			m_interruptFuncId = m_dsp->registerInterruptFunc([] {});
	}

	void Esai::reset()
	{
		m_outputFrame.slotCount = 0;
		m_sr = m_cr = m_tcr = m_rcr = m_rccr = m_tccr = 0;
		m_tx.fill(0);
		m_rx.fill(0);
		m_inputFrame.slotCount = 0;
		m_writtenTX = 0;
		m_tsrWritten = false;
		m_readRX = 0;
		m_txSlotCounter = m_rxSlotCounter = 0;
		m_txFrameCounter = m_rxFrameCounter = 0;
		m_txUnderrunSlots = 0;
		m_tsma = m_tsmb = m_rsma = m_rsmb = 0xffff;
	}

	void Esai::injectInterrupt(uint32_t vector) const
	{
		if (m_dsp)
			m_dsp->injectInterrupt(vector + m_vectorOffset);
	}

	void Esai::writeTX(uint32_t n, uint32_t value)
	{
		m_tx[n] = value;
		m_writtenTX |= 1u << n;

		// Every enabled transmitter has a word for the next slot. Writing a
		// transmitter that is not enabled must not keep the flags up.
		const uint32_t enabled = enabledTransmitters();
		if (enabled && (m_writtenTX & enabled) == enabled)
			m_sr &= ~(M_TUE | M_TDE | M_TEDE | M_TODE);
	}

	void Esai::writeTSR()
	{
		// Counts as a write to all enabled transmitters, so the next slot sends zeros without an
		// underrun.
		m_tsrWritten = true;
		m_writtenTX = enabledTransmitters();
		m_sr &= ~(M_TUE | M_TDE | M_TEDE | M_TODE);
	}

	uint32_t Esai::readRX(uint32_t n)
	{
		if (!((m_rcr >> n) & 1))
			return 0;
		// The flags fall only when the last enabled receiver has been read: with receivers 0 and 1
		// on, reading 0 leaves 0b10 and RDF stays up.
		m_readRX &= ~(1u << n);
		if (!m_readRX)
			m_sr &= ~(M_ROE | M_RDF | M_REDF | M_RODF);
		return m_rx[n];
	}

	void Esai::writeControlRegister(uint32_t value)
	{
		LOG("Write ESAI CR " << HEX(value));
		m_cr = value & 0x1c7;
	}

	void Esai::writeTransmitControlRegister(uint32_t value)
	{
		m_sr &= ~M_TUE;
		LOG("Write ESAI TCR " << HEX(value));

		const uint32_t before = enabledTransmitters();
		m_tcr = value;
		const uint32_t after = enabledTransmitters();

		if (before == after)
			return;

		if (!before)
		{
			m_txSlotCounter = 0;
			m_outputFrame.slotCount = 0;
			m_txUnderrunSlots = 0;
		}
		m_periph.getEsaiClock().restartFrame();
		// Slot 0 runs at once, so words written before enabling go out now; restartFrame above has
		// put the next slot a full slot time away.
		if (!before)
			execTX();
	}

	void Esai::writeReceiveControlRegister(uint32_t value)
	{
		LOG("Write ESAI RCR " << HEX(value));

		const uint32_t before = enabledReceivers();
		m_rcr = value;
		if (before == enabledReceivers())
			return;

		if (!before)
		{
			m_rxSlotCounter = 0;
			m_inputFrame.slotCount = 0;
		}
		m_periph.getEsaiClock().restartFrame();
	}

	void Esai::writeTransmitClockControlRegister(uint32_t value)
	{
		LOG("Write ESAI TCCR " << HEX(value));
		const uint32_t old = m_tccr;
		m_tccr = value;
		// Bits 9 to 13 hold the slots per frame minus one. A new length starts again at slot 0;
		// other clock bits leave the position alone.
		if ((old ^ value) & (0x1f << 9))
			m_txSlotCounter = 0;
	}

	void Esai::writeReceiveClockControlRegister(uint32_t value)
	{
		LOG("Write ESAI RCCR " << HEX(value));
		const uint32_t old = m_rccr;
		m_rccr = value;
		if ((old ^ value) & (0x1f << 9))
			m_rxSlotCounter = 0;
	}

	void Esai::writeSlotToFrame()
	{
		const uint32_t enabled = enabledTransmitters();
		if (!enabled)
			return;

		const uint32_t s = m_txSlotCounter;
		auto& slot = m_outputFrame.slots[s & (MaxSlots - 1)];
		if (m_tsrWritten)
			slot.fill(0);
		else
			slot = m_tx;
		m_tsrWritten = false;

		// Enabled 0b111 with 0b011 written leaves 0b100: an underrun, and that transmitter's TX
		// register still holds its old word. m_txUnderrunSlots remembers the slot, so a lasting
		// underrun is logged only at its start and end.
		if (enabled & ~m_writtenTX)
		{
			if (!((m_txUnderrunSlots >> s) & 1))
			{
				LOG("ESAI transmit underrun in slot " << s << " from frame " << m_txFrameCounter << ", written is "
					<< HEX(m_writtenTX) << ", enabled is " << HEX(enabled));
				m_txUnderrunSlots |= 1u << s;
			}
			m_sr |= M_TUE;
		}
		else if ((m_txUnderrunSlots >> s) & 1)
		{
			LOG("ESAI transmit underrun in slot " << s << " ended in frame " << m_txFrameCounter);
			m_txUnderrunSlots &= ~(1u << s);
		}

		m_sr |= M_TDE;
		if (s & 1)
			m_sr = (m_sr | M_TODE) & ~M_TEDE;
		else
			m_sr = (m_sr | M_TEDE) & ~M_TODE;
		m_writtenTX = 0;

		// Comes after m_writtenTX is cleared, so a transfer that writes TX at once counts for the
		// next slot.
		if (m_dma)
			m_dma->triggerRequest(m_index == 2 ? 22 : Dma::RequestEsaiTransmit);
	}

	void Esai::execTX()
	{
		if (!enabledTransmitters())
			return;

		uint32_t s = m_txSlotCounter;
		const bool active = slotActive(s, m_tsma, m_tsmb);

		if (active)
			writeSlotToFrame();

		if (s == 0)
			m_sr |= M_TFS;
		else
			m_sr &= ~M_TFS;

		++s;
		const uint32_t last = transmitSlotsPerFrameMinusOne();
		// A slot field of 1 means slots 0 and 1: after slot 1 the frame leaves with slotCount 2
		// and counting restarts at 0.
		if (s > last)
		{
			m_outputFrame.slotCount = last + 1;
			writeOutputFrame(m_outputFrame);
			m_outputFrame.slotCount = 0;
			m_txSlotCounter = 0;
			++m_txFrameCounter;
			if (m_tcr & M_TLIE)
				injectInterrupt(VecTransmitLastSlot);
		}
		else
		{
			m_txSlotCounter = s;
		}

		if (!active)
			return;

		// At most one data interrupt per slot, the underrun first. Its flag is cleared after the
		// injection, so the same underrun is not reported twice.
		if ((m_sr & M_TUE) && (m_tcr & M_TEIE))
		{
			injectInterrupt(VecTransmitDataException);
			m_sr &= ~M_TUE;
		}
		else if ((m_sr & M_TEDE) && (m_tcr & M_TEDIE))
		{
			injectInterrupt(VecTransmitEvenData);
		}
		else if (m_tcr & M_TIE)
		{
			injectInterrupt(VecTransmitData);
		}
	}

	void Esai::execRX()
	{
		if (!enabledReceivers())
			return;

		uint32_t s = m_rxSlotCounter;
		const bool active = slotActive(s, m_rsma, m_rsmb);

		if (active)
		{
			// Bits left in m_readRX mark receivers whose word from the previous active slot was
			// not read before this slot.
			if (m_readRX)
				m_sr |= M_ROE;
			if (s == 0)
				readInputFrame(m_inputFrame);
			// Slots beyond the frame's valid ones leave the previous words in RX.
			if (s < m_inputFrame.validSlots())
				m_rx = m_inputFrame.slots[s];
			m_readRX = enabledReceivers();
			m_sr |= M_RDF;
			if (s & 1)
				m_sr = (m_sr | M_RODF) & ~M_REDF;
			else
				m_sr = (m_sr | M_REDF) & ~M_RODF;

			if (m_dma)
				m_dma->triggerRequest(m_index == 2 ? 21 : Dma::RequestEsaiReceive);
		}

		// The interrupt choice below sees SAISR before the frame-sync update.
		const uint32_t sr = m_sr;

		if (s == 0)
			m_sr |= M_RFS;
		else
			m_sr &= ~M_RFS;

		if (active)
		{
			if ((sr & M_ROE) && (m_rcr & M_REIE))
			{
				injectInterrupt(VecReceiveDataException);
				m_sr &= ~M_ROE;
			}
			else if ((sr & M_REDF) && (m_rcr & M_REDIE))
			{
				injectInterrupt(VecReceiveEvenData);
			}
			else if (m_rcr & M_RIE)
			{
				injectInterrupt(VecReceiveData);
			}
		}

		++s;
		const uint32_t last = receiveSlotsPerFrameMinusOne();
		if (s > last)
		{
			m_rxSlotCounter = 0;
			++m_rxFrameCounter;
			// A one-slot frame or zero mode bits raise no last-slot interrupt.
			if (last != 0 && (m_rcr & M_RLIE) && (m_rcr & M_RMOD))
				injectInterrupt(VecReceiveLastSlot);
		}
		else
		{
			m_rxSlotCounter = s;
		}
	}

	bool Esai::hasPendingInterrupt() const
	{
		if (!m_dsp)
			return false;
		// For index 2 the range runs from 0x70 to 0x7e, so interrupts at the unshifted vectors do
		// not count.
		const uint32_t lo = m_vectorOffset + VecReceiveData;
		const uint32_t hi = m_vectorOffset + VecTransmitLastSlot;
		return m_dsp->hasPendingInterruptInRange(lo, hi);
	}
}
