#pragma once
// The DSP test environment: a core on the DSP holder's memory layout, a
// recording X-side peripheral block (the one of tests/support/DspFixture.h), a
// null Y side, and a scripted stand-in for the translator. Until the translator exists, "code" at a P address is a
// C++ function that does to the core what generated code would (a fast
// interrupt's body, a subroutine call from a vector, RTI, WAIT); the stand-in
// records every address it was asked to run.

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "support/DspFixture.h"
#include "support/LogCapture.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dsp56k::test
{
	using testsupport::LogCapture;
	using testsupport::RecordingPeripherals;

	class ScriptedJit final : public IJit
	{
	public:
		using Code = std::function<void(DSP&)>;

		explicit ScriptedJit(DSP& dsp) : m_dsp(dsp) {}

		void exec(TWord pc, TJitFunc) override
		{
			ran.push_back(pc);
			const auto it = code.find(pc);
			if (it != code.end())
				it->second(m_dsp);
			else if (fallback)
				fallback(m_dsp, pc);
		}
		void onModeChanged() override { ++modeChanges; }
		void checkModeChange() override { ++modeChecks; }
		void notifyProgramMemWrite(TWord address) override { pWrites.push_back(address); }

		std::map<TWord, Code> code;
		std::function<void(DSP&, TWord)> fallback;
		std::vector<TWord> ran;
		std::vector<TWord> pWrites;
		int modeChanges = 0;
		int modeChecks = 0;

	private:
		DSP& m_dsp;
	};

	// What generated code does for a subroutine call inside a vector's code:
	// push PC (the interrupted program's) and SR, turn the interrupt long.
	inline void callFromVector(DSP& dsp, TWord target)
	{
		DspRegs& r = dsp.regs();
		r.sp = (r.sp + 1) & 0xf;
		++r.sc;
		r.ss[r.sp] = (uint64_t(r.pc) << 24) | r.sr;
		r.pc = target;
		dsp.coreBlock().processingMode = ProcessingMode_LongInterrupt;
		dsp.coreBlock().execHook = &DSP::execNothing;
	}

	// What generated code does for RTI.
	inline void returnFromInterrupt(DSP& dsp)
	{
		DspRegs& r = dsp.regs();
		const uint64_t top = r.ss[r.sp & 0xf];
		r.pc = TWord(top >> 24) & 0xffffff;
		r.sr = TWord(top) & 0xffffff;
		r.sp = (r.sp - 1) & 0xf;
		--r.sc;
		dsp.coreBlock().ccrPending = 0;
		dsp.coreBlock().processingMode = ProcessingMode_FastInterruptDone;
		dsp.coreBlock().execHook = &DSP::execInterruptDone;
	}

	// A WAIT at the address, as the interpreter (or generated code) calls it.
	inline void waitAt(DSP& dsp, TWord address)
	{
		dsp.setCurrentInstruction(address, 0, 1);
		dsp.regs().pc = address + 1;
		DSP::op_Wait(dsp, 0x000086);
	}

	inline void setInterruptMask(DSP& dsp, uint32_t mask)
	{
		dsp.regs().sr = (dsp.regs().sr & ~(3u << SR_I0)) | ((mask & 3) << SR_I0);
	}

	// A core with the DSP holder's memory sizes; X side recording or null.
	template <typename TX>
	struct DspEnv
	{
		explicit DspEnv(std::vector<MemoryMirror> mirrors = {})
			: memory(validator, 0x40000, 0x40000, 0x20000, nullptr, std::move(mirrors))
			, dsp(memory, &x, &y, [this](DSP& d) { auto j = std::make_unique<ScriptedJit>(d); jit = j.get(); return j; })
		{
		}

		DefaultMemoryValidator validator;
		Memory memory;
		TX x;
		PeripheralsNop y;
		ScriptedJit* jit = nullptr;
		DSP dsp;
	};
}
