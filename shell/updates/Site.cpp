/*
 * Answers where the update data comes from, which page addresses may be opened and what time it
 * is. rootAddress, checkTarget and isSitePage all draw on webHost, so an empty host gives an empty
 * root, no check target and no accepted page. In test builds one mutex guards the replaced host
 * and check address, while the replaced clock is an atomic beside it.
 */
#include "shell/updates/Site.h"

#include "shell/updates/BuildSite.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace orvik::updates
{
	namespace
	{
		constexpr int longestPageAddress = 2048;

#if ORVIK_TEST_HOOKS
		struct Replacements
		{
			std::mutex mutex;
			// A flag of its own, because an empty host is itself a valid replacement.
			bool hostReplaced = false;
			juce::String host;
			juce::String checkAddress;
		};

		Replacements& replacements()
		{
			static Replacements r;
			return r;
		}

		std::atomic<std::int64_t (*)()> replacedClock { nullptr };
#endif

		bool isUrlCharacter(juce::juce_wchar c)
		{
			if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
				return true;
			// strchr also finds the terminating zero, hence c > 0; it compares as char, so without
			// c < 128 a character such as U+012F could be cut to 0x2F and pass as '/'.
			return c > 0 && c < 128 && std::strchr("-._~:/?#[]@!$&'()*+,;=", static_cast<int>(c)) != nullptr;
		}

		bool isHexDigit(juce::juce_wchar c)
		{
			return juce::CharacterFunctions::getHexDigitValue(c) >= 0;
		}

		// Unreserved and reserved characters of RFC 3986, and '%' only as the
		// start of a complete escape.
		bool holdsOnlyUrlCharacters(const juce::String& url)
		{
			for (auto p = url.getCharPointer(); !p.isEmpty(); ++p)
			{
				const auto c = *p;
				if (c == '%')
				{
					// The terminator is no hex digit, so a cut-off "%" or "%4" fails, and p[2] is
					// read only after p[1] has passed.
					if (!isHexDigit(p[1]) || !isHexDigit(p[2]))
						return false;
					// Two here and one from the loop step over "%2F" as a whole.
					p += 2;
					continue;
				}
				if (!isUrlCharacter(c))
					return false;
			}
			return true;
		}
	}

	juce::String webHost()
	{
#if ORVIK_TEST_HOOKS
		{
			auto& r = replacements();
			const std::lock_guard<std::mutex> guard(r.mutex);
			if (r.hostReplaced)
				return r.host;
		}
#endif
		return juce::String(build::webHost);
	}

	juce::String rootAddress()
	{
		const auto host = webHost();
		return host.isEmpty() ? juce::String() : "https://" + host;
	}

	CheckTarget checkTarget()
	{
		// Fetched before the lock below: webHost takes the same non-recursive mutex, so calling it
		// with the lock held would deadlock.
		const auto root = rootAddress();
		if (root.isEmpty())
			return {};
#if ORVIK_TEST_HOOKS
		{
			auto& r = replacements();
			const std::lock_guard<std::mutex> guard(r.mutex);
			if (r.checkAddress.isNotEmpty())
				return { r.checkAddress, true };
		}
#endif
		return { root + "/latest.json", false };
	}

	bool isSitePage(const juce::String& url)
	{
		const auto host = webHost();
		if (host.isEmpty() || url.length() > longestPageAddress || !url.startsWithIgnoreCase("https://"))
			return false;
		if (!holdsOnlyUrlCharacters(url))
			return false;
		// The authority runs to the first '/', '?' or '#'; a user part or a
		// port makes it differ from the host, so neither can redirect the
		// browser elsewhere.
		const auto rest = url.substring(8);
		const int end = rest.indexOfAnyOf("/?#");
		const auto authority = end < 0 ? rest : rest.substring(0, end);
		return authority.equalsIgnoreCase(host);
	}

	std::int64_t nowMillis()
	{
#if ORVIK_TEST_HOOKS
		// Loaded once, so a reset between the test and the call can't leave a null pointer to
		// call.
		if (const auto clock = replacedClock.load())
			return clock();
#endif
		return juce::Time::currentTimeMillis();
	}

#if ORVIK_TEST_HOOKS
	namespace testing
	{
		void setWebHost(const juce::String& host)
		{
			auto& r = replacements();
			const std::lock_guard<std::mutex> guard(r.mutex);
			r.hostReplaced = true;
			r.host = host;
		}

		void setCheckAddress(const juce::String& url)
		{
			auto& r = replacements();
			const std::lock_guard<std::mutex> guard(r.mutex);
			r.checkAddress = url;
		}

		void setClock(std::int64_t (*clock)())
		{
			replacedClock.store(clock);
		}

		void reset()
		{
			{
				auto& r = replacements();
				const std::lock_guard<std::mutex> guard(r.mutex);
				r.hostReplaced = false;
				r.host = {};
				r.checkAddress = {};
			}
			replacedClock.store(nullptr);
		}
	}
#endif
}
