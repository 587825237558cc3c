// Loads the built pelago-vx.vst3 bundle through JUCE's VST3 hosting, as a DAW
// would, and checks what the plug-in shows a host: its name and buses, silent
// blocks and MIDI passed through.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
	// Filled by main from the command line before RUN_ALL_TESTS, because the SetUp of each test
	// reads it.
	juce::String g_bundlePath;

	// Each test gets its own plug-in instance, so parameters, buses and state changed by one test
	// cannot reach the next. A failed ASSERT in SetUp keeps the test body from running, which is
	// why the bodies use plugin without a null check.
	class Vst3Host : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(juce::File(g_bundlePath).isDirectory()) << g_bundlePath;
			ASSERT_TRUE(juce::File(g_bundlePath).getChildFile("Contents/x86_64-linux/pelago-vx.so").existsAsFile());

			juce::OwnedArray<juce::PluginDescription> found;
			format.findAllTypesForFile(found, g_bundlePath);
			ASSERT_EQ(found.size(), 1);
			// The description is copied because found owns its entries and frees them when SetUp
			// returns.
			description = *found[0];

			juce::String error;
			plugin = format.createInstanceFromDescription(description, 48000.0, 256, error);
			ASSERT_NE(plugin, nullptr) << error;
		}

		// Declared first so that JUCE's message manager exists before the format and the plug-in,
		// and outlives both: members are destroyed in reverse order, plugin first.
		juce::ScopedJuceInitialiser_GUI gui;
		juce::VST3PluginFormat format;
		juce::PluginDescription description;
		std::unique_ptr<juce::AudioPluginInstance> plugin;
	};
}

TEST_F(Vst3Host, DescribesItself)
{
	EXPECT_EQ(description.name, "pelago-vx");
	EXPECT_EQ(description.manufacturerName, "Orvik");
	EXPECT_EQ(description.version, "0.1.1");
	EXPECT_TRUE(description.isInstrument);
	EXPECT_TRUE(description.category.contains("Instrument"));
	EXPECT_TRUE(description.category.contains("Synth"));
}

TEST_F(Vst3Host, ReportsItsBuses)
{
	struct Expected { bool input; int index; const char* name; bool enabled; };
	// Only the main output is on by default. The extra outputs and the input must exist but wait
	// for the host to enable them.
	const Expected buses[] = {
		{false, 0, "Output", true},
		{false, 1, "OUT 2", false},
		{false, 2, "OUT 3", false},
		{true, 0, "Input", false},
	};
	EXPECT_EQ(plugin->getBusCount(false), 3);
	EXPECT_EQ(plugin->getBusCount(true), 1);
	for (const auto& e : buses)
	{
		auto* bus = plugin->getBus(e.input, e.index);
		// Must be fatal, since the next lines dereference bus.
		ASSERT_NE(bus, nullptr) << e.name;
		EXPECT_EQ(bus->getName(), e.name);
		EXPECT_EQ(bus->getDefaultLayout(), juce::AudioChannelSet::stereo()) << e.name;
		EXPECT_EQ(bus->isEnabledByDefault(), e.enabled) << e.name;
	}
	EXPECT_TRUE(plugin->acceptsMidi());
	EXPECT_TRUE(plugin->producesMidi());
}

