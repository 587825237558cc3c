/*
 * Checks the DSP core's state after construction and reset, the peripheral step chosen for a pair
 * of blocks, and several handlers called directly without running DSP code. Program writes are
 * followed from memory to the decode cache, where a changed word loses its resolved handler, and
 * on to the translator, whose recorded notifications serve as evidence. The bit-field tests load
 * registers, call extractInsert and compare results with condition codes. The instruction cache
 * model is tested alone, as a sequence in which each step relies on the replacement order left by
 * the last.
 */
#include "DspTestEnv.h"

#include "dsp/core/Disassembler.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using namespace dsp56k::test;

namespace
{
	using Env = DspEnv<RecordingPeripherals>;

	// Does nothing and is never run: its address serves as a value different from op_ResolveCache,
	// so that a test can see whether a decode slot was reset.
	void markerHandler(DSP&, TWord) {}

	uint32_t srBit(const DSP& dsp, uint32_t bit) { return (dsp.regs().sr >> bit) & 1; }
}

TEST(DspConstruction, ResetValuesAndTheTwoInterruptPriorityWrites)
{
	LogCapture quiet;
	auto env = std::make_unique<Env>();
	DSP& dsp = env->dsp;
	// A reference to the live registers, so later reads see the core's current state and not a
	// copy.
	const DspRegs& r = dsp.regs();

	EXPECT_EQ(r.sr, 0xc00300u);
	EXPECT_EQ(r.omr, 0u);
	EXPECT_EQ(r.pc, 0u);
	EXPECT_EQ(r.sz, 0xbadbadu);
	EXPECT_EQ(r.sp, 0u);
	EXPECT_EQ(r.sc, 0u);
	EXPECT_EQ(r.vba, 0u);
	for (int i = 0; i < 8; ++i)
	{
		EXPECT_EQ(r.m[i], 0xffffffu) << i;
		EXPECT_EQ(r.moduloMask[i], 0xffffffu) << i;
		EXPECT_EQ(r.modulo[i], 0u) << i;
		EXPECT_EQ(r.r[i], 0u) << i;
		EXPECT_EQ(r.n[i], 0u) << i;
	}
	EXPECT_EQ(r.a, 0);
	EXPECT_EQ(r.b, 0);
	EXPECT_EQ(dsp.getCycles(), 0u);
	EXPECT_EQ(dsp.getInstructions(), 0u);
	EXPECT_EQ(dsp.getProcessingMode(), 0u);
	EXPECT_EQ(dsp.coreBlock().ccrPending, 0u);
	EXPECT_EQ(dsp.getExecHook(), dsp.getPeripheralExec());
	EXPECT_EQ(dsp.getPeripheralExec(), &DSP::execPeripheralsOf<RecordingPeripherals>);
	// No instruction has run yet, and $FFFFFF stands for that.
	EXPECT_EQ(dsp.getCurrentInstructionAddress(), 0xffffffu);
	EXPECT_FALSE(dsp.hasPendingInterrupts());

	// IPR-C then IPR-P, through the X side, once.
	const std::vector<RecordingPeripherals::Access> expectedWrites = {{0xffffff, 0, InstructionNone}, {0xfffffe, 0, InstructionNone}};
	EXPECT_EQ(env->x.writes, expectedWrites);
	EXPECT_EQ(env->x.resets, 1);
	EXPECT_EQ(env->x.attached, &dsp);
	EXPECT_EQ(env->y.getDSP(), &dsp);
	EXPECT_EQ(env->memory.getDSP(), &dsp);

	// One entry per P word. Each starts at the resolving handler, so an address gets its real
	// handler only when it is first executed.
	ASSERT_EQ(dsp.decodeCache().size(), 0x40000u);
	for (const auto& e : dsp.decodeCache())
		ASSERT_EQ(e.run, &DSP::op_ResolveCache);

	EXPECT_EQ(env->jit->modeChanges, 1);
	EXPECT_EQ(dsp.getInstructionCache().tag(0), InstructionCache::PageMask);
}

