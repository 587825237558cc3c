// Interpreter throughput: an a56 workload of multiply-accumulate loops with
// parallel X:Y moves under modulo addressing, inside nested DO loops, with
// ALU operations and single X or Y moves between them, run by the test
// fixture's fetch loop. Prints emulated instructions per second.

#include "support/DspFixture.h"

#include "dsp/core/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
	const char* const workload = R"(
	org p:0
	do #2000,outer_end
	clr a
	do #32,inner1
	mac x0,y0,a x:(r0)+,x0 y:(r4)+,y0
	macr x1,y1,a x:(r0)+,x1 y:(r4)+,y1
	mac -x0,y1,a x:(r1)+n1,x0
	mpy x1,y0,b a,x:(r2)+
	add b,a b,y:(r5)+
inner1
	do #16,inner2
	asl a x:(r0)+,y1
	sub y1,b
	tfr a,b
inner2
	nop
outer_end
done
	nop
)";
}

int main()
{
	dsp56k::setLogSink(&dsp56k::emptyLogSink);

	testsupport::DspFixture f;
	f.load(workload);
	if (!f.program.ok)
	{
		std::fprintf(stderr, "a56 failed:\n%s\n", f.program.output.c_str());
		return 1;
	}
	for (dsp56k::TWord a = 0; a < 0x100; ++a)
	{
		f.setX(a, (a * 0x010203) & 0xFFFFFF);
		f.setY(a, (a * 0x030201) & 0xFFFFFF);
	}
	f.set({{"m0", 0xFF}, {"m1", 0xFF}, {"m2", 0xFF}, {"m4", 0xFF}, {"m5", 0xFF}, {"n1", 3}, {"r2", 0x80}, {"r5", 0x80}});

	const dsp56k::TWord done = f.symbol("done");
	using Clock = std::chrono::steady_clock;

	// One round to resolve the decode cache, then timed rounds for about two seconds.
	f.regs().pc = 0;
	f.runUntil(done);

	// Each round timed on its own: this machine is shared, so the median and the
	// best round say more than the mean.
	std::vector<double> rates;
	uint64_t instructions = 0;
	const auto start = Clock::now();
	double seconds = 0;
	while (seconds < 3.0)
	{
		f.regs().pc = 0;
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

	std::sort(rates.begin(), rates.end());
	std::printf("interpreter: %zu rounds of %llu instructions in %.2f s\n", rates.size(),
	            static_cast<unsigned long long>(instructions / rates.size()), seconds);
	std::printf("  mean   %.1f million instructions per second\n", instructions / seconds / 1e6);
	std::printf("  median %.1f million instructions per second\n", rates[rates.size() / 2]);
	std::printf("  best   %.1f million instructions per second\n", rates.back());
	return 0;
}
