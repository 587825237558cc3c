// The translator against the interpreter on loop bodies left between passes.
// A table of DO and DOR bodies (REP'd instructions, modulo moves, branches
// and nesting among them) is left at every pass that goes round: for the DSP
// step (the next event due exactly there), for a fast interrupt there (its
// vector code logs SR as the interrupted pass left it) and for a long one
// (its handler logs the SR the interrupt stacked, clears the condition codes
// and returns with RTI, so the passes after it run on the restored codes),
// and by the translator's own exit interval after every pass. Each runs with
// the host's BMI1/BMI2 forms and with the plain sequences. The interpreter
// runs first; the translator must leave at the same cycle, show the same SR
// there, and end in the same state.

#include "JitLoopExitSupport.h"

#include "support/DiffHarness.h"
#include "support/HandProgram.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
using namespace dsp56k;
using namespace jitloopexit;

namespace
{
	constexpr TWord Nop = 0x000000;
	constexpr TWord AddX0A = 0x200040;     // add x0,a
	constexpr TWord AddX0B = 0x200048;     // add x0,b
	constexpr TWord MacXY = 0xF098D2;      // mac x0,y0,a x:(r0)+,x0 y:(r4)+,y0
	constexpr TWord AslA = 0x200032;       // asl a
	constexpr TWord AdcYA = 0x200031;      // adc y,a
	constexpr TWord SubX0A = 0x200044;     // sub x0,a
	constexpr TWord Jcs = 0x0AF0A8;        // jcs with an absolute address in the next word
	constexpr TWord OrX1A = 0x200062;      // or x1,a
	constexpr TWord CmpX0A = 0x200045;     // cmp x0,a
	constexpr TWord TgtX0B = 0x027048;     // tgt x0,b
	constexpr TWord MpyByN1 = 0x44C9D8;    // mpy x0,y0,b x:(r1)+n1,x0
	constexpr TWord RndB = 0x200019;       // rnd b
	constexpr TWord EorX1B = 0x20006B;     // eor x1,b
	constexpr TWord TfrX0A = 0x45D841;     // tfr x0,a x:(r0)+,x1
	constexpr TWord SublAB = 0x20001E;     // subl a,b
	constexpr TWord NegA = 0x200036;       // neg a
	constexpr TWord MacBack = 0x45D0FE;    // mac -x1,y1,b x:(r0)-,x1
	constexpr TWord AsrAY = 0x4FDC22;      // asr a y:(r4)+,y1
	constexpr TWord MacXYN = 0xD0A9FA;     // mac x1,y1,b x:(r1)+n1,x0 y:(r5)+n5,y0
	constexpr TWord MoveN1X0 = 0x44C900;   // move x:(r1)+n1,x0
	constexpr TWord AddXMovingX0 = 0x44D820;  // add x,a x:(r0)+,x0
	constexpr TWord RepX0 = 0x06C420;      // rep x0
	constexpr TWord RepA = 0x06CE20;       // rep a
	constexpr TWord MacrXY = 0xF598F3;     // macr x1,y1,a x:(r0)+,x1 y:(r4)+,y1
	constexpr TWord MacNegByN1 = 0x44C9C6;  // mac -x0,y1,a x:(r1)+n1,x0
	constexpr TWord MpyStoringA = 0x565AE8;  // mpy x1,y0,b a,x:(r2)+
	constexpr TWord AddStoringB = 0x5F5D10;  // add b,a b,y:(r5)+
	constexpr TWord DecB = 0x00000B;       // dec b
	constexpr TWord Jgt = 0x0AF0A7;        // jgt with an absolute address in the next word
	constexpr TWord Jcc = 0x0AF0A0;        // jcc with an absolute address in the next word
	constexpr TWord BrkCs = 0x000218;      // brkcs
	constexpr TWord EnddoOp = 0x00008C;  // enddo
	constexpr TWord MoveAToPeripheral = 0x566300;  // move a,x:(r3)
	constexpr TWord SectionLoad = 0xF0B900;     // move x:(r1)+,x0 y:(r5)+,y0
	constexpr TWord SectionMac = 0xF4B1D2;      // mac x0,y0,a x:(r1)-,x1 y:(r5)+,y0
	constexpr TWord SectionMacr = 0x4EDDE3;     // macr x1,y0,a y:(r5)+,y0
	constexpr TWord SectionStoreA = 0x565900;   // move a,x:(r1)+
	constexpr TWord SectionStoreX0 = 0x445900;  // move x0,x:(r1)+
	constexpr TWord SectionLastMac = 0x4EDDD2;  // mac x0,y0,a y:(r5)+,y0
	constexpr TWord SectionLastMacr = 0x2000E3; // macr x1,y0,a
	constexpr TWord rep(TWord n) { return 0x0600A0 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }

