// Address generation, memory and peripheral moves, program-memory writes and
// REP in translated code: small programs run through the Jit and through the
// interpreter (a second core) from the same state, compared register by
// register, memory word by word and peripheral access by peripheral access.

#include "JitEmitHarness.h"
#include "JitTestEnv.h"

#include "support/InterpreterExec.h"
#include "support/LogCapture.h"

#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitOps.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/interpreter/Interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr TWord Mr = 0x300;  // interrupts masked
	constexpr TWord Start = 0x200;

	TWord jmpSelf(TWord at) { return 0x0C0000 | at; }

	struct Core : jittest::Core
	{
		using jittest::Core::Core;

		bool run(TWord pc, TWord end, int steps = 400) { return runFrom(pc, end, steps); }
	};

	// The translator and the interpreter side by side.
	struct Pair
	{
		Pair() : jit(jitFactory()), ref(testsupport::interpreterExec()) {}

		template <typename F>
		void setBoth(F&& f)
		{
			f(jit.dsp);
			f(ref.dsp);
		}
		void place(TWord at, const std::vector<TWord>& words)
		{
			jit.place(at, words);
			ref.place(at, words);
		}
		// The program at Start followed by a jump to itself.
		TWord program(std::vector<TWord> words)
		{
			const TWord end = Start + static_cast<TWord>(words.size());
			words.push_back(jmpSelf(end));
			place(Start, words);
			return end;
		}
		void run(TWord end, TWord pc = Start)
		{
			ASSERT_TRUE(ref.run(pc, end));
			ASSERT_TRUE(jit.run(pc, end));
			Jit& j = static_cast<Jit&>(jit.dsp.jit());
			ASSERT_FALSE(j.isFaulted()) << j.faultReason();
		}
		// Empty when both cores agree.
		std::string differences()
		{
			const DspRegs& a = jit.dsp.regs();
			const DspRegs& b = ref.dsp.regs();
			std::string d;
			auto cmp = [&](const std::string& name, uint64_t x, uint64_t y)
			{
				if (x != y)
					d += name + ": jit $" + hex(x) + " interpreter $" + hex(y) + "\n";
			};
			cmp("a", static_cast<uint64_t>(a.a), static_cast<uint64_t>(b.a));
			cmp("b", static_cast<uint64_t>(a.b), static_cast<uint64_t>(b.b));
			cmp("x", a.x, b.x);
			cmp("y", a.y, b.y);
			cmp("sr", a.sr, b.sr);
			cmp("lc", a.lc, b.lc);
			cmp("la", a.la, b.la);
			cmp("sp", a.sp, b.sp);
			cmp("omr", a.omr, b.omr);
			for (int i = 0; i < 8; ++i)
			{
				cmp("r" + std::to_string(i), a.r[i], b.r[i]);
				cmp("n" + std::to_string(i), a.n[i], b.n[i]);
				cmp("m" + std::to_string(i), a.m[i], b.m[i]);
			}
			return d;
		}
		static std::string hex(uint64_t v)
		{
			char buf[24];
			std::snprintf(buf, sizeof(buf), "%llX", static_cast<unsigned long long>(v));
			return buf;
		}

		Core jit;
		Core ref;
	};

	// Opcode words.
	TWord moveXeaToX0(uint32_t mmmrrr) { return 0x44C000 | (mmmrrr << 8); }          // MOVE X:ea,X0
	TWord moveRegToXea(uint32_t code, uint32_t mmmrrr)                                // MOVE S,X:ea
	{
		return 0x404000 | (((code >> 3) & 3) << 20) | ((code & 7) << 16) | (mmmrrr << 8);
	}
	TWord moveXRnShort(uint32_t rrr, int32_t d) { return 0x020090 | (((static_cast<uint32_t>(d) >> 1) & 0x3F) << 11) | (rrr << 8) | ((static_cast<uint32_t>(d) & 1) << 6) | 4; }  // MOVE X:(Rn+xxx),X0
	TWord moveXRnLong(uint32_t rrr) { return 0x0A70C0 | (rrr << 8) | 4; }                 // MOVE X:(Rn+xxxx),X0
	TWord repImmediate(uint32_t n) { return 0x0600A0 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }
	TWord repRegister(uint32_t code) { return 0x06C020 | (code << 8); }
	TWord movemToP(uint32_t code, uint32_t mmmrrr) { return 0x074080 | (mmmrrr << 8) | code; }  // MOVE(M) S,P:ea

	constexpr uint32_t CodeX0 = 0x04, CodeR0 = 0x10, CodeR1 = 0x11;

	uint32_t mmmrrr(uint32_t mmm, uint32_t rrr) { return (mmm << 3) | rrr; }
}

// ---- address generation -----------------------------------------------------------

namespace
{
	// A random modifier of one class: linear, modulo, multiple wrap-around,
	// reverse carry.
	TWord randomModifier(std::mt19937& rng, uint32_t kind)
	{
		switch (kind)
		{
		case 0: return 0xFFFFFF;
		case 1:
		{
			// Modulo sizes from 2 to 2^14, powers of two among them.
			const uint32_t bits = 1 + rng() % 14;
			const TWord m = (rng() % 2) ? ((1u << bits) - 1) : (1 + rng() % ((1u << bits) - 1));
			return m;
		}
		case 2: return 0x8000 | ((1u << (rng() % 14)) - 1);
		default: return 0;
		}
	}
}

