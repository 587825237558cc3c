// The board's hardware around the C515: the flash chip's command set and its
// changed-sector bookkeeping, the key matrix, the LED duty statistics, the two
// LEDs a DSP timer drives, the analog inputs, the MIDI line in both directions
// and the warm-up chord. All of it runs on the thread that steps the machine.

#include "virusc/machine/Machine.h"

#include "dsp/core/Log.h"

#include <algorithm>
#include <cmath>

namespace virusc
{
	// ---- Flash chip ---------------------------------------------------------------

	uint8_t Machine::readFlash(uint32_t f, uint16_t a)
	{
		if (flashStatusPending)
		{
			flashStatusPending = false;
			flashToggle ^= 0x40;
			return static_cast<uint8_t>(flashToggle | (~flashProgrammedByte & 0x80));
		}
		if (flashAutoselect)
		{
			switch (a & 3)
			{
			case 0: return 0x01;
			case 1: return 0xA4;
			default: return 0x00;
			}
		}
		if (flash.size() != FlashSize)
			return 0xFF;
		return flash[f & 0x7FFFF];
	}

	void Machine::writeFlash(uint32_t f, uint8_t d)
	{
		const uint32_t low = f & 0x7FFF;
		if (d == 0xF0)
		{
			flashUnlock = 0;
			flashProgramArmed = flashEraseArmed = flashAutoselect = false;
			return;
		}
		if (flashProgramArmed)
		{
			flashProgramArmed = false;
			flashStatusPending = true;
			flashProgrammedByte = d;
			if (flash.size() == FlashSize)
			{
				flash[f & 0x7FFFF] &= d;
				flashDirty[(f >> 16) & 7] = 1;
			}
			return;
		}
		switch (flashUnlock)
		{
		case 0:
			flashUnlock = (d == 0xAA && low == 0x5555) ? 1 : 0;
			return;
		case 1:
			flashUnlock = (d == 0x55 && low == 0x2AAA) ? 2 : 0;
			return;
		default:
			break;
		}

		flashUnlock = 0;
		if (flashEraseArmed)
		{
			flashEraseArmed = false;
			if (flash.size() != FlashSize)
				return;
			if (d == 0x30)
			{
				const uint32_t sector = (f >> 16) & 7;
				std::fill_n(flash.begin() + sector * FlashSectorSize, FlashSectorSize, uint8_t(0xFF));
				flashDirty[sector] = 1;
			}
			else if (d == 0x10 && low == 0x5555)
			{
				std::fill(flash.begin(), flash.end(), uint8_t(0xFF));
				std::fill(std::begin(flashDirty), std::end(flashDirty), uint8_t(1));
			}
			return;
		}
		if (low != 0x5555)
			return;
		if (d == 0x80)
			flashEraseArmed = true;
		else if (d == 0x90)
			flashAutoselect = true;
		else if (d == 0xA0)
			flashProgramArmed = true;
	}

	std::vector<uint8_t> Machine::saveFlash() const
	{
		std::vector<uint8_t> out;
		if (flash.size() != FlashSize)
			return out;
		for (size_t s = 0; s < FlashSectors; ++s)
		{
			if (!flashDirty[s])
				continue;
			out.push_back(static_cast<uint8_t>(s));
			out.insert(out.end(), flash.begin() + s * FlashSectorSize, flash.begin() + (s + 1) * FlashSectorSize);
		}
		return out;
	}

	void Machine::restoreFlash(const std::vector<uint8_t>& records)
	{
		constexpr size_t recordSize = FlashSectorSize + 1;
		if (flash.size() != FlashSize)
			return;
		for (size_t at = 0; at + recordSize <= records.size(); at += recordSize)
		{
			const size_t sector = records[at] & 7;
			std::copy_n(records.begin() + at + 1, FlashSectorSize, flash.begin() + sector * FlashSectorSize);
			flashDirty[sector] = 1;
		}
	}

	// ---- Keys, LEDs, analog inputs -------------------------------------------------------

	void Machine::setKey(int row, int bit, bool pressed)
	{
		if (bit < 0 || bit > 7)
			return;
		uint8_t& r = keyRows[row & 7];
		if (pressed)
			r = static_cast<uint8_t>(r & ~(1u << bit));
		else
			r = static_cast<uint8_t>(r | (1u << bit));
	}

	void Machine::sampleLeds()
	{
		const uint64_t now = mcu.totalCycles;
		const uint64_t d = now - ledLastSample;
		ledLastSample = now;
		if (d == 0)
			return;
		const int c = ledColumn & 7;
		ledColumnTime[c] += d;
		for (int j = 0; j < 7; ++j)
		{
			if (ledLatchA & (1u << j))
				ledOnTime[c][j] += d;
			if (ledLatchB & (1u << j))
				ledOnTime[c][7 + j] += d;
		}
	}

