// Random register-pool traffic against a C++ model: reads (observed into a
// buffer at run time), writes, read-modify-writes, 48-bit reads, releases,
// locks, stores, native calls and pool temporaries, thousands of them in one
// block, with at least ten slots live so the spill homes are busy. The block
// runs through the trampoline and every observation and the final register
// block must match the model.

#include "JitEmitHarness.h"

#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitTempRegs.h"
#include "dsp/jit/JitDspRegAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <set>
#include <vector>

using namespace dsp56k;
namespace x86 = asmjit::x86;
using jittest::EmitHarness;

namespace
{
	struct Model
	{
		DspRegs regs;
		std::map<int32_t, uint64_t> temps;

		uint64_t value(DspRegSlot s) const
		{
			const int32_t i = indexOf(s);
			if (i < 8) return regs.r[i];
			if (i < 16) return regs.n[i - 8];
			if (i < 24) return regs.m[i - 16];
			if (isTempSlot(s)) return temps.at(i);
			if (i >= indexOf(DspRegSlot::ModuloMask0)) return regs.moduloMask[i - indexOf(DspRegSlot::ModuloMask0)];
			if (i >= indexOf(DspRegSlot::Modulo0)) return regs.modulo[i - indexOf(DspRegSlot::Modulo0)];
			switch (s)
			{
			case DspRegSlot::A: return static_cast<uint64_t>(regs.a);
			case DspRegSlot::B: return static_cast<uint64_t>(regs.b);
			case DspRegSlot::X: return regs.x;
			case DspRegSlot::Y: return regs.y;
			case DspRegSlot::X0: return regs.x & 0xFFFFFF;
			case DspRegSlot::X1: return (regs.x >> 24) & 0xFFFFFF;
			case DspRegSlot::Y0: return regs.y & 0xFFFFFF;
			case DspRegSlot::Y1: return (regs.y >> 24) & 0xFFFFFF;
			case DspRegSlot::PC: return regs.pc;
			case DspRegSlot::SR: return regs.sr;
			case DspRegSlot::LC: return regs.lc;
			case DspRegSlot::LA: return regs.la;
			default: return 0;
			}
		}

		void set(DspRegSlot s, uint64_t v)
		{
			const int32_t i = indexOf(s);
			const uint32_t w = static_cast<uint32_t>(v);
			if (i < 8) { regs.r[i] = w; return; }
			if (i < 16) { regs.n[i - 8] = w; return; }
			if (i < 24) { regs.m[i - 16] = w; return; }
			if (isTempSlot(s)) { temps[i] = v; return; }
			if (i >= indexOf(DspRegSlot::ModuloMask0)) { regs.moduloMask[i - indexOf(DspRegSlot::ModuloMask0)] = w; return; }
			if (i >= indexOf(DspRegSlot::Modulo0)) { regs.modulo[i - indexOf(DspRegSlot::Modulo0)] = w; return; }
			switch (s)
			{
			case DspRegSlot::A: regs.a = static_cast<int64_t>(v); break;
			case DspRegSlot::B: regs.b = static_cast<int64_t>(v); break;
			case DspRegSlot::X0: regs.x = (regs.x & ~0xFFFFFFull) | (v & 0xFFFFFF); break;
			case DspRegSlot::X1: regs.x = (regs.x & 0xFFFFFFull) | ((v & 0xFFFFFF) << 24); break;
			case DspRegSlot::Y0: regs.y = (regs.y & ~0xFFFFFFull) | (v & 0xFFFFFF); break;
			case DspRegSlot::Y1: regs.y = (regs.y & 0xFFFFFFull) | ((v & 0xFFFFFF) << 24); break;
			case DspRegSlot::PC: regs.pc = w; break;
			case DspRegSlot::SR: regs.sr = w; break;
			case DspRegSlot::LC: regs.lc = w; break;
			case DspRegSlot::LA: regs.la = w; break;
			default: break;
			}
		}
	};

	DSP56K_MSABI void clobberNothing() noexcept {}

