// The ESAI's transmit and receive slots, frame assembly, underrun and
// overrun, its interrupts and status flags, driven register by register.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

namespace
{
	// writeTX and readRX add their index to TX0 and RX0. The six transmit registers end right
	// below TSR, so an index of 6 would write TSR instead.
	constexpr TWord TX0 = 0xffffa0, TSR = 0xffffa6, RX0 = 0xffffa8, SAISR = 0xffffb3, TCR = 0xffffb5, TCCR = 0xffffb6,
	                RCR = 0xffffb7, RCCR = 0xffffb8, TSMA = 0xffffb9, RSMA = 0xffffbb;
	constexpr TWord TFS = 1 << 13, TUE = 1 << 14, TDE = 1 << 15, TEDE = 1 << 16, TODE = 1 << 17;
	constexpr TWord RFS = 1 << 6, ROE = 1 << 7, RDF = 1 << 8, REDF = 1 << 9, RODF = 1 << 10;
	constexpr TWord TEIE = 1 << 20, TEDIE = 1 << 21, TIE = 1 << 22, TLIE = 1 << 23;
	constexpr TWord RMOD = 1 << 8, REIE = 1 << 20, REDIE = 1 << 21, RIE = 1 << 22, RLIE = 1 << 23;
	// The slot-count field starts at bit 9 and holds the count minus one: slots(2) is 0x200,
	// slots(32) is 0x3e00 and slots(1) is 0. The count must be at least 1, or the subtraction
	// wraps.
	constexpr TWord slots(TWord n) { return (n - 1) << 9; }
}

// Tests run slots by calling execTX and execRX themselves, so no clock time has to pass.
// Interrupts raised by a slot stay queued in the core until dsp.exec() runs, which is why
// pendingCount adds up over a test.
class SerialAudio : public ::testing::Test
{
protected:
	TWord sr() { return env->read(SAISR); }
	void writeTX(TWord n, TWord v) { env->write(TX0 + n, v); }
	TWord readRX(TWord n) { return env->read(RX0 + n); }
	// An empty ring shows up as a failed expectation, and the test goes on with a frame that was
	// not filled.
	Audio::OutputFrame popOutput()
	{
		Audio::OutputFrame f;
		EXPECT_TRUE(env->esai().getAudioOutputs().tryPop(f));
		return f;
	}
	// Every word tells where it came from: base + 0x10 per slot + receiver number. With base
	// 0x1000, slot 1 for RX1 carries 0x1011.
	void pushInput(TWord slotCount, TWord base)
	{
		Audio::InputFrame f;
		f.slotCount = slotCount;
		// The bound of 32 keeps a larger slotCount from writing past the slots the loop may fill,
		// while f.slotCount still carries the number asked for.
		for (TWord s = 0; s < slotCount && s < 32; ++s)
			for (TWord w = 0; w < 4; ++w)
				f.slots[s][w] = base + s * 0x10 + w;
		env->esai().getAudioInputs().push(f);
	}

	// Held by pointer so that table tests can swap in a fresh environment for each row.
	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	testsupport::LogCapture log;
};

// A frame reaches the output ring after its last slot, not slot by slot. TX0 must be loaded before
// TCR, because enabling the transmitter sends slot 0 within that write.
TEST_F(SerialAudio, TwoSlotFrameRaisesTransmitLastSlot)
{
	env->write(TCCR, slots(2));
	writeTX(0, 0x100);
	env->write(TCR, 0x1 | TLIE);  // enabling runs slot 0 at once
	EXPECT_EQ(sr() & TFS, TFS);
	EXPECT_TRUE(env->esai().getAudioOutputs().empty());
	// This word belongs to slot 1. Without it the slot would underrun and send 0x100 again.
	writeTX(0, 0x101);
	env->esai().execTX();
	ASSERT_EQ(env->esai().getAudioOutputs().size(), 1u);
	EXPECT_EQ(sr() & TFS, 0u);
	EXPECT_EQ(env->pendingCount(0x3e), 1u);

	const auto f = popOutput();
	EXPECT_EQ(f.slotCount, 2u);
	EXPECT_EQ(f.slots[0][0], 0x100u);
	EXPECT_EQ(f.slots[1][0], 0x101u);
	EXPECT_EQ(env->esai().getTransmitFrameCount(), 1u);
}

