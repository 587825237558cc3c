#pragma once
// SHA-1 (FIPS 180-4) of a byte range as 40 lower-case hexadecimal digits.
// JUCE 7 offers SHA-256 but no SHA-1, and ROM dumps are known by their SHA-1.
// Used by the ROM scan and the artwork fingerprint; pure and thread-safe.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace orvik
{
	juce::String sha1Hex(const void* data, size_t size);
}
