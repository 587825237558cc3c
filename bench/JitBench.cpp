// Translator throughput against the interpreter: DSP programs run by the
// translator (the DSP stepped with DSP::exec(), one block run per step) and by
// the interpreter (the test fixture's fetch loop), round for round in turn.
// After every round both cores must hold the same state and have counted the
// same instructions; when they do not, the program names the registers and
// words that differ and stops. Prints each executor's median and best round in
// emulated instructions per second and the ratio of the medians. Rows:
//   workload       the shared workload (BenchWorkload.h);
//   workload with the DSP56362 peripherals and ESAI frames
//                  the same on cores with the DSP56362 peripheral block on the
//                  X side, its ESAI transmitting one slot per frame, so the
//                  peripheral step and the serial clock run beside it; it
//                  also prints the output frames per round;
//   REP'd MAC      a FIR's inner loop over modulo X and Y buffers;
//   voice          the firmware kit's voice program (tests/support/kit), its
//                  slots back to back without the wait for the receiver, on
//                  the DSP56362 peripherals, 2,000 slots per round.
// Each row times rounds for about three seconds, after half a second of
// untimed warm-up. A round's time is the CPU time of the thread: on a host
// whose other processes take turns on the same core, time handed to them
// would otherwise count against the longer rounds (the interpreter's) more
// than against the shorter ones and skew the ratio.
// With "--cleanup" the translator runs its blocks through the clean-up pass;
// any other argument runs only the rows whose title contains it.

#include "BenchWorkload.h"
#include "KitVoice.h"

#include "support/DspFixture.h"
#include "support/ExecDspFixture.h"

