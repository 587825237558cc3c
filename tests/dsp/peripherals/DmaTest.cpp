// The DMA controller through the peripheral block's register map: transfers
// the program starts and their timing, request-driven channels on the host
// port and the ESAI, chaining, address generation, P-memory writes, and
// transfers whose addresses DSP code got wrong.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr uint32_t SpaceX = 0, SpaceY = 1, SpaceP = 2, SpaceNone = 3;
	constexpr uint32_t Fixed = 4, Linear = 5;

	constexpr TWord DSTR = 0xfffff4, HPCR = 0xffffc4, HORX = 0xffffc6, TX0 = 0xffffa0, RX0 = 0xffffa8, TCR = 0xffffb5,
	                RCR = 0xffffb7, TCCR = 0xffffb6, RCCR = 0xffffb8, HCKR = 0xffff90;
	constexpr TWord DOR(uint32_t n) { return 0xfffff3 - n; }

	constexpr TWord dcrAddress(uint32_t channel) { return 0xffffd8 + 4 * (5 - channel); }
	constexpr TWord dcoAddress(uint32_t channel) { return dcrAddress(channel) + 1; }
	constexpr TWord ddrAddress(uint32_t channel) { return dcrAddress(channel) + 2; }
	constexpr TWord dsrAddress(uint32_t channel) { return dcrAddress(channel) + 3; }

	struct Dcr
	{
		uint32_t transferMode = 3;
		uint32_t requestSource = 0;
		uint32_t sourceMode = Linear;
		uint32_t destinationMode = Linear;
		uint32_t sourceSpace = SpaceX;
		uint32_t destinationSpace = SpaceY;
		bool threeDimensional = false;
		bool interrupt = true;

		TWord word() const
		{
			return (1u << 23) | (interrupt ? 1u << 22 : 0) | (transferMode << 19) | (requestSource << 11) |
			       (threeDimensional ? 1u << 10 : 0) | (destinationMode << 7) | (sourceMode << 4) | (destinationSpace << 2) |
			       sourceSpace;
		}
	};

	// A core and a DSP56362 block like PeripheralsEnv, on either memory
	// layout: host-mapped spaces, or the flat buffer (an invalid mirror makes
	// the host mapping give up).
	struct DmaEnv
	{
		explicit DmaEnv(bool flat)
			: memory(validator, 0x40000, 0x40000, 0x20000, nullptr,
			         flat ? std::vector<MemoryMirror>{{0, 1, 0x20000}} : std::vector<MemoryMirror>{})
			, dsp(memory, &periph, &nop, [this](DSP& d) {
				auto j = std::make_unique<test::StepJit>(d);
				jit = j.get();
				return j;
			})
		{
			dsp.regs().sr &= ~(3u << SR_I0);  // count every injection
		}

		TWord read(TWord address) { return periph.read(address, Nop); }
		void write(TWord address, TWord value) { periph.write(address, value); }
		Dma& dma() { return periph.getDma(); }
		TWord dcr(uint32_t channel) { return read(dcrAddress(channel)); }

		void program(uint32_t channel, TWord source, TWord destination, TWord count, const Dcr& control)
		{
			write(dsrAddress(channel), source);
			write(ddrAddress(channel), destination);
			write(dcoAddress(channel), count);
			write(dcrAddress(channel), control.word());
		}

		std::vector<TWord> pending() const
		{
			std::vector<TWord> v;
			for (uint32_t i = 0; i < dsp.pendingInterruptCount(); ++i)
				v.push_back(dsp.pendingInterrupt(i));
			return v;
		}

		// Steps the block until no transfer is timing; gives the cycles used.
		uint64_t runTimed()
		{
			const uint64_t start = dsp.getCycles();
			for (int i = 0; i < 100000 && (read(DSTR) & 0x100); ++i)
			{
				const uint32_t d = periph.getDelayCycles();
				if (!(read(DSTR) & 0x100))
					break;
				dsp.getCycles() += std::max<uint32_t>(1, std::min<uint32_t>(d, 16));
			}
			return dsp.getCycles() - start;
		}

		void fill(EMemArea area, TWord first, TWord count, TWord base)
		{
			for (TWord i = 0; i < count; ++i)
				memory.set(area, first + i, base + i);
		}

		DefaultMemoryValidator validator;
		Memory memory;
		Peripherals56362 periph;
		PeripheralsNop nop;
		test::StepJit* jit = nullptr;
		DSP dsp;
	};

	class DmaTest : public ::testing::Test
	{
	protected:
		std::unique_ptr<DmaEnv> env = std::make_unique<DmaEnv>(false);
		testsupport::LogCapture log;
	};
}