TEST(DspConstruction, ResetKeepsDataRegistersAndTheSrBitsOutsideItsMask)
{
	LogCapture quiet;
	auto env = std::make_unique<Env>();
	DSP& dsp = env->dsp;
	DspRegs& r = dsp.regs();

	r.a = 0x123400;
	r.x = 0xabcdef123456;
	r.la = 0x55;
	r.lc = 0x66;
	r.ep = 0x77;
	r.ss[3] = 0x999;
	// With every bit set, the reset must show which ones it keeps: $FFFFFF & $FF0410F0 leaves
	// $0410F0, and adding $C00300 gives $C413F0.
	r.sr = 0xffffff;
	r.r[2] = 9;
	r.m[2] = 3;
	r.pc = 0x1234;
	dsp.getCycles() = 500;
	dsp.coreBlock().ccrPending = 0x38;

	dsp.reset();

	EXPECT_EQ(r.a, 0x123400);
	EXPECT_EQ(r.x, 0xabcdef123456u);
	EXPECT_EQ(r.la, 0x55u);
	EXPECT_EQ(r.lc, 0x66u);
	EXPECT_EQ(r.ep, 0x77u);
	EXPECT_EQ(r.ss[3], 0x999u);
	EXPECT_EQ(r.sr, (0xffffffu & 0xff0410f0u) | 0xc00300u);
	EXPECT_EQ(srBit(dsp, SR_CE), 0u);
	EXPECT_EQ(r.r[2], 0u);
	EXPECT_EQ(r.m[2], 0xffffffu);
	EXPECT_EQ(r.pc, 0u);
	EXPECT_EQ(dsp.getCycles(), 0u);
	EXPECT_EQ(dsp.coreBlock().ccrPending, 0u);
	// Two priority writes came from construction and two from this reset; likewise the translator
	// hears of one mode change from each.
	EXPECT_EQ(env->x.writes.size(), 4u);
	EXPECT_EQ(env->jit->modeChanges, 2);
}

TEST(DspConstruction, NullPeripheralsOnBothSidesGetTheEmptyStep)
{
	LogCapture log;
	auto env = std::make_unique<DspEnv<PeripheralsNop>>();
	EXPECT_EQ(env->dsp.getPeripheralExec(), &DSP::execPeripheralsNone);
	EXPECT_FALSE(log.contains("Unsupported"));

	// The empty step wakes every 0x4000 cycles.
	env->dsp.getCycles() = 10;
	env->dsp.exec();
	// The next mark is counted from the cycle counter at the time of the step: 10 + $4000 = $400A.
	EXPECT_EQ(env->dsp.nextEventMark(), 10u + DSP::IdleStepCycles);
}

namespace
{
	// A block that names P:0 and one X address of its own, and notes whether
	// the core had attached itself when it was asked for its names.
	class NamingBlock final : public IPeripherals
	{
	public:
		// Stores the name pointers without copying the text, so callers must pass strings that
		// outlive the block, such as literals.
		NamingBlock(const char* vectorName, TWord ownAddress, const char* ownName)
			: m_vectorName(vectorName), m_ownAddress(ownAddress), m_ownName(ownName) {}
		void setDSP(DSP* dsp) override { m_dsp = dsp; }
		TWord read(TWord, Instruction) override { return 0; }
		TWord* readAsPtr(TWord, Instruction) override { return nullptr; }
		void write(TWord, TWord) override {}
		void reset() override {}
		void setSymbols(Disassembler& d) const override
		{
			attachedWhenNamed = m_dsp != nullptr;
			d.addSymbol(Disassembler::SymbolP, 0, m_vectorName);
			d.addSymbol(Disassembler::SymbolX, m_ownAddress, m_ownName);
		}
		void terminate() override {}

		// Mutable because setSymbols is const, yet has to record whether setDSP had come first.
		mutable bool attachedWhenNamed = false;

	private:
		const char* m_vectorName;
		TWord m_ownAddress;
		const char* m_ownName;
		DSP* m_dsp = nullptr;
	};
}

TEST(DspConstruction, AnUnknownPeripheralPairIsLoggedAndNotStepped)
{
	LogCapture log;
	DefaultMemoryValidator validator;
	Memory memory(validator, 0x1000, 0x1000);
	RecordingPeripherals x;
	NamingBlock y("int_y", 0xFFFFC5, "M_Y");  // (Recording, NamingBlock) is not a known pair
	// Built without DspEnv, so no translator is attached. The blocks and the memory are declared
	// before the core and are therefore destroyed after it.
	DSP dsp(memory, &x, &y);
	EXPECT_TRUE(log.contains("Unsupported pair of peripheral blocks"));
	EXPECT_EQ(dsp.getPeripheralExec(), &DSP::execPeripheralsNone);

	// With neither a block step nor a translator, exec has to log the missing translator and
	// return.
	dsp.exec();  // steps without touching the blocks' own step
	EXPECT_EQ(x.steps, 0);
	EXPECT_TRUE(log.contains("No translator attached"));
}

