// Native calls from generated code: the stack helper's shadow space and
// alignment, what it saves around a call, argument registers taken from pool
// registers, and the block prologue saves.

#include "JitEmitHarness.h"

#include "dsp/jit/JitAbi.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitHostRegs.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitTempRegs.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace dsp56k;
namespace x86 = asmjit::x86;
using jittest::EmitHarness;

namespace
{
	// At block entry the return address leaves rsp at 8 mod 16, and the Windows convention wants
	// rsp at a multiple of 16 at a call, with 32 bytes of shadow space below whatever was pushed.
	// So the helper has to choose between 32 and 40 from the bytes already pushed.
	TEST(JitStackHelper, ShadowSpaceKeepsTheCallAligned)
	{
		struct Case
		{
			uint32_t pushed, shadow;
		};
		const Case cases[] = {{0, 40}, {8, 32}, {16, 40}, {24, 32}, {32, 40}, {40, 32}};
		for (const Case& c : cases)
		{
			EXPECT_EQ(JitStackHelper::shadowSpaceSize(c.pushed), c.shadow) << c.pushed;
			// With 8 bytes pushed, 8 + 32 = 40 and 40 % 16 = 8; with 16 pushed, 32 would give 48
			// and misalign, so it takes 40 and reaches 56.
			EXPECT_EQ((c.pushed + c.shadow) % 16, 8u) << c.pushed;
		}
	}

	TEST(JitStackHelper, ArgumentAndVolatileClassification)
	{
		// count is the number of arguments the callee takes: r8 carries the third, so it is an
		// argument register for 3 but not for 2.
		struct Case
		{
			JitReg reg;
			uint32_t count;
			bool isArg;
		};
		const Case cases[] = {{x86::r8, 2, false}, {x86::r8, 3, true}, {x86::rcx, 0, false}, {x86::rcx, 1, true}, {x86::r9, 4, true}, {x86::r10, 4, false}};
		for (const Case& c : cases)
			EXPECT_EQ(JitStackHelper::isFuncArg(c.reg, c.count), c.isArg) << c.reg.id() << " " << c.count;

		// The Windows set: rsi, rdi and xmm6 upwards are preserved by the callee, unlike under the
		// System V convention.
		for (const JitReg& r : {JitReg(x86::rbx), JitReg(x86::rbp), JitReg(x86::rsi), JitReg(x86::rdi), JitReg(x86::r12), JitReg(x86::r15), JitReg(x86::xmm6), JitReg(x86::xmm15)})
			EXPECT_TRUE(JitStackHelper::isNonVolatile(r)) << r.id();
		for (const JitReg& r : {JitReg(x86::rax), JitReg(x86::rcx), JitReg(x86::rdx), JitReg(x86::r8), JitReg(x86::r11), JitReg(x86::xmm0), JitReg(x86::xmm5)})
			EXPECT_FALSE(JitStackHelper::isNonVolatile(r)) << r.id();
	}

	// Serves as a call target where the emitted text is compared and the block is not run.
	DSP56K_MSABI void emptyCallee() noexcept {}

	// Cuts off the setup code. from is a listing size taken earlier, so it must not exceed the
	// present one.
	std::vector<std::string> callLines(EmitHarness& h, size_t from)
	{
		const auto all = h.listing();
		return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
	}