TEST_F(DmaTest, TenWordCopyIsDoneAtOnceAndEndsTwentyCyclesLater)
{
	for (uint32_t n = 0; n < 6; ++n)
	{
		SCOPED_TRACE("channel " + std::to_string(n));
		env = std::make_unique<DmaEnv>(false);
		env->fill(MemArea_X, 0, 10, 0x100 * (n + 1));
		env->dsp.getCycles() = 1000;
		env->periph.nextEvent() = 5000;
		env->program(n, 0, 100, 9, Dcr{});

		for (TWord i = 0; i < 10; ++i)
			EXPECT_EQ(env->memory.get(MemArea_Y, 100 + i), 0x100 * (n + 1) + i);
		EXPECT_EQ(env->memory.get(MemArea_Y, 110), 0u);
		EXPECT_EQ(env->read(DSTR), 0x3fu | 0x100u | (n << 9));
		EXPECT_EQ(env->periph.getNextEvent(), 1020u);

		env->dsp.getCycles() = 1019;
		env->periph.getDelayCycles();
		EXPECT_TRUE(env->pending().empty());
		EXPECT_NE(env->dcr(n) & 0x800000, 0u);

		env->dsp.getCycles() = 1020;
		env->periph.getDelayCycles();
		EXPECT_EQ(env->pending(), std::vector<TWord>{0x18 + 2 * n});
		EXPECT_EQ(env->dcr(n) & 0x800000, 0u);
		EXPECT_EQ(env->read(DSTR) & 0x100, 0u);
		EXPECT_EQ(env->read(dsrAddress(n)), 10u);
		EXPECT_EQ(env->read(ddrAddress(n)), 110u);
	}
}

TEST_F(DmaTest, StartsOnTheLastOfControlSourceAndDestination)
{
	enum Reg { Control, Source, Destination };
	const std::array<std::array<Reg, 3>, 6> orders = {{{Control, Source, Destination},
	                                                   {Control, Destination, Source},
	                                                   {Source, Control, Destination},
	                                                   {Source, Destination, Control},
	                                                   {Destination, Control, Source},
	                                                   {Destination, Source, Control}}};
	for (const auto& order : orders)
	{
		env = std::make_unique<DmaEnv>(false);
		env->fill(MemArea_X, 0, 4, 0x500);
		env->write(dcoAddress(2), 3);
		for (size_t i = 0; i < 3; ++i)
		{
			EXPECT_EQ(env->memory.get(MemArea_Y, 100), 0u) << "started before the last write, order " << order[0] << order[1] << order[2];
			switch (order[i])
			{
			case Control: env->write(dcrAddress(2), Dcr{}.word()); break;
			case Source: env->write(dsrAddress(2), 0); break;
			case Destination: env->write(ddrAddress(2), 100); break;
			}
		}
		EXPECT_EQ(env->memory.get(MemArea_Y, 103), 0x503u) << order[0] << order[1] << order[2];
	}
}

TEST_F(DmaTest, TransferModesFourSixAndSevenNeverRun)
{
	for (uint32_t mode : {4u, 6u, 7u})
	{
		env = std::make_unique<DmaEnv>(false);
		env->fill(MemArea_X, 0, 4, 0x500);
		Dcr c;
		c.transferMode = mode;
		env->program(0, 0, 100, 3, c);
		EXPECT_EQ(env->memory.get(MemArea_Y, 100), 0u) << mode;
		EXPECT_EQ(env->read(DSTR), 0x3fu) << mode;
		EXPECT_FALSE(env->dma().hasRequest(0)) << mode;
		EXPECT_FALSE(env->dma().channel(0).isActive()) << mode;
	}
}

