// Hand-written programs run on the translator and on the interpreter, for
// what the random programs over every form reach only by chance: programs
// whose own program-memory writes turn data into code (the running loop body
// rewriting itself, a write into the words that started the running loop,
// loop ends that no instruction boundary meets) and the parallel forms whose ALU part and move part write the same
// accumulator, which the generator never places but a program can write.

#include "support/DiffHarness.h"
#include "support/HandProgram.h"
#include "support/ProgramGenerator.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	// sub x,b  b,x0 y:(r6)-,b: both halves write B.
	constexpr TWord SubXBMovingYIntoB = 0x1BD62C;
	// sub x,a  b,x0 y:(r6)-,a: both halves write A.
	constexpr TWord SubXAMovingYIntoA = 0x1AD624;
	// move b,p:(r7)+ and move x0,p:(r0)
	constexpr TWord MoveBToPR7Plus = 0x075F8F;
	constexpr TWord MoveX0ToPR0 = 0x07608C;

	std::vector<HandProgram> handPrograms()
	{
		auto sameDestination = [](bool b, TWord x, int64_t acc)
		{
			return [=](InitialState& s)
			{
				s.regs.x = (uint64_t(0x123456) << 24) | x;
				setAcc(b ? s.regs.b : s.regs.a, acc);
				setAcc(b ? s.regs.a : s.regs.b, 0x00654321000000);
				s.regs.r[6] = 0x40;
				s.y[0x40] = 0x2468AC;
			};
		};
		return {
			// REP of a conditional ALU word: the repeat loop keeps its count
			// apart from the temporary that IFcc saves SR in.
			{"REP #5 of IFNE ADD X0,A", {{0x200, {0x0605A0, 0x202240}}}, 0x202, {Rep_xxx, Ifcc}, [](InitialState& s) { s.regs.x = 7; }},
			{"REP #5 of IFNE.U ADD X0,A", {{0x200, {0x0605A0, 0x203240}}}, 0x202, {Rep_xxx, Ifcc_U}, [](InitialState& s) { s.regs.x = 7; setAcc(s.regs.a, -(int64_t(7) << 24) * 3); }},  // Z after three passes
			{"REP X0 of IFNE.U ADD X0,A", {{0x200, {0x06C420, 0x203240}}}, 0x202, {Rep_S, Ifcc_U}, [](InitialState& s) { s.regs.x = 7; setAcc(s.regs.a, -(int64_t(7) << 24) * 5); }},  // Z after five of seven
			{"ALU and move both write B: the ALU's result stands", {{0x200, {SubXBMovingYIntoB}}}, 0x201, {Sub_SD}, sameDestination(true, 0x100000, 0x00300000000000)},
			{"ALU and move both write B, the ALU leaves B as it was: the move's value stands", {{0x200, {SubXBMovingYIntoB}}}, 0x201, {Sub_SD},
			 [=](InitialState& s)
			 {
				 sameDestination(true, 0, 0)(s);
				 s.regs.x = 0;
			 }},
			{"ALU and move both write A: the ALU's result stands", {{0x200, {SubXAMovingYIntoA}}}, 0x201, {Sub_SD}, sameDestination(false, 0x100000, 0x00300000000000)},
			{"ALU and move both write A, the ALU leaves A as it was: the move's value stands", {{0x200, {SubXAMovingYIntoA}}}, 0x201, {Sub_SD},
			 [=](InitialState& s)
			 {
				 sameDestination(false, 0, 0)(s);
				 s.regs.x = 0;
			 }},
			// B's word lands on the loop's only instruction in the first pass, and
			// that word is the parallel SUB above: the later passes run it.
			{"a one-word DO body that overwrites itself", {{0x200, {doImmediate(3), 0x202, MoveBToPR7Plus}}}, 0x203, {Do_xxx, Movem_ea},
			 [](InitialState& s)
			 {
				 s.regs.r[7] = 0x202;
				 setAcc(s.regs.b, int64_t(SubXBMovingYIntoB) << 24);
				 s.regs.x = 0x000100;
				 s.regs.r[6] = 0x40;
				 s.y[0x40] = 0x000001;
				 s.y[0x3F] = 0x000002;
			 }},
			// The write drops the block that holds the DO while its loop runs; the
			// blocks compiled for the rest of the loop must still end it there.
			{"a loop body rewriting the word before its DO", {{0x200, {IncA, doImmediate(3), 0x204, MoveX0ToPR0, IncB}}}, 0x205, {Do_xxx, Movem_ea},
			 [](InitialState& s)
			 {
				 s.regs.r[0] = 0x200;
				 s.regs.x = 0x000009;  // INC B over INC A
			 }},
			// The loop's end lies inside the loop instruction, so no pass ever
			// ends: the program runs on with the loop still set up.
			{"DOR whose LA is its own first word", {{0x200, {dorImmediate(2), 0x000000, IncA, IncB}}}, 0x204, {Dor_xxx}, {}},
			{"DO whose LA is its own first word", {{0x200, {doImmediate(2), 0x200, IncA, IncB}}}, 0x204, {Do_xxx}, {}},
			// No body: a pass ends right after the loop instruction, once.
			{"DO whose LA is its own extension word", {{0x200, {doImmediate(3), 0x201, IncA, IncB}}}, 0x204, {Do_xxx}, {}},
			{"DOR whose LA is its own extension word", {{0x200, {dorImmediate(3), 0x000001, IncA, IncB}}}, 0x204, {Dor_xxx}, {}},
		};
	}
}

