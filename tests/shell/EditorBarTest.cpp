// The Bar: its pills' places, the update pill from stored release data, the
// process-wide checker and the daily check, and a check cut short when the
// last Bar goes.
#include "support/EditorFixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

// POSIX leaves it to the program to declare this variable; posix_spawnp needs it to pass the
// environment on to the child.
extern char** environ;

using orvik::OrvikEditor;
using orvik::test::clockValue;
using orvik::test::pump;

namespace
{
	// One day in milliseconds: 24 * 60 * 60 * 1000.
	constexpr std::int64_t day = 86'400'000;

	class EditorBar : public orvik::test::EditorTest
	{
	protected:
		// Builds a Bar with no status text whose update callback raises updates. The size is set
		// here because the expected pill positions are worked out for a width of 1224.
		std::unique_ptr<OrvikEditor::Bar> makeBar(OrvikProcessor& shell)
		{
			auto bar = std::make_unique<OrvikEditor::Bar>(shell, juce::String(), 0, nullptr, [this] { ++updates; });
			bar->setSize(1224, 32);
			return bar;
		}

		static void store(const char* key, const juce::String& value)
		{
			orvik::changeSettings([&](juce::PropertiesFile& s) { s.setValue(key, value); });
		}
		// The fallback text tells a key that was never written from one that holds an empty value.
		static juce::String setting(const char* key) { return orvik::openSettings()->getValue(key, "(absent)"); }

		// Gives up after 500 waits of 10 ms, about 5 seconds, so a check that hangs cannot block
		// the test run for good.
		static void waitForCheckToEnd(orvik::updates::Checker& checker)
		{
			for (int i = 0; i < 500 && checker.isThreadRunning(); ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}

		int updates = 0;
	};

