// The translator with the block clean-up pass switched on against the same
// translator without it and against the interpreter, on random programs of
// every form the translator emits, in the groups of the translator's own
// harness tests. The pass must leave every block's behaviour as it was: the
// final states with and without it are identical.

#include "support/DiffRun.h"
#include "support/DspFixture.h"
#include "support/ExecDspFixture.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <set>
#include <string>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	const std::set<Instruction>& dataForms()
	{
		static const std::set<Instruction> ids = {
			Abs, Adc, Add_SD, Add_xx, Add_xxxx, Addl, Addr, Clr, Cmp_S1S2, Cmp_xxS2, Cmp_xxxxS2, Cmpm_S1S2, Cmpu_S1S2, Dec, Inc, Max, Maxm,
			Neg, Rnd, Sbc, Sub_SD, Sub_xx, Sub_xxxx, Subl, Subr, Tcc_S1D1, Tcc_S1D1S2D2, Tcc_S2D2, Tfr, Tst,
			Movei, Mover, Move, Ifcc, Ifcc_U, Movec_S1D2, Movec_xx, Nop, Jmp_xxx, Jmp_ea, Jcc_xxx, Jcc_ea,
		};
		return ids;
	}

	std::set<Instruction> controlForms()
	{
		std::set<Instruction> s = {
			Bcc_xxxx, Bcc_xxx, Bra_xxxx, Bra_xxx, Bscc_xxxx, Bscc_xxx, Bsr_xxxx, Bsr_xxx,
			Jscc_xxx, Jscc_ea, Jsr_xxx, Jsr_ea, Do_xxx, Dor_xxx, Andi, Ori, Pflushun, Pfree, Rts,
		};
		for (const Instruction ea : {Brclr_ea, Brset_ea, Bsclr_ea, Bsset_ea, Jclr_ea, Jsclr_ea, Jset_ea, Jsset_ea})
		{
			for (int32_t form = 1; form <= 4; ++form)
				s.insert(static_cast<Instruction>(ea + form));
		}
		return s;
	}

	std::set<Instruction> bitForms()
	{
		return {
			Bchg_aa, Bchg_pp, Bchg_qq, Bchg_D, Bclr_aa, Bclr_pp, Bclr_qq, Bclr_D,
			Bset_aa, Bset_pp, Bset_qq, Bset_D, Btst_aa, Btst_pp, Btst_qq, Btst_D,
		};
	}

	std::set<Instruction> logicForms()
	{
		return {
			And_SD, And_xx, And_xxxx, Or_SD, Or_xx, Or_xxxx, Eor_SD, Eor_xx, Eor_xxxx, Not,
			Asl_D, Asl_ii, Asl_S1S2D, Asr_D, Asr_ii, Asr_S1S2D, Lsl_D, Lsl_ii, Lsl_SD, Lsr_D, Lsr_ii, Lsr_SD, Rol, Ror, Clb,
			Mpy_S1S2, Mpyr_S1S2, Mac_S1S2, Macr_S1S2, Mpy_Sn, Mpyr_Sn, Mac_Sn, Macr_Sn, Mpyi, Mpyri, Maci, Macri, Mpysu, Macsu, Dmac,
			Div, Norm, Normf, Merge, Extract_S1S2, Extract_CoS2, Extractu_S1S2, Extractu_CoS2, Insert_S1S2, Insert_CoS2,
		};
	}

	GeneratorConfig formsOf(const std::set<Instruction>& extra, std::initializer_list<InstructionClass> classes)
	{
		std::set<Instruction> emitted = dataForms();
		emitted.insert(extra.begin(), extra.end());
		return onlyForms(classes, emitted);
	}

	std::set<Instruction> moveForms()
	{
		return {
			Moveu, Movex_ea, Movey_ea, Movex_aa, Movey_aa, Movex_Rnxxxx, Movey_Rnxxxx, Movex_Rnxxx, Movey_Rnxxx, Movexr_ea,
			Moveyr_ea, Movexr_A, Moveyr_A, Movel_ea, Movel_aa, Movexy, Movec_ea, Movec_aa, Movem_ea, Movem_aa,
			Movep_ppea, Movep_Xqqea, Movep_Yqqea, Movep_eapp, Movep_eaqq, Movep_Spp, Movep_SXqq, Movep_SYqq, Lua_ea, Lua_Rn, Lra_xxxx,
			Lra_Rn, Rep_xxx,
		};
	}

	GeneratorConfig logicConfig()
	{
		return formsOf(logicForms(), {InstructionClass::Arithmetic, InstructionClass::Multiply, InstructionClass::LogicShift, InstructionClass::ParallelMove,
		                              InstructionClass::ControlMove, InstructionClass::Branch});
	}

	// The translator's emitted forms in the groups its own harness tests run:
	// the data ALU with moves and jumps; branches, calls, loops and control
	// (loop bodies jump back inside a block); the bit instructions (native
	// calls for peripherals); logic, shifts and multiplies, with and without
	// the host's BMI instructions; and every form at once.
	struct FormSet
	{
		const char* name;
		GeneratorConfig (*config)();
		bool hostBmi = true;  // false: the emitters' sequences without BMI1/BMI2
		// The translator's own harness test of these forms passes; false for
		// forms where it is known to part from the interpreter on some
		// programs (then only the two translators are held equal).
		bool translatorAgrees = true;
	};

	const FormSet formSets[] = {
		{"Arithmetic", [] { return formsOf({}, {InstructionClass::Arithmetic, InstructionClass::ParallelMove, InstructionClass::ControlMove, InstructionClass::Branch}); }},
		{"Control", [] {
			 return formsOf(controlForms(), {InstructionClass::Branch, InstructionClass::Loop, InstructionClass::ControlMove, InstructionClass::Arithmetic,
			                                 InstructionClass::ParallelMove, InstructionClass::LogicShift});
		 }},
		{"Bits", [] {
			 return formsOf(bitForms(), {InstructionClass::BitManipulation, InstructionClass::Arithmetic, InstructionClass::ParallelMove,
			                             InstructionClass::ControlMove, InstructionClass::Branch});
		 }},
		{"Moves", [] {
			 return formsOf(moveForms(), {InstructionClass::ParallelMove, InstructionClass::ControlMove, InstructionClass::Arithmetic,
			                              InstructionClass::Branch, InstructionClass::Loop});
		 }, true, false},
		{"LogicShiftMultiply", logicConfig},
		{"LogicShiftMultiplyWithoutBmi", logicConfig, false},
		{"EveryForm", [] { return GeneratorConfig{}; }},
	};

	// A translator with or without the clean-up pass; the last one made is
	// kept so the test can see that the pass had work.
	JitFactory translator(std::shared_ptr<Jit*> made, bool hostBmi, bool cleanup)
	{
		JitOptions options;
		options.useHostBmi = hostBmi;
		return [made, options, cleanup](DSP& dsp) -> std::unique_ptr<IJit> {
			auto jit = std::make_unique<Jit>(dsp, options);
			jit->defaultConfig().runOptimizer = cleanup ? 1 : 0;
			*made = jit.get();
			return jit;
		};
	}

	class JitOptimizerDiff : public ::testing::TestWithParam<FormSet>
	{
	};

	void PrintTo(const FormSet& f, std::ostream* os) { *os << f.name; }
}

