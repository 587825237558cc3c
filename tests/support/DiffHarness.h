#pragma once
// The differential harness: one generated DSP program runs on two cores,
// the reference (the interpreter's fetch behind DSP::exec(), through the
// interpreting stand-in of support/InterpreterExec.h, so that an interrupt's
// vector code runs too) and the subject (a translator behind DSP::exec()),
// both ExecDspFixture, from the same state, each until PC reaches the
// program's final jump; then their states must agree.
//
// Compared: every register-block field (modulo words included), SR with the
// interpreter's pending condition codes brought up to date, X, Y and P words
// over the whole memory, and both peripheral blocks' access logs. Not
// compared: the cycle and instruction counters (the two executors count
// them differently by design), the peripheral step counts, log text.
//
// The interpreter is the reference wherever the two could differ by
// reading of the manual, so a translator builds these as the interpreter
// does: MPY/MAC S,#n with n = 0 multiplies by +1.0; SUBL sets C from the
// borrow and V from overflow or a changed sign by the shift, L with V; SUBR
// sets C from the borrow and V by the interpreter's rule; DMAC never takes V
// from the guard byte; MPYuu and MACuu clear V; SC keeps 5 bits; DO #0 with
// SC set runs 65,536 times; REP with a count of 0 runs the instruction once,
// and before what it does not repeat (isRepeatable) only takes its count;
// STOP logs and stays on its address; bit-reverse addressing is on.
//
// A test of a translator that handles some instruction classes so far:
//
//   const ProgramGenerator gen(GeneratorConfig::only({InstructionClass::ParallelMove, InstructionClass::Arithmetic}));
//   DiffHarness harness(myTranslatorFactory);
//   const DiffRunSettings s = diffRunSettings();
//   const DiffBatch batch = runRandomPrograms(harness, gen, s.seed, s.count);
//   ASSERT_FALSE(batch.differ) << batch.report;
//
// Whatever is enabled, programs hold the structure's own ids: the final
// JMP xxx, RTS ending each subroutine, NOP as filler and the no-move MOVE.
//
// On a difference the report holds the seed, the program's disassembly, the
// initial state and both final states side by side with each differing
// register or word marked. The two cores are reused from program to program
// (memory the programs can reach is cleared between them). Single-threaded.

#include "support/DspFixture.h"
#include "support/ExecDspFixture.h"
#include "support/ProgramGenerator.h"

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport
{
	// Programs per CI run of the random differential tests; each translator
	// issue raises it as its classes are enabled. A local run takes the count
	// from PELAGO_DIFF_COUNT and the first seed from PELAGO_DIFF_SEED.
	constexpr uint64_t DiffCiProgramCount = 5'000;
	constexpr uint64_t DiffDefaultSeed = 0x16'0000;

	struct DiffRunSettings
	{
		uint64_t count = DiffCiProgramCount;
		uint64_t seed = DiffDefaultSeed;
	};

	// The CI settings, with the environment's count and seed where set.
	DiffRunSettings diffRunSettings();

	class DiffHarness
	{
	public:
		static constexpr uint64_t MaxSteps = 100'000;

		enum class Result
		{
			Agree,
			Differ,
			Discarded  // the reference run left the programs' rules; nothing to compare
		};

		struct Outcome
		{
			Result result = Result::Agree;
			std::string report;  // the full printout for Differ, the reason for Discarded
		};

		explicit DiffHarness(const dsp56k::JitFactory& subject);

		DiffHarness(const DiffHarness&) = delete;
		DiffHarness& operator=(const DiffHarness&) = delete;

		// Runs the program on both cores. `tamper` runs on the subject after
		// the program and the state are loaded (a fault for the harness's own
		// tests).
		Outcome run(const GeneratedProgram& program, const std::function<void(DspFixture& subject)>& tamper = {});

		// When set, the subject runs step by step and this looks at its core
		// after every step; a text is a fault, reported as a difference.
		std::function<std::string(const dsp56k::DSP& subject)> afterSubjectStep;

		// When set, runs after every step of the reference, which runs before
		// the subject (a test raises an interrupt there, or arranges the
		// subject's run by what the reference did).
		std::function<void(DspFixture& reference)> afterReferenceStep;

		// The program's listing: address, words, ids, disassembly.
		std::string listing(const GeneratedProgram& program);

		ExecDspFixture reference;
		ExecDspFixture subject;

	private:
		void prepare(DspFixture& f, const GeneratedProgram& program);
		// Whether the last program may have left words beyond the window that
		// prepare() always clears.
		bool mayHaveWrittenBeyondWindow(const GeneratedProgram& program) const;

		bool m_clearWholeAreas = true;
		std::string compare(const GeneratedProgram& program, bool referenceDone, bool subjectDone);
	};

	// Generates and runs `count` programs from seed `first` on (program i has
	// seed first + i), adding each to the coverage table when given. Stops at
	// the first difference; its report is the result's report.
	struct DiffBatch
	{
		uint64_t agreed = 0;
		uint64_t discarded = 0;
		bool differ = false;
		std::string report;
		std::string discardReasons;  // the first few
	};

	DiffBatch runRandomPrograms(DiffHarness& harness, const ProgramGenerator& generator, uint64_t first, uint64_t count,
	                            CoverageTable* coverage = nullptr);

	// A long run of a translator gets a fresh subject now and then: that keeps
	// its chains bounded (each new start mode gets a chain of its own).
	constexpr uint64_t DiffProgramsPerSubject = 250;

	// Splits the `count` programs from seed `first` on into runs of
	// DiffProgramsPerSubject (the last one shorter) and calls `run` with each
	// run's first seed and length, in order; the run makes its own subjects.
	// Stops after a run that returns false.
	void forEachSubjectRun(uint64_t first, uint64_t count, const std::function<bool(uint64_t runFirst, uint64_t runCount)>& run);

	// runRandomPrograms on a fresh harness with a subject from `subject` for
	// every run of DiffProgramsPerSubject programs, the runs' results summed
	// (the discard reasons of each run kept); stops at the first difference.
	DiffBatch runRandomProgramsRenewingSubject(const dsp56k::JitFactory& subject, const ProgramGenerator& generator, uint64_t first,
	                                           uint64_t count, CoverageTable* coverage = nullptr);
}