// Written registers add up as a bit set. For {0, 2, 1} with 0x3 enabled the set grows 1, 5, 7, and
// 7 & 3 equals 3, so the flags fall at the last write. For {2, 3, 4} it ends at 0x1c, which has no
// enabled bit.
TEST_F(SerialAudio, TransmitFlagsClearWhenEveryEnabledTransmitterIsWritten)
{
	// (written & enabled) == enabled: writing a transmitter that is not
	// enabled, before or after the enabled ones, still clears the flags.
	struct Case
	{
		TWord enabled;
		std::vector<TWord> writes;
		bool cleared;
	};
	const Case cases[] = {
		{0x3, {0}, false},
		{0x3, {0, 1}, true},
		{0x3, {1, 0}, true},
		{0x3, {0, 2, 1}, true},
		{0x3, {2, 0, 1}, true},
		{0x3, {2, 3, 4}, false},
		{0x1, {5, 0}, true},
		{0x3f, {0, 1, 2, 3, 4}, false},
		{0x3f, {0, 1, 2, 3, 4, 5}, true},
	};
	for (const Case& c : cases)
	{
		// A new block per row, so that no written bits or flags carry over from the row before.
		env = std::make_unique<PeripheralsEnv>();
		env->write(TCR, c.enabled);  // runs slot 0: TDE set
		env->write(SAISR, TDE | TEDE | TUE);
		for (TWord n : c.writes)
			writeTX(n, 0x42);
		// All four flags must be down to count as cleared; one flag left up makes the row "not
		// cleared".
		EXPECT_EQ((sr() & (TDE | TEDE | TODE | TUE)) == 0, c.cleared) << "enabled " << c.enabled << " writes " << c.writes.size();
	}
}

// Underrun logging is kept per slot number. The first late slot 1 logs, a repeat in the next frame
// is silent, and a slot 1 in time logs the end. A good slot 0 in between does not end it.
TEST_F(SerialAudio, UnderrunSendsStaleWordsLogsOnceAndEnds)
{
	env->write(TCCR, slots(2));
	writeTX(0, 0x10);
	writeTX(1, 0x11);
	env->write(TCR, 0x3);
	// Drops the lines of the setup, so that index 0 below is the underrun line.
	log.clear();

	writeTX(0, 0x20);  // TX1 missing
	EXPECT_EQ(sr() & TDE, TDE);
	env->esai().execTX();  // slot 1
	EXPECT_EQ(sr() & TUE, TUE);
	ASSERT_EQ(log.lines().size(), 1u);
	EXPECT_NE(log.lines()[0].find("writeSlotToFrame@"), std::string::npos);
	EXPECT_NE(log.lines()[0].find("ESAI transmit underrun in slot 1 from frame 0, written is 000001, enabled is 000003"),
	          std::string::npos)
		<< log.lines()[0];
	const auto f = popOutput();
	EXPECT_EQ(f.slots[1][0], 0x20u);
	EXPECT_EQ(f.slots[1][1], 0x11u);  // stale

	// Slot 0 in time, slot 1 late again: no new line for slot 1.
	writeTX(0, 1);
	writeTX(1, 1);
	// This call sends slot 0 of frame 1 in time; the next one sends slot 1 with nothing newly
	// written.
	env->esai().execTX();
	env->esai().execTX();
	EXPECT_EQ(log.lines().size(), 1u);

	// Slot 1 in time again: the underrun ends.
	writeTX(0, 2);
	writeTX(1, 2);
	env->esai().execTX();
	writeTX(0, 3);
	writeTX(1, 3);
	// Slot 1 of frame 2 is the first slot 1 in time since the underrun, hence "ended in frame 2"
	// below.
	env->esai().execTX();
	ASSERT_EQ(log.lines().size(), 2u);
	EXPECT_NE(log.lines()[1].find("ESAI transmit underrun in slot 1 ended in frame 2"), std::string::npos) << log.lines()[1];
}