	// update_server.py in its "stall" mode: accepts and never answers.
	class StallingServer
	{
	public:
		explicit StallingServer(const juce::File& folder) : dir(folder)
		{
			dir.createDirectory();
			const char* root = std::getenv("PELAGO_SOURCE_DIR");
			const auto script = juce::File(juce::String(root != nullptr ? root : "")).getChildFile("tests/shell/support/update_server.py");
			std::vector<std::string> args = { "python3", script.getFullPathName().toStdString(), dir.getFullPathName().toStdString(), "stall",
				"--lifetime", "60" };
			// The pointers lead into the strings of args, which must stay unchanged until the
			// spawn call returns. The closing null marks the end of the list, as the exec family
			// requires.
			std::vector<char*> argv;
			for (auto& a : args)
				argv.push_back(a.data());
			argv.push_back(nullptr);
			// A failed spawn sets pid to 0, which the destructor takes as "no child". Calling kill
			// with 0 would signal the test's own process group.
			if (::posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
				pid = 0;
			// The port file is the sign that the server is ready. After 750 waits of 20 ms, about
			// 15 seconds, the wait ends; without a file, port is 0, which the test asserts
			// against.
			for (int i = 0; i < 750 && !dir.getChildFile("port").existsAsFile(); ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			port = dir.getChildFile("port").loadFileAsString().getIntValue();
		}
		~StallingServer()
		{
			if (pid > 0)
			{
				::kill(pid, SIGTERM);
				// Waiting after the signal collects the child's exit status, so no zombie process
				// remains.
				int status = 0;
				::waitpid(pid, &status, 0);
			}
		}
		bool connected(double seconds) const
		{
			// Fifty rounds of 20 ms make one second, so connected(5) looks at the log up to 250
			// times.
			for (int i = 0; i < seconds * 50; ++i)
			{
				if (dir.getChildFile("log").loadFileAsString().contains("connect"))
					return true;
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
			return false;
		}

		juce::File dir;
		pid_t pid = 0;
		int port = 0;
	};
}

TEST_F(EditorBar, PillsSitAtTheRightEnd)
{
	writeRoms();
	OrvikProcessor shell;
	auto bar = makeBar(shell);
	// The pills are laid out from the right: 6 pixels of margin (1224 - 1218), then gaps of 8. The
	// left-most starts at 1017, so pillsLeft is 1017 - 8 = 1009.
	EXPECT_EQ(bar->aboutButton.getBounds(), juce::Rectangle<int>(1154, 4, 64, 24));
	EXPECT_EQ(bar->stateButton.getBounds(), juce::Rectangle<int>(1082, 4, 64, 24));
	EXPECT_EQ(bar->romsButton.getBounds(), juce::Rectangle<int>(1017, 4, 57, 24));
	EXPECT_TRUE(bar->romsButton.isVisible());
	EXPECT_EQ(bar->romsButton.getButtonText(), "ROMs");
	EXPECT_FALSE(bar->updateButton.isVisible());
	EXPECT_EQ(bar->pillsLeft, 1009);
	for (auto* pill : { &bar->aboutButton, &bar->stateButton, &bar->romsButton, &bar->updateButton })
		EXPECT_EQ(pill->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
}

TEST_F(EditorBar, UpdatePillNamesTheStoredRelease)
{
	writeRoms();
	orvik::updates::testing::setWebHost("x.test");
	store("updateCheckedAt", juce::String(clockValue()));  // no check is due
	store("latestJson", R"({"version":"0.2.0","url":"https://x.test/r"})");
	OrvikProcessor shell;
	auto bar = makeBar(shell);
	EXPECT_TRUE(bar->updateButton.isVisible());
	EXPECT_EQ(bar->updateButton.getButtonText(), "pelago-vx 0.2.0 is out");
	// The update pill ends where pillsLeft stood before, 822 + 187 = 1009, and moves that limit to
	// 822 - 8 = 814.
	EXPECT_EQ(bar->updateButton.getBounds(), juce::Rectangle<int>(822, 4, 187, 24));
	EXPECT_EQ(bar->updateButton.style, orvik::Pill::tinted);
	EXPECT_EQ(bar->pillsLeft, 814);
	// triggerClick only posts the click, so the callback runs during pump().
	bar->updateButton.triggerClick();
	pump();
	EXPECT_EQ(updates, 1);

	// New data arrives: every Bar listening hears it once and refreshes.
	auto second = makeBar(shell);
	store("latestJson", R"({"version":"0.3.0","url":"https://x.test/r"})");
	// The synchronous form calls the listeners before it returns, so no pump() is needed. The
	// second Bar reacts as well because both listen to the same checker.
	bar->checker->sendSynchronousChangeMessage();
	EXPECT_EQ(bar->updateButton.getButtonText(), "pelago-vx 0.3.0 is out");
	EXPECT_EQ(second->updateButton.getButtonText(), "pelago-vx 0.3.0 is out");
	EXPECT_EQ(updates, 3) << "the notice is due for both Bars";

	// Update checks switched off: no release, no pill.
	store("updateCheck", "0");
	// Storing a setting alone does not notify a Bar, so the refresh is called directly.
	bar->refreshUpdatePill();
	EXPECT_FALSE(bar->updateButton.isVisible());
}

TEST_F(EditorBar, MissingOptionalRomTurnsTheRomsPillAmber)
{
	writeRoms(false);
	OrvikProcessor shell;
	ASSERT_FALSE(shell.missingRoms.empty());
	auto bar = makeBar(shell);
	EXPECT_EQ(bar->romsButton.getButtonText(), juce::String::fromUTF8("Add Extra ROM\xe2\x80\xa6"));
	EXPECT_EQ(bar->romsButton.style, orvik::Pill::tinted);
	EXPECT_EQ(bar->romsButton.colour, orvik::palette::amber);
	// The width follows from the text, so the longer caption widens the pill instead of being cut
	// off.
	EXPECT_EQ(bar->romsButton.getWidth(), orvik::pillWidth(juce::String::fromUTF8("Add Extra ROM\xe2\x80\xa6"), 12.0f, false));
}

TEST_F(EditorBar, StatusHidesTheMissingRomChipUntilItExpires)
{
	writeRoms(false);
	OrvikProcessor shell;
	// Counts exact colour matches to the left of the pills only. The ROMs pill is amber here too
	// and would otherwise be taken for the chip.
	const auto count = [](OrvikEditor::Bar& bar, juce::Colour wanted) {
		const auto image = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
		int n = 0;
		for (int y = 0; y < image.getHeight(); ++y)
			for (int x = 0; x < bar.pillsLeft; ++x)
				n += image.getPixelAt(x, y) == wanted ? 1 : 0;
		return n;
	};
	{
		auto bar = makeBar(shell);
		EXPECT_GT(count(*bar, orvik::palette::amber), 0) << "the chip";
		EXPECT_EQ(count(*bar, orvik::palette::green), 0);
	}
	// This Bar starts with a status and a display time of 40, which pump(200) outlasts. Its timer
	// runs only while the status shows.
	auto bar = std::make_unique<OrvikEditor::Bar>(shell, "Saved.", 40, nullptr, nullptr);
	bar->setSize(1224, 32);
	EXPECT_EQ(count(*bar, orvik::palette::amber), 0) << "no chip while the status shows";
	EXPECT_GT(count(*bar, orvik::palette::green), 0);
	EXPECT_TRUE(bar->isTimerRunning());
	pump(200);
	EXPECT_TRUE(bar->status.isEmpty());
	EXPECT_FALSE(bar->isTimerRunning());
	EXPECT_GT(count(*bar, orvik::palette::amber), 0) << "the chip is back";
}

TEST_F(EditorBar, NarrowBarDropsTheProductAndBadgeFirst)
{
	writeRoms();
	OrvikProcessor shell;
	auto bar = makeBar(shell);
	// The search stops at pillsLeft so that the colours of the pills cannot stand in for the
	// product, badge or title.
	const auto has = [&](juce::Colour wanted) {
		const auto image = bar->createComponentSnapshot(bar->getLocalBounds(), true, 1.0f);
		for (int y = 0; y < image.getHeight(); ++y)
			for (int x = 0; x < std::max(bar->pillsLeft, 0); ++x)
				if (image.getPixelAt(x, y) == wanted)
					return true;
		return false;
	};
	EXPECT_TRUE(has(orvik::palette::accentLight)) << "the product";
	EXPECT_TRUE(has(orvik::palette::accent)) << "the badge";
	EXPECT_TRUE(has(orvik::palette::text)) << "the title";
	bar->setSize(300, 32);
	// The pills take up 1224 - 1009 = 215 pixels from the right edge, which leaves 300 - 215 = 85
	// for the rest.
	ASSERT_LT(bar->pillsLeft, 120);
	EXPECT_FALSE(has(orvik::palette::accentLight));
	EXPECT_FALSE(has(orvik::palette::accent));
	bar->setSize(100, 32);
	// The right margin of 6 still holds: 100 - 6 = 94.
	EXPECT_EQ(bar->aboutButton.getRight(), 94) << "the pills keep their places while they fit";
}

TEST(EditorBarCheck, DueAfterADayOrWhenTheClockWentBack)
{
	struct Case
	{
		std::int64_t now;
		std::int64_t last;
		bool due;
	};
	// Subtracting these extremes from each other would overflow a signed 64-bit integer, so
	// checkDue must get the right answer without relying on the plain difference.
	constexpr auto big = std::numeric_limits<std::int64_t>::max();
	constexpr auto small = std::numeric_limits<std::int64_t>::min();
	const std::int64_t now = 1'800'000'000'000;
	// The first pair marks the border: one millisecond short of a day is not due, a full day is. A
	// last time later than now counts as due at once.
	const Case cases[] = {
		{ now, now - day + 1, false },
		{ now, now - day, true },
		{ now, now, false },
		{ now, now + 1, true },
		{ now, 0, true },
		{ now, small, true },
		{ big, small, true },
		{ small, big, true },
		{ small, small, false },
		{ big, big - day, true },
		{ big, big - day + 1, false },
	};
	for (const auto& c : cases)
		EXPECT_EQ(OrvikEditor::Bar::checkDue(c.now, c.last), c.due) << c.now << " " << c.last;
}

TEST_F(EditorBar, DailyCheckIsStartedOnceADay)
{
	writeRoms();
	OrvikProcessor shell;

	// No update host in this build: nothing starts, nothing is written.
	{
		auto bar = makeBar(shell);
		EXPECT_FALSE(bar->checker->isThreadRunning());
		EXPECT_EQ(setting("updateCheckedAt"), "(absent)");
	}

	orvik::updates::testing::setWebHost("x.test");
	orvik::updates::testing::setCheckAddress("http://127.0.0.1:9/latest.json");  // refused at once
	const std::int64_t start = clockValue();
	{
		auto bar = makeBar(shell);
		// The time is stored when the check starts, not when it succeeds: the address refuses the
		// connection, yet the value is there as soon as the Bar exists.
		EXPECT_EQ(setting("updateCheckedAt"), juce::String(start));
		// A check that is still running keeps another from starting, so each one must end before
		// the next Bar is made.
		waitForCheckToEnd(*bar->checker);
	}
	struct Step
	{
		std::int64_t at;
		const char* stored;  // what "updateCheckedAt" holds afterwards; null: now
	};
	const std::int64_t oneDayLater = start + day;
	const Step steps[] = {
		{ start + 1000, nullptr },  // not due: the first time stays
		{ start + day - 1, nullptr },
		{ oneDayLater, "" },   // due: now
		{ oneDayLater - 5000, "" },  // the clock went back: due again
	};
	juce::String expected = juce::String(start);
	for (const auto& s : steps)
	{
		clockValue() = s.at;
		// Only whether stored is null matters; its text is not compared. From start, the steps
		// expect start twice, then start + day, then start + day - 5000.
		if (s.stored != nullptr)
			expected = juce::String(s.at);
		auto bar = makeBar(shell);
		EXPECT_EQ(setting("updateCheckedAt"), expected) << s.at - start;
		waitForCheckToEnd(*bar->checker);
	}

	// Damaged stored times count as 0; huge ones stop at the limit (a future time).
	for (const char* stored : { "garbage", "99999999999999999999999999", "-99999999999999999999999" })
	{
		store("updateCheckedAt", stored);
		auto bar = makeBar(shell);
		EXPECT_EQ(setting("updateCheckedAt"), juce::String(clockValue())) << stored;
		waitForCheckToEnd(*bar->checker);
	}

	// Switched off: no check however long ago the last one was.
	store("updateCheck", "0");
	store("updateCheckedAt", "0");
	{
		// A last time of 0 would be due, so the unchanged value shows that the switch is tested
		// before the age.
		auto bar = makeBar(shell);
		EXPECT_FALSE(bar->checker->isThreadRunning());
		EXPECT_EQ(setting("updateCheckedAt"), "0");
	}
}

TEST_F(EditorBar, OneCheckerForEveryBar)
{
	writeRoms();
	OrvikProcessor shell;
	// A weak pointer observes the checker without keeping it alive; a shared one here would make
	// the final expectation fail.
	std::weak_ptr<orvik::updates::Checker> seen;
	{
		auto a = makeBar(shell);
		auto b = makeBar(shell);
		OrvikEditor editor(shell);
		EXPECT_EQ(a->checker, b->checker);
		EXPECT_EQ(editor.bar->checker, a->checker);
		EXPECT_EQ(orvik::sharedChecker(), a->checker);
		seen = a->checker;
	}
	EXPECT_TRUE(seen.expired()) << "the checker goes with the last Bar";
}

TEST_F(EditorBar, SecondBarDuringACheckStartsNoOtherAndLastBarEndsItAtOnce)
{
	writeRoms();
	// Declared before the shell and the Bars, so the server is still there, holding the connection
	// open, while they are torn down.
	StallingServer server(fresh.scratch("server"));
	ASSERT_GT(server.port, 0);
	orvik::updates::testing::setWebHost("x.test");
	orvik::updates::testing::setCheckAddress("https://127.0.0.1:" + juce::String(server.port) + "/x/latest.json");
	OrvikProcessor shell;
	auto first = makeBar(shell);
	// Waits until the request has reached the server. Otherwise the Bars might go before the check
	// hangs, and the timing below would prove nothing.
	ASSERT_TRUE(server.connected(5));
	ASSERT_TRUE(first->checker->isThreadRunning());

	// A day later, while the check still hangs: no second check.
	clockValue() += 2 * day;
	auto second = makeBar(shell);
	// By the clock a check is due again, so the old time still being stored shows that the running
	// one held it back.
	EXPECT_EQ(setting("updateCheckedAt"), juce::String(clockValue() - 2 * day));

	// The first Bar goes outside the measured time: the second still holds the checker, so only
	// the next reset destroys it and has to break off the stalled request.
	first.reset();
	const auto before = std::chrono::steady_clock::now();
	second.reset();
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
	EXPECT_LT(seconds, 3.0) << "the checker's destructor cancels the request";
}
