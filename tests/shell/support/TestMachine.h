#pragma once
// A machine for the shell's tests: a plain juce::AudioProcessor with a chosen
// number of parameters, its own state (the parameter values and a blob) and
// counters of what the shell did to it. It is registered in place of the
// Virus C (id "virusc") and as a second machine "other", through the
// registry's test hook, with a required ROM and an optional one whose digests
// are those of synthetic images the tests write into the ROM folder. The
// shell sees it only as the processor its factory returns. For the artwork
// tests the machines can carry artwork descriptions, and the factory can
// build an ArtworkTestMachine, which takes artwork like a machine that shows
// it: loaded from its ROM set when built, replaced by setArtwork.

#include "shell/Artwork.h"
#include "shell/MachineInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace orvik::test
{
	constexpr int64_t requiredRomSize = 4096;
	constexpr int64_t optionalRomSize = 2048;

	// Synthetic ROM images: different bytes per size.
	std::vector<uint8_t> romImage(int64_t size);

	// Writes the required or optional image into `folder` under `name`.
	void writeRequiredRom(const juce::File& folder, const char* name = "required.img");
	void writeOptionalRom(const juce::File& folder, const char* name = "optional.img");

	class TestMachine : public juce::AudioProcessor
	{
	public:
		TestMachine(int parameterCount, const RomSet& roms);
		~TestMachine() override;

		const juce::String getName() const override { return "Test machine"; }
		void prepareToPlay(double rate, int block) override;
		void releaseResources() override { ++releases; }
		void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
		using juce::AudioProcessor::processBlock;
		bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
		double getTailLengthSeconds() const override { return tail; }
		bool acceptsMidi() const override { return true; }
		bool producesMidi() const override { return true; }
		bool hasEditor() const override { return withEditor; }
		juce::AudioProcessorEditor* createEditor() override;
		int getNumPrograms() override { return 1; }
		int getCurrentProgram() override { return 0; }
		void setCurrentProgram(int) override {}
		const juce::String getProgramName(int) override { return {}; }
		void changeProgramName(int, const juce::String&) override {}

		// Its state: "TMS1", the parameter count, the values, then the blob.
		void getStateInformation(juce::MemoryBlock& dest) override;
		void setStateInformation(const void* data, int size) override;

		juce::MemoryBlock blob;
		std::vector<juce::MemoryBlock> loadedStates;
		std::vector<juce::String> romKeys;
		int prepares = 0;
		int releases = 0;
		double preparedRate = 0.0;
		int preparedBlock = 0;
		std::atomic<int> blocks{ 0 };
		double tail = 2.5;
		// Whether it makes a TestEditor; taken from the options when built.
		bool withEditor = false;
		int editorsMade = 0;

		// Every live test machine, in creation order.
		static std::vector<TestMachine*>& live();
	};

	// A machine editor sized like the Virus C's: 1224 x 511 (the panel view's
	// space), resizable by the host between half and twice that size with its
	// aspect ratio fixed.
	class TestEditor : public juce::AudioProcessorEditor
	{
	public:
		explicit TestEditor(TestMachine& machine);
		void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff203040)); }
	};

	class ArtworkTestMachine : public TestMachine, public ArtworkUser
	{
	public:
		ArtworkTestMachine(int parameterCount, const RomSet& roms, std::vector<Artwork> initial)
			: TestMachine(parameterCount, roms), artwork(std::move(initial)) {}

		void setArtwork(std::vector<Artwork>&& items) override
		{
			artwork = std::move(items);
			++artworkHandOvers;
		}

		std::vector<Artwork> artwork;
		int artworkHandOvers = 0;
	};

	// How the next machines are built.
	struct TestMachineOptions
	{
		int parameterCount = 100;
		bool factoryReturnsNull = false;
		bool withEditor = false;      // machines make a TestEditor
		bool artworkUser = false;     // build ArtworkTestMachines
		// Called at the start of every setStateInformation.
		std::function<void(TestMachine&)> onSetState;
	};
	TestMachineOptions& testMachineOptions();

	// Like the Virus C's: "virusc.svg", the places "maker", "name" and
	// "tagline" (keys "maker_mark", "virus_c", "advanced_simulated_analog_synthesizer"),
	// prefix "pelago-vx" as the registry sets it.
	ArtworkInfo placesArtwork();
	// A machine without places: "plain.svg" and a note text ("\r\n" endings).
	ArtworkInfo templateArtwork();

	MachineInfo testMachineInfo(const juce::String& id, const ArtworkInfo& artwork = {});

	// The ROM prompt's machine: a required 524,288-byte "main.bin"
	// ("Firmware ROM"), then two optional dumps: "Opt.BIN" of 1,536 bytes
	// without mode, reason or lists, and "lite.rom" of 1,000 bytes with all
	// four. Their images are romImage of their sizes.
	constexpr int64_t mainRomSize = 524288;
	constexpr int64_t optRomSize = 1536;
	constexpr int64_t liteRomSize = 1000;
	MachineInfo promptMachineInfo(const juce::String& id);

	// The default machine's own ROM and artwork records (its prefix as the
	// registry sets it) with a test machine's factory.
	MachineInfo defaultRecordsMachineInfo(const juce::String& id);

	// Registers "virusc" and "other" (or only "other"); call before the
	// registry's first use.
	bool registerTestMachines(bool withDefault = true);

	// Registers "virusc" with placesArtwork(), "plain" with templateArtwork(),
	// and "bare", which uses no ROMs, with templateArtwork().
	bool registerArtworkTestMachines();
}