// Ten thousand address updates of every MMMRRR mode, the short and long
// displacement forms and the update-only move, in all four modifier classes,
// against the interpreter's address update: the address (through the word it
// reads) and the updated register.
TEST(JitMoves, AddressGenerationAgreesWithTheInterpreter)
{
	struct Case
	{
		uint32_t n, kind, form;
		TWord m, r, nn;
		int32_t displacement;
		std::vector<TWord> words;
	};
	std::mt19937 rng(2323);
	std::vector<Case> cases;
	for (int c = 0; c < 10000; ++c)
	{
		Case k{};
		k.n = rng() % 8;
		const uint32_t kind = k.kind = rng() % 4;
		k.m = randomModifier(rng, kind);
		// Addresses stay below the bridge: 16-bit registers and steps.
		k.r = kind == 3 ? (rng() & 0xFFFF) : (0x1000 + rng() % 0x1E000);
		k.nn = kind == 3 ? (rng() & 0xFFFF) : ((rng() % 2) ? (rng() % 0x40) : ((0x1000000 - rng() % 0x40) & 0xFFFFFF));
		k.form = rng() % 9;
		switch (k.form)
		{
		case 0: case 1: case 2: case 3: case 5: case 7: k.words = {moveXeaToX0(mmmrrr(k.form, k.n)), 0}; break;
		case 4: k.words = {static_cast<TWord>(0x204000 | ((rng() % 4) << 11) | (k.n << 8)), 0}; break;  // (...) ea, update only
		case 6:
			k.displacement = static_cast<int32_t>(rng() % 128) - 64;
			k.words = {moveXRnShort(k.n, k.displacement), 0};
			break;
		default:
			k.displacement = static_cast<int32_t>(rng() % 512) - 256;
			k.words = {moveXRnLong(k.n), static_cast<TWord>(k.displacement) & 0xFFFFFF};
			break;
		}
		cases.push_back(std::move(k));
	}
	// Grouped by address register and modifier class: one block chain per
	// group, each compiled block reused by the cases that follow.
	std::stable_sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.n * 4 + a.kind < b.n * 4 + b.kind; });

	// Every case in a slot of its own (the instruction, then JMP to the slot's
	// end, which is where the run stops), placed once.
	constexpr TWord Base = 0x1000;
	auto slot = [](size_t c) { return Base + 4 * static_cast<TWord>(c); };
	std::vector<TWord> image;
	for (size_t c = 0; c < cases.size(); ++c)
	{
		image.insert(image.end(), cases[c].words.begin(), cases[c].words.end());
		image.push_back(0x0AF080);
		image.push_back(slot(c) + 2);
	}
	std::unique_ptr<Pair> pair;
	int failures = 0;
	for (size_t c = 0; c < cases.size() && failures < 5; ++c)
	{
		const Case& k = cases[c];
		if (c % 2500 == 0)
		{
			pair = std::make_unique<Pair>();
			pair->setBoth([&](DSP& d)
			{
				for (TWord a = 0; a < 0x20000; ++a)
					d.memory().set(MemArea_X, a, (a * 0x9E3779u) & 0xFFFFFF);
			});
			pair->place(Base, image);
		}
		pair->setBoth([&](DSP& d)
		{
			d.regs().sr = Mr;
			// The other modifiers linear: few modes, so few block chains.
			for (uint32_t i = 0; i < 8; ++i)
				d.set_m(i, i == k.n ? k.m : 0xFFFFFF);
			d.regs().r[k.n] = k.r;
			d.regs().n[k.n] = k.nn;
			d.regs().x = 0;
		});
		pair->run(slot(c) + 2, slot(c));
		const std::string diff = pair->differences();
		if (!diff.empty())
		{
			++failures;
			ADD_FAILURE() << "case " << c << " form " << k.form << " r" << k.n << "=$" << Pair::hex(k.r) << " n=$" << Pair::hex(k.nn) << " m=$"
			              << Pair::hex(k.m) << " displacement " << k.displacement << "\n"
			              << diff;
		}
	}
}

// The same updates with the addressing mode not known to the block: the
// generated code picks the arithmetic from the modifier words at run time.
TEST(JitMoves, AddressUpdateWithTheModeChosenAtRunTime)
{
	std::mt19937 rng(77);
	jittest::EmitHarness h(5);
	Core ref(testsupport::interpreterExec());
	int failures = 0;
	for (int c = 0; c < 600 && failures < 5; ++c)
	{
		const uint32_t n = rng() % 8;
		const uint32_t kind = rng() % 4;
		const uint32_t mmm = std::vector<uint32_t>{0, 1, 2, 3, 5, 7}[rng() % 6];
		h.randomizeRegs();
		DspRegs& regs = h.regs();
		h.env().dsp.set_m(n, randomModifier(rng, kind));
		regs.r[n] &= 0xFFFFFF;
		regs.n[n] &= 0xFFFFFF;
		DspRegs expected = regs;

		// The interpreter's update on a second core with the same registers.
		ref.dsp.regs() = regs;
		const TWord address = ref.dsp.effectiveAddress(mmm, n);

		h.begin();
		JitBlockRuntimeData rt;
		{
			JitOps ops(h.block(), rt);
			DspValue ea(h.block());
			ops.effectiveAddress(ea, mmm, n);
			DspValue copy(h.block());
			copy.allocate(DspValue::Temp24);
			ea.copyTo(copy.reg());
			h.a().mov(h.pool().makeDspPtr(&regs.pc, 4), copy.get32());
		}
		TJitFunc f = h.finish();
		ASSERT_NE(f, nullptr);
		expected.r[n] = ref.dsp.regs().r[n];
		expected.pc = address;
		h.run(f);
		const std::string diff = jittest::EmitHarness::diff(expected, regs);
		if (!diff.empty())
		{
			++failures;
			ADD_FAILURE() << "mmm " << mmm << " n " << n << " m $" << Pair::hex(regs.m[n]) << "\n" << diff;
		}
		EXPECT_EQ(jittest::EmitHarness::countPrefix(h.finishedListing(), "int3"), 0u);
	}
}