// A write to TSR stands in for writing both enabled transmitters. Slot 1 then goes out as zeros
// with no underrun, although TX0 and TX1 were last loaded with 0x77 and 0x88.
TEST_F(SerialAudio, TsrSendsZerosAndCountsAsWritten)
{
	env->write(TCCR, slots(2));
	writeTX(0, 0x77);
	writeTX(1, 0x88);
	env->write(TCR, 0x3);
	log.clear();
	env->write(TSR, 0);
	EXPECT_EQ(sr() & (TDE | TEDE | TODE | TUE), 0u);
	EXPECT_EQ(env->read(TSR), 0u);
	env->esai().execTX();
	EXPECT_TRUE(log.lines().empty());
	const auto f = popOutput();
	EXPECT_EQ(f.slots[0][0], 0x77u);
	for (TWord w : f.slots[1])
		EXPECT_EQ(w, 0u);
}

// TSMA has one bit per slot, so 0x5 (binary 101) leaves slot 1 out. That slot raises no interrupt
// and takes no word: 0x99, written before it, is still there for slot 2. The frame nevertheless
// counts three slots.
TEST_F(SerialAudio, InactiveSlotSendsNothingButCounts)
{
	env->write(TCCR, slots(3));
	env->write(TSMA, 0x5);  // slots 0 and 2
	env->write(TCR, 0x1 | TIE);
	EXPECT_EQ(env->pendingCount(0x38), 1u);
	writeTX(0, 0x99);
	env->esai().execTX();  // slot 1: inactive
	EXPECT_EQ(env->pendingCount(0x38), 1u);
	env->esai().execTX();  // slot 2
	EXPECT_EQ(env->pendingCount(0x38), 2u);
	const auto f = popOutput();
	EXPECT_EQ(f.slotCount, 3u);
	EXPECT_EQ(f.slots[1][0], 0u);   // never written into
	EXPECT_EQ(f.slots[2][0], 0x99u);
}

// A slot raises one transmit interrupt even when several are enabled: the exception vector first
// if there was an underrun, then the even-slot vector, then the plain one.
TEST_F(SerialAudio, TransmitInterruptChoice)
{
	struct Case
	{
		TWord tcrBits;
		bool writeFirst;
		TWord vector;
	};
	const Case cases[] = {
		{TEIE | TEDIE | TIE, false, 0x3c},  // underrun wins
		{TEDIE | TIE, false, 0x3a},
		{TIE, false, 0x38},
		{TEIE | TIE, true, 0x38},           // no underrun
		{TEDIE | TIE, true, 0x3a},           // slot 0 is even
	};
	for (const Case& c : cases)
	{
		env = std::make_unique<PeripheralsEnv>();
		// Loading TX0 before enabling avoids the underrun in slot 0, so TEIE has nothing to report
		// and the choice falls through to the next enabled interrupt.
		if (c.writeFirst)
			writeTX(0, 1);
		env->write(TCR, 0x1 | c.tcrBits);
		EXPECT_EQ(env->pending(), std::vector<TWord>{c.vector}) << std::hex << c.tcrBits;
		if (c.vector == 0x3c)
		{
			// Raising the exception vector also clears TUE.
			EXPECT_EQ(sr() & TUE, 0u);
		}
	}
}

// Slot 0 counts as even, and each new slot replaces the even or odd flag of the one before. Unlike
// TCR, writing RCR runs no slot: the first execRX is slot 0, as RFS shows.
TEST_F(SerialAudio, EvenAndOddSlotFlags)
{
	env->write(TCCR, slots(4));
	env->write(RCCR, slots(4));
	env->write(TCR, 0x1);
	EXPECT_EQ(sr() & (TEDE | TODE), TEDE);
	env->esai().execTX();
	EXPECT_EQ(sr() & (TEDE | TODE), TODE);
	env->write(RCR, 0x1);
	env->esai().execRX();
	EXPECT_EQ(sr() & (REDF | RODF | RFS), REDF | RFS);
	// Reading RX0 clears REDF and keeps the next slot from being an overrun.
	readRX(0);
	env->esai().execRX();
	EXPECT_EQ(sr() & (REDF | RODF | RFS), RODF);
}

