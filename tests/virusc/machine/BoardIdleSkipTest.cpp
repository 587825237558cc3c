// The idle-loop skip: its arithmetic and its conditions on a prepared core,
// the window hash, and the whole board on the kit's idle-window frame program
// with the expected hash handed over through the machine options. A probe
// executor around the interpreter watches every DSP execution, so each jump
// of the counters is seen, counted and checked against the rules it must obey
// (only at the loop head, only from the second visit in a row, never with an
// interrupt running, pending or queued, whole passes only, never a whole pass
// past the next peripheral event).

#include "BoardTestEnv.h"

#include "KitPrograms.h"
#include "support/InterpreterExec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace virusc;
namespace kit = testsupport::kit;

namespace
{
	constexpr uint64_t kZeroWindowHash = 0xCBF7A16BC31F675Full;
	constexpr dsp56k::TWord kHead = Machine::IdleLoopHead;
	constexpr dsp56k::TWord kFirst = Machine::IdleWindowFirst;
	constexpr dsp56k::TWord kLast = Machine::IdleWindowLast;

	static_assert(kit::kIdleLoopHead == Machine::IdleLoopHead);
	static_assert(kit::kIdleWindowFirst == Machine::IdleWindowFirst);
	static_assert(kit::kIdleWindowLast == Machine::IdleWindowLast);

	bool inWindow(dsp56k::TWord pc) { return pc >= kFirst && pc <= kLast; }

	// The window's hash computed from a program's words as they will lie in
	// P memory (words of the window the program does not cover are 0).
	uint64_t windowHash(const kit::DspProgram& program)
	{
		std::array<uint32_t, kLast - kFirst + 1> window{};
		for (size_t i = 0; i < program.words.size(); ++i)
		{
			const uint32_t a = program.origin + static_cast<uint32_t>(i);
			if (inWindow(a))
				window[a - kFirst] = program.words[i];
		}
		uint64_t h = 0xCBF29CE484222325ull;
		for (uint32_t w : window)
		{
			h ^= w;
			h *= 0x100000001B3ull;
		}
		return h;
	}

	// ---- The probe executor --------------------------------------------------

	struct Probe
	{
		uint64_t execs = 0;
		uint64_t skips = 0;
		uint64_t skippedCycles = 0;
		uint64_t skippedInstructions = 0;
		uint64_t headVisits = 0;
		uint64_t headVisitsQueued = 0;   // with an interrupt queued from the host side
		uint64_t headVisitsPending = 0;  // with an interrupt in the pending ring
		uint64_t windowExits = 0;
		std::vector<std::string> faults;

		// After the last execution.
		bool have = false;
		uint64_t cycles = 0;
		uint64_t instructions = 0;
		uint64_t nextEvent = 0;
		dsp56k::TWord pc = 0;
		bool queued = false;
		bool pending = false;
		uint32_t mode = 0;

		// The pass that ended at the last head visit, when the visit before
		// it was also a head visit without leaving the window in between.
		bool visitSeen = false;
		uint64_t visitCycles = 0;
		uint64_t visitInstructions = 0;
		bool passValid = false;
		uint64_t passCycles = 0;
		uint64_t passInstructions = 0;

		void fault(const std::string& what)
		{
			if (faults.size() < 10)
				faults.push_back(what + " (skip " + std::to_string(skips) + ", cycles " + std::to_string(cycles) + ")");
		}

		void before(const dsp56k::DSP& dsp)
		{
			if (!have)
				return;
			const uint64_t c = dsp.getCycles();
			const uint64_t i = dsp.getInstructions();
			if (c != cycles || i != instructions)
			{
				++skips;
				const uint64_t dc = c - cycles;
				const uint64_t di = i - instructions;
				skippedCycles += dc;
				skippedInstructions += di;
				if (pc != kHead)
					fault("skip away from the loop head");
				if (queued)
					fault("skip with a host-side interrupt queued");
				if (pending)
					fault("skip with an interrupt pending");
				if (mode != 0)
					fault("skip while an interrupt is being processed");
				if (!passValid)
					fault("skip at the first head visit after leaving the window");
				else if (passCycles == 0 || dc % passCycles != 0 || di != dc / passCycles * passInstructions)
					fault("skip of no whole number of passes");
				else if (cycles + dc - passCycles >= nextEvent)
					fault("skip of a whole pass past the next peripheral event");
			}
			if (pc == kHead)
			{
				visitSeen = true;
				visitCycles = c;
				visitInstructions = i;
			}
		}

