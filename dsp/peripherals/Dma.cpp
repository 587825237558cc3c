/*
 * Moves words for six DMA channels, set off by register writes, request sources or another
 * channel's end. Register writes reach tryStart, which loads the counters and either begins a
 * timed transfer or lists the channel under its request source. Requests then pass through
 * triggerRequest and serveList to serveRequest, while exec drives timed transfers through
 * execTimed. Both paths call step until it reports the end, then finish, which updates DSTR,
 * injects the interrupt and serves chained channels, so one call can run through several channels.
 * m_busy keeps a channel from re-entering itself.
 */
#include "dsp/peripherals/Dma.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/Peripherals.h"

#include <algorithm>

namespace dsp56k
{
	namespace
	{
		constexpr TWord Mask24 = 0xffffff;
		constexpr TWord PeripheralBase = 0xffff80;

		// DCR's space field to the memory area.
		constexpr EMemArea areaOf(uint32_t space)
		{
			return space == 0 ? MemArea_X : space == 1 ? MemArea_Y : MemArea_P;
		}

		constexpr TWord signExtendOffset(TWord v) { return (v & 0x800000) ? (v | 0xff000000) : (v & Mask24); }

		constexpr TWord add24(TWord a, TWord b) { return (a + b) & Mask24; }

		// Address modes of one side: 0..3 two-dimensional with DOR0..3, 4 fixed, 5 linear.
		constexpr uint32_t ModeFixed = 4;
		constexpr uint32_t ModeLinear = 5;

		// Transfer modes
		constexpr uint32_t TransferBlock = 0;   // the whole block per request
		constexpr uint32_t TransferLine = 2;    // one line per request
		constexpr uint32_t TransferStart = 3;   // started by the enable bit, timed
	}

	// ---------------------------------------------------------------- channel

	DmaChannel::DmaChannel(Dma& dma, Peripherals56362& periph, uint32_t index)
		: m_index(index), m_dma(dma), m_periph(periph)
	{
	}

	void DmaChannel::writeDCR(TWord value)
	{
		value &= Mask24;
		// Writing the value already held neither restarts nor cancels the channel. After a
		// transfer in modes 0 to 3, finish has cleared the enable bit, so writing the same
		// enabling value again differs and starts a new one.
		if (value == m_dcr)
			return;
		// requestSource reads m_dcr, so the channel must leave its old list before the new value
		// is stored; afterwards that list could no longer be found.
		m_dma.removeRequest(requestSource(), *this);
		m_active = false;
		m_previousRequestSource = requestSource();
		m_dcr = value;
		tryStart();
	}

	void DmaChannel::writeDCO(TWord value)
	{
		value &= Mask24;
		if (value == m_dco)
			return;
		m_dco = value;
		// A started channel keeps the counters it loaded. Where countSingleWord is used, however,
		// m_dco itself is the live count, so a write changes the running transfer.
		if (!m_active && isEnabled())
			tryStart();
	}

	void DmaChannel::writeDDR(TWord value)
	{
		m_ddr = value & Mask24;
		// A program may enable the channel before setting its addresses, so the first write of
		// either address can be the one that starts it. Later writes only change the address.
		const bool first = !m_ddrWritten;
		m_ddrWritten = true;
		if (first && !m_active && isEnabled())
			tryStart();
	}

	void DmaChannel::writeDSR(TWord value)
	{
		m_dsr = value & Mask24;
		const bool first = !m_dsrWritten;
		m_dsrWritten = true;
		if (first && !m_active && isEnabled())
			tryStart();
	}

