// A DSP program drives the ESAI: two transmit and two receive slots per
// frame, the output frames carry the program's words, and the input frames
// the test pushes come back swapped. The interpreter runs the program on a
// core with the DSP56362 block on the X side, one instruction per step with
// the peripheral step between instructions.
#include "support/LogCapture.h"

#include "dsp/peripherals/Peripherals.h"
#include "support/DspFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace dsp56k;

namespace
{
	// Two transmit and two receive slots per frame. After two constant slots
	// the program sends each received slot back with its two words swapped
	// (TX0 = RX1, TX1 = RX0). a56 knows only 16-bit addresses, so every
	// peripheral register is reached through an address register loaded with
	// its full 24-bit address.
	constexpr const char* swapProgram = R"(
	org	p:0
	move	#$fffffd,r5	; PCTL: MF 7, 96 MHz, 1,024 cycles per slot
	move	#>$000007,x0
	move	x0,x:(r5)
	move	#$ffffa0,r0	; TX0
	move	#$ffffa1,r1	; TX1
	move	#$ffffa8,r2	; RX0
	move	#$ffffa9,r3	; RX1
	move	#$ffffb3,r4	; SAISR
	move	#$ffffb6,r5	; TCCR: two slots per frame
	move	#$ffffb8,r6	; RCCR: two slots per frame
	move	#>$000200,x0
	move	x0,x:(r5)
	move	x0,x:(r6)
	move	#$ffffb7,r7	; RCR
	move	#>$111111,x0	; the words of the first slot
	move	x0,x:(r0)
	move	#>$222222,x0
	move	x0,x:(r1)
	move	#$ffffb5,r5	; TCR
	move	#>$000003,x0
	move	x0,x:(r7)	; RE0, RE1
	move	x0,x:(r5)	; TE0, TE1: the first slot goes out now
	move	#>$333333,x0	; the words of the second slot
	move	x0,x:(r0)
	move	#>$444444,x0
	move	x0,x:(r1)
loop
	jclr	#8,x:(r4),loop	; wait for RDF
	move	x:(r2),x0
	move	x:(r3),x1
	move	x1,x:(r0)
	move	x0,x:(r1)
	jmp	loop
)";
}

class EsaiProgram : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const testsupport::A56Program& program = f.load(swapProgram);
		ASSERT_TRUE(program.ok) << program.output;
		ASSERT_EQ(program.symbols.count("loop"), 1u);
		// a56 mis-encodes silently: check the words the test relies on.
		EXPECT_EQ(program.p.at(0), 0x65f400u);  // move #$fffffd,r5
		EXPECT_EQ(program.p.at(1), 0xfffffdu);
		EXPECT_EQ(program.p.at(4), 0x446500u);  // move x0,x:(r5)
		const TWord loop = program.symbols.at("loop");
		EXPECT_EQ(program.p.at(loop), 0x0a6488u);  // jclr #8,x:(r4),loop
		EXPECT_EQ(program.p.at(loop + 1), loop);
		programEnd = program.p.rbegin()->first + 1;
	}

	// Steps the DSP until the ESAI has produced the given number of frames;
	// the program must stay inside its own words.
	void runUntilOutputFrames(size_t frames)
	{
		auto& outputs = esai().getAudioOutputs();
		for (int i = 0; i < 100000 && outputs.size() < frames; ++i)
		{
			f.step();
			ASSERT_LT(f.regs().pc, programEnd) << "after step " << f.steps;
		}
		ASSERT_EQ(outputs.size(), frames);
		EXPECT_FALSE(log.contains("ERROR"));
		EXPECT_FALSE(log.contains("Not Implemented"));
	}

	Esai& esai() { return periph.getEsai(); }

	static TWord inputWord(TWord frame, TWord slot, TWord word) { return 0x010000 * (frame + 1) + 0x100 * slot + word; }

	testsupport::LogCapture log;
	Peripherals56362 periph;
	PeripheralsNop nop;
	testsupport::DspFixture f{periph, nop};
	TWord programEnd = 0;
};

TEST_F(EsaiProgram, TwoSlotsInAndOutWithTheProgramsSamples)
{
	// The board's side: input frames of two slots, two words each.
	constexpr TWord inputFrames = 12;
	for (TWord f = 0; f < inputFrames; ++f)
	{
		Audio::InputFrame in;
		in.slotCount = 2;
		for (TWord s = 0; s < 2; ++s)
			for (TWord w = 0; w < 2; ++w)
				in.slots[s][w] = inputWord(f, s, w);
		esai().getAudioInputs().push(in);
	}

	// About 20 slot times.
	constexpr size_t outputFrames = 10;
	runUntilOutputFrames(outputFrames);
	EXPECT_EQ(periph.getEsaiClock().getCyclesPerSample(), 1024u);

	auto& outputs = esai().getAudioOutputs();
	Audio::OutputFrame out;
	outputs.pop(out);
	ASSERT_EQ(out.slotCount, 2u);
	EXPECT_EQ(out.slots[0][0], 0x111111u);
	EXPECT_EQ(out.slots[0][1], 0x222222u);
	EXPECT_EQ(out.slots[1][0], 0x333333u);
	EXPECT_EQ(out.slots[1][1], 0x444444u);

	// Output frame k carries input frame k - 1, swapped.
	for (TWord k = 1; k < outputFrames; ++k)
	{
		outputs.pop(out);
		ASSERT_EQ(out.slotCount, 2u);
		for (TWord s = 0; s < 2; ++s)
		{
			EXPECT_EQ(out.slots[s][0], inputWord(k - 1, s, 1)) << "frame " << k << " slot " << s;
			EXPECT_EQ(out.slots[s][1], inputWord(k - 1, s, 0)) << "frame " << k << " slot " << s;
		}
	}

	EXPECT_EQ(esai().inputUnderruns(), 0u);
	EXPECT_EQ(esai().getAudioInputs().size(), inputFrames - outputFrames);
	EXPECT_FALSE(log.contains("underrun")) << log.lines().size();
	EXPECT_EQ(periph.read(0xffffb3, Nop) & (1 << 7), 0u);  // no receive overrun
}

TEST_F(EsaiProgram, WithoutInputFramesTheProgramReadsSilenceAndKeepsRunning)
{
	// Nothing pushed: every receive frame is zeros, and the program goes on.
	constexpr size_t outputFrames = 6;
	runUntilOutputFrames(outputFrames);
	auto& outputs = esai().getAudioOutputs();
	Audio::OutputFrame out;
	outputs.pop(out);
	EXPECT_EQ(out.slots[1][1], 0x444444u);
	for (size_t k = 1; k < outputFrames; ++k)
	{
		outputs.pop(out);
		for (TWord s = 0; s < 2; ++s)
			EXPECT_EQ(out.slots[s][0] | out.slots[s][1], 0u) << k;
	}
	EXPECT_GE(esai().inputUnderruns(), outputFrames - 1);
}
