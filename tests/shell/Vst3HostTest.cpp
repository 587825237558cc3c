// Loads the built pelago-vx.vst3 bundle through JUCE's VST3 hosting, as a DAW
// would, and checks what the plug-in shows a host: its name and buses, silent
// blocks and MIDI passed through.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
	juce::String g_bundlePath;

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
			description = *found[0];

			juce::String error;
			plugin = format.createInstanceFromDescription(description, 48000.0, 256, error);
			ASSERT_NE(plugin, nullptr) << error;
		}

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
	const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
	juce::AudioBuffer<float> buffer(channels, 256);

	for (int block = 0; block < 8; ++block)
	{
		for (int ch = 0; ch < channels; ++ch)
			for (int i = 0; i < 256; ++i)
				buffer.setSample(ch, i, 0.5f);

		juce::MidiBuffer midi;
		if (block == 2)
			midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 17);

		plugin->processBlock(buffer, midi);

		for (int ch = 0; ch < plugin->getTotalNumOutputChannels(); ++ch)
			EXPECT_EQ(buffer.getMagnitude(ch, 0, 256), 0.0f) << "block " << block << " channel " << ch;

		if (block == 2)
		{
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

int main(int argc, char** argv)
{
	::testing::InitGoogleTest(&argc, argv);
	if (argc < 2)
	{
		std::fprintf(stderr, "usage: %s <path to pelago-vx.vst3>\n", argv[0]);
		return 2;
	}
	g_bundlePath = argv[1];
	return RUN_ALL_TESTS();
}
