// Block analysis: where a block ends and why, and the facts it records, one
// small program per termination reason and per flag. Words are hand-encoded
// (each case names its instructions); the decoder is asked for the intended
// ids so a wrong word fails loudly instead of testing something else.

#include "JitTestEnv.h"
#include "TestBlockCompiler.h"

#include "support/LogCapture.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"

#include "dsp/core/Opcodes.h"
#include "dsp/core/RegisterUsage.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using namespace dsp56k;

namespace
{
	using Info = JitBlockInfo;
	// Expected value wherever a row has no branch target or no loop, so those fields are checked
	// as unset and not skipped.
	constexpr TWord None = Info::NoAddress;

	// Words used below.
	constexpr TWord Nop = 0x000000;
	constexpr TWord MovecImmM0 = 0x0505A0;   // movec #5,m0
	constexpr TWord MoveR0IncX0 = 0x44D800;  // move x:(r0)+,x0
	constexpr TWord MoveX0R1Inc = 0x445900;  // move x0,x:(r1)+
	// The five MOVEC words from here to MovecX0Ssl share one form with source x0 and differ only
	// in the low bits that select the destination.
	constexpr TWord MovecX0Lc = 0x04C4BF;    // movec x0,lc
	constexpr TWord MovecX0La = 0x04C4BE;    // movec x0,la
	constexpr TWord MovecX0Omr = 0x04C4BA;   // movec x0,omr
	constexpr TWord MovecX0Sr = 0x04C4B9;    // movec x0,sr
	constexpr TWord MovecX0Ssl = 0x04C4BD;   // movec x0,ssl
	constexpr TWord Rts = 0x00000C;
	constexpr TWord Rti = 0x000004;
	constexpr TWord Wait = 0x000086;
	constexpr TWord Enddo = 0x00008C;
	constexpr TWord DoImm3 = 0x060380;       // do #3,<ext + 1>
	constexpr TWord DorImm3 = 0x060390;      // dor #3,<here + ext + 1>
	constexpr TWord DoForever = 0x000203;
	constexpr TWord RepImm3 = 0x0603A0;      // rep #3
	constexpr TWord MovemX0P = 0x075884;     // movem x0,p:(r0)+
	// Differs from MovemX0P only in bit 15, the direction: this one reads P, so a block runs on
	// past it, while the write to P ends one.
	constexpr TWord MovemPX0 = 0x07D884;     // movem p:(r0)+,x0
	constexpr TWord JmpR0 = 0x0AE080;        // jmp (r0)
	constexpr TWord JccAbs = 0x0AF0A0;       // jcc <ext>
	constexpr TWord JsrAbs = 0x0BF080;       // jsr <ext>
	constexpr TWord Jmp200 = 0x0C0200;       // jmp $200
	constexpr TWord Jne203 = 0x0E2203;       // jne $203

	// Holds the inputs of one analysis: program words in P, the volatile addresses and the
	// recorded loops. Fill them first, then call analyse(), which hands them to JitBlock::getInfo.
	struct InfoEnv : jittest::JitEnv
	{
		// The test compiler has to be in place before a test executes anything through the chain,
		// as StopsBeforeAnotherBlocksWords does to get a block that already exists.
		InfoEnv() { compiler.install(jit()); }

		void place(TWord at, const std::vector<TWord>& words)
		{
			for (size_t i = 0; i < words.size(); ++i)
				memory.set(MemArea_P, at + static_cast<TWord>(i), words[i]);
		}

		Info analyse(TWord pc, const JitConfig& config = {}, std::vector<uint32_t>* cycles = nullptr)
		{
			Info info;
			// With stale bits in place, a row that expects flags of 0 fails if the analysis merely
			// ORs its own bits in.
			info.flags = 0xDEAD;  // the analysis starts from scratch
			JitBlock::getInfo(info, dsp, pc, config, jit().currentChain()->cacheTable(), volatileP, loops, loopEnds, cycles);
			return info;
		}

		// Keeps the two maps in step: loops gives the end for a DO address, loopEnds counts how
		// many loops share an end. The end is the address after the last body word. Add each start
		// once, since a repeat would raise the count while loops still holds a single entry.
		void addLoop(TWord start, TWord end)
		{
			loops[start] = end;
			++loopEnds[end];
		}

		jittest::TestBlockCompiler compiler;
		std::set<TWord> volatileP;
		std::map<TWord, TWord> loops;
		std::map<TWord, uint32_t> loopEnds;
	};

