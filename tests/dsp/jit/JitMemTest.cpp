// DSP memory and peripheral access emission, in host-mapped and in flat
// mode: constant and run-time addresses, area bounds, the bridge to P, the L
// forms, peripheral reads and writes and the peripheral catch-up test.

#include "JitEmitHarness.h"

#include "support/LowAddressWindow.h"

#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitMem.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace dsp56k;
namespace x86 = asmjit::x86;
using jittest::EmitHarness;

namespace
{
	// The area's index plus one goes into bits 20 and up, the low 20 address bits below it: index
	// 0 at $1234 gives $101234, index 2 gives $301234. No marker is 0, so a word read from memory
	// can't be mistaken for the 0 an out-of-range read gives.
	TWord marker(EMemArea area, TWord address) { return ((static_cast<TWord>(area) + 1) << 20 | (address & 0xFFFFF)) & 0xFFFFFF; }

	// Every word of every area gets its own value.
	void fillMemory(Memory& mem)
	{
		// The areas are filled in index order, so where they share words (X:$20000 is also
		// P:$20000) the area filled last leaves its marker. Expectations for shared addresses
		// therefore come from memory.get, not from marker().
		for (int a = 0; a < 3; ++a)
			for (TWord i = 0; i < mem.size(static_cast<EMemArea>(a)); ++i)
				mem.set(static_cast<EMemArea>(a), i, marker(static_cast<EMemArea>(a), i));
	}

	// Concatenates the areas in index order, so with $40000 words in each an entry's index is area
	// * $40000 + address. The write test below takes addresses back out of the index on that
	// basis.
	std::vector<TWord> snapshot(const Memory& mem)
	{
		std::vector<TWord> s;
		for (int a = 0; a < 3; ++a)
			for (TWord i = 0; i < mem.size(static_cast<EMemArea>(a)); ++i)
				s.push_back(mem.get(static_cast<EMemArea>(a), i));
		return s;
	}

	struct Mode
	{
		bool flat;
		const char* name;
	};
	const Mode modes[] = {{false, "host-mapped"}, {true, "flat"}};

	TEST(JitMem, ConstantAddressesAreBoundedByTheArea)
	{
		for (const Mode& mode : modes)
		{
			EmitHarness h(1, {}, mode.flat);
			// Stops the test if the harness did not come up in the requested mode, since the
			// checks below would then run twice on the same kind of memory.
			ASSERT_EQ(h.env().memory.hasMmuSupport(), !mode.flat);
			fillMemory(h.env().memory);
			// R0 and R1 start with values that differ from the expected results, so a load that
			// was left out shows up as a mismatch; for R1 the expected result is 0.
			h.regs().r[0] = 0x111111;
			h.regs().r[1] = 0x222222;
			JitBlock& b = h.block();
			const Jitmem& mem = b.mem();
			{
				DspValue d(b, slotR(0), true, true);
				// $3FFFF is the last word inside the area; the next address, $40000, is the first
				// that counts as beyond it.
				mem.readDspMemory(d, MemArea_X, 0x3FFFF);
			}
			{
				DspValue d(b, slotR(1), true, true);
				// Beyond the area a read gives 0, as the interpreter's (one
				// instruction, no memory operand); writes emit nothing.
				const size_t n = h.listing().size();
				mem.readDspMemory(d, MemArea_X, 0x40000);
				EXPECT_EQ(h.listing().size(), n + 1) << mode.name;
				const DspValue v(b, 0x777777u, DspValue::Immediate24);
				mem.writeDspMemory(MemArea_X, 0x40000, v);
				// The highest 24-bit address, $FFFFFF, tests the far end of the out-of-range span,
				// after the $40000 write tested its first word.
				mem.writeDspMemory(MemArea_Y, 0x1000000 - 1, v);
				// Still n + 1: the one instruction is the read's, and the two writes added none.
				EXPECT_EQ(h.listing().size(), n + 1) << mode.name;
			}
			{
				// X:$20000 is P:$20000 in both modes.
				DspValue d(b, slotR(2), false, true);
				mem.readDspMemory(d, MemArea_X, 0x20000);
			}
			// Taken after emission but before the code runs, so the final comparison shows any
			// store the generated code made.
			const std::vector<TWord> before = snapshot(h.env().memory);
			const TWord x3ffff = h.env().memory.get(MemArea_X, 0x3FFFF);
			const TWord p20000 = h.env().memory.get(MemArea_P, 0x20000);
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(h.errors().errorCount(), 0u) << mode.name;
			h.run(f);
			EXPECT_EQ(h.regs().r[0], x3ffff) << mode.name;
			EXPECT_EQ(h.regs().r[1], 0u) << mode.name;
			EXPECT_EQ(h.regs().r[2], p20000) << mode.name;
			EXPECT_TRUE(snapshot(h.env().memory) == before) << mode.name;
		}
	}

