#include "virusc/machine/VirusCProcessor.h"

#include "virusc/machine/VirusCInfo.h"

#include <algorithm>
#include <cmath>

namespace
{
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

	juce::String knobId(int k) { return "knob" + juce::String(k); }

	juce::AudioProcessorValueTreeState::ParameterLayout knobLayout()
	{
		juce::AudioProcessorValueTreeState::ParameterLayout layout;
		for (int k = 0; k < VirusCProcessor::KnobCount; ++k)
			layout.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID{knobId(k), 1}, KnobNames[k], 0, 127,
																 VirusCProcessor::defaultKnob(k)));
		return layout;
	}

	// The editor until the panel view takes its place: the status line of the
	// panel on a plain background, refreshed by a timer.
	class StatusEditor final : public juce::AudioProcessorEditor, private juce::Timer
	{
	public:
		// The panel's natural size: its 470.86 x 181.06 mm at 2 pixels per mm.
		static constexpr int NaturalWidth = 942;
		static constexpr int NaturalHeight = 362;

		explicit StatusEditor(VirusCProcessor& p) : juce::AudioProcessorEditor(p), m_processor(p)
		{
			m_status.setJustificationType(juce::Justification::centred);
			m_status.setColour(juce::Label::textColourId, juce::Colours::white);
			addAndMakeVisible(m_status);
			refresh();

			const double scale = static_cast<double>(p.parameters.state.getProperty("scale", 1.0));
			const double zoom = std::isfinite(scale) && scale > 0.0 ? scale : 1.0;
			setResizable(true, true);
			setSize(std::max(1, juce::roundToInt(NaturalWidth * zoom)), std::max(1, juce::roundToInt(NaturalHeight * zoom)));
			startTimer(250);
		}

		void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff202020)); }
		void resized() override { m_status.setBounds(getLocalBounds()); }

	private:
		void timerCallback() override { refresh(); }
		void refresh() { m_status.setText(m_processor.statusText(), juce::dontSendNotification); }

		VirusCProcessor& m_processor;
		juce::Label m_status;
	};
}

VirusCProcessor::VirusCProcessor(const orvik::RomSet& roms, virusc::MachineOptions machineOptions)
	: juce::AudioProcessor(BusesProperties()
							   .withOutput("Output", juce::AudioChannelSet::stereo(), true)
							   .withOutput("OUT 2", juce::AudioChannelSet::stereo(), false)
							   .withOutput("OUT 3", juce::AudioChannelSet::stereo(), false)
							   .withInput("Input", juce::AudioChannelSet::stereo(), false)),
	  parameters(*this, nullptr, "virusc", knobLayout()),
	  m_machineOptions(std::move(machineOptions))
{
	// The artwork loader is the shell's; until it is part of this build the
	// panel gets no items, as for a set without a readable drawing.
	artwork.clear();

	busEnabled[0].store(true, std::memory_order_relaxed);
	busEnabled[1].store(false, std::memory_order_relaxed);
	busEnabled[2].store(false, std::memory_order_relaxed);

	const auto found = roms.files.find(FirmwareName);
	if (found != roms.files.end())
		rom = found->second;

	for (int k = 0; k < KnobCount; ++k)
	{
		knobValues[static_cast<size_t>(k)] = parameters.getRawParameterValue(knobId(k));
		lastKnobs[static_cast<size_t>(k)].store(defaultKnob(k), std::memory_order_relaxed);
	}

	startMachine({}, {});
}

VirusCProcessor::~VirusCProcessor()
{
	stopBoot();
	// The machine and everything else go with the members; no thread is left.
}

void VirusCProcessor::stopBoot()
{
	stopRequested.store(true);
	if (thread.joinable())
		thread.join();
	stopRequested.store(false);
}

void VirusCProcessor::startMachine(const std::vector<uint8_t>& ram, const std::vector<uint8_t>& flash)
{
	stopBoot();

	// The arguments may be our own kept images: copy before anything else.
	startRam = ram;
	startFlash = flash;

	{
		const juce::SpinLock::ScopedLockType lock(machineLock);
		booted.store(false, std::memory_order_release);
	}

	auto fresh = std::make_unique<virusc::Machine>(m_machineOptions);
	if (!fresh->loadRom(static_cast<const uint8_t*>(rom.getData()), rom.getSize()))
		return;

	// The pots stand where the knobs stand: a new board starts at its analog
	// defaults, which would otherwise hold until each knob moved again.
	for (int k = 0; k < KnobCount; ++k)
	{
		const auto value = static_cast<int32_t>(
			std::clamp(std::lround(knobValues[static_cast<size_t>(k)]->load(std::memory_order_relaxed)), 0l, 127l));
		fresh->analogInputs[k] = static_cast<uint8_t>(value);
		lastKnobs[static_cast<size_t>(k)].store(value, std::memory_order_relaxed);
	}

	machine = std::move(fresh);

	if (startRam.size() == virusc::Machine::MemorySize)
		std::copy(startRam.begin(), startRam.end(), machine->memory);
	machine->restoreFlash(startFlash);

	thread = std::thread([this] { bootThread(); });
}

void VirusCProcessor::bootThread()
{
	virusc::Machine& m = *machine;
	m.reset();

	auto stopping = [this] { return stopRequested.load(std::memory_order_relaxed); };

	while (!stopping() && m.stepCount < ReceiverWaitSteps && (m.mcu.readSfr(virusc::C515::SfrSCON) & 0x10) == 0)
		m.step();

	for (int i = 0; i < SettleSteps && !stopping(); ++i)
		m.step();

	if (!stopping())
		m.warmUp(&stopRequested);

	// Everything the boot wrote to the machine is visible to whoever sees this.
	if (!stopping())
		booted.store(true, std::memory_order_release);
}

void VirusCProcessor::togglePower()
{
	if (powerOn)
	{
		stopBoot();
		const juce::SpinLock::ScopedLockType lock(machineLock);
		if (machine && booted.load(std::memory_order_acquire))
		{
			keptRam.assign(machine->memory, machine->memory + virusc::Machine::MemorySize);
			keptFlash = machine->saveFlash();
		}
		else
		{
			keptRam = startRam;
			keptFlash = startFlash;
		}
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

juce::String VirusCProcessor::statusText() const
{
	if (rom.isEmpty())
		return NoFirmwareText;
	if (!powerOn)
		return OffText;
	if (!booted.load(std::memory_order_acquire))
		return StartingText;
	return {};
}

juce::AudioProcessorEditor* VirusCProcessor::createEditor()
{
	return new StatusEditor(*this);
}

void VirusCProcessor::prepareToPlay(double sampleRate, int)
{
	hostRate = sampleRate;
}

void VirusCProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
	buffer.clear();
	midi.clear();
}

void VirusCProcessor::getStateInformation(juce::MemoryBlock& destData)
{
	destData.reset();
}

void VirusCProcessor::setStateInformation(const void*, int)
{
}

bool VirusCProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
	return !layouts.outputBuses.isEmpty() && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}
