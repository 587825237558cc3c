// The translator against the interpreter on random programs of the control
// forms: branches, jumps and subroutine calls in every generated form (the
// bit tests on memory, peripherals and registers included), RTS, the DO and
// DOR loops, the SR and OMR byte immediates and the cache instructions, among
// the data forms that have emitters (arithmetic, register moves, IFcc, MOVEC),
// so that returns, loop ends, pushed SRs and the pending condition codes
// meet in every way the programs combine them.

#include "support/DiffRun.h"
#include "support/HandProgram.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <vector>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	// The control forms the generator produces.
	const std::set<Instruction>& controlForms()
	{
		// The set is built once, on the first call, and later calls return a reference to the same
		// object. The random test walks this set as well, so a form added here must also turn up
		// in the random programs or that test fails.
		static const std::set<Instruction> ids = [] {
			std::set<Instruction> s = {
				Bcc_xxxx, Bcc_xxx, Bra_xxxx, Bra_xxx, Bscc_xxxx, Bscc_xxx, Bsr_xxxx, Bsr_xxx,
				Jcc_xxx, Jcc_ea, Jmp_xxx, Jmp_ea, Jscc_xxx, Jscc_ea, Jsr_xxx, Jsr_ea,
				Do_xxx, Dor_xxx, Andi, Ori, Pflushun, Pfree, Plock,
			};
			// Each listed id stands for a run of five consecutive enum values, and the loop below
			// reaches the other four by adding to it, so Brclr_ea + 4 is taken as the S form. The
			// eight runs give 40 ids. This relies on the order of the Instruction enum: an
			// enumerator put inside a run would shift the forms without a compile error.
			for (const Instruction ea : {Brclr_ea, Brset_ea, Bsclr_ea, Bsset_ea, Jclr_ea, Jsclr_ea, Jset_ea, Jsset_ea})
			{
				// ea, aa, pp, qq and S
				for (int32_t form = 0; form <= 4; ++form)
					s.insert(static_cast<Instruction>(ea + form));
			}
			return s;
		}();
		return ids;
	}

	// Data forms with emitters, as filler between the control forms. MOVEM
	// and MOVEP are left out: their program-memory writes turn data into code
	// of any instruction, and not every instruction has its emitter here.
	const std::set<Instruction>& dataForms()
	{
		// These ids are only permitted, not required: no coverage check walks this set, so a form
		// that the random programs never pick goes unnoticed.
		static const std::set<Instruction> ids = {
			Abs, Adc, Add_SD, Add_xx, Add_xxxx, Addl, Addr, Clr, Cmp_S1S2, Cmp_xxS2, Cmp_xxxxS2, Cmpm_S1S2, Cmpu_S1S2, Dec, Inc, Max, Maxm,
			Neg, Rnd, Sbc, Sub_SD, Sub_xx, Sub_xxxx, Subl, Subr, Tcc_S1D1, Tcc_S1D1S2D2, Tcc_S2D2, Tfr, Tst,
			Movei, Mover, Move, Ifcc, Ifcc_U, Movec_S1D2, Movec_xx, Nop,
			Movex_ea, Movey_ea, Movex_aa, Movey_aa, Movexr_ea, Moveyr_ea, Movexr_A, Moveyr_A, Movel_ea, Movel_aa, Movexy,
			Lua_ea, Lua_Rn, Lra_xxxx, Lra_Rn, Rep_xxx, Moveu, Movec_ea, Movec_aa,
		};
		return ids;
	}

	// Joins the two sets and RTS into the one list of instructions the random programs are drawn
	// from.
	GeneratorConfig emittedForms()
	{
		// A copy, because dataForms() hands out a shared constant set that the inserts below must
		// not touch.
		std::set<Instruction> emitted = dataForms();
		emitted.insert(controlForms().begin(), controlForms().end());
		// RTS is not part of controlForms(), so it is added here by hand and has its own coverage
		// check at the end of the random test.
		emitted.insert(Rts);
		return onlyForms({InstructionClass::Branch, InstructionClass::Loop, InstructionClass::ControlMove, InstructionClass::Arithmetic,
		                  InstructionClass::ParallelMove, InstructionClass::LogicShift},
		                 emitted);
	}
}

