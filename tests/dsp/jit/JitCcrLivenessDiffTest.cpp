// The translator against the interpreter where a condition-code bit that an
// instruction forms looks unused: the next instruction that writes it may come
// after one that reads it (a branch, Tcc, IFcc, ADC, ROL, a MOVEC of SR, a
// push by JSR, a REP'd instruction), the bit may stand where a block ends (a
// block boundary between the writer and the reader, a loop's last pass, a
// pass that is left for the DSP step or an interrupt, which stacks SR), and
// L keeps an overflow whose V the next instruction overwrites. The programs
// where the bit is truly overwritten before anything sees it must agree as
// well. Each runs with the host's BMI forms and without, with blocks of any
// length and of one, two and three instructions.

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
	constexpr TWord AddY0A = 0x200050;  // add y0,a
	constexpr TWord AddX0A = 0x200040;  // add x0,a
	constexpr TWord AddX0B = 0x200048;  // add x0,b
	constexpr TWord AddAB = 0x200018;   // add a,b
	constexpr TWord AndX0A = 0x200046;  // and x0,a
	constexpr TWord OrX1A = 0x200062;   // or x1,a
	constexpr TWord NotA = 0x200017;    // not a
	constexpr TWord AslA = 0x200032;    // asl a
	constexpr TWord AsrA = 0x200022;    // asr a
	constexpr TWord LslA = 0x200033;    // lsl a
	constexpr TWord RolA = 0x200037;    // rol a
	constexpr TWord NegA = 0x200036;    // neg a
	constexpr TWord TstA = 0x200003;    // tst a
	constexpr TWord ClrA = 0x200013;    // clr a
	constexpr TWord CmpX0A = 0x200045;  // cmp x0,a
	constexpr TWord MaxAB = 0x20001D;   // max a,b
	constexpr TWord AdcYA = 0x200031;   // adc y,a
	constexpr TWord TmiX0B = 0x02B048;  // tmi x0,b
	constexpr TWord TltX0B = 0x029048;  // tlt x0,b
	constexpr TWord AddX0BIfEq = 0x202A48;    // add x0,b ifeq
	constexpr TWord AddX0BIfNeU = 0x203248;   // add x0,b ifne.u
	constexpr TWord AddX0BIfEqU = 0x203A48;   // add x0,b ifeq.u
	constexpr TWord BsetX10 = 0x0A1020;  // bset #0,x:$10
	constexpr TWord BtstX10 = 0x0B1021;  // btst #1,x:$10
	constexpr TWord LogSr = 0x055F39;    // movec sr,x:(r7)+
	constexpr TWord LogSsl = 0x055F3D;   // movec ssl,x:(r7)+
	constexpr TWord RtsWord = 0x00000C;
	// Jcc with the absolute address in the next word.
	constexpr TWord Jcs = 0x0AF0A8;
	constexpr TWord Jcc = 0x0AF0A0;
	constexpr TWord Jeq = 0x0AF0AA;
	constexpr TWord Jmi = 0x0AF0AB;
	constexpr TWord Jmp = 0x0AF080;
	constexpr TWord rep(TWord n) { return 0x0600A0 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }
	constexpr TWord jsrTo(TWord a) { return 0x0D0000 | a; }

	constexpr TWord Subroutine = 0x240;

	// A1 and the others as the cases need them; the log at X:$40 (R7), the
	// bit tests' word at X:$10.
	struct Values
	{
		int64_t a = 0x00123456000000;
		int64_t b = 0x00010000000000;
		TWord x0 = 0x7FFFFF;
		TWord x1 = 0x0F0F0F;
		TWord y0 = 0x400000;
		TWord y1 = 0x200001;
		TWord sr = 0x000300;
	};

	std::function<void(InitialState&)> state(Values v)
	{
		return [v](InitialState& s) {
			s.regs.sr = v.sr;
			setAcc(s.regs.a, v.a);
			setAcc(s.regs.b, v.b);
			s.regs.x = (uint64_t(v.x1) << 24) | v.x0;
			s.regs.y = (uint64_t(v.y1) << 24) | v.y0;
			s.regs.r[7] = LogStart;
			s.x[0x10] = 0x000003;
		};
	}

	Values with(std::function<void(Values&)> change)
	{
		Values v;
		change(v);
		return v;
	}

	// A1 + Y0 carries out of the accumulator and gives 0.
	const Values carrying = with([](Values& v) { v.a = -0x40000000000000; });

	// Straight runs: the bit the first instruction forms is read before the
	// next one overwrites it (or stands at the end), and runs where it is not.
	std::vector<HandProgram> straightRuns()
	{
		return {
			{"AND's Z read by JEQ before ADD overwrites it", {{0x200, {AndX0A, Jeq, 0x204, IncB, AddAB}}}, 0x205, {And_SD, Jcc_ea, Add_SD},
			 state(with([](Values& v) { v.x0 = 0x800000; }))},
			{"AND's N read by TMI before ADD overwrites it", {{0x200, {AndX0A, TmiX0B, AddAB}}}, 0x203, {And_SD, Tcc_S1D1},
			 state(with([](Values& v) {
				 v.a = 0x00923456000000;
				 v.x0 = 0x800001;
			 }))},
			{"NOT's N read by JMI before ADD overwrites it", {{0x200, {NotA, Jmi, 0x204, IncB, AddAB}}}, 0x205, {Not, Jcc_ea}, state({})},
			{"ADD's C read by ADC", {{0x200, {AddY0A, AdcYA, AddAB}}}, 0x203, {Add_SD, Adc}, state(carrying)},
			{"ADD's C kept by AND and read by JCS", {{0x200, {AddY0A, AndX0A, Jcs, 0x205, IncB, AddAB}}}, 0x206, {Add_SD, And_SD, Jcc_ea},
			 state(carrying)},
			{"ADD's C kept by AND and read by a REP'd ADC", {{0x200, {AddY0A, AndX0A, rep(3), AdcYA, AddAB}}}, 0x205, {Rep_xxx, Adc},
			 state(carrying)},
			{"ASL's V read by TLT before ADD overwrites it", {{0x200, {AslA, TltX0B, AddAB}}}, 0x203, {Asl_D, Tcc_S1D1},
			 state(with([](Values& v) { v.a = 0x40000000000000; }))},
			{"LSL's C read by ROL before ADD overwrites it", {{0x200, {LslA, RolA, AddAB}}}, 0x203, {Lsl_D, Rol},
			 state(with([](Values& v) { v.a = 0x00923456000000; }))},
			{"MAX's C read by JCC", {{0x200, {MaxAB, Jcc, 0x204, IncB, AddAB}}}, 0x205, {Max, Jcc_ea}, state(with([](Values& v) { v.sr = 0x301; }))},
			{"AND's codes seen whole by a MOVEC of SR", {{0x200, {AddY0A, AndX0A, LogSr, AddAB}}}, 0x204, {Movec_ea}, state(carrying)},
			{"AND's codes stacked by JSR", {{0x200, {AddY0A, AndX0A, jsrTo(Subroutine), AddAB}}, {Subroutine, {LogSsl, RtsWord}}}, 0x204,
			 {Jsr_xxx, Rts}, state(carrying)},
			{"AND's Z read by IFEQ", {{0x200, {AndX0A, AddX0BIfEq, AddAB}}}, 0x203, {Ifcc}, state(with([](Values& v) { v.x0 = 0x800000; }))},
			{"AND's Z kept through an IFNE.U that does not run and read by JEQ", {{0x200, {AndX0A, AddX0BIfNeU, Jeq, 0x205, IncB, AddAB}}},
			 0x206, {Ifcc_U, Jcc_ea}, state(with([](Values& v) { v.x0 = 0x800000; }))},
			{"AND's N kept through an IFEQ.U that does not run and read by JMI", {{0x200, {AndX0A, AddX0BIfEqU, Jmi, 0x205, IncB, AddAB}}},
			 0x206, {Ifcc_U, Jcc_ea}, state(with([](Values& v) {
				 v.a = 0x00923456000000;
				 v.x0 = 0x800001;
			 }))},
			{"BSET's C read by JCS", {{0x200, {BsetX10, Jcs, 0x204, IncB, AddAB}}}, 0x205, {Bset_aa, Jcc_ea}, state({})},
			{"BTST's C read by ROL", {{0x200, {BtstX10, RolA, AddAB}}}, 0x203, {Btst_aa, Rol}, state({})},
			{"AND's codes at the end of a block that jumps on to their reader",
			 {{0x200, {AddY0A, AndX0A, Jmp, 0x210}}, {0x210, {Jeq, 0x213, IncB, AddAB}}}, 0x214, {Jmp_ea, Jcc_ea}, state(carrying)},
			// L collects an overflow whose V the next instruction overwrites.
			{"ADD's overflow kept in L when AND clears V", {{0x200, {AddY0A, AndX0A, AddAB}}}, 0x203, {Add_SD, And_SD},
			 state(with([](Values& v) { v.a = 0x7FFFFFFF000000; }))},
			{"ASL's overflow kept in L when TST clears V", {{0x200, {AslA, TstA, AddAB}}}, 0x203, {Asl_D, Tst},
			 state(with([](Values& v) { v.a = 0x40000000000000; }))},
			{"NEG's overflow kept in L when CLR clears V", {{0x200, {NegA, ClrA, AddX0B}}}, 0x203, {Neg, Clr},
			 state(with([](Values& v) { v.a = -0x80000000000000; }))},
			// Overwritten before anything sees them.
			{"the oscillator's ADD, AND and ADD", {{0x200, {AddY0A, AndX0A, AddAB}}}, 0x203, {Add_SD, And_SD}, state(carrying)},
			{"ASR's C and V overwritten by the ASR after it, twice", {{0x200, {AsrA, AsrA, AsrA, ClrA, CmpX0A}}}, 0x205, {Asr_D, Cmp_S1S2},
			 state(with([](Values& v) { v.a = 0x00000001000100; }))},
			{"OR's N and Z overwritten by NOT, then by CMP", {{0x200, {OrX1A, NotA, CmpX0A, Nop}}}, 0x204, {Or_SD, Not}, state({})},
			{"BSET's C overwritten by LSL", {{0x200, {BsetX10, LslA, AddAB}}}, 0x203, {Bset_aa, Lsl_D}, state({})},
		};
	}

	// Loop bodies whose bits stand where a pass ends, and one whose last
	// pass leaves them to the code after the loop.
	std::vector<HandProgram> loopBodies()
	{
		const auto loopState = [](Values v) {
			return [v](InitialState& s) {
				state(v)(s);
				s.regs.sr |= 0x000001;  // carry from before the loop
			};
		};
		return {
			{"DO #4 over the oscillator's ADD, AND and ADD", {{0x200, {doImmediate(4), 0x204, AddY0A, AndX0A, AddAB}}}, 0x205,
			 {Do_xxx, Add_SD, And_SD}, loopState(carrying)},
			{"DO #4 over ADD, ADD and AND: AND's codes at the pass end", {{0x200, {doImmediate(4), 0x204, AddY0A, AddAB, AndX0A}}}, 0x205,
			 {Do_xxx, And_SD}, loopState(carrying)},
			{"DO #4 over ADD, ADD and AND: ADD's C kept by AND at the pass end", {{0x200, {doImmediate(4), 0x204, AddAB, AddY0A, AndX0A}}},
			 0x205, {Do_xxx, And_SD}, loopState(carrying)},
			{"DO #4 over ADD and AND, then JCS reads the last pass's C", {{0x200, {doImmediate(4), 0x203, AddY0A, AndX0A, Jcs, 0x207, IncB}}},
			 0x207, {Do_xxx, Jcc_ea}, loopState(carrying)},
			{"DO #5 over ASL and NOT: ASL's V seen only in L", {{0x200, {doImmediate(5), 0x203, AslA, NotA}}}, 0x204, {Do_xxx, Asl_D, Not},
			 loopState(with([](Values& v) { v.a = 0x30000000000000; }))},
		};
	}
}

