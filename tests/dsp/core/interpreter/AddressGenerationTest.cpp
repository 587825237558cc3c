// Address generation: the four modifier modes in every addressing form, the
// modifier set-up, and where X and Y accesses go (memory or peripherals).

#include "dsp/core/interpreter/Interpreter.h"

#include "ProgramCase.h"

#include "dsp/core/Log.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using interpretertest::ProgramCase;
using testsupport::DspFixture;

namespace
{
	// Runs short assembled programs and compares the final registers, then tests the address
	// functions of the core directly. A program case gives the source, the starting values and the
	// expected values. At the low addresses used here, X memory reads as $100000 plus the address
	// and Y memory as $200000 plus the address, so a loaded value shows which address was used and
	// on which side. The direct tests set modifiers through set_m, which also derives the mask and
	// modulo that later address updates depend on.
	const ProgramCase aguCases[] = {
		{"modulo 10 wraps up and down, a step of 16 moves linearly",
		 "\tmove x:(r0)+,x0\n\tmove x:(r0)+,x1\n\tmove x:(r0)-,y0\n\tmove x:(r0)+n0,y1\ndone\n\tnop",
		 {{"m0", 9}, {"r0", 0x28}, {"n0", 16}},
		 {{"x0", 0x100028}, {"x1", 0x100029}, {"y0", 0x100020}, {"y1", 0x100029}, {"r0", 0x39}}},

		{"modulo 5: (Rn+Nn), -(Rn) below the base, (Rn)+Nn above the top, (Rn)-Nn",
		 "\tmove x:(r1+n1),x0\n\tmove x:-(r1),x1\n\tmove x:-(r1),y0\n\tmove x:(r1)+n1,y1\n\tmove x:(r2)-n2,a\ndone\n\tnop",
		 {{"m1", 4}, {"r1", 0x41}, {"n1", 3}, {"m2", 4}, {"r2", 0x41}, {"n2", 3}},
		 {{"x0", 0x100044}, {"x1", 0x100040}, {"y0", 0x100044}, {"y1", 0x100044}, {"r1", 0x42},
		  {"a", 0x00100041000000}, {"r2", 0x43}}},

		{"modulo with a negative Nn steps down and wraps",
		 "\tmove x:(r3)+n3,x0\n\tmove x:(r3)+n3,x1\ndone\n\tnop",
		 {{"m3", 7}, {"r3", 0x51}, {"n3", 0xFFFFFD}},
		 {{"x0", 0x100051}, {"x1", 0x100056}, {"r3", 0x53}}},

		{"bit-reverse with N = 8 walks 0 8 4 12 2, (Rn)+ and (Rn)- toggle bit 0",
		 "\tmove x:(r2)+n2,x0\n\tmove x:(r2)+n2,x1\n\tmove x:(r2)+n2,y0\n\tmove x:(r2)+n2,y1\n"
		 "\tmove x:(r2)+,a\n\tmove x:(r2)+,b\n\tmove x:(r4)-,y0\ndone\n\tnop",
		 {{"m2", 0}, {"r2", 0}, {"n2", 8}, {"m4", 0}, {"r4", 6}},
		 {{"x0", 0x100000}, {"x1", 0x100008}, {"y0", 0x100006}, {"y1", 0x10000C}, {"a", 0x00100002000000},
		  {"b", 0x00100003000000}, {"r2", 2}, {"r4", 7}}},

		{"bit-reverse (Rn)-Nn and (Rn+Nn)",
		 "\tmove x:(r5)-n5,x0\n\tmove x:(r5+n5),x1\ndone\n\tnop",
		 {{"m5", 0}, {"r5", 0x0C}, {"n5", 4}},
		 // 12 - 4 in reverse carry: rev(12)=0x300000, rev(4)=0x200000, difference 0x100000 -> 8;
		 // then 8 + 4: 0x100000 + 0x200000 = 0x300000 -> 12.
		 {{"x0", 0x10000C}, {"x1", 0x10000C}, {"r5", 8}}},

		{"multiple-wrap-around of 8 words keeps the block",
		 "\tmove x:(r3)+n3,x0\n\tmove x:(r3)+,x1\n\tmove x:(r3)-n3,y0\n\tmove x:-(r3),y1\ndone\n\tnop",
		 {{"m3", 0x8007}, {"r3", 0x46}, {"n3", 5}},
		 {{"x0", 0x100046}, {"x1", 0x100043}, {"y0", 0x100044}, {"y1", 0x100046}, {"r3", 0x46}}},

		{"M = $00FFFF is linear and wraps at 24 bits",
		 "\tmove x:(r6)+,x0\n\tmove x:(r6)+,x1\n\tmove x:(r6)-,y0\ndone\n\tnop",
		 {{"m6", 0x00FFFF}, {"r6", 0xFFFFFE}, {"x0", 0x123456}, {"x:$0", 0x000777}},
		 {{"r6", 0xFFFFFF}, {"x0", 0}, {"x1", 0}, {"y0", 0x000777}}},

		{"X:Y moves update both registers, modulo on the Y side",
		 "\tmove x:(r0)+n0,x0 y:(r4)-,y0\n\tmove x:(r0)-,x1 y:(r4)+n4,y1\ndone\n\tnop",
		 {{"r0", 0x10}, {"n0", 2}, {"m4", 3}, {"r4", 0x50}, {"n4", 1}},
		 {{"x0", 0x100010}, {"y0", 0x200050}, {"x1", 0x100012}, {"y1", 0x200053}, {"r0", 0x11}, {"r4", 0x50}}},

		{"X:Y move with an X register from R4..R7 uses R0..R3 for Y",
		 "\tmove x:(r5)+,x0 y:(r1)+,y0\ndone\n\tnop",
		 {{"r5", 0x20}, {"r1", 0x30}},
		 {{"x0", 0x100020}, {"y0", 0x200030}, {"r5", 0x21}, {"r1", 0x31}}},
	};

