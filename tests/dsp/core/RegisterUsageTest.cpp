// Register read and write sets of decoded instructions, as the JIT's block
// analysis sees them, including the analysis's deliberate over-approximations.

#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/RegisterUsage.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace dsp56k;
using R = RegisterId;

namespace
{
	// Compares the registers an instruction reads and writes, held as bit masks, with expected
	// sets. A word is decoded first, and both resulting ids go to the analysis together, so an ALU
	// operation and its move give one combined result. Expected sets are built from register ids
	// and failures are printed as register names. One test then runs over the whole opcode space
	// to check properties that must hold for any word, and the last one checks which instructions
	// REP may repeat.
	RegisterMask M(std::initializer_list<R> regs)
	{
		RegisterMask m = 0;
		for (R r : regs)
			m |= registerMask(r);
		return m;
	}

	// Turns a mask into register names, lowest bit first: 0x41 gives "A0 X0", and an empty mask
	// gives "-". Bits from 49 up are not printed, so two masks that differ only there look equal;
	// the test over the whole opcode space checks those bits.
	std::string names(RegisterMask m)
	{
		// The position in this array is the bit number, so the order has to follow the mask
		// layout: LC, for example, stands at index 36 and has bit 36.
		static const char* const n[] = {"A0", "A1", "A2", "B0", "B1", "B2", "X0", "X1", "Y0", "Y1", "R0", "R1", "R2", "R3", "R4",
		                                "R5", "R6", "R7", "N0", "N1", "N2", "N3", "N4", "N5", "N6", "N7", "M0", "M1", "M2", "M3",
		                                "M4", "M5", "M6", "M7", "PC", "LA", "LC", "SSH", "SSL", "SP", "SC", "EP", "VBA", "SZ",
		                                "EMR", "MR", "CCR", "EOM", "COM"};
		std::string s;
		// The one is widened to RegisterMask before the shift, because bits up to 48 do not fit in
		// an int.
		for (int i = 0; i < 49; ++i)
			if (m & (RegisterMask(1) << i))
				s += std::string(s.empty() ? "" : " ") + n[i];
		return s.empty() ? "-" : s;
	}
}

// A composite register has no bit of its own; its mask is the union of its parts. A is bits 0 to
// 2, and A10 leaves out A2 and so is 0x3.
TEST(RegisterUsage, MasksOfCompositeIds)
{
	EXPECT_EQ(registerMask(R::A), 0x7u);
	EXPECT_EQ(registerMask(R::B), 0x38u);
	EXPECT_EQ(registerMask(R::A10), 0x3u);
	EXPECT_EQ(registerMask(R::B10), 0x18u);
	EXPECT_EQ(registerMask(R::AB), 0x3Fu);
	EXPECT_EQ(registerMask(R::BA), 0x3Fu);
	EXPECT_EQ(registerMask(R::X), 0xC0u);
	EXPECT_EQ(registerMask(R::Y), 0x300u);
	EXPECT_EQ(registerMask(R::X1Y0), 0x180u);
	// The order of the halves is lost in a mask, so X1Y0 and Y0X1 are the same set.
	EXPECT_EQ(registerMask(R::Y0X1), 0x180u);
	// A register named twice still sets a single bit.
	EXPECT_EQ(registerMask(R::Y1Y1), 0x200u);
	// SR consists of EMR, MR and CCR in bits 44 to 46, so an instruction that changes only the
	// flags can name CCR alone.
	EXPECT_EQ(registerMask(R::SR), 0x700000000000u);
	EXPECT_EQ(registerMask(R::OMR), 0x1800000000000u);
	EXPECT_EQ(registerMask(R::LC), RegisterMask(1) << 36);
	EXPECT_EQ(registerMask(R::None), 0u);
}

