// The ESAI clock: PCTL to core clock and slot length, slot pacing, the hold
// for a pending ESAI interrupt, and the skip allowance for polling loops.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

namespace
{
	constexpr TWord PCTL = 0xfffffd, TCR = 0xffffb5, RCR = 0xffffb7, TX0 = 0xffffa0;
}

class SerialClock : public ::testing::Test
{
protected:
	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	testsupport::LogCapture log;
};

TEST_F(SerialClock, PctlGivesCoreClockAndCyclesPerSlot)
{
	struct Case
	{
		TWord pctl;
		uint64_t coreClock;
		uint32_t cyclesPerSlot;
	};
	const Case cases[] = {
		{0x000007, 96000000, 1024},   // MF 7: 8 x 12 MHz, two slots per 46,875 Hz frame
		{0x100007, 48000000, 512},    // PD 1 halves both
		{0x001007, 48000000, 1024},   // DF 1 halves the core clock only
		{0x003007, 12000000, 1024},   // DF 3
		{0x000000, 12000000, 1024},   // PCTL 0 changes nothing
		{0x000fff, 49152000000, 524288},
		{0xf00000, 750000, 8},        // MF 0, PD 15
	};
	for (const Case& c : cases)
	{
		log.clear();
		env->write(PCTL, c.pctl);
		EXPECT_EQ(env->clock().getCpuClock(), c.coreClock) << std::hex << c.pctl;
		EXPECT_EQ(env->clock().getCyclesPerSample(), c.cyclesPerSlot) << std::hex << c.pctl;
		EXPECT_EQ(log.lines().size(), c.pctl ? 1u : 0u) << std::hex << c.pctl;
	}
}

TEST_F(SerialClock, LogLineReportsTheClock)
{
	EXPECT_EQ(env->clock().getCyclesPerSample(), 2133u);  // until the first PCTL
	env->write(PCTL, 0x000007);
	ASSERT_EQ(log.lines().size(), 1u);
	const std::string line = log.lines()[0];
	EXPECT_EQ(line.rfind("updateCyclesPerSample@", 0), 0u) << line;
	EXPECT_EQ(line.substr(line.find(": ") + 2),
	          "Clock speed changed to: 96 Mhz, EXTAL=12000000 Hz, PCTL=000007, mf=000008, pd=000001, df=000001 => cycles per "
	          "sample=1024, predefined samplerate=0");
}

TEST_F(SerialClock, OneSlotPerStepWhenBehind)
{
	env->write(PCTL, 0x000007);
	env->write(TX0, 0);
	env->write(TCR, 0x1);  // TE0, one-slot frames... TCCR TDC 0
	const uint64_t start = env->clock().getLastClock();
	const uint64_t framesBefore = env->esai().getAudioOutputs().size();

	env->cycles() = start + 3000;
	EXPECT_EQ(env->clock().exec(), 0u);  // 3,000 >= 2 x 1,024
	EXPECT_EQ(env->clock().getLastClock(), start + 1024);
	EXPECT_EQ(env->esai().getAudioOutputs().size(), framesBefore + 1);

	EXPECT_EQ(env->clock().exec(), 1024u * 2 - (3000 - 1024));  // the next slot runs at once
	EXPECT_EQ(env->clock().getLastClock(), start + 2048);
	EXPECT_EQ(env->esai().getAudioOutputs().size(), framesBefore + 2);

	EXPECT_EQ(env->clock().exec(), 1024u - (3000 - 2048));  // caught up: wait for the next slot time
	EXPECT_EQ(env->esai().getAudioOutputs().size(), framesBefore + 2);
}

TEST_F(SerialClock, PendingEsaiInterruptHoldsTheSlotForAtMostOneSlotTime)
{
	env->write(PCTL, 0x000007);
	env->write(0xffffb8, 0x000200);  // RCCR: 2 slots
	env->write(RCR, 0x400001);        // RE0, RIE
	const uint64_t start = env->clock().getLastClock();

	// The step comes late (the DSP ran a long block): receive slot 0 runs at
	// start + 1500, raises $30 and stamps that time.
	env->cycles() = start + 1500;
	EXPECT_EQ(env->clock().exec(), 548u);
	ASSERT_EQ(env->pendingCount(0x30), 1u);
	EXPECT_EQ(env->esai().getReceiveSlot(), 1u);

	// The interrupt is still waiting: the next slot is held back...
	env->cycles() = start + 2048;
	EXPECT_EQ(env->clock().exec(), 0u);
	EXPECT_EQ(env->esai().getReceiveSlot(), 1u);
	env->cycles() = start + 1500 + 1023;
	EXPECT_EQ(env->clock().exec(), 0u);
	EXPECT_EQ(env->esai().getReceiveSlot(), 1u);

	// ...but at most one slot time after its stamp.
	env->cycles() = start + 1500 + 1024;
	env->clock().exec();
	EXPECT_EQ(env->esai().getReceiveSlot(), 0u);
	EXPECT_EQ(env->pendingCount(0x30), 2u);
}

TEST_F(SerialClock, ServedInterruptReleasesTheSlot)
{
	env->write(PCTL, 0x000007);
	env->write(0xffffb8, 0x000200);
	env->write(RCR, 0x400001);
	const uint64_t start = env->clock().getLastClock();
	env->cycles() = start + 1500;
	env->clock().exec();
	ASSERT_EQ(env->pendingCount(0x30), 1u);

	env->dsp.exec();  // serves $30 as a fast interrupt (its code is empty here)
	env->dsp.exec();  // the fast-interrupt epilogue
	ASSERT_EQ(env->dsp.pendingInterruptCount(), 0u);
	ASSERT_EQ(env->dsp.getProcessingMode(), 0u);
	env->cycles() = start + 2048;
	env->clock().exec();
	EXPECT_EQ(env->esai().getReceiveSlot(), 0u);
}

TEST_F(SerialClock, RemainingCycles)
{
	env->cycles() = 100000;
	env->write(PCTL, 0x000007);
	const uint64_t start = env->clock().getLastClock();

	struct Case
	{
		uint64_t elapsed;
		uint64_t markAhead;  // next-event mark minus now; ~0 for "behind"
		uint32_t expected;
	};
	const Case cases[] = {
		{0, 5000, 1023},
		{1000, 5000, 23},
		{1022, 5000, 1},
		{1023, 5000, 0},
		{1024, 5000, 0},
		{0, 100, 99},
		{0, 1, 0},
		{0, 0, 0},             // the next event is due now
		{0, ~0ull, 0},         // the mark lies behind
		{0, 1ull << 32, 0},    // low 32 bits of the distance are 0
	};
	for (const Case& c : cases)
	{
		env->cycles() = start + c.elapsed;
		env->periph.nextEvent() = c.markAhead == ~0ull ? env->cycles() - 1 : env->cycles() + c.markAhead;
		EXPECT_EQ(env->clock().remainingCycles(), c.expected) << c.elapsed << " " << c.markAhead;
	}
}

TEST_F(SerialClock, ResetLeavesTheClock)
{
	env->write(PCTL, 0x000007);
	env->periph.reset();
	EXPECT_EQ(env->clock().getCyclesPerSample(), 1024u);
	EXPECT_EQ(env->read(PCTL), 0x000007u);
}