TEST(DspConstruction, TheCoresDisassemblerHoldsTheXSidesNamesBeforeTheYSides)
{
	LogCapture quiet;  // an unknown pair of blocks
	DefaultMemoryValidator validator;
	Memory memory(validator, 0x1000, 0x1000);
	NamingBlock x("int_fromX", 0xFFFFC4, "M_FROMX");
	NamingBlock y("int_fromY", 0xFFFFC5, "M_FROMY");
	DSP dsp(memory, &x, &y);

	const Disassembler& d = dsp.disassembler();
	// Both blocks name P:0, so the surviving name reveals the order in which they were asked.
	// Their X addresses differ, and both of those names are kept.
	EXPECT_EQ(d.symbols(Disassembler::SymbolP).at(0), "int_fromX") << "the first name of an address wins";
	EXPECT_EQ(d.symbols(Disassembler::SymbolX).at(0xFFFFC4), "M_FROMX");
	EXPECT_EQ(d.symbols(Disassembler::SymbolX).at(0xFFFFC5), "M_FROMY");
	EXPECT_TRUE(x.attachedWhenNamed);
	EXPECT_TRUE(y.attachedWhenNamed);
}

TEST(DspProgramWrites, OnlyAChangedWordResetsItsDecodeStateAndTellsTheTranslatorOnce)
{
	LogCapture log;
	auto env = std::make_unique<Env>();
	DSP& dsp = env->dsp;
	auto& cache = dsp.decodeCache();

	// Writing to the memory directly bypasses the core: the translator is not told, as the empty
	// list below confirms.
	env->memory.set(MemArea_P, 0x100, 0x123456);
	// Both slots get the marker, so that a reset of one can be told from a reset of the whole
	// entry.
	cache[0x100].run = &markerHandler;
	cache[0x100].alu = &markerHandler;

	dsp.memWriteP(0x100, 0x123456);
	EXPECT_EQ(cache[0x100].run, &markerHandler);
	dsp.memWriteP(0x100, 0x1123456);  // stores the same 24 bits
	EXPECT_EQ(cache[0x100].run, &markerHandler);
	EXPECT_TRUE(env->jit->pWrites.empty());

	dsp.memWriteP(0x100, 0x654321);
	EXPECT_EQ(env->memory.get(MemArea_P, 0x100), 0x654321u);
	EXPECT_EQ(cache[0x100].run, &DSP::op_ResolveCache);
	EXPECT_EQ(cache[0x100].alu, &markerHandler) << "only the run slot is reset";
	EXPECT_EQ(env->jit->pWrites, std::vector<TWord>{0x100});

	// Beyond P memory: nothing stored, nothing reset, no notification.
	dsp.memWriteP(0x40000, 0x1);
	EXPECT_EQ(env->jit->pWrites.size(), 1u);
	EXPECT_TRUE(log.contains("Memory Read: 040000"));

	// The bootstrap's notification resets and tells even without a change.
	cache[0x200].run = &markerHandler;
	dsp.notifyProgramMemWrite(0x200);
	EXPECT_EQ(cache[0x200].run, &DSP::op_ResolveCache);
	EXPECT_EQ(env->jit->pWrites.back(), 0x200u);

	cache[0x300].run = &markerHandler;
	// Resets the slot without telling the translator, unlike the notification above: the count
	// stays at 2, for $100 and $200.
	dsp.resetDecodeCacheAt(0x300);
	EXPECT_EQ(cache[0x300].run, &DSP::op_ResolveCache);
	EXPECT_EQ(env->jit->pWrites.size(), 2u);
}

