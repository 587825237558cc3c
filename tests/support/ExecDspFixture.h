#pragma once
// The DSP test fixture's second form: the same core, memory and recording
// peripheral blocks as DspFixture, with a translator from the given factory
// attached, and stepping the way the board does, with DSP::exec() (the exec
// hook, then one run of the code at PC through the translator). The
// counters are whatever that translator counts. Single-threaded like the
// core.
//
//   ExecDspFixture f(testsupport::interpreterExec());
//   f.load(source);
//   ASSERT_TRUE(f.runToSymbol("done"));

#include "support/DspFixture.h"

namespace testsupport
{
	class ExecDspFixture : public DspFixture
	{
	public:
		explicit ExecDspFixture(const dsp56k::JitFactory& jit, std::vector<dsp56k::MemoryMirror> mirrors = {})
			: DspFixture(jit, std::move(mirrors))
		{
		}

		// The core on the given peripheral blocks (they outlive the fixture).
		ExecDspFixture(dsp56k::IPeripherals& x, dsp56k::IPeripherals& y, const dsp56k::JitFactory& jit, std::vector<dsp56k::MemoryMirror> mirrors = {})
			: DspFixture(x, y, jit, std::move(mirrors))
		{
		}

		// One step of the core: DSP::exec().
		void step()
		{
			dsp.exec();
			++steps;
		}

		// Steps until PC equals the address; false when maxSteps ran out first or
		// PC left program memory.
		bool runUntil(dsp56k::TWord pc, uint64_t maxSteps = 10'000'000)
		{
			const size_t words = dsp.decodeCache().size();
			for (uint64_t i = 0; i < maxSteps; ++i)
			{
				const dsp56k::TWord at = dsp.regs().pc;
				if (at == pc)
					return true;
				if (at >= words)
					return false;
				step();
			}
			return dsp.regs().pc == pc;
		}
		bool runToSymbol(const std::string& name, uint64_t maxSteps = 10'000'000) { return runUntil(symbol(name), maxSteps); }
	};
}
