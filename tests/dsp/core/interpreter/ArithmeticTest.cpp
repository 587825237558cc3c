// Arithmetic, logic and shift handlers on the interpreter: one small program
// per case with the values and condition codes worked out by hand, the
// combined execution of an ALU operation with its parallel move, and IFcc.

#include "ProgramCase.h"

#include "dsp/core/interpreter/Interpreter.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using interpretertest::ProgramCase;
using testsupport::DspFixture;

namespace
{
	// The low byte is zero, so SR0 | flags spells out the complete condition code byte: a flag
	// that is not named is expected clear, and one given as an input is there to prove it is kept
	// or cleared. The CLR row starts with C, V, N, E and L set and ends with only C, L, Z and U.
	// Bits 11..10 are zero too, which means no scaling, so the E and U values in the table hold
	// for that mode only.
	constexpr uint64_t SR0 = 0xC00300;  // after reset
	// Under SM, V reports a result that no longer fits in 48 bits, rather than in 56. $00 800000
	// 000000 has bit 47 set while bits 55..48 are clear, so V and L are expected; $FF FFFFFF
	// 000000 has bits 55..47 all equal and raises neither.
	constexpr uint64_t SM = 1u << 20;
	// With SA set only the upper 16 bits of a word register take part: x0 = $123456 contributes
	// $1234, and the low byte $56 must not show up anywhere in the sum.
	constexpr uint64_t SA = 1u << 17;
	// CCR bits
	constexpr uint64_t C = 0x01, V = 0x02, Z = 0x04, N = 0x08, U = 0x10, E = 0x20, L = 0x40;

	// A word operand lines up with bits 47..24 of the accumulator, so adding x0 = 1 to a zero
	// accumulator gives this value and not a plain 1.
	constexpr uint64_t one = 0x00000001000000;  // 1 at A1

