// Condition codes, register access and the system stack in translated code:
// small programs run through the Jit, checked against the DSP56300
// definitions and against the interpreter running the same program from the
// same state (the interpreter executor on a second core). The sixteen
// conditions over every CCR value, E and U in the three scaling modes, the
// data-bus limiter, the system stack, and the arithmetic whose condition
// codes the interpreter defines (SUBL, SUBR and ADDR with SM set).

#include "JitTestEnv.h"

#include "support/InterpreterExec.h"

#include "dsp/core/Dsp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace dsp56k;

namespace
{
	constexpr TWord Mr = 0x300;  // interrupts masked
	constexpr TWord S0 = 1u << 10, S1 = 1u << 11, SM = 1u << 20;
	constexpr TWord C = 0x01, V = 0x02, Z = 0x04, N = 0x08, U = 0x10, E = 0x20, L = 0x40;

	int64_t container(uint64_t value56) { return static_cast<int64_t>(value56 << 8); }

	struct Core : jittest::Core
	{
		using jittest::Core::Core;

		// From pc with the SR given, until PC is at end (a jump to itself).
		bool run(TWord pc, TWord sr, TWord end, int steps = 200)
		{
			dsp.regs().sr = sr;
			return runFrom(pc, end, steps);
		}
	};

	// The translator and the interpreter side by side.
	struct Pair
	{
		Pair() : jit(jitFactory()), ref(testsupport::interpreterExec()) {}

		template <typename F>
		void setBoth(F&& f)
		{
			f(jit.dsp.regs());
			f(ref.dsp.regs());
		}
		void place(TWord at, const std::vector<TWord>& words)
		{
			jit.place(at, words);
			ref.place(at, words);
		}
		void run(TWord pc, TWord sr, TWord end)
		{
			ASSERT_TRUE(ref.run(pc, sr, end));
			ASSERT_TRUE(jit.run(pc, sr, end));
			ASSERT_FALSE(static_cast<Jit&>(jit.dsp.jit()).isFaulted()) << static_cast<Jit&>(jit.dsp.jit()).faultReason();
		}
		void expectSameRegisters()
		{
			const DspRegs& a = jit.dsp.regs();
			const DspRegs& b = ref.dsp.regs();
			EXPECT_EQ(a.a, b.a);
			EXPECT_EQ(a.b, b.b);
			EXPECT_EQ(a.x, b.x);
			EXPECT_EQ(a.y, b.y);
			EXPECT_EQ(a.sr, b.sr);
			EXPECT_EQ(a.sp, b.sp);
			EXPECT_EQ(a.sc, b.sc);
			for (int i = 0; i < 16; ++i)
				EXPECT_EQ(a.ss[i], b.ss[i]) << "ss" << i;
			for (int i = 0; i < 8; ++i)
				EXPECT_EQ(a.r[i], b.r[i]) << "r" << i;
		}

		Core jit;
		Core ref;
	};

	// The sixteen conditions as the DSP56300 manual defines them.
	bool conditionHolds(uint32_t cc, uint32_t ccr)
	{
		const bool c = ccr & C, v = ccr & V, z = ccr & Z, n = ccr & N, u = ccr & U, e = ccr & E, l = ccr & L;
		switch (cc)
		{
		case 0: return !c;
		case 1: return n == v;
		case 2: return !z;
		case 3: return !n;
		case 4: return !(z || (!u && !e));
		case 5: return !e;
		case 6: return !l;
		case 7: return !(z || (n != v));
		case 8: return c;
		case 9: return n != v;
		case 10: return z;
		case 11: return n;
		case 12: return z || (!u && !e);
		case 13: return e;
		case 14: return l;
		default: return z || (n != v);
		}
	}

	constexpr TWord jccTo(uint32_t cc, TWord target) { return 0x0E0000 | (cc << 12) | target; }
	constexpr TWord jmpTo(TWord target) { return 0x0C0000 | target; }
	constexpr TWord moveReg(uint32_t from, uint32_t to) { return 0x200000 | (from << 13) | (to << 8); }
	constexpr TWord Tst_A = 0x200003;
	constexpr uint32_t CodeA = 14, CodeX0 = 4;
}

