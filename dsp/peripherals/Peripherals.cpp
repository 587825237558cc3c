/*
 * Routes the DSP's peripheral register accesses to the units that own them and works out when the
 * units must run next. The constructor builds the units, and setDSP attaches the core afterwards.
 * Reads and writes try the address ranges of whole units first, then single registers, then the
 * plain register file. Time flows two ways: getDelayCycles runs the units and returns the shortest
 * delay, while scheduleEvent lets a unit ask for an earlier step.
 */
#include "dsp/peripherals/Peripherals.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/PeripheralNames.h"

#include <algorithm>

namespace dsp56k
{
	Peripherals56362::Peripherals56362()
	{
		// Make the pair known to the core before a core is built with it.
		static const bool s_registered = (registerPeripheralPair<Peripherals56362, PeripheralsNop>(), true);
		(void)s_registered;

		// The DMA controller comes first: the ESAI and the HDI08 take its address while they are
		// built, and an empty optional has none to give.
		m_dma.emplace(*this);
		m_esaiClock.emplace(*this);
		m_esai.emplace(*this, 1, &*m_dma);
		m_hdi08.emplace(*this);
		m_shi.emplace(*this);
		m_dax.emplace(*this);
		m_timers.emplace(*this);
		m_portC.emplace();

		// Needs both units, so it follows their construction.
		m_esaiClock->registerEsai(*m_esai, 0, 0);
	}

	Peripherals56362::~Peripherals56362() { destroyMembers(); }

	void Peripherals56362::destroyMembers()
	{
		// Units that hold a pointer to the DMA controller go before it does. Resetting an empty
		// optional does nothing, which makes a second call harmless.
		m_portC.reset();
		m_timers.reset();
		m_dax.reset();
		m_shi.reset();
		m_hdi08.reset();
		m_esai.reset();
		m_esaiClock.reset();
		m_dma.reset();
	}

	// The cold entry points tolerate a block whose members are destroyed.
	void Peripherals56362::setDSP(DSP* dsp)
	{
		// Stored even when the units are gone. The HDI08 needs no call of its own below, as it
		// asks getDSP each time.
		m_dsp = dsp;
		// m_esai stands for all the units here and in the other entry points, since destroyMembers
		// empties them together.
		if (!m_esai)
			return;
		m_esaiClock->setDSP(dsp);
		m_esai->setDSP(dsp);
		m_timers->setDSP(dsp);
	}

	void Peripherals56362::reset()
	{
		if (!m_esai)
			return;
		m_esai->reset();
		m_hdi08->reset();
		m_shi->reset();
		m_dax->reset();
	}

	// A register or vector name registered first stays, so the order matters.
	void Peripherals56362::setSymbols(Disassembler& disasm) const
	{
		if (!m_esai)
			return;
		m_shi->setSymbols(disasm);
		m_dax->setSymbols(disasm);
		registerSymbols(disasm, coreVectorSymbols());
		registerSymbols(disasm, esaiSymbols(m_esai->getIndex()));
		registerSymbols(disasm, hdi08Symbols());
		m_timers->setSymbols(disasm);
		setCoreSymbols(disasm);
	}

	void Peripherals56362::setCoreSymbols(Disassembler& disasm) const { registerSymbols(disasm, coreRegisterSymbols()); }

	void Peripherals56362::terminate()
	{
		if (m_esai)
			m_esai->terminate();
	}

	uint64_t Peripherals56362::scheduleEvent(uint32_t delay)
	{
		// Before a core is attached, the time counts as 0.
		const uint64_t t = (m_dsp ? m_dsp->getCycles() : 0) + delay;
		// The mark only moves earlier here. At cycle 1000 with the mark at 1500, a delay of 0 sets
		// it to 1000; a delay of 600 leaves it and returns 1600.
		if (t < m_nextEvent)
			m_nextEvent = t;
		return t;
	}

	uint32_t Peripherals56362::getDelayCycles()
	{
		// The DAX gets the current clock rates before its own step runs.
		m_dax->updateClock(m_esaiClock->getCpuClock(), m_esaiClock->getExternalClockHz());
		uint32_t r = m_esaiClock->exec();
		// std::min evaluates both arguments, so each unit steps even when an earlier one already
		// returned 0.
		r = std::min(r, m_dax->exec());
		r = std::min(r, m_hdi08->exec());
		if (!m_timersExcluded)
			r = std::min(r, m_timers->exec());
		// The DMA controller steps last, after the requests that the HDI08 raises in this same
		// step.
		r = std::min(r, m_dma->exec());
		return r;
	}

