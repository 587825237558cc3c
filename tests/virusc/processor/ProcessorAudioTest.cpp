// The machine processor's audio road, saved state and bus layouts on the
// kit's frames and monitor images, and its MIDI output parser on byte tables.

#include "ProcessorTestEnv.h"

#include "Mcs51Build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

using namespace proctest;

namespace
{
	// Fixture for tests that drive processBlock by hand on the test's own thread and then read the
	// processor's and the machine's members directly. The boot runs on a separate thread, which is
	// why booted() joins it first. Tests that need extra buses, a particular bus layout or a block
	// during the boot call makeProcessor themselves instead.
	class Audio : public ::testing::Test
	{
	protected:
		Runtime runtime;

		static const testsupport::kit::KitImage& frames() { return fastFramesImage(); }

		// Returns a processor whose boot has ended and whose boot thread is gone, prepared for
		// 128-sample blocks at the given rate. After the join nothing but the calling test
		// advances the machine, so step and cycle counts can be compared exactly.
		std::unique_ptr<VirusCProcessor> booted(const std::vector<uint8_t>& image, double rate = 48000.0)
		{
			auto p = makeProcessor(image);
			p->prepareToPlay(rate, 128);
			// EXPECT rather than ASSERT, because googletest's fatal assertions need a function
			// returning void. A boot that times out is therefore reported, and the helper still
			// goes on to the join.
			EXPECT_TRUE(waitBooted(*p));
			p->thread.join();
			return p;
		}

		// Runs one stereo block with silent input. The MIDI buffer goes both ways: processBlock
		// takes its input from it and leaves the machine's output in it, so a caller that passes
		// one finds the output there afterwards. Without one, a throwaway buffer is used and the
		// output is lost.
		static void run(VirusCProcessor& p, int samples, juce::MidiBuffer* midi = nullptr, juce::AudioBuffer<float>* out = nullptr)
		{
			juce::AudioBuffer<float> buffer(2, samples);
			// A new AudioBuffer has undefined contents, and the same channels carry the input into
			// processBlock, so without this the machine would hear garbage.
			buffer.clear();
			juce::MidiBuffer none;
			p.processBlock(buffer, midi ? *midi : none);
			if (out)
				*out = buffer;
		}
	};

	// One MIDI message with its sample position in the block. The defaulted comparison lets
	// EXPECT_EQ compare whole lists, so bytes, order and position are checked together.
	struct Event
	{
		std::vector<uint8_t> bytes;
		int position;
		bool operator==(const Event&) const = default;
	};

	// Copies the messages out of the buffer in order. The metadata of the iteration points into
	// the buffer's own storage, so the bytes have to be copied to outlive the next change of that
	// buffer.
	std::vector<Event> eventsOf(const juce::MidiBuffer& midi)
	{
		std::vector<Event> out;
		for (const auto meta : midi)
			out.push_back({std::vector<uint8_t>(meta.data, meta.data + meta.numBytes), meta.samplePosition});
		return out;
	}
}

// The machine runs at 46,875 steps a second, so 128 samples at 48,000 Hz are 128 * 46875 / 48000 =
// 125 steps exactly. The first block runs more than that, 150 with the DAC model and 149 without,
// and the three blocks after it must show no remainder.
TEST_F(Audio, MachineStepsPerBlockAt48kHz)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	struct Case { bool dac; uint64_t first; };
	for (const Case c : {Case{true, 150}, Case{false, 149}})
	{
		SCOPED_TRACE(c.dac);
		// The variable has to be in place before the processor is built and prepared, and is
		// removed straight afterwards so that it can't leak into the second case or into later
		// tests of the same process.
		if (c.dac)
			unsetenv("VIRUSC_NO_DAC");
		else
			setenv("VIRUSC_NO_DAC", "1", 1);
		auto p = booted(frames().bytes);
		unsetenv("VIRUSC_NO_DAC");
		EXPECT_EQ(p->dacModel, c.dac);
		uint64_t before = p->machine->stepCount;
		run(*p, 128);
		EXPECT_EQ(p->machine->stepCount - before, c.first);
		for (int block = 0; block < 3; ++block)
		{
			before = p->machine->stepCount;
			run(*p, 128);
			EXPECT_EQ(p->machine->stepCount - before, 125u);
		}
	}
}

