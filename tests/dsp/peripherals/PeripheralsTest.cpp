// The peripheral block's register map, port C, the null block, event
// scheduling and the block's destruction.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

class PeripheralBlock : public ::testing::Test
{
protected:
	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
};

TEST_F(PeripheralBlock, RegisterReadBacks)
{
	struct Case
	{
		TWord address;
		TWord written;
		TWord readBack;
		const char* what;
	};
	const Case cases[] = {
		{0xffffc3, 0xffffff, 0x000002, "HSR ignores writes (HTDE after reset)"},
		{0xfffff5, 0x123456, 0x362, "IDR keeps the identification word"},
		{0xffffa0, 0x111111, 0, "TX0 reads 0"},
		{0xffffa3, 0x111111, 0, "TX3 reads 0"},
		{0xffffa5, 0x111111, 0, "TX5 reads 0"},
		{0xffffa6, 0x111111, 0, "TSR reads 0"},
		{0xffffc7, 0x111111, 0, "HOTX reads 0"},
		{0xffff80, 0x654321, 0x654321, "unlisted: file"},
		{0xffff9a, 0x000042, 0x000042, "unlisted: file"},
		{0xffffc5, 0xabcdef, 0xabcdef, "HBAR: file"},
		{0xfffffb, 0x00aaaa, 0x00aaaa, "BCR: file"},
		{0xffffff, 0x000fff, 0x000fff, "IPRC: file"},
		{0xffffb3, 0xffffff, 0xffffff, "SAISR: the whole value"},
		{0xffffb9, 0x000003, 0x000003, "TSMA"},
		{0xffffbc, 0x00000f, 0x00000f, "RSMB"},
		{0xffffb4, 0xffffff, 0x0001c7, "SAICR keeps its defined bits"},
		{0xffffb6, 0x000200, 0x000200, "TCCR"},
		{0xffffc9, 0x000055, 0x000055, "HDR"},
		{0xffff8d, 0x001234, 0x001234, "TCPR0: word"},
		{0xffffec, 0x000777, 0x000777, "DCR0: word"},
		{0xfffffd, 0x000007, 0x000007, "PCTL"},
	};
	for (const Case& c : cases)
	{
		env->write(c.address, c.written);
		EXPECT_EQ(env->read(c.address), c.readBack) << std::hex << c.address << " " << c.what;
	}
}

TEST_F(PeripheralBlock, DirectPointersOnlyForPolledWords)
{
	for (TWord a : {0xffffc3u, 0xffffc6u, 0xffffb4u, 0xffffb5u, 0xffffb6u, 0xffffb7u, 0xffffb8u, 0xfffffdu, 0xffffa8u,
	                0xffffc2u, 0xffffbdu, 0xfffff5u, 0xffff80u})
		EXPECT_EQ(env->periph.readAsPtr(a, Nop), nullptr) << std::hex << a;

	for (TWord a : {0xffff82u, 0xffff8fu, 0xffffb3u, 0xffffbeu, 0xffffbfu, 0xffffd8u, 0xffffefu, 0xfffff4u})
	{
		TWord* p = env->periph.readAsPtr(a, Nop);
		ASSERT_NE(p, nullptr) << std::hex << a;
		EXPECT_EQ(p, env->periph.readAsPtr(a, Nop));  // fixed address
	}

	// Words that a write stores unchanged (TPCR, TCSR and DSTR have rules of their own).
	for (TWord a : {0xffff83u, 0xffff8du, 0xffffb3u, 0xffffbeu, 0xffffbfu, 0xffffd8u, 0xffffefu})
	{
		TWord* p = env->periph.readAsPtr(a, Nop);
		env->write(a, 0x5a5a);
		EXPECT_EQ(*p, 0x5a5au) << std::hex << a;
	}
}

TEST_F(PeripheralBlock, PctlRecomputesTheClockOnlyOnChange)
{
	testsupport::LogCapture log;
	env->write(0xfffffd, 0x000007);
	EXPECT_EQ(log.lines().size(), 1u);
	env->write(0xfffffd, 0x000007);
	EXPECT_EQ(log.lines().size(), 1u);
	env->write(0xfffffd, 0x100007);
	EXPECT_EQ(log.lines().size(), 2u);
	EXPECT_EQ(env->clock().getCyclesPerSample(), 512u);
}

TEST_F(PeripheralBlock, PortC)
{
	struct Case
	{
		TWord prrc, pcrc, data, pdrc;
	};
	const Case cases[] = {
		{1, 0, 1, 1},   // output: the DSP-written bit
		{0, 1, 1, 0},   // input: the outside bit, which nothing drives
		{0, 0, 1, 0},   // not GPIO
		{1, 1, 1, 0},   // not GPIO
		{0xf, 0x3, 0xff, 0xc},
	};
	for (const Case& c : cases)
	{
		int configChanges = 0, dataWrites = 0;
		env->periph.getPortC().m_callbackConfigChanged = [&] { ++configChanges; };
		env->periph.getPortC().m_callbackDspWrite = [&] { ++dataWrites; };
		env->write(0xffffbe, 0);
		env->write(0xffffbf, 0);
		env->write(0xffffbd, 0);
		configChanges = dataWrites = 0;

		env->write(0xffffbe, c.prrc);
		env->write(0xffffbf, c.pcrc);
		env->write(0xffffbd, c.data);
		env->write(0xffffbd, c.data);  // equal data: no second callback
		EXPECT_EQ(env->read(0xffffbd), c.pdrc) << c.prrc << "/" << c.pcrc;
		EXPECT_EQ(env->read(0xffffbe), c.prrc);
		EXPECT_EQ(env->read(0xffffbf), c.pcrc);
		EXPECT_EQ(dataWrites, 1);
		// The enabled mask (PRRC ^ PCRC) changes once per write that changes it.
		EXPECT_EQ(configChanges, (c.prrc != 0) + (c.pcrc != 0)) << c.prrc << "/" << c.pcrc;
	}
}

