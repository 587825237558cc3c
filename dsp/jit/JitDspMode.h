#pragma once
// JitDspMode: the 32-bit key of the DSP state that block code is compiled for.
// Code of one mode is only valid in that mode, so the Jit keeps one block
// chain per mode word and switches chains when the word changes.
//
// Bits 2n and 2n+1 hold the addressing mode of address register n (bit 15 of
// Mn; whether the low 16 bits of Mn are 0xFFFF or 0x0000), read together as
// 3 linear, 2 bit-reverse, 1 multiple-wrap-around modulo, 0 modulo. SR bits
// S0, S1, SC, SA, SM and RM sit at bits 18, 19, 21, 25, 28 and 29 (SR shifted
// left by 8 under SrMask). A modulo register whose M is a power of two less
// one (M equal to its mask, so every address lies inside its buffer) sets its
// bit of PowerOfTwoBits, in the bits the other fields leave free: steps of one
// word then wrap exactly when the offset in the buffer passes 0. Plain value;
// any thread.

#include "dsp/core/Types.h"

#include <cstddef>
#include <cstdint>

namespace dsp56k
{
	class DSP;
	struct DspRegs;

	class JitDspMode
	{
	public:
		static constexpr uint32_t SrMask = 0x322C0000;

		// The power-of-two bit of address register n.
		static constexpr uint32_t powerOfTwoBit(uint32_t n)
		{
			constexpr uint8_t bits[8] = {16, 17, 20, 22, 23, 24, 26, 27};
			return 1u << bits[n & 7];
		}
		static constexpr uint32_t PowerOfTwoBits = 0x0DD30000;
		static_assert((PowerOfTwoBits & SrMask) == 0 && (PowerOfTwoBits & 0xFFFF) == 0);

		JitDspMode() = default;
		explicit JitDspMode(uint32_t word) : m_word(word) {}

		static uint32_t calc(const DspRegs& regs);
		static JitDspMode calc(const DSP& dsp);

		// 0 modulo, 1 multiple-wrap-around modulo, 2 bit-reverse, 3 linear.
		uint32_t aguMode(uint32_t n) const { return (m_word >> (2 * n)) & 3; }

		// A modulo register (mode 0) whose M is 2^k - 1 and equal to its mask.
		bool moduloPowerOfTwo(uint32_t n) const { return aguMode(n) == 0 && (m_word & powerOfTwoBit(n)) != 0; }

		// Non-zero when SR bit b (8 to 23) is set in the key.
		uint32_t testSrBit(uint32_t b) const { return (1u << b) & ((m_word & SrMask) >> 8); }

		uint32_t word() const { return m_word; }

		bool operator==(const JitDspMode& other) const { return m_word == other.m_word; }
		bool operator!=(const JitDspMode& other) const { return m_word != other.m_word; }

	private:
		uint32_t m_word = 0;
	};

	// The mode word is its own hash.
	struct JitDspModeHash
	{
		size_t operator()(const JitDspMode& mode) const { return mode.word(); }
	};
}
