/*
 * Copies the comparable state out of a running core, tests two such states for equality and
 * formats their differences as a table. A captured state owns its bytes, so the core can run on
 * without changing it. Equality covers every field, including the cycle count, so matching results
 * with different timing still count as a mismatch.
 */
#include "Mcs51State.h"

#include "virusc/machine/C515.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace virusc::test
{
	Mcs51State captureState(const C515& core, const uint8_t* xram64k, uint16_t xramBegin, size_t xramSize)
	{
		Mcs51State s;
		std::memcpy(s.iram, core.iram, sizeof(s.iram));
		s.acc = core.acc;
		s.b = core.b;
		s.psw = core.psw;
		s.sp = core.sp;
		s.dptr = core.dptr;
		s.pc = core.pc;
		s.xramBegin = xramBegin;
		s.xram.resize(xramSize);
		// The address wraps at 64 KB: a range of 0x20 bytes from 0xFFF0 ends with the bytes at
		// 0x0000 to 0x000F.
		for (size_t i = 0; i < xramSize; ++i)
			s.xram[i] = xram64k[(xramBegin + i) & 0xFFFF];
		s.cycles = core.totalCycles;
		return s;
	}

	bool sameState(const Mcs51State& a, const Mcs51State& b)
	{
		return std::memcmp(a.iram, b.iram, sizeof(a.iram)) == 0 && a.acc == b.acc && a.b == b.b && a.psw == b.psw
			&& a.sp == b.sp && a.dptr == b.dptr && a.pc == b.pc && a.xramBegin == b.xramBegin && a.xram == b.xram
			&& a.cycles == b.cycles;
	}

	std::string describeDifference(const Mcs51State& ours, const Mcs51State& theirs, const std::string& oursLabel,
		const std::string& theirsLabel)
	{
		std::string out;
		char line[160];
		std::snprintf(line, sizeof(line), "  %-8s %10s %10s\n", "field", oursLabel.c_str(), theirsLabel.c_str());
		out += line;
		// Widening every field to unsigned long long lets one pair of formats serve 8-bit
		// registers and the 64-bit cycle count.
		auto row = [&](const char* name, unsigned long long a, unsigned long long b, bool hex) {
			std::snprintf(line, sizeof(line), hex ? "  %-8s %10llX %10llX%s\n" : "  %-8s %10llu %10llu%s\n", name, a, b,
				a != b ? "  <<" : "");
			out += line;
		};
		row("PC", ours.pc, theirs.pc, true);
		row("ACC", ours.acc, theirs.acc, true);
		row("B", ours.b, theirs.b, true);
		row("PSW", ours.psw, theirs.psw, true);
		row("SP", ours.sp, theirs.sp, true);
		row("DPTR", ours.dptr, theirs.dptr, true);
		row("cycles", ours.cycles, theirs.cycles, false);

		int differing = 0;
		for (int i = 0; i < 256; ++i)
		{
			if (ours.iram[i] == theirs.iram[i])
				continue;
			std::snprintf(line, sizeof(line), "  iram[%02X] %10X %10X  <<\n", i, ours.iram[i], theirs.iram[i]);
			out += line;
			++differing;
		}
		const size_t n = std::max(ours.xram.size(), theirs.xram.size());
		// A byte that only one side captured shows as -- on the other and counts as a difference.
		auto xramText = [](const std::vector<uint8_t>& x, size_t i) {
			char t[8];
			if (i < x.size())
				std::snprintf(t, sizeof(t), "%X", x[i]);
			else
				std::snprintf(t, sizeof(t), "--");
			return std::string(t);
		};
		for (size_t i = 0; i < n; ++i)
		{
			const std::string a = xramText(ours.xram, i);
			const std::string b = xramText(theirs.xram, i);
			if (a == b)
				continue;
			std::snprintf(line, sizeof(line), "  xram[%04zX] %8s %10s  <<\n", ours.xramBegin + i, a.c_str(), b.c_str());
			out += line;
			++differing;
		}
		// Only memory bytes are counted, so this line can appear below registers that are marked
		// as differing.
		if (differing == 0)
			out += "  (internal and external RAM agree)\n";
		return out;
	}
}
