// The polling-loop skip on the DSP56362's ESAI: which status bits and
// directions get a callback, what a callback adds to the counters (the
// cycles until just before the serial clock's next frame or the peripherals'
// next event, nothing when the bit is already in its awaited state or
// something is due), which instruction pairs count as a BTST polling loop,
// and a program waiting on the transmit flag that gives the interpreter's
// output frames in a few block runs per frame.

#include "support/A56.h"
#include "support/DspFixture.h"
#include "support/ExecDspFixture.h"
#include "support/InterpreterExec.h"
#include "support/LogCapture.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitOps.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"
#include "dsp/core/MemoryValidator.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/peripherals/Esai.h"
#include "dsp/peripherals/EsaiClock.h"
#include "dsp/peripherals/Peripherals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr TWord Saisr = 0xFFFFB3;
	constexpr uint32_t Rfs = 6, Rdf = 8, Tfs = 13, Tde = 15;

	// BTST #n,X:qq (Y with y) and the branches that may follow it.
	constexpr TWord btstQQ(TWord address, uint32_t n, bool y = false) { return 0x014020 | (address & 0x3F) << 8 | (y ? 0x40 : 0) | n; }
	constexpr TWord jcc(uint32_t cc, TWord target) { return 0x0E0000 | cc << 12 | target; }
	constexpr TWord jccEaAbsolute(uint32_t cc) { return 0x0AF0A0 | cc; }
	constexpr TWord jccEa(uint32_t mmmrrr, uint32_t cc) { return 0x0AC0A0 | mmmrrr << 8 | cc; }
	constexpr TWord bccShort(uint32_t cc, int32_t displacement)
	{
		const uint32_t d = static_cast<uint32_t>(displacement) & 0x1FF;
		return 0x050400 | cc << 12 | (d >> 5) << 6 | (d & 0x1F);
	}
	constexpr TWord bccLong(uint32_t cc) { return 0x0D1040 | cc; }
	constexpr uint32_t CC = 0x0, CS = 0x8, NE = 0x2, EQ = 0xA;

	struct Esai56362Dsp
	{
		Esai56362Dsp() : memory(validator, 0x40000, 0x40000, 0x20000), dsp(memory, &periph, &nop) {}

		EsaiClock& clock() { return periph.getEsaiClock(); }
		uint32_t& saisr() { return *periph.getEsai().statusRegisterPointer(); }

		Peripherals56362 periph;
		PeripheralsNop nop;
		DefaultMemoryValidator validator;
		Memory memory;
		DSP dsp;
	};
}

TEST(JitPollingSkip, OnlyTheEsaiStatusFlagsHaveCallbacks)
{
	Esai56362Dsp k;
	std::set<JitOps::PollingSkipCallback> seen;
	for (const uint32_t bit : {Rfs, Rdf, Tfs, Tde})
	{
		for (const bool waitForSet : {true, false})
		{
			const JitOps::PollingSkipCallback cb = JitOps::pollingSkipCallback(k.dsp, Saisr, bit, waitForSet);
			EXPECT_NE(cb, nullptr) << bit << " " << waitForSet;
			seen.insert(cb);
		}
	}
	EXPECT_EQ(seen.size(), 8u);  // one per bit and direction

	struct None
	{
		TWord address;
		uint32_t bit;
	};
	const None none[] = {{Saisr, 7}, {Saisr, 0}, {Saisr, 5}, {Saisr, 9}, {Saisr, 14}, {Saisr, 16}, {Saisr, 31}, {0xFFFFB4, Tde}, {0xFFFFB7, 2}, {0x00FFB3, Tde}};
	for (const None& n : none)
	{
		EXPECT_EQ(JitOps::pollingSkipCallback(k.dsp, n.address, n.bit, true), nullptr) << std::hex << n.address << " " << std::dec << n.bit;
		EXPECT_EQ(JitOps::pollingSkipCallback(k.dsp, n.address, n.bit, false), nullptr) << std::hex << n.address << " " << std::dec << n.bit;
	}

	// Another peripheral block on the X side: no skip at all.
	testsupport::DspFixture other;
	EXPECT_EQ(JitOps::pollingSkipCallback(other.dsp, Saisr, Tde, true), nullptr);
}