	TEST(JitStackHelper, CallShapes)
	{
		{
			EmitHarness h;
			const size_t n = h.listing().size();
			h.stack().call(&emptyCallee);
			const auto lines = callLines(h, n);
			ASSERT_EQ(lines.size(), 3u) << EmitHarness::join(lines);
			EXPECT_EQ(lines[0], "sub rsp, 40");
			// The operand depends on where the callee lives, so just the mnemonic is compared.
			EXPECT_EQ(lines[1].rfind("call ", 0), 0u);
			EXPECT_EQ(lines[2], "add rsp, 40");
			EXPECT_EQ(h.stack().callCount(), 1u);
		}
		{
			// rdx and r12 mapped: only rdx is caller-saved.
			EmitHarness h;
			h.pool().get(slotR(0), true, false);
			for (int i = 1; i < 5; ++i)
				h.pool().get(slotR(i), true, false);
			// Taken before the releases: the five lines expected below leave no room for code from
			// them, so releasing a slot mapped for reading must emit nothing.
			const size_t n = h.listing().size();
			h.pool().release(slotR(1));
			h.pool().release(slotR(2));
			h.pool().release(slotR(3));  // left: R0 in rdx, R4 in r12
			h.stack().call(&emptyCallee);
			const auto lines = callLines(h, n);
			ASSERT_EQ(lines.size(), 5u) << EmitHarness::join(lines);
			EXPECT_EQ(lines[0], "push rdx");
			// The push of rdx already supplies the odd 8 bytes, so 32 are enough here where the
			// bare call above took 40.
			EXPECT_EQ(lines[1], "sub rsp, 32");
			EXPECT_EQ(lines[3], "add rsp, 32");
			EXPECT_EQ(lines[4], "pop rdx");
		}
		{
			// r8 holds a DSP register and is the third argument: its argument
			// scope saves it, the call's scope does not save it again.
			EmitHarness h;
			h.pool().get(slotR(0), true, false);
			h.pool().get(slotR(1), true, false);  // r8
			const size_t n = h.listing().size();
			{
				PushedHostReg arg2(h.block(), 2);
				EXPECT_TRUE(arg2.pushed());
				h.stack().call(&emptyCallee);
			}
			// Listed after the inner scope has closed, because the end of arg2 is what emits the
			// final pop r8.
			const auto lines = callLines(h, n);
			EXPECT_EQ(EmitHarness::countPrefix(lines, "push r8"), 1u) << EmitHarness::join(lines);
			EXPECT_EQ(EmitHarness::countPrefix(lines, "pop r8"), 1u) << EmitHarness::join(lines);
			// R0 sits in rdx, which no argument scope covers here, so the call has to save it
			// itself.
			EXPECT_EQ(EmitHarness::countPrefix(lines, "push rdx"), 1u) << EmitHarness::join(lines);
			EXPECT_EQ(lines.back(), "pop r8");
		}
	}

	TEST(JitStackHelper, PopAllRestoresByPopsOrByLoadsAndOneAdd)
	{
		{
			EmitHarness h;
			h.stack().push(x86::rdx);
			h.stack().push(x86::r8);
			const size_t n = h.listing().size();
			h.stack().popAll();
			const auto lines = callLines(h, n);
			ASSERT_EQ(lines.size(), 2u);
			EXPECT_EQ(lines[0], "pop r8");
			EXPECT_EQ(lines[1], "pop rdx");
		}
		{
			EmitHarness h;
			h.stack().push(x86::rdx);
			h.stack().pushXmm(x86::xmm2);
			const size_t n = h.listing().size();
			h.stack().popAll();
			const auto lines = callLines(h, n);
			// The xmm save takes 16 bytes on top of the 8 for rdx: xmm2 lies at rsp, rdx at
			// rsp+16, and one add of 24 drops both. A movq brings back the low 64 bits.
			ASSERT_EQ(lines.size(), 3u) << EmitHarness::join(lines);
			EXPECT_EQ(lines[0], "mov rdx, qword ptr [rsp+16]");
			EXPECT_EQ(lines[1], "movq xmm2, qword ptr [rsp]");
			EXPECT_EQ(lines[2], "add rsp, 24");
			EXPECT_EQ(h.stack().pushedBytes(), 0u);
		}
	}

	TEST(JitStackHelper, PrologueSavesPadOneGpRegisterWhenTheBlockCalls)
	{
		EmitHarness h;
		h.a().nop();
		h.stack().setUsed(x86::rbx);
		h.stack().call(&emptyCallee);
		// The saves go in ahead of code that already exists, after the call has fixed its shadow
		// space. One push would move rsp by 8 and undo that alignment; a second push of the same
		// register makes it 16, and 16 + 40 is still 8 mod 16.
		h.stack().insertSaves(nullptr);
		const auto lines = h.listing();
		ASSERT_GE(lines.size(), 2u);
		EXPECT_EQ(lines[0], "push rbx");
		EXPECT_EQ(lines[1], "push rbx");
		EXPECT_EQ(h.stack().pushedBytes(), 16u);
		h.stack().popAll();
	}

	// --- Calls that run -----------------------------------------------------------

	struct ArgRecord
	{
		uint64_t value = 0;
		uint64_t marker = 0;
		// Counted so that a call left out or made twice shows up even when the values are right.
		int calls = 0;
	};

	DSP56K_MSABI void recordArgs(ArgRecord* rec, uint64_t value, uint64_t marker) noexcept
	{
		rec->value = value;
		rec->marker = marker;
		++rec->calls;
	}

	// What a generated callee saw and what the block held afterwards.
	struct CalleeProbe
	{
		// rspAtEntry is written by the callee, the other fields by the block once the call has
		// returned. Generated code reaches them through absolute addresses, so a probe must
		// outlive the run.
		uint64_t rspAtEntry = 0;
		uint64_t temps[3] = {};
		uint64_t xmm0 = 0, xmm1 = 0;
	};

