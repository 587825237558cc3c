// Rings and frames on one thread: capacity, counting past the capacity, the
// copy rules of frames, and the ESAI's never-blocking side of the audio rings.
#include "dsp/peripherals/Audio.h"
#include "dsp/peripherals/RingBuffer.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace dsp56k;

using WordRing = RingBuffer<uint32_t, 8192>;

TEST(RingBuffer, TakesCapacityWordsThenRefusesWithoutBlocking)
{
	auto ring = std::make_unique<WordRing>();
	for (uint32_t i = 0; i < 8192; ++i)
		ASSERT_TRUE(ring->tryPush(i)) << i;
	EXPECT_TRUE(ring->full());
	// The first 8,192 pushes all fit, so every slot holds data and none is given up to tell a full
	// ring from an empty one.
	EXPECT_FALSE(ring->tryPush(8192));
	EXPECT_EQ(ring->size(), 8192u);

	uint32_t w = 0;
	ASSERT_TRUE(ring->tryPop(w));
	EXPECT_EQ(w, 0u);
	EXPECT_TRUE(ring->tryPush(8192));  // one pop makes room for one more
	EXPECT_FALSE(ring->tryPush(8193));
}

// Each of the 245 rounds pushes up to 150 words and pops 100, so the fill level climbs by 50 until
// the ring is full in round 164. From then on the free space limits the pushes to 100 a round. In
// all 32,592 words pass through, almost four times the capacity.
TEST(RingBuffer, CountsGrowPastCapacityAndKeepOrder)
{
	auto ring = std::make_unique<WordRing>();
	uint32_t next = 0, expected = 0, w = 0;
	// Three rounds through the ring with a varying fill level.
	for (int round = 0; round < 3 * 8192 / 100; ++round)
	{
		// The full() check matters on a single thread: push() blocks on a full ring, and no other
		// thread would ever pop.
		for (int i = 0; i < 150 && !ring->full(); ++i)
			ring->push(next++);
		for (int i = 0; i < 100 && !ring->empty(); ++i)
		{
			ASSERT_EQ(ring->front(), expected);
			ring->pop(w);
			ASSERT_EQ(w, expected++);
		}
	}
	while (ring->tryPop(w))
		ASSERT_EQ(w, expected++);
	EXPECT_EQ(expected, next);
	EXPECT_GT(ring->writeCount(), 8192u);
	EXPECT_TRUE(ring->empty());
	EXPECT_FALSE(ring->tryPop(w));
	EXPECT_EQ(w, expected - 1);  // a failed pop leaves the output alone
}

TEST(RingBuffer, ElementOfCount8192LivesInSlotZero)
{
	auto ring = std::make_unique<WordRing>();
	uint32_t w = 0;
	// Push and pop in pairs move both positions to 8192 while the ring stays empty, so the next
	// element wraps to slot 8192 % 8192 = 0.
	for (uint32_t i = 0; i < 8192; ++i)
	{
		ring->push(i);
		ring->pop(w);
	}
	ring->push(0xabcdef);
	EXPECT_EQ(ring->writeCount(), 8193u);
	EXPECT_EQ(ring->front(), 0xabcdefu);
	ring->replaceNewest(0x123456);
	ring->pop(w);
	EXPECT_EQ(w, 0x123456u);
}

TEST(AudioFrame, CopiesOnlyTheValidSlotsAndClampsTheCount)
{
	struct Case
	{
		uint32_t slotCount;
		uint32_t copied;
	};
	// 33 is the first count past the 32 slots and 0xFFFFFFFF the largest possible; both must clamp
	// to 32 rather than index past the array.
	for (const Case c : {Case{0, 0}, Case{2, 2}, Case{32, 32}, Case{33, 32}, Case{0xFFFFFFFF, 32}})
	{
		Audio::OutputFrame src;
		for (uint32_t s = 0; s < Audio::MaxSlots; ++s)
			for (uint32_t w = 0; w < 6; ++w)
				src.slots[s][w] = 0x100 * s + w + 1;
		src.slotCount = c.slotCount;

		Audio::OutputFrame dst;
		// The fill value differs from every source word (the largest is 0x1f06), so a slot the
		// assignment skipped stays recognisable.
		for (auto& slot : dst.slots)
			slot.fill(0xdead);
		dst = src;
		EXPECT_EQ(dst.slotCount, c.copied) << c.slotCount;
		for (uint32_t s = 0; s < Audio::MaxSlots; ++s)
			EXPECT_EQ(dst.slots[s][5], s < c.copied ? 0x100 * s + 6 : 0xdead) << "count " << c.slotCount << " slot " << s;

		const Audio::OutputFrame constructed(src);
		EXPECT_EQ(constructed.slotCount, c.copied);
	}
}

class AudioRings : public ::testing::Test
{
protected:
	// The count is stored as given, while the fill stops at MaxSlots. Words run on across slots:
	// slot 1, word 3 is base + 7.
	Audio::InputFrame inputFrame(uint32_t slots, uint32_t base)
	{
		Audio::InputFrame f;
		f.slotCount = slots;
		for (uint32_t s = 0; s < slots && s < Audio::MaxSlots; ++s)
			for (uint32_t w = 0; w < 4; ++w)
				f.slots[s][w] = base + s * 4 + w;
		return f;
	}

	std::unique_ptr<Audio> audio = std::make_unique<Audio>(true);
	testsupport::LogCapture log;
};

