// The random program generator: every word decodes to the ids it was built
// for with the table's length, programs follow the structure rules (forward
// branches, bounded loops, subroutines after the end), a seed gives the same
// program again, and class enabling limits the ids drawn.

#include "support/ProgramGenerator.h"

#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/RegisterUsage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

using namespace dsp56k;
using namespace testsupport;

namespace
{
	// Seeds per sweep, 0 to 2999. The occurrence thresholds and the per-class runs are fractions
	// of it (3000 / 20 = 150, 3000 / 3 = 1000), so a smaller value also gives rare ids fewer
	// chances to appear and can fail the coverage tests.
	constexpr uint64_t Programs = 3000;

	// Ids that the structure itself places whatever is enabled: the final
	// jump, the return of a subroutine, the filler and the no-move form.
	bool structural(Instruction id) { return id == Jmp_xxx || id == Rts || id == Nop || id == Move; }

	// The structure without the classes that widen it.
	GeneratorConfig narrowStructure()
	{
		GeneratorConfig c;
		// expectStructureRules relies on two of these when narrow is true: lowPlacement off keeps
		// every start at GeneratedProgram::Start, and repOfAnything off keeps REP in front of
		// one-word instructions.
		c.scalingWrites = c.farAddresses = c.lowPlacement = c.repOfAnything = false;
		return c;
	}

	// The seed is written before std::hex takes effect, so it reads in decimal while the address
	// and word are hexadecimal. With the same generator configuration, the seed is enough to
	// rebuild the program.
	std::string describe(const GeneratedProgram& p, const GeneratedInstruction& in)
	{
		std::ostringstream s;
		s << "seed " << p.seed << " P:$" << std::hex << in.address << " word $" << in.word;
		return s.str();
	}
}

TEST(ProgramGenerator, EveryWordDecodesToItsIdsWithTheTablesLength)
{
	const ProgramGenerator gen;
	const OpcodeLookup& lookup = gen.lookup();
	for (uint64_t seed = 0; seed < Programs; ++seed)
	{
		const GeneratedProgram p = gen.generate(seed);
		for (const GeneratedInstruction& in : p.instructions)
		{
			Instruction first, second;
			const uint32_t n = lookup.getInstructionTypes(in.word, first, second);
			ASSERT_EQ(first, in.first) << describe(p, in);
			ASSERT_EQ(second, in.second) << describe(p, in);
			// The lookup returns how many ids the word holds: 1 when the second is
			// InstructionNone, otherwise 2.
			ASSERT_EQ(n, in.second == InstructionNone ? 1u : 2u) << describe(p, in);
			ASSERT_EQ(lookup.getInstructionLength(in.word), in.length) << describe(p, in);
			// The instruction list and the program image are separate records of one program. at()
			// throws on an address that was never written, so a hole in the image fails the test
			// as well.
			ASSERT_EQ(p.p.at(in.address), in.word) << describe(p, in);
			if (in.length == 2)
			{
				ASSERT_EQ(p.p.at(in.address + 1), in.extension) << describe(p, in);
			}
		}
	}
}

