#pragma once
// The DSP56362's enhanced serial audio interface: six transmitters and four
// receivers that move one 24-bit word each per time slot, in frames of up to
// 32 slots. The DSP program writes TX0..TX5 and reads RX0..RX3 through the
// peripheral block's register map and polls SAISR or takes the ESAI's
// interrupts; the ESAI clock calls execTX and execRX once per slot time. The
// transmit side gathers each slot's words into an output frame and hands the
// finished frame to the output ring; the receive side takes an input frame
// from the input ring at slot 0 and offers its words slot by slot (Audio).
// Each transmit and receive slot also raises its DMA request (12 and 11).
//
// Owned by the peripheral block; everything here runs on the DSP's thread.

#include "dsp/peripherals/Audio.h"
#include "dsp/peripherals/Esxi.h"

#include <array>
#include <cstdint>

namespace dsp56k
{
	class DSP;
	class Dma;
	class Peripherals56362;

	class Esai : public Esxi, public Audio
	{
	public:
		// SAISR bits
		static constexpr uint32_t M_RFS = 1u << 6, M_ROE = 1u << 7, M_RDF = 1u << 8, M_REDF = 1u << 9, M_RODF = 1u << 10;
		static constexpr uint32_t M_TFS = 1u << 13, M_TUE = 1u << 14, M_TDE = 1u << 15, M_TEDE = 1u << 16, M_TODE = 1u << 17;
		// TCR bits
		static constexpr uint32_t M_TEM = 0x3f, M_TEIE = 1u << 20, M_TEDIE = 1u << 21, M_TIE = 1u << 22, M_TLIE = 1u << 23;
		// RCR bits
		static constexpr uint32_t M_REM = 0xf, M_RMOD = 3u << 8, M_REIE = 1u << 20, M_REDIE = 1u << 21, M_RIE = 1u << 22, M_RLIE = 1u << 23;

		// Vectors, before the vector offset
		static constexpr uint32_t VecReceiveData = 0x30, VecReceiveEvenData = 0x32, VecReceiveDataException = 0x34,
								  VecReceiveLastSlot = 0x36, VecTransmitData = 0x38, VecTransmitEvenData = 0x3a,
								  VecTransmitDataException = 0x3c, VecTransmitLastSlot = 0x3e;

		// dma: the controller that the ESAI's receive and transmit slots raise requests in, or none.
		Esai(Peripherals56362& periph, uint32_t index, Dma* dma = nullptr);

		void setDSP(DSP* dsp);
		void reset();

		// Esxi
		void execTX() override;
		void execRX() override;
		uint32_t enabledTransmitters() const override { return m_tcr & M_TEM; }
		uint32_t enabledReceivers() const override { return m_rcr & M_REM; }
		bool hasPendingInterrupt() const override;

		// The register map
		void writeTX(uint32_t n, uint32_t value);
		void writeTSR();
		uint32_t readRX(uint32_t n);
		void writeControlRegister(uint32_t value);
		void writeTransmitControlRegister(uint32_t value);
		void writeReceiveControlRegister(uint32_t value);
		void writeTransmitClockControlRegister(uint32_t value);
		void writeReceiveClockControlRegister(uint32_t value);

		uint32_t readStatusRegister() const { return m_sr; }
		void writeStatusRegister(uint32_t value) { m_sr = value; }
		uint32_t* statusRegisterPointer() { return &m_sr; }
		uint32_t readControlRegister() const { return m_cr; }
		uint32_t readTransmitControlRegister() const { return m_tcr; }
		uint32_t readReceiveControlRegister() const { return m_rcr; }
		uint32_t readTransmitClockControlRegister() const { return m_tccr; }
		uint32_t readReceiveClockControlRegister() const { return m_rccr; }

		uint32_t& tsma() { return m_tsma; }
		uint32_t& tsmb() { return m_tsmb; }
		uint32_t& rsma() { return m_rsma; }
		uint32_t& rsmb() { return m_rsmb; }

		uint32_t getIndex() const { return m_index; }
		uint32_t getVectorOffset() const { return m_vectorOffset; }
		uint32_t getTransmitFrameCount() const { return m_txFrameCounter; }
		uint32_t getReceiveFrameCount() const { return m_rxFrameCounter; }
		uint32_t getTransmitSlot() const { return m_txSlotCounter; }
		uint32_t getReceiveSlot() const { return m_rxSlotCounter; }
		uint32_t getInterruptFuncId() const { return m_interruptFuncId; }

	private:
		void writeSlotToFrame();
		void injectInterrupt(uint32_t vector) const;
		uint32_t transmitSlotsPerFrameMinusOne() const { return (m_tccr >> 9) & 0x1f; }
		uint32_t receiveSlotsPerFrameMinusOne() const { return (m_rccr >> 9) & 0x1f; }
		static bool slotActive(uint32_t slot, uint32_t maskA, uint32_t maskB)
		{
			return slot < 16 ? ((maskA >> slot) & 1) : ((maskB >> (slot - 16)) & 1);
		}

		Peripherals56362& m_periph;
		const uint32_t m_index;
		const uint32_t m_vectorOffset;
		Dma* const m_dma;
		DSP* m_dsp = nullptr;

		uint32_t m_sr = 0;
		uint32_t m_cr = 0;
		uint32_t m_tcr = 0;
		uint32_t m_rcr = 0;
		uint32_t m_rccr = 0;
		uint32_t m_tccr = 0;

		std::array<uint32_t, 6> m_tx{};
		std::array<uint32_t, 4> m_rx{};

		OutputFrame m_outputFrame;
		InputFrame m_inputFrame;

		uint32_t m_writtenTX = 0;
		bool m_tsrWritten = false;
		uint32_t m_readRX = 0;  // enabled receivers whose RX register was not read since the last slot

		uint32_t m_txSlotCounter = 0;
		uint32_t m_txFrameCounter = 0;
		uint32_t m_txUnderrunSlots = 0;
		uint32_t m_rxSlotCounter = 0;
		uint32_t m_rxFrameCounter = 0;

		uint32_t m_tsma = 0xffff;
		uint32_t m_tsmb = 0xffff;
		uint32_t m_rsma = 0xffff;
		uint32_t m_rsmb = 0xffff;

		uint32_t m_interruptFuncId = 0;
	};
}
