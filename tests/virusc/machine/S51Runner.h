#pragma once
// Runs 8051 programs on the s51 simulator (package sdcc-ucsim, `s51 -t C52`)
// as the reference for the C515 differential tests and the benchmark.
//
// One hex file holds every program of a batch; each job names its start
// address, the stop addresses (breakpoints) and the external RAM range to
// report. Jobs are spread over several s51 processes running in parallel; each
// process runs its share as one command script (-C): reset, zero the internal RAM
// and the reported external range (s51 starts with random RAM), set PC, run
// to a breakpoint, dump. Machine cycles are s51's clocks since reset / 12.

#include "Mcs51State.h"

#include <cstdint>
#include <string>
#include <vector>

namespace virusc::test
{
	struct S51Job
	{
		uint16_t start = 0;
		std::vector<uint16_t> stops;
		uint16_t xramBegin = 0;
		uint16_t xramSize = 0;  // a multiple of 8, xramBegin too
	};

	struct S51Result
	{
		bool ok = false;
		std::string error;  // why there is no state (no stop reached, s51 missing...)
		Mcs51State state;
	};

	// Runs every job; results come back in job order. processes <= 0 picks one
	// per hardware thread, at most 8.
	std::vector<S51Result> runS51(const std::string& ihxPath, const std::vector<S51Job>& jobs, int processes = 0,
		int timeoutSeconds = 120);

	// Parses the output of one script written for `jobs` (exposed for tests of the parser).
	std::vector<S51Result> parseS51Output(const std::string& output, const std::vector<S51Job>& jobs);

	// The script runS51 feeds to s51 for jobs [first, first + count).
	std::string makeS51Script(const std::vector<S51Job>& jobs, int first, int count);

	// The host CPU seconds s51 reports ("Host usage") for running from `start`
	// to the breakpoint `stop`, and the machine cycles it counted; for the
	// benchmark. Negative on failure.
	double timeS51(const std::string& ihxPath, uint16_t start, uint16_t stop, uint64_t* cycles);
}
