#pragma once
// The DSP56362's on-chip peripheral block on the X side of the core: it owns
// the peripheral units (DMA controller, ESAI clock, ESAI, HDI08 host port,
// SHI, DAX, triple timer, ESAI port C) and
// answers reads and writes of the 128 peripheral registers X:$FFFF80 to
// X:$FFFFFF; registers without an owning unit read and write a plain register
// file. It also drives the units' time: the core calls getDelayCycles when its
// cycle counter reaches the next-event mark, and units that changed outside
// their step pull the mark in with scheduleEvent. PeripheralsNop is the Y side:
// it answers everything with nothing (dsp/core/Peripherals.h).
//
// The board builds the block before the core; the core's constructor attaches
// itself. Everything runs on the thread that steps the DSP; the HDI08's host
// side and the audio rings are the only parts made for a second thread.

#include "dsp/core/Peripherals.h"
#include "dsp/peripherals/Dax.h"
#include "dsp/peripherals/Dma.h"
#include "dsp/peripherals/EsaiClock.h"
#include "dsp/peripherals/Esai.h"
#include "dsp/peripherals/Gpio.h"
#include "dsp/peripherals/HDI08.h"
#include "dsp/peripherals/Shi.h"
#include "dsp/peripherals/Timers.h"

#include <array>
#include <cstdint>
#include <optional>

namespace dsp56k
{
	class Peripherals56362 final : public IPeripherals
	{
	public:
		static constexpr uint32_t Base = 0xffff80;
		static constexpr uint32_t Size = 128;
		static constexpr uint32_t ModelCode = 2;
		static constexpr uint32_t IdentificationWord = 0x362;

		// Register addresses
		enum : uint32_t
		{
			M_TPCR = 0xffff82, M_TPLR = 0xffff83,
			M_TCR2 = 0xffff84, M_TCPR2 = 0xffff85, M_TLR2 = 0xffff86, M_TCSR2 = 0xffff87,
			M_TCR1 = 0xffff88, M_TCPR1 = 0xffff89, M_TLR1 = 0xffff8a, M_TCSR1 = 0xffff8b,
			M_TCR0 = 0xffff8c, M_TCPR0 = 0xffff8d, M_TLR0 = 0xffff8e, M_TCSR0 = 0xffff8f,
			M_HCKR = 0xffff90, M_HRX = 0xffff94,
			M_TX0 = 0xffffa0, M_TX5 = 0xffffa5, M_TSR = 0xffffa6,
			M_RX0 = 0xffffa8, M_RX3 = 0xffffab,
			M_SAISR = 0xffffb3, M_SAICR = 0xffffb4, M_TCR = 0xffffb5, M_TCCR = 0xffffb6,
			M_RCR = 0xffffb7, M_RCCR = 0xffffb8, M_TSMA = 0xffffb9, M_TSMB = 0xffffba,
			M_RSMA = 0xffffbb, M_RSMB = 0xffffbc, M_PDRC = 0xffffbd, M_PRRC = 0xffffbe, M_PCRC = 0xffffbf,
			M_HCR = 0xffffc2, M_HSR = 0xffffc3, M_HPCR = 0xffffc4, M_HORX = 0xffffc6, M_HOTX = 0xffffc7,
			M_HDDR = 0xffffc8, M_HDR = 0xffffc9,
			M_XCTR = 0xffffd0, M_PCRD = 0xffffd7,
			M_DCR5 = 0xffffd8, M_DSR0 = 0xffffef,
			M_DOR3 = 0xfffff0, M_DOR0 = 0xfffff3, M_DSTR = 0xfffff4, M_IDR = 0xfffff5,
			M_PCTL = 0xfffffd, M_IPRP = 0xfffffe, M_IPRC = 0xffffff,
		};

		Peripherals56362();
		~Peripherals56362() override;

		Peripherals56362(const Peripherals56362&) = delete;
		Peripherals56362& operator=(const Peripherals56362&) = delete;

		// IPeripherals
		void setDSP(DSP* dsp) override;
		TWord read(TWord addr, Instruction inst) override;
		TWord* readAsPtr(TWord addr, Instruction inst) override;
		void write(TWord addr, TWord value) override;
		void reset() override;
		void setSymbols(Disassembler& disasm) const override;

		// The names of the core's own peripheral registers (DMA, bus, PLL,
		// interrupt priorities) and their bits.
		void setCoreSymbols(Disassembler& disasm) const;
		void terminate() override;

		// Pulls the next-event mark in to now + delay; returns the mark that
		// delay asks for.
		uint64_t scheduleEvent(uint32_t delay);

		// The block's step: runs every unit, returns the cycles to the next event.
		uint32_t getDelayCycles();

		// Destroys the units in reverse order. The destructor calls it, and so
		// does the board's DSP holder; a second call does nothing.
		void destroyMembers();

		DSP* getDSP() const { return m_dsp; }
		uint64_t getNextEvent() const { return m_nextEvent; }
		uint64_t& nextEvent() { return m_nextEvent; }

		// Leaves the timers out of the step (off; nothing in the system turns it on).
		void setTimersExcluded(bool excluded) { m_timersExcluded = excluded; }

		Dma& getDma() { return *m_dma; }
		Shi& getShi() { return *m_shi; }
		Dax& getDax() { return *m_dax; }
		Timers& getTimers() { return *m_timers; }
		EsaiClock& getEsaiClock() { return *m_esaiClock; }
		const EsaiClock& getEsaiClock() const { return *m_esaiClock; }
		Esai& getEsai() { return *m_esai; }
		HDI08& getHDI08() { return *m_hdi08; }
		EsaiPortC& getPortC() { return *m_portC; }

	private:
		uint32_t& file(TWord addr) { return m_mem[addr - Base]; }

		DSP* m_dsp = nullptr;
		uint64_t m_nextEvent = 0;
		std::array<uint32_t, Size> m_mem{};

		// The units live in place (their register words must keep their
		// addresses for generated code) and can still be destroyed early.
		std::optional<Dma> m_dma;
		std::optional<EsaiClock> m_esaiClock;
		std::optional<Esai> m_esai;
		std::optional<HDI08> m_hdi08;
		std::optional<Shi> m_shi;
		std::optional<Dax> m_dax;
		std::optional<Timers> m_timers;
		std::optional<EsaiPortC> m_portC;
		bool m_timersExcluded = false;
	};

}
