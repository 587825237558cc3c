#pragma once
// The project's web site as this build knows it: the host chosen when the
// build was configured (none by default), the addresses made from it, the
// test that decides whether a release page address may be opened, and the
// clock that the update check, the notice throttle and the Bar read.
//
// A build without a host makes no request at all and names no release. Any
// thread may call these. Test binaries (ORVIK_TEST_HOOKS) can replace the
// host, give the update check a full address of their own (plain HTTP to a
// loopback server included) and replace the clock; nothing else can.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace orvik::updates
{
	// The configured host, such as "example.org"; empty when there is none.
	juce::String webHost();

	// "https://" + host, the site's root page; empty without a host.
	juce::String rootAddress();

	// Where the update check fetches its data.
	struct CheckTarget
	{
		juce::String url;           // empty: no request is made
		bool plainHttpAllowed = false;  // only ever true under a test's address
	};

	// rootAddress() + "/latest.json", https only; no address without a host.
	CheckTarget checkTarget();

	// Whether a release page address from the update data may be opened in
	// the user's browser: https, on exactly the configured host, made of URL
	// characters only (unreserved, reserved, %-escapes) and at most 2,048 of
	// them. The data comes over the network, so nothing else is trusted.
	bool isSitePage(const juce::String& url);

	// Milliseconds since 1970-01-01 00:00 UTC by the system clock.
	std::int64_t nowMillis();

#if ORVIK_TEST_HOOKS
	namespace testing
	{
		// Stands in for the configured host (empty: a build without one).
		void setWebHost(const juce::String& host);
		// A full address for the update check, used only while a host is
		// set; plain http is then allowed. Empty: the host's own address.
		void setCheckAddress(const juce::String& url);
		// Replaces the clock; null restores the system clock.
		void setClock(std::int64_t (*clock)());
		// Back to the build's host, its address and the system clock.
		void reset();
	}
#endif
}
