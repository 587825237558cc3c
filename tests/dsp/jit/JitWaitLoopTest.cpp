// The wait-loop skip at a translated loop's head: which loops get it, that a
// step moves the counters to the pass that meets the next event (and no
// further), that it lands where running every pass lands, and the loops that
// must run as before.

#include "support/ExecDspFixture.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitWaitLoop.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Opcodes.h"
#include "dsp/peripherals/Esai.h"
#include "dsp/peripherals/Peripherals.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr TWord At = 0x200;
	constexpr uint64_t EventIn = 100000;
	constexpr TWord Saisr = 0xFFFFB3;

	// Words at $200 with the state they wait in: nothing they test changes
	// before the event at +100000.
	struct Case
	{
		const char* what;
		std::vector<TWord> words;
		Instruction first;  // the decoder's reading of the first word
		bool skips;
		TWord x10 = 0;       // X:$10
		TWord saisr = 0;
		TWord r0 = Saisr;
	};

	const Case cases[] = {
		// Waiting: every bit tested stays as it is.
		{"JCLR pp (HSR.HF0) to itself", {0x0A8383, At}, Jclr_pp, true},
		{"JCLR (R0) (SAISR.ROE) to itself", {0x0A6087, At}, Jclr_ea, true},
		{"BRCLR qq (SAISR.ROE) to itself", {0x04B307, 0}, Brclr_qq, true},
		{"BRSET aa (X:$10 bit 0) to itself", {0x0C90A0, 0}, Brset_aa, true, 1},
		{"JSET qq (TCSR0.TCF) out, JCLR pp (HSR.HF0) back", {0x018FB5, 0x300, 0x0A8383, At}, Jset_qq, true},
		{"BTST absolute (X:$10), JCS back", {0x0B7020, 0x10, 0x0E8200}, Btst_ea, true, 1},
		{"BTST pp (HSR.HF0), BCC xxxx back", {0x0B8323, 0x0D1040, 0xFFFFFF}, Btst_pp, true},
		{"JCLR (R0) at a plain X word to itself", {0x0A6087, At}, Jclr_ea, true, 0, 0, 0x10},
		{"NOP, JMP back", {0x000000, 0x0C0200}, Nop, true},
		// Running as before.
		{"the awaited bit is there (SAISR.ROE set)", {0x04B307, 0}, Brclr_qq, false, 0, 0x80},
		{"JCLR qq of RX0, a receive register", {0x01A880, At}, Jclr_qq, false},
		{"JCLR pp of HORX, the host receive register", {0x0A8680, At}, Jclr_pp, false},
		{"JCLR (R0)+, which moves its address register", {0x0A5887, At}, Jclr_ea, false},
		{"JCLR (R0) at RX0", {0x0A6080, At}, Jclr_ea, false, 0, 0, 0xFFFFA8},
		{"JCLR pp of the Y side", {0x0A83C3, At}, Jclr_pp, false},
		{"BSET aa writes memory, JCLR pp back", {0x0A1120, 0x0A8383, At}, Bset_aa, false},
		{"CLR A writes a register, JCLR pp back", {0x200013, 0x0A8383, At}, Clr, false},
		{"JCS to itself on C from before the loop", {0x0E8200}, Jcc_xxx, false},
	};

	struct Rig
	{
		Peripherals56362 periph;
		PeripheralsNop nop;
		testsupport::ExecDspFixture f{periph, nop, jitFactory()};

		Rig(const Case& c, bool waitLoopSkip, bool linkBlocks)
		{
			JitConfig& config = jit().defaultConfig();
			config.waitLoopSkip = waitLoopSkip ? 1 : 0;
			config.linkBlocks = linkBlocks ? 1 : 0;
			for (size_t i = 0; i < c.words.size(); ++i)
				f.dsp.memWriteP(At + static_cast<TWord>(i), c.words[i]);
			f.memory.set(MemArea_X, 0x10, c.x10);
			f.regs().r[0] = c.r0;
			f.regs().pc = At;
			*periph.getEsai().statusRegisterPointer() = c.saisr;
			periph.nextEvent() = f.dsp.getCycles() + EventIn;
		}

		Jit& jit() { return static_cast<Jit&>(f.dsp.jit()); }
	};
}

