// The instruction table and decoder on single words: a56-assembled words of
// every DSP56000 form, the settling rules for ambiguous encodings, field spans,
// lengths, cycles and branch targets.

#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

#include "A56Corpus.h"

using namespace dsp56k;

namespace
{
	// Checks the decoder on single words: the row ids it returns, instruction length, field
	// positions, cycles, flags and branch targets. The corpus test gets its words from the
	// assembler and compares the decoder's length with what was really emitted; the other tests
	// use words written out as constants. Tests that decode share one constant lookup, built on
	// first use, so they can run in any order. The field, cycle, flag and branch tests skip
	// decoding and hand row ids straight to the table functions, so the id and the word in a case
	// have to belong together.
	const OpcodeLookup& lookup()
	{
		static const OpcodeLookup l;
		return l;
	}

	// Puts the id number and the row's syntax in one string, so a failed comparison is readable.
	// Two results are equal only when the ids are, because the number comes first. InstructionNone
	// is answered before the table is indexed, since it stands for the absence of a row.
	std::string idName(Instruction id)
	{
		if (id == InstructionNone)
			return "none";
		return std::to_string(id) + " (" + opcodeRows[id].syntax + ")";
	}
}

// Assembles the whole corpus once, then finds each case's words by the address that caseAddress
// gives for its index. The order of the cases therefore ties the source text to the expected ids.
TEST(OpcodeTable, A56WordsDecodeToTheExpectedIdsAndLengths)
{
	const testsupport::A56Program program = corpus::assembleCorpus();
	// Stops here if assembly failed and prints the assembler's output, since the word map is no
	// basis for comparison then.
	ASSERT_TRUE(program.ok) << program.output;

	const auto& cases = corpus::a56Cases();
	for (size_t i = 0; i < cases.size(); ++i)
	{
		const corpus::A56Case& c = cases[i];
		const uint32_t address = corpus::caseAddress(i);
		// Looks for the word before at() is used, because at() throws on a missing key. The
		// failure then names the source line.
		ASSERT_TRUE(program.p.count(address)) << c.source << ": a56 emitted no word";
		const uint32_t op = program.p.at(address);
		// The length is inferred from whether anything was emitted at the next address. This works
		// only while the corpus leaves the address after a one-word case empty.
		const uint32_t words = program.p.count(address + 1) ? 2 : 1;

		Instruction a, b;
		const uint32_t n = lookup().getInstructionTypes(op, a, b);
		// Eight characters hold the six hex digits of a 24-bit word and the terminating zero.
		SCOPED_TRACE(std::string(c.source) + " = $" + [&] { char t[8]; std::snprintf(t, sizeof t, "%06x", op); return std::string(t); }());
		EXPECT_EQ(words, c.length) << "a56 emitted a different number of words";
		EXPECT_EQ(idName(a), idName(c.first));
		EXPECT_EQ(idName(b), idName(c.second));
		// The return value counts the ids that were set: 1 when the second is InstructionNone, 2
		// for an ALU operation with a move.
		EXPECT_EQ(n, c.second == InstructionNone ? 1u : 2u);
		EXPECT_EQ(lookup().getInstructionLength(op), c.length);
		// The length is asked for twice: above from the word alone, where the lookup has to decode
		// it, and here with the ids already known. Both routes have to agree with the assembler.
		EXPECT_EQ(getInstructionLength(op, a, b), c.length);
	}
}

// Where the first matching row wins, list order is precedence, so the position of a row is part of
// the decoder's behaviour.
TEST(OpcodeTable, ListsHoldTheirRowsInIdOrder)
{
	std::vector<int> alu, moves;
	for (const OpcodeRow* r : lookup().aluRows())
		alu.push_back(r->id);
	for (const OpcodeRow* r : lookup().moveRows())
		moves.push_back(r->id);
	// The ids are pinned as plain numbers, so renumbering the instructions or moving a row to
	// another list has to be followed here.
	EXPECT_EQ(alu, (std::vector<int>{0, 1, 2, 5, 6, 7, 11, 14, 71, 72, 75, 93, 136, 139, 144, 148, 151, 152, 187, 191, 194, 198,
	                                 199, 215, 216, 217, 220, 222, 225, 226, 230, 233}));
	EXPECT_EQ(moves, (std::vector<int>{100, 101, 154, 155, 156, 157, 158, 159, 162, 163, 164, 165, 168, 169, 170, 171, 172}));

	const auto& np = lookup().nonParallelRows();
	EXPECT_EQ(np.size(), 188u);
	// Strictly rising ids also rule out a row that is listed twice.
	for (size_t i = 1; i < np.size(); ++i)
		EXPECT_LT(np[i - 1]->id, np[i]->id);
	// Parallel is a marker and not an instruction to match. Its place at the end, after the rising
	// ids checked above, makes it the highest id in this list.
	EXPECT_EQ(np.back()->id, Parallel);
}

