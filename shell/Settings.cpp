#include "shell/Settings.h"

#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace orvik
{
	namespace
	{
		juce::PropertiesFile::Options settingsOptions()
		{
			juce::PropertiesFile::Options options;
			options.applicationName = "Orvik";
			options.filenameSuffix = ".settings";
			options.folderName = "Orvik";
			options.osxLibrarySubFolder = "Application Support";
			options.storageFormat = juce::PropertiesFile::storeAsXML;
			options.millisecondsBeforeSaving = 3000;
			options.commonToAllUsers = false;
			options.ignoreCaseOfKeyNames = false;
			options.processLock = nullptr;
			return options;
		}

		juce::File settingsFile()
		{
			return settingsFolder().getChildFile("Orvik.settings");
		}

		juce::String folderKey(const MachineInfo& info)
		{
			return "romFolder." + info.id;
		}

		juce::String promptKey(const MachineInfo& info)
		{
			return "romPromptAnswered." + info.id;
		}

		// The lock that other processes see. Its name carries the user id so
		// that two users on one machine do not wait for each other.
		juce::String lockName()
		{
			return "Orvik.settings." + juce::String(static_cast<juce::int64>(::getuid())) + ".lock";
		}
	}

	juce::File absoluteFolder(const juce::String& path)
	{
		if (!path.startsWithChar('/'))
			return {};
		return juce::File(path);
	}

	juce::File settingsFolder()
	{
		if (const char* xdg = std::getenv("XDG_CONFIG_HOME"))
			if (const auto folder = absoluteFolder(juce::String::fromUTF8(xdg)); folder != juce::File())
				return folder.getChildFile("Orvik");

		juce::File home;
		if (const char* env = std::getenv("HOME"))
			home = absoluteFolder(juce::String::fromUTF8(env));
		if (home == juce::File())
			home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
		return home.getChildFile(".config").getChildFile("Orvik");
	}

	std::unique_ptr<juce::PropertiesFile> openSettings()
	{
		return std::make_unique<juce::PropertiesFile>(settingsFile(), settingsOptions());
	}

	void changeSettings(const std::function<void(juce::PropertiesFile&)>& change)
	{
		// fcntl locks belong to the process, not to the thread, and closing
		// any descriptor of the lock file drops them: threads of this process
		// are kept apart by the mutex, which is therefore taken first.
		static std::mutex inProcess;
		const std::lock_guard<std::mutex> guard(inProcess);

		juce::InterProcessLock betweenProcesses(lockName());
		// A lock that cannot be had (no writable temporary folder) must not
		// cost the user the change: it is then made unserialised.
		const bool locked = betweenProcesses.enter();

		{
			auto settings = openSettings();
			change(*settings);
			settings->saveIfNeeded();
		}

		if (locked)
			betweenProcesses.exit();
	}

	juce::File defaultRomFolder()
	{
		return settingsFolder().getChildFile("ROMs");
	}

	juce::File globalRomFolder(const juce::PropertiesFile& settings)
	{
		const auto folder = absoluteFolder(settings.getValue("romFolder"));
		return folder != juce::File() ? folder : defaultRomFolder();
	}

	juce::File romFolder(const MachineInfo& info)
	{
		const auto settings = openSettings();
		const auto folder = absoluteFolder(settings->getValue(folderKey(info)));
		return folder != juce::File() ? folder : globalRomFolder(*settings);
	}

	void setRomFolder(const MachineInfo& info, const juce::File& folder)
	{
		changeSettings([&](juce::PropertiesFile& settings) {
			settings.setValue("romFolder", folder.getFullPathName());
			settings.setValue(folderKey(info), folder.getFullPathName());
		});
	}

	void pinRomFolder(const MachineInfo& info, const juce::File& folder)
	{
		changeSettings([&](juce::PropertiesFile& settings) {
			if (!settings.containsKey(folderKey(info)))
				settings.setValue(folderKey(info), folder.getFullPathName());
		});
	}

	bool romPromptAnswered(const MachineInfo& info)
	{
		return openSettings()->getBoolValue(promptKey(info), false);
	}

	void setRomPromptAnswered(const MachineInfo& info, bool answered)
	{
		changeSettings([&](juce::PropertiesFile& settings) {
			settings.setValue(promptKey(info), answered);
		});
	}
}