	void DmaChannel::tryStart()
	{
		if (m_active || !isEnabled() || !m_dsrWritten || !m_ddrWritten)
			return;

		if (threeDimensional())
		{
			// The low two mode bits choose how DCO is cut into three counts, each one less than
			// its number of passes. In case 0, DCO $002043 gives high 2, middle 1 and low 3: 3 × 2
			// × 4 = 24 words.
			switch (addressMode() & 3)
			{
			case 0:
				m_highCount = (m_dco >> 12) & 0xfff;
				m_middleCount = (m_dco >> 6) & 0x3f;
				m_lowCount = m_dco & 0x3f;
				break;
			case 1:
				m_highCount = (m_dco >> 18) & 0x3f;
				m_middleCount = (m_dco >> 6) & 0xfff;
				m_lowCount = m_dco & 0x3f;
				break;
			case 2:
				m_highCount = (m_dco >> 18) & 0x3f;
				m_middleCount = (m_dco >> 12) & 0x3f;
				m_lowCount = m_dco & 0xfff;
				break;
			default:
				break;  // the counters keep their values
			}
		}
		else
		{
			// DCO $002003 describes 3 rows of 4 words. The middle counter is not needed for rows
			// and keeps the whole DCO, from which countSingleWord reloads.
			m_highCount = (m_dco >> 12) & 0xfff;
			m_lowCount = m_dco & 0xfff;
			m_middleCount = m_dco;
		}
		m_highReload = m_highCount;
		m_middleReload = m_middleCount;
		m_lowReload = m_lowCount;

		const uint32_t mode = transferMode();
		if (mode == TransferStart)
		{
			m_active = true;
			m_dma.m_dstr = (m_dma.m_dstr & ~(7u << Dma::DSTR_DCH)) | (1u << Dma::DSTR_DACT) | (m_index << Dma::DSTR_DCH);

			// A restart caused by this channel's own running transfer leaves the
			// words to the timed steps.
			m_firstStepFinished = m_busy ? false : runStep();

			uint64_t words;
			if (threeDimensional())
				words = uint64_t(m_highCount + 1) * (m_middleCount + 1) * (m_lowCount + 1);
			else if ((addressMode() & 0x24) == 0x24)  // bits 6 and 9: neither side two-dimensional
				words = uint64_t(m_dco) + 1;
			else
				words = uint64_t(m_highCount + 1) * (m_lowCount + 1);
			// The countdown delays the end of the transfer, not the words the first step has
			// already moved. With two linear sides, DCO $FF means 256 words and 512 cycles.
			m_remainingCycles = static_cast<int32_t>(std::max<uint64_t>(2 * words, 1));

			m_periph.scheduleEvent(static_cast<uint32_t>(m_remainingCycles));
			const DSP* dsp = m_periph.getDSP();
			m_stamp = dsp ? dsp->getCycles() : 0;
			return;
		}

		if (mode == 4 || mode > 5)
			return;  // modes 4, 6 and 7 never run

		m_dma.addRequest(requestSource(), *this);
		m_active = true;
		// A source that is already asserted is served now; otherwise the channel would wait for
		// the next triggerRequest. This applies only when the DCR value before the last change
		// named the same source.
		if (requestSource() == m_previousRequestSource && m_dma.isRequestAsserted(requestSource()))
			serveRequest();
		m_periph.scheduleEvent(0);
	}

	void DmaChannel::serveRequest()
	{
		// A channel stays in its list after finish has cleared its enable bit, so this test is
		// what keeps a finished channel from moving more words.
		if (m_busy || !isEnabled() || !m_dsrWritten || !m_ddrWritten)
			return;

		m_busy = true;
		bool ended;
		if (transferMode() == TransferBlock)
		{
			uint32_t steps = 0;
			do
			{
				ended = step();
			} while (!ended && ++steps < MaxWordsPerCall);
			if (!ended)
				LOG("DMA channel " << m_index << " did not end its block, DCR=" << HEX(m_dcr));
		}
		else
		{
			ended = step();
		}
		// m_busy is still set during finish, so a channel chained to its own end does not start
		// over inside this call.
		if (ended)
			finish();
		m_busy = false;
	}

	bool DmaChannel::runStep()
	{
		const bool wasBusy = m_busy;
		m_busy = true;
		const bool ended = step();
		m_busy = wasBusy;
		return ended;
	}

	uint32_t DmaChannel::execTimed(uint64_t now)
	{
		if (m_remainingCycles <= 0)
			return 0x4000;

		const uint64_t elapsed = now > m_stamp ? now - m_stamp : 0;
		m_stamp = now;
		const int64_t remaining = int64_t(m_remainingCycles) - int64_t(std::min<uint64_t>(elapsed, 0x7fffffff));
		if (remaining > 0)
		{
			m_remainingCycles = static_cast<int32_t>(remaining);
			return static_cast<uint32_t>(remaining);
		}

		if (m_busy)
		{
			m_remainingCycles = 1;
			return 1;
		}

		// If the first step moved everything, only the end remains. Otherwise each call runs one
		// more step, and while words are left the channel asks to be called again after one cycle.
		if (m_firstStepFinished || runStep())
		{
			// Both fields are cleared before finish: updateStatusAfterFinish takes a positive
			// count for a running transfer, and a chained channel may restart this one and set
			// them anew. That new count is then returned.
			m_remainingCycles = 0;
			m_firstStepFinished = false;
			m_busy = true;
			finish();
			m_busy = false;
			return static_cast<uint32_t>(std::max(m_remainingCycles, 0));
		}

		m_remainingCycles = 1;
		return 1;
	}

