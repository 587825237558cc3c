// Decodes every one of the 2^24 opcode words and checks the table as a whole:
// no word is accepted by two rows of the same list, the lookup's index gives
// the same first match as a plain walk of the list, and aggregate counts that
// any slip in a pattern, extension kind, flag or cycle entry would change.

#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dsp56k;

namespace
{
	struct SpaceStats
	{
		uint64_t illegal = 0;         // opcodes that decode as Illegal (opcode 5 included)
		uint64_t pairs = 0;           // opcodes decoded as an ALU operation plus a move form
		uint64_t lengthSum = 0;       // sum of getInstructionLength over the space
		uint64_t cyclesSum = 0;       // sum of getCyclesPair over the space
		uint64_t flagsSum = 0;        // sum of the decoded flags over the space
		uint64_t doubleMatches = 0;   // opcodes accepted by two rows of one list
		uint64_t indexMismatches = 0; // lookup differs from a plain walk
		uint32_t firstDouble = 0;
		uint32_t firstMismatch = 0;
		std::vector<uint64_t> perId = std::vector<uint64_t>(InstructionCount, 0);
	};

	// The first and the number of rows of a list that accept the opcode.
	const OpcodeRow* walk(const std::vector<const OpcodeRow*>& rows, uint32_t opcode, uint32_t& count)
	{
		const OpcodeRow* first = nullptr;
		count = 0;
		for (const OpcodeRow* row : rows)
		{
			if (row->id == Parallel)
				continue; // a marker that shares Nop's all-zero pattern
			if (matchesOpcode(*row, opcode))
			{
				if (!first)
					first = row;
				++count;
			}
		}
		return first;
	}

	const SpaceStats& spaceStats()
	{
		static const SpaceStats stats = [] {
			SpaceStats s;
			const OpcodeLookup lookup;
			for (uint32_t op = 0; op < 0x1000000; ++op)
			{
				Instruction a, b;
				const uint32_t n = lookup.getInstructionTypes(op, a, b);
				if (a == Illegal)
					++s.illegal;
				if (n == 2)
					++s.pairs;
				++s.perId[a];
				if (n == 2)
					++s.perId[b];
				s.lengthSum += lookup.getInstructionLength(op);
				s.cyclesSum += getCyclesPair(a, b, op);
				s.flagsSum += getInstructionFlags(a, b);

				if (op == 0)
					continue;
				uint32_t c1 = 0, c2 = 0;
				const OpcodeRow* expectFirst;
				const OpcodeRow* expectSecond = nullptr;
				if (isParallelOpcode(op))
				{
					const OpcodeRow* move = walk(lookup.moveRows(), op, c1);
					const OpcodeRow* alu = walk(lookup.aluRows(), op, c2);
					if (move && alu && (op & 0xFF))
					{
						expectFirst = alu;
						expectSecond = move;
					}
					else
					{
						expectFirst = move ? move : &opcodeRows[Illegal];
					}
				}
				else
				{
					const OpcodeRow* row = walk(lookup.nonParallelRows(), op, c1);
					expectFirst = row ? row : &opcodeRows[Illegal];
				}
				if (c1 > 1 || c2 > 1)
				{
					if (!s.doubleMatches)
						s.firstDouble = op;
					++s.doubleMatches;
				}
				const Instruction ea = expectFirst->id;
				const Instruction eb = expectSecond ? expectSecond->id : InstructionNone;
				if (ea != a || eb != b)
				{
					if (!s.indexMismatches)
						s.firstMismatch = op;
					++s.indexMismatches;
				}
			}
			return s;
		}();
		return stats;
	}
}

TEST(OpcodeSpace, NoOpcodeIsAcceptedByTwoRowsOfOneList)
{
	const SpaceStats& s = spaceStats();
	EXPECT_EQ(s.doubleMatches, 0u) << "first at $" << std::hex << s.firstDouble;
}

TEST(OpcodeSpace, IndexedLookupEqualsAPlainWalkOfTheLists)
{
	const SpaceStats& s = spaceStats();
	EXPECT_EQ(s.indexMismatches, 0u) << "first at $" << std::hex << s.firstMismatch;
}

// The numbers were taken once the table had been checked row by row and against
// a56's encodings; a change in any of them means a row's pattern, extension
// kind, flags or cycles changed. The per-id histogram printed on failure shows
// which rows gained or lost opcodes.
TEST(OpcodeSpace, AggregateCountsArePinned)
{
	const SpaceStats& s = spaceStats();
	EXPECT_EQ(s.illegal, 731369u);
	EXPECT_EQ(s.pairs, 15182748u);
	EXPECT_EQ(s.lengthSum, 16979796u);
	EXPECT_EQ(s.cyclesSum, 23690061u);
	EXPECT_EQ(s.flagsSum, 3931253934u);

	uint64_t hash = 14695981039346656037ull;
	for (uint64_t n : s.perId)
		hash = (hash ^ n) * 1099511628211ull;
	EXPECT_EQ(hash, 1905016704601880589ull) << [&] {
		std::string t = "opcodes per id:";
		for (int i = 0; i < InstructionCount; ++i)
			t += " " + std::to_string(i) + ":" + std::to_string(s.perId[i]);
		return t;
	}();
}