	// Rows are filled by position, so field order matters, and a row that sets a late field must
	// spell out the defaults before it. That is why many rows carry None, false, None, None, 0
	// ahead of their volatile words or loops.
	struct InfoCase
	{
		const char* what;
		TWord pc;
		std::vector<TWord> words;  // placed at pc
		uint32_t reason;
		uint32_t memSize;
		// Operand words add to memSize but not here: DO #3 with its address word is 2 words and 1
		// instruction. A REP and the instruction it repeats count as two, whatever the repeat
		// count.
		uint32_t instructions;
		uint32_t flags = 0;
		TWord branchTarget = None;
		bool conditional = false;
		TWord loopStart = None;
		TWord loopEnd = None;
		// 0 means no limit.
		uint32_t maxInstructions = 0;
		std::vector<TWord> volatileP = {};
		std::vector<std::pair<TWord, TWord>> loops = {};  // recorded DO address, loop end
		bool branchAtLoopEnd = false;
	};

	const std::vector<InfoCase>& infoCases()
	{
		// Some rows traced. DO at $201 with operand $20F ends its loop at $20F + 1 = $210; DOR at
		// $200 with operand $10 ends at $200 + $10 + 1 = $211. With a limit of 2, NOP, REP, NOP,
		// NOP gives 4 instructions: the count is 1, then 3 after the REP pair, where no stop is
		// made, then 4. A DO at $1FE fills two words, so its body starts at $200. At a loop end, a
		// P write reports LoopEnd plus a flag, while a branch keeps the reason Branch.
		static const std::vector<InfoCase> cases = {
			{"straight run to the end of P", 0x3FFFD, {Nop, Nop, Nop}, Info::SizeLimit, 3, 3},
			{"vector: two one-word instructions", 0x000, {Nop, Nop, Nop}, Info::SizeLimit, 2, 2},
			{"vector: a call pushes SSL, which changes the mode there", 0x000, {JsrAbs, 0x300}, Info::Branch, 2, 1, Info::ChangesMode | Info::SrWrittenBeforeRead, 0x300},
			{"vector: a two-word instruction after one word does not fit", 0x000, {Nop, JccAbs, 0x300}, Info::SizeLimit, 1, 1},
			{"vector at $0FF stops at $100", 0x0FF, {Nop, Nop, Nop}, Info::SizeLimit, 2, 2},
			{"write to LC", 0x200, {Nop, MovecX0Lc, Nop}, Info::LoopRegisterWrite, 2, 2},
			{"write to LA", 0x200, {MovecX0La, Nop}, Info::LoopRegisterWrite, 1, 1, Info::WritesLA},
			{"DO writes LA and LC", 0x200, {Nop, DoImm3, 0x20F, Nop}, Info::LoopRegisterWrite, 3, 2, 0, None, false, 0x201, 0x210},
			{"DOR loop end is relative", 0x200, {DorImm3, 0x10}, Info::LoopRegisterWrite, 2, 1, 0, None, false, 0x200, 0x211},
			{"DO FOREVER", 0x200, {DoForever, 0x20F}, Info::LoopRegisterWrite, 2, 1, 0, None, false, 0x200, 0x210},
			{"ENDDO writes LA without WritesLA", 0x200, {Enddo, Nop}, Info::LoopRegisterWrite, 1, 1},
			{"unconditional jump", 0x200, {Nop, Jmp200}, Info::Branch, 2, 2, 0, 0x200},
			{"conditional jump", 0x200, {Jne203}, Info::Branch, 1, 1, 0, 0x203, true},
			{"conditional two-word jump", 0x200, {JccAbs, 0x300}, Info::Branch, 2, 1, 0, 0x300, true},
			{"jump through a register", 0x200, {JmpR0}, Info::Branch, 1, 1, 0, Info::RegisterTarget},
			{"RTS", 0x200, {Nop, Rts}, Info::Return, 2, 2},
			{"RTI", 0x200, {Rti}, Info::Return, 1, 1, Info::ChangesMode | Info::SrWrittenBeforeRead},
			{"WAIT", 0x200, {Wait, Nop}, Info::Wait, 1, 1},
			{"MOVEM to P", 0x200, {Nop, MovemX0P, Nop}, Info::PMemWrite, 2, 2},
			{"MOVEM from P goes on", 0x200, {MovemPX0, Rts}, Info::Return, 2, 2},
			{"REP of a MOVEM to P", 0x200, {RepImm3, MovemX0P, Nop}, Info::PMemWrite, 2, 2},
			{"REP of a plain move goes on", 0x200, {RepImm3, MoveX0R1Inc, Rts}, Info::Return, 3, 3},
			{"M write then M read", 0x200, {MovecImmM0, MoveR0IncX0}, Info::ModeChange, 1, 1, Info::ChangesMode},
			{"M write alone at the end", 0x200, {Nop, MovecImmM0, Rts}, Info::Return, 3, 3, Info::ChangesMode},
			{"OMR write is no mode change", 0x200, {MovecX0Omr, Rts}, Info::Return, 2, 2},
			{"SR write", 0x200, {MovecX0Sr, Nop}, Info::ModeChange, 1, 1, Info::ChangesMode | Info::SrWrittenBeforeRead},
			{"SSL write in a vector changes the mode", 0x010, {MovecX0Ssl, Nop}, Info::ModeChange, 1, 1, Info::ChangesMode | Info::SrWrittenBeforeRead},
			{"SSL write outside the vectors", 0x200, {MovecX0Ssl, Rts}, Info::Return, 2, 2},
			{"instruction limit", 0x200, {Nop, Nop, Nop, Nop, Nop, Nop}, Info::InstructionLimit, 4, 4, 0, None, false, None, None, 4},
			{"instruction limit does not apply in the vectors", 0x010, {Nop, Nop, Nop, Nop}, Info::SizeLimit, 2, 2, 0, None, false, None, None, 1},
			{"REP pair does not stop at the limit", 0x200, {Nop, RepImm3, Nop, Nop, Nop}, Info::InstructionLimit, 4, 4, 0, None, false, None, None, 2},
			{"volatile word ends before it", 0x200, {Nop, Nop, Nop}, Info::VolatileP, 2, 2, 0, None, false, None, None, 0, {0x202}},
			{"volatile first word is a block of one", 0x202, {Nop, Nop}, Info::VolatileP, 1, 1, 0, None, false, None, None, 0, {0x202}},
			{"volatile second word of a two-word instruction", 0x200, {Nop, JccAbs, 0x300}, Info::VolatileP, 1, 1, 0, None, false, None, None, 0, {0x202}},
			{"volatile word after a REP", 0x200, {RepImm3, Nop, Rts}, Info::VolatileP, 2, 2, 0, None, false, None, None, 0, {0x201}},
			{"recorded loop end", 0x200, {Nop, Nop, Nop}, Info::LoopEnd, 2, 2, 0, None, false, None, None, 0, {}, {{0x100, 0x202}}},
			{"P write at a loop end", 0x200, {Nop, MovemX0P, Nop}, Info::LoopEnd, 2, 2, Info::PWriteAtLoopEnd, None, false, None, None, 0, {}, {{0x100, 0x202}}},
			{"body start of a recorded loop", 0x200, {Nop, Nop, Rts}, Info::LoopEnd, 2, 2, Info::LoopBodyStart, None, false, None, None, 0, {}, {{0x1FE, 0x202}}},
			{"loop end moved", 0x200, {DoImm3, 0x20F}, Info::LoopRegisterWrite, 2, 1, Info::LoopEndMoved, None, false, 0x200, 0x210, 0, {}, {{0x200, 0x220}}},
			{"loop end as recorded", 0x200, {DoImm3, 0x20F}, Info::LoopRegisterWrite, 2, 1, 0, None, false, 0x200, 0x210, 0, {}, {{0x200, 0x210}}},
			{"branch at a loop end, support off", 0x200, {Nop, Jmp200}, Info::Branch, 2, 2, 0, 0x200, false, None, None, 0, {}, {{0x100, 0x202}}},
			{"branch at a loop end", 0x200, {Nop, Jmp200}, Info::Branch, 2, 2, Info::BranchAtLoopEnd, 0x200, false, None, None, 0, {}, {{0x100, 0x202}}, true},
			{"conditional branch at a loop end", 0x200, {Nop, Jne203}, Info::Branch, 2, 2, 0, 0x203, true, None, None, 0, {}, {{0x100, 0x202}}, true},
		};
		return cases;
	}

