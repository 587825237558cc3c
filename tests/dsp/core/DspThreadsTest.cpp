// Cases where a second thread talks to the core: the host side of the host
// port injects host commands while the DSP thread steps. Run them under the
// ThreadSanitizer build (label "threads").

#include "DspTestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace dsp56k;
using namespace dsp56k::test;

namespace
{
	constexpr TWord MainPc = 0x1000;

	// A core without peripherals whose main program spends 0x4000 cycles per
	// step (so every step's peripheral step is due) and whose vectors record
	// themselves.
	struct HostCommandEnv
	{
		HostCommandEnv()
		{
			env = std::make_unique<DspEnv<PeripheralsNop>>();
			DSP& dsp = env->dsp;
			setInterruptMask(dsp, 0);
			dsp.regs().pc = MainPc;
			env->jit->fallback = [this](DSP& d, TWord pc)
			{
				if (pc < 0x100)
					received.push_back(pc);
				else
					d.getCycles() += DSP::IdleStepCycles;
			};
		}

		std::unique_ptr<DspEnv<PeripheralsNop>> env;
		std::vector<TWord> received;
	};
}

TEST(DspHostCommandThreads, AMillionHostCommandsArriveOnceEachInOrder)
{
	LogCapture quiet;
	constexpr uint32_t Count = 1000000;
	HostCommandEnv h;
	h.received.reserve(Count);
	DSP& dsp = h.env->dsp;

	std::thread producer([&dsp]
	{
		for (uint32_t i = 0; i < Count; ++i)
		{
			while (!dsp.injectExternalInterrupt(i & 0xff))
				std::this_thread::yield();
		}
	});

	// The core yields whenever a step took nothing, so the producer gets on
	// even when both threads share one core.
	uint64_t steps = 0;
	while (h.received.size() < Count && steps < 200ull * Count)
	{
		const size_t before = h.received.size();
		h.env->jit->ran.clear();
		dsp.exec();
		++steps;
		if (h.received.size() == before)
			std::this_thread::yield();
	}
	producer.join();

	ASSERT_EQ(h.received.size(), Count) << "after " << steps << " steps";
	for (uint32_t i = 0; i < Count; ++i)
		ASSERT_EQ(h.received[i], i & 0xff) << "host command " << i;
	EXPECT_EQ(dsp.externalInterruptQueueSize(), 0u);
}

TEST(DspHostCommandThreads, AWaitingCoreWakesOnAHostCommandFromAnotherThread)
{
	LogCapture quiet;
	HostCommandEnv h;
	DSP& dsp = h.env->dsp;
	constexpr TWord WaitPc = 0x400;
	dsp.regs().pc = WaitPc;
	h.env->jit->code[WaitPc] = [](DSP& d) { waitAt(d, WaitPc); };

	std::atomic<uint64_t> steps{0};
	std::thread host([&]
	{
		while (steps.load() < 1000)
			std::this_thread::yield();
		while (!dsp.injectExternalInterrupt(0x22))
			std::this_thread::yield();
	});

	// Every step returns: the waiting core hands control back each round.
	uint64_t n = 0;
	while (dsp.getPC() == WaitPc && n < 100000000)
	{
		const uint64_t before = dsp.getCycles();
		dsp.exec();
		ASSERT_LE(dsp.getCycles() - before, DSP::WaitSlice);
		steps.store(++n);
	}
	host.join();

	ASSERT_EQ(dsp.getPC(), WaitPc + 1);
	dsp.exec();
	EXPECT_EQ(h.received, std::vector<TWord>{0x22});
}
