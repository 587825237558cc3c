// bench_board: machine steps per second of the whole board (C515, LCD, DSP
// with its peripherals, the step's own work) on the firmware kit's "frames"
// images, for each DSP executor at hand. Real time is 46,875 steps per
// second. Three rows:
//   DSP stopped      the C515 runs the frames loop but never boots its DSP;
//   frames, no skip  the DSP runs the frame program at PCTL $000007 (2,048
//                    DSP cycles per step) with the idle-loop skip off;
//   DSP idle         the same program placed in the idle window, the machine
//                    given the window's hash, the skip engaged.
// The host time per step is split into the C515 and LCD share, measured on a
// twin machine booted the same way and stepped with stepMcu alone, and the
// DSP share, the rest of the whole step. Each figure is the median of five
// rounds of at least 0.3 s. An argument runs only the rows whose name
// contains it ("idle").
//
// The voice rows (voiceRows) run the kit's voice program on the same board,
// about 1,990 of the 2,048 cycles of every step at work, with the interpreter
// and with the product's translator: the whole board's multiple of real time
// and the DSP's share of the step, timed in the thread's CPU time (so that
// time the host gives other processes on the core does not count).

#include "KitPrograms.h"
#include "KitImage.h"
#include "KitVoice.h"
#include "support/InterpreterExec.h"

#include "virusc/machine/Machine.h"

#include "dsp/core/Dsp.h"
#include "dsp/jit/Jit.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit = testsupport::kit;
using Clock = std::chrono::steady_clock;

namespace
{
	constexpr double RealTimeSteps = 46875.0;

	// Counts the DSP executions of the executor it wraps.
	class CountingJit final : public dsp56k::IJit
	{
	public:
		CountingJit(std::unique_ptr<dsp56k::IJit> inner, uint64_t& count) : m_inner(std::move(inner)), m_count(count) {}
		void exec(dsp56k::TWord pc, dsp56k::TJitFunc entry) override
		{
			++m_count;
			m_inner->exec(pc, entry);
		}
		void onModeChanged() override { m_inner->onModeChanged(); }
		void checkModeChange() override { m_inner->checkModeChange(); }
		void notifyProgramMemWrite(dsp56k::TWord a) override { m_inner->notifyProgramMemWrite(a); }

	private:
		std::unique_ptr<dsp56k::IJit> m_inner;
		uint64_t& m_count;
	};

	struct Executor
	{
		const char* name;
		dsp56k::JitFactory (*factory)();
	};

	// The JIT's factory joins this list once the translator runs programs.
	const Executor executors[] = {{"interpreter", &testsupport::interpreterExec}};

	uint64_t windowHash(const kit::DspProgram& program)
	{
		std::array<uint32_t, virusc::Machine::IdleWindowLast - virusc::Machine::IdleWindowFirst + 1> window{};
		for (size_t i = 0; i < program.words.size(); ++i)
		{
			const uint32_t a = program.origin + static_cast<uint32_t>(i);
			if (a >= virusc::Machine::IdleWindowFirst && a <= virusc::Machine::IdleWindowLast)
				window[a - virusc::Machine::IdleWindowFirst] = program.words[i];
		}
		uint64_t h = virusc::Machine::IdleHashStart;
		for (uint32_t w : window)
		{
			h ^= w;
			h *= virusc::Machine::IdleHashPrime;
		}
		return h;
	}

	// The frames program with its DSP boot taken out: the C515 runs the same
	// loop and the DSP is never started.
	std::vector<uint8_t> stoppedImage(std::string& error)
	{
		const kit::DspProgram dsp = kit::frameProgram({});
		const std::string source = "#include \"kit.c\"\n" + dsp.asCTable("kitDspProgram") +
			"#define hpBoot(program, words)\n#include \"frames.c\"\n";
		const virusc::test::Mcs51Program main = virusc::test::compileC(source, "benchstopped",
			{"--xram-loc", "0x1000", "--iram-size", "256", "--code-size", "0x8000", "-I" + kit::firmwareDir()});
		if (!main.ok())
		{
			error = main.error;
			return {};
		}
		kit::ImageParts parts;
		parts.main = &main;
		return kit::buildImage(parts);
	}

	struct Row
	{
		std::string name;
		std::vector<uint8_t> image;
		std::optional<uint64_t> hash;
		bool skip = false;
		bool dspBoots = true;
	};

	struct Booted
	{
		std::unique_ptr<virusc::Machine> machine;
		std::shared_ptr<uint64_t> execs;
	};

