// The "monitor" program on the C515 with the board's banks, flash chip and
// host-port window around it: every command of its encoding, answered over
// MIDI out, reaches the part of the board it names.
#include "KitPrograms.h"
#include "KitRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testsupport::kit;

namespace
{
	// Built on first use and shared by the tests of this file, since it takes a DSP assembly and
	// two 8051 builds; the tests change the rig's copy of the board, not this image.
	const KitImage& monitor()
	{
		static const KitImage image = monitorImage();
		return image;
	}

	// Gives each test a freshly booted board, so RAM, flash and host registers changed by one test
	// do not reach the next.
	class KitMonitor : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(monitor().ok()) << monitor().error;
			rig = std::make_unique<KitRig<KitBoardBus>>(monitor().bytes);
			// The program turns the serial receiver on after its boot, so SCON at 0x50 means it
			// can take commands.
			ASSERT_TRUE(rig->runUntil([&] { return rig->core.scon == 0x50; }, 2'000'000));
			// The boot has already gone through the host port; dropping those writes leaves
			// hostWords() with what the test itself causes.
			rig->bus.hostWrites.clear();
		}

		// Sends one command and waits for its answer.
		MonitorAnswer ask(uint8_t code, const std::vector<uint8_t>& arguments, uint64_t maxCycles = 200000)
		{
			// An answer left from an earlier command would otherwise be taken for this one.
			rig->bus.serialOut.clear();
			const std::vector<uint8_t> message = monitorCommand(code, arguments);
			rig->bus.serialIn.insert(rig->bus.serialIn.end(), message.begin(), message.end());
			std::vector<MonitorAnswer> answers;
			// The whole output is parsed again at each check, and an unfinished message yields no
			// answer, so the run goes on until the closing 0xF7 is out.
			const bool answered = rig->runUntil([&] {
				answers = parseMonitorAnswers(rig->bus.serialOut);
				return !answers.empty();
			}, maxCycles);
			EXPECT_TRUE(answered) << "no answer to command " << int(code);
			return answered ? answers.front() : MonitorAnswer{};
		}

		// The 24-bit words written to the host port's data registers.
		std::vector<uint32_t> hostWords() const
		{
			std::vector<uint32_t> words;
			uint32_t w = 0;
			for (const auto& [reg, value] : rig->bus.hostWrites)
			{
				// Registers below 5 are control and status, not data. A word is complete when
				// register 7, its low byte, is written.
				if (reg < 5)
					continue;
				w = (w << 8) | value;
				if (reg == 7)
				{
					words.push_back(w & 0xFFFFFF);
					w = 0;
				}
			}
			return words;
		}

		std::unique_ptr<KitRig<KitBoardBus>> rig;
	};
}

TEST_F(KitMonitor, BootsTheDspShowsItsNameAndAnswersUnknownCodes)
{
	EXPECT_EQ(rig->lcdRow(0), "MONITOR         ");
	// 0x55 is no command, and the answer is code 0x7F with the refused code as its result.
	const MonitorAnswer a = ask(0x55, {1, 2});
	EXPECT_EQ(a.code, 0x7F);
	EXPECT_EQ(a.results, std::vector<uint8_t>{0x55});
	// Bytes outside a message are ignored.
	rig->bus.serialIn.insert(rig->bus.serialIn.end(), {0x90, 0x3C, 0x64, 0x12});
	// The stray bytes are queued ahead of this command, so its answer shows they were skipped.
	EXPECT_EQ(ask(0x0D, {}).code, 0x0D);
}