	void DmaChannel::finish()
	{
		if (!((m_dcr >> 21) & 1))  // transfer modes 4..7 stay enabled
			m_dcr &= ~(1u << DCR_DE);

		m_dma.updateStatusAfterFinish();

		if ((m_dcr >> DCR_DIE) & 1)
		{
			if (DSP* dsp = m_periph.getDSP())
				dsp->injectInterrupt(Dma::VecChannelEnd + 2 * m_index);
		}

		// Chained channels run inside this call. Channel 2 serves source 6 here, after injecting
		// vector $1C if its interrupt is enabled.
		m_dma.serveList(Dma::RequestChannelEnd + m_index);
	}

	// ----------------------------------------------------------- word access

	TWord DmaChannel::peripheralBoundary() const
	{
		const DSP* dsp = m_periph.getDSP();
		const bool sixteenBit = dsp && ((dsp->regs().sr >> SR_SC) & 1);
		return sixteenBit ? 0xff7f : 0xffff7f;
	}

	// In sixteen-bit mode $00FF80 is a register, as the OR turns it into $FFFF80, while $010000
	// passes the boundary but becomes $FF0000 and stays in memory.
	bool DmaChannel::isPeripheralAddress(TWord address) const
	{
		// In sixteen-bit mode the upper byte is ignored; an address above the
		// boundary whose low bits do not name a peripheral register stays in
		// memory.
		return address > peripheralBoundary() && (address | 0xff0000) >= PeripheralBase;
	}

	TWord DmaChannel::readWord(uint32_t space, TWord address) const
	{
		DSP* dsp = m_periph.getDSP();
		if (!dsp)
			return 0;
		address &= Mask24;
		const EMemArea area = areaOf(space);
		if (area != MemArea_P && isPeripheralAddress(address))
		{
			IPeripherals* side = dsp->getPeriph(area == MemArea_X ? 0 : 1);
			return side ? side->read(address | 0xff0000, Nop) & Mask24 : 0;
		}
		return dsp->memory().get(area, address);
	}

	void DmaChannel::writeWord(uint32_t space, TWord address, TWord value)
	{
		DSP* dsp = m_periph.getDSP();
		if (!dsp)
			return;
		address &= Mask24;
		value &= Mask24;
		const EMemArea area = areaOf(space);
		if (area == MemArea_P)
		{
			dsp->memWriteP(address, value);
		}
		else if (isPeripheralAddress(address))
		{
			if (IPeripherals* side = dsp->getPeriph(area == MemArea_X ? 0 : 1))
				side->write(address | 0xff0000, value);
		}
		else
		{
			dsp->memWrite(area, address, value);
		}
	}

	bool DmaChannel::sourceIsPeripheral() const
	{
		return areaOf(sourceSpace()) != MemArea_P && isPeripheralAddress(m_dsr);
	}

	// Copies count words upwards from source to destination, with the effect of
	// moving one word after the other.
	void DmaChannel::copyLinear(TWord source, TWord destination, uint32_t count)
	{
		// Overlapping ranges are left to the loop, which may read words it has just written: from
		// $100 to $101 with count 3, it spreads the word at $100 over $101 to $103.
		if (copyBulk(source, destination, count))
			return;
		const uint32_t srcSpace = sourceSpace();
		const uint32_t dstSpace = destinationSpace();
		for (uint32_t i = 0; i < count; ++i)
			writeWord(dstSpace, add24(destination, i), readWord(srcSpace, add24(source, i)));
	}

