/*
 * Decides whether a table row accepts an opcode, and derives length, flags, cycles and branch
 * target from a row's id. Two tables are computed from the patterns at compile time: the full
 * field spans, and a packed set with just the fields that the validity rules test. Both are
 * indexed by instruction id, which equals the row's position. Fields are extracted without a
 * check, so the queries expect an opcode that the row has accepted.
 */
#include "dsp/core/Opcodes.h"

namespace dsp56k
{
	namespace
	{
		constexpr FieldSpanTable buildFieldSpans()
		{
			FieldSpanTable t{};
			for (std::size_t i = 0; i < opcodeRows.size(); ++i)
				for (uint32_t f = 0; f < FieldCount; ++f)
					t[i][f] = computeFieldSpan(opcodeRows[i].pattern, static_cast<OperandField>(f));
			return t;
		}

		bool fieldPresent(Instruction id, OperandField f) { return g_fieldSpans[id][f].width != 0; }
	}

	// The extern declaration in the header gives this constant external linkage; without it the
	// name would stay local to this unit.
	constexpr FieldSpanTable g_fieldSpans = buildFieldSpans();

	// Accepts 4 to 39, 42, 48, 49 and 56 to 63 for every id, and 0 to 3 only for the four ids
	// below. The gaps above 39 are the codes that give None in registerIdFromCode.
	bool isValidRegisterCode(uint32_t code, Instruction id)
	{
		if (code <= 3)
			return id == Lra_Rn || id == Lra_xxxx || id == Lua_ea || id == Lua_Rn;
		if (code == 40 || code == 41)
			return false;
		if (code >= 43 && code <= 47)
			return false;
		if (code >= 50 && code <= 55)
			return false;
		return code <= 63;
	}

	namespace
	{
		// The fields that the validity rules look at, packed per row so that a
		// match touches one small record instead of the whole field-span table.
		struct Span8
		{
			uint8_t shift = 0;
			uint8_t width = 0;

			constexpr bool present() const { return width != 0; }
			constexpr uint32_t get(uint32_t op) const { return (op >> shift) & ((1u << width) - 1); }
		};

		struct MatchRules
		{
			Span8 bbbbb, JJJ, DDDD, dddddd, ddddd, dd, ddd, eeeee, eeeeee, DDDDD, MMM, RRR, W;
		};

		constexpr Span8 span8(const FieldSpan& s) { return Span8{static_cast<uint8_t>(s.shift), static_cast<uint8_t>(s.width)}; }

		constexpr std::array<MatchRules, InstructionCount> buildMatchRules()
		{
			std::array<MatchRules, InstructionCount> t{};
			for (std::size_t i = 0; i < opcodeRows.size(); ++i)
			{
				const char* p = opcodeRows[i].pattern;
				MatchRules& r = t[i];
				r.bbbbb = span8(computeFieldSpan(p, Field_bbbbb));
				r.JJJ = span8(computeFieldSpan(p, Field_JJJ));
				r.DDDD = span8(computeFieldSpan(p, Field_DDDD));
				r.dddddd = span8(computeFieldSpan(p, Field_dddddd));
				r.ddddd = span8(computeFieldSpan(p, Field_ddddd));
				r.dd = span8(computeFieldSpan(p, Field_dd));
				r.ddd = span8(computeFieldSpan(p, Field_ddd));
				r.eeeee = span8(computeFieldSpan(p, Field_eeeee));
				r.eeeeee = span8(computeFieldSpan(p, Field_eeeeee));
				r.DDDDD = span8(computeFieldSpan(p, Field_DDDDD));
				r.MMM = span8(computeFieldSpan(p, Field_MMM));
				r.RRR = span8(computeFieldSpan(p, Field_RRR));
				r.W = span8(computeFieldSpan(p, Field_W));
			}
			return t;
		}

		constexpr std::array<MatchRules, InstructionCount> g_matchRules = buildMatchRules();
	}