	// The start state: interrupts unmasked, carry set, the data the bodies
	// read, modulo 8 over X and Y $10-$17 (R0, R4), modulo 16 over X $20-$2F
	// (R1, N1 = 3), the vector code's log at X:$40 (R7).
	void startState(InitialState& s)
	{
		s.regs.sr = 0x000001;
		s.regs.x = (uint64_t(0x0F0F0F) << 24) | 0x300000;
		s.regs.y = (uint64_t(0x200001) << 24) | 0x400000;
		setAcc(s.regs.a, 0x00100000000000);
		setAcc(s.regs.b, 0x000A0000000000);
		s.regs.r[0] = 0x10;
		s.regs.m[0] = 7;
		s.regs.r[4] = 0x10;
		s.regs.m[4] = 7;
		s.regs.r[1] = 0x20;
		s.regs.n[1] = 3;
		s.regs.m[1] = 15;
		s.regs.r[7] = LogStart;
		for (TWord i = 0; i < 16; ++i)
		{
			s.x[0x10 + i] = (0x123456 * (i + 1)) & 0xFFFFFF;
			s.y[0x10 + i] = (0x6543A1 * (i + 3)) & 0xFFFFFF;
			s.x[0x20 + i] = (0x0F1E2D * (i + 5)) & 0xFFFFFF;
		}
	}

