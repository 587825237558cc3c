#pragma once
// Basic DSP types shared by the core, the peripherals and the JIT: the 24-bit
// DSP word in its 32-bit cell and the three memory areas. Plain definitions,
// no state, usable from any thread.

#include <cstdint>

namespace dsp56k
{
	// A DSP word: 24 significant bits in a 32-bit cell whose upper 8 bits are 0.
	using TWord = uint32_t;

	constexpr TWord WordMask = 0xffffff;

	// The memory areas; the value indexes every per-area table.
	enum EMemArea : uint32_t
	{
		MemArea_P = 0,
		MemArea_X = 1,
		MemArea_Y = 2,

		MemArea_COUNT
	};
}