namespace
{
	// The structure's rules; the narrow structure also keeps every program at
	// GeneratedProgram::Start and REP before one-word instructions.
	void expectStructureRules(const ProgramGenerator& gen, bool narrow)
	{
		for (uint64_t seed = 0; seed < Programs; ++seed)
		{
			const GeneratedProgram p = gen.generate(seed);
			ASSERT_FALSE(p.instructions.empty());
			EXPECT_EQ(p.instructions.front().address, p.start);
			if (narrow)
			{
				EXPECT_EQ(p.start, GeneratedProgram::Start);
			}
			else
			{
				EXPECT_TRUE(p.start == GeneratedProgram::Start || p.start <= 0x80) << "seed " << seed;
			}

			// Keyed by the first word of each instruction, so a branch into the extension word of
			// a two-word instruction finds no entry. The pointers refer into p.instructions and
			// hold only while p is unchanged.
			std::map<TWord, const GeneratedInstruction*> at;
			for (const GeneratedInstruction& in : p.instructions)
				at[in.address] = &in;
			// Must come before the at[p.end] lookups: operator[] would insert a null pointer for a
			// missing key, and the next line would dereference it.
			ASSERT_TRUE(at.count(p.end));
			EXPECT_EQ(at[p.end]->first, Jmp_xxx);
			// The jump carries its target in the low 12 bits: $0C0200 & $FFF = $200. The
			// comparison can therefore hold only for an end address below $1000.
			EXPECT_EQ(at[p.end]->word & 0xFFF, p.end) << "seed " << seed << ": the end jumps to itself";

			uint32_t mainInstructions = 0;
			for (const GeneratedInstruction& in : p.instructions)
			{
				// Subroutines lie past p.end, so neither they nor the final jump count towards the
				// limit of 16.
				if (in.address < p.end)
					++mainInstructions;
				const Instruction id = in.first;
				const uint32_t flags = getOpcodeRow(id).flags;
				const TWord target = getBranchTarget(id, in.word, in.extension, in.address);
				// The final jump targets itself and would break the forward rule below, so it is
				// left out here.
				if ((flags & OpBranch) && in.address != p.end)
				{
					// The target must be computable from the instruction's own words; one taken
					// from a register could not be checked against the address map.
					ASSERT_NE(target, BranchTargetNone) << describe(p, in);
					ASSERT_NE(target, BranchTargetRegister) << describe(p, in);
					ASSERT_TRUE(at.count(target)) << describe(p, in) << ": the target starts an instruction";
					// Calls must land past the end, other branches after themselves and no further
					// than the end. An instruction already past p.end cannot meet the second
					// condition, so a subroutine may not contain a plain branch.
					if (flags & OpPushesStack)
						EXPECT_GT(target, p.end) << describe(p, in) << ": calls go to subroutines after the end";
					else
						EXPECT_TRUE(target > in.address && target <= p.end) << describe(p, in) << ": branches go forward";
				}
				if (id == Do_xxx || id == Dor_xxx || id == Rep_xxx)
				{
					// The 12-bit count is split: bits 8-15 hold its low eight bits and bits 0-3
					// its high four. $03 in the upper field with 0 in the lower gives 3; a 1 in
					// the lower would add 256.
					const uint32_t count = ((in.word >> 8) & 0xFF) | ((in.word & 0xF) << 8);
					EXPECT_GE(count, 1u) << describe(p, in);
					EXPECT_LE(count, id == Rep_xxx ? 5u : 4u) << describe(p, in);
				}
				if (id == Rep_xxx)
				{
					ASSERT_TRUE(at.count(in.address + 1)) << describe(p, in);
					if (narrow)
					{
						EXPECT_EQ(at[in.address + 1]->length, 1u) << describe(p, in) << ": REP repeats a one-word instruction";
					}
				}
				if (id == Do_xxx || id == Dor_xxx)
				{
					// Do_xxx stores the loop's last address itself, Dor_xxx a displacement from
					// its own address, wrapped to 24 bits: at $210 with extension 5 the loop ends
					// at $215.
					const TWord last = id == Do_xxx ? in.extension : (in.address + in.extension) & 0xFFFFFF;
					// The loop instruction fills two words, so a last address above address + 1
					// means a body of at least one word.
					EXPECT_GT(last, in.address + 1) << describe(p, in);
					EXPECT_LT(last, p.end) << describe(p, in);
				}
			}
			EXPECT_GE(mainInstructions, 1u);
			EXPECT_LE(mainInstructions, 16u) << "seed " << seed;
		}
	}
}

TEST(ProgramGenerator, ProgramsKeepTheStructureRules)
{
	{
		// The inner block ends this trace before the second sweep starts. A failed ASSERT in the
		// helper returns from the helper only, so the second sweep still runs.
		SCOPED_TRACE("narrow structure");
		expectStructureRules(ProgramGenerator(narrowStructure()), true);
	}
	SCOPED_TRACE("every class");
	expectStructureRules(ProgramGenerator(), false);
}

