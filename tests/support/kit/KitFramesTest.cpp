// The "frames" program on the C515 with the flat test bus: the DSP boot goes
// out word by word without handshake, the display shows HELLO, the receiver is
// turned on, and MIDI in is echoed byte for byte while Note On / Note Off set
// and clear the host flag HF0.
#include "KitPrograms.h"
#include "KitRig.h"

#include <gtest/gtest.h>

using namespace testsupport::kit;

namespace
{
	const KitImage& frames()
	{
		static const KitImage image = framesImage();
		return image;
	}

	constexpr uint64_t kBootBudget = 2'000'000;

	bool receiverOn(KitRig<>& rig) { return rig.core.scon == 0x50; }
}

TEST(KitFrames, BootsTheDspWordByWordThenShowsHelloAndTurnsTheReceiverOn)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	KitRig<> rig(frames().bytes);
	ASSERT_TRUE(rig.runUntil([&] { return receiverOn(rig); }, kBootBudget));
	EXPECT_EQ(rig.core.readSfr(0x98), 0x50);

	// The host-port data registers, high byte first, the whole boot in order.
	std::vector<uint32_t> words;
	int expectedRegister = 5;
	uint32_t word = 0;
	for (const auto& [address, value] : rig.bus.externalWrites)
	{
		if (address < 0x0405 || address > 0x0407)
			continue;
		ASSERT_EQ(address, 0x0400 + expectedRegister) << "after " << words.size() << " words";
		word = (word << 8) | value;
		if (++expectedRegister == 8)
		{
			words.push_back(word & 0xFFFFFF);
			word = 0;
			expectedRegister = 5;
		}
	}
	EXPECT_EQ(words, frames().dsp.bootWords());
	EXPECT_EQ(rig.lcdRow(0), "HELLO           ");
	EXPECT_EQ(rig.lcdRow(1), "                ");
}

TEST(KitFrames, EchoesEveryByteAndFollowsNoteOnAndOffWithHf0)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	KitRig<> rig(frames().bytes);
	ASSERT_TRUE(rig.runUntil([&] { return receiverOn(rig); }, kBootBudget));

	struct Case
	{
		const char* name;
		std::vector<uint8_t> midi;
		bool hf0;
	};
	const Case cases[] = {
		{"Note On", {0x90, 0x3C, 0x64}, true},
		{"Note Off", {0x80, 0x3C, 0x40}, false},
		{"Note On on channel 16", {0x9F, 0x30, 0x01}, true},
		{"Note On with velocity 0", {0x90, 0x30, 0x00}, false},
		{"running status", {0x90, 0x40, 0x7F, 0x41, 0x7F}, true},
		{"a controller leaves it", {0xB0, 0x07, 0x00}, true},
		{"running status of a Note Off", {0x80, 0x40, 0x00, 0x41, 0x00}, false},
		{"a stray data byte changes nothing", {0x12}, false},
	};
	for (const Case& c : cases)
	{
		rig.bus.serialOut.clear();
		rig.bus.serialIn.insert(rig.bus.serialIn.end(), c.midi.begin(), c.midi.end());
		ASSERT_TRUE(rig.runUntil([&] { return rig.bus.serialOut.size() >= c.midi.size(); }, 20000)) << c.name;
		rig.runFor(300);  // the last byte's handling
		EXPECT_EQ(rig.bus.serialOut, c.midi) << c.name;
		EXPECT_EQ((rig.bus.xram[0x0400] & 0x08) != 0, c.hf0) << c.name;
	}
}

TEST(KitFrames, BackToBackInputIsEchoedWithoutLosingAByte)
{
	ASSERT_TRUE(frames().ok()) << frames().error;
	KitRig<> rig(frames().bytes);
	ASSERT_TRUE(rig.runUntil([&] { return receiverOn(rig); }, kBootBudget));

	std::vector<uint8_t> midi;
	for (int i = 0; i < 40; ++i)
	{
		midi.push_back(i & 1 ? 0x80 : 0x90);
		midi.push_back(static_cast<uint8_t>(0x30 + i));
		midi.push_back(0x50);
	}
	rig.bus.serialIn.assign(midi.begin(), midi.end());
	ASSERT_TRUE(rig.runUntil([&] { return rig.bus.serialOut.size() >= midi.size(); }, midi.size() * 400 + 2000))
		<< rig.bus.serialOut.size() << " of " << midi.size() << " bytes came back";
	EXPECT_EQ(rig.bus.serialOut, midi);
	EXPECT_EQ(rig.core.scon & 0x01, 0) << "nothing left unread";
}