TEST_F(DmaTest, HostPortReceiveMovesOneWordPerEventAndEndsAfterTheFourth)
{
	// Channel 1: request source 16 (HDI08 receive), transfer mode 1 (word per
	// request), from the fixed HORX to X:$200 upwards, four words.
	env->write(HPCR, 0x40);
	Dcr c;
	c.transferMode = 1;
	c.requestSource = 16;
	c.sourceMode = Fixed;
	c.destinationSpace = SpaceX;
	env->program(1, HORX, 0x200, 3, c);
	EXPECT_TRUE(env->dma().hasRequest(16));

	const TWord words[] = {0x11, 0x22, 0x33, 0x44, 0x55};
	env->periph.getHDI08().writeRX(words, 5);

	env->dsp.getCycles() += 200;
	for (TWord i = 0; i < 4; ++i)
	{
		EXPECT_NE(env->dcr(1) & 0x800000, 0u) << "ended early, word " << i;
		env->periph.getDelayCycles();
		EXPECT_EQ(env->memory.get(MemArea_X, 0x200 + i), words[i]);
		// Nothing more within the 200 cycles between two receive events.
		env->dsp.getCycles() += 100;
		env->periph.getDelayCycles();
		EXPECT_EQ(env->memory.get(MemArea_X, 0x201 + i), 0u);
		env->dsp.getCycles() += 100;
	}

	EXPECT_EQ(env->dcr(1) & 0x800000, 0u);
	EXPECT_EQ(env->pending(), std::vector<TWord>{0x1a});
	EXPECT_EQ(env->read(dcoAddress(1)), 3u);  // reloaded at the end
	EXPECT_EQ(env->read(ddrAddress(1)), 0x204u);

	env->dsp.getCycles() += 400;
	env->periph.getDelayCycles();
	EXPECT_EQ(env->memory.get(MemArea_X, 0x204), 0u);
	EXPECT_EQ(env->periph.getHDI08().rxSize(), 1u);  // the fifth word stays for the program
}

TEST_F(DmaTest, EsaiTransmitSlotsTakeTheirWordsFromMemory)
{
	// Channel 3 feeds TX0 from Y:$40 upwards on every transmit slot.
	Dcr c;
	c.transferMode = 1;
	c.requestSource = 12;
	c.sourceSpace = SpaceY;
	c.destinationSpace = SpaceX;
	c.destinationMode = Fixed;
	c.interrupt = false;
	env->fill(MemArea_Y, 0x40, 8, 0xa00);
	env->program(3, 0x40, TX0, 7, c);

	Esai& esai = env->periph.getEsai();
	env->write(TCCR, 1 << 9);  // two slots per frame
	env->write(TX0, 0x999);
	env->write(TCR, 1);        // TE0: the first slot goes out at once, then the DMA refills TX0
	for (int i = 0; i < 3; ++i)
		esai.execTX();

	Audio::OutputFrame f;
	ASSERT_TRUE(esai.getAudioOutputs().tryPop(f));
	EXPECT_EQ(f.slots[0][0], 0x999u);
	EXPECT_EQ(f.slots[1][0], 0xa00u);
	ASSERT_TRUE(esai.getAudioOutputs().tryPop(f));
	EXPECT_EQ(f.slots[0][0], 0xa01u);
	EXPECT_EQ(f.slots[1][0], 0xa02u);
	EXPECT_EQ(env->read(dsrAddress(3)), 0x44u);
}

TEST_F(DmaTest, EsaiReceiveSlotsEmptyIntoMemory)
{
	// Channel 0 takes RX0 into X:$300 upwards on every receive slot.
	Dcr c;
	c.transferMode = 1;
	c.requestSource = 11;
	c.sourceMode = Fixed;
	c.destinationSpace = SpaceX;
	c.interrupt = false;
	env->program(0, RX0, 0x300, 7, c);

	Esai& esai = env->periph.getEsai();
	Audio::InputFrame in;
	in.slotCount = 2;
	in.slots[0][0] = 0x123;
	in.slots[1][0] = 0x456;
	esai.getAudioInputs().push(in);
	env->write(RCCR, 1 << 9);
	env->write(RCR, 1);
	esai.execRX();
	esai.execRX();

	EXPECT_EQ(env->memory.get(MemArea_X, 0x300), 0x123u);
	EXPECT_EQ(env->memory.get(MemArea_X, 0x301), 0x456u);
	EXPECT_EQ(env->read(0xffffb3) & 0x100, 0u);  // reading RX0 cleared RDF
}