// The DSP56300 manual's examples of the modifier classes.
TEST(JitMoves, ModifierClassesOnTheManualsExamples)
{
	struct Case
	{
		TWord m, r, n;
		uint32_t mmm;
		TWord expectedR;
	};
	const std::vector<Case> cases = {
		{0xFFFFFF, 0xFFFFFF, 0, 3, 0x000000},  // linear wraps at 24 bits
		{0x000004, 0x000104, 0, 3, 0x000100},  // modulo 5, top of the buffer
		{0x000004, 0x000100, 0, 2, 0x000104},  // modulo 5, base of the buffer
		{0x000004, 0x000102, 8, 1, 0x00010A},  // a multiple of the block size moves linearly
		{0x000004, 0x000103, 3, 1, 0x000101},
		{0x008007, 0x000107, 0, 3, 0x000100},  // multiple wrap-around
		{0x008007, 0x000100, 2, 0, 0x000106},
		{0x000000, 0x000000, 0, 3, 0x000001},  // reverse carry: +1 adds at bit 23 of the reversed address
		{0x000000, 0x000008, 4, 1, 0x00000C},
	};
	for (const Case& k : cases)
	{
		Pair pair;
		const TWord end = pair.program({moveXeaToX0(mmmrrr(k.mmm, 1))});
		pair.setBoth([&](DSP& d)
		{
			d.regs().sr = Mr;
			d.set_m(1, k.m);
			d.regs().r[1] = k.r;
			d.regs().n[1] = k.n;
		});
		pair.run(end);
		EXPECT_EQ(pair.jit.dsp.regs().r[1], k.expectedR) << "m $" << Pair::hex(k.m) << " r $" << Pair::hex(k.r);
		EXPECT_EQ(pair.differences(), "");
	}
}

// ---- REP --------------------------------------------------------------------------

// REP with constant and register counts, 0 included, of a pure move that
// stores its own address register and of an ALU operation: LC is left as it
// was, the instruction counter grows by one per pass, and everything equals
// the interpreter's result.
TEST(JitMoves, RepeatedInstructionsAgreeWithTheInterpreter)
{
	const TWord storeR0 = moveRegToXea(CodeR0, mmmrrr(3, 0));  // MOVE R0,X:(R0)+
	const TWord addX0 = 0x200040;                               // ADD X0,A
	const TWord incA = 0x000008;                                 // INC A
	struct Case
	{
		const char* name;
		std::vector<TWord> words;
		TWord x0;
	};
	std::vector<Case> cases;
	for (const uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 100u})
	{
		cases.push_back({"REP #n MOVE R0,X:(R0)+", {repImmediate(n), storeR0}, 0});
		cases.push_back({"REP #n ADD X0,A", {repImmediate(n), addX0}, 0x123456});
		cases.push_back({"REP #n INC A", {repImmediate(n), incA}, 0});
		cases.push_back({"REP X0 MOVE R0,X:(R0)+", {repRegister(CodeX0), storeR0}, n});
		cases.push_back({"REP X0 INC A", {repRegister(CodeX0), incA}, n});
		cases.push_back({"REP #n NOP", {repImmediate(n), 0}, 0});
		cases.push_back({"REP #n ADD X0,A X:(R0)+,X0", {repImmediate(n), moveXeaToX0(mmmrrr(3, 0)) | 0x40}, 0x010203});
		cases.push_back({"REP X0 MOVEP X0,X:$FFFFE3", {repRegister(CodeX0), 0x08C423}, n});
		cases.push_back({"REP #n MOVE(M) X0,P:(R0)+", {repImmediate(n), movemToP(CodeX0, mmmrrr(3, 0))}, 0});
	}
	// One pair, each case in a slot of its own.
	Pair pair;
	for (size_t i = 0; i < cases.size(); ++i)
	{
		const Case& k = cases[i];
		const TWord at = Start + 4 * static_cast<TWord>(i);
		const TWord end = at + static_cast<TWord>(k.words.size());
		std::vector<TWord> words = k.words;
		words.push_back(jmpSelf(end));
		pair.place(at, words);
		pair.setBoth([&](DSP& d)
		{
			d.regs().sr = Mr;
			d.regs().r[0] = 0x100;
			d.regs().lc = 0x777;
			d.regs().x = k.x0;
			d.regs().a = 0;
		});
		const uint64_t jitBefore = pair.jit.dsp.coreBlock().cycles;
		const uint64_t refBefore = pair.ref.dsp.coreBlock().cycles;
		pair.run(end, at);
		EXPECT_EQ(pair.differences(), "") << k.name << " count " << k.x0 << " / " << Pair::hex(k.words[0]);
		// One step per pass and one for REP; the translated block also ran
		// the final jump, which the interpreter stopped in front of (unless
		// the block ended after a program-memory write).
		const uint64_t finalJump = std::string(k.name).find("P:") == std::string::npos ? 1 : 0;
		EXPECT_EQ(pair.jit.dsp.coreBlock().cycles - jitBefore, pair.ref.dsp.coreBlock().cycles - refBefore + finalJump) << k.name << " count " << k.x0;
		EXPECT_EQ(pair.jit.dsp.regs().lc, 0x777u);
		for (TWord a = 0x100; a < 0x180; ++a)
		{
			EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_X, a), pair.ref.dsp.memory().get(MemArea_X, a)) << k.name << " X:$" << Pair::hex(a);
			EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_P, a), pair.ref.dsp.memory().get(MemArea_P, a)) << k.name << " P:$" << Pair::hex(a);
		}
		EXPECT_EQ(pair.jit.periphX.writes, pair.ref.periphX.writes) << k.name;
	}
}