	// Fields are the case name, the source, the initial state and the expected state. For
	// arithmetic rows N is bit 55, E is set unless bits 55..47 are all equal, and U is set when
	// bits 47 and 46 are equal: $80 000000 000000 gives N, E and U. Logic and A1 shift rows take N
	// from bit 47 and name no E or U. An expected pc of 2 proves that the extension word was
	// consumed. Some rows need unlisted registers to start at zero, as in SUB below zero, or need
	// X memory at $10 to be prefilled with $100010.
	const ProgramCase aluCases[] = {
		// ---- ABS, NEG ----
		{"ABS of the most negative value keeps it and sets V and L", "\tabs a\ndone\n\tnop",
		 {{"a", 0x80000000000000}, {"sr", SR0 | C}},
		 {{"a", 0x80000000000000}, {"sr", SR0 | C | V | N | U | E | L}}},
		{"ABS of a negative value", "\tabs b\ndone\n\tnop",
		 {{"b", 0xFFFFFFFF000000}},
		 {{"b", 0x00000001000000}, {"sr", SR0 | U}}},
		{"NEG of the most negative value keeps it, C unchanged", "\tneg b\ndone\n\tnop",
		 {{"b", 0x80000000000000}},
		 {{"b", 0x80000000000000}, {"sr", SR0 | V | N | U | E | L}}},
		{"NEG of 1", "\tneg a\ndone\n\tnop",
		 {{"a", 0x00000000000001}},
		 {{"a", 0xFFFFFFFFFFFFFF}, {"sr", SR0 | N | U}}},

		// ---- ADD, SUB, ADC, SBC ----
		{"ADD x0 overflows into the extension: V, L, E", "\tadd x0,a\ndone\n\tnop",
		 {{"a", 0x7FFFFFFF000000}, {"x0", 1}},
		 {{"a", 0x80000000000000}, {"sr", SR0 | V | N | U | E | L}}},
		{"ADD of the other accumulator carries out of bit 55", "\tadd b,a\ndone\n\tnop",
		 {{"a", 0xFFFFFFFFFFFFFF}, {"b", 0x00000000000001}},
		 {{"a", 0}, {"sr", SR0 | C | Z | U}}},
		{"ADD y (48 bits, sign-extended)", "\tadd y,b\ndone\n\tnop",
		 {{"b", 0x00000001000000}, {"y", 0xFFFFFFFFFFFF}},
		 {{"b", 0x00000000FFFFFF}, {"sr", SR0 | C | U}}},
		{"ADD with SA set places bits 23..8 of x0 at 47..32", "\tadd x0,a\ndone\n\tnop",
		 {{"sr", SR0 | SA}, {"x0", 0x123456}},
		 {{"a", 0x00123400000000}, {"sr", SR0 | SA | U}}},
		{"SUB below zero borrows", "\tsub x0,a\ndone\n\tnop",
		 {{"x0", 1}},
		 {{"a", 0xFFFFFFFF000000}, {"sr", SR0 | C | N | U}}},
		{"SUB x1", "\tsub x1,b\ndone\n\tnop",
		 {{"b", 0x00000005000000}, {"x1", 2}},
		 {{"b", 0x00000003000000}, {"sr", SR0 | U}}},
		{"ADC adds the carry", "\tadc x,a\ndone\n\tnop",
		 {{"a", 0x00000000000001}, {"x", 0x000000FFFFFF}, {"sr", SR0 | C}},
		 {{"a", 0x00000001000001}, {"sr", SR0 | U}}},
		{"SBC subtracts the carry and borrows", "\tsbc y,b\ndone\n\tnop",
		 {{"b", 0}, {"y", 0}, {"sr", SR0 | C}},
		 {{"b", 0xFFFFFFFFFFFFFF}, {"sr", SR0 | C | N | U}}},
		{"ADD #xx adds six bits at A1", "\tdc $015F80\ndone\n\tnop",  // add #$1f,a
		 {{"a", 0x00000001000000}},
		 {{"a", 0x00000020000000}, {"sr", SR0 | U}}},
		{"SUB #xxxx takes the sign-extended extension word", "\tdc $0140CC\n\tdc $FFFFFF\ndone\n\tnop",  // sub #-1,b
		 {{"b", 0}},
		 {{"b", 0x00000001000000}, {"pc", 2}, {"sr", SR0 | C | U}}},

		// ---- ADDL, ADDR, SUBL, SUBR ----
		{"ADDL: a shift that changes bit 55 sets V", "\taddl b,a\ndone\n\tnop",
		 {{"a", 0x40000000000000}, {"b", 0}},
		 {{"a", 0x80000000000000}, {"sr", SR0 | V | N | U | E | L}}},
		{"ADDL: 2A + B", "\taddl b,a\ndone\n\tnop",
		 {{"a", 0x00000002000000}, {"b", 0x00000001000000}},
		 {{"a", 0x00000005000000}, {"sr", SR0 | U}}},
		{"ADDR with SM giving $00 800000 000000 sets V", "\taddr b,a\ndone\n\tnop",
		 {{"a", 0}, {"b", 0x00800000000000}, {"sr", SR0 | SM}},
		 {{"a", 0x00800000000000}, {"sr", SR0 | SM | V | E | L}}},
		{"ADDR with SM giving $FF FFFFFF 000000 leaves V clear", "\taddr b,a\ndone\n\tnop",
		 {{"a", 0}, {"b", 0xFFFFFFFF000000}, {"sr", SR0 | SM}},
		 {{"a", 0xFFFFFFFF000000}, {"sr", SR0 | SM | N | U}}},
		{"ADDR halves A, truncating", "\taddr b,a\ndone\n\tnop",
		 {{"a", 0x00000000000003}, {"b", 0x00000001000000}},
		 {{"a", 0x00000001000001}, {"sr", SR0 | U}}},
		{"SUBL: 2A - B", "\tsubl b,a\ndone\n\tnop",
		 {{"a", 0x00000002000000}, {"b", 0x00000001000000}},
		 {{"a", 0x00000003000000}, {"sr", SR0 | U}}},
		{"SUBR: A/2 - B", "\tsubr b,a\ndone\n\tnop",
		 {{"a", 0x00000004000000}, {"b", 0x00000001000000}},
		 {{"a", 0x00000001000000}, {"sr", SR0 | U}}},

		// ---- CMP, CMPM, CMPU, TST ----
		{"CMP equal sets Z and leaves the operand", "\tcmp y0,a\ndone\n\tnop",
		 {{"a", 0x00000003000000}, {"y0", 3}},
		 {{"a", 0x00000003000000}, {"sr", SR0 | Z | U}}},
		{"CMP smaller borrows", "\tcmp a,b\ndone\n\tnop",
		 {{"a", 0x00000003000000}, {"b", 0x00000002000000}},
		 {{"b", 0x00000002000000}, {"sr", SR0 | C | N | U}}},
		{"CMPM compares magnitudes: |b| >= |a|", "\tcmpm a,b\ndone\n\tnop",
		 {{"a", 0xFFFFFFFF000000}, {"b", 0x00000002000000}, {"sr", SR0 | V}},
		 {{"sr", SR0 | U}}},
		{"CMPM compares magnitudes: |a| < |b| sets C", "\tcmpm b,a\ndone\n\tnop",
		 {{"a", 0xFFFFFFFF000000}, {"b", 0x00000002000000}},
		 {{"sr", SR0 | C | N | U}}},
		{"CMPU sets C and N when the low 48 bits of S2 are smaller, whatever bits 55..48", "\tdc $0C1FF0\ndone\n\tnop",
		 {{"a", 0x7F000000000001}, {"b", 0x00000000000002}, {"sr", SR0 | V}},
		 {{"sr", SR0 | C | N}}},
		{"CMPU equal low 48 bits", "\tdc $0C1FF8\ndone\n\tnop",  // cmpu x0,a
		 {{"a", 0x55123456000000}, {"x0", 0x123456}},
		 {{"sr", SR0 | Z}}},
		{"TST of zero: Z and U, V cleared, C kept", "\ttst a\ndone\n\tnop",
		 {{"a", 0}, {"sr", SR0 | C | V}},
		 {{"sr", SR0 | C | Z | U}}},
		{"TST of a negative value: N, Z cleared", "\ttst b\ndone\n\tnop",
		 {{"b", 0xFF800000000000}, {"sr", SR0 | Z}},
		 {{"sr", SR0 | N}}},
		{"TST of a value that uses the extension sets E", "\ttst a\ndone\n\tnop",
		 {{"a", 0x01000000000000}},
		 {{"sr", SR0 | E | U}}},

		// ---- INC, DEC, CLR ----
		{"INC of $FF FFFFFF FFFFFF gives 0 with C and Z", "\tdc $000008\ndone\n\tnop",
		 {{"a", 0xFFFFFFFFFFFFFF}},
		 {{"a", 0}, {"sr", SR0 | C | Z | U}}},
		{"INC of the largest value overflows", "\tdc $000009\ndone\n\tnop",
		 {{"b", 0x7FFFFFFFFFFFFF}},
		 {{"b", 0x80000000000000}, {"sr", SR0 | V | N | U | E | L}}},
		{"DEC of 0 gives $FF FFFFFF FFFFFF with C", "\tdc $00000A\ndone\n\tnop",
		 {{"a", 0}},
		 {{"a", 0xFFFFFFFFFFFFFF}, {"sr", SR0 | C | N | U}}},
		{"DEC of the smallest value overflows", "\tdc $00000B\ndone\n\tnop",
		 {{"b", 0x80000000000000}},
		 {{"b", 0x7FFFFFFFFFFFFF}, {"sr", SR0 | V | U | E | L}}},
		{"CLR sets Z and U, clears N, E, V, keeps C and L", "\tclr a\ndone\n\tnop",
		 {{"a", 0x00000123000000}, {"sr", SR0 | C | V | N | E | L}},
		 {{"a", 0}, {"sr", SR0 | C | Z | U | L}}},

		// ---- MAX, MAXM, TFR ----
		{"MAX moves A into B when B <= A and clears C", "\tdc $20001D\ndone\n\tnop",
		 {{"a", 0x00000005000000}, {"b", 0x00000003000000}, {"sr", SR0 | C}},
		 {{"b", 0x00000005000000}, {"sr", SR0}}},
		{"MAX keeps B when B > A and sets C", "\tdc $20001D\ndone\n\tnop",
		 {{"a", 0xFFFFFFFF000000}, {"b", 0x00000003000000}},
		 {{"b", 0x00000003000000}, {"sr", SR0 | C}}},
		{"MAXM compares magnitudes", "\tdc $200015\ndone\n\tnop",
		 {{"a", 0xFFFFFFFB000000}, {"b", 0x00000003000000}},
		 {{"b", 0xFFFFFFFB000000}, {"sr", SR0}}},
		{"TFR changes no condition code", "\ttfr x0,b\ndone\n\tnop",
		 {{"x0", 0x800000}, {"sr", SR0 | C | Z | U | L}},
		 {{"b", 0xFF800000000000}, {"sr", SR0 | C | Z | U | L}}},

		// ---- AND, OR, EOR, NOT ----
		{"AND acts on A1 only, V cleared, C kept", "\tand x0,a\ndone\n\tnop",
		 {{"a", 0x123456789ABCDE}, {"x0", 0x0F0F0F}, {"sr", SR0 | C | V}},
		 {{"a", 0x120406089ABCDE}, {"sr", SR0 | C}}},
		{"AND #xxxx takes the extension word", "\tdc $0140C6\n\tdc $F0F0F0\ndone\n\tnop",
		 {{"a", 0x00FFFFFF000000}},
		 {{"a", 0x00F0F0F0000000}, {"sr", SR0 | N}, {"pc", 2}}},
		{"OR #xx sets N from bit 47", "\tdc $017F8A\ndone\n\tnop",  // or #$3f,b
		 {{"b", 0xFF800000000000}},
		 {{"b", 0xFF80003F000000}, {"sr", SR0 | N}}},
		{"EOR to zero sets Z", "\teor y1,b\ndone\n\tnop",
		 {{"b", 0x01FFFFFF000001}, {"y1", 0xFFFFFF}, {"sr", SR0 | N}},
		 {{"b", 0x01000000000001}, {"sr", SR0 | Z}}},
		{"NOT complements A1", "\tnot a\ndone\n\tnop",
		 {{"a", 0x00FFFFFF123456}},
		 {{"a", 0x00000000123456}, {"sr", SR0 | Z}}},

		// ---- ASL, ASR ----
		{"ASL #0 leaves D and clears C and V", "\tdc $0C1D00\ndone\n\tnop",
		 {{"a", 0x00123456789ABC}, {"sr", SR0 | C | V}},
		 {{"a", 0x00123456789ABC}, {"sr", SR0 | U}}},
		{"ASL #8 of $00 FFFFFF 000000 sets V and L", "\tdc $0C1D10\ndone\n\tnop",
		 {{"a", 0x00FFFFFF000000}},
		 {{"a", 0xFFFFFF00000000}, {"sr", SR0 | V | N | U | L}}},
		{"ASL #8 of $00 7FFFFF 000000 leaves V clear", "\tdc $0C1D10\ndone\n\tnop",
		 {{"a", 0x007FFFFF000000}},
		 {{"a", 0x7FFFFF00000000}, {"sr", SR0 | E | U}}},
		{"ASL by one shifts bit 55 into C", "\tasl b\ndone\n\tnop",
		 {{"b", 0xC0000000000001}},
		 {{"b", 0x80000000000002}, {"sr", SR0 | C | N | U | E}}},
		{"ASL S1,S2,D takes the count from x0 and writes the other accumulator", "\tdc $0C1E49\ndone\n\tnop",  // asl x0,a,b
		 {{"a", 0x00000000000003}, {"x0", 4}},
		 {{"a", 0x00000000000003}, {"b", 0x00000000000030}, {"sr", SR0 | U}}},
		{"ASR sign-fills and shifts bit 0 into C", "\tasr a\ndone\n\tnop",
		 {{"a", 0xFF800000000001}, {"sr", SR0 | V}},
		 {{"a", 0xFFC00000000000}, {"sr", SR0 | C | N | U}}},
		{"ASR #24 of b into a", "\tdc $0C1CB0\ndone\n\tnop",  // asr #24,b,a
		 {{"b", 0x00123456800000}},
		 {{"a", 0x00000000123456}, {"sr", SR0 | C | U}}},

		// ---- LSL, LSR, ROL, ROR ----
		{"LSL S,D with a count of 40 shifts A1 by 8", "\tdc $0C1E18\ndone\n\tnop",
		 {{"a", 0x55123456ABCDEF}, {"x0", 40}, {"sr", SR0 | C}},
		 {{"a", 0x55345600ABCDEF}, {"sr", SR0}}},
		{"LSL S,D with a count of 28 clears A1, C and sets Z", "\tdc $0C1E18\ndone\n\tnop",
		 {{"a", 0x00FFFFFF000000}, {"x0", 28}, {"sr", SR0 | C}},
		 {{"a", 0}, {"sr", SR0 | Z}}},
		{"LSL by one", "\tlsl a\ndone\n\tnop",
		 {{"a", 0x00C00001000000}},
		 {{"a", 0x00800002000000}, {"sr", SR0 | C | N}}},
		{"LSR by one zero-fills", "\tlsr b\ndone\n\tnop",
		 {{"b", 0xFF800003000000}},
		 {{"b", 0xFF400001000000}, {"sr", SR0 | C}}},
		{"LSR #23 leaves the top bit", "\tdc $0C1EEE\ndone\n\tnop",  // lsr #23,a
		 {{"a", 0x00800000000000}},
		 {{"a", 0x00000001000000}, {"sr", SR0}}},
		{"ROL rotates through C", "\trol a\ndone\n\tnop",
		 {{"a", 0x00800001000000}, {"sr", SR0 | C}},
		 {{"a", 0x00000003000000}, {"sr", SR0 | C}}},
		{"ROR rotates through C", "\tror b\ndone\n\tnop",
		 {{"b", 0x00000001000000}},
		 {{"b", 0}, {"sr", SR0 | C | Z}}},

		// ---- Tcc ----
		{"Tcc with a true condition moves both pairs", "\tteq x0,a r0,r1\ndone\n\tnop",
		 {{"x0", 0x7FFFFF}, {"r0", 0x1234}, {"sr", SR0 | Z}},
		 {{"a", 0x007FFFFF000000}, {"r1", 0x1234}, {"sr", SR0 | Z}}},
		{"Tcc with a false condition moves nothing", "\ttne x0,a r0,r1\ndone\n\tnop",
		 {{"x0", 0x7FFFFF}, {"r0", 0x1234}, {"sr", SR0 | Z}},
		 {{"a", 0}, {"r1", 0}}},

		// ---- Parallel moves with an ALU operation ----
		{"the move stores the accumulator as it was before the ALU operation", "\tadd x0,a a,x:(r0)+\ndone\n\tnop",
		 {{"a", 0x00000005000000}, {"x0", 1}, {"r0", 0x10}},
		 {{"a", 0x00000006000000}, {"x:$10", 5}, {"r0", 0x11}}},
		{"ALU and move write the same accumulator: the ALU result remains", "\tadd x0,a x:(r0),a\ndone\n\tnop",
		 {{"a", 0x00000005000000}, {"x0", 1}, {"r0", 0x10}},
		 {{"a", 0x00000006000000}}},
		{"ALU and move write the same accumulator: an unchanged ALU value yields the move's", "\tadd x0,a x:(r0),a\ndone\n\tnop",
		 {{"a", 0x00000005000000}, {"x0", 0}, {"r0", 0x10}},
		 {{"a", 0x00100010000000}}},
		{"the ALU reads the register the move loads as it was before", "\tadd x0,a x:(r0),x0\ndone\n\tnop",
		 {{"a", 0}, {"x0", 2}, {"r0", 0x10}},
		 {{"a", 0x00000002000000}, {"x0", 0x100010}}},
		{"an X:Y move stores A limited and then loads A", "\tmove a,x:(r0)+ y:(r4)+,a\ndone\n\tnop",
		 {{"a", 0x01000000000000}, {"r0", 0x10}, {"r4", 0x20}, {"y:$20", 0x800000}},
		 {{"x:$10", 0x7FFFFF}, {"a", 0xFF800000000000}, {"sr", SR0 | L}}},

		// ---- IFcc, IFcc.U ----
		{"IFcc with a true condition runs the ALU operation but keeps every condition code", "\tdc $202A40\ndone\n\tnop",
		 {{"x0", 1}, {"sr", SR0 | Z | U}},
		 {{"a", one}, {"sr", SR0 | Z | U}}},
		{"IFcc with a false condition runs nothing", "\tdc $202240\ndone\n\tnop",
		 {{"x0", 1}, {"sr", SR0 | Z}},
		 {{"a", 0}, {"sr", SR0 | Z}}},
		{"IFcc.U with a true condition updates the condition codes", "\tdc $203A40\ndone\n\tnop",
		 {{"x0", 1}, {"sr", SR0 | Z}},
		 {{"a", one}, {"sr", SR0 | U}}},
	};

