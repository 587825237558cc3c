// Hardware loops on the interpreter: DO (immediate, register, memory counts),
// nested DO, DO #0 with and without SC, DO FOREVER, DOR, ENDDO and BRKcc, and
// REP of one- and two-word instructions, counted in `cycles`.

#include "ProgramCase.h"

#include <gtest/gtest.h>

using interpretertest::ProgramCase;
using testsupport::DspFixture;

namespace
{
	// SR after reset; LF is bit 15, FV bit 16, SC bit 13.
	constexpr uint64_t SR0 = 0xC00300;
	constexpr uint64_t LF = 1u << 15;
	constexpr uint64_t FV = 1u << 16;
	// Decides what a DO count of zero means: the same program leaves A at 0 with this bit clear
	// and at 65,536 times `one` with it set.
	constexpr uint64_t SC = 1u << 13;

	// add x0,a adds 1 at A1 with x0 = 1.
	constexpr uint64_t one = 0x00000001000000;

	// Each entry holds a name, a program, the state to set before the run and the state expected
	// after it. Addresses count words and DO takes two, so the first case ends at pc 3. `cycles`
	// counts one for each instruction executed, the DO or REP included: nested loops of 2 and 3
	// passes give 1 + 2 * (1 + 3 + 1) = 11. The 0x10 in an expected SR is U, set because small
	// sums leave bits 47 and 46 of the accumulator equal. $00021A is BRKcc with condition 10, EQ.
	const ProgramCase loopCases[] = {
		{"DO #3 over a one-word body restores LA, LC, SP, SC and LF",
		 "\tdo #3,lend\n\tadd x0,a\nlend\ndone\n\tnop",
		 {{"x0", 1}, {"la", 0x123}, {"lc", 0x456}},
		 {{"a", 3 * one}, {"pc", 3}, {"la", 0x123}, {"lc", 0x456}, {"sp", 0}, {"sc", 0}, {"sr", SR0 | 0x10}, {"cycles", 4}}},

		{"DO inside a DO loop: the inner body runs 2 x 3 times",
		 "\tdo #2,outer\n\tdo #3,inner\n\tadd x0,a\ninner\n\tadd y0,b\nouter\ndone\n\tnop",
		 {{"x0", 1}, {"y0", 1}, {"la", 0x77}, {"lc", 0x88}},
		 {{"a", 6 * one}, {"b", 2 * one}, {"la", 0x77}, {"lc", 0x88}, {"sp", 0}, {"sc", 0}, {"cycles", 1 + 2 * (1 + 3 + 1)}}},

		{"Two DO loops on one last address: its instruction ends the inner loop and a pass of the outer",
		 "\tdo #2,lend\n\tdo #3,lend\n\tadd x0,a\nlend\ndone\n\tnop",
		 {{"x0", 1}, {"la", 0x77}, {"lc", 0x88}},
		 {{"a", 6 * one}, {"pc", 5}, {"la", 0x77}, {"lc", 0x88}, {"sp", 0}, {"sc", 0}, {"sr", SR0 | 0x10}, {"cycles", 1 + 2 * (1 + 3)}}},

		{"DO #0 with SC clear skips the body and leaves the stack",
		 "\tdo #0,lend\n\tadd x0,a\nlend\ndone\n\tnop",
		 {{"x0", 1}, {"la", 0x123}, {"lc", 0x456}},
		 {{"a", 0}, {"pc", 3}, {"la", 0x123}, {"lc", 0x456}, {"sp", 0}, {"sc", 0}, {"sr", SR0}}},

		{"DO #0 with SC set runs the body 65,536 times",
		 "\tdo #0,lend\n\tadd x0,a\nlend\ndone\n\tnop",
		 {{"x0", 1}, {"sr", SR0 | SC}, {"lc", 9}},
		 {{"a", 65536 * one}, {"sp", 0}, {"lc", 9}, {"sr", (SR0 | SC) | 0x10}}},

		{"DO with the count in a register and in memory",
		 "\tdo y1,l1\n\tadd x0,a\nl1\n\tdo x:(r0)+,l2\n\tadd x0,b\nl2\n\tdo y:$5,l3\n\tadd x0,a\nl3\ndone\n\tnop",
		 {{"x0", 1}, {"y1", 4}, {"r0", 0x20}, {"x:$20", 2}, {"y:$5", 3}},
		 {{"a", 7 * one}, {"b", 2 * one}, {"r0", 0x21}, {"sp", 0}}},

		{"ENDDO in the body leaves the loop and runs on to the loop end",
		 "\tdo #10,lend\n\tadd x0,a\n\tenddo\n\tadd y0,b\nlend\ndone\n\tnop",
		 {{"x0", 1}, {"y0", 1}, {"la", 0x55}, {"lc", 0x66}},
		 {{"a", one}, {"b", one}, {"la", 0x55}, {"lc", 0x66}, {"sp", 0}, {"sc", 0}, {"sr", SR0 | 0x10}}},

		{"ENDDO as the last instruction of an inner loop ends only the inner loop",
		 "\tdo #2,outer\n\tdo #5,inner\n\tadd x0,a\n\tenddo\ninner\n\tadd y0,b\nouter\ndone\n\tnop",
		 {{"x0", 1}, {"y0", 1}},
		 {{"a", 2 * one}, {"b", 2 * one}, {"sp", 0}, {"sc", 0}}},

		{"BRKcc (BRKEQ) leaves the loop when the compare matches",
		 "\tdo #10,lend\n\tadd x0,a\n\tcmp y0,a\n\tdc $00021A\n\tadd x1,b\nlend\ndone\n\tnop",
		 {{"x0", 1}, {"y0", 3}, {"x1", 1}, {"la", 0x99}},
		 {{"a", 3 * one}, {"b", 2 * one}, {"pc", 6}, {"sp", 0}, {"la", 0x99}}},

		{"BRKcc with a false condition changes nothing",
		 "\tdo #2,lend\n\tdc $00021A\n\tadd x0,a\nlend\ndone\n\tnop",
		 {{"x0", 1}},
		 {{"a", 2 * one}, {"sp", 0}}},

		{"DO FOREVER ends only through its body",
		 "\tdc $000203\n\tdc lend-1\n\tadd x0,a\n\tcmp y0,a\n\tdc $00021A\n\tnop\nlend\ndone\n\tnop",
		 {{"x0", 1}, {"y0", 5}, {"la", 0x11}, {"lc", 0x22}},
		 {{"a", 5 * one}, {"la", 0x11}, {"lc", 0x22}, {"sp", 0}, {"sc", 0}, {"sr", (SR0 | 0x04 | 0x10)}}},

		{"DOR takes the loop end relative to its own address",
		 "\tnop\n\tdc $060390\n\tdc 2\n\tadd x0,a\ndone\n\tnop",
		 {{"x0", 1}},
		 {{"a", 3 * one}, {"pc", 4}, {"sp", 0}}},

		{"REP #0 and REP #1 run the instruction once, REP #5 five times; LC is kept",
		 "\trep #0\n\tadd x0,a\n\trep #1\n\tadd x0,b\n\trep #5\n\tadd y0,b\ndone\n\tnop",
		 {{"x0", 1}, {"y0", 1}, {"lc", 0x321}},
		 {{"a", one}, {"b", 6 * one}, {"lc", 0x321}, {"pc", 6}, {"cycles", 2 + 2 + 6}}},

		{"REP with the count in a register, of a parallel move",
		 "\trep y1\n\tadd x0,a x:(r0)+,y0\ndone\n\tnop",
		 {{"x0", 1}, {"y1", 3}, {"r0", 0x10}},
		 {{"a", 3 * one}, {"y0", 0x100012}, {"r0", 0x13}}},

		{"REP of a two-word instruction reads the extension word once",
		 // rep #3 ; add #$10,a (two words) ; add y0,b
		 "\trep #3\n\tdc $0140C0\n\tdc $000010\n\tadd y0,b\ndone\n\tnop",
		 {{"y0", 1}},
		 {{"a", 0x30 * one}, {"b", one}, {"pc", 4}}},

		{"REP inside a DO body",
		 "\tdo #2,lend\n\trep #3\n\tadd x0,a\nlend\ndone\n\tnop",
		 {{"x0", 1}},
		 {{"a", 6 * one}, {"sp", 0}}},
	};