// Several codes can stand for one register, as 3 and 7 do for Y1. Codes without a register, and
// 64, which lies beyond the six-bit range, give None.
TEST(RegisterUsage, RegisterCodes)
{
	EXPECT_EQ(registerIdFromCode(0), R::X0);
	EXPECT_EQ(registerIdFromCode(3), R::Y1);
	EXPECT_EQ(registerIdFromCode(7), R::Y1);
	EXPECT_EQ(registerIdFromCode(14), R::A);
	EXPECT_EQ(registerIdFromCode(21), R::R5);
	EXPECT_EQ(registerIdFromCode(30), R::N6);
	EXPECT_EQ(registerIdFromCode(39), R::M7);
	EXPECT_EQ(registerIdFromCode(40), R::None);
	EXPECT_EQ(registerIdFromCode(42), R::EP);
	EXPECT_EQ(registerIdFromCode(57), R::SR);
	EXPECT_EQ(registerIdFromCode(63), R::LC);
	EXPECT_EQ(registerIdFromCode(64), R::None);
	// The low five bits of 0x04C4B9 are 11001, which is 25. This field selects from the upper half
	// of the codes, so the register is code 32 + 25 = 57, SR.
	EXPECT_EQ(registerOfField(Movec_S1D2, Field_DDDDD, 0x04C4B9), R::SR);
	EXPECT_EQ(registerOfField(Movec_S1D2, Field_eeeeee, 0x04C4B9), R::X0);
	EXPECT_EQ(registerOfField(Add_SD, Field_RRR, 0x200010), R::None); // no such field
	// The low byte 0x10 holds JJJ = 001 and a destination bit of 0. JJJ = 1 means the accumulator
	// that is not the destination; the destination is A, so the source is B.
	EXPECT_EQ(registerOfField(Add_SD, Field_JJJ, 0x200010), R::B);   // the other accumulator
}

