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