// Three slots of a two-slot frame complete one frame but have already taken two from the input
// ring, so the two counters at the end differ. RDF falls when both enabled receivers are read, in
// either order.
TEST_F(SerialAudio, ReceiveTakesAFramePerRdcPlusOneSlots)
{
	env->write(RCCR, slots(2));
	env->write(RCR, 0x3);
	pushInput(2, 0x1000);
	pushInput(2, 0x2000);

	env->esai().execRX();
	EXPECT_EQ(sr() & RDF, RDF);
	EXPECT_EQ(readRX(0), 0x1000u);
	EXPECT_EQ(sr() & RDF, RDF);  // RX1 still unread
	EXPECT_EQ(readRX(1), 0x1001u);
	EXPECT_EQ(sr() & (RDF | REDF), 0u);

	env->esai().execRX();
	EXPECT_EQ(readRX(1), 0x1011u);
	EXPECT_EQ(readRX(0), 0x1010u);
	env->esai().execRX();
	EXPECT_EQ(readRX(0), 0x2000u);
	EXPECT_EQ(env->esai().getReceiveFrameCount(), 1u);
	EXPECT_EQ(env->esai().inputFrameCounter(), 2u);
}

TEST_F(SerialAudio, EmptyInputRingGivesZerosAndTheDspKeepsRunning)
{
	env->write(RCCR, slots(2));
	env->write(RCR, 0x1);
	pushInput(2, 0x5000);
	for (int frame = 0; frame < 3; ++frame)
	{
		env->esai().execRX();
		EXPECT_EQ(readRX(0), frame == 0 ? 0x5000u : 0u) << frame;
		env->esai().execRX();
		EXPECT_EQ(readRX(0), frame == 0 ? 0x5010u : 0u) << frame;
	}
	// One frame was pushed for three received. The count goes up per missing frame, not per slot,
	// so it is 2 and not 4.
	EXPECT_EQ(env->esai().inputUnderruns(), 2u);
}

// The input frame has one slot and the receiver expects three. RX0 keeps 0x7000 in slot 1, unlike
// an empty ring, which gives zeros.
TEST_F(SerialAudio, WordsBeyondTheInputFrameKeepTheOldContents)
{
	env->write(RCCR, slots(3));
	env->write(RCR, 0x1);
	pushInput(1, 0x7000);
	env->esai().execRX();
	EXPECT_EQ(readRX(0), 0x7000u);
	env->esai().execRX();
	EXPECT_EQ(readRX(0), 0x7000u);
}

// The second slot finds RX0 unread and raises 0x34 in place of 0x30, not in addition to it.
TEST_F(SerialAudio, OverrunSetsRoeAndRaisesTheExceptionVector)
{
	env->write(RCCR, slots(2));
	env->write(RCR, 0x1 | REIE | RIE);
	env->esai().execRX();
	EXPECT_EQ(env->pending(), std::vector<TWord>{0x30});
	env->esai().execRX();  // RX0 not read
	EXPECT_EQ(env->pending(), (std::vector<TWord>{0x30, 0x34}));
	EXPECT_EQ(sr() & ROE, 0u);  // cleared with the exception interrupt
	readRX(0);
	EXPECT_EQ(sr() & (RDF | ROE), 0u);
}

// The pushed frame does hold 0x101 for RX1, but RX1 is not enabled. Its read must not count
// towards clearing RDF, or the program would miss the word in RX0.
TEST_F(SerialAudio, ReadingADisabledReceiverGivesZeroAndLeavesTheFlags)
{
	env->write(RCR, 0x1);
	pushInput(1, 0x100);
	env->esai().execRX();
	const TWord before = sr();
	EXPECT_EQ(readRX(1), 0u);
	EXPECT_EQ(sr(), before);
	EXPECT_EQ(readRX(0), 0x100u);
}

TEST_F(SerialAudio, ReceiveLastSlotInterrupt)
{
	struct Case
	{
		TWord slotCount, rcrBits;
		size_t expected;
	};
	const Case cases[] = {
		{1, RLIE | RMOD, 0},  // RDC 0: never
		{2, RLIE | RMOD, 1},
		{2, RLIE, 0},         // normal mode
		{2, RMOD, 0},
	};
	for (const Case& c : cases)
	{
		env = std::make_unique<PeripheralsEnv>();
		env->write(RCCR, slots(c.slotCount));
		env->write(RCR, 0x1 | c.rcrBits);
		// Runs exactly one frame, so the last slot comes up once per row.
		for (TWord i = 0; i < c.slotCount; ++i)
			env->esai().execRX();
		EXPECT_EQ(env->pendingCount(0x36), c.expected) << c.slotCount << " " << std::hex << c.rcrBits;
	}
}

