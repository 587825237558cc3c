// The translator against the interpreter on random programs made of the forms
// the translator emits so far: the 8-bit immediate and register moves and
// the absolute jumps with and without a condition (the program structure's
// own jumps and NOPs included).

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
	GeneratorConfig emittedForms()
	{
		const std::set<Instruction> emitted = {Movei, Mover, Jmp_xxx, Jmp_ea, Jcc_xxx, Jcc_ea, Nop, Move};
		GeneratorConfig config = GeneratorConfig::only({InstructionClass::ParallelMove, InstructionClass::Branch});
		for (int32_t id = 0; id < static_cast<int32_t>(Instruction::ResolveCache); ++id)
		{
			if (!emitted.count(static_cast<Instruction>(id)))
				config.disabledIds.push_back(static_cast<Instruction>(id));
		}
		return config;
	}
}

TEST(JitDiff, TranslatorAgreesWithTheInterpreterOnTheEmittedForms)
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
	EXPECT_GT(coverage.count(Movei), 0u);
	EXPECT_GT(coverage.count(Mover), 0u);
	EXPECT_GT(coverage.count(Jcc_xxx), 0u);
}
