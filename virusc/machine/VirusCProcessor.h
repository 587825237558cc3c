#pragma once
// VirusCProcessor: the Virus C as a JUCE audio processor. The shell builds it
// through the machine description's factory (VirusCInfo.h) and forwards the
// framework's calls to it. It owns one virusc::Machine and brings it up on a
// boot thread of its own (reset, run until the firmware listens for MIDI, half
// a second more, the warm-up chord), after which the audio thread runs it.
// Its panel view reads the snapshot the audio thread publishes, queues key
// events and moves the 32 knob parameters; the rear ON/OFF switch stops the
// machine and restarts it from the images kept at power-off.
//
// Threads: the message thread builds it, starts machines, switches the power
// and hands over artwork; the boot thread runs only bootThread, and only while
// `booted` is clear; the audio thread only try-locks the three spin locks, so
// a busy lock costs it a silent block, a deferred key event or a skipped
// panel update, never a wait. A machine is replaced or destroyed only after
// `booted` was cleared under machineLock, when no block can be using it.
// The one wait of the audio thread: while the host renders offline, a block
// that comes during a boot waits for its end (bootWaitMutex), so an offline
// render hears every note; a stop, the power switch, a new state or the
// destructor ends that wait at once, with a silent block.

#include "shell/Artwork.h"
#include "shell/MachineInfo.h"
#include "virusc/machine/Machine.h"
#include "virusc/machine/PanelTypes.h"
#include "virusc/machine/Resampler.h"
#include "virusc/panel/PanelMachine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VirusCProcessor : public juce::AudioProcessor, public orvik::ArtworkUser, public virusc::PanelMachine
{
public:
	static constexpr int KnobCount = 32;
	static constexpr const char* FirmwareName = "virus_c_660x368.bin";

	// The boot waits at most this many steps (60 s) for the firmware to enable
	// its MIDI receiver, then runs half a second more before the warm-up.
	static constexpr uint64_t ReceiverWaitSteps = 2812500;
	static constexpr int SettleSteps = 23437;

	struct DacNoise
	{
		uint64_t state = 1;
		int32_t silentPairs = 0;
	};

	// machineOptions go to every machine this processor builds; the product
	// passes its own (VirusCInfo.cpp), tests choose the DSP executor.
	explicit VirusCProcessor(const orvik::RomSet& roms, virusc::MachineOptions machineOptions = {});
	~VirusCProcessor() override;

	// juce::AudioProcessor
	const juce::String getName() const override { return "Virus C"; }
	void prepareToPlay(double sampleRate, int samplesPerBlock) override;
	void releaseResources() override {}
	void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
	double getTailLengthSeconds() const override { return 8.0; }
	bool acceptsMidi() const override { return true; }
	bool producesMidi() const override { return true; }
	bool hasEditor() const override { return true; }
	juce::AudioProcessorEditor* createEditor() override;
	int getNumPrograms() override { return 1; }
	int getCurrentProgram() override { return 0; }
	void setCurrentProgram(int) override {}
	const juce::String getProgramName(int) override { return {}; }
	void changeProgramName(int, const juce::String&) override {}
	void getStateInformation(juce::MemoryBlock& destData) override;
	void setStateInformation(const void* data, int sizeInBytes) override;
	bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

	// orvik::ArtworkUser
	void setArtwork(std::vector<orvik::Artwork>&& items) override;

	// The DAC stage of one frame: the last step's outputs of m, or a silent
	// frame for null. Audio thread.
	void pushDacFrame(const virusc::Machine* m);

	// (Re)starts the machine from a C515 memory image and flash records
	// (either may be empty). Message thread.
	void startMachine(const std::vector<uint8_t>& ram, const std::vector<uint8_t>& flash);
	// The body of `thread`.
	void bootThread();
	// The rear ON/OFF switch. Message thread.
	void togglePower() override;

	// virusc::PanelMachine: what the panel view reaches. Message thread.
	juce::AudioProcessor& machineProcessor() override { return *this; }
	juce::AudioProcessorValueTreeState& knobParameters() override { return parameters; }
	void queuePanelKey(const virusc::PanelKeyEvent& event) override;
	void copyPanelSnapshot(virusc::PanelSnapshot& out) override;
	bool hasFirmware() const override { return !rom.isEmpty(); }
	bool powerIsOn() const override { return powerOn; }
	bool hasBooted() const override { return booted.load(std::memory_order_acquire); }
	bool outputBusEnabled(int bus) const override
	{
		return bus >= 0 && bus < 3 && busEnabled[static_cast<size_t>(bus)].load(std::memory_order_relaxed);
	}
	bool inputIsConnected() const override { return inputConnected.load(std::memory_order_relaxed); }
	const std::vector<orvik::Artwork>& panelArtwork() const override { return artwork; }

	// The members below are read by the panel view and by the audio road.
	juce::MemoryBlock rom;
	std::vector<orvik::Artwork> artwork;
	juce::AudioProcessorValueTreeState parameters;
	std::array<std::atomic<float>*, KnobCount> knobValues{};
	std::array<std::atomic<int32_t>, KnobCount> lastKnobs;
	std::unique_ptr<virusc::Machine> machine;
	std::thread thread;
	std::atomic<bool> booted{false};
	std::atomic<bool> stopRequested{false};
	juce::SpinLock machineLock;

	// What an offline block waits on, all under bootWaitMutex: bootUnderWay
	// from a machine's start to its boot thread's end; bootStops counts the
	// stops, so a waiting block sees one even when the next boot has begun by
	// the time it wakes; closing is the destructor's, which waits until no
	// block is left waiting. The audio thread holds no spin lock meanwhile.
	std::mutex bootWaitMutex;
	std::condition_variable bootWaitChanged;
	bool bootUnderWay = false;
	uint64_t bootStops = 0;
	bool closing = false;
	int offlineWaiters = 0;

	std::array<virusc::Resampler, 6> outputResamplers;
	std::array<DacNoise, 3> noise;
	int32_t quietFrames = 0;
	bool dacModel = true;
	std::array<std::atomic<bool>, 3> busEnabled;
	std::array<virusc::Resampler, 2> inputResamplers;
	float inputFifoLeft[64] = {};
	float inputFifoRight[64] = {};
	int32_t fifoStart = 0;
	int32_t fifoCount = 0;
	bool fifoPrimed = false;
	// Written by the audio thread, read by the panel view.
	std::atomic<bool> inputConnected{false};
	double hostRate = 48000.0;
	bool asleep = false;
	int32_t silentSteps = 0;
	int32_t heldNotes = 0;
	double mcuPhase = 0.0;
	uint64_t hostPortAccessesAtSleep = 0;

	std::vector<virusc::PanelKeyEvent> keyEvents;
	juce::SpinLock keyEventsLock;

	std::atomic<int32_t> snapshotState{0};
	std::vector<uint8_t> snapshotRam;
	std::vector<uint8_t> snapshotFlash;

	// Written on the message thread only; the panel reads it there too.
	bool powerOn = true;
	std::vector<uint8_t> keptRam;
	std::vector<uint8_t> keptFlash;
	std::vector<uint8_t> startRam;
	std::vector<uint8_t> startFlash;

	juce::SpinLock uiLock;
	virusc::PanelSnapshot panel;

	// The default value of a knob, which is also the board's analog default.
	static int32_t defaultKnob(int k) { return k == 2 ? 127 : 64; }

	// MIDI the firmware sent, as the audio thread parses it across blocks:
	// running status, real-time bytes at once, SysEx collected to its end.
	struct MidiOutParser
	{
		static constexpr size_t SysexLimit = 65536;
		MidiOutParser() { sysex.reserve(SysexLimit); }
		// Adds every message that completes in bytes to out at sample 0.
		void parse(const std::vector<uint8_t>& bytes, juce::MidiBuffer& out);

		uint8_t runningStatus = 0;
		uint8_t message[3] = {};
		int have = 0;       // bytes of message collected
		int need = 0;       // its length; 0: none under way
		bool inSysex = false;
		bool sysexTooLong = false;
		std::vector<uint8_t> sysex;
		uint64_t droppedSysex = 0;
	};
	MidiOutParser midiOutParser;
	// Takes the machine's MIDI output by swapping storage, so no block allocates.
	std::vector<uint8_t> midiOutBytes;
	virusc::LcdState lcdState{};

private:
	// Sets stopRequested, joins the boot thread if there is one, clears it.
	// Ends an offline block's wait for the boot.
	void stopBoot();
	// An offline block before the boot's end: waits for it while one is under
	// way. False when the processor is being destroyed, after which the block
	// must not touch it again.
	bool waitForBoot();
	void setBootUnderWay(bool underWay);

	const virusc::MachineOptions m_machineOptions;

	JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VirusCProcessor)
};