TEST(JitCcr, EveryConditionOverEveryCcrValueThroughJcc)
{
	Core core(jitFactory());
	core.place(0x201, {jmpTo(0x201)});
	core.place(0x210, {jmpTo(0x210)});
	for (uint32_t cc = 0; cc < 16; ++cc)
	{
		core.place(0x200, {jccTo(cc, 0x210)});
		for (uint32_t ccr = 0; ccr < 256; ++ccr)
		{
			core.dsp.regs().pc = 0x200;
			core.dsp.regs().sr = Mr | ccr;
			core.dsp.jit().onModeChanged();
			core.dsp.exec();
			ASSERT_FALSE(static_cast<Jit&>(core.dsp.jit()).isFaulted());
			EXPECT_EQ(core.dsp.regs().pc, conditionHolds(cc, ccr) ? 0x210u : 0x201u) << "cc " << cc << " ccr $" << std::hex << ccr;
			EXPECT_EQ(core.dsp.regs().sr, Mr | ccr) << "a condition changes no bit";
		}
	}
}

namespace
{
	// E: accumulator bits 55 down to the scaling position not all equal; U:
	// the two bits at the scaling position equal (manual definitions).
	struct ScaledBits
	{
		bool e, u;
	};

	ScaledBits scaledBits(uint64_t value56, TWord scaling)
	{
		const int top = scaling == S0 ? 48 : scaling == S1 ? 46 : 47;
		const uint64_t v = value56 & 0xFFFFFFFFFFFFFFull;
		const uint64_t bits = v >> top;  // bits 55..top
		const uint64_t all = (uint64_t(1) << (56 - top)) - 1;
		const bool u = ((v >> top) & 1) == ((v >> (top - 1)) & 1);
		return {bits != 0 && bits != all, u};
	}
}

TEST(JitCcr, ExtensionAndUnnormalizedInTheThreeScalingModes)
{
	const uint64_t values[] = {
		0x007FFFFF000000ull, 0xFF800000000000ull, 0x00800000000000ull, 0x00200000000000ull, 0xFFC00000000000ull, 0x00400000000000ull,
		0x00000000000001ull, 0xFFFFFFFFFFFFFFull, 0x01000000000000ull, 0x7F000000000000ull, 0x80000000000000ull, 0x00C00000000000ull,
		0x00600000000000ull, 0xFF400000000000ull, 0x003FFFFF000000ull, 0xFF9FFFFF000000ull,
	};
	Core core(jitFactory());
	// In the block: TST A, then a branch on ES and one on NR read the bits;
	// at the block end: TST A alone, derived for SR.
	core.place(0x200, {Tst_A, jccTo(13, 0x210)});
	core.place(0x202, {jmpTo(0x202)});
	core.place(0x210, {jmpTo(0x210)});
	core.place(0x220, {Tst_A, jccTo(12, 0x230)});
	core.place(0x222, {jmpTo(0x222)});
	core.place(0x230, {jmpTo(0x230)});
	core.place(0x240, {Tst_A, jmpTo(0x242)});
	core.place(0x242, {jmpTo(0x242)});
	for (const TWord scaling : {TWord(0), S0, S1})
	{
		for (const uint64_t v : values)
		{
			const ScaledBits want = scaledBits(v, scaling);
			const bool z = (v & 0xFFFFFFFFFFFFFFull) == 0;
			core.dsp.regs().a = container(v);

			ASSERT_TRUE(core.run(0x200, Mr | scaling, want.e ? 0x210 : 0x202));
			core.dsp.regs().a = container(v);
			ASSERT_TRUE(core.run(0x220, Mr | scaling, (z || (!want.u && !want.e)) ? 0x230 : 0x222));
			core.dsp.regs().a = container(v);
			ASSERT_TRUE(core.run(0x240, Mr | scaling, 0x242));
			const TWord sr = core.dsp.regs().sr;
			EXPECT_EQ((sr & E) != 0, want.e) << std::hex << "A $" << v << " scaling $" << scaling;
			EXPECT_EQ((sr & U) != 0, want.u) << std::hex << "A $" << v << " scaling $" << scaling;
			EXPECT_EQ((sr & N) != 0, ((v >> 55) & 1) != 0);
			EXPECT_EQ((sr & Z) != 0, z);
		}
	}
}

