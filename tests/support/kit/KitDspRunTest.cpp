// The kit's DSP frame program booted as the board boots it (its boot words fed
// to DspBoot::hdiWriteTX) on a core with the DSP56362 peripheral block, run
// by DSP::exec with the interpreting translator stand-in: two-slot frames,
// the tone while HF0 is set, input coming back on TX1, the frame period in
// instructions, and the variants' idle window, jump out of P memory and host
// port; the voice program's slot work and its frames.
#include "KitPrograms.h"
#include "KitVoice.h"

#include "support/InterpreterExec.h"
#include "support/LogCapture.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"
#include "dsp/core/MemoryValidator.h"
#include "dsp/peripherals/DspBoot.h"
#include "dsp/peripherals/Peripherals.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dsp56k;
using namespace testsupport::kit;

namespace
{
	struct Frame
	{
		Audio::OutputFrame words;
		uint64_t instructions;  // executed when it came out
	};

	// The DSP as the board holds it: memory of 0x40000 words per area, the
	// peripheral block on X, single-register host transmit, the boot loader.
	class BootedDsp
	{
	public:
		explicit BootedDsp(const DspProgram& program)
		{
			periph.getHDI08().setTransmitQueue(false);
			boot = std::make_unique<DspBoot>(dsp);
			const std::vector<uint32_t> words = program.bootWords();
			for (size_t i = 0; i < words.size(); ++i)
			{
				const bool done = boot->hdiWriteTX(words[i]);
				EXPECT_EQ(done, i + 1 == words.size()) << "boot word " << i;
			}
			EXPECT_EQ(dsp.regs().pc, program.origin);
			// The board's reset leaves 32 input frames without slots.
			for (int i = 0; i < 32; ++i)
				esai().getAudioInputs().push(Audio::InputFrame{});
		}

		Esai& esai() { return periph.getEsai(); }
		HDI08& hdi08() { return periph.getHDI08(); }

		void step()
		{
			dsp.exec();
			++instructions;
		}

		// Steps until `count` more output frames came out (each answered by
		// `input` when it is set, as the board answers every frame).
		bool runFrames(size_t count, const Audio::InputFrame* input = nullptr, uint64_t maxSteps = 2'000'000)
		{
			const size_t target = frames.size() + count;
			for (uint64_t i = 0; i < maxSteps && frames.size() < target; ++i)
			{
				step();
				Audio::OutputFrame out;
				if (esai().getAudioOutputs().tryPop(out))
				{
					frames.push_back({out, instructions});
					if (input)
						esai().getAudioInputs().push(*input);
				}
			}
			return frames.size() == target;
		}

		testsupport::LogCapture log;
		DefaultMemoryValidator validator;
		Memory memory{validator, 0x40000, 0x40000, 0x20000};
		Peripherals56362 periph;
		PeripheralsNop nop;
		DSP dsp{memory, &periph, &nop, testsupport::interpreterExec()};
		std::unique_ptr<DspBoot> boot;
		std::vector<Frame> frames;
		uint64_t instructions = 0;
	};

	DspProgram built(const FrameOptions& options)
	{
		DspProgram p = frameProgram(options);
		EXPECT_TRUE(p.ok()) << p.error;
		return p;
	}

	Audio::InputFrame twoSlots(uint32_t slot0, uint32_t slot1)
	{
		Audio::InputFrame in;
		in.slotCount = 2;
		in.slots[0][0] = slot0;
		in.slots[1][0] = slot1;
		return in;
	}
}

TEST(KitDspFrame, TwoSlotFramesCarryTheToneWhileHf0IsSet)
{
	BootedDsp d(built({}));
	ASSERT_TRUE(d.runFrames(4));
	d.hdi08().setHostFlags(1, 0);
	ASSERT_TRUE(d.runFrames(6));
	d.hdi08().setHostFlags(0, 0);
	ASSERT_TRUE(d.runFrames(6));

	for (size_t i = 0; i < d.frames.size(); ++i)
	{
		const Audio::OutputFrame& f = d.frames[i].words;
		ASSERT_EQ(f.slotCount, 2u) << "frame " << i;
		// A flag change reaches the next slot the program prepares: allow one
		// frame each way.
		const bool tone = i >= 5 && i < 10, silent = i < 4 || i >= 11;
		if (!tone && !silent)
			continue;
		EXPECT_EQ(f.slots[0][0], tone ? 0x400000u : 0u) << "frame " << i;
		EXPECT_EQ(f.slots[1][0], tone ? 0xC00000u : 0u) << "frame " << i;
		EXPECT_EQ(f.slots[0][2], f.slots[0][0]) << "TX2 = TX0, frame " << i;
		EXPECT_EQ(f.slots[1][2], f.slots[1][0]) << "TX2 = TX0, frame " << i;
	}
	EXPECT_FALSE(d.log.contains("underrun")) << [&] { std::string s; for (const auto& l : d.log.lines()) s += l + "\n"; return s; }();
	EXPECT_EQ(d.log.count("Not Implemented"), 0u);
}

