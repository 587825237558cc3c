// The shared settings file: where it lives, how the ROM folder keys resolve,
// and that writers from several threads and processes never drop each
// other's keys.
#include "shell/Settings.h"
#include "support/FreshHome.h"
#include "support/SpawnSelf.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
	// Only the id is filled in, since the per-machine keys in these tests are built from it, as in
	// "romFolder.virusc".
	orvik::MachineInfo machine(const char* id)
	{
		orvik::MachineInfo info;
		info.id = id;
		return info;
	}

	// Writes a key as another writer would: straight into the file.
	void writeRaw(const juce::String& key, const juce::String& value)
	{
		orvik::changeSettings([&](juce::PropertiesFile& s) { s.setValue(key, value); });
	}

	class Settings : public ::testing::Test
	{
	protected:
		// GoogleTest builds a new fixture object for each test, so no test sees settings left by
		// another.
		orvik::test::FreshHome fresh;
		orvik::MachineInfo virusc = machine("virusc");
	};
}

TEST_F(Settings, FileLiesInTheConfigFolder)
{
	const auto expected = fresh.config().getChildFile("Orvik/Orvik.settings");
	EXPECT_EQ(orvik::openSettings()->getFile(), expected);

	// Makes a real write, so that the checks below can see where the file lands on disk.
	orvik::setRomPromptAnswered(virusc, true);
	EXPECT_TRUE(expected.existsAsFile());
	EXPECT_FALSE(fresh.home().getChildFile("Orvik").exists()) << "JUCE's own Linux rule must not be used";
}

TEST_F(Settings, ConfigFolderFallsBackToHomeDotConfig)
{
	// The cast gives the list a single element type; a bare nullptr beside string literals would
	// not deduce. The XDG rules treat an empty variable like an unset one and ignore a relative
	// path, so all three cases end in ~/.config.
	for (const char* xdg : { static_cast<const char*>(nullptr), "", "relative/config" })
	{
		if (xdg == nullptr)
			::unsetenv("XDG_CONFIG_HOME");
		else
			::setenv("XDG_CONFIG_HOME", xdg, 1);
		EXPECT_EQ(orvik::openSettings()->getFile(), fresh.home().getChildFile(".config/Orvik/Orvik.settings"))
			<< (xdg ? xdg : "(unset)");
		EXPECT_EQ(orvik::defaultRomFolder(), fresh.home().getChildFile(".config/Orvik/ROMs"));
	}
}

TEST_F(Settings, DefaultsWithoutAFile)
{
	EXPECT_EQ(orvik::defaultRomFolder(), fresh.config().getChildFile("Orvik/ROMs"));
	EXPECT_EQ(orvik::romFolder(virusc), orvik::defaultRomFolder());
	EXPECT_FALSE(orvik::romPromptAnswered(virusc));
	const auto settings = orvik::openSettings();
	EXPECT_TRUE(settings->getBoolValue("updateCheck", true));
	// Reading with a default must not store that default in the file.
	EXPECT_FALSE(settings->containsKey("updateCheck"));
	EXPECT_FALSE(orvik::defaultRomFolder().exists()) << "the default folder is not created by asking for it";
}