TEST(JitMoves, RepOfAnAddressRegisterStoreWritesEveryPass)
{
	// REP #4 with MOVE R0,X:(R0)+: four words, four different values, R0 + 4.
	Pair pair;
	const TWord end = pair.program({repImmediate(4), moveRegToXea(CodeR0, mmmrrr(3, 0))});
	pair.setBoth([](DSP& d)
	{
		d.regs().sr = Mr;
		d.regs().r[0] = 0x40;
	});
	pair.run(end);
	EXPECT_EQ(pair.differences(), "");
	EXPECT_EQ(pair.jit.dsp.regs().r[0], 0x44u);
	for (TWord a = 0x40; a < 0x44; ++a)
		EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_X, a), pair.ref.dsp.memory().get(MemArea_X, a));
	EXPECT_NE(pair.jit.dsp.memory().get(MemArea_X, 0x40), pair.jit.dsp.memory().get(MemArea_X, 0x43));
}

// ---- program memory ------------------------------------------------------------------

TEST(JitMoves, MovemToProgramMemoryRecompilesOnlyOnAChangedWord)
{
	constexpr TWord Target = 0x240;
	const TWord moveImmediateToR2 = 0x321200;  // MOVE #$12,R2
	Core core(jitFactory());
	// The block at Target: NOP, then a jump to itself.
	core.place(Target, {0, jmpSelf(Target + 1)});
	core.dsp.regs().sr = Mr;
	ASSERT_TRUE(core.run(Target, Target + 1));
	Jit& jit = static_cast<Jit&>(core.dsp.jit());
	const JitBlockRuntimeData* before = jit.currentChain()->getBlock(Target);
	ASSERT_NE(before, nullptr);

	// MOVE(M) X0,P:(R1) with the word already there, then a jump to it.
	core.place(Start, {movemToP(CodeX0, mmmrrr(4, 1)), 0x0C0000 | Target});
	core.dsp.regs().r[1] = Target;
	core.dsp.regs().x = 0;
	ASSERT_TRUE(core.run(Start, Target + 1));
	EXPECT_EQ(jit.currentChain()->getBlock(Target), before) << "the same word leaves the compiled block";

	// Now a different word: the block over it is compiled again and runs it.
	core.dsp.regs().x = moveImmediateToR2;
	core.dsp.regs().r[2] = 0;
	ASSERT_TRUE(core.run(Start, Target + 1));
	EXPECT_FALSE(jit.isFaulted()) << jit.faultReason();
	EXPECT_EQ(core.dsp.memory().get(MemArea_P, Target), moveImmediateToR2);
	EXPECT_EQ(core.dsp.regs().r[2], 0x12u);
}

TEST(JitMoves, BlockThatRewritesItsOwnFirstWord)
{
	// MOVE(M) X0,P:(R1) with R1 at the block's own address: the running block's
	// code is dropped while it runs; it returns, and the next run compiles the
	// new word.
	constexpr TWord At = 0x260;
	Core core(jitFactory());
	core.place(At, {movemToP(CodeX0, mmmrrr(4, 1)), 0x000008, jmpSelf(At + 2)});  // MOVEM ; INC A ; JMP *
	core.dsp.regs().sr = Mr;
	core.dsp.regs().r[1] = At;
	core.dsp.regs().x = 0x000008;  // INC A
	core.dsp.regs().a = 0;
	ASSERT_TRUE(core.run(At, At + 2));
	EXPECT_EQ(core.dsp.memory().get(MemArea_P, At), 0x000008u);
	EXPECT_EQ(core.dsp.regs().a, int64_t(1) << 8);
	ASSERT_TRUE(core.run(At, At + 2));
	EXPECT_EQ(core.dsp.regs().a, int64_t(3) << 8) << "the new first word ran";
	EXPECT_FALSE(static_cast<Jit&>(core.dsp.jit()).isFaulted());
}

