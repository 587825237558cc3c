// Host registers of generated code: the temporary pools and their holders,
// the stack helper and native calls, the DSP register pool with its spill
// homes and the X/Y pair cache. Code is emitted with the real APIs, run
// through the trampoline on a random register block and compared with a
// plain C++ model.

#include "JitEmitHarness.h"

#include "dsp/jit/JitAbi.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitHostRegs.h"
#include "dsp/jit/JitTempRegs.h"

#include "dsp/core/RegisterUsage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dsp56k;
namespace x86 = asmjit::x86;
using jittest::EmitHarness;

namespace
{
	// Checks the register allocators on three levels: which host register a request gets, which
	// instructions the request adds to the listing, and what the register block holds once the
	// code has run. Tests that run code copy the registers into a DspRegs model after
	// randomizeRegs, repeat each emitted change on that copy, then call finish and run and expect
	// diff to be empty. Pool state and listing are checked between requests, while code is still
	// being emitted. Expected names and spill homes follow from the order of requests, so one more
	// get or temporary in a test shifts those after it.
	std::string regName(const JitReg& r)
	{
		if (r.isXmm())
			return "xmm" + std::to_string(r.id());
		static const char* names[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
		return r.isGp() && r.id() < 16 ? names[r.id()] : "none";
	}

	// Wraps like the emitted and with 0xFFFFFF: 0xFFFFFF + 1 becomes 0, which keeps the model
	// right for a random start value at the top of the range.
	uint64_t mask24(uint64_t v) { return v & 0xFFFFFF; }

	// --- Temporaries ---------------------------------------------------------

	TEST(JitTempRegs, GpTemporariesComeOutInOrderAndAReleasedOneIsNext)
	{
		EmitHarness h;
		JitBlock& b = h.block();
		TempGpReg t0(b), t1(b), t2(b);
		EXPECT_EQ(regName(t0.get()), "r10");
		EXPECT_EQ(regName(t1.get()), "r14");
		EXPECT_EQ(regName(t2.get()), "r15");
		// All three registers are held here, so r14 is the only one the next holder can get.
		t1.release();
		EXPECT_FALSE(t1.isAcquired());
		EXPECT_FALSE(t1.get().isValid());
		TempGpReg t3(b);
		EXPECT_EQ(regName(t3.get()), "r14");
		EXPECT_TRUE(h.stack().isUsed(x86::r14));
	}

	TEST(JitTempRegs, RunningOutThrowsTheTextAndUnwindingGivesEverythingBack)
	{
		EmitHarness h;
		JitBlock& b = h.block();
		struct Case
		{
			const char* what;
			std::function<void()> exhaust;
		};
		// Each lambda asks for one more than the pool holds. The holders built before the throw
		// are destroyed by unwinding, and that is what returns their registers before the checks
		// below.
		const Case cases[] = {
			{"fourth GP", [&] { TempGpReg a(b), c(b), d(b), e(b); }},
			{"second XMM", [&] { TempXmmReg a(b), c(b); }},
			{"ninth pool temporary", [&] {
				 // allocTemp hands out bare slots without a holder, so unwinding would not return
				 // them. They are collected here and freed by hand before the exception goes on.
				 std::vector<DspRegSlot> slots;
				 try
				 {
					 for (int i = 0; i < 9; ++i)
						 slots.push_back(h.pool().allocTemp());
				 }
				 catch (...)
				 {
					 for (auto s : slots)
						 h.pool().freeTemp(s);
					 throw;
				 }
			 }},
		};
		for (const Case& c : cases)
		{
			try
			{
				c.exhaust();
				ADD_FAILURE() << c.what << ": no exception";
			}
			catch (const std::runtime_error& e)
			{
				EXPECT_STREQ(e.what(), "DSP JIT: no more temporary registers left") << c.what;
			}
			// Everything came back: the full set is available again.
			EXPECT_NO_THROW({
				TempGpReg a(b);
				TempGpReg c2(b);
				TempGpReg d(b);
			}) << c.what;
			EXPECT_NO_THROW({ TempXmmReg a(b); }) << c.what;
		}
	}

	TEST(JitTempRegs, ANonSpillableAcquireTakesASpillableHoldersRegister)
	{
		EmitHarness h;
		JitBlock& b = h.block();
		// The last argument makes s spillable, and as the first holder it gets r10. n1 and n2 take
		// r14 and r15, which leaves s as the only holder n3 can take from.
		TempGpReg s(b, true, true);
		TempGpReg n1(b), n2(b);
		TempGpReg n3(b);  // the pool is empty: s loses its register
		EXPECT_FALSE(s.isAcquired());
		EXPECT_FALSE(s.get().isValid());
		EXPECT_EQ(regName(n3.get()), "r10");
		// A spillable request on an empty pool cannot spill anybody.
		EXPECT_THROW(TempGpReg(b, true, true), std::runtime_error);
	}

	TEST(JitTempRegs, MovedHoldersGiveBackOnce)
	{
		EmitHarness h;
		JitBlock& b = h.block();
		{
			TempGpReg a(b);
			TempGpReg c(std::move(a));
			EXPECT_FALSE(a.isAcquired());
			EXPECT_EQ(regName(c.get()), "r10");
			// c still holds r10, so d starts on r14. The assignment must return that r14 before
			// taking over r10, otherwise e could not get it.
			TempGpReg d(b);
			d = std::move(c);  // d's r14 goes back, it takes r10
			EXPECT_EQ(regName(d.get()), "r10");
			TempGpReg e(b);
			EXPECT_EQ(regName(e.get()), "r14");
		}
		// All holders of the inner scope are gone, so three requests must see the initial order
		// again, with r10 first and r15 third.
		TempGpReg x(b), y(b), z(b);
		EXPECT_EQ(regName(x.get()), "r10");
		EXPECT_EQ(regName(z.get()), "r15");
	}

	TEST(JitTempRegs, AReusedCompileContextStartsFromTheInitialState)
	{
		EmitHarness h;
		{
			// A compile abandoned half way: slots mapped, a temporary spilled
			// into the pool's list, registers pushed.
			for (int i = 0; i < 12; ++i)
				h.pool().get(i < 8 ? slotR(i) : slotN(i - 8), true, true);
			// Twelve slots were requested from nine pool registers, so evictions have already
			// happened when this temporary slot is taken. Neither it nor the push below is undone
			// before begin().
			h.pool().allocTemp();
			h.stack().push(x86::rdx);
			TempGpReg t(h.block(), true, true);
		}
		h.begin();  // the Jit hands the same context out again
		EXPECT_EQ(h.stack().pushedBytes(), 0u);
		EXPECT_EQ(h.pool().writtenSet(), 0u);
		// R5 was mapped in the abandoned compile as well. Getting rdx, the first register of the
		// pool order, shows that no old mapping survived.
		EXPECT_EQ(regName(h.pool().get(slotR(5), true, false)), "rdx");
		EXPECT_EQ(indexOf(h.pool().allocTemp()), 45);
		TempGpReg a(h.block()), b(h.block()), c(h.block());
		EXPECT_EQ(regName(a.get()), "r10");
		EXPECT_EQ(regName(c.get()), "r15");
		TempXmmReg x(h.block());
		EXPECT_EQ(regName(x.get()), "xmm1");
	}

	// --- Register pool: allocation, eviction, temporaries ----------------------

	TEST(JitDspRegPool, NineSlotsGetThePoolRegistersInOrderAndTheTenthSpillsTheOldest)
	{
		EmitHarness h(7);
		h.randomizeRegs();
		DspRegs model = h.regs();
		DspRegPool& pool = h.pool();

		// The order in which an empty pool gives out its registers. Other tests rely on it: the
		// first slot requested is in rdx and the second in r8.
		const char* expected[] = {"rdx", "r8", "r9", "r11", "r12", "r13", "rsi", "rbp", "rdi"};
		for (int i = 0; i < 9; ++i)
			EXPECT_EQ(regName(pool.get(i < 8 ? slotR(i) : slotN(0), true, false)), expected[i]) << i;

		const size_t before = h.listing().size();
		// N1 is requested for writing only, so there is no load, and the eviction of R0 must be
		// the single new line.
		const JitReg64 r = pool.get(slotN(1), false, true);  // the tenth: R0 goes to xmm2
		EXPECT_EQ(regName(r), "rdx");
		const auto afterEvict = h.listing();
		ASSERT_EQ(afterEvict.size(), before + 1) << EmitHarness::join(afterEvict);
		EXPECT_EQ(afterEvict.back(), "movq xmm2, rdx");
		EXPECT_TRUE(pool.isMappedXmm(slotR(0)));
		// A write to the 32-bit register clears the upper half of the 64-bit one, so the whole
		// register holds the 24-bit value.
		h.a().mov(r.r32(), 0x123456);
		model.n[1] = 0x123456;

		// Reading R0 back: one movq out of its spill home (and R1 spilled for it).
		const size_t before2 = h.listing().size();
		const JitReg64 r0 = pool.get(slotR(0), true, true);
		const auto back = h.listing();
		// The prefix has the general register as destination, so it counts the reload only. A
		// spill has the xmm register first and does not match.
		EXPECT_EQ(EmitHarness::countPrefix({back.begin() + before2, back.end()}, "movq " + regName(r0) + ", xmm"), 1u) << EmitHarness::join(back);
		h.a().add(r0.r32(), 1);
		// The add can carry into bit 24. Without this mask the stored value would differ from
		// mask24 in the model when R0 starts at 0xFFFFFF.
		h.a().and_(r0.r32(), 0xFFFFFF);
		model.r[0] = mask24(model.r[0] + 1);

		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(h.errors().errorCount(), 0u);
		h.run(f);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	// Knowing what the block's instructions use, the pool frees the register
	// needed last: straight to the register block when the block is done with
	// it or it is unchanged, into a spill home otherwise. Nine slots fill the
	// pool; the tenth (N1) takes a register.
	TEST(JitDspRegPool, WithTheBlocksRegistersAheadTheOneNeededLastGoes)
	{
		auto bitR = [](uint32_t n) { return registerMask(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::R0) + static_cast<int32_t>(n))); };
		const uint64_t bitN0 = registerMask(RegisterId::N0), bitN1 = registerMask(RegisterId::N1);
		struct Case
		{
			const char* name;
			bool halves;             // X0 and X1 in place of R6 and R7, both written
			uint32_t writtenR;       // R register written before the tenth
			// Entry 0 is the set used by the current instruction, entry 1 that of the next one.
			// The pool gets a pointer to this vector, so it has to outlive the emitting.
			std::vector<uint64_t> ahead;  // from the current instruction on
			const char* expectedLine;     // what freeing a register emits
		};
		const uint64_t allR = 0xFF;
		// Turns a set of R numbers into a register mask: 0x20 gives the bit of R5, and allR &
		// ~0x08 gives all R registers but R3.
		auto rs = [&](uint64_t which)
		{
			uint64_t m = 0;
			for (uint32_t i = 0; i < 8; ++i)
				if (which & (1u << i))
					m |= bitR(i);
			return m;
		};
		// Each case leaves one candidate out of entry 0. R3 is missing from the first list and no
		// later one names it, so its value goes to the register block. R5 in the second is named
		// again by entry 1, so it moves to xmm2. In the third R5 is unchanged and can be reloaded,
		// so nothing is emitted. The last list names only R0 to R5, N0 and N1, which leaves X0 and
		// X1 to go.
		const Case cases[] = {
		    {"written, not needed again: stored", false, 3, {rs(allR & ~0x08) | bitN0 | bitN1}, "mov dword ptr [rbx+"},
		    {"written, needed last: spilled", false, 5, {rs(allR & ~0x20) | bitN0 | bitN1, rs(0x20)}, "movq xmm2, "},
		    {"unchanged, needed last: dropped", false, 0, {rs(allR & ~0x20) | bitN0 | bitN1, rs(0x20)}, nullptr},
		    {"written halves not needed again: stored as the pair", true, 0, {rs(0x3F) | bitN0 | bitN1}, "rorx "},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			EmitHarness h(11);
			h.randomizeRegs();
			DspRegs model = h.regs();
			DspRegPool& pool = h.pool();
			pool.setRegistersAhead(&c.ahead, 0);
			// Six R registers plus X0 and X1, or eight R registers, make eight slots. N0 below is
			// the ninth in both variants and fills the pool.
			for (uint32_t i = 0; i < (c.halves ? 6u : 8u); ++i)
			{
				const JitReg64 r = pool.get(slotR(i), true, i == c.writtenR);
				if (i == c.writtenR)
				{
					h.a().xor_(r.r32(), 0x0F0F0F);
					model.r[i] ^= 0x0F0F0F;
				}
			}
			if (c.halves)
			{
				h.a().mov(pool.get(DspRegSlot::X0, false, true).r32(), 0x123456);
				h.a().mov(pool.get(DspRegSlot::X1, false, true).r32(), 0x654321);
				// X1 is the upper half of the container, so the two writes give 0x654321123456.
				model.x = (uint64_t(0x654321) << 24) | 0x123456;
			}
			pool.get(slotN(0), true, false);
			const size_t before = h.listing().size();
			const JitReg64 n1 = pool.get(slotN(1), false, true);
			const auto all = h.listing();
			// Only the lines added by the request for N1. N1 is written without being read, so
			// they all come from freeing a register.
			const std::vector<std::string> freeing(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
			if (c.expectedLine)
				EXPECT_EQ(EmitHarness::countPrefix(freeing, c.expectedLine), 1u) << EmitHarness::join(freeing);
			else
				EXPECT_TRUE(freeing.empty()) << EmitHarness::join(freeing);
			// A movq may appear only in the case that expects a spill. The stored, dropped and
			// paired cases must not touch a spill home, and the null line counts as an empty
			// string here.
			EXPECT_EQ(EmitHarness::countPrefix(freeing, "movq"), std::string(c.expectedLine ? c.expectedLine : "").rfind("movq", 0) == 0 ? 1u : 0u)
			    << EmitHarness::join(freeing);
			h.a().mov(n1.r32(), 0x42);
			model.n[1] = 0x42;
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			h.run(f);
			EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
		}
	}

	TEST(JitDspRegPool, LoadsOnceStoresOnceAndOnlyWhatWasWritten)
	{
		EmitHarness h(3);
		h.randomizeRegs();
		DspRegs model = h.regs();
		DspRegPool& pool = h.pool();

		pool.get(slotR(3), true, false);
		pool.get(slotR(3), true, false);
		const JitReg64 r4 = pool.get(slotR(4), false, true);
		h.a().mov(r4.r32(), 0xABCDEF);
		model.r[4] = 0xABCDEF;
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		// The store of R4 is emitted while finishing, so the counts need the finished listing and
		// not the one taken during emitting.
		const auto lines = h.finishedListing();
		// R3 is requested first and so lives in rdx. Two reads of it must leave a single load.
		EXPECT_EQ(EmitHarness::countPrefix(lines, "mov edx, dword ptr [rbx+"), 1u) << EmitHarness::join(lines);  // R3 loaded once
		EXPECT_EQ(EmitHarness::countPrefix(lines, "mov dword ptr [rbx+"), 1u) << EmitHarness::join(lines);       // only R4 stored
		EXPECT_EQ(EmitHarness::countPrefix(lines, "mov r8d, dword"), 0u) << EmitHarness::join(lines);           // write-only: no load
		h.run(f);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	// A block starts with PC set to the next address as a pending constant: no
	// host register until something reads it, stored as an immediate where it
	// is released or the dirty registers are stored, dropped by a write.
	TEST(JitDspRegPool, APendingPcTakesNoRegisterUntilItIsRead)
	{
		// The listing prints immediates in decimal, so the store searched for below ends in 837.
		constexpr uint32_t Next = 0x000345;
		enum class Then { Nothing, Write, Read, Release, StoreDirtyThenWrite };
		struct Case
		{
			const char* name;
			Then then;
			uint32_t pc;           // PC afterwards
			size_t immediateStores;  // of the constant
		};
		const Case cases[] = {
		    {"untouched: stored at the end", Then::Nothing, Next, 1},
		    {"written: the constant is never stored", Then::Write, 0x00ABCD, 0},
		    {"read: into a register, stored from it", Then::Read, Next, 0},
		    {"released: stored there", Then::Release, Next, 1},
		    {"dirty registers stored, then written", Then::StoreDirtyThenWrite, 0x00ABCD, 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			EmitHarness h(9);
			h.randomizeRegs();
			DspRegs model = h.regs();
			DspRegPool& pool = h.pool();
			pool.setPendingPC(Next);
			EXPECT_FALSE(pool.isMapped(DspRegSlot::PC));
			// The constant counts as written although no register holds it, because the register
			// block does not have the value yet.
			EXPECT_TRUE(pool.isWritten(DspRegSlot::PC));
			switch (c.then)
			{
			case Then::Nothing: break;
			case Then::Write: h.a().mov(pool.get(DspRegSlot::PC, false, true).r32(), 0xABCD); break;
			case Then::Read:
			{
				// Requested for reading only, yet PC must still reach the register block: the
				// register now carries the pending value, and the final store comes from it
				// instead of an immediate.
				const JitReg64 pc = pool.get(DspRegSlot::PC, true, false);
				// Copying PC into R0 makes the value that the read delivered visible in the
				// register block after the run.
				h.a().mov(pool.get(slotR(0), false, true).r32(), pc.r32());
				model.r[0] = Next;
				break;
			}
			case Then::Release: EXPECT_TRUE(pool.release(DspRegSlot::PC)); break;
			case Then::StoreDirtyThenWrite:
				// This stores the constant once as an immediate. The write that follows replaces
				// the value, so the final PC is 0xABCD while the listing still holds one immediate
				// store.
				pool.storeDirty();
				h.a().mov(pool.get(DspRegSlot::PC, false, true).r32(), 0xABCD);
				break;
			}
			model.pc = c.pc;
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			const auto lines = h.finishedListing();
			EXPECT_EQ(EmitHarness::countPrefix(lines, "mov dword ptr [rbx+" + std::to_string(offsetof(DspRegs, pc)) + "], " + std::to_string(Next)),
			          c.immediateStores)
			    << EmitHarness::join(lines);
			h.run(f);
			EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
		}
	}

	TEST(JitDspRegPool, ASpilledSlotThatIsNextOnlyWrittenLosesItsSpill)
	{
		EmitHarness h(5);
		h.randomizeRegs();
		DspRegs model = h.regs();
		DspRegPool& pool = h.pool();
		for (int i = 0; i < 8; ++i)
			pool.get(slotR(i), true, false);
		pool.get(slotN(0), true, false);
		pool.get(slotN(1), true, false);  // spills R0 into xmm2
		ASSERT_EQ(EmitHarness::countPrefix(h.listing(), "movq xmm2"), 1u);
		// The eviction has already been emitted, so the count going from one to zero means that
		// the movq is taken out of the code again. The register freed for R0 does not go to xmm2
		// either.
		const JitReg64 r0 = pool.get(slotR(0), false, true);  // the spilled value is dead
		EXPECT_EQ(EmitHarness::countPrefix(h.listing(), "movq xmm2"), 0u) << EmitHarness::join(h.listing());
		h.a().mov(r0.r32(), 0x777);
		model.r[0] = 0x777;
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	TEST(JitDspRegPool, AWrittenSlotReleasedWhileSpilledIsStoredAtTheSpillPoint)
	{
		EmitHarness h(6);
		h.randomizeRegs();
		DspRegs model = h.regs();
		DspRegPool& pool = h.pool();
		const JitReg64 r0 = pool.get(slotR(0), true, true);
		h.a().xor_(r0.r32(), 0x5A5A5A);
		model.r[0] ^= 0x5A5A5A;
		for (int i = 1; i < 8; ++i)
			pool.get(slotR(i), true, false);
		pool.get(slotN(0), true, false);
		const JitReg64 n1 = pool.get(slotN(1), false, true);  // spills R0 from rdx; N1 reuses rdx
		h.a().mov(n1.r32(), 0x10);
		model.n[1] = 0x10;
		// By now rdx carries N1, so a store of R0 from rdx is right only at the place where the
		// spill was emitted. The movq there has to give way to that store, and the listing must no
		// longer show it.
		EXPECT_TRUE(pool.release(slotR(0)));
		const auto lines = h.listing();
		EXPECT_EQ(EmitHarness::countPrefix(lines, "movq xmm2"), 0u) << EmitHarness::join(lines);
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	TEST(JitDspRegPool, PoolTemporariesAreTheLastSlotsFirst)
	{
		EmitHarness h;
		DspRegPool& pool = h.pool();
		EXPECT_EQ(indexOf(pool.allocTemp()), 45);
		EXPECT_EQ(indexOf(pool.allocTemp()), 44);
		// Slot 45 stays taken, so the freed 44 is again the highest free slot and comes out before
		// 43.
		pool.freeTemp(slotOf(44));
		EXPECT_EQ(indexOf(pool.allocTemp()), 44);

		PoolTempReg t(h.block());
		EXPECT_EQ(t.slot(), 43);
		EXPECT_TRUE(pool.isLocked(slotOf(43)));
		// The slots taken above with allocTemp alone did not use up a host register, so this
		// temporary still gets the first one of the pool.
		EXPECT_EQ(regName(t.get()), "rdx");
		t.release();
		EXPECT_FALSE(pool.isLocked(slotOf(43)));
		EXPECT_FALSE(pool.isMapped(slotOf(43)));
	}

	TEST(JitDspRegPool, NoFreeableRegisterThrowsInsteadOfHandingOutNone)
	{
		EmitHarness h;
		DspRegPool& pool = h.pool();
		for (int i = 0; i < 9; ++i)
		{
			pool.get(i < 8 ? slotR(i) : slotN(0), true, false);
			// A lock keeps a slot from being evicted. With all nine registers locked, the tenth
			// request finds no candidate and has to throw.
			pool.lock(i < 8 ? slotR(i) : slotN(0));
		}
		try
		{
			pool.get(slotN(1), true, false);
			ADD_FAILURE() << "no exception";
		}
		catch (const std::runtime_error& e)
		{
			EXPECT_STREQ(e.what(), "DSP JIT: no more temporary registers left");
		}
		EXPECT_FALSE(pool.release(slotR(0)));  // locked: refused
		// A refused release must not leave a store behind, so the listing has to keep its length.
		const size_t n = h.listing().size();
		EXPECT_FALSE(pool.release(slotR(1)));
		EXPECT_EQ(h.listing().size(), n);
		for (int i = 0; i < 8; ++i)
			pool.unlock(slotR(i));
		pool.unlock(slotN(0));
	}

	TEST(JitDspRegPool, DspRegRefOnASlotLockedByAnotherHolderLeavesTheLock)
	{
		EmitHarness h;
		DspRegPool& pool = h.pool();
		{
			DspRegRef outer(h.block(), slotR(2), true, false);
			EXPECT_TRUE(pool.isLocked(slotR(2)));
			{
				// The slot is locked by outer already, so inner must not unlock it when it goes.
				// Otherwise the register could be evicted while outer still uses it.
				DspRegRef inner(h.block(), slotR(2), true, true);
				EXPECT_TRUE(pool.isWritten(slotR(2)));
			}
			EXPECT_TRUE(pool.isLocked(slotR(2)));
		}
		EXPECT_FALSE(pool.isLocked(slotR(2)));
	}

	TEST(JitDspRegPool, LockRegsMapsPairsOnlyWithBothHalves)
	{
		struct Case
		{
			uint64_t read;
			bool x0, x1, x;
		};
		const uint64_t bX0 = 1ull << 6, bX1 = 1ull << 7;
		const Case cases[] = {{bX0, true, false, false}, {bX1, false, true, false}, {bX0 | bX1, true, true, true}};
		for (const Case& c : cases)
		{
			EmitHarness h;
			DspRegPool& pool = h.pool();
			// The return value says what this call locked, and unlockRegs needs it to undo just
			// that. With X0 alone, 1 << 6, the pair X must stay unmapped, since half of it was not
			// asked for.
			const auto locked = pool.lockRegs(c.read, 0);
			EXPECT_EQ(pool.isMapped(DspRegSlot::X0), c.x0);
			EXPECT_EQ(pool.isMapped(DspRegSlot::X1), c.x1);
			EXPECT_EQ(pool.isMapped(DspRegSlot::X), c.x);
			EXPECT_EQ(pool.isLocked(DspRegSlot::X), c.x);
			pool.unlockRegs(locked);
		}
	}

	TEST(JitDspRegPool, AParallelMoveWritesTheShadowAndTheEpilogCommitsIt)
	{
		EmitHarness h(11);
		h.randomizeRegs();
		DspRegs model = h.regs();
		// Taken before the run, because the generated code replaces A in the register block.
		const int64_t oldA = h.regs().a;
		uint64_t observed = 0;
		DspRegPool& pool = h.pool();

		pool.setIsParallelOp(true, 0x7);  // the arithmetic part uses A
		{
			// Move part: A := 0x1234560000 (written, through the shadow).
			AluRegRef w(h.block(), 0, false, true);
			h.a().mov(w.get(), 0x123456ull << 32);
		}
		{
			// Arithmetic part reads the old A.
			AluRegRef r(h.block(), 0, true, false);
			// The address goes into the code as an immediate, so observed has to be alive when the
			// code runs. rax is not one of the registers that the pool or the temporaries hand out
			// in these tests.
			h.a().mov(x86::rax, reinterpret_cast<uint64_t>(&observed));
			h.a().mov(x86::qword_ptr(x86::rax), r.get());
		}
		// Commits the shadow to A while the parallel mode is still on. The emitted read of A comes
		// before this point, so it sees the old value although the move was emitted first.
		pool.parallelOpEpilog();
		pool.setIsParallelOp(false, 0x3F);
		EXPECT_TRUE(pool.isWritten(DspRegSlot::A));
		model.a = static_cast<int64_t>(0x123456ull << 32);

		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(observed, static_cast<uint64_t>(oldA));
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	TEST(JitDspRegPool, ReadAndWriteThroughTheShadowCopiesTheAccumulatorOnce)
	{
		EmitHarness h(12);
		h.randomizeRegs();
		DspRegs model = h.regs();
		DspRegPool& pool = h.pool();
		pool.setIsParallelOp(true, 0x38);
		for (int i = 0; i < 2; ++i)
		{
			AluRegRef rw(h.block(), 1, true, true);
			h.a().add(rw.get(), 0x100);
		}
		// Taken before the epilog, so that the move which commits the shadow is not counted as a
		// copy.
		const auto lines = h.listing();
		pool.parallelOpEpilog();
		pool.setIsParallelOp(false, 0x3F);
		// One copy of B into the shadow, then both adds on the shadow.
		size_t copies = 0;
		// Counts moves into a 64-bit register that have no memory operand. Loads carry dword or
		// qword in their text, and the adds start with another mnemonic.
		for (const auto& l : lines)
			copies += l.rfind("mov r", 0) == 0 && l.find("dword") == std::string::npos && l.find("qword") == std::string::npos;
		EXPECT_EQ(copies, 1u) << EmitHarness::join(lines);
		model.b += 0x200;
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		EXPECT_EQ(EmitHarness::diff(model, h.regs()), "");
	}

	// --- X and Y pair cache ------------------------------------------------------

	// Each case writes halves and reads the pair in some order; the model
	// says what every 48-bit read must see and what the container ends with.
	TEST(JitXyPairCache, EveryPairReadSeesTheCurrentHalves)
	{
		enum Op { ReadPair, WriteLow, WriteHigh, ReleaseLow, ReleaseHigh, ReadLow, ReadHigh, StoreDirty, GetPairSlot, LockPair, UnlockPair };
		struct Case
		{
			const char* name;
			std::vector<Op> ops;
		};
		const Case cases[] = {
			{"write both, end", {WriteLow, WriteHigh}},
			{"write low keeps high", {WriteLow}},
			{"write high keeps low", {WriteHigh}},
			{"pair read, half written, half stored, pair read", {ReadPair, WriteLow, ReleaseLow, ReadPair}},
			{"pair read, high written and stored, pair read", {ReadPair, WriteHigh, ReleaseHigh, ReadPair}},
			{"halves mapped clean, pair read", {ReadLow, ReadHigh, ReadPair}},
			{"half written, pair read, written again, pair read", {WriteLow, ReadPair, WriteLow, ReadPair, ReleaseLow, ReadPair}},
			{"both written, release one, pair read", {WriteLow, WriteHigh, ReleaseLow, ReadPair, ReleaseHigh, ReadPair}},
			{"store dirty between", {WriteHigh, StoreDirty, ReadPair, WriteLow, StoreDirty, ReadPair}},
			{"pair slot read directly after writes", {WriteLow, WriteHigh, GetPairSlot, ReleaseLow, GetPairSlot}},
			{"locked pair, half written, pair read", {LockPair, WriteLow, ReadPair, UnlockPair, ReleaseLow, ReadPair}},
			{"read halves after a pair read", {ReadPair, ReadLow, ReadHigh, WriteHigh, ReadLow, ReadPair}},
		};
		for (int y = 0; y < 2; ++y)
		{
			for (const Case& c : cases)
			{
				EmitHarness h(static_cast<uint32_t>(100 + y));
				h.randomizeRegs();
				DspRegs model = h.regs();
				DspRegPool& pool = h.pool();
				const DspRegSlot lo = y ? DspRegSlot::Y0 : DspRegSlot::X0;
				const DspRegSlot hi = y ? DspRegSlot::Y1 : DspRegSlot::X1;
				const DspRegSlot pair = y ? DspRegSlot::Y : DspRegSlot::X;
				uint64_t& container = y ? model.y : model.x;
				// The two halves are tracked apart, as the operations change them one at a time.
				// The container is put together again only after the last operation.
				uint64_t low = container & 0xFFFFFF, high = (container >> 24) & 0xFFFFFF;
				std::vector<uint64_t> expected;
				// Static storage gives the generated code a fixed address to write to. It is
				// shared by all cases, so it is cleared for each of them.
				static uint64_t observed[32];
				std::fill(std::begin(observed), std::end(observed), 0);
				// Steps by 0x10101 after each write, so 0x100001 is followed by 0x110102 and a
				// stale half cannot pass for the current one.
				uint32_t value = 0x100001;
				// Uses expected.size() as the index of the result, so it has to be called before
				// the matching push_back. Calling it afterwards would shift each observed value by
				// one.
				auto observe = [&](const JitReg64& r)
				{
					TempGpReg t(h.block());
					h.a().mov(t.get(), reinterpret_cast<uint64_t>(&observed[expected.size()]));
					h.a().mov(x86::qword_ptr(t.get()), r);
				};
				for (Op op : c.ops)
				{
					switch (op)
					{
					// getXY puts the pair into a register of the caller, whereas GetPairSlot below
					// maps the pair slot itself. Both have to give the same 48 bits.
					case ReadPair: { TempGpReg d(h.block()); pool.getXY(d.get(), y); observe(d.get()); expected.push_back((high << 24) | low); break; }
					case WriteLow: { const auto r = pool.get(lo, false, true); h.a().mov(r.r32(), value); low = value; value += 0x10101; break; }
					case WriteHigh: { const auto r = pool.get(hi, false, true); h.a().mov(r.r32(), value); high = value; value += 0x10101; break; }
					case ReleaseLow: pool.release(lo); break;
					case ReleaseHigh: pool.release(hi); break;
					case ReadLow: { const auto r = pool.get(lo, true, false); observe(r); expected.push_back(low); break; }
					case ReadHigh: { const auto r = pool.get(hi, true, false); observe(r); expected.push_back(high); break; }
					case StoreDirty: pool.storeDirty(); break;
					case GetPairSlot: { const auto r = pool.get(pair, true, false); observe(r); expected.push_back((high << 24) | low); break; }
					// While locked, the pair cannot give up its register when a half is written.
					// The pair read that follows must not return the old content of that register.
					case LockPair: pool.get(pair, true, false); pool.lock(pair); break;
					case UnlockPair: pool.unlock(pair); break;
					}
				}
				container = (high << 24) | low;
				auto f = h.finish();
				ASSERT_NE(f, nullptr) << c.name;
				EXPECT_EQ(h.errors().errorCount(), 0u);
				h.run(f);
				// The observed values exist only after the run, so the reads are compared here and
				// not where they were emitted.
				for (size_t i = 0; i < expected.size(); ++i)
					EXPECT_EQ(observed[i], expected[i]) << c.name << (y ? " (Y)" : " (X)") << " read " << i << "\n" << EmitHarness::join(h.finishedListing());
				EXPECT_EQ(EmitHarness::diff(model, h.regs()), "") << c.name << (y ? " (Y)" : " (X)");
			}
		}
	}

	TEST(JitXyPairCache, PairFromCleanHalvesMapsNothingAndReleasingBothWrittenStoresOnce)
	{
		EmitHarness h(21);
		DspRegPool& pool = h.pool();
		pool.get(DspRegSlot::X0, true, false);
		pool.get(DspRegSlot::X1, true, false);
		TempGpReg d(h.block());
		pool.getXY(d.get(), false);
		EXPECT_FALSE(pool.isMapped(DspRegSlot::X));

		pool.get(DspRegSlot::Y0, false, true);
		pool.get(DspRegSlot::Y1, false, true);
		const size_t n = h.listing().size();
		// Both halves of Y are written, so releasing one stores the whole pair with a single
		// 64-bit move. Y1 is then clean, and its own release below must emit nothing.
		pool.release(DspRegSlot::Y0);
		const auto afterFirst = h.listing();
		EXPECT_EQ(EmitHarness::countPrefix({afterFirst.begin() + n, afterFirst.end()}, "mov qword ptr [rbx+8]"), 1u) << EmitHarness::join(afterFirst);
		pool.release(DspRegSlot::Y1);
		EXPECT_EQ(h.listing().size(), afterFirst.size());  // nothing left to store
	}
}
