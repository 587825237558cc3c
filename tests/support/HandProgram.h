#pragma once
// Hand-written DSP programs for the differential harness (DiffHarness.h):
// the cases random programs reach only by chance, written as runs of words
// by address with a start state. The builder turns one into the
// GeneratedProgram the harness runs, with the final jump to itself and the
// instruction list its listing prints; the runner checks that each program
// holds the ids it was written for and that both cores agree on it.
// Translator diff tests own their tables; this unit owns no state.
// Single-threaded.

#include "support/DiffHarness.h"
#include "support/ProgramGenerator.h"

#include "dsp/core/OpcodeLookup.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace testsupport
{
	// The words by address, the address of the final jump to itself, the ids
	// the program must hold, and the start state.
	struct HandProgram
	{
		const char* name;
		std::map<dsp56k::TWord, std::vector<dsp56k::TWord>> code;
		dsp56k::TWord end;
		std::vector<dsp56k::Instruction> holds;
		std::function<void(InitialState&)> setup;
	};

	// Words the tables share.
	constexpr dsp56k::TWord IncA = 0x000008;
	constexpr dsp56k::TWord IncB = 0x000009;
	constexpr dsp56k::TWord doImmediate(dsp56k::TWord n) { return 0x060080 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }
	constexpr dsp56k::TWord dorImmediate(dsp56k::TWord n) { return 0x060090 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }
	constexpr dsp56k::TWord jmpTo(dsp56k::TWord a) { return 0x0C0000 | a; }
	// The word that holds a program at its end: the short JMP reaches only
	// twelve address bits, so an end above them branches to itself instead.
	constexpr dsp56k::TWord stayAt(dsp56k::TWord a) { return a < 0x1000 ? jmpTo(a) : 0x050C00; }

	// Sets an accumulator to a 56-bit value (the register block keeps the
	// accumulators shifted up by a byte).
	inline void setAcc(int64_t& acc, int64_t value) { acc = value * 256; }

	// The program from its words: the start state is the harness's usual one
	// (SR $300, linear modifiers, LA and LC set apart from the loops' own)
	// changed by `setup`; PC starts at the first run of words, or at the
	// generator's start where that run lies below it.
	GeneratedProgram buildHandProgram(const HandProgram& h, const dsp56k::OpcodeLookup& lookup);

	// Each program built, checked to hold its ids and run on the harness:
	// both cores must agree (test expectations, named by the program).
	void expectHandProgramsAgree(DiffHarness& harness, const std::vector<HandProgram>& programs);
}
