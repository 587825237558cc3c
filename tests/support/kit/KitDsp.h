#pragma once
// DSP programs for the synthetic board firmware: a56 source becomes one block
// of contiguous P words (origin, length, words) that an 8051 kit program
// carries as code data and sends over the host port as the boot header and
// the program. Test code, any thread (each build has its own a56 run).
//
// a56 knows the DSP56000 and its 16-bit addresses, and encodes some peripheral
// accesses of the DSP56300 wrongly without a word of warning. The build decodes
// every instruction it emitted and refuses (naming the source line):
// - a peripheral address of X:/Y:$FFFF80-$FFFFFF that the words do not reach,
//   as when a56 picks the short form of $FFFFC0-$FFFFFF for a register below
//   it (`jclr #15,x:$ffffb3,*` gives 0AB38F, which tests X:$FFFFF3);
// - a 16-bit address $FF00-$FFFF, the DSP56000's peripheral page, which is
//   plain memory on the DSP56300 (`btst #3,x:$ffc3` gives 0B7023 00FFC3).
// Peripheral registers below $FFFFC0 are reached with the absolute form
// (`move x0,x:$ffffb5`, a 24-bit extension word) or through an address
// register; the short form is right for $FFFFC0-$FFFFFF.
//
// A program has P words only (the boot loads nothing else); gaps between its
// sections are zero words (NOP).

#include "support/A56.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport::kit
{
	struct DspProgram
	{
		uint32_t origin = 0;
		std::vector<uint32_t> words;
		std::map<std::string, uint32_t> symbols;
		std::string listing;  // a56's listing
		std::string error;    // empty when the program was built and passed the checks

		bool ok() const { return error.empty(); }
		uint32_t length() const { return static_cast<uint32_t>(words.size()); }

		// The address of a label; throws std::out_of_range naming it when missing.
		uint32_t symbol(const std::string& name) const;

		// What the boot sends: length, origin, then the words.
		std::vector<uint32_t> bootWords() const;

		// An sdcc C definition of the boot words as code data, three bytes per
		// word, high byte first: `__code const unsigned char <name>[]` and
		// `const unsigned int <name>Words` (the number of boot words).
		std::string asCTable(const std::string& name) const;
	};

	// Assembles the source and checks the words (see above).
	DspProgram assembleDspProgram(const std::string& source);

	// The check alone on an assembled program: one line per refused source
	// line, "line N: <source>: <why>"; empty when every access is as written.
	std::string findPeripheralMisencodings(const A56Program& program, const std::string& source);
}