	TEST(JitMem, RunTimeAddressesBridgeAndWrapInFlatMode)
	{
		for (const Mode& mode : modes)
		{
			EmitHarness h(2, {}, mode.flat);
			Memory& memory = h.env().memory;
			fillMemory(memory);
			TWord* x = memory.getMemAreaPtr(MemArea_X);
			if (!mode.flat)
			{
				// Host-mapped: every 24-bit address is mapped; these are the
				// words above the memory's own size.
				x[0x41000] = 0xABCDEF;
				x[0x40000] = 0x0F0F0F;
			}
			DspRegs& regs = h.regs();
			// The addresses cover the cases in turn: R0 above the area's size, R1 the first word
			// beyond it, R2 below the shared range and R3 inside it. They reach the emitter
			// through registers, so bounds can't be settled while emitting.
			regs.r[0] = 0x41000;
			regs.r[1] = 0x40000;
			regs.r[2] = 0x01234;
			regs.r[3] = 0x20010;
			JitBlock& b = h.block();
			DspRegAccess& ra = b.regAccess();
			const Jitmem& mem = b.mem();
			{
				DspValue addr(b), d(b, slotN(0), false, true);
				ra.getR(addr, 0);
				mem.readDspMemory(d, MemArea_X, addr);
			}
			{
				DspValue addr(b);
				ra.getR(addr, 1);
				// The value comes from N7, which is set further down, after emission: the
				// generated code loads the register when it runs.
				const DspValue v(b, slotN(7), true, false);
				mem.writeDspMemory(MemArea_X, addr, v);
			}
			{
				// Y at a run-time address below the bridge; P at one.
				DspValue addr(b), d(b, slotN(1), false, true);
				ra.getR(addr, 2);
				mem.readDspMemory(d, MemArea_Y, addr);
				DspValue d2(b, slotN(2), false, true);
				// The same address value serves the Y read and this P read; the two markers differ
				// in their area bits, so a mix-up of areas would show.
				mem.readDspMemory(d2, MemArea_P, addr);
			}
			{
				DspValue addr(b), dx(b, slotN(3), false, true), dy(b, slotN(4), false, true);
				ra.getR(addr, 0);
				mem.readDspMemoryL(dx, dy, addr);
			}
			{
				// Run-time L write at the bridge: one word, the Y value last.
				DspValue addr(b);
				ra.getR(addr, 3);
				const DspValue vx(b, 0x0A0A0Au, DspValue::Immediate24);
				DspValue vy(b, 0x0B0B0Bu, DspValue::Immediate24);
				vy.materialize();
				DspValue vxr(b, 0x0A0A0Au, DspValue::Immediate24);
				vxr.materialize();
				// Both halves go to P:$20010, as the areas share that word. With X stored first
				// and Y second, $0B0B0B remains, which the check below expects.
				mem.writeDspMemoryL(addr, vxr, vy);
			}
			{
				// Constant L write at the bridge: only the X value.
				DspValue vx(b, 0x0C0C0Cu, DspValue::Immediate24), vy(b, 0x0D0D0Du, DspValue::Immediate24);
				vx.materialize();
				vy.materialize();
				mem.writeDspMemoryL(0x20020, vx, vy);
			}
			regs.n[7] = 0x5A5A5A;
			// Must come after fillMemory and before h.run, so that the differences counted at the
			// end are the generated code's stores alone.
			std::vector<TWord> before = snapshot(memory);
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			EXPECT_EQ(h.errors().errorCount(), 0u) << mode.name;
			h.run(f);

			if (mode.flat)
			{
				// In flat mode the X area is followed by P, so X:$41000 lands $41000 - $40000 =
				// $1000 words into P. The L read of the same address instead masks it to $1000 and
				// reads X and Y there, hence the different markers.
				EXPECT_EQ(regs.n[0], marker(MemArea_P, 0x1000)) << "flat X:$41000 is P:$1000";
				EXPECT_EQ(regs.n[3], marker(MemArea_X, 0x1000)) << "flat L:$41000 reduces first";
				EXPECT_EQ(regs.n[4], marker(MemArea_Y, 0x1000));
			}
			else
			{
				EXPECT_EQ(regs.n[0], 0xABCDEFu) << mode.name;
				EXPECT_EQ(x[0x40000], 0x5A5A5Au) << "host-mapped write lands in the mapped space";
				EXPECT_EQ(regs.n[3], 0xABCDEFu);
			}
			EXPECT_EQ(regs.r[0], 0x41000u) << mode.name << ": the address register keeps its value";
			EXPECT_EQ(regs.n[1], marker(MemArea_Y, 0x1234)) << mode.name;
			EXPECT_EQ(regs.n[2], marker(MemArea_P, 0x1234)) << mode.name;
			EXPECT_EQ(memory.get(MemArea_P, 0x20010), 0x0B0B0Bu) << mode.name;
			EXPECT_EQ(memory.get(MemArea_P, 0x20020), 0x0C0C0Cu) << mode.name;

			// Nothing else changed (the flat write at $40000 stored nothing);
			// the two shared words show in X, Y and P alike.
			const std::vector<TWord> after = snapshot(memory);
			// Differences are summed and checked once, so a stray store gives one failure rather
			// than one for each word.
			size_t others = 0;
			for (size_t i = 0; i < after.size(); ++i)
			{
				// Reduces a snapshot index to the address within its area, so both written words
				// are skipped in all three areas: index $60010 is area 1, address $20010.
				const TWord address = static_cast<TWord>(i % 0x40000);
				if (address != 0x20010 && address != 0x20020)
					others += after[i] != before[i];
			}
			EXPECT_EQ(others, 0u) << mode.name;
		}
	}