// Each word sits on a boundary where a pattern alone would not settle the result: a forbidden
// register code, a missing mode or an ALU byte that no row takes.
TEST(OpcodeTable, SettlingRulesForAmbiguousEncodings)
{
	struct Case
	{
		uint32_t opcode;
		Instruction first;
		Instruction second;
		// Words that decode as Illegal are expected to have length 1, even when a similar valid
		// word takes an extension.
		uint32_t length;
		const char* why;
	};
	// Several rules are pinned from both sides. 0x44F400 and 0x447400 differ only in bit 15, the W
	// bit: with W = 1 the word is a two-word immediate move, with W = 0 it is Illegal. Likewise
	// 0x200010 keeps its ALU byte and yields two ids, while 0x200008 yields the move alone.
	const Case cases[] = {
		{0x000000, Nop, InstructionNone, 1, "opcode 0 is NOP"},
		{0x000005, Illegal, InstructionNone, 1, "the ILLEGAL instruction"},
		{0x000007, Illegal, InstructionNone, 1, "no row matches"},
		{0x200000, Move, InstructionNone, 1, "a move with ALU byte 0 has only its move form"},
		{0x200008, Move, InstructionNone, 1, "ADD with JJJ = 0 is no ALU operation: the byte is dropped"},
		{0x200010, Add_SD, Move, 1, "ADD B,A"},
		{0x200001, Tfr, Move, 1, "TFR B,A (JJJ = 0)"},
		{0x200015, Maxm, Move, 1, "CMP rejects JJJ = 1 in a parallel opcode, so the byte is MAXM"},
		{0x200004, Move, InstructionNone, 1, "SUB rejects JJJ = 0: no ALU row takes the byte"},
		{0x44D800, Movex_ea, InstructionNone, 1, "MOVE X:(R0)+,X0"},
		{0x020010, Illegal, InstructionNone, 1, "non-parallel Tcc rejects JJJ = 1"},
		{0x020040, Tcc_S1D1, InstructionNone, 1, "Tcc X0,A"},
		{0x0BC458, Illegal, InstructionNone, 1, "BCHG #24 is no bit number"},
		{0x0BC443, Bchg_D, InstructionNone, 1, "BCHG #3,X0"},
		{0x44F400, Movex_ea, InstructionNone, 2, "MOVE #xxxx,X0 (MMMRRR = 110100, W = 1)"},
		{0x447400, Illegal, InstructionNone, 1, "the immediate form needs W = 1"},
		{0x44F100, Illegal, InstructionNone, 1, "MMM = 6 needs RRR = 0 or 4"},
		{0x0AF480, Illegal, InstructionNone, 1, "JMP takes no immediate form"},
		{0x0AF080, Jmp_ea, InstructionNone, 2, "JMP absolute"},
		{0x05F428, Illegal, InstructionNone, 1, "MOVE(C) with the unused control register code 8"},
		{0x0502BA, Movec_xx, InstructionNone, 1, "MOVE(C) #2,OMR"},
		{0x0A7480, Movex_Rnxxxx, InstructionNone, 2, "JCLR's immediate slot is the X:(Rn+xxxx) move"},
		{0x208100, Illegal, InstructionNone, 1, "MOVE X0 to the unused 5-bit register code 1"},
		{0x210000, Illegal, InstructionNone, 1, "MOVE #xx to the unused register code 1"},
		{0x0AF0A0, Jcc_ea, InstructionNone, 2, "Jcc absolute takes an extension word"},
		{0x0AD0A0, Jcc_ea, InstructionNone, 1, "Jcc (R0)+: one word"},
		{0x00008C, Enddo, InstructionNone, 1, "ENDDO"},
		{0x0000DC, Enddo, InstructionNone, 1, "ENDDO ignores its o bits"},
		{0x000200, Debug, InstructionNone, 1, "DEBUG"},
		{0x00030A, Debugcc, InstructionNone, 1, "DEBUGeq"},
		{0x000203, DoForever, InstructionNone, 2, "DO FOREVER"},
		{0x000202, DorForever, InstructionNone, 2, "DOR FOREVER"},
		{0x0D1080, Bsr_xxxx, InstructionNone, 2, "BSR xxxx"},
		{0x0C1E46, Asl_S1S2D, InstructionNone, 1, "ASL B1,A,A"},
	};
	for (const Case& c : cases)
	{
		Instruction a, b;
		lookup().getInstructionTypes(c.opcode, a, b);
		SCOPED_TRACE(c.why);
		EXPECT_EQ(idName(a), idName(c.first)) << std::hex << c.opcode;
		EXPECT_EQ(idName(b), idName(c.second)) << std::hex << c.opcode;
		EXPECT_EQ(lookup().getInstructionLength(c.opcode), c.length) << std::hex << c.opcode;
	}
}

