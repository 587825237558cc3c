// The translator against the interpreter on random programs of the single-bit
// instructions (BSET, BCLR, BCHG, BTST on memory, peripheral registers and
// registers), mixed with the parallel moves, data ALU operations whose flags
// stay pending around the bit instructions' C, and the conditional jumps and
// branches that read C back.

#include "support/DiffHarness.h"
#include "support/ProgramGenerator.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <chrono>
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
		GeneratorConfig config = GeneratorConfig::only({InstructionClass::BitManipulation, InstructionClass::Arithmetic, InstructionClass::ParallelMove,
		                                                InstructionClass::ControlMove, InstructionClass::Branch});
		for (int32_t id = 0; id < static_cast<int32_t>(Instruction::ResolveCache); ++id)
		{
			// Every parallel move: they change the address registers the ea
			// forms use.
			if (!emitted.count(static_cast<Instruction>(id)) && classOf(static_cast<Instruction>(id)) != InstructionClass::ParallelMove)
				config.disabledIds.push_back(static_cast<Instruction>(id));
		}
		return config;
	}
}

TEST(JitBitsDiff, TranslatorAgreesWithTheInterpreterOnBitInstructions)
{
	const DiffRunSettings settings = diffRunSettings();
	const ProgramGenerator gen(emittedForms());
	CoverageTable coverage;

	const auto t0 = std::chrono::steady_clock::now();
	const DiffBatch batch = runRandomProgramsRenewingSubject(jitFactory(), gen, settings.seed, settings.count, &coverage);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	ASSERT_FALSE(batch.differ) << batch.report;
	std::cout << settings.count << " programs from seed " << settings.seed << ": " << batch.agreed << " agree, " << batch.discarded << " discarded, "
	          << seconds << " s\n"
	          << batch.discardReasons;
	EXPECT_LE(batch.discarded, settings.count / 100);
	for (const Instruction id : bitForms())
		EXPECT_GT(coverage.count(id), 0u) << getOpcodeRow(id).syntax;
}