// The classes that widen the structure all occur with every class enabled:
// programs below P:$100, ANDI or ORI on MR right after an ALU operation, far
// absolute addresses (and address registers, when asked for), REP before
// what it does not repeat (BRKcc and ENDDO among them).
TEST(ProgramGenerator, WideningClassesOccur)
{
	GeneratorConfig config;
	config.farAddressRegisters = true;
	const ProgramGenerator gen(config);
	const OpcodeLookup& lookup = gen.lookup();
	uint64_t low = 0, scalingWrites = 0, farExtensions = 0, farRegisters = 0, repOfUnrepeatable = 0, repOfLoopExit = 0;
	for (uint64_t seed = 0; seed < Programs; ++seed)
	{
		const GeneratedProgram p = gen.generate(seed);
		low += p.start < 0x100;
		// Counts registers, not programs: one program can add several.
		for (const TWord r : p.initial.regs.r)
			farRegisters += r >= GeneratedProgram::AreaSize;
		for (size_t i = 0; i < p.instructions.size(); ++i)
		{
			const GeneratedInstruction& in = p.instructions[i];
			// Addresses from $FFFF80 up are the peripheral range and do not count as far. When a
			// word has two ids, the second one's syntax is examined, and a colon in it is taken as
			// the sign of a memory operand.
			if (in.length == 2 && in.extension >= GeneratedProgram::AreaSize && in.extension < 0xFFFF80 && in.first != Jmp_xxx &&
			    std::strchr(getOpcodeRow(in.second != InstructionNone ? in.second : in.first).syntax, ':'))
				++farExtensions;
			if (i == 0)
				continue;
			const GeneratedInstruction& before = p.instructions[i - 1];
			// Low bits 00 select MR as the destination of ANDI and ORI. A pattern starting with
			// '?' leaves the top bit open, which is how an ALU operation is recognised here.
			if ((in.first == Andi || in.first == Ori) && (in.word & 3) == 0 && before.first != InstructionNone && getOpcodeRow(before.first).pattern[0] == '?')
				++scalingWrites;
			if (before.first == Rep_xxx)
			{
				Instruction f, sId;
				lookup.getInstructionTypes(in.word, f, sId);
				repOfUnrepeatable += !isRepeatable(in.word, f, sId);
				repOfLoopExit += f == BRKcc || f == Enddo;
			}
		}
	}
	EXPECT_GT(low, Programs / 20);
	EXPECT_GT(scalingWrites, Programs / 20);
	EXPECT_GT(farExtensions, 0u);
	EXPECT_GT(farRegisters, Programs / 20);
	EXPECT_GT(repOfUnrepeatable, Programs / 20);
	EXPECT_GT(repOfLoopExit, 0u);
}

TEST(ProgramGenerator, LoopsNestAtMostTwoDeep)
{
	const ProgramGenerator gen;
	for (uint64_t seed = 0; seed < Programs; ++seed)
	{
		const GeneratedProgram p = gen.generate(seed);
		std::vector<TWord> open;  // last addresses of the loops around the current instruction
		for (const GeneratedInstruction& in : p.instructions)
		{
			// Relies on instructions being listed in ascending address order. The instruction at
			// the last address still belongs to the loop: one ending at $210 is dropped at $211.
			while (!open.empty() && in.address > open.back())
				open.pop_back();
			if (in.first == Do_xxx || in.first == Dor_xxx)
			{
				open.push_back(in.first == Do_xxx ? in.extension : (in.address + in.extension) & 0xFFFFFF);
				ASSERT_LE(open.size(), 2u) << describe(p, in);
			}
		}
	}
}

TEST(ProgramGenerator, StartStateKeepsTheRules)
{
	const ProgramGenerator gen;
	// Bits that must be clear in the starting SR. S0 and S1 are tested separately because one of
	// them may be set, but not both.
	const uint32_t modeBits = (1u << SR_SM) | (1u << SR_DM) | (1u << SR_SA) | (1u << SR_SC) | (1u << SR_LF) | (1u << SR_FV);
	for (uint64_t seed = 0; seed < Programs; ++seed)
	{
		const GeneratedProgram p = gen.generate(seed);
		const DspRegs& r = p.initial.regs;
		EXPECT_EQ(r.pc, p.start);
		EXPECT_EQ(r.sr & modeBits, 0u) << "seed " << seed;
		EXPECT_NE(r.sr & ((1u << SR_S0) | (1u << SR_S1)), (1u << SR_S0) | (1u << SR_S1)) << "seed " << seed;
		EXPECT_EQ(r.a & 0xFF, 0) << "seed " << seed;
		EXPECT_EQ(r.b & 0xFF, 0) << "seed " << seed;
		for (int i = 0; i < 8; ++i)
		{
			const bool far = r.r[i] >= GeneratedProgram::AreaSize + 0x100 && r.r[i] <= GeneratedProgram::AreaSize + 0xFFF;
			EXPECT_TRUE((r.r[i] >= 0x100 && r.r[i] <= 0x3FF) || far) << "seed " << seed << " r" << i;
			const TWord m = r.m[i];
			const bool linear = m == 0xFFFFFF;
			const bool modulo = m >= 2 && m <= 0x7FFF;
			// Accepts $8000 plus a value one below a power of two: for $801F, $1F & $20 is 0 and
			// passes; for $8005, 5 & 6 is 4 and fails. $8000 alone is refused by the nonzero test.
			const bool wrap = (m & 0x8000) && (m & 0x7FFF) != 0 && ((m & 0x7FFF) & ((m & 0x7FFF) + 1)) == 0 && m <= 0xFFFF;
			EXPECT_TRUE(linear || modulo || wrap || m == 0) << "seed " << seed << " m" << i << " $" << std::hex << m;
		}
	}
}