// Checks the noise generator bit by bit: start states, the first pair of values on each bus, and
// the point where a silent input stops drawing noise. No firmware is needed, since frames are
// pushed into the DAC stage directly and a null frame stands for silence.
TEST_F(Audio, NoiseFloorOfTheDacStage)
{
	auto p = makeProcessor(orvik::RomSet{});
	p->enableAllBuses();
	p->prepareToPlay(48000.0, 128);
	ASSERT_TRUE(p->busEnabled[1] && p->busEnabled[2]);
	// The second and third states are twice and three times the first, modulo 2^64, with the
	// lowest bit set. All three differ and none is zero, which matters because a xorshift
	// generator started at zero stays there.
	const uint64_t seeds[3] = {0x9E3779B97F4A7C15ull, 0x3C6EF372FE94F82Bull, 0xDAA66D2C7DDF743Full};
	const float expected[3][2] = {{-3.02783224e-06f, -2.69269549e-06f}, {6.82232576e-06f, 3.14871068e-06f},
								  {5.52245319e-06f, -3.26357394e-06f}};
	// One xorshift step on 64 bits. A stereo pair takes two steps, left first, so the state after
	// one frame is the seed advanced twice.
	auto advance = [](uint64_t x) { x ^= x << 13; x ^= x >> 7; x ^= x << 17; return x; };
	// Adds the four 16-bit quarters of the state and subtracts 131,070, the middle of their range
	// 0 to 262,140, which gives a bell-like spread around zero. The scale then bounds a value at
	// 131070 * 1.4322087e-10, about 1.88e-5.
	auto value = [](uint64_t x) {
		return static_cast<float>(int64_t(x & 0xFFFF) + int64_t((x >> 16) & 0xFFFF) + int64_t((x >> 32) & 0xFFFF) +
								  int64_t(x >> 48) - 131070) * 1.4322087e-10f;
	};
	for (int b = 0; b < 3; ++b)
	{
		EXPECT_EQ(p->noise[static_cast<size_t>(b)].state, seeds[b]);
		const uint64_t x1 = advance(seeds[b]), x2 = advance(x1);
		EXPECT_FLOAT_EQ(value(x1), expected[b][0]);
		EXPECT_FLOAT_EQ(value(x2), expected[b][1]);
	}
	p->pushDacFrame(nullptr);
	for (int b = 0; b < 3; ++b)
	{
		const uint64_t x1 = advance(seeds[b]);
		EXPECT_EQ(p->noise[static_cast<size_t>(b)].state, advance(x1));
	}
	// With the frame pushed above this makes 8,191 silent frames, one short of the limit, so noise
	// is still being drawn and quietFrames is still 0.
	for (int i = 1; i < 8191; ++i)
		p->pushDacFrame(nullptr);
	EXPECT_EQ(p->noise[0].silentPairs, 8191);
	EXPECT_EQ(p->quietFrames, 0);
	const uint64_t kept = p->noise[0].state;
	p->pushDacFrame(nullptr);  // the 8,192nd: exact zero, no noise drawn
	EXPECT_EQ(p->noise[0].silentPairs, 8192);
	EXPECT_EQ(p->noise[0].state, kept);
	EXPECT_EQ(p->quietFrames, 1);
	// These bring the quiet frames to 101, yet the counter stops at 64. Other tests compare
	// against that ceiling to tell that the DAC stage has gone fully quiet.
	for (int i = 0; i < 100; ++i)
		p->pushDacFrame(nullptr);
	EXPECT_EQ(p->quietFrames, 64);
}

// A block that finds the machine lock taken must give up instead of waiting. The lock is held here
// by the same thread, and juce::SpinLock is not re-entrant, so a blocking lock in processBlock
// would hang this test.
TEST_F(Audio, BusyMachineLockGivesSilenceAndNoMidi)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	auto p = booted(frames().bytes);
	juce::AudioBuffer<float> buffer(2, 64);
	buffer.clear();
	// A nonzero input sample shows that the block clears the buffer; left alone, the input would
	// come out as output because both share the channels.
	buffer.setSample(0, 10, 0.5f);
	juce::MidiBuffer midi;
	midi.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 3);
	const uint64_t before = p->machine->stepCount;
	{
		const juce::SpinLock::ScopedLockType held(p->machineLock);
		p->processBlock(buffer, midi);
	}
	EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
	EXPECT_TRUE(midi.isEmpty());
	// No steps ran and the note wasn't counted: the event is dropped, not kept for a later block.
	EXPECT_EQ(p->machine->stepCount, before);
	EXPECT_EQ(p->heldNotes, 0);
}

// Follows one note from a late time stamp to a steady tone, then walks the held-note counter
// through its edge cases. The steps depend on each other, as each expected count starts from the
// one before, beginning with the one note held here.
TEST_F(Audio, NotesToneHeldCountAndEventsPastTheEnd)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	auto p = booted(frames().bytes);
	juce::MidiBuffer midi;
	// Stamped past the block's end: delivered at its last sample.
	midi.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 500);
	run(*p, 128, &midi);
	EXPECT_EQ(p->heldNotes, 1);
	juce::AudioBuffer<float> out;
	for (int i = 0; i < 40; ++i)
		run(*p, 128, nullptr, &out);
	// The frame program's tone is +0.5 on the left and -0.5 on the right. The tolerance of 2e-5
	// lies just above the largest noise value of the DAC stage, about 1.88e-5.
	EXPECT_NEAR(out.getSample(0, 127), 0.5f, 2e-5f);
	EXPECT_NEAR(out.getSample(1, 127), -0.5f, 2e-5f);

	// A message and the number of held notes after it. Controllers 123 (All Notes Off) and 120
	// (All Sound Off) both take the count to zero, and each is sent with a note held so that the
	// drop can be seen.
	struct Step { juce::MidiMessage message; int held; };
	const Step steps[] = {
		{juce::MidiMessage::noteOn(1, 62, uint8_t(90)), 2},
		{juce::MidiMessage::noteOn(1, 62, uint8_t(0)), 1},  // velocity 0 is a Note Off
		{juce::MidiMessage::noteOff(1, 60), 0},
		{juce::MidiMessage::noteOff(1, 60), 0},             // never below 0
		{juce::MidiMessage::noteOn(1, 64, uint8_t(90)), 1},
		{juce::MidiMessage::controllerEvent(1, 123, 0), 0},
		{juce::MidiMessage::noteOn(1, 64, uint8_t(90)), 1},
		{juce::MidiMessage::controllerEvent(1, 120, 0), 0},
	};
	for (const Step& s : steps)
	{
		juce::MidiBuffer one;
		one.addEvent(s.message, 7);
		run(*p, 64, &one);
		EXPECT_EQ(p->heldNotes, s.held) << s.message.getDescription();
	}
}

