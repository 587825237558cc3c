#pragma once
// The DSP56362's serial host interface (SHI) as DSP programs see it: the
// registers HCKR, HCSR, HSAR, HTX and HRX at X:$FFFF90..$FFFF94, the receive
// FIFO bookkeeping and the SHI's interrupts. No bus is connected on this
// board, so nothing ever fills the receive FIFO; programs can still configure
// the interface, wait on its flags and take its transmit interrupt.
//
// Owned by the peripheral block, reached through its register map; runs on
// the DSP's thread only.

#include "dsp/core/Types.h"

#include <array>
#include <cstdint>

namespace dsp56k
{
	class Disassembler;
	class Peripherals56362;

	class Shi
	{
	public:
		static constexpr uint32_t FifoSize = 10;

		// Register addresses
		static constexpr TWord AddrHCKR = 0xffff90, AddrHCSR = 0xffff91, AddrHSAR = 0xffff92, AddrHTX = 0xffff93,
		                       AddrHRX = 0xffff94;

		// HCSR bits
		static constexpr uint32_t HCSR_HEN = 0;     // enable
		static constexpr uint32_t HCSR_HFIFO = 5;   // FIFO depth: 10 words when set, 1 when clear
		static constexpr uint32_t HCSR_HTIE = 11;   // transmit interrupt enable
		static constexpr uint32_t HCSR_HRIE = 12;   // receive interrupt mode, bits 12 and 13
		static constexpr uint32_t HCSR_HTUE = 14;   // transmit underrun
		static constexpr uint32_t HCSR_HTDE = 15;   // transmit data empty
		static constexpr uint32_t HCSR_HRNE = 17;   // receive FIFO not empty
		static constexpr uint32_t HCSR_HRFF = 19;   // receive FIFO full
		static constexpr uint32_t HCSR_HROE = 20;   // receive overrun
		static constexpr uint32_t HCSR_HBER = 21;   // bus error

		static constexpr TWord VecTransmitData = 0x40;
		static constexpr TWord VecReceiveFifoNotEmpty = 0x44;
		static constexpr TWord VecReceiveFifoFull = 0x48;

		explicit Shi(Peripherals56362& periph);

		static bool isShiAddress(TWord address) { return address >= AddrHCKR && address <= AddrHRX; }
		TWord read(TWord address);
		void write(TWord address, TWord value);

		void reset();

		// Registers the SHI's register and vector names.
		void setSymbols(Disassembler& disasm) const;

		uint32_t fifoCount() const { return m_fifoCount; }

	private:
		uint32_t fifoDepth() const { return (m_hcsr >> HCSR_HFIFO) & 1 ? FifoSize : 1; }
		void updateFifoFlags();
		void setBit(uint32_t bit, bool set) { m_hcsr = set ? (m_hcsr | (1u << bit)) : (m_hcsr & ~(1u << bit)); }
		bool bit(uint32_t b) const { return (m_hcsr >> b) & 1; }
		void injectInterrupt(TWord vector) const;

		Peripherals56362& m_periph;
		TWord m_hckr = 0;
		TWord m_hcsr = 0;
		TWord m_hsar = 0;
		TWord m_htx = 0;
		std::array<TWord, FifoSize> m_fifo{};
		uint32_t m_fifoCount = 0;
	};
}
