// The board's hardware around the C515, direct on the Machine: the flash
// chip's commands and changed-sector records, keys, LED duty levels, the DSP
// timer LEDs, the analog inputs, the MIDI line in both directions and the
// warm-up chord.

#include "BoardTestEnv.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace virusc;
using boardtest::patternImage;

namespace
{
	// A Machine with the pattern image loaded and reset, so a test knows what a flash cell held
	// before a command touched it: byte i is (i * 7 + (i >> 16)) & 0xFF.
	struct FlashBoard
	{
		FlashBoard()
		{
			const std::vector<uint8_t> image = patternImage();
			// gtest's fatal ASSERT macros cannot be used in a constructor, so a failed load is
			// recorded here and the test still goes on.
			EXPECT_TRUE(m.loadRom(image.data(), image.size()));
			m.reset();
		}

		// Sends the two unlock cycles and then the command byte. The default address suits
		// commands for the whole chip; a sector erase passes an address inside its sector instead.
		// After 0xA0 the next write is the data to program.
		void command(uint8_t c, uint32_t at = 0x5555)
		{
			m.writeFlash(0x5555, 0xAA);
			m.writeFlash(0x2AAA, 0x55);
			m.writeFlash(at, c);
		}

		Machine m;
	};
}

TEST(BoardFlash, ProgrammingClearsBitsAndReportsItsStatusOnce)
{
	FlashBoard b;
	Machine& m = b.m;
	// Set straight in the array, past the chip's commands, so it leaves no changed-sector record.
	// Programming 0x0F over it then gives 0xF0 & 0x0F = 0x00, and the record comes from the
	// programming alone: 0x12345 >> 16 is sector 1.
	m.flash[0x12345] = 0xF0;
	b.command(0xA0);
	m.writeFlash(0x12345, 0x0F);
	EXPECT_EQ(m.flash[0x12345], 0x00) << "programming only clears bits";
	EXPECT_EQ(m.flashDirty[1], 1);
	// The second argument is the low 16 bits of the first. Bit 7 of the data 0x0F is 0, so its
	// complement gives 0x80, and the toggle adds 0x40.
	EXPECT_EQ(m.readFlash(0x12345, 0x2345), 0xC0) << "bit 7 the complement of the programmed bit 7, bit 6 toggled";
	EXPECT_EQ(m.readFlash(0x12345, 0x2345), 0x00) << "then data again";

	b.command(0xA0);
	m.writeFlash(0x00010, 0x80);
	EXPECT_EQ(m.readFlash(0x10, 0x10), 0x00) << "bit 6 toggled back, bit 7 = NOT 1";
	for (int s = 0; s < 8; ++s)
		EXPECT_EQ(m.flashDirty[s], s <= 1 ? 1 : 0) << s;
}

TEST(BoardFlash, EraseAutoselectAndBrokenSequences)
{
	{
		FlashBoard b;
		// Erasing takes two full sequences: 0x80 arms it, then 0x30 at a sector address or 0x10 at
		// 0x5555 says how much goes. 0x70000 is the start of sector 7.
		b.command(0x80);
		b.command(0x30, 0x70000);
		EXPECT_EQ(b.m.flash[0x70000], 0xFF);
		EXPECT_EQ(b.m.flash[0x7FFFF], 0xFF);
		// The neighbouring sector is checked one byte before its end because the pattern's byte at
		// 0x6FFFF is itself 0xFF and could not show a stray erase; 0x6FFFE holds 0xF8.
		EXPECT_EQ(b.m.flash[0x6FFFE], patternImage()[0x6FFFE]);
		EXPECT_NE(b.m.flash[0x6FFFE], 0xFF);
		EXPECT_EQ(b.m.flashDirty[7], 1);
		EXPECT_EQ(b.m.flashDirty[6], 0);
	}
	{
		FlashBoard b;
		b.command(0x80);
		b.command(0x10);
		for (size_t i : {size_t(0), size_t(0x12345), size_t(0x7FFFF)})
			EXPECT_EQ(b.m.flash[i], 0xFF);
		for (int s = 0; s < 8; ++s)
			EXPECT_EQ(b.m.flashDirty[s], 1);
	}
	{
		FlashBoard b;
		b.command(0x90);
		const uint8_t expected[4] = {0x01, 0xA4, 0x00, 0x00};
		// The low two address bits pick the identification byte, so the four values repeat at 4 to
		// 7.
		for (uint16_t a = 0; a < 8; ++a)
			EXPECT_EQ(b.m.readFlash(a, a), expected[a & 3]) << a;
		// A single 0xF0, without unlock cycles, leaves this mode and array data reads again.
		b.m.writeFlash(0, 0xF0);
		EXPECT_EQ(b.m.readFlash(1, 1), b.m.flash[1]);
	}
	{
		FlashBoard b;  // a write between the unlock cycles breaks the sequence
		const uint8_t before = b.m.flash[0x100];
		b.m.writeFlash(0x5555, 0xAA);
		b.m.writeFlash(0x1234, 0x00);
		b.m.writeFlash(0x2AAA, 0x55);
		b.m.writeFlash(0x5555, 0xA0);
		b.m.writeFlash(0x100, 0x00);
		EXPECT_EQ(b.m.flash[0x100], before);
		// The broken sequence is forgotten, so the next one has to start from its first unlock
		// cycle.
		EXPECT_EQ(b.m.flashUnlock, 0);
	}
}