TEST_F(AudioRings, InputFrameComesFromTheRing)
{
	audio->getAudioInputs().push(inputFrame(2, 0x10));
	Audio::InputFrame f;
	f.slots[2][0] = 0x777;
	audio->readInputFrame(f);
	EXPECT_EQ(f.slotCount, 2u);
	EXPECT_EQ(f.slots[1][3], 0x10u + 7);
	EXPECT_EQ(f.slots[2][0], 0x777u);  // stale slot behind the count untouched
	EXPECT_EQ(audio->inputFrameCounter(), 1u);
	EXPECT_EQ(audio->inputUnderruns(), 0u);
}

TEST_F(AudioRings, EmptyInputRingGivesAFrameOfZerosWithoutBlocking)
{
	// Starts from nonzero words, so the zeros checked below must have been written by the read.
	Audio::InputFrame f = inputFrame(32, 0x55);
	audio->readInputFrame(f);
	EXPECT_EQ(f.slotCount, Audio::MaxSlots);
	for (const auto& slot : f.slots)
		for (uint32_t w : slot)
			EXPECT_EQ(w, 0u);
	audio->readInputFrame(f);
	// A read that finds no frame still counts as an input frame, so both counters advance
	// together.
	EXPECT_EQ(audio->inputUnderruns(), 2u);
	EXPECT_EQ(audio->inputFrameCounter(), 2u);
}

TEST_F(AudioRings, FullOutputRingDropsTheNewFrameCountsItAndLogsOncePerRun)
{
	int callbacks = 0;
	audio->setCallback([&](Audio&) { ++callbacks; });

	Audio::OutputFrame f;
	f.slotCount = 1;
	for (uint32_t i = 0; i < Audio::RingSize; ++i)
	{
		f.slots[0][0] = i;
		audio->writeOutputFrame(f);
	}
	EXPECT_EQ(audio->getAudioOutputs().size(), Audio::RingSize);
	EXPECT_TRUE(log.lines().empty());

	f.slots[0][0] = 0xfffff;
	audio->writeOutputFrame(f);
	audio->writeOutputFrame(f);
	EXPECT_EQ(audio->droppedOutputFrames(), 2u);
	// The callback runs for dropped frames too.
	EXPECT_EQ(callbacks, static_cast<int>(Audio::RingSize) + 2);
	ASSERT_EQ(log.lines().size(), 1u);
	EXPECT_NE(log.lines()[0].find("dropping output frame"), std::string::npos) << log.lines()[0];

	// The oldest frame is still the first one; the dropped ones never arrive.
	Audio::OutputFrame out;
	audio->getAudioOutputs().pop(out);
	EXPECT_EQ(out.slots[0][0], 0u);
	// The pop freed one slot, so this write succeeds and adds the second log line, while the drop
	// count stays at 2.
	audio->writeOutputFrame(f);
	EXPECT_EQ(log.lines().size(), 2u);  // the end of the run
	EXPECT_EQ(audio->droppedOutputFrames(), 2u);
}

TEST_F(AudioRings, TerminateHalvesAFullOutputRingAndFillsTheInputRing)
{
	int callbacks = 0;
	audio->setCallback([&](Audio&) { ++callbacks; });
	Audio::OutputFrame f;
	for (uint32_t i = 0; i < Audio::RingSize; ++i)
		audio->writeOutputFrame(f);
	// A half-full ring has both a frame to pop and a slot to fill, so a blocking call on either
	// side can go on.
	audio->terminate();
	EXPECT_EQ(audio->getAudioOutputs().size(), Audio::RingSize / 2);
	EXPECT_EQ(audio->getAudioInputs().size(), Audio::RingSize / 2);

	Audio::InputFrame in;
	audio->getAudioInputs().pop(in);
	EXPECT_EQ(in.slotCount, 0u);

	// Nothing moves any more, and the callback does nothing.
	const uint64_t outputs = audio->getAudioOutputs().size();
	callbacks = 0;
	audio->writeOutputFrame(f);
	EXPECT_EQ(audio->getAudioOutputs().size(), outputs);
	in = inputFrame(3, 1);
	// After terminate() the read returns early: the caller's frame keeps its 3 slots and the
	// counter stays at 0, although the ring holds frames.
	audio->readInputFrame(in);
	EXPECT_EQ(in.slotCount, 3u);
	EXPECT_EQ(audio->inputFrameCounter(), 0u);
	EXPECT_EQ(callbacks, 0);
}

TEST_F(AudioRings, ReplacingTheCallbackFromInsideItKeepsTheOldOneAlive)
{
	std::string seen;
	// 100 characters exceed the usual small-string buffer, so the text sits on the heap and a
	// memory checker can notice use after the callable is destroyed.
	const std::string name(100, 'x');  // captured by value: lives in the callable
	audio->setCallback([&seen, name](Audio& a) {
		a.setCallback([&seen](Audio&) { seen += "B"; });
		seen += name.substr(0, 1);  // the replaced callable is still in use here
	});
	Audio::OutputFrame f;
	audio->writeOutputFrame(f);
	// The first write ran the old callable to its end and added "x"; this one runs the
	// replacement.
	audio->writeOutputFrame(f);
	EXPECT_EQ(seen, "xB");
}

TEST(AudioWithoutRings, HasNoSourceAndNoSink)
{
	Audio audio(false);
	Audio::InputFrame in;
	in.slotCount = 5;
	audio.readInputFrame(in);
	EXPECT_EQ(in.slotCount, 5u);
	audio.writeOutputFrame(Audio::OutputFrame{});
	EXPECT_TRUE(audio.getAudioOutputs().empty());
	// Without rings, terminate() adds no filler frames to the input side.
	audio.terminate();
	EXPECT_TRUE(audio.getAudioInputs().empty());
}