TEST_F(Audio, MidiReachesTheMachineBetweenTheStepsOfItsSampleAndTheOneBefore)
{
	// The serial line takes a byte on its first read after the byte reached
	// the machine's MIDI input, and notes the microcontroller's cycle count.
	// A twin machine, booted the same way and stepped through the same
	// samples without the event, gives the count at the end of each sample's
	// steps.
	ASSERT_TRUE(frames().ok()) << frames().error;
	auto twin = booted(frames().bytes);
	const uint64_t start = twin->machine->mcu.totalCycles;
	std::vector<uint64_t> endOfSample;  // the count after the steps of samples 0, 1, ...
	// One-sample blocks let the cycle count be read after each sample. With 125 steps for 128
	// samples some samples run no step at all, so the two assertions below first make sure that
	// samples 99 and 100 do; otherwise the window checked later would be empty.
	for (int i = 0; i < 128; ++i)
	{
		run(*twin, 1);
		endOfSample.push_back(twin->machine->mcu.totalCycles);
	}
	ASSERT_LT(endOfSample[98], endOfSample[99]) << "sample 99 runs steps";
	ASSERT_LT(endOfSample[99], endOfSample[100]) << "sample 100 runs steps";

	// Two neighbouring stamps, each on a freshly booted machine with an idle serial line. A
	// delivery that was off by one sample, or rounded to a coarser grid, would miss at least one
	// of the two windows.
	for (const int stamp : {99, 100})
	{
		SCOPED_TRACE(stamp);
		auto p = booted(frames().bytes);
		ASSERT_EQ(p->machine->mcu.totalCycles, start) << "the boot is the twin's";
		ASSERT_FALSE(p->machine->serialInBusy);
		// One byte, so the line's start is that byte's.
		juce::MidiBuffer midi;
		midi.addEvent(juce::MidiMessage::midiClock(), stamp);
		run(*p, 128, &midi);
		ASSERT_TRUE(p->machine->midiIn.empty());
		// Delivered after the steps of the sample before its stamp, and taken
		// by the line during the steps of its own sample.
		EXPECT_GE(p->machine->serialInStart, endOfSample[stamp - 1]);
		EXPECT_LT(p->machine->serialInStart, endOfSample[stamp]);
	}
}

// The DSP falls asleep after enough silence, the step rate stays exact while it sleeps, and a knob
// or a key event wakes it. The order matters, since both wake-ups need a processor that has gone
// to sleep first.
TEST_F(Audio, SleepWakeAndTheSleepingMachineRate)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	auto p = booted(frames().bytes);
	int blocks = 0;
	while (!p->asleep && blocks < 100)
	{
		run(*p, 128);
		++blocks;
	}
	ASSERT_TRUE(p->asleep);
	// Asleep, the C515 alone runs at the machine rate.
	const uint64_t before = p->machine->stepCount;
	// 375 blocks of 128 samples are 48,000 samples, one second at this rate, so the count must be
	// the machine rate itself. Any rounding error per block would have added up by then.
	for (int i = 0; i < 375; ++i)
		run(*p, 128);
	EXPECT_EQ(p->machine->stepCount - before, 46875u);
	EXPECT_TRUE(p->asleep);
	EXPECT_EQ(p->quietFrames, 64);
	juce::AudioBuffer<float> out;
	run(*p, 128, nullptr, &out);
	EXPECT_EQ(out.getMagnitude(0, 128), 0.0f);

	// A knob change wakes the DSP at the next block.
	auto* knob = p->parameters.getParameter("knob5");
	// setValueNotifyingHost takes a value from 0 to 1, so the knob position 10 is converted first.
	// The next block carries it to analog input 5 of the machine, the knob's own number.
	knob->setValueNotifyingHost(knob->convertTo0to1(10.0f));
	run(*p, 128);
	EXPECT_FALSE(p->asleep);
	EXPECT_EQ(p->machine->analogInputs[5], 10);
	// A key event too, once asleep again.
	while (!p->asleep)
		run(*p, 128);
	p->keyEvents.push_back({3, 2, true});
	run(*p, 128);
	EXPECT_FALSE(p->asleep);
	EXPECT_TRUE(p->keyEvents.empty());
}

