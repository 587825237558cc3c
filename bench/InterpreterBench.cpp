// Interpreter throughput: the shared workload (BenchWorkload.h) run by the
// test fixture's fetch loop. Prints emulated instructions per second, and a
// hash of the state one run from reset leaves, so a change to the interpreter
// shows whether it still computes the same thing.

#include "BenchWorkload.h"

#include "support/DspFixture.h"

#include "dsp/core/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main()
{
	dsp56k::setLogSink(&dsp56k::emptyLogSink);

	testsupport::DspFixture f;
	if (!benchWorkload::prepare(f))
		return 1;

	const dsp56k::TWord done = f.symbol("done");
	using Clock = std::chrono::steady_clock;

	// One round to resolve the decode cache, then timed rounds for about two seconds.
	f.regs().pc = benchWorkload::Origin;
	f.runUntil(done);

	// Each round timed on its own: this machine is shared, so the median and the
	// best round say more than the mean.
	std::vector<double> rates;
	uint64_t instructions = 0;
	const auto start = Clock::now();
	double seconds = 0;
	while (seconds < 3.0)
	{
		f.regs().pc = benchWorkload::Origin;
		const uint64_t before = f.dsp.getCycles();
		const auto t0 = Clock::now();
		if (!f.runUntil(done))
		{
			std::fprintf(stderr, "the workload did not reach its end\n");
			return 1;
		}
		const double roundSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
		const uint64_t n = f.dsp.getCycles() - before;
		instructions += n;
		rates.push_back(n / roundSeconds / 1e6);
		seconds = std::chrono::duration<double>(Clock::now() - start).count();
	}

	// The state of one run from a fresh core.
	testsupport::DspFixture g;
	if (!benchWorkload::prepare(g) || !g.runUntil(done))
		return 1;
	std::printf("end state of one run: hash %016llx, %llu instructions\n", static_cast<unsigned long long>(benchWorkload::endStateHash(g)),
	            static_cast<unsigned long long>(g.dsp.getCycles()));

	std::sort(rates.begin(), rates.end());
	std::printf("interpreter: %zu rounds of %llu instructions in %.2f s\n", rates.size(),
	            static_cast<unsigned long long>(instructions / rates.size()), seconds);
	std::printf("  mean   %.1f million instructions per second\n", instructions / seconds / 1e6);
	std::printf("  median %.1f million instructions per second\n", rates[rates.size() / 2]);
	std::printf("  best   %.1f million instructions per second\n", rates.back());
	return 0;
}
