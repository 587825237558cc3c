#pragma once
// The DSP56300 instruction set as data: the instruction ids, the constant row
// table (pattern, extension-word kind, flags, cycles) and the operand-field
// spans that every consumer uses to pull fields out of an opcode.
//
// The rows themselves live in OpcodeTable.inc, one line per instruction; this
// header turns them into the `Instruction` enum and `opcodeRows`. Matching an
// opcode against the rows is done by `OpcodeLookup` (OpcodeLookup.h); the
// register-usage analysis is in RegisterUsage.h. Everything here is constant
// after compilation (the field spans are computed at compile time), so any
// thread may use it.
//
// Field access: `getFieldValue(id, Field_xxx, opcode)` at run time, or
// `getFieldValue<Instruction::Id, Field_xxx>(opcode)` where the instruction is
// known at compile time; the template refuses to compile when the row has no
// such field.

#include <array>
#include <cstddef>
#include <cstdint>

namespace dsp56k
{
	// Extension-word kinds (how many words an instruction takes).
	enum ExtensionKind : uint32_t
	{
		ExtNone = 0,         // one word
		ExtEaAbsolute = 1,   // two words when MMM = 6; absolute address (MMMRRR = 110000) allowed
		ExtEaImmediate = 2,  // two words when MMM = 6; immediate data (MMMRRR = 110100) allowed
		ExtEaBoth = 3,       // both of the above
		ExtAbsolute = 4,     // always two words: absolute address (branch target, DO loop end)
		ExtRelative = 8,     // always two words: signed 24-bit displacement
	};

	enum OpcodeFlags : uint32_t
	{
		OpBranch = 0x001,              // may load the PC
		OpLoop = 0x002,                // DO, DOR, REP
		OpConditional = 0x004,         // cc and bit-test forms, IFcc, Tcc, TRAPcc
		OpCacheControl = 0x008,        // PFLUSH, PFREE, PLOCK ...
		OpReturn = 0x010,              // RTS, RTI
		OpRepImmediate = 0x020,        // REP #xxx
		OpRepDynamic = 0x040,          // REP with a count from a register or memory
		OpPushesStack = 0x080,         // subroutine calls, DO, DOR
		OpWritesCcr = 0x100,           // writes the condition codes
		OpReturnFromInterrupt = 0x200, // RTI
		OpHardwareDo = 0x400,          // DO, DOR
	};

	struct OpcodeCycles
	{
		uint32_t base;  // 0 counts as 1
		uint32_t ea;    // extra for an effective address with address-register update
		uint32_t abs1;  // extras for the absolute-address or immediate form
		uint32_t abs2;
	};

	enum Instruction : int32_t
	{
#define DSP_INSTRUCTION(id, name, pattern, ext, flags, cycles, syntax) name,
#include "dsp/core/OpcodeTable.inc"
#undef DSP_INSTRUCTION
		InstructionCount
	};

	// An absent second instruction (a non-parallel instruction has one id).
	constexpr Instruction InstructionNone = static_cast<Instruction>(-1);

	struct OpcodeRow
	{
		Instruction id;
		const char* pattern;   // 24 characters, first = bit 23
		const char* syntax;
		uint32_t extensionKind;
		uint32_t mustBe0;      // bits where the pattern has '0'
		uint32_t mustBe1;      // bits where the pattern has '1'
		uint32_t flags;
		OpcodeCycles cycles;
	};

	namespace opcodeTableDetail
	{
		constexpr OpcodeRow makeRow(int id, Instruction name, const char (&pattern)[25], uint32_t ext, uint32_t flags,
		                            OpcodeCycles cycles, const char* syntax)
		{
			uint32_t zeros = 0;
			uint32_t ones = 0;
			for (int i = 0; i < 24; ++i)
			{
				const uint32_t bit = 1u << (23 - i);
				if (pattern[i] == '0')
					zeros |= bit;
				else if (pattern[i] == '1')
					ones |= bit;
			}
			return OpcodeRow{id == name ? name : InstructionNone, pattern, syntax, ext, zeros, ones, flags, cycles};
		}
	}

