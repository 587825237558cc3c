// The translator against the interpreter on random programs of the control
// forms: branches, jumps and subroutine calls in every generated form (the
// bit tests on memory, peripherals and registers included), RTS, the DO and
// DOR loops, the SR and OMR byte immediates and the cache instructions, among
// the data forms that have emitters (arithmetic, register moves, IFcc, MOVEC),
// so that returns, loop ends, pushed SRs and the pending condition codes
// meet in every way the programs combine them.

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
	// The control forms the generator produces.
	const std::set<Instruction>& controlForms()
	{
		static const std::set<Instruction> ids = [] {
			std::set<Instruction> s = {
				Bcc_xxxx, Bcc_xxx, Bra_xxxx, Bra_xxx, Bscc_xxxx, Bscc_xxx, Bsr_xxxx, Bsr_xxx,
				Jcc_xxx, Jcc_ea, Jmp_xxx, Jmp_ea, Jscc_xxx, Jscc_ea, Jsr_xxx, Jsr_ea,
				Do_xxx, Dor_xxx, Andi, Ori, Pflushun, Pfree,
			};
			for (const Instruction ea : {Brclr_ea, Brset_ea, Bsclr_ea, Bsset_ea, Jclr_ea, Jsclr_ea, Jset_ea, Jsset_ea})
			{
				// aa, pp, qq and S; the ea forms need the address generation.
				for (int32_t form = 1; form <= 4; ++form)
					s.insert(static_cast<Instruction>(ea + form));
			}
			return s;
		}();
		return ids;
	}

	// Data forms with emitters, as filler between the control forms.
	const std::set<Instruction>& dataForms()
	{
		static const std::set<Instruction> ids = {
			Abs, Adc, Add_SD, Add_xx, Add_xxxx, Addl, Addr, Clr, Cmp_S1S2, Cmp_xxS2, Cmp_xxxxS2, Cmpm_S1S2, Cmpu_S1S2, Dec, Inc, Max, Maxm,
			Neg, Rnd, Sbc, Sub_SD, Sub_xx, Sub_xxxx, Subl, Subr, Tcc_S1D1, Tcc_S1D1S2D2, Tcc_S2D2, Tfr, Tst,
			Movei, Mover, Move, Ifcc, Ifcc_U, Movec_S1D2, Movec_xx, Nop,
		};
		return ids;
	}

	GeneratorConfig emittedForms()
	{
		std::set<Instruction> emitted = dataForms();
		emitted.insert(controlForms().begin(), controlForms().end());
		emitted.insert(Rts);
		GeneratorConfig config = GeneratorConfig::only({InstructionClass::Branch, InstructionClass::Loop, InstructionClass::ControlMove,
		                                                InstructionClass::Arithmetic, InstructionClass::ParallelMove, InstructionClass::LogicShift});
		for (int32_t id = 0; id < static_cast<int32_t>(Instruction::ResolveCache); ++id)
		{
			if (!emitted.count(static_cast<Instruction>(id)))
				config.disabledIds.push_back(static_cast<Instruction>(id));
		}
		return config;
	}
}

TEST(JitControlDiff, TranslatorAgreesWithTheInterpreterOnBranchesLoopsAndControl)
{
	const DiffRunSettings settings = diffRunSettings();
	const ProgramGenerator gen(emittedForms());
	CoverageTable coverage;

	DiffHarness harness(jitFactory());
	const auto t0 = std::chrono::steady_clock::now();
	const DiffBatch batch = runRandomPrograms(harness, gen, settings.seed, settings.count, &coverage);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	ASSERT_FALSE(batch.differ) << batch.report;
	std::cout << settings.count << " programs from seed " << settings.seed << ": " << batch.agreed << " agree, " << batch.discarded << " discarded, "
	          << seconds << " s\n"
	          << batch.discardReasons;
	EXPECT_LE(batch.discarded, settings.count / 100);
	for (const Instruction id : controlForms())
		EXPECT_GT(coverage.count(id), 0u) << getOpcodeRow(id).syntax;
	EXPECT_GT(coverage.count(Rts), 0u);
}