	// A callee that records rsp and then destroys everything the Windows
	// convention lets it destroy, its shadow space included.
	MsAbiFunc<void> makeClobberingCallee(asmjit::JitRuntime& rt, CalleeProbe* probe)
	{
		return jittest::addCode<MsAbiFunc<void>>(rt, [probe](x86::Builder& a)
		{
			a.mov(x86::rax, reinterpret_cast<uint64_t>(&probe->rspAtEntry));
			a.mov(x86::qword_ptr(x86::rax), x86::rsp);
			a.mov(x86::rax, 0xDEADDEADDEADDEADull);
			// The return address is at rsp, so the shadow space is rsp+8 to rsp+39. A caller that
			// reserved less would lose its own pushed registers here.
			for (int i = 1; i <= 4; ++i)
				a.mov(x86::qword_ptr(x86::rsp, 8 * i), x86::rax);
			for (const auto& r : {x86::rcx, x86::rdx, x86::r8, x86::r9, x86::r10, x86::r11})
				a.mov(r, x86::rax);
			for (int i = 0; i < 6; ++i)
				a.movq(x86::xmm(i), x86::rax);
			a.ret();
		});
	}

	// Gives endings 1111, 2222 and 3333 for 0 to 2, so swapped temps are told apart, and the set
	// upper half exposes a save of 32 bits.
	constexpr uint64_t TempSentinel(int i) { return 0x7E3A000000000000ull | (0x1111ull * (i + 1)); }
	constexpr uint64_t Xmm0Sentinel = 0x0C0C0C0C0C0C0C0Cull;
	constexpr uint64_t Xmm1Sentinel = 0x1A1A1A1A1A1A1A1Aull;

	// Maps `live` written slots (R0.., then N0..) to known values; the
	// first ones spill once more than nine are live.
	void mapWritten(EmitHarness& h, DspRegs& model, int live)
	{
		for (int i = 0; i < live; ++i)
		{
			const DspRegSlot s = i < 8 ? slotR(i) : slotN(i - 8);
			const JitReg64 r = h.pool().get(s, false, true);
			// Stays within 24 bits and differs per slot: i = 12 gives 13 * $010203 = $0D1A27.
			const uint32_t v = 0x010203u * static_cast<uint32_t>(i + 1) & 0xFFFFFF;
			h.a().mov(r.r32(), v);
			(i < 8 ? model.r[i] : model.n[i - 8]) = v;
		}
	}