	inline constexpr std::array<OpcodeRow, InstructionCount> opcodeRows = {{
#define C(base, ea, abs1, abs2) OpcodeCycles{base, ea, abs1, abs2}
#define DSP_INSTRUCTION(id, name, pattern, ext, flags, cycles, syntax) \
	opcodeTableDetail::makeRow(id, Instruction::name, pattern, ext, flags, cycles, syntax),
#include "dsp/core/OpcodeTable.inc"
#undef DSP_INSTRUCTION
#undef C
	}};

	namespace opcodeTableDetail
	{
		constexpr bool idsMatchRowIndex()
		{
			for (std::size_t i = 0; i < opcodeRows.size(); ++i)
				if (opcodeRows[i].id != static_cast<Instruction>(i))
					return false;
			return true;
		}
	}
	static_assert(InstructionCount == 238, "the instruction ids run from 0 to 237");
	static_assert(opcodeTableDetail::idsMatchRowIndex(), "a row's id column differs from its position");

	// Operand fields: a run of one letter with a given length. The order is the
	// index of the field-span table.
	enum OperandField : uint32_t
	{
		Field_a, Field_aaa, Field_aaaa, Field_aaaaa, Field_aaaaaa, Field_aaaaaaaaaaaa,
		Field_bbbbb, Field_CCCC,
		Field_d, Field_dd, Field_ddd, Field_dddd, Field_ddddd, Field_dddddd,
		Field_D, Field_DDDD, Field_DDDDD, Field_DDDDDD,
		Field_e, Field_ee, Field_EE, Field_eeeee, Field_eeeeee,
		Field_ff, Field_F, Field_ggg, Field_hhhh,
		Field_i, Field_iiiii, Field_iiiiii, Field_iiiiiiii,
		Field_J, Field_JJ, Field_JJJ, Field_k, Field_L, Field_LL,
		Field_mm, Field_MM, Field_MMM, Field_pppppp,
		Field_qq, Field_qqq, Field_q, Field_qqqqq, Field_qqqqqq,
		Field_QQ, Field_QQQ, Field_QQQQ, Field_rr, Field_RRR,
		Field_s, Field_sss, Field_ssss, Field_sssss, Field_S, Field_SSS,
		Field_ttt, Field_TTT, Field_w, Field_W, Field_l,
		Field_o, Field_oo, Field_ooo, Field_oooo, Field_ooooo, Field_oooooo,
		Field_AluPart, Field_MovePart,
		FieldCount
	};
	static_assert(FieldCount == 70);

	struct OperandFieldRun
	{
		char letter;
		uint32_t length;
	};

	inline constexpr std::array<OperandFieldRun, FieldCount> operandFieldRuns = {{
		{'a', 1}, {'a', 3}, {'a', 4}, {'a', 5}, {'a', 6}, {'a', 12},
		{'b', 5}, {'C', 4},
		{'d', 1}, {'d', 2}, {'d', 3}, {'d', 4}, {'d', 5}, {'d', 6},
		{'D', 1}, {'D', 4}, {'D', 5}, {'D', 6},
		{'e', 1}, {'e', 2}, {'E', 2}, {'e', 5}, {'e', 6},
		{'f', 2}, {'F', 1}, {'g', 3}, {'h', 4},
		{'i', 1}, {'i', 5}, {'i', 6}, {'i', 8},
		{'J', 1}, {'J', 2}, {'J', 3}, {'k', 1}, {'L', 1}, {'L', 2},
		{'m', 2}, {'M', 2}, {'M', 3}, {'p', 6},
		{'q', 2}, {'q', 3}, {'q', 1}, {'q', 5}, {'q', 6},
		{'Q', 2}, {'Q', 3}, {'Q', 4}, {'r', 2}, {'R', 3},
		{'s', 1}, {'s', 3}, {'s', 4}, {'s', 5}, {'S', 1}, {'S', 3},
		{'t', 3}, {'T', 3}, {'w', 1}, {'W', 1}, {'l', 1},
		{'o', 1}, {'o', 2}, {'o', 3}, {'o', 4}, {'o', 5}, {'o', 6},
		{'?', 8}, {'?', 16},
	}};

	struct FieldSpan
	{
		uint32_t shift;  // bit number of the field's lowest bit
		uint32_t width;  // run length, 0 when the pattern has no such run
		uint32_t mask;   // (1 << width) - 1, 0 when absent
	};

