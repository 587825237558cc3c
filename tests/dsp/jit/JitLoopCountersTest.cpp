// The two counters around a DO body that goes round in its block and reads a
// peripheral: at every read the callee sees both counters, and after the loop
// both counters stand, as where every pass leaves its block (an exit interval
// of one pass), which counts each pass on its own. A body that goes round
// unchecked has its passes counted before they run, so a read there must not
// see, nor leave, the counts of passes that did not run. (The interpreter's
// instruction counter is the peripheral step's, so the reference is the
// translator itself.)

#include "JitCounterRecorder.h"

#include "support/DspFixture.h"
#include "support/ExecDspFixture.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Peripherals.h"
#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using dsp56k::TWord;

	using jittest::CounterRecorder;

	dsp56k::JitFactory translator(uint32_t exitInterval)
	{
		return [exitInterval](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> {
			auto jit = std::make_unique<dsp56k::Jit>(dsp);
			jit->defaultConfig().inBlockLoopExitInterval = exitInterval;
			return jit;
		};
	}

	struct Case
	{
		const char* name;
		const char* body;
		size_t reads;
	};
}

TEST(JitLoopCounters, APeripheralReadInALoopBodyThatGoesRoundSeesAndLeavesBothCountersExact)
{
	// The two-word instruction makes the body's cycles differ from its
	// instruction count, so each counter's own per-pass amount is checked.
	const Case cases[] = {
		{"the read first of three", "\tdo #40,body_end\n\tmove x:(r0),a\n\tadd x0,a\n\tnop\nbody_end\n", 40},
		{"the read last, after a two-word move", "\tdo #33,body_end\n\tmove #>$123456,x1\n\tadd x0,a\n\tmove x:(r0),b\nbody_end\n", 33},
		{"two reads a pass", "\tdo #25,body_end\n\tmove x:(r0),a\n\tadd x0,a\n\tmove x:(r0),b\nbody_end\n", 50},
	};
	for (const Case& c : cases)
	{
		const std::string source = std::string("\torg p:$200\n") + c.body + "\tnop\ndone\n\tjmp done\n";
		CounterRecorder pr, ps;
		dsp56k::PeripheralsNop nr, ns;
		testsupport::ExecDspFixture reference(pr, nr, translator(1));
		testsupport::ExecDspFixture subject(ps, ns, translator(0));
		for (testsupport::DspFixture* f : {static_cast<testsupport::DspFixture*>(&reference), static_cast<testsupport::DspFixture*>(&subject)})
		{
			f->load(source);
			ASSERT_TRUE(f->program.ok) << f->program.output;
		}
		reference.dsp.jit().onModeChanged();
		subject.dsp.jit().onModeChanged();
		const TWord done = reference.symbol("done");
		// Twice: the first run compiles, the second runs what is compiled.
		for (int run = 0; run < 2; ++run)
		{
			SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
			for (testsupport::DspFixture* f : {static_cast<testsupport::DspFixture*>(&reference), static_cast<testsupport::DspFixture*>(&subject)})
			{
				f->regs().pc = 0x200;
				f->set({{"r0", 0xFFFFC0}, {"x0", 0x000100}});
			}
			pr.cyclesOrigin = reference.dsp.getCycles();
			pr.instructionsOrigin = reference.dsp.getInstructions();
			ps.cyclesOrigin = subject.dsp.getCycles();
			ps.instructionsOrigin = subject.dsp.getInstructions();
			ASSERT_TRUE(reference.runUntil(done, 10000));
			ASSERT_TRUE(subject.runUntil(done, 10000));
			ASSERT_FALSE(static_cast<dsp56k::Jit&>(reference.dsp.jit()).isFaulted());
			ASSERT_FALSE(static_cast<dsp56k::Jit&>(subject.dsp.jit()).isFaulted());
			EXPECT_EQ(pr.seen.size(), c.reads);
			EXPECT_EQ(ps.seen, pr.seen) << "the counters (cycles, instructions) at each read";
			EXPECT_EQ(subject.dsp.getCycles() - ps.cyclesOrigin, reference.dsp.getCycles() - pr.cyclesOrigin) << "the cycle counter after the loop";
			EXPECT_EQ(subject.dsp.getInstructions() - ps.instructionsOrigin, reference.dsp.getInstructions() - pr.instructionsOrigin)
			    << "the instruction counter after the loop";
			EXPECT_EQ(subject.regs().lc, reference.regs().lc);
			pr.seen.clear();
			ps.seen.clear();
		}
	}
}