	// Carries nothing but the parameter. The DSP is built in the test body, so no emulator state
	// lives in this class, and the unnamed namespace keeps its name from clashing with other test
	// sources.
	class AluPrograms : public testing::TestWithParam<ProgramCase>
	{
	};
}

// Runs one table row from its initial state and judges only the state it ends in. Some expected
// values rest on limits inside the handlers. An LSL count of 40 is reduced to its low five bits,
// 40 - 32 = 8, while 28 stays 28, which exceeds the 24 bits of A1 and so clears both A1 and C. ASL
// #8 of $00 FFFFFF 000000 sets V because bit 55 changes during the shift, yet E stays clear since
// bits 55..47 of the result are all ones.
TEST_P(AluPrograms, FinalState)
{
	// A new fixture per row keeps registers, memory and pending condition codes of one program
	// away from the next. Rows that leave inputs out depend on this.
	DspFixture f;
	// Kept as the last statement: a fatal googletest assertion inside a helper returns from the
	// helper only, so code added after this call would still run on a failed case.
	interpretertest::runCase(f, GetParam());
}

// No name generator is given, so googletest names the tests by zero-based row index, as in
// Alu/AluPrograms.FinalState/0. Inserting a row in the middle renumbers those after it, and a
// filter that picks a test by index then selects another case.
INSTANTIATE_TEST_SUITE_P(Alu, AluPrograms, testing::ValuesIn(aluCases));