	// The first run of exactly `length` letters in the pattern (a longer or
	// shorter run of the same letter does not count).
	constexpr FieldSpan computeFieldSpan(const char* pattern, OperandField field)
	{
		const OperandFieldRun run = operandFieldRuns[field];
		uint32_t i = 0;
		while (i < 24)
		{
			if (pattern[i] != run.letter)
			{
				++i;
				continue;
			}
			uint32_t end = i;
			while (end < 24 && pattern[end] == run.letter)
				++end;
			if (end - i == run.length)
				return FieldSpan{24 - run.length - i, run.length, (1u << run.length) - 1};
			i = end;
		}
		return FieldSpan{0, 0, 0};
	}

	using FieldSpanTable = std::array<std::array<FieldSpan, FieldCount>, InstructionCount>;

	// Built at compile time from the patterns (Opcodes.cpp).
	extern const FieldSpanTable g_fieldSpans;

	inline const OpcodeRow& getOpcodeRow(Instruction id) { return opcodeRows[id]; }
	inline const FieldSpan& getFieldSpan(Instruction id, OperandField field) { return g_fieldSpans[id][field]; }
	inline bool hasField(Instruction id, OperandField field) { return g_fieldSpans[id][field].width != 0; }

	inline uint32_t getFieldValue(Instruction id, OperandField field, uint32_t opcode)
	{
		const FieldSpan& s = g_fieldSpans[id][field];
		return (opcode >> s.shift) & s.mask;
	}

	template <Instruction I, OperandField F>
	constexpr uint32_t getFieldValue(uint32_t opcode)
	{
		constexpr FieldSpan s = computeFieldSpan(opcodeRows[I].pattern, F);
		static_assert(s.width != 0, "the instruction's pattern has no such field");
		return (opcode >> s.shift) & s.mask;
	}

	template <Instruction I, OperandField F>
	constexpr bool hasField()
	{
		return computeFieldSpan(opcodeRows[I].pattern, F).width != 0;
	}

	// Parallel opcodes (an ALU operation with a data move) are decoded from the
	// move-form and ALU lists, all others from the non-parallel list.
	constexpr bool isParallelOpcode(uint32_t opcode)
	{
		return opcode >= 0x100000 || (opcode & 0xFE4000) == 0x080000;
	}

	// Whether the row accepts the opcode: the fixed bits and the validity rules
	// that settle ambiguous encodings (bit numbers, register codes, MOVEC
	// registers, the absolute and immediate forms of MMM = 6).
	bool matchesOpcode(const OpcodeRow& row, uint32_t opcode);

	// Whether a 6-bit register code names a register (for `id`: LRA and LUA
	// also accept the codes 0 to 3).
	bool isValidRegisterCode(uint32_t code, Instruction id);

	// Words taken by one row for this opcode (1 or 2).
	uint32_t getOpcodeLength(Instruction id, uint32_t opcode);

	// The larger of the two rows' lengths; an absent id counts 0.
	uint32_t getInstructionLength(uint32_t opcode, Instruction first, Instruction second);

	// The OR of the two rows' flags; an absent id contributes nothing.
	uint32_t getInstructionFlags(Instruction first, Instruction second);

	uint32_t getCycles(Instruction id, uint32_t opcode);
	uint32_t getCyclesPair(Instruction first, Instruction second, uint32_t opcode);

	// Returned by getBranchTarget for a row that is no branch, and for a branch
	// whose target is held in a register.
	constexpr uint32_t BranchTargetNone = 0xFFFFFFFF;
	constexpr uint32_t BranchTargetRegister = 0xFF000000;

	// The target address of a branch row (24 bits), or one of the two markers.
	uint32_t getBranchTarget(Instruction id, uint32_t opcode, uint32_t extensionWord, uint32_t pc);

	inline uint32_t signExtend24(uint32_t v)
	{
		return (v & 0x800000) ? (v | 0xFF000000) : (v & 0xFFFFFF);
	}
	inline int32_t signExtend(uint32_t v, uint32_t bits)
	{
		const uint32_t m = 1u << (bits - 1);
		v &= (m << 1) - 1;
		return static_cast<int32_t>((v ^ m) - m);
	}
}