	TWord Peripherals56362::read(TWord addr, Instruction inst)
	{
		if (Timers::isTimerAddress(addr))
			return m_timers->read(addr);
		if (Shi::isShiAddress(addr))
			return m_shi->read(addr);
		if (Dax::isDaxAddress(addr))
			return m_dax->read(addr);
		if (Dma::isChannelAddress(addr))
			return m_dma->readChannelRegister(addr);
		if (Dma::isOffsetAddress(addr))
			return m_dma->readOffset(addr);

		switch (addr)
		{
		// The enum names only the first and last receive register; the subtraction gives the
		// index, so $FFFFAA reads receiver 2.
		case M_RX0: case M_RX0 + 1: case M_RX0 + 2: case M_RX3:
			return m_esai->readRX(addr - M_RX0);
		case M_SAISR: return m_esai->readStatusRegister();
		case M_SAICR: return m_esai->readControlRegister();
		case M_TCR: return m_esai->readTransmitControlRegister();
		case M_TCCR: return m_esai->readTransmitClockControlRegister();
		case M_RCR: return m_esai->readReceiveControlRegister();
		case M_RCCR: return m_esai->readReceiveClockControlRegister();
		case M_TSMA: return m_esai->tsma();
		case M_TSMB: return m_esai->tsmb();
		case M_RSMA: return m_esai->rsma();
		case M_RSMB: return m_esai->rsmb();
		case M_PDRC: return m_portC->readData();
		case M_PRRC: return m_portC->readPRRC();
		case M_PCRC: return m_portC->readPCRC();
		case M_HCR: return m_hdi08->readControlRegister();
		case M_HSR: return m_hdi08->readStatusRegister();
		case M_HPCR: return m_hdi08->readPortControlRegister();
		// The instruction matters for this register alone: a bit test must leave the word in the
		// ring.
		case M_HORX: return m_hdi08->readRX(inst);
		case M_HDDR: return m_hdi08->readHDDR();
		case M_HDR: return m_hdi08->readHDR();
		case M_DSTR: return m_dma->getDSTR();
		// A constant: write has no case for this address, so a program cannot change what is read
		// here.
		case M_IDR: return IdentificationWord;
		case M_PCTL: return m_esaiClock->getPCTL();
		default:
			// The index is addr - Base without a range check, so addr must lie in
			// $FFFF80..$FFFFFF; $FFFFFE is entry 126.
			return file(addr);
		}
	}

	TWord* Peripherals56362::readAsPtr(TWord addr, Instruction)
	{
		// The words DSP programs poll: one load from generated code, no call.
		if (Timers::isTimerAddress(addr))
			return m_timers->registerPointer(addr);
		if (Dma::isChannelAddress(addr))
			return m_dma->channelRegisterPointer(addr);

		// Only registers whose read is a plain load may appear here. HORX may not, because reading
		// it takes a word, nor HSR, because its HRDF bit is computed on each read. The pointers
		// hold until destroyMembers.
		switch (addr)
		{
		case M_SAISR: return m_esai->statusRegisterPointer();
		case M_PRRC: return m_portC->directionPointer();
		case M_PCRC: return m_portC->controlPointer();
		case M_DSTR: return m_dma->dstrPointer();
		default: return nullptr;
		}
	}

	void Peripherals56362::write(TWord addr, TWord value)
	{
		if (Timers::isTimerAddress(addr))
			return m_timers->write(addr, value);
		if (Shi::isShiAddress(addr))
			return m_shi->write(addr, value);
		if (Dax::isDaxAddress(addr))
			return m_dax->write(addr, value);
		if (Dma::isChannelAddress(addr))
			return m_dma->writeChannelRegister(addr, value);
		if (Dma::isOffsetAddress(addr))
			return m_dma->writeOffset(addr, value);

		switch (addr)
		{
		// Six transmit registers in a row, index 0 to 5.
		case M_TX0: case M_TX0 + 1: case M_TX0 + 2: case M_TX0 + 3: case M_TX0 + 4: case M_TX5:
			m_esai->writeTX(addr - M_TX0, value);
			return;
		// Only the access counts; the written value is not passed on.
		case M_TSR: m_esai->writeTSR(); return;
		case M_SAISR: m_esai->writeStatusRegister(value); return;
		case M_SAICR: m_esai->writeControlRegister(value); return;
		case M_TCR: m_esai->writeTransmitControlRegister(value); return;
		case M_TCCR: m_esai->writeTransmitClockControlRegister(value); return;
		case M_RCR: m_esai->writeReceiveControlRegister(value); return;
		case M_RCCR: m_esai->writeReceiveClockControlRegister(value); return;
		// The slot masks are plain words reached by reference, so the value is stored as given.
		case M_TSMA: m_esai->tsma() = value; return;
		case M_TSMB: m_esai->tsmb() = value; return;
		case M_RSMA: m_esai->rsma() = value; return;
		case M_RSMB: m_esai->rsmb() = value; return;
		case M_PDRC: m_portC->writeData(value); return;
		case M_PRRC: m_portC->writeDirection(value); return;
		case M_PCRC: m_portC->writeControl(value); return;
		case M_HCR: m_hdi08->writeControlRegister(value); return;
		// The DSP cannot change its host status: those bits come from the HDI08 itself, so the
		// write is dropped.
		case M_HSR: return;
		case M_HPCR: m_hdi08->writePortControlRegister(value); return;
		case M_HOTX: m_hdi08->writeTX(value); return;
		case M_HDDR: m_hdi08->writeHDDR(value); return;
		case M_HDR: m_hdi08->writeHDR(value); return;
		case M_PCTL: m_esaiClock->writePCTL(value); return;
		default:
			file(addr) = value;
			return;
		}
	}
}