// Feeds byte tables to the parser, which keeps unfinished messages from one call to the next.
// Complete messages come out at position 0, and a message split over blocks appears in the block
// that brings its last byte.
TEST_F(Audio, MidiOutputParserAcrossBlocks)
{
	using Bytes = std::vector<uint8_t>;
	// blocks and expected run in parallel: entry b of expected lists the messages that parsing
	// entry b of blocks must give, so both need the same length. An empty entry means that the
	// block completes nothing.
	struct Case { const char* what; std::vector<Bytes> blocks; std::vector<std::vector<Bytes>> expected; };
	std::vector<uint8_t> longSysex(300, 0x11);
	longSysex.front() = 0xF0;
	longSysex.back() = 0xF7;
	// The expected order is that of completion. A clock byte inside a note comes out before the
	// note and leaves it intact, while any other status byte ends a sysex, whose bytes are then
	// discarded. After a system common message, data bytes without a new status are ignored.
	const Case cases[] = {
		{"note, sysex, then a control change finished in the next block",
		 {{0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7, 0xB0}, {0x07, 0x64}},
		 {{{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}}, {{0xB0, 0x07, 0x64}}}},
		{"running status", {{0x90, 0x3C, 0x64, 0x3E, 0x64}}, {{{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}}},
		{"clock inside a note", {{0x90, 0x3C, 0xF8, 0x64}}, {{{0xF8}, {0x90, 0x3C, 0x64}}}},
		{"a sysex over three blocks", {Bytes(longSysex.begin(), longSysex.begin() + 100),
									   Bytes(longSysex.begin() + 100, longSysex.begin() + 200),
									   Bytes(longSysex.begin() + 200, longSysex.end())},
		 {{}, {}, {longSysex}}},
		{"data without status and a lone end", {{0x3C, 0x64, 0xF7, 0xC0, 0x05}}, {{{0xC0, 0x05}}}},
		{"a status cuts a sysex short", {{0xF0, 0x01, 0x02, 0x80, 0x3C, 0x00}}, {{{0x80, 0x3C, 0x00}}}},
		{"system common ends running status", {{0x90, 0x3C, 0x64, 0xF3, 0x02, 0x3C, 0x64}}, {{{0x90, 0x3C, 0x64}, {0xF3, 0x02}}}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// A new parser for each case, so running status or half a message can't carry over; within
		// a case the same one is kept, since that memory is what is tested.
		VirusCProcessor::MidiOutParser parser;
		for (size_t b = 0; b < c.blocks.size(); ++b)
		{
			juce::MidiBuffer out;
			parser.parse(c.blocks[b], out);
			std::vector<Event> expected;
			for (const auto& bytes : c.expected[b])
				expected.push_back({bytes, 0});
			EXPECT_EQ(eventsOf(out), expected) << "block " << b;
		}
	}

	// Longer than 65,536 bytes: dropped and counted.
	VirusCProcessor::MidiOutParser parser;
	// 70,000 bytes with a proper start and end, so size is the sole reason to drop it.
	Bytes huge(70000, 0x22);
	huge.front() = 0xF0;
	huge.back() = 0xF7;
	juce::MidiBuffer out;
	parser.parse(huge, out);
	EXPECT_TRUE(out.isEmpty());
	EXPECT_EQ(parser.droppedSysex, 1u);
}

// Sends 1,000 notes through the machine, which echoes them, and expects them back complete and in
// order although the blocks are short and replies straddle their borders.
TEST_F(Audio, EchoedNotesArriveWholeOverSmallBlocks)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	auto p = booted(frames().bytes);
	std::vector<Event> received;
	int sent = 0;
	// The block limit ends the loop if notes get lost. It is four times the number of notes, which
	// leaves ample time for the last echoes.
	for (int block = 0; block < 4000 && received.size() < 1000; ++block)
	{
		juce::MidiBuffer midi;
		// One per block: three bytes take 45 of the block's 62.5 steps on the line.
		for (int k = 0; k < 1 && sent < 1000; ++k, ++sent)
			midi.addEvent(juce::MidiMessage::noteOn(1, 20 + sent % 100, uint8_t(1 + sent % 126)), k * 20);
		juce::AudioBuffer<float> buffer(2, 64);
		p->processBlock(buffer, midi);
		for (auto& e : eventsOf(midi))
			received.push_back(e);
	}
	ASSERT_EQ(received.size(), 1000u);
	for (int i = 0; i < 1000; ++i)
		EXPECT_EQ(received[static_cast<size_t>(i)], (Event{{0x90, uint8_t(20 + i % 100), uint8_t(1 + i % 126)}, 0})) << i;
}

// The same block is rendered offline and in real time while the machine is still booting. Offline
// it may block until the boot has ended; in real time it must return at once with silence.
TEST_F(Audio, AnOfflineBlockDuringTheBootWaitsForItAndPlaysItsMidi)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	juce::MemoryBlock state;
	// The processor is a temporary that lives to the end of this statement, long enough to write
	// its state. The state is used below to start a second boot.
	booted(frames().bytes)->getStateInformation(state);

	struct Case { const char* what; bool offline; bool afterStateLoad; };
	const Case cases[] = {
		{"offline, right after construction", true, false},
		{"offline, right after a state load", true, true},
		{"real time, right after construction", false, false},
		{"real time, right after a state load", false, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		auto p = makeProcessor(frames().bytes);
		p->prepareToPlay(48000.0, 2048);
		p->setNonRealtime(c.offline);
		// The first boot has to end before the state is loaded, so that the block meets the boot
		// started by the load and not the one from construction.
		if (c.afterStateLoad)
		{
			ASSERT_TRUE(waitBooted(*p));
			p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
		}
		juce::MidiBuffer midi;
		midi.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 0);
		juce::AudioBuffer<float> buffer(2, 2048);
		buffer.clear();
		p->processBlock(buffer, midi);
		if (c.offline)
		{
			// The booted machine took the note, echoed it and holds its tone.
			EXPECT_TRUE(p->booted.load());
			EXPECT_EQ(eventsOf(midi), (std::vector<Event>{{{0x90, 60, 100}, 0}}));
			EXPECT_EQ(p->heldNotes, 1);
			EXPECT_NEAR(buffer.getSample(0, 2047), 0.5f, 2e-5f);
			EXPECT_NEAR(buffer.getSample(1, 2047), -0.5f, 2e-5f);
		}
		else
		{
			// Back before the boot's end, the note dropped.
			EXPECT_FALSE(p->booted.load());
			EXPECT_EQ(buffer.getMagnitude(0, 2048), 0.0f);
			EXPECT_TRUE(midi.isEmpty());
			EXPECT_EQ(p->heldNotes, 0);
		}
	}
}

