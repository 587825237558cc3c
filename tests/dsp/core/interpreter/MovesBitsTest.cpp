// Moves, MOVEC/MOVEM/MOVEP, LUA/LRA and the bit instructions: which
// peripheral registers a program touches (and with which instruction id),
// program-memory writes, the host port's receive register, and the memory-only
// forms.

#include "HandlerTestEnv.h"
#include "../DspTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using namespace dsp56k::test;

namespace
{

	struct Read
	{
		TWord address;
		TWord value;
		Instruction inst;
	};

	struct Write
	{
		TWord address;
		TWord value;
	};
}

TEST(MoveAndBitHandlers, PeripheralAccessSequenceOfAProgram)
{
	HandlerEnv env;
	auto& regsX = env.periphX.registers;
	regsX[0xffffc4] = 0x123456;
	regsX[0xffffc6] = 0x000008;
	regsX[0xffff90] = 0x000010;
	regsX[0xffff85] = 0x000777;
	regsX[0xffffc7] = 0x00abcd;
	regsX[0xffffc8] = 0x000000;
	env.regs().r[0] = 0xffff85;
	env.regs().r[1] = 0xffff80;
	env.regs().r[2] = 0x300;

	env.load(0x100, {
		0x084404,            // movep x:$ffffc4,x0
		0x08c405,            // movep x0,x:$ffffc5
		0x0b8623,            // btst #3,x:$ffffc6
		0x011020,            // bset #0,x:$ffff90 (qq)
		0x45e000,            // move x:(r0),x1          r0 = $ffff85: peripheral
		0x05e03c,            // movec x:(r0),ssh        peripheral
		0x0211d4,            // move x:(r1+5),x0        memory only, never the peripheral
		0x086247,            // movep x:$ffffc7,p:(r2)
		0x0a8881, 0x000200,  // jclr #1,x:$ffffc8,$200
	});
	env.regs().pc = 0x100;
	ASSERT_TRUE(env.runUntil(0x200, 20));

	const std::vector<Read> reads = {
		{0xffffc4, 0x123456, Movep_Spp},
		{0xffffc6, 0x000008, Btst_pp},
		{0xffff90, 0x000010, Bset_qq},
		{0xffff85, 0x000777, Movex_ea},
		{0xffff85, 0x000777, Movec_ea},
		{0xffffc7, 0x00abcd, Movep_eapp},
		{0xffffc8, 0x000000, Jclr_pp},
	};
	ASSERT_EQ(env.periphX.reads.size(), reads.size());
	for (size_t i = 0; i < reads.size(); ++i)
	{
		EXPECT_EQ(env.periphX.reads[i].address, reads[i].address) << i;
		EXPECT_EQ(env.periphX.reads[i].value, reads[i].value) << i;
		EXPECT_EQ(env.periphX.reads[i].inst, reads[i].inst) << i;
	}

	const std::vector<Write> writes = {{0xffffc5, 0x123456}, {0xffff90, 0x000011}};
	ASSERT_EQ(env.periphX.writes.size(), writes.size());
	for (size_t i = 0; i < writes.size(); ++i)
	{
		EXPECT_EQ(env.periphX.writes[i].address, writes[i].address) << i;
		EXPECT_EQ(env.periphX.writes[i].value, writes[i].value) << i;
	}
	EXPECT_TRUE(env.periphY.reads.empty());
	EXPECT_TRUE(env.periphY.writes.empty());

	EXPECT_EQ(env.get("x1"), 0x000777u);
	EXPECT_EQ(env.regs().sp, 1u);
	EXPECT_EQ((env.regs().ss[1] >> 24) & 0xffffff, 0x000777u);
	EXPECT_EQ(env.p(0x300), 0x00abcdu);
	EXPECT_FALSE(env.flag(SR_C));  // BSET of bit 0 of $000010
}

