/*
 * Sorts the constant rows into lists by the part of the pattern left open, then indexes each list
 * by one opcode byte. A query picks the parallel or non-parallel lists, takes the bucket of the
 * key byte and tests its rows in order with matchesOpcode. The id and length queries build on
 * these searches and answer opcode 0 before any search.
 */
#include "dsp/core/OpcodeLookup.h"

namespace dsp56k
{
	namespace
	{
		// Only a run of exactly this length counts, so 16 marks in a row are not also a run of 8.
		// A pair missing from operandFieldRuns gives false.
		bool hasRun(const char* pattern, char letter, uint32_t length)
		{
			const OperandFieldRun run{letter, length};
			for (uint32_t f = 0; f < FieldCount; ++f)
			{
				const OperandFieldRun& r = operandFieldRuns[f];
				if (r.letter == run.letter && r.length == run.length)
					return computeFieldSpan(pattern, static_cast<OperandField>(f)).width != 0;
			}
			return false;
		}

		constexpr uint32_t NonParallelKeyShift = 12; // bits 19..12: non-parallel opcodes have bits 23..20 clear
		constexpr uint32_t MoveKeyShift = 16;        // bits 23..16: the move class
		constexpr uint32_t AluKeyShift = 0;          // bits 7..0: the ALU byte
	}

	void OpcodeLookup::List::buildIndex(uint32_t shift)
	{
		keyShift = shift;
		bucketRows.clear();
		for (uint32_t key = 0; key < 256; ++key)
		{
			bucketStart[key] = static_cast<uint32_t>(bucketRows.size());
			const uint32_t window = 0xFFu << shift;
			const uint32_t keyBits = key << shift;
			for (const OpcodeRow* row : rows)
			{
				// A row goes into each bucket whose key agrees with its fixed bits, so two open
				// bits in the window put it into four buckets.
				const uint32_t fixed = (row->mustBe0 | row->mustBe1) & window;
				if ((keyBits & fixed) == (row->mustBe1 & window))
					bucketRows.push_back(row);
			}
		}
		// The end mark lets find read bucketStart[key + 1] for key 255.
		bucketStart[256] = static_cast<uint32_t>(bucketRows.size());
	}

	const OpcodeRow* OpcodeLookup::List::find(uint32_t opcode) const
	{
		const uint32_t key = (opcode >> keyShift) & 0xFF;
		for (uint32_t i = bucketStart[key]; i < bucketStart[key + 1]; ++i)
		{
			if (matchesOpcode(*bucketRows[i], opcode))
				return bucketRows[i];
		}
		return nullptr;
	}

	OpcodeLookup::OpcodeLookup()
	{
		for (const OpcodeRow& row : opcodeRows)
		{
			if (row.id == ResolveCache)
				continue;
			// An ALU pattern leaves the 16 move bits open and a move pattern the 8 ALU bits, so a
			// row is filed by the part it does fix.
			const bool movePart = hasRun(row.pattern, '?', 16);
			const bool aluPart = hasRun(row.pattern, '?', 8);
			if (movePart && !aluPart)
				m_alu.rows.push_back(&row);
			else if (!movePart && !aluPart)
				m_nonParallel.rows.push_back(&row);
			else
				m_moves.rows.push_back(&row);
		}
		// The index copies the row pointers, so a row added to a list after this point would not
		// be found.
		m_nonParallel.buildIndex(NonParallelKeyShift);
		m_moves.buildIndex(MoveKeyShift);
		m_alu.buildIndex(AluKeyShift);
	}

	const OpcodeRow* OpcodeLookup::findNonParallel(uint32_t opcode) const
	{
		const OpcodeRow* row = m_nonParallel.find(opcode);
		return row ? row : &opcodeRows[Illegal];
	}

	const OpcodeRow* OpcodeLookup::findParallel(uint32_t opcode, const OpcodeRow*& alu) const
	{
		// Cleared first, so the early return for an unmatched move also leaves alu null.
		alu = nullptr;
		const OpcodeRow* move = m_moves.find(opcode);
		if (!move)
			return &opcodeRows[Illegal];
		if (opcode & 0xFF)
			alu = m_alu.find(opcode);
		return move;
	}

	const OpcodeRow* OpcodeLookup::findParallelMove(uint32_t opcode) const
	{
		return m_moves.find(opcode);
	}

	const OpcodeRow* OpcodeLookup::findAlu(uint32_t opcode) const
	{
		return m_alu.find(opcode);
	}

	uint32_t OpcodeLookup::getInstructionTypes(uint32_t opcode, Instruction& first, Instruction& second) const
	{
		second = InstructionNone;
		if (opcode == 0)
		{
			first = Nop;
			return 1;
		}
		if (isParallelOpcode(opcode))
		{
			const OpcodeRow* alu;
			const OpcodeRow* move = findParallel(opcode, alu);
			if (alu)
			{
				first = alu->id;
				second = move->id;
				return 2;
			}
			first = move->id;
			return 1;
		}
		first = findNonParallel(opcode)->id;
		return 1;
	}

	uint32_t OpcodeLookup::getInstructionLength(uint32_t opcode) const
	{
		if (opcode == 0)
			return 1;
		if (isParallelOpcode(opcode))
		{
			const OpcodeRow* alu;
			const OpcodeRow* move = findParallel(opcode, alu);
			// The qualifier is needed because the member of the same name hides the free function.
			return dsp56k::getInstructionLength(opcode, move->id, alu ? alu->id : InstructionNone);
		}
		return getOpcodeLength(findNonParallel(opcode)->id, opcode);
	}
}