TEST(JitWaitLoop, OneStepRunsToThePassThatMeetsTheEventOrOnePass)
{
	// One block per step: without the skip a step runs one pass, or less.
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Rig rig(c, true, false);
		Instruction first = InstructionNone, second = InstructionNone;
		rig.f.dsp.opcodes().getInstructionTypes(c.words[0], first, second);
		ASSERT_EQ(first, c.first);

		const uint64_t cycles = rig.f.dsp.getCycles();
		const uint64_t instructions = rig.f.dsp.getInstructions();
		rig.f.step();
		ASSERT_FALSE(rig.jit().isFaulted()) << rig.jit().faultReason();
		const uint64_t ran = rig.f.dsp.getCycles() - cycles;
		const JitBlockRuntimeData* head = rig.jit().currentChain()->getBlock(At);
		ASSERT_NE(head, nullptr);
		if (c.skips)
		{
			// Short of the event by less than a pass, which the next step runs.
			EXPECT_GT(ran, EventIn - 4);
			EXPECT_LE(ran, EventIn);
			EXPECT_NE(head->waitLoop, nullptr);
		}
		else
		{
			EXPECT_LE(ran, 2u);
		}
		if (c.words.size() == 2 && c.skips && c.words[1] == At)
		{
			// A loop of one instruction: the instruction counter takes its cycles
			// for every pass, run or skipped.
			EXPECT_EQ(rig.f.dsp.getInstructions() - instructions, ran * getCyclesPair(first, second, c.words[0]));
		}
	}
}

TEST(JitWaitLoop, SkippedLoopLandsWhereRunningEveryPassLands)
{
	// Linked, a loop goes round in generated code until the event: with the
	// skip or without, the step ends on the same pass, with the same state.
	for (const Case& c : cases)
	{
		if (!c.skips)
			continue;
		SCOPED_TRACE(c.what);
		Rig on(c, true, true), off(c, false, true);
		on.f.step();
		off.f.step();
		ASSERT_FALSE(on.jit().isFaulted()) << on.jit().faultReason();
		ASSERT_FALSE(off.jit().isFaulted()) << off.jit().faultReason();
		EXPECT_GE(off.f.dsp.getCycles(), EventIn);
		EXPECT_EQ(on.f.dsp.getCycles(), off.f.dsp.getCycles());
		EXPECT_EQ(on.f.dsp.getInstructions(), off.f.dsp.getInstructions());
		EXPECT_EQ(on.f.regs().pc, off.f.regs().pc);
		on.f.dsp.updatePendingCCR();
		off.f.dsp.updatePendingCCR();
		EXPECT_EQ(on.f.regs().sr, off.f.regs().sr);
	}
}

TEST(JitWaitLoop, NoSkipWithAnInterruptPending)
{
	// Entered straight (no step in front) with an interrupt waiting: the
	// skip leaves the counters alone and the loop gives way after one pass.
	const Case& c = cases[0];
	Rig rig(c, true, true);
	rig.f.step();  // compiles; runs to the event
	ASSERT_FALSE(rig.jit().isFaulted()) << rig.jit().faultReason();
	rig.periph.nextEvent() = rig.f.dsp.getCycles() + EventIn;
	rig.f.dsp.injectInterrupt(0x10);
	const uint64_t before = rig.f.dsp.getCycles();
	rig.jit().run(At, rig.jit().currentChain()->getFunc(At));
	EXPECT_LE(rig.f.dsp.getCycles() - before, 2u);
}

TEST(JitWaitLoop, SteadyRegistersAreTheStatusAndControlWords)
{
	struct Address
	{
		TWord address;
		bool steady;
	};
	const Address addresses[] = {
		{0xFFFF8F, true},   // TCSR0
		{0xFFFF8C, true},   // TCR0
		{0xFFFFB3, true},   // SAISR
		{0xFFFFB7, true},   // RCR
		{0xFFFFC2, true},   // HCR
		{0xFFFFC3, true},   // HSR
		{0xFFFFA8, false},  // RX0
		{0xFFFFC6, false},  // HORX
		{0xFFFF94, false},  // SHI HRX
		{0xFFFFEF, false},  // DMA channel 0 status
		{0xFFFFFD, false},  // PCTL
	};
	for (const Address& a : addresses)
		EXPECT_EQ(isSteadyPeripheralRegister(a.address), a.steady) << std::hex << a.address;
}