	bool matchesOpcode(const OpcodeRow& row, uint32_t opcode)
	{
		// One compare tests both kinds of fixed bit: after masking, the ones must be set and the
		// zeros clear, while open bits drop out.
		if ((opcode & (row.mustBe0 | row.mustBe1)) != row.mustBe1)
			return false;

		const Instruction id = row.id;
		const MatchRules& r = g_matchRules[id];

		// Bit numbers address a 24-bit word, so 24 to 31 are refused.
		if (r.bbbbb.present() && r.bbbbb.get(opcode) > 23)
			return false;

		// The codes 0 and 1 both name the other accumulator in registerOfField. ADD and SUB refuse
		// 0 while the compares and TFR refuse 1, which leaves each of them one code for it. The
		// codes 2 and 3, the full X and Y, stay open to ADD and SUB.
		if (r.JJJ.present())
		{
			const uint32_t jjj = r.JJJ.get(opcode);
			if (isParallelOpcode(opcode))
			{
				if ((id == Add_SD || id == Sub_SD) && jjj == 0)
					return false;
				if ((id == Cmp_S1S2 || id == Cmpm_S1S2 || id == Tfr) && jjj >= 1 && jjj <= 3)
					return false;
			}
			else if (jjj >= 1 && jjj <= 3)
			{
				return false;
			}
		}

		if (r.DDDD.present() && r.DDDD.get(opcode) < 4)
			return false;

		if (r.dddddd.present() && !isValidRegisterCode(r.dddddd.get(opcode), id))
			return false;
		if (r.ddddd.present() && !isValidRegisterCode(r.ddddd.get(opcode), id))
			return false;
		// The five-bit code is split over two fields: dd = 2 and ddd = 5 give 21, which is R5.
		if (r.dd.present() && r.ddd.present() && !isValidRegisterCode((r.dd.get(opcode) << 3) | r.ddd.get(opcode), id))
			return false;
		if (r.eeeee.present() && !isValidRegisterCode(r.eeeee.get(opcode), id))
			return false;
		if (r.eeeeee.present() && !isValidRegisterCode(r.eeeeee.get(opcode), id))
			return false;

		if (r.DDDDD.present())
		{
			const uint32_t c = r.DDDDD.get(opcode);
			// These are the values for which registerOfField finds a register in Field_DDDDD.
			const bool valid = c <= 7 || c == 10 || c == 16 || c == 17 || c >= 24;
			if (!valid)
				return false;
		}

		if (r.MMM.present() && r.MMM.get(opcode) == 6)
		{
			const uint32_t rrr = r.RRR.get(opcode);
			if (rrr == 0)
				return (row.extensionKind & ExtEaAbsolute) != 0;
			if (rrr == 4)
			{
				if (!(row.extensionKind & ExtEaImmediate))
					return false;
				// W = 1 is the direction that reads the effective address, so immediate data can
				// only be a source.
				return !r.W.present() || r.W.get(opcode) == 1;
			}
			return false;
		}
		return true;
	}

	uint32_t getOpcodeLength(Instruction id, uint32_t opcode)
	{
		const uint32_t kind = opcodeRows[id].extensionKind;
		if (kind == ExtNone)
			return 1;
		if (kind == ExtAbsolute || kind == ExtRelative)
			return 2;
		if (!fieldPresent(id, Field_MMM))
			return 2;
		return getFieldValue(id, Field_MMM, opcode) == 6 ? 2 : 1;
	}

	uint32_t getInstructionLength(uint32_t opcode, Instruction first, Instruction second)
	{
		const uint32_t a = first == InstructionNone ? 0 : getOpcodeLength(first, opcode);
		const uint32_t b = second == InstructionNone ? 0 : getOpcodeLength(second, opcode);
		// Both halves share one opcode word, so the lengths are not added: 1 and 2 give 2.
		return a > b ? a : b;
	}

