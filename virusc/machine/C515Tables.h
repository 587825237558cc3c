#pragma once
// Constant tables of the C515 core: machine cycles per opcode, the parity of
// every byte, the interrupt sources in polling order, and a helper that spreads
// six group bits onto the even source positions. Read by the core only, on the
// thread that runs it; all of it is compile-time data.

#include <array>
#include <cstdint>

namespace virusc::c515
{
	// MCS-51 machine cycles per opcode; the reserved 0xA5 runs as a 1-cycle NOP.
	inline constexpr std::array<uint8_t, 256> kCycles = {
		//    0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
		/*0*/ 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*1*/ 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*2*/ 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*3*/ 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*4*/ 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*5*/ 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*6*/ 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*7*/ 2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*8*/ 2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
		/*9*/ 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*A*/ 2, 2, 1, 2, 4, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
		/*B*/ 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
		/*C*/ 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*D*/ 2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
		/*E*/ 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
		/*F*/ 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	};

	// 1 when the byte has an odd number of set bits (PSW.P makes the count even).
	inline constexpr std::array<uint8_t, 256> kParity = [] {
		std::array<uint8_t, 256> t{};
		for (int v = 0; v < 256; ++v)
		{
			int ones = 0;
			for (int bit = 0; bit < 8; ++bit)
				ones += (v >> bit) & 1;
			t[v] = static_cast<uint8_t>(ones & 1);
		}
		return t;
	}();

	// Bit g of the index lands on bit 2g: group g's classic source is 2g, its
	// IEN1/IRCON partner 2g + 1.
	inline constexpr std::array<uint32_t, 64> kSpreadEven = [] {
		std::array<uint32_t, 64> t{};
		for (uint32_t v = 0; v < 64; ++v)
			for (uint32_t g = 0; g < 6; ++g)
				if (v & (1u << g))
					t[v] |= 1u << (2 * g);
		return t;
	}();

	// TCON request flags enabled by IEN0 bits 3..0 (ET1, EX1, ET0, EX0).
	inline constexpr std::array<uint8_t, 16> kTconRequests = [] {
		std::array<uint8_t, 16> t{};
		for (int e = 0; e < 16; ++e)
			t[e] = static_cast<uint8_t>(((e & 1) ? 0x02 : 0) | ((e & 2) ? 0x20 : 0) | ((e & 4) ? 0x08 : 0) | ((e & 8) ? 0x80 : 0));
		return t;
	}();

	// SFRs (index = address - 0x80) whose writes change how the timers, the
	// A/D converter or the serial port count: TCON, TMOD, TL0, TL1, TH0, TH1,
	// PCON, SCON, SBUF, T2CON, TL2, TH2, ADCON, DAPR.
	inline constexpr std::array<uint8_t, 128> kUnitRegisters = [] {
		std::array<uint8_t, 128> t{};
		for (int a : {0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x87, 0x98, 0x99, 0xC8, 0xCC, 0xCD, 0xD8, 0xDA})
			t[a - 0x80] = 1;
		return t;
	}();

	struct Source
	{
		uint8_t group;
		uint8_t vector;
		uint8_t enableBit;  // 0..7 = IEN0 bit, 8..15 = IEN1 bit
	};

	// The twelve interrupt sources in polling order.
	inline constexpr std::array<Source, 12> kSources = {{
		{0, 0x03, 0},   // external 0
		{0, 0x43, 8},   // A/D converter
		{1, 0x0B, 1},   // timer 0
		{1, 0x4B, 9},   // external 2
		{2, 0x13, 2},   // external 1
		{2, 0x53, 10},  // external 3
		{3, 0x1B, 3},   // timer 1
		{3, 0x5B, 11},  // external 4
		{4, 0x23, 4},   // serial port
		{4, 0x63, 12},  // external 5
		{5, 0x2B, 5},   // timer 2
		{5, 0x6B, 13},  // external 6
	}};
}
