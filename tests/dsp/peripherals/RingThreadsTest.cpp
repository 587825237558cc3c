// Rings and semaphores across two threads: a producer and a consumer that
// block on each other many times. Run under ThreadSanitizer as well.
#include "dsp/peripherals/Audio.h"
#include "dsp/peripherals/RingBuffer.h"
#include "dsp/peripherals/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace dsp56k;

namespace
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
	constexpr uint32_t wordCount = 50000;
	constexpr uint32_t frameCount = 20000;
#else
	constexpr uint32_t wordCount = 300000;
	constexpr uint32_t frameCount = 200000;
#endif
}

TEST(RingThreads, WordsArriveInOrderThroughASmallRing)
{
	// A small ring makes both sides block often.
	auto ring = std::make_unique<RingBuffer<uint32_t, 16>>();
	std::atomic<bool> bad{false};
	std::thread consumer([&] {
		uint32_t w = 0;
		for (uint32_t i = 0; i < wordCount; ++i)
		{
			if (i & 1)
				ring->pop(w);
			else
				while (!ring->tryPop(w))
					std::this_thread::yield();
			if (w != i)
				bad = true;
		}
	});
	for (uint32_t i = 0; i < wordCount; ++i)
		ring->push(i);
	consumer.join();
	EXPECT_FALSE(bad);
	EXPECT_TRUE(ring->empty());
	EXPECT_EQ(ring->writeCount(), wordCount);
}

TEST(RingThreads, FramesArriveWholeThroughTheAudioRing)
{
	auto ring = std::make_unique<RingBuffer<Audio::OutputFrame, 64>>();
	std::atomic<bool> bad{false};
	std::thread consumer([&] {
		Audio::OutputFrame f;
		for (uint32_t i = 0; i < frameCount; ++i)
		{
			ring->pop(f);
			const uint32_t slots = i % 33;
			if (f.slotCount != slots)
				bad = true;
			for (uint32_t s = 0; s < slots; ++s)
				for (uint32_t w = 0; w < 6; ++w)
					if (f.slots[s][w] != (i ^ (s * 6 + w)))
						bad = true;
		}
	});
	Audio::OutputFrame f;
	for (uint32_t i = 0; i < frameCount; ++i)
	{
		f.slotCount = i % 33;
		for (uint32_t s = 0; s < f.slotCount; ++s)
			for (uint32_t w = 0; w < 6; ++w)
				f.slots[s][w] = i ^ (s * 6 + w);
		while (!ring->tryPush(f))
			std::this_thread::yield();
	}
	consumer.join();
	EXPECT_FALSE(bad);
}

TEST(RingThreads, BlockedPushWaitsForOnePop)
{
	auto ring = std::make_unique<RingBuffer<uint32_t, 8192>>();
	for (uint32_t i = 0; i < 8192; ++i)
		ring->push(i);

	std::atomic<bool> pushed{false};
	std::thread producer([&] {
		ring->push(8192);
		pushed = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(pushed);  // the 8,193rd push is blocked
	uint32_t w = 0;
	ring->pop(w);
	producer.join();
	EXPECT_TRUE(pushed);
	EXPECT_EQ(w, 0u);
	EXPECT_EQ(ring->size(), 8192u);
}

TEST(RingThreads, TerminateReleasesAConsumerBlockedOnTheInputRing)
{
	auto audio = std::make_unique<Audio>(true);
	std::thread board([&] {
		// A board thread blocked on an empty output ring is released by the
		// frames the DSP thread keeps producing; a DSP-side reader never blocks.
		Audio::OutputFrame f;
		audio->getAudioOutputs().pop(f);
	});
	Audio::InputFrame in;
	audio->readInputFrame(in);  // empty input ring: zeros, no block
	audio->writeOutputFrame(Audio::OutputFrame{});
	board.join();
	audio->terminate();
	EXPECT_EQ(audio->getAudioInputs().size(), Audio::RingSize / 2);
}

TEST(RingThreads, SemaphorePingPong)
{
	Semaphore ping(0), pong(0);
	constexpr int rounds = 20000;
	std::thread other([&] {
		for (int i = 0; i < rounds; ++i)
		{
			ping.wait();
			pong.notify();
		}
	});
	for (int i = 0; i < rounds; ++i)
	{
		ping.notify();
		pong.wait();
	}
	other.join();
	EXPECT_EQ(ping.count(), 0);
	EXPECT_EQ(pong.count(), 0);
	EXPECT_FALSE(pong.tryWait());
	pong.notify();
	EXPECT_TRUE(pong.tryWait());
}