#include "dsp/core/Log.h"
#include "dsp/jit/Jit.h"
#include "dsp/peripherals/Esai.h"
#include "dsp/peripherals/Peripherals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;
	using dsp56k::Peripherals56362;

	constexpr double WarmUpSeconds = 0.5;

	double threadSeconds()
	{
		timespec t{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
		return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
	}

	struct Figures
	{
		std::vector<double> rates;  // million instructions per second, per round
		uint64_t frames = 0;

		double median() const
		{
			std::vector<double> r = rates;
			std::sort(r.begin(), r.end());
			return r[r.size() / 2];
		}
		double best() const { return *std::max_element(rates.begin(), rates.end()); }
	};

	// A program of a row: loads it with its data and registers (false with a
	// message when it does not build); `origin` is where each round starts, the
	// hash covers X and Y from 0 to `words`.
	struct Workload
	{
		std::function<bool(testsupport::DspFixture&)> prepare;
		dsp56k::TWord origin = benchWorkload::Origin;
		dsp56k::TWord words = 0x100;
	};

	// One round from the origin to `done`; the instructions it counted, 0 when
	// it did not get there.
	template <typename Fixture>
	uint64_t round(Fixture& f, dsp56k::TWord origin, dsp56k::TWord done, double& seconds)
	{
		f.regs().pc = origin;
		const uint64_t before = f.dsp.getCycles();
		const double t0 = threadSeconds();
		if (!f.runUntil(done, 100'000'000))
			return 0;
		seconds = threadSeconds() - t0;
		return f.dsp.getCycles() - before;
	}

	// The ESAI of the block: TX0 enabled, so a frame leaves every serial frame
	// time. The frames are taken off the ring after each round.
	void startTransmitter(Peripherals56362& p)
	{
		p.write(Peripherals56362::M_TCR, 1);
	}

	uint64_t takeFrames(Peripherals56362& p)
	{
		auto& out = p.getEsai().getAudioOutputs();
		uint64_t n = 0;
		dsp56k::Audio::OutputFrame frame;
		while (out.size())
		{
			out.pop(frame);
			++n;
		}
		return n;
	}

	// The register-block fields and data words in which the two cores differ.
	void reportDifferences(testsupport::DspFixture& a, testsupport::DspFixture& b, dsp56k::TWord words)
	{
		const dsp56k::DspRegs& x = a.regs();
		const dsp56k::DspRegs& y = b.regs();
		auto field = [](const char* name, int i, uint64_t u, uint64_t v)
		{
			if (u == v)
				return;
			if (i >= 0)
				std::fprintf(stderr, "  %s%d: interpreter %llx, translator %llx\n", name, i, static_cast<unsigned long long>(u), static_cast<unsigned long long>(v));
			else
				std::fprintf(stderr, "  %s: interpreter %llx, translator %llx\n", name, static_cast<unsigned long long>(u), static_cast<unsigned long long>(v));
		};
		field("a", -1, static_cast<uint64_t>(x.a), static_cast<uint64_t>(y.a));
		field("b", -1, static_cast<uint64_t>(x.b), static_cast<uint64_t>(y.b));
		field("x", -1, x.x, y.x);
		field("y", -1, x.y, y.y);
		for (int i = 0; i < 8; ++i)
		{
			field("r", i, x.r[i], y.r[i]);
			field("n", i, x.n[i], y.n[i]);
			field("m", i, x.m[i], y.m[i]);
		}
		field("sr", -1, a.sr(), b.sr());
		field("omr", -1, x.omr, y.omr);
		field("pc", -1, x.pc, y.pc);
		field("la", -1, x.la, y.la);
		field("lc", -1, x.lc, y.lc);
		field("sp", -1, x.sp, y.sp);
		field("sc", -1, x.sc, y.sc);
		for (int i = 0; i < 16; ++i)
			field("ss", i, x.ss[i], y.ss[i]);
		for (dsp56k::TWord w = 0; w < words; ++w)
		{
			field("x:", static_cast<int>(w), a.x(w), b.x(w));
			field("y:", static_cast<int>(w), a.y(w), b.y(w));
		}
		field("cycles", -1, a.dsp.getCycles(), b.dsp.getCycles());
	}

	// Rounds of both executors in turn for about three seconds after the
	// warm-up; false (with a message) when they part. periph* are null for the row without
	// peripherals.
	bool runRow(const char* title, const Workload& w, testsupport::DspFixture& interp, testsupport::ExecDspFixture& jit,
	            Peripherals56362* interpPeriph, Peripherals56362* jitPeriph)
	{
		if (!w.prepare(interp) || !w.prepare(jit))
			return false;
		// The modifier registers were set from outside: the translator takes
		// its mode (modulo addressing) from them again.
		jit.dsp.jit().onModeChanged();
		if (interpPeriph)
			startTransmitter(*interpPeriph);
		if (jitPeriph)
			startTransmitter(*jitPeriph);
		const dsp56k::TWord done = interp.symbol("done");

		Figures fi, fj;
		uint64_t perRound = 0;
		const auto start = Clock::now();
		for (int n = 0;; ++n)
		{
			double si = 0, sj = 0;
			const uint64_t ni = round(interp, w.origin, done, si);
			const uint64_t nj = round(jit, w.origin, done, sj);
			auto& j = static_cast<dsp56k::Jit&>(jit.dsp.jit());
			if (j.isFaulted())
			{
				std::fprintf(stderr, "%s: the translator faulted: %s\n", title, j.faultReason().c_str());
				return false;
			}
			if (!ni || !nj)
			{
				std::fprintf(stderr, "%s: round %d did not reach its end (interpreter %d, translator %d)\n", title, n, ni != 0, nj != 0);
				return false;
			}
			if (ni != nj)
			{
				std::fprintf(stderr, "%s: round %d counted %llu instructions on the interpreter, %llu on the translator\n", title, n,
				             static_cast<unsigned long long>(ni), static_cast<unsigned long long>(nj));
				return false;
			}
			const uint64_t hi = benchWorkload::endStateHash(interp, w.words), hj = benchWorkload::endStateHash(jit, w.words);
			if (hi != hj)
			{
				std::fprintf(stderr, "%s: the states differ after round %d (hash %016llx on the interpreter, %016llx on the translator)\n", title, n,
				             static_cast<unsigned long long>(hi), static_cast<unsigned long long>(hj));
				reportDifferences(interp, jit, w.words);
				return false;
			}
			const uint64_t framesI = interpPeriph ? takeFrames(*interpPeriph) : 0;
			const uint64_t framesJ = jitPeriph ? takeFrames(*jitPeriph) : 0;
			perRound = ni;
			// The first round compiles the translator's blocks and fills the
			// interpreter's decode cache, and the host core may take a while to
			// reach its full clock: the first half second is not timed.
			if (n == 0 || std::chrono::duration<double>(Clock::now() - start).count() < WarmUpSeconds)
				continue;
			fi.rates.push_back(ni / si / 1e6);
			fj.rates.push_back(nj / sj / 1e6);
			fi.frames += framesI;
			fj.frames += framesJ;
			if (std::chrono::duration<double>(Clock::now() - start).count() >= WarmUpSeconds + 3.0)
				break;
		}

		const size_t rounds = fi.rates.size();
		std::printf("%s: %zu rounds of %llu instructions each, equal states after every round\n", title, rounds, static_cast<unsigned long long>(perRound));
		std::printf("  interpreter  median %7.1f  best %7.1f million instructions per second", fi.median(), fi.best());
		if (interpPeriph)
			std::printf(", %.1f ESAI frames per round", static_cast<double>(fi.frames) / rounds);
		std::printf("\n  translator   median %7.1f  best %7.1f million instructions per second", fj.median(), fj.best());
		if (jitPeriph)
			std::printf(", %.1f ESAI frames per round", static_cast<double>(fj.frames) / rounds);
		std::printf("\n  translator / interpreter (medians): %.2f\n", fj.median() / fi.median());
		return true;
	}

	// The kit's voice, its slots back to back, 2,000 per round; each round
	// starts again at its set-up, which writes the ESAI, the tables and the
	// lines afresh.
	Workload voiceWorkload()
	{
		testsupport::kit::VoiceOptions o;
		o.poll = false;
		o.slotsBeforeDone = 2000;
		Workload w;
		w.origin = o.origin;
		w.words = 0x200;
		w.prepare = [o](testsupport::DspFixture& f) {
			// The kit refuses words a56 got wrong; the fixture loads the same source.
			const testsupport::kit::DspProgram checked = testsupport::kit::voiceProgram(o);
			if (!checked.ok())
			{
				std::fprintf(stderr, "the voice program did not build: %s\n", checked.error.c_str());
				return false;
			}
			f.load(testsupport::kit::voiceProgramSource(o));
			if (!f.program.ok || f.program.pWords(o.origin) != checked.words)
			{
				std::fprintf(stderr, "the voice program did not load as built\n");
				return false;
			}
			f.regs().pc = o.origin;
			return true;
		};
		return w;
	}
}

