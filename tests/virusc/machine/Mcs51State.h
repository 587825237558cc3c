#pragma once
// The end state of an 8051 test program as both sides of a differential test
// report it (our C515 and the s51 simulator): internal RAM, the core
// registers, a range of external RAM, the stop address and the machine cycles
// since reset. describeDifference() lays two states side by side with every
// differing field marked, for failure messages.

#include <cstdint>
#include <string>
#include <vector>

namespace virusc
{
	class C515;
}

namespace virusc::test
{
	struct Mcs51State
	{
		uint8_t iram[256] = {};
		uint8_t acc = 0, b = 0, psw = 0, sp = 0;
		uint16_t dptr = 0;
		uint16_t pc = 0;
		uint16_t xramBegin = 0;
		std::vector<uint8_t> xram;  // from xramBegin on
		uint64_t cycles = 0;
	};

	// The fields the differential tests compare, of our core (external RAM comes
	// from the caller's flat memory).
	Mcs51State captureState(const C515& core, const uint8_t* xram64k, uint16_t xramBegin, size_t xramSize);

	bool sameState(const Mcs51State& a, const Mcs51State& b);

	// Both states side by side, "<<" on every differing register, and only the
	// differing memory bytes; labels name the two sides.
	std::string describeDifference(const Mcs51State& ours, const Mcs51State& theirs,
		const std::string& oursLabel = "C515", const std::string& theirsLabel = "s51");
}
