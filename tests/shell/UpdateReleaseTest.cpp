// Reading the stored update data: version order, which release and which
// changes the document names, which page address survives, and when the
// what's-new notice may pop up by itself.
#include "shell/Settings.h"
#include "shell/updates/Release.h"
#include "shell/updates/Site.h"
#include "support/FreshHome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
	using orvik::updates::Release;

	void store(const juce::String& key, const juce::String& value)
	{
		orvik::changeSettings([&](juce::PropertiesFile& s) { s.setValue(key, value); });
	}

	std::string describe(const Release& r)
	{
		std::string out = "version=\"" + r.version.toStdString() + "\" url=\"" + r.url.toStdString() + "\"";
		for (const auto& c : r.changes)
			out += " [" + c.version.toStdString() + ": " + c.notes.joinIntoString("|").toStdString() + "]";
		return out;
	}

	// Works on stored settings alone, with no server and no message loop. The host is set because
	// latestRelease() names nothing without one.
	class UpdateData : public ::testing::Test
	{
	protected:
		UpdateData()
		{
			orvik::updates::testing::reset();
			orvik::updates::testing::setWebHost("x.test");
		}
		~UpdateData() override { orvik::updates::testing::reset(); }

		// Goes through the settings instead of calling the parser, so each case takes the way a
		// downloaded document takes.
		Release readWith(const juce::String& json)
		{
			store("latestJson", json);
			return orvik::updates::latestRelease();
		}

		orvik::test::FreshHome fresh;
	};
}

TEST(UpdateVersions, CompareByNumberedParts)
{
	struct Case
	{
		const char* a;
		const char* b;
		// Whether a is strictly newer than b; equal versions give false in both directions.
		bool newer;
	};
	const Case cases[] = {
		{ "0.2", "0.1.1", true },
		{ "0.1.1", "0.2", false },
		{ "0.1.1", "0.1.1", false },
		{ "", "", false },
		{ "1", "", true },
		{ "", "1", false },
		{ "0.1.10", "0.1.9", true },
		{ "0.1.9", "0.1.10", false },
		{ "0.1.1.0", "0.1.1", false },
		{ "0.1.1", "0.1.1.0", false },
		{ "0.1.1.1", "0.1.1", true },
		{ "2-beta", "1.9", true },
		{ "2-beta", "2", false },
		{ " 0.2 ", "0.1.1", true },
		{ "0..2", "0.0.1", true },
		{ "x.2", "0.1", true },
		{ "1. 2", "1.1", true },
		{ "1.+2", "1.1", true },
		{ "1.-2", "1.0", false },
		{ "1.-2", "1.-3", true },
		// Long digit runs stop at the 64-bit limits instead of wrapping.
		{ "1234567890123456789012345678901234567890", "9", true },
		{ "0.1234567890123456789012345678901234567890", "0.9223372036854775806", true },
		{ "0.1234567890123456789012345678901234567890", "0.9223372036854775807", false },
		{ "18446744073709551617", "2", true },
		{ "0", "-1234567890123456789012345678901234567890", true },
		{ "-1234567890123456789012345678901234567890", "-9223372036854775808", false },
	};
	for (const auto& c : cases)
		EXPECT_EQ(orvik::updates::isNewer(c.a, c.b), c.newer) << "\"" << c.a << "\" over \"" << c.b << "\"";
}

TEST_F(UpdateData, ReleaseWithItsChangesNewestFirst)
{
	// With 0.1.1 as the running version, the kept changes are those above it and not above the
	// release. So 0.1.0 and 0.1.1 fall out as old and 0.3.0 as too new, while 0.1.5 and 0.2.0
	// remain in reverse order. The empty note beside "c" is dropped.
	const auto r = readWith(R"({"plugins":{"pelago-vx":{"version":"0.2.0","url":"https://x.test/r","changes":[)"
		R"({"version":"0.1.0","notes":["a"]},{"version":"0.1.1","notes":["b"]},)"
		R"({"version":"0.1.5","notes":["c",""]},{"version":"0.2.0","notes":["d"]},)"
		R"({"version":"0.3.0","notes":["e"]}]}}})");
	EXPECT_EQ(r.version, "0.2.0");
	EXPECT_EQ(r.url, "https://x.test/r");
	// Fatal on a mismatch, because the lines below index into the list.
	ASSERT_EQ(r.changes.size(), 2u) << describe(r);
	EXPECT_EQ(r.changes[0].version, "0.2.0");
	EXPECT_EQ(r.changes[0].notes, juce::StringArray("d"));
	EXPECT_EQ(r.changes[1].version, "0.1.5");
	EXPECT_EQ(r.changes[1].notes, juce::StringArray("c"));
}

