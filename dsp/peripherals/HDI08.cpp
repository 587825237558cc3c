/*
 * Carries words between the host and the DSP through two rings and turns their state into status
 * bits, interrupts and DMA requests. Register accesses and most host calls change a ring or a
 * flag, then pull the block's next step in to the current cycle; exec runs in that step and
 * decides what to raise. On the receive side m_rxEvent links the two: exec sets it when it
 * announces a word and readRX clears it. On the transmit side m_transmitQueued chooses between a
 * count of pending interrupts and a one-word handshake through HTDE.
 */
#include "dsp/peripherals/HDI08.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/Peripherals.h"

namespace dsp56k
{
	namespace
	{
		bool isBtst(Instruction instruction)
		{
			switch (instruction)
			{
			case Btst_ea:
			case Btst_aa:
			case Btst_pp:
			case Btst_qq:
			case Btst_D:
				return true;
			default:
				return false;
			}
		}
	}

	HDI08::HDI08(Peripherals56362& periph) : m_periph(periph), m_dma(&periph.getDma()) {}

	DSP* HDI08::dsp() const { return m_periph.getDSP(); }

	uint32_t HDI08::readStatusRegister()
	{
		// HRDF is worked out from the ring at each read; writeRX does not set it, so the bit in
		// m_hsr can be stale between reads.
		if (m_rxData.empty())
			clearHsrBit(HSR_HRDF);
		else
			setHsrBit(HSR_HRDF);
		return m_hsr.load(std::memory_order_relaxed);
	}

	uint32_t HDI08::readRX(Instruction instruction)
	{
		m_periph.scheduleEvent(0);

		if (m_rxData.empty())
		{
			LOG("Empty read, PC=" << HEX(dsp() ? dsp()->getPC() : 0) << ", processingMode="
				<< (dsp() ? dsp()->getProcessingMode() : 0));
			// exec raises no receive event while m_rxEvent is set, so an empty read clears it too.
			m_rxEvent = false;
			return 0;
		}

		// BTST looks at the word without taking it; the MOVE that follows takes it.
		if (isBtst(instruction))
			return m_rxData.front();

		uint32_t word = 0;
		m_rxData.tryPop(word);
		m_rxEvent = false;
		// Called unchecked: it starts as a do-nothing lambda, and an empty std::function put in
		// its place would throw here.
		m_callbackRx();
		return word;
	}

	void HDI08::writeTX(uint32_t word)
	{
		if (!m_transmitQueued && !m_txData.empty())
		{
			// The host has not taken the last word: the single register is
			// overwritten.
			const uint32_t waiting = m_txData.front();
			if (waiting != word)
				LOG("Write HDI08 HOTX: Discarding " << HEX(waiting) << ", HOTX is full, replacing with " << HEX(word));
			m_txData.replaceNewest(word);
			return;
		}

		if (!m_txData.tryPush(word))
		{
			// Queued mode with a host that does not read: drop rather than stall
			// the DSP's thread.
			if (!m_txFullLogged)
				LOG("Write HDI08 HOTX: transmit ring full, dropping " << HEX(word));
			m_txFullLogged = true;
			return;
		}
		m_txFullLogged = false;

		// HTDE falls with each word accepted into the ring and rises again in exec.
		clearHsrBit(HSR_HTDE);
		if (m_transmitQueued)
			m_pendingTXInterrupts.fetch_add(1, std::memory_order_relaxed);
		if (m_callbackTransmit)
			m_callbackTransmit();
		m_periph.scheduleEvent(0);
	}

	void HDI08::writeControlRegister(uint32_t value)
	{
		const uint32_t old = m_hcr.exchange(value, std::memory_order_relaxed);
		m_callbackHostStateChanged();

		// Only a 0 to 1 change of HTIE counts: HCR going from $0 to $2 is one, from $2 to $3 is
		// not.
		const bool htieRose = !((old >> HCR_HTIE) & 1) && ((value >> HCR_HTIE) & 1);
		if (htieRose && hsrBit(HSR_HTDE))
		{
			if (m_transmitQueued)
				m_pendingTXInterrupts.fetch_add(1, std::memory_order_relaxed);
			else
				clearHsrBit(HSR_HTDE);  // the next step sets it again and raises the interrupt
		}
		m_periph.scheduleEvent(0);
	}

	void HDI08::writePortControlRegister(uint32_t value)
	{
		LOG("Write HDI08 HPCR " << HEX(value));
		m_hpcr = value;
		// exec does nothing while HEN is clear, so a step now lets a newly set HEN take effect at
		// once.
		m_periph.scheduleEvent(0);
	}

	uint32_t HDI08::readHDDR() const
	{
		LOG("Read HDDR: " << HEX(m_hddr));
		return m_hddr;
	}