	std::vector<HandProgram> loopBodies()
	{
		auto with = [](std::function<void(InitialState&)> more) {
			return [more](InitialState& s) {
				startState(s);
				more(s);
			};
		};
		const std::map<TWord, std::vector<TWord>> guardBody = {{0x200, {doImmediate(3), 0x203, MacXY, AslA, DecB, Jgt, 0x202}}};
		// LF, LA and the loop start on the stack's top entry before the loop; B
		// counts the runs of the body after it.
		auto outerLoopState = [with](bool lf, TWord la, TWord start) {
			return with([lf, la, start](InitialState& s) {
				setAcc(s.regs.b, 3);
				s.regs.sr |= lf ? (1u << 15) : 0;
				s.regs.la = la;
				s.regs.lc = 0x45;
				s.regs.ss[0] = uint64_t(start) << 24 | 0x45;
			});
		};
		return {
			{"DO #6 over ADD", {{0x200, {doImmediate(6), 0x202, AddX0A}}}, 0x203, {Do_xxx, Add_SD}, startState},
			{"DO #6 over MAC and ASL, X:Y moves over modulo buffers", {{0x200, {doImmediate(6), 0x203, MacXY, AslA}}}, 0x204,
			 {Do_xxx, Mac_S1S2, Asl_D}, startState},
			{"DO #4 over a REP'd MAC and ADD", {{0x200, {doImmediate(4), 0x204, rep(3), MacXY, AddX0B}}}, 0x205, {Rep_xxx, Mac_S1S2},
			 startState},
			{"DO #4 over a REP'd MAC as the last instruction", {{0x200, {doImmediate(4), 0x203, rep(3), MacXY}}}, 0x204, {Rep_xxx},
			 startState},
			{"DO #6 over ADC, which reads the carry of the pass before", {{0x200, {doImmediate(6), 0x202, AdcYA}}}, 0x203, {Adc},
			 with([](InitialState& s) { s.regs.y = (uint64_t(0x7FFFFF) << 24) | 0xFFFFFF; })},
			{"DO #6 over SUB and JCS within the body", {{0x200, {doImmediate(6), 0x206, SubX0A, Jcs, 0x206, IncB, Nop}}}, 0x207,
			 {Sub_SD, Jcc_ea}, with([](InitialState& s) { setAcc(s.regs.a, 0x00500000000000); })},
			{"DO #5 over OR, the carry from before the loop kept", {{0x200, {doImmediate(5), 0x202, OrX1A}}}, 0x203, {Or_SD}, startState},
			{"DO #6 over CMP, TGT and INC", {{0x200, {doImmediate(6), 0x204, CmpX0A, TgtX0B, IncA}}}, 0x205, {Cmp_S1S2, Tcc_S1D1},
			 with([](InitialState& s) { setAcc(s.regs.a, 0x002FFFFD000000); })},
			{"DO #3 around DO #4 over MAC, ADD in the outer body",
			 {{0x200, {doImmediate(3), 0x205, doImmediate(4), 0x204, MacXY, AddX0B}}}, 0x206, {Do_xxx, Mac_S1S2}, startState},
			{"DOR #5 over MPY with a post-update by N1, RND and EOR", {{0x200, {dorImmediate(5), 0x004, MpyByN1, RndB, EorX1B}}}, 0x205,
			 {Dor_xxx, Mpy_S1S2, Rnd, Eor_SD}, startState},
			{"DO #5 over a REP'd ASL and TFR, which keeps its codes", {{0x200, {doImmediate(5), 0x204, rep(2), AslA, TfrX0A}}}, 0x205,
			 {Rep_xxx, Asl_D, Tfr}, startState},
			{"DO #5 over SUBL and NEG", {{0x200, {doImmediate(5), 0x203, SublAB, NegA}}}, 0x204, {Subl, Neg}, startState},
			{"DO #4 over a REP #6'd MAC as the last instruction: its codes seen where the pass ends", {{0x200, {doImmediate(4), 0x203, rep(6), MacXY}}}, 0x204,
			 {Rep_xxx, Mac_S1S2}, startState},
			{"DO #3 over a REP #5'd ADC and a REP #5'd MAC", {{0x200, {doImmediate(3), 0x205, rep(5), AdcYA, rep(5), MacXY}}}, 0x206,
			 {Rep_xxx, Adc, Mac_S1S2}, with([](InitialState& s) { s.regs.y = (uint64_t(0x7FFFFF) << 24) | 0xFFFFFF; })},
			{"DO #6 over MAC with a backward X move and ASR with a Y move", {{0x200, {doImmediate(6), 0x203, MacBack, AsrAY}}}, 0x204,
			 {Mac_S1S2, Asr_D}, startState},
			// Shapes of the loop end that counts its passes in a register.
			{"DO #12 over five MACs and moves that use more registers than a body holds",
			 {{0x200, {doImmediate(12), 0x206, MacXY, MacrXY, MacNegByN1, MpyStoringA, AddStoringB}}}, 0x207,
			 {Do_xxx, Mac_S1S2, Macr_S1S2, Mpy_S1S2, Add_SD}, with([](InitialState& s) {
				 s.regs.r[2] = 0x60;
				 s.regs.r[5] = 0x60;
			 })},
			// Two filter taps over a state line: X0 is held, X1 written beside it
			// is stored with it as the pair, so a pass ends with X0 stored.
			{"DO #8 over a second-order section, one half of X held and the pair stored each pass",
			 {{0x200, {doImmediate(8), 0x208, SectionLoad, SectionMac, SectionMacr, SectionStoreA, SectionStoreX0, SectionLastMac, SectionLastMacr}}},
			 0x209, {Do_xxx, Mac_S1S2, Macr_S1S2}, with([](InitialState& s) {
				 s.regs.r[5] = 0x10;
				 s.regs.m[5] = 7;
			 })},
			{"DO #$123 over ADD and MAC: a long count", {{0x200, {doImmediate(0x123), 0x203, AddX0B, MacXY}}}, 0x204, {Do_xxx, Mac_S1S2},
			 startState},
			{"DO #3 around DO #4, both ending at the inner body's end", {{0x200, {doImmediate(3), 0x205, doImmediate(4), 0x205, MacXY, AslA}}},
			 0x206, {Do_xxx, Mac_S1S2, Asl_D}, startState},
			// After the loop the body runs again, entered by a jump back, with
			// the loop state from before the loop: one of LF, LA and the stack's
			// top entry does not fit the body's loop, or all do.
			{"DO #3 over MAC and ASL, the body run again with LF clear, LA and the stack as for its loop", guardBody, 0x207, {Do_xxx, Dec, Jcc_ea},
			 outerLoopState(false, 0x203, 0x202)},
			{"DO #3 over MAC and ASL, the body run again within a loop that ends elsewhere", guardBody, 0x207, {Do_xxx, Dec, Jcc_ea},
			 outerLoopState(true, 0x300, 0x202)},
			{"DO #3 over MAC and ASL, the body run again within a loop with its end but another start", guardBody, 0x207, {Do_xxx, Dec, Jcc_ea},
			 outerLoopState(true, 0x203, 0x204)},
			{"DO #3 over MAC and ASL, the body run again within a loop of the same start and end", guardBody, 0x207, {Do_xxx, Dec, Jcc_ea},
			 outerLoopState(true, 0x203, 0x202)},
			{"DO #6 over SUB, BRKCS and ADD", {{0x200, {doImmediate(6), 0x204, SubX0A, BrkCs, AddX0B}}}, 0x205, {Do_xxx, BRKcc},
			 with([](InitialState& s) { setAcc(s.regs.a, 0x00500000000000); })},
			{"DO #9 over MAC and a peripheral write", {{0x200, {doImmediate(9), 0x203, MacXY, MoveAToPeripheral}}}, 0x204, {Do_xxx, Mac_S1S2},
			 with([](InitialState& s) { s.regs.r[3] = 0xFFFFC4; })},
			{"DO #6 over ADC, which reads the carry of the pass before, and a peripheral write",
			 {{0x200, {doImmediate(6), 0x203, AdcYA, MoveAToPeripheral}}}, 0x204, {Do_xxx, Adc}, with([](InitialState& s) {
				 s.regs.y = (uint64_t(0x7FFFFF) << 24) | 0xFFFFFF;
				 s.regs.r[3] = 0xFFFFC4;
			 })},
			{"DO #6 over SUB and ENDDO behind a JCC", {{0x200, {doImmediate(6), 0x206, SubX0A, Jcc, 0x206, EnddoOp, AddX0B}}}, 0x207,
			 {Do_xxx, Enddo, Jcc_ea}, with([](InitialState& s) { setAcc(s.regs.a, 0x00500000000000); })},
		};
	}

