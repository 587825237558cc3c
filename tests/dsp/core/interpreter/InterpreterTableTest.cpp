// The dispatch table and the decode cache: the table's layout, the variant
// families, and how a word is resolved, cached and re-resolved after a write.

#include "dsp/core/interpreter/Interpreter.h"
#include "dsp/core/interpreter/InterpreterTable.h"

#include "support/DspFixture.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using testsupport::DspFixture;

namespace
{
	// Expected slice of the handler table for one instruction id with field variants: its variants
	// take `count` consecutive entries starting at `first`, behind the base entries that are
	// indexed by id.
	struct FamilyRange
	{
		Instruction id;
		uint32_t first;
		uint32_t count;
	};

	// The ranges join without gap or overlap: 238 + 2 = 240, 240 + 8 = 248, and so on up to 346 +
	// 2 = 348, the table size asserted below. A variant added to one family moves the start of the
	// families after it.
	constexpr FamilyRange families[] = {
		{Abs, 238, 2}, {And_SD, 240, 8}, {Movexy, 248, 64}, {Movex_ea, 312, 16},
		{Movex_aa, 328, 2}, {Movey_ea, 330, 16}, {Movey_aa, 346, 2},
	};
}

TEST(InterpreterTable, BaseEntriesAndSpecialEntries)
{
	const InterpreterTable& t = getInterpreterTable();
	ASSERT_EQ(t.handlers.size(), 348u);

	for (uint32_t id = 0; id < InstructionCount; ++id)
	{
		// These four ids have a null base entry, so their opcodes must go through resolveVariant
		// before the table is called. Abs, And_SD and Movexy have variants as well but keep a
		// callable base entry.
		const bool none = id == Movex_ea || id == Movex_aa || id == Movey_ea || id == Movey_aa;
		EXPECT_EQ(t.handlers[id] == nullptr, none) << "id " << id;
	}
	EXPECT_EQ(t.handlers[Move], &emptyHandler);
	EXPECT_EQ(t.handlers[Movexy], &emptyHandler);
	EXPECT_EQ(t.handlers[Nop], &emptyHandler);
	EXPECT_EQ(t.handlers[ResolveCache], &DSP::op_ResolveCache);
	EXPECT_EQ(t.handlers[Parallel], &DSP::op_Parallel);
	EXPECT_EQ(t.handlers[Wait], &DSP::op_Wait);
	EXPECT_EQ(t.handlers[Abs], &DSP::op_Abs);
	// One body for the four parallel multiply forms.
	EXPECT_EQ(t.handlers[Mpy_S1S2], t.handlers[Mac_S1S2]);
	EXPECT_EQ(t.handlers[Mpyr_S1S2], t.handlers[Mac_S1S2]);
	EXPECT_EQ(t.handlers[Macr_S1S2], t.handlers[Mac_S1S2]);

	// From InstructionCount on the index no longer is an instruction id but a variant's
	// handlerIndex, and a hole there would be a null call.
	for (uint32_t i = InstructionCount; i < t.handlers.size(); ++i)
		EXPECT_NE(t.handlers[i], nullptr) << "variant " << i;
}

TEST(InterpreterTable, VariantFamiliesTakeTheirIndicesInOrderFirstFieldFastest)
{
	const InterpreterTable& t = getInterpreterTable();
	uint32_t total = 0;
	for (uint32_t id = 0; id < InstructionCount; ++id)
		total += static_cast<uint32_t>(t.variants[id].size());
	// 2 + 8 + 64 + 16 + 2 + 16 + 2 = 110. The sum runs over all ids, so variants of an id that is
	// absent from `families` show up here.
	EXPECT_EQ(total, 110u);

	for (const FamilyRange& f : families)
	{
		const auto& list = t.variants[f.id];
		// Stops the test on a wrong size, because the loop below indexes the list up to f.count.
		ASSERT_EQ(list.size(), f.count) << "id " << f.id;
		for (uint32_t i = 0; i < f.count; ++i)
			EXPECT_EQ(list[i].handlerIndex, f.first + i);
	}

	// And_SD: d fastest, then JJ; Movexy: W, w, ee, ff.
	const auto& andSD = t.variants[And_SD];
	// With d counting fastest the position is d + 2 * JJ, so entry 3 stands for d = 1 and JJ = 1.
	EXPECT_EQ(andSD[3].conditions[0].field, Field_d);
	EXPECT_EQ(andSD[3].conditions[0].value, 1u);
	EXPECT_EQ(andSD[3].conditions[1].field, Field_JJ);
	EXPECT_EQ(andSD[3].conditions[1].value, 1u);
	// The position reads from the low bit up as W, w, ee, ff: 0b101101 = 45 = 1 + 2 * 0 + 4 * 3 +
	// 16 * 2.
	const auto& xy = t.variants[Movexy][0b101101];
	ASSERT_EQ(xy.conditions.size(), 4u);
	EXPECT_EQ(xy.conditions[0].value, 1u);  // W
	EXPECT_EQ(xy.conditions[1].value, 0u);  // w
	EXPECT_EQ(xy.conditions[2].value, 3u);  // ee
	EXPECT_EQ(xy.conditions[3].value, 2u);  // ff
}

