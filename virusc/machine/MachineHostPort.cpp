// The board's half of the DSP's host port: the eight host-side registers the
// C515 sees at 0x0400-0x0407, the assembly of its byte writes into 24-bit
// words, the boot path that feeds a stopped DSP's boot loader, the byte
// channel, the latch of DSP words for the C515, the host request on INT0 and
// the delivery of host commands. Words and requests come from the firmware
// and are data: out-of-range boot headers resynchronise, full rings drop.

#include "virusc/machine/Machine.h"

namespace virusc
{
	// Holds one DSP word at a time. While a word is unread, later ones wait in the DSP's ring, so
	// the latch never overwrites it.
	void Machine::latchHostWord()
	{
		if (hostWordLatched || !dsp->dspRunning)
			return;
		dsp56k::HDI08& hdi = dsp->hdi08();
		if (!hdi.hasTX())
			return;
		hostWord = hdi.readTX();
		hostWordLatched = true;
	}

	void Machine::refreshHostRequest()
	{
		latchHostWord();
		// A stopped DSP leaves hostRequest and the INT0 level as they were.
		if (!dsp->dspRunning)
			return;
		const bool txde = dsp->hdi08().rxSize() < 2;
		hostRequest = ((icr & 0x01) && hostWordLatched) || ((icr & 0x02) && txde);
		// INT0 is active low, so a request pulls the pin down.
		mcu.setInt0(!hostRequest);
	}

	uint8_t Machine::readIsr()
	{
		const bool running = dsp->dspRunning;
		dsp56k::HDI08& hdi = dsp->hdi08();
		const bool rxdf = hostWordLatched;
		// A stopped DSP always reports room, so firmware polling these bits can keep sending boot
		// words.
		const bool txde = running ? hdi.rxSize() < 2 : true;
		const bool trdy = !running || hdi.rxSize() == 0;
		const uint32_t hcr = hdi.readControlRegister();
		uint8_t isr = 0;
		isr |= rxdf ? 0x01 : 0;
		isr |= txde ? 0x02 : 0;
		isr |= trdy ? 0x04 : 0;
		isr |= static_cast<uint8_t>(hcr & 0x18);
		// Same condition as hostRequest. With icr 0x01, a latched word and an empty ring, the
		// result is 0x87 plus the DSP's two flag bits.
		if (((icr & 0x01) && rxdf) || ((icr & 0x02) && txde))
			isr |= 0x80;
		return isr;
	}

	uint8_t Machine::readHostPort(int reg)
	{
		latchHostWord();
		const bool swapped = icr & 0x20;
		switch (reg & 7)
		{
		case 0: return icr;
		case 1: return cvr;
		case 2: return readIsr();
		case 3: return ivr;
		case 5: return static_cast<uint8_t>(swapped ? hostWord : hostWord >> 16);
		case 6: return static_cast<uint8_t>(hostWord >> 8);
		case 7:
		{
			// Reading register 7 frees the latch, so registers 5 and 6 must be read first; the
			// next access may latch a new word. For 0x123456 this returns 0x56, or 0x12 when
			// swapped.
			const uint8_t v = static_cast<uint8_t>(swapped ? hostWord >> 16 : hostWord);
			hostWordLatched = false;
			return v;
		}
		default: return 0xFF;
		}
	}

	void Machine::writeHostPort(int reg, uint8_t value)
	{
		const bool swapped = icr & 0x20;
		switch (reg & 7)
		{
		case 0:
		{
			const uint8_t next = value & 0x7F;
			if ((next ^ icr) & 0x18)
				dsp->hdi08().setHostFlags((next >> 3) & 1, (next >> 4) & 1);
			icr = next;
			break;
		}
		case 1: cvr = value; break;
		case 3: ivr = value; break;
		case 5: txBytes[swapped ? 2 : 0] = value; break;
		case 6: txBytes[1] = value; break;
		// Writing register 7 sends the word, so it must come last. Bytes not rewritten keep their
		// values from the previous word.
		case 7:
		{
			txBytes[swapped ? 0 : 2] = value;
			const uint32_t word = (uint32_t(txBytes[0]) << 16) | (uint32_t(txBytes[1]) << 8) | txBytes[2];
			if (byteChannelOn)
				writeByteChannelWord(word, value);
			else if (dsp->dspRunning)
				dsp->hdi08().writeRX(&word, 1);  // a full ring drops the word and counts it
			else
				writeBootWord(word);
			break;
		}
		default:
			break;
		}
	}