TEST(BoardFlash, TheFlashChipThroughTheExternalBus)
{
	FlashBoard b;
	Machine& m = b.m;
	m.writePort(1, 0xFE);  // MOVX reaches the flash chip
	m.writePort(5, 0x5F);  // flash bank 5
	// Both unlock addresses lie below 0x8000, where the bank does not matter; bank 5 starts at 5 *
	// 0x8000 = 0x28000 and shows from 0x8000 up.
	m.writeExternal(0x5555, 0xAA);
	m.writeExternal(0x2AAA, 0x55);
	m.writeExternal(0x5555, 0xA0);
	m.writeExternal(0x8004, 0x00);  // bank 5: flash address 0x28004
	EXPECT_EQ(m.flash[0x28004], 0x00);
	EXPECT_EQ(m.flashDirty[2], 1);
	m.readExternal(0x8004);  // the status read
	EXPECT_EQ(m.readExternal(0x8004), 0x00);
}

TEST(BoardFlash, SavedSectorsComeBackInANewMachine)
{
	FlashBoard b;
	b.command(0xA0);
	b.m.writeFlash(0x50000, 0x00);
	b.command(0xA0);
	// The image holds 0x09 here, so the cell becomes 0x09 & 0x01 = 0x01, which tells the saved
	// sector from the firmware's own.
	b.m.writeFlash(0x20001, 0x01);
	const std::vector<uint8_t> saved = b.m.saveFlash();
	// A record is the sector number and its 65,536 bytes, 65,537 in all, so two make 131,074. They
	// come in sector order, not in the order of programming: sector 2 first, then sector 5.
	ASSERT_EQ(saved.size(), 131074u);
	EXPECT_EQ(saved[0], 2);
	EXPECT_EQ(saved[1 + 1], b.m.flash[0x20001]);
	EXPECT_EQ(saved[65537], 5);

	Machine fresh;
	fresh.restoreFlash(saved);  // no firmware yet: nothing restored
	EXPECT_TRUE(fresh.flash.empty());
	const std::vector<uint8_t> image = patternImage();
	ASSERT_TRUE(fresh.loadRom(image.data(), image.size()));
	// One byte short of a record.
	fresh.restoreFlash(std::vector<uint8_t>(65536, 0x00));  // no whole record
	EXPECT_EQ(fresh.flash[0x20001], image[0x20001]);
	fresh.restoreFlash(saved);
	fresh.reset();
	EXPECT_EQ(fresh.flash[0x50000], 0x00);
	EXPECT_EQ(fresh.flash[0x20001], b.m.flash[0x20001]);
	// Restored sectors count as changed again. Without that, the next save would lose them.
	EXPECT_EQ(fresh.flashDirty[2], 1);
	EXPECT_EQ(fresh.flashDirty[5], 1);
	EXPECT_EQ(fresh.flashDirty[0], 0);
	EXPECT_EQ(fresh.saveFlash(), saved);
}