TEST_F(Vst3Host, SilentBlocksAndMidiPassThrough)
{
	plugin->prepareToPlay(48000.0, 256);
	// processBlock works in place, so the one buffer needs as many channels as the larger of the
	// two sides.
	const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
	juce::AudioBuffer<float> buffer(channels, 256);

	for (int block = 0; block < 8; ++block)
	{
		// Filled again for each block, so a plug-in that leaves the buffer untouched fails the
		// silence check with 0.5.
		for (int ch = 0; ch < channels; ++ch)
			for (int i = 0; i < 256; ++i)
				buffer.setSample(ch, i, 0.5f);

		juce::MidiBuffer midi;
		// The note sits at sample 17, not 0, so that a lost offset shows.
		if (block == 2)
			midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 17);

		plugin->processBlock(buffer, midi);

		for (int ch = 0; ch < plugin->getTotalNumOutputChannels(); ++ch)
			EXPECT_EQ(buffer.getMagnitude(ch, 0, 256), 0.0f) << "block " << block << " channel " << ch;

		if (block == 2)
		{
			// The checks inside the loop never run if the note is dropped. The count catches that,
			// and a doubled note as well.
			int notes = 0;
			for (const auto meta : midi)
			{
				const auto msg = meta.getMessage();
				if (msg.isNoteOn())
				{
					++notes;
					EXPECT_EQ(msg.getNoteNumber(), 60);
					EXPECT_EQ(msg.getVelocity(), 100);
					EXPECT_EQ(msg.getChannel(), 1);
					EXPECT_EQ(meta.samplePosition, 17);
				}
			}
			EXPECT_EQ(notes, 1);
		}
	}
	plugin->releaseResources();
}

TEST_F(Vst3Host, ShowsTheSlotParametersAndBypass)
{
	std::vector<juce::String> names;
	// The bypass is left out because the host lists it among the ordinary parameters. What remains
	// must be exactly the slots, in order: index 0 is "Slot 1" and index 127 is "Slot 128".
	for (auto* p : plugin->getParameters())
		if (p->isAutomatable() && p != plugin->getBypassParameter())
			names.push_back(p->getName(100));
	ASSERT_EQ(names.size(), 128u);
	for (int i = 0; i < 128; ++i)
		EXPECT_EQ(names[static_cast<size_t>(i)], "Slot " + juce::String(i + 1));
	EXPECT_NE(plugin->getBypassParameter(), nullptr);
}

TEST_F(Vst3Host, WithoutRomEveryBusIsSilentAndMidiPassesUnchanged)
{
	// Buses are enabled before prepareToPlay, so the plug-in is prepared with its final layout:
	// three stereo outputs give the 6 channels.
	ASSERT_TRUE(plugin->enableAllBuses());
	ASSERT_EQ(plugin->getTotalNumOutputChannels(), 6);
	plugin->prepareToPlay(48000.0, 512);
	EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);
	const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
	juce::AudioBuffer<float> buffer(channels, 512);

	// Note events: VST3 carries controllers as parameter changes, whose
	// position JUCE's hosting does not keep.
	struct Event { juce::MidiMessage message; int position; };
	// Positions 0 and 511 are the first and last samples of a 512-sample block. The events stand
	// in time order, because the comparison below goes by index.
	const Event events[] = {
		{ juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0 },
		{ juce::MidiMessage::noteOn(3, 72, (juce::uint8)12), 200 },
		{ juce::MidiMessage::noteOff(1, 60, (juce::uint8)40), 511 },
	};
	for (int block = 0; block < 4; ++block)
	{
		for (int ch = 0; ch < channels; ++ch)
			juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.5f, 512);
		juce::MidiBuffer midi;
		for (const auto& e : events)
			midi.addEvent(e.message, e.position);

		plugin->processBlock(buffer, midi);

		for (int ch = 0; ch < 6; ++ch)
			EXPECT_EQ(buffer.getMagnitude(ch, 0, 512), 0.0f) << "block " << block << " channel " << ch;
		juce::String got;
		for (const auto meta : midi)
			got << meta.samplePosition << ": " << meta.getMessage().getDescription() << "; ";
		// Must be fatal: with more than three events, events[i++] would read past the array.
		ASSERT_EQ(midi.getNumEvents(), 3) << "block " << block << " " << got;
		size_t i = 0;
		for (const auto meta : midi)
		{
			const auto& want = events[i++];
			EXPECT_EQ(meta.samplePosition, want.position) << got;
			// Comparing the raw bytes covers type, channel, note and velocity at once, the release
			// velocity included. The first event, for example, is 90 3C 64 in hexadecimal.
			EXPECT_EQ(juce::MemoryBlock(meta.data, (size_t)meta.numBytes),
				juce::MemoryBlock(want.message.getRawData(), (size_t)want.message.getRawDataSize()));
		}
	}
	plugin->releaseResources();
}