// Follows one lazily evaluated result through its stages: the instruction records which bits are
// pending, the raw register still shows the old ones, and the first read through f.sr() derives
// them and empties the mask. The order of the checks matters, because that read changes the state
// the earlier checks look at.
TEST(ConditionCodes, DeferredBitsAreDerivedOnTheNextRead)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	// ABS of a negative value leaves N, U, E (and S) pending.
	f.load("\torg p:0\n\tabs a\ndone\n\tnop\n");
	// The seed is chosen to disagree with the result. ABS turns $FF 000000 000000 into $01 000000
	// 000000, which is positive, so the preset N is stale and has to disappear, while E and U
	// start clear and have to appear. Bit 7 (0x80) is preset to show that deriving does not clear
	// it.
	f.set({{"a", 0xFF000000000000}, {"sr", SR0 | N | 0x80}});
	ASSERT_TRUE(f.runToSymbol("done"));
	// 0xB8 is 0x80 + E + U + N. C, V, Z and L are not in the mask, so ABS has already settled them
	// in the register. This has to be checked before f.sr(), which resets the mask.
	EXPECT_EQ(dsp.ccrPendingMask(), 0xB8u);
	// regs().sr is the stored word without any derivation, so it still reads $C00388 here, with N
	// set for a positive result. Code that needs true condition codes must go through the deriving
	// read instead.
	EXPECT_EQ(f.regs().sr, SR0 | N | 0x80) << "nothing derived yet";
	// The result has bit 48 set and bits 55..49 clear, hence E; bits 47 and 46 are both 0, hence
	// U. The word goes from $C00388 to $C003B0.
	EXPECT_EQ(f.sr(), SR0 | E | U | 0x80) << "N cleared, S kept, E and U from the result";
	EXPECT_EQ(dsp.ccrPendingMask(), 0u);
}