	TEST(JitDspRegPoolRandom, TenThousandOperationsMatchTheModel)
	{
		constexpr int Ops = 10000;
		EmitHarness h(0x5EED);
		h.randomizeRegs();
		Model model{h.regs(), {}};
		DspRegPool& pool = h.pool();
		JitBlock& b = h.block();
		std::mt19937& rng = h.rng();

		// A callee that clobbers every caller-saved register.
		auto clobber = jittest::addCode<MsAbiFunc<void>>(h.env().jit().blockRuntime(), [](x86::Builder& a)
		{
			a.mov(x86::rax, 0xDEADDEADDEADDEADull);
			for (const auto& r : {x86::rcx, x86::rdx, x86::r8, x86::r9, x86::r10, x86::r11})
				a.mov(r, x86::rax);
			for (int i = 0; i < 6; ++i)
				a.movq(x86::xmm(i), x86::rax);
			a.ret();
		});
		ASSERT_NE(clobber, nullptr);

		std::vector<uint64_t> observed(Ops + 16, 0);
		std::vector<uint64_t> expected;
		std::vector<std::string> what;
		auto note = [&](int op, const char* text) { while (what.size() < expected.size()) what.push_back("op " + std::to_string(op) + ": " + text); };
		auto observe = [&](const JitReg64& r)
		{
			TempGpReg t(b);
			h.a().mov(t.get(), reinterpret_cast<uint64_t>(&observed[expected.size()]));
			h.a().mov(x86::qword_ptr(t.get()), r);
		};

		std::vector<DspRegSlot> dataSlots;
		for (int32_t i = 0; i < DspRegSlotCount; ++i)
		{
			const DspRegSlot s = slotOf(i);
			if (!isTempSlot(s) && s != DspRegSlot::AShadow && s != DspRegSlot::BShadow)
				dataSlots.push_back(s);
		}
		// At most two locked slots and two pool temporaries: with the four X/Y
		// halves written (never evicted) that leaves room for every request.
		std::vector<DspRegSlot> temps;
		std::set<DspRegSlot> locked;
		auto pick = [&](const std::vector<DspRegSlot>& v) { return v[rng() % v.size()]; };
		auto randomValue = [&](DspRegSlot s) -> uint64_t
		{
			if (s == DspRegSlot::A || s == DspRegSlot::B)
				return ((uint64_t(rng()) << 32) | rng()) & ~0xFFull;
			return rng() & 0xFFFFFF;
		};
		auto emitSet = [&](const JitReg64& r, DspRegSlot s, uint64_t v)
		{
			if (is64BitSlot(s))
				h.a().mov(r, v);
			else
				h.a().mov(r.r32(), static_cast<uint32_t>(v));
		};
		auto writable = [&](DspRegSlot s) { return !isPairSlot(s); };

		size_t maxLive = 0;
		int lastOp = -1;
		uint32_t lastKind = 0;
		struct Report
		{
			int& op;
			uint32_t& kind;
			DspRegPool& pool;
			~Report()
			{
				if (std::uncaught_exceptions())
					std::fprintf(stderr, "at op %d kind %u locked %llx written %llx\n", op, kind, (unsigned long long)pool.lockedSet(), (unsigned long long)pool.writtenSet());
			}
		} report{lastOp, lastKind, pool};
		for (int op = 0; op < Ops; ++op)
		{
			const uint32_t kind = rng() % 100;
			lastOp = op;
			lastKind = kind;
			if (kind < 30)
			{
				const DspRegSlot s = rng() % 8 == 0 && !temps.empty() ? pick(temps) : pick(dataSlots);
				if (isPairSlot(s) && pool.isLocked(s))
					continue;  // a locked pair may hold the value from before its halves changed
				observe(pool.get(s, true, false));
				expected.push_back(model.value(s));
				what.push_back("op " + std::to_string(op) + ": read slot " + std::to_string(indexOf(s)));
			}
			else if (kind < 55)
			{
				const DspRegSlot s = rng() % 8 == 0 && !temps.empty() ? pick(temps) : pick(dataSlots);
				if (!writable(s))
					continue;
				const uint64_t v = randomValue(s);
				emitSet(pool.get(s, false, true), s, v);
				model.set(s, v);
			}
			else if (kind < 70)
			{
				const DspRegSlot s = pick(dataSlots);
				if (!writable(s))
					continue;
				const JitReg64 r = pool.get(s, true, true);
				if (s == DspRegSlot::A || s == DspRegSlot::B)
				{
					const uint64_t k = (rng() & 0x7FFFFF) << 8;
					h.a().add(r, static_cast<int32_t>(k));
					model.set(s, model.value(s) + k);
				}
				else
				{
					const uint32_t k = rng() & 0xFFFFFF;
					h.a().xor_(r.r32(), k);
					model.set(s, model.value(s) ^ k);
				}
			}
			else if (kind < 78)
			{
				const bool y = rng() & 1;
				TempGpReg d(b);
				pool.getXY(d.get(), y);
				observe(d.get());
				expected.push_back(y ? model.regs.y : model.regs.x);
				note(op, y ? "getXY Y" : "getXY X");
			}
			else if (kind < 86)
			{
				pool.release(pick(dataSlots));
			}
			else if (kind < 89)
			{
				pool.storeDirty();
			}
			else if (kind < 90)
			{
				pool.releaseAll();
			}
			else if (kind < 95)
			{
				if (locked.size() < 2 && (rng() & 1))
				{
					const DspRegSlot s = pick(dataSlots);
					if (!pool.isLocked(s))
					{
						pool.get(s, true, false);
						pool.lock(s);
						locked.insert(s);
					}
				}
				else if (!locked.empty())
				{
					auto it = locked.begin();
					std::advance(it, rng() % locked.size());
					pool.unlock(*it);
					locked.erase(it);
				}
			}
			else if (kind < 97)
			{
				if (rng() & 1)
					h.stack().call(clobber);
				else
					h.stack().call(&clobberNothing);
			}
			else if (kind < 98)
			{
				// Locked while allocated, as a pool temporary holder keeps them:
				// a released temporary has nowhere to keep its value.
				if (temps.size() < 2 && (rng() & 1))
				{
					const DspRegSlot t = pool.allocTemp();
					const uint64_t v = randomValue(t);
					emitSet(pool.get(t, false, true), t, v);
					pool.lock(t);
					model.set(t, v);
					temps.push_back(t);
				}
				else if (!temps.empty())
				{
					const size_t i = rng() % temps.size();
					pool.unlock(temps[i]);
					pool.freeTemp(temps[i]);
					model.temps.erase(indexOf(temps[i]));
					temps.erase(temps.begin() + static_cast<std::ptrdiff_t>(i));
				}
			}
			else if (kind < 99)
			{
				// A parallel instruction: the move part writes the accumulator
				// (into its shadow), the arithmetic part still reads the old
				// value, other registers come and go in between, the epilog
				// commits.
				// Locked slots, temporaries and the four written halves may not
				// move: keep room for the shadow, the accumulator and one more.
				if (locked.size() + temps.size() > 2)
					continue;
				const uint32_t ab = rng() & 1;
				const DspRegSlot acc = slotAlu(ab);
				const uint64_t v = randomValue(acc);
				pool.setIsParallelOp(true, ab ? 0x38 : 0x7);
				{
					AluRegRef w(b, ab, rng() & 1, true);
					h.a().mov(w.get(), v);
				}
				// The arithmetic part reads the old value before or after the
				// other traffic, or not at all (then the epilog finds A unmapped
				// or wherever the traffic left it).
				const uint32_t readWhen = rng() % 3;
				auto readOld = [&]
				{
					AluRegRef r(b, ab, true, false);
					observe(r.get());
					expected.push_back(model.value(acc));
					note(op, "parallel: old accumulator");
				};
				if (readWhen == 0)
					readOld();
				const int between = static_cast<int>(rng() % 20);
				for (int k = 0; k < between; ++k)
				{
					const DspRegSlot s = slotOf(static_cast<int32_t>(rng() % 24));
					observe(pool.get(s, true, false));
					expected.push_back(model.value(s));
					note(op, "parallel: other read");
				}
				if (readWhen == 1)
					readOld();
				pool.parallelOpEpilog();
				pool.setIsParallelOp(false, 0x3F);
				model.set(acc, v);
			}
			else
			{
				// A 48-bit read, a half written and stored, another 48-bit read.
				const bool y = rng() & 1;
				const DspRegSlot half = y ? (rng() & 1 ? DspRegSlot::Y0 : DspRegSlot::Y1) : (rng() & 1 ? DspRegSlot::X0 : DspRegSlot::X1);
				{
					TempGpReg d(b);
					pool.getXY(d.get(), y);
					observe(d.get());
					expected.push_back(y ? model.regs.y : model.regs.x);
				}
				const uint64_t v = randomValue(half);
				emitSet(pool.get(half, false, true), half, v);
				model.set(half, v);
				pool.release(half);
				TempGpReg d(b);
				pool.getXY(d.get(), y);
				observe(d.get());
				expected.push_back(y ? model.regs.y : model.regs.x);
				note(op, "pair sequence");
			}

			size_t live = 0;
			for (int32_t i = 0; i < DspRegSlotCount; ++i)
				live += pool.isMapped(slotOf(i));
			maxLive = std::max(maxLive, live);
		}
		for (DspRegSlot s : locked)
			pool.unlock(s);
		for (DspRegSlot t : temps)
		{
			pool.unlock(t);
			pool.freeTemp(t);
		}

		EXPECT_GE(maxLive, 13u);
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(h.errors().errorCount(), 0u);
		h.run(f);

		size_t mismatches = 0;
		for (size_t i = 0; i < expected.size() && mismatches < 10; ++i)
		{
			if (observed[i] != expected[i])
			{
				++mismatches;
				ADD_FAILURE() << "observation " << i << " (" << (i < what.size() ? what[i] : std::string()) << "): expected " << std::hex << expected[i] << " actual " << observed[i];
			}
		}
		EXPECT_EQ(EmitHarness::diff(model.regs, h.regs()), "");
	}
}