	// One block copy where it is safe: both ranges inside their memory area,
	// on one side of the external-memory bridge, clear of the peripheral
	// registers, not overlapping, and the destination X or Y (P writes must
	// drop code word by word). Gives false when the words must go one by one.
	bool DmaChannel::copyBulk(TWord source, TWord destination, uint32_t count)
	{
		const DSP* dsp = m_periph.getDSP();
		if (!dsp || count == 0)
			return false;
		Memory& mem = dsp->memory();
		if (!mem.getMirrors().empty())
			return false;

		const EMemArea srcArea = areaOf(sourceSpace());
		const EMemArea dstArea = areaOf(destinationSpace());
		if (dstArea == MemArea_P)
			return false;

		const TWord bridge = mem.getBridgedMemoryAddress();
		const TWord boundary = peripheralBoundary();

		struct Range
		{
			EMemArea area;
			uint64_t first;
			uint64_t end;
			EMemArea reached;
			bool external;
		};

		const auto makeRange = [&](EMemArea area, TWord first, Range& r) {
			r.area = area;
			r.first = first;
			// The end is one past the last word and held in 64 bits, so a range ending exactly at
			// $1000000 passes and one that wraps is noticed.
			r.end = uint64_t(first) + count;
			if (r.end > 0x1000000)
				return false;  // wraps at 24 bits
			if (area != MemArea_P && r.end - 1 > boundary)
				return false;
			if (bridge && r.first < bridge && r.end > bridge)
				return false;  // straddles the bridge
			r.external = bridge && r.first >= bridge;
			r.reached = mem.mapBridgedArea(area, first);
			return r.end <= mem.size(r.reached);
		};

		Range src{}, dst{};
		if (!makeRange(srcArea, source, src) || !makeRange(dstArea, destination, dst))
			return false;

		// The same words: the same area below the bridge, or both in external memory.
		const bool sameMemory = (src.external && dst.external) || (!src.external && !dst.external && src.area == dst.area);
		if (sameMemory && src.first < dst.end && dst.first < src.end)
			return false;

		const TWord* from = mem.getMemAreaPtr(src.reached) + src.first;
		TWord* to = mem.getMemAreaPtr(dst.reached) + dst.first;
		std::copy(from, from + count, to);
		return true;
	}

	TWord DmaChannel::dor(uint32_t n) const { return signExtendOffset(m_dma.m_dor[n]); }

	// The count of the single-word cases: ends at DCO 0 and reloads DCO.
	bool DmaChannel::countSingleWord()
	{
		// DCO 2 gives three words: the first two calls leave 1 and 0, and the third ends the
		// transfer and puts 2 back for the next.
		if (m_dco == 0)
		{
			m_dco = m_middleReload;
			return true;
		}
		--m_dco;
		return false;
	}

	// ------------------------------------------------------------ transfers

	bool DmaChannel::step()
	{
		// Reporting the end still leads to finish, so such a channel raises its interrupt and
		// serves its chain.
		if (sourceSpace() == SpaceNone || destinationSpace() == SpaceNone)
			return true;  // nothing moves

		if (threeDimensional())
			return stepThreeDimensional();

		const uint32_t am = addressMode();
		const uint32_t srcMode = am & 7;
		const uint32_t dstMode = (am >> 3) & 7;
		const bool timed = transferMode() == TransferStart;
		const uint32_t count = m_dco + 1;  // DCO is 24 bits

		// Two linear sides move the whole block in a single step, whatever the transfer mode, and
		// DCO is not counted down.
		if (srcMode == ModeLinear && dstMode == ModeLinear)
		{
			copyLinear(m_dsr, m_ddr, count);
			m_dsr = add24(m_dsr, count);
			m_ddr = add24(m_ddr, count);
			return true;
		}

		if (srcMode == ModeFixed && dstMode == ModeLinear)
		{
			// A requested transfer moves one word per step and counts it in DCO. A timed one has
			// no requests to wait for and moves all its words here.
			if (!timed)
			{
				moveWord();
				m_ddr = add24(m_ddr, 1);
				return countSingleWord();
			}
			// A peripheral source is read once per word, a memory source once.
			const bool peripheral = sourceIsPeripheral();
			TWord word = peripheral ? 0 : readWord(sourceSpace(), m_dsr);
			for (uint32_t i = 0; i < count; ++i)
			{
				if (peripheral)
					word = readWord(sourceSpace(), m_dsr);
				writeWord(destinationSpace(), add24(m_ddr, i), word);
			}
			m_ddr = add24(m_ddr, count);
			return true;
		}

		if (srcMode == ModeFixed && dstMode == ModeFixed)
		{
			if (!timed)
			{
				moveWord();
				return countSingleWord();
			}
			for (uint32_t i = 0; i < count; ++i)
				moveWord();
			return true;
		}

		if (srcMode == ModeLinear && dstMode == ModeFixed)
		{
			if (!timed)
			{
				moveWord();
				m_dsr = add24(m_dsr, 1);
				return countSingleWord();
			}
			for (uint32_t i = 0; i < count; ++i)
				writeWord(destinationSpace(), m_ddr, readWord(sourceSpace(), add24(m_dsr, i)));
			m_dsr = add24(m_dsr, count);
			return true;
		}

		if (srcMode == ModeLinear && dstMode == 1)
			return stepLinearToTwoDimensional();

		if ((am & 0x24) == 0x24)
			return true;  // any other pair without a two-dimensional side: nothing moves

		return stepTwoDimensional(srcMode, dstMode);
	}