// Feeds results straight into the deferred condition code mechanism without running a program, so
// only the derivation under the scaling mode is tested, not the flag handling of some instruction.
TEST(ConditionCodes, ScalingMovesTheBitsThatEAndUTest)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	struct Row
	{
		uint32_t scaling;  // SR bits 11..10
		// The 56-bit accumulator as a plain number, bit 55 on top. Bit 55 is clear in these rows.
		uint64_t value;
		// Expected E and U. N is part of the comparison as well, so a row with a negative value
		// would have to add N here.
		uint64_t eu;
	};
	// Scaling shifts the tested bits by one place. E looks at bits 55..47 without scaling, 55..48
	// when scaling down and 55..46 when scaling up; U compares 47 with 46, 48 with 47, or 46 with
	// 45. Two values appear under two modes each, so those pairs differ by the scaling alone: $00
	// 400000 000000 gives E when scaling up and nothing without scaling.
	const Row rows[] = {
		{0, 0x00800000000000, E},      // bits 55..47 differ
		{1, 0x00800000000000, 0},      // scale down: E ignores bit 47, U compares 48 and 47
		{1, 0x01000000000000, E},      // bit 48 set: E; bits 48, 47 differ: no U
		{1, 0x01800000000000, E | U},
		{2, 0x00400000000000, E},      // scale up: bit 46 counts
		{0, 0x00400000000000, 0},      // no scaling: bits 47, 46 = 0, 1 -> U clear
	};
	// The rows share one DSP, so the body must set up everything the derivation depends on before
	// it reads.
	for (const Row& r : rows)
	{
		// Replaces the whole word, which also clears the condition codes left by the previous row.
		// Scaling 2 gives $C00B00.
		f.regs().sr = 0xC00300 | (r.scaling << 10);
		// Writing the raw register does not touch the pending mask, so leftovers are discarded
		// separately. This must come before the next call, or it would throw away the value under
		// test.
		dsp.dropPendingCCR();
		// Takes the place of an ALU instruction that leaves its result for later. The scaling bits
		// are already in sr at this point.
		dsp.setPendingCCR(testsupport::accumulator(r.value), CCR_NUE);
		// The read triggers the derivation and leaves nothing pending for the next row. The mask
		// limits the check to the three bits handed over above.
		EXPECT_EQ(f.sr() & (E | U | N), r.eu) << std::hex << r.value << " scaling " << r.scaling;
	}
}
