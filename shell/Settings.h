#pragma once
// The settings file that every instance of the system shares (the standalone
// program and every plug-in instance in every host): the ROM folders, the ROM
// prompt's answers, the update check's switch, time and data, the what's-new
// notice's memory and the last state file.
//
// Settings are never cached. Every read opens the file afresh
// (openSettings) and drops it right after; every write goes through
// changeSettings, which serialises writers of this process and of every other
// process, re-reads the file under that lock, applies the change and saves
// before letting go. Without that, two writers that opened the file at the
// same time would each write back what they read and the later save would
// drop the other's change. Callable from any thread.
//
// Folder paths stored in the file count only when absolute (starting with
// "/"); anything else reads like an absent key.

#include "shell/MachineInfo.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

namespace orvik
{
	// A new instance read from disk now; the caller owns it. Readers only:
	// a change made on it is not serialised against other writers.
	std::unique_ptr<juce::PropertiesFile> openSettings();

	// The one writer: under the settings lock, opens the file, lets `change`
	// set or remove values, saves if anything changed.
	void changeSettings(const std::function<void(juce::PropertiesFile&)>& change);

	// "ROMs" in the settings folder; not created here.
	juce::File defaultRomFolder();

	// "romFolder" when it holds an absolute path, else defaultRomFolder().
	juce::File globalRomFolder(const juce::PropertiesFile& settings);

	// "romFolder." + id when absolute, else globalRomFolder.
	juce::File romFolder(const MachineInfo& info);

	// Sets both "romFolder" and "romFolder." + id.
	void setRomFolder(const MachineInfo& info, const juce::File& folder);

	// Sets "romFolder." + id only when that key does not exist at all (an
	// empty value counts as existing), so a machine whose files were found in
	// a folder stays there when "romFolder" later moves.
	void pinRomFolder(const MachineInfo& info, const juce::File& folder);

	bool romPromptAnswered(const MachineInfo& info);
	void setRomPromptAnswered(const MachineInfo& info, bool answered);

	// The folder holding the settings file: $XDG_CONFIG_HOME/Orvik when that
	// is absolute, else ~/.config/Orvik.
	juce::File settingsFolder();

	// A path text as a folder, or an empty File when it is not absolute.
	juce::File absoluteFolder(const juce::String& path);
}