TEST(DspProgramWrites, AWriteThroughAMirrorResetsBothAddresses)
{
	LogCapture quiet;
	// A mirror is made by mapping host memory twice, so its start and length must be whole mapping
	// units. With 4096-byte units and 4-byte words, that is $400 words.
	const TWord page = static_cast<TWord>(MmuHelper::granularity() / sizeof(TWord));
	auto env = std::make_unique<Env>(std::vector<MemoryMirror>{{page, page, 0x20000}});
	ASSERT_TRUE(env->memory.hasMmuSupport());
	DSP& dsp = env->dsp;
	auto& cache = dsp.decodeCache();

	struct Case
	{
		TWord written;
		TWord mirror;
	};
	// Written once through each side of the mirror, because the stale decode entry may lie at
	// either address.
	for (const Case c : {Case{page + 5, 0x20005}, Case{0x20007, page + 7}})
	{
		SCOPED_TRACE(c.written);
		cache[c.written].run = &markerHandler;
		cache[c.mirror].run = &markerHandler;
		cache[c.written + 1].run = &markerHandler;
		env->jit->pWrites.clear();

		dsp.memWriteP(c.written, 0x0c0c0c);

		EXPECT_EQ(env->memory.get(MemArea_P, c.mirror), 0x0c0c0cu);
		EXPECT_EQ(cache[c.written].run, &DSP::op_ResolveCache);
		EXPECT_EQ(cache[c.mirror].run, &DSP::op_ResolveCache);
		EXPECT_EQ(cache[c.written + 1].run, &markerHandler);
		// The decode slots of both addresses are reset, but the translator is told only of the
		// address that was written.
		EXPECT_EQ(env->jit->pWrites, std::vector<TWord>{c.written});
	}
}

namespace
{
	// flags of extractInsert
	constexpr uint32_t Extract = 0, ExtractU = 1, Insert = 2;
	// The two bits below hold the operation, so the options start at bit 2 and can be combined
	// freely with it.
	constexpr uint32_t RegisterControl = 1u << 2;
	constexpr uint32_t DestB = 1u << 3;
	constexpr uint32_t SourceB = 1u << 4;
	// The source code fills bits 5 to 7, so it must stay below 8 or it would run into the control
	// register code. The cases use 2 for A0, 4 for X0 and 5 for Y0.
	constexpr uint32_t insertSource(uint32_t code) { return code << 5; }
	constexpr uint32_t controlRegister(uint32_t code) { return code << 8; }

	constexpr int64_t acc(uint64_t value56) { return static_cast<int64_t>(value56 << 8); }
	// The cast to unsigned comes before the shift, so a negative accumulator brings in zeros and
	// not copies of its sign. Together with acc, any 56-bit value comes back unchanged.
	constexpr uint64_t value56(int64_t container) { return (static_cast<uint64_t>(container) >> 8) & 0xffffffffffffffull; }
}

