// The SHI and DAX register blocks through the peripheral block: the SHI's
// status bits and transmit interrupt with no bus behind it, the DAX's frame
// period from the ESAI clock, its underrun, block and data-empty events, and
// starting and stopping it through port D.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

namespace
{
	constexpr TWord HCKR = 0xffff90, HCSR = 0xffff91, HSAR = 0xffff92, HTX = 0xffff93, HRX = 0xffff94;
	constexpr TWord HEN = 1u << 0, HFIFO = 1u << 5, HTIE = 1u << 11, HTUE = 1u << 14, HTDE = 1u << 15;

	constexpr TWord XCTR = 0xffffd0, XNADR = 0xffffd1, XADRA = 0xffffd2, XADRB = 0xffffd3, XSTR = 0xffffd4,
	                PDRD = 0xffffd5, PRRD = 0xffffd6, PCRD = 0xffffd7, PCTL = 0xfffffd;
	constexpr TWord XDIE = 1u << 0, XUIE = 1u << 1, XBIE = 1u << 2, XSB = 1u << 5;
	constexpr TWord XADE = 1u << 0, XAUR = 1u << 1, XBLK = 1u << 2;
	constexpr TWord clockSource(TWord s) { return s << 3; }
}

class SerialHost : public ::testing::Test
{
protected:
	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	testsupport::LogCapture log;
};

TEST_F(SerialHost, TransmitInterruptWhileTheTransmitRegisterIsEmpty)
{
	EXPECT_EQ(env->read(HCSR), HTDE);  // after reset

	env->write(HCSR, HEN | HTIE);
	EXPECT_EQ(env->pending(), std::vector<TWord>{0x40});

	env->write(HTX, 0x123);
	EXPECT_EQ(env->read(HCSR) & HTDE, 0u);
	EXPECT_EQ(env->read(HTX), 0u);  // write-only
	env->write(HCSR, HEN | HTIE);
	EXPECT_EQ(env->pending().size(), 1u);
}

TEST_F(SerialHost, EmptyReceiveFifoReadsZeroAndChangesNoFlag)
{
	env->write(HCSR, HEN | HFIFO | (1u << 12));  // receive interrupt on FIFO not empty: stays quiet
	const TWord before = env->read(HCSR);
	EXPECT_EQ(env->read(HRX), 0u);
	EXPECT_EQ(env->read(HCSR), before);
	EXPECT_TRUE(env->pending().empty());
	EXPECT_EQ(env->periph.getShi().fifoCount(), 0u);
}

TEST_F(SerialHost, StatusBitsAreNotWritableAndDisablingEmptiesTheInterface)
{
	env->write(HCKR, 0x55);
	env->write(HSAR, 0x66);
	EXPECT_EQ(env->read(HCKR), 0x55u);
	EXPECT_EQ(env->read(HSAR), 0x66u);

	env->write(HCSR, 0xffffff & ~HTIE);  // the status bits (14 and up) stay as they are
	EXPECT_EQ(env->read(HCSR), (0x3fffu & ~HTIE) | HTDE);

	env->write(HTX, 1);  // transmit register full
	EXPECT_EQ(env->read(HCSR) & HTDE, 0u);
	env->write(HCSR, 0);
	EXPECT_EQ(env->read(HCSR), HTDE);
	EXPECT_EQ(env->read(HCSR) & HTUE, 0u);
}

class AudioTransmitter : public ::testing::Test
{
protected:
	// Core clock 96 MHz from EXTAL 12 MHz; the block's step hands it to the DAX.
	void SetUp() override
	{
		env->write(PCTL, 0x000007);
		env->step();
	}

	void start(TWord control)
	{
		env->write(XCTR, control);
		env->write(PRRD, 1);
		env->write(PCRD, 1);
	}

	// The DAX's step one frame period on.
	void nextFrame()
	{
		env->advance(env->periph.getDax().getFramePeriod());
		env->periph.getDax().exec();
	}

	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	testsupport::LogCapture log;
};

TEST_F(AudioTransmitter, FramePeriodFollowsTheClockSource)
{
	struct Case
	{
		TWord source;
		uint32_t period;
	};
	const Case cases[] = {{0, 1024}, {1, 2048}, {2, 3072}, {3, 96000000 / (12000000 / 512)}};
	for (const Case& c : cases)
	{
		env->write(XCTR, clockSource(c.source));
		EXPECT_EQ(env->periph.getDax().getFramePeriod(), c.period) << "source " << c.source;
	}

	// A PLL change reaches the DAX at the next step: half the core clock, the
	// same EXTAL-based rate, half the period.
	env->write(XCTR, clockSource(1));
	env->write(PCTL, 0x100007);
	env->step();
	EXPECT_EQ(env->periph.getDax().getFramePeriod(), 1024u);
}

