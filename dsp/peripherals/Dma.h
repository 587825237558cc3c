#pragma once
// The DSP56300's six-channel DMA controller, as far as DSP programs of this
// system use it. A channel copies words between X, Y and P memory and the
// peripheral registers with linear, fixed, two- and three-dimensional address
// generation. It starts at once when the program enables it (transfer mode 3;
// the transfer then takes two DSP cycles per word of simulated time before it
// ends), or it waits in the list of its request source and moves words each
// time the source raises a request: the ESAI's receive and transmit slots, the
// HDI08's receive and transmit sides, or the end of another channel (chaining).
// At the end of a transfer the channel raises its interrupt ($18 + 2n).
//
// The peripheral block owns the controller, sends the channel register writes
// here (DCR, DCO, DDR, DSR of each channel, DOR0..3; DSTR reads) and calls
// exec from its step; the ESAI and the HDI08 call triggerRequest and
// hasRequest. Addresses, counts and spaces come from DSP code: every word goes
// through the memory's bounds-checked accessors (or one bulk copy that stays
// inside one memory area), and P words through DSP::memWriteP so that decoded
// and compiled code at the address is dropped. Runs on the DSP's thread only.

#include "dsp/core/Types.h"

#include <array>
#include <cstdint>
#include <vector>

namespace dsp56k
{
	class Dma;
	class DSP;
	class Peripherals56362;

	class DmaChannel
	{
	public:
		// DCR fields
		static constexpr uint32_t DCR_DSS = 0;    // source space, bits 0 and 1 (X, Y, P, none)
		static constexpr uint32_t DCR_DDS = 2;    // destination space, bits 2 and 3
		static constexpr uint32_t DCR_DAM = 4;    // address mode, bits 4..9
		static constexpr uint32_t DCR_D3D = 10;   // three-dimensional mode
		static constexpr uint32_t DCR_DRS = 11;   // request source, bits 11..15
		static constexpr uint32_t DCR_DTM = 19;   // transfer mode, bits 19..21
		static constexpr uint32_t DCR_DIE = 22;   // interrupt enable
		static constexpr uint32_t DCR_DE = 23;    // enable

		static constexpr uint32_t SpaceNone = 3;

		// The most words one call moves; no transfer that DSP code can describe
		// has more, so only a transfer that keeps rewriting its own counters
		// meets the limit.
		static constexpr uint32_t MaxWordsPerCall = 0x1000000;

		DmaChannel(Dma& dma, Peripherals56362& periph, uint32_t index);

		// The register map's writes.
		void writeDCR(TWord value);
		void writeDCO(TWord value);
		void writeDDR(TWord value);
		void writeDSR(TWord value);

		TWord getDCR() const { return m_dcr; }
		TWord getDCO() const { return m_dco; }
		TWord getDDR() const { return m_ddr; }
		TWord getDSR() const { return m_dsr; }
		TWord* dcrPointer() { return &m_dcr; }
		TWord* dcoPointer() { return &m_dco; }
		TWord* ddrPointer() { return &m_ddr; }
		TWord* dsrPointer() { return &m_dsr; }

		uint32_t getIndex() const { return m_index; }
		bool isActive() const { return m_active; }
		bool isEnabled() const { return (m_dcr >> DCR_DE) & 1; }
		uint32_t requestSource() const { return (m_dcr >> DCR_DRS) & 0x1f; }
		uint32_t transferMode() const { return (m_dcr >> DCR_DTM) & 7; }
		int32_t getRemainingCycles() const { return m_remainingCycles; }

		// A request of the channel's source arrived.
		void serveRequest();

		// The timing of a transfer the program started, in the controller's
		// step: gives the cycles until this channel needs the step again.
		uint32_t execTimed(uint64_t now);

	private:
		void tryStart();
		bool step();     // one transfer step; true when the transfer has ended
		void finish();
		bool runStep();  // step() under the channel's busy guard

		uint32_t sourceSpace() const { return (m_dcr >> DCR_DSS) & 3; }
		uint32_t destinationSpace() const { return (m_dcr >> DCR_DDS) & 3; }
		uint32_t addressMode() const { return (m_dcr >> DCR_DAM) & 0x3f; }
		bool threeDimensional() const { return (m_dcr >> DCR_D3D) & 1; }

		TWord peripheralBoundary() const;
		bool isPeripheralAddress(TWord address) const;
		TWord readWord(uint32_t space, TWord address) const;
		bool sourceIsPeripheral() const;
		void writeWord(uint32_t space, TWord address, TWord value);
		void moveWord() { writeWord(destinationSpace(), m_ddr, readWord(sourceSpace(), m_dsr)); }
		void copyLinear(TWord source, TWord destination, uint32_t count);
		bool copyBulk(TWord source, TWord destination, uint32_t count);
		TWord dor(uint32_t n) const;
		bool countSingleWord();
		bool stepThreeDimensional();
		bool stepLinearToTwoDimensional();
		bool stepTwoDimensional(uint32_t sourceMode, uint32_t destinationMode);