	// Runs each row of infoCases() and compares every recorded fact, including those the row left
	// at their defaults, so an unexpected branch target or loop also fails.
	TEST(JitBlockInfo, EndsAndFlags)
	{
		for (const InfoCase& c : infoCases())
		{
			SCOPED_TRACE(c.what);
			// A new environment per row keeps the words, volatile addresses and loops of one row
			// from ending the block of the next.
			InfoEnv env;
			env.place(c.pc, c.words);
			for (TWord v : c.volatileP)
				env.volatileP.insert(v);
			for (const auto& [start, end] : c.loops)
				env.addLoop(start, end);

			JitConfig config;
			config.maxInstructionsPerBlock = c.maxInstructions;
			config.supportBranchAtLoopEnd = c.branchAtLoopEnd;
			const Info info = env.analyse(c.pc, config);

			EXPECT_EQ(info.pc, c.pc);
			EXPECT_EQ(info.terminationReason, c.reason);
			EXPECT_EQ(info.memSize, c.memSize);
			EXPECT_EQ(info.instructionCount, c.instructions);
			// Compared whole and not bit by bit, so an extra flag fails as well as a missing one.
			EXPECT_EQ(info.flags, c.flags);
			EXPECT_EQ(info.branchTarget, c.branchTarget);
			EXPECT_EQ(info.branchIsConditional, c.conditional);
			EXPECT_EQ(info.loopStart, c.loopStart);
			EXPECT_EQ(info.loopEnd, c.loopEnd);
		}
	}

