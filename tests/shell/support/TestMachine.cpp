#include "support/TestMachine.h"

#include "shell/Machines.h"
#include "shell/Sha1.h"
#include "virusc/machine/VirusCInfo.h"

#include <algorithm>

namespace orvik::test
{
	// The same size gives the same bytes on every run, and the size also seeds the sequence, so
	// images of different sizes are not just cut from one another. The size must not be negative;
	// zero gives an empty image.
	std::vector<uint8_t> romImage(int64_t size)
	{
		std::vector<uint8_t> bytes(static_cast<size_t>(size));
		uint32_t x = static_cast<uint32_t>(size) * 2654435761u;
		for (auto& b : bytes)
		{
			// Unsigned arithmetic wraps at 32 bits by design. The top byte is used because the low
			// bits of such a generator repeat after short periods.
			x = x * 1664525u + 1013904223u;
			b = uint8_t(x >> 24);
		}
		return bytes;
	}

	namespace
	{
		void writeImage(const juce::File& folder, const char* name, int64_t size)
		{
			const auto bytes = romImage(size);
			folder.createDirectory();
			folder.getChildFile(name).replaceWithData(bytes.data(), bytes.size());
		}

		juce::String digestOf(int64_t size)
		{
			const auto bytes = romImage(size);
			return sha1Hex(bytes.data(), bytes.size());
		}
	}

	void writeRequiredRom(const juce::File& folder, const char* name) { writeImage(folder, name, requiredRomSize); }
	void writeOptionalRom(const juce::File& folder, const char* name) { writeImage(folder, name, optionalRomSize); }

	// Lists the machines that exist now, oldest first: the constructor adds and the destructor
	// removes. The pointers are not owned, and there is no lock, so machines must not be made or
	// destroyed on two threads at once.
	std::vector<TestMachine*>& TestMachine::live()
	{
		static std::vector<TestMachine*> machines;
		return machines;
	}

	TestMachine::TestMachine(int parameterCount, const RomSet& roms)
		: juce::AudioProcessor(BusesProperties()
								   .withOutput("Output", juce::AudioChannelSet::stereo(), true)
								   .withOutput("OUT 2", juce::AudioChannelSet::stereo(), false)
								   .withOutput("OUT 3", juce::AudioChannelSet::stereo(), false)
								   .withInput("Input", juce::AudioChannelSet::stereo(), false))
	{
		for (int i = 0; i < parameterCount; ++i)
			addParameter(new juce::AudioParameterFloat(juce::ParameterID("t" + juce::String(i), 1), "Test " + juce::String(i),
				juce::NormalisableRange<float>(0.0f, 1.0f), 0.25f));
		// Only the keys are kept, which is enough for a test to see which ROMs the machine was
		// given.
		for (const auto& [key, bytes] : roms.files)
			romKeys.push_back(key);
		// Read once here, so changing the shared option later does not affect a machine that
		// already exists.
		withEditor = testMachineOptions().withEditor;
		live().push_back(this);
	}

	TestMachine::~TestMachine()
	{
		auto& all = live();
		all.erase(std::remove(all.begin(), all.end(), this), all.end());
	}

	void TestMachine::prepareToPlay(double rate, int block)
	{
		++prepares;
		preparedRate = rate;
		preparedBlock = block;
	}