TEST(JitMoves, RepeatedProgramMemoryWriteReachesEveryWord)
{
	// REP #3 MOVE(M) X0,P:(R1)+ over a block that already ran: every word is
	// written and the code compiled over them is dropped.
	constexpr TWord Target = 0x240;
	const TWord incA = 0x000008;
	Pair pair;
	pair.place(Target, {0, 0, 0, jmpSelf(Target + 3)});
	pair.setBoth([](DSP& d) { d.regs().sr = Mr; });
	pair.run(Target + 3, Target);
	pair.place(Start, {repImmediate(3), movemToP(CodeX0, mmmrrr(3, 1)), 0x0C0000 | Target});
	pair.setBoth([&](DSP& d)
	{
		d.regs().r[1] = Target;
		d.regs().x = incA;
		d.regs().a = 0;
	});
	pair.run(Target + 3);
	EXPECT_EQ(pair.differences(), "");
	for (TWord a = Target; a < Target + 3; ++a)
		EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_P, a), incA);
	EXPECT_EQ(pair.jit.dsp.regs().a, int64_t(3) << 8) << "the three new INC A ran";
}

// ---- peripherals ----------------------------------------------------------------------

// MOVEP and MOVEC to and from the peripheral range, constant and run-time
// addresses: the same (address, value, instruction id) sequence reaches the
// peripheral blocks as from the interpreter.
TEST(JitMoves, PeripheralAccessesEqualTheInterpreters)
{
	const std::vector<std::vector<TWord>> programs = {
		{0x08C423, 0x084423},                 // MOVEP X0,X:$FFFFE3 ; MOVEP X:$FFFFE3,X0
		{0x09CF23, 0x094F23},                 // the Y side with B
		{0x08F480 | 0x25, 0x00ABCD},          // MOVEP #$ABCD,X:$FFFFE5 (immediate to a pp register)
		{0x084000 | (0x21 << 8) | 0x80 | 0x26, 0x08C000 | (0x21 << 8) | 0x80 | 0x27},  // MOVEP X:pp <-> X:(R1)
		{0x07C000 | (0x21 << 8) | 0x05, 0x074000 | (0x21 << 8) | 0x05},  // MOVEP X:qq <-> X:(R1)
		{0x044480 | 0x05, 0x04C480 | 0x05},   // MOVEP X0 <-> X:$FFFF85 (qq register form)
		{0x05E124, 0x056124},  // MOVE(C) X:(R1),M4 / MOVE(C) M4,X:(R1) at a peripheral R1
		{0x05F024, 0xFFFFB3, 0x057024, 0xFFFFB3},  // MOVE(C) X:$FFFFB3,M4 and back
		{moveXeaToX0(mmmrrr(4, 2)), moveRegToXea(CodeR1, mmmrrr(4, 2))},  // MOVE X:(R2),X0 / MOVE R1,X:(R2), R2 in the range
	};
	for (size_t i = 0; i < programs.size(); ++i)
	{
		Pair pair;
		const TWord end = pair.program(programs[i]);
		pair.setBoth([](DSP& d)
		{
			d.regs().sr = Mr;
			d.regs().r[1] = 0xFFFF90;
			d.regs().r[2] = 0xFFFFB3;
			d.regs().x = 0x654321;
			d.regs().b = int64_t(0x0012345600000) << 8;
		});
		pair.jit.periphX.registers[0xFFFF90] = pair.ref.periphX.registers[0xFFFF90] = 0x111111;
		pair.jit.periphX.registers[0xFFFFE6] = pair.ref.periphX.registers[0xFFFFE6] = 0x222222;
		pair.jit.periphX.registers[0xFFFF85] = pair.ref.periphX.registers[0xFFFF85] = 0x333333;
		pair.run(end);
		EXPECT_EQ(pair.differences(), "") << "program " << i;
		EXPECT_FALSE(pair.ref.periphX.reads.empty() && pair.ref.periphX.writes.empty() && pair.ref.periphY.reads.empty() &&
		             pair.ref.periphY.writes.empty())
			<< "program " << i << " reaches a peripheral";
		EXPECT_EQ(pair.jit.periphX.reads, pair.ref.periphX.reads) << "program " << i;
		EXPECT_EQ(pair.jit.periphX.writes, pair.ref.periphX.writes) << "program " << i;
		EXPECT_EQ(pair.jit.periphY.reads, pair.ref.periphY.reads) << "program " << i;
		EXPECT_EQ(pair.jit.periphY.writes, pair.ref.periphY.writes) << "program " << i;
	}
}

// Run-time addresses on both sides of the peripheral range's edges, read
// with a post-increment and written at the next address in the same block:
// $FFFF7F is memory and $FFFF80 a peripheral, $FFFFFF a peripheral and the
// address after it ($000000) memory again.
TEST(JitMoves, RunTimeAddressesAtTheEdgesOfThePeripheralRange)
{
	for (const TWord first : {TWord(0xFFFF7F), TWord(0xFFFF80), TWord(0xFFFFFF)})
	{
		Pair pair;
		const TWord end = pair.program({moveXeaToX0(mmmrrr(3, 2)), moveRegToXea(CodeR1, mmmrrr(4, 2))});
		pair.setBoth([first](DSP& d)
		{
			d.regs().sr = Mr;
			d.regs().r[1] = 0x0055AA;
			d.regs().r[2] = first;
		});
		pair.jit.periphX.registers[0xFFFF80] = pair.ref.periphX.registers[0xFFFF80] = 0x111111;
		pair.jit.periphX.registers[0xFFFFFF] = pair.ref.periphX.registers[0xFFFFFF] = 0x222222;
		pair.run(end);
		EXPECT_EQ(pair.differences(), "") << "R2 = " << std::hex << first;
		auto touched = [](const std::vector<testsupport::RecordingPeripherals::Access>& list, TWord address)
		{ return std::any_of(list.begin(), list.end(), [address](const testsupport::RecordingPeripherals::Access& a) { return a.address == address; }); };
		const bool readIsPeripheral = first >= 0xFFFF80;
		const bool writeIsPeripheral = first < 0xFFFFFF;
		EXPECT_EQ(touched(pair.ref.periphX.reads, first), readIsPeripheral) << "R2 = " << std::hex << first;
		EXPECT_EQ(touched(pair.ref.periphX.writes, (first + 1) & 0xFFFFFF), writeIsPeripheral) << "R2 = " << std::hex << first;
		EXPECT_EQ(pair.jit.periphX.reads, pair.ref.periphX.reads) << "R2 = " << std::hex << first;
		EXPECT_EQ(pair.jit.periphX.writes, pair.ref.periphX.writes) << "R2 = " << std::hex << first;
	}
}

