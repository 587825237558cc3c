// The SR and OMR byte accessors on emitted code: MR, CCR, COM and EOM read
// and written from constants and from registers, the CCR read bringing the
// pending bits in (with the scaling mode read from SR at run time, as in a
// block without a known mode), the CCR write dropping them.

#include "JitEmitHarness.h"

#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitOps.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dsp56k;

namespace
{
	constexpr TWord S0 = 1u << 10, S1 = 1u << 11;

	// Emits body on a JitOps of a fresh block, runs it from the registers
	// prepared by setup.
	void runOps(jittest::EmitHarness& h, const std::function<void(JitOps&)>& body)
	{
		h.begin();
		JitBlockRuntimeData rt;
		{
			JitOps ops(h.block(), rt, 0);
			body(ops);
		}
		const TJitFunc f = h.finish();
		ASSERT_NE(f, nullptr);
		h.run(f);
	}
}

TEST(JitSrBytes, ByteReadsAndWrites)
{
	jittest::EmitHarness h;
	struct Case
	{
		const char* name;
		std::function<void(JitOps&, DspValue&)> read;
		std::function<void(JitOps&, const DspValue&)> write;
		bool omr;
		uint32_t shift;
	};
	const Case cases[] = {
		{"MR", [](JitOps& o, DspValue& v) { o.readMR(v); }, [](JitOps& o, const DspValue& v) { o.writeMR(v); }, false, 8},
		{"CCR", [](JitOps& o, DspValue& v) { o.readCCR(v); }, [](JitOps& o, const DspValue& v) { o.writeCCR(v); }, false, 0},
		{"COM", [](JitOps& o, DspValue& v) { o.readCOM(v); }, [](JitOps& o, const DspValue& v) { o.writeCOM(v); }, true, 0},
		{"EOM", [](JitOps& o, DspValue& v) { o.readEOM(v); }, [](JitOps& o, const DspValue& v) { o.writeEOM(v); }, true, 8},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const TWord before = 0xA5C33C;
		for (const bool immediate : {true, false})
		{
			h.regs().sr = c.omr ? 0x300 : before;
			h.regs().omr = c.omr ? before : 0;
			h.regs().x = 0x00005A;
			runOps(h, [&](JitOps& ops)
			{
				DspValue old(h.block());
				c.read(ops, old);
				ops.writeXY1(1, old);  // Y1 := the byte before the write
				old.reset();
				if (immediate)
					c.write(ops, DspValue(h.block(), 0x5A, DspValue::Immediate8));
				else
				{
					DspValue v(h.block());
					ops.readXY0(v, 0);
					c.write(ops, v);
				}
			});
			const TWord reg = c.omr ? h.regs().omr : h.regs().sr;
			EXPECT_EQ((h.regs().y >> 24) & 0xFFFFFF, (before >> c.shift) & 0xFF);
			EXPECT_EQ(reg, (before & ~(0xFFu << c.shift)) | (0x5Au << c.shift)) << "only the byte changes";
		}
	}
}

TEST(JitSrBytes, CcrReadBringsPendingBitsInAndCcrWriteDropsThem)
{
	jittest::EmitHarness h;
	const uint64_t values[] = {0x00800000000000ull, 0x00200000000000ull, 0xFF800000000000ull, 0x00000000000000ull, 0x00400000000000ull};
	for (const TWord scaling : {TWord(0), S0, S1})
	{
		for (const uint64_t v : values)
		{
			h.regs().sr = 0x300 | scaling;
			h.regs().a = static_cast<int64_t>(v << 8);
			runOps(h, [&](JitOps& ops)
			{
				DspValue a(h.block());
				h.block().regAccess().getALU(a, 0);
				ops.ccr_dirty(a.get64(), 0x3C);
				DspValue ccr(h.block());
				ops.readCCR(ccr);
				ops.writeXY0(0, ccr);
			});
			const int top = scaling == S0 ? 48 : scaling == S1 ? 46 : 47;
			const uint64_t bits = v >> top;
			const uint64_t all = (uint64_t(1) << (56 - top)) - 1;
			const TWord e = bits != 0 && bits != all ? 0x20 : 0;
			const TWord u = ((v >> top) & 1) == ((v >> (top - 1)) & 1) ? 0x10 : 0;
			const TWord n = (v >> 55) & 1 ? 0x08 : 0;
			const TWord z = v == 0 ? 0x04 : 0;
			EXPECT_EQ(h.regs().x & 0xFF, e | u | n | z) << std::hex << "A $" << v << " scaling $" << scaling;
			EXPECT_EQ(h.regs().sr & 0xFF, e | u | n | z);
		}
	}

	// After a CCR write nothing is pending: the block end derives nothing over it.
	h.regs().sr = 0x300;
	h.regs().a = static_cast<int64_t>(0x00800000000000ull << 8);
	runOps(h, [&](JitOps& ops)
	{
		DspValue a(h.block());
		h.block().regAccess().getALU(a, 0);
		ops.ccr_dirty(a.get64(), 0x3C);
		ops.writeCCR(DspValue(h.block(), 0x01, DspValue::Immediate8));
		EXPECT_EQ(h.block().regAccess().ccrDirty(), 0u);
		ops.updateDirtyCCR();
	});
	EXPECT_EQ(h.regs().sr, 0x301u);
}
