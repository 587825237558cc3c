// Register accessors, values, conditionals and the emitter's bit helpers,
// emitted with the real APIs, run through the trampoline and compared with a
// C++ reference (or, for the modifier words, with the interpreter).

#include "JitEmitHarness.h"

#include "support/DspFixture.h"
#include "support/LogCapture.h"

#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitIf.h"
#include "dsp/jit/JitTempRegs.h"

#include "dsp/core/Log.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace dsp56k;
namespace x86 = asmjit::x86;
using jittest::EmitHarness;

namespace
{
	// --- Modifier words ---------------------------------------------------------

	TEST(JitSetM, ConstantValuesGiveTheModifierWords)
	{
		struct Case
		{
			uint32_t m;
			uint32_t modulo, mask;  // modulo 0xDEAD: unchanged
			bool logs;
		};
		// Ordinary values expect modulo M+1 and the smallest all-ones mask covering M: 0x0011
		// gives 0x12 and 0x1F. With 0x8000 set the modulo word is 0xFFFFFFFF and the mask is the
		// remaining bits, so 0x8005 gives 5, which is not all ones and must log. Zero still writes
		// the mask but leaves the modulo word alone.
		const Case cases[] = {
			{0xFFFF, 0, 0xFFFFFF, false},
			{0x0000, 0xDEAD, 0, false},
			{0x000F, 0x10, 0x0F, false},
			{0x0011, 0x12, 0x1F, false},
			{0x8007, 0xFFFFFFFF, 0x7, false},
			{0x8005, 0xFFFFFFFF, 0x5, true},
			{0x01000F, 0x10010, 0x1FFFF, false},  // the whole value, as the interpreter
		};
		for (const Case& c : cases)
		{
			// Installed before the harness exists, so lines logged while emitting as well as while
			// running are counted.
			testsupport::LogCapture log;
			EmitHarness h;
			h.randomizeRegs();
			// Seeded after the randomizing with a value no other row expects, so the 0x0000 row
			// can tell an untouched modulo word from a rewritten one.
			h.regs().modulo[3] = 0xDEAD;
			h.block().regAccess().setM(3, DspValue(h.block(), c.m, DspValue::Immediate24));
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			h.run(f);
			EXPECT_EQ(h.regs().m[3], c.m) << std::hex << c.m;
			EXPECT_EQ(h.regs().modulo[3], c.modulo) << std::hex << c.m;
			EXPECT_EQ(h.regs().moduloMask[3], c.mask) << std::hex << c.m;
			const size_t lines = log.count("Configured multiple-wrap-around mode with non power-of-two size!");
			EXPECT_EQ(lines, c.logs ? 1u : 0u) << std::hex << c.m;
			if (c.logs)
			{
				const std::string line = log.lines().back();
				// The message ends in the mask, not in M itself: 0x8005 is reported as 000005, six
				// hex digits.
				EXPECT_EQ(line.substr(line.size() - 6), "000005") << line;
				// rfind with position 0 can match only at the start, so this is a prefix check.
				EXPECT_EQ(line.rfind("setM@", 0), 0u) << line;
			}
		}
	}