TEST_F(DmaTest, ChainedChannelRunsWhenItsPredecessorEnds)
{
	env->fill(MemArea_X, 0, 4, 0x700);
	env->fill(MemArea_X, 0x80, 4, 0x800);

	// Channel 4 waits on request source 4, the end of channel 0.
	Dcr chained;
	chained.transferMode = 0;
	chained.requestSource = 4;
	env->program(4, 0x80, 0x180, 3, chained);
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x180), 0u);

	env->program(0, 0, 0x100, 3, Dcr{});
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x100), 0x700u);
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x180), 0u) << "the chained channel ran before channel 0 ended";

	EXPECT_EQ(env->runTimed(), 8u);
	for (TWord i = 0; i < 4; ++i)
		EXPECT_EQ(env->memory.get(MemArea_Y, 0x180 + i), 0x800 + i);
	EXPECT_EQ(env->pending(), (std::vector<TWord>{0x18, 0x20}));
	EXPECT_EQ(env->dcr(4) & 0x800000, 0u);
}

TEST_F(DmaTest, ChannelsChainedInACircleEachRunOnce)
{
	// Transfer mode 5 keeps the enable bit; channels 0 and 1 wait on each
	// other's end with a one-word count, so every step ends a transfer.
	env->fill(MemArea_X, 0, 2, 0x900);
	Dcr c;
	c.transferMode = 5;
	c.sourceMode = Fixed;
	c.destinationMode = Fixed;
	c.interrupt = true;
	c.requestSource = 5;  // end of channel 1
	env->program(0, 0, 0x10, 0, c);
	c.requestSource = 4;  // end of channel 0
	env->program(1, 1, 0x11, 0, c);

	env->dma().triggerRequest(5);
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x10), 0x900u);
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x11), 0x901u);
	EXPECT_EQ(env->pending(), (std::vector<TWord>{0x18, 0x1a}));
}

TEST_F(DmaTest, AddressGeneration)
{
	struct Case
	{
		const char* what;
		Dcr control;
		TWord source, destination, count;
		std::array<TWord, 4> offsets;                     // DOR0..DOR3
		std::vector<std::pair<TWord, TWord>> expected;    // Y address, X address of the word found there
		TWord finalSource, finalDestination;
	};
	const auto dcr = [](uint32_t src, uint32_t dst, bool threeD = false) {
		Dcr c;
		c.sourceMode = src;
		c.destinationMode = dst;
		c.threeDimensional = threeD;
		return c;
	};
	const Case cases[] = {
	    {"fixed source, linear destination", dcr(Fixed, Linear), 5, 100, 3, {},
	     {{100, 5}, {101, 5}, {102, 5}, {103, 5}}, 5, 104},
	    {"linear source, fixed destination", dcr(Linear, Fixed), 0, 100, 3, {}, {{100, 3}, {101, 0xffff}}, 4, 100},
	    {"fixed to fixed", dcr(Fixed, Fixed), 6, 100, 3, {}, {{100, 6}}, 6, 100},
	    {"linear source, two-dimensional destination (DOR1)", dcr(Linear, 1), 0, 100, 0x001001, {0, 10, 0, 0},
	     {{100, 0}, {101, 1}, {102, 0xffff}, {111, 2}, {112, 3}}, 4, 122},
	    {"two-dimensional source (DOR0), linear destination", dcr(0, Linear), 0, 100, 0x001002, {8, 0, 0, 0},
	     {{100, 0}, {101, 1}, {102, 2}, {103, 10}, {104, 11}, {105, 12}, {106, 0xffff}}, 20, 106},
	    {"two-dimensional source with a negative offset", dcr(2, Linear), 10, 100, 0x001001, {0, 0, 0xfffffd, 0},
	     {{100, 10}, {101, 11}, {102, 8}, {103, 9}}, 6, 104},
	    {"three-dimensional, destination moves (DOR2, DOR3)", dcr(4, 4, true), 5, 100, 0x000041, {0, 0, 4, 16},
	     {{100, 5}, {101, 5}, {102, 0xffff}, {105, 5}, {106, 5}, {107, 0xffff}}, 5, 122},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		env = std::make_unique<DmaEnv>(false);
		env->fill(MemArea_X, 0, 32, 0);
		for (TWord a = 90; a < 130; ++a)
			env->memory.set(MemArea_Y, a, 0xffff);
		for (uint32_t i = 0; i < 4; ++i)
			env->write(DOR(i), c.offsets[i]);

		env->program(2, c.source, c.destination, c.count, c.control);
		env->runTimed();

		for (const auto& [y, x] : c.expected)
			EXPECT_EQ(env->memory.get(MemArea_Y, y), x) << "Y:" << y;
		EXPECT_EQ(env->read(dsrAddress(2)), c.finalSource);
		EXPECT_EQ(env->read(ddrAddress(2)), c.finalDestination);
		EXPECT_EQ(env->pending(), std::vector<TWord>{0x1c});
	}
}

