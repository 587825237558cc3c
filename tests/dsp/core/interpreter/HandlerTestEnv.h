#pragma once
// Test helpers for the interpreter's handlers: the interpreter fixture
// (tests/support/DspFixture.h) with shorthands for running single
// instructions, and a fake X-side block that models only the host port's
// receive register: a BTST of it sees the next word and leaves it, any other
// read takes it.

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/core/interpreter/Interpreter.h"
#include "dsp/core/interpreter/InterpreterTable.h"
#include "support/DspFixture.h"
#include "support/LogCapture.h"

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace dsp56k::test
{
	class HostPortPeripherals final : public IPeripherals
	{
	public:
		static constexpr TWord HostReceive = 0xffffc6;

		HostPortPeripherals()
		{
			static const bool s_registered = (registerPeripheralPair<HostPortPeripherals, PeripheralsNop>(), true);
			(void)s_registered;
		}

		void setDSP(DSP*) override {}

		TWord read(TWord address, Instruction inst) override
		{
			if (address != HostReceive || received.empty())
				return 0;
			const TWord value = received.front();
			const bool peek = inst >= Btst_ea && inst <= Btst_D;
			if (!peek)
				received.pop_front();
			return value;
		}

		TWord* readAsPtr(TWord, Instruction) override { return nullptr; }
		void write(TWord, TWord) override {}
		void reset() override {}
		void setSymbols(Disassembler&) const override {}
		void terminate() override {}

		uint64_t& nextEvent() { return mark; }
		uint32_t getDelayCycles() { return 0x4000; }

		std::deque<TWord> received;
		uint64_t mark = 0;
	};

	// The interpreter fixture with shorthands for single instructions and the
	// status flags; registers go through the fixture's named get/set.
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

		bool flag(uint32_t bit) { return (sr() >> bit) & 1; }
		void setFlag(uint32_t bit, bool on)
		{
			dsp.updatePendingCCR();
			regs().sr = on ? (regs().sr | (1u << bit)) : (regs().sr & ~(1u << bit));
		}
	};
}