	// Compares three derivations over the full 24-bit range: the C++ helper, a block compiled once
	// with M1 taken from R0, and the interpreter. Since the block is not rebuilt per value, its
	// input and the old modulo word must be rewritten in the register block before each run.
	TEST(JitSetM, ConstantRunTimeAndInterpreterAgreeForEveryValue)
	{
		EmitHarness h;
		// The run-time form: M1 := R0.
		{
			DspValue v(h.block());
			h.block().regAccess().getR(v, 0);
			h.block().regAccess().setM(1, v);
		}
		auto f = h.finish();
		ASSERT_NE(f, nullptr);

		testsupport::DspFixture interp;
		const LogSink previous = getLogSink();
		// The sweep passes through many values that trigger the non power-of-two message, so
		// logging is silenced for the loop and the old sink is put back afterwards.
		setLogSink(&emptyLogSink);
		uint32_t failures = 0;
		for (uint32_t v = 0; v < 0x1000000 && failures < 8; ++v)
		{
			// The old modulo word changes with v and is given to all three sides, because some
			// values must leave it as it was. For v = 0 the expected modulo word is therefore
			// 0x5A5A5A, not a fixed constant.
			const uint32_t oldModulo = 0x5A5A5A ^ v;
			uint32_t modulo = oldModulo, mask = 0;
			// The helper updates modulo in place, so it has to start from the same old word as the
			// two register blocks.
			DspRegAccess::deriveModifierWords(v, modulo, mask);

			DspRegs& r = h.regs();
			r.r[0] = v;
			r.modulo[1] = oldModulo;
			h.run(f);

			DspRegs& ir = interp.dsp.regs();
			ir.modulo[1] = oldModulo;
			interp.dsp.set_m(1, v);

			if (r.m[1] != v || r.modulo[1] != modulo || r.moduloMask[1] != mask || ir.modulo[1] != modulo || ir.moduloMask[1] != mask)
			{
				++failures;
				ADD_FAILURE() << std::hex << "M=" << v << " constant (" << modulo << ", " << mask << ") run time (" << r.modulo[1] << ", " << r.moduloMask[1]
				              << ") interpreter (" << ir.modulo[1] << ", " << ir.moduloMask[1] << ")";
			}
		}
		// Failures are recorded without leaving the test, and the early stop at eight ends just
		// the loop, so this restore is still reached.
		setLogSink(previous);
	}