	uint32_t getInstructionFlags(Instruction first, Instruction second)
	{
		uint32_t f = 0;
		if (first != InstructionNone)
			f |= opcodeRows[first].flags;
		if (second != InstructionNone)
			f |= opcodeRows[second].flags;
		return f;
	}

	uint32_t getCycles(Instruction id, uint32_t opcode)
	{
		if (id == InstructionNone)
			return 0;

		// With W = 1 these two cost 1 cycle whatever the row says; W = 0 goes on to the row's
		// numbers.
		if ((id == Movex_aa || id == Movey_aa) && getFieldValue(id, Field_W, opcode) == 1)
			return 1;

		const OpcodeCycles& cyc = opcodeRows[id].cycles;
		const uint32_t c = cyc.base ? cyc.base : 1;
		if (!cyc.ea && !cyc.abs1 && !cyc.abs2)
			return c;

		uint32_t mode;
		if (fieldPresent(id, Field_MM))
			mode = getFieldValue(id, Field_MM, opcode);
		else if (fieldPresent(id, Field_MMM))
			mode = getFieldValue(id, Field_MMM, opcode);
		else
			return c;

		// With base, ea, abs1 and abs2 all 1, mode 5 gives 2, mode 6 gives 3 and mode 3 gives 1.
		// An MM field has two bits, so it cannot reach the modes above 3.
		switch (mode)
		{
		case 0: case 1: case 5: case 7:
			return c + cyc.ea;
		case 6:
			return c + cyc.abs1 + cyc.abs2;
		default:
			return c;
		}
	}

	uint32_t getCyclesPair(Instruction first, Instruction second, uint32_t opcode)
	{
		const uint32_t a = getCycles(first, opcode);
		const uint32_t b = getCycles(second, opcode);
		return a > b ? a : b;
	}

	uint32_t getBranchTarget(Instruction id, uint32_t opcode, uint32_t extensionWord, uint32_t pc)
	{
		const OpcodeRow& row = opcodeRows[id];
		if (!(row.flags & OpBranch))
			return BranchTargetNone;

		// Every computed target is a 24-bit P address, so it can never be taken
		// for one of the two markers above.
		if (row.extensionKind & ExtAbsolute)
			return extensionWord & 0xFFFFFF;
		// The final mask makes the sum wrap at 24 bits: pc 0x100 with the extension word 0xFFFFFE
		// gives 0xFE.
		if (row.extensionKind & ExtRelative)
			return (pc + signExtend24(extensionWord)) & 0xFFFFFF;

		if (fieldPresent(id, Field_aaaa) && fieldPresent(id, Field_aaaaa))
		{
			// The nine-bit displacement is split: aaaa = 15 and aaaaa = 30 join to 0x1FE, which is
			// -2, so pc 0x100 gives 0xFE.
			const uint32_t d = (getFieldValue(id, Field_aaaa, opcode) << 5) | getFieldValue(id, Field_aaaaa, opcode);
			return (pc + static_cast<uint32_t>(signExtend(d, 9))) & 0xFFFFFF;
		}
		if (fieldPresent(id, Field_aaaaaaaaaaaa))
			return getFieldValue(id, Field_aaaaaaaaaaaa, opcode);

		if (fieldPresent(id, Field_MMM) && fieldPresent(id, Field_RRR))
		{
			const uint32_t mmmrrr = (getFieldValue(id, Field_MMM, opcode) << 3) | getFieldValue(id, Field_RRR, opcode);
			// Clearing bit 2 folds 0x34 onto 0x30, so both codes take the extension word. The
			// other modes go through an address register, whose value is not known here.
			if ((mmmrrr & ~4u) == 0x30)
				return extensionWord & 0xFFFFFF;
			return BranchTargetRegister;
		}
		if (fieldPresent(id, Field_RRR))
			return BranchTargetRegister;
		return BranchTargetNone;
	}
}
