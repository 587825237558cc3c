// The ROM digest against published SHA-1 values and values around the
// 64-byte block and 56-byte padding boundaries, where a padding fault shows.
#include "shell/Sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// The pattern repeats every 256 bytes, which is four 64-byte blocks, so neighbouring blocks
	// differ and a skipped or swapped one changes the digest.
	std::vector<uint8_t> counting(size_t n)
	{
		std::vector<uint8_t> v(n);
		for (size_t i = 0; i < n; ++i)
			v[i] = uint8_t(i & 0xff);
		return v;
	}
}

TEST(Sha1Hex, PublishedVectors)
{
	struct Case { std::string text; const char* digest; };
	const Case cases[] = {
		{ "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
		{ "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
		{ "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
		{ std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
	};
	// Labels a failure with the size, as one of the texts is a million characters long.
	for (const auto& c : cases)
		EXPECT_EQ(orvik::sha1Hex(c.text.data(), c.text.size()), c.digest) << c.text.size() << " bytes";
}

TEST(Sha1Hex, CountingBytesAcrossBlockBoundaries)
{
	struct Case { size_t size; const char* digest; };
	// Padding adds one marker byte and an 8-byte length. 55 + 9 = 64 just fills one block, while
	// 56 needs a second; likewise 119 + 9 = 128 fills two, and 120 needs a third.
	const Case cases[] = {
		{ 55, "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2" },
		{ 56, "636e2ec698dac903498e648bd2f3af641d3c88cb" },
		{ 63, "6d942da0c4392b123528f2905c713a3ce28364bd" },
		{ 64, "c6138d514ffa2135bfce0ed0b8fac65669917ec7" },
		{ 65, "69bd728ad6e13cd76ff19751fde427b00e395746" },
		{ 119, "41c89d06001bab4ab78736b44efe7ce18ce6ae08" },
		{ 120, "d3dbd653bd8597b7475321b60a36891278e6a04a" },
		{ 1000, "af0b191c2de46fe13fe0908f5a6a4e90e0cafc46" },
		{ 524288, "6c10df9ee9fa4b1c8495b19becb7f8ae8a07ad96" },
	};
	for (const auto& c : cases)
	{
		const auto bytes = counting(c.size);
		EXPECT_EQ(orvik::sha1Hex(bytes.data(), bytes.size()), c.digest) << c.size << " bytes";
	}
}