TEST_F(Settings, RomFolderKeysResolve)
{
	struct Case
	{
		const char* global;    // null: key absent
		const char* own;       // "romFolder.virusc"; null: key absent
		const char* expected;  // null: the default folder
	};
	// A value counts only if it is an absolute path; "ROMs", "~/ROMs" and "" are passed over, and
	// the tilde is not expanded. The machine's own key is tried first, then the global one, then
	// the default. So "/data/A" with own "C" gives /data/A, and "ROMs" with own "/data/C" gives
	// /data/C.
	const Case cases[] = {
		{ nullptr, nullptr, nullptr },
		{ "ROMs", nullptr, nullptr },
		{ "~/ROMs", nullptr, nullptr },
		{ "", nullptr, nullptr },
		{ "/data/A", nullptr, "/data/A" },
		{ "/data/A", "", "/data/A" },
		{ "/data/A", "C", "/data/A" },
		{ "/data/A", "/data/C", "/data/C" },
		{ nullptr, "/data/C", "/data/C" },
		{ "ROMs", "/data/C", "/data/C" },
	};
	for (const auto& c : cases)
	{
		orvik::changeSettings([&](juce::PropertiesFile& s) {
			// Removes the keys of the previous case; otherwise a null entry would inherit an old
			// value instead of meaning absent.
			s.clear();
			// Null skips the write, while "" stores an empty value, so an absent key and an empty
			// one are tested apart.
			if (c.global)
				s.setValue("romFolder", juce::String(c.global));
			if (c.own)
				s.setValue("romFolder.virusc", juce::String(c.own));
		});
		const auto expected = c.expected ? juce::File(c.expected) : orvik::defaultRomFolder();
		EXPECT_EQ(orvik::romFolder(virusc), expected)
			<< "romFolder=" << (c.global ? c.global : "(absent)") << " own=" << (c.own ? c.own : "(absent)");
		// A machine without its own key follows the global one, whatever is stored for virusc.
		EXPECT_EQ(orvik::romFolder(machine("other")), orvik::globalRomFolder(*orvik::openSettings()));
	}
}

TEST_F(Settings, PinnedFolderStaysWhenTheGlobalOneMoves)
{
	writeRaw("romFolder", "/data/A");
	// Stores the folder under the machine's own key. After the global key moves to /data/B, virusc
	// stays on /data/A and a machine without a pin follows to /data/B.
	orvik::pinRomFolder(virusc, juce::File("/data/A"));
	writeRaw("romFolder", "/data/B");
	EXPECT_EQ(orvik::romFolder(virusc), juce::File("/data/A"));
	EXPECT_EQ(orvik::romFolder(machine("other")), juce::File("/data/B"));

	// A second pin elsewhere changes nothing.
	orvik::pinRomFolder(virusc, juce::File("/data/Z"));
	EXPECT_EQ(orvik::romFolder(virusc), juce::File("/data/A"));
}

TEST_F(Settings, PinLeavesAnExistingEmptyKey)
{
	writeRaw("romFolder", "/data/B");
	writeRaw("romFolder.virusc", "");
	// The pin looks at whether the key exists, not at its value. The empty key therefore stays,
	// and the folder still resolves through the global key to /data/B, not to the pinned /data/A.
	orvik::pinRomFolder(virusc, juce::File("/data/A"));
	const auto settings = orvik::openSettings();
	ASSERT_TRUE(settings->containsKey("romFolder.virusc"));
	// The default "absent" tells a stored empty value from a missing key.
	EXPECT_EQ(settings->getValue("romFolder.virusc", "absent"), "");
	EXPECT_EQ(orvik::romFolder(virusc), juce::File("/data/B"));
}

TEST_F(Settings, SetRomFolderSetsBothKeys)
{
	// An older own folder takes precedence over the global key, so setRomFolder must replace it
	// too; changing only the global key would leave virusc on /data/old.
	writeRaw("romFolder.virusc", "/data/old");
	orvik::setRomFolder(virusc, juce::File("/data/C"));
	const auto settings = orvik::openSettings();
	EXPECT_EQ(settings->getValue("romFolder"), "/data/C");
	EXPECT_EQ(settings->getValue("romFolder.virusc"), "/data/C");
	EXPECT_EQ(orvik::romFolder(machine("other")), juce::File("/data/C"));
}