TEST_F(Vst3Host, StateRoundTripsUnchanged)
{
	juce::MemoryBlock first, second;
	plugin->getStateInformation(first);
	// Two empty states would also compare equal, so the first must hold something.
	ASSERT_GT(first.getSize(), 0u);
	plugin->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
	plugin->getStateInformation(second);
	EXPECT_EQ(first, second);
}

namespace
{
	// The component state inside the JUCE host's own state form (a binary XML
	// with the component's and the controller's states in base64).
	juce::MemoryBlock componentState(juce::AudioPluginInstance& plugin)
	{
		juce::MemoryBlock hostState, bytes;
		plugin.getStateInformation(hostState);
		const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize());
		// A host state that cannot be parsed, or has no component entry, gives an empty block.
		// Callers notice it by size or by startsWithShellState.
		if (xml == nullptr || xml->getChildByName("IComponent") == nullptr)
			return {};
		bytes.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText());
		return bytes;
	}

	void setComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes)
	{
		// The plug-in's present state serves as the template: only the component's text is
		// swapped, and the rest goes back as it was. An ASSERT here leaves this helper only, not
		// the calling test.
		juce::MemoryBlock hostState;
		plugin.getStateInformation(hostState);
		auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize());
		ASSERT_NE(xml, nullptr);
		// The old text has to go first, or getAllSubText would later return the old and new
		// encodings joined together.
		xml->getChildByName("IComponent")->deleteAllTextElements();
		xml->getChildByName("IComponent")->addTextElement(bytes.toBase64Encoding());
		juce::MemoryBlock crafted;
		juce::AudioProcessor::copyXmlToBinary(*xml, crafted);
		plugin.setStateInformation(crafted.getData(), (int)crafted.getSize());
	}

	// The wrapper's private-data section ends a component state: an 8-byte
	// length, then "JUCEPrivateData".
	constexpr size_t privateTrailer = 8 + 15;

	juce::MemoryBlock withPrivateLength(juce::MemoryBlock bytes, juce::uint64 length)
	{
		// Index of the first length byte, 23 bytes before the end. The block must be at least that
		// long, or the unsigned subtraction wraps. It is a by-value copy, so the caller's state
		// stays intact.
		const auto at = bytes.getSize() - privateTrailer;
		// Written lowest byte first: 0x7FFFFFFF becomes FF FF FF 7F 00 00 00 00.
		for (size_t i = 0; i < 8; ++i)
			static_cast<juce::uint8*>(bytes.getData())[at + i] = static_cast<juce::uint8>(length >> (8 * i));
		return bytes;
	}

	// The shell's own state: a value tree of type "ORVIK" at the start.
	bool startsWithShellState(const juce::MemoryBlock& bytes)
	{
		// The 6 bytes are the five letters and their terminating zero, so a longer type name with
		// the same beginning does not match.
		return bytes.getSize() > 6 && std::memcmp(bytes.getData(), "ORVIK", 6) == 0
			&& juce::ValueTree::readFromData(bytes.getData(), bytes.getSize()).getType().toString() == "ORVIK";
	}

	void processesFiniteBlocks(juce::AudioPluginInstance& plugin)
	{
		const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
		juce::AudioBuffer<float> buffer(channels, 256);
		for (int block = 0; block < 3; ++block)
		{
			// Cleared each time, because the buffer still holds the previous block's output, which
			// would otherwise be fed back as input.
			buffer.clear();
			juce::MidiBuffer midi;
			plugin.processBlock(buffer, midi);
			for (int ch = 0; ch < plugin.getTotalNumOutputChannels(); ++ch)
				for (int i = 0; i < 256; ++i)
					ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
		}
	}
}

