// A DSP program drives the ESAI: two transmit and two receive slots per
// frame, the output frames carry the program's words, and the input frames
// the test pushes come back swapped.
//
// The translator does not exist yet, so a stand-in runs the program: it
// executes the handful of instruction forms the fixture uses (long immediate
// and register-indirect X moves, JCLR/JSET on X:(Rn), JMP, NOP), one per core
// step, counting one cycle each as generated code does. Any other word fails
// the test.
#include "LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

#include "support/A56.h"

#include <sstream>
#include <string>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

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

	// X: access as generated code does it: the top 128 words go to the block.
	TWord readX(DSP& dsp, TWord address, Instruction inst)
	{
		if (address >= 0xffff80)
			return dsp.getPeriph(0)->read(address, inst);
		return dsp.memory().get(MemArea_X, address);
	}
	void writeX(DSP& dsp, TWord address, TWord value)
	{
		if (address >= 0xffff80)
			dsp.getPeriph(0)->write(address, value);
		else
			dsp.memory().set(MemArea_X, address, value);
	}

	TWord& reg(DspRegs& r, TWord code, bool& ok)
	{
		static TWord dummy;
		if (code >= 0x10 && code <= 0x17)
			return r.r[code - 0x10];
		ok = false;
		return dummy;
	}

	// One instruction of the fixture's small instruction set.
	void step(DSP& dsp, TWord pc, std::string& error)
	{
		DspRegs& r = dsp.regs();
		const TWord op = dsp.memory().get(MemArea_P, pc);
		const TWord ext = dsp.memory().get(MemArea_P, pc + 1);
		++dsp.getCycles();

		if (op == 0)  // nop
		{
			r.pc = pc + 1;
			return;
		}
		if (op == 0x0af080)  // jmp xxxx
		{
			r.pc = ext;
			return;
		}
		if ((op & 0xffc080) == 0x0a4080 && ((op >> 11) & 7) == 4)  // jclr/jset #b,[x|y]:(Rn),xxxx
		{
			const bool set = (op >> 5) & 1;
			const bool y = (op >> 6) & 1;
			const TWord address = r.r[(op >> 8) & 7];
			const TWord value = y ? dsp.memory().get(MemArea_Y, address) : readX(dsp, address, set ? Jset_ea : Jclr_ea);
			const bool bit = (value >> (op & 0x1f)) & 1;
			r.pc = bit == set ? ext : pc + 2;
			return;
		}
		if ((op & 0xc840ff) == 0x404000)  // move x:ea,D / move S,x:ea, no ALU operation
		{
			const TWord d = ((op >> 17) & 0x18) | ((op >> 16) & 7);
			const bool toReg = (op >> 15) & 1;
			const TWord mode = (op >> 8) & 0x3f;
			TWord value = 0;
			bool ok = true;

			if (mode == 0x34 && toReg)  // #xxxxxx
			{
				value = ext;
				r.pc = pc + 2;
			}
			else if ((mode >> 3) == 4)  // (Rn)
			{
				const TWord address = r.r[mode & 7];
				if (!toReg)
				{
					if (d == 4)
						value = static_cast<TWord>(r.x & 0xffffff);
					else if (d == 5)
						value = static_cast<TWord>((r.x >> 24) & 0xffffff);
					else
						value = reg(r, d, ok);
					writeX(dsp, address, value);
					r.pc = pc + 1;
					if (!ok)
						error = "unsupported source register";
					return;
				}
				value = readX(dsp, address, Movex_ea);
				r.pc = pc + 1;
			}
			else
			{
				error = "unsupported addressing mode";
				return;
			}

			if (d == 4)
				r.x = (r.x & ~0xffffffull) | value;
			else if (d == 5)
				r.x = (r.x & 0xffffffull) | (uint64_t(value) << 24);
			else
				reg(r, d, ok) = value;
			if (!ok)
				error = "unsupported destination register";
			return;
		}

		std::stringstream s;
		s << "unsupported opcode " << std::hex << op << " at " << pc;
		error = s.str();
	}
}

class EsaiProgram : public ::testing::Test
{
protected:
	void SetUp() override
	{
		program = testsupport::assembleA56(swapProgram);
		ASSERT_TRUE(program.ok) << program.output;
		ASSERT_EQ(program.symbols.count("loop"), 1u);
		// a56 mis-encodes silently: check the words the test relies on.
		EXPECT_EQ(program.p.at(0), 0x65f400u);  // move #$fffffd,r5
		EXPECT_EQ(program.p.at(1), 0xfffffdu);
		EXPECT_EQ(program.p.at(4), 0x446500u);  // move x0,x:(r5)
		const TWord loop = program.symbols.at("loop");
		EXPECT_EQ(program.p.at(loop), 0x0a6488u);  // jclr #8,x:(r4),loop
		EXPECT_EQ(program.p.at(loop + 1), loop);

		for (const auto& [address, word] : program.p)
			env->memory.set(MemArea_P, address, word);
		env->jit->run = [this](DSP& dsp, TWord pc) {
			if (error.empty())
				step(dsp, pc, error);
		};
	}

	// Steps the DSP until the ESAI has produced the given number of frames.
	void runUntilOutputFrames(size_t frames)
	{
		auto& outputs = env->esai().getAudioOutputs();
		for (int i = 0; i < 100000 && outputs.size() < frames && error.empty(); ++i)
			env->dsp.exec();
		ASSERT_TRUE(error.empty()) << error;
		ASSERT_EQ(outputs.size(), frames);
	}

	static TWord inputWord(TWord frame, TWord slot, TWord word) { return 0x010000 * (frame + 1) + 0x100 * slot + word; }

	testsupport::A56Program program;
	LogCapture log;
	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	std::string error;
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
		env->esai().getAudioInputs().push(in);
	}

	// About 20 slot times.
	constexpr size_t outputFrames = 10;
	runUntilOutputFrames(outputFrames);
	EXPECT_EQ(env->clock().getCyclesPerSample(), 1024u);

	auto& outputs = env->esai().getAudioOutputs();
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

	EXPECT_EQ(env->esai().inputUnderruns(), 0u);
	EXPECT_EQ(env->esai().getAudioInputs().size(), inputFrames - outputFrames);
	EXPECT_FALSE(log.contains("underrun")) << log.lines().size();
	EXPECT_EQ(env->read(0xffffb3) & (1 << 7), 0u);  // no receive overrun
}

TEST_F(EsaiProgram, WithoutInputFramesTheProgramReadsSilenceAndKeepsRunning)
{
	// Nothing pushed: every receive frame is zeros, and the program goes on.
	constexpr size_t outputFrames = 6;
	runUntilOutputFrames(outputFrames);
	auto& outputs = env->esai().getAudioOutputs();
	Audio::OutputFrame out;
	outputs.pop(out);
	EXPECT_EQ(out.slots[1][1], 0x444444u);
	for (size_t k = 1; k < outputFrames; ++k)
	{
		outputs.pop(out);
		for (TWord s = 0; s < 2; ++s)
			EXPECT_EQ(out.slots[s][0] | out.slots[s][1], 0u) << k;
	}
	EXPECT_GE(env->esai().inputUnderruns(), outputFrames - 1);
}
