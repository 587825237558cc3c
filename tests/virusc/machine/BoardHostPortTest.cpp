// The host-port bridge, direct on the Machine: word assembly, the boot path
// and its resynchronisation, the byte channel, the latch and the status
// register, host flags, host commands, the host request on INT0, and a full
// receive ring.

#include "BoardTestEnv.h"

#include <gtest/gtest.h>

#include <vector>

using namespace virusc;
using boardtest::selectHostPort;
using boardtest::writeHostWord;

namespace
{
	struct Board
	{
		Board()
		{
			m.reset();
			selectHostPort(m);
		}

		void start(uint32_t pc)
		{
			writeHostWord(m, 0);
			writeHostWord(m, pc);
		}

		Machine m;
	};
}

TEST(BoardHostPort, WordsAreAssembledHighByteFirstOrSwapped)
{
	struct Case
	{
		uint8_t icr;
		uint32_t word;
	};
	for (const Case c : {Case{0x00, 0x123456}, Case{0x20, 0x563412}})
	{
		Board b;
		b.start(0x200);
		ASSERT_TRUE(b.m.dspHolder().dspRunning);
		b.m.writeExternal(0x0400, c.icr);
		b.m.writeExternal(0x0405, 0x12);
		b.m.writeExternal(0x0406, 0x34);
		b.m.writeExternal(0x0407, 0x56);
		dsp56k::HDI08& hdi = b.m.dspHolder().hdi08();
		ASSERT_EQ(hdi.rxSize(), 1u);
		EXPECT_EQ(hdi.rxRing().front(), c.word) << int(c.icr);
	}
}

TEST(BoardHostPort, BootHeadersStartTheDspOrResynchronise)
{
	{
		Board b;  // (3, $100) and three words: started after the third
		writeHostWord(b.m, 3);
		writeHostWord(b.m, 0x100);
		EXPECT_TRUE(b.m.dspHolder().bootInProgress);
		for (uint32_t w : {0x111111u, 0x222222u})
		{
			writeHostWord(b.m, w);
			EXPECT_FALSE(b.m.dspHolder().dspRunning);
		}
		writeHostWord(b.m, 0x333333);
		EXPECT_TRUE(b.m.dspHolder().dspRunning);
		EXPECT_EQ(b.m.dspHolder().dsp->getPC(), 0x100u);
		EXPECT_EQ(b.m.dspHolder().memory->get(dsp56k::MemArea_P, 0x102), 0x333333u);
	}
	{
		Board b;  // (0, $200): started at once
		b.start(0x200);
		EXPECT_TRUE(b.m.dspHolder().dspRunning);
		EXPECT_EQ(b.m.dspHolder().dsp->getPC(), 0x200u);
	}
	{
		// (7, $40000) and ($40000, 2) lie outside P memory: each drops its first
		// word; (2, $100) is then a header.
		Board b;
		for (uint32_t w : {7u, 0x40000u, 2u, 0x100u})
			writeHostWord(b.m, w);
		EXPECT_TRUE(b.m.dspHolder().bootInProgress);
		writeHostWord(b.m, 0xAAAAAA);
		writeHostWord(b.m, 0xBBBBBB);
		EXPECT_TRUE(b.m.dspHolder().dspRunning);
		EXPECT_EQ(b.m.dspHolder().dsp->getPC(), 0x100u);
		EXPECT_EQ(b.m.dspHolder().memory->get(dsp56k::MemArea_P, 0x101), 0xBBBBBBu);
	}
	{
		Board b;  // a length reaching past the end of P memory
		for (uint32_t w : {0x201u, 0x3FE00u})
			writeHostWord(b.m, w);
		EXPECT_FALSE(b.m.dspHolder().bootInProgress);
		EXPECT_EQ(b.m.dspHolder().bootWords, std::vector<uint32_t>{0x3FE00u});
	}
}

TEST(BoardHostPort, TheByteChannelStoresAndReturnsBytes)
{
	Board b;
	Machine& m = b.m;
	writeHostWord(m, 0);
	writeHostWord(m, 0x100041);
	ASSERT_TRUE(m.byteChannelOn);
	EXPECT_EQ(m.byteStore, std::vector<uint8_t>{0x41});

	writeHostWord(m, 0x000020);  // a read request
	EXPECT_TRUE(m.hostWordLatched);
	EXPECT_EQ(m.hostWord, 0x410041u);
	EXPECT_EQ(m.readExternal(0x0405), 0x41);
	EXPECT_EQ(m.readExternal(0x0407), 0x41);
	writeHostWord(m, 0x000020);
	EXPECT_EQ(m.hostWord, 0xFF00FFu) << "past the end";

	writeHostWord(m, 0x100042);
	writeHostWord(m, 0x000000);  // back to the first byte
	writeHostWord(m, 0x000020);
	EXPECT_EQ(m.hostWord, 0x410041u);
	writeHostWord(m, 0x123420);
	EXPECT_EQ(m.hostWord, 0x420042u);

	m.icr = 0x03;
	writeHostWord(m, 0x606060);
	EXPECT_FALSE(m.byteChannelOn);
	EXPECT_TRUE(m.byteStore.empty());
	EXPECT_EQ(m.icr, 0x00);
	EXPECT_FALSE(m.hostWordLatched);
	b.start(0x300);
	EXPECT_TRUE(m.dspHolder().dspRunning) << "the boot path again";
}