// Rewriting TCR with unchanged transmitter bits must not run a slot. If it did, TIE would raise
// 0x38 and the slot number would move on to 2.
TEST_F(SerialAudio, TcrWithTheSameTransmittersClearsTueButKeepsTheFrame)
{
	env->write(TCCR, slots(3));
	env->write(TCR, 0x1);  // slot 0 underruns: TUE
	ASSERT_EQ(sr() & TUE, TUE);
	EXPECT_EQ(env->esai().getTransmitSlot(), 1u);
	env->write(TCR, 0x1 | TIE);
	EXPECT_EQ(sr() & TUE, 0u);
	EXPECT_EQ(env->esai().getTransmitSlot(), 1u);
	EXPECT_TRUE(env->pending().empty());  // no slot ran
}

// The restart sets the slot number back to 0 without sending that slot, unlike enabling
// transmitters through TCR.
TEST_F(SerialAudio, SlotCountChangeRestartsAtSlotZero)
{
	env->write(TCCR, slots(4));
	env->write(TCR, 0x1);
	env->esai().execTX();
	EXPECT_EQ(env->esai().getTransmitSlot(), 2u);
	env->write(TCCR, slots(4) | 0x3);  // other bits: no restart
	EXPECT_EQ(env->esai().getTransmitSlot(), 2u);
	env->write(TCCR, slots(2));
	EXPECT_EQ(env->esai().getTransmitSlot(), 0u);
}

TEST_F(SerialAudio, ThirtyTwoSlotFramesAndAFullOutputRing)
{
	env->write(TCCR, slots(32));
	env->write(TCR, 0x1);
	// Starts at 1 because the write to TCR already sent slot 0.
	for (TWord i = 1; i < 32; ++i)
		env->esai().execTX();
	const auto f = popOutput();
	EXPECT_EQ(f.slotCount, 32u);

	// The board stops taking frames: the ESAI drops and counts, never blocks.
	env->write(TCCR, slots(1));
	const size_t room = Audio::RingSize - env->esai().getAudioOutputs().size();
	// With one slot per frame each call completes a frame, so the first room calls fill the ring
	// and the last five frames are dropped.
	for (size_t i = 0; i < room + 5; ++i)
		env->esai().execTX();
	EXPECT_EQ(env->esai().getAudioOutputs().size(), Audio::RingSize);
	EXPECT_EQ(env->esai().droppedOutputFrames(), 5u);
}

TEST_F(SerialAudio, ResetClearsTheInterface)
{
	env->write(TCCR, slots(2));
	env->write(TSMA, 0x1);
	env->write(TCR, 0x3);
	env->write(RCR, 0xf);
	env->esai().reset();
	EXPECT_EQ(env->read(TCR), 0u);
	EXPECT_EQ(env->read(RCR), 0u);
	EXPECT_EQ(env->read(TCCR), 0u);
	EXPECT_EQ(env->read(SAISR), 0u);
	// The slot masks reset to all ones, not to zero: every slot is active until a program masks
	// some out.
	EXPECT_EQ(env->read(TSMA), 0xffffu);
	EXPECT_EQ(env->read(RSMA), 0xffffu);
	EXPECT_EQ(env->esai().getTransmitSlot(), 0u);
}

// Ids from 256 up lie above the interrupt vectors used here, such as 0x30. Both interrupt mask
// bits are set, yet one exec() takes the entry off the queue.
TEST_F(SerialAudio, RegistersAPseudoVectorWithTheCore)
{
	const TWord vector = env->esai().getInterruptFuncId();
	EXPECT_GE(vector, 256u);
	// Served even while maskable interrupts are masked.
	env->dsp.regs().sr |= 3u << SR_I0;
	env->dsp.injectInterrupt(vector);
	env->dsp.exec();
	EXPECT_EQ(env->dsp.pendingInterruptCount(), 0u);
}

// 0x2e and 0x40 sit just outside the ESAI's vectors, 0x30 to 0x3e, so they check both edges of the
// range.
TEST_F(SerialAudio, HasPendingInterruptLooksForItsOwnVectors)
{
	EXPECT_FALSE(env->esai().hasPendingInterrupt());
	env->dsp.injectInterrupt(0x60);
	env->dsp.injectInterrupt(0x2e);
	env->dsp.injectInterrupt(0x40);
	EXPECT_FALSE(env->esai().hasPendingInterrupt());
	env->dsp.injectInterrupt(0x3e);
	EXPECT_TRUE(env->esai().hasPendingInterrupt());
}
