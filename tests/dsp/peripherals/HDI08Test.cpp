// The HDI08 host port: both sides, the receive and transmit interrupts and
// their pacing, single-register and queued transmit, host flags and commands.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

namespace
{
	constexpr TWord HCR = 0xffffc2, HSR = 0xffffc3, HPCR = 0xffffc4, HORX = 0xffffc6, HOTX = 0xffffc7, HDDR = 0xffffc8;
	constexpr TWord HRIE = 1, HTIE = 2, HEN = 0x40;
	constexpr TWord VecRx = 0x60, VecTx = 0x62;
	// Reads of HORX pass the instruction that makes them, because it decides whether the word is
	// taken or just looked at.
	constexpr Instruction MoveX = Movex_ea;
}

// Host words go in through writeRX and come out at HORX; DSP words go in at HOTX and come out
// through readTX. Tests call exec() for each host port step, and it returns the cycles until it
// wants to run again.
class HostPort : public ::testing::Test
{
protected:
	// With the queue off, HOTX holds a single word. The queued tests switch it back on themselves.
	void SetUp() override { env->hdi().setTransmitQueue(false); }  // as the board runs it

	void push(std::initializer_list<TWord> words)
	{
		const std::vector<TWord> v(words);
		env->hdi().writeRX(v.data(), v.size());
	}
	TWord readHORX(Instruction inst = MoveX) { return env->periph.read(HORX, inst); }

	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	testsupport::LogCapture log;
};

// HEN gates the interrupts, not the data path. Both interrupt enables are set, yet the step
// returns its idle delay of 16,384 and queues nothing. HRDF stays up until the last word is read.
TEST_F(HostPort, WithHenClearWordsAreReadableButRaiseNothing)
{
	env->write(HCR, HRIE | HTIE);
	push({0x11, 0x22});
	EXPECT_EQ(env->hdi().exec(), 16384u);
	EXPECT_TRUE(env->pending().empty());
	EXPECT_EQ(env->read(HSR) & 1, 1u);  // HRDF
	EXPECT_EQ(readHORX(), 0x11u);
	EXPECT_EQ(readHORX(), 0x22u);
	EXPECT_EQ(env->read(HSR) & 1, 0u);
}

// A second receive interrupt needs two things: the first word read, and 200 cycles since the first
// interrupt. That one came at cycle 1,000. At 1,010 the word is read and 190 cycles remain, at
// 1,199 one remains, and at 1,200 the interrupt is raised.
TEST_F(HostPort, TwoWordsGiveOneInterruptThenTheSecondAfterTheReadAnd200Cycles)
{
	env->write(HPCR, HEN);
	env->write(HCR, HRIE);
	env->cycles() = 1000;
	push({0x111111, 0x222222});

	// Each row advances the clock, then reads HORX if asked, then steps the port. The advances add
	// up from row to row.
	struct Step
	{
		uint64_t advance;
		bool readFirst;
		uint32_t expectDelay;
		size_t expectInterrupts;
	};
	const Step steps[] = {
		{0, false, 0, 1},      // the first word raises at once
		{10, false, 16384, 1}, // not read yet: no second interrupt (the idle transmit side answers)
		{0, true, 190, 1},     // read: but only 10 cycles since the first
		{189, false, 1, 1},
		{1, false, 0, 2},      // 200 cycles after the first
		{500, false, 16384, 2},
	};
	for (size_t i = 0; i < std::size(steps); ++i)
	{
		env->advance(steps[i].advance);
		if (steps[i].readFirst)
		{
			EXPECT_EQ(readHORX(), 0x111111u);
		}
		EXPECT_EQ(env->hdi().exec(), steps[i].expectDelay) << "step " << i;
		EXPECT_EQ(env->pendingCount(VecRx), steps[i].expectInterrupts) << "step " << i;
	}
	// The interrupt does not take the word; it waits in the ring for this read.
	EXPECT_EQ(readHORX(), 0x222222u);
}

// A polling loop tests bits of HORX with BTST. If that took the word, the move after it would get
// the next one, so a bit test leaves both the ring and the callback alone.
TEST_F(HostPort, BtstSeesTheWordAndLeavesItMoveTakesIt)
{
	push({0xabcdef, 0x000001});
	int taken = 0;
	env->hdi().m_callbackRx = [&] { ++taken; };
	EXPECT_EQ(readHORX(Btst_pp), 0xabcdefu);
	for (Instruction btst : {Btst_ea, Btst_aa, Btst_pp, Btst_qq, Btst_D})
		EXPECT_EQ(readHORX(btst), 0xabcdefu) << btst;
	EXPECT_EQ(env->hdi().rxSize(), 2u);
	EXPECT_EQ(taken, 0);
	EXPECT_EQ(readHORX(), 0xabcdefu);
	EXPECT_EQ(taken, 1);
	EXPECT_EQ(readHORX(Btst_pp), 0x000001u);
	EXPECT_EQ(env->hdi().rxSize(), 1u);
}