// Every program runs on two translators, without and with the pass, each
// against the interpreter: the two outcomes (and on a difference the two
// printouts with the final states) must be identical. Where the translator
// itself is known to agree with the interpreter on the forms, both must
// agree.
TEST_P(JitOptimizerDiff, TranslatorWithAndWithoutTheCleanUpPassEndInTheSameState)
{
	const DiffRunSettings settings = diffRunSettings();
	const FormSet& forms = GetParam();
	const ProgramGenerator gen(forms.config());

	uint64_t agreed = 0, discarded = 0, bothDiffer = 0, changes = 0;
	// One run of programs on a fresh pair of subjects; its assertions end
	// the test.
	const auto runOnFreshSubjects = [&](uint64_t runFirst, uint64_t runCount) {
		auto plain = std::make_shared<Jit*>(nullptr);
		auto cleaned = std::make_shared<Jit*>(nullptr);
		DiffHarness without(translator(plain, forms.hostBmi, false));
		DiffHarness with(translator(cleaned, forms.hostBmi, true));
		for (uint64_t i = 0; i < runCount; ++i)
		{
			const GeneratedProgram program = gen.generate(runFirst + i);
			const DiffHarness::Outcome off = without.run(program);
			const DiffHarness::Outcome on = with.run(program);
			ASSERT_EQ(off.result, on.result) << "seed " << program.seed << "\nwithout the pass:\n" << off.report << "\nwith the pass:\n" << on.report;
			ASSERT_EQ(off.report, on.report) << "seed " << program.seed;
			switch (on.result)
			{
			case DiffHarness::Result::Agree: ++agreed; break;
			case DiffHarness::Result::Discarded: ++discarded; break;
			case DiffHarness::Result::Differ:
				ASSERT_FALSE(forms.translatorAgrees) << on.report;
				++bothDiffer;
				break;
			}
		}
		ASSERT_NE(*cleaned, nullptr);
		changes += (*cleaned)->optimizerChanges();
	};
	const auto t0 = std::chrono::steady_clock::now();
	forEachSubjectRun(settings.seed, settings.count, [&](uint64_t runFirst, uint64_t runCount) {
		runOnFreshSubjects(runFirst, runCount);
		return !::testing::Test::HasFatalFailure();
	});
	if (::testing::Test::HasFatalFailure())
		return;
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	std::cout << settings.count << " programs from seed " << settings.seed << ": " << agreed << " agree, " << discarded << " discarded, "
	          << bothDiffer << " differ from the interpreter alike with and without the pass, " << changes << " instructions rewritten or removed, "
	          << seconds << " s\n";
	EXPECT_LE(discarded, settings.count / 100);
	EXPECT_GT(changes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, JitOptimizerDiff, ::testing::ValuesIn(formSets),
                         [](const ::testing::TestParamInfo<FormSet>& p) { return std::string(p.param.name); });

namespace
{
	// Programs whose address register steps inside a loop: the loop's label
	// is reached again from below with the register changed, so what was
	// known of it before the loop must not be used inside.
	struct LoopProgram
	{
		const char* name;
		const char* source;
	};

	const LoopProgram loopPrograms[] = {
		{"RepeatedMoveStepsItsAddress", R"(
	org p:$200
	move #$12,a
	move #$10,r0
	rep #4
	move a,x:(r0)+
done
	jmp done
)"},
		{"RepeatCountInARegister", R"(
	org p:$200
	move #$12,a
	move #$20,r1
	move #5,x0
	rep x0
	move a,x:(r1)+
done
	jmp done
)"},
		{"DoLoopStoresAndAdds", R"(
	org p:$200
	move #$12,a
	move #$08,x0
	move #$30,r2
	do #6,loop_end
	add x0,a
	move a,x:(r2)+
loop_end
done
	jmp done
)"},
	};

	class JitOptimizerLoops : public ::testing::TestWithParam<LoopProgram>
	{
	};

	void PrintTo(const LoopProgram& p, std::ostream* os) { *os << p.name; }
}

TEST_P(JitOptimizerLoops, AgreeWithTheInterpreter)
{
	auto made = std::make_shared<Jit*>(nullptr);
	ExecDspFixture jit(translator(made, true, true));
	DspFixture interp;
	jit.load(GetParam().source);
	interp.load(GetParam().source);
	ASSERT_TRUE(jit.program.ok) << jit.program.output;
	jit.regs().pc = interp.regs().pc = 0x200;
	ASSERT_TRUE(jit.runToSymbol("done", 1000));
	ASSERT_TRUE(interp.runToSymbol("done", 1000));
	ASSERT_FALSE((*made)->isFaulted()) << (*made)->faultReason();

	for (const char* reg : {"a", "b", "x", "y", "r0", "r1", "r2", "lc", "la", "sp", "sr"})
		EXPECT_EQ(jit.get(reg), interp.get(reg)) << reg;
	for (TWord addr = 0; addr < 0x40; ++addr)
		EXPECT_EQ(jit.x(addr), interp.x(addr)) << "x:" << addr;
}

INSTANTIATE_TEST_SUITE_P(Programs, JitOptimizerLoops, ::testing::ValuesIn(loopPrograms),
                         [](const ::testing::TestParamInfo<LoopProgram>& p) { return std::string(p.param.name); });

// The repeated store writes each of its four words and leaves r0 past them.
TEST(JitOptimizerLoops, RepeatedMoveWritesEveryWord)
{
	auto made = std::make_shared<Jit*>(nullptr);
	ExecDspFixture f(translator(made, true, true));
	f.load(loopPrograms[0].source);
	f.regs().pc = 0x200;
	ASSERT_TRUE(f.runToSymbol("done", 1000));
	for (TWord addr = 0x10; addr < 0x14; ++addr)
		EXPECT_EQ(f.x(addr), 0x120000u) << "x:" << addr;
	EXPECT_EQ(f.x(0x14), 0u);
	EXPECT_EQ(f.get("r0"), 0x14u);
}
