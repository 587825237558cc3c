#pragma once
// The audio processor both deliverables hand to JUCE: the standalone
// application and the VST3 wrapper get it from createPluginFilter. It is the
// only processor the host or the audio device sees.
//
// This build has no machine registered yet, so the shell runs its no-machine
// path: every output channel is cleared and incoming MIDI passes through
// unchanged. Its buses are fixed at construction: "Output" (stereo, active),
// "OUT 2" and "OUT 3" (stereo, inactive) and "Input" (stereo, inactive).
// Processing runs on the audio thread; everything else on the message thread.

#include <juce_audio_processors/juce_audio_processors.h>

class OrvikProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions
{
public:
	OrvikProcessor();
	~OrvikProcessor() override;

	const juce::String getName() const override;

	void prepareToPlay(double sampleRate, int samplesPerBlock) override;
	void releaseResources() override;
	void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
	bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

	double getTailLengthSeconds() const override { return 0.0; }
	bool acceptsMidi() const override { return true; }
	bool producesMidi() const override { return true; }
	bool isMidiEffect() const override { return false; }

	bool hasEditor() const override { return false; }
	juce::AudioProcessorEditor* createEditor() override { return nullptr; }

	int getNumPrograms() override { return 1; }
	int getCurrentProgram() override { return 0; }
	void setCurrentProgram(int) override {}
	const juce::String getProgramName(int) override { return {}; }
	void changeProgramName(int, const juce::String&) override {}

	void getStateInformation(juce::MemoryBlock&) override {}
	void setStateInformation(const void*, int) override {}

	// The input bus is a side-chain for VST3 hosts, not a main input.
	bool getPluginHasMainInput() const override { return false; }

private:
	static BusesProperties makeBuses();

	double m_sampleRate = 44100.0;
	int m_blockSize = 512;
	bool m_prepared = false;

	JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrvikProcessor)
};
