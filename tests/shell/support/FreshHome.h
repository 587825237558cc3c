#pragma once
// A fresh temporary folder standing in for the user's home and configuration
// folder: each test that touches the settings file or a ROM folder gets its
// own, so no test reads the developer's real settings or another test's.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace orvik::test
{
	class FreshHome
	{
	public:
		FreshHome()
		{
			root = juce::File::getSpecialLocation(juce::File::tempDirectory)
				.getNonexistentChildFile("orvik-home", "", false);
			EXPECT_TRUE(root.createDirectory());
			saveEnv("HOME", savedHome);
			saveEnv("XDG_CONFIG_HOME", savedConfig);
			::setenv("HOME", home().getFullPathName().toRawUTF8(), 1);
			::setenv("XDG_CONFIG_HOME", config().getFullPathName().toRawUTF8(), 1);
			home().createDirectory();
			config().createDirectory();
		}

		~FreshHome()
		{
			restoreEnv("HOME", savedHome);
			restoreEnv("XDG_CONFIG_HOME", savedConfig);
			root.deleteRecursively(false);
		}

		FreshHome(const FreshHome&) = delete;
		FreshHome& operator=(const FreshHome&) = delete;

		juce::File home() const { return root.getChildFile("home"); }
		juce::File config() const { return root.getChildFile("config"); }
		// A scratch folder beside home and config, for ROM folders.
		juce::File scratch(const juce::String& name) const { return root.getChildFile(name); }

		juce::File root;

	private:
		static void saveEnv(const char* name, std::optional<std::string>& into)
		{
			if (const char* value = std::getenv(name))
				into = value;
		}

		static void restoreEnv(const char* name, const std::optional<std::string>& value)
		{
			if (value)
				::setenv(name, value->c_str(), 1);
			else
				::unsetenv(name);
		}

		std::optional<std::string> savedHome;
		std::optional<std::string> savedConfig;
	};
}