// Agreement alone would prove little if programs were thrown away or forms never came up, so the
// test also bounds the discarded programs and asks for each control form at least once.
TEST(JitControlDiff, TranslatorAgreesWithTheInterpreterOnBranchesLoopsAndControl)
{
	RandomDiffRun run(emittedForms());
	DiffHarness harness(jitFactory());
	// Fills the batch result and the coverage counts that the checks below read, so it has to come
	// first.
	run.on(harness);

	// An ASSERT, so that a difference ends the test with its report and is not followed by a list
	// of coverage failures.
	ASSERT_FALSE(run.batch.differ) << run.batch.report;
	std::cout << run.summary();
	// At most one program in a hundred may be discarded. The division is an integer one: a count
	// of 250 allows 2, and a count below 100 allows none.
	EXPECT_LE(run.batch.discarded, run.settings.count / 100);
	for (const Instruction id : controlForms())
		EXPECT_GT(run.coverage.count(id), 0u) << getOpcodeRow(id).syntax;
	EXPECT_GT(run.coverage.count(Rts), 0u);
}

namespace
{
	// From here on Nop means the machine word within this namespace. In dataForms() above, which
	// comes before this declaration, the same name is still the instruction id.
	constexpr TWord Nop = 0x000000;
	constexpr TWord DecB = 0x00000B;
	constexpr TWord AddX0A = 0x200040;
	constexpr TWord EndDo = 0x00008C;
	constexpr TWord RtsWord = 0x00000C;
	constexpr TWord RtiWord = 0x000004;
	// Condition codes for the low four bits of a conditional word. The opposite of a condition
	// differs in bit 3 alone: 0xA against 0x2, 0x8 against 0x0.
	constexpr TWord CcEq = 0xA, CcNe = 0x2, CcCs = 0x8, CcCc = 0x0;

	// Builds only the first word. The second word of the program holds the absolute address of the
	// loop's last word, so a DO at $200 with a two-word body at $202 and $203 is followed by
	// 0x203.
	TWord doRegister(TWord code) { return 0x06C000 | (code << 8); }
	// Differs from DO by bit 4, and its second word is a displacement from the DOR's own address:
	// 0x003 after a DOR at $200 also ends the loop at $203.
	TWord dorRegister(TWord code) { return 0x06C010 | (code << 8); }
	// Bit 6 selects Y memory. Address $10 gives 0x061000 for X and 0x061040 for Y.
	TWord doShortAbsolute(TWord aa, bool y) { return 0x060000 | (aa << 8) | (y ? 0x40 : 0); }
	TWord brk(TWord cc) { return 0x000210 | cc; }
	// The address is or-ed into the low 12 bits, so it must be below $1000 or it would alter the
	// opcode.
	TWord jsrTo(TWord a) { return 0x0D0000 | a; }
	// Here n is the register number, not the distance. The register's value is added to the
	// branch's own address, modulo 24 bits: from $200, a value of 4 leads to $204 and 0xFFFFF0
	// leads back to $1F0.
	TWord braRn(TWord n) { return 0x0D18C0 | (n << 8); }
	TWord bccRn(TWord n, TWord cc) { return 0x0D1840 | (n << 8) | cc; }
	TWord bsrRn(TWord n) { return 0x0D1880 | (n << 8); }
	TWord bsccRn(TWord n, TWord cc) { return 0x0D1800 | (n << 8) | cc; }
	// The immediate goes into bits 8 to 15, and ee picks the byte it acts on: 0 is MR, 1 is CCR, 2
	// is COM and 3 is EOM. For example, andi(0xFE, 1) is 0x00FEB9 and clears the carry.
	TWord andi(TWord imm, TWord ee) { return 0x0000B8 | (imm << 8) | ee; }
	TWord ori(TWord imm, TWord ee) { return 0x0000F8 | (imm << 8) | ee; }

	// Register codes for the field at bit 8 of the DO and DOR register forms, so doRegister(X0) is
	// 0x06C400.
	constexpr TWord X0 = 4, R0 = 16, A = 14;

