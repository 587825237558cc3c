#pragma once
// The decoder: turns an opcode word into the rows of the instruction table that
// describe it. It sorts the rows once into three ordered lists (non-parallel
// instructions, parallel move forms, ALU operations) and matches an opcode
// against the list its kind calls for; the first row that accepts the opcode
// wins.
//
// One lookup is built per DSP core (and by the P-memory listing); the
// interpreter's decode cache and the JIT's block analysis call it. It is
// immutable after construction, so any thread may use it.
//
// Each list keeps, besides the rows in order, an index by one byte of the
// opcode (the byte the list's patterns fix most often), so a lookup walks only
// the rows that can match; the order inside every index entry is the list
// order, so the first match is the same as a plain walk of the list.

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/core/Opcodes.h"

namespace dsp56k
{
	class OpcodeLookup
	{
	public:
		OpcodeLookup();

		// The first matching non-parallel row, or the Illegal row.
		const OpcodeRow* findNonParallel(uint32_t opcode) const;

		// The first matching move form (Illegal row when none matches) and, when the
		// ALU byte is not 0, the first matching ALU row (nullptr when none matches).
		const OpcodeRow* findParallel(uint32_t opcode, const OpcodeRow*& alu) const;

		// The first matching move form or ALU row, nullptr when none matches.
		const OpcodeRow* findParallelMove(uint32_t opcode) const;
		const OpcodeRow* findAlu(uint32_t opcode) const;

		// One or two ids (ALU operation first, then its move form) and their count.
		// The second id is InstructionNone when the count is 1.
		uint32_t getInstructionTypes(uint32_t opcode, Instruction& first, Instruction& second) const;

		// Words the opcode takes: 1 or 2.
		uint32_t getInstructionLength(uint32_t opcode) const;

		const std::vector<const OpcodeRow*>& nonParallelRows() const { return m_nonParallel.rows; }
		const std::vector<const OpcodeRow*>& moveRows() const { return m_moves.rows; }
		const std::vector<const OpcodeRow*>& aluRows() const { return m_alu.rows; }

	private:
		struct List
		{
			std::vector<const OpcodeRow*> rows;
			uint32_t keyShift = 0;
			std::array<uint32_t, 257> bucketStart{};
			std::vector<const OpcodeRow*> bucketRows;

			void buildIndex(uint32_t shift);
			const OpcodeRow* find(uint32_t opcode) const;
		};

		List m_nonParallel;
		List m_moves;
		List m_alu;
	};
}
