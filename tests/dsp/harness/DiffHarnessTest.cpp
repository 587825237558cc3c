// The differential harness with the interpreting translator stand-in as the
// subject: random programs agree with the reference fetch loop, and a fault
// planted in the subject's decode cache is caught with the full printout.

#include "support/DiffHarness.h"
#include "support/InterpreterExec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

using namespace dsp56k;
using namespace testsupport;

namespace
{
	// A program of the given words at P:$200 followed by the jump to itself,
	// starting from the state of a generated program.
	GeneratedProgram handProgram(const std::vector<std::pair<TWord, TWord>>& words, uint64_t stateSeed)
	{
		const ProgramGenerator gen;
		GeneratedProgram p;
		p.seed = stateSeed;
		p.initial = gen.generate(stateSeed).initial;
		TWord address = GeneratedProgram::Start;
		for (const auto& [word, ext] : words)
		{
			GeneratedInstruction in;
			in.address = address;
			in.word = word;
			gen.lookup().getInstructionTypes(word, in.first, in.second);
			in.length = gen.lookup().getInstructionLength(word);
			in.extension = in.length == 2 ? ext : 0;
			p.instructions.push_back(in);
			p.p[address] = word;
			if (in.length == 2)
				p.p[address + 1] = ext;
			address += in.length;
		}
		p.end = address;
		GeneratedInstruction jump;
		jump.address = address;
		jump.word = 0x0C0000 | address;
		jump.first = Jmp_xxx;
		p.instructions.push_back(jump);
		p.p[address] = jump.word;
		return p;
	}

	// The decode-cache entry that a fresh core resolves for the word at the
	// address.
	DecodeCacheEntry resolvedEntry(TWord address, TWord word)
	{
		DspFixture scratch;
		scratch.dsp.memWriteP(address, word);
		scratch.regs().pc = address;
		scratch.step();
		return scratch.dsp.decodeCache()[address];
	}
}

TEST(DiffHarness, InterpreterAgreesWithItselfOnRandomPrograms)
{
	const DiffRunSettings settings = diffRunSettings();
	const ProgramGenerator gen;
	DiffHarness harness(interpreterExec());
	CoverageTable coverage;

	const auto t0 = std::chrono::steady_clock::now();
	const DiffBatch batch = runRandomPrograms(harness, gen, settings.seed, settings.count, &coverage);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

	ASSERT_FALSE(batch.differ) << batch.report;
	std::cout << settings.count << " programs from seed " << settings.seed << ": " << batch.agreed << " agree, "
	          << batch.discarded << " discarded, " << seconds << " s\n"
	          << batch.discardReasons;
	// A discarded program is one the generator's rules failed to keep in
	// bounds; they stay rare.
	EXPECT_LE(batch.discarded * 50, settings.count) << batch.discardReasons;
	if (settings.count >= 2000)
	{
		for (const Instruction id : coverage.missing(gen))
			ADD_FAILURE() << "never generated: " << getOpcodeRow(id).syntax;
	}
	if (const char* v = std::getenv("PELAGO_DIFF_COVERAGE"); v && *v == '1')
		std::cout << coverage.print(gen);
}

