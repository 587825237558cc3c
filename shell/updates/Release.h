#pragma once
// What the stored update data says: the newest release of this program, the
// address of its page and the notes of every version after the running one
// (latestRelease), how two version texts compare (isNewer), and whether the
// what's-new notice may show itself now (shouldPopUp).
//
// The update check leaves the document in the setting "latestJson"; it is
// parsed afresh on every call and nothing is cached. Message thread; the
// settings file is opened and dropped again by each call.

#include <juce_core/juce_core.h>

#include <vector>

namespace orvik::updates
{
	// The version this program is, and its key in the update data.
	inline constexpr const char* runningVersion = "0.1.1";
	inline constexpr const char* productId = "pelago-vx";

	// "updateSkipped." / "updatePoppedUp." + productId: the version the user
	// skipped, and "<version> <milliseconds since 1970>" of the last pop-up.
	extern const juce::String updateSkippedKey;
	extern const juce::String updatePoppedUpKey;

	// One version's notes, each a non-empty line of text.
	struct Change
	{
		juce::String version;
		juce::StringArray notes;
	};

	// The newest release; empty (no version, no url, no changes) when there is
	// nothing newer than the running version to tell.
	struct Release
	{
		juce::String version;
		juce::String url;  // an https page on the project's host while version is set
		std::vector<Change> changes;  // after the running version up to version, newest first
	};

	Release latestRelease();

	// Whether version a is newer than version b, compared part by part at the
	// dots, each part by the number its leading digits make (missing parts
	// count as 0, so "0.1.1" equals "0.1.1.0" and "2-beta" counts as 2).
	bool isNewer(const juce::String& a, const juce::String& b);

	// Whether the notice for release.version may pop up by itself: not for an
	// empty or skipped version, and for the same version again only seven
	// days after the last time (or when the clock went back).
	bool shouldPopUp(const Release& release);

	// JSON::parse of update data that first refuses nesting too deep for the
	// parser's recursion, which a hostile document could otherwise drive off
	// the end of the stack. A void value when refused or not JSON.
	juce::var parseUpdateDocument(const juce::String& text);

	// A JSON object ("{...}"); JUCE's var also calls an array an object.
	bool isJsonObject(const juce::var& value);
}
