// The translator against the interpreter on random programs of the data ALU
// arithmetic, compare and transfer forms (alone, with the register moves and
// under IFcc / IFcc.U), the MOVEC register forms and the jumps, so that the
// lazily kept condition codes are read by conditions, by SR moves and at block
// ends in every way the programs happen to combine them.

#include "support/DiffRun.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	const std::set<Instruction>& aluForms()
	{
		static const std::set<Instruction> ids = {
			Abs, Adc, Add_SD, Add_xx, Add_xxxx, Addl, Addr, Clr, Cmp_S1S2, Cmp_xxS2, Cmp_xxxxS2, Cmpm_S1S2, Cmpu_S1S2, Dec, Inc, Max, Maxm,
			Neg, Rnd, Sbc, Sub_SD, Sub_xx, Sub_xxxx, Subl, Subr, Tcc_S1D1, Tcc_S1D1S2D2, Tcc_S2D2, Tfr, Tst,
		};
		return ids;
	}

	GeneratorConfig emittedForms()
	{
		std::set<Instruction> emitted = aluForms();
		for (const Instruction id : {Movei, Mover, Move, Ifcc, Ifcc_U, Movec_S1D2, Movec_xx, Jmp_xxx, Jmp_ea, Jcc_xxx, Jcc_ea, Nop})
			emitted.insert(id);
		return onlyForms({InstructionClass::Arithmetic, InstructionClass::ParallelMove, InstructionClass::ControlMove, InstructionClass::Branch},
		                 emitted);
	}
}

TEST(JitAluDiff, TranslatorAgreesWithTheInterpreterOnArithmeticCompareAndTransfer)
{
	RandomDiffRun run(emittedForms());
	run.renewingSubject(jitFactory());

	ASSERT_FALSE(run.batch.differ) << run.batch.report;
	std::cout << run.summary();
	EXPECT_LE(run.batch.discarded, run.settings.count / 100);
	for (const Instruction id : aluForms())
		EXPECT_GT(run.coverage.count(id), 0u) << getOpcodeRow(id).syntax;
	EXPECT_GT(run.coverage.count(Ifcc), 0u);
	EXPECT_GT(run.coverage.count(Ifcc_U), 0u);
	EXPECT_GT(run.coverage.count(Movec_S1D2), 0u);
	EXPECT_GT(run.coverage.count(Movec_xx), 0u);
}