// A subject whose decode-cache entry for one instruction runs another
// instruction's handler differs, and the report shows everything needed to
// replay and read the difference.
TEST(DiffHarness, PlantedDecodeCacheFaultIsReportedSideBySide)
{
	struct Case
	{
		const char* name;
		std::vector<std::pair<TWord, TWord>> words;
		TWord faultAddress;
		TWord faultWord;             // the instruction whose handler is planted
		std::vector<std::string> marked;  // report lines that must carry the marker
	};
	const Case cases[] = {
		// add x0,a runs as sub x0,a
		{"ALU operation", {{0x200040, 0}}, 0x200, 0x200044, {"  a "}},
		// move x0,x:$30 (after clr a) runs as a nop: the memory word differs
		{"memory write", {{0x200013, 0}, {0x443000, 0}}, 0x201, 0x000000, {"  X:$00030"}},
		// bset #0,x:<<$ffffc5 runs as a nop: the peripheral logs differ
		{"peripheral access", {{0x0A8520, 0}}, 0x200, 0x000000, {"  X peripheral reads", "  X peripheral writes"}},
		// move #$12,r1 (after a plain move) runs as clr a
		{"register move", {{0x200000, 0}, {0x311200, 0}}, 0x201, 0x200013, {"  r1 ", "  a "}},
	};
	for (const Case& k : cases)
	{
		SCOPED_TRACE(k.name);
		GeneratedProgram p = handProgram(k.words, 7);
		for (const GeneratedInstruction& in : p.instructions)
			ASSERT_NE(in.first, Illegal) << std::hex << in.word;
		p.initial.regs.x = 0x000000123456;  // x0 nonzero, so add and sub differ
		DiffHarness harness(interpreterExec());

		// Without the fault the two agree.
		const DiffHarness::Outcome clean = harness.run(p);
		ASSERT_EQ(clean.result, DiffHarness::Result::Agree) << clean.report;

		const DecodeCacheEntry planted = resolvedEntry(k.faultAddress, k.faultWord);
		const DiffHarness::Outcome o =
			harness.run(p, [&](DspFixture& subject) { subject.dsp.decodeCache()[k.faultAddress] = planted; });
		ASSERT_EQ(o.result, DiffHarness::Result::Differ);
		const std::string& r = o.report;
		EXPECT_NE(r.find("seed 7"), std::string::npos) << r;
		EXPECT_NE(r.find("PELAGO_DIFF_SEED=7"), std::string::npos) << r;
		EXPECT_NE(r.find("program:"), std::string::npos) << r;
		EXPECT_NE(r.find("<- end"), std::string::npos) << r;
		EXPECT_NE(r.find("initial state:"), std::string::npos) << r;
		EXPECT_NE(r.find("X memory:"), std::string::npos) << r;
		EXPECT_NE(r.find("final state"), std::string::npos) << r;
		EXPECT_NE(r.find("reference"), std::string::npos) << r;
		EXPECT_NE(r.find("peripheral logs"), std::string::npos) << r;
		for (const std::string& m : k.marked)
		{
			const size_t at = r.find("final state");
			const size_t line = r.find("\n" + m, at);
			ASSERT_NE(line, std::string::npos) << m << "\n" << r;
			const std::string text = r.substr(line + 1, r.find('\n', line + 1) - line - 1);
			EXPECT_NE(text.find("<<<"), std::string::npos) << text;
		}
		// Registers that agree carry no marker.
		const size_t y = r.find("\n  y ", r.find("final state"));
		ASSERT_NE(y, std::string::npos);
		EXPECT_EQ(r.substr(y + 1, r.find('\n', y + 1) - y - 1).find("<<<"), std::string::npos);
	}
}

// A program that never reaches its end, whose address registers reach the
// X/Y-to-P bridge, that overwrites its final jump, or that reaches an
// instruction the core only reports, is not compared. Code below P:$100
// reached by ordinary flow is compared like any other.
TEST(DiffHarness, ProgramsOutsideTheRulesAreDiscarded)
{
	struct Case
	{
		const char* name;
		std::vector<std::pair<TWord, TWord>> words;
		const char* reason;
	};
	const Case cases[] = {
		{"no end", {{0x0C0200, 0}}, "did not reach the end"},                                 // jmp $200
		{"address register at the bridge", {{0x60F400, 0x020000}}, "r0 reached the X/Y-to-P bridge"},  // move #$20000,r0
		{"an instruction the core does not implement", {{0x200040, 0}, {0x000003, 0}}, "which the core does not implement"},  // add x0,a; pflush
		{"final jump overwritten", {{0x60F400, 0x000203}, {0x07608C, 0}}, "overwrote its final jump"},  // move #$203,r0; move x0,p:(r0)
	};
	DiffHarness harness(interpreterExec());
	for (const Case& k : cases)
	{
		SCOPED_TRACE(k.name);
		const DiffHarness::Outcome o = harness.run(handProgram(k.words, 11));
		EXPECT_EQ(o.result, DiffHarness::Result::Discarded);
		EXPECT_NE(o.report.find(k.reason), std::string::npos) << o.report;
	}
	// The cores are usable again afterwards.
	EXPECT_EQ(harness.run(handProgram({{0x200040, 0}}, 11)).result, DiffHarness::Result::Agree);
	// An address register beyond the window but short of the bridge, and one
	// beyond the area, are compared.
	EXPECT_EQ(harness.run(handProgram({{0x60F400, 0x009000}, {0x565800, 0}}, 11)).result, DiffHarness::Result::Agree);  // move #$9000,r0; move a,x:(r0)+
	EXPECT_EQ(harness.run(handProgram({{0x60F400, 0x040000}, {0x565800, 0}}, 11)).result, DiffHarness::Result::Agree);  // move #$40000,r0; move a,x:(r0)+
}