TEST(ProgramGenerator, TheSameSeedGivesTheSameProgram)
{
	const ProgramGenerator gen;
	for (const uint64_t seed : {0ull, 1ull, 0x160000ull, 0xFFFFFFFFFFFFFFFFull})
	{
		const GeneratedProgram a = gen.generate(seed);
		const GeneratedProgram b = gen.generate(seed);
		EXPECT_EQ(a.p, b.p) << seed;
		EXPECT_EQ(a.end, b.end);
		// Compares raw bytes, any padding included, so the generator must leave every byte of the
		// registers reproducible.
		EXPECT_EQ(std::memcmp(&a.initial.regs, &b.initial.regs, sizeof(DspRegs)), 0) << seed;
		EXPECT_EQ(a.initial.x, b.initial.x);
		EXPECT_EQ(a.initial.y, b.initial.y);
		EXPECT_EQ(a.initial.periphX, b.initial.periphX);
	}
	// Without this, a generator that ignored its seed would pass the loop above.
	EXPECT_NE(gen.generate(1).p, gen.generate(2).p);
}

TEST(ProgramGenerator, ExcludedIdsAreNeverEnabled)
{
	const ProgramGenerator gen;
	for (int i = 0; i < InstructionCount; ++i)
	{
		const Instruction id = static_cast<Instruction>(i);
		// Checked in one direction only: an id without a reason may still be disabled by the
		// configuration.
		if (excludedReason(id))
		{
			EXPECT_FALSE(gen.isEnabled(id)) << getOpcodeRow(id).syntax;
		}
	}
	// The loop above would pass if no id had a reason, so these are required by name.
	for (const Instruction id : {Stop, Wait, Debug, Debugcc, Trap, Trapcc, Illegal, Reset, Pflush, Plockr, Punlock,
	                             Punlockr, Vsl, Bra_Rn, Rti})
		EXPECT_NE(excludedReason(id), nullptr) << getOpcodeRow(id).syntax;
}

// One class at a time draws only that class's ids (besides the structure's
// own), and every enabled id of it occurs.
TEST(ProgramGenerator, EachClassAloneCoversItsIds)
{
	for (size_t c = 0; c < InstructionClassCount; ++c)
	{
		const InstructionClass k = static_cast<InstructionClass>(c);
		SCOPED_TRACE(className(k));
		const ProgramGenerator gen(GeneratorConfig::only({k}));
		CoverageTable coverage;
		for (uint64_t seed = 0; seed < Programs / 3; ++seed)
		{
			const GeneratedProgram p = gen.generate(seed);
			coverage.add(p);
			for (const GeneratedInstruction& in : p.instructions)
				for (const Instruction id : {in.first, in.second})
				{
					// InstructionNone fills the second slot of words with a single id, and
					// structural ids appear whichever class is enabled.
					if (id != InstructionNone && !structural(id))
					{
						ASSERT_EQ(classOf(id), k) << describe(p, in) << " " << getOpcodeRow(id).syntax;
					}
				}
		}
		for (const Instruction id : coverage.missing(gen))
			ADD_FAILURE() << "never generated: " << getOpcodeRow(id).syntax;
	}
}

TEST(ProgramGenerator, DisabledIdsAreNotDrawn)
{
	GeneratorConfig config = GeneratorConfig::only({InstructionClass::Arithmetic});
	config.disabledIds = {Add_SD, Tfr};
	const ProgramGenerator gen(config);
	EXPECT_FALSE(gen.isEnabled(Add_SD));
	EXPECT_TRUE(gen.isEnabled(Sub_SD));
	CoverageTable coverage;
	for (uint64_t seed = 0; seed < 500; ++seed)
		coverage.add(gen.generate(seed));
	EXPECT_EQ(coverage.count(Add_SD), 0u);
	EXPECT_EQ(coverage.count(Tfr), 0u);
	// The control: Sub_SD stays enabled in the same class, so the zero counts above come from
	// disabledIds and not from a class that was never drawn.
	EXPECT_GT(coverage.count(Sub_SD), 0u);
}

// With every class enabled every enabled id occurs; PELAGO_DIFF_COVERAGE=1
// prints the table.
TEST(ProgramGenerator, CoverageTableHoldsEveryEnabledId)
{
	const ProgramGenerator gen;
	CoverageTable coverage;
	for (uint64_t seed = 0; seed < Programs; ++seed)
		coverage.add(gen.generate(seed));
	for (const Instruction id : coverage.missing(gen))
		ADD_FAILURE() << "never generated: " << getOpcodeRow(id).syntax;
	const std::string table = coverage.print(gen);
	// The printed table must also list ids that are never drawn, each with its reason.
	EXPECT_NE(table.find("excluded: halts the core"), std::string::npos);
	if (const char* v = std::getenv("PELAGO_DIFF_COVERAGE"); v && *v == '1')
		std::cout << table;
}
