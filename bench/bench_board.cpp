// bench_board: machine steps per second of the whole board (C515, LCD, DSP
// with its peripherals, the step's own work) on the firmware kit's "frames"
// images, each row on the interpreter and on the translator (the product's
// executor) in the same run. Real time is 46,875 steps per second. Rows:
//   DSP stopped      the C515 runs the frames loop but never boots its DSP;
//   frames, skip off the DSP runs the frame program at PCTL $000007 (2,048
//                    DSP cycles per step) with the idle-loop skip off; it
//                    waits for each slot in a one-instruction loop;
//   wait 2 tests     the same, waiting in a loop of two bit tests, a host
//                    port flag in pp form and the ESAI flag through R4;
//   DSP idle         the frame program placed in the idle window, the machine
//                    given the window's hash, the skip engaged.
// The host time per step is split into the C515 and LCD share, measured on a
// twin machine booted the same way and stepped with stepMcu alone, and the
// DSP share, the rest of the whole step. Each figure is the median of five
// rounds of at least 0.3 s. An argument runs only the lines whose executor
// and row name ("translator wait 2 tests") contain it ("idle", "translator").
//
// The voice rows (voiceRows) run the kit's voice program on the same board,
// about 1,990 of the 2,048 cycles of every step at work, with the interpreter
// and with the product's translator: the whole board's multiple of real time
// and the DSP's share of the step, timed in the thread's CPU time (so that
// time the host gives other processes on the core does not count).
//
// A last table, "one word changed", runs the frames image with one DSP word
// altered the way a damaged or hostile image would, on the translator and the
// interpreter: the machine step must stay about as dear as the working
// image's whatever the DSP program does. The argument picks its rows too; its
// working row always runs. Its rows:
//   working          the frames program as built;
//   STOP             STOP in place of the polling loop's head;
//   PCTL 000FFF      the largest PLL multiplier (524,288 cycles per slot);
//   TRAPcc           a TRAPcc whose condition holds, run once per frame;
//   TX cleared       the working image whose TCR a stray DSP store clears
//                    once frames run (the bench writes it, as such a store
//                    would): the ESAI sends no more frames;
//   poll DFFFB3      the status register's address moved outside memory.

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

	dsp56k::JitFactory translatorExec() { return dsp56k::jitFactory(); }

	const Executor executors[] = {{"interpreter", &testsupport::interpreterExec}, {"translator", &translatorExec}};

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

