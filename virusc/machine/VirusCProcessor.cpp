/*
 * Runs one emulated machine as an audio plug-in. startMachine prepares a new machine and hands it
 * to bootThread, and processBlock drives it once booted is set. Within a block, host audio goes
 * through input resamplers and a small FIFO into the machine, each machine step yields a frame
 * that pushDacFrame feeds to the output resamplers, and those decide when another step is needed.
 * After sustained silence the block steps the machine without its DSP until something wakes it.
 * Saved state combines the parameters with RAM and flash images, which the audio thread copies on
 * request.
 */
#include "virusc/machine/VirusCProcessor.h"

#include "shell/Artwork.h"

#include "virusc/machine/VirusCInfo.h"
#include "virusc/panel/VirusCEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
	// The position in this table is the knob number k, shared with the parameter id, knobValues,
	// lastKnobs and the machine's analogInputs, so reordering the names would mislabel controls.
	constexpr const char* KnobNames[VirusCProcessor::KnobCount] = {
		"LFOs Rate", "Effects Send", "Master Volume", "Osc Shape",
		"Effects Delay Time", "Effects Intensity", "Effects Type Mix", "Effects Feedback",
		"Mix Osc Bal", "Soft Knob 1", "Soft Knob 2", "Mix Sub Osc",
		"Osc Wave", "Osc Detune", "Osc FM Amount", "Osc Semitone",
		"Amp Attack", "Filters Attack", "Filters Cutoff 2", "Amp Decay",
		"Mix Osc Vol", "Filters Cutoff", "Mix Noise", "Mix Ring Mod",
		"Filters Release", "Filters Balance", "Amp Sustain", "Amp Release",
		"Filters Decay", "Filters Sustain", "Filters Resonance", "Filters Env Amount",
	};

	// Gives "knob0" to "knob31". The constructor looks parameters up by these ids and saved states
	// are keyed by them, so changing the form loses stored values.
	juce::String knobId(int k) { return "knob" + juce::String(k); }

	juce::AudioProcessorValueTreeState::ParameterLayout knobLayout()
	{
		juce::AudioProcessorValueTreeState::ParameterLayout layout;
		for (int k = 0; k < VirusCProcessor::KnobCount; ++k)
			layout.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID{knobId(k), 1}, KnobNames[k], 0, 127,
																 VirusCProcessor::defaultKnob(k)));
		return layout;
	}

}

// Only the first output starts enabled. startMachine comes last because it reads both the ROM and
// the cached knob pointers filled in before it.
VirusCProcessor::VirusCProcessor(const orvik::RomSet& roms, virusc::MachineOptions machineOptions)
	: juce::AudioProcessor(BusesProperties()
							   .withOutput("Output", juce::AudioChannelSet::stereo(), true)
							   .withOutput("OUT 2", juce::AudioChannelSet::stereo(), false)
							   .withOutput("OUT 3", juce::AudioChannelSet::stereo(), false)
							   .withInput("Input", juce::AudioChannelSet::stereo(), false)),
	  parameters(*this, nullptr, "virusc", knobLayout()),
	  m_machineOptions(std::move(machineOptions))
{
	// The panel's outlines and pictures from the artwork the shell found.
	artwork = orvik::loadArtwork(roms, orvik::drivers::virusc().artwork);

	busEnabled[0].store(true, std::memory_order_relaxed);
	busEnabled[1].store(false, std::memory_order_relaxed);
	busEnabled[2].store(false, std::memory_order_relaxed);

	const auto found = roms.files.find(FirmwareName);
	if (found != roms.files.end())
		rom = found->second;

	// The raw value pointers are looked up once, so that processBlock can read knobs without
	// building or searching strings.
	for (int k = 0; k < KnobCount; ++k)
	{
		knobValues[static_cast<size_t>(k)] = parameters.getRawParameterValue(knobId(k));
		lastKnobs[static_cast<size_t>(k)].store(defaultKnob(k), std::memory_order_relaxed);
	}

	midiOutBytes.reserve(virusc::Machine::MidiOutCapacity);
	// Reserving the full image size lets processBlock assign the RAM snapshot without growing the
	// vector.
	snapshotRam.reserve(virusc::Machine::MemorySize);

	startMachine({}, {});
}

