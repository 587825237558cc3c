// Disassembles every one of the 2^24 opcode words: every word the decoder
// takes for an instruction other than ILLEGAL gets the decoder's length, or is
// shown as data only for the reasons the formatter has (a data move without
// ALU operation or move text, an ALU byte that no ALU row takes, IFcc
// without an ALU operation).

#include "dsp/core/Disassembler.h"
#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

using namespace dsp56k;

TEST(DisassemblerSpace, LengthsEqualTheDecodersForEveryInstructionWord)
{
	const OpcodeLookup lookup;
	Disassembler d(lookup);
	DisassemblyLine line;

	uint64_t checked = 0, mismatches = 0, unexplainedData = 0, dataLines = 0;
	uint32_t firstMismatch = 0, firstUnexplained = 0;

	for (uint32_t op = 0; op < 0x1000000; ++op)
	{
		Instruction a, b;
		const uint32_t n = lookup.getInstructionTypes(op, a, b);
		if (a == Illegal)
			continue;
		const uint32_t length = d.disassembleLine(line, op, 0x000100, 0x000200);
		++checked;
		if (length != 0)
		{
			if (length != lookup.getInstructionLength(op) || line.mnemonic.empty() || line.mnemonic == "dc")
			{
				if (!mismatches++)
					firstMismatch = op;
			}
			continue;
		}

		++dataLines;
		const uint32_t aluByte = op & 0xFF;
		const bool explained =
		    isParallelOpcode(op) &&
		    ((a == Move && n == 1) ||                                     // no data move, no ALU operation
		     (n == 1 && aluByte != 0 && !lookup.findAlu(op)) ||           // the ALU byte names no operation
		     ((a == Ifcc || a == Ifcc_U) && aluByte == 0));               // IFcc without an ALU operation
		if (!explained && !unexplainedData++)
			firstUnexplained = op;
	}

	EXPECT_EQ(mismatches, 0u) << "first at $" << std::hex << firstMismatch;
	EXPECT_EQ(unexplainedData, 0u) << "first at $" << std::hex << firstUnexplained;
	EXPECT_GT(checked, 15000000u);
	std::printf("checked %llu, data %llu\n", (unsigned long long)checked, (unsigned long long)dataLines);
}