TEST(JitPollingSkip, CallbackAddsTheCyclesBeforeTheNextFrameOrEvent)
{
	struct Case
	{
		const char* what;
		uint32_t bit;
		bool waitForSet;
		bool bitSet;
		int64_t sinceFrame;  // cycles since the clock's last frame (negative: from the period's end)
		int64_t untilEvent;  // next-event mark - cycle counter
		int64_t expected;    // -1: the frame bound, -2: the event bound
	};
	const Case cases[] = {
		{"TDE clear, the event first", Tde, true, false, 100, 500, -2},
		{"TDE clear, the frame first", Tde, true, false, 100, 100000, -1},
		{"TDE set: nothing to wait for", Tde, true, true, 100, 500, 0},
		{"RFS set, waiting for clear", Rfs, false, true, 10, 300, -2},
		{"RFS clear, waiting for clear", Rfs, false, false, 10, 300, 0},
		{"RDF clear, the event one cycle away", Rdf, true, false, 10, 1, 0},
		{"TFS clear, the event now", Tfs, true, false, 10, 0, 0},
		{"TFS clear, the event passed", Tfs, true, false, 10, -5, 0},
		{"TFS clear, the frame one cycle away", Tfs, true, false, -1, 100000, 0},
		{"TFS clear, the frame two cycles away", Tfs, true, false, -2, 100000, 1},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Esai56362Dsp k;
		const uint64_t period = k.clock().getCyclesPerSample();
		ASSERT_GT(period, 1000u);
		const uint64_t now = k.clock().getLastClock() + (c.sinceFrame >= 0 ? c.sinceFrame : period + c.sinceFrame);
		k.dsp.getCycles() = now;
		k.dsp.getInstructions() = 7;
		k.periph.nextEvent() = static_cast<uint64_t>(static_cast<int64_t>(now) + c.untilEvent);
		k.saisr() = c.bitSet ? 1u << c.bit : 0;

		const uint64_t frameBound = period - 1 - (now - k.clock().getLastClock());
		const uint64_t eventBound = static_cast<uint64_t>(c.untilEvent - 1);
		const uint64_t expected = c.expected == -1 ? frameBound : c.expected == -2 ? eventBound : static_cast<uint64_t>(c.expected);

		const uint32_t skipped = JitOps::pollingSkipCallback(k.dsp, Saisr, c.bit, c.waitForSet)(&k.dsp);
		EXPECT_EQ(skipped, expected);
		EXPECT_EQ(k.dsp.getCycles(), now + expected);
		EXPECT_EQ(k.dsp.getInstructions(), 7 + expected);
		EXPECT_EQ(k.saisr(), c.bitSet ? 1u << c.bit : 0u);  // the status word is only read
	}
}

TEST(JitPollingSkip, BtstFollowedByABranchBackOnCarry)
{
	constexpr TWord At = 0x300;
	struct Case
	{
		const char* what;
		std::vector<TWord> words;  // from the BTST on
		Instruction branch;        // what the word after the BTST decodes to
		uint32_t btstLength;
		int expected;
	};
	const Case cases[] = {
		{"JCC xxx back", {btstQQ(Saisr, Tfs), jcc(CC, At)}, Jcc_xxx, 1, 1},
		{"JCS xxx back", {btstQQ(Saisr, Tfs), jcc(CS, At)}, Jcc_xxx, 1, 0},
		{"JNE xxx back", {btstQQ(Saisr, Tfs), jcc(NE, At)}, Jcc_xxx, 1, -1},
		{"JEQ xxx back", {btstQQ(Saisr, Tfs), jcc(EQ, At)}, Jcc_xxx, 1, -1},
		{"JCC xxx elsewhere", {btstQQ(Saisr, Tfs), jcc(CC, At + 1)}, Jcc_xxx, 1, -1},
		{"BCC xxx back", {btstQQ(Saisr, Tfs), bccShort(CC, -1)}, Bcc_xxx, 1, 1},
		{"BCS xxx back", {btstQQ(Saisr, Tfs), bccShort(CS, -1)}, Bcc_xxx, 1, 0},
		{"BCC xxx forward", {btstQQ(Saisr, Tfs), bccShort(CC, 1)}, Bcc_xxx, 1, -1},
		{"BCS xxxx back", {btstQQ(Saisr, Tfs), bccLong(CS), 0xFFFFFF}, Bcc_xxxx, 1, 0},
		{"BCC xxxx elsewhere", {btstQQ(Saisr, Tfs), bccLong(CC), 0xFFFFFE}, Bcc_xxxx, 1, -1},
		{"JCC absolute ea back", {btstQQ(Saisr, Tfs), jccEaAbsolute(CC), At}, Jcc_ea, 1, 1},
		{"JCC (R0) back", {btstQQ(Saisr, Tfs), jccEa(0x20, CC)}, Jcc_ea, 1, -1},
		{"JCC (R0+N0) back", {btstQQ(Saisr, Tfs), jccEa(0x28, CC)}, Jcc_ea, 1, -1},
		{"two-word BTST, JCS back", {0x0B7020 | Tfs, Saisr, jcc(CS, At)}, Jcc_xxx, 2, 0},
		{"NOP after it", {btstQQ(Saisr, Tfs), 0x000000}, Nop, 1, -1},
	};
	DefaultMemoryValidator validator;
	Memory memory(validator, 0x40000, 0x40000, 0x20000);
	OpcodeLookup opcodes;
	for (const Case& c : cases)
	{
		for (size_t i = 0; i < 4; ++i)
			memory.set(MemArea_P, At + static_cast<TWord>(i), i < c.words.size() ? c.words[i] : 0);
		Instruction first = InstructionNone, second = InstructionNone;
		opcodes.getInstructionTypes(c.words[c.btstLength], first, second);
		EXPECT_EQ(first, c.branch) << c.what;
		EXPECT_EQ(JitOps::btstLoopWait(opcodes, memory, At, c.btstLength), c.expected) << c.what;
	}
}