// If the wait looked merely at the missing booted flag, these offline blocks would never return,
// as no boot is coming that could set it.
TEST_F(Audio, AnOfflineBlockWithoutABootUnderWayIsSilentAtOnce)
{
	// Nothing to wait for: no firmware, a firmware the board refuses, the
	// power switched off during the boot or after it.
	auto shortImage = receiverAtOnceImage();
	shortImage.pop_back();
	struct Case { const char* what; orvik::RomSet set; bool switchedOff; bool bootFirst; };
	const Case cases[] = {
		{"no firmware", orvik::RomSet{}, false, false},
		{"a firmware one byte short", romSet(shortImage), false, false},
		{"switched off during the boot", romSet(receiverNeverImage()), true, false},
		{"switched off after the boot", romSet(receiverAtOnceImage()), true, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		auto p = makeProcessor(c.set);
		p->prepareToPlay(48000.0, 64);
		p->setNonRealtime(true);
		if (c.bootFirst)
		{
			ASSERT_TRUE(waitBooted(*p));
		}
		// The image that never enables its receiver keeps the boot going for millions of steps, so
		// the switch lands inside that boot. With bootFirst set, the same switch acts on a machine
		// already running.
		if (c.switchedOff)
			p->togglePower();
		juce::AudioBuffer<float> buffer(2, 64);
		buffer.clear();
		buffer.setSample(0, 3, 1.0f);
		juce::MidiBuffer midi;
		midi.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 0);
		p->processBlock(buffer, midi);
		EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
		EXPECT_TRUE(midi.isEmpty());
		EXPECT_FALSE(p->booted.load());
	}
}

// The outputs are listed as main, OUT 2, OUT 3. The main output must exist and be stereo; the
// other two and the input may be off, mono or stereo, and anything wider is refused.
TEST_F(Audio, BusLayouts)
{
	auto p = makeProcessor(orvik::RomSet{});
	using Set = juce::AudioChannelSet;
	struct Case { const char* what; juce::Array<Set> outputs; juce::Array<Set> inputs; bool accepted; };
	const Case cases[] = {
		{"default", {Set::stereo(), Set::disabled(), Set::disabled()}, {Set::disabled()}, true},
		{"mono OUT 2", {Set::stereo(), Set::mono(), Set::stereo()}, {Set::stereo()}, true},
		{"mono input", {Set::stereo(), Set::disabled(), Set::disabled()}, {Set::mono()}, true},
		{"mono main output", {Set::mono(), Set::disabled(), Set::disabled()}, {Set::disabled()}, false},
		{"no output bus", {}, {Set::stereo()}, false},
		{"surround OUT 3", {Set::stereo(), Set::disabled(), Set::create5point1()}, {Set::disabled()}, false},
		{"surround input", {Set::stereo(), Set::disabled(), Set::disabled()}, {Set::quadraphonic()}, false},
	};
	for (const Case& c : cases)
	{
		juce::AudioProcessor::BusesLayout layout;
		layout.outputBuses = c.outputs;
		layout.inputBuses = c.inputs;
		EXPECT_EQ(p->isBusesLayoutSupported(layout), c.accepted) << c.what;
	}
}

// Fills both input channels with NaN, plus infinity and minus infinity in turn. Neither the six
// output channels nor the machine's own inputs may take any of them over, as a single such value
// in a filter's history would spoil the samples computed from it.
TEST_F(Audio, NonFiniteInputIsSilence)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	auto p = makeProcessor(frames().bytes);
	p->enableAllBuses();
	p->prepareToPlay(48000.0, 128);
	ASSERT_TRUE(waitBooted(*p));
	for (int block = 0; block < 10; ++block)
	{
		juce::AudioBuffer<float> buffer(6, 128);
		for (int c = 0; c < 2; ++c)
			for (int i = 0; i < 128; ++i)
				buffer.setSample(c, i, i % 3 == 0 ? std::nanf("") : (i % 3 == 1 ? INFINITY : -INFINITY));
		juce::MidiBuffer midi;
		p->processBlock(buffer, midi);
		for (int c = 0; c < 6; ++c)
			for (int i = 0; i < 128; ++i)
				ASSERT_TRUE(std::isfinite(buffer.getSample(c, i))) << c << " " << i;
	}
	EXPECT_TRUE(std::isfinite(p->machine->inputs[0]) && std::isfinite(p->machine->inputs[1]));
}