TEST(KitDspFrame, InputAfterTheBoardsEmptyFramesComesBackOnTx1)
{
	BootedDsp d(built({}));
	const Audio::InputFrame input = twoSlots(0x400000, 0xE00000);
	ASSERT_TRUE(d.runFrames(45, &input));

	size_t firstEcho = 0;
	for (size_t i = 0; i < d.frames.size(); ++i)
	{
		const Audio::OutputFrame& f = d.frames[i].words;
		if (f.slots[0][1] == 0x400000 && f.slots[1][1] == 0xE00000)
		{
			firstEcho = i;
			break;
		}
		EXPECT_EQ(f.slots[0][1] | f.slots[1][1], 0u) << "frame " << i << " before the input arrived";
	}
	// 32 empty frames first, then the pushed ones.
	EXPECT_GE(firstEcho, 31u);
	EXPECT_LE(firstEcho, 34u);
	for (size_t i = firstEcho; i < d.frames.size(); ++i)
	{
		EXPECT_EQ(d.frames[i].words.slots[0][1], 0x400000u) << "frame " << i;
		EXPECT_EQ(d.frames[i].words.slots[1][1], 0xE00000u) << "frame " << i;
	}
}

TEST(KitDspFrame, AFrameTakesTwoSlotsOfInstructions)
{
	struct Case
	{
		uint32_t pctl;
		bool hostPort;
		uint64_t perFrame;
	};
	for (const Case c : {Case{0x000007, false, 2048}, Case{0x100000, false, 128}, Case{0x100000, true, 128}})
	{
		FrameOptions o;
		o.pctl = c.pctl;
		o.hostPort = c.hostPort;
		BootedDsp d(built(o));
		d.hdi08().setHostFlags(1, 0);
		const uint32_t word = 0x5A5A5A;
		d.hdi08().writeRX(&word, 1);  // the host variant's echo fits the short slots too
		ASSERT_TRUE(d.runFrames(8)) << "PCTL " << std::hex << c.pctl;
		EXPECT_EQ(d.periph.getEsaiClock().getCyclesPerSample(), c.perFrame / 2);
		for (size_t i = 2; i < d.frames.size(); ++i)
		{
			EXPECT_EQ(d.frames[i].instructions - d.frames[i - 1].instructions, c.perFrame) << "frame " << i;
			EXPECT_EQ(d.frames[i].words.slots[1][0], 0xC00000u) << "frame " << i;
		}
		EXPECT_EQ(d.dsp.getCycles(), d.instructions) << "one cycle per instruction";
		EXPECT_FALSE(d.log.contains("underrun")) << "every slot written in time";
		EXPECT_EQ(d.hdi08().hasTX(), c.hostPort);
	}
}

TEST(KitDspFrame, IdleWindowVariantWaitsAtItsHeadInsideTheWindow)
{
	FrameOptions o;
	o.idleWindow = true;
	BootedDsp d(built(o));
	ASSERT_TRUE(d.runFrames(2));
	uint64_t atHead = 0;
	for (int i = 0; i < 5000; ++i)
	{
		const TWord pc = d.dsp.regs().pc;
		ASSERT_GE(pc, kIdleWindowFirst);
		ASSERT_LE(pc, kIdleWindowLast);
		atHead += pc == kIdleLoopHead;
		d.step();
	}
	EXPECT_GT(atHead, 4000u) << "the wait is the one-instruction loop at the head";
	ASSERT_TRUE(d.runFrames(2));
	EXPECT_EQ(d.frames.back().words.slotCount, 2u);
}

TEST(KitDspFrame, JumpVariantLeavesProgramMemoryAfterItsFrames)
{
	FrameOptions o;
	o.framesBeforeJump = 5;
	BootedDsp d(built(o));
	ASSERT_TRUE(d.runFrames(4));
	for (int i = 0; i < 20000 && d.dsp.regs().pc < 0x40000; ++i)
		d.step();
	EXPECT_EQ(d.dsp.regs().pc, 0x40000u);
	d.step();
	EXPECT_EQ(d.dsp.regs().pc, 0x40000u) << "nothing runs there";
}