	// In the first case M0 = 9 gives a block of 10 words from $20 to $29. R0 goes from $28 to $29,
	// wraps to $20 and steps back to $29. The step of 16 equals the aligned block size, so it
	// leaves the block and ends at $39.
	class AddressGenerationPrograms : public testing::TestWithParam<ProgramCase>
	{
	};
}

// In reverse carry a step of 1 enters at the top bit and its carry is lost, so (Rn)+ and (Rn)-
// both just flip bit 0: 2 becomes 3 and 6 becomes 7. In the N = 8 case Y0 is loaded twice, and its
// final $100006 comes from the last move through R4, not from the walk.
TEST_P(AddressGenerationPrograms, FinalState)
{
	// A new fixture for each case keeps registers and modifiers from carrying over.
	DspFixture f;
	interpretertest::runCase(f, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Agu, AddressGenerationPrograms, testing::ValuesIn(aguCases));

TEST(AddressGeneration, ModifierSetUp)
{
	DspFixture f;
	// A reference, so the checks below see what set_m changes.
	DspRegs& r = f.regs();

	struct Row
	{
		TWord m;
		// One less than the power of two that encloses the block: M = 9 needs 16 addresses, so the
		// mask is $F. It separates the offset in the block from the base address.
		uint32_t mask;
		// The block length M + 1 in modulo mode, 0 in linear mode and all ones for
		// multiple-wrap-around.
		uint32_t modulo;
	};
	const Row rows[] = {
		{0xFFFFFF, 0xFFFFFF, 0},            // linear
		{0x00FFFF, 0xFFFFFF, 0},            // linear by the low 16 bits
		{0x000009, 0x00000F, 10},           // modulo 10
		{0x000400, 0x0007FF, 0x401},        // modulo 1025
		{0x008007, 0x000007, 0xFFFFFFFF},   // multiple-wrap-around of 8
		{0x00C3FF, 0x0003FF, 0xFFFFFFFF},   // the mask keeps bits 13..0
	};
	// The rows go through the same register in turn, so values left from the previous mode would
	// show up.
	for (const Row& row : rows)
	{
		f.dsp.set_m(1, row.m);
		EXPECT_EQ(r.m[1], row.m);
		EXPECT_EQ(r.moduloMask[1], row.mask) << std::hex << row.m;
		EXPECT_EQ(r.modulo[1], row.modulo) << std::hex << row.m;
	}

	// Bit-reverse keeps the modulo word it had.
	f.dsp.set_m(2, 9);
	f.dsp.set_m(2, 0);
	// A mask of 0 marks bit-reverse mode. The modulo is still 10 from the setting before, so it
	// must not be used to tell the mode.
	EXPECT_EQ(r.moduloMask[2], 0u);
	EXPECT_EQ(r.modulo[2], 10u);
}

TEST(AddressGeneration, MultipleWrapAroundOfNoPowerOfTwoIsLogged)
{
	std::vector<std::string> lines;
	// The sink lambda captures nothing and reaches the local vector through this static pointer.
	static std::vector<std::string>* s_lines;
	s_lines = &lines;
	setLogSink([](const std::string& line) { s_lines->push_back(line); });

	DspFixture f;
	// Drops anything that was logged while the fixture was set up.
	lines.clear();
	f.dsp.set_m(0, 0x8007);
	EXPECT_TRUE(lines.empty());
	// The low bits hold 6, which means a block of 7 words. The setting is reported but still takes
	// effect, with the mask 6 checked below.
	f.dsp.set_m(0, 0x8006);
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].find("set_m@"), std::string::npos) << lines[0];
	EXPECT_NE(lines[0].find("Configured multiple-wrap-around mode with non power-of-two size!000006"), std::string::npos) << lines[0];
	EXPECT_EQ(f.regs().moduloMask[0], 6u);

	// The sink outlives this test while the vector does not, so it has to be removed before
	// returning.
	setLogSink(nullptr);
}

