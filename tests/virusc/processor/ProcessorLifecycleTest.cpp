// The machine processor's boot thread against the message thread: destroyed,
// restarted and switched off and on while a boot runs, twenty times each at
// moments spread over the boot; and an offline block waiting for the boot
// while the message thread ends the wait or saves the state. Meant for the
// ThreadSanitizer build as well: the test reads the machine only after a join
// or after `booted` was seen set.

#include "ProcessorTestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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

namespace
{
	using Clock = std::chrono::steady_clock;

	// One block on a thread of its own, as a host's offline render calls it:
	// inside a lock standing for the shell's callback lock, which the shell
	// holds around its machine's block.
	class OfflineBlock
	{
	public:
		OfflineBlock(VirusCProcessor& p, juce::CriticalSection& shellLock, int samples) : buffer(2, samples)
		{
			juce::FloatVectorOperations::fill(buffer.getWritePointer(0), 0.25f, samples);
			juce::FloatVectorOperations::fill(buffer.getWritePointer(1), 0.25f, samples);
			midi.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 0);
			runner = std::thread([this, &p, &shellLock] {
				const juce::ScopedLock lock(shellLock);
				p.processBlock(buffer, midi);
				returnedAt = Clock::now();
				returned.store(true, std::memory_order_release);
			});
		}
		~OfflineBlock()
		{
			if (runner.joinable())
				runner.join();
		}

		// Whether the block came back within the limit; joins it when it did.
		bool comesBack(std::chrono::milliseconds limit)
		{
			const auto end = Clock::now() + limit;
			while (!returned.load(std::memory_order_acquire))
			{
				if (Clock::now() > end)
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			if (runner.joinable())
				runner.join();
			return true;
		}

		bool silent() const
		{
			return buffer.getMagnitude(0, 0, buffer.getNumSamples()) == 0.0f &&
				buffer.getMagnitude(1, 0, buffer.getNumSamples()) == 0.0f && midi.isEmpty();
		}

		juce::AudioBuffer<float> buffer;
		juce::MidiBuffer midi;
		Clock::time_point returnedAt;

	private:
		std::atomic<bool> returned{false};
		std::thread runner;
	};

	int waitingBlocks(VirusCProcessor& p)
	{
		const std::lock_guard<std::mutex> lock(p.bootWaitMutex);
		return p.offlineWaiters;
	}

	bool untilWaiting(VirusCProcessor& p)
	{
		const auto end = Clock::now() + std::chrono::seconds(30);
		while (waitingBlocks(p) == 0)
		{
			if (Clock::now() > end)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return true;
	}
}

TEST(OfflineWait, PowerOffANewStateOrTheDestructorEndItWithSilence)
{
	Runtime runtime;
	// The boot that never sees the receiver enabled lasts 2.85 million steps:
	// far longer than any of these waits.
	juce::MemoryBlock state;
	makeProcessor(receiverNeverImage())->getStateInformation(state);
	enum class End { PowerOff, NewState, Destroyed };
	struct Case { const char* what; End end; };
	const Case cases[] = {
		{"power switched off", End::PowerOff},
		{"a new state loaded", End::NewState},
		{"the processor destroyed", End::Destroyed},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		juce::CriticalSection shellLock;
		auto p = makeProcessor(receiverNeverImage());
		p->prepareToPlay(48000.0, 512);
		p->setNonRealtime(true);
		OfflineBlock block(*p, shellLock, 512);
		ASSERT_TRUE(untilWaiting(*p));

		const auto ended = Clock::now();
		switch (c.end)
		{
		case End::PowerOff: p->togglePower(); break;
		case End::NewState: p->setStateInformation(state.getData(), static_cast<int>(state.getSize())); break;
		case End::Destroyed: p.reset(); break;
		}
		ASSERT_TRUE(block.comesBack(std::chrono::seconds(10)));
		EXPECT_LT(block.returnedAt - ended, std::chrono::seconds(1));
		EXPECT_TRUE(block.silent());
		if (p)
		{
			EXPECT_EQ(waitingBlocks(*p), 0);
			EXPECT_FALSE(p->booted.load());
			EXPECT_EQ(p->thread.joinable(), c.end == End::NewState);
		}
	}
}

TEST(OfflineWait, TheStateIsSavedWhileABlockWaitsAndAsTheBootEnds)
{
	// The message thread saves over and over while the block waits and while
	// the boot ends, through both ways of the snapshot hand-off; the block
	// then plays its note on the booted machine.
	Runtime runtime;
	const auto& frames = fastFramesImage();
	ASSERT_TRUE(frames.ok()) << frames.error;
	juce::CriticalSection shellLock;
	auto p = makeProcessor(frames.bytes);
	p->prepareToPlay(48000.0, 2048);
	p->setNonRealtime(true);
	OfflineBlock block(*p, shellLock, 2048);
	int saves = 0;
	bool gotRam = false;
	for (const auto end = Clock::now() + std::chrono::minutes(3); !block.comesBack(std::chrono::milliseconds(0)) && Clock::now() < end;)
	{
		juce::MemoryBlock state;
		p->getStateInformation(state);
		++saves;
		gotRam = gotRam || state.getSize() > virusc::Machine::MemorySize;
	}
	ASSERT_TRUE(block.comesBack(std::chrono::seconds(1)));
	EXPECT_GT(saves, 0);
	EXPECT_TRUE(p->booted.load());
	ASSERT_EQ(block.midi.getNumEvents(), 1);
	const auto echo = (*block.midi.cbegin()).getMessage();
	EXPECT_TRUE(echo.isNoteOn() && echo.getNoteNumber() == 60 && echo.getVelocity() == 100);
	EXPECT_NEAR(block.buffer.getSample(0, 2047), 0.5f, 2e-5f);
	EXPECT_NEAR(block.buffer.getSample(1, 2047), -0.5f, 2e-5f);

	// Once booted, a save goes through the hand-off with no block to answer.
	juce::MemoryBlock state;
	p->getStateInformation(state);
	EXPECT_GT(state.getSize(), virusc::Machine::MemorySize);
	RecordProperty("savesDuringTheBoot", saves);
	RecordProperty("savedRamDuringTheBoot", gotRam ? 1 : 0);
}