TEST_F(DmaTest, WritesIntoProgramMemoryDropDecodedCode)
{
	// Every P word a channel writes goes through the core: the decode-cache
	// entry falls back to unresolved and the translator hears of the address.
	const auto resolved = [](DSP&, TWord) {};
	for (TWord a = 0x100; a < 0x104; ++a)
	{
		env->memory.set(MemArea_P, a, 0x000001);
		env->dsp.decodeCache()[a].run = resolved;
	}
	env->fill(MemArea_Y, 0x10, 4, 0x0c0000);

	Dcr c;
	c.sourceSpace = SpaceY;
	c.destinationSpace = SpaceP;
	env->program(5, 0x10, 0x100, 3, c);

	for (TWord a = 0x100; a < 0x104; ++a)
	{
		EXPECT_EQ(env->memory.get(MemArea_P, a), 0x0c0000 + a - 0x100);
		EXPECT_EQ(env->dsp.decodeCache()[a].run, &DSP::op_ResolveCache) << a;
	}
	EXPECT_EQ(env->jit->pWrites, (std::vector<TWord>{0x100, 0x101, 0x102, 0x103}));
}

TEST_F(DmaTest, AMissingSpaceEndsTheTransferWithoutWriting)
{
	for (const auto& [src, dst] : {std::pair{SpaceX, SpaceNone}, std::pair{SpaceNone, SpaceY}})
	{
		env = std::make_unique<DmaEnv>(false);
		env->fill(MemArea_X, 0, 4, 0x500);
		Dcr c;
		c.sourceSpace = src;
		c.destinationSpace = dst;
		env->program(0, 0, 100, 3, c);
		env->runTimed();
		EXPECT_EQ(env->memory.get(MemArea_Y, 100), 0u);
		EXPECT_EQ(env->memory.get(MemArea_X, 100), 0u);
		EXPECT_EQ(env->read(dsrAddress(0)), 0u);
		EXPECT_EQ(env->pending(), std::vector<TWord>{0x18});
	}
}

// The addresses and counts of a transfer come from DSP code; whatever they
// are, the words go only where the DSP's memories are, and look as if they
// had moved one at a time.
class DmaMemoryBounds : public ::testing::TestWithParam<bool>
{
protected:
	void SetUp() override
	{
		env = std::make_unique<DmaEnv>(GetParam());
		ASSERT_EQ(env->memory.hasMmuSupport(), !GetParam());
	}
	void copy(uint32_t srcSpace, TWord source, uint32_t dstSpace, TWord destination, TWord count)
	{
		Dcr c;
		c.sourceSpace = srcSpace;
		c.destinationSpace = dstSpace;
		env->program(0, source, destination, count, c);
		env->runTimed();
	}

	std::unique_ptr<DmaEnv> env;
	testsupport::LogCapture log;
};

