#pragma once
// The DSP56362's 8-bit host port (HDI08), modelled at the level of 24-bit
// words. The DSP side is the register set at X:$FFFFC2..$FFFFC9 (HCR, HSR,
// HPCR, HORX, HOTX, HDDR, HDR) that the peripheral block's register map
// reaches; the host side is the set of plain operations that the board calls:
// push words for the DSP, take the words the DSP wrote, set the host flags HF0
// and HF1, send host commands, read the DSP's flags HF2 and HF3 from HCR.
// Words travel through two rings of 8,192 words, one per direction; the step
// raises the receive ($60) and transmit ($62) interrupts and the DMA
// controller's requests 16 (receive) and 17 (transmit).
//
// The DSP side runs on the DSP's thread and never blocks. The host side may
// run on another thread (the rings' semaphores order the words, host commands
// go through the core's cross-thread queue), but the board of this system
// calls it on the DSP's thread between DSP runs: a full receive ring then
// drops the host's word (logged), and readTX must be called only when hasTX
// reports a word.

#include "dsp/core/Opcodes.h"
#include "dsp/peripherals/RingBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace dsp56k
{
	class DSP;
	class Dma;
	class Peripherals56362;

	class HDI08
	{
	public:
		static constexpr size_t RingSize = 8192;

		// HSR bits
		static constexpr uint32_t HSR_HRDF = 0, HSR_HTDE = 1, HSR_HCP = 2, HSR_HF0 = 3, HSR_HF1 = 4, HSR_DMA = 7;
		// HCR bits
		static constexpr uint32_t HCR_HRIE = 0, HCR_HTIE = 1, HCR_HCIE = 2, HCR_HF2 = 3, HCR_HF3 = 4;
		// HPCR bits
		static constexpr uint32_t HPCR_HEN = 6;

		static constexpr uint32_t VecReceiveDataFull = 0x60;
		static constexpr uint32_t VecTransmitDataEmpty = 0x62;

		// Cycles between two receive interrupts.
		static constexpr uint32_t ReceiveEventPeriod = 200;

		using Ring = RingBuffer<uint32_t, RingSize>;
		using Callback = std::function<void()>;

		explicit HDI08(Peripherals56362& periph);

		// DSP side (the register map)
		uint32_t readStatusRegister();
		uint32_t readRX(Instruction instruction);
		void writeTX(uint32_t word);
		uint32_t readControlRegister() const { return m_hcr.load(std::memory_order_relaxed); }
		void writeControlRegister(uint32_t value);
		uint32_t readPortControlRegister() const { return m_hpcr; }
		void writePortControlRegister(uint32_t value);
		uint32_t readHDDR() const;
		void writeHDDR(uint32_t value);
		uint32_t readHDR() const { return m_hdr; }
		void writeHDR(uint32_t value);

		void reset();
		uint32_t exec();

		// Host side (the board)
		void writeRX(const uint32_t* words, size_t count);
		uint32_t readTX();
		size_t rxSize() const { return m_rxData.size(); }
		bool hasTX() const { return !m_txData.empty(); }
		void setHostFlags(uint8_t hf0, uint8_t hf1);
		// False (and logged) when the core's host-command queue is full; the
		// board asks hostCommandQueueFull first.
		bool sendHostCommand(uint32_t vector);
		bool hostCommandQueueFull() const;
		void setTransmitQueue(bool queued) { m_transmitQueued = queued; }

		const Ring& rxRing() const { return m_rxData; }
		const Ring& txRing() const { return m_txData; }
		uint64_t droppedRxWords() const { return m_droppedRxWords.load(std::memory_order_relaxed); }

		Callback m_callbackRx = [] {};
		Callback m_callbackHostStateChanged = [] {};
		Callback m_callbackTransmit;                      // optional, empty
		std::function<void(uint32_t)> m_callbackPortData;  // optional, empty

	private:
		bool hsrBit(uint32_t bit) const { return (m_hsr.load(std::memory_order_relaxed) >> bit) & 1; }
		void setHsrBit(uint32_t bit) { m_hsr.fetch_or(1u << bit, std::memory_order_relaxed); }
		void clearHsrBit(uint32_t bit) { m_hsr.fetch_and(~(1u << bit), std::memory_order_relaxed); }
		bool hcrBit(uint32_t bit) const { return (m_hcr.load(std::memory_order_relaxed) >> bit) & 1; }
		DSP* dsp() const;

		// HSR and HCR are shared with the host side, which may run on another
		// thread; the rest belongs to the DSP's thread.
		std::atomic<uint32_t> m_hsr{0};
		std::atomic<uint32_t> m_hcr{0};
		uint32_t m_hpcr = 0;

		Ring m_rxData;  // host to DSP
		Ring m_txData;  // DSP to host

		Peripherals56362& m_periph;
		Dma* const m_dma;  // the block's DMA controller: request lines 16 (receive) and 17 (transmit)
		std::atomic<int32_t> m_pendingTXInterrupts{0};
		uint64_t m_lastRXClock = 0;
		uint32_t m_hdr = 0;
		uint32_t m_hddr = 0;
		bool m_transmitQueued = true;
		bool m_rxEvent = false;

		std::atomic<uint64_t> m_droppedRxWords{0};
		bool m_txFullLogged = false;
	};
}