TEST_F(UpdateData, DocumentsAndTheReleaseTheyName)
{
	struct Case
	{
		const char* json;
		const char* expected;  // describe() of the release
	};
	const Case cases[] = {
		// A top-level release object when "plugins" names none for this program.
		{ R"({"version":"0.2.0","url":"https://x.test/t"})", R"(version="0.2.0" url="https://x.test/t")" },
		{ R"({"plugins":{"other":{"version":"0.9"}},"version":"0.2.0","url":"https://x.test/t"})",
			R"(version="0.2.0" url="https://x.test/t")" },
		{ R"({"plugins":{"other":{"version":"0.9"}}})", R"(version="" url="")" },
		{ R"({"plugins":{"pelago-vx":["not","an","object"]},"version":"0.3"})", R"(version="0.3" url="https://x.test")" },
		{ R"({"plugins":{"pelago-vx":"0.9"},"version":"0.3"})", R"(version="0.3" url="https://x.test")" },
		// The running version, or none newer: nothing to tell, changes or not.
		{ R"({"version":"0.1.1","changes":[{"version":"0.1.1","notes":["a"]}]})", R"(version="" url="")" },
		{ R"({"version":"0.1.0"})", R"(version="" url="")" },
		{ R"({"url":"https://x.test/r"})", R"(version="" url="")" },
		{ R"({"version":"0.1.1.1"})", R"(version="0.1.1.1" url="https://x.test")" },
		{ R"({"version":2})", R"(version="2" url="https://x.test")" },
		// Changes listed oldest first come out newest first; equal versions keep their order.
		{ R"({"version":"0.3","changes":[{"version":"0.2","notes":["p"]},{"version":"0.3","notes":["q"]},)"
			R"({"version":"0.2.0","notes":["r"]},{"notes":["no version"]},{"version":"0.1.1","notes":["old"]}]})",
			R"(version="0.3" url="https://x.test" [0.3: q] [0.2: p] [0.2.0: r])" },
		// Notes that are not an array give none; changes that are not an array give no entries.
		{ R"({"version":"0.2","changes":[{"version":"0.2","notes":"text"}]})", R"(version="0.2" url="https://x.test" [0.2: ])" },
		{ R"({"version":"0.2","changes":{"version":"0.2"}})", R"(version="0.2" url="https://x.test")" },
		{ R"({"version":"0.2","changes":[{"version":"0.2","notes":[1,"",true,"x"]}]})",
			R"(version="0.2" url="https://x.test" [0.2: 1|1|x])" },
		// Not a document: nothing.
		{ "", R"(version="" url="")" },
		{ "{\"version\":\"0.2\"", R"(version="" url="")" },
		{ "[{\"version\":\"0.2\"}]", R"(version="" url="")" },
		{ "not json", R"(version="" url="")" },
	};
	for (const auto& c : cases)
		EXPECT_EQ(describe(readWith(c.json)), c.expected) << c.json;
}

TEST_F(UpdateData, OnlyPagesOnTheProjectsSiteAreKept)
{
	// The part before the repeated letters has 15 characters, so the whole address has exactly
	// 2048, the longest one kept. One more letter makes 2049 and is refused.
	const juce::String longPath = "https://x.test/" + juce::String::repeatedString("a", 2048 - 15);
	struct Case
	{
		juce::String url;
		bool kept;
	};
	// After the host the address may end or go on with "/" or "?". A longer host name, user data
	// or a port is refused, even where the text begins with the right host. A percent sign needs
	// two hex digits after it. Scheme and host match in either case, and a kept address keeps its
	// own spelling.
	const Case cases[] = {
		{ "https://x.test/r", true },
		{ "HTTPS://X.TEST/r", true },
		{ "https://x.test", true },
		{ "https://x.test?from=app#notes", true },
		{ "https://x.test/a%20b/%7Eme/-._~:@!$&'()*+,;=[]", true },
		{ longPath, true },
		{ longPath + "a", false },
		{ "http://x.test/r", false },
		{ "https://other.test/r", false },
		{ "https://x.test/a b", false },
		{ "https://x.test.other.test/r", false },
		{ "https://x.test@other.test/r", false },
		{ "https://user@x.test/r", false },
		{ "https://x.test:8443/r", false },
		{ "https://x.test\\@other.test/r", false },
		{ "https:///x.test/r", false },
		{ "https://x.test/%4", false },
		{ "https://x.test/%", false },
		{ "https://x.test/%zz", false },
		{ "https://x.test/\"quoted\"", false },
		{ "https://x.test/<b>", false },
		{ "https://x.test/{a}|^`", false },
		{ "https://x.test/\tr", false },
		{ "https://x.test/r\nLocation: y", false },
		{ juce::String::fromUTF8("https://x.test/caf\xc3\xa9"), false },
		{ "/r", false },
		{ "x.test/r", false },
		{ "javascript:alert(1)", false },
		{ "file:///etc/passwd", false },
	};
	for (const auto& c : cases)
	{
		// Building the document as an object lets the JSON writer escape quotes, backslashes and
		// line breaks in the addresses. The var below takes over the reference-counted object, so
		// nothing deletes it here.
		auto doc = new juce::DynamicObject();
		doc->setProperty("version", "0.2");
		doc->setProperty("url", c.url);
		const auto r = readWith(juce::JSON::toString(juce::var(doc), true));
		// A refused address does not cost the release; its url falls back to the root page.
		EXPECT_EQ(r.url, c.kept ? c.url : juce::String("https://x.test")) << c.url;
	}

	// Without a url the root page stands in too.
	EXPECT_EQ(readWith(R"({"version":"0.2"})").url, "https://x.test");
}

TEST_F(UpdateData, NothingWithTheCheckOffOrWithoutAHost)
{
	const juce::String json = R"({"version":"0.2","url":"https://x.test/r"})";
	// Shows first that this data names a release, so the empty results below come from the switch
	// and the host.
	ASSERT_EQ(readWith(json).version, "0.2");

	store("updateCheck", "0");
	EXPECT_EQ(describe(orvik::updates::latestRelease()), R"(version="" url="")");
	// Turning the check on again brings the release back, so switching it off hides the stored
	// data without erasing it.
	store("updateCheck", "1");
	EXPECT_EQ(orvik::updates::latestRelease().version, "0.2");

	orvik::updates::testing::setWebHost("");
	EXPECT_EQ(describe(orvik::updates::latestRelease()), R"(version="" url="")");
}

TEST_F(UpdateData, HostileNestingIsRefusedBeforeParsing)
{
	// Deep enough to run JUCE's recursive parser off an 8 MB stack.
	struct Case
	{
		juce::String json;
		// Whether a value comes back; a refused document gives a void var.
		bool parsed;
	};
	// The limit is 64 levels: one object around 63 arrays passes, and one around 64 arrays does
	// not. The third case has brackets in single quotes that do not count, but 1 + 65 real ones
	// that do. In the last case the escaped quote must not end the string, or the 1000 brackets
	// after it would count as nesting.
	const Case cases[] = {
		{ juce::String::repeatedString("[", 65536), false },
		{ "{\"a\":" + juce::String::repeatedString("{\"a\":", 13000), false },
		{ "[" + juce::String::repeatedString("'[',", 20) + juce::String::repeatedString("[", 65) + "]", false },
		{ "{\"v\":" + juce::String::repeatedString("[", 63) + juce::String::repeatedString("]", 63) + "}", true },
		{ "{\"v\":" + juce::String::repeatedString("[", 64) + juce::String::repeatedString("]", 64) + "}", false },
		// Brackets inside strings are text, whichever quote encloses them.
		{ "{\"v\":\"" + juce::String::repeatedString("[", 1000) + "\"}", true },
		{ "{\"v\":'" + juce::String::repeatedString("[", 1000) + "'}", true },
		{ "{\"v\":\"\\\"" + juce::String::repeatedString("[", 1000) + "\"}", true },
	};
	for (const auto& c : cases)
	{
		const auto value = orvik::updates::parseUpdateDocument(c.json);
		// The cut keeps a failure message readable when the document has tens of thousands of
		// brackets.
		EXPECT_EQ(!value.isVoid(), c.parsed) << c.json.substring(0, 60);
	}

	// Stored data of that kind reads as no release instead of a crash.
	EXPECT_EQ(readWith(juce::String::repeatedString("[", 65536)).version, "");
}

TEST(UpdateJson, ObjectsAreNotArrays)
{
	// A string that merely contains "{}" is not an object, and neither is the void var that
	// JSON::parse gives for text it cannot read.
	EXPECT_TRUE(orvik::updates::isJsonObject(juce::JSON::parse("{}")));
	EXPECT_FALSE(orvik::updates::isJsonObject(juce::JSON::parse("[]")));
	EXPECT_FALSE(orvik::updates::isJsonObject(juce::JSON::parse("[{}]")));
	EXPECT_FALSE(orvik::updates::isJsonObject(juce::var("{}")));
	EXPECT_FALSE(orvik::updates::isJsonObject(juce::var()));
}

namespace
{
	constexpr std::int64_t fixedNow = 1'800'000'000'000;
	// A plain function, so that its address can be given to setClock.
	std::int64_t fixedClock() { return fixedNow; }
}

TEST_F(UpdateData, NoticePopsUpOncePerWeekPerVersion)
{
	orvik::updates::testing::setClock(&fixedClock);
	// If the replaced clock were not in use, the millisecond cases below would mean nothing, so
	// the test stops here.
	ASSERT_EQ(orvik::updates::nowMillis(), fixedNow);
	const auto at = [](std::int64_t ms) { return juce::String(static_cast<juce::int64>(ms)); };

	struct Case
	{
		const char* version;
		juce::String popped;   // "updatePoppedUp.pelago-vx"; "-" leaves it absent
		juce::String skipped;  // "updateSkipped.pelago-vx"
		bool expected;
	};
	// The mark holds a version, a space and a time in milliseconds. 7 * 24 * 3600 * 1000 is
	// 604'800'000: one millisecond less keeps the notice quiet, and exactly that much lets it
	// show. A mark for another version, a time in the future or one that cannot be read does not
	// hold it back. Skipping compares the text itself, so "0.2.0" does not silence "0.2" although
	// the two rank as equal.
	const Case cases[] = {
		{ "0.2", "0.2 " + at(fixedNow - 604'799'999), "", false },
		{ "0.2", "0.2 " + at(fixedNow - 604'800'000), "", true },
		{ "0.2", "0.2 " + at(fixedNow), "", false },
		{ "0.2", "0.3 " + at(fixedNow - 60'000), "", true },
		{ "0.2", "0.2 " + at(fixedNow + 60'000), "", true },
		{ "0.2", "-", "", true },
		{ "0.2", "0.2", "", true },
		{ "0.2", "0.2 ", "", true },
		{ "0.2", "0.2 soon", "", true },
		{ "0.2", "0.2  " + at(fixedNow - 1000), "", false },
		{ "0.2", "0.2 " + at(fixedNow - 1000) + "x", "", false },
		{ "0.2", "0.2 99999999999999999999999999", "", true },
		{ "0.2", "0.2 -99999999999999999999999999", "", true },
		{ "0.2", "0.2 -9223372036854775808", "", true },
		{ "0.2", "-", "0.2", false },
		{ "0.2", "0.2 " + at(fixedNow - 604'800'000), "0.2", false },
		{ "0.2", "-", "0.2.0", true },
		{ "0.2", "-", "0.3", true },
		{ "", "-", "", false },
		{ "", "0.3 0", "0.3", false },
	};
	for (const auto& c : cases)
	{
		orvik::changeSettings([&](juce::PropertiesFile& s) {
			// Without clearing, a mark from the row before would survive into a row that wants it
			// absent.
			s.clear();
			if (c.popped != "-")
				s.setValue(orvik::updates::updatePoppedUpKey, c.popped);
			s.setValue(orvik::updates::updateSkippedKey, c.skipped);
		});
		// The release is built by hand with a version alone; the settings and the clock supply the
		// rest of the decision.
		Release release;
		release.version = c.version;
		EXPECT_EQ(orvik::updates::shouldPopUp(release), c.expected)
			<< "version \"" << c.version << "\" popped \"" << c.popped << "\" skipped \"" << c.skipped << "\"";
	}
	// The loop uses the constants on both sides and would pass under any key name. These names are
	// what saved settings carry, so changing them would lose users' earlier choices.
	EXPECT_EQ(orvik::updates::updatePoppedUpKey, "updatePoppedUp.pelago-vx");
	EXPECT_EQ(orvik::updates::updateSkippedKey, "updateSkipped.pelago-vx");
}

TEST(UpdateSite, AddressesFollowTheHost)
{
	// This test has no fixture, so it clears the hooks itself, here and again further down.
	orvik::updates::testing::reset();
	orvik::updates::testing::setWebHost("x.test");
	EXPECT_EQ(orvik::updates::rootAddress(), "https://x.test");
	auto target = orvik::updates::checkTarget();
	EXPECT_EQ(target.url, "https://x.test/latest.json");
	// Plain http is allowed for an address set by a test, not for the one derived from the host.
	EXPECT_FALSE(target.plainHttpAllowed);

	orvik::updates::testing::setCheckAddress("http://127.0.0.1:9/a/latest.json");
	target = orvik::updates::checkTarget();
	EXPECT_EQ(target.url, "http://127.0.0.1:9/a/latest.json");
	EXPECT_TRUE(target.plainHttpAllowed);

	// Without a host there is no address, a test's included.
	orvik::updates::testing::setWebHost("");
	EXPECT_EQ(orvik::updates::rootAddress(), "");
	EXPECT_EQ(orvik::updates::checkTarget().url, "");
	EXPECT_FALSE(orvik::updates::isSitePage("https://x.test/r"));

	// Also puts the real clock back, which the readings before and after confirm by enclosing
	// nowMillis().
	orvik::updates::testing::reset();
	const auto before = juce::Time::currentTimeMillis();
	const auto now = orvik::updates::nowMillis();
	EXPECT_GE(now, before);
	EXPECT_LE(now, juce::Time::currentTimeMillis());
}