VirusCProcessor::~VirusCProcessor()
{
	{
		// An offline block waiting for the boot leaves before anything of
		// ours goes.
		std::unique_lock<std::mutex> lock(bootWaitMutex);
		// Set under the mutex, so a block either sees it and leaves at once or is already counted
		// in offlineWaiters and waited for here.
		closing = true;
		bootWaitChanged.notify_all();
		bootWaitChanged.wait(lock, [this] { return offlineWaiters == 0; });
	}
	stopBoot();
	// The machine and everything else go with the members; no thread is left.
}

void VirusCProcessor::stopBoot()
{
	{
		const std::lock_guard<std::mutex> lock(bootWaitMutex);
		stopRequested.store(true);
		++bootStops;
	}
	bootWaitChanged.notify_all();
	if (thread.joinable())
		thread.join();
	// Cleared only after the join. Clearing it earlier could hide the request from a boot thread
	// that had not yet looked.
	stopRequested.store(false);
}

bool VirusCProcessor::waitForBoot()
{
	std::unique_lock<std::mutex> lock(bootWaitMutex);
	if (closing)
		return false;
	// A stop followed at once by a new start leaves bootUnderWay true again. Comparing the count
	// with this copy still shows the waiter that its boot was stopped.
	const uint64_t stops = bootStops;
	++offlineWaiters;
	bootWaitChanged.wait(lock, [&] { return !bootUnderWay || bootStops != stops || closing; });
	--offlineWaiters;
	if (closing)
	{
		// The destructor may be waiting for the count that has just dropped; the mutex stays held
		// until return, so it cannot go on before this call is done with the members.
		bootWaitChanged.notify_all();
		return false;
	}
	// True means only that the wait is over, not that the boot succeeded; processBlock tests
	// booted again afterwards.
	return true;
}

void VirusCProcessor::startMachine(const std::vector<uint8_t>& ram, const std::vector<uint8_t>& flash)
{
	// Joins the old boot thread first, since that thread uses the machine that is replaced further
	// down.
	stopBoot();

	// The arguments may be our own kept images: copy before anything else.
	startRam = ram;
	startFlash = flash;

	{
		// A block holds this lock for its whole length, so taking it waits out a running block,
		// and later ones find booted clear and leave.
		const juce::SpinLock::ScopedLockType lock(machineLock);
		booted.store(false, std::memory_order_release);
	}
	// From here an offline block waits for this start's boot.
	setBootUnderWay(true);

	auto fresh = std::make_unique<virusc::Machine>(m_machineOptions);
	if (!fresh->loadRom(static_cast<const uint8_t*>(rom.getData()), rom.getSize()))
	{
		// Without this an offline block would wait for a boot that never starts.
		setBootUnderWay(false);
		return;
	}

	// The pots stand where the knobs stand: a new board starts at its analog
	// defaults, which would otherwise hold until each knob moved again.
	for (int k = 0; k < KnobCount; ++k)
	{
		// Storing the same value in lastKnobs keeps the first block from taking the starting
		// positions for knob movements.
		const auto value = static_cast<int32_t>(
			std::clamp(std::lround(knobValues[static_cast<size_t>(k)]->load(std::memory_order_relaxed)), 0l, 127l));
		fresh->analogInputs[k] = static_cast<uint8_t>(value);
		lastKnobs[static_cast<size_t>(k)].store(value, std::memory_order_relaxed);
	}

	// No lock is needed for the swap: while booted is clear, a block returns before it looks at
	// the pointer.
	machine = std::move(fresh);

	// An image of any other size, including an empty one, is ignored and the new machine keeps its
	// own initial memory.
	if (startRam.size() == virusc::Machine::MemorySize)
		std::copy(startRam.begin(), startRam.end(), machine->memory);
	machine->restoreFlash(startFlash);

	// Started last, because from here until booted is set the machine belongs to the boot thread.
	thread = std::thread([this] { bootThread(); });
}