TEST(AddressGeneration, EffectiveAddressFormsAndTheExtensionWord)
{
	DspFixture f;
	DspRegs& r = f.regs();
	r.r[3] = 0x100;
	r.n[3] = 0x10;
	// Stands in for a fetched instruction at $40 with $123456 as the next word and a length of 1
	// so far. PC is then set by hand to the word after the opcode.
	f.dsp.setCurrentInstruction(0x40, 0x123456, 1);
	r.pc = 0x41;

	EXPECT_EQ(f.dsp.effectiveAddress(4, 3), 0x100u);  // (Rn)
	EXPECT_EQ(f.dsp.effectiveAddress(5, 3), 0x110u);  // (Rn+Nn)
	// The first two forms only compute an address, while the pre-decrement that follows also
	// stores the new value in R3.
	EXPECT_EQ(r.r[3], 0x100u);
	EXPECT_EQ(f.dsp.effectiveAddress(7, 3), 0x0FFu);  // -(Rn)
	EXPECT_EQ(r.r[3], 0x0FFu);

	EXPECT_EQ(f.dsp.effectiveAddress(6, 1), BadValue) << "MMM 6 with RRR 1 is no address";
	// A rejected mode must not consume the extension word, so PC and the length stay as they were.
	EXPECT_EQ(r.pc, 0x41u);
	EXPECT_EQ(f.dsp.getCurrentInstructionLength(), 1u);

	EXPECT_EQ(f.dsp.effectiveAddress(6, 0), 0x123456u);
	// Taking the extension word moves PC past it and raises the length from 1 to 2.
	EXPECT_EQ(r.pc, 0x42u);
	EXPECT_EQ(f.dsp.getCurrentInstructionLength(), 2u);

	// Inside a fast interrupt only the length grows.
	f.dsp.coreBlock().processingMode = ProcessingMode_FastInterrupt;
	EXPECT_EQ(f.dsp.effectiveAddress(6, 4), 0x123456u);
	// PC belongs to the interrupted program here, so it stays at $42. The length goes on from 2 to
	// 3 because nothing has reset it.
	EXPECT_EQ(r.pc, 0x42u);
	EXPECT_EQ(f.dsp.getCurrentInstructionLength(), 3u);
	f.dsp.coreBlock().processingMode = ProcessingMode_Default;

	// The displacement form leaves Rn and follows the modifier.
	f.dsp.set_m(3, 0xF);  // modulo 16, base 0xF0
	r.r[3] = 0xFE;
	// $FE + 5 = $103 passes the top of the block at $FF, so 16 is taken off and the result is $F3.
	EXPECT_EQ(f.dsp.offsetAddress(3, 5), 0xF3u);
	EXPECT_EQ(f.dsp.offsetAddress(3, -0x10), 0xEEu) << "a multiple of the block size moves linearly";
	EXPECT_EQ(r.r[3], 0xFEu);
}