	void Machine::getLeds(float out[7][14])
	{
		sampleLeds();
		for (int i = 0; i < 7; ++i)
		{
			if (ledColumnTime[i] >= LedMinimumColumnCycles)
			{
				for (int j = 0; j < 14; ++j)
				{
					ledLevels[i][j] = static_cast<float>(static_cast<double>(ledOnTime[i][j]) / static_cast<double>(ledColumnTime[i]));
					ledOnTime[i][j] = 0;
				}
				ledColumnTime[i] = 0;
			}
			for (int j = 0; j < 14; ++j)
				out[i][j] = ledLevels[i][j];
		}
		ledColumnTime[7] = 0;
		std::fill(std::begin(ledOnTime[7]), std::end(ledOnTime[7]), uint64_t(0));
	}

	float Machine::getDspLed(int index)
	{
		const dsp56k::Timers::Timer& t = dsp->periph.getTimers().timer(index == 0 ? 2 : 1);
		if (!(t.tcsr & (1u << dsp56k::Timers::TCSR_TE)) || t.tlr >= 0xFFFFFF)
			return 0.0f;
		const uint32_t c = std::min<uint32_t>(std::max(t.tcpr, t.tlr), 0xFFFFFF);
		const float level = (1.0f - static_cast<float>(c - t.tlr) / static_cast<float>(0xFFFFFF - t.tlr)) * 7.0f;
		return std::min(level, 1.0f);
	}

	uint8_t Machine::readAnalog(int channel)
	{
		return static_cast<uint8_t>((analogInputs[(channel & 7) * 4 + analogMux] * 2) & 0xFF);
	}

	// ---- MIDI ------------------------------------------------------------------------------

	// The line keeps each byte whole for the receiver. A byte begins only
	// when the receiver has seen the line idle, so its first sample of the
	// byte is the start bit; a receiver switched on while bytes wait (or
	// switched off and on again in the middle of one) would otherwise take a
	// data bit for the start bit. While REN is clear nobody samples the line
	// and the queue keeps what the host sent. A byte the receiver stopped
	// framing before its stop bit goes out again from its start bit. A read
	// with REN clear is a probe of the line from outside the C515 (tests): it
	// follows the line alone.
	int Machine::readSerialBit()
	{
		const uint64_t t = mcu.totalCycles;
		const bool listening = (mcu.scon & 0x10) != 0;
		uint64_t e = 0;
		if (serialInBusy)
		{
			if (listening && mcu.rxState == C515::RxStopBit)
				serialInFramed = true;
			if (listening && mcu.rxState <= C515::RxIdle && !serialInFramed)
			{
				serialInBusy = false;
				serialInHeld = true;
				return 1;
			}
			e = t - serialInStart;
			if (e >= 10 * SerialCyclesPerBit)
			{
				serialInBusy = false;
				return 1;
			}
		}
		else
		{
			if (!serialInHeld && midiIn.empty())
				return 1;
			if (listening && mcu.rxState == C515::RxWaitHigh)
				return 1;
			if (!serialInHeld)
			{
				serialInByte = midiIn.front();
				midiIn.pop_front();
			}
			serialInHeld = false;
			serialInFramed = false;
			serialInStart = t;
			serialInBusy = true;
		}
		const uint64_t bit = e / SerialCyclesPerBit;
		if (bit == 0)
			return 0;
		if (bit == 9)
			return 1;
		return (serialInByte >> (bit - 1)) & 1;
	}

	bool Machine::isSerialIdle()
	{
		return !serialInBusy && !serialInHeld && midiIn.empty();
	}

	void Machine::writeSerial(uint8_t value)
	{
		// Kept within the capacity reserved at construction, so the C515's step
		// never allocates; a host that never takes the bytes loses the newest.
		if (midiOut.size() >= MidiOutCapacity)
		{
			++droppedMidiOut;
			return;
		}
		midiOut.push_back(value);
	}

	std::vector<uint8_t> Machine::takeMidiOut()
	{
		std::vector<uint8_t> out(midiOut.begin(), midiOut.end());
		midiOut.clear();
		return out;
	}

	void Machine::warmUp(const std::atomic<bool>* stop)
	{
		auto stopping = [stop] { return stop && stop->load(std::memory_order_relaxed); };
		static constexpr uint8_t notes[] = {48, 55, 62, 69};
		for (uint8_t n : notes)
		{
			midiIn.push_back(0x90);
			midiIn.push_back(n);
			midiIn.push_back(100);
		}
		for (int i = 0; i < 11718 && !stopping(); ++i)
			step();
		for (uint8_t n : notes)
		{
			midiIn.push_back(0x80);
			midiIn.push_back(n);
			midiIn.push_back(0);
		}
		int quiet = 0;
		for (int i = 0; i < 187500 && quiet < 4687 && !stopping(); ++i)
		{
			step();
			const bool silent = std::all_of(std::begin(outputs), std::end(outputs), [](float v) { return std::fabs(v) < 1e-6f; });
			quiet = silent ? quiet + 1 : 0;
		}
		midiOut.clear();
	}
}
