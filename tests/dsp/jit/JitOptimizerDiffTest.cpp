// The translator with the block clean-up pass switched on against the
// interpreter, on random programs of every form the translator emits: the
// data ALU arithmetic, compare and transfer forms, IFcc / IFcc.U, the register
// and immediate moves, MOVEC register forms and the jumps. The pass must leave
// every block's behaviour as it was, so the final states agree exactly as
// they do with the pass off.

#include "support/DiffHarness.h"
#include "support/ProgramGenerator.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <set>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	GeneratorConfig emittedForms()
	{
		const std::set<Instruction> emitted = {
			Abs, Adc, Add_SD, Add_xx, Add_xxxx, Addl, Addr, Clr, Cmp_S1S2, Cmp_xxS2, Cmp_xxxxS2, Cmpm_S1S2, Cmpu_S1S2, Dec, Inc, Max, Maxm,
			Neg, Rnd, Sbc, Sub_SD, Sub_xx, Sub_xxxx, Subl, Subr, Tcc_S1D1, Tcc_S1D1S2D2, Tcc_S2D2, Tfr, Tst,
			Movei, Mover, Move, Ifcc, Ifcc_U, Movec_S1D2, Movec_xx, Jmp_xxx, Jmp_ea, Jcc_xxx, Jcc_ea, Nop,
		};
		GeneratorConfig config = GeneratorConfig::only(
			{InstructionClass::Arithmetic, InstructionClass::ParallelMove, InstructionClass::ControlMove, InstructionClass::Branch});
		for (int32_t id = 0; id < static_cast<int32_t>(Instruction::ResolveCache); ++id)
		{
			if (!emitted.count(static_cast<Instruction>(id)))
				config.disabledIds.push_back(static_cast<Instruction>(id));
		}
		return config;
	}

	// A translator whose blocks all go through the clean-up pass; the last
	// one made is kept so the test can see that the pass had work.
	JitFactory optimizingJit(std::shared_ptr<Jit*> made)
	{
		return [made](DSP& dsp) -> std::unique_ptr<IJit> {
			auto jit = std::make_unique<Jit>(dsp);
			jit->defaultConfig().runOptimizer = 1;
			*made = jit.get();
			return jit;
		};
	}
}

TEST(JitOptimizerDiff, TranslatorWithTheCleanUpPassAgreesWithTheInterpreter)
{
	const DiffRunSettings settings = diffRunSettings();
	const ProgramGenerator gen(emittedForms());

	constexpr uint64_t ProgramsPerSubject = 250;
	DiffBatch batch;
	uint64_t changes = 0;
	const auto t0 = std::chrono::steady_clock::now();
	for (uint64_t done = 0; done < settings.count && !batch.differ; done += ProgramsPerSubject)
	{
		auto made = std::make_shared<Jit*>(nullptr);
		DiffHarness harness(optimizingJit(made));
		const DiffBatch part = runRandomPrograms(harness, gen, settings.seed + done, std::min(ProgramsPerSubject, settings.count - done));
		batch.agreed += part.agreed;
		batch.discarded += part.discarded;
		batch.differ = part.differ;
		batch.report = part.report;
		batch.discardReasons += part.discardReasons;
		ASSERT_NE(*made, nullptr);
		changes += (*made)->optimizerChanges();
	}
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	ASSERT_FALSE(batch.differ) << batch.report;
	std::cout << settings.count << " programs from seed " << settings.seed << ": " << batch.agreed << " agree, " << batch.discarded << " discarded, "
	          << changes << " instructions rewritten or removed, " << seconds << " s\n"
	          << batch.discardReasons;
	EXPECT_LE(batch.discarded, settings.count / 100);
	EXPECT_GT(changes, 0u);
}