TEST(JitCcr, LimiterValuesReadThroughMoveAToX0)
{
	struct Case
	{
		uint64_t a;
		TWord scaling;
		TWord x0;
		bool limited;
	};
	const Case cases[] = {
		{0x01000000000000ull, 0, 0x7FFFFF, true},
		{0xFE000000000000ull, 0, 0x800000, true},
		{0x00800000000000ull, 0, 0x7FFFFF, true},
		{0xFF7FFFFFFFFFFFull, 0, 0x800000, true},
		{0x007FFFFFFFFFFFull, 0, 0x7FFFFF, false},
		{0x00123456789ABCull, 0, 0x123456, false},
		{0xFF800000000000ull, 0, 0x800000, false},
		{0x00400000000000ull, S1, 0x7FFFFF, true},
		{0x00200000000000ull, S1, 0x400000, false},
		{0x00ABCDEF000000ull, S0, 0x55E6F7, false},
		{0x01000000000000ull, S0, 0x7FFFFF, true},
		{0x00FFFFFF000000ull, S0, 0x7FFFFF, false},
	};
	Pair pair;
	pair.place(0x200, {moveReg(CodeA, CodeX0), jmpTo(0x201)});
	for (const Case& c : cases)
	{
		for (const TWord l : {TWord(0), L})
		{
			pair.setBoth([&](DspRegs& r) { r.a = container(c.a); r.x = 0; });
			pair.run(0x200, Mr | c.scaling | l, 0x201);
			EXPECT_EQ(pair.jit.dsp.regs().x & 0xFFFFFF, c.x0) << std::hex << "A $" << c.a;
			EXPECT_EQ((pair.jit.dsp.regs().sr & L) != 0, c.limited || l) << std::hex << "A $" << c.a << ": L is sticky and set by limiting";
			pair.expectSameRegisters();
		}
	}
}

TEST(JitCcr, SeventeenPushesFromSpZeroAsTheInterpreterDoes)
{
	// MOVEC #k,SSH for k = 1..17, then two reads of SSH into X0 and one of SSL.
	std::vector<TWord> program;
	for (TWord k = 1; k <= 17; ++k)
		program.push_back(0x0500A0 | (k << 8) | 0x1C);
	Pair pair;
	Instruction first, second;
	pair.jit.dsp.opcodes().getInstructionTypes(program[0], first, second);
	ASSERT_EQ(first, Movec_xx);
	const TWord end = 0x200 + static_cast<TWord>(program.size());
	program.push_back(jmpTo(end));
	pair.place(0x200, program);
	pair.setBoth([](DspRegs& r) { r.sp = 0; r.sc = 0; for (auto& e : r.ss) e = 0; });
	pair.run(0x200, Mr, end);
	const DspRegs& top = pair.jit.dsp.regs();
	EXPECT_EQ(top.sp, 17u);
	EXPECT_EQ(top.sc, 17u);
	EXPECT_EQ(top.ss[1] >> 24, 17u) << "push 17 overwrites entry 1";
	EXPECT_EQ(top.ss[0] >> 24, 16u) << "push 16 wraps onto entry 0";
	for (int i = 2; i < 16; ++i)
		EXPECT_EQ(top.ss[i] >> 24, static_cast<uint64_t>(i));
	EXPECT_EQ(top.sr, Mr) << "no status bit reports the overflow";
	pair.expectSameRegisters();

	// Two pushes and one read of SSH leave SP at 1; SSL reads and writes keep SP.
	const TWord movecX0ToSsh = 0x04C0A0 | (CodeX0 << 8) | 0x1C;
	const TWord movecSshToX0 = 0x0440A0 | (CodeX0 << 8) | 0x1C;
	const TWord movecSslToY0 = 0x0440A0 | (6 << 8) | 0x1D;
	const TWord movecX0ToSsl = 0x04C0A0 | (CodeX0 << 8) | 0x1D;
	pair.jit.dsp.opcodes().getInstructionTypes(movecSshToX0, first, second);
	ASSERT_EQ(first, Movec_S1D2);
	pair.place(0x300, {movecX0ToSsh, movecX0ToSsh, movecX0ToSsl, movecSshToX0, movecSslToY0, jmpTo(0x305)});
	pair.setBoth([](DspRegs& r) { r.sp = 0; r.sc = 0; r.x = 0x123456; r.y = 0; for (auto& e : r.ss) e = 0x111111222222ull; });
	pair.run(0x300, Mr, 0x305);
	EXPECT_EQ(pair.jit.dsp.regs().sp, 1u);
	EXPECT_EQ(pair.jit.dsp.regs().ss[2], 0x123456123456ull);
	EXPECT_EQ(pair.jit.dsp.regs().y & 0xFFFFFF, 0x222222u) << "SSL of entry 1 after the pop";
	pair.expectSameRegisters();

	// SC keeps five bits of what is written to it, as a constant and from a register.
	const TWord movecImmToSc = 0x0500A0 | (0xFF << 8) | 0x11;
	const TWord movecX0ToSc = 0x04C0A0 | (CodeX0 << 8) | 0x11;
	const TWord movecScToY0 = 0x0440A0 | (6 << 8) | 0x11;
	pair.place(0x320, {movecImmToSc, movecScToY0, movecX0ToSc, jmpTo(0x323)});
	pair.setBoth([](DspRegs& r) { r.sc = 0; r.x = 0x0000E5; r.y = 0; });
	pair.run(0x320, Mr, 0x323);
	EXPECT_EQ(pair.jit.dsp.regs().y & 0xFFFFFF, 0x1Fu);
	EXPECT_EQ(pair.jit.dsp.regs().sc, 0x05u);
	pair.expectSameRegisters();

	// A pop at SP 0 reads entry 0 and leaves SP at $FFFFFF.
	pair.place(0x310, {movecSshToX0, jmpTo(0x311)});
	pair.setBoth([](DspRegs& r) { r.sp = 0; r.sc = 0; r.ss[0] = 0xABCDEF000000ull; });
	pair.run(0x310, Mr, 0x311);
	EXPECT_EQ(pair.jit.dsp.regs().sp, 0xFFFFFFu);
	EXPECT_EQ(pair.jit.dsp.regs().x & 0xFFFFFF, 0xABCDEFu);
	pair.expectSameRegisters();
}