TEST(JitFullDiffCases, HandWrittenProgramsAgreeWithTheInterpreter)
{
	DiffHarness harness(jitFactory());
	expectHandProgramsAgree(harness, handPrograms());
}

namespace
{
	constexpr TWord AbsB = 0x20002E;
	constexpr TWord AndiClearScalingMr = 0x00F3B8;  // andi #$f3,mr
	constexpr TWord OriScaleDownMr = 0x0004F8;      // ori #$04,mr
	constexpr TWord OriScaleUpMr = 0x0008F8;        // ori #$08,mr
	constexpr TWord NormR6B = 0x01DE1D;             // norm r6,b
	constexpr TWord MovecX0Sr = 0x04C4B9;           // movec x0,sr
	constexpr TWord RtiWord = 0x000004;
	constexpr TWord NopWord = 0x000000;

	std::function<void(InitialState&)> scaled(TWord sr, int64_t b)
	{
		return [=](InitialState& s)
		{
			s.regs.sr = sr;
			setAcc(s.regs.b, b);
			s.regs.r[6] = 0x108C;
		};
	}

	// Writes of S1/S0 right after an ALU operation whose E and U are still to
	// be formed: both executors form them under the scaling the ALU operation
	// ran in, and a NORM after the write reads those.
	std::vector<HandProgram> scalingWritePrograms()
	{
		const int64_t bitsAbove46 = static_cast<int64_t>(0xFFB3852EBCF438ull << 8) >> 8;  // |B| has bits 55..46 = 0000000001
		const int64_t bit46 = 0x00400000000000;
		return {
			{"ABS under scale up, ANDI clears S1", {{0x200, {AbsB, AndiClearScalingMr}}}, 0x202, {Abs, Andi}, scaled(0xC00B00, bitsAbove46)},
			{"ABS under scale up, ANDI clears S1, NORM", {{0x200, {AbsB, AndiClearScalingMr, NormR6B}}}, 0x203, {Abs, Andi, Norm}, scaled(0xC00B00, bitsAbove46)},
			{"ABS without scaling, ORI sets S0", {{0x200, {AbsB, OriScaleDownMr}}}, 0x202, {Abs, Ori}, scaled(0xC00300, bit46)},
			{"ABS without scaling, ORI sets S0, NORM", {{0x200, {AbsB, OriScaleDownMr, NormR6B}}}, 0x203, {Abs, Ori, Norm}, scaled(0xC00300, bit46)},
			{"ABS without scaling, ORI sets S1, NORM", {{0x200, {AbsB, OriScaleUpMr, NormR6B}}}, 0x203, {Abs, Ori, Norm}, scaled(0xC00300, bitsAbove46)},
			{"ABS under scale down, ANDI clears S0, NORM", {{0x200, {AbsB, AndiClearScalingMr, NormR6B}}}, 0x203, {Abs, Andi, Norm}, scaled(0xC00700, bit46)},
			{"ABS, MOVEC X0 to SR sets scale up, NORM", {{0x200, {AbsB, MovecX0Sr, NormR6B}}}, 0x203, {Abs, Movec_S1D2, Norm},
			 [](InitialState& s)
			 {
				 scaled(0xC00300, 0x00400000000000)(s);
				 s.regs.x = 0xC00B00;
			 }},
			{"ABS, RTI restores scale down, NORM", {{0x200, {AbsB, RtiWord}}, {0x210, {NormR6B}}}, 0x211, {Abs, Rti, Norm},
			 [](InitialState& s)
			 {
				 scaled(0xC00300, 0x00400000000000)(s);
				 s.regs.sp = 1;
				 s.regs.ss[1] = (uint64_t(0x210) << 24) | 0xC00700;
			 }},
		};
	}