TEST_F(HostPort, EmptyReadLogsAndReadsZero)
{
	// Gives the log line a known PC to report.
	env->dsp.regs().pc = 0x1234;
	EXPECT_EQ(readHORX(), 0u);
	EXPECT_TRUE(log.contains("readRX@")) << (log.lines().empty() ? "" : log.lines()[0]);
	EXPECT_TRUE(log.contains("Empty read, PC=001234, processingMode=0"));
}

// A host that reads too late gets the newest word: 0x22 replaces 0x11 and the ring stays at one
// entry. The loss is logged, but replacing a word by an equal one is not.
TEST_F(HostPort, SingleRegisterTransmitKeepsTheSecondWord)
{
	env->write(HOTX, 0x000011);
	log.clear();
	env->write(HOTX, 0x000022);
	EXPECT_EQ(env->hdi().txRing().size(), 1u);
	ASSERT_EQ(log.lines().size(), 1u);
	EXPECT_NE(log.lines()[0].find("writeTX@"), std::string::npos);
	EXPECT_NE(log.lines()[0].find("Write HDI08 HOTX: Discarding 000011, HOTX is full, replacing with 000022"), std::string::npos)
		<< log.lines()[0];
	env->write(HOTX, 0x000022);  // equal: replaced silently
	EXPECT_EQ(log.lines().size(), 1u);
	ASSERT_TRUE(env->hdi().hasTX());
	EXPECT_EQ(env->hdi().readTX(), 0x000022u);
	EXPECT_FALSE(env->hdi().hasTX());
}

// Writing HOTX clears HTDE. The host's read alone changes nothing for the DSP; the next step sees
// the empty register, sets HTDE and raises one interrupt.
TEST_F(HostPort, TransmitEmptyRisesAtTheStepAfterTheHostTookTheWord)
{
	env->periph.reset();  // HSR = HTDE
	env->unmaskInterrupts();
	env->write(HPCR, HEN);
	env->write(HCR, HTIE);
	env->write(HOTX, 0x123456);
	EXPECT_EQ(env->read(HSR) & 2, 0u);
	env->hdi().exec();
	EXPECT_EQ(env->pendingCount(VecTx), 0u);  // the host has not taken it

	EXPECT_EQ(env->hdi().readTX(), 0x123456u);
	env->hdi().exec();
	EXPECT_EQ(env->read(HSR) & 2, 2u);
	EXPECT_EQ(env->pendingCount(VecTx), 1u);
	env->hdi().exec();
	EXPECT_EQ(env->pendingCount(VecTx), 1u);  // once
}

// The step raises its interrupt when HTDE goes from clear to set. Turning HTIE on while the
// register is empty therefore clears HTDE first, so that the next step sets it again and raises.
TEST_F(HostPort, HtieRisingWhileEmptyRaisesAtTheNextStep)
{
	env->periph.reset();
	env->unmaskInterrupts();
	env->write(HPCR, HEN);
	env->hdi().exec();
	EXPECT_EQ(env->pendingCount(VecTx), 0u);
	env->write(HCR, HTIE);
	EXPECT_EQ(env->read(HSR) & 2, 0u);
	env->hdi().exec();
	EXPECT_EQ(env->read(HSR) & 2, 2u);
	EXPECT_EQ(env->pendingCount(VecTx), 1u);
	env->write(HCR, HTIE);  // no rise: nothing new
	env->hdi().exec();
	EXPECT_EQ(env->pendingCount(VecTx), 1u);
}

// Interrupts follow the words written, not the host's reads: nothing calls readTX here, yet two
// steps raise two interrupts. The third step finds no further word to answer.
TEST_F(HostPort, QueuedTransmitRaisesOncePerWord)
{
	env->hdi().setTransmitQueue(true);
	env->write(HPCR, HEN);
	env->write(HOTX, 1);
	env->write(HOTX, 2);
	env->write(HCR, HTIE);  // HTDE is clear: no extra interrupt for the rise
	EXPECT_EQ(env->hdi().txRing().size(), 2u);
	env->hdi().exec();
	env->hdi().exec();
	env->hdi().exec();
	EXPECT_EQ(env->pendingCount(VecTx), 2u);
	EXPECT_EQ(env->read(HSR) & 2, 2u);
}