// "--cleanup": the translator's blocks go through the clean-up pass; another
// argument picks the rows whose title contains it.
int main(int argc, char** argv)
{
	dsp56k::setLogSink(&dsp56k::emptyLogSink);
	bool cleanup = false;
	std::string only;
	for (int i = 1; i < argc; ++i)
	{
		if (std::strcmp(argv[i], "--cleanup") == 0)
			cleanup = true;
		else
			only = argv[i];
	}
	const dsp56k::JitFactory translator = [cleanup](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> {
		auto jit = std::make_unique<dsp56k::Jit>(dsp);
		jit->defaultConfig().runOptimizer = cleanup ? 1 : 0;
		return jit;
	};
	std::printf("clean-up pass %s\n", cleanup ? "on" : "off");
	auto wanted = [&](const char* title) { return only.empty() || std::string(title).find(only) != std::string::npos; };

	Workload workload;
	workload.prepare = &benchWorkload::prepare;
	Workload fir;
	fir.prepare = &benchWorkload::prepareFir;
	fir.words = 0x200;
	const Workload voice = voiceWorkload();

	struct Row
	{
		const char* title;
		const Workload* program;
		bool peripherals;
	};
	const Row rows[] = {
		{"workload", &workload, false},
		{"workload with the DSP56362 peripherals and ESAI frames", &workload, true},
		{"REP'd MAC over modulo X and Y buffers", &fir, false},
		{"voice (kit) with the DSP56362 peripherals and ESAI frames", &voice, true},
	};
	for (const Row& row : rows)
	{
		if (!wanted(row.title))
			continue;
		if (row.peripherals)
		{
			Peripherals56362 pi, pj;
			dsp56k::PeripheralsNop ni, nj;
			testsupport::DspFixture interp(pi, ni);
			testsupport::ExecDspFixture jit(pj, nj, translator);
			if (!runRow(row.title, *row.program, interp, jit, &pi, &pj))
				return 1;
		}
		else
		{
			testsupport::DspFixture interp;
			testsupport::ExecDspFixture jit(translator);
			if (!runRow(row.title, *row.program, interp, jit, nullptr, nullptr))
				return 1;
		}
		std::fflush(stdout);
	}
	return 0;
}
