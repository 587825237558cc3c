#pragma once
// A table row of the interpreter's program tests: a56 source, the state set
// before it runs from P:0 to its label "done", and the state expected there.
// Values were worked out by hand from the instruction set's definitions.

#include "support/DspFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace interpretertest
{
	struct ProgramCase
	{
		const char* name;
		std::string source;  // without "org p:0"; must define the label "done"
		std::vector<testsupport::DspFixture::Value> initial;
		std::vector<testsupport::DspFixture::Value> expected;
	};

	inline std::ostream& operator<<(std::ostream& out, const ProgramCase& c) { return out << c.name; }

	// X and Y words 0 to $7F hold $100000 + address (X) and $200000 + address (Y).
	inline void fillDataPattern(testsupport::DspFixture& f)
	{
		for (dsp56k::TWord a = 0; a < 0x80; ++a)
		{
			f.setX(a, 0x100000 + a);
			f.setY(a, 0x200000 + a);
		}
	}

	inline void runCase(testsupport::DspFixture& f, const ProgramCase& c, uint64_t maxSteps = 10'000'000)
	{
		f.load("\torg p:0\n" + c.source + "\n");
		fillDataPattern(f);
		f.set(c.initial);
		ASSERT_TRUE(f.runToSymbol("done", maxSteps)) << c.name << ": did not reach done, pc = " << std::hex << f.regs().pc;
		EXPECT_TRUE(f.expectState(c.expected)) << c.name << "\n" << c.source;
	}
}