// Writes one RAM byte, one flash byte and a knob, then follows all three through the saved block
// into a second processor. It also fixes the layout of the block, so that states saved in projects
// stay readable.
TEST_F(Audio, StateLayoutAndRoundTrip)
{
	const auto& kit = fastMonitorImage();
	ASSERT_TRUE(kit.ok()) << kit.error;
	auto p = booted(kit.bytes);
	// Command 0x05 writes RAM (bank, address high and low, value) and 0x06 writes flash (three
	// address bytes, value): 0x77 goes to bank 1 at 0x8810 and 0x42 to flash address 0x030010.
	// Commands 0x04 and 0x03 read them back below.
	ASSERT_TRUE(ask(*p, 0x05, {1, 0x88, 0x10, 0x77}));
	ASSERT_TRUE(ask(*p, 0x06, {0x03, 0x00, 0x10, 0x42}));
	auto* knob = p->parameters.getParameter("knob7");
	knob->setValueNotifyingHost(knob->convertTo0to1(99.0f));

	// No block runs: the snapshot is taken under the lock after the wait.
	juce::MemoryBlock state;
	p->getStateInformation(state);
	ASSERT_GT(state.getSize(), 9u);
	const auto* bytes = static_cast<const uint8_t*>(state.getData());
	EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes), 0x21324356u);
	// JUCE's binary XML form is a 4-byte marker, a 4-byte text length, the text and a closing
	// zero. The length is therefore the total minus 9.
	EXPECT_EQ(juce::ByteOrder::littleEndianInt(bytes + 4), state.getSize() - 9);
	EXPECT_EQ(bytes[state.getSize() - 1], 0);
	const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
	ASSERT_NE(xml, nullptr);
	EXPECT_TRUE(xml->hasTagName("virusc"));
	EXPECT_EQ(xml->getIntAttribute("model"), 1);
	// One child element for each of the 32 knob parameters.
	EXPECT_EQ(xml->getNumChildElements(), 32);
	const auto tree = juce::ValueTree::fromXml(*xml);
	ASSERT_NE(tree.getProperty("ram").getBinaryData(), nullptr);
	EXPECT_EQ(tree.getProperty("ram").getBinaryData()->getSize(), 163840u);
	ASSERT_NE(tree.getProperty("flash").getBinaryData(), nullptr);
	// One record: a byte with the sector number, then the sector's 65,536 bytes. Only sector 3 was
	// written, so it is the only one saved.
	EXPECT_EQ(tree.getProperty("flash").getBinaryData()->getSize(), 65537u);

	// Hostile or foreign blocks change nothing.
	const uint8_t eight[8] = {0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0};
	p->setStateInformation(eight, 8);
	auto wrong = state;
	static_cast<uint8_t*>(wrong.getData())[0] ^= 1;
	p->setStateInformation(wrong.getData(), static_cast<int>(wrong.getSize()));
	juce::MemoryBlock other;
	juce::AudioProcessor::copyXmlToBinary(juce::XmlElement("other"), other);
	p->setStateInformation(other.getData(), static_cast<int>(other.getSize()));
	EXPECT_TRUE(p->booted.load());

	// A fresh processor boots from the saved images.
	auto q = makeProcessor(kit.bytes);
	q->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
	// Knobs are restored as part of the load itself, before the new boot has ended.
	EXPECT_EQ(q->lastKnobs[7].load(), 99);
	ASSERT_TRUE(waitBooted(*q));
	const auto ram = ask(*q, 0x04, {1, 0x88, 0x10});
	ASSERT_TRUE(ram && !ram->results.empty());
	EXPECT_EQ(ram->results[0], 0x77);
	const auto flash = ask(*q, 0x03, {0x03, 0x00, 0x10});
	ASSERT_TRUE(flash && !flash->results.empty());
	EXPECT_EQ(flash->results[0], 0x42);

	// Powered off: the kept images are saved.
	q->togglePower();
	juce::MemoryBlock off;
	q->getStateInformation(off);
	const auto offTree = juce::ValueTree::fromXml(*juce::AudioProcessor::getXmlFromBinary(off.getData(), static_cast<int>(off.getSize())));
	ASSERT_NE(offTree.getProperty("ram").getBinaryData(), nullptr);
	EXPECT_EQ(*offTree.getProperty("ram").getBinaryData(), juce::MemoryBlock(q->keptRam.data(), q->keptRam.size()));
}

