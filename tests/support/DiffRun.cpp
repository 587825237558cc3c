/*
 * Runs one random differential test and keeps its batch, coverage and time for the summary. on()
 * and renewingSubject() overwrite batch and seconds but add to the same coverage table, so a
 * second call on one object accumulates coverage only.
 */
#include "support/DiffRun.h"

#include <chrono>
#include <sstream>

using namespace dsp56k;

namespace testsupport
{
	GeneratorConfig onlyForms(std::initializer_list<InstructionClass> classes, const std::set<Instruction>& forms)
	{
		GeneratorConfig config = GeneratorConfig::only(classes);
		// The loop ends before ResolveCache, so neither that id nor a higher one enters
		// disabledIds, whatever forms holds.
		for (int32_t id = 0; id < static_cast<int32_t>(Instruction::ResolveCache); ++id)
		{
			if (!forms.count(static_cast<Instruction>(id)))
				config.disabledIds.push_back(static_cast<Instruction>(id));
		}
		return config;
	}

	RandomDiffRun::RandomDiffRun(const GeneratorConfig& config) : generator(config) {}

	const DiffBatch& RandomDiffRun::on(DiffHarness& harness)
	{
		const auto t0 = std::chrono::steady_clock::now();
		batch = runRandomPrograms(harness, generator, settings.seed, settings.count, &coverage);
		seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		return batch;
	}

	const DiffBatch& RandomDiffRun::renewingSubject(const JitFactory& subject)
	{
		const auto t0 = std::chrono::steady_clock::now();
		batch = runRandomProgramsRenewingSubject(subject, generator, settings.seed, settings.count, &coverage);
		seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		return batch;
	}

	// Reads what the last run left; before a run the counts and seconds are zero.
	std::string RandomDiffRun::summary(const std::string& detail) const
	{
		std::ostringstream s;
		s << settings.count << " programs from seed " << settings.seed << detail << ": " << batch.agreed << " agree, " << batch.discarded
		  << " discarded, " << seconds << " s\n"
		  << batch.discardReasons;
		return s.str();
	}
}