TEST(JitCcrLivenessDiff, BitsReadBeforeTheirNextWriteAndBitsOverwrittenUnseenAgree)
{
	for (const uint32_t maxInstructions : {0u, 1u, 2u, 3u})
	{
		for (const bool bmi : {true, false})
		{
			SCOPED_TRACE((maxInstructions ? "blocks of at most " + std::to_string(maxInstructions) + " instructions" : std::string("blocks of any length")) +
			             (bmi ? ", BMI forms as the host has them" : ", BMI forms off"));
			DiffHarness harness(translator(bmi, 0, maxInstructions));
			expectHandProgramsAgree(harness, straightRuns());
		}
	}
}

TEST(JitCcrLivenessDiff, LoopBodiesAgreeWhenLeftAfterEveryPassAndAtTheirEnd)
{
	for (const uint32_t interval : {0u, 1u, 2u})
	{
		for (const bool bmi : {true, false})
		{
			SCOPED_TRACE("exit interval " + std::to_string(interval) + (bmi ? ", BMI forms as the host has them" : ", BMI forms off"));
			DiffHarness harness(translator(bmi, interval));
			expectHandProgramsAgree(harness, loopBodies());
		}
	}
}

TEST(JitCcrLivenessDiff, LoopBodiesLeftForTheDspStepAtEveryPassShowTheInterpretersSr)
{
	leaveAtEveryPass(Way::DspStep, loopBodies(), {});
}

TEST(JitCcrLivenessDiff, FastInterruptAtEveryPassLogsTheInterpretersSr)
{
	leaveAtEveryPass(Way::FastInterrupt, loopBodies(), {});
}

TEST(JitCcrLivenessDiff, LongInterruptAtEveryPassStacksTheInterpretersSr)
{
	leaveAtEveryPass(Way::LongInterrupt, loopBodies(), {});
}
