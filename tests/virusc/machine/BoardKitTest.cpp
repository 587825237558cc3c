// The whole board on the synthetic firmware kit: the kit's 8051 programs boot
// their DSP program through the host port and the machine step runs both.
// The fixture's one parameter is the DSP executor, so every translator runs
// the same tests with the same expected values.

#include "BoardTestEnv.h"

#include "KitPrograms.h"
#include "support/InterpreterExec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace virusc;
namespace kit = testsupport::kit;

namespace
{
	struct Executor
	{
		const char* name;
		dsp56k::JitFactory (*factory)();
	};

	const Executor executors[] = {{"Interpreter", &testsupport::interpreterExec}};

	// Kit images are built once per process (a56, sdcc and sdas8051 each time).
	const kit::KitImage& framesFast()
	{
		static const kit::KitImage image = [] {
			kit::FrameOptions o;
			o.pctl = 0x100000;  // 64 cycles per slot
			return kit::framesImage(o);
		}();
		return image;
	}

	const kit::KitImage& framesJumping()
	{
		static const kit::KitImage image = [] {
			kit::FrameOptions o;
			o.pctl = 0x100000;
			o.framesBeforeJump = 40;
			return kit::framesImage(o);
		}();
		return image;
	}

	const kit::KitImage& monitor()
	{
		static const kit::KitImage image = kit::monitorImage();
		return image;
	}

	class BoardKit : public testing::TestWithParam<Executor>
	{
	protected:
		std::unique_ptr<Machine> machine(const kit::KitImage& image)
		{
			MachineOptions options;
			options.jitFactory = GetParam().factory();
			auto m = std::make_unique<Machine>(options);
			EXPECT_TRUE(image.ok()) << image.error;
			EXPECT_TRUE(m->loadRom(image.bytes.data(), image.bytes.size()));
			m->reset();
			return m;
		}

		// Steps until the firmware has booted its DSP and turned its serial
		// receiver on, the end of the boot wait.
		static bool boot(Machine& m, uint64_t maxSteps = 200000)
		{
			for (uint64_t i = 0; i < maxSteps; ++i)
			{
				if (m.dspHolder().dspRunning && m.mcu.scon == 0x50)
					return true;
				m.step();
			}
			return false;
		}

		template <typename Pred>
		static bool stepUntil(Machine& m, Pred done, uint64_t maxSteps)
		{
			for (uint64_t i = 0; i < maxSteps; ++i)
			{
				if (done())
					return true;
				m.step();
			}
			return done();
		}

		// Sends one monitor command over MIDI in and steps until its answer is out.
		static kit::MonitorAnswer ask(Machine& m, uint8_t code, const std::vector<uint8_t>& arguments, uint64_t maxSteps = 20000)
		{
			m.takeMidiOut();
			for (uint8_t b : kit::monitorCommand(code, arguments))
				m.midiIn.push_back(b);
			std::vector<uint8_t> out;
			std::vector<kit::MonitorAnswer> answers;
			const bool answered = stepUntil(m, [&] {
				const std::vector<uint8_t> more = m.takeMidiOut();
				out.insert(out.end(), more.begin(), more.end());
				answers = kit::parseMonitorAnswers(out);
				return !answers.empty();
			}, maxSteps);
			EXPECT_TRUE(answered) << "no answer to command " << int(code);
			return answered ? answers.front() : kit::MonitorAnswer{};
		}

		static std::vector<uint8_t> one(uint8_t v) { return {v}; }

		static std::string lcdRow(Machine& m, int row)
		{
			char text[17];
			m.lcd.getRowText(row, text);
			return text;
		}
	};
}

TEST_P(BoardKit, FramesBootsItsDspAndFollowsNotesExactly)
{
	auto m = machine(framesFast());
	ASSERT_TRUE(boot(*m));
	EXPECT_EQ(lcdRow(*m, 0), "HELLO           ");
	EXPECT_EQ(m->dspHolder().dsp->getPC() < 0x40000, true);

	ASSERT_TRUE(stepUntil(*m, [&] { return m->framesSeen > 40; }, 1000)) << "the DSP's frames";
	EXPECT_EQ(m->outputs[0], 0.0f);
	EXPECT_EQ(m->outputs[1], 0.0f);

	for (uint8_t b : {0x90, 0x3C, 0x64})
		m->midiIn.push_back(b);
	ASSERT_TRUE(stepUntil(*m, [&] { return m->outputs[0] != 0.0f; }, 5000));
	EXPECT_EQ(m->outputs[0], 0.5f);
	EXPECT_EQ(m->outputs[1], -0.5f);
	EXPECT_EQ(m->outputs[4], 0.5f) << "TX2 = TX0";
	EXPECT_EQ(m->outputs[5], -0.5f);

	for (uint8_t b : {0x80, 0x3C, 0x00})
		m->midiIn.push_back(b);
	ASSERT_TRUE(stepUntil(*m, [&] { return m->outputs[0] == 0.0f; }, 5000));
	EXPECT_EQ(m->outputs[1], 0.0f);
	EXPECT_EQ(m->outputs[4], 0.0f);
}