	// Loops that never go round: one pass, or none.
	std::vector<HandProgram> loopsThatDoNotGoRound()
	{
		return {
			{"DO #1 over MAC and ASL", {{0x200, {doImmediate(1), 0x203, MacXY, AslA}}}, 0x204, {Do_xxx, Mac_S1S2}, startState},
			{"DOR #1 over MPY, RND and EOR", {{0x200, {dorImmediate(1), 0x004, MpyByN1, RndB, EorX1B}}}, 0x205, {Dor_xxx, Mpy_S1S2},
			 startState},
			{"DO #0 over MAC: skipped", {{0x200, {doImmediate(0), 0x203, MacXY, AslA}}}, 0x204, {Do_xxx}, startState},
		};
	}

	// REP runs of the loop form (more than the unrolled passes, or a count
	// known only at run time): counts of 0, 1 and many, instructions that read
	// the codes of the pass before, codes read after the run, moves over
	// modulo and reverse-carry buffers, and a MAC that takes most of the host
	// registers the pool has.
	std::vector<HandProgram> repeatedInstructions()
	{
		auto with = [](std::function<void(InitialState&)> more) {
			return [more](InitialState& s) {
				startState(s);
				more(s);
			};
		};
		auto countInX0 = [with](TWord count) {
			return with([count](InitialState& s) { s.regs.x = (s.regs.x & ~uint64_t(0xFFFFFF)) | count; });
		};
		return {
			{"REP #40 of MAC over modulo X and Y lines", {{0x200, {rep(40), MacXY}}}, 0x202, {Rep_xxx, Mac_S1S2}, startState},
			{"REP #5 of MAC, then TGT and ADC read the codes of its last pass", {{0x200, {rep(5), MacXY, TgtX0B, AdcYA}}}, 0x204,
			 {Rep_xxx, Mac_S1S2, Tcc_S1D1, Adc}, startState},
			{"REP #300 of MAC, then JCS reads the carry from before the run", {{0x200, {rep(300), MacXY, Jcs, 0x205, IncB, Nop}}}, 0x206,
			 {Rep_xxx, Mac_S1S2, Jcc_ea}, startState},
			{"REP #6 of ADC, which reads the carry of the pass before", {{0x200, {rep(6), AdcYA}}}, 0x202, {Rep_xxx, Adc},
			 with([](InitialState& s) { s.regs.y = (uint64_t(0x7FFFFF) << 24) | 0xFFFFFF; })},
			{"REP #5 of ADC, then ASL", {{0x200, {rep(5), AdcYA, AslA}}}, 0x203, {Rep_xxx, Adc, Asl_D},
			 with([](InitialState& s) { s.regs.y = 0x000001FFFFFF; })},
			{"REP X0 with X0 0 of MAC: one pass", {{0x200, {RepX0, MacXY}}}, 0x202, {Rep_S, Mac_S1S2}, countInX0(0)},
			{"REP X0 with X0 1 of MAC: one pass", {{0x200, {RepX0, MacXY}}}, 0x202, {Rep_S, Mac_S1S2}, countInX0(1)},
			{"REP X0 with X0 2 of MAC, then TGT", {{0x200, {RepX0, MacXY, TgtX0B}}}, 0x203, {Rep_S, Mac_S1S2, Tcc_S1D1}, countInX0(2)},
			{"REP X0 with X0 $123 of a move over a modulo line by N1", {{0x200, {RepX0, MoveN1X0}}}, 0x202, {Rep_S}, countInX0(0x123)},
			{"REP A of MAC, the count from the accumulator", {{0x200, {RepA, MacXY, TgtX0B}}}, 0x203, {Rep_S, Mac_S1S2},
			 with([](InitialState& s) { setAcc(s.regs.a, 0x00000009000000); })},
			{"REP #9 of MPY with a reverse-carry post-update by N1", {{0x200, {rep(9), MpyByN1}}}, 0x202, {Rep_xxx, Mpy_S1S2},
			 with([](InitialState& s) {
				 s.regs.m[1] = 0;
				 s.regs.n[1] = 4;
			 })},
			{"REP #6 of ADD X,A moving into X0: the pair read, a half of it written", {{0x200, {rep(6), AddXMovingX0, TgtX0B}}}, 0x203,
			 {Rep_xxx, Add_SD}, startState},
			{"REP #7 of MAC with two N-updated moves, most host registers taken", {{0x200, {rep(7), MacXYN, TgtX0B}}}, 0x203,
			 {Rep_xxx, Mac_S1S2}, with([](InitialState& s) {
				 s.regs.r[5] = 0x18;
				 s.regs.n[5] = 5;
				 s.regs.m[5] = 15;
				 for (TWord i = 0; i < 16; ++i)
					 s.y[0x10 + i] = (0x2F1A35 * (i + 7)) & 0xFFFFFF;
			 })},
		};
	}