TEST(BoardHostPort, TheLatchAndTheStatusRegister)
{
	Board b;
	Machine& m = b.m;
	EXPECT_EQ(m.readExternal(0x0402), 0x06) << "stopped DSP: TXDE and TRDY";
	b.start(0x200);
	dsp56k::HDI08& hdi = m.dspHolder().hdi08();

	hdi.writeTX(0xABCDEF);
	EXPECT_EQ(m.readExternal(0x0402) & 0x01, 0x01) << "latched before the read";
	EXPECT_EQ(m.readExternal(0x0405), 0xAB);
	EXPECT_EQ(m.readExternal(0x0406), 0xCD);
	EXPECT_TRUE(m.hostWordLatched) << "register 5 does not clear RXDF";
	EXPECT_EQ(m.readExternal(0x0407), 0xEF);
	EXPECT_FALSE(m.hostWordLatched);
	EXPECT_EQ(m.readExternal(0x0402) & 0x01, 0x00);

	// TXDE while the DSP's receive ring holds fewer than 2 words, TRDY while empty.
	writeHostWord(m, 1);
	EXPECT_EQ(m.readExternal(0x0402) & 0x06, 0x02);
	writeHostWord(m, 2);
	EXPECT_EQ(m.readExternal(0x0402) & 0x06, 0x00);

	// HF2 and HF3 from the DSP's HCR; HREQ by ICR.
	hdi.writeControlRegister(0x18);
	EXPECT_EQ(m.readExternal(0x0402) & 0x18, 0x18);
	hdi.writeTX(0x000001);
	m.writeExternal(0x0400, 0x01);
	EXPECT_EQ(m.readExternal(0x0402) & 0x81, 0x81);
	EXPECT_TRUE(m.hostRequest);
	EXPECT_EQ(m.mcu.int0Level, 0);
	EXPECT_EQ(m.readPort(3), 0xFB);
	m.readExternal(0x0407);
	EXPECT_FALSE(m.hostRequest);
	EXPECT_EQ(m.mcu.int0Level, 1);
}

TEST(BoardHostPort, HostFlagsFollowIcr)
{
	Board b;
	Machine& m = b.m;
	dsp56k::Peripherals56362& p = m.dspHolder().periph;
	auto hsr = [&] { return p.read(dsp56k::Peripherals56362::M_HSR, dsp56k::InstructionNone) & 0x18; };
	m.writeExternal(0x0400, 0x08);
	EXPECT_EQ(hsr(), 0x08u);
	m.writeExternal(0x0400, 0x10 | 0x80);
	EXPECT_EQ(hsr(), 0x10u);
	EXPECT_EQ(m.icr, 0x10) << "stored & 0x7F";
	m.writeExternal(0x0400, 0x00);
	EXPECT_EQ(hsr(), 0x00u);
}

TEST(BoardHostPort, AHostCommandWaitsForItsEnableBit)
{
	Board b;
	Machine& m = b.m;
	b.start(0x200);
	m.writeExternal(0x0401, 0x92);
	m.step();
	dsp56k::DSP& dsp = *m.dspHolder().dsp;
	EXPECT_EQ(dsp.externalInterruptQueueSize(), 0u);
	EXPECT_EQ(m.cvr, 0x92);

	m.dspHolder().hdi08().writeControlRegister(1u << dsp56k::HDI08::HCR_HCIE);
	m.step();
	EXPECT_EQ(m.cvr, 0x12);
	// The step's DSP run has already moved it from the host-command queue into
	// the pending ring.
	EXPECT_EQ(dsp.externalInterruptQueueSize(), 0u);
	ASSERT_EQ(dsp.pendingInterruptCount(), 1u);
	EXPECT_EQ(dsp.pendingInterrupt(0), 0x24u);

	m.step();
	EXPECT_EQ(dsp.pendingInterruptCount() + dsp.externalInterruptQueueSize(), 1u) << "sent once";
}

TEST(BoardHostPort, ResetAndRebuildReleaseTheHostRequest)
{
	Board b;
	Machine& m = b.m;
	b.start(0x200);
	m.writeExternal(0x0400, 0x02);  // HREQ on TXDE
	EXPECT_TRUE(m.hostRequest);
	EXPECT_EQ(m.mcu.int0Level, 0);

	m.rebuildDsp();
	EXPECT_FALSE(m.hostRequest);
	EXPECT_EQ(m.mcu.int0Level, 1);
	EXPECT_EQ(m.readPort(3), 0xFF);

	b.start(0x200);
	m.writeExternal(0x0400, 0x02);
	EXPECT_TRUE(m.hostRequest);
	m.reset();
	EXPECT_FALSE(m.hostRequest);
	EXPECT_EQ(m.mcu.int0Level, 1);
}

TEST(BoardHostPort, WordsForAFullReceiveRingAreDroppedAndCounted)
{
	Board b;
	b.start(0x200);
	for (uint32_t i = 0; i < 10000; ++i)
		writeHostWord(b.m, i);
	dsp56k::HDI08& hdi = b.m.dspHolder().hdi08();
	EXPECT_EQ(hdi.rxSize(), dsp56k::HDI08::RingSize);
	EXPECT_EQ(hdi.droppedRxWords(), 1808u);
	EXPECT_EQ(b.m.hostPortAccesses, 6u + 30000u);
}
