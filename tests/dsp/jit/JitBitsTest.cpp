// Single-bit instructions in translated code against the interpreter running
// the same one-instruction program from the same state, with the words and
// the C bit the DSP56300 defines: bits 24 to 31 lie outside the 24-bit word
// (C = 0, the word is stored back with 24 bits), a changed SR is written as a
// whole (C is not the old bit), an accumulator is read through the limiter
// and written back as a move writes it, and with SA a data register is a
// sixteen-bit value.

#include "JitEmitHarness.h"

#include "support/InterpreterExec.h"

#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitOps.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/interpreter/InterpreterTable.h"
#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr TWord Mr = 0x300;  // interrupts masked
	constexpr TWord C = 0x01, E = 0x20, L = 0x40;
	constexpr TWord SA = 1u << 17;
	constexpr TWord Word = 0x10;           // X:$10
	constexpr TWord PeriphPP = 0xFFFFC5;  // a pp register of the recording block

	// Runs a short program on a whole core, so that the decoder, the executor and the program
	// control around the instruction take part. The cases whose bit number the decoder refuses
	// cannot use it and call the handler or the emitter themselves.
	struct Core : jittest::Core
	{
		using jittest::Core::Core;

		// Leaves registers and memory as they are apart from the program words and SR, so a case's
		// setup has to come first, and an SR value written by a setup would be lost here.
		bool run(const std::vector<TWord>& words, TWord sr)
		{
			constexpr TWord At = 0x200;
			place(At, words);
			dsp.regs().sr = sr;
			// The run is to end at the address of the last word, where the callers put a jump to
			// itself: the core stays there once the tested instruction is done. With two words
			// that address is $201, with an extension word $202.
			return runFrom(At, At + static_cast<TWord>(words.size()) - 1, 50);
		}
	};

	// The register block keeps a 56-bit accumulator in the upper bits of a 64-bit word, with the
	// low eight bits zero: $00400000123456 is held as $0040000012345600.
	int64_t container(uint64_t value56) { return static_cast<int64_t>(value56 << 8); }

	// The target is ORed into the low twelve bits of the word, so it must lie below $1000.
	constexpr TWord jmpTo(TWord target) { return 0x0C0000 | target; }

	// Encodings by form: n is the bit, S the X/Y bit, field bits 13..8.
	constexpr TWord aa(TWord base, TWord address, TWord n) { return base | address << 8 | n; }
	// Each base leaves bits 4..0 free for the bit number and bits 13..8 for the operand. BSET
	// #3,X:$10 becomes $0A0020 | $1000 | 3 = $0A1023. Bit 5 is part of the operation: it alone
	// tells BSET from BCLR here, so a bit number above 31 would change the instruction.
	constexpr TWord BsetAa = 0x0A0020, BclrAa = 0x0A0000, BchgAa = 0x0B0000, BtstAa = 0x0B0020;
	constexpr TWord BsetD = 0x0AC060, BclrD = 0x0AC040, BchgD = 0x0BC040, BtstD = 0x0BC060;
	constexpr TWord BsetPp = 0x0A8020, BtstPp = 0x0B8020;
	// Register numbers for bits 13..8 of the D forms: BSET #24,R0 is $0AC060 | $1000 | $18 =
	// $0AD078.
	constexpr uint32_t CodeX0 = 0x04, CodeA2 = 0x0A, CodeA = 0x0E, CodeR0 = 0x10, CodeSR = 0x39, CodeLC = 0x3F;

	// What a case sets up and reads: a core with its memory and X-side block.
	struct View
	{
		// References, because the translator's side is either a Core or the environment of an
		// EmitHarness. The owner has to outlive the view.
		DSP& dsp;
		Memory& memory;
		testsupport::RecordingPeripherals& periphX;
	};

	// One instruction with its start state and the outcome both executors must reach. The setup
	// runs once on each side, so it may touch only what the View gives it.
	struct Case
	{
		const char* what;
		TWord op;
		// Needed beside the opcode: for bits 24 to 31 the table lookup yields Illegal, and only
		// this id leads to the handler and the emitter.
		Instruction id;
		TWord sr;
		std::function<void(View&)> setup;
		// Folds all that matters into one number, so some cases pack two facts: BCHG on X:(R0)+
		// puts the memory word above bit 24 and the stepped R0 below it, giving $11 for a cleared
		// word and R0 = $11.
		std::function<uint64_t(View&)> result;
		uint64_t expected;
		TWord c;        // expected C
		// Zero stands for no extension word, so a case cannot name absolute address 0 this way.
		TWord ext = 0;  // the extension word of an absolute ea, if any
	};

	using Emitter = void (JitOps::*)(TWord);

	// Serves only the cases with bits 24 to 31, hence no ea forms. A new form among those cases
	// needs its own line, since any id not listed gets the emitter of BTST on a register.
	Emitter emitterOf(Instruction id)
	{
		switch (id)
		{
		case Bset_aa: return &JitOps::op_Bset_aa;
		case Bclr_aa: return &JitOps::op_Bclr_aa;
		case Bchg_aa: return &JitOps::op_Bchg_aa;
		case Btst_aa: return &JitOps::op_Btst_aa;
		case Bset_pp: return &JitOps::op_Bset_pp;
		case Btst_pp: return &JitOps::op_Btst_pp;
		case Bset_D: return &JitOps::op_Bset_D;
		case Bclr_D: return &JitOps::op_Bclr_D;
		case Bchg_D: return &JitOps::op_Bchg_D;
		default: return &JitOps::op_Btst_D;
		}
	}

	uint64_t xWord(View& k) { return k.memory.get(MemArea_X, Word); }
	void setXWord(View& k, TWord v) { k.memory.set(MemArea_X, Word, v); }
}

