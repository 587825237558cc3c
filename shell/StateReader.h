#pragma once
// A validating reader in front of juce::ValueTree::readFromStream, which
// trusts every count and length it meets: a property count of 2^31-1 keeps it
// reading for minutes, a child count makes it reserve that many slots, and
// deep nesting overflows the stack. Saved state comes from hosts and files
// and is untrusted, so its bytes are walked here first, in the same layout
// the framework reads, and handed on only when every compressed integer has
// at most 4 bytes and is not negative, every length and count is at most the
// bytes left, every value's length matches what its marker reads, and trees
// and arrays nest at most maxStateDepth levels deep. The framework's own work
// is bounded too: it searches a tree's property list for every name it sets
// (quadratic in the count), interns every name, and makes an object for each
// child and array item, so the counts and the names' bytes are limited far
// above anything a saved state holds, and a read of any size stays in the
// milliseconds. Pure; any thread.

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace orvik
{
	constexpr int maxStateDepth = 8;
	constexpr size_t maxStateProperties = 1024;    // of one tree
	constexpr size_t maxStateChildren = 1024;      // of one tree
	constexpr size_t maxStateItems = 16384;        // trees, properties and array items, all together
	constexpr size_t maxStateNameBytes = 16384;    // tree types and property names, all together

	// The number of bytes of the one value tree that the bytes start with,
	// when readFromStream reads it exactly as written; 0 when they do not
	// start with a readable tree. Bytes after the tree are not looked at.
	size_t readableValueTreeSize(const void* data, size_t size);

	inline bool isReadableValueTree(const void* data, size_t size) { return readableValueTreeSize(data, size) != 0; }

	// The tree the bytes start with, or an invalid one when they are not
	// readable. JUCE is given only the tree's own bytes.
	juce::ValueTree readValueTree(const void* data, size_t size);

	// The number of bytes a VST3 host's state really holds, given the size
	// JUCE's VST3 wrapper passed to setStateInformation. The wrapper takes its
	// private section's length from the state's last bytes (an 8-byte length
	// in front of the text "JUCEPrivateData" at the very end) and subtracts it
	// unchecked, so a damaged length can hand on a size far beyond the host's
	// buffer. When it did, the buffer's real end is the first place, scanning
	// forward, where that text follows a length from which the wrapper's
	// arithmetic gives exactly the size passed; the scan stops there, so it
	// never reads past the real end. Otherwise the size is kept. An exact size
	// from any other caller is kept too, barring those bytes turning up in
	// the state with just that length in front.
	size_t boundHostStateSize(const void* data, int sizeInBytes);
}
