// The block's counters as native code sees them: a peripheral read through an
// address register, as the first, second or a later instruction of a block,
// must see the cycle counter as the interpreter has it before the reading
// instruction, on the compiling run and on a run of the compiled code.

#include "JitCounterRecorder.h"

#include "support/DspFixture.h"
#include "support/ExecDspFixture.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Peripherals.h"
#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using dsp56k::TWord;

	using jittest::CounterRecorder;

	dsp56k::JitFactory translator()
	{
		return [](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> { return std::make_unique<dsp56k::Jit>(dsp); };
	}

	struct Case
	{
		const char* name;
		const char* body;
		size_t reads = 1;
	};
}

TEST(JitCounters, NativeCallsSeeTheCountersBeforeTheirInstruction)
{
	const Case cases[] = {
		{"first in its block", "\tmove x:(r0),a\n\tnop\n"},
		{"after one instruction", "\tnop\n\tmove x:(r0),a\n\tnop\n"},
		{"after four, the last of its block", "\tclr a\n\tnop\n\tadd x0,a\n\tnop\n\tmove x:(r0)+,x1\n"},
		// Every pass of a loop body that goes round inside its block.
		{"in a loop body of five passes", "\tdo #5,body_end\n\tnop\n\tmove x:(r0),a\nbody_end\n\tnop\n", 5},
		{"in a loop body of four passes", "\tdo #4,body_end\n\tmove x:(r0),a\n\tadd x0,a\nbody_end\n\tnop\n", 4},
	};
	for (const Case& c : cases)
	{
		const std::string source = std::string("\torg p:$200\n") + c.body + "done\n\tjmp done\n";
		CounterRecorder pi, pj;
		dsp56k::PeripheralsNop ni, nj;
		testsupport::DspFixture interp(pi, ni);
		testsupport::ExecDspFixture jit(pj, nj, translator());
		for (testsupport::DspFixture* f : {static_cast<testsupport::DspFixture*>(&interp), static_cast<testsupport::DspFixture*>(&jit)})
		{
			f->load(source);
			ASSERT_TRUE(f->program.ok) << f->program.output;
			f->set({{"r0", 0xFFFFC0}});
			f->regs().pc = 0x200;
		}
		jit.dsp.jit().onModeChanged();
		const TWord done = interp.symbol("done");
		// Twice: the first run compiles, the second runs what is compiled.
		for (int pass = 0; pass < 2; ++pass)
		{
			interp.regs().pc = jit.regs().pc = 0x200;
			interp.set({{"r0", 0xFFFFC0}});
			jit.set({{"r0", 0xFFFFC0}});
			// Counted from the run's start: the two cores' totals need not agree.
			pi.cyclesOrigin = interp.dsp.getCycles();
			pj.cyclesOrigin = jit.dsp.getCycles();
			ASSERT_TRUE(interp.runUntil(done, 1000)) << c.name;
			ASSERT_TRUE(jit.runUntil(done, 1000)) << c.name;
			ASSERT_FALSE(static_cast<dsp56k::Jit&>(jit.dsp.jit()).isFaulted()) << c.name;
			EXPECT_EQ(pi.seen.size(), c.reads) << c.name;
			EXPECT_EQ(pj.cycles(), pi.cycles()) << c.name << ", run " << pass;
			pi.seen.clear();
			pj.seen.clear();
		}
	}
}