// Checks the channel mapping when buses are mono or off, and the resampler sizes at a host rate
// below the machine's 46,875 Hz.
TEST_F(Audio, MonoBusesAndTheLowHostRate)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	auto p = makeProcessor(frames().bytes);
	juce::AudioProcessor::BusesLayout layout;
	layout.outputBuses = {juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), juce::AudioChannelSet::disabled()};
	layout.inputBuses = {juce::AudioChannelSet::mono()};
	ASSERT_TRUE(p->setBusesLayout(layout));
	p->prepareToPlay(44100.0, 128);
	// Below the machine rate every resampler has 24 taps per side, DAC model or not.
	virusc::Resampler down, up;
	down.setup(46875.0, 44100.0, 24, 0.92, 9.0);
	up.setup(44100.0, 46875.0, 24, 0.92, 9.0);
	EXPECT_TRUE(p->dacModel);
	for (const auto& r : p->outputResamplers)
	{
		EXPECT_EQ(r.taps(), down.taps());
		EXPECT_EQ(r.halfLength(), down.halfLength());
		EXPECT_EQ(r.phases(), down.phases());
	}
	for (const auto& r : p->inputResamplers)
	{
		EXPECT_EQ(r.taps(), up.taps());
		EXPECT_EQ(r.halfLength(), up.halfLength());
	}
	EXPECT_TRUE(p->busEnabled[1]);
	EXPECT_FALSE(p->busEnabled[2]);
	ASSERT_TRUE(waitBooted(*p));

	// Channels: 0 input (mono) and main left, 1 main right, 2 OUT 2 (left only).
	juce::MidiBuffer midi;
	midi.addEvent(juce::MidiMessage::noteOn(1, 60, uint8_t(100)), 0);
	juce::AudioBuffer<float> buffer(3, 128);
	for (int block = 0; block < 60; ++block)
	{
		buffer.clear();
		for (int i = 0; i < 128; ++i)
			buffer.setSample(0, i, 0.25f);
		p->processBlock(buffer, midi);
		// The machine's echo of the note comes back in this same buffer. Without the clear it
		// would be sent in again with the next block.
		midi.clear();
	}
	EXPECT_TRUE(p->inputConnected);
	// The one input channel reaches both machine inputs.
	EXPECT_NEAR(p->machine->inputs[0], 0.25f, 1e-3f);
	EXPECT_EQ(p->machine->inputs[0], p->machine->inputs[1]);
	EXPECT_NEAR(buffer.getSample(0, 127), 0.5f, 2e-5f);
	EXPECT_NEAR(buffer.getSample(1, 127), -0.5f, 2e-5f);
	// OUT 2 is the frame program's TX1, the input it received: its left only.
	EXPECT_NEAR(buffer.getSample(2, 127), 0.25f, 1e-3f);
}

// Saving while audio runs takes the other path: getStateInformation asks for a snapshot and a
// running block fills it. The filled snapshotRam is the sign that this path was taken.
TEST_F(Audio, SavedDuringBlocksTheSnapshotComesFromABlock)
{
	const auto& kit = fastMonitorImage();
	ASSERT_TRUE(kit.ok()) << kit.error;
	auto p = booted(kit.bytes);
	std::atomic<bool> stop{false};
	std::atomic<int> blocks{0};
	std::thread audio([&] {
		juce::AudioBuffer<float> buffer(2, 128);
		juce::MidiBuffer midi;
		while (!stop.load())
		{
			p->processBlock(buffer, midi);
			++blocks;
		}
	});
	// Makes sure that blocks are really running before the save, or the request could time out
	// with no block to answer it.
	while (blocks.load() < 5)
		std::this_thread::yield();
	juce::MemoryBlock state;
	p->getStateInformation(state);
	stop = true;
	// Joined before the snapshot members are read, since the audio thread writes them.
	audio.join();
	EXPECT_EQ(p->snapshotState.load(), 0);
	EXPECT_EQ(p->snapshotRam.size(), 163840u);  // the block answered
	const auto tree = juce::ValueTree::fromXml(*juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize())));
	ASSERT_NE(tree.getProperty("ram").getBinaryData(), nullptr);
	EXPECT_EQ(tree.getProperty("ram").getBinaryData()->getSize(), 163840u);
	EXPECT_FALSE(tree.hasProperty("flash"));  // nothing written to the flash
}

// Loads two records for the same sector, 4, that differ at offset 0x20. They are applied in order,
// so the second one's 0x22 stays. The image never enables its receiver, which keeps the boot going
// while the state is saved again.
TEST_F(Audio, LaterFlashRecordWinsAndEarlySavesKeepTheLoadedImages)
{
	const auto& kit = fastMonitorImage();
	ASSERT_TRUE(kit.ok()) << kit.error;
	std::vector<uint8_t> records(2 * 65537, 0xFF);
	records[0] = 4;
	records[1 + 0x20] = 0x11;
	records[65537] = 4;
	records[65537 + 1 + 0x20] = 0x22;
	juce::ValueTree tree("virusc");
	tree.setProperty("flash", juce::var(juce::MemoryBlock(records.data(), records.size())), nullptr);
	juce::MemoryBlock state;
	juce::AudioProcessor::copyXmlToBinary(*tree.createXml(), state);

	auto p = makeProcessor(receiverNeverImage());
	p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
	EXPECT_EQ(p->machine->flash[4 * 65536 + 0x20], 0x22);
	// Saved during the boot: the loaded records, unchanged.
	juce::MemoryBlock early;
	p->getStateInformation(early);
	const auto saved = juce::ValueTree::fromXml(*juce::AudioProcessor::getXmlFromBinary(early.getData(), static_cast<int>(early.getSize())));
	ASSERT_NE(saved.getProperty("flash").getBinaryData(), nullptr);
	EXPECT_EQ(*saved.getProperty("flash").getBinaryData(), juce::MemoryBlock(records.data(), records.size()));
	EXPECT_FALSE(saved.hasProperty("ram"));
}

