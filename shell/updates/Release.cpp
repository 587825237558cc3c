#include "shell/updates/Release.h"

#include "shell/Settings.h"
#include "shell/updates/Site.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orvik::updates
{
	const juce::String updateSkippedKey = juce::String("updateSkipped.") + productId;
	const juce::String updatePoppedUpKey = juce::String("updatePoppedUp.") + productId;

	namespace
	{
		constexpr std::int64_t sevenDaysMinusOne = 604'799'999;

		// The update data nests six levels deep; anything far deeper is no
		// document of ours.
		constexpr int deepestNesting = 64;

		// The decimal number that the leading digits make after optional white
		// space and a sign; no digits give 0. Runs of digits beyond the range
		// stop at the nearest limit instead of wrapping.
		std::int64_t leadingNumber(juce::String::CharPointerType p)
		{
			constexpr auto highest = std::numeric_limits<std::int64_t>::max();
			constexpr auto lowest = std::numeric_limits<std::int64_t>::min();

			p = p.findEndOfWhitespace();
			bool negative = false;
			if (*p == '-' || *p == '+')
			{
				negative = *p == '-';
				++p;
			}

			std::int64_t value = 0;
			for (; *p >= '0' && *p <= '9'; ++p)
			{
				const int digit = static_cast<int>(*p - '0');
				if (negative)
					value = value < (lowest + digit) / 10 ? lowest : value * 10 - digit;
				else
					value = value > (highest - digit) / 10 ? highest : value * 10 + digit;
			}
			return value;
		}

		// Brackets outside strings, counted the way JUCE's parser tokenises:
		// strings open with either quote and a backslash hides the character
		// after it. Where this reading and the parser's could part, the parser
		// stops with an error before it nests any deeper than counted here.
		bool nestingWithin(const juce::String& text, int limit)
		{
			int depth = 0;
			juce::juce_wchar quote = 0;
			for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
			{
				const auto c = *p;
				if (quote != 0)
				{
					if (c == '\\')
					{
						if (p[1] == 0)
							break;
						++p;
					}
					else if (c == quote)
						quote = 0;
					continue;
				}
				if (c == '"' || c == '\'')
					quote = c;
				else if (c == '{' || c == '[')
				{
					if (++depth > limit)
						return false;
				}
				else if ((c == '}' || c == ']') && depth > 0)
					--depth;
			}
			return true;
		}

		juce::String text(const juce::var& value)
		{
			return value.toString();
		}
	}

	juce::var parseUpdateDocument(const juce::String& text)
	{
		if (!nestingWithin(text, deepestNesting))
			return {};
		return juce::JSON::parse(text);
	}

	bool isJsonObject(const juce::var& value)
	{
		return !value.isArray() && value.getDynamicObject() != nullptr;
	}

	bool isNewer(const juce::String& a, const juce::String& b)
	{
		juce::StringArray partsA, partsB;
		partsA.addTokens(a.trim(), ".", "");
		partsB.addTokens(b.trim(), ".", "");

		const int count = std::max(partsA.size(), partsB.size());
		for (int i = 0; i < count; ++i)
		{
			// StringArray's [] gives the empty text past the end: a missing part is 0.
			const auto valueA = leadingNumber(partsA[i].getCharPointer());
			const auto valueB = leadingNumber(partsB[i].getCharPointer());
			if (valueA != valueB)
				return valueA > valueB;
		}
		return false;
	}

	Release latestRelease()
	{
		if (!openSettings()->getBoolValue("updateCheck", true))
			return {};
		// Without a host nothing was fetched, and no page could be named.
		if (webHost().isEmpty())
			return {};

		const auto document = parseUpdateDocument(openSettings()->getValue("latestJson"));
		const auto& entry = document["plugins"][productId];
		const auto& release = isJsonObject(entry) ? entry : document;

		const auto version = text(release["version"]);
		auto url = text(release["url"]);

		std::vector<Change> changes;
		if (const auto* entries = release["changes"].getArray())
		{
			for (const auto& item : *entries)
			{
				Change change { text(item["version"]), {} };
				if (const auto* notes = item["notes"].getArray())
					for (const auto& note : *notes)
						if (const auto line = text(note); line.isNotEmpty())
							change.notes.add(line);

				if (change.version.isNotEmpty() && !isNewer(change.version, version)
					&& isNewer(change.version, runningVersion))
					changes.push_back(std::move(change));
			}
		}
		std::stable_sort(changes.begin(), changes.end(),
			[](const Change& x, const Change& y) { return isNewer(x.version, y.version); });

		if (!isNewer(version, runningVersion))
			return {};
		// The page is opened in the user's browser later: only an address on
		// the project's own site is kept.
		if (!isSitePage(url))
			url = rootAddress();
		return { version, url, std::move(changes) };
	}

	bool shouldPopUp(const Release& release)
	{
		const auto& version = release.version;
		const auto now = nowMillis();

		const auto settings = openSettings();
		const auto popped = settings->getValue(updatePoppedUpKey);
		const auto skipped = settings->getValue(updateSkippedKey);

		if (version.isEmpty() || version == skipped)
			return false;

		const int blank = popped.indexOfChar(' ');
		const auto lastVersion = blank < 0 ? popped : popped.substring(0, blank);
		const std::int64_t last = blank < 0 ? 0 : leadingNumber(popped.getCharPointer() + blank + 1);

		if (now < last)
			return true;  // the clock went back
		// now >= last, so the distance fits the unsigned range whatever the values.
		const auto elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last);
		return elapsed > static_cast<std::uint64_t>(sevenDaysMinusOne) || lastVersion != version;
	}
}