namespace
{
	// One row on one executor: boots a machine and its twin, measures, prints.
	bool runRowOn(const Row& row, const Executor& executor)
	{
		Booted whole = boot(row, executor);
		Booted twin = boot(row, executor);
		if (whole.machine->dspHolder().dspRunning != row.dspBoots)
		{
			std::fprintf(stderr, "bench_board: %s: the DSP is %s\n", row.name.c_str(), row.dspBoots ? "not running" : "running");
			return false;
		}
		if (row.skip && whole.machine->dspHolder().idleLoopKnown != 1)
		{
			std::fprintf(stderr, "bench_board: %s: the idle loop was not recognised\n", row.name.c_str());
			return false;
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
		return true;
	}

	// A row on every executor whose name with the row's contains only, one
	// line each.
	bool runRow(const Row& row, const std::string& only)
	{
		for (const Executor& executor : executors)
		{
			if (!only.empty() && (std::string(executor.name) + " " + row.name).find(only) == std::string::npos)
				continue;
			if (!runRowOn(row, executor))
				return false;
		}
		return true;
	}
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

namespace
{
	struct ChangedWordRow
	{
		const char* name;
		kit::KitImage image;
		bool clearTcrAfterBoot = false;
	};

	// The frame program with the word at label + offset replaced.
	kit::KitImage withWord(const kit::DspProgram& program, const char* label, uint32_t offset, uint32_t word)
	{
		kit::DspProgram changed = program;
		changed.words.at(changed.symbol(label) - changed.origin + offset) = word;
		return kit::framesImage(changed);
	}

	// The extension word of the two-word instruction whose first word is
	// opcode, searched from the label on.
	kit::KitImage withExtension(const kit::DspProgram& program, uint32_t opcode, uint32_t extension)
	{
		kit::DspProgram changed = program;
		for (size_t i = 0; i + 1 < changed.words.size(); ++i)
		{
			if (changed.words[i] == opcode)
			{
				changed.words[i + 1] = extension;
				return kit::framesImage(changed);
			}
		}
		kit::KitImage missing;
		missing.error = "no such instruction in the frame program";
		return missing;
	}

	// Host nanoseconds per machine step: the median of five rounds of at least
	// 0.2 s each (and at least ten steps), chunks sized from the last round so
	// that a step of milliseconds is measured as well as one of microseconds.
	double medianStepNs(virusc::Machine& m)
	{
		std::vector<double> rounds;
		uint64_t chunk = 10;
		for (int r = 0; r < 5; ++r)
		{
			uint64_t n = 0;
			const auto start = Clock::now();
			double seconds = 0;
			do
			{
				for (uint64_t i = 0; i < chunk; ++i)
					m.step();
				n += chunk;
				seconds = std::chrono::duration<double>(Clock::now() - start).count();
			} while (seconds < 0.2);
			rounds.push_back(seconds * 1e9 / static_cast<double>(n));
			chunk = std::max<uint64_t>(10, static_cast<uint64_t>(0.05 / (seconds / static_cast<double>(n))));
		}
		std::sort(rounds.begin(), rounds.end());
		return rounds[rounds.size() / 2];
	}

	int runChangedWordRows(const std::string& only)
	{
		kit::FrameOptions frames;
		frames.pctl = 0x000007;
		const kit::DspProgram program = kit::frameProgram(frames);
		if (!program.ok())
		{
			std::fprintf(stderr, "bench_board: the frame program did not build: %s\n", program.error.c_str());
			return 1;
		}
		kit::FrameOptions slowClock = frames;
		slowClock.pctl = 0x000FFF;

		constexpr uint32_t Stop = 0x000087;
		constexpr uint32_t TrapCarryClear = 0x000010;
		constexpr uint32_t MoveToR4 = 0x64F400;   // move #xxxxxx,r4: the SAISR pointer
		constexpr uint32_t Tcr = 0xFFFFB5;
		std::vector<ChangedWordRow> rows;
		rows.push_back({"working", kit::framesImage(program)});
		rows.push_back({"STOP", withWord(program, "poll", 0, Stop)});
		rows.push_back({"PCTL 000FFF", kit::framesImage(slowClock)});
		rows.push_back({"TRAPcc", withWord(program, "next1", 0, TrapCarryClear)});
		rows.push_back({"TX cleared", kit::framesImage(program), true});
		rows.push_back({"poll DFFFB3", withExtension(program, MoveToR4, 0xDFFFB3)});
		for (const ChangedWordRow& row : rows)
		{
			if (!row.image.ok())
			{
				std::fprintf(stderr, "bench_board: %s: %s\n", row.name, row.image.error.c_str());
				return 1;
			}
		}

		const Executor both[] = {{"translator", [] { return dsp56k::jitFactory(); }}, {"interpreter", &testsupport::interpreterExec}};
		std::printf("\nbench_board: the frames image with one DSP word changed; host time per machine step\n");
		std::printf("%-12s %-14s %12s %9s %12s %12s\n", "executor", "row", "ns/step", "x working", "frames/step", "frames@boot");
		for (const Executor& executor : both)
		{
			double workingNs = 0;
			for (const ChangedWordRow& row : rows)
			{
				const bool isWorking = std::string(row.name) == "working";
				if (!isWorking && !only.empty() && std::string(row.name).find(only) == std::string::npos)
					continue;
				virusc::MachineOptions options;
				options.jitFactory = executor.factory();
				virusc::Machine m(options);
				m.idleSkipEnabled = false;
				m.loadRom(row.image.bytes.data(), row.image.bytes.size());
				m.reset();
				for (int i = 0; i < 400000 && m.mcu.scon != 0x50; ++i)
					m.step();
				for (int i = 0; i < 200; ++i)
					m.step();
				if (row.clearTcrAfterBoot)
				{
					m.dspHolder().periph.write(Tcr, 0);
					for (int i = 0; i < 200; ++i)
						m.step();
				}
				if (m.mcu.scon != 0x50 || !m.dspHolder().dspRunning)
				{
					std::fprintf(stderr, "bench_board: %s on the %s: the firmware did not boot\n", row.name, executor.name);
					return 1;
				}
				const uint64_t framesAtBoot = m.framesSeen;
				const uint64_t framesBefore = m.framesSeen;
				const uint64_t stepsBefore = m.stepCount;
				const double ns = medianStepNs(m);
				const double framesPerStep = static_cast<double>(m.framesSeen - framesBefore) / static_cast<double>(m.stepCount - stepsBefore);
				if (isWorking)
					workingNs = ns;
				std::printf("%-12s %-14s %12.1f %9.2f %12.3f %12llu\n", executor.name, row.name, ns, workingNs > 0 ? ns / workingNs : 0.0, framesPerStep,
					static_cast<unsigned long long>(framesAtBoot));
				std::fflush(stdout);
			}
		}
		return 0;
	}
}

int main(int argc, char** argv)
{
	// An argument picks the lines whose executor and row name contain it.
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
	kit::FrameOptions twoTests = frames;
	twoTests.wait = kit::WaitForm::JsetPpJclrRn;
	const kit::KitImage twoTestsImage = kit::framesImage(twoTests);
	kit::FrameOptions idle = frames;
	idle.idleWindow = true;
	const kit::KitImage idleImage = kit::framesImage(idle);
	if (!framesImage.ok() || !twoTestsImage.ok() || !idleImage.ok())
	{
		std::fprintf(stderr, "bench_board: a kit image did not build: %s%s%s\n", framesImage.error.c_str(), twoTestsImage.error.c_str(),
			idleImage.error.c_str());
		return 1;
	}
	const Row rows[] = {
		stopped,
		{"frames, skip off", framesImage.bytes, std::nullopt, false, true},
		{"wait 2 tests", twoTestsImage.bytes, std::nullopt, false, true},
		{"DSP idle, skip on", idleImage.bytes, windowHash(idleImage.dsp), true, true},
	};

	std::printf("bench_board: whole board on the kit's frames firmware; real time = %.0f steps/s\n", RealTimeSteps);
	std::printf("%-12s %-18s %12s %9s %9s %12s %9s %14s\n", "executor", "row", "steps/s", "x real", "ns/step",
		"C515+LCD ns", "DSP ns", "DSP execs/step");
	for (const Row& row : rows)
	{
		if (!runRow(row, only))
			return 1;
	}
	if (!voiceRows(only))
		return 1;
	return runChangedWordRows(only);
}