// Random bytes can name flash sectors that don't exist, as each record starts with a number up to
// 255 while the firmware has 8 sectors, and they give the firmware senseless RAM. The seeds are
// fixed, so a failure can be repeated; passing means that the boot and 2,000 blocks end.
TEST_F(Audio, RandomSavedMemoriesNeitherHangNorCrash)
{
	const auto& kit = fastMonitorImage();
	ASSERT_TRUE(kit.ok()) << kit.error;
	for (uint32_t seed : {1u, 2u})
	{
		SCOPED_TRACE(seed);
		juce::Random random(seed);
		std::vector<uint8_t> ram(163840), flash(3 * 65537);
		for (auto& b : ram)
			b = static_cast<uint8_t>(random.nextInt(256));
		for (auto& b : flash)
			b = static_cast<uint8_t>(random.nextInt(256));
		juce::ValueTree tree("virusc");
		tree.setProperty("ram", juce::var(juce::MemoryBlock(ram.data(), ram.size())), nullptr);
		tree.setProperty("flash", juce::var(juce::MemoryBlock(flash.data(), flash.size())), nullptr);
		juce::MemoryBlock state;
		juce::AudioProcessor::copyXmlToBinary(*tree.createXml(), state);
		auto p = makeProcessor(kit.bytes);
		p->prepareToPlay(48000.0, 128);
		p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
		ASSERT_TRUE(waitBooted(*p, std::chrono::minutes(10)));
		for (int block = 0; block < 2000; ++block)
			run(*p, 128);
	}
}

TEST_F(Audio, WithoutTheDacModelSleepIsExactSilenceAndInputWakes)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	setenv("VIRUSC_NO_DAC", "1", 1);
	auto p = makeProcessor(frames().bytes);
	p->enableAllBuses();
	p->prepareToPlay(48000.0, 128);
	unsetenv("VIRUSC_NO_DAC");
	ASSERT_TRUE(waitBooted(*p));
	// Without the DAC model there is no noise to die away, so the quiet counter starts at its
	// ceiling.
	EXPECT_EQ(p->quietFrames, 64);
	juce::AudioBuffer<float> buffer(6, 128);
	juce::MidiBuffer midi;
	int blocks = 0;
	while (!p->asleep && blocks++ < 100)
	{
		buffer.clear();
		p->processBlock(buffer, midi);
	}
	ASSERT_TRUE(p->asleep);
	buffer.clear();
	p->processBlock(buffer, midi);
	for (int c = 0; c < 6; ++c)
		EXPECT_EQ(buffer.getMagnitude(c, 0, 128), 0.0f) << c;

	// Input just below the threshold leaves it asleep; at the threshold it wakes.
	struct Case { float level; bool wakes; };
	// The order matters: the level below the threshold must leave the DSP asleep for the second
	// case to show a wake-up. One sample on the right channel is enough.
	for (const Case c : {Case{9.9e-7f, false}, Case{1e-6f, true}})
	{
		buffer.clear();
		buffer.setSample(1, 40, c.level);
		p->processBlock(buffer, midi);
		EXPECT_EQ(!p->asleep, c.wakes) << c.level;
	}
}

// Shows that the microcontroller itself can wake the DSP, with no note, knob, key or audio input
// involved.
TEST_F(Audio, AHostPortAccessWakesTheSleepingDsp)
{
	// The fast frame program, silent, and a C515 that reads the host port's
	// status now and then (a delay loop of some tenths of a second).
	using namespace testsupport::kit;
	FrameOptions fast;
	fast.pctl = 0x100000;
	const DspProgram dsp = frameProgram(fast);
	ASSERT_TRUE(dsp.ok()) << dsp.error;
	// The firmware is put together as C text: the kit's code, the DSP program as a table, and a
	// main that boots the DSP and then alternates between a delay loop and one status read. The
	// delay must be long enough for the DSP to fall asleep between two reads.
	const std::string source = "#include \"kit.c\"\n" + dsp.asCTable("kitDspProgram") +
		"void main(void)\n{\n\tvolatile unsigned int i;\n\tkitInit();\n\thpBoot(kitDspProgram, kitDspProgramWords);\n"
		"\tSCON = 0x50;\n\tfor (;;)\n\t{\n\t\tfor (i = 0; i < 20000; ++i)\n\t\t\t;\n\t\thpStatus();\n\t}\n}\n";
	const auto main = virusc::test::compileC(source, "procpoll",
		{"--xram-loc", "0x1000", "--iram-size", "256", "--code-size", "0x8000", "-I" + firmwareDir()});
	ASSERT_TRUE(main.ok()) << main.error;
	ImageParts parts;
	parts.main = &main;
	auto p = booted(buildImage(parts));

	int blocks = 0;
	while (!p->asleep && blocks++ < 2000)
		run(*p, 128);
	ASSERT_TRUE(p->asleep);
	// The access count noted when the DSP fell asleep. A different count after waking ties the
	// wake-up to the host port.
	const uint64_t accesses = p->hostPortAccessesAtSleep;
	blocks = 0;
	while (p->asleep && blocks++ < 2000)
		run(*p, 128);
	EXPECT_FALSE(p->asleep);
	EXPECT_NE(p->machine->hostPortAccesses, accesses);
	EXPECT_EQ(p->heldNotes, 0);
}