	// Programs that once made the two executors differ, fault generated code
	// or run a step that never returned.
	std::vector<HandProgram> foundFaultPrograms()
	{
		return {
			// A long block under register pressure: DIV shifts in the C that BTST
			// set (bit 16 of X:$11FD).
			{"BTST's carry reaches the DIV after it",
			 {{0x200, {0x7CF43B, 0x000034, 0x2786CC, 0x146CB5, 0x0444A2, 0x0438D0, 0x0B7030, 0x0011FD, 0x7C6056, 0x018078}}}, 0x20A, {Btst_ea, Div},
			 [](InitialState& s)
			 {
				 s.regs.sr = 0xC00300;
				 s.regs.r[0] = 0x1D082;
				 s.regs.r[2] = 0x1D3ED;
				 s.regs.r[4] = 0x1C00;
				 s.x[0x11FD] = 0x010000;
			 }},
			// Constant addresses at and beyond the X/Y area read 0.
			{"move x:>$40000,a", {{0x200, {0x56F000, 0x040000}}}, 0x202, {Movex_ea}, [](InitialState& s) { setAcc(s.regs.a, 0x00123456789ABC); }},
			{"mac -y1,y0,a l:>$385361,ba", {{0x200, {0x4BF0B6, 0x385361}}}, 0x202, {Movel_ea},
			 [](InitialState& s)
			 {
				 s.regs.y = (uint64_t(0x345678) << 24) | 0x123456;
				 setAcc(s.regs.a, 0x00111111222222);
				 setAcc(s.regs.b, 0x00333333444444);
			 }},
			{"move y:>$563cd,y1", {{0x200, {0x4FF000, 0x0563CD}}}, 0x202, {Movey_ea}, [](InitialState& s) { s.regs.y = uint64_t(0x765432) << 24; }},
			// Code below P:$100 reached by ordinary flow runs as code, not as a
			// two-word vector.
			{"three NOPs from P:0", {{0x000, {NopWord, NopWord, NopWord}}}, 0x003, {Nop}, [](InitialState& s) { s.regs.pc = 0; }},
			{"a jump into P:$40 and back", {{0x200, {jmpTo(0x40)}}, {0x040, {IncA, IncB, IncA, jmpTo(0x201)}}}, 0x201, {Jmp_xxx, Inc}, {}},
		};
	}