TEST(AddressGeneration, AccessesAboveFFFF7FReachThePeripheralsOfTheirSide)
{
	DspFixture f;
	f.periphX.registers[0xFFFFC5] = 0x00ABCD;
	f.load(
	    "\torg p:0\n"
	    "\tmove x:(r0),x0\n"    // X peripheral read
	    "\tmove x1,y:(r1)\n"    // Y peripheral write
	    "\tmove y:(r2),y0\n"    // below the peripheral range: memory
	    "\tmove x:(r3),y1\n"    // SC set: $FF85 is a peripheral address
	    "done\n\tnop\n");
	f.set({{"r0", 0xFFFFC5}, {"r1", 0xFFFF90}, {"r2", 0xFFFF7F}, {"x1", 0x654321}, {"r3", 0xFF85}});
	f.periphX.registers[0xFFFF85] = 0x000777;

	// Three instructions without SC, then SC for the last.
	for (int i = 0; i < 3; ++i)
		f.step();
	// SC is set only now, so that the first three moves run with full 24-bit addresses. With it
	// set, $FF85 is extended to $FFFF85 and reaches the peripheral; the logged read below shows
	// the extended address.
	f.regs().sr |= 1u << SR_SC;
	ASSERT_TRUE(f.runToSymbol("done"));

	EXPECT_EQ(f.get("x0"), 0x00ABCDu);
	EXPECT_EQ(f.get("y1"), 0x000777u);
	// The count is asserted first because the entries are indexed next.
	ASSERT_EQ(f.periphX.reads.size(), 2u);
	EXPECT_EQ(f.periphX.reads[0].address, 0xFFFFC5u);
	EXPECT_EQ(f.periphX.reads[0].inst, Movex_ea);
	EXPECT_EQ(f.periphX.reads[1].address, 0xFFFF85u);
	ASSERT_EQ(f.periphY.writes.size(), 1u);
	EXPECT_EQ(f.periphY.writes[0].address, 0xFFFF90u);
	EXPECT_EQ(f.periphY.writes[0].value, 0x654321u);
	// $FFFF7F is the last address below the peripheral range, so the Y read went to memory and
	// left no entry.
	EXPECT_TRUE(f.periphY.reads.empty());
}

TEST(AddressGeneration, ShortAbsoluteAndXYMovesReachMemoryOnly)
{
	DspFixture f;
	f.load(
	    "\torg p:0\n"
	    "\tmove x:<$5,x0\n"
	    "\tmove x1,y:<$6\n"
	    "\tmove x:(r0)+,x0 y:(r4)+,y0\n"
	    "done\n\tnop\n");
	// Both address registers point into the peripheral range, so only the kind of move keeps these
	// accesses in memory.
	f.set({{"x:$5", 0x000555}, {"x1", 0x000666}, {"r0", 0xFFFFC0}, {"r4", 0xFFFFC1}});
	// A value that must not turn up in X0.
	f.periphX.registers[0xFFFFC0] = 0x111111;
	ASSERT_TRUE(f.runToSymbol("done"));
	EXPECT_EQ(f.get("y:$6"), 0x000666u);
	EXPECT_EQ(f.get("y0"), 0u) << "X:Y moves never test for peripherals";
	// X0 held $555 from the short move before. The 0 shows that the X:Y move replaced it with a
	// word from memory and not with the peripheral's $111111.
	EXPECT_EQ(f.get("x0"), 0u);
	EXPECT_TRUE(f.periphX.reads.empty());
	EXPECT_TRUE(f.periphY.reads.empty());
	// The address register is still updated as usual.
	EXPECT_EQ(f.get("r0"), 0xFFFFC1u);
}