// A blocking write would hang this loop. When the ring is full the ten newest words are lost, the
// reverse of single-register mode, where the newest word wins.
TEST_F(HostPort, QueuedTransmitWithoutAReaderNeverBlocks)
{
	env->hdi().setTransmitQueue(true);
	for (TWord i = 0; i < HDI08::RingSize + 10; ++i)
		env->write(HOTX, i);
	EXPECT_EQ(env->hdi().txRing().size(), HDI08::RingSize);
	EXPECT_TRUE(log.contains("transmit ring full"));
	EXPECT_EQ(env->hdi().readTX(), 0u);  // the oldest words are kept
}

TEST_F(HostPort, FullReceiveRingDropsTheHostsWordAndLogs)
{
	std::vector<TWord> words(HDI08::RingSize);
	for (size_t i = 0; i < words.size(); ++i)
		words[i] = static_cast<TWord>(i);
	env->hdi().writeRX(words.data(), words.size());
	// Filling the ring to exactly its size loses nothing and logs nothing; the next word is the
	// first to be dropped.
	EXPECT_TRUE(log.lines().empty());
	push({0x777777});
	EXPECT_EQ(env->hdi().rxSize(), HDI08::RingSize);
	EXPECT_EQ(env->hdi().droppedRxWords(), 1u);
	EXPECT_TRUE(log.contains("dropping host word 777777"));
	// The oldest word, 0, is still first. Reading it frees the one place that 0x888888 then takes.
	EXPECT_EQ(readHORX(), 0u);
	push({0x888888});  // room again
	EXPECT_EQ(env->hdi().rxSize(), HDI08::RingSize);
}

TEST_F(HostPort, HostWordsAreMaskedTo24Bits)
{
	push({0x12345678});
	EXPECT_EQ(readHORX(), 0x345678u);
}

// The two host flags show up as bits 3 and 4 of HSR. An argument of 3 sets bit 3 just as 1 does
// and does not spill into bit 4. After a reset both are clear and HTDE (2) alone is set.
TEST_F(HostPort, HostFlagsAndReset)
{
	env->hdi().setHostFlags(1, 0);
	EXPECT_EQ(env->read(HSR) & 0x18, 0x08u);
	env->hdi().setHostFlags(3, 1);  // only bit 0 of each counts
	EXPECT_EQ(env->read(HSR) & 0x18, 0x18u);
	env->hdi().setHostFlags(0, 1);
	EXPECT_EQ(env->read(HSR) & 0x18, 0x10u);
	env->hdi().setHostFlags(1, 1);
	env->periph.reset();
	EXPECT_EQ(env->read(HSR), 2u);
}

TEST_F(HostPort, TheBoardReadsTheDspFlagsFromHcr)
{
	int changes = 0;
	env->hdi().m_callbackHostStateChanged = [&] { ++changes; };
	env->write(HCR, 0x1c);  // HCIE, HF2, HF3
	EXPECT_EQ(env->hdi().readControlRegister(), 0x1cu);
	EXPECT_EQ(changes, 1);
}

// The queue holds 32 commands. The next one is refused with false and a log line, so the board
// must check the result or ask hostCommandQueueFull first.
TEST_F(HostPort, HostCommandsGoThroughTheCoreQueue)
{
	for (int i = 0; i < 32; ++i)
	{
		EXPECT_FALSE(env->hdi().hostCommandQueueFull());
		EXPECT_TRUE(env->hdi().sendHostCommand(0x64));
	}
	EXPECT_TRUE(env->hdi().hostCommandQueueFull());
	EXPECT_FALSE(env->hdi().sendHostCommand(0x64));
	EXPECT_TRUE(log.contains("host command"));

	// The peripheral step drains the queue into the ring.
	env->cycles() = env->periph.getNextEvent();
	// The clock was moved to the next event so that the peripheral step is due. One step moves all
	// 32 commands.
	env->dsp.getPeripheralExec()(env->dsp);
	EXPECT_EQ(env->pendingCount(0x64), 32u);
	EXPECT_FALSE(env->hdi().hostCommandQueueFull());
}

TEST_F(HostPort, PortRegistersLog)
{
	env->write(HDDR, 0x0000ff);
	EXPECT_EQ(env->read(HDDR), 0xffu);
	env->write(HPCR, HEN);
	EXPECT_TRUE(log.contains("writeHDDR@"));
	EXPECT_TRUE(log.contains("Write HDDR: 0000ff"));
	EXPECT_TRUE(log.contains("Read HDDR: 0000ff"));
	EXPECT_TRUE(log.contains("writePortControlRegister@"));
	// The log gives register values as six hex digits, so HEN (0x40) appears as 000040.
	EXPECT_TRUE(log.contains("Write HDI08 HPCR 000040"));
}
