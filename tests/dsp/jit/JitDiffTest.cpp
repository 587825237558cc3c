// The translator against the interpreter on random programs made of the forms
// the translator emits so far: the 8-bit immediate and register moves and
// the absolute jumps with and without a condition (the program structure's
// own jumps and NOPs included).

#include "support/DiffRun.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	GeneratorConfig emittedForms()
	{
		const std::set<Instruction> emitted = {Movei, Mover, Jmp_xxx, Jmp_ea, Jcc_xxx, Jcc_ea, Nop, Move};
		return onlyForms({InstructionClass::ParallelMove, InstructionClass::Branch}, emitted);
	}
}

TEST(JitDiff, TranslatorAgreesWithTheInterpreterOnTheEmittedForms)
{
	RandomDiffRun run(emittedForms());
	DiffHarness harness(jitFactory());
	run.on(harness);

	ASSERT_FALSE(run.batch.differ) << run.batch.report;
	std::cout << run.summary();
	EXPECT_LE(run.batch.discarded, run.settings.count / 100);
	EXPECT_GT(run.coverage.count(Movei), 0u);
	EXPECT_GT(run.coverage.count(Mover), 0u);
	EXPECT_GT(run.coverage.count(Jcc_xxx), 0u);
}