	bool DmaChannel::stepThreeDimensional()
	{
		moveWord();
		const uint32_t am = addressMode();
		if (((am >> 3) & 7) != 4)
			return true;

		// One side walks through the block while the other stays fixed: the destination uses DOR2
		// and DOR3, the source DOR0 and DOR1.
		const bool movesDestination = (am >> 2) & 1;  // address-mode bit 6
		TWord& address = movesDestination ? m_ddr : m_dsr;
		const TWord offsetA = dor(movesDestination ? 2 : 0);
		const TWord offsetB = dor(movesDestination ? 3 : 1);

		// With low 1, middle 1, high 0 and offsets 10 and 100, a block from address 0 uses 0, 1,
		// 11 and 12 and leaves the address at 112. Each offset is added to the last word's
		// address, not to the start of its row.
		if (m_lowCount != 0)
		{
			--m_lowCount;
			address = add24(address, 1);
			return false;
		}
		m_lowCount = m_lowReload;
		if (m_middleCount != 0)
		{
			--m_middleCount;
			address = add24(address, offsetA);
			return false;
		}
		m_middleCount = m_middleReload;
		address = add24(address, offsetB);
		if (m_highCount == 0)
		{
			m_highCount = m_highReload;
			return true;
		}
		--m_highCount;
		return false;
	}

	bool DmaChannel::stepLinearToTwoDimensional()
	{
		// Line mode stays in the loop until a row ends. In the other modes each call moves one
		// word, and for block mode serveRequest repeats the call.
		const bool wholeLine = transferMode() == TransferLine;
		for (uint32_t n = 0; n < MaxWordsPerCall; ++n)
		{
			moveWord();
			m_dsr = add24(m_dsr, 1);
			bool lineEnded = false;
			if (m_lowCount != 0)
			{
				--m_lowCount;
				m_ddr = add24(m_ddr, 1);
			}
			else
			{
				m_ddr = add24(m_ddr, dor(1));
				if (m_highCount == 0)
					return true;
				--m_highCount;
				m_lowCount = m_lowReload;
				lineEnded = true;
			}
			if (!wholeLine || lineEnded)
				return false;
		}
		return false;
	}

	bool DmaChannel::stepTwoDimensional(uint32_t srcMode, uint32_t dstMode)
	{
		const uint32_t mode = transferMode();
		const auto advance = [this](TWord address, uint32_t sideMode, bool rowEnd) {
			if (sideMode == ModeLinear)
				return add24(address, 1);
			if (sideMode >= ModeFixed)
				return address;  // fixed (6 and 7 act as fixed here)
			// At a row's end the offset replaces the step of one: with rows of 3 words and offset
			// 14, addresses 0, 1 and 2 are followed by 16.
			return add24(address, rowEnd ? dor(sideMode) : 1);
		};

		for (uint32_t n = 0; n < MaxWordsPerCall; ++n)
		{
			moveWord();
			const bool rowEnd = m_lowCount == 0;
			m_dsr = advance(m_dsr, srcMode, rowEnd);
			m_ddr = advance(m_ddr, dstMode, rowEnd);
			if (rowEnd)
			{
				// Both counters are back at their start values when the block ends, so a channel
				// in mode 5, which stays enabled, can serve further requests without tryStart.
				m_lowCount = m_lowReload;
				if (m_highCount == 0)
				{
					m_highCount = m_highReload;
					return true;
				}
				--m_highCount;
			}
			else
			{
				--m_lowCount;
			}

			// Modes 1 and 5 move one word per request. Line mode leaves at a row's end, and block
			// and timed transfers run on to the end of the block.
			if (mode == 1 || mode == 5)
				return false;
			if (mode == TransferLine && rowEnd)
				return false;
		}
		return false;
	}

	// ------------------------------------------------------------ controller