TEST(JitPollingSkip, TranslatedLoopsThatGetTheCall)
{
	// One run of a polling loop at $200 with the awaited TFS clear and both
	// the frame and the next event far: the call moves the cycle counter to
	// just before them; without it the run counts the loop's instructions.
	constexpr TWord At = 0x200;
	struct Case
	{
		const char* what;
		std::vector<TWord> words;
		bool skips;
	};
	const Case cases[] = {
		{"BTST X:qq, JCC back", {btstQQ(Saisr, Tfs), jcc(CC, At)}, true},
		{"BTST X:qq, JCC absolute ea back", {btstQQ(Saisr, Tfs), jccEaAbsolute(CC), At}, true},
		{"BTST X:qq, BCC xxx back", {btstQQ(Saisr, Tfs), bccShort(CC, -1)}, true},
		{"BTST X:qq, BCC xxxx back", {btstQQ(Saisr, Tfs), bccLong(CC), 0xFFFFFF}, true},
		{"BTST X:xxxx, JCC back", {0x0B7020 | Tfs, Saisr, jcc(CC, At)}, true},
		{"BTST Y:xxxx, JCC back", {0x0B7060 | Tfs, Saisr, jcc(CC, At)}, false},
		{"BTST X:(R0), JCC back", {0x0B6020 | Tfs, jcc(CC, At)}, false},
		{"BTST Y:qq, JCC back", {btstQQ(Saisr, Tfs, true), jcc(CC, At)}, false},
		{"BTST X:qq of ROE", {btstQQ(Saisr, 7), jcc(CC, At)}, false},
		{"BTST X:qq of SAICR", {btstQQ(0xFFFFB4, Tfs), jcc(CC, At)}, false},
		{"BTST X:qq, JNE back", {btstQQ(Saisr, Tfs), jcc(NE, At)}, false},
		{"BTST X:pp, JCC back", {0x0B8020 | 0x3F << 8 | Tfs, jcc(CC, At)}, false},
		// The bit-test branches to themselves, decided on the X side whatever
		// their memory space.
		{"BRCLR X:qq to itself", {0x048000 | 0x33 << 8 | Tfs, 0}, true},
		{"BRCLR Y:qq to itself", {0x048040 | 0x33 << 8 | Tfs, 0}, true},
		{"BRCLR X:qq of ROE to itself", {0x048000 | 0x33 << 8 | 7, 0}, false},
		{"JCLR X:qq to itself", {0x018080 | 0x33 << 8 | Tfs, At}, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Peripherals56362 periph;
		PeripheralsNop nop;
		testsupport::ExecDspFixture f(periph, nop, jitFactory());
		// One pass per step and no other skip: what is left is the call's.
		JitConfig& config = static_cast<Jit&>(f.dsp.jit()).defaultConfig();
		config.linkBlocks = 0;
		config.waitLoopSkip = 0;
		for (size_t i = 0; i < c.words.size(); ++i)
			f.dsp.memWriteP(At + static_cast<TWord>(i), c.words[i]);
		f.regs().pc = At;
		const uint64_t start = f.dsp.getCycles();
		periph.nextEvent() = start + 100000;
		*periph.getEsai().statusRegisterPointer() = 0;
		f.step();
		ASSERT_FALSE(static_cast<Jit&>(f.dsp.jit()).isFaulted()) << static_cast<Jit&>(f.dsp.jit()).faultReason();
		EXPECT_EQ(f.regs().pc, At);
		const uint64_t ran = f.dsp.getCycles() - start;
		const bool bitBranch = c.words[0] >> 16 == 0x04 || (c.words[0] >> 16 == 0x01 && (c.words[0] & 0x80));
		if (c.skips)
			EXPECT_GT(ran, 1000u);
		else
			EXPECT_EQ(ran, bitBranch ? 1u : 2u);
	}
}

namespace
{
	// One transmitter, TX0, fed from a loop that waits for TDE: BTST and JCC
	// back to it. Every frame carries $000020 or $000080 in turn, chosen by a
	// bit of X:$10 that BCHG flips. The ESAI words are placed with dc (a56
	// knows only 16-bit addresses).
	constexpr const char* tdeProgram = R"(
	org	p:$200
start
	dc	$012023		; bset #3,x:$ffffa0: TX0 = $000008
	dc	$013520		; bset #0,x:$ffffb5: TE0
loop
	dc	$01732f		; btst #15,x:$ffffb3: TDE
	jcc	loop
	dc	$0b1000		; bchg #0,x:$10
	jcs	odd
	dc	$012025		; bset #5,x:$ffffa0
	jmp	loop
odd
	dc	$012027		; bset #7,x:$ffffa0
	jmp	loop
)";

	struct TdeLoop
	{
		Peripherals56362 periph;
		PeripheralsNop nop;
	};
}