TEST(MoveAndBitHandlers, MovemToProgramMemoryGoesThroughMemWriteP)
{
	DefaultMemoryValidator validator;
	Memory memory(validator, 0x40000, 0x40000, 0x20000);
	testsupport::RecordingPeripherals periphX, periphY;
	ScriptedJit* jit = nullptr;
	DSP dsp(memory, &periphX, &periphY, [&jit](DSP& d) {
		auto j = std::make_unique<ScriptedJit>(d);
		jit = j.get();
		return j;
	});
	ASSERT_NE(jit, nullptr);
	periphX.writes.clear();  // the reset's IPR writes

	dsp.memWriteP(0x200, 0x000008);  // inc a
	dsp.memWriteP(0x100, 0x076084);  // movem x0,p:(r0)
	dsp.regs().pc = 0x200;
	dsp.interpretOne();
	EXPECT_EQ(dsp.regs().a, int64_t(1) << 8);
	EXPECT_NE(dsp.decodeCache()[0x200].run, &DSP::op_ResolveCache);

	jit->pWrites.clear();
	dsp.regs().r[0] = 0x200;
	dsp.regs().x = 0x00000a;  // dec a
	dsp.regs().pc = 0x100;
	dsp.interpretOne();
	EXPECT_EQ(memory.get(MemArea_P, 0x200), 0x00000au);
	EXPECT_EQ(dsp.decodeCache()[0x200].run, &DSP::op_ResolveCache);
	EXPECT_EQ(jit->pWrites, std::vector<TWord>{0x200});

	dsp.regs().pc = 0x200;
	dsp.interpretOne();
	EXPECT_EQ(dsp.regs().a, 0);

	// The same word again changes nothing and tells nobody.
	jit->pWrites.clear();
	dsp.regs().pc = 0x100;
	dsp.interpretOne();
	EXPECT_TRUE(jit->pWrites.empty());

	// MOVEM above $FFFF7F is plain P memory: no peripheral access, and the
	// out-of-range word is dropped.
	dsp.regs().r[0] = 0xffffc6;
	dsp.regs().pc = 0x100;
	dsp.interpretOne();
	EXPECT_TRUE(periphX.reads.empty());
	EXPECT_TRUE(periphX.writes.empty());
	EXPECT_TRUE(jit->pWrites.empty());
}

TEST(MoveAndBitHandlers, BitTestOfTheHostReceiveRegisterKeepsTheWordAndMovepTakesIt)
{
	DefaultMemoryValidator validator;
	Memory memory(validator, 0x40000, 0x40000, 0x20000);
	HostPortPeripherals host;
	PeripheralsNop nop;
	DSP dsp(memory, &host, &nop);

	host.received = {0x000001, 0x000002};
	const TWord program[] = {0x0b8620, 0x0b8620, 0x084406, 0x084406};  // btst #0,x:$ffffc6 twice, movep x:$ffffc6,x0 twice
	for (TWord i = 0; i < 4; ++i)
		dsp.memWriteP(0x100 + i, program[i]);
	dsp.regs().pc = 0x100;

	auto carry = [&dsp] { dsp.updatePendingCCR(); return (dsp.regs().sr >> SR_C) & 1; };

	dsp.interpretOne();
	EXPECT_TRUE(carry());
	dsp.interpretOne();
	EXPECT_TRUE(carry());
	EXPECT_EQ(host.received.size(), 2u);

	dsp.interpretOne();
	EXPECT_EQ(dsp.regs().x & 0xffffff, 0x000001u);
	EXPECT_EQ(host.received.size(), 1u);
	dsp.interpretOne();
	EXPECT_EQ(dsp.regs().x & 0xffffff, 0x000002u);
	EXPECT_TRUE(host.received.empty());
}

TEST(MoveAndBitHandlers, BitInstructionsOnPeripheralsMemoryAndStatusRegister)
{
	HandlerEnv env;
	env.periphX.registers[0xffffc4] = 0x000001;
	env.run(0x100, {0x0a7023, 0xffffc4});  // bset #3,x:$ffffc4 (absolute ea: peripheral)
	EXPECT_EQ(env.periphX.registers[0xffffc4], 0x000009u);
	EXPECT_EQ(env.regs().pc, 0x102u);

	env.periphX.reads.clear();
	env.periphX.writes.clear();
	env.memory.set(MemArea_X, 4, 0x000100);
	env.run(0x100, {0x0a0423});  // bset #3,x:$0004 (aa: memory only)
	EXPECT_EQ(env.memory.get(MemArea_X, 4), 0x000108u);
	EXPECT_EQ(env.peripheralAccessCount(), 0u);

	env.setFlag(SR_C, true);
	env.run(0x100, {0x0af940});  // bclr #0,sr
	EXPECT_FALSE(env.flag(SR_C));
	env.run(0x100, {0x0af960});  // bset #0,sr
	EXPECT_TRUE(env.flag(SR_C));

	// bchg #23,a1 on a register: C takes the old bit.
	env.set("a", 0x00800000000000ull);
	env.setFlag(SR_C, false);
	env.run(0x100, {0x0bcc57});
	EXPECT_TRUE(env.flag(SR_C));
	EXPECT_EQ(env.get("a"), 0u);
}