	// Writes a constant 0.25 to every channel, whatever the input, so a test can tell the
	// machine's output from silence. The MIDI buffer is left as it came.
	void TestMachine::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
	{
		++blocks;
		for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
			juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.25f, buffer.getNumSamples());
	}

	juce::AudioProcessorEditor* TestMachine::createEditor()
	{
		if (!withEditor)
			return nullptr;
		// Counts only editors really made; a refused request returns above.
		++editorsMade;
		return new TestEditor(*this);
	}

	TestEditor::TestEditor(TestMachine& machine) : juce::AudioProcessorEditor(machine)
	{
		// The limits are half and double the 1224 by 511 starting size, with half of 511 rounded
		// down to 255.
		setResizeLimits(612, 255, 2448, 1022);
		getConstrainer()->setFixedAspectRatio(1224.0 / 511.0);
		setResizable(true, false);
		setSize(1224, 511);
	}

	void TestMachine::getStateInformation(juce::MemoryBlock& dest)
	{
		// Layout: a 4-byte tag, the parameter count, one float per parameter, then the blob. With
		// two parameters the blob starts at byte 16. It has no length of its own, so it must come
		// last. The false makes the stream replace what dest held.
		juce::MemoryOutputStream out(dest, false);
		out.write("TMS1", 4);
		out.writeInt(getParameters().size());
		for (auto* p : getParameters())
			out.writeFloat(p->getValue());
		out << blob;
	}

	void TestMachine::setStateInformation(const void* data, int size)
	{
		// The hook runs before anything is read, so it sees the machine with its old values.
		if (testMachineOptions().onSetState)
			testMachineOptions().onSetState(*this);
		// Recorded before the checks, so tests also see states that are then rejected. A negative
		// size counts as zero.
		loadedStates.emplace_back(data, static_cast<size_t>(std::max(size, 0)));
		juce::MemoryInputStream in(data, static_cast<size_t>(std::max(size, 0)), false);
		char magic[4] = {};
		// 8 bytes are the tag and the count, the least that can be read.
		if (size < 8 || in.read(magic, 4) != 4 || std::memcmp(magic, "TMS1", 4) != 0)
			return;
		const int count = in.readInt();
		// The count must match exactly, and all the floats must be there. Nothing has been changed
		// up to here, so a rejected state leaves parameters and blob as they were.
		if (count != getParameters().size() || in.getNumBytesRemaining() < count * 4)
			return;
		for (auto* p : getParameters())
			p->setValue(in.readFloat());
		// readIntoMemoryBlock appends, so the old blob has to be emptied first.
		blob.reset();
		in.readIntoMemoryBlock(blob);
	}

	TestMachineOptions& testMachineOptions()
	{
		// One object for the whole process: settings last until a test assigns fresh ones.
		static TestMachineOptions options;
		return options;
	}

	ArtworkInfo placesArtwork()
	{
		ArtworkInfo artwork;
		artwork.file = "virusc.svg";
		artwork.places = {
			{ "maker", "maker_mark", "Maker logo", 51.0f, 9.38f },
			{ "name", "virus_c", "Virus C", 73.38f, 8.0f },
			{ "tagline", "advanced_simulated_analog_synthesizer", "Advanced Simulated Analog Synthesizer", 76.0f, 3.62f },
		};
		artwork.pixelsPerMm = 10.4f;
		artwork.prefix = "pelago-vx";
		return artwork;
	}

	ArtworkInfo templateArtwork()
	{
		ArtworkInfo artwork;
		artwork.file = "plain.svg";
		// This record carries a template text and no places, the reverse of placesArtwork.
		artwork.templateText = "Put your own panel drawing here as plain.svg.\r\nName its parts by id.\r\n";
		artwork.pixelsPerMm = 10.4f;
		artwork.prefix = "pelago-vx";
		return artwork;
	}

	MachineInfo testMachineInfo(const juce::String& id, const ArtworkInfo& artwork)
	{
		MachineInfo info;
		info.id = id;
		info.name = "Test " + id;
		info.description = "A machine for the tests (2026)";

		RomInfo required;
		required.name = "test.bin";
		required.size = requiredRomSize;
		// Computed from the same image that writeRequiredRom writes, so that file matches whatever
		// name it is given.
		required.sha1 = digestOf(requiredRomSize);
		required.label = "Test ROM";
		RomInfo optional;
		optional.name = "extra.bin";
		optional.size = optionalRomSize;
		optional.sha1 = digestOf(optionalRomSize);
		optional.optional = true;
		optional.without = "the extra sound";
		optional.label = "Extra ROM";
		info.roms = { required, optional };

		info.artwork = artwork;
		// The artwork is captured by value because the factory outlives this call. Replacing
		// info.artwork afterwards therefore does not change what the factory loads. The options
		// are read at each call, so a test can switch them after registering, and
		// factoryReturnsNull wins over artworkUser.
		info.factory = [artwork](const RomSet& set) -> std::unique_ptr<juce::AudioProcessor> {
			if (testMachineOptions().factoryReturnsNull)
				return nullptr;
			if (testMachineOptions().artworkUser)
				return std::make_unique<ArtworkTestMachine>(testMachineOptions().parameterCount, set, loadArtwork(set, artwork));
			return std::make_unique<TestMachine>(testMachineOptions().parameterCount, set);
		};
		// These names repeat the buses the TestMachine constructor declares, so the two have to be
		// changed together.
		info.extraOutputs = { "OUT 2", "OUT 3" };
		info.extraOutputsStereo = true;
		info.input = "Input";
		return info;
	}

	MachineInfo promptMachineInfo(const juce::String& id)
	{
		MachineInfo info = testMachineInfo(id);
		RomInfo main;
		main.name = "main.bin";
		main.size = mainRomSize;
		main.sha1 = digestOf(mainRomSize);
		// The digests are computed from the images, but the crc texts are fixed and not derived
		// from them.
		main.crc = "0badc0de";
		main.label = "Firmware ROM";
		RomInfo opt;
		opt.name = "Opt.BIN";
		opt.size = optRomSize;
		opt.sha1 = digestOf(optRomSize);
		opt.crc = "12345678";
		opt.optional = true;
		opt.label = "Option ROM";
		opt.without = "the option voices";
		RomInfo lite;
		lite.name = "lite.rom";
		lite.size = liteRomSize;
		lite.sha1 = digestOf(liteRomSize);
		lite.crc = "9abcdef0";
		lite.optional = true;
		lite.label = "Wave ROM";
		lite.without = "the wave sets";
		// Only this ROM fills in a mode, a reason and the keeps and loses lists, so the three ROMs
		// cover a required one, a plain optional one and an optional one with a described mode.
		lite.mode = "Lite Mode";
		lite.reason = "The Wave ROM holds the extra waves.";
		lite.keeps = { "Every patch of the firmware", "MIDI" };
		lite.loses = { "The wave sets" };
		info.roms = { main, opt, lite };
		return info;
	}

	MachineInfo defaultRecordsMachineInfo(const juce::String& id)
	{
		MachineInfo info = testMachineInfo(id);
		// Texts, ROM records and artwork come from the real machine, while the id and the factory
		// stay those of the test machine. The ROM digests are therefore not taken from romImage.
		const MachineInfo& original = drivers::virusc();
		info.name = original.name;
		info.description = original.description;
		info.roms = original.roms;
		info.artwork = original.artwork;
		// Must follow the artwork assignment, which would overwrite the prefix.
		info.artwork.prefix = "pelago-vx";
		return info;
	}

	bool registerTestMachines(bool withDefault)
	{
		std::vector<MachineInfo> entries;
		if (withDefault)
			entries.push_back(testMachineInfo("virusc"));
		// With withDefault false this is the only machine registered; otherwise it comes second,
		// after "virusc".
		entries.push_back(testMachineInfo("other"));
		return orvik::testing::setMachines(std::move(entries));
	}

	bool registerArtworkTestMachines()
	{
		std::vector<MachineInfo> entries;
		entries.push_back(testMachineInfo("virusc", placesArtwork()));
		entries.push_back(testMachineInfo("plain", templateArtwork()));
		auto bare = testMachineInfo("bare", templateArtwork());
		// A machine with artwork but no ROMs at all, otherwise set up like "plain".
		bare.roms.clear();
		entries.push_back(std::move(bare));
		return orvik::testing::setMachines(std::move(entries));
	}
}