	void Machine::writeBootWord(uint32_t w)
	{
		DspHolder& h = *dsp;
		// Once a header is accepted, every word goes to the boot loader until it reports
		// completion; only then does the DSP start.
		if (h.bootInProgress)
		{
			if (h.boot->hdiWriteTX(w))
			{
				h.dsp->regs().pc = h.boot->getInitialPC();
				h.dspRunning = true;
			}
			return;
		}

		h.bootWords.push_back(w);
		if (h.bootWords.size() < 2)
			return;

		const uint32_t length = h.bootWords[0];
		const uint32_t address = h.bootWords[1];
		const uint32_t pSize = h.pSize();

		// Tested before the range check so this header is not taken for a start address. 0x100041
		// opens the byte channel with 0x41 as its first byte.
		if (length == 0 && address >= 0x100000 && address <= 0x1000FF)
		{
			h.bootWords.clear();
			byteChannelOn = true;
			byteStore.clear();
			byteStore.push_back(static_cast<uint8_t>(address));
			byteReadPos = 0;
			return;
		}
		// The first test guarantees that the subtraction cannot wrap.
		if (address >= pSize || length > pSize - address)
		{
			// Only the older word goes; the newer one becomes the next candidate length, so the
			// stream realigns one word at a time.
			h.bootWords.erase(h.bootWords.begin());
			return;
		}
		h.bootWords.clear();
		if (length > 0)
		{
			h.boot->hdiWriteTX(length);
			h.boot->hdiWriteTX(address);
			h.bootInProgress = true;
			return;
		}
		// A zero length loads nothing and starts the DSP directly at the address.
		h.dsp->regs().pc = address;
		h.dspRunning = true;
	}

	void Machine::writeByteChannelWord(uint32_t w, uint8_t lastByte)
	{
		if (w == 0)
		{
			byteReadPos = 0;
			return;
		}
		if (w == 0x606060)
		{
			byteChannelOn = false;
			byteStore.clear();
			dsp->bootWords.clear();
			icr = 0x00;
			cvr = 0x32;
			ivr = 0x0F;
			hostWordLatched = false;
			return;
		}
		if (lastByte == 0x20)
		{
			if (byteReadPos < byteStore.size())
				hostWord = uint32_t(byteStore[byteReadPos++]) * 0x10001;
			else
				hostWord = 0xFF00FF;
			hostWordLatched = true;
			return;
		}
		if (w >= 0x100000 && w <= 0x10FFFF)
		{
			if (byteStore.size() < ByteStoreCapacity)
				byteStore.push_back(static_cast<uint8_t>(w));
		}
	}

	void Machine::deliverHostCommand()
	{
		if (!(cvr & 0x80) || !dsp->dspRunning)
			return;
		dsp56k::HDI08& hdi = dsp->hdi08();
		// A command that cannot be taken yet keeps bit 7 of cvr set, so a later call tries again.
		if (!(hdi.readControlRegister() & (1u << dsp56k::HDI08::HCR_HCIE)) || hdi.hostCommandQueueFull())
			return;
		// The low seven bits, doubled, form the vector address: 0x92 gives 0x24, the mask removing
		// the shifted pending bit.
		hdi.sendHostCommand((uint32_t(cvr) * 2) & 0xFF);
		cvr &= 0x7F;
	}
}
