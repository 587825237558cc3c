/*
 * Hashes a byte range in one call: a five-word state absorbs the input 64 bytes at a time, then
 * one or two padded blocks built on the stack, in input order because each block starts from the
 * sums the previous one left, and is then printed as hex.
 */
#include "shell/Sha1.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace orvik
{
	namespace
	{
		// n must lie between 1 and 31: at 0 the right shift would be by 32, which is undefined for
		// a 32-bit value.
		constexpr uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

		struct Sha1State
		{
			std::array<uint32_t, 5> h{ 0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u };

			void block(const uint8_t* p)
			{
				uint32_t w[80];
				for (int t = 0; t < 16; ++t)
					w[t] = (uint32_t(p[4 * t]) << 24) | (uint32_t(p[4 * t + 1]) << 16) | (uint32_t(p[4 * t + 2]) << 8) | uint32_t(p[4 * t + 3]);
				for (int t = 16; t < 80; ++t)
					w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

				uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
				for (int t = 0; t < 80; ++t)
				{
					uint32_t f, k;
					if (t < 20)      { f = (b & c) | (~b & d);           k = 0x5a827999u; }
					else if (t < 40) { f = b ^ c ^ d;                    k = 0x6ed9eba1u; }
					else if (t < 60) { f = (b & c) | (b & d) | (c & d);  k = 0x8f1bbcdcu; }
					else             { f = b ^ c ^ d;                    k = 0xca62c1d6u; }
					const uint32_t temp = rotl(a, 5) + f + e + k + w[t];
					e = d;
					d = c;
					c = rotl(b, 30);
					b = a;
					a = temp;
				}
				h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
			}
		};
	}

	juce::String sha1Hex(const void* data, size_t size)
	{
		// The whole blocks are hashed in place; only the tail and the padding
		// are copied, so a large dump is never held twice.
		const auto* bytes = static_cast<const uint8_t*>(data);
		Sha1State state;
		const size_t whole = size / 64 * 64;
		for (size_t offset = 0; offset < whole; offset += 64)
			state.block(bytes + offset);

		uint8_t tail[128] = {};
		const size_t rest = size - whole;
		// An empty range may come with a null pointer, which memcpy must not get even for zero
		// bytes.
		if (rest != 0)
			std::memcpy(tail, bytes + whole, rest);
		tail[rest] = 0x80;
		// The 0x80 byte and the 8-byte length must fit behind the rest: 55 bytes still fill one
		// block (55 + 1 + 8 = 64), 56 need a second.
		const size_t tailLength = rest + 1 + 8 <= 64 ? 64 : 128;
		const uint64_t bits = uint64_t(size) * 8;
		for (int i = 0; i < 8; ++i)
			tail[tailLength - 1 - i] = uint8_t(bits >> (8 * i));
		for (size_t offset = 0; offset < tailLength; offset += 64)
			state.block(tail + offset);

		static constexpr char digits[] = "0123456789abcdef";
		char text[41];
		for (int i = 0; i < 20; ++i)
		{
			// High byte of each word first: i = 5 takes h[1] shifted right by 16.
			const uint32_t byte = (state.h[i / 4] >> (24 - 8 * (i % 4))) & 0xff;
			text[2 * i] = digits[byte >> 4];
			text[2 * i + 1] = digits[byte & 15];
		}
		text[40] = 0;
		return juce::String(text);
	}
}
