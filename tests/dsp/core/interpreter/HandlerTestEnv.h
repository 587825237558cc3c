#pragma once
// Test helpers for the interpreter's handlers: the interpreter fixture
// (tests/support/DspFixture.h) with shorthands for running single
// instructions, and a fake X-side block that models the host
// port's receive register: a BTST of it sees the next word and leaves it, any
// other read takes it.

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/core/interpreter/Interpreter.h"
#include "dsp/core/interpreter/InterpreterTable.h"
#include "support/DspFixture.h"
#include "support/LogCapture.h"

#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dsp56k::test
{
	class HostPortPeripherals final : public IPeripherals
	{
	public:
		static constexpr TWord HostReceive = 0xffffc6;

		struct Access
		{
			bool write;
			TWord address;
			TWord value;        // written value, or the value read
			Instruction inst;   // reading instruction (InstructionNone for writes)

			bool operator==(const Access&) const = default;
		};

		HostPortPeripherals()
		{
			static const bool s_registered = (registerPeripheralPair<HostPortPeripherals, PeripheralsNop>(), true);
			(void)s_registered;
		}

		void setDSP(DSP*) override {}

		TWord read(TWord address, Instruction inst) override
		{
			TWord value = registers[address];
			if (address == HostReceive)
			{
				value = received.empty() ? 0 : received.front();
				const bool peek = inst >= Btst_ea && inst <= Btst_D;
				if (!peek && !received.empty())
					received.pop_front();
			}
			accesses.push_back({false, address, value, inst});
			return value;
		}

		TWord* readAsPtr(TWord, Instruction) override { return nullptr; }

		void write(TWord address, TWord value) override
		{
			registers[address] = value;
			accesses.push_back({true, address, value, InstructionNone});
		}

		void reset() override {}
		void setSymbols(Disassembler&) const override {}
		void terminate() override {}

		uint64_t& nextEvent() { return mark; }
		uint32_t getDelayCycles() { return 0x4000; }

		std::map<TWord, TWord> registers;
		std::deque<TWord> received;
		std::vector<Access> accesses;
		uint64_t mark = 0;
	};

	// The interpreter fixture with shorthands for single instructions and the
	// accumulators' 56-bit values.
	class HandlerEnv : public testsupport::DspFixture
	{
	public:
		HandlerEnv() { setLogSink(&emptyLogSink); }

		using DspFixture::load;

		void load(TWord address, std::initializer_list<TWord> words)
		{
			for (TWord w : words)
				dsp.memWriteP(address++, w);
		}

		void load(TWord address, const std::vector<TWord>& words)
		{
			for (TWord w : words)
				dsp.memWriteP(address++, w);
		}

		// Places words at the address, points PC at them and runs one instruction.
		void run(TWord address, std::initializer_list<TWord> words)
		{
			load(address, words);
			regs().pc = address;
			step();
		}

		// Every peripheral access of either side, reads and writes.
		size_t peripheralAccessCount() const
		{
			return periphX.reads.size() + periphX.writes.size() + periphY.reads.size() + periphY.writes.size();
		}

		uint64_t a() const { return testsupport::accumulatorValue(dsp.regs().a); }
		uint64_t b() const { return testsupport::accumulatorValue(dsp.regs().b); }
		void setA(uint64_t v56) { regs().a = testsupport::accumulator(v56); }
		void setB(uint64_t v56) { regs().b = testsupport::accumulator(v56); }

		void setX0(TWord v) { regs().x = (regs().x & ~0xffffffull) | (v & 0xffffff); }
		void setX1(TWord v) { regs().x = (regs().x & 0xffffffull) | (uint64_t(v & 0xffffff) << 24); }
		void setY0(TWord v) { regs().y = (regs().y & ~0xffffffull) | (v & 0xffffff); }
		void setY1(TWord v) { regs().y = (regs().y & 0xffffffull) | (uint64_t(v & 0xffffff) << 24); }
		TWord x0() const { return TWord(dsp.regs().x & 0xffffff); }
		TWord x1() const { return TWord(dsp.regs().x >> 24) & 0xffffff; }

		bool flag(uint32_t bit) { return (sr() >> bit) & 1; }
		void setFlag(uint32_t bit, bool on)
		{
			dsp.updatePendingCCR();
			regs().sr = on ? (regs().sr | (1u << bit)) : (regs().sr & ~(1u << bit));
		}
	};
}