TEST_P(BoardKit, FramesReturnsTheInputsOnTransmitterOne)
{
	auto m = machine(framesFast());
	ASSERT_TRUE(boot(*m));
	ASSERT_TRUE(stepUntil(*m, [&] { return m->framesSeen > 0; }, 1000));

	// The inputs of one step come back once the frames queued ahead of them
	// (the 32 empty ones of the DSP build, less those the DSP took meanwhile)
	// and the program's own slot have passed.
	m->inputs[0] = 0.5f;
	m->inputs[1] = -0.25f;
	m->step();
	m->inputs[0] = m->inputs[1] = 0.0f;
	uint64_t offset = 0;
	while (offset < 200 && m->outputs[2] != 0.5f)
	{
		m->step();
		++offset;
	}
	ASSERT_EQ(m->outputs[2], 0.5f);
	EXPECT_EQ(m->outputs[3], -0.25f);
	m->step();
	EXPECT_EQ(m->outputs[2], 0.0f) << "one step only";
	EXPECT_EQ(m->dspHolder().esai().getAudioInputs().size() <= Machine::InputRingLimit, true);
	EXPECT_EQ(offset, 33u) << "32 frames queued ahead, then the program's slot";
}

TEST_P(BoardKit, FramesEchoesMidiBytesInOrder)
{
	auto m = machine(framesFast());
	ASSERT_TRUE(boot(*m));
	std::mt19937 random(1234);
	std::vector<uint8_t> sent;
	for (int i = 0; i < 100; ++i)
		sent.push_back(static_cast<uint8_t>(random()));
	for (uint8_t b : sent)
		m->midiIn.push_back(b);

	std::vector<uint8_t> received;
	ASSERT_TRUE(stepUntil(*m, [&] {
		const std::vector<uint8_t> more = m->takeMidiOut();
		received.insert(received.end(), more.begin(), more.end());
		return received.size() >= sent.size();
	}, 100 * 20 + 2000));
	EXPECT_EQ(received, sent);
	EXPECT_EQ(m->midiIn.dropped(), 0u);
}

TEST_P(BoardKit, ADspThatJumpsOutOfProgramMemoryStopsUntilTheFirmwareBootsItAgain)
{
	auto m = machine(framesJumping());
	ASSERT_TRUE(stepUntil(*m, [&] { return m->dspHolder().dspRunning; }, 200000)) << "the firmware's boot";
	const DspHolder* first = &m->dspHolder();
	ASSERT_TRUE(stepUntil(*m, [&] { return &m->dspHolder() != first; }, 5000)) << "the jump to P:$40000";
	EXPECT_EQ(m->framesSeen, 40u);
	EXPECT_FALSE(m->dspHolder().dspRunning);
	for (float v : m->outputs)
		EXPECT_EQ(v, 0.0f);
	const uint64_t frames = m->framesSeen;
	for (int i = 0; i < 100; ++i)
		m->step();
	EXPECT_EQ(m->framesSeen, frames) << "the frames firmware boots only once";
	EXPECT_EQ(m->dspHolder().dsp->getCycles(), 0u);
}