// Modulo updates where the buffer touches either end of the address space,
// with Rn outside its buffer, and by Nn of every size (a multiple of the
// buffer's block, more than the buffer, negative): the result is the
// interpreter's 24-bit address.
TEST(JitModuloUpdates, AtTheEndsOfTheAddressSpaceAndByEveryStep)
{
	enum Step : uint32_t { MinusN = 0, PlusN = 1, MinusOne = 2, PlusOne = 3 };
	struct Case
	{
		TWord m, r;
		Step step;
		TWord n;
	};
	const Case cases[] = {
	    {0x0000FF, 0xFFFFFF, PlusOne, 0},   {0x0000FF, 0xFFFFFE, PlusOne, 0},  {0x0000FF, 0xFFFF00, MinusOne, 0},
	    {0x0000FF, 0x000000, MinusOne, 0},  {0x007FFF, 0xFFFFFF, PlusOne, 0},  {0x007FFF, 0xFF8000, MinusOne, 0},
	    {0x000005, 0xFFFFFF, PlusOne, 0},   {0x000005, 0xFFFFFF, MinusOne, 0}, {0x000005, 0xFFFFF8, MinusOne, 0},
	    {0x000005, 0x000006, PlusOne, 0},   {0x000005, 0x000007, MinusOne, 0}, {0x000001, 0xFFFFFF, MinusOne, 0},
	    {0x0000FF, 0xFFFFF0, PlusN, 0x20},  {0x0000FF, 0x000010, MinusN, 0x20}, {0x0000FF, 0xFFFF10, PlusN, 0x100},
	    {0x0000FF, 0x000010, PlusN, 0x7FFFFF}, {0x0000FF, 0xFFFFF0, PlusN, 0x800000}, {0x0000FF, 0x000010, PlusN, 0xFFFFF0},
	    {0x000005, 0xFFFFFE, PlusN, 0x3},   {0x000005, 0x000001, MinusN, 0x3}, {0x000005, 0x000007, PlusN, 0x8},
	    {0x000005, 0xFFFFFF, MinusN, 0x10}, {0x007FFF, 0x000000, MinusN, 0x1}, {0x007FFF, 0xFFFFFF, PlusN, 0x8000},
	};
	// The update-only move, twice.
	auto update = [](Step step) { return static_cast<TWord>(0x204000 | (static_cast<uint32_t>(step) << 11) | (3u << 8)); };
	for (const Case& c : cases)
	{
		Pair pair;
		const TWord end = pair.program({update(c.step), update(c.step)});
		pair.setBoth([&c](DSP& d)
		{
			d.regs().sr = Mr;
			d.set_m(3, c.m);
			d.regs().r[3] = c.r;
			d.regs().n[3] = c.n;
		});
		pair.run(end);
		EXPECT_EQ(pair.differences(), "") << "M3 = " << std::hex << c.m << " R3 = " << c.r << " N3 = " << c.n << " step " << c.step;
		EXPECT_LE(pair.jit.dsp.regs().r[3], 0xFFFFFFu);
	}
}

// The forms with an extension word consume it (the block's next instruction
// runs) and store where the interpreter does. (A store to the immediate form
// is no instruction: the opcode table takes it for ILLEGAL.)
TEST(JitMoves, ExtensionWordFormsConsumeTheirWord)
{
	const TWord incA = 0x000008;
	const std::vector<std::vector<TWord>> programs = {
		{moveRegToXea(CodeX0, 0x30), 0x000124, incA},     // MOVE X0,X:$124
		{moveXeaToX0(0x34), 0x00ABCD, incA},              // MOVE #$ABCD,X0
		{0x404000 | (2 << 16) | 0x3000, 0x000125, incA},  // MOVE X,L:$125
		{0x4CF000, 0x000125, incA},                       // MOVE L:$125,A
		{0x0A70C0 | (1 << 8) | 4, 0xFFFFFF, incA},        // MOVE X:(R1-1),X0
		{0x0AF080 | 0, Start + 3, 0, incA},               // JMP $203 past a word
	};
	for (size_t i = 0; i < programs.size(); ++i)
	{
		Pair pair;
		const TWord end = pair.program(programs[i]);
		pair.setBoth([](DSP& d)
		{
			d.regs().sr = Mr;
			d.regs().x = 0x0BCDEF654321;
			d.regs().a = 0;
		});
		pair.run(end);
		EXPECT_EQ(pair.differences(), "") << "program " << i;
		EXPECT_EQ(pair.jit.dsp.regs().a, int64_t(1) << 8) << "program " << i << ": the instruction after the extension word ran";
		for (TWord a = 0x120; a < 0x128; ++a)
		{
			EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_X, a), pair.ref.dsp.memory().get(MemArea_X, a)) << "program " << i;
			EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_Y, a), pair.ref.dsp.memory().get(MemArea_Y, a)) << "program " << i;
		}
	}
}