	// A recorded loop holds only its start and end, so whether it is endless must come from the
	// word in P at the start address. ForeverLoop is expected for blocks anywhere in the body,
	// LoopBodyStart only for the block right after the DO.
	TEST(JitBlockInfo, ForeverLoopsAreMarkedFromTheirDoWord)
	{
		struct Case
		{
			const char* what;
			TWord doWord;
			bool bodyStart;  // the block starts right after the DO
			uint32_t flags;
		};
		const Case cases[] = {
		    {"DO FOREVER, body start", 0x000203, true, Info::LoopBodyStart | Info::ForeverLoop},
		    {"DOR FOREVER, body start", 0x000202, true, Info::LoopBodyStart | Info::ForeverLoop},
		    {"counted DO, body start", DoImm3, true, Info::LoopBodyStart},
		    {"DO FOREVER, block inside the body", 0x000203, false, Info::ForeverLoop},
		    {"counted DO, block inside the body", DoImm3, false, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			InfoEnv env;
			// The DO word is at $1FE and its operand at $1FF, which leaves the four NOPs at $200
			// to $203 as the body. The end recorded below is therefore $204.
			env.place(0x1FE, {c.doWord, 0x203, Nop, Nop, Nop, Nop});
			env.addLoop(0x1FE, 0x204);
			const TWord pc = c.bodyStart ? 0x200 : 0x201;
			const Info info = env.analyse(pc);
			EXPECT_EQ(info.terminationReason, Info::LoopEnd);
			// From the body start this is $204 - $200 = 4 words, from inside the body $204 - $201
			// = 3.
			EXPECT_EQ(info.memSize, 0x204 - pc);
			EXPECT_EQ(info.flags, c.flags);
		}
	}

	TEST(JitBlockInfo, ConditionalBranchAtLoopEndIsLoggedOnce)
	{
		InfoEnv env;
		// Has to exist before analyse() runs, because the message is logged during the analysis.
		testsupport::LogCapture log;
		env.place(0x200, {Nop, Jne203});
		// Makes the JNE at $201 the last word of the loop, which is the address the message must
		// name.
		env.addLoop(0x100, 0x202);
		JitConfig config;
		config.supportBranchAtLoopEnd = 1;
		env.analyse(0x200, config);
		// Stops the test on a mismatch, so that lines()[0] below is not reached with an empty log.
		ASSERT_EQ(log.count("Conditional branch at the end of a DO loop at 000201, supportBranchAtLoopEnd does not cover this"), 1u);
		// rfind from position 0 can match only at the start, so this checks the prefix.
		EXPECT_TRUE(log.lines()[0].rfind("getInfo@", 0) == 0) << log.lines()[0];
	}

	// A new block may not run into words where another begins, and an instruction is not split to
	// fit. With a block at $202, a two-word JCC at $201 would cover $202, so the new block ends
	// after the NOP at $200 with 1 word. A REP at $201 is left out likewise, as it cannot be
	// parted from its repeated word.
	TEST(JitBlockInfo, StopsBeforeAnotherBlocksWords)
	{
		struct Case
		{
			const char* what;
			std::vector<TWord> words;  // at $200
			TWord existing;            // a block starts here
			uint32_t memSize;
		};
		const Case cases[] = {
		    {"one-word instructions", {Nop, Nop, Nop, Nop, Rts}, 0x203, 3},
		    {"a two-word instruction over the block's start", {Nop, JccAbs, 0x300, Rts}, 0x202, 1},
		    {"a REP whose repeated word is the block's start", {Nop, RepImm3, Nop, Rts}, 0x202, 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			InfoEnv env;
			env.place(0x200, c.words);
			env.compiler.blocks[c.existing] = jittest::TestBlock{.words = 1, .terminationReason = Info::Return};
			// Executing the address makes the chain create the block. This must come before
			// analyse(), which passes the chain's cache table to getInfo; the assertion after it
			// confirms the block is there.
			env.jit().currentChain()->exec(c.existing, false);
			ASSERT_NE(env.jit().currentChain()->getBlock(c.existing), nullptr);

			const Info info = env.analyse(0x200);
			EXPECT_EQ(info.terminationReason, Info::ExistingBlock);
			EXPECT_EQ(info.memSize, c.memSize);
		}
	}

	TEST(JitBlockInfo, RecordsRegistersAndCycles)
	{
		InfoEnv env;
		env.place(0x200, {MoveR0IncX0, RepImm3, MoveX0R1Inc, Rts});
		std::vector<uint32_t> cycles = {99, 98};  // emptied first
		const Info info = env.analyse(0x200, {}, &cycles);

		// Register masks hold one bit per RegisterId value. The 1 is widened to RegisterMask
		// before the shift so that high ids do not overflow an int.
		const auto bit = [](RegisterId id) { return RegisterMask(1) << static_cast<int32_t>(id); };
		EXPECT_NE(info.writtenRegs & bit(RegisterId::X0), 0u);
		EXPECT_NE(info.writtenRegs & bit(RegisterId::R0), 0u);
		EXPECT_NE(info.writtenRegs & bit(RegisterId::R1), 0u);  // from the repeated move
		// The first move writes X0 before the repeated move reads it, and the read is still
		// recorded.
		EXPECT_NE(info.readRegs & bit(RegisterId::X0), 0u);
		EXPECT_EQ(info.instructionCount, 4u);

		// One entry per analysed instruction; a REP's entry holds its repeated
		// instruction's cycles too.
		ASSERT_EQ(cycles.size(), 3u);
		// Works out the expected cycles from the word in P through the decoder, so the test does
		// not depend on fixed cycle counts.
		auto cyclesAt = [&](TWord a)
		{
			Instruction f, s;
			const TWord op = env.memory.get(MemArea_P, a);
			env.dsp.opcodes().getInstructionTypes(op, f, s);
			return getCyclesPair(f, s, op);
		};
		EXPECT_EQ(cycles[0], cyclesAt(0x200));
		// The repeated instruction is added once, not multiplied by the REP count of 3.
		EXPECT_EQ(cycles[1], cyclesAt(0x201) + cyclesAt(0x202));
		EXPECT_EQ(cycles[2], cyclesAt(0x203));
	}

	TEST(JitBlockInfo, FixtureWordsDecodeAsIntended)
	{
		// The dsp56k:: prefix is needed where a word constant above has the same name as an
		// instruction id: unqualified, Rts would be the word $00000C and not the id.
		const std::pair<TWord, Instruction> words[] = {
		    {MovecImmM0, Movec_xx}, {MoveR0IncX0, Movex_ea}, {MoveX0R1Inc, Movex_ea}, {MovecX0Lc, Movec_S1D2},
		    {MovecX0La, Movec_S1D2}, {MovecX0Omr, Movec_S1D2}, {MovecX0Sr, Movec_S1D2}, {MovecX0Ssl, Movec_S1D2},
		    {Rts, dsp56k::Rts}, {Rti, dsp56k::Rti}, {Wait, dsp56k::Wait}, {Enddo, dsp56k::Enddo}, {DoImm3, Do_xxx},
		    {DorImm3, Dor_xxx}, {DoForever, dsp56k::DoForever}, {RepImm3, Rep_xxx}, {MovemX0P, Movem_ea}, {MovemPX0, Movem_ea},
		    {JmpR0, Jmp_ea}, {JccAbs, Jcc_ea}, {JsrAbs, Jsr_ea}, {Jmp200, Jmp_xxx}, {Jne203, Jcc_xxx},
		};
		jittest::JitEnv env;
		for (const auto& [word, id] : words)
		{
			Instruction f, s;
			env.dsp.opcodes().getInstructionTypes(word, f, s);
			// One word can decode to two instructions, such as a parallel move and an ALU
			// operation, so the intended id may be in either slot.
			EXPECT_EQ(f == id || s == id, true) << std::hex << word << " gives " << std::dec << f << "/" << s;
		}
	}
}