TEST(BoardPanel, KeysAndAnalogInputs)
{
	Machine m;
	m.reset();
	// Keys are active low: pressing bit 5 takes the row from 0xFF to 0xDF.
	m.setKey(2, 5, true);
	EXPECT_EQ(m.keyRows[2], 0xDF);
	m.setKey(10, 0, true);  // rows wrap at 8
	EXPECT_EQ(m.keyRows[2], 0xDE);
	m.setKey(2, 8, true);
	EXPECT_EQ(m.keyRows[2], 0xDE) << "bits above 7 change nothing";
	m.setKey(2, 5, false);
	EXPECT_EQ(m.keyRows[2], 0xFE);

	EXPECT_EQ(m.readAnalog(0), 0x80) << "0x40 at construction";
	EXPECT_EQ(m.readAnalog(8 + 0), 0x80);
	// The index is channel * 4 + multiplexer position, and the reading is twice the stored value,
	// cut to eight bits: 127 gives 254, 0x81 gives 0x102 and so 0x02.
	m.analogInputs[3 * 4 + 2] = 127;
	m.analogInputs[3 * 4 + 1] = 0x81;
	// Port 3 bits 5..4 carry the position; the low bits stay high, which keeps the host port
	// unselected.
	m.writePort(3, 0x20 | 0x0F);  // multiplexer position 2
	EXPECT_EQ(m.readAnalog(3), 254);
	m.writePort(3, 0x10 | 0x0F);
	EXPECT_EQ(m.readAnalog(3), 0x02) << "(2v) & 0xFF";
}

TEST(BoardPanel, LedLevelsAreTheLatchesDutyWhileTheirColumnIsDriven)
{
	Machine m;
	m.reset();
	// Moves the clock without running any code, so the latches hold for exactly the given time.
	auto run = [&](uint64_t cycles) { m.mcu.totalCycles += cycles; };

	// Column 2: latch A bit 0 on half of the time.
	m.writePort(5, 0x02);
	// Bit 7 lets latch A take the low seven bits: 0x81 lights bit 0 and 0x80 clears it. 3,000
	// cycles of each make a duty of 0.5.
	m.writePort(4, 0x81);
	run(3000);
	m.writePort(4, 0x80);
	run(3000);
	float leds[7][14];
	m.getLeds(leds);
	EXPECT_NEAR(leds[2][0], 0.5f, 1.0f / 4000);
	EXPECT_EQ(leds[2][1], 0.0f);

	// Driven for fewer than 4,000 cycles since: the level stays.
	m.writePort(4, 0x81);
	run(1000);
	m.getLeds(leds);
	EXPECT_NEAR(leds[2][0], 0.5f, 1.0f / 4000);
	// The 1,000 cycles from before still count: with these 3,000 the column reaches 4,000, and the
	// level is worked out anew from a span that was lit throughout.
	run(3000);
	m.getLeds(leds);
	EXPECT_EQ(leds[2][0], 1.0f);

	// Latch B (port 5 bit 3) reaches entries 7..13.
	m.writePort(5, 0x0B);  // column 3, latch B = port 4 & 0x7F = 1
	run(5000);
	m.getLeds(leds);
	EXPECT_EQ(leds[3][7], 1.0f);
	EXPECT_EQ(leds[3][0], 1.0f) << "latch A still holds bit 0";
}

TEST(BoardPanel, DspTimerLeds)
{
	Machine m;
	m.reset();
	dsp56k::Timers& t = m.dspHolder().periph.getTimers();
	struct Case
	{
		uint32_t timer;
		bool enabled;
		uint32_t tlr, tcpr;
		float level;
	};
	// 0.43749958 is 7 * 0x0FFFFF / 0x1000000, where 0x0FFFFF is the distance from the compare
	// value 0xF00000 to 0xFFFFFF.
	const Case cases[] = {
		{1, false, 0, 0xF00000, 0.0f},
		{1, true, 0, 0xF00000, 0.43749958f},
		{1, true, 0xFFFFFE, 0xFFFFFF, 0.0f},
		{1, true, 0xFFFFFE, 0x000010, 1.0f},
		{1, true, 0xFFFFFF, 0, 0.0f},
		{2, true, 0x800000, 0xC00000, 1.0f},
	};
	for (const Case& c : cases)
	{
		t.writeTLR(c.timer, c.tlr);
		t.writeTCPR(c.timer, c.tcpr);
		t.writeTCSR(c.timer, c.enabled ? 1 : 0);
		// LED 0 belongs to timer 2 and LED 1 to timer 1.
		const int index = c.timer == 2 ? 0 : 1;
		EXPECT_FLOAT_EQ(m.getDspLed(index), c.level) << c.timer << " " << std::hex << c.tlr << " " << c.tcpr;
		t.writeTCSR(c.timer, 0);
	}
}