// L: moves of every register pair, with the accumulators through the 48-bit
// limiter (and the sixteen-bit forms) in each scaling mode, and back.
TEST(JitMoves, LongMovesInEveryScalingAndArithmeticMode)
{
	constexpr TWord S0 = 1u << 10, S1 = 1u << 11, SA = 1u << 17;
	auto moveToL = [](uint32_t lll) { return static_cast<TWord>(0x404000 | ((lll >> 2) << 19) | ((lll & 3) << 16) | 0x3000); };
	auto moveFromL = [](uint32_t lll) { return static_cast<TWord>(0x40C000 | ((lll >> 2) << 19) | ((lll & 3) << 16) | 0x3000); };
	const std::vector<int64_t> accumulators = {
		0x00123456789ABCll, 0x00400000000000ll, 0x00800000000000ll, 0x7F000000000001ll, 0xFF800000000000ll, 0xFFC00000000001ll, 0x80000000000000ll,
	};
	for (const TWord mode : {0u, S0, S1, SA, SA | S0, SA | S1})
	{
		// One program per pair: store it, load it into the other pair of the
		// same kind; each in a slot of its own, compiled once.
		Pair pair;
		for (uint32_t lll = 0; lll < 8; ++lll)
			pair.place(Start + 8 * lll, {moveToL(lll), 0x000040, moveFromL(lll ^ 1), 0x000040, jmpSelf(Start + 8 * lll + 4)});
		for (uint32_t lll = 0; lll < 8; ++lll)
		{
			for (const int64_t v : accumulators)
			{
				pair.setBoth([&](DSP& d)
				{
					d.regs().sr = Mr | mode;
					// Accumulators in their register-block layout: the 56-bit value
					// above eight zero bits.
					d.regs().a = static_cast<int64_t>(static_cast<uint64_t>(v) << 8);
					d.regs().b = static_cast<int64_t>(static_cast<uint64_t>(-(v << 8 >> 8) / 3) << 8);
					d.regs().x = 0x123456FEDCBAull;
					d.regs().y = 0x8000007FFFFFull;
				});
				pair.run(Start + 8 * lll + 4, Start + 8 * lll);
				EXPECT_EQ(pair.differences(), "") << "sr $" << Pair::hex(Mr | mode) << " lll " << lll << " a $" << Pair::hex(static_cast<uint64_t>(v));
				EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_X, 0x40), pair.ref.dsp.memory().get(MemArea_X, 0x40));
				EXPECT_EQ(pair.jit.dsp.memory().get(MemArea_Y, 0x40), pair.ref.dsp.memory().get(MemArea_Y, 0x40));
			}
		}
	}
}

// The two settings that leave the interpreter's rules: without the run-time
// peripheral test a register address in the range reads the memory word (and,
// with the debug option, writes one P listing per instruction address to the
// debug folder); without reverse-carry support an M = 0 update does nothing.
TEST(JitMoves, SettingsThatLeaveTheInterpretersRules)
{
	char folder[] = "/tmp/pelago-moves-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	const char* oldState = std::getenv("XDG_STATE_HOME");
	const std::string savedState = oldState ? oldState : "";
	setenv("XDG_STATE_HOME", folder, 1);

	Core core(jitFactory());
	Jit& jit = static_cast<Jit&>(core.dsp.jit());
	jit.defaultConfig().dynamicPeripheralAddressing = 0;
	jit.defaultConfig().debugDynamicPeripheralAccess = 1;
	jit.defaultConfig().supportBitReverse = 0;
	core.place(Start, {moveXeaToX0(mmmrrr(4, 2)), moveXeaToX0(mmmrrr(3, 1)), jmpSelf(Start + 2)});
	core.dsp.regs().sr = Mr;
	core.dsp.regs().r[2] = 0xFFFFB3;
	core.dsp.set_m(1, 0);
	core.dsp.regs().r[1] = 0x10;
	core.periphX.registers[0xFFFFB3] = 0x123456;
	ASSERT_TRUE(core.run(Start, Start + 2));
	EXPECT_TRUE(core.periphX.reads.empty()) << "the memory word is read, not the register";
	EXPECT_EQ(core.dsp.regs().r[1], 0x10u) << "no reverse-carry update";

	const std::string dump = std::string(folder) + "/pelago-vx/debug/dsp_dynamicPeripheralAccess_000200.asm";
	std::FILE* f = std::fopen(dump.c_str(), "r");
	ASSERT_NE(f, nullptr) << dump;
	char line[256] = {};
	EXPECT_NE(std::fgets(line, sizeof(line), f), nullptr);
	std::fclose(f);
	// R2 outside the range: no access to list, no second file.
	std::remove(dump.c_str());
	core.dsp.regs().r[2] = 0x000100;
	ASSERT_TRUE(core.run(Start, Start + 2));
	EXPECT_EQ(std::fopen(dump.c_str(), "r"), nullptr);

	std::remove((std::string(folder) + "/pelago-vx/debug").c_str());
	std::remove((std::string(folder) + "/pelago-vx").c_str());
	std::remove(folder);
	if (oldState)
		setenv("XDG_STATE_HOME", savedState.c_str(), 1);
	else
		unsetenv("XDG_STATE_HOME");
}