void VirusCProcessor::bootThread()
{
	virusc::Machine& m = *machine;
	m.reset();

	auto stopping = [this] { return stopRequested.load(std::memory_order_relaxed); };

	// Bit 0x10 of SCON is the serial receiver's enable bit on 8051-type controllers. The step
	// limit ends the wait if the firmware never sets it.
	while (!stopping() && m.stepCount < ReceiverWaitSteps && (m.mcu.readSfr(virusc::C515::SfrSCON) & 0x10) == 0)
		m.step();

	for (int i = 0; i < SettleSteps && !stopping(); ++i)
		m.step();

	if (!stopping())
		m.warmUp(&stopRequested);

	// Everything the boot wrote to the machine is visible to whoever sees this.
	// Under the wait's mutex, so that a waiting block finds it set.
	const std::lock_guard<std::mutex> lock(bootWaitMutex);
	// The release store pairs with the acquire loads elsewhere. A stopped boot leaves booted clear
	// but still ends bootUnderWay, so waiters are released in both cases.
	if (!stopping())
		booted.store(true, std::memory_order_release);
	bootUnderWay = false;
	bootWaitChanged.notify_all();
}

void VirusCProcessor::setBootUnderWay(bool underWay)
{
	const std::lock_guard<std::mutex> lock(bootWaitMutex);
	bootUnderWay = underWay;
	bootWaitChanged.notify_all();
}

void VirusCProcessor::togglePower()
{
	if (powerOn)
	{
		// Stopped before machineLock is taken. The boot may still complete just before the join,
		// which is why booted is tested only afterwards.
		stopBoot();
		const juce::SpinLock::ScopedLockType lock(machineLock);
		if (machine && booted.load(std::memory_order_acquire))
		{
			// A booted machine holds the newest memory. One stopped halfway through its boot does
			// not, so the images it was started from are kept instead.
			keptRam.assign(machine->memory, machine->memory + virusc::Machine::MemorySize);
			keptFlash = machine->saveFlash();
		}
		else
		{
			keptRam = startRam;
			keptFlash = startFlash;
		}
		// Cleared under the same lock as the copy, so no block can advance the machine past the
		// kept images.
		booted.store(false, std::memory_order_release);
		powerOn = false;
	}
	else
	{
		powerOn = true;
		startMachine(keptRam, keptFlash);
	}
}

void VirusCProcessor::setArtwork(std::vector<orvik::Artwork>&& items)
{
	artwork = std::move(items);
}

juce::AudioProcessorEditor* VirusCProcessor::createEditor()
{
	return new VirusCEditor(*this);
}

void VirusCProcessor::queuePanelKey(const virusc::PanelKeyEvent& event)
{
	const juce::SpinLock::ScopedLockType lock(keyEventsLock);
	keyEvents.push_back(event);
}

void VirusCProcessor::copyPanelSnapshot(virusc::PanelSnapshot& out)
{
	const juce::SpinLock::ScopedLockType lock(uiLock);
	out = panel;
}

namespace
{
	constexpr double MachineRate = 46875.0;
	constexpr float Threshold = 1e-6f;
	// At 46875 steps a second, 4687 steps are about 0.1 s of silence.
	constexpr int SleepAfterSteps = 4687;
	// For a 48 kHz host the output filters span at most 50 frames, so 64 zero frames push out
	// whatever signal they still held.
	constexpr int32_t QuietFramesLimit = 64;
	constexpr int32_t SilentPairsLimit = 8192;
	constexpr uint64_t NoiseSeeds[3] = {0x9E3779B97F4A7C15ull, 0x3C6EF372FE94F82Bull, 0xDAA66D2C7DDF743Full};
	const juce::Identifier RamId("ram");
	const juce::Identifier FlashId("flash");
	const juce::Identifier ModelId("model");

	// One step of a 64-bit xorshift generator. Zero maps to zero for ever, so a state must never
	// start at 0.
	uint64_t xorshift(uint64_t x)
	{
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		return x;
	}

	float noiseValue(uint64_t x)
	{
		// Adds the four 16-bit quarters of x and subtracts their mean, 4 * 65535 / 2 = 131070,
		// giving a roughly bell-shaped value around zero. For x = 0 the result is -131070 *
		// 1.4322087e-10, about -1.88e-5, the most negative one possible.
		const int64_t sum = static_cast<int64_t>(x & 0xFFFF) + static_cast<int64_t>((x >> 16) & 0xFFFF) +
			static_cast<int64_t>((x >> 32) & 0xFFFF) + static_cast<int64_t>(x >> 48) - 131070;
		return static_cast<float>(sum) * 1.4322087e-10f;
	}