	Booted boot(const Row& row, const Executor& executor)
	{
		Booted b;
		b.execs = std::make_shared<uint64_t>(0);
		virusc::MachineOptions options;
		const dsp56k::JitFactory inner = executor.factory();
		const std::shared_ptr<uint64_t> execs = b.execs;
		options.jitFactory = [inner, execs](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> {
			return std::make_unique<CountingJit>(inner(dsp), *execs);
		};
		options.idleLoopHash = row.hash;
		b.machine = std::make_unique<virusc::Machine>(options);
		b.machine->idleSkipEnabled = row.skip;
		b.machine->loadRom(row.image.data(), row.image.size());
		b.machine->reset();
		// Boot (the frames firmware turns its serial receiver on last), then
		// a second of machine time so the DSP has settled into its frames.
		for (int i = 0; i < 400000 && b.machine->mcu.scon != 0x50; ++i)
			b.machine->step();
		for (int i = 0; i < 46875; ++i)
			b.machine->step();
		return b;
	}

	// Nanoseconds per call of f, the median of five rounds of at least 0.3 s.
	double nsPerStep(const std::function<void(int)>& f)
	{
		std::vector<double> rounds;
		int chunk = 1000;
		for (int r = 0; r < 5; ++r)
		{
			uint64_t n = 0;
			const auto start = Clock::now();
			double seconds = 0;
			do
			{
				f(chunk);
				n += static_cast<uint64_t>(chunk);
				seconds = std::chrono::duration<double>(Clock::now() - start).count();
			} while (seconds < 0.3);
			rounds.push_back(seconds * 1e9 / static_cast<double>(n));
			chunk = std::max(1000, static_cast<int>(0.05 / (seconds / static_cast<double>(n))));
		}
		std::sort(rounds.begin(), rounds.end());
		return rounds[rounds.size() / 2];
	}
}

// Nanoseconds of the thread's CPU time per call of f, the median of five
// rounds of at least 0.3 s of it.
double cpuNsPerStep(const std::function<void(int)>& f)
{
	auto now = [] {
		timespec t{};
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
		return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
	};
	std::vector<double> rounds;
	int chunk = 1000;
	for (int r = 0; r < 5; ++r)
	{
		uint64_t n = 0;
		const double start = now();
		double seconds = 0;
		do
		{
			f(chunk);
			n += static_cast<uint64_t>(chunk);
			seconds = now() - start;
		} while (seconds < 0.3);
		rounds.push_back(seconds * 1e9 / static_cast<double>(n));
		chunk = std::max(1000, static_cast<int>(0.05 / (seconds / static_cast<double>(n))));
	}
	std::sort(rounds.begin(), rounds.end());
	return rounds[rounds.size() / 2];
}

// The kit's voice on the frames firmware, for the interpreter and for the
// translator the product builds; same columns as the table above. False when
// the image does not build or the DSP does not run.
bool voiceRows(const std::string& only)
{
	const std::string name = "voice";
	if (!only.empty() && name.find(only) == std::string::npos)
		return true;
	const kit::DspProgram voice = kit::voiceProgram();
	const kit::KitImage image = kit::framesImage(voice);
	if (!image.ok())
	{
		std::fprintf(stderr, "bench_board: the voice image did not build: %s\n", image.error.c_str());
		return false;
	}
	const Executor voiceExecutors[] = {
		{"interpreter", &testsupport::interpreterExec},
		{"translator", [] { return dsp56k::jitFactory(); }},
	};
	const Row row{name, image.bytes, std::nullopt, false, true};
	for (const Executor& executor : voiceExecutors)
	{
		Booted whole = boot(row, executor);
		Booted twin = boot(row, executor);
		const dsp56k::TWord pc = whole.machine->dspHolder().dsp->getPC();
		if (!whole.machine->dspHolder().dspRunning || pc < voice.origin || pc >= voice.origin + voice.length())
		{
			std::fprintf(stderr, "bench_board: %s: the voice does not run (PC $%06x)\n", executor.name, pc);
			return false;
		}
		virusc::Machine& m = *whole.machine;
		const uint64_t execsBefore = *whole.execs;
		const uint64_t stepsBefore = m.stepCount;
		const uint64_t cyclesBefore = m.dspHolder().dsp->getCycles();
		const double stepNs = cpuNsPerStep([&](int n) {
			for (int i = 0; i < n; ++i)
				m.step();
		});
		const double steps = static_cast<double>(m.stepCount - stepsBefore);
		const double execsPerStep = static_cast<double>(*whole.execs - execsBefore) / steps;
		const double cyclesPerStep = static_cast<double>(m.dspHolder().dsp->getCycles() - cyclesBefore) / steps;

		virusc::Machine& t = *twin.machine;
		const double mcuNs = cpuNsPerStep([&](int n) {
			for (int i = 0; i < n; ++i)
				t.stepMcu();
		});

		const double stepsPerSecond = 1e9 / stepNs;
		const double dspNs = std::max(0.0, stepNs - mcuNs);
		std::printf("%-12s %-18s %12.0f %9.2f %9.1f %12.1f %9.1f %14.1f  DSP alone %.2f x real, %.0f DSP cycles/step\n", executor.name,
			row.name.c_str(), stepsPerSecond, stepsPerSecond / RealTimeSteps, stepNs, mcuNs, dspNs, execsPerStep,
			dspNs > 0 ? 1e9 / dspNs / RealTimeSteps : 0.0, cyclesPerStep);
		std::fflush(stdout);
	}
	return true;
}

int main(int argc, char** argv)
{
	// An argument picks the rows whose name contains it.
	const std::string only = argc > 1 ? argv[1] : "";
	std::string error;
	Row stopped{"DSP stopped", stoppedImage(error), std::nullopt, false, false};
	if (stopped.image.empty())
	{
		std::fprintf(stderr, "bench_board: the stopped image did not build: %s\n", error.c_str());
		return 1;
	}

	kit::FrameOptions frames;
	frames.pctl = 0x000007;
	const kit::KitImage framesImage = kit::framesImage(frames);
	kit::FrameOptions idle = frames;
	idle.idleWindow = true;
	const kit::KitImage idleImage = kit::framesImage(idle);
	if (!framesImage.ok() || !idleImage.ok())
	{
		std::fprintf(stderr, "bench_board: a kit image did not build: %s%s\n", framesImage.error.c_str(), idleImage.error.c_str());
		return 1;
	}
	const Row rows[] = {
		stopped,
		{"frames, skip off", framesImage.bytes, std::nullopt, false, true},
		{"DSP idle, skip on", idleImage.bytes, windowHash(idleImage.dsp), true, true},
	};

	std::printf("bench_board: whole board on the kit's frames firmware; real time = %.0f steps/s\n", RealTimeSteps);
	std::printf("%-12s %-18s %12s %9s %9s %12s %9s %14s\n", "executor", "row", "steps/s", "x real", "ns/step",
		"C515+LCD ns", "DSP ns", "DSP execs/step");
	for (const Executor& executor : executors)
	{
		for (const Row& row : rows)
		{
			if (!only.empty() && row.name.find(only) == std::string::npos)
				continue;
			Booted whole = boot(row, executor);
			Booted twin = boot(row, executor);
			if (whole.machine->dspHolder().dspRunning != row.dspBoots)
			{
				std::fprintf(stderr, "bench_board: %s: the DSP is %s\n", row.name.c_str(), row.dspBoots ? "not running" : "running");
				return 1;
			}
			if (row.skip && whole.machine->dspHolder().idleLoopKnown != 1)
			{
				std::fprintf(stderr, "bench_board: %s: the idle loop was not recognised\n", row.name.c_str());
				return 1;
			}

			virusc::Machine& m = *whole.machine;
			const uint64_t execsBefore = *whole.execs;
			const uint64_t stepsBefore = m.stepCount;
			const double stepNs = nsPerStep([&](int n) {
				for (int i = 0; i < n; ++i)
					m.step();
			});
			const double execsPerStep = static_cast<double>(*whole.execs - execsBefore) / static_cast<double>(m.stepCount - stepsBefore);

			virusc::Machine& t = *twin.machine;
			const double mcuNs = nsPerStep([&](int n) {
				for (int i = 0; i < n; ++i)
					t.stepMcu();
			});

			const double stepsPerSecond = 1e9 / stepNs;
			std::printf("%-12s %-18s %12.0f %9.2f %9.1f %12.1f %9.1f %14.1f\n", executor.name, row.name.c_str(), stepsPerSecond,
				stepsPerSecond / RealTimeSteps, stepNs, mcuNs, std::max(0.0, stepNs - mcuNs), execsPerStep);
			std::fflush(stdout);
		}
	}
	return voiceRows(only) ? 0 : 1;
}