TEST_F(Settings, PromptAnswerIsStoredAsOneOrZero)
{
	orvik::setRomPromptAnswered(virusc, true);
	EXPECT_TRUE(orvik::romPromptAnswered(virusc));
	EXPECT_EQ(orvik::openSettings()->getValue("romPromptAnswered.virusc"), "1");

	orvik::setRomPromptAnswered(virusc, false);
	EXPECT_FALSE(orvik::romPromptAnswered(virusc));
	const auto settings = orvik::openSettings();
	// False is stored as "0" and the key is not removed, though romPromptAnswered gives false for
	// a missing key as well.
	ASSERT_TRUE(settings->containsKey("romPromptAnswered.virusc"));
	EXPECT_EQ(settings->getValue("romPromptAnswered.virusc"), "0");
	EXPECT_FALSE(orvik::romPromptAnswered(machine("VirusC"))) << "keys are case-sensitive";
}

TEST_F(Settings, KeysOfOtherWritersSurviveAChange)
{
	// A key neither setter below knows about; each of them must carry it over when it rewrites the
	// file.
	writeRaw("latestJson", "{}");
	orvik::setRomFolder(virusc, juce::File("/data/C"));
	orvik::setRomPromptAnswered(virusc, true);
	EXPECT_EQ(orvik::openSettings()->getValue("latestJson"), "{}");
}

namespace
{
	// The final count expected from each writer, in the thread test and the process test alike.
	constexpr int writesPerWriter = 200;

	// Counts up from what the file holds: a write of the other writer that
	// was made from a stale copy of the file sets this key back, so a lost
	// update shows as a final count below writesPerWriter.
	void writeCounter(const juce::String& key)
	{
		// A missing key reads as 0, so an undisturbed writer ends at exactly 200. If it stores 58
		// and the other writer then saves a copy still holding 57, the next pass stores 58 again
		// and the end is 199. The read belongs inside the changeSettings call, so that it sees the
		// file's current value.
		for (int i = 0; i < writesPerWriter; ++i)
			orvik::changeSettings([&](juce::PropertiesFile& s) { s.setValue(key, s.getIntValue(key) + 1); });
	}
}

TEST_F(Settings, ThreadsWritingAtOnceKeepBothKeys)
{
	std::thread a([] { writeCounter("threadA"); });
	std::thread b([] { writeCounter("threadB"); });
	// Both writers must have finished before the file is opened for the final counts.
	a.join();
	b.join();
	const auto settings = orvik::openSettings();
	EXPECT_EQ(settings->getIntValue("threadA"), writesPerWriter);
	EXPECT_EQ(settings->getIntValue("threadB"), writesPerWriter);
}

// The child half of the two-process test: runs only when a parent started
// this binary with ORVIK_SETTINGS_WRITER set to the key to write.
TEST(SettingsWriterProcess, WritesItsKey)
{
	// A plain TEST without FreshHome: the child has to write to the settings file of the parent's
	// temporary home, not to one of its own. In an ordinary run the variable is unset and the skip
	// keeps the test from writing any counters.
	const char* key = std::getenv("ORVIK_SETTINGS_WRITER");
	if (key == nullptr)
		GTEST_SKIP() << "started by ProcessesWritingAtOnceKeepBothKeys";
	writeCounter(key);
}

TEST_F(Settings, ProcessesWritingAtOnceKeepBothKeys)
{
	// Both children are started before either result is asked for, so that their writes can
	// overlap.
	const pid_t a = orvik::test::spawnSelf("SettingsWriterProcess.WritesItsKey", { "ORVIK_SETTINGS_WRITER=processA" });
	const pid_t b = orvik::test::spawnSelf("SettingsWriterProcess.WritesItsKey", { "ORVIK_SETTINGS_WRITER=processB" });
	// Non-fatal, so that the second child is still checked when the first one fails.
	EXPECT_TRUE(orvik::test::childSucceeded(a));
	EXPECT_TRUE(orvik::test::childSucceeded(b));
	const auto settings = orvik::openSettings();
	EXPECT_EQ(settings->getIntValue("processA"), writesPerWriter);
	EXPECT_EQ(settings->getIntValue("processB"), writesPerWriter);
}
