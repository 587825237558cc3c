#include "shell/OrvikProcessor.h"

OrvikProcessor::OrvikProcessor() : juce::AudioProcessor(makeBuses())
{
}

OrvikProcessor::~OrvikProcessor() = default;

juce::AudioProcessor::BusesProperties OrvikProcessor::makeBuses()
{
	return BusesProperties()
		.withOutput("Output", juce::AudioChannelSet::stereo(), true)
		.withOutput("OUT 2", juce::AudioChannelSet::stereo(), false)
		.withOutput("OUT 3", juce::AudioChannelSet::stereo(), false)
		.withInput("Input", juce::AudioChannelSet::stereo(), false);
}

const juce::String OrvikProcessor::getName() const
{
	return "pelago-vx";
}

void OrvikProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
	m_sampleRate = sampleRate;
	m_blockSize = samplesPerBlock;
	m_prepared = true;
}

void OrvikProcessor::releaseResources()
{
	m_prepared = false;
}

void OrvikProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
	// No machine: silence out, MIDI left as it came in.
	if (!buffer.hasBeenCleared())
		buffer.clear();
}

bool OrvikProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
	const auto monoOrStereo = [](const juce::AudioChannelSet& set) {
		return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
	};

	if (layouts.outputBuses.isEmpty() || !monoOrStereo(layouts.getMainOutputChannelSet()))
		return false;

	for (const auto& set : layouts.outputBuses)
		if (!set.isDisabled() && !monoOrStereo(set))
			return false;
	for (const auto& set : layouts.inputBuses)
		if (!set.isDisabled() && !monoOrStereo(set))
			return false;
	return true;
}