TEST(BoardPanel, MidiInGoesOutOnTheSerialLineAtThirtyTwoCyclesPerBit)
{
	Machine m;
	m.reset();
	EXPECT_TRUE(m.isSerialIdle());
	EXPECT_EQ(m.readSerialBit(), 1);
	m.midiIn.push_back(0x90);
	m.midiIn.push_back(0x3C);
	EXPECT_FALSE(m.isSerialIdle());

	// The frame of 0x90: a start bit 0, the data bits from the lowest up (0 0 0 0 1 0 0 1) and a
	// stop bit 1.
	const int expected[10] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 1};
	for (int bit = 0; bit < 10; ++bit)
	{
		for (int c = 0; c < 32; c += 8)
		{
			EXPECT_EQ(m.readSerialBit(), expected[bit]) << "bit " << bit << " cycle " << c;
			m.mcu.totalCycles += 8;
		}
	}
	EXPECT_EQ(m.readSerialBit(), 1) << "the frame is over";
	// No cycles pass between these two reads: the first ends the old frame, the second takes 0x3C
	// from the queue and returns its start bit.
	EXPECT_EQ(m.readSerialBit(), 0) << "the next byte starts at once";
	EXPECT_EQ(m.midiIn.size(), 0u);
}

TEST(BoardPanel, MidiInHoldsAtMostItsCapacityAndLogsWhenItStartsDropping)
{
	Machine m;  // its DSP holder sets the process's log sink once: capture after it
	testsupport::LogCapture log;
	for (size_t i = 0; i < MidiInQueue::Capacity; ++i)
		m.midiIn.push_back(static_cast<uint8_t>(i));
	EXPECT_EQ(m.midiIn.dropped(), 0u);
	m.midiIn.push_back(1);
	m.midiIn.push_back(2);
	EXPECT_EQ(m.midiIn.size(), MidiInQueue::Capacity);
	EXPECT_EQ(m.midiIn.dropped(), 2u);
	m.midiIn.pop_front();
	// The pop made room for one byte, so 3 goes in and 4 is dropped. The count runs on from 2 to
	// 3, and the bytes already waiting keep their places.
	m.midiIn.push_back(3);
	m.midiIn.push_back(4);
	EXPECT_EQ(m.midiIn.dropped(), 3u);
	// Each run of drops logs; the second run's line repeats the first within a
	// second, so the log holds it back and counts it.
	EXPECT_EQ(log.count("MIDI input full"), 1u);
	EXPECT_EQ(m.midiIn.front(), 1);
}

TEST(BoardPanel, MidiOutIsTakenWhole)
{
	Machine m;
	m.reset();
	for (uint8_t b : {0xF0, 0x00, 0xF7})
		m.writeSerial(b);
	EXPECT_EQ(m.takeMidiOut(), (std::vector<uint8_t>{0xF0, 0x00, 0xF7}));
	EXPECT_TRUE(m.takeMidiOut().empty());
	// The take above emptied the buffer, so exactly the last five of these bytes find it full.
	for (size_t i = 0; i < Machine::MidiOutCapacity + 5; ++i)
		m.writeSerial(0x42);
	EXPECT_EQ(m.droppedMidiOut, 5u);
	EXPECT_EQ(m.takeMidiOut().size(), Machine::MidiOutCapacity);
}

TEST(BoardPanel, WarmUpWithAStoppedDspRunsItsFixedSteps)
{
	Machine m;
	m.reset();
	m.warmUp();
	EXPECT_EQ(m.stepCount, 11718u + 4687u);
	EXPECT_TRUE(m.midiOut.empty());
	// The C515 reads nothing from its serial port here: the chord waits in MIDI in.
	std::vector<uint8_t> left;
	while (!m.midiIn.empty())
	{
		left.push_back(m.midiIn.front());
		m.midiIn.pop_front();
	}
	// Four notes on at velocity 100, then the same four off, in the order they were queued.
	const std::vector<uint8_t> chord = {0x90, 48, 100, 0x90, 55, 100, 0x90, 62, 100, 0x90, 69, 100,
	                                    0x80, 48, 0,   0x80, 55, 0,   0x80, 62, 0,   0x80, 69, 0};
	EXPECT_EQ(left, chord);
}
