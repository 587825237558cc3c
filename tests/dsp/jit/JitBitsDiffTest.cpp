// The translator against the interpreter on random programs of the single-bit
// instructions (BSET, BCLR, BCHG, BTST on memory, peripheral registers and
// registers), mixed with the parallel moves, data ALU operations whose flags
// stay pending around the bit instructions' C, and the conditional jumps and
// branches that read C back.

#include "support/DiffRun.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	const std::set<Instruction>& bitForms()
	{
		static const std::set<Instruction> ids = {
			Bchg_ea, Bchg_aa, Bchg_pp, Bchg_qq, Bchg_D,
			Bclr_ea, Bclr_aa, Bclr_pp, Bclr_qq, Bclr_D,
			Bset_ea, Bset_aa, Bset_pp, Bset_qq, Bset_D,
			Btst_ea, Btst_aa, Btst_pp, Btst_qq, Btst_D,
		};
		return ids;
	}

	GeneratorConfig emittedForms()
	{
		std::set<Instruction> emitted = bitForms();
		for (const Instruction id : {Movei, Mover, Move, Ifcc, Ifcc_U, Movec_S1D2, Movec_xx, Jmp_xxx, Jcc_xxx, Bcc_xxx, Bcc_xxxx, Nop, Add_SD, Sub_SD, Tst, Cmp_S1S2, Neg, Adc})
			emitted.insert(id);
		// Every parallel move: they change the address registers the ea forms use.
		for (int32_t id = 0; id < static_cast<int32_t>(Instruction::ResolveCache); ++id)
		{
			if (classOf(static_cast<Instruction>(id)) == InstructionClass::ParallelMove)
				emitted.insert(static_cast<Instruction>(id));
		}
		return onlyForms({InstructionClass::BitManipulation, InstructionClass::Arithmetic, InstructionClass::ParallelMove, InstructionClass::ControlMove,
		                  InstructionClass::Branch},
		                 emitted);
	}
}

TEST(JitBitsDiff, TranslatorAgreesWithTheInterpreterOnBitInstructions)
{
	RandomDiffRun run(emittedForms());
	run.renewingSubject(jitFactory());

	ASSERT_FALSE(run.batch.differ) << run.batch.report;
	std::cout << run.summary();
	EXPECT_LE(run.batch.discarded, run.settings.count / 100);
	for (const Instruction id : bitForms())
		EXPECT_GT(run.coverage.count(id), 0u) << getOpcodeRow(id).syntax;
}
