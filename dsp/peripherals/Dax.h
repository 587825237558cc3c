#pragma once
// The DSP56362's digital audio transmitter (DAX) as DSP programs see it: the
// registers XCTR, XNADR, XADRA/XADRB, XSTR and port D (PDRD, PRRD, PCRD) at
// X:$FFFFD0..$FFFFD7, the frame timing (one audio frame per frame period,
// 192 frames per block) and the DAX's interrupts. No transmitter is connected
// on this board; an optional data hook would receive each frame's pair.
//
// The DAX runs while one of its two port D pins is configured for it (PRRD AND
// PCRD not 0). The peripheral block hands it the ESAI clock's core clock and
// EXTAL at the start of every step and calls exec. Runs on the DSP's thread
// only.

#include "dsp/core/Types.h"

#include <cstdint>
#include <functional>

namespace dsp56k
{
	class Disassembler;
	class Peripherals56362;

	class Dax
	{
	public:
		static constexpr uint32_t FramesPerBlock = 192;

		// Register addresses
		static constexpr TWord AddrXCTR = 0xffffd0, AddrXNADR = 0xffffd1, AddrXADRA = 0xffffd2, AddrXADRB = 0xffffd3,
		                       AddrXSTR = 0xffffd4, AddrPDRD = 0xffffd5, AddrPRRD = 0xffffd6, AddrPCRD = 0xffffd7;

		// XCTR bits
		static constexpr uint32_t XCTR_XDIE = 0;   // audio data empty interrupt enable
		static constexpr uint32_t XCTR_XUIE = 1;   // underrun interrupt enable
		static constexpr uint32_t XCTR_XBIE = 2;   // block interrupt enable
		static constexpr uint32_t XCTR_XCS = 3;    // clock source, bits 3 and 4
		static constexpr uint32_t XCTR_XSB = 5;    // block start
		// XSTR bits
		static constexpr uint32_t XSTR_XADE = 0;   // audio data register empty
		static constexpr uint32_t XSTR_XAUR = 1;   // underrun
		static constexpr uint32_t XSTR_XBLK = 2;   // block transferred

		static constexpr TWord VecUnderrunError = 0x28;
		static constexpr TWord VecBlockTransferred = 0x2a;
		static constexpr TWord VecAudioDataEmpty = 0x2e;

		// Receives each frame's data pair A, B and XNADR.
		using DataHook = std::function<void(TWord& a, TWord& b, TWord& nonAudio)>;

		explicit Dax(Peripherals56362& periph);

		static bool isDaxAddress(TWord address) { return address >= AddrXCTR && address <= AddrPCRD; }
		TWord read(TWord address) const;
		void write(TWord address, TWord value);

		// The ESAI clock's current values; a change recomputes the frame period.
		void updateClock(uint64_t coreClock, uint32_t extal);

		// The DAX's part of the peripheral step: cycles until it is due again.
		uint32_t exec();

		void reset();

		// Registers the DAX's register and vector names.
		void setSymbols(Disassembler& disasm) const;

		bool isRunning() const { return m_running; }
		uint32_t getFramePeriod() const { return m_framePeriod; }
		uint32_t getFrameCount() const { return m_frameCount; }

		DataHook m_dataHook;

	private:
		void updateFramePeriod();
		void startOrStop();
		uint64_t now() const;
		void injectInterrupt(TWord vector) const;

		Peripherals56362& m_periph;

		TWord m_xctr = 0;
		TWord m_xstr = 0;
		TWord m_xnadr = 0;
		TWord m_pdrd = 0;
		TWord m_prrd = 0;
		TWord m_pcrd = 0;

		TWord m_a = 0;
		TWord m_b = 0;
		bool m_writeB = false;        // the next XADR write goes to B
		bool m_pairComplete = false;

		uint32_t m_frameCount = 0;    // within the block, 0..191
		uint32_t m_framePeriod = 0;   // DSP cycles
		uint64_t m_coreClock = 0;
		uint32_t m_extal = 0;
		uint64_t m_lastFrame = 0;
		bool m_running = false;
	};
}
