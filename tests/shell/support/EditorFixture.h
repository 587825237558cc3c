#pragma once
// What the shell editor's tests share: JUCE's GUI runtime for the whole
// binary, the registry with one test machine as "virusc" (labelled like the
// Virus C's firmware, making a TestEditor sized like the Virus C's editor),
// a fresh home per test, a message-loop pump, a settable clock, and a fake
// xdg-open first on PATH that logs each argument it gets on a line of its own.

#include "support/FreshHome.h"
#include "support/TestMachine.h"

#include "shell/Machines.h"
#include "shell/OrvikProcessor.h"
#include "shell/Settings.h"
#include "shell/editor/Launcher.h"
#include "shell/editor/OrvikEditor.h"
#include "shell/updates/Site.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvik::test
{
	inline std::int64_t& clockValue()
	{
		static std::int64_t value = 1'800'000'000'000;
		return value;
	}
	inline std::int64_t testClock() { return clockValue(); }

	inline void pump(int ms = 50)
	{
		juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
	}

	// The one machine of these binaries: the test machine as "virusc", its
	// required ROM labelled "Firmware ROM" and its artwork places like the
	// Virus C's.
	inline MachineInfo editorTestMachine()
	{
		MachineInfo info = testMachineInfo("virusc", placesArtwork());
		info.roms[0].label = "Firmware ROM";
		return info;
	}

	class EditorEnvironment : public ::testing::Environment
	{
	public:
		void SetUp() override
		{
			registerOnce();
			gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
		}
		void TearDown() override { gui.reset(); }

		static void registerOnce()
		{
			static const bool done = [] {
				std::vector<MachineInfo> entries;
				entries.push_back(editorTestMachine());
				return orvik::testing::setMachines(std::move(entries));
			}();
			(void) done;
		}

	private:
		std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
	};

	// A fake xdg-open in a folder put first on PATH for the test's life.
	class FakeOpener
	{
	public:
		explicit FakeOpener(const juce::File& folder) : dir(folder)
		{
			dir.createDirectory();
			const auto script = dir.getChildFile("xdg-open");
			script.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + log().getFullPathName()
				+ "\"; done\nprintf '%s\\n' '--end--' >> \"" + log().getFullPathName() + "\"\n", false, false, "\n");
			script.setExecutePermission(true);
			if (const char* path = std::getenv("PATH"))
				savedPath = path;
			::setenv("PATH", (dir.getFullPathName().toStdString() + ":" + savedPath).c_str(), 1);
		}
		~FakeOpener() { ::setenv("PATH", savedPath.c_str(), 1); }

		juce::File log() const { return dir.getChildFile("log"); }

		// The logged lines once the helper has written its end marker.
		juce::StringArray waitForCall(int ms = 5000) const
		{
			const auto start = juce::Time::getMillisecondCounter();
			while (!log().loadFileAsString().contains("--end--") && juce::Time::getMillisecondCounter() - start < static_cast<juce::uint32>(ms))
				juce::Thread::sleep(10);
			juce::StringArray lines;
			lines.addLines(log().loadFileAsString());
			lines.removeEmptyStrings(false);
			return lines;
		}

		juce::File dir;

	private:
		std::string savedPath;
	};

	// Every test: a fresh home, the test clock, the machine with its editor.
	class EditorTest : public ::testing::Test
	{
	protected:
		EditorTest()
		{
			testMachineOptions() = {};
			testMachineOptions().withEditor = true;
			orvik::updates::testing::reset();
			orvik::updates::testing::setClock(&testClock);
			clockValue() = 1'800'000'000'000;
		}
		~EditorTest() override
		{
			pump(10);
			orvik::updates::testing::reset();
			testMachineOptions() = {};
		}

		const MachineInfo& machine() const { return machines().front(); }
		juce::File roms() const { return defaultRomFolder(); }
		void writeRoms(bool optionalToo = true)
		{
			writeRequiredRom(roms(), "test.bin");
			if (optionalToo)
				writeOptionalRom(roms(), "extra.bin");
		}

		FreshHome fresh;
	};

	template <typename T>
	T* findChild(juce::Component& root, const juce::String& id)
	{
		if (root.getComponentID() == id)
			if (auto* t = dynamic_cast<T*>(&root))
				return t;
		for (auto* child : root.getChildren())
			if (auto* found = findChild<T>(*child, id))
				return found;
		return nullptr;
	}
}