	// Adds nothing to the base class; it only ties the ProgramCase parameter to the suite name
	// that TEST_P and the instantiation share.
	class LoopPrograms : public testing::TestWithParam<ProgramCase>
	{
	};
}

TEST_P(LoopPrograms, FinalState)
{
	// Built anew for each case, so stack entries, memory and the cycle count of one program cannot
	// reach the next.
	DspFixture f;
	interpretertest::runCase(f, GetParam());
}

// Makes one test of each array entry, so a case added to loopCases needs no further code.
INSTANTIATE_TEST_SUITE_P(Loops, LoopPrograms, testing::ValuesIn(loopCases));

// Checks the order and layout of what DO saves, which the final-state cases cannot see because
// they only look after everything has been restored.
TEST(Loops, DoPushesTheLoopStateAndTheLoopStart)
{
	// The entries stay in the ring after the loop has popped them.
	DspFixture f;
	f.load("\torg p:0\n\tdo #2,lend\n\tnop\nlend\ndone\n\tnop\n");
	// LA and LC get values that differ from each other and from the loop's own, and carry is set
	// so that the saved SR can be told from the reset value.
	f.set({{"la", 0xABC}, {"lc", 0xDEF}, {"sr", SR0 | 0x01}});
	ASSERT_TRUE(f.runToSymbol("done"));
	// SP is raised before the write, so the first push lands in entry 1. The upper 24 bits of an
	// entry are SSH, here LA, and the lower 24 are SSL, here LC.
	EXPECT_EQ(f.regs().ss[1], (uint64_t(0xABC) << 24) | 0xDEF) << "LA and LC first";
	// The loop start is 2, the word after the two-word DO. SR is saved before the loop flag is
	// set, so restoring it also brings back the earlier LF.
	EXPECT_EQ(f.regs().ss[2], (uint64_t(2) << 24) | (SR0 | 0x01)) << "then the loop start and SR at the DO";
	EXPECT_EQ(f.regs().sp, 0u);
}

// Guards against a DO that runs all its passes in one go and leaves the peripherals waiting until
// the loop has ended.
TEST(Loops, TheDoRunnerStepsThePeripheralsBetweenBodyInstructions)
{
	DspFixture f;
	f.load("\torg p:0\n\tdo #10,lend\n\tnop\nlend\ndone\n\tnop\n");
	// Must be set before the run, as it determines how soon the next peripheral step falls due.
	f.periphX.delay = 1;  // an event due after every instruction
	ASSERT_TRUE(f.runToSymbol("done"));
	// A runner that served the peripherals only outside the loop would fall short of these 11
	// steps.
	EXPECT_EQ(f.periphX.steps, 1 + 10) << "once before the DO, once before each body instruction";
	// One for the DO and ten for the NOPs of the body; the run stops at `done` without executing
	// the NOP there.
	EXPECT_EQ(f.dsp.getCycles(), 11u);
}