// Both sets are compared in full, so a register too many fails just like a missing one.
TEST(RegisterUsage, ReadAndWrittenSetsOfOpcodes)
{
	struct Case
	{
		const char* source;
		uint32_t opcode;
		RegisterMask read;
		RegisterMask written;
	};
	// In X:Y moves the second address register comes from the half that the first is not in: RRR =
	// 1 with rr = 2 gives R4 + 2 = R6, and RRR = 5 with rr = 2 gives R2. Modes that compute an
	// address also read the modifier Mn, while plain (Rn) reads only Rn, as in "rep x:(r0)".
	// Absolute and immediate forms have no address register to report.
	const Case cases[] = {
		{"mpy x1,x0,a", 0x2000A0, M({R::X0, R::X1}), M({R::A, R::CCR})},
		{"mac -x0,y1,b", 0x2000CE, M({R::X0, R::Y1, R::B}), M({R::B, R::CCR})},
		{"add x0,a x:(r0)+,x0 y:(r4)+,y0", 0xF09840,
		 M({R::X0, R::A, R::R0, R::M0, R::R4, R::M4}), M({R::A, R::CCR, R::R0, R::R4, R::X0, R::Y0})},
		{"move x:(r3)+n3,x0", 0x44CB00, M({R::R3, R::N3, R::M3}), M({R::R3, R::X0})},
		{"move x0,x:(r3)+n3", 0x444B00, M({R::R3, R::N3, R::M3, R::X0}), M({R::R3})},
		{"move x:$1234,x0 (absolute: no address register)", 0x44F000, 0, M({R::X0})},
		{"move #$123456,x0 (immediate)", 0x44F400, 0, M({R::X0})},
		{"move x:(r2+n2),y0 (indexed: no update)", 0x46EA00, M({R::R2, R::N2, R::M2}), M({R::Y0})},
		{"move x:(r1)+,x0 y:(r6)+,y0 (R1 and rr = 2 give R6)", 0xF0D900,
		 M({R::R1, R::M1, R::R6, R::M6}), M({R::R1, R::R6, R::X0, R::Y0})},
		{"move x:(r5)+,x0 y:(r2)+,y0 (R5 and rr = 2 give R2)", 0xF0DD00,
		 M({R::R5, R::M5, R::R2, R::M2}), M({R::R5, R::R2, R::X0, R::Y0})},
		{"move x:(r0),x0 y:(r4),y0 (MM = 0 counts as (Rn)-Nn: reads Nn, writes Rn)", 0xC08000,
		 M({R::R0, R::N0, R::M0, R::R4, R::N4, R::M4}), M({R::R0, R::R4, R::X0, R::Y0})},
		{"move a,x:(r0)+ b,y:(r4)+", 0xBB1800, M({R::A, R::B, R::R0, R::M0, R::R4, R::M4}), M({R::R0, R::R4})},
		{"move x:(r1),a b,y0", 0x1AA100, M({R::B, R::R1}), M({R::A, R::Y0})},
		{"move a,x:(r0)+ x0,a", 0x081800, M({R::A, R::X0, R::R0, R::M0}), M({R::A, R::R0})},
		{"move l:$12,ab", 0x4AF000, 0, M({R::AB})},
		{"move x,l:(r0)+", 0x425800, M({R::X, R::R0, R::M0}), M({R::R0})},
		{"move x0,a", 0x208E00, M({R::X0}), M({R::A})},
		{"move #$12,x0", 0x241200, 0, M({R::X0})},
		{"move (r1)+n1", 0x204900, M({R::R1, R::N1, R::M1}), M({R::R1})},
		{"andi #$01,ccr", 0x0001B9, M({R::CCR}), M({R::CCR})},
		{"ori #$03,mr (and, by its flag, CCR)", 0x0003F8, M({R::MR}), M({R::MR, R::CCR})},
		{"andi #$03,omr", 0x0003BA, M({R::COM}), M({R::COM, R::CCR})},
		{"movec x0,sr", 0x04C4B9, M({R::X0}), M({R::SR})},
		{"movec sr,x0", 0x0444B9, M({R::SR}), M({R::X0})},
		{"movec #$12,omr", 0x0512BA, 0, M({R::OMR})},
		{"movec x:(r1)+,lc", 0x05D93F, M({R::R1, R::M1}), M({R::R1, R::LC})},
		{"movem p:(r0)+,x0", 0x07D884, M({R::R0, R::M0}), M({R::R0, R::X0})},
		{"movep x:$ffe9,a", 0x084E29, 0, M({R::A})},
		{"movep a,x:$ffe9", 0x08CE29, M({R::A}), 0},
		{"jsr $456", 0x0BF080, 0, M({R::PC, R::SSH, R::SSL})},
		{"jne (r3)", 0x0AE3A2, M({R::CCR, R::R3}), M({R::PC})},
		{"jclr #3,a,$100", 0x0ACE03, M({R::A}), M({R::PC})},
		{"bset #6,a", 0x0ACE66, M({R::A}), M({R::A, R::CCR})},
		{"btst #1,sr", 0x0BF961, M({R::SR}), 0},
		{"bra xxx", 0x050C1F, M({R::PC}), M({R::PC})},
		{"beq xxx", 0x05A40F, M({R::PC, R::CCR}), M({R::PC})},
		{"rts", 0x00000C, M({R::SSH}), M({R::PC})},
		{"rti", 0x000004, M({R::SSH}), M({R::PC, R::SR})},
		{"do #$10,end", 0x061080, M({R::LA, R::LC}), M({R::LA, R::LC, R::SSH, R::SSL})},
		{"do r3,end", 0x06D300, M({R::LA, R::LC, R::R3}), M({R::LA, R::LC, R::SSH, R::SSL})},
		{"rep a", 0x06CE20, M({R::LC, R::A}), M({R::LC})},
		{"rep x:(r0)", 0x066020, M({R::LC, R::R0}), M({R::LC})},
		{"enddo", 0x00008C, M({R::SP, R::SSH, R::SSL}), M({R::LA, R::LC, R::SP})},
		{"norm r0,a (Rn counts as read only)", 0x01D815, M({R::A, R::R0}), M({R::A, R::CCR})},
		{"div x0,a", 0x018040, M({R::X0, R::A}), M({R::A, R::CCR})},
		{"lua (r0)+,r1 (MM = 3 counts as an update of R0)", 0x045811, M({R::R0, R::M0}), M({R::R0, R::R1})},
		{"tcc x0,a", 0x020040, M({R::CCR, R::X0}), M({R::A})},
		{"teq x0,a r0,r1", 0x03A041, M({R::CCR, R::X0, R::R0}), M({R::A, R::R1})},
		{"cmp b,a", 0x200005, M({R::A, R::B}), M({R::CCR})},
		{"addl b,a", 0x200012, M({R::A, R::B}), M({R::A, R::CCR})},
		{"max a,b", 0x20001D, M({R::A, R::B}), M({R::B, R::CCR})},
		{"clr b", 0x20001B, 0, M({R::B, R::CCR})},
		{"lsl a", 0x200033, M({R::A}), M({R::A, R::CCR})},
	};

	const OpcodeLookup lookup;
	for (const Case& c : cases)
	{
		Instruction a, b;
		lookup.getInstructionTypes(c.opcode, a, b);
		RegisterUsage u;
		// The return value tells whether either set has a register in it, which the last check of
		// the loop compares with the expected masks.
		const bool any = getRegistersReadWrittenPair(u, c.opcode, a, b);
		EXPECT_EQ(names(u.read), names(c.read)) << c.source << " (read)";
		EXPECT_EQ(names(u.written), names(c.written)) << c.source << " (written)";
		EXPECT_EQ(any, (c.read | c.written) != 0) << c.source;
	}
}