	// Memory reserved in the low two gigabytes (where there is room) is reached
	// with 32-bit absolute addresses; memory above them through a base register
	// that the second access of an instruction reuses.
	TEST(JitMem, ConstantAddressesInLowAndInFarMemory)
	{
		struct Case
		{
			const char* name;
			bool takeLowWindow;
			size_t wideLoads;  // mov r64, imm64 of a memory base
		};
		const Case cases[] = {
		    {"low memory: absolute addresses", false, 0},
		    {"far memory: one base per instruction", true, 2},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Declared before the harness so that the low window is occupied when the harness
			// reserves its memory, and released only after the harness is destroyed.
			std::optional<testsupport::LowAddressWindowTaken> window;
			if (c.takeLowWindow)
				window.emplace();
			EmitHarness h(7);  // host-mapped: the memory is out of the block base's reach
			ASSERT_TRUE(h.env().memory.hasMmuSupport());
			// Checks that the memory really landed where the case needs it; otherwise the count of
			// wide loads would say nothing about the intended addressing.
			ASSERT_EQ(testsupport::LowAddressWindowTaken::isLow(h.env().memory.getMemAreaPtr(MemArea_P)), !c.takeLowWindow);
			fillMemory(h.env().memory);
			JitBlock& b = h.block();
			const size_t n = h.listing().size();
			{
				// Read-modify-write of X:$100, then an L read at $200.
				DspValue d(b);
				// The returned operand is handed on to the write of the same address, so the base
				// loaded for the read serves both. The L read then needs one more load for its two
				// halves, which makes the 2 expected for far memory.
				JitMemPtr rec = b.mem().readDspMemory(d, MemArea_X, 0x100);
				h.a().add(d.get32(), 1);
				rec = b.mem().writeDspMemory(MemArea_X, 0x100, d, std::move(rec));
				DspValue dx(b, slotN(0), false, true), dy(b, slotN(1), false, true);
				b.mem().readDspMemoryL(dx, dy, 0x200);
			}
			const auto all = h.listing();
			const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(n), all.end());
			size_t wideLoads = 0;
			for (const auto& l : lines)
			{
				// mov r64, imm64 (asmjit prints the immediate in decimal)
				const size_t comma = l.find(", ");
				// Skips lines that are not a move to a register starting with r, and loads from
				// memory, which print "ptr".
				if (l.rfind("mov r", 0) != 0 || comma == std::string::npos || l.find("ptr") != std::string::npos)
					continue;
				const std::string imm = l.substr(comma + 2);
				// Counts an immediate of at least ten decimal digits and nothing else, so small
				// constants such as 256 don't count as a memory base.
				wideLoads += imm.size() >= 10 && imm.find_first_not_of("0123456789") == std::string::npos;
			}
			EXPECT_EQ(wideLoads, c.wideLoads) << EmitHarness::join(lines);
			// The expected values are read before the run, because the code changes X:$100 itself.
			const TWord x100 = h.env().memory.get(MemArea_X, 0x100);
			const TWord x200 = h.env().memory.get(MemArea_X, 0x200);
			const TWord y200 = h.env().memory.get(MemArea_Y, 0x200);
			auto f = h.finish();
			ASSERT_NE(f, nullptr);
			h.run(f);
			EXPECT_EQ(h.env().memory.get(MemArea_X, 0x100), (x100 + 1) & 0xFFFFFF);
			EXPECT_EQ(h.regs().n[0], x200);
			EXPECT_EQ(h.regs().n[1], y200);
		}
	}

	TEST(JitMem, NativeMemoryWritesReachTheMemory)
	{
		EmitHarness h(3);
		// Works on a copy of the configuration; setConfig has to put it in force before the writes
		// below are emitted, as they are meant to become calls.
		JitConfig config = h.block().getConfig();
		config.memWritesViaNativeCall = 1;
		JitBlock& b = h.block();
		b.setConfig(config);
		h.regs().r[0] = 0x123;
		h.regs().r[1] = 0x20030;
		{
			DspValue addr(b);
			b.regAccess().getR(addr, 0);
			DspValue v(b, 0x445566u, DspValue::Immediate24);
			b.mem().writeDspMemory(MemArea_Y, addr, v);
			b.mem().writeDspMemory(MemArea_X, 0x124, v);
			DspValue addr2(b);
			b.regAccess().getR(addr2, 1);
			DspValue vx(b, 0x010101u, DspValue::Immediate24), vy(b, 0x020202u, DspValue::Immediate24);
			b.mem().writeDspMemoryL(0x20040, vx, vy);
		}
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		// One call for each of the two single writes and one for the L write: at a constant shared
		// address it stores the X value alone.
		EXPECT_EQ(EmitHarness::countPrefix(h.finishedListing(), "call"), 3u) << EmitHarness::join(h.finishedListing());
		h.run(f);
		EXPECT_EQ(h.env().memory.get(MemArea_Y, 0x123), 0x445566u);
		EXPECT_EQ(h.env().memory.get(MemArea_X, 0x124), 0x445566u);
		EXPECT_EQ(h.env().memory.get(MemArea_P, 0x20040), 0x010101u);
	}

	// --- Peripherals -----------------------------------------------------------------

	TEST(JitPeriph, ReadsWritesAndShortAddresses)
	{
		EmitHarness h(4);
		JitBlock& b = h.block();
		auto& px = h.env().periphX;
		auto& py = h.env().periphY;
		TWord direct = 0x13579B;
		// The pointer refers to a local variable, which has to stay alive until h.run, as the
		// generated code loads through it then.
		px.directPointers[0xFFFFC5] = &direct;
		px.registers[0xFFFFC0] = 0x0000C0;
		// Empties the access logs so that the counts below cover the generated code's accesses
		// alone.
		px.reads.clear();
		px.writes.clear();
		py.reads.clear();
		py.writes.clear();
		py.registers[0xFFFF90] = 0x000090;
		h.regs().r[4] = 0xFFFF90;
		{
			DspValue d(b, slotN(0), false, true);
			// The 16-bit address $FFC0 must arrive at the peripheral as $FFFFC0, which the logged
			// read confirms.
			b.mem().readPeriph(d, MemArea_X, 0xFFC0, InstructionNone);  // short form
			DspValue d2(b, slotN(1), false, true);
			const size_t n = h.listing().size();
			b.mem().readPeriph(d2, MemArea_X, 0xFFFFC5, InstructionNone);
			const auto lines = h.listing();
			EXPECT_EQ(EmitHarness::countPrefix({lines.begin() + static_cast<std::ptrdiff_t>(n), lines.end()}, "call"), 0u) << "a direct pointer is a plain load";
			b.mem().writePeriph(MemArea_X, 0xFFFFC5, DspValue(b, 0x000042u, DspValue::Immediate24));
			DspValue addr(b);
			b.regAccess().getR(addr, 4);
			DspValue d3(b, slotN(2), false, true);
			b.mem().readPeriph(d3, MemArea_Y, addr, InstructionNone);
			DspValue v(b, slotN(5), true, false);
			b.mem().writePeriph(MemArea_Y, addr, v);
		}
		h.regs().n[5] = 0x00ABCD;
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(h.errors().errorCount(), 0u);
		h.run(f);
		// One logged read for two X reads: the one at $FFFFC5 went through the direct pointer and
		// did not reach the peripheral's read function.
		ASSERT_EQ(px.reads.size(), 1u);
		EXPECT_EQ(px.reads[0].address, 0xFFFFC0u);
		EXPECT_EQ(h.regs().n[0], 0x0000C0u);
		EXPECT_EQ(h.regs().n[1], 0x13579Bu);
		ASSERT_EQ(px.writes.size(), 1u) << "a write always calls the block";
		EXPECT_EQ(px.writes[0].address, 0xFFFFC5u);
		EXPECT_EQ(px.writes[0].value, 0x42u);
		ASSERT_EQ(py.reads.size(), 1u);
		EXPECT_EQ(h.regs().n[2], 0x000090u);
		ASSERT_EQ(py.writes.size(), 1u);
		EXPECT_EQ(py.writes[0].address, 0xFFFF90u);
		EXPECT_EQ(py.writes[0].value, 0x00ABCDu);
	}

	TEST(JitPeriph, ArgumentsFromPoolRegistersInArgumentPositions)
	{
		// Values and addresses sitting in rdx, r8, r9 (pool registers of R0,
		// R1, R2) reach the right arguments.
		EmitHarness h(5);
		JitBlock& b = h.block();
		auto& py = h.env().periphY;
		py.registers[0xFFFF81] = 0x000081;
		h.regs().r[0] = 0xFFFF81;  // rdx
		h.regs().r[1] = 0x00BEEF;  // r8
		h.regs().r[2] = 0xFFFF82;  // r9
		{
			DspValue a0(b), a1(b), a2(b);
			b.regAccess().getR(a0, 0);
			b.regAccess().getR(a1, 1);
			b.regAccess().getR(a2, 2);
			// The test depends on this register assignment. These registers also carry call
			// arguments in the common x64 conventions, so loading one argument can overwrite the
			// source of another; the asserts stop the test if the pool hands out different
			// registers.
			ASSERT_EQ(a0.view64().id(), x86::rdx.id());
			ASSERT_EQ(a1.view64().id(), x86::r8.id());
			ASSERT_EQ(a2.view64().id(), x86::r9.id());
			DspValue d(b, slotN(0), false, true);
			b.mem().readPeriph(d, MemArea_Y, a0, InstructionNone);
			// Address in r9 and value in r8, the reverse of the order R1, R2, so swapped arguments
			// would show in the log.
			b.mem().writePeriph(MemArea_Y, a2, a1);
			// Uses a1 once more after two calls, so its register has to be preserved across them.
			b.mem().writePeriph(MemArea_Y, 0xFFFF83, a1);
		}
		auto f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
		ASSERT_EQ(py.reads.size(), 1u);
		EXPECT_EQ(py.reads[0].address, 0xFFFF81u);
		EXPECT_EQ(h.regs().n[0], 0x81u);
		ASSERT_EQ(py.writes.size(), 2u);
		EXPECT_EQ(py.writes[0].address, 0xFFFF82u);
		EXPECT_EQ(py.writes[0].value, 0xBEEFu);
		EXPECT_EQ(py.writes[1].address, 0xFFFF83u);
		EXPECT_EQ(py.writes[1].value, 0xBEEFu);
		// The pool registers survived the calls.
		EXPECT_EQ(h.regs().r[0], 0xFFFF81u);
		EXPECT_EQ(h.regs().r[1], 0x00BEEFu);
		EXPECT_EQ(h.regs().r[2], 0xFFFF82u);
	}

	TEST(JitPeriph, CatchUpTestStepsThePeripheralsOnlyWhenDue)
	{
		struct Hook
		{
			const char* name;
			// Takes the DSP because the peripheral step's hook is obtained from the instance,
			// while the others are fixed functions.
			TExecHook (*get)(DSP&);
		};
		const Hook hooks[] = {
			{"peripheral step", [](DSP& d) { return d.getPeripheralExec(); }},
			{"interrupts", [](DSP&) -> TExecHook { return &DSP::execInterrupts; }},
			{"interrupt done", [](DSP&) -> TExecHook { return &DSP::execInterruptDone; }},
			{"nothing", [](DSP&) -> TExecHook { return &DSP::execNothing; }},
		};
		const uint64_t mark = 1000;
		for (const Hook& hook : hooks)
		{
			// 999, 1000 and 1001 surround the mark: the step is due from the mark itself on, not
			// one cycle after it.
			for (uint64_t cycles : {mark - 1, mark, mark + 1})
			{
				// The two block starts lie either side of $100, the first address for which the
				// catch-up test is emitted.
				for (TWord start : {0x0FFu, 0x100u})
				{
					EmitHarness h(6);
					JitBlockRuntimeData rt;
					rt.info.pc = start;
					h.block().beginCompile(nullptr, &rt);
					TWord direct = 0x2468AC;
					// With a direct pointer the read itself makes no call, so a call in the
					// listing can only belong to the catch-up test.
					h.env().periphX.directPointers[0xFFFFA0] = &direct;
					{
						DspValue d(h.block(), slotN(0), false, true);
						h.block().mem().readPeriph(d, MemArea_X, 0xFFFFA0, InstructionNone);
					}
					// Holds for both starts, including $0FF, where the finished code contains no
					// call.
					EXPECT_TRUE(h.block().callsOut());
					auto f = h.finish();
					ASSERT_NE(f, nullptr);
					EXPECT_EQ(h.errors().errorCount(), 0u);
					const size_t calls = EmitHarness::countPrefix(h.finishedListing(), "call");
					EXPECT_EQ(calls, start >= 0x100 ? 1u : 0u) << hook.name << " " << start;

					DSP& dsp = h.env().dsp;
					// Mark, cycle count and hook are set after emission, so the generated code has
					// to compare them at run time.
					h.env().periphX.mark = mark;
					dsp.coreBlock().cycles = cycles;
					dsp.coreBlock().execHook = hook.get(dsp);
					const int stepsBefore = h.env().periphX.steps;
					h.run(f);
					// All three conditions are needed: start $100 with the peripheral hook steps
					// once at cycle 1000, but not at 999, and start $0FF does not step at any of
					// the three cycle counts.
					const bool due = start >= 0x100 && hook.get(dsp) == dsp.getPeripheralExec() && cycles >= mark;
					EXPECT_EQ(h.env().periphX.steps - stepsBefore, due ? 1 : 0) << hook.name << " cycles " << cycles << " start " << start;
					EXPECT_EQ(h.regs().n[0], 0x2468ACu);
					// rt was declared after h and is destroyed before it, so the compile is ended
					// here while rt still exists.
					h.block().endCompile();
				}
			}
		}
	}
}
