#pragma once
// A peripheral block for the counter tests: it answers every read with its
// address and notes both counters of the core at the read, counted from the
// origins the test sets (a read before the core is attached notes ~0).

#include "dsp/core/Dsp.h"
#include "dsp/core/Peripherals.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace jittest
{
	class CounterRecorder final : public dsp56k::IPeripherals
	{
	public:
		void setDSP(dsp56k::DSP* dsp) override { m_dsp = dsp; }
		dsp56k::TWord read(dsp56k::TWord address, dsp56k::Instruction) override
		{
			if (m_dsp)
				seen.emplace_back(m_dsp->getCycles() - cyclesOrigin, m_dsp->getInstructions() - instructionsOrigin);
			else
				seen.emplace_back(~0ull, ~0ull);
			return address & 0xFFFFFF;
		}
		dsp56k::TWord* readAsPtr(dsp56k::TWord, dsp56k::Instruction) override { return nullptr; }
		void write(dsp56k::TWord, dsp56k::TWord) override {}
		void reset() override {}
		void setSymbols(dsp56k::Disassembler&) const override {}
		void terminate() override {}

		// The cycle counts alone, read by read.
		std::vector<uint64_t> cycles() const
		{
			std::vector<uint64_t> c;
			for (const auto& s : seen)
				c.push_back(s.first);
			return c;
		}

		std::vector<std::pair<uint64_t, uint64_t>> seen;  // (cycles, instructions) at each read
		uint64_t cyclesOrigin = 0;
		uint64_t instructionsOrigin = 0;

	private:
		dsp56k::DSP* m_dsp = nullptr;
	};
}