TEST_P(BoardKit, MonitorReadsKeysAnalogInputsAndTheRamBanks)
{
	auto m = machine(monitor());
	ASSERT_TRUE(boot(*m));
	EXPECT_EQ(lcdRow(*m, 0), "MONITOR         ");

	m->setKey(2, 5, true);
	m->analogInputs[3 * 4 + 1] = 0x61;
	m->analogInputs[6 * 4 + 2] = 0x90;
	struct Case
	{
		const char* name;
		uint8_t code;
		std::vector<uint8_t> arguments;
		uint8_t expected;
	};
	const Case cases[] = {
		{"key row 2", 0x01, {2}, 0xDF},
		{"key row 3", 0x01, {3}, 0xFF},
		{"A/D channel 3 at position 1", 0x02, {3, 1}, 0xC2},
		{"A/D channel 6 at position 2", 0x02, {6, 2}, 0x20},
		{"A/D channel 0 at position 2: the construction value 127", 0x02, {0, 2}, 254},
		{"RAM bank 1's marker", 0x04, {1, 0x80, 0x00}, 'K'},
		{"RAM bank 2's marker", 0x04, {2, 0x80, 0x0D}, '2'},
		{"RAM bank 3's marker", 0x04, {3, 0x80, 0x0D}, '3'},
		{"flash byte of bank 15", 0x03, {0x07, 0x80, 0x00}, monitor().bytes[0x78000]},
	};
	for (const Case& c : cases)
	{
		const kit::MonitorAnswer a = ask(*m, c.code, c.arguments);
		EXPECT_EQ(a.code, c.code) << c.name;
		EXPECT_EQ(a.results, one(c.expected)) << c.name;
	}
}

TEST_P(BoardKit, MonitorProgramsFlashThatSurvivesAPowerCycle)
{
	auto m = machine(monitor());
	ASSERT_TRUE(boot(*m));
	const std::vector<uint8_t> address = {0x05, 0x12, 0x34};  // sector 5
	ASSERT_EQ(m->flash[0x51234], 0xFF);
	const kit::MonitorAnswer a = ask(*m, 0x06, {address[0], address[1], address[2], 0x3C});
	ASSERT_EQ(a.results.size(), 2u);
	EXPECT_EQ(a.results[0], 0x3C);
	EXPECT_EQ(a.results[1] & 0x80, 0x80) << "the status read: bit 7 the complement of 0";
	const std::vector<uint8_t> saved = m->saveFlash();
	ASSERT_EQ(saved.size(), 65537u);
	EXPECT_EQ(saved[0], 5);

	MachineOptions options;
	options.jitFactory = GetParam().factory();
	Machine fresh(options);
	ASSERT_TRUE(fresh.loadRom(monitor().bytes.data(), monitor().bytes.size()));
	fresh.restoreFlash(saved);
	fresh.reset();
	ASSERT_TRUE(boot(fresh));
	EXPECT_EQ(ask(fresh, 0x03, address).results, one(0x3C));
	EXPECT_EQ(ask(fresh, 0x03, {0x05, 0x12, 0x35}).results, one(0xFF));
}

TEST_P(BoardKit, MonitorDrivesAnLedColumnAtHalfDuty)
{
	auto m = machine(monitor());
	ASSERT_TRUE(boot(*m));
	EXPECT_EQ(ask(*m, 0x08, {2, 0x41, 0x03, 8}).code, 0x08);

	// 4,096 machine cycles are 192 steps: measure whole periods of the drive,
	// once the monitor has sent its answer and gone back to waiting.
	for (int i = 0; i < 192 * 4; ++i)
		m->step();
	float leds[7][14];
	m->getLeds(leds);
	for (int i = 0; i < 192 * 20; ++i)
		m->step();
	m->getLeds(leds);
	// The kit's timer routine reaches its "on" port write 6 machine cycles
	// later than its "off" write (its two branches), so the firmware's own
	// duty is 2,042 / 4,096, not one half to the last cycle.
	for (int j : {0, 6, 7, 8})
		EXPECT_NEAR(leds[2][j], 2042.0f / 4096.0f, 1.0f / 4000) << j;
	for (int j : {1, 5, 9, 13})
		EXPECT_EQ(leds[2][j], 0.0f) << j;

	// Under 4,000 cycles of driving since: the level stays as it was.
	for (int i = 0; i < 100; ++i)
		m->step();
	const float before = leds[2][0];
	m->getLeds(leds);
	EXPECT_EQ(leds[2][0], before);
}