	TEST(JitNativeCall, TheValueArgumentFromEveryPoolRegisterArrivesAndEverythingLiveSurvives)
	{
		for (size_t source = 0; source < hostRegs::poolGps.size(); ++source)
		{
			EmitHarness h(static_cast<uint32_t>(source + 1));
			h.randomizeRegs();
			// Copied after randomizing, so the final comparison also covers registers the block
			// never touches.
			DspRegs model = h.regs();
			JitBlock& b = h.block();
			// 13 live slots: nine in GP registers, four in xmm2..xmm5.
			mapWritten(h, model, 13);
			const JitReg64 src = hostRegs::poolGps[source];
			DspRegSlot srcSlot = DspRegSlot::None;
			// Spilling decides which slot ends up in which register, so the owner of the source
			// register is looked up.
			for (int i = 0; i < 13; ++i)
			{
				const DspRegSlot s = i < 8 ? slotR(i) : slotN(i - 8);
				if (hostRegs::same(h.pool().gpOf(s), src))
					srcSlot = s;
			}
			ASSERT_NE(srcSlot, DspRegSlot::None) << source;
			for (uint32_t x = 2; x <= 5; ++x)
				EXPECT_TRUE(h.pool().isXmmInUse(x86::xmm(x))) << x;
			const uint32_t expectedValue = indexOf(srcSlot) < 8 ? model.r[indexOf(srcSlot)] : model.n[indexOf(srcSlot) - 8];

			TempGpReg t0(b), t1(b), t2(b);
			const TempGpReg* temps[] = {&t0, &t1, &t2};
			for (int i = 0; i < 3; ++i)
				h.a().mov(temps[i]->get(), TempSentinel(i));
			TempXmmReg tx(b);
			h.a().mov(x86::rax, Xmm1Sentinel);
			h.a().movq(tx.get(), x86::rax);
			h.a().mov(x86::rax, Xmm0Sentinel);
			h.a().movq(x86::xmm0, x86::rax);
			// xmm0 was written directly, not through a temp, so the helper has to be told that it
			// is live.
			h.stack().setUsed(x86::xmm0);

			ArgRecord rec;
			{
				PushedHostReg a0(b, 0), a1(b, 1), a2(b, 2);
				// The source is read first because it may be r8, which the next line overwrites.
				// If it is rdx, this is a move onto itself.
				h.a().mov(x86::rdx, src);
				h.a().mov(x86::r8, 0x4D4152u);
				h.a().mov(x86::rcx, reinterpret_cast<uint64_t>(&rec));
				h.stack().call(&recordArgs);
			}

			CalleeProbe probe;
			h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&probe));
			for (int i = 0; i < 3; ++i)
				h.a().mov(x86::qword_ptr(x86::rax, offsetof(CalleeProbe, temps) + 8 * i), temps[i]->get());
			h.a().movq(x86::qword_ptr(x86::rax, offsetof(CalleeProbe, xmm0)), x86::xmm0);
			h.a().movq(x86::qword_ptr(x86::rax, offsetof(CalleeProbe, xmm1)), tx.get());
			// Released after the stores above, since a free register may be handed out again.
			t0.release();
			t1.release();
			t2.release();
			tx.release();

			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(h.errors().errorCount(), 0u);
			h.run(f);
			EXPECT_EQ(rec.calls, 1) << source;
			EXPECT_EQ(rec.value, expectedValue) << "from " << source;
			EXPECT_EQ(rec.marker, 0x4D4152u) << source;
			for (int i = 0; i < 3; ++i)
				EXPECT_EQ(probe.temps[i], TempSentinel(i)) << source << " temp " << i;
			EXPECT_EQ(probe.xmm0, Xmm0Sentinel) << source;
			EXPECT_EQ(probe.xmm1, Xmm1Sentinel) << source;
			// Shows that finish wrote the mapped slots back and that the argument loads did not
			// leak into the slots living in rdx and r8.
			EXPECT_EQ(EmitHarness::diff(model, h.regs()), "") << "from " << source;
		}
	}

	TEST(JitNativeCall, TheCalleeSeesAnAlignedStackWithItsShadowSpace)
	{
		struct Case
		{
			int gpPushes;  // caller-saved pool registers live: rdx, r8, r9
			bool xmmPush;  // xmm0 in use
			bool temp;     // r10 held
		};
		std::vector<Case> cases;
		for (int g = 0; g <= 3; ++g)
			for (int x = 0; x < 2; ++x)
				for (int t = 0; t < 2; ++t)
					cases.push_back({g, x != 0, t != 0});

		for (const Case& c : cases)
		{
			// Gives the 16 cases distinct seeds, 0 to 15: three pushes with xmm0 and temp make 12
			// + 2 + 1.
			EmitHarness h(static_cast<uint32_t>(c.gpPushes * 4 + c.xmmPush * 2 + c.temp));
			h.randomizeRegs();
			DspRegs model = h.regs();
			CalleeProbe probe;
			// The probe's address is built into the callee, so the probe is declared first.
			auto callee = makeClobberingCallee(h.env().jit().blockRuntime(), &probe);
			ASSERT_NE(callee, nullptr);

			mapWritten(h, model, c.gpPushes);
			std::optional<TempGpReg> temp;
			if (c.temp)
			{
				temp.emplace(h.block());
				h.a().mov(temp->get(), TempSentinel(0));
			}
			if (c.xmmPush)
			{
				h.a().mov(x86::rax, Xmm0Sentinel);
				h.a().movq(x86::xmm0, x86::rax);
				h.stack().setUsed(x86::xmm0);
			}
			h.stack().call(callee);
			// Loaded after the call, as the callee fills rax with its junk pattern.
			h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&probe));
			if (c.temp)
			{
				h.a().mov(x86::qword_ptr(x86::rax, offsetof(CalleeProbe, temps)), temp->get());
				temp.reset();
			}
			if (c.xmmPush)
				h.a().movq(x86::qword_ptr(x86::rax, offsetof(CalleeProbe, xmm0)), x86::xmm0);

			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			h.run(f);
			const std::string name = std::to_string(c.gpPushes) + " gp, xmm " + std::to_string(c.xmmPush) + ", temp " + std::to_string(c.temp);
			// The call itself pushes 8 bytes onto an aligned stack. With rdx and r10 saved, the
			// block's own return address, 16 pushed, 40 of shadow space and this return address
			// come to 72, again 8 mod 16.
			EXPECT_EQ(probe.rspAtEntry % 16, 8u) << name;
			if (c.temp)
			{
				EXPECT_EQ(probe.temps[0], TempSentinel(0)) << name;
			}
			if (c.xmmPush)
			{
				EXPECT_EQ(probe.xmm0, Xmm0Sentinel) << name;
			}
			// The callee overwrote rdx, r8 and r9, so slots living there match the model only if
			// they were saved and restored around the call.
			EXPECT_EQ(EmitHarness::diff(model, h.regs()), "") << name;
		}
	}
}