// A caller may pass InstructionNone for a missing second id without testing for it first.
TEST(RegisterUsage, NopAndAbsentIdsContributeNothing)
{
	RegisterUsage u;
	EXPECT_FALSE(getRegistersReadWrittenPair(u, 0, Nop, InstructionNone));
	EXPECT_EQ(u.read, 0u);
	EXPECT_EQ(u.written, 0u);
	// This word is a parallel move that moves nothing, so it adds no registers, alone or next to
	// an ALU operation.
	EXPECT_FALSE(getRegistersReadWrittenPair(u, 0x200000, Move, InstructionNone));
	EXPECT_TRUE(getRegistersReadWrittenPair(u, 0x200026, Abs, Move));
	EXPECT_EQ(u.read, registerMask(R::A));
}

// Walks all 16777216 words, including those that decode as Illegal.
TEST(RegisterUsage, EveryDecodedOpcodeGivesMasksOfSingleRegisters)
{
	// Runs the analysis over the whole space (under the sanitizers this also
	// checks every table index it takes); masks name only the 49 single registers.
	const OpcodeLookup lookup;
	constexpr RegisterMask singles = (RegisterMask(1) << 49) - 1;
	// Failures are counted and reported once after the loop, since one wrong row could otherwise
	// print a message for thousands of words.
	uint64_t outside = 0, branchesWithoutPc = 0;
	uint32_t firstOutside = 0, firstBranch = 0;
	for (uint32_t op = 0; op < 0x1000000; ++op)
	{
		Instruction a, b;
		lookup.getInstructionTypes(op, a, b);
		RegisterUsage u;
		getRegistersReadWrittenPair(u, op, a, b);
		if ((u.read | u.written) & ~singles)
		{
			// The old count is 0 only on the first hit, so the lowest offending word is kept.
			if (!outside++)
				firstOutside = op;
		}
		// The check runs in one direction only. An instruction may write PC without the branch
		// flag, as RTI does, but one with the flag has to report PC as written.
		if ((getInstructionFlags(a, b) & OpBranch) && !(u.written & registerMask(R::PC)))
		{
			if (!branchesWithoutPc++)
				firstBranch = op;
		}
	}
	EXPECT_EQ(outside, 0u) << "first at $" << std::hex << firstOutside;
	EXPECT_EQ(branchesWithoutPc, 0u) << "first at $" << std::hex << firstBranch;
}

// REP repeats plain data instructions, two-word ones and LA writes included;
// changes of flow, the loop instructions, WAIT, STOP and LC writes it does not.
TEST(RegisterUsage, RepRepeatsNeitherFlowNorLoopsNorItsOwnCounter)
{
	// The two MOVEC words differ only in their last bit, which selects LA or LC. LC is the
	// register REP counts in, so a repeated write to it would disturb the running loop.
	const struct
	{
		const char* name;
		uint32_t word;
		bool repeatable;
	} cases[] = {
		{"nop", 0x000000, true},
		{"add x0,a", 0x200040, true},
		{"move x:>$1234,a", 0x56F000, true},
		{"movec x0,la", 0x04C4BE, true},
		{"do #3", 0x060380, false},
		{"dor #3", 0x060390, false},
		{"rep #3", 0x0603A0, false},
		{"enddo", 0x00008C, false},
		{"brkne", 0x000212, false},
		{"jmp $200", 0x0C0200, false},
		{"jsr $200", 0x0D0200, false},
		{"bra <$10", 0x050C10, false},
		{"rts", 0x00000C, false},
		{"rti", 0x000004, false},
		{"wait", 0x000086, false},
		{"stop", 0x000087, false},
		{"movec x0,lc", 0x04C4BF, false},
	};
	const OpcodeLookup lookup;
	for (const auto& c : cases)
	{
		Instruction first, second;
		lookup.getInstructionTypes(c.word, first, second);
		// The message below looks up the row of this id, so there has to be one.
		ASSERT_NE(first, InstructionNone) << c.name;
		// The word is passed along with the ids because the id alone does not show which register
		// a MOVEC writes.
		EXPECT_EQ(isRepeatable(c.word, first, second), c.repeatable) << c.name << " (" << getOpcodeRow(first).syntax << ")";
	}
}