TEST(JitCcr, ArithmeticWhoseFlagsTheInterpreterDefines)
{
	// SUBL: C the borrow, V (with L) the subtraction's overflow or the
	// shift's sign change. SUBR and ADDR: C the carry or borrow, V by the
	// saturation rule (set with SM on when bits 55, 48 and 47 differ).
	struct Case
	{
		TWord op;
		uint64_t a, b;
		TWord sm;
	};
	const TWord Subl_BA = 0x200016, Subr_BA = 0x200006, Addr_BA = 0x200002, Addl_BA = 0x200012;
	const Case cases[] = {
		{Subl_BA, 0x40000000000000ull, 0x00000000000001ull, 0},   // the shift changes the sign
		{Subl_BA, 0x00000000000001ull, 0x00000000000003ull, 0},   // borrow, no overflow
		{Subl_BA, 0xC0000000000000ull, 0x7FFFFFFFFFFFFFull, 0},   // the subtraction overflows
		{Subl_BA, 0x10000000000000ull, 0x10000000000000ull, 0},   // zero
		{Subr_BA, 0x00000000000002ull, 0x00000000000003ull, 0},   // borrow
		{Subr_BA, 0x7F000000000000ull, 0x80000000000000ull, SM},  // SM: V from the result's top bits
		{Subr_BA, 0x00100000000000ull, 0x00000000000000ull, SM},
		{Addr_BA, 0x7FFFFFFF000000ull, 0x7FFFFFFF000000ull, 0},
		{Addr_BA, 0x7FFFFFFF000000ull, 0x7FFFFFFF000000ull, SM},
		{Addr_BA, 0xFFFFFFFFFFFFFFull, 0x00000000000001ull, 0},   // carry
		{Addl_BA, 0x40000000000000ull, 0x40000000000000ull, 0},
		{Addl_BA, 0x80000000000000ull, 0x80000000000000ull, 0},
	};
	Pair pair;
	for (const Case& c : cases)
	{
		pair.place(0x200, {c.op, jmpTo(0x201)});
		pair.setBoth([&](DspRegs& r) { r.a = container(c.a); r.b = container(c.b); });
		pair.run(0x200, Mr | c.sm, 0x201);
		SCOPED_TRACE(::testing::Message() << std::hex << "op $" << c.op << " A $" << c.a << " B $" << c.b << " SM $" << c.sm);
		pair.expectSameRegisters();
	}
}
