#pragma once
// Test fixture for DSP programs on the interpreter: a core on the DSP holder's
// memory layout, a recording peripheral block on each side, an a56 loader and
// a step that calls the exec hook and then the interpreter's fetch
// (DSP::interpretOne, the one every interpreter executor uses).
//
// Tests read as "load this program, run it, expect this state":
//
//   DspFixture f;
//   f.load("\torg p:0\n\tadd x0,a\ndone\n\tnop\n");
//   f.dsp.regs().x = 0x000001;
//   ASSERT_TRUE(f.runToSymbol("done"));
//
// A test of a real peripheral block hands the fixture its X and Y sides (it
// owns them, and they outlive the fixture); the recording blocks then stay
// unattached. The core has no translator attached; nothing here runs
// generated code. The fixture is single-threaded like the core.

#include "support/A56.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"
#include "dsp/core/MemoryValidator.h"
#include "dsp/core/Peripherals.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport
{
	// A peripheral block that answers reads from a register map (0 where
	// nothing was written) and records every access. The core knows it on both
	// sides and as an X side next to a null Y side (PeripheralsNop).
	class RecordingPeripherals final : public dsp56k::IPeripherals
	{
	public:
		struct Access
		{
			dsp56k::TWord address;
			dsp56k::TWord value;        // the value written or returned
			dsp56k::Instruction inst;   // the reading instruction (InstructionNone for writes)

			bool operator==(const Access&) const = default;
		};

		RecordingPeripherals();

		void setDSP(dsp56k::DSP* dsp) override { attached = dsp; }
		dsp56k::TWord read(dsp56k::TWord address, dsp56k::Instruction inst) override;
		// The words listed in directPointers; null for every other register.
		dsp56k::TWord* readAsPtr(dsp56k::TWord address, dsp56k::Instruction) override
		{
			const auto it = directPointers.find(address);
			return it == directPointers.end() ? nullptr : it->second;
		}
		void write(dsp56k::TWord address, dsp56k::TWord value) override;
		void reset() override { ++resets; }
		void setSymbols(dsp56k::Disassembler&) const override {}
		void terminate() override {}

		// The peripheral step of the core (registerPeripheralPair).
		uint64_t& nextEvent() { return mark; }
		uint32_t getDelayCycles()
		{
			++steps;
			return delay;
		}

		// Raises `vector` on the attached core from inside each of `count`
		// writes from the one numbered `write` on (1 for the first), as a
		// peripheral that answers a write with an interrupt does; vector 0
		// raises none.
		struct InterruptOnWrite
		{
			dsp56k::TWord vector = 0;
			size_t write = 1;
			size_t count = 1;
		};

		dsp56k::DSP* attached = nullptr;
		InterruptOnWrite interruptOnWrite;
		std::map<dsp56k::TWord, dsp56k::TWord> registers;
		std::map<dsp56k::TWord, dsp56k::TWord*> directPointers;
		std::vector<Access> reads;
		std::vector<Access> writes;
		int resets = 0;
		uint64_t mark = 0;
		uint32_t delay = 0x4000;
		int steps = 0;
	};

	class DspFixture
	{
	public:
		static constexpr dsp56k::TWord PSize = 0x40000;
		static constexpr dsp56k::TWord XYSize = 0x40000;
		static constexpr dsp56k::TWord BridgeAddress = 0x20000;

		explicit DspFixture(std::vector<dsp56k::MemoryMirror> mirrors = {});
		// The core on the given blocks; the pair must be known to the core
		// (registerPeripheralPair) for their step to run.
		DspFixture(dsp56k::IPeripherals& x, dsp56k::IPeripherals& y, std::vector<dsp56k::MemoryMirror> mirrors = {});

		DspFixture(const DspFixture&) = delete;
		DspFixture& operator=(const DspFixture&) = delete;

		// Assembles the source with a56 and loads its words (P through
		// DSP::memWriteP, so decoded words are dropped); reports a test failure
		// with a56's output when it does not assemble. PC is set to 0.
		const A56Program& load(const std::string& source);
		void loadProgram(const A56Program& program);

		// The address of a label of the last loaded program (a test failure and
		// 0xFFFFFFFF when it has none).
		dsp56k::TWord symbol(const std::string& name) const;

		// One instruction at PC (DSP::interpretOne: one cycle unless the
		// instruction ran others itself, the loop-end test, nothing outside P
		// memory); the exec hook runs first, as between steps of the core.
		void step()
		{
			dsp.getExecHook()(dsp);
			dsp.interpretOne();
			++steps;
		}

		// Steps until PC equals the address; false when maxSteps ran out first or
		// PC left program memory.
		bool runUntil(dsp56k::TWord pc, uint64_t maxSteps = 10'000'000);
		bool runToSymbol(const std::string& name, uint64_t maxSteps = 10'000'000) { return runUntil(symbol(name), maxSteps); }

		// Shorthands on the register block.
		dsp56k::DspRegs& regs() { return dsp.regs(); }
		dsp56k::TWord x(dsp56k::TWord address) const { return memory.get(dsp56k::MemArea_X, address); }
		dsp56k::TWord y(dsp56k::TWord address) const { return memory.get(dsp56k::MemArea_Y, address); }
		dsp56k::TWord p(dsp56k::TWord address) const { return memory.get(dsp56k::MemArea_P, address); }
		void setX(dsp56k::TWord address, dsp56k::TWord v) { memory.set(dsp56k::MemArea_X, address, v); }
		void setY(dsp56k::TWord address, dsp56k::TWord v) { memory.set(dsp56k::MemArea_Y, address, v); }

		// Registers and memory words by name, for tables of cases: "a", "b" (the
		// 56-bit values), "x", "y" (48 bits), "a0" "a1" "a2" "b0" "b1" "b2" "x0"
		// "x1" "y0" "y1", "r0".."r7", "n0".."n7", "m0".."m7" (set through
		// DSP::set_m), "sr" (deferred bits brought up to date), "omr", "pc", "la",
		// "lc", "sp", "sc", "ssh" and "ssl" (the top entry, no pop), "ep", "vba",
		// "sz", "cycles", and memory as "x:$20", "y:$1f", "p:$100".
		uint64_t get(const std::string& name);
		void set(const std::string& name, uint64_t value);

		struct Value
		{
			std::string name;
			uint64_t value;
		};

		// Sets every value in order.
		void set(const std::vector<Value>& values);

		// One test failure listing every named value that differs (expected and
		// actual side by side); true when all match.
		bool expectState(const std::vector<Value>& expected);

		// SR with the deferred condition codes brought up to date.
		dsp56k::TWord sr()
		{
			dsp.updatePendingCCR();
			return dsp.regs().sr;
		}

		dsp56k::DefaultMemoryValidator validator;
		dsp56k::Memory memory;
		RecordingPeripherals periphX;
		RecordingPeripherals periphY;
		dsp56k::DSP dsp;
		A56Program program;
		uint64_t steps = 0;

	protected:
		// The core with the translator that the factory builds, for the form
		// that steps with DSP::exec() (support/ExecDspFixture.h).
		DspFixture(const dsp56k::JitFactory& jit, std::vector<dsp56k::MemoryMirror> mirrors);
		// The same on the given peripheral blocks.
		DspFixture(dsp56k::IPeripherals& x, dsp56k::IPeripherals& y, const dsp56k::JitFactory& jit, std::vector<dsp56k::MemoryMirror> mirrors)
			: DspFixture(x, y, std::move(mirrors), jit)
		{
		}

	private:
		DspFixture(dsp56k::IPeripherals& x, dsp56k::IPeripherals& y, std::vector<dsp56k::MemoryMirror> mirrors,
		           const dsp56k::JitFactory& jit);
	};

	// 56-bit accumulator value <-> register-block container.
	constexpr int64_t accumulator(uint64_t value56) { return static_cast<int64_t>(value56 << 8); }
	constexpr uint64_t accumulatorValue(int64_t container) { return (static_cast<uint64_t>(container) >> 8) & 0x00FFFFFFFFFFFFFFull; }
}