TEST_P(DmaMemoryBounds, SourceRunningOffTheEndReadsZeros)
{
	env->fill(MemArea_X, 0x3fffc, 4, 0x600);
	env->fill(MemArea_Y, 0, 10, 0xeee);
	copy(SpaceX, 0x3fffc, SpaceY, 0, 9);
	for (TWord i = 0; i < 4; ++i)
		EXPECT_EQ(env->memory.get(MemArea_Y, i), 0x600 + i);
	for (TWord i = 4; i < 10; ++i)
		EXPECT_EQ(env->memory.get(MemArea_Y, i), 0u);
}

TEST_P(DmaMemoryBounds, DestinationRunningOffTheEndIsCut)
{
	env->fill(MemArea_X, 0, 10, 0x600);
	copy(SpaceX, 0, SpaceY, 0x3fffc, 9);
	for (TWord i = 0; i < 4; ++i)
		EXPECT_EQ(env->memory.get(MemArea_Y, 0x3fffc + i), 0x600 + i);
	if (env->memory.hasMmuSupport())
	{
		// The host-mapped spaces go on past the DSP's memory: nothing lands there.
		for (TWord i = 0; i < 6; ++i)
			EXPECT_EQ(env->memory.y()[0x40000 + i], 0u);
	}
	EXPECT_EQ(env->memory.get(MemArea_Y, 0), 0u);  // no wrap to the start
	EXPECT_EQ(env->memory.get(MemArea_P, 0), 0u);
}

TEST_P(DmaMemoryBounds, RangeAcrossTheBridgeReachesExternalMemory)
{
	env->memory.set(MemArea_X, 0x1fffe, 0x111);
	env->memory.set(MemArea_X, 0x1ffff, 0x222);
	env->fill(MemArea_P, 0x20000, 4, 0x330);
	copy(SpaceX, 0x1fffe, SpaceY, 0x200, 5);
	const TWord expected[] = {0x111, 0x222, 0x330, 0x331, 0x332, 0x333};
	for (TWord i = 0; i < 6; ++i)
		EXPECT_EQ(env->memory.get(MemArea_Y, 0x200 + i), expected[i]) << i;

	// And into it: Y above the bridge is the memory that P shows.
	copy(SpaceX, 0x1fffe, SpaceY, 0x1ffff, 1);
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x1ffff), 0x111u);
	EXPECT_EQ(env->memory.get(MemArea_P, 0x20000), 0x222u);
}

TEST_P(DmaMemoryBounds, OverlappingCopyMovesWordAfterWord)
{
	env->fill(MemArea_X, 0, 12, 0x40);
	copy(SpaceX, 0, SpaceX, 1, 9);
	for (TWord i = 0; i <= 10; ++i)
		EXPECT_EQ(env->memory.get(MemArea_X, i), 0x40u) << i;
	EXPECT_EQ(env->memory.get(MemArea_X, 11), 0x4bu);

	// External memory is one memory for X, Y and P.
	env->fill(MemArea_P, 0x30000, 4, 0x70);
	copy(SpaceP, 0x30000, SpaceY, 0x30001, 2);
	EXPECT_EQ(env->memory.get(MemArea_P, 0x30003), 0x70u);
}

TEST_P(DmaMemoryBounds, SixteenBitModeReachesPeripheralsOnlyThroughTheirAddresses)
{
	env->dsp.regs().sr |= 1u << SR_SC;
	env->write(HCKR, 0x4321);
	env->fill(MemArea_X, 0x10000, 2, 0x550);

	// $FF90 is HCKR in sixteen-bit mode; $10000 lies above $FF7F but names no
	// peripheral register, so it stays in memory.
	Dcr c;
	c.sourceMode = Fixed;
	c.destinationMode = Fixed;
	env->program(0, 0xff90, 0x10, 0, c);
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x10), 0x4321u);

	env->runTimed();
	env->program(1, 0x10000, 0x11, 1, Dcr{});
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x11), 0x550u);
	EXPECT_EQ(env->memory.get(MemArea_Y, 0x12), 0x551u);
}

INSTANTIATE_TEST_SUITE_P(MemoryLayouts, DmaMemoryBounds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? std::string("Flat") : std::string("HostMapped"); });