TEST(JitBits, OperandsAndBitNumbersAsTheInterpreterDefinesThem)
{
	// BCLR #22,A shows the limiter: A = $01:000000:000000 does not fit a word and is read as
	// $7FFFFF, so the old bit is 1 and C is set. Clearing it gives $3FFFFF, written back with A2
	// and A0 zero, and the result carries L in bit 60. With SA, the sixteen-bit value of X0 lies
	// in the upper bits of the register, so bit 0 shows up as $000100. The BTST on a peripheral
	// expects 1, which is no writes and a single read.
	const Case cases[] = {
		{"BSET #3 on 0", aa(BsetAa, Word, 3), Bset_aa, Mr, [](View& k) { setXWord(k, 0); }, xWord, 0x000008, 0},
		{"BCLR #3 on 8", aa(BclrAa, Word, 3), Bclr_aa, Mr, [](View& k) { setXWord(k, 8); }, xWord, 0x000000, C},
		{"BCHG #3 on 8", aa(BchgAa, Word, 3), Bchg_aa, Mr, [](View& k) { setXWord(k, 8); }, xWord, 0x000000, C},
		{"BCHG #23 on 0", aa(BchgAa, Word, 23), Bchg_aa, Mr | C, [](View& k) { setXWord(k, 0); }, xWord, 0x800000, 0},
		{"BSET #24 keeps the word", aa(BsetAa, Word, 24), Bset_aa, Mr | C, [](View& k) { setXWord(k, 0xABCDEF); }, xWord, 0xABCDEF, 0},
		{"BSET #31 keeps the word", aa(BsetAa, Word, 31), Bset_aa, Mr | C, [](View& k) { setXWord(k, 0xFFFFFF); }, xWord, 0xFFFFFF, 0},
		{"BCHG #27 keeps the word", aa(BchgAa, Word, 27), Bchg_aa, Mr, [](View& k) { setXWord(k, 0x000001); }, xWord, 0x000001, 0},
		{"BCLR #25 keeps the word", aa(BclrAa, Word, 25), Bclr_aa, Mr | C, [](View& k) { setXWord(k, 0x7FFFFF); }, xWord, 0x7FFFFF, 0},
		{"BTST #24 of $FFFFFF", aa(BtstAa, Word, 24), Btst_aa, Mr | C, [](View& k) { setXWord(k, 0xFFFFFF); }, xWord, 0xFFFFFF, 0},
		{"BTST #23 of $FFFFFF", aa(BtstAa, Word, 23), Btst_aa, Mr, [](View& k) { setXWord(k, 0xFFFFFF); }, xWord, 0xFFFFFF, C},
		{"BSET #24,R0", aa(BsetD, CodeR0, 24), Bset_D, Mr | C, [](View& k) { k.dsp.regs().r[0] = 0x123456; },
		 [](View& k) -> uint64_t { return k.dsp.regs().r[0]; }, 0x123456, 0},
		{"BSET #31,LC", aa(BsetD, CodeLC, 31), Bset_D, Mr | C, [](View& k) { k.dsp.regs().lc = 0x000010; },
		 [](View& k) -> uint64_t { return k.dsp.regs().lc; }, 0x000010, 0},
		{"BCHG #25,A2", aa(BchgD, CodeA2, 25), Bchg_D, Mr | C, [](View& k) { k.dsp.regs().a = container(0xFF800000000000ull); },
		 [](View& k) -> uint64_t { return testsupport::accumulatorValue(k.dsp.regs().a); }, 0xFF800000000000ull, 0},
		{"BCLR #22,A writes the limited word", aa(BclrD, CodeA, 22), Bclr_D, Mr, [](View& k) { k.dsp.regs().a = container(0x01000000000000ull); },
		 [](View& k) -> uint64_t { return testsupport::accumulatorValue(k.dsp.regs().a) | (k.dsp.regs().sr & L ? 1ull << 60 : 0); },
		 0x003FFFFF000000ull | 1ull << 60, C},
		{"BSET #0,A sets the bit of the limited word", aa(BsetD, CodeA, 0), Bset_D, Mr, [](View& k) { k.dsp.regs().a = container(0x00400000123456ull); },
		 [](View& k) -> uint64_t { return testsupport::accumulatorValue(k.dsp.regs().a); }, 0x00400001000000ull, 0},
		{"BSET #0,SR", aa(BsetD, CodeSR, 0), Bset_D, Mr, [](View&) {}, [](View& k) -> uint64_t { return k.dsp.regs().sr; }, Mr | C, C},
		{"BCLR #0,SR", aa(BclrD, CodeSR, 0), Bclr_D, Mr | C, [](View&) {}, [](View& k) -> uint64_t { return k.dsp.regs().sr; }, Mr, 0},
		{"BSET #5,SR sets E, not C", aa(BsetD, CodeSR, 5), Bset_D, Mr, [](View&) {}, [](View& k) -> uint64_t { return k.dsp.regs().sr; }, Mr | E, 0},
		{"BSET #24,SR keeps SR and C", aa(BsetD, CodeSR, 24), Bset_D, Mr | C | L, [](View&) {}, [](View& k) -> uint64_t { return k.dsp.regs().sr; }, Mr | C | L, C},
		{"BTST #28,SR", aa(BtstD, CodeSR, 28), Btst_D, Mr | C, [](View&) {}, [](View& k) -> uint64_t { return k.dsp.regs().sr; }, Mr, 0},
		{"BSET #0,X0 with SA", aa(BsetD, CodeX0, 0), Bset_D, Mr | SA, [](View& k) { k.dsp.regs().x = 0; },
		 [](View& k) -> uint64_t { return k.dsp.regs().x & 0xFFFFFF; }, 0x000100, 0},
		{"BCHG #3,X:(R0)+ on 8", 0x0B5803, Bchg_ea, Mr, [](View& k) { setXWord(k, 8); k.dsp.regs().r[0] = Word; },
		 [](View& k) -> uint64_t { return xWord(k) << 24 | k.dsp.regs().r[0]; }, uint64_t(0) << 24 | (Word + 1), C},
		{"BSET #5,X:(R0) at a peripheral", 0x0A6025, Bset_ea, Mr, [](View& k) { k.dsp.regs().r[0] = PeriphPP; k.periphX.registers[PeriphPP] = 0; k.periphX.writes.clear(); },
		 [](View& k) -> uint64_t { return k.periphX.writes.empty() ? ~0ull : k.periphX.writes.back().value; }, 0x000020, 0},
		{"BCLR #1,X:$000010 (absolute ea)", 0x0A7001, Bclr_ea, Mr, [](View& k) { setXWord(k, 2); }, xWord, 0, C, Word},
		{"BTST #4,X:$FFFFC5 (absolute ea)", 0x0B7024, Btst_ea, Mr, [](View& k) { k.periphX.registers[PeriphPP] = 0x10; k.periphX.writes.clear(); },
		 [](View& k) -> uint64_t { return k.periphX.writes.size() << 8 | k.periphX.reads.size(); }, 1, C, PeriphPP},
		{"BSET #26,X:pp writes 24 bits", aa(BsetPp, PeriphPP & 0x3F, 26), Bset_pp, Mr | C, [](View& k) { k.periphX.registers[PeriphPP] = 0xFFFFFF; k.periphX.writes.clear(); },
		 [](View& k) -> uint64_t { return k.periphX.writes.empty() ? ~0ull : k.periphX.writes.back().value; }, 0xFFFFFF, 0},
		{"BTST #29,X:pp", aa(BtstPp, PeriphPP & 0x3F, 29), Btst_pp, Mr | C, [](View& k) { k.periphX.registers[PeriphPP] = 0xFFFFFF; k.periphX.writes.clear(); },
		 [](View& k) -> uint64_t { return k.periphX.writes.size(); }, 0, 0},
	};

	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Fresh cores for each case, so that no memory word, flag or recorded access carries over
		// from the one before.
		Core ref(testsupport::interpreterExec());
		View refView{ref.dsp, ref.memory, ref.periphX};
		// The bit number is the low five bits of the opcode: #23 ($17) runs as a program, #24
		// ($18) takes the direct path.
		const bool outsideWord = (c.op & 0x1F) >= 24;
		const OpcodeRow* row = ref.dsp.opcodes().findNonParallel(c.op);
		ASSERT_TRUE(row);

		// The two executors' decoders take bit numbers 24 to 31 for ILLEGAL, so
		// those words reach the emitter and the handler only when called
		// directly; the others run as a program on both cores.
		std::unique_ptr<Core> jitCore;
		std::unique_ptr<jittest::EmitHarness> harness;
		// Declared after the two possible owners and therefore destroyed before them, as it holds
		// references into one of them.
		std::unique_ptr<View> jitView;
		if (!outsideWord)
		{
			// Ties the hand-made encoding to the id of the case: a mistyped base would otherwise
			// test another instruction.
			ASSERT_EQ(row->id, c.id) << row->syntax;
			jitCore = std::make_unique<Core>(jitFactory());
			jitView.reset(new View{jitCore->dsp, jitCore->memory, jitCore->periphX});
			const std::vector<TWord> program = c.ext ? std::vector<TWord>{c.op, c.ext, jmpTo(0x202)} : std::vector<TWord>{c.op, jmpTo(0x201)};
			c.setup(refView);
			ASSERT_TRUE(ref.run(program, c.sr));
			c.setup(*jitView);
			ASSERT_TRUE(jitCore->run(program, c.sr));
			// Checked before any state is compared, so that a failed code generation is reported
			// with its reason and not as a wrong result.
			ASSERT_FALSE(static_cast<Jit&>(jitCore->dsp.jit()).isFaulted()) << static_cast<Jit&>(jitCore->dsp.jit()).faultReason();
		}
		else
		{
			EXPECT_EQ(row->id, Illegal) << row->syntax;
			c.setup(refView);
			// Nothing else sets SR on this path, as run() is not used.
			ref.dsp.regs().sr = c.sr;
			// Resolving by id goes round the decoder, which would pick the ILLEGAL handler for
			// this word.
			getInterpreterTable().resolve(c.id, c.op)(ref.dsp, c.op);
			// Condition codes may still be pending after a direct call. They have to be in SR
			// before C and the whole of SR are read below.
			ref.dsp.updatePendingCCR();

			harness = std::make_unique<jittest::EmitHarness>();
			jittest::JitEnv& env = harness->env();
			jitView.reset(new View{env.dsp, env.memory, env.periphX});
			c.setup(*jitView);
			env.dsp.regs().sr = c.sr;
			JitBlockRuntimeData rt;
			{
				// The inner scope ends the emitter's life before finish() turns the block into a
				// callable function.
				JitOps ops(harness->block(), rt, 0);
				(ops.*emitterOf(c.id))(c.op);
			}
			const TJitFunc f = harness->finish();
			ASSERT_NE(f, nullptr);
			harness->run(f);
			env.dsp.updatePendingCCR();
		}
		View& jit = *jitView;

		// Each side is held against the expected value, not just against the other, so an error
		// shared by both executors still fails.
		EXPECT_EQ(c.result(refView), c.expected) << "interpreter";
		EXPECT_EQ(c.result(jit), c.expected) << "translator";
		// For BSET #0,SR the old bit is 0 and yet C must be 1, because the instruction wrote that
		// very bit.
		EXPECT_EQ(ref.dsp.regs().sr & C, c.c) << "interpreter";
		EXPECT_EQ(jit.dsp.regs().sr & C, c.c) << "translator";

		// Here a is the translator's register block and b the interpreter's, so a.a is accumulator
		// A on the translator's side. These comparisons catch side effects outside the case's own
		// result.
		const DspRegs& a = jit.dsp.regs();
		const DspRegs& b = ref.dsp.regs();
		EXPECT_EQ(a.a, b.a);
		EXPECT_EQ(a.x, b.x);
		EXPECT_EQ(a.sr, b.sr);
		EXPECT_EQ(a.r[0], b.r[0]);
		EXPECT_EQ(a.lc, b.lc);
		EXPECT_EQ(xWord(jit), xWord(refView));
		// Compares the recorded accesses themselves: an extra read or write of a peripheral
		// register fails even where the final value is right.
		EXPECT_EQ(jit.periphX.reads, ref.periphX.reads);
		EXPECT_EQ(jit.periphX.writes, ref.periphX.writes);
	}
}