		void after(const dsp56k::DSP& dsp)
		{
			++execs;
			have = true;
			cycles = dsp.getCycles();
			instructions = dsp.getInstructions();
			pc = dsp.getPC();
			queued = dsp.hasQueuedExternalInterrupts();
			pending = dsp.hasPendingInterrupts();
			mode = dsp.getProcessingMode();
			nextEvent = static_cast<const dsp56k::Peripherals56362*>(dsp.getPeriph(0))->getNextEvent();

			if (!inWindow(pc))
			{
				if (visitSeen || passValid)
					++windowExits;
				visitSeen = false;
				passValid = false;
			}
			else if (pc == kHead)
			{
				++headVisits;
				headVisitsQueued += queued;
				headVisitsPending += pending;
				passValid = visitSeen;
				passCycles = cycles - visitCycles;
				passInstructions = instructions - visitInstructions;
			}
		}
	};

	class ProbeJit final : public dsp56k::IJit
	{
	public:
		ProbeJit(dsp56k::DSP& dsp, std::unique_ptr<dsp56k::IJit> inner, std::shared_ptr<Probe> probe)
			: m_dsp(dsp), m_inner(std::move(inner)), m_probe(std::move(probe))
		{
		}

		void exec(dsp56k::TWord pc, dsp56k::TJitFunc entry) override
		{
			m_probe->before(m_dsp);
			m_inner->exec(pc, entry);
			m_probe->after(m_dsp);
		}
		void onModeChanged() override { m_inner->onModeChanged(); }
		void checkModeChange() override { m_inner->checkModeChange(); }
		void notifyProgramMemWrite(dsp56k::TWord a) override { m_inner->notifyProgramMemWrite(a); }

	private:
		dsp56k::DSP& m_dsp;
		std::unique_ptr<dsp56k::IJit> m_inner;
		std::shared_ptr<Probe> m_probe;
	};

	// One probe per DSP core built.
	struct Probes
	{
		std::vector<std::shared_ptr<Probe>> all;
		Probe& last() { return *all.back(); }
	};

