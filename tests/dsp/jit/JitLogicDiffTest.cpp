// The translator against the interpreter on random programs of the logic and
// shift forms, the multiplies, DIV, NORM, NORMF, CLB and the bit-field
// instructions (alone, with the register moves, under IFcc / IFcc.U, after
// REP #n and mixed with the arithmetic forms), once with the host's BMI1/BMI2 forms and once
// with the plain sequences. Every run also checks after each step that the
// accumulators' guard bytes (the 8 bits under DSP bit 0) are 0; a third run
// with one-instruction blocks makes that check after every instruction.

#include "support/DiffRun.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitEmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	const std::set<Instruction>& newForms()
	{
		static const std::set<Instruction> ids = {
			And_SD, And_xx, And_xxxx, Or_SD, Or_xx, Or_xxxx, Eor_SD, Eor_xx, Eor_xxxx, Not,
			Asl_D, Asl_ii, Asl_S1S2D, Asr_D, Asr_ii, Asr_S1S2D, Lsl_D, Lsl_ii, Lsl_SD, Lsr_D, Lsr_ii, Lsr_SD, Rol, Ror, Clb,
			Mpy_S1S2, Mpyr_S1S2, Mac_S1S2, Macr_S1S2, Mpy_Sn, Mpyr_Sn, Mac_Sn, Macr_Sn, Mpyi, Mpyri, Maci, Macri, Mpysu, Macsu, Dmac,
			Div, Norm, Normf, Merge, Extract_S1S2, Extract_CoS2, Extractu_S1S2, Extractu_CoS2, Insert_S1S2, Insert_CoS2,
		};
		return ids;
	}

	GeneratorConfig emittedForms()
	{
		std::set<Instruction> emitted = newForms();
		for (const Instruction id : {Abs, Adc, Add_SD, Add_xx, Add_xxxx, Addl, Addr, Clr, Cmp_S1S2, Cmp_xxS2, Cmp_xxxxS2, Cmpm_S1S2, Cmpu_S1S2, Dec,
		                             Inc, Max, Maxm, Neg, Rnd, Sbc, Sub_SD, Sub_xx, Sub_xxxx, Subl, Subr, Tcc_S1D1, Tcc_S1D1S2D2, Tcc_S2D2, Tfr, Tst,
		                             Movei, Mover, Move, Ifcc, Ifcc_U, Movec_S1D2, Movec_xx, Jmp_xxx, Jmp_ea, Jcc_xxx, Jcc_ea, Nop, Rep_xxx})
			emitted.insert(id);
		return onlyForms({InstructionClass::Arithmetic, InstructionClass::Multiply, InstructionClass::LogicShift, InstructionClass::ParallelMove,
		                  InstructionClass::ControlMove, InstructionClass::Branch, InstructionClass::Loop},
		                 emitted);
	}

	std::string guardBytesOf(const DSP& dsp)
	{
		const DspRegs& r = dsp.regs();
		if ((r.a & 0xFF) == 0 && (r.b & 0xFF) == 0)
			return {};
		char text[96];
		std::snprintf(text, sizeof(text), "a guard byte is not 0: a = %016llx, b = %016llx", static_cast<unsigned long long>(r.a),
		              static_cast<unsigned long long>(r.b));
		return text;
	}

	JitFactory translator(bool useHostBmi, bool oneInstructionBlocks)
	{
		JitOptions options;
		options.useHostBmi = useHostBmi;
		return [options, oneInstructionBlocks](DSP& dsp) -> std::unique_ptr<IJit>
		{
			auto jit = std::make_unique<Jit>(dsp, options);
			if (oneInstructionBlocks)
				jit->defaultConfig().maxInstructionsPerBlock = 1;
			return jit;
		};
	}

	void runAgainstTheInterpreter(bool useHostBmi, bool oneInstructionBlocks)
	{
		RandomDiffRun run(emittedForms());
		DiffHarness harness(translator(useHostBmi, oneInstructionBlocks));
		harness.afterSubjectStep = guardBytesOf;
		run.on(harness);

		ASSERT_FALSE(run.batch.differ) << run.batch.report;
		std::cout << run.summary(std::string(" (BMI ") + (useHostBmi ? "as the host has it" : "off") + (oneInstructionBlocks ? ", one-instruction blocks" : "") +
		                         ")");
		EXPECT_LE(run.batch.discarded, run.settings.count / 100);
		for (const Instruction id : newForms())
			EXPECT_GT(run.coverage.count(id), 0u) << getOpcodeRow(id).syntax;
		EXPECT_GT(run.coverage.count(Rep_xxx), 0u);
	}
}

TEST(JitLogicDiff, TranslatorAgreesWithTheInterpreterOnLogicShiftsMultiplyAndBitFields)
{
	runAgainstTheInterpreter(true, false);
}

TEST(JitLogicDiff, TranslatorAgreesWithTheInterpreterWithTheBmiFormsOff)
{
	runAgainstTheInterpreter(false, false);
}

TEST(JitLogicDiff, GuardBytesStayZeroAfterEveryInstruction)
{
	runAgainstTheInterpreter(JitEmitter::hostHasBMI2(), true);
}