TEST_F(PeripheralBlock, ResetClearsTheEsaiAndHostPortButNotTheFileOrClock)
{
	env->write(0xffff80, 0x1234);
	env->write(0xfffffd, 0x000007);
	env->write(0xffffb5, 0x000001);
	env->write(0xffffc4, 0x000040);
	env->periph.reset();
	EXPECT_EQ(env->read(0xffff80), 0x1234u);
	EXPECT_EQ(env->read(0xfffffd), 0x000007u);
	EXPECT_EQ(env->clock().getCyclesPerSample(), 1024u);
	EXPECT_EQ(env->read(0xffffb5), 0u);
	EXPECT_EQ(env->read(0xffffc4), 0u);
	EXPECT_EQ(env->read(0xffffb9), 0xffffu);
	EXPECT_EQ(env->read(0xffffc3), 2u);
}

TEST_F(PeripheralBlock, ScheduleEventOnlyLowersTheMark)
{
	env->cycles() = 1000;
	env->periph.nextEvent() = 5000;
	EXPECT_EQ(env->periph.scheduleEvent(100), 1100u);
	EXPECT_EQ(env->periph.getNextEvent(), 1100u);
	EXPECT_EQ(env->periph.scheduleEvent(500), 1500u);
	EXPECT_EQ(env->periph.getNextEvent(), 1100u);
	EXPECT_EQ(&env->dsp.nextEventMark(), &env->periph.nextEvent());  // the core steps on this block's mark
}

TEST_F(PeripheralBlock, TheStepIsTheSoonestUnit)
{
	// The clock's default slot is 2,133 cycles; the host port is off. The
	// timers, due every 2,048 cycles, are left out to see the other units.
	env->periph.setTimersExcluded(true);
	env->cycles() = 0;
	env->clock().restartFrame();
	EXPECT_EQ(env->step(), 2133u);
	env->advance(2000);
	EXPECT_EQ(env->step(), 133u);

	// A long slot: now the idle host port (16,384) is the soonest.
	env->write(0xfffffd, 0x000fff);
	EXPECT_EQ(env->clock().getCyclesPerSample(), 4096u * 128);
	EXPECT_EQ(env->step(), 16384u);

	// The host port asks for 200 cycles between receive interrupts.
	env->write(0xffffc4, 0x40);
	env->write(0xffffc2, 0x1);
	const TWord words[] = {1, 2};
	env->hdi().writeRX(words, 2);
	EXPECT_EQ(env->step(), 0u);
	env->read(0xffffc6);
	env->advance(50);
	EXPECT_EQ(env->step(), 150u);
	env->advance(150);
	EXPECT_EQ(env->step(), 0u);
	EXPECT_EQ(env->pendingCount(0x60), 2u);
}

TEST_F(PeripheralBlock, TheCoreRunsTheStepWhenTheMarkIsDue)
{
	env->cycles() = 10;
	env->periph.nextEvent() = 100;
	env->dsp.exec();
	EXPECT_EQ(env->periph.getNextEvent(), 100u);
	env->cycles() = 100;
	env->dsp.exec();
	EXPECT_GT(env->periph.getNextEvent(), 100u);
}

TEST(PeripheralsNopBlock, AnswersNothing)
{
	PeripheralsNop nop;
	nop.write(0xffffc7, 0x123456);
	for (TWord a = 0xffff80; a <= 0xffffff; ++a)
	{
		EXPECT_EQ(nop.read(a, Nop), 0u);
		EXPECT_EQ(nop.readAsPtr(a, Nop), nullptr);
	}
}

TEST(PeripheralBlockLifetime, DestroyMembersTwiceIsSafe)
{
	// As the board's DSP holder does: destroy the members, then the block's
	// own destructor destroys them again.
	auto block = std::make_unique<Peripherals56362>();
	const TWord w = 0x42;
	block->getHDI08().writeRX(&w, 1);
	block->getEsai().getAudioInputs().push(Audio::InputFrame{});
	block->destroyMembers();
	block->destroyMembers();
	block->reset();
	block->terminate();
	block.reset();
	SUCCEED();
}

TEST(PeripheralBlockLifetime, DestroyMembersAfterTheCoreIsGone)
{
	auto env = std::make_unique<PeripheralsEnv>();
	env->write(0xffffb5, 0x3);
	env->periph.destroyMembers();
	env.reset();
	SUCCEED();
}