TEST_F(KitMonitor, ReadsKeysAnalogInputsFlashAndRam)
{
	rig->bus.keyRows[3] = 0x5A;
	rig->bus.analog[5] = 0xC3;
	struct Case
	{
		const char* name;
		uint8_t code;
		std::vector<uint8_t> arguments;
		uint8_t expected;
	};
	const std::vector<uint8_t>& image = monitor().bytes;
	// Flash addresses go out as three bytes, high first: 0x05, 0x00, 0x04 is 0x50004. RAM is read
	// as a bank and an address from 0x8000 up, and 0x800D is the 14th character of "KIT RAM BANK
	// 3", the digit.
	const Case cases[] = {
		{"key row 3", 0x01, {3}, 0x5A},
		{"key row 4", 0x01, {4}, 0xFF},
		{"A/D channel 5", 0x02, {5, 2}, 0xC3},
		{"flash byte of bank 0", 0x03, {0x00, 0x00, 0x00}, image[0]},
		{"flash byte of RAM bank 2's piece", 0x03, {0x05, 0x00, 0x04}, image[0x50004]},
		{"flash byte of bank 15", 0x03, {0x07, 0x80, 0x00}, image[0x78000]},
		{"RAM bank 1 holds its piece", 0x04, {1, 0x80, 0x00}, 'K'},
		{"RAM bank 3 holds its piece", 0x04, {3, 0x80, 0x0D}, '3'},
	};
	for (const Case& c : cases)
	{
		const MonitorAnswer a = ask(c.code, c.arguments);
		EXPECT_EQ(a.code, c.code) << c.name;
		EXPECT_EQ(a.results, std::vector<uint8_t>{c.expected}) << c.name;
	}
	EXPECT_EQ(rig->bus.analogReads.back(), 5);
	EXPECT_EQ((rig->bus.port3 >> 4) & 3, 2) << "the multiplexer position";
	EXPECT_EQ(rig->bus.port5, 0xF7) << "bank 15 again after the accesses";
}

TEST_F(KitMonitor, WritesRamInAnyBankAndTheWindowBelowTheHostPort)
{
	EXPECT_EQ(ask(0x05, {2, 0x81, 0x23, 0x5A}).code, 0x05);
	// The bus keeps the banks one after another from index 0x8000, so address 0x8123 in bank 2 is
	// 0x8000 + 0x10000 + 0x123 = 0x18123.
	EXPECT_EQ(rig->bus.ram[0x8000 + 2 * 0x8000 + 0x123], 0x5A);
	EXPECT_EQ(ask(0x04, {2, 0x81, 0x23}).results, std::vector<uint8_t>{0x5A});
	EXPECT_EQ(ask(0x04, {0, 0x81, 0x23}).results, std::vector<uint8_t>{0x00}) << "bank 0 is another byte";

	// 0x0400-0x0407 are RAM for these commands, not the host port.
	EXPECT_EQ(ask(0x05, {0, 0x04, 0x05, 0xA5}).code, 0x05);
	EXPECT_EQ(rig->bus.ram[0x0405], 0xA5);
	EXPECT_TRUE(hostWords().empty());
}

TEST_F(KitMonitor, ProgramsFlashThroughTheBank15Routine)
{
	struct Case
	{
		uint32_t address;
		uint8_t value;
		uint8_t before, after;
	};
	// The order matters: the last row programs the byte the first row cleared and expects it to
	// stay 0x00.
	const Case cases[] = {
		{0x12345, 0x00, 0xFF, 0x00},  // bank 2
		{0x7F000, 0x0F, 0xFF, 0x0F},  // bank 15, beside the routine
		{0x07F00, 0x00, 0xFF, 0x00},  // bank 0, in the erased tail of the main program
		{0x12345, 0xFF, 0x00, 0x00},  // programming only clears bits
	};
	for (const Case& c : cases)
	{
		const std::vector<uint8_t> address = {uint8_t(c.address >> 16), uint8_t(c.address >> 8), uint8_t(c.address)};
		ASSERT_EQ(rig->bus.flash[c.address], c.before) << std::hex << c.address;
		const MonitorAnswer a = ask(0x06, {address[0], address[1], address[2], c.value});
		ASSERT_EQ(a.results.size(), 2u);
		EXPECT_EQ(a.results[0], c.after) << std::hex << c.address;
		// For value 0x0F bit 7 is 0, so the status must show 0x80; for 0xFF it must show 0.
		EXPECT_EQ(a.results[1] & 0x80, (~c.value) & 0x80) << "the status read: bit 7 the complement";
		EXPECT_EQ(rig->bus.flash[c.address], c.after) << std::hex << c.address;
		EXPECT_EQ(ask(0x03, address).results, std::vector<uint8_t>{c.after});
	}
	EXPECT_FALSE(rig->bus.flashMode);
	EXPECT_EQ(rig->bus.port5, 0xF7);
	// The routine still answers commands afterwards: the main program runs.
	EXPECT_EQ(ask(0x0D, {}).code, 0x0D);
}