TEST(JitPollingSkip, EsaiFramesOfATransmitLoopAsTheInterpreterGivesThem)
{
	testsupport::LogCapture log;
	constexpr size_t Frames = 24;

	// The interpreter, one instruction per step.
	TdeLoop refSide;
	testsupport::DspFixture ref(refSide.periph, refSide.nop);
	const testsupport::A56Program& program = ref.load(tdeProgram);
	ASSERT_TRUE(program.ok) << program.output;
	const TWord loop = program.symbols.at("loop");
	ASSERT_EQ(program.p.at(loop), 0x01732Fu);
	ASSERT_EQ(program.p.at(loop + 1), 0x0AF0A0u);  // jcc loop, absolute ea form
	ASSERT_EQ(program.p.at(loop + 2), loop);
	const TWord end = program.p.rbegin()->first + 1;
	ref.regs().pc = program.symbols.at("start");
	auto& refOut = refSide.periph.getEsai().getAudioOutputs();
	for (uint64_t i = 0; i < 10'000'000 && refOut.size() < Frames; ++i)
	{
		ref.step();
		ASSERT_LT(ref.regs().pc, end);
	}
	ASSERT_EQ(refOut.size(), Frames);

	// The translator, one block run per step.
	TdeLoop jitSide;
	testsupport::ExecDspFixture jit(jitSide.periph, jitSide.nop, jitFactory());
	jit.loadProgram(program);
	jit.regs().pc = program.symbols.at("start");
	auto& jitOut = jitSide.periph.getEsai().getAudioOutputs();
	std::vector<uint64_t> runsPerFrame;
	uint64_t runs = 0;
	for (uint64_t i = 0; i < 1'000'000 && jitOut.size() < Frames; ++i)
	{
		const size_t before = jitOut.size();
		jit.step();
		++runs;
		ASSERT_LT(jit.regs().pc, end);
		if (jitOut.size() != before)
		{
			runsPerFrame.push_back(runs);
			runs = 0;
		}
	}
	ASSERT_FALSE(static_cast<Jit&>(jit.dsp.jit()).isFaulted()) << static_cast<Jit&>(jit.dsp.jit()).faultReason();
	ASSERT_EQ(jitOut.size(), Frames);

	std::set<TWord> words;
	for (size_t k = 0; k < Frames; ++k)
	{
		Audio::OutputFrame a, b;
		refOut.pop(a);
		jitOut.pop(b);
		ASSERT_EQ(b.slotCount, a.slotCount) << "frame " << k;
		for (uint32_t s = 0; s < a.slotCount; ++s)
			for (uint32_t t = 0; t < 6; ++t)
				EXPECT_EQ(b.slots[s][t], a.slots[s][t]) << "frame " << k << " slot " << s << " transmitter " << t;
		if (a.slotCount)
			words.insert(a.slots[0][0]);
	}
	// The program's words do reach the frames, both of them.
	EXPECT_TRUE(words.count(0x000020) && words.count(0x000080)) << words.size();

	// After the first two frames (setup and compiles) the loop waits by the skip.
	for (size_t k = 2; k < runsPerFrame.size(); ++k)
		EXPECT_LE(runsPerFrame[k], 4u) << "frame " << k;
	EXPECT_FALSE(log.contains("ERROR"));
}