	// The second value is -2^-23, the smallest negative step of a 24-bit sample, so an output
	// resting one step below zero still counts as silence.
	bool silentSample(float v) { return v == 0.0f || v == -1.1920928955078125e-07f; }

	// Message length by status byte (0x80-0xFF); 0xF0 is handled apart.
	int messageLength(uint8_t status)
	{
		if (status < 0xC0)
			return 3;
		if (status < 0xE0)
			return 2;
		if (status < 0xF0)
			return 3;
		switch (status)
		{
		case 0xF1: return 2;
		case 0xF2: return 3;
		case 0xF3: return 2;
		default: return 1;
		}
	}

	// A NaN or infinity pushed into a resampler would spoil every output until it had left the
	// filter window.
	float finite(float v) { return std::isfinite(v) ? v : 0.0f; }
}

// All progress is kept in members, so a message split between two blocks is completed by the later
// call.
void VirusCProcessor::MidiOutParser::parse(const std::vector<uint8_t>& bytes, juce::MidiBuffer& out)
{
	for (const uint8_t b : bytes)
	{
		// Running status and any partial message are left alone, so the interrupted message
		// continues with the next byte.
		if (b >= 0xF8)
		{
			// Real-time bytes may stand anywhere, even inside another message.
			out.addEvent(&b, 1, 0);
			continue;
		}
		if (b == 0xF7)
		{
			if (inSysex)
			{
				// Data collection stops at SysexLimit - 1 bytes, so the closing byte just fits
				// into the reserved storage. A longer dump is dropped whole, not sent truncated.
				if (sysexTooLong || sysex.size() >= SysexLimit)
					++droppedSysex;
				else
				{
					sysex.push_back(b);
					out.addEvent(sysex.data(), static_cast<int>(sysex.size()), 0);
				}
				inSysex = false;
			}
			continue;  // a lone end of SysEx ends nothing
		}
		if (b & 0x80)
		{
			if (inSysex)
			{
				// A status byte cuts an unfinished SysEx short.
				++droppedSysex;
				inSysex = false;
			}
			// A new status byte also discards a channel message that was still missing data.
			have = need = 0;
			if (b == 0xF0)
			{
				runningStatus = 0;
				inSysex = true;
				sysexTooLong = false;
				sysex.clear();
				sysex.push_back(b);
				continue;
			}
			// Channel statuses are remembered for running status; system common bytes, 0xF1 to
			// 0xF6, cancel it.
			runningStatus = b < 0xF0 ? b : 0;
			const int length = messageLength(b);
			if (length == 1)
			{
				out.addEvent(&b, 1, 0);
				continue;
			}
			message[0] = b;
			have = 1;
			need = length;
			continue;
		}
		if (inSysex)
		{
			if (sysex.size() < SysexLimit - 1)
				sysex.push_back(b);
			else
				sysexTooLong = true;
			continue;
		}
		if (need == 0)
		{
			if (runningStatus == 0)
				continue;  // a data byte without a status
			// Running status: 90 3C 40 3E 40 gives two note-ons, the second one rebuilt here from
			// the remembered 0x90.
			message[0] = runningStatus;
			have = 1;
			need = messageLength(runningStatus);
		}
		message[have++] = b;
		if (have == need)
		{
			out.addEvent(message, need, 0);
			have = need = 0;
		}
	}
}

void VirusCProcessor::prepareToPlay(double sampleRate, int)
{
	hostRate = sampleRate;

	const int outputBuses = getBusCount(false);
	busEnabled[0].store(true, std::memory_order_relaxed);
	// A bus that is absent or has no channels is marked off, and pushDacFrame and processBlock
	// then skip its resamplers.
	for (int b = 1; b < 3; ++b)
		busEnabled[static_cast<size_t>(b)].store(outputBuses > b && getChannelCountOfBus(false, b) > 0,
												 std::memory_order_relaxed);

	// Only the variable's presence counts; even an empty value turns the DAC noise off.
	dacModel = std::getenv("VIRUSC_NO_DAC") == nullptr;

	// At 48 kHz with the DAC model this gives 25 taps per side at full cutoff. At 44.1 kHz the
	// narrower 0.92 cutoff is used, and setup widens 24 taps to 26 input samples per side.
	const bool wide = hostRate >= MachineRate && dacModel;
	for (auto& r : outputResamplers)
		r.setup(MachineRate, hostRate, wide ? 25 : 24, wide ? 1.0 : 0.92, wide ? 7.25 : 9.0);

	for (size_t b = 0; b < 3; ++b)
	{
		// Different seeds keep the buses' noise from being identical.
		noise[b].state = NoiseSeeds[b];
		noise[b].silentPairs = 0;
	}
	// Without the noise there is nothing to fade out, so the count starts at its limit and
	// pushDacFrame holds it there.
	quietFrames = dacModel ? 0 : QuietFramesLimit;

	for (auto& r : inputResamplers)
	{
		r.setup(hostRate, MachineRate, 24, 0.92, 9.0);
		r.reset();
	}
	fifoStart = fifoCount = 0;
	fifoPrimed = false;

	setLatencySamples(0);
}