TEST_F(AudioTransmitter, RunsOnlyWhilePortDPinsAreConfigured)
{
	env->write(XCTR, clockSource(1) | XDIE);
	EXPECT_EQ(env->periph.getDax().exec(), 16384u);
	env->write(PRRD, 1);
	EXPECT_FALSE(env->periph.getDax().isRunning());
	env->write(PCRD, 2);  // PRRD AND PCRD is still 0
	EXPECT_FALSE(env->periph.getDax().isRunning());
	env->write(PCRD, 1);
	EXPECT_TRUE(env->periph.getDax().isRunning());

	EXPECT_EQ(env->periph.getDax().exec(), 2048u);  // a frame period from the start
	nextFrame();
	EXPECT_EQ(env->pending(), std::vector<TWord>{0x2e});
	EXPECT_NE(env->read(XSTR), 0u);

	env->write(PRRD, 0);
	EXPECT_FALSE(env->periph.getDax().isRunning());
	EXPECT_EQ(env->read(XCTR), 0u);
	EXPECT_EQ(env->read(XSTR), 0u);
	EXPECT_EQ(env->periph.getDax().exec(), 16384u);
}

TEST_F(AudioTransmitter, FeedingBothWordsEachFrameAvoidsUnderrun)
{
	start(clockSource(1) | XUIE);
	for (int frame = 0; frame < 4; ++frame)
	{
		env->write(XADRA, 0x100 + frame);
		env->write(XADRB, 0x200 + frame);
		nextFrame();
		EXPECT_EQ(env->read(XSTR) & XAUR, 0u) << frame;
	}
	EXPECT_TRUE(env->pending().empty());

	env->write(XADRA, 0x300);  // B is skipped
	nextFrame();
	EXPECT_NE(env->read(XSTR) & XAUR, 0u);
	EXPECT_EQ(env->pending(), std::vector<TWord>{0x28});
}

TEST_F(AudioTransmitter, The192ndFrameEndsTheBlock)
{
	start(clockSource(1) | XBIE);
	for (int frame = 0; frame < 191; ++frame)
	{
		env->write(XADRA, 1);
		env->write(XADRB, 2);
		nextFrame();
		ASSERT_EQ(env->read(XSTR) & XBLK, 0u) << frame;
	}
	EXPECT_EQ(env->periph.getDax().getFrameCount(), 191u);
	env->write(XADRA, 1);
	env->write(XADRB, 2);
	nextFrame();
	EXPECT_NE(env->read(XSTR) & XBLK, 0u);
	EXPECT_EQ(env->pending(), std::vector<TWord>{0x2a});
	EXPECT_EQ(env->periph.getDax().getFrameCount(), 0u);

	// Block start begins a new count.
	env->write(XADRA, 1);
	env->write(XADRB, 2);
	env->write(XCTR, clockSource(1) | XBIE | XSB);
	nextFrame();
	EXPECT_EQ(env->read(XCTR) & XSB, 0u);
	EXPECT_EQ(env->periph.getDax().getFrameCount(), 1u);
}

TEST_F(AudioTransmitter, OneFramePerStepAndAFreshStartWhenFarBehind)
{
	int frames = 0;
	env->periph.getDax().m_dataHook = [&](TWord& a, TWord& b, TWord& c) {
		++frames;
		EXPECT_EQ(c, 0x77u);
		(void)a;
		(void)b;
	};
	env->write(XNADR, 0x77);
	start(clockSource(1));
	Dax& dax = env->periph.getDax();

	env->advance(2048 + 100);
	EXPECT_EQ(dax.exec(), 2048u);
	EXPECT_EQ(frames, 1);
	EXPECT_EQ(dax.exec(), 2048u - 100u);  // the frame grid stays
	EXPECT_EQ(frames, 1);

	env->advance(10 * 2048);
	dax.exec();
	EXPECT_EQ(frames, 2);
	EXPECT_EQ(dax.exec(), 2048u);  // restarted at now
	EXPECT_EQ(env->read(XNADR), 0u);  // reads 0
	env->write(PDRD, 0xff);
	EXPECT_EQ(env->read(PDRD), 3u);
}