TEST_F(KitMonitor, WritesLcdTextAndDrivesAnLedColumnAtItsDuty)
{
	EXPECT_EQ(ask(0x07, {1, 2, 'K', 'I', 'T'}).code, 0x07);
	EXPECT_EQ(rig->lcdRow(1), "  KIT           ");

	for (const uint8_t duty : {uint8_t(4), uint8_t(8), uint8_t(16)})
	{
		EXPECT_EQ(ask(0x08, {2, 0x55, 0x2A, duty}).code, 0x08);
		// Clears the time gathered so far, so the previous duty does not enter the average.
		rig->bus.columnTime[2] = rig->bus.litTime[2] = 0;
		rig->runFor(4096 * 20);
		rig->bus.sampleLeds();
		// The duty is in sixteenths: 4 gives 0.25 and 16 gives 1.0, lit all the time.
		EXPECT_NEAR(rig->bus.duty(2), duty / 16.0, 0.01) << int(duty);
		EXPECT_EQ(rig->bus.column, 2);
	}
}

TEST_F(KitMonitor, SendsAndReceivesHostPortWordsCommandsAndFlags)
{
	// Without waiting: at once.
	EXPECT_EQ(ask(0x09, {0x12, 0x34, 0x56, 0}).code, 0x09);
	EXPECT_EQ(hostWords(), std::vector<uint32_t>{0x123456});

	// Waiting for TXDE: nothing until ISR shows it.
	rig->bus.hostWrites.clear();
	rig->bus.hostRegisters[2] = 0x00;
	// Sent by hand and not through ask(), which would count the missing answer as a failure while
	// the command is still waiting for TXDE.
	const std::vector<uint8_t> message = monitorCommand(0x09, {0xAB, 0xCD, 0xEF, 1});
	rig->bus.serialIn.insert(rig->bus.serialIn.end(), message.begin(), message.end());
	rig->runFor(20000);
	EXPECT_TRUE(hostWords().empty());
	rig->bus.hostRegisters[2] = 0x02;
	rig->runFor(5000);
	EXPECT_EQ(hostWords(), std::vector<uint32_t>{0xABCDEF});

	// Receiving: the word when RXDF is set, else 0.
	rig->bus.hostRegisters[2] = 0x01;
	rig->bus.hostRegisters[5] = 0x65;
	rig->bus.hostRegisters[6] = 0x43;
	rig->bus.hostRegisters[7] = 0x21;
	// The first result tells whether a word was there; without one it is the single byte 0.
	EXPECT_EQ(ask(0x0A, {}).results, (std::vector<uint8_t>{1, 0x65, 0x43, 0x21}));
	rig->bus.hostRegisters[2] = 0x00;
	EXPECT_EQ(ask(0x0A, {}).results, std::vector<uint8_t>{0});

	// Host command, flags and status.
	rig->bus.hostWrites.clear();
	EXPECT_EQ(ask(0x0B, {0x24}).code, 0x0B);
	// The command register takes the vector address halved, with bit 7 set to start it: 0x24 / 2 =
	// 0x12, and 0x12 | 0x80 = 0x92.
	EXPECT_EQ(rig->bus.hostWrites, (std::vector<std::pair<int, uint8_t>>{{1, 0x92}}));
	EXPECT_EQ(ask(0x0C, {1, 1}).code, 0x0C);
	EXPECT_EQ(rig->bus.hostRegisters[0] & 0x18, 0x18);
	EXPECT_EQ(ask(0x0C, {0, 1}).code, 0x0C);
	// The first argument drives HF0 (0x08) and the second HF1 (0x10), so {0, 1} has to clear HF0
	// and leave HF1 set.
	EXPECT_EQ(rig->bus.hostRegisters[0] & 0x18, 0x10);
	rig->bus.hostRegisters[2] = 0x1A;
	// The answer is the status register, then the control register, still 0x10 from the flags
	// command.
	EXPECT_EQ(ask(0x0D, {}).results, (std::vector<uint8_t>{0x1A, 0x10}));
}

TEST_F(KitMonitor, BootsTheDspAgain)
{
	EXPECT_EQ(ask(0x0E, {}).code, 0x0E);
	// SetUp() dropped the writes of the first boot, so a match here means the whole boot was sent
	// a second time.
	EXPECT_EQ(hostWords(), monitor().dsp.bootWords());
}
