// The translator against the interpreter on random programs of every data
// move form (parallel moves alone and beside ALU operations, X:R, R:Y, L:,
// XY, (Rn + displacement), MOVEC, MOVEM, MOVEP, LUA, LRA), every addressing
// mode and modifier class the generator draws (linear, modulo, multiple
// wrap-around, reverse carry), and REP of them.

#include "support/DiffRun.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <set>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	const std::set<Instruction>& moveForms()
	{
		static const std::set<Instruction> ids = {
			Movei, Mover, Moveu, Movex_ea, Movey_ea, Movex_aa, Movey_aa, Movex_Rnxxxx, Movey_Rnxxxx, Movex_Rnxxx, Movey_Rnxxx, Movexr_ea,
			Moveyr_ea, Movexr_A, Moveyr_A, Movel_ea, Movel_aa, Movexy, Movec_ea, Movec_aa, Movec_S1D2, Movec_xx, Movem_ea, Movem_aa,
			Movep_ppea, Movep_Xqqea, Movep_Yqqea, Movep_eapp, Movep_eaqq, Movep_Spp, Movep_SXqq, Movep_SYqq, Lua_ea, Lua_Rn, Lra_xxxx,
			Lra_Rn, Rep_xxx,
		};
		return ids;
	}

	GeneratorConfig emittedForms()
	{
		std::set<Instruction> emitted = moveForms();
		for (const Instruction id : {Move, Nop, Add_SD, Sub_SD, Tfr, Clr, Cmp_S1S2, Tst, Rnd, Abs, Neg, Addl, Jmp_xxx, Jcc_xxx, Jmp_ea, Jcc_ea})
			emitted.insert(id);
		return onlyForms({InstructionClass::ParallelMove, InstructionClass::ControlMove, InstructionClass::Arithmetic, InstructionClass::Branch,
		                  InstructionClass::Loop},
		                 emitted);
	}
}

namespace
{
	// A program that stored data over its own code can reach words whose
	// instructions have no emitter yet; the translator then refuses the block
	// (it faults), which says nothing about the moves. One that overwrote its
	// final jump stops at different places: the reference as soon as PC
	// reaches the end address, the subject where its linked blocks return,
	// after running on through whatever the words now hold. Such runs are set
	// aside, the others are compared as runRandomPrograms does.
	bool rewroteItsCodeIntoAnUnbuiltInstruction(DiffHarness& harness, const GeneratedProgram& program)
	{
		const Jit& jit = static_cast<const Jit&>(harness.subject.dsp.jit());
		const bool noEmitter = jit.isFaulted() && jit.faultReason().find("no emitter") != std::string::npos;
		const bool ranPastTheEnd = harness.subject.dsp.regs().pc != program.end;
		if (!noEmitter && !ranPastTheEnd)
			return false;
		for (const auto& [address, word] : program.p)
			if (harness.reference.dsp.memory().get(MemArea_P, address) != word)
				return true;
		return false;
	}
}

TEST(JitMovesDiff, TranslatorAgreesWithTheInterpreterOnEveryMoveForm)
{
	const DiffRunSettings settings = diffRunSettings();
	const ProgramGenerator gen(emittedForms());
	CoverageTable coverage;

	uint64_t agreed = 0, discarded = 0, setAside = 0;
	std::string report;
	const auto t0 = std::chrono::steady_clock::now();
	forEachSubjectRun(settings.seed, settings.count, [&](uint64_t runFirst, uint64_t runCount) {
		auto harness = std::make_unique<DiffHarness>(jitFactory());
		for (uint64_t i = 0; i < runCount && report.empty(); ++i)
		{
			const GeneratedProgram program = gen.generate(runFirst + i);
			coverage.add(program);
			const DiffHarness::Outcome outcome = harness->run(program);
			switch (outcome.result)
			{
			case DiffHarness::Result::Agree: ++agreed; break;
			case DiffHarness::Result::Discarded: ++discarded; break;
			case DiffHarness::Result::Differ:
				if (rewroteItsCodeIntoAnUnbuiltInstruction(*harness, program))
				{
					++setAside;
					// The faulted translator stays faulted: a fresh one for the next.
					harness = std::make_unique<DiffHarness>(jitFactory());
				}
				else
					report = outcome.report;
				break;
			}
		}
		return report.empty();
	});
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	ASSERT_TRUE(report.empty()) << report;
	std::cout << settings.count << " programs from seed " << settings.seed << ": " << agreed << " agree, " << discarded << " discarded, " << setAside
	          << " rewrote their code into instructions without an emitter, " << seconds << " s\n";
	EXPECT_LE(discarded + setAside, settings.count / 100);
	for (const Instruction id : moveForms())
		EXPECT_GT(coverage.count(id), 0u) << getOpcodeRow(id).syntax;
}
