// The board's wiring: construction, firmware loading and reset, the C515's
// external memory map and port pins, and the machine step that runs the C515,
// the LCD and the DSP one sample on.

#include "virusc/machine/Machine.h"

#include "dsp/core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace virusc
{
	namespace
	{
		// Code windows while no firmware is loaded.
		const uint8_t g_blankFlash[0x8000] = {};

		// Turns a sample into a 24-bit two's complement fraction: 0.5 becomes 0x400000 and -1.0
		// becomes 0x800000. 1.0 would land on 0x800000 too, so the clamp stops it at 0x7FFFFF.
		uint32_t toDspWord(float x)
		{
			double v = static_cast<double>(x) * 8388608.0;
			v = std::clamp(v, -8388608.0, 8388607.0);
			return static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFFFFF;
		}

		float fromDspWord(uint32_t w)
		{
			// The left shift puts bit 23 in the sign position and the shift back extends it:
			// 0x800000 gives -8388608, or -1.0.
			const int32_t s = static_cast<int32_t>(w << 8) >> 8;
			return static_cast<float>(s) * 1.1920929e-7f;
		}
	}

	// When the ring is full the new byte is lost and the queued ones stay. A run of losses is
	// logged once, since the flag falls with the next accepted byte.
	void MidiInQueue::push_back(uint8_t byte)
	{
		if (m_size == Capacity)
		{
			++m_dropped;
			if (!m_dropping)
				LOG("MIDI input full, dropping bytes");
			m_dropping = true;
			return;
		}
		m_dropping = false;
		m_bytes[(m_head + m_size) % Capacity] = byte;
		++m_size;
	}

	Machine::Machine(MachineOptions options) : mcu(*this), m_options(std::move(options))
	{
		// The spare 32 bytes leave room to move the base up to a 32-byte boundary. memory points
		// into this vector, so it must not be resized afterwards.
		m_memoryStorage.assign(MemorySize + 32, 0);
		uint8_t* base = m_memoryStorage.data();
		const size_t misalign = reinterpret_cast<uintptr_t>(base) % 32;
		memory = misalign ? base + (32 - misalign) : base;

		midiOut.reserve(MidiOutCapacity);
		byteStore.reserve(ByteStoreCapacity);

		dsp = std::make_unique<DspHolder>(m_options.jitFactory);

		std::fill(std::begin(keyRows), std::end(keyRows), uint8_t(0xFF));
		std::fill(std::begin(analogInputs), std::end(analogInputs), uint8_t(0x40));
		analogInputs[2] = 127;

		idleSkipEnabled = std::getenv("VIRUSC_NO_IDLE_SKIP") == nullptr;
		pointCodeHalves();
	}

	Machine::~Machine() = default;

	// Flash banks 9, 10 and 11 are copied to where RAM banks 1, 2 and 3 are read; bank 1 starts at
	// 0x8000 + 1 * 0x8000 = 0x10000. A wrong size leaves flash and RAM untouched.
	bool Machine::loadRom(const uint8_t* data, size_t size)
	{
		if (!data || size != FlashSize)
			return false;
		flash.assign(data, data + size);
		std::fill(std::begin(flashDirty), std::end(flashDirty), uint8_t(0));

		std::memset(memory, 0, MemorySize);
		std::memcpy(memory + 0x10000, data + 0x48000, 0x8000);
		std::memcpy(memory + 0x18000, data + 0x50000, 0x8000);
		std::memcpy(memory + 0x20000, data + 0x58000, 0x8000);
		pointCodeHalves();
		return true;
	}

	// The C515's code pointers are set here, so this must run after a change of the firmware,
	// flashMode or flashBank. Bank 3 puts the upper half at flash offset 0x18000.
	void Machine::pointCodeHalves()
	{
		if (flash.size() != FlashSize)
		{
			mcu.code[0] = flashMode ? memory : g_blankFlash;
			mcu.code[1] = g_blankFlash;
			return;
		}
		mcu.code[0] = flashMode ? memory : flash.data();
		mcu.code[1] = flash.data() + static_cast<size_t>(flashBank & 15) * 0x8000;
	}

	void Machine::resetHostPort()
	{
		icr = 0x00;
		cvr = 0x32;
		hostWordLatched = false;
		// A new DSP is stopped: no request, and the C515's INT0 line released.
		hostRequest = false;
		mcu.setInt0(true);
	}

	// runDsp() supplies an input frame only when it takes an output frame, so these are the stock
	// a new DSP starts on.
	void Machine::pushEmptyInputFrames()
	{
		const dsp56k::Audio::InputFrame empty;
		auto& ring = dsp->esai().getAudioInputs();
		for (size_t i = 0; i < EmptyInputFrames; ++i)
			ring.tryPush(empty);
	}

	void Machine::reset()
	{
		auto fresh = std::make_unique<DspHolder>(m_options.jitFactory);
		dsp.swap(fresh);
		fresh.reset();

		lcd.reset();

		port3Value = 0xFF;
		resetHostPort();
		flashBank = 3;
		ramBank = 0;
		flashMode = false;
		byteChannelOn = false;
		byteStore.clear();
		byteReadPos = 0;
		flashUnlock = 0;
		flashProgramArmed = flashEraseArmed = flashAutoselect = false;

		pointCodeHalves();
		mcu.reset();

		std::fill(std::begin(outputs), std::end(outputs), 0.0f);
		serialInBusy = serialInFramed = serialInHeld = false;
		mcuCycleDebt = 0;
		dspCycleReserve = FullDspReserve;
		stepCount = 0;
		midiIn.clear();
		midiOut.clear();

		pushEmptyInputFrames();
	}

	// Replaces the DSP and its host port state; the C515's program, the LCD and the MIDI queues
	// carry on. References into the old holder are dead afterwards.
	void Machine::rebuildDsp()
	{
		auto fresh = std::make_unique<DspHolder>(m_options.jitFactory);
		dsp.swap(fresh);
		fresh.reset();

		resetHostPort();
		ivr = 0x0F;
		dspCycleReserve = FullDspReserve;
		pushEmptyInputFrames();
	}

	// ---- External memory and ports ------------------------------------------------

	uint8_t Machine::readExternal(uint16_t a)
	{
		// While port 3 bit 3 is low the host port lies over RAM and flash alike, so it must be
		// tested first.
		if (!(port3Value & 0x08) && a >= 0x0400 && a <= 0x0407)
		{
			++hostPortAccesses;
			const uint8_t v = readHostPort(a & 7);
			if (dsp->dspRunning)
				refreshHostRequest();
			return v;
		}
		if (flashMode)
		{
			const uint32_t f = a < 0x8000 ? a : (static_cast<uint32_t>(flashBank) * 0x8000 + (a - 0x8000)) % FlashSize;
			return readFlash(f, a);
		}
		if (a < 0x8000)
			return memory[a];
		return memory[0x8000 + static_cast<size_t>(ramBank) * 0x8000 + (a - 0x8000)];
	}

	void Machine::writeExternal(uint16_t a, uint8_t value)
	{
		if (!(port3Value & 0x08) && a >= 0x0400 && a <= 0x0407)
		{
			++hostPortAccesses;
			writeHostPort(a & 7, value);
			if (dsp->dspRunning)
				refreshHostRequest();
			return;
		}
		if (flashMode)
		{
			const uint32_t f = a < 0x8000 ? a : (static_cast<uint32_t>(flashBank) * 0x8000 + (a - 0x8000)) % FlashSize;
			writeFlash(f, value);
			return;
		}
		if (a < 0x8000)
			memory[a] = value;
		else
			memory[0x8000 + static_cast<size_t>(ramBank) * 0x8000 + (a - 0x8000)] = value;
	}

	void Machine::writePort(int port, uint8_t value)
	{
		switch (port)
		{
		case 1:
		{
			// Bit 0 low selects flash mode; the test is true when the bit asks for the other mode.
			if ((value & 1) == (flashMode ? 1 : 0))
			{
				flashMode = !(value & 1);
				pointCodeHalves();
			}
			// Port bits 4..1 become data bits 7..4, and bit 3 is held high. On an 8-bit interface
			// nibble 2 thus arrives as 0x28, a function set for 4 bits and two lines.
			lcdBusByte = static_cast<uint8_t>((value << 3) | 0x08);
			const int e = (value >> 5) & 1;
			const int rw = (value >> 6) & 1;
			const int rs = (value >> 7) & 1;
			if (e)
			{
				if (rw && !lcdLastE)
					lcdReadLatch = lcd.read(rs);
				else if (!rw)
					lcdReadLatch = 0xFF;
			}
			else
			{
				if (!rw && lcdLastE)
				{
					lcd.write(rs, lcdBusByte);
					lcdReadLatch = 0xFF;
				}
				else if (!rw)
				{
					lcdReadLatch = 0xFF;
				}
			}
			lcdLastE = static_cast<uint8_t>(e);
			break;
		}
		case 3:
			port3Value = value;
			analogMux = (value >> 4) & 3;
			break;
		case 4:
			sampleLeds();
			port4Value = value;
			if (value & 0x80)
				ledLatchA = value & 0x7F;
			if (port5Value & 0x08)
				ledLatchB = value & 0x7F;
			break;
		case 5:
			// The upper nibble drives both bank selections: 0x90 gives flash bank 9 and RAM bank
			// 1.
			flashBank = value >> 4;
			pointCodeHalves();
			ramBank = (value >> 4) & 3;
			sampleLeds();
			keyRowSelect = value & 0x0F;
			ledColumn = value & 7;
			// While bit 3 is high the latch follows port 4, so raising it takes over the value
			// already there.
			if (value & 0x08)
				ledLatchB = port4Value & 0x7F;
			port5Value = value;
			break;
		default:
			break;
		}
	}

	uint8_t Machine::readPort(int port)
	{
		switch (port)
		{
		// The latch's bits 7..4 come back on bits 4..1; the other bits read as 1.
		case 1: return static_cast<uint8_t>(((lcdReadLatch >> 3) & 0x1F) | 0xE1);
		case 3: return hostRequest ? 0xFB : 0xFF;
		case 4: return keyRows[keyRowSelect & 7];
		default: return 0xFF;
		}
	}

	// ---- The machine step -------------------------------------------------------------

	void Machine::stepMcu()
	{
		if (dsp->dspRunning)
			refreshHostRequest();

		mcuCycleDebt += McuCyclesPerStep;
		const int n = static_cast<int>(mcuCycleDebt);
		// The cycles run() reports are taken off the balance. If 10 were asked for and 11 come
		// back, the next step has one fewer to spend.
		if (n > 0)
			mcuCycleDebt -= mcu.run(n);

		lcd.addCycles(LcdUnitsPerStep);
	}

	void Machine::step()
	{
		stepMcu();
		deliverHostCommand();
		if (dsp->dspRunning)
			runDsp();
		else
			++stepCount;
	}

	// Runs the core until a frame is ready or the budget ends. The budget is a fixed base plus,
	// once a frame has been seen, a reserve that regains about a quarter sample per call up to its
	// limit. Without a new frame the outputs keep their last values.
	void Machine::runDsp()
	{
		dsp56k::DSP& core = *dsp->dsp;
		dsp56k::Esai& esai = dsp->esai();
		auto& outputRing = esai.getAudioOutputs();
		const uint64_t perSample = std::max<uint64_t>(1, std::min<uint64_t>(dsp->periph.getEsaiClock().getCyclesPerSample(), MaxDspCyclesPerSample));
		const uint64_t base = perSample * BaseBudgetSamples;
		const uint64_t reserveLimit = perSample * ReserveSamples;
		const uint64_t refill = std::max<uint64_t>(1, perSample / 4);
		dspCycleReserve = dspCycleReserve >= reserveLimit - refill ? reserveLimit : dspCycleReserve + refill;
		const uint64_t start = core.getCycles();
		const uint64_t budgetEnd = start + base + (framesSeen > 0 ? dspCycleReserve : 0);
		const dsp56k::TWord pSize = dsp->pSize();

		while (outputRing.empty() && core.getCycles() < budgetEnd)
		{
			const uint64_t before = core.getCycles();
			core.exec();
			if (idleSkipEnabled)
				idleSkip(budgetEnd);
			if (core.getPC() >= pSize)
			{
				// The references taken above point into the holder this call destroys, so the
				// method must return without using them again.
				rebuildDsp();
				std::fill(std::begin(outputs), std::end(outputs), 0.0f);
				++stepCount;
				return;
			}
			// A core that ran nothing (no translator, or stopped by STOP) would
			// never reach the end of its budget.
			if (core.getCycles() == before)
				break;
		}
		const uint64_t ran = core.getCycles() - start;
		// Cycles past the base are charged to the reserve; the min keeps the unsigned value from
		// wrapping.
		if (ran > base)
			dspCycleReserve -= std::min(dspCycleReserve, ran - base);

		dsp56k::Audio::OutputFrame& frame = m_stepOutput;
		if (outputRing.tryPop(frame))
		{
			++framesSeen;
			auto& inputRing = esai.getAudioInputs();
			if (inputRing.size() < InputRingLimit)
			{
				dsp56k::Audio::InputFrame& in = m_stepInput;
				in.slotCount = 2;
				in.slots[0][0] = toDspWord(inputs[0]);
				in.slots[1][0] = toDspWord(inputs[1]);
				inputRing.tryPush(in);
			}
			else
			{
				++droppedInputFrames;
			}

			// A frame with fewer than two slots still counts as seen but leaves the outputs as
			// they were.
			if (frame.validSlots() >= 2)
			{
				for (int w = 0; w < 3; ++w)
				{
					outputs[2 * w] = fromDspWord(frame.slots[0][w]);
					outputs[2 * w + 1] = fromDspWord(frame.slots[1][w]);
				}
			}
		}
		++stepCount;
	}

	// Moves the C515 and the LCD on with silent outputs; no pending host command is delivered
	// here.
	void Machine::stepWithoutDsp()
	{
		stepMcu();
		std::fill(std::begin(outputs), std::end(outputs), 0.0f);
		++stepCount;
	}
}
