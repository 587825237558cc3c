#pragma once
// What every random differential test of a translator does around the
// harness: the CI settings, the generator of the test's forms, the coverage
// of the programs run, the time taken and the summary line it prints. The two
// executors, the run of each program and the printout of both sides on a
// difference are the harness's (support/DiffHarness.h).
//
//   RandomDiffRun run(onlyForms({InstructionClass::ParallelMove, InstructionClass::Branch}, {Movei, Mover, Move, Nop, Jmp_xxx}));
//   run.renewingSubject(jitFactory());
//   ASSERT_FALSE(run.batch.differ) << run.batch.report;
//   std::cout << run.summary();
//   EXPECT_LE(run.batch.discarded, run.settings.count / 100);
//   EXPECT_GT(run.coverage.count(Movei), 0u);

#include "support/DiffHarness.h"
#include "support/ProgramGenerator.h"

#include <initializer_list>
#include <set>
#include <string>

namespace testsupport
{
	// The generator limited to `classes`, and within them to `forms`: every
	// other id is disabled.
	GeneratorConfig onlyForms(std::initializer_list<InstructionClass> classes, const std::set<dsp56k::Instruction>& forms);

	class RandomDiffRun
	{
	public:
		explicit RandomDiffRun(const GeneratorConfig& config);

		// The settings' programs on the one harness.
		const DiffBatch& on(DiffHarness& harness);
		// The settings' programs on fresh subjects from the factory
		// (runRandomProgramsRenewingSubject).
		const DiffBatch& renewingSubject(const dsp56k::JitFactory& subject);

		// "<count> programs from seed <seed><detail>: <n> agree, <n> discarded,
		// <seconds> s", a line break and the first discard reasons.
		std::string summary(const std::string& detail = {}) const;

		const DiffRunSettings settings = diffRunSettings();
		const ProgramGenerator generator;
		CoverageTable coverage;
		DiffBatch batch;
		double seconds = 0;
	};
}