TEST_P(BoardKit, MonitorExchangesHostPortWordsAndReachesTheHostCommandVector)
{
	auto m = machine(monitor());
	ASSERT_TRUE(boot(*m));

	// The host-port frame program echoes HORX to HOTX.
	EXPECT_EQ(ask(*m, 0x09, {0x12, 0x34, 0x56, 1}).code, 0x09);
	EXPECT_EQ(ask(*m, 0x0A, {}).results, (std::vector<uint8_t>{1, 0x12, 0x34, 0x56}));
	EXPECT_EQ(ask(*m, 0x0A, {}).results, one(0)) << "nothing more";

	// HF2 and HF3 set by the program; the host command at $24 toggles HF3.
	std::vector<uint8_t> status = ask(*m, 0x0D, {}).results;
	ASSERT_EQ(status.size(), 2u);
	EXPECT_EQ(status[0] & 0x18, 0x18);
	EXPECT_EQ(ask(*m, 0x0B, {0x24}).code, 0x0B);
	for (int i = 0; i < 50; ++i)
		m->step();
	status = ask(*m, 0x0D, {}).results;
	ASSERT_EQ(status.size(), 2u);
	EXPECT_EQ(status[0] & 0x18, 0x08) << "HF3 toggled by the vector's handler";
	EXPECT_EQ(m->cvr & 0x80, 0);

	// Host flags from the firmware reach the DSP's HSR.
	EXPECT_EQ(ask(*m, 0x0C, {1, 0}).code, 0x0C);
	dsp56k::Peripherals56362& p = m->dspHolder().periph;
	EXPECT_EQ(p.read(dsp56k::Peripherals56362::M_HSR, dsp56k::InstructionNone) & 0x18, 0x08u);
}

TEST_P(BoardKit, AFrameAfterALongDspStartComesInALaterStep)
{
	// 4,000 instructions before the frame program sets up the ESAI: with its
	// first slot due 1,024 cycles after that, more than the first step's budget
	// of two samples (2 x 2,133 cycles at the ESAI clock's reset rate).
	kit::FrameOptions o;
	const kit::DspProgram dsp = kit::assembleDspProgram("\torg\tp:$100\n\tdo\t#2000,dl\n\tnop\n\tnop\ndl\n\tjmp\tstart\n"
	                                                    + kit::frameProgramSource(o, 0x110));
	ASSERT_TRUE(dsp.ok()) << dsp.error;
	const kit::KitImage image = kit::framesImage(dsp);
	auto m = machine(image);

	for (float& v : m->outputs)
		v = 0.125f;
	bool started = false;
	for (int i = 0; i < 200000 && !started; ++i)
	{
		m->step();
		started = m->dspHolder().dspRunning;
	}
	ASSERT_TRUE(started);
	EXPECT_EQ(m->framesSeen, 0u) << "no frame in the DSP's first step";
	for (float v : m->outputs)
		EXPECT_EQ(v, 0.125f) << "the outputs are kept";
	EXPECT_GT(m->dspHolder().dsp->getCycles(), 0u);

	ASSERT_TRUE(stepUntil(*m, [&] { return m->framesSeen > 0; }, 10));
	EXPECT_EQ(m->outputs[0], 0.0f);
}

namespace
{
	// Serial audio set up without the frame program's service loop: the ESAI
	// runs on by itself while the DSP spins.
	std::string esaiOnly(const char* rccr, const char* rcr, const char* tccr, const char* tcr)
	{
		return std::string("\torg\tp:$100\n\tmovep\t#$100000,x:$fffffd\n")
		       + "\tmove\t#>" + rccr + ",x0\n\tmove\tx0,x:$ffffb8\n"
		       + "\tmove\t#>" + rcr + ",x0\n\tmove\tx0,x:$ffffb7\n"
		       + "\tmove\t#>" + tccr + ",x0\n\tmove\tx0,x:$ffffb6\n"
		       + "\tmove\t#>" + tcr + ",x0\n\tmove\tx0,x:$ffffb5\n"
		       + "loop\tjmp\tloop\n";
	}
}

TEST_P(BoardKit, UnbalancedSerialAudioNeverHoldsTheStepUp)
{
	struct Case
	{
		const char* name;
		std::string source;
	};
	const Case cases[] = {
		{"transmitters only", esaiOnly("$000000", "$000000", "$000200", "$000007")},
		{"receive frames shorter than transmit frames", esaiOnly("$000000", "$000001", "$000200", "$000001")},
	};
	for (const Case& c : cases)
	{
		const kit::DspProgram dsp = kit::assembleDspProgram(c.source);
		ASSERT_TRUE(dsp.ok()) << c.name << ": " << dsp.error;
		const kit::KitImage image = kit::framesImage(dsp);
		auto m = machine(image);
		ASSERT_TRUE(stepUntil(*m, [&] { return m->dspHolder().dspRunning; }, 200000)) << c.name;
		const uint64_t first = m->stepCount;
		for (int i = 0; i < 33000; ++i)
			m->step();
		EXPECT_EQ(m->stepCount, first + 33000) << c.name;
		EXPECT_GT(m->framesSeen, 32736u) << c.name << ": past where a blocking push would have stopped";
		EXPECT_LE(m->dspHolder().esai().getAudioInputs().size(), Machine::InputRingLimit) << c.name;
	}
}

