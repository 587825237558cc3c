// Interpreter throughput: an a56 workload of multiply-accumulate loops with
// parallel X:Y moves under modulo addressing, inside nested DO loops, with
// ALU operations and single X or Y moves between them, run by the test
// fixture's fetch loop. Prints emulated instructions per second, and a hash of
// the state one run from reset leaves (registers, system stack, the data words
// the workload touches, the cycle count), so a change to the interpreter shows
// whether it still computes the same thing.

#include "support/DspFixture.h"

#include "dsp/core/Log.h"

#include <algorithm>
#include <cstring>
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

	bool prepare(testsupport::DspFixture& f)
	{
		f.load(workload);
		if (!f.program.ok)
		{
			std::fprintf(stderr, "a56 failed:\n%s\n", f.program.output.c_str());
			return false;
		}
		for (dsp56k::TWord a = 0; a < 0x100; ++a)
		{
			f.setX(a, (a * 0x010203) & 0xFFFFFF);
			f.setY(a, (a * 0x030201) & 0xFFFFFF);
		}
		f.set({{"m0", 0xFF}, {"m1", 0xFF}, {"m2", 0xFF}, {"m4", 0xFF}, {"m5", 0xFF}, {"n1", 3}, {"r2", 0x80}, {"r5", 0x80}});
		return true;
	}

	// FNV-1a over the bytes of the value.
	template <typename T>
	void mix(uint64_t& h, const T& v)
	{
		unsigned char bytes[sizeof(T)];
		std::memcpy(bytes, &v, sizeof(T));
		for (unsigned char c : bytes)
			h = (h ^ c) * 0x100000001B3ull;
	}

	uint64_t endStateHash(testsupport::DspFixture& f)
	{
		const dsp56k::DspRegs& r = f.regs();
		uint64_t h = 0xCBF29CE484222325ull;
		mix(h, r.x); mix(h, r.y); mix(h, r.a); mix(h, r.b);
		for (int i = 0; i < 8; ++i) { mix(h, r.r[i]); mix(h, r.n[i]); mix(h, r.m[i]); }
		mix(h, f.sr()); mix(h, r.omr); mix(h, r.pc); mix(h, r.la); mix(h, r.lc); mix(h, r.sp); mix(h, r.sc);
		for (uint64_t e : r.ss) mix(h, e);
		for (dsp56k::TWord a = 0; a < 0x100; ++a) { mix(h, f.x(a)); mix(h, f.y(a)); }
		mix(h, f.dsp.getCycles());
		return h;
	}
}

int main()
{
	dsp56k::setLogSink(&dsp56k::emptyLogSink);

	testsupport::DspFixture f;
	if (!prepare(f))
		return 1;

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

	// The state of one run from a fresh core.
	testsupport::DspFixture g;
	if (!prepare(g) || !g.runUntil(done))
		return 1;
	std::printf("end state of one run: hash %016llx, %llu instructions\n", static_cast<unsigned long long>(endStateHash(g)),
	            static_cast<unsigned long long>(g.dsp.getCycles()));

	std::sort(rates.begin(), rates.end());
	std::printf("interpreter: %zu rounds of %llu instructions in %.2f s\n", rates.size(),
	            static_cast<unsigned long long>(instructions / rates.size()), seconds);
	std::printf("  mean   %.1f million instructions per second\n", instructions / seconds / 1e6);
	std::printf("  median %.1f million instructions per second\n", rates[rates.size() / 2]);
	std::printf("  best   %.1f million instructions per second\n", rates.back());
	return 0;
}
