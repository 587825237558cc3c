#pragma once
// A validating reader in front of juce::ValueTree::readFromStream, which
// trusts every count and length it meets: a property count of 2^31-1 keeps it
// reading for minutes, a child count makes it reserve that many slots, and
// deep nesting overflows the stack. Saved state comes from hosts and files
// and is untrusted, so its bytes are walked here first, in the same layout
// the framework reads, and handed on only when every compressed integer has
// at most 4 bytes and is not negative, every length and count is at most the
// bytes left, every value's length matches what its marker reads, and trees
// and arrays nest at most maxStateDepth levels deep. Pure; any thread.

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace orvik
{
	constexpr int maxStateDepth = 8;

	// True when the bytes start with one value tree that readFromStream
	// reads exactly as written (trailing bytes are allowed, as there).
	bool isReadableValueTree(const void* data, size_t size);

	// The tree, or an invalid one when the bytes are not readable.
	juce::ValueTree readValueTree(const void* data, size_t size);
}
