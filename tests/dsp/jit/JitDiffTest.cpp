// The translator against the interpreter on random programs made of the forms
// the translator emits so far: the 8-bit immediate and register moves and
// the absolute jumps with and without a condition (the program structure's
// own jumps and NOPs included).

#include "support/DiffHarness.h"
#include "support/ProgramGenerator.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <algorithm>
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

	// The translator keeps one block chain per DSP mode it has seen, and
	// random programs start in ever new modes: a fresh subject now and then
	// keeps the chains of one run bounded.
	constexpr uint64_t ProgramsPerSubject = 250;
	DiffBatch batch;
	const auto t0 = std::chrono::steady_clock::now();
	for (uint64_t done = 0; done < settings.count && !batch.differ; done += ProgramsPerSubject)
	{
		DiffHarness harness(jitFactory());
		const DiffBatch part = runRandomPrograms(harness, gen, settings.seed + done, std::min(ProgramsPerSubject, settings.count - done), &coverage);
		batch.agreed += part.agreed;
		batch.discarded += part.discarded;
		batch.differ = part.differ;
		batch.report = part.report;
		batch.discardReasons += part.discardReasons;
	}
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
