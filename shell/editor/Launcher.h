#pragma once
// Opens folders in the file manager and pages in the web browser, the one
// way the shell editor hands anything to the desktop: xdg-open is started
// with the folder or address as its single argument, never through a shell,
// so a path or address holding quotes, "$(...)" or ";" stays plain text.
// (JUCE's revealToUser, startAsProcess and launchInDefaultBrowser build a
// command line for /bin/sh on Linux.)
//
// Message thread. Started helpers are kept until they have ended, so that
// none is left behind as a zombie; nothing waits for them.

#include <juce_core/juce_core.h>

namespace orvik
{
	// Starts xdg-open with `target` as its only argument; false when it
	// could not be started.
	bool launch(const juce::String& target);

	// A folder only when it is a directory at this moment.
	bool openFolder(const juce::File& folder);

	// A web page by its address.
	bool openPage(const juce::String& url);
}
