#pragma once
// What the popover and overlay tests share: the registry with the ROM
// prompt's machine as "virusc" (a required ROM and two optional ones), the
// default machine's own ROM and artwork records as "retro", and the plain
// test machine as "other"; a fresh home and the test clock per test; the
// texts a piece draws; ROM images written by size.

#include "support/EditorFixture.h"

#include "shell/editor/Paragraph.h"

namespace orvik::test
{
	class PopoverEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			static const bool done = [] {
				std::vector<MachineInfo> entries;
				entries.push_back(promptMachineInfo("virusc"));
				entries.push_back(defaultRecordsMachineInfo("retro"));
				entries.push_back(testMachineInfo("other"));
				return orvik::testing::setMachines(std::move(entries));
			}();
			(void) done;
			gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
		}
		void TearDown() override { gui.reset(); }

	private:
		std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
	};

	inline void writeImage(const juce::File& file, int64_t size)
	{
		const auto bytes = romImage(size);
		file.getParentDirectory().createDirectory();
		ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
	}

	// The paragraphs a component draws, in drawing order.
	inline juce::StringArray drawnTexts(juce::Component& c)
	{
		juce::StringArray texts;
		paragraphSink() = &texts;
		juce::Image image(juce::Image::ARGB, std::max(c.getWidth(), 1), std::max(c.getHeight(), 1), true);
		juce::Graphics g(image);
		c.paintEntireComponent(g, true);
		paragraphSink() = nullptr;
		return texts;
	}

	class PopoverTest : public ::testing::Test
	{
	protected:
		PopoverTest()
		{
			testMachineOptions() = {};
			testMachineOptions().withEditor = true;
			orvik::updates::testing::reset();
			orvik::updates::testing::setClock(&testClock);
			clockValue() = 1'800'000'000'000;
		}
		~PopoverTest() override
		{
			pump(10);
			orvik::updates::testing::reset();
			testMachineOptions() = {};
		}

		static const MachineInfo& prompt() { return *findMachine("virusc"); }
		juce::File roms() const { return defaultRomFolder(); }
		// The prompt machine's required ROM, and the optional ones on request.
		void writePromptRoms(bool opt = false, bool lite = false)
		{
			writeImage(roms().getChildFile("main.bin"), mainRomSize);
			if (opt)
				writeImage(roms().getChildFile("Opt.BIN"), optRomSize);
			if (lite)
				writeImage(roms().getChildFile("lite.rom"), liteRomSize);
		}
		static juce::String setting(const juce::String& key) { return openSettings()->getValue(key, "(absent)"); }
		static void store(const juce::String& key, const juce::String& value)
		{
			changeSettings([&](juce::PropertiesFile& s) { s.setValue(key, value); });
		}

		FreshHome fresh;
	};

	// Counts the change messages a shell sends.
	struct ChangeCounter : juce::ChangeListener
	{
		explicit ChangeCounter(juce::ChangeBroadcaster& b) : source(b) { source.addChangeListener(this); }
		~ChangeCounter() override { source.removeChangeListener(this); }
		void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
		juce::ChangeBroadcaster& source;
		int count = 0;
	};
}