void VirusCProcessor::pushDacFrame(const virusc::Machine* m)
{
	bool allQuiet = true;
	for (size_t b = 0; b < 3; ++b)
	{
		// processBlock skips disabled buses too, so their resamplers stand still. Bus 0 must stay
		// enabled, since its left resampler paces the whole loop.
		if (!busEnabled[b].load(std::memory_order_relaxed))
			continue;
		float left = m ? m->outputs[2 * b] : 0.0f;
		float right = m ? m->outputs[2 * b + 1] : 0.0f;
		bool quiet = true;
		if (dacModel)
		{
			DacNoise& n = noise[b];
			const bool silent = silentSample(left) && silentSample(right);
			// Noise continues through 8191 silent pairs in a row, about 0.17 s, and the 8192nd
			// pair is muted to exact zero. One sounding pair restarts the count and the noise.
			if (!silent || n.silentPairs < SilentPairsLimit - 1)
			{
				n.silentPairs = silent ? n.silentPairs + 1 : 0;
				// Two draws per frame give left and right different noise, and the second becomes
				// the next frame's starting state.
				const uint64_t x1 = xorshift(n.state);
				const uint64_t x2 = xorshift(x1);
				n.state = x2;
				left += noiseValue(x1);
				right += noiseValue(x2);
				quiet = false;
			}
			else
			{
				n.silentPairs = SilentPairsLimit;
				left = right = 0.0f;
			}
		}
		outputResamplers[2 * b].push(left);
		outputResamplers[2 * b + 1].push(right);
		allQuiet = allQuiet && quiet;
	}
	// Counts frames in which no enabled bus carried noise, stopping at 64; one noisy bus puts it
	// back to 0.
	quietFrames = allQuiet ? std::min(quietFrames, QuietFramesLimit - 1) + 1 : 0;
}

void VirusCProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
	const juce::ScopedNoDenormals noDenormals;

	// Offline the host has time for the boot: no note of a render is lost to it.
	if (isNonRealtime() && !booted.load(std::memory_order_acquire) && !waitForBoot())
	{
		// The processor is being destroyed, so only the caller's buffers may be touched from here
		// on.
		buffer.clear();
		midi.clear();
		return;
	}

	// Held to the end of the block, so the machine cannot be replaced or its memory copied halfway
	// through.
	const juce::SpinLock::ScopedTryLockType lock(machineLock);
	if (!lock.isLocked() || !booted.load(std::memory_order_acquire) || !machine)
	{
		buffer.clear();
		midi.clear();
		return;
	}
	virusc::Machine& m = *machine;

	// Handshake with getStateInformation: 1 asks for a copy, 2 says it is complete. The release
	// store comes after both copies so that the reader never sees half an image.
	if (snapshotState.load(std::memory_order_acquire) == 1)
	{
		snapshotRam.assign(m.memory, m.memory + virusc::Machine::MemorySize);
		snapshotFlash = m.saveFlash();
		snapshotState.store(2, std::memory_order_release);
	}

	bool activity = false;
	{
		// If the panel is adding a key just now, the events stay queued for a later block.
		const juce::SpinLock::ScopedTryLockType keys(keyEventsLock);
		if (keys.isLocked() && !keyEvents.empty())
		{
			for (const auto& e : keyEvents)
				m.setKey(e.row, e.bit, e.down);
			keyEvents.clear();
			activity = true;
		}
	}

	for (size_t k = 0; k < KnobCount; ++k)
	{
		const auto v = static_cast<int32_t>(std::clamp(std::lround(knobValues[k]->load(std::memory_order_relaxed)), 0l, 127l));
		if (v != lastKnobs[k].load(std::memory_order_relaxed))
		{
			lastKnobs[k].store(v, std::memory_order_relaxed);
			m.analogInputs[k] = static_cast<uint8_t>(v);
			activity = true;
		}
	}

	if ((!midi.isEmpty() || activity) && asleep)
	{
		asleep = false;
		silentSteps = 0;
	}

	const int numChannels = buffer.getNumChannels();
	const int numSamples = buffer.getNumSamples();
	// Indexed as 2 * bus + side. A null entry marks a side the host gave no channel for, such as
	// the right side of a mono bus.
	float* dest[6] = {};
	bool isDest[64] = {};
	bool enabled[3] = {};
	for (int b = 0; b < 3; ++b)
	{
		enabled[b] = busEnabled[static_cast<size_t>(b)].load(std::memory_order_relaxed);
		if (!enabled[b] || b >= getBusCount(false))
			continue;
		auto* bus = getBus(false, b);
		const int channels = bus->getNumberOfChannels();
		if (channels < 1)
			continue;
		const int first = bus->getChannelIndexInProcessBlockBuffer(0);
		for (int c = 0; c < std::min(channels, 2); ++c)
			if (first + c < numChannels)
			{
				dest[2 * b + c] = buffer.getWritePointer(first + c);
				if (first + c < 64)
					isDest[first + c] = true;
			}
	}

	const float* inLeft = nullptr;
	const float* inRight = nullptr;
	const int inputChannels = getTotalNumInputChannels();
	if (getBusCount(true) > 0 && getChannelCountOfBus(true, 0) > 0 && numChannels > 0)
	{
		inLeft = buffer.getReadPointer(0);
		// A mono input feeds both sides of the machine from the same channel.
		inRight = getChannelCountOfBus(true, 0) > 1 && numChannels > 1 ? buffer.getReadPointer(1) : inLeft;
	}
	const bool hasInput = inLeft != nullptr;

	// Drops input from before a gap, so that stale samples are not played into the machine when
	// the input resumes.
	auto emptyInput = [this] {
		for (auto& r : inputResamplers)
			r.reset();
		fifoStart = fifoCount = 0;
		fifoPrimed = false;
	};
	if (hasInput != inputConnected.load(std::memory_order_relaxed))
	{
		emptyInput();
		inputConnected.store(hasInput, std::memory_order_relaxed);
		if (!hasInput)
			m.inputs[0] = m.inputs[1] = 0.0f;
	}

	// Input samples are read before their channel is overwritten below, and
	// channels that are neither input nor output are cleared now.
	for (int c = inputChannels; c < numChannels; ++c)
		if (c >= 64 || !isDest[c])
			buffer.clear(c, 0, numSamples);

	auto event = midi.cbegin();
	const auto events = midi.cend();

	for (int i = 0; i < numSamples; ++i)
	{
		if (hasInput)
		{
			const float l = finite(inLeft[i]);
			const float r = finite(inRight[i]);
			if (std::fabs(l) >= Threshold || std::fabs(r) >= Threshold)
			{
				silentSteps = 0;
				if (asleep)
				{
					asleep = false;
					// Nothing was pushed during sleep, so the history is cleared before this
					// sample goes in.
					emptyInput();
				}
			}
			if (!asleep)
			{
				inputResamplers[0].push(l);
				inputResamplers[1].push(r);
				// Both input resamplers share a setup and are pushed and read together, so the
				// left one's state answers for both.
				while (inputResamplers[0].ready())
				{
					const float pl = inputResamplers[0].process();
					const float pr = inputResamplers[1].process();
					if (fifoCount < 64)
					{
						const int at = (fifoStart + fifoCount) % 64;
						inputFifoLeft[at] = pl;
						inputFifoRight[at] = pr;
						++fifoCount;
					}
				}
			}
		}

		// Events stamped past the block's end go out at its last sample.
		const bool last = i == numSamples - 1;
		// Bytes are queued before this sample's machine steps, so an event takes effect near its
		// own position in the block.
		for (; event != events && ((*event).samplePosition <= i || last); ++event)
		{
			const auto meta = *event;
			for (int j = 0; j < meta.numBytes; ++j)
				m.midiIn.push_back(meta.data[j]);
			if (meta.numBytes >= 3)
			{
				// A note-on with velocity 0 counts as a release, and controllers 120 and 123 clear
				// the count. The count matters because the machine does not fall asleep while a
				// note is held.
				const uint8_t status = meta.data[0] & 0xF0;
				if (status == 0x90 && meta.data[2] != 0)
					++heldNotes;
				else if ((status == 0x80 || status == 0x90) && heldNotes > 0)
					--heldNotes;
				else if (status == 0xB0 && (meta.data[1] == 123 || meta.data[1] == 120))
					heldNotes = 0;
			}
			silentSteps = 0;
			asleep = false;
		}

		if (asleep)
		{
			// Adds the machine steps due per host sample. At 96 kHz that is about 0.488, so the
			// sum first passes 1 on the third sample and the remainder carries over.
			mcuPhase += MachineRate / hostRate;
			while (mcuPhase >= 1.0)
			{
				m.stepWithoutDsp();
				mcuPhase -= 1.0;
				// A changed count means the controller has used the DSP's host port, so the DSP
				// must run again. The rest of this same sample then proceeds with full steps.
				if (m.hostPortAccesses != hostPortAccessesAtSleep)
				{
					asleep = false;
					silentSteps = 0;
					emptyInput();
					break;
				}
			}
			// Zeros are written directly only once enough quiet frames have gone through the
			// resamplers; until then their tail is still played out below.
			if (asleep && quietFrames == QuietFramesLimit)
			{
				for (float* d : dest)
					if (d)
						d[i] = 0.0f;
				continue;
			}
		}

		while (!outputResamplers[0].ready())
		{
			if (asleep)
			{
				pushDacFrame(nullptr);
				continue;
			}
			if (hasInput)
			{
				// Four pairs are gathered before the first is used, to absorb the uneven pace of
				// the two rates. If the FIFO runs dry, the machine gets zeros until four have
				// gathered again.
				if (fifoCount >= 4)
					fifoPrimed = true;
				if (fifoPrimed && fifoCount > 0)
				{
					m.inputs[0] = inputFifoLeft[fifoStart];
					m.inputs[1] = inputFifoRight[fifoStart];
					fifoStart = (fifoStart + 1) % 64;
					--fifoCount;
				}
				else
				{
					m.inputs[0] = m.inputs[1] = 0.0f;
					fifoPrimed = false;
				}
			}
			m.step();
			pushDacFrame(&m);
			// Tests the machine's own outputs, before any DAC noise; the noise can exceed the
			// threshold and would prevent sleep.
			const bool silent = std::all_of(std::begin(m.outputs), std::end(m.outputs),
											[](float v) { return std::fabs(v) < Threshold; });
			if (!silent)
				silentSteps = 0;
			else if (++silentSteps >= SleepAfterSteps && heldNotes == 0)
			{
				asleep = true;
				// Remembered so that the sleeping branch can tell a later host port access from
				// earlier ones.
				hostPortAccessesAtSleep = m.hostPortAccesses;
				mcuPhase = 0.0;
			}
		}

		for (size_t c = 0; c < 6; ++c)
		{
			if (!enabled[c / 2])
				continue;
			// Run even when the host supplies no channel, so that the side's read position keeps
			// pace with what is pushed.
			const float v = outputResamplers[c].process();
			if (dest[c])
				dest[c][i] = v;
		}
	}

	// The incoming events have already gone to the machine; the same buffer now carries its
	// replies back to the host.
	midi.clear();
	midiOutBytes.clear();
	std::swap(midiOutBytes, m.midiOut);
	midiOutParser.parse(midiOutBytes, midi);

	// If the panel is reading the snapshot, this update is skipped and the next block publishes a
	// newer one.
	const juce::SpinLock::ScopedTryLockType ui(uiLock);
	if (ui.isLocked())
	{
		m.lcd.getRowText(0, panel.lcdLine0);
		m.lcd.getRowText(1, panel.lcdLine1);
		m.lcd.getState(lcdState);
		const auto& state = lcdState;
		std::copy(std::begin(state.cgram), std::end(state.cgram), std::begin(panel.cgram));
		panel.displayOn = state.displayOn != 0;
		m.getLeds(panel.leds);
		panel.dspLeds[0] = m.getDspLed(0);
		panel.dspLeds[1] = m.getDspLed(1);
	}
}