	Dma::Dma(Peripherals56362& periph)
		: m_channels{{{*this, periph, 0}, {*this, periph, 1}, {*this, periph, 2}, {*this, periph, 3}, {*this, periph, 4}, {*this, periph, 5}}}
		, m_periph(periph)
	{
		for (auto& list : m_requests)
			list.reserve(ChannelCount);
	}

	void Dma::addRequest(uint32_t source, DmaChannel& channel)
	{
		auto& list = m_requests[source];
		// Listing a channel at most once keeps each list within six entries, the room that the
		// waiting array in serveList has.
		if (std::find(list.begin(), list.end(), &channel) == list.end())
			list.push_back(&channel);
	}

	void Dma::removeRequest(uint32_t source, DmaChannel& channel)
	{
		auto& list = m_requests[source];
		list.erase(std::remove(list.begin(), list.end(), &channel), list.end());
	}

	void Dma::serveList(uint32_t source)
	{
		// A served channel may rewrite a DCR and so change the list: serve the
		// channels that were waiting when the request came.
		std::array<DmaChannel*, ChannelCount> waiting{};
		const auto& list = m_requests[source];
		const size_t count = list.size();
		std::copy(list.begin(), list.end(), waiting.begin());
		for (size_t i = 0; i < count; ++i)
			waiting[i]->serveRequest();
	}

	bool Dma::triggerRequest(uint32_t source)
	{
		if (source >= RequestSourceCount || m_requests[source].empty())
			return false;
		serveList(source);
		return true;
	}

	bool Dma::isRequestAsserted(uint32_t source) const
	{
		switch (source)
		{
		case RequestEsaiReceive: return (m_periph.getEsai().readStatusRegister() & Esai::M_RDF) != 0;
		case RequestEsaiTransmit: return (m_periph.getEsai().readStatusRegister() & Esai::M_TDE) != 0;
		case RequestHostReceive: return (m_periph.getHDI08().readStatusRegister() >> HDI08::HSR_HRDF) & 1;
		case RequestHostTransmit: return (m_periph.getHDI08().readStatusRegister() >> HDI08::HSR_HTDE) & 1;
		default: return false;  // the ends of channels, and sources this chip has no state for
		}
	}

	void Dma::updateStatusAfterFinish()
	{
		for (uint32_t n = 0; n < ChannelCount; ++n)
		{
			// The lowest-numbered channel still timing takes the channel field: channel 2 gives
			// DSTR $53F.
			if (m_channels[n].getRemainingCycles() > 0)
			{
				m_dstr = (m_dstr & ~(7u << DSTR_DCH)) | (1u << DSTR_DACT) | (n << DSTR_DCH);
				return;
			}
		}
		m_dstr &= ~(1u << DSTR_DACT);
	}

	uint32_t Dma::exec()
	{
		if (!((m_dstr >> DSTR_DACT) & 1))
			return 0x4000;

		const DSP* dsp = m_periph.getDSP();
		const uint64_t now = dsp ? dsp->getCycles() : 0;
		uint32_t delay = 0x4000;
		for (auto& c : m_channels)
			delay = std::min(delay, c.execTimed(now));
		return delay;
	}

	TWord Dma::readChannelRegister(TWord address) const
	{
		// Each channel has four registers, the highest channel first: $FFFFDD is 5 past the base,
		// so channel 4 and its DCO. The address must satisfy isChannelAddress, as channelOf does
		// not check it.
		const DmaChannel& c = m_channels[channelOf(address)];
		switch ((address - AddrFirstChannel) & 3)
		{
		case 0: return c.getDCR();
		case 1: return c.getDCO();
		case 2: return c.getDDR();
		default: return c.getDSR();
		}
	}

	void Dma::writeChannelRegister(TWord address, TWord value)
	{
		DmaChannel& c = m_channels[channelOf(address)];
		switch ((address - AddrFirstChannel) & 3)
		{
		case 0: return c.writeDCR(value);
		case 1: return c.writeDCO(value);
		case 2: return c.writeDDR(value);
		default: return c.writeDSR(value);
		}
	}

	// Writes through this pointer bypass the 24-bit mask and the start logic that
	// writeChannelRegister goes through.
	TWord* Dma::channelRegisterPointer(TWord address)
	{
		DmaChannel& c = m_channels[channelOf(address)];
		switch ((address - AddrFirstChannel) & 3)
		{
		case 0: return c.dcrPointer();
		case 1: return c.dcoPointer();
		case 2: return c.ddrPointer();
		default: return c.dsrPointer();
		}
	}
}