	// REP of an instruction the manual does not allow under REP: each step
	// returns, PC stays within 24 bits, and both executors end alike.
	std::vector<HandProgram> repOfLoopPrograms()
	{
		return {
			{"REP #$C4E of BRKNE with loop words on the stack", {{0x200, {0x064EEC, 0x000212}}}, 0x202, {Rep_xxx, BRKcc},
			 [](InitialState& s)
			 {
				 s.regs.sr = 0xC08300;
				 s.regs.la = 0x201;
				 s.regs.lc = 7;
				 s.regs.sp = 4;
				 s.regs.sc = 4;
				 for (int i = 1; i <= 4; ++i)
					 s.regs.ss[i] = (uint64_t(0x201) << 24) | (0x3F7000u + static_cast<TWord>(i));
			 }},
			{"REP Y:$17 of DOR Y:$1F reached by RTS", {{0x200, {0x00000C}}, {0xF757, {0x061760, 0x061F50, 0x000002, NopWord}}}, 0xF75B, {Rts, Rep_aa, Dor_aa},
			 [](InitialState& s)
			 {
				 s.regs.sr = 0x3E7312;
				 s.regs.sp = 1;
				 s.regs.sc = 1;
				 s.regs.ss[1] = (uint64_t(0xF757) << 24) | 0x3E7312;
				 s.y[0x17] = 5;
				 s.y[0x1F] = 3;
			 }},
			{"REP Y:$3F of DO Y:$18 at P:0", {{0x000, {0x063F60, 0x061840, 0x000003, NopWord}}}, 0x004, {Rep_aa, Do_aa},
			 [](InitialState& s)
			 {
				 s.regs.pc = 0;
				 s.regs.sr = 0x557960;
				 s.y[0x3F] = 4;
				 s.y[0x18] = 2;
			 }},
			{"REP of DO with a count of 0 under SC", {{0x200, {0x0603A0, 0x060080, 0x000203, NopWord}}}, 0x204, {Rep_xxx, Do_xxx},
			 [](InitialState& s) { s.regs.sr = 0xC02300; }},
			// The code kept for a REP before a jump is not the code of the same
			// REP word before an instruction it repeats (the next program).
			{"REP #4 before a jump", {{0x200, {0x0604B0, jmpTo(0x202)}}}, 0x202, {Rep_xxx, Jmp_xxx}, {}},
			{"REP #4 of ADC X,A where REP #4 stood before a jump", {{0x200, {0x0604B0, 0x200021}}}, 0x202, {Rep_xxx, Adc},
			 [](InitialState& s)
			 {
				 s.regs.x = 0x000123000456;
				 s.regs.sr = 0xC00301;
			 }},
			// The program turns the jump after its REP into INC A and runs the REP
			// again: now it repeats.
			{"the word after a REP rewritten from a jump to INC A",
			 {{0x200, {0x0603A0, jmpTo(0x204), jmpTo(0x202), NopWord, MoveX0ToPR0, jmpTo(0x200)}}}, 0x202, {Rep_xxx, Jmp_xxx, Movem_ea},
			 [](InitialState& s)
			 {
				 s.regs.r[0] = 0x201;
				 setAcc(s.regs.a, int64_t(IncA) << 24);  // the word stored is A1
			 }},
		};
	}
}

TEST(JitFullDiffCases, ScalingModeWritesAfterAluOperationsAgree)
{
	DiffHarness harness(jitFactory());
	expectHandProgramsAgree(harness, scalingWritePrograms());
}

TEST(JitFullDiffCases, ProgramsOnceFoundToDifferOrFaultAgree)
{
	DiffHarness harness(jitFactory());
	expectHandProgramsAgree(harness, foundFaultPrograms());
}

TEST(JitFullDiffCases, RepOfLoopInstructionsReturnsAndAgrees)
{
	DiffHarness harness(jitFactory());
	expectHandProgramsAgree(harness, repOfLoopPrograms());
}
