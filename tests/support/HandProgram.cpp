/*
 * Turns hand-written word tables into programs for the harness, then checks that each holds its
 * intended ids and that both cores agree. Failures are non-fatal, so the remaining programs still
 * run.
 */
#include "support/HandProgram.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace dsp56k;

namespace testsupport
{
	GeneratedProgram buildHandProgram(const HandProgram& h, const OpcodeLookup& lookup)
	{
		GeneratedProgram p;
		p.end = h.end;
		// setup runs after these defaults and may replace them, pc included.
		p.initial.regs.pc = h.code.begin()->first < GeneratedProgram::Start ? GeneratedProgram::Start : h.code.begin()->first;
		p.initial.regs.sr = 0x300;
		p.initial.regs.la = 0x123;
		p.initial.regs.lc = 0x45;
		for (uint32_t i = 0; i < 8; ++i)
			p.initial.regs.m[i] = 0xFFFFFF;
		if (h.setup)
			h.setup(p.initial);
		for (const auto& [start, words] : h.code)
		{
			for (size_t i = 0; i < words.size(); ++i)
				p.p[start + static_cast<TWord>(i)] = words[i];
		}
		// Written after the runs of words, so it replaces any word they put at h.end.
		p.p[h.end] = stayAt(h.end);
		for (auto it = p.p.begin(); it != p.p.end();)
		{
			GeneratedInstruction in;
			in.address = it->first;
			in.word = it->second;
			lookup.getInstructionTypes(in.word, in.first, in.second);
			in.length = lookup.getInstructionLength(in.word);
			const auto next = p.p.find(in.address + 1);
			in.extension = next != p.p.end() ? next->second : 0;
			p.instructions.push_back(in);
			// A two-word instruction also consumes its extension, which would otherwise be listed
			// as an instruction: one at $100 makes $102 the next address looked at.
			std::advance(it, in.length == 2 && next != p.p.end() ? 2 : 1);
		}
		return p;
	}

	void expectHandProgramsAgree(DiffHarness& harness, const std::vector<HandProgram>& programs)
	{
		for (const HandProgram& h : programs)
		{
			SCOPED_TRACE(h.name);
			const GeneratedProgram program = buildHandProgram(h, harness.reference.dsp.opcodes());
			for (const Instruction id : h.holds)
			{
				bool found = false;
				// A parallel instruction carries two ids, and either one counts.
				for (const GeneratedInstruction& in : program.instructions)
					found |= in.first == id || in.second == id;
				EXPECT_TRUE(found) << "the program lacks " << getOpcodeRow(id).syntax << "\n" << harness.listing(program);
			}
			const DiffHarness::Outcome o = harness.run(program);
			EXPECT_EQ(o.result, DiffHarness::Result::Agree) << o.report << harness.listing(program);
		}
	}
}