INSTANTIATE_TEST_SUITE_P(Executors, BoardKit, testing::ValuesIn(executors),
                         [](const testing::TestParamInfo<Executor>& i) { return std::string(i.param.name); });

namespace
{
	// When the MIDI bytes come and what the C515's receiver does meanwhile
	// (the kit firmware turns REN on once at the end of its boot; the test
	// turns it off and on as a firmware could).
	enum class Receiver
	{
		QueuedBeforeRen,       // bytes waiting from reset on
		QueuedWhileRenOff,     // REN off after it was on, bytes sent, REN on again
		OffInTheMiddleOfAByte, // REN off with a byte on the line, on again later
		OffAndOnWithinAByte,   // REN off and at once on again, a byte on the line
		BackToBack,            // a long burst at the line's full rate
	};

	struct SerialCase
	{
		const char* name;
		Receiver receiver;
	};

	const SerialCase serialCases[] = {
		{"queued before REN", Receiver::QueuedBeforeRen},
		{"queued while REN is off after it was on", Receiver::QueuedWhileRenOff},
		{"REN off in the middle of a byte", Receiver::OffInTheMiddleOfAByte},
		{"REN off and on within a byte", Receiver::OffAndOnWithinAByte},
		{"back to back at full rate", Receiver::BackToBack},
	};

	void setReceiver(Machine& m, bool on)
	{
		m.mcu.writeSfr(C515::SfrSCON, static_cast<uint8_t>(on ? (m.mcu.scon | 0x10) : (m.mcu.scon & ~0x10)));
	}
}

TEST_P(BoardKit, MidiBytesThatWaitForTheReceiverEchoIntactAndInOrder)
{
	for (const SerialCase& c : serialCases)
	{
		SCOPED_TRACE(c.name);
		auto m = machine(framesFast());
		std::vector<uint8_t> sent = {0x90, 0x3D, 0x65, 0x80, 0x3D, 0x00};
		if (c.receiver == Receiver::BackToBack)
		{
			std::mt19937 random(99);
			for (int i = 0; i < 60; ++i)
				sent.push_back(static_cast<uint8_t>(random()));
		}
		const auto queue = [&] {
			for (uint8_t b : sent)
				m->midiIn.push_back(b);
		};

		if (c.receiver == Receiver::QueuedBeforeRen)
			queue();
		ASSERT_TRUE(boot(*m));
		switch (c.receiver)
		{
		case Receiver::QueuedBeforeRen:
			break;
		case Receiver::QueuedWhileRenOff:
			setReceiver(*m, false);
			queue();
			for (int i = 0; i < 500; ++i)
				m->step();
			EXPECT_EQ(m->takeMidiOut(), std::vector<uint8_t>{}) << "nothing comes in while REN is off";
			setReceiver(*m, true);
			break;
		case Receiver::OffInTheMiddleOfAByte:
		case Receiver::OffAndOnWithinAByte:
			queue();
			// Into the second byte's data bits.
			ASSERT_TRUE(stepUntil(*m, [&] { return m->midiIn.size() == sent.size() - 2 && m->mcu.totalCycles - m->serialInStart >= 100; }, 2000));
			setReceiver(*m, false);
			if (c.receiver == Receiver::OffInTheMiddleOfAByte)
			{
				for (int i = 0; i < 300; ++i)
					m->step();
			}
			setReceiver(*m, true);
			break;
		case Receiver::BackToBack:
			queue();
			break;
		}

		std::vector<uint8_t> received;
		stepUntil(*m, [&] {
			const std::vector<uint8_t> more = m->takeMidiOut();
			received.insert(received.end(), more.begin(), more.end());
			return received.size() >= sent.size();
		}, sent.size() * 20 + 2000);
		for (int i = 0; i < 200; ++i)
			m->step();
		const std::vector<uint8_t> more = m->takeMidiOut();
		received.insert(received.end(), more.begin(), more.end());
		EXPECT_EQ(received, sent);
		EXPECT_TRUE(m->isSerialIdle());
	}
}