TEST(InterpreterTable, EveryOpcodeOfAVariantFamilyResolvesToAVariantWithItsFields)
{
	const InterpreterTable& t = getInterpreterTable();
	const OpcodeLookup lookup;

	// Resolves one opcode and compares each field the chosen variant was selected by with the
	// field in the opcode itself. A failing ASSERT leaves only this lambda, so the loops that call
	// it carry on.
	auto check = [&](Instruction id, TWord op) {
		const uint32_t index = t.resolveVariant(id, op);
		ASSERT_GE(index, static_cast<uint32_t>(InstructionCount)) << std::hex << op;
		const auto& list = t.variants[id];
		// handlerIndex counts over the whole table, the list from 0: index 243 of And_SD, less its
		// first index 240, is list entry 3.
		const HandlerVariant& v = list[index - list.front().handlerIndex];
		for (const FieldCondition& c : v.conditions)
			EXPECT_EQ(getFieldValue(id, c.field, op), c.value) << std::hex << op;
	};

	// The move forms: every upper 16 bits of a parallel opcode.
	uint32_t seen[InstructionCount] = {};
	// The low byte, which holds the ALU operation, stays 0, as only the move half is looked up
	// here.
	for (TWord upper = 0x10; upper <= 0xFFFF; ++upper)
	{
		const TWord op = upper << 8;
		const OpcodeRow* move = lookup.findParallelMove(op);
		if (!move)
			continue;
		const Instruction id = move->id;
		if (id == Movexy || id == Movex_ea || id == Movex_aa || id == Movey_ea || id == Movey_aa)
		{
			check(id, op);
			++seen[id];
		}
	}
	// The XY moves own each opcode with bit 23 set, which is the upper words $8000 to $FFFF.
	EXPECT_EQ(seen[Movexy], 0x8000u);
	EXPECT_GT(seen[Movex_ea], 0u);
	EXPECT_GT(seen[Movey_aa], 0u);

	// ABS and AND S,D: every ALU byte that decodes as them.
	int aluForms = 0;
	// $20 in the top byte is the form without a parallel move. Byte 0 is left out because it
	// carries no ALU operation.
	for (TWord byte = 1; byte <= 0xFF; ++byte)
	{
		const OpcodeRow* alu = lookup.findAlu(0x200000 | byte);
		if (alu && (alu->id == Abs || alu->id == And_SD))
		{
			check(alu->id, 0x200000 | byte);
			++aluForms;
		}
	}
	// One byte per variant: two for ABS (d) and eight for AND (d times the four values of JJ).
	EXPECT_EQ(aluForms, 10);

	// Other ids resolve to themselves.
	EXPECT_EQ(t.resolveVariant(Add_SD, 0x200040), static_cast<uint32_t>(Add_SD));
}

TEST(DecodeCache, AWordIsResolvedOnceAndRunFromItsEntry)
{
	DspFixture f;
	// add x0,a ; nop ; move (no parallel move, ALU byte 0) ; ifcc with byte 0 ; illegal
	f.dsp.memWriteP(0, 0x200040);
	f.dsp.memWriteP(1, 0x000000);
	f.dsp.memWriteP(2, 0x200000);
	f.dsp.memWriteP(3, 0x202000);
	f.dsp.memWriteP(4, 0x000005);
	f.regs().x = 0x000001;

	// A reference to the live cache, so the checks below see what each step changes. Writing a
	// word decodes nothing: the entries hold op_ResolveCache until their address is first
	// executed.
	auto& cache = f.dsp.decodeCache();
	for (TWord a = 0; a < 5; ++a)
		EXPECT_EQ(cache[a].run, &DSP::op_ResolveCache);

	f.step();
	EXPECT_EQ(cache[0].run, &DSP::op_Add_SD);
	// X0 is the low half of X and is added at A1, so 1 appears as 1 << 24.
	EXPECT_EQ(testsupport::accumulatorValue(f.regs().a), 0x00000001000000ull);

	for (int i = 0; i < 3; ++i)
		f.step();
	EXPECT_EQ(cache[1].run, &emptyHandler) << "NOP";
	EXPECT_EQ(cache[2].run, &emptyHandler) << "MOVE with no ALU part";
	EXPECT_EQ(cache[3].run, &emptyHandler) << "IFcc with no ALU part";
	f.step();
	EXPECT_EQ(cache[4].run, &DSP::op_Illegal);
	EXPECT_EQ(f.regs().pc, 5u);

	// Running the resolved word again adds again.
	f.regs().pc = 0;
	// op_ResolveCache must also execute the word it resolves; this second pass goes straight to
	// op_Add_SD, and A reaches 2 only if both passes added.
	f.step();
	EXPECT_EQ(testsupport::accumulatorValue(f.regs().a), 0x00000002000000ull);
}

