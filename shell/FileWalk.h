#pragma once
// The one recursive walk of a folder that the shell uses (the ROM scan, the
// artwork and template searches). It reports regular files only: a FIFO,
// socket or device found under the ROM folder is never opened, since opening
// one can block or have effects. Symbolic links are followed, but every
// folder is entered at most once, known by its device and inode, so no
// arrangement of links (a -> ., or a chain b -> a -> .) makes the walk
// endless. Files come in the directory listing's order, a subfolder's files
// right where the subfolder is met; hidden files included.
// Runs on the caller's thread; holds nothing between calls.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace orvik
{
	// Calls `visit` with each regular file and its size; `visit` returns
	// false to end the walk. A folder that does not exist yields nothing.
	void walkFiles(const juce::File& folder, const std::function<bool(const juce::File& file, int64_t size)>& visit);
}