TEST(DspExtractInsert, FieldsAndConditionCodes)
{
	struct Case
	{
		const char* what;
		bool sixteenBit;
		uint64_t a, b;  // 56-bit values
		uint64_t x, y;
		TWord control;
		uint32_t flags;
		uint64_t expectA, expectB;  // 56-bit
		uint32_t expectCcr;         // E U N Z V C as they must stand afterwards
	};

	// V and C have no constant here because no case expects them; both must come out clear.
	constexpr uint32_t E = 1u << SR_E, U = 1u << SR_U, N = 1u << SR_N, Z = 1u << SR_Z;

	// The control word holds the width from bit 12 and the offset in the low six bits: $8004 takes
	// 8 bits from bit 4, so $FF0 gives $FF. $BADBAD means width 45 and offset 45, which turns bit
	// 50 into bit 5, $20. In sixteen-bit mode the width starts at bit 8 and the accumulator acts
	// as 40 bits: $1008 takes 16 bits from bit 8 of $1234567890, giving $5678, stored as $567800.
	const Case cases[] = {
		{"EXTRACTU #8,4 of $FF0", false, 0xff0, 0, 0, 0, 0x8004, ExtractU, 0xff, 0, U},
		{"EXTRACT sign-extends the field", false, 0xf00, 0, 0, 0, 0x8004, Extract, 0xfffffffffffff0, 0, U | N},
		{"EXTRACTU of B into A", false, 0, 0x123456789abcd, 0, 0, 0xc010, ExtractU | SourceB, 0x789, 0x123456789abcd, U},
		{"EXTRACTU into B", false, 0x3c0, 0, 0, 0, 0x4006, ExtractU | DestB, 0x3c0, 0xf, U},
		{"width 0 gives 0 and Z", false, 0xfff, 0x5, 0, 0, 0x0004, ExtractU | DestB, 0xfff, 0, U | Z},
		{"control from X1", false, 0xff0, 0, uint64_t(0x8004) << 24, 0, 0, ExtractU | RegisterControl | controlRegister(6), 0xff, 0, U},
		{"unknown control register reads $BADBAD", false, uint64_t(1) << 50, 0, 0, 0, 0, ExtractU | RegisterControl | controlRegister(1), 0x20, 0, U},
		{"field reaching into the extension", false, 0xff000000000000, 0, 0, 0, 0x8030, Extract, 0xffffffffffffff, 0, U | N},
		{"INSERT X0 nibble at 8", false, 0, 0, 0xabc, 0, 0x4008, Insert | DestB | insertSource(4), 0, 0xc00, U},
		{"INSERT keeps the bits around the field", false, 0, 0xffff, 0, 0x000001, 0x4004, Insert | DestB | insertSource(5), 0, 0xff1f, U},
		{"INSERT A0 into A's extension gives E", false, 0x0000000000000f, 0, 0, 0, 0x4030, Insert | insertSource(2), 0x0f00000000000f, 0, E | U},
		{"INSERT clearing everything gives Z", false, 0xf00, 0, 0, 0, 0x4008, Insert | insertSource(4), 0, 0, U | Z},
		{"sixteen-bit EXTRACTU", true, 0x123456007890aa, 0, 0, 0, 0x1008, ExtractU, 0x567800, 0, U},
		{"sixteen-bit offset 40 gives 0", true, 0x123456007890aa, 0, 0, 0, 0x0828, ExtractU, 0, 0, U | Z},
		{"sixteen-bit INSERT below 16 only clears the low bytes", true, 0x000000ff0000ff, 0, 0, 0, 0x0808, Insert | insertSource(4), 0, 0, U | Z},
		{"sixteen-bit INSERT X0's upper half", true, 0, 0, 0x00ab00, 0, 0x0814, Insert | insertSource(4), 0x0ab000, 0, U},
	};

	LogCapture quiet;
	auto env = std::make_unique<Env>();
	DSP& dsp = env->dsp;
	DspRegs& r = dsp.regs();

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// One core serves all the cases, so each reloads both accumulators, x, y and SR before the
		// call.
		r.a = acc(c.a);
		r.b = acc(c.b);
		r.x = c.x;
		r.y = c.y;
		r.sr = 0xc00300 | 0x3f | (c.sixteenBit ? 1u << SR_SA : 0);  // every CCR bit set before
		// Marks all six flags as still to be computed. The call must leave none pending, or a
		// later update could overwrite the flags it has just stored in SR.
		dsp.coreBlock().ccrPending = 0x3f;

		DSP::extractInsert(dsp, c.control, c.flags);

		EXPECT_EQ(value56(r.a), c.expectA) << std::hex << value56(r.a);
		EXPECT_EQ(value56(r.b), c.expectB) << std::hex << value56(r.b);
		// The eight bits below the accumulator in its container must stay zero.
		EXPECT_EQ(r.a & 0xff, 0);
		EXPECT_EQ(r.sr & 0x3f, c.expectCcr) << std::hex << (r.sr & 0x3f);
		EXPECT_EQ(dsp.coreBlock().ccrPending & 0x3f, 0u) << "SR is complete on return";
	}
}

TEST(DspNativeHandlers, DebugTrapResetAndCacheControl)
{
	LogCapture log;
	auto env = std::make_unique<Env>();
	DSP& dsp = env->dsp;

	DSP::op_Debug(dsp, 0x000200);
	const auto lines = log.lines();
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back().rfind("op_Debug@", 0), 0u);
	EXPECT_NE(lines.back().find(": Entering DEBUG mode"), std::string::npos);

	DSP::op_Trap(dsp, 0x000006);  // no debugger attached: returns at once
	DSP::op_Pflushun(dsp, 0x000001);

	// A copy, not a reference, so it still holds the old values after the call. The RESET
	// instruction resets the peripherals but leaves SR and PC alone, unlike DSP::reset.
	const DspRegs before = dsp.regs();
	DSP::op_Reset(dsp, 0x000084);
	EXPECT_EQ(env->x.resets, 2);
	EXPECT_EQ(dsp.regs().sr, before.sr);
	EXPECT_EQ(dsp.regs().pc, before.pc);

	DSP::lockCache(dsp, 0x000123);
	EXPECT_TRUE(dsp.getInstructionCache().locked(0));
	// The tag is the address with its low seven bits cleared: $123 becomes $100. Freeing the lock
	// afterwards keeps the tag, so the page stays assigned.
	EXPECT_EQ(dsp.getInstructionCache().tag(0), 0x000100u);
	DSP::op_Pfree(dsp, 0x000002);
	EXPECT_FALSE(dsp.getInstructionCache().locked(0));
	EXPECT_EQ(dsp.getInstructionCache().tag(0), 0x000100u);
}

