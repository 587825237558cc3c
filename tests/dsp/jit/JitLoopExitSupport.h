#pragma once
// What the translator's loop-exit differential suites share: the vector code
// that logs SR where an interrupt leaves a pass, the finder of the passes
// that go round, and the driver that leaves a table of loop bodies at each
// of them for the DSP step, a fast or a long interrupt, and holds the
// translator to the interpreter's cycle, PC and SR there. The suites keep
// their own tables and start states.

#include "support/DiffHarness.h"
#include "support/HandProgram.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace jitloopexit
{
	// Where the vector code sits and logs (X:$40 on, through R7).
	constexpr dsp56k::TWord FastVector = 0x34;
	constexpr dsp56k::TWord LongVector = 0x30;
	constexpr dsp56k::TWord Handler = 0x280;
	constexpr dsp56k::TWord LogStart = 0x40;

	// The body with the vector code: the fast vector logs SR, the long one
	// calls the handler, which logs the stacked SR and clears the codes, so
	// the passes after RTI run on the restored ones.
	inline testsupport::HandProgram withVectors(testsupport::HandProgram h)
	{
		constexpr dsp56k::TWord Nop = 0x000000;
		constexpr dsp56k::TWord LogSr = 0x055F39;     // movec sr,x:(r7)+
		constexpr dsp56k::TWord LogSsl = 0x055F3D;    // movec ssl,x:(r7)+
		constexpr dsp56k::TWord ClearCcr = 0x0000B9;  // andi #$00,ccr
		constexpr dsp56k::TWord Rti = 0x000004;
		constexpr dsp56k::TWord JsrToHandler = 0x0D0000 | Handler;
		h.code[FastVector] = {LogSr, Nop};
		h.code[LongVector] = {JsrToHandler, Nop};
		h.code[Handler] = {LogSsl, ClearCcr, Rti};
		return h;
	}

	// 0 for either setting keeps the translator's default (no exit interval,
	// blocks of any length).
	inline dsp56k::JitFactory translator(bool useHostBmi, uint32_t exitInterval = 0, uint32_t maxInstructionsPerBlock = 0)
	{
		dsp56k::JitOptions options;
		options.useHostBmi = useHostBmi;
		return [options, exitInterval, maxInstructionsPerBlock](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> {
			auto jit = std::make_unique<dsp56k::Jit>(dsp, options);
			jit->defaultConfig().inBlockLoopExitInterval = exitInterval;
			jit->defaultConfig().maxInstructionsPerBlock = maxInstructionsPerBlock;
			return jit;
		};
	}

	inline std::string hex(uint64_t v)
	{
		char text[24];
		std::snprintf(text, sizeof text, "$%llx", static_cast<unsigned long long>(v));
		return text;
	}

	// The cycle counts at which the reference is back at a loop's start after
	// a pass that went round (same depth, LF set).
	inline std::vector<uint64_t> passBoundaries(testsupport::DiffHarness& harness, const testsupport::GeneratedProgram& program)
	{
		using testsupport::DiffHarness;
		std::vector<uint64_t> boundaries;
		dsp56k::TWord sp = 0;
		harness.afterReferenceStep = [&](testsupport::DspFixture& f) {
			const dsp56k::DspRegs& r = f.dsp.regs();
			const bool round = r.sp == sp && r.sp > 0 && (r.sr & (1u << 15)) && r.pc == static_cast<dsp56k::TWord>(r.ss[r.sp & 0xF] >> 24);
			if (round)
				boundaries.push_back(f.dsp.getCycles());
			sp = r.sp;
		};
		const DiffHarness::Outcome o = harness.run(program);
		harness.afterReferenceStep = {};
		EXPECT_EQ(o.result, DiffHarness::Result::Agree) << o.report;
		return boundaries;
	}

	enum class Way
	{
		DspStep,
		FastInterrupt,
		LongInterrupt
	};

	// What a suite checks beyond the cycle, PC, SR and end state.
	struct PassExitChecks
	{
		bool programHolds = false;      // each body's program holds the instructions it was written for
		bool loopCounter = false;       // LC where the loop is left is the reference's
		bool vectorCodeRunsOnce = false;  // an interrupt's vector code ran once (R7 one word on)
	};

	// Every body left at each of its pass boundaries in the way given, with
	// and without the BMI forms: the subject must be due at the same cycle
	// and PC, show the same SR there, and end in the same state.
	inline void leaveAtEveryPass(Way way, const std::vector<testsupport::HandProgram>& bodies, PassExitChecks checks)
	{
		using namespace testsupport;
		using dsp56k::TWord;
		for (const bool bmi : {true, false})
		{
			DiffHarness harness(translator(bmi));
			for (const HandProgram& body : bodies)
			{
				const HandProgram h = withVectors(body);
				SCOPED_TRACE(std::string(h.name) + (bmi ? ", BMI forms as the host has them" : ", BMI forms off"));
				const GeneratedProgram program = buildHandProgram(h, harness.reference.dsp.opcodes());
				if (checks.programHolds)
				{
					for (const dsp56k::Instruction id : h.holds)
					{
						bool found = false;
						for (const GeneratedInstruction& in : program.instructions)
							found |= in.first == id || in.second == id;
						EXPECT_TRUE(found) << "the program lacks " << dsp56k::getOpcodeRow(id).syntax;
					}
				}
				const std::vector<uint64_t> boundaries = passBoundaries(harness, program);
				ASSERT_FALSE(boundaries.empty()) << harness.listing(program);

				for (const uint64_t at : boundaries)
				{
					SCOPED_TRACE("left at cycle " + std::to_string(at));
					const TWord vector = way == Way::FastInterrupt ? FastVector : LongVector;
					bool referenceThere = false, subjectThere = false;
					TWord referenceSr = 0, referencePc = 0, referenceLc = 0;
					harness.afterReferenceStep = [&](DspFixture& f) {
						if (referenceThere || f.dsp.getCycles() != at)
							return;
						referenceThere = true;
						referenceSr = f.sr();
						referencePc = f.dsp.regs().pc;
						referenceLc = f.dsp.regs().lc;
						harness.subject.periphX.mark = at;  // the subject's next event is due there
						if (way != Way::DspStep)
							f.dsp.injectInterrupt(vector);
					};
					harness.afterSubjectStep = [&](const dsp56k::DSP& d) -> std::string {
						if (subjectThere || d.getCycles() < at)
							return {};
						subjectThere = true;
						if (d.getCycles() != at)
							return "the subject ran past the due step to cycle " + std::to_string(d.getCycles()) + " (PC " + hex(d.regs().pc) + ")";
						if (d.regs().pc != referencePc || (checks.loopCounter && d.regs().lc != referenceLc))
							return "left at PC " + hex(d.regs().pc) + " with LC " + hex(d.regs().lc) + ", the reference was at PC " + hex(referencePc) +
							       " with LC " + hex(referenceLc);
						const TWord sr = harness.subject.sr();
						if (sr != referenceSr)
							return "SR where the loop was left: " + hex(sr) + ", the reference's " + hex(referenceSr);
						if (way != Way::DspStep)
							harness.subject.dsp.injectInterrupt(vector);
						return {};
					};
					const DiffHarness::Outcome o = harness.run(program, [](DspFixture& subject) { subject.periphX.mark = ~uint64_t(0); });
					EXPECT_TRUE(referenceThere);
					EXPECT_TRUE(subjectThere);
					EXPECT_EQ(o.result, DiffHarness::Result::Agree) << o.report << harness.listing(program);
					if (checks.vectorCodeRunsOnce && way != Way::DspStep)
					{
						EXPECT_EQ(harness.reference.dsp.regs().r[7], LogStart + 1) << "the vector code ran once";
					}
				}
				harness.afterReferenceStep = {};
				harness.afterSubjectStep = {};
			}
		}
	}
}