// Counting down from bit 23, CCCC fills bits 15 to 12, the run of four fills 9 to 6 and the run of
// five fills 4 to 0. Asking for four letters must not match part of the run of five.
TEST(OpcodeTable, FieldSpansTakeTheFirstRunOfExactlyTheFieldsLength)
{
	// "00000101CCCC01aaaa0aaaaa": two runs of 'a' of different lengths
	EXPECT_EQ(getFieldSpan(Bcc_xxx, Field_aaaa).shift, 6u);
	EXPECT_EQ(getFieldSpan(Bcc_xxx, Field_aaaa).width, 4u);
	EXPECT_EQ(getFieldSpan(Bcc_xxx, Field_aaaaa).shift, 0u);
	EXPECT_EQ(getFieldSpan(Bcc_xxx, Field_aaaaa).mask, 0x1Fu);
	EXPECT_EQ(getFieldSpan(Bcc_xxx, Field_CCCC).shift, 12u);
	// Both runs of this letter are longer than one, so a field of a single letter does not exist
	// here.
	EXPECT_FALSE(hasField(Bcc_xxx, Field_a));
	// "0000001aaaaaaRRR1a0WDDDD"
	EXPECT_EQ(getFieldSpan(Movex_Rnxxx, Field_aaaaaa).shift, 11u);
	// The six-letter run in bits 16 to 11 is passed over, and the lone letter at bit 6 is found.
	EXPECT_EQ(getFieldSpan(Movex_Rnxxx, Field_a).shift, 6u);
	EXPECT_EQ(getFieldSpan(Movex_Rnxxx, Field_W).shift, 4u);
	// a letter that forms two runs of the same length yields the upper one
	EXPECT_EQ(getFieldSpan(Tcc_S1D1, Field_ooo).shift, 8u);
	// the two halves of parallel forms
	EXPECT_EQ(getFieldSpan(Movex_ea, Field_AluPart).shift, 0u);
	EXPECT_EQ(getFieldSpan(Movex_ea, Field_AluPart).mask, 0xFFu);
	EXPECT_EQ(getFieldSpan(Add_SD, Field_MovePart).shift, 8u);
	// The move part is 16 bits wide from bit 8 and the ALU part covers bits 7 to 0, so together
	// they cover the 24-bit word without overlap.
	EXPECT_EQ(getFieldSpan(Add_SD, Field_MovePart).mask, 0xFFFFu);
	// the run-time table and the compile-time accessor agree
	EXPECT_EQ((getFieldValue<Movexy, Field_rr>(0xF09840)), getFieldValue(Movexy, Field_rr, 0xF09840));
	// The middle byte 0x98 is 1 00 11 000 in binary: after the top bit come rr = 0, MM = 3 and RRR
	// = 0. The extra parentheses keep the macro from splitting its arguments at the comma in the
	// template list.
	EXPECT_EQ((getFieldValue<Movexy, Field_RRR>(0xF09840)), 0u);
	EXPECT_EQ((getFieldValue<Movexy, Field_rr>(0xF09840)), 0u);
	EXPECT_EQ((getFieldValue<Movexy, Field_MM>(0xF09840)), 3u);
	EXPECT_TRUE((hasField<Dmac, Field_s>()));
	// The compile-time check follows the same exact-length rule: a single s does not answer for
	// sss.
	EXPECT_FALSE((hasField<Dmac, Field_sss>()));
}