		const uint32_t m_index;
		Dma& m_dma;
		Peripherals56362& m_periph;

		TWord m_dsr = 0;
		TWord m_ddr = 0;
		TWord m_dco = 0;
		TWord m_dcr = 0;

		uint32_t m_previousRequestSource = 0;
		bool m_dsrWritten = false;
		bool m_ddrWritten = false;
		bool m_active = false;

		uint32_t m_highCount = 0, m_middleCount = 0, m_lowCount = 0;
		uint32_t m_highReload = 0, m_middleReload = 0, m_lowReload = 0;

		int32_t m_remainingCycles = 0;
		bool m_firstStepFinished = false;
		uint64_t m_stamp = 0;

		// Set while the channel moves words or finishes: a request, a chained
		// end or a restart that this very transfer causes (by writing a
		// peripheral register or its own registers) does not run it again
		// inside itself.
		bool m_busy = false;
	};

	class Dma
	{
	public:
		static constexpr uint32_t ChannelCount = 6;
		static constexpr uint32_t RequestSourceCount = 32;

		// Register addresses: channel n's DCR at $FFFFD8 + 4 × (5 − n), then DCO, DDR, DSR.
		static constexpr TWord AddrFirstChannel = 0xffffd8;  // DCR5
		static constexpr TWord AddrLastChannel = 0xffffef;   // DSR0
		static constexpr TWord AddrDOR3 = 0xfffff0;          // DOR3..DOR0 at $FFFFF0..$FFFFF3
		static constexpr TWord AddrDOR0 = 0xfffff3;
		static constexpr TWord AddrDSTR = 0xfffff4;

		// DSTR: bit 8 while a transfer started by the program is timing, bits
		// 9..11 its channel; bits 0..5 stay set.
		static constexpr uint32_t DSTR_DACT = 8;
		static constexpr uint32_t DSTR_DCH = 9;

		// Request sources of the DSP56362 with a state.
		static constexpr uint32_t RequestEsaiReceive = 11;
		static constexpr uint32_t RequestEsaiTransmit = 12;
		static constexpr uint32_t RequestHostReceive = 16;
		static constexpr uint32_t RequestHostTransmit = 17;
		static constexpr uint32_t RequestChannelEnd = 4;  // + channel number

		static constexpr TWord VecChannelEnd = 0x18;  // + 2 × channel number

		explicit Dma(Peripherals56362& periph);

		Dma(const Dma&) = delete;
		Dma& operator=(const Dma&) = delete;

		// Serves the channels waiting on the source, in list order; gives
		// whether any channel waits on it.
		bool triggerRequest(uint32_t source);
		bool hasRequest(uint32_t source) const { return source < RequestSourceCount && !m_requests[source].empty(); }

		// Whether the source's request line is asserted now.
		bool isRequestAsserted(uint32_t source) const;

		// The controller's part of the peripheral step.
		uint32_t exec();

		// The register map: channel words, DOR0..3 and DSTR.
		static bool isChannelAddress(TWord address) { return address >= AddrFirstChannel && address <= AddrLastChannel; }
		static bool isOffsetAddress(TWord address) { return address >= AddrDOR3 && address <= AddrDOR0; }
		TWord readChannelRegister(TWord address) const;
		void writeChannelRegister(TWord address, TWord value);
		TWord* channelRegisterPointer(TWord address);
		TWord readOffset(TWord address) const { return m_dor[AddrDOR0 - address]; }
		void writeOffset(TWord address, TWord value) { m_dor[AddrDOR0 - address] = value; }

		TWord getDSTR() const { return m_dstr; }
		TWord* dstrPointer() { return &m_dstr; }
		TWord getDOR(uint32_t n) const { return m_dor[n]; }

		DmaChannel& channel(uint32_t n) { return m_channels[n]; }
		const DmaChannel& channel(uint32_t n) const { return m_channels[n]; }

	private:
		friend class DmaChannel;

		static uint32_t channelOf(TWord address) { return 5 - (address - AddrFirstChannel) / 4; }
		void addRequest(uint32_t source, DmaChannel& channel);
		void removeRequest(uint32_t source, DmaChannel& channel);
		void serveList(uint32_t source);
		void updateStatusAfterFinish();

		TWord m_dstr = 0x3f;
		std::array<DmaChannel, ChannelCount> m_channels;
		std::array<TWord, 4> m_dor{};  // DOR0..DOR3
		std::array<std::vector<DmaChannel*>, RequestSourceCount> m_requests;
		Peripherals56362& m_periph;
	};
}