	dsp56k::JitFactory probeExec(const std::shared_ptr<Probes>& probes)
	{
		dsp56k::JitFactory inner = testsupport::interpreterExec();
		return [probes, inner](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> {
			auto probe = std::make_shared<Probe>();
			probes->all.push_back(probe);
			return std::make_unique<ProbeJit>(dsp, inner(dsp), probe);
		};
	}

	std::string faultsOf(const Probe& p)
	{
		std::ostringstream s;
		for (const std::string& f : p.faults)
			s << f << "\n";
		return s.str();
	}

	// ---- Kit programs ---------------------------------------------------------

	kit::FrameOptions idleOptions()
	{
		kit::FrameOptions o;
		o.pctl = 0x000007;
		o.idleWindow = true;
		return o;
	}

	// The frame program's source, edited, placed so that `poll` is the loop head.
	kit::DspProgram placedAtHead(const std::function<std::string(uint32_t origin)>& source)
	{
		const kit::DspProgram probe = kit::assembleDspProgram(source(0x2C000));
		if (!probe.ok())
			return probe;
		const uint32_t origin = kHead - (probe.symbol("poll") - 0x2C000);
		kit::DspProgram placed = kit::assembleDspProgram(source(origin));
		if (placed.ok() && placed.symbol("poll") != kHead)
			placed.error = "poll is not at the loop head";
		return placed;
	}

	std::string replaced(std::string text, const std::string& what, const std::string& with, bool last = false)
	{
		const size_t at = last ? text.rfind(what) : text.find(what);
		if (at == std::string::npos)
			return "\tthe edit's anchor is missing: " + what + "\n";  // fails to assemble
		return text.replace(at, what.size(), with);
	}

	struct IdleImage
	{
		kit::KitImage image;
		uint64_t hash = 0;  // the window's hash of image.dsp
	};

	IdleImage makeIdleImage(const kit::DspProgram& program)
	{
		IdleImage i;
		i.image = kit::framesImage(program);
		if (!program.ok() && i.image.error.empty())
			i.image.error = program.error;
		i.hash = windowHash(program);
		return i;
	}

	const IdleImage& idleImage()
	{
		static const IdleImage image = makeIdleImage(kit::frameProgram(idleOptions()));
		return image;
	}

	// One more word inside the window, after the program's last: never run.
	const IdleImage& changedWordImage()
	{
		static const IdleImage image = [] {
			kit::DspProgram p = kit::frameProgram(idleOptions());
			if (p.origin + p.words.size() <= kLast)
				p.words.push_back(0x123456);
			else
				p.error = "no room for one more word in the window";
			return makeIdleImage(p);
		}();
		return image;
	}

	// The polling pass steps R7 every time round.
	const IdleImage& r7Image()
	{
		static const IdleImage image = makeIdleImage(placedAtHead([](uint32_t origin) {
			return replaced(kit::frameProgramSource(idleOptions(), origin), "poll\tjclr\t#8,x:(r4),poll",
				"poll\tmove\t(r7)+\n\tjclr\t#8,x:(r4),poll");
		}));
		return image;
	}

	// After every slot the program calls a subroutine just past the window.
	const IdleImage& leavingImage()
	{
		static const IdleImage image = [] {
			auto source = [](uint32_t padding) {
				return [padding](uint32_t origin) {
					std::string s = replaced(kit::frameProgramSource(idleOptions(), origin), "\tjmp\tpoll\n",
						"\tjsr\toutside\n\tjmp\tpoll\n", true);
					for (uint32_t i = 0; i < padding; ++i)
						s += "\tnop\n";
					return s + "outside\trts\n";
				};
			};
			const kit::DspProgram first = placedAtHead(source(0));
			if (!first.ok())
				return makeIdleImage(first);
			const uint32_t outside = first.symbol("outside");
			kit::DspProgram p = placedAtHead(source(outside <= kLast ? kLast + 1 - outside : 0));
			if (p.ok() && p.symbol("outside") != kLast + 1)
				p.error = "the subroutine is not just past the window";
			return makeIdleImage(p);
		}();
		return image;
	}

	struct Board
	{
		std::shared_ptr<Probes> probes = std::make_shared<Probes>();
		std::unique_ptr<Machine> machine;

		Probe& probe() { return probes->last(); }
		DspHolder& holder() { return machine->dspHolder(); }
		dsp56k::DSP& core() { return *machine->dspHolder().dsp; }
	};

	// Loads and resets a machine with the probe executor and the given
	// expected hash, then steps it until its DSP runs and the C515 listens.
	Board bootBoard(const IdleImage& image, std::optional<uint64_t> hash, bool skip = true)
	{
		Board b;
		MachineOptions options;
		options.jitFactory = probeExec(b.probes);
		options.idleLoopHash = hash;
		b.machine = std::make_unique<Machine>(options);
		if (!skip)
			b.machine->idleSkipEnabled = false;
		EXPECT_TRUE(image.image.ok()) << image.image.error;
		if (!image.image.ok())
			return b;
		EXPECT_TRUE(b.machine->loadRom(image.image.bytes.data(), image.image.bytes.size()));
		b.machine->reset();
		bool booted = false;
		for (int i = 0; i < 200000 && !booted; ++i)
		{
			booted = b.machine->dspHolder().dspRunning && b.machine->mcu.scon == 0x50;
			if (!booted)
				b.machine->step();
		}
		EXPECT_TRUE(booted);
		return b;
	}

	void steps(Machine& m, int n)
	{
		for (int i = 0; i < n; ++i)
			m.step();
	}

	// ---- A prepared core -------------------------------------------------------

	// A machine without firmware whose DSP sits at the loop head of an empty
	// window (its hash is kZeroWindowHash), with the next peripheral event far
	// away. visit() sets the counters and calls the skip.
	struct Prepared
	{
		std::unique_ptr<Machine> machine;

		explicit Prepared(std::optional<uint64_t> hash = kZeroWindowHash)
		{
			MachineOptions options;
			options.idleLoopHash = hash;
			machine = std::make_unique<Machine>(options);
			core().regs().pc = kHead;
			machine->dspHolder().periph.nextEvent() = ~0ull;
		}

		dsp56k::DSP& core() { return *machine->dspHolder().dsp; }
		DspHolder& holder() { return machine->dspHolder(); }

		void visit(uint64_t cycles, uint64_t instructions, uint64_t limit)
		{
			core().getCycles() = cycles;
			core().getInstructions() = instructions;
			machine->idleSkip(limit);
		}
	};
}

// ---- The hash and the arithmetic ---------------------------------------------------

TEST(IdleSkipHash, AnEmptyWindowHashesToTheFnvValueAndEachWordCounts)
{
	Machine m;
	EXPECT_EQ(m.hashIdleLoop(), kZeroWindowHash);
	EXPECT_EQ(Machine::IdleWindowLast - Machine::IdleWindowFirst + 1, 33u);

	// Every word of the window, and only those, changes the hash; order counts.
	const uint64_t empty = m.hashIdleLoop();
	for (dsp56k::TWord a : {kFirst - 1, kFirst, kHead, kLast, kLast + 1})
	{
		m.dspHolder().dsp->memWriteP(a, 1);
		EXPECT_EQ(m.hashIdleLoop() != empty, inWindow(a)) << std::hex << a;
		m.dspHolder().dsp->memWriteP(a, 0);
	}
	m.dspHolder().dsp->memWriteP(kFirst, 1);
	m.dspHolder().dsp->memWriteP(kFirst + 1, 2);
	const uint64_t oneTwo = m.hashIdleLoop();
	m.dspHolder().dsp->memWriteP(kFirst, 2);
	m.dspHolder().dsp->memWriteP(kFirst + 1, 1);
	EXPECT_NE(m.hashIdleLoop(), oneTwo);
}

TEST(IdleSkipHash, TheSupportedFirmwaresHashIsNotKnown)
{
	EXPECT_FALSE(Machine::SupportedIdleLoopHash.has_value());
	EXPECT_FALSE(MachineOptions{}.idleLoopHash.has_value());
}

TEST(IdleSkipArithmetic, WholePassesToTheFirstBoundaryAtOrBeyondTheLimit)
{
	struct Case
	{
		const char* name;
		uint64_t firstCycles, cycles;  // visits: previous and current
		uint64_t budgetEnd, nextEvent;
		uint64_t expectCycles;
	};
	const Case cases[] = {
		{"a pass of 100, limit 1,451: five passes", 900, 1000, 1451, ~0ull, 1500},
		{"the next event is the limit", 900, 1000, 5000, 1451, 1500},
		{"limit on a boundary", 900, 1000, 1500, ~0ull, 1500},
		{"limit one past a boundary", 900, 1000, 1501, ~0ull, 1600},
		{"limit just over one pass ahead", 900, 1000, 1101, ~0ull, 1200},
		{"limit exactly one pass ahead: no skip", 900, 1000, 1100, ~0ull, 1000},
		{"limit less than one pass ahead: no skip", 900, 1000, 1050, ~0ull, 1000},
		{"limit behind: no skip", 900, 1000, 900, ~0ull, 1000},
		{"a pass of no cycles: no skip", 1000, 1000, 5000, ~0ull, 1000},
		{"a pass of one cycle", 999, 1000, 1451, ~0ull, 1451},
	};
	for (const Case& c : cases)
	{
		Prepared p;
		p.holder().periph.nextEvent() = c.nextEvent;
		const uint64_t firstInstructions = c.firstCycles * 3;
		p.visit(c.firstCycles, firstInstructions, c.budgetEnd);
		EXPECT_EQ(p.core().getCycles(), c.firstCycles) << c.name << ": the first visit only records";

		const uint64_t q = 7;  // instructions of one pass
		const uint64_t instructions = firstInstructions + q;
		p.visit(c.cycles, instructions, c.budgetEnd);
		const uint64_t pass = c.cycles - c.firstCycles;
		const uint64_t n = pass ? (c.expectCycles - c.cycles) / pass : 0;
		EXPECT_EQ(p.core().getCycles(), c.expectCycles) << c.name;
		EXPECT_EQ(p.core().getInstructions(), instructions + n * q) << c.name;
		EXPECT_EQ(p.holder().idleCycles, c.expectCycles) << c.name;
		EXPECT_EQ(p.holder().idleInstructions, instructions + n * q) << c.name;
		EXPECT_TRUE(p.holder().idleSnapshotValid) << c.name;
		EXPECT_EQ(p.holder().idleLoopKnown, 1) << c.name;
	}
}

TEST(IdleSkipArithmetic, AnythingThatMayHappenStopsTheSkipAndThatVisitRecords)
{
	struct Case
	{
		const char* name;
		std::function<void(Prepared&)> change;
		bool recordsForNext;  // the next unchanged visit skips again
	};
	const auto mem = [](Prepared& p, dsp56k::EMemArea area, dsp56k::TWord a) { p.core().memWrite(area, a, p.holder().memory->get(area, a) ^ 1); };
	const Case cases[] = {
		{"R7", [](Prepared& p) { p.core().regs().r[7] ^= 1; }, true},
		{"M7", [](Prepared& p) { p.core().regs().m[7] ^= 1; }, true},
		{"SR", [](Prepared& p) { p.core().regs().sr ^= 1; }, true},
		{"OMR", [](Prepared& p) { p.core().regs().omr ^= 1; }, true},
		{"SP", [](Prepared& p) { p.core().regs().sp ^= 1; }, true},
		{"SC", [](Prepared& p) { p.core().regs().sc ^= 1; }, true},
		{"Y:$2C082", [&](Prepared& p) { mem(p, dsp56k::MemArea_Y, Machine::IdleStateWordA); }, true},
		{"Y:$2C084", [&](Prepared& p) { mem(p, dsp56k::MemArea_Y, Machine::IdleStateWordB); }, true},
		{"an interrupt pending", [](Prepared& p) { p.core().injectInterrupt(0x24); }, false},
		{"an interrupt queued from the host side", [](Prepared& p) { p.core().injectExternalInterrupt(0x24); }, false},
		{"a fast interrupt just done", [](Prepared& p) { p.core().coreBlock().processingMode = dsp56k::ProcessingMode_FastInterruptDone; }, false},
		{"a fast interrupt running", [](Prepared& p) { p.core().coreBlock().processingMode = dsp56k::ProcessingMode_FastInterrupt; }, false},
		{"a long interrupt running", [](Prepared& p) { p.core().coreBlock().processingMode = dsp56k::ProcessingMode_LongInterrupt; }, false},
	};
	for (const Case& c : cases)
	{
		Prepared p;
		p.visit(900, 0, 100000);
		c.change(p);
		p.visit(1000, 0, 100000);
		EXPECT_EQ(p.core().getCycles(), 1000u) << c.name;
		EXPECT_EQ(p.holder().idleCycles, 1000u) << c.name << ": the visit records";
		p.visit(1100, 0, 100000);
		EXPECT_EQ(p.core().getCycles() > 1100, c.recordsForNext) << c.name;
	}
}

TEST(IdleSkipArithmetic, OnlyTheLoopHeadOfTheKnownWindowSkips)
{
	{
		// A window word differs from the one the hash was taken of.
		Prepared p;
		p.core().memWriteP(kLast, 0x0C0000);
		p.visit(900, 0, 100000);
		p.visit(1000, 0, 100000);
		EXPECT_EQ(p.core().getCycles(), 1000u);
		EXPECT_EQ(p.holder().idleLoopKnown, 0);
		EXPECT_FALSE(p.holder().idleSnapshotValid);
	}
	{
		// The not-known constant.
		Prepared p(std::nullopt);
		p.visit(900, 0, 100000);
		p.visit(1000, 0, 100000);
		EXPECT_EQ(p.core().getCycles(), 1000u);
		EXPECT_EQ(p.holder().idleLoopKnown, 0);
	}
	{
		// The window is tested once per DSP: changing it later changes nothing,
		// a new DSP tests again.
		Prepared p;
		p.visit(900, 0, 100000);
		p.core().memWriteP(kLast, 0x0C0000);
		p.visit(1000, 0, 100000);
		EXPECT_EQ(p.core().getCycles(), 100000u);
		p.machine->rebuildDsp();
		EXPECT_EQ(p.holder().idleLoopKnown, -1);
		EXPECT_FALSE(p.holder().idleSnapshotValid);
	}
	{
		// Inside the window but off the head nothing changes; outside it the
		// snapshot goes, and the first head visit after that only records.
		Prepared p;
		p.visit(900, 0, 100000);
		p.core().regs().pc = kHead + 1;
		p.visit(950, 0, 100000);
		EXPECT_EQ(p.core().getCycles(), 950u);
		EXPECT_EQ(p.holder().idleCycles, 900u);
		EXPECT_TRUE(p.holder().idleSnapshotValid);
		p.core().regs().pc = kHead;
		p.visit(1000, 0, 100000);
		EXPECT_EQ(p.core().getCycles(), 100000u);

		for (dsp56k::TWord outside : {kFirst - 1, kLast + 1, dsp56k::TWord(0)})
		{
			p.core().regs().pc = outside;
			p.visit(200000, 0, 300000);
			EXPECT_FALSE(p.holder().idleSnapshotValid) << std::hex << outside;
			p.core().regs().pc = kHead;
			p.visit(200100, 0, 300000);
			EXPECT_EQ(p.core().getCycles(), 200100u) << std::hex << outside << ": only records";
			p.visit(200200, 0, 300000);
			EXPECT_EQ(p.core().getCycles(), 300000u) << std::hex << outside << ": then skips";
		}
	}
}

// ---- Through the board ---------------------------------------------------------------

TEST(IdleSkipBoard, TheIdleWindowProgramSkipsByTheRules)
{
	ASSERT_TRUE(idleImage().image.ok()) << idleImage().image.error;
	Board b = bootBoard(idleImage(), idleImage().hash);
	ASSERT_TRUE(b.machine);
	const uint64_t frames = b.machine->framesSeen;
	steps(*b.machine, 2000);

	Probe& p = b.probe();
	EXPECT_EQ(b.holder().idleLoopKnown, 1);
	EXPECT_TRUE(p.faults.empty()) << faultsOf(p);
	EXPECT_GT(p.skips, 1000u);
	// Every cycle is an instruction run or a skipped one.
	EXPECT_EQ(b.core().getCycles(), p.execs + p.skippedCycles);
	EXPECT_GT(p.skippedCycles, 20 * p.execs);
	// One frame per step, as without the skip.
	EXPECT_EQ(b.machine->framesSeen - frames, 2000u);
}

TEST(IdleSkipBoard, NothingIsSkippedWhereTheStateMayChange)
{
	struct Case
	{
		const char* name;
		const IdleImage& (*image)();
		enum { IdleProgramsHash, OwnHash, NoHash } hash;
		int known;
		std::function<void(Board&)> afterBoot;
	};
	const Case cases[] = {
		{"a window word changed", &changedWordImage, Case::IdleProgramsHash, 0, {}},
		{"R7 changed every pass", &r7Image, Case::OwnHash, 1, {}},
		{"the not-known constant", &idleImage, Case::NoHash, 0, {}},
		{"a pending interrupt", &idleImage, Case::OwnHash, 1, [](Board& b) { b.core().injectInterrupt(0x24); }},
	};
	for (const Case& c : cases)
	{
		const IdleImage& image = c.image();
		ASSERT_TRUE(image.image.ok()) << c.name << ": " << image.image.error;
		const std::optional<uint64_t> hash = c.hash == Case::IdleProgramsHash ? std::optional<uint64_t>(idleImage().hash)
			: c.hash == Case::OwnHash ? std::optional<uint64_t>(image.hash) : std::nullopt;
		Board b = bootBoard(image, hash);
		ASSERT_TRUE(b.machine) << c.name;
		if (c.afterBoot)
		{
			steps(*b.machine, 20);
			EXPECT_GT(b.probe().skips, 0u) << c.name << ": skipping before";
			c.afterBoot(b);
		}
		const uint64_t skipsBefore = b.probe().skips;
		steps(*b.machine, 50);
		EXPECT_EQ(b.probe().skips, skipsBefore) << c.name;
		EXPECT_GT(b.probe().headVisits, 1000u) << c.name << ": the DSP polls at the head";
		EXPECT_EQ(b.holder().idleLoopKnown, c.known) << c.name;
		EXPECT_TRUE(b.probe().faults.empty()) << c.name << "\n" << faultsOf(b.probe());
	}
}

TEST(IdleSkipBoard, TheEnvironmentSwitchTurnsTheSkipOffForMachinesBuiltWithIt)
{
	ASSERT_TRUE(idleImage().image.ok()) << idleImage().image.error;
	ASSERT_EQ(setenv("VIRUSC_NO_IDLE_SKIP", "1", 1), 0);
	Board off = bootBoard(idleImage(), idleImage().hash);
	unsetenv("VIRUSC_NO_IDLE_SKIP");
	ASSERT_TRUE(off.machine);
	EXPECT_FALSE(off.machine->idleSkipEnabled);
	steps(*off.machine, 50);
	EXPECT_EQ(off.probe().skips, 0u);
	EXPECT_EQ(off.holder().idleLoopKnown, -1);

	Board on = bootBoard(idleImage(), idleImage().hash);
	EXPECT_TRUE(on.machine->idleSkipEnabled);
	steps(*on.machine, 50);
	EXPECT_GT(on.probe().skips, 0u);
}

TEST(IdleSkipBoard, AHostSideInterruptWaitsForNoSkip)
{
	// Before every step a host-side interrupt (a pseudo-vector that does
	// nothing) is queued: the DSP polls until its next peripheral event moves
	// it into the pending ring and serves it, and only then skips again.
	ASSERT_TRUE(idleImage().image.ok()) << idleImage().image.error;
	Board b = bootBoard(idleImage(), idleImage().hash);
	ASSERT_TRUE(b.machine);
	uint64_t served = 0;
	const dsp56k::TWord vector = b.core().registerInterruptFunc([&] { ++served; });
	for (int i = 0; i < 100; ++i)
	{
		ASSERT_TRUE(b.core().injectExternalInterrupt(vector));
		b.machine->step();
	}
	EXPECT_GT(served, 90u);
	EXPECT_GT(b.probe().headVisitsQueued, 100u);
	EXPECT_GT(b.probe().skips, 100u);
	EXPECT_TRUE(b.probe().faults.empty()) << faultsOf(b.probe());
}

TEST(IdleSkipBoard, LeavingTheWindowDropsTheSnapshot)
{
	const IdleImage& image = leavingImage();
	ASSERT_TRUE(image.image.ok()) << image.image.error;
	Board b = bootBoard(image, image.hash);
	ASSERT_TRUE(b.machine);
	steps(*b.machine, 200);
	EXPECT_EQ(b.holder().idleLoopKnown, 1);
	EXPECT_GT(b.probe().windowExits, 300u);
	EXPECT_GT(b.probe().skips, 300u);
	// Among the faults: a skip at the first head visit after an exit.
	EXPECT_TRUE(b.probe().faults.empty()) << faultsOf(b.probe());
}

TEST(IdleSkipBoard, TwentyThousandStepsWithAndWithoutTheSkipAreIdentical)
{
	ASSERT_TRUE(idleImage().image.ok()) << idleImage().image.error;
	Board on = bootBoard(idleImage(), idleImage().hash);
	Board off = bootBoard(idleImage(), idleImage().hash, false);
	ASSERT_TRUE(on.machine && off.machine);
	ASSERT_EQ(on.machine->stepCount, off.machine->stepCount);

	bool toneOn = false;
	float lowest = 0, highest = 0;
	for (int s = 0; s < 20000; ++s)
	{
		// Inputs that change every step come back on outputs 2 and 3; notes
		// switch the tone on outputs 0 and 1.
		const float in0 = static_cast<float>(std::sin(s * 0.01));
		const float in1 = static_cast<float>(s % 97) / 97.0f - 0.5f;
		for (Board* b : {&on, &off})
		{
			b->machine->inputs[0] = in0;
			b->machine->inputs[1] = in1;
			if (s == 3000 || s == 15000)
				for (uint8_t byte : {0x90, 0x40, 0x50})
					b->machine->midiIn.push_back(byte);
			if (s == 9000)
				for (uint8_t byte : {0x80, 0x40, 0x00})
					b->machine->midiIn.push_back(byte);
			b->machine->step();
		}
		for (int o = 0; o < 6; ++o)
			ASSERT_EQ(on.machine->outputs[o], off.machine->outputs[o]) << "step " << s << " output " << o;
		toneOn = toneOn || on.machine->outputs[0] == 0.5f;
		lowest = std::min(lowest, on.machine->outputs[2]);
		highest = std::max(highest, on.machine->outputs[2]);
	}
	// The run saw the tone and the inputs coming back.
	EXPECT_TRUE(toneOn);
	EXPECT_LT(lowest, -0.9f);
	EXPECT_GT(highest, 0.9f);
	EXPECT_EQ(on.machine->framesSeen, off.machine->framesSeen);
	EXPECT_GT(on.probe().skips, 20000u);
	EXPECT_EQ(off.probe().skips, 0u);
	EXPECT_LT(on.probe().execs * 10, off.probe().execs);
	EXPECT_TRUE(on.probe().faults.empty()) << faultsOf(on.probe());

	// Memory.
	const dsp56k::Memory& ma = *on.holder().memory;
	const dsp56k::Memory& mb = *off.holder().memory;
	for (dsp56k::EMemArea area : {dsp56k::MemArea_X, dsp56k::MemArea_Y, dsp56k::MemArea_P})
	{
		const dsp56k::TWord size = area == dsp56k::MemArea_P ? DspHolder::PSize : DspHolder::XYSize;
		dsp56k::TWord differ = 0;
		for (dsp56k::TWord a = 0; a < size; ++a)
			differ += ma.get(area, a) != mb.get(area, a);
		EXPECT_EQ(differ, 0u) << "memory area " << area;
	}

	// Registers, all but the two counters.
	const dsp56k::DspRegs& ra = on.core().regs();
	const dsp56k::DspRegs& rb = off.core().regs();
	EXPECT_EQ(ra.x, rb.x);
	EXPECT_EQ(ra.y, rb.y);
	EXPECT_EQ(ra.a, rb.a);
	EXPECT_EQ(ra.b, rb.b);
	for (int i = 0; i < 8; ++i)
	{
		EXPECT_EQ(ra.r[i], rb.r[i]) << i;
		EXPECT_EQ(ra.n[i], rb.n[i]) << i;
		EXPECT_EQ(ra.m[i], rb.m[i]) << i;
		EXPECT_EQ(ra.moduloMask[i], rb.moduloMask[i]) << i;
		EXPECT_EQ(ra.modulo[i], rb.modulo[i]) << i;
	}
	EXPECT_EQ(ra.sr, rb.sr);
	EXPECT_EQ(ra.omr, rb.omr);
	EXPECT_EQ(ra.pc, rb.pc);
	EXPECT_EQ(ra.la, rb.la);
	EXPECT_EQ(ra.lc, rb.lc);
	EXPECT_EQ(ra.sp, rb.sp);
	EXPECT_EQ(ra.sc, rb.sc);
	for (int i = 0; i < 16; ++i)
		EXPECT_EQ(ra.ss[i], rb.ss[i]) << i;
	EXPECT_EQ(ra.sz, rb.sz);
	EXPECT_EQ(ra.vba, rb.vba);
	EXPECT_EQ(ra.ep, rb.ep);
	EXPECT_EQ(on.core().coreBlock().ccrPending, off.core().coreBlock().ccrPending);
	EXPECT_EQ(on.core().coreBlock().ccrPendingResult, off.core().coreBlock().ccrPendingResult);
	EXPECT_EQ(on.core().getProcessingMode(), off.core().getProcessingMode());
}