	void HDI08::writeHDDR(uint32_t value)
	{
		LOG("Write HDDR: " << HEX(value));
		m_hddr = value;
	}

	void HDI08::writeHDR(uint32_t value)
	{
		m_hdr = value;
		if (m_callbackPortData)
			m_callbackPortData(value);
	}

	void HDI08::reset()
	{
		m_hcr.store(0, std::memory_order_relaxed);
		m_hpcr = 0;
		m_hsr.store(1u << HSR_HTDE, std::memory_order_relaxed);
		m_hddr = 0;
	}

	uint32_t HDI08::exec()
	{
		constexpr uint32_t idle = 0x4000;

		if (!((m_hpcr >> HPCR_HEN) & 1))
			return idle;

		DSP* const d = dsp();
		if (!d)
			return idle;

		if (!m_rxEvent && !m_rxData.empty() && (hcrBit(HCR_HRIE) || m_dma->hasRequest(Dma::RequestHostReceive)))
		{
			// Spaces receive events out: 150 cycles after the last one, this asks to be called
			// again in 50.
			const uint64_t elapsed = d->getCycles() - m_lastRXClock;
			if (elapsed < ReceiveEventPeriod)
				return static_cast<uint32_t>(ReceiveEventPeriod - elapsed);

			if (hcrBit(HCR_HRIE))
				d->injectInterrupt(VecReceiveDataFull);
			m_lastRXClock = d->getCycles();
			// Set before the request, so that a HORX read made from within triggerRequest would
			// have the last word on the flag.
			m_rxEvent = true;
			m_dma->triggerRequest(Dma::RequestHostReceive);
			return 0;
		}

		if (m_transmitQueued)
		{
			// One pending interrupt is used up per call, and only if HTIE or the DMA controller
			// takes it; otherwise it stays for a later step.
			if (m_pendingTXInterrupts.load(std::memory_order_relaxed) <= 0)
				return idle;
			const bool dmaWaits = m_dma->triggerRequest(Dma::RequestHostTransmit);
			if (hcrBit(HCR_HTIE) || dmaWaits)
			{
				m_pendingTXInterrupts.fetch_sub(1, std::memory_order_relaxed);
				setHsrBit(HSR_HTDE);
				if (hcrBit(HCR_HTIE))
					d->injectInterrupt(VecTransmitDataEmpty);
			}
			return idle;
		}

		// In register mode HTDE doubles as the mark that the empty register was already announced.
		if (!m_txData.empty() || hsrBit(HSR_HTDE))
			return idle;

		setHsrBit(HSR_HTDE);
		if (hcrBit(HCR_HTIE))
			d->injectInterrupt(VecTransmitDataEmpty);
		m_dma->triggerRequest(Dma::RequestHostTransmit);
		return idle;
	}

	void HDI08::writeRX(const uint32_t* words, size_t count)
	{
		for (size_t i = 0; i < count; ++i)
		{
			// DSP words have 24 bits: $12345678 enters the ring as $345678.
			const uint32_t w = words[i] & 0xffffff;
			if (!m_rxData.tryPush(w))
			{
				// Full: the board steps the DSP on this very thread, so waiting
				// for the DSP to read would never end.
				m_droppedRxWords.fetch_add(1, std::memory_order_relaxed);
				LOG("HDI08 receive ring full, dropping host word " << HEX(w));
			}
		}
		m_periph.scheduleEvent(0);
	}

	uint32_t HDI08::readTX()
	{
		if (!m_transmitQueued)
			m_periph.scheduleEvent(0);
		uint32_t word = 0;
		m_txData.pop(word);
		return word;
	}

	void HDI08::setHostFlags(uint8_t hf0, uint8_t hf1)
	{
		// Both flags change in one exchange and the other bits survive: HF0=1, HF1=0 turns an HSR
		// of $12 into $0A.
		uint32_t hsr = m_hsr.load(std::memory_order_relaxed);
		uint32_t next;
		do
		{
			next = (hsr & ~((1u << HSR_HF0) | (1u << HSR_HF1))) | ((hf0 & 1u) << HSR_HF0) | ((hf1 & 1u) << HSR_HF1);
		} while (!m_hsr.compare_exchange_weak(hsr, next, std::memory_order_relaxed));
	}

	bool HDI08::sendHostCommand(uint32_t vector)
	{
		DSP* d = dsp();
		// Without an attached DSP the result is false as well.
		if (d && d->injectExternalInterrupt(vector))
			return true;
		LOG("HDI08 host command " << HEX(vector) << " dropped, the host command queue is full");
		return false;
	}

	bool HDI08::hostCommandQueueFull() const
	{
		const DSP* d = dsp();
		return d && d->externalInterruptQueueSize() >= 32;
	}
}
