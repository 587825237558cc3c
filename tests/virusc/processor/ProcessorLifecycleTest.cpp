// The machine processor's boot thread against the message thread: destroyed,
// restarted and switched off and on while a boot runs, twenty times each at
// moments spread over the boot. Meant for the ThreadSanitizer build as well:
// the test reads the machine only after a join or after `booted` was seen set.

#include "ProcessorTestEnv.h"

#include <gtest/gtest.h>

#include <thread>

using namespace proctest;

namespace
{
	constexpr int Rounds = 20;
	// 1 + 23,437 steps before the warm-up, 39,843 in all, for this image.
	constexpr uint64_t WarmUpFirstStep = 23438;
	constexpr uint64_t BootSteps = 39843;

	class Lifecycle : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// Whole boots, to spread the interruptions over their length, and
			// the threads that stay without a processor.
			auto p = makeProcessor(receiverAtOnceImage());
			ASSERT_TRUE(waitBooted(*p));
			bootTime = std::chrono::hours(1);
			for (int i = 0; i < 3; ++i)
			{
				const auto start = std::chrono::steady_clock::now();
				p->startMachine({}, {});
				while (!p->booted.load(std::memory_order_acquire))
					std::this_thread::yield();
				bootTime = std::min(bootTime, std::chrono::steady_clock::now() - start);
			}
			p.reset();
			baselineThreads = threadCount();
		}

		// A processor whose boot began just now.
		std::unique_ptr<VirusCProcessor> freshBoot() const
		{
			auto p = makeProcessor(receiverAtOnceImage());
			p->startMachine({}, {});
			return p;
		}

		// Waits the given part of a boot's length.
		void wait(double part) const
		{
			const auto end = std::chrono::steady_clock::now() +
				std::chrono::duration_cast<std::chrono::steady_clock::duration>(bootTime * part);
			while (std::chrono::steady_clock::now() < end)
				std::this_thread::yield();
		}

		// Round i waits from a third of the boot to its end: most land in the
		// warm-up, which is the last 41 % of the steps.
		void wait(int round) const { wait(0.35 + 0.65 * round / Rounds); }

		Runtime runtime;
		std::chrono::steady_clock::duration bootTime{};
		int baselineThreads = 0;
	};
}

TEST_F(Lifecycle, DestroyedDuringTheBoot)
{
	for (int round = 0; round < Rounds; ++round)
	{
		SCOPED_TRACE(round);
		auto p = freshBoot();
		wait(round);
		p.reset();
		EXPECT_EQ(threadCount(), baselineThreads);
	}
}

TEST_F(Lifecycle, RestartDuringTheBootLetsOnlyTheNewBootFinish)
{
	int interrupted = 0;
	for (int round = 0; round < Rounds; ++round)
	{
		SCOPED_TRACE(round);
		auto p = freshBoot();
		wait(round);
		const bool finished = p->booted.load(std::memory_order_acquire);
		p->startMachine({}, {});
		EXPECT_FALSE(p->booted.load(std::memory_order_acquire));
		ASSERT_TRUE(waitBooted(*p));
		EXPECT_EQ(p->machine->stepCount, BootSteps);
		interrupted += finished ? 0 : 1;
		p.reset();
		EXPECT_EQ(threadCount(), baselineThreads);
	}
	EXPECT_GT(interrupted, 0);
}

TEST_F(Lifecycle, PowerOffAndOnDuringTheBoot)
{
	// The wait follows where the last stop landed, towards the warm-up, as
	// boots take their time unevenly (most of all under a sanitizer).
	int stoppedInWarmUp = 0;
	double part = 0.75;
	for (int round = 0; round < Rounds; ++round)
	{
		SCOPED_TRACE(round);
		auto p = freshBoot();
		wait(part);
		p->togglePower();
		EXPECT_FALSE(p->booted.load());
		EXPECT_FALSE(p->thread.joinable());
		// The join makes the stopped boot's steps visible here.
		const uint64_t steps = p->machine->stepCount;
		EXPECT_LE(steps, BootSteps);
		if (steps >= WarmUpFirstStep && steps < BootSteps)
		{
			// Stopped inside the warm-up, between two of its steps: the boot
			// kept its start images and never counted as booted.
			++stoppedInWarmUp;
			EXPECT_TRUE(p->keptRam.empty());
			EXPECT_TRUE(p->keptFlash.empty());
		}
		else
			part *= steps < WarmUpFirstStep ? 1.2 : 0.8;
		p->togglePower();
		ASSERT_TRUE(waitBooted(*p));
		EXPECT_EQ(p->machine->stepCount, BootSteps);
		p.reset();
		EXPECT_EQ(threadCount(), baselineThreads);
	}
	// Where the stops land depends on the host's timing (a sanitizer makes the
	// machine's construction dominate); the boot tests stop inside the warm-up
	// on purpose.
	RecordProperty("stoppedInWarmUp", stoppedInWarmUp);
}