TEST(MoveAndBitHandlers, ControlRegisterMoves)
{
	HandlerEnv env;
	env.run(0x100, {0x051fb1});  // movec #$1f,sc
	EXPECT_EQ(env.regs().sc, 0x1fu);
	env.set("x0", 0x123456);
	env.run(0x100, {0x04c4b1});  // movec x0,sc
	EXPECT_EQ(env.regs().sc, 0x16u);

	env.regs().sp = 0;
	env.regs().sc = 0;
	env.run(0x100, {0x04c4bc});  // movec x0,ssh: push
	EXPECT_EQ(env.regs().sp, 1u);
	env.run(0x100, {0x0445bc});  // movec ssh,x1: pop
	EXPECT_EQ(env.get("x1"), 0x123456u);
	EXPECT_EQ(env.regs().sp, 0u);
}

TEST(MoveAndBitHandlers, AddressComputations)
{
	HandlerEnv env;
	env.regs().r[0] = 0x100;
	env.regs().n[0] = 5;
	env.run(0x10, {0x044811});  // lua (r0)+n0,r1
	EXPECT_EQ(env.regs().r[1], 0x105u);
	EXPECT_EQ(env.regs().r[0], 0x100u);

	env.dsp.set_m(0, 7);  // modulo 8
	env.regs().r[0] = 0x106;
	env.regs().n[0] = 3;
	env.run(0x10, {0x044811});
	EXPECT_EQ(env.regs().r[1], 0x101u);
	EXPECT_EQ(env.regs().r[0], 0x106u);

	env.regs().r[0] = 0xffffff;
	env.run(0x10, {0x04c011});  // lra r0,r1
	EXPECT_EQ(env.regs().r[1], 0x00000fu);
}

TEST(MoveAndBitHandlers, ParallelRegisterAndMemoryMoveForms)
{
	{
		HandlerEnv env;
		env.run(0x100, {0x241200});  // move #$12,x0: short immediate at bits 23..16
		EXPECT_EQ(env.get("x0"), 0x120000u);
		env.set("x0", 0x345678);
		env.run(0x100, {0x209300});  // move x0,r3
		EXPECT_EQ(env.regs().r[3], 0x345678u);
	}
	{
		HandlerEnv env;  // move x:(r0)+,x0 a,y0
		env.regs().r[0] = 0x10;
		env.setX(0x10, 0x111111);
		env.set("a", 0x00222222000000ull);
		env.run(0x100, {0x109800});
		EXPECT_EQ(env.get("x0"), 0x111111u);
		EXPECT_EQ(env.regs().y & 0xffffff, 0x222222u);
		EXPECT_EQ(env.regs().r[0], 0x11u);
	}
	{
		HandlerEnv env;  // a,x:(r1) x0,a: the old A (limited) to memory, then x0 into A
		env.regs().r[1] = 0x20;
		env.set("a", 0x01000000000000ull);  // needs the extension: limited to $7FFFFF
		env.set("x0", 0x800001);
		env.run(0x100, {0x082100});
		EXPECT_EQ(env.x(0x20), 0x7fffffu);
		EXPECT_EQ(env.get("a"), 0xff800001000000ull);
		EXPECT_TRUE(env.flag(SR_L));
	}
	{
		HandlerEnv env;  // move l:(r2),ab
		env.regs().r[2] = 0x30;
		env.setX(0x30, 0x400000);
		env.setY(0x30, 0x800000);
		env.run(0x100, {0x4ae200});
		EXPECT_EQ(env.get("a"), 0x00400000000000ull);
		EXPECT_EQ(env.get("b"), 0xff800000000000ull);
	}
	{
		HandlerEnv env;  // movec #$f,m1 takes the extension word
		env.run(0x100, {0x05f421, 0x00000f});
		EXPECT_EQ(env.regs().m[1], 0x00000fu);
		EXPECT_EQ(env.regs().pc, 0x102u);
	}
	{
		HandlerEnv env;  // movep x:(r3),x:$ffffc2
		env.regs().r[3] = 0x40;
		env.setX(0x40, 0x00beef);
		env.run(0x100, {0x08e382});
		ASSERT_EQ(env.periphX.writes.size(), 1u);
		EXPECT_EQ(env.periphX.writes[0].address, 0xffffc2u);
		EXPECT_EQ(env.periphX.writes[0].value, 0x00beefu);
	}
	{
		HandlerEnv env;  // lua (r4-3),n2
		env.regs().r[4] = 0x100;
		env.run(0x100, {0x043cda});
		EXPECT_EQ(env.regs().n[2], 0x0fdu);
		EXPECT_EQ(env.regs().r[4], 0x100u);
	}
	{
		HandlerEnv env;  // move x:(r5+$10),y1: memory only, Rn unchanged
		env.regs().r[5] = 0x50;
		env.setX(0x60, 0x123456);
		env.run(0x100, {0x0a75c7, 0x000010});
		EXPECT_EQ(env.regs().y >> 24, 0x123456u);
		EXPECT_EQ(env.regs().r[5], 0x50u);
		EXPECT_EQ(env.regs().pc, 0x102u);
	}
}