	// Hand-written programs for the forms the generator leaves out (run-time
	// loop counts, ENDDO, BRKcc, FOREVER loops, RTI, targets through Rn, every
	// byte of ANDI/ORI, the calls into the core).
	std::vector<HandProgram> handPrograms()
	{
		// The value counts in units of the lowest bit, the one DecB takes away. With b(3) the
		// third DecB gives zero and brk(CcEq) leaves the loop; with b(10) five passes only get
		// down to 5, so it never does.
		auto b = [](int64_t v) { return [v](InitialState& s) { setAcc(s.regs.b, v); }; };
		// Assigns the whole X register, so X1 becomes zero along with the new X0.
		auto x0 = [](TWord v) { return [v](InitialState& s) { s.regs.x = v & 0xFFFFFF; }; };
		// An entry gives a name, blocks of words with their addresses, the address where the
		// program ends, the forms it is there for, and a function that sets the starting state, or
		// {} for none. The end address must follow from the words: two-word instructions take two
		// addresses, so DO #5 at $200 has its body from $202.
		std::vector<HandProgram> t = {
			{"ENDDO in the first pass", {{0x200, {doImmediate(5), 0x204, IncA, EndDo, IncB}}}, 0x205, {Do_xxx, Enddo}, {}},
			{"ENDDO in an inner loop, the outer loop completes",
			 {{0x200, {doImmediate(3), 0x207, doImmediate(4), 0x206, IncA, EndDo, IncB, Nop}}}, 0x208, {Do_xxx, Enddo}, {}},
			// Short loop bodies left with the condition codes of their last
			// instruction pending, after an odd and an even number of passes.
			{"DO #3 over an addition", {{0x200, {doImmediate(3), 0x203, IncA, AddX0A}}}, 0x204, {Do_xxx}, x0(0x400000)},
			{"DO #1 over an addition", {{0x200, {doImmediate(1), 0x203, IncB, AddX0A}}}, 0x204, {Do_xxx}, x0(0x7FFFFF)},
			{"DO #6 over an addition", {{0x200, {doImmediate(6), 0x203, AddX0A, IncB}}}, 0x204, {Do_xxx}, x0(0x123456)},
			{"Two loops ending at the same address", {{0x200, {doImmediate(3), 0x205, doImmediate(2), 0x205, IncA, IncB}}}, 0x206, {Do_xxx}, {}},
			{"Three loops ending at the same address, the innermost of one pass",
			 {{0x200, {doImmediate(2), 0x207, doImmediate(3), 0x207, doImmediate(1), 0x207, IncA, IncB}}}, 0x208, {Do_xxx}, {}},
			{"BRKcc taken in the third pass", {{0x200, {doImmediate(5), 0x204, DecB, brk(CcEq), IncA}}}, 0x205, {BRKcc}, b(3)},
			{"BRKcc never taken", {{0x200, {doImmediate(5), 0x204, DecB, brk(CcEq), IncA}}}, 0x205, {BRKcc}, b(10)},
			{"BRKcc as the loop's last instruction", {{0x200, {doImmediate(4), 0x203, DecB, brk(CcEq)}}}, 0x204, {BRKcc}, b(2)},
			{"DO FOREVER left by BRKcc", {{0x200, {0x000203, 0x204, DecB, brk(CcEq), IncA}}}, 0x205, {DoForever, BRKcc}, b(4)},
			{"DOR FOREVER left by BRKcc", {{0x200, {0x000202, 0x004, DecB, brk(CcEq), IncA}}}, 0x205, {DorForever, BRKcc}, b(3)},
			{"DO X0 with 0", {{0x200, {doRegister(X0), 0x203, IncA, IncB}}}, 0x204, {Do_S}, x0(0)},
			{"DO X0 with 1", {{0x200, {doRegister(X0), 0x203, IncA, IncB}}}, 0x204, {Do_S}, x0(1)},
			{"DO X0 with 3", {{0x200, {doRegister(X0), 0x203, IncA, IncB}}}, 0x204, {Do_S}, x0(3)},
			{"DO R0 with 2", {{0x200, {doRegister(R0), 0x202, IncA}}}, 0x203, {Do_S}, [](InitialState& s) { s.regs.r[0] = 2; }},
			{"DO A through the limiter", {{0x200, {doRegister(A), 0x202, IncB}}}, 0x203, {Do_S},
			 [](InitialState& s) { s.regs.a = int64_t(0x000000000002) << 8; }},
			{"DOR X0 with 3", {{0x200, {dorRegister(X0), 0x003, IncA, IncB}}}, 0x204, {Dor_S}, x0(3)},
			{"DOR #2", {{0x200, {dorImmediate(2), 0x003, IncA, IncB}}}, 0x204, {Dor_xxx}, {}},
			{"DO #0 skips the loop", {{0x200, {doImmediate(0), 0x203, IncA, IncB}}}, 0x204, {Do_xxx}, {}},
			{"DO X:$10", {{0x200, {doShortAbsolute(0x10, false), 0x202, IncA}}}, 0x203, {Do_aa}, [](InitialState& s) { s.x[0x10] = 3; }},
			{"DO Y:$10 with 0", {{0x200, {doShortAbsolute(0x10, true), 0x202, IncA}}}, 0x203, {Do_aa}, [](InitialState& s) { s.y[0x10] = 0; }},
			{"RTI restores the whole SR", {{0x200, {RtiWord, IncA, IncA, IncA, Nop}}}, 0x204, {Rti},
			 [](InitialState& s)
			 {
				 // RTI needs a frame to pop, so one is laid by hand in slot 1, with the stack
				 // pointer and the stack counter both matching it.
				 s.regs.sp = 1;
				 s.regs.sc = 1;
				 // The return address sits above the low 24 bits, the SR within them. Popping
				 // leads to $204, past the three IncA, and 0x0C0F sets bits in both MR and CCR, so
				 // restoring just one of the two bytes would show.
				 s.regs.ss[1] = (uint64_t(0x204) << 24) | 0x0C0F;
			 }},
			{"BRA R0 forward", {{0x200, {braRn(0), IncA, IncA, IncA, IncB}}}, 0x205, {Bra_Rn}, [](InitialState& s) { s.regs.r[0] = 4; }},
			{"BRA R1 backward", {{0x1F0, {IncB, 0x310000, jmpTo(0x202)}}, {0x200, {braRn(1), IncA, IncB}}}, 0x203, {Bra_Rn},
			 [](InitialState& s) { s.regs.r[1] = 0xFFFFF0; }},  // move #0,r1 before the jump back: a data address again
			{"Bcc R2 taken", {{0x200, {bccRn(2, CcNe), IncA, IncA, IncB}}}, 0x204, {Bcc_Rn}, [](InitialState& s) { s.regs.r[2] = 3; }},
			{"Bcc R2 not taken", {{0x200, {bccRn(2, CcEq), IncA, IncA, IncB}}}, 0x204, {Bcc_Rn}, [](InitialState& s) { s.regs.r[2] = 3; }},
			{"BSR R3", {{0x200, {bsrRn(3), IncA}}, {0x210, {IncB, RtsWord}}}, 0x202, {Bsr_Rn, Rts}, [](InitialState& s) { s.regs.r[3] = 0x10; }},
			{"BScc R4 taken and not", {{0x200, {bsccRn(4, CcCc), bsccRn(4, CcCs), IncA}}, {0x210, {IncB, RtsWord}}}, 0x203, {Bscc_Rn},
			 [](InitialState& s) { s.regs.r[4] = 0x10; }},
			{"ANDI and ORI on every byte", {{0x200, {AddX0A, andi(0xFE, 1), ori(0x40, 1), ori(0x04, 0), AddX0A, andi(0x00, 2), ori(0x81, 3), andi(0xF3, 0), AddX0A}}},
			 0x209, {Andi, Ori}, [](InitialState& s) { s.regs.x = 0x400000; }},
			{"ORI on CCR after pending bits", {{0x200, {AddX0A, ori(0x01, 1), jsrTo(0x210), Nop}}, {0x210, {RtsWord}}}, 0x204, {Ori, Jsr_xxx},
			 [](InitialState& s) { s.regs.x = 0x800000; }},
			{"BRA xxx back by 256, BRA xxxx back by 2", {{0x100, {IncB, jmpTo(0x204)}}, {0x200, {0x050E00, Nop, jmpTo(0x206), Nop, 0x0D10C0, 0xFFFFFE}}},
			 0x206, {Bra_xxx, Bra_xxxx}, {}},
			{"Bcc xxx to the word before, until B is 0", {{0x200, {Nop, DecB, 0x0527DF}}}, 0x203, {Bcc_xxx}, b(3)},
			{"JMP (R2)+", {{0x200, {0x0ADA80, IncA, IncA, IncA, IncB}}}, 0x205, {Jmp_ea}, [](InitialState& s) { s.regs.r[2] = 0x204; }},
			{"JSR (R3)", {{0x200, {0x0BE380, IncA}}, {0x210, {IncB, RtsWord}}}, 0x202, {Jsr_ea}, [](InitialState& s) { s.regs.r[3] = 0x210; }},
			{"Jcc (R4)+N4 not taken still updates R4", {{0x200, {0x0AC0A0 | 0x0800 | 0x400 | CcEq, IncA}}}, 0x202, {Jcc_ea},
			 [](InitialState& s)
			 {
				 // The address update must happen although the condition fails: R4 goes from 0x204
				 // to 0x206 by N4, while execution falls through to IncA and ends at $202.
				 s.regs.r[4] = 0x204;
				 s.regs.n[4] = 2;
			 }},
			{"JScc (R5)- taken", {{0x200, {0x0BD5A0 | CcCc, IncA}}, {0x210, {IncB, RtsWord}}}, 0x202, {Jscc_ea}, [](InitialState& s) { s.regs.r[5] = 0x210; }},
			{"BRCLR #3,X:(R0)+ taken", {{0x200, {0x0C9803, 0x000003, IncA}}}, 0x203, {Brclr_ea},
			 [](InitialState& s)
			 {
				 s.regs.r[0] = 0x20;
				 // Only bit 3 is clear, so the branch is taken: $200 plus 3 is $203, which skips
				 // the IncA.
				 s.x[0x20] = 0xFFFFF7;
			 }},
			{"BRSET #3,X:(R0)+ not taken", {{0x200, {0x0C9823, 0x000003, IncA}}}, 0x203, {Brset_ea},
			 [](InitialState& s)
			 {
				 // The same operand as for BRCLR above, now with the opposite outcome. Both
				 // programs end at $203, so it is the IncA run here that tells falling through
				 // from branching.
				 s.regs.r[0] = 0x20;
				 s.x[0x20] = 0xFFFFF7;
			 }},
			{"JSET #5,Y:-(R1) taken", {{0x200, {0x0A79E5, 0x000204, IncA, IncA}}}, 0x204, {Jset_ea},
			 [](InitialState& s)
			 {
				 // The address is decremented before the read: 0x21 becomes 0x20, where bit 5 is
				 // set, and the jump to $204 skips both IncA.
				 s.regs.r[1] = 0x21;
				 s.y[0x20] = 0x000020;
			 }},
			{"BSSET #1,Y:(R2) and JSCLR #1,X:(R2)", {{0x200, {0x0DA261, 0x000010, 0x0B6281, 0x000210, IncA}}, {0x210, {IncB, RtsWord}}}, 0x205,
			 {Bsset_ea, Jsclr_ea},
			 [](InitialState& s)
			 {
				 // Both calls are taken and reach the same subroutine, the first by displacement
				 // ($200 plus $10), the second by the absolute address $210. B therefore goes up
				 // twice before the IncA at $204. Opposite bits in X and Y at the same address
				 // reveal a read from the wrong memory.
				 s.regs.r[2] = 0x30;
				 s.y[0x30] = 2;
				 s.x[0x30] = 0;
			 }},
			{"DO X:(R0)+", {{0x200, {0x065800, 0x000202, IncA}}}, 0x203, {Do_ea},
			 [](InitialState& s)
			 {
				 // The count is fetched from $20 and R0 steps to $21 once, when the loop is set
				 // up, not on each of the three passes.
				 s.regs.r[0] = 0x20;
				 s.x[0x20] = 3;
			 }},
			{"DO X:(R0)+ with 0", {{0x200, {0x065800, 0x000202, IncA}}}, 0x203, {Do_ea}, [](InitialState& s) { s.regs.r[0] = 0x20; }},
			{"DOR Y:(R1)", {{0x200, {0x066150, 0x000002, IncA}}}, 0x203, {Dor_ea},
			 [](InitialState& s)
			 {
				 // The displacement of 2 puts the loop end at $202, a body of one word that runs
				 // twice.
				 s.regs.r[1] = 0x21;
				 s.y[0x21] = 2;
			 }},
			{"PLOCK (R6)+", {{0x200, {0x0BDE81, IncA}}}, 0x202, {Plock}, [](InitialState& s) { s.regs.r[6] = 0x300; }},
			{"DEBUGcc, TRAPcc and the cache instructions", {{0x200, {0x000300 | CcEq, 0x000010 | CcNe, 0x000002, 0x000001, 0x0BF081, 0x300, IncA}}}, 0x207,
			 {Debugcc, Trapcc, Pfree, Pflushun, Plock}, {}},
		};
		return t;
	}
}

// The table holds no expected results, only starting states and end addresses. What a program
// should leave behind comes from the interpreter, so a new entry needs no values worked out by
// hand.
TEST(JitControlDiff, HandWrittenControlProgramsAgreeWithTheInterpreter)
{
	// One harness serves all the programs in turn.
	DiffHarness harness(jitFactory());
	expectHandProgramsAgree(harness, handPrograms());
}
