#pragma once
// Register usage of one decoded instruction: which DSP registers it reads and
// which it writes, as 64-bit masks with one bit per single register.
//
// The JIT's block analysis cuts blocks where mode or loop registers change and
// its register pool locks what a parallel instruction touches; both call
// getRegistersReadWrittenPair with the ids the decoder gave. The sets are this
// analysis's own rules, read from the instruction table's fields; a few are
// deliberately wider than the hardware (an X:Y move with the plain (Rn) mode
// counts as updating Rn with Nn, NORM's address register counts as read only).
// Pure table work: no allocation, no state, any thread.

#include <cstdint>

#include "dsp/core/Opcodes.h"

namespace dsp56k
{
	enum class RegisterId : int32_t
	{
		A0, A1, A2, B0, B1, B2, X0, X1, Y0, Y1,
		R0, R1, R2, R3, R4, R5, R6, R7,
		N0, N1, N2, N3, N4, N5, N6, N7,
		M0, M1, M2, M3, M4, M5, M6, M7,
		PC, LA, LC, SSH, SSL, SP, SC, EP, VBA, SZ,
		EMR,  // SR bits 23 to 16
		MR,   // SR bits 15 to 8
		CCR,  // SR bits 7 to 0
		EOM,  // OMR bits 15 to 8
		COM,  // OMR bits 7 to 0
		A, B, A10, B10, AB, BA, X, Y,
		// multiplier operand pairs, source 1 then source 2
		X0X0, X0X1, X1X0, X1X1, Y0Y0, Y0Y1, Y1Y0, Y1Y1,
		X0Y0, X0Y1, X1Y0, X1Y1,
		Y0X0, Y0X1, Y1X0, Y1X1,
		SR, OMR,

		None = -1
	};
	constexpr int32_t RegisterIdCount = 75;
	static_assert(static_cast<int32_t>(RegisterId::OMR) + 1 == RegisterIdCount);

	using RegisterMask = uint64_t;

	RegisterMask registerMask(RegisterId id);

	// The register a 6-bit DSP56300 register code names (codes 0 to 3 name
	// X0, X1, Y0, Y1 as 4 to 7 do), None for unused codes.
	RegisterId registerIdFromCode(uint32_t code);

	// The register an operand field names in this instruction, None when the
	// field names none or the instruction has no such field.
	RegisterId registerOfField(Instruction id, OperandField field, uint32_t opcode);

	struct RegisterUsage
	{
		RegisterMask written = 0;
		RegisterMask read = 0;
	};

	RegisterUsage getRegistersReadWritten(Instruction id, uint32_t opcode);

	// The union over both ids (an absent id and Nop are skipped); gives whether
	// any register is read or written.
	bool getRegistersReadWrittenPair(RegisterUsage& usage, uint32_t opcode, Instruction first, Instruction second);

	// Whether REP repeats the instruction. The manual leaves REP undefined
	// before a change of flow, a loop instruction (DO, DOR, REP, ENDDO,
	// BRKcc), WAIT and STOP, and a write of LC, REP's own counter, would let
	// the guest choose the number of passes without end; before those REP
	// only takes its count and the instruction runs once, as on its own.
	bool isRepeatable(uint32_t opcode, Instruction first, Instruction second);
}