void VirusCProcessor::getStateInformation(juce::MemoryBlock& destData)
{
	juce::ValueTree state = parameters.copyState();
	state.setProperty(ModelId, 1, nullptr);

	std::vector<uint8_t> ram, flash;
	if (booted.load(std::memory_order_acquire))
	{
		// Asking the audio thread for the copy avoids holding machineLock, which would silence a
		// block. The loop allows at least 400 ms for an answer.
		snapshotState.store(1, std::memory_order_release);
		bool copied = false;
		for (int i = 0; i < 400 && !copied; ++i)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
			copied = snapshotState.load(std::memory_order_acquire) == 2;
		}
		if (copied)
		{
			ram = snapshotRam;
			flash = snapshotFlash;
		}
		else
		{
			// No block answered, as when the host is not running audio, so the machine is read
			// here under the lock.
			const juce::SpinLock::ScopedLockType lock(machineLock);
			// A block may have answered while the lock was awaited.
			if (snapshotState.load(std::memory_order_acquire) == 2)
			{
				ram = snapshotRam;
				flash = snapshotFlash;
			}
			else if (machine)
			{
				ram.assign(machine->memory, machine->memory + virusc::Machine::MemorySize);
				flash = machine->saveFlash();
			}
		}
		// Only now may the snapshot vectors be written again, since a block fills them only after
		// a new request.
		snapshotState.store(0, std::memory_order_release);
	}
	else if (powerOn)
	{
		// Still booting or not started: the images it was started from are saved, not a
		// half-booted memory.
		ram = startRam;
		flash = startFlash;
	}
	else
	{
		ram = keptRam;
		flash = keptFlash;
	}

	// An empty image is left out of the state, and a missing one loads as an empty vector.
	if (!ram.empty())
		state.setProperty(RamId, juce::var(juce::MemoryBlock(ram.data(), ram.size())), nullptr);
	if (!flash.empty())
		state.setProperty(FlashId, juce::var(juce::MemoryBlock(flash.data(), flash.size())), nullptr);

	if (auto xml = state.createXml())
		copyXmlToBinary(*xml, destData);
}