	// The bodies hold what they were written for; where a pass is left, LC is
	// the interpreter's too, and an interrupt's vector code runs once.
	constexpr PassExitChecks LoopChecks{.programHolds = true, .loopCounter = true, .vectorCodeRunsOnce = true};
}

TEST(JitLoopExitDiff, LoopBodiesLeftForTheDspStepAtEveryPassAgree)
{
	leaveAtEveryPass(Way::DspStep, loopBodies(), LoopChecks);
}

TEST(JitLoopExitDiff, FastInterruptAtEveryPassSeesTheInterpretersSr)
{
	leaveAtEveryPass(Way::FastInterrupt, loopBodies(), LoopChecks);
}

TEST(JitLoopExitDiff, LongInterruptAtEveryPassStacksTheInterpretersSrAndRtiRestoresIt)
{
	leaveAtEveryPass(Way::LongInterrupt, loopBodies(), LoopChecks);
}

TEST(JitLoopExitDiff, LoopBodiesLeftAfterEveryPassByTheExitIntervalAgree)
{
	for (const bool bmi : {true, false})
	{
		SCOPED_TRACE(bmi ? "BMI forms as the host has them" : "BMI forms off");
		DiffHarness harness(translator(bmi, 1));
		expectHandProgramsAgree(harness, loopBodies());
	}
}

// Loops left by the exit interval after some passes, on the count the
// loop end keeps in a register, and loops that do not go round at all.
TEST(JitLoopExitDiff, LoopBodiesLeftByLongerExitIntervalsAgree)
{
	std::vector<HandProgram> programs = loopBodies();
	for (HandProgram& h : loopsThatDoNotGoRound())
		programs.push_back(std::move(h));
	for (const uint32_t interval : {0u, 2u, 4u, 16u})
	{
		for (const bool bmi : {true, false})
		{
			SCOPED_TRACE("exit interval " + std::to_string(interval) + (bmi ? ", BMI forms as the host has them" : ", BMI forms off"));
			DiffHarness harness(translator(bmi, interval));
			expectHandProgramsAgree(harness, programs);
		}
	}
}

TEST(JitLoopExitDiff, RepeatedInstructionsAgree)
{
	for (const bool bmi : {true, false})
	{
		SCOPED_TRACE(bmi ? "BMI forms as the host has them" : "BMI forms off");
		DiffHarness harness(translator(bmi));
		expectHandProgramsAgree(harness, repeatedInstructions());
	}
}

namespace
{
	struct InterruptOnWriteCase
	{
		const char* name;
		const HandProgram& program;
		TWord vector;
		size_t write;   // the first write that raises the interrupt (1 for the first)
		size_t count;   // how many writes from there on raise it
		size_t writes;  // the writes the program makes
	};