TEST_F(Vst3Host, DamagedComponentStatesAreSurvived)
{
	plugin->prepareToPlay(48000.0, 256);
	const auto own = componentState(*plugin);
	// withPrivateLength relies on this length.
	ASSERT_GT(own.getSize(), privateTrailer);
	ASSERT_TRUE(startsWithShellState(own));

	struct Case { const char* what; juce::MemoryBlock bytes; };
	// The lengths probe number conversions. 2^32 - 1000 reads as -1000 once cut to a signed 32-bit
	// value, while juce::uint64(-1000) is 2^64 - 1000. The size + 1 case claims one byte more than
	// the whole state holds.
	const Case cases[] = {
		{ "private length 0x7FFFFFFF", withPrivateLength(own, 0x7fffffffu) },
		{ "private length 2^32 - 1000", withPrivateLength(own, 0xffffffffull + 1 - 1000) },
		{ "private length -1000", withPrivateLength(own, juce::uint64(-1000)) },
		{ "private length of the state's size + 1", withPrivateLength(own, own.getSize() + 1) },
		{ "private length 0", withPrivateLength(own, 0) },
		{ "only the private-data mark", juce::MemoryBlock("JUCEPrivateData", 15) },
		{ "empty", juce::MemoryBlock() },
	};
	// All cases go through the same instance without a reload, so harm done by one state would
	// also show in the cases after it. After each, the plug-in must still process and write a
	// state of its own.
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		setComponentState(*plugin, c.bytes);
		processesFiniteBlocks(*plugin);
		EXPECT_TRUE(startsWithShellState(componentState(*plugin)));
	}
	plugin->releaseResources();
}

TEST_F(Vst3Host, BypassRoundTripsWithTheState)
{
	auto* bypass = plugin->getBypassParameter();
	ASSERT_NE(bypass, nullptr);
	plugin->prepareToPlay(48000.0, 256);

	bypass->setValueNotifyingHost(1.0f);
	processesFiniteBlocks(*plugin);   // host parameter changes arrive with a block
	const auto bypassed = componentState(*plugin);
	bypass->setValueNotifyingHost(0.0f);
	processesFiniteBlocks(*plugin);
	const auto playing = componentState(*plugin);
	// If both states were equal, the comparisons after loading them would prove nothing.
	EXPECT_NE(bypassed, playing);

	// Bypass is off at this point, so a value of 0.5 or more can only come from the loaded state.
	// The second half below does the reverse.
	setComponentState(*plugin, bypassed);
	EXPECT_GE(bypass->getValue(), 0.5f);
	processesFiniteBlocks(*plugin);
	EXPECT_EQ(componentState(*plugin), bypassed);

	setComponentState(*plugin, playing);
	EXPECT_LT(bypass->getValue(), 0.5f);
	EXPECT_EQ(componentState(*plugin), playing);
	plugin->releaseResources();
}

int main(int argc, char** argv)
{
	::testing::InitGoogleTest(&argc, argv);
	// The plug-in reads the settings and looks for ROMs in its user's folders:
	// a fresh home without any.
	const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("orvik-host-home", "", false);
	// getNonexistentChildFile only picks a free name. This call creates the home folder along with
	// .config.
	home.getChildFile(".config").createDirectory();
	::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
	::setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
	// InitGoogleTest has already removed its own flags from argv, so the bundle path is argv[1]
	// even when a filter is given.
	if (argc < 2)
	{
		std::fprintf(stderr, "usage: %s <path to pelago-vx.vst3>\n", argv[0]);
		return 2;
	}
	g_bundlePath = argv[1];
	// The result is kept so that the temporary home can be removed before returning.
	const int result = RUN_ALL_TESTS();
	home.deleteRecursively();
	return result;
}