TEST(KitDspFrame, HostPortVariantEchoesSetsItsFlagsAndTakesTheHostCommand)
{
	FrameOptions o;
	o.hostPort = true;
	BootedDsp d(built(o));

	// Sent before the first instruction: SR = $C00300 holds it until the
	// program lowers I1:I0, after it set HF3, so the handler clears HF3.
	ASSERT_TRUE(d.hdi08().sendHostCommand(kHostCommandVector));
	ASSERT_TRUE(d.runFrames(2));
	const uint32_t hcr = d.hdi08().readControlRegister();
	EXPECT_EQ(hcr & 0x0C, 0x0Cu) << "HCIE and HF2";
	EXPECT_EQ(hcr & 0x10, 0u) << "the handler toggled HF3 once";
	EXPECT_EQ(d.hdi08().readPortControlRegister() & 0x40, 0x40u) << "HEN";

	ASSERT_TRUE(d.hdi08().sendHostCommand(kHostCommandVector));
	ASSERT_TRUE(d.runFrames(1));
	EXPECT_EQ(d.hdi08().readControlRegister() & 0x18, 0x18u) << "HF2, and HF3 toggled back";

	// Words echoed in order, each once the host took the one before.
	const uint32_t words[] = {0x123456, 0xABCDEF, 0x000001};
	d.hdi08().writeRX(words, 3);
	std::vector<uint32_t> echoed;
	for (int i = 0; i < 200000 && echoed.size() < 3; ++i)
	{
		d.step();
		if (d.hdi08().hasTX())
			echoed.push_back(d.hdi08().readTX());
	}
	EXPECT_EQ(echoed, std::vector<uint32_t>(std::begin(words), std::end(words)));
	EXPECT_FALSE(d.log.contains("Discarding"));
	ASSERT_TRUE(d.runFrames(2));
	EXPECT_EQ(d.frames.back().words.slotCount, 2u) << "frames go on after the handler";
}

// The voice must fit its slot (1,024 cycles at PCTL $000007) with room to
// wait, or the board's frames would slip; without the wait it runs its slots
// back to back and reaches `done`.
TEST(KitDspVoice, ASlotsWorkFitsTheSlotAndEveryFrameCarriesTheMix)
{
	uint64_t toDone[2] = {};
	for (int i = 0; i < 2; ++i)
	{
		VoiceOptions o;
		o.poll = false;
		o.slotsBeforeDone = i ? 11 : 1;
		const DspProgram p = voiceProgram(o);
		ASSERT_TRUE(p.ok()) << p.error;
		BootedDsp d(p);
		for (uint64_t n = 0; n < 100000 && d.dsp.regs().pc != p.symbol("done"); ++n)
			d.step();
		ASSERT_EQ(d.dsp.regs().pc, p.symbol("done"));
		toDone[i] = d.instructions;
	}
	const uint64_t perSlot = (toDone[1] - toDone[0]) / 10;
	EXPECT_GE(perSlot, 900u);
	EXPECT_LE(perSlot, 1010u);

	const DspProgram p = voiceProgram();
	ASSERT_TRUE(p.ok()) << p.error;
	BootedDsp d(p);
	const Audio::InputFrame input = twoSlots(0x100000, 0xF00000);
	ASSERT_TRUE(d.runFrames(40, &input));
	size_t sounding = 0;
	for (size_t i = 2; i < d.frames.size(); ++i)
	{
		const Audio::OutputFrame& f = d.frames[i].words;
		ASSERT_EQ(f.slotCount, 2u) << "frame " << i;
		EXPECT_EQ(d.frames[i].instructions - d.frames[i - 1].instructions, 2048u) << "frame " << i;
		sounding += f.slots[0][0] != 0 && f.slots[1][0] != 0;
	}
	EXPECT_GT(sounding, 30u) << "the voices' mix on TX0";
	// Input pushed after the board's 32 empty frames comes back on TX2.
	EXPECT_EQ(d.frames.back().words.slots[0][2], 0x100000u);
	EXPECT_EQ(d.frames.back().words.slots[1][2], 0xF00000u);
	EXPECT_FALSE(d.log.contains("underrun"));
	EXPECT_EQ(d.log.count("Not Implemented"), 0u);
}