// The listing names each instruction through the core's disassembler.
TEST(DiffHarness, ListingDisassemblesTheProgram)
{
	DiffHarness harness(interpreterExec());
	const GeneratedProgram p = handProgram({{0x200040, 0}, {0x447000, 0x300}}, 3);
	const std::string l = harness.listing(p);
	EXPECT_NE(l.find("P:$0200"), std::string::npos) << l;
	EXPECT_NE(l.find("add"), std::string::npos) << l;
	EXPECT_NE(l.find("$000300"), std::string::npos) << l;
	EXPECT_NE(l.find("<- end"), std::string::npos) << l;
}

TEST(DiffHarness, LongRunsGetAFreshSubjectForEveryRunOfPrograms)
{
	using Run = std::pair<uint64_t, uint64_t>;
	struct Case
	{
		uint64_t count;
		size_t stopAfter;  // the run that returns false (past the end: none)
		std::vector<Run> want;
	};
	const uint64_t s = 1000;
	const Case cases[] = {
		{0, 99, {}},
		{DiffProgramsPerSubject, 99, {{s, DiffProgramsPerSubject}}},
		{DiffProgramsPerSubject + 1, 99, {{s, DiffProgramsPerSubject}, {s + DiffProgramsPerSubject, 1}}},
		{3 * DiffProgramsPerSubject + 27, 1, {{s, DiffProgramsPerSubject}, {s + DiffProgramsPerSubject, DiffProgramsPerSubject}}},
	};
	for (const Case& k : cases)
	{
		std::vector<Run> runs;
		forEachSubjectRun(s, k.count, [&](uint64_t first, uint64_t n) {
			runs.emplace_back(first, n);
			return runs.size() - 1 != k.stopAfter;
		});
		EXPECT_EQ(runs, k.want) << k.count << " programs";
	}

	// Each run's harness makes its own subject; the runs' counts add up.
	auto subjects = std::make_shared<int>(0);
	const JitFactory counted = [subjects, inner = interpreterExec()](DSP& dsp) {
		++*subjects;
		return inner(dsp);
	};
	const ProgramGenerator gen;
	const uint64_t count = DiffProgramsPerSubject + 10;
	const DiffBatch batch = runRandomProgramsRenewingSubject(counted, gen, DiffDefaultSeed, count);
	ASSERT_FALSE(batch.differ) << batch.report;
	EXPECT_EQ(batch.agreed + batch.discarded, count);
	EXPECT_EQ(*subjects, 2);
}

TEST(DiffHarness, SettingsComeFromTheEnvironment)
{
	struct Case
	{
		const char* count;
		const char* seed;
		uint64_t wantCount, wantSeed;
	};
	const Case cases[] = {
		{nullptr, nullptr, DiffCiProgramCount, DiffDefaultSeed},
		{"5", "12345", 5, 12345},
		{"0x10", "0x20", 16, 32},
		{"many", "", DiffCiProgramCount, DiffDefaultSeed},
	};
	const char* oldCount = std::getenv("PELAGO_DIFF_COUNT");
	const char* oldSeed = std::getenv("PELAGO_DIFF_SEED");
	const std::string savedCount = oldCount ? oldCount : "", savedSeed = oldSeed ? oldSeed : "";
	for (const Case& k : cases)
	{
		k.count ? setenv("PELAGO_DIFF_COUNT", k.count, 1) : unsetenv("PELAGO_DIFF_COUNT");
		k.seed ? setenv("PELAGO_DIFF_SEED", k.seed, 1) : unsetenv("PELAGO_DIFF_SEED");
		const DiffRunSettings s = diffRunSettings();
		EXPECT_EQ(s.count, k.wantCount);
		EXPECT_EQ(s.seed, k.wantSeed);
	}
	oldCount ? setenv("PELAGO_DIFF_COUNT", savedCount.c_str(), 1) : unsetenv("PELAGO_DIFF_COUNT");
	oldSeed ? setenv("PELAGO_DIFF_SEED", savedSeed.c_str(), 1) : unsetenv("PELAGO_DIFF_SEED");
}
