// The translator against the interpreter on random programs drawn from every
// instruction form the generator can place, all at once: the groups meet in
// one block here (a multiply's result read by a parallel move under REP, a
// bit test closing a DO body, a call from inside a loop), which the per-group
// runs never combine.

#include "support/DiffRun.h"
#include "support/LowAddressWindow.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

using namespace testsupport;
using namespace dsp56k;

TEST(JitFullDiff, TranslatorAgreesWithTheInterpreterOnEveryForm)
{
	RandomDiffRun run(GeneratorConfig{});
	run.renewingSubject(jitFactory());

	ASSERT_FALSE(run.batch.differ) << run.batch.report;
	std::cout << run.summary();
	EXPECT_LE(run.batch.discarded, run.settings.count / 50);
	for (const Instruction id : run.generator.enabledIds())
		EXPECT_GT(run.coverage.count(id), 0u) << getOpcodeRow(id).syntax;
}

// With the low two gigabytes taken, as by many DSPs in one process, memory
// lies above them and the generated code reaches it through base registers:
// the same programs, fewer of them.
TEST(JitFullDiff, TranslatorAgreesWithTheInterpreterWithMemoryAboveTheLowWindow)
{
	const DiffRunSettings settings = diffRunSettings();
	const ProgramGenerator gen{GeneratorConfig{}};
	const LowAddressWindowTaken window;
	const uint64_t count = std::max<uint64_t>(settings.count / 10, 100);

	const DiffBatch batch = runRandomProgramsRenewingSubject(jitFactory(), gen, settings.seed, count, nullptr);

	ASSERT_FALSE(batch.differ) << batch.report;
	std::cout << count << " programs from seed " << settings.seed << " with far memory: " << batch.agreed << " agree, " << batch.discarded << " discarded\n";
	EXPECT_LE(batch.discarded, count / 50);
}

// Long straight-line programs of the data forms: many registers live at once
// in one block, so the register pool writes registers back and spills in the
// middle of instructions (a bit test's carry on its way to SR, a DIV after
// it), which short programs rarely make it do.
TEST(JitFullDiff, TranslatorAgreesWithTheInterpreterOnLongProgramsUnderRegisterPressure)
{
	const DiffRunSettings settings = diffRunSettings();
	GeneratorConfig config = GeneratorConfig::only({InstructionClass::ParallelMove, InstructionClass::Arithmetic, InstructionClass::Multiply,
	                                                InstructionClass::LogicShift, InstructionClass::BitManipulation, InstructionClass::ControlMove});
	config.minInstructions = 24;
	config.maxInstructions = 64;
	const ProgramGenerator gen(config);
	const uint64_t count = std::max<uint64_t>(settings.count / 5, 100);

	const auto t0 = std::chrono::steady_clock::now();
	const DiffBatch batch = runRandomProgramsRenewingSubject(jitFactory(), gen, settings.seed, count, nullptr);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	ASSERT_FALSE(batch.differ) << batch.report;
	std::cout << count << " long programs from seed " << settings.seed << ": " << batch.agreed << " agree, " << batch.discarded << " discarded, "
	          << seconds << " s\n"
	          << batch.discardReasons;
	EXPECT_LE(batch.discarded, count / 50);
}