// Under its test option, an X write at or above the bridge over a compiled
// P word is reported, once per address.
TEST(JitMoves, BridgedWriteOverCompiledCodeIsReportedOnce)
{
	// Once per translator: two DSPs in one process (two plug-in instances) each
	// report their own.
	constexpr TWord Code = testsupport::DspFixture::BridgeAddress + 0x10;
	Core first(jitFactory()), second(jitFactory());
	for (Core* core : {&first, &second})
	{
		Jit& jit = static_cast<Jit&>(core->dsp.jit());
		jit.defaultConfig().reportBridgedProgramWrites = 1;
		core->place(Code, {0, 0x0AF080, Code + 1});  // NOP ; JMP *
		core->dsp.regs().sr = Mr;
		ASSERT_TRUE(core->run(Code, Code + 1));

		testsupport::LogCapture log;
		core->place(Start, {moveRegToXea(CodeX0, mmmrrr(4, 1)), moveRegToXea(CodeX0, mmmrrr(4, 1)), moveRegToXea(CodeX0, mmmrrr(4, 2)), jmpSelf(Start + 3)});
		core->dsp.regs().r[1] = Code;
		core->dsp.regs().r[2] = Code + 0x100;  // no code there
		core->dsp.regs().x = 0x000008;
		ASSERT_TRUE(core->run(Start, Start + 3));
		size_t reports = 0;
		for (const std::string& line : log.lines())
			reports += line.find("changed P memory under compiled code") != std::string::npos;
		EXPECT_EQ(reports, 1u) << (core == &first ? "first" : "second");
		EXPECT_FALSE(jit.isFaulted());
	}
}

// A jump through an address register takes the register's address and its
// update.
TEST(JitMoves, JumpThroughAnAddressRegister)
{
	Pair pair;
	// JMP (R3)+ ; the target jumps to itself.
	pair.place(Start, {0x0AC080 | (mmmrrr(3, 3) << 8)});
	pair.place(0x230, {jmpSelf(0x230)});
	pair.setBoth([](DSP& d)
	{
		d.regs().sr = Mr;
		d.regs().r[3] = 0x230;
	});
	pair.run(0x230);
	EXPECT_EQ(pair.differences(), "");
	EXPECT_EQ(pair.jit.dsp.regs().r[3], 0x231u);

	// A target outside program memory comes from data: it selects no code,
	// and the translator stays usable.
	Core core(jitFactory());
	core.place(Start, {0x0AC080 | (mmmrrr(4, 3) << 8)});
	core.dsp.regs().sr = Mr;
	core.dsp.regs().r[3] = 0xFFFFF0;
	core.dsp.regs().pc = Start;
	core.dsp.jit().onModeChanged();
	for (int i = 0; i < 4; ++i)
		core.dsp.exec();
	EXPECT_EQ(core.dsp.regs().pc, 0xFFFFF0u);
	EXPECT_FALSE(static_cast<Jit&>(core.dsp.jit()).isFaulted());
}

// No move form emits a breakpoint: the code of one word of each form, in a
// block compiled for a known mode, holds no int3.
TEST(JitMoves, NoMoveEmitsABreakpoint)
{
	const std::vector<std::vector<TWord>> words = {
		{0x49CF12}, {0x425019}, {0xB43436}, {0x032E8B}, {0x0A758D, 0x00000C}, {0x074C8F}, {0x057D66}, {0x00A469}, {0x0708E7},
		{0x04CB39}, {0x674551}, {0x103D00}, {0x1BFE0D}, {0x08F4A5, 0x00ABCD}, {0x045703}, {0x04C608}, {0x082100}, {0x205E71},
		{repImmediate(6), 0x605800}, {repRegister(CodeX0), 0x200040}, {0x0AC080 | (mmmrrr(3, 3) << 8)},
	};
	jittest::EmitHarness h(9);
	JitBlockChain chain(h.env().jit(), JitDspMode(JitDspMode::calc(h.regs())), 0);
	for (const auto& w : words)
	{
		for (size_t i = 0; i < w.size(); ++i)
			h.env().memory.set(MemArea_P, jittest::EmitHarness::BlockPc + static_cast<TWord>(i), w[i]);
		h.env().memory.set(MemArea_P, jittest::EmitHarness::BlockPc + static_cast<TWord>(w.size()), 0);
		h.begin();
		JitBlockRuntimeData rt;
		h.block().beginCompile(&chain, &rt);
		{
			JitOps ops(h.block(), rt);
			ops.emit(jittest::EmitHarness::BlockPc, w[0], w.size() > 1 ? w[1] : 0);
		}
		h.block().endCompile();
		ASSERT_NE(h.finish(), nullptr);
		EXPECT_GT(h.finishedListing().size(), 3u) << Pair::hex(w[0]);
		EXPECT_EQ(jittest::EmitHarness::countPrefix(h.finishedListing(), "int3"), 0u) << Pair::hex(w[0]);
	}
}
