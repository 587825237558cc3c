#pragma once
// The interpreter's dispatch table: one handler per instruction id (the base
// entries 0 to 237) and, for seven instructions, handlers specialised on
// operand fields (entries 238 to 347) with the field values that select them.
//
// One table per process, built by static initialisation before any core
// exists and read-only afterwards (any thread may read it). The decode cache
// of each core (DSP::decodeCache) holds the handlers the table gives for the
// word at each P address; DSP::op_ResolveCache fills an entry on first use.

#include "dsp/core/Dsp.h"
#include "dsp/core/Opcodes.h"

#include <array>
#include <vector>

namespace dsp56k
{
	struct FieldCondition
	{
		OperandField field;
		uint32_t value;
	};

	struct HandlerVariant
	{
		uint32_t handlerIndex;  // into InterpreterTable::handlers
		std::vector<FieldCondition> conditions;
	};

	struct InterpreterTable
	{
		static constexpr uint32_t VariantCount = 110;
		static constexpr uint32_t HandlerCount = InstructionCount + VariantCount;

		std::vector<TInterpreterFunc> handlers;
		std::array<std::vector<HandlerVariant>, InstructionCount> variants;

		// The handler index of the first variant of id whose conditions all hold
		// for the opcode, else id itself.
		uint32_t resolveVariant(Instruction id, TWord opcode) const;

		TInterpreterFunc resolve(Instruction id, TWord opcode) const { return handlers[resolveVariant(id, opcode)]; }
	};

	// The handler of words that execute nothing (NOP, MOVE without a move).
	void emptyHandler(DSP& dsp, TWord op);

	void buildInterpreterTable();
	void destroyInterpreterTable();

	const InterpreterTable& getInterpreterTable();
}