void VirusCProcessor::setStateInformation(const void* data, int sizeInBytes)
{
	const auto xml = getXmlFromBinary(data, sizeInBytes);
	// Unreadable or foreign data changes nothing, and the current machine keeps running.
	if (!xml || !xml->hasTagName(parameters.state.getType()))
		return;

	juce::ValueTree tree = juce::ValueTree::fromXml(*xml);
	auto bytesOf = [&tree](const juce::Identifier& id) {
		std::vector<uint8_t> out;
		if (const auto* block = tree.getProperty(id).getBinaryData())
			out.assign(static_cast<const uint8_t*>(block->getData()),
					   static_cast<const uint8_t*>(block->getData()) + block->getSize());
		// Removed after copying, so that the large images do not stay in the parameter tree.
		tree.removeProperty(id, nullptr);
		return out;
	};
	const auto ram = bytesOf(RamId);
	const auto flash = bytesOf(FlashId);

	// Must come before startMachine, which sets the new machine's pots from the restored knob
	// values.
	parameters.replaceState(tree);
	for (size_t k = 0; k < KnobCount; ++k)
		lastKnobs[k].store(static_cast<int32_t>(std::lround(knobValues[k]->load(std::memory_order_relaxed))),
						   std::memory_order_relaxed);

	// Loading a state also switches the machine on, whatever the switch said before.
	powerOn = true;
	startMachine(ram, flash);
}

bool VirusCProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
	// The main output must be stereo, while every other bus may be off, mono or stereo.
	if (layouts.outputBuses.isEmpty() || layouts.outputBuses[0] != juce::AudioChannelSet::stereo())
		return false;
	auto fits = [](const juce::AudioChannelSet& set) {
		return set.isDisabled() || set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
	};
	for (int b = 1; b < layouts.outputBuses.size(); ++b)
		if (!fits(layouts.outputBuses[b]))
			return false;
	for (const auto& set : layouts.inputBuses)
		if (!fits(set))
			return false;
	return true;
}