	// When the source is another M register, the model expects its modulo and mask words to be
	// copied along, rather than derived again from the M value.
	TEST(JitSetM, AnotherModifierRegisterCopiesItsWords)
	{
		EmitHarness h(4);
		h.randomizeRegs();
		DspRegs model = h.regs();
		{
			DspValue m5(h.block());
			h.block().regAccess().getM(m5, 5);
			h.block().regAccess().setM(2, m5);
		}
		model.m[2] = model.m[5];
		model.modulo[2] = model.modulo[5];
		model.moduloMask[2] = model.moduloMask[5];
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	// --- Values ---------------------------------------------------------------------

	TEST(JitDspValue, AccumulatorLayoutAndWidthConversions)
	{
		EmitHarness h(9);
		h.randomizeRegs();
		uint64_t out[4] = {};
		JitBlock& b = h.block();
		auto store = [&](int i, const JitReg64& r)
		{
			// The address of the C++ buffer is baked into the code as an immediate, so out must
			// stay alive until the block has run. rax is overwritten by each store.
			h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&out[i]));
			h.a().mov(x86::qword_ptr(x86::rax), r);
		};
		{
			TempGpReg d(b);
			// A 24-bit value lands in the middle word of the accumulator, is sign-extended above,
			// and the 56 bits sit left-aligned in the 64-bit register. So 0x800000 becomes
			// 0xFF80000000000000, and 1 becomes 1 << 32.
			DspValue(b, 0x800000u, DspValue::Immediate24).copyTo56(d.get());
			store(0, d.get());
		}
		{
			DspValue one(b, 1u, DspValue::Immediate24);
			one.toTemp();
			TempGpReg d(b);
			one.copyTo56(d.get());
			store(1, d.get());
			// Source and destination are the same register here; the result must equal the copy
			// into a separate one.
			one.copyTo56(one.get64());  // in place
			store(2, one.get64());
		}
		{
			DspValue v(b, 0x12u, DspValue::Immediate8);
			// An 8-bit value becomes the top byte of the 24-bit one, a shift by 16: 0x12 gives
			// 0x120000. For an immediate this happens in C++ and can be checked at once; the
			// register form below needs the block to run.
			v.convertTo24();
			EXPECT_EQ(v.getKind(), DspValue::Immediate24);
			EXPECT_EQ(v.imm(), 0x120000u);
			DspValue r(b, 0x34u, DspValue::Immediate8);
			r.toTemp();
			r.convertTo24();
			EXPECT_EQ(r.getKind(), DspValue::Temp24);
			store(3, r.get64());
		}
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(out[0], 0xFF80000000000000ull);
		EXPECT_EQ(out[1], 0x0000000100000000ull);
		EXPECT_EQ(out[2], 0x0000000100000000ull);
		EXPECT_EQ(out[3], 0x340000u);
	}

	// Checks emitted text and pool state only; the block is never run. The exact register names
	// depend on the temporary being the first one taken from a fresh harness.
	TEST(JitDspValue, StorageAndMoves)
	{
		EmitHarness h;
		JitBlock& b = h.block();
		{
			const size_t n = h.listing().size();
			TempGpReg d(b);
			// Zero is emitted as xor, which is shorter but alters the flags, while other constants
			// use mov.
			DspValue(b, 0u, DspValue::Immediate24).copyTo(d.get());
			DspValue(b, 5u, DspValue::Immediate24).copyTo(d.get());
			const auto lines = h.listing();
			ASSERT_EQ(lines.size(), n + 2);
			EXPECT_EQ(lines[n], "xor r10d, r10d");
			EXPECT_EQ(lines[n + 1], "mov r10d, 5");
		}
		{
			DspValue v(b, 7u, DspValue::Immediate24);
			const size_t n = h.listing().size();
			v.materialize();
			EXPECT_EQ(v.getKind(), DspValue::Temp24);
			// A second call must emit nothing, which is why the listing grows by one line and not
			// two.
			v.materialize();
			EXPECT_EQ(h.listing().size(), n + 1);
			EXPECT_TRUE(v.reg().isGpd());
		}
		{
			// A value that refers to a DSP register keeps its slot locked. Turning it into a
			// temporary drops the lock, yet the slot stays mapped, so the register remains cached
			// in the pool.
			DspValue r2(b, slotR(2), true, false);
			EXPECT_TRUE(h.pool().isLocked(slotR(2)));
			r2.toTemp();
			EXPECT_TRUE(r2.isTemp());
			EXPECT_FALSE(r2.isDspReg());
			EXPECT_FALSE(h.pool().isLocked(slotR(2)));
			EXPECT_TRUE(h.pool().isMapped(slotR(2)));

			// Moving transfers the register, leaving the source without one and with a bit count
			// of 0, so the register is not given back twice.
			DspValue moved(std::move(r2));
			EXPECT_FALSE(r2.isRegValid());
			EXPECT_EQ(r2.getBitCount(), 0u);
			EXPECT_TRUE(moved.isRegValid());
		}
		{
			DspValue t(b);
			t.allocate(DspValue::Temp48);
			EXPECT_TRUE(t.reg().isGpq());
			DspValue u(b);
			u.allocate(DspValue::Untyped);
			EXPECT_TRUE(u.reg().isGpd());
			EXPECT_EQ(u.getBitCount(), 24u);
		}
		// Everything went back.
		EXPECT_NO_THROW({
			TempGpReg x(b);
			TempGpReg y(b);
			TempGpReg z(b);
		});
	}

	// --- Accessors -------------------------------------------------------------------

	TEST(JitRegAccess, SystemStackAndMemoryOnlyRegisters)
	{
		EmitHarness h(13);
		h.randomizeRegs();
		// The stack is indexed with the low four bits of SP, so 17 selects entry 1, the one the
		// model changes.
		h.regs().sp = 17;
		DspRegs model = h.regs();
		uint64_t out[3] = {};
		JitBlock& b = h.block();
		DspRegAccess& ra = b.regAccess();
		{
			TempGpReg d(b);
			ra.getSS(d.get());
			h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&out[0]));
			h.a().mov(x86::qword_ptr(x86::rax), d.get());
		}
		ra.modifySS([&](const JitReg64& r) { h.a().xor_(r, 0x123); }, true, true);
		model.ss[1] ^= 0x123;
		{
			DspValue sc(b);
			ra.getSC(sc);
			h.a().add(sc.get32(), 1);
			ra.setSC(sc);
			// The model wraps at eight bits: 0xFF + 1 becomes 0.
			model.sc = static_cast<uint8_t>(model.sc + 1);
			ra.setOMR(DspValue(b, 0x000302u, DspValue::Immediate24));
			model.omr = 0x302;
			DspValue vba(b);
			ra.getVBA(vba);
			ra.setEP(vba);
			model.ep = model.vba;
		}
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		// The model already holds the modified entry, so applying the same xor again recovers the
		// value that was read before modifySS.
		EXPECT_EQ(out[0], model.ss[1] ^ 0x123);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	TEST(JitRegAccess, SetAluInAParallelMoveWritesAndLocksTheShadow)
	{
		EmitHarness h(14);
		h.randomizeRegs();
		DspRegs model = h.regs();
		JitBlock& b = h.block();
		h.pool().setIsParallelOp(true, 0x7);
		{
			// The low byte 0xFF lies below the 56 accumulator bits in the left-aligned layout and
			// must be dropped: A ends as 0x00123456789ABC00.
			DspValue v(b, uint64_t(0x00123456789ABCFFull), DspValue::Immediate56);
			b.regAccess().setALU(0, v, true);
		}
		// During a parallel operation the new value waits in the shadow, locked so that it cannot
		// be evicted, until the epilog commits it to A.
		EXPECT_TRUE(h.pool().isLocked(DspRegSlot::AShadow));
		EXPECT_TRUE(h.pool().isWritten(DspRegSlot::AShadow));
		h.pool().parallelOpEpilog();
		h.pool().setIsParallelOp(false, 0x3F);
		model.a = 0x00123456789ABC00ll;
		{
			AluRegCopy ro(b, 1, true, false);  // reads B, writes nothing back
			// This changes the host register alone. Were it written back or reused by the
			// write-only copy below, B would not end as exactly 0x7700000000.
			h.a().add(ro.get(), 0x100);
		}
		{
			AluRegCopy wo(b, 1, false, true);  // does not load B
			h.a().mov(wo.get(), 0x7700000000ll);
		}
		model.b = 0x7700000000ll;
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	// --- Emitter bit helpers --------------------------------------------------------

	TEST(JitEmitterBits, RolIsARotateRight)
	{
		for (bool bmi2 : {true, false})
		{
			if (bmi2 && !JitEmitter::hostHasBMI2())
				continue;
			EmitHarness h;
			h.a().setBMI2(bmi2);
			TempGpReg d(h.block()), s(h.block());
			const size_t n = h.listing().size();
			// Rotating left by 24 equals rotating right by 64 - 24 = 40. rorx has a separate
			// destination, so one instruction suffices; the plain form needs a copy first, hence
			// two.
			h.a().rol(d.get(), s.get(), 24);
			const auto lines = h.listing();
			if (bmi2)
				EXPECT_EQ(lines.back(), "rorx r10, r14, 40") << EmitHarness::join(lines);
			else
				EXPECT_EQ(lines.back(), "ror r10, 40") << EmitHarness::join(lines);
			EXPECT_EQ(lines.size(), n + (bmi2 ? 1 : 2));
		}
	}

	// One in/out record for the emitted code, which loads source and stores result through the
	// record's address.
	struct BitCase
	{
		uint64_t source;
		uint64_t result;
	};

	TEST(JitEmitterBits, CopyBitAndTestBitMatchTheReferenceForEveryBitPair)
	{
		std::mt19937_64 rng(77);
		for (bool bmi2 : {true, false})
		{
			if (bmi2 && !JitEmitter::hostHasBMI2())
				continue;
			for (bool same : {false, true})
			{
				EmitHarness h;
				h.a().setBMI2(bmi2);
				JitBlock& b = h.block();
				std::vector<BitCase> cases;
				std::vector<std::pair<uint32_t, uint32_t>> bits;
				// 64 x 64 bit pairs, each with the source bit forced to 0 and to 1 while the other
				// bits stay random, give 8192 cases in one block.
				for (uint32_t d = 0; d < 64; ++d)
					for (uint32_t s = 0; s < 64; ++s)
						for (int k = 0; k < 2; ++k)
						{
							const uint64_t r = rng();
							cases.push_back({k ? r | (1ull << s) : r & ~(1ull << s), 0});
							bits.emplace_back(d, s);
						}
				TempGpReg src(b), dst(b);
				const JitReg64 sr = src.get();
				const JitReg64 dr = same ? src.get() : dst.get();
				// Emission starts after the vector is complete, since the code embeds element
				// addresses and a later push_back could move them.
				for (size_t i = 0; i < cases.size(); ++i)
				{
					h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&cases[i]));
					h.a().mov(sr, x86::qword_ptr(x86::rax, offsetof(BitCase, source)));
					if (!same)
						h.a().mov(dr, 0x5A5A5A5A5A5A5A5Aull);  // copyBit must not depend on it
					h.a().copyBit(dr, bits[i].first, sr, bits[i].second);
					h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&cases[i]));
					h.a().mov(x86::qword_ptr(x86::rax, offsetof(BitCase, result)), dr);
				}
				auto f = h.finish();
				ASSERT_NE(f, nullptr);
				EXPECT_EQ(h.errors().errorCount(), 0u);
				h.run(f);
				int failures = 0;
				for (size_t i = 0; i < cases.size() && failures < 8; ++i)
				{
					const auto [d, s] = bits[i];
					const uint64_t expected = ((cases[i].source >> s) & 1) << d;
					// For destination bits 0 to 7 just the low byte is compared, so the upper bits
					// of the register are unspecified there; from bit 8 on the whole register must
					// match.
					const uint64_t got = d < 8 ? cases[i].result & 0xFF : cases[i].result;
					if (got != expected)
					{
						++failures;
						ADD_FAILURE() << "copyBit d" << d << " s" << s << " bmi2 " << bmi2 << " same " << same << std::hex << " source " << cases[i].source << " result " << cases[i].result;
					}
				}
			}

			// testBit: ZF clear exactly when the bit is set.
			EmitHarness h;
			h.a().setBMI2(bmi2);
			JitBlock& b = h.block();
			std::vector<BitCase> cases;
			for (uint32_t bit = 0; bit < 64; ++bit)
				for (int k = 0; k < 2; ++k)
				{
					const uint64_t r = rng();
					cases.push_back({k ? r | (1ull << bit) : r & ~(1ull << bit), 0});
				}
			TempGpReg src(b);
			for (size_t i = 0; i < cases.size(); ++i)
			{
				h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&cases[i]));
				h.a().mov(src.get(), x86::qword_ptr(x86::rax, offsetof(BitCase, source)));
				// Two cases were pushed per bit, so i / 2 recovers the bit number: cases 6 and 7
				// both test bit 3.
				h.a().testBit(src.get(), static_cast<uint32_t>(i / 2));
				h.a().setnz(x86::al);
				h.a().movzx(x86::ecx, x86::al);
				// setnz wrote into al, which destroyed the address in rax, so it is loaded again.
				h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&cases[i]));
				h.a().mov(x86::qword_ptr(x86::rax, offsetof(BitCase, result)), x86::rcx);
			}
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(h.errors().errorCount(), 0u);
			h.run(f);
			for (size_t i = 0; i < cases.size(); ++i)
				EXPECT_EQ(cases[i].result, (cases[i].source >> (i / 2)) & 1) << "testBit " << i / 2 << " bmi2 " << bmi2;
		}
	}

	TEST(JitEmitterBits, WideMasksGoThroughARegister)
	{
		struct Case
		{
			uint64_t mask;
		};
		// x86 sign-extends 32-bit immediates to 64 bits. The first three masks cannot be encoded
		// that way (0xFFFFFFFF would turn into all ones), while 0xFFFFFFFFFFFFFF00 is -256 and
		// 0x7F is small, so both fit.
		const Case cases[] = {{0xFFFFFFFFull}, {0xFF00000000000000ull}, {0x00FFFFFFFFFFFF00ull}, {0xFFFFFFFFFFFFFF00ull}, {0x7Full}};
		for (const Case& c : cases)
		{
			EmitHarness h;
			JitBlock& b = h.block();
			uint64_t out[5] = {};
			const uint64_t in = 0x0123456789ABCDEFull;
			TempGpReg r(b);
			auto store = [&](int i, const JitReg64& v)
			{
				h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&out[i]));
				h.a().mov(x86::qword_ptr(x86::rax), v);
			};
			h.a().mov(r.get(), in);
			h.a().and64(r.get(), c.mask);
			store(0, r.get());
			h.a().mov(r.get(), in);
			h.a().or64(r.get(), c.mask);
			store(1, r.get());
			h.a().mov(r.get(), in);
			h.a().test64(r.get(), c.mask);
			h.a().setnz(x86::cl);
			h.a().movzx(x86::ecx, x86::cl);
			store(2, x86::rcx);
			h.a().mov(r.get(), c.mask);
			h.a().cmp64(r.get(), c.mask);
			h.a().setz(x86::cl);
			h.a().movzx(x86::ecx, x86::cl);
			store(3, x86::rcx);
			r.release();
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(h.errors().errorCount(), 0u) << std::hex << c.mask;
			h.run(f);
			EXPECT_EQ(out[0], in & c.mask) << std::hex << c.mask;
			EXPECT_EQ(out[1], in | c.mask) << std::hex << c.mask;
			EXPECT_EQ(out[2], (in & c.mask) != 0 ? 1u : 0u) << std::hex << c.mask;
			EXPECT_EQ(out[3], 1u) << std::hex << c.mask;
		}
	}

	// --- Conditionals ---------------------------------------------------------------

	TEST(JitIf, BothPathsLeaveThePoolAlikeAndComputeTheirBranch)
	{
		for (uint32_t r0 : {5u, 6u})
		{
			for (bool hasFalse : {false, true})
			{
				EmitHarness h(20);
				h.randomizeRegs();
				h.regs().r[0] = r0;
				DspRegs model = h.regs();
				JitBlock& b = h.block();
				JitBlockRuntimeData rt;
				// R1 is mapped and modified before the branch, so its pending value must reach the
				// register block whichever path runs.
				const JitReg64 r1 = h.pool().get(slotR(1), true, true);
				h.a().add(r1.r32(), 1);
				model.r[1] = (model.r[1] + 1) & 0xFFFFFFFF;
				If(b, rt,
				   [&](const asmjit::Label& toFalse)
				   {
					   const JitReg64 v = h.pool().get(slotR(0), true, false);
					   h.a().cmp(v.r32(), 5);
					   h.a().jnz(toFalse);
				   },
				   [&] { b.regAccess().setLA(DspValue(b, 0x111u, DspValue::Immediate24)); },
				   [&] { b.regAccess().setLA(DspValue(b, 0x222u, DspValue::Immediate24)); },
				   hasFalse, true, true);
				// R0 is mapped by the condition and LA inside the parts. Both must be unmapped
				// afterwards, as the code that follows cannot know which path filled them.
				EXPECT_FALSE(h.pool().isMapped(slotR(0)));
				EXPECT_FALSE(h.pool().isMapped(DspRegSlot::LA));
				// Only a false part needs the jump over it.
				EXPECT_EQ(EmitHarness::countPrefix(h.listing(), "jmp"), hasFalse ? 1u : 0u) << EmitHarness::join(h.listing());
				// With R0 = 6 and no false part neither branch matches, and LA must keep its
				// random start value.
				if (r0 == 5)
					model.la = 0x111;
				else if (hasFalse)
					model.la = 0x222;
				auto f = h.finish();
				ASSERT_NE(f, nullptr);
				h.run(f);
				EXPECT_EQ(EmitHarness::diff(model, h.regs()), "") << r0 << " " << hasFalse;
			}
		}
	}

	// R0 is 1, so the jump is taken and has to skip both the mov of 0x99 and the store made by the
	// release. The label is bound when skip goes out of scope at the closing brace, which places
	// it after that store.
	TEST(JitIf, LabelBindScopeBindsAtItsEnd)
	{
		EmitHarness h;
		h.regs().r[0] = 1;
		{
			LabelBindScope skip(h.a());
			const JitReg64 r = h.pool().get(slotR(0), true, true);
			h.a().test(r.r32(), r.r32());
			h.a().jnz(skip);
			h.a().mov(r.r32(), 0x99);
			h.pool().release(slotR(0));
		}
		h.pool().release(slotR(0));
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(h.regs().r[0], 1u);
	}
}