TEST(OpcodeTable, CyclesFollowTheEffectiveAddressMode)
{
	struct Case
	{
		Instruction id;
		uint32_t opcode;
		uint32_t cycles;
	};
	// The addressing mode is in bits 13 to 11. For 0x07C884 the middle byte 0xC8 gives mode 1, so
	// the base of 6 grows to 7; 0xD8 gives mode 3, which adds nothing.
	const Case cases[] = {
		{Movem_ea, 0x07F084, 7},  // absolute: 6 + 1 + 0
		{Movem_ea, 0x07C884, 7},  // (R0)+N0: 6 + 1
		{Movem_ea, 0x07E084, 6},  // (R0)
		{Movem_ea, 0x07D884, 6},  // (R0)+
		{Movem_ea, 0x07F884, 7},  // -(R0)
		{Bchg_ea, 0x0B7045, 3},   // absolute 2 + 1 + 0
		{Bchg_ea, 0x0B6005, 2},   // (R0)
		{Movex_aa, 0x449200, 1},  // X:aa read (W = 1): 1
		{Movex_aa, 0x441200, 2},  // X:aa write: the base 2
		{Abs, 0x200026, 1},       // base 0 counts as 1
		{Movexy, 0xF09840, 1},    // MM field, no extras
		{Jcc_ea, 0x0AF0A0, 4},    // no extras: the base
		{Movel_ea, 0x4AF000, 2},  // absolute: 1 + 1 + 0
		{Movel_ea, 0x48C800, 2},  // (R0)+N0: 1 + 1
		{Nop, 0, 1},
		{InstructionNone, 0, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(getCycles(c.id, c.opcode), c.cycles) << idName(c.id) << " $" << std::hex << c.opcode;

	// The costs of a pair are not added up: Abs alone counts 1 and this move 7, yet the pair costs
	// 7.
	EXPECT_EQ(getCyclesPair(Abs, Movem_ea, 0x07F084), 7u);
	// The minimum of one cycle holds for a real row only; two absent ids cost nothing.
	EXPECT_EQ(getCyclesPair(InstructionNone, InstructionNone, 0), 0u);
}

// The result is the bitwise OR of both rows' flags, and InstructionNone adds no bits.
TEST(OpcodeTable, FlagsOfBothRowsAreCombined)
{
	EXPECT_EQ(getInstructionFlags(Add_SD, Ifcc), OpWritesCcr | OpConditional);
	EXPECT_EQ(getInstructionFlags(Jsr_ea, InstructionNone), OpBranch | OpPushesStack);
	EXPECT_EQ(getInstructionFlags(InstructionNone, InstructionNone), 0u);
	// DO and REP share OpLoop, so code that must tell them apart has to test OpHardwareDo or one
	// of the two REP flags.
	EXPECT_EQ(getInstructionFlags(Do_xxx, InstructionNone), OpLoop | OpPushesStack | OpHardwareDo);
	EXPECT_EQ(getInstructionFlags(Rep_xxx, InstructionNone), OpLoop | OpRepImmediate);
	EXPECT_EQ(getInstructionFlags(Rep_S, InstructionNone), OpLoop | OpRepDynamic);
	EXPECT_EQ(getInstructionFlags(Rti, InstructionNone), OpReturn | OpReturnFromInterrupt);
	// the table's own decisions
	EXPECT_EQ(getInstructionFlags(And_xxxx, InstructionNone), 0u);
	EXPECT_EQ(getInstructionFlags(Lua_ea, InstructionNone), 0u);
	EXPECT_EQ(getInstructionFlags(Lra_Rn, InstructionNone), OpWritesCcr);
	// Neither row sets OpConditional, although both instructions test a condition.
	EXPECT_EQ(getInstructionFlags(BRKcc, Debugcc), 0u);
}

TEST(OpcodeTable, BranchTargets)
{
	// The program counter is the address of the instruction itself, and the extension is the word
	// after it, left 0 where the form has none. BranchTargetRegister means that the target is
	// known only at run time, BranchTargetNone that the row is no branch.
	struct Case
	{
		Instruction id;
		uint32_t opcode, extension, pc;
		uint32_t target;
		const char* what;
	};
	// For 0x050FD0, bits 9 to 6 are 1111 and bits 4 to 0 are 10000, joined to 0x1F0. As a signed
	// 9-bit number that is 496 - 512 = -16, and 0x10 - 16 = 0. JCLR takes its extension word as
	// the target, while BRCLR adds it to the instruction's address: 0x100 - 1 = 0xFF.
	const Case cases[] = {
		{Bra_xxx, 0x050FD0, 0, 0x10, 0x000000, "BRA xxx, displacement 0x1F0 = -16"},
		{Bra_xxx, 0x050C1F, 0, 0x10, 0x00002F, "BRA xxx, +31"},
		{Jmp_ea, 0x0AD080, 0, 0x40, BranchTargetRegister, "JMP (R0)"},
		{Jmp_ea, 0x0AF080, 0x1234, 0x40, 0x1234, "JMP absolute"},
		{Jmp_xxx, 0x0C0123, 0, 0x40, 0x123, "JMP xxx"},
		{Jclr_pp, 0x0AA980, 0x100, 0x40, 0x100, "JCLR: absolute target"},
		{Bra_xxxx, 0x0D10C0, 0x000020, 0x100, 0x120, "BRA xxxx"},
		{Brclr_pp, 0x0CC980, 0xFFFFFF, 0x100, 0x0FF, "BRCLR, displacement -1"},
		{Bra_Rn, 0x0D18C0, 0, 0x40, BranchTargetRegister, "BRA R0"},
		{Add_SD, 0x200010, 0, 0x40, BranchTargetNone, "no branch"},
		{Do_xxx, 0x061080, 0x127, 0x40, BranchTargetNone, "DO is no branch"},
		{Rts, 0x00000C, 0, 0x40, BranchTargetNone, "RTS carries no branch flag"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(getBranchTarget(c.id, c.opcode, c.extension, c.pc), c.target) << c.what;
}

TEST(OpcodeTable, RelativeBranchTargetsAreCutTo24Bits)
{
	// A backward branch from a low address wraps inside the 24-bit P space and
	// can never equal the markers 0xFF000000 and 0xFFFFFFFF.
	EXPECT_EQ(getBranchTarget(Bra_xxx, 0x050FD0, 0, 0x0), 0xFFFFF0u);
	// A displacement of -1 from address 0 is 0xFFFFFFFF in 32 bits, which is one of the markers.
	// The cut to 0xFFFFFF keeps the two apart.
	EXPECT_EQ(getBranchTarget(Bra_xxxx, 0x0D10C0, 0xFFFFFF, 0x0), 0xFFFFFFu);
	EXPECT_EQ(getBranchTarget(Bscc_xxxx, 0x0D1000, 0xFFFFFF, 0x0), 0xFFFFFFu);
	// Forward wrap: 0xFFFFF8 + 0x10 = 0x1000008, and dropping the carry leaves 8.
	EXPECT_EQ(getBranchTarget(Bra_xxxx, 0x0D10C0, 0x000010, 0xFFFFF8), 0x000008u);
	for (uint32_t pc : {0u, 1u, 0x100u, 0xFFFFFFu})
	{
		// The displacements include both ends of the signed range, 0x7FFFFF and 0x800000.
		for (uint32_t d : {0u, 1u, 0x7FFFFFu, 0x800000u, 0xFFFFFFu})
		{
			const uint32_t t = getBranchTarget(Bra_xxxx, 0x0D10C0, d, pc);
			// Both markers lie above 0xFFFFFF, so this bound is enough to exclude them.
			EXPECT_LE(t, 0xFFFFFFu);
		}
	}
}