	// Each case on both cores, the fast vector logging LC, the long handler
	// the SR it stacked; the peripheral raises the interrupt on both.
	void expectInterruptsOnWriteAgree(const std::vector<InterruptOnWriteCase>& cases)
	{
		constexpr TWord LogLc = 0x055F3F;  // movec lc,x:(r7)+
		for (const bool bmi : {true, false})
		{
			DiffHarness harness(translator(bmi));
			for (const InterruptOnWriteCase& c : cases)
			{
				SCOPED_TRACE(std::string(c.program.name) + ", " + c.name + (bmi ? ", BMI forms as the host has them" : ", BMI forms off"));
				HandProgram h = withVectors(c.program);
				h.code[FastVector] = {LogLc, TWord{0}};  // then a NOP
				const GeneratedProgram program = buildHandProgram(h, harness.reference.dsp.opcodes());
				for (DspFixture* f : {static_cast<DspFixture*>(&harness.reference), static_cast<DspFixture*>(&harness.subject)})
					f->periphX.interruptOnWrite = {c.vector, c.write, c.count};
				const DiffHarness::Outcome o = harness.run(program);
				EXPECT_EQ(o.result, DiffHarness::Result::Agree) << o.report << harness.listing(program);
				EXPECT_EQ(harness.reference.periphX.writes.size(), c.writes) << "the loop ran all its passes on the reference";
				EXPECT_EQ(harness.subject.periphX.writes.size(), c.writes) << "the loop ran all its passes on the subject";
				EXPECT_EQ(harness.reference.dsp.regs().r[7], LogStart + c.count) << "the vector code ran once for each interrupt";
			}
		}
	}

	void peripheralAtR3(InitialState& s)
	{
		startState(s);
		s.regs.r[3] = 0xFFFFC4;
	}

	const HandProgram& writeInBody()
	{
		static const HandProgram h{"DO #9 over MAC and a peripheral write", {{0x200, {doImmediate(9), 0x203, MacXY, MoveAToPeripheral}}}, 0x204,
		                           {Do_xxx, Mac_S1S2}, peripheralAtR3};
		return h;
	}

	const HandProgram& writeBeforeAndInBody()
	{
		static const HandProgram h{"a peripheral write, then DO #9 over MAC and a peripheral write",
		                           {{0x200, {MoveAToPeripheral, doImmediate(9), 0x204, MacXY, MoveAToPeripheral}}}, 0x205, {Do_xxx, Mac_S1S2},
		                           peripheralAtR3};
		return h;
	}
}

// An interrupt that a peripheral raises from inside a write in a loop body
// is taken after the writing instruction on both cores: the fast one's two
// words log LC and return into the next pass without touching the loop
// state, the long one's handler logs the stacked SR and returns with RTI,
// and the loop runs all its passes.
TEST(JitLoopExitDiff, InterruptRaisedByAPeripheralWriteInALoopBodyLeavesThePassesAlone)
{
	expectInterruptsOnWriteAgree({
		{"a fast interrupt raised by the first write", writeInBody(), FastVector, 1, 1, 9},
		{"a fast interrupt raised by the second write", writeInBody(), FastVector, 2, 1, 9},
		{"a fast interrupt raised by the fifth write", writeInBody(), FastVector, 5, 1, 9},
		{"fast interrupts raised by the first three writes", writeInBody(), FastVector, 1, 3, 9},
		{"a long interrupt raised by the first write", writeInBody(), LongVector, 1, 1, 9},
		{"a long interrupt raised by the fifth write", writeInBody(), LongVector, 5, 1, 9},
	});
}

// A write just before a DO raises an interrupt that the interpreter takes
// before the DO; the translator's block holds the write and the DO, so it
// takes it after the DO, with LC and SR of the loop. Left disabled until a
// block can end after the native call that raised an interrupt.
TEST(JitLoopExitDiff, DISABLED_InterruptRaisedByAPeripheralWriteBeforeADoIsTakenBeforeIt)
{
	expectInterruptsOnWriteAgree({
		{"fast interrupts raised before the loop and by its first pass", writeBeforeAndInBody(), FastVector, 1, 2, 10},
		{"fast interrupts raised before the loop and by its first three passes", writeBeforeAndInBody(), FastVector, 1, 4, 10},
		{"long interrupts raised before the loop and by its first pass", writeBeforeAndInBody(), LongVector, 1, 2, 10},
	});
}
