// The translator against the interpreter on random programs of every data
// move form (parallel moves alone and beside ALU operations, X:R, R:Y, L:,
// XY, (Rn + displacement), MOVEC, MOVEM, MOVEP, LUA, LRA), every addressing
// mode and modifier class the generator draws (linear, modulo, multiple
// wrap-around, reverse carry), and REP of them.

#include "support/DiffHarness.h"
#include "support/ProgramGenerator.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <algorithm>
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
		GeneratorConfig config = GeneratorConfig::only({InstructionClass::ParallelMove, InstructionClass::ControlMove, InstructionClass::Arithmetic,
		                                                InstructionClass::Branch, InstructionClass::Loop});
		for (int32_t id = 0; id < static_cast<int32_t>(Instruction::ResolveCache); ++id)
		{
			if (!emitted.count(static_cast<Instruction>(id)))
				config.disabledIds.push_back(static_cast<Instruction>(id));
		}
		return config;
	}
}

namespace
{
	// A program that stored data over its own code can reach words whose
	// instructions have no emitter yet; the translator then refuses the block
	// (it faults), which says nothing about the moves. Such a run is set
	// aside, the others are compared as runRandomPrograms does.
	bool rewroteItsCodeIntoAnUnbuiltInstruction(DiffHarness& harness, const GeneratedProgram& program)
	{
		const Jit& jit = static_cast<const Jit&>(harness.subject.dsp.jit());
		if (!jit.isFaulted() || jit.faultReason().find("no emitter") == std::string::npos)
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

	// A fresh subject now and then keeps the chains of one run bounded.
	constexpr uint64_t ProgramsPerSubject = 250;
	uint64_t agreed = 0, discarded = 0, setAside = 0;
	std::string report;
	const auto t0 = std::chrono::steady_clock::now();
	std::unique_ptr<DiffHarness> harness;
	for (uint64_t i = 0; i < settings.count && report.empty(); ++i)
	{
		if (i % ProgramsPerSubject == 0)
			harness = std::make_unique<DiffHarness>(jitFactory());
		const GeneratedProgram program = gen.generate(settings.seed + i);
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
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	ASSERT_TRUE(report.empty()) << report;
	std::cout << settings.count << " programs from seed " << settings.seed << ": " << agreed << " agree, " << discarded << " discarded, " << setAside
	          << " rewrote their code into instructions without an emitter, " << seconds << " s\n";
	EXPECT_LE(discarded + setAside, settings.count / 100);
	for (const Instruction id : moveForms())
		EXPECT_GT(coverage.count(id), 0u) << getOpcodeRow(id).syntax;
}
