#pragma once
// The peripherals' test environment: a DSP core on the DSP holder's memory
// sizes with a DSP56362 peripheral block on the X side and the null block on
// the Y side, and a stand-in for the translator that runs a test-supplied
// function per step (nothing by default). Tests drive the peripherals
// directly: write registers, advance the core's cycle counter, run the step,
// and look at the core's pending-interrupt ring.

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/peripherals/Peripherals.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace dsp56k::test
{
	class StepJit final : public IJit
	{
	public:
		using Run = std::function<void(DSP&, TWord pc)>;

		explicit StepJit(DSP& dsp) : m_dsp(dsp) {}

		void exec(TWord pc, TJitFunc) override
		{
			if (run)
				run(m_dsp, pc);
		}
		void onModeChanged() override {}
		void checkModeChange() override {}
		void notifyProgramMemWrite(TWord address) override { pWrites.push_back(address); }

		Run run;
		std::vector<TWord> pWrites;

	private:
		DSP& m_dsp;
	};

	struct PeripheralsEnv
	{
		PeripheralsEnv()
			: memory(validator, 0x40000, 0x40000, 0x20000)
			, dsp(memory, &periph, &nop, [this](DSP& d) {
				auto j = std::make_unique<StepJit>(d);
				jit = j.get();
				return j;
			})
		{
			unmaskInterrupts();
		}

		// With I1:I0 = 3 the core folds a repeated maskable vector into one ring
		// entry; the tests count every injection, so they run unmasked.
		void unmaskInterrupts() { dsp.regs().sr &= ~(3u << SR_I0); }

		uint64_t& cycles() { return dsp.getCycles(); }
		void advance(uint64_t n) { dsp.getCycles() += n; }

		// The block's step, as the core runs it once the next-event mark is due.
		uint32_t step() { return periph.getDelayCycles(); }

		TWord read(TWord address) { return periph.read(address, Nop); }
		void write(TWord address, TWord value) { periph.write(address, value); }

		std::vector<TWord> pending() const
		{
			std::vector<TWord> v;
			for (uint32_t i = 0; i < dsp.pendingInterruptCount(); ++i)
				v.push_back(dsp.pendingInterrupt(i));
			return v;
		}
		size_t pendingCount(TWord vector) const
		{
			const auto v = pending();
			return static_cast<size_t>(std::count(v.begin(), v.end(), vector));
		}

		Esai& esai() { return periph.getEsai(); }
		HDI08& hdi() { return periph.getHDI08(); }
		EsaiClock& clock() { return periph.getEsaiClock(); }

		DefaultMemoryValidator validator;
		Memory memory;
		Peripherals56362 periph;
		PeripheralsNop nop;
		StepJit* jit = nullptr;
		DSP dsp;
	};
}