TEST(DspNativeHandlers, ResetReachesTheYSideOnlyWhenItIsAnotherBlock)
{
	LogCapture quiet;
	DefaultMemoryValidator validator;
	Memory memory(validator, 0x1000, 0x1000);
	RecordingPeripherals both;
	DSP dsp(memory, &both, &both);
	EXPECT_EQ(both.resets, 1);
	DSP::op_Reset(dsp, 0x000084);
	// The same object stands on both sides; resetting each side separately would have made this 3.
	EXPECT_EQ(both.resets, 2);
}

TEST(InstructionCacheModel, SectorsPagesLocksAndReplacementOrder)
{
	InstructionCache c;
	using Order = std::array<uint32_t, 8>;
	// The order runs from most to least recently used, and a new page takes the last unlocked
	// entry, which is sector 0 after a reset.
	EXPECT_EQ(c.order(), (Order{7, 6, 5, 4, 3, 2, 1, 0}));
	EXPECT_EQ(c.word(0), 0xffabcabcu);

	// The top page matches every reset tag: sector 0, without assignment.
	EXPECT_EQ(c.findSector(0xffffc0), 0u);
	EXPECT_EQ(c.order(), (Order{0, 7, 6, 5, 4, 3, 2, 1}));
	c.reset();

	EXPECT_TRUE(c.lock(0x000123));
	EXPECT_TRUE(c.locked(0));
	EXPECT_EQ(c.tag(0), 0x000100u);
	EXPECT_EQ(c.order(), (Order{0, 7, 6, 5, 4, 3, 2, 1}));

	// One page of 128 words: the same sector both times.
	EXPECT_EQ(c.findSector(0x000100), 0u);
	EXPECT_EQ(c.findSector(0x00017f), 0u);
	// $180 begins the next page of $80 words. Sector 0 holds $100 to $17F, so this misses and
	// takes the sector at the end of the order.
	EXPECT_EQ(c.findSector(0x000180), 1u);  // the least recently used unlocked sector
	EXPECT_EQ(c.order(), (Order{1, 0, 7, 6, 5, 4, 3, 2}));

	// A hit moves the sector to the front.
	EXPECT_EQ(c.findSector(0x000120), 0u);
	EXPECT_EQ(c.order(), (Order{0, 1, 7, 6, 5, 4, 3, 2}));

	// Locked sectors are never replaced.
	for (TWord page = 2; page < 9; ++page)
		EXPECT_TRUE(c.lock(page * 0x80 + 0x1000));
	for (uint32_t k = 0; k < 8; ++k)
		EXPECT_TRUE(c.locked(k)) << k;
	// Sector 0 was locked already, and the seven new pages take 2, 3, 4, 5, 6 and 7 before 1,
	// which had been used more recently. The last page, $1000 + 8 * $80 = $1400, therefore lands
	// in sector 1.
	EXPECT_EQ(c.tag(1), 0x001000u + 8 * 0x80) << "sector 1 was unlocked and was taken last";

	// Tags and order are saved because a refused lock or lookup must change neither.
	std::array<TWord, 8> tags;
	for (uint32_t k = 0; k < 8; ++k)
		tags[k] = c.tag(k);
	const Order order = c.order();

	EXPECT_FALSE(c.lock(0x7f0000));
	EXPECT_EQ(c.findSector(0x7f0000), InstructionCache::NoSector);
	EXPECT_EQ(c.order(), order);
	for (uint32_t k = 0; k < 8; ++k)
		EXPECT_EQ(c.tag(k), tags[k]);

	// Unlocking keeps tags and order.
	c.unlockAll();
	EXPECT_FALSE(c.locked(3));
	EXPECT_EQ(c.order(), order);
	EXPECT_EQ(c.tag(5), tags[5]);
	// The order is now 1, 7, 6, 5, 4, 3, 2, 0, so its last entry, sector 0, is replaced as soon as
	// locks no longer prevent it.
	EXPECT_EQ(c.findSector(0x7f0000), order[7]);
	// Sectors hold 128 words each, so this is word 5 of the sector just taken: it has the reset
	// fill and a clear flag, since assigning a page loads no words.
	EXPECT_EQ(c.word(order[7] * 128 + 5), 0xffabcabcu);
	EXPECT_EQ(c.wordFlag(order[7] * 128 + 5), 0u);
}