TEST(DecodeCache, AChangedWordIsDecodedAgainTheSameWordStaysResolved)
{
	DspFixture f;
	f.dsp.memWriteP(0x10, 0x200040);  // add x0,a
	f.regs().x = 0x000001;
	f.regs().pc = 0x10;
	f.step();
	auto& cache = f.dsp.decodeCache();
	ASSERT_EQ(cache[0x10].run, &DSP::op_Add_SD);

	// Writing an equal word keeps the entry, so reloading unchanged code costs no new decode.
	f.dsp.memWriteP(0x10, 0x200040);
	EXPECT_EQ(cache[0x10].run, &DSP::op_Add_SD);

	f.dsp.memWriteP(0x10, 0x200044);  // sub x0,a
	EXPECT_EQ(cache[0x10].run, &DSP::op_ResolveCache);
	f.regs().pc = 0x10;
	f.step();
	EXPECT_EQ(cache[0x10].run, &DSP::op_Sub_SD);
	// The ADD left 1 at A1 and the SUB takes it away; a stale entry would have added again and
	// left 2.
	EXPECT_EQ(f.regs().a, 0);
}

TEST(DecodeCache, AProgramWriteThroughAMirrorDecodesBothAddressesAgain)
{
	// Mirrors are mapped in whole host pages, so start and size of the window derive from the
	// host's granularity, converted from bytes to words.
	const TWord page = static_cast<TWord>(MmuHelper::granularity() / sizeof(TWord));
	DspFixture f({{page, page, 0x20000}});
	if (!f.memory.hasMmuSupport())
		GTEST_SKIP() << "mirrors need the host-mapped memory";

	// The window at `page` shows the external words from 0x20000.
	f.dsp.memWriteP(0x20000, 0x200040);  // add x0,a
	f.regs().x = 0x000001;
	// The two addresses show one word but have separate cache entries, so each must be executed
	// once to be resolved. Both add, which makes A 2.
	f.regs().pc = page;
	f.step();
	f.regs().pc = 0x20000;
	f.step();
	auto& cache = f.dsp.decodeCache();
	ASSERT_EQ(cache[page].run, &DSP::op_Add_SD);
	ASSERT_EQ(cache[0x20000].run, &DSP::op_Add_SD);
	EXPECT_EQ(testsupport::accumulatorValue(f.regs().a), 0x00000002000000ull);

	// A write at the mirror window resets the target too, and the reverse.
	f.dsp.memWriteP(page, 0x200044);  // sub x0,a
	EXPECT_EQ(cache[page].run, &DSP::op_ResolveCache);
	EXPECT_EQ(cache[0x20000].run, &DSP::op_ResolveCache);
	f.regs().pc = 0x20000;
	f.step();
	EXPECT_EQ(cache[0x20000].run, &DSP::op_Sub_SD);
	EXPECT_EQ(testsupport::accumulatorValue(f.regs().a), 0x00000001000000ull);

	// Resolves the window's entry again, since the write above had reset it and the next check
	// would otherwise pass without proving anything. This SUB brings A from 1 to 0, and the ADD at
	// the end brings it back to 1.
	f.regs().pc = page;
	f.step();
	f.dsp.memWriteP(0x20000, 0x200040);
	EXPECT_EQ(cache[page].run, &DSP::op_ResolveCache);
	f.regs().pc = page;
	f.step();
	EXPECT_EQ(cache[page].run, &DSP::op_Add_SD);
	EXPECT_EQ(testsupport::accumulatorValue(f.regs().a), 0x00000001000000ull);
}
