#pragma once
// The audio processor both deliverables hand to JUCE: the standalone
// application and the VST3 wrapper get it from createPluginFilter. It is the
// only processor the host or the audio device sees.
//
// It owns at most one machine processor at a time, built by a registry
// entry's factory from the ROMs found in the machine's ROM folder, and
// forwards audio, MIDI, the play head, preparation, the non-realtime flag and
// state to it. The host sees 128 slot parameters that stand for the machine's
// first 128 parameters. When a machine cannot be built (a required ROM is
// missing) the shell keeps its id and state as a pending pair, outputs
// silence and passes MIDI through unchanged.
//
// Threads: the audio thread calls processBlock and may read the tail; host
// threads call preparation, release, setNonRealtime and the state
// operations; every machine-management operation runs on the message thread,
// one at a time. The callback lock is taken only around the swap of the
// machine and its slot targets and around handing on the non-realtime flag.
// A replaced machine is released and kept, unheard, until the shell goes, so
// every parameter a slot ever pointed to stays valid.

#include "shell/MachineInfo.h"
#include "shell/SlotParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class OrvikProcessor : public juce::AudioProcessor,
					   public juce::ChangeBroadcaster,
					   public juce::AudioProcessorListener,
					   public juce::VST3ClientExtensions
{
public:
	OrvikProcessor();
	~OrvikProcessor() override;

	const juce::String getName() const override;

	void prepareToPlay(double sampleRate, int samplesPerBlock) override;
	void releaseResources() override;
	void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
	using juce::AudioProcessor::processBlock;
	using juce::AudioProcessor::processBlockBypassed;
	bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
	bool canAddBus(bool) const override { return false; }
	bool canRemoveBus(bool) const override { return false; }

	double getTailLengthSeconds() const override { return tailSeconds.load(); }
	void setNonRealtime(bool isNonRealtime) noexcept override;
	bool acceptsMidi() const override { return true; }
	bool producesMidi() const override { return true; }
	bool isMidiEffect() const override { return false; }

	// The shell's window: the machine picker, or the Bar over the machine's editor.
	bool hasEditor() const override { return true; }
	juce::AudioProcessorEditor* createEditor() override;

	int getNumPrograms() override { return 1; }
	int getCurrentProgram() override { return 0; }
	void setCurrentProgram(int) override {}
	const juce::String getProgramName(int) override { return {}; }
	void changeProgramName(int, const juce::String&) override {}

	void getStateInformation(juce::MemoryBlock& destData) override;
	void setStateInformation(const void* data, int sizeInBytes) override;

	// The shell's own bypass switch. JUCE 7's VST3 wrapper, for a processor
	// without one, adds its own and keeps its value in a private section at
	// the end of every state, whose length field it trusts on restore (a
	// damaged length makes it read far outside the state). With this one the
	// wrapper leaves that section empty and never reads it, and the switch
	// travels in the shell's state instead. It is not one of the host's 128
	// slots: it stays out of the parameter list, as the wrapper's own was.
	juce::AudioProcessorParameter* getBypassParameter() const override { return bypass.get(); }

	// JUCE 7's VST3 wrapper finds these extensions by casting the processor.
	// The input bus is a side-chain for VST3 hosts, not a main input.
	bool getPluginHasMainInput() const override { return false; }

	// Machine management (message thread, one at a time).
	std::unique_ptr<juce::AudioProcessor> createMachine(const orvik::MachineInfo& info);
	void installMachine(const orvik::MachineInfo& info, std::unique_ptr<juce::AudioProcessor> newMachine, bool push);
	void prepareMachine(juce::AudioProcessor& target);
	void selectMachine(const juce::String& id);
	bool reloadMachine();
	// Looks for the installed machine's artwork again; true when it changed
	// and was handed over.
	bool rescanArtwork();

	// Read by the shell editor on the message thread.
	std::array<orvik::SlotParameter*, orvik::SlotParameter::count> slots{};
	const orvik::MachineInfo* machineInfo = nullptr;
	std::unique_ptr<juce::AudioProcessor> machine;
	std::vector<std::unique_ptr<juce::AudioProcessor>> retired;
	juce::String pendingMachine;
	juce::MemoryBlock pendingState;
	juce::String artworkStatus;
	int artworkGeneration = 0;
	juce::String artworkFingerprint;
	juce::String missingText;
	std::vector<orvik::RomInfo> missingRoms;
	double sampleRate = 44100.0;
	int blockSize = 512;
	bool prepared = false;
	std::atomic<double> tailSeconds{ 0.0 };

	// The machine id the shell starts with.
	static constexpr const char* defaultMachineId = "virusc";

private:
	static BusesProperties makeBuses();

	std::unique_ptr<juce::AudioParameterBool> bypass;

	// Where the artwork of the machine being created is found and added to
	// its ROM set (and the artwork folder's template handled) before the
	// factory runs; artworkStatus and artworkFingerprint are set from it.
	void addMachineArtwork(const orvik::MachineInfo& info, const juce::File& folder, orvik::RomSet& set);

	void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override;
	void audioProcessorChanged(juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details) override;
	void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
	void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;

	JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrvikProcessor)
};
