// Register access by encoding code: reads and writes of every 6-bit code, the
// data-bus limiter with scaling, sixteen-bit arithmetic mode, the system stack
// through SSH and SSL, the L: pairs, the short immediate and the snapshot.

#include "dsp/core/interpreter/Interpreter.h"

#include "support/DspFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace dsp56k;
using testsupport::accumulator;
using testsupport::accumulatorValue;
using testsupport::DspFixture;

namespace
{
	// Baseline status register for the tables below. Bit 6, the L flag, is clear in it, so writing
	// SR0 with or without mode bits also resets L.
	constexpr TWord SR0 = 0xC00300;
	constexpr TWord SA = 1u << SR_SA;
	constexpr TWord S0 = 1u << SR_S0;
	constexpr TWord S1 = 1u << SR_S1;
	constexpr TWord L = 0x40;
}

TEST(RegisterAccess, ReadsByCode)
{
	DspFixture f;
	// The parts of A and B differ from one another, so a read of the wrong part shows: A splits
	// into A2 = $80, A1 = $AABBCC and A0 = $DDEEFF.
	f.set({{"x", 0x111111222222}, {"y", 0x333333444444}, {"a", 0x80AABBCCDDEEFF}, {"b", 0x00123456789ABC},
	       {"r3", 0x000303}, {"n5", 0x000505}, {"m7", 0x000007}, {"ep", 0xE0}, {"vba", 0x100},
	       {"sz", 0x5A}, {"omr", 0x0F}, {"la", 0x1A}, {"lc", 0x1C}});
	DSP& dsp = f.dsp;

	struct Row
	{
		uint32_t code;
		TWord value;
	};
	// A2 reads sign-extended, so $80 becomes $FFFF80. Code $0F reads B through the limiter, and B
	// fits in 24 bits, so it equals B1. Code $0E is left out because A would be limited and set L,
	// which must still be clear after the loop.
	const Row rows[] = {
		{0x00, 0x222222}, {0x03, 0x333333},  // codes 0 to 3 read as 4 to 7
		{0x04, 0x222222}, {0x05, 0x111111}, {0x06, 0x444444}, {0x07, 0x333333},
		{0x08, 0xDDEEFF}, {0x09, 0x789ABC}, {0x0A, 0xFFFF80}, {0x0B, 0x000000},
		{0x0C, 0xAABBCC}, {0x0D, 0x123456}, {0x0F, 0x123456},
		{0x13, 0x000303}, {0x1D, 0x000505}, {0x27, 0x000007},
		{0x2A, 0xE0}, {0x30, 0x100}, {0x38, 0x5A}, {0x3A, 0x0F}, {0x3E, 0x1A}, {0x3F, 0x1C},
		{0x28, BadValue}, {0x29, BadValue}, {0x2B, BadValue}, {0x32, BadValue}, {0x37, BadValue},
	};
	for (const Row& row : rows)
		EXPECT_EQ(dsp.readRegister6(row.code), row.value) << "code $" << std::hex << row.code;

	EXPECT_EQ(dsp.readRegister5(0x02), BadValue) << "5-bit codes 0 to 3 name no register";
	EXPECT_EQ(dsp.readRegister5(0x05), 0x111111u);
	EXPECT_EQ(dsp.readXSource(1), 0x111111u);
	EXPECT_EQ(dsp.readYSource(0), 0x444444u);
	EXPECT_EQ(dsp.readYSource(3), 0x123456u);
	EXPECT_EQ(f.sr() & L, 0u);
	EXPECT_EQ(dsp.readXSource(2), 0x800000u) << "A needs its extension: limited";
	EXPECT_EQ(f.sr() & L, L);
}

TEST(RegisterAccess, WritesByCode)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	f.set({{"x", 0x111111222222}, {"a", 0x12345678ABCDEF}, {"b", 0x12345678ABCDEF}});

	// These writes build on one another: each expected value of A carries the parts left by the
	// writes before it.
	dsp.writeRegister6(0x04, 0x999999);
	EXPECT_EQ(f.get("x"), 0x111111999999u) << "X0 alone";
	dsp.writeRegister6(0x05, 0x888888);
	EXPECT_EQ(f.get("x"), 0x888888999999u);
	dsp.writeRegister6(0x08, 0x000001);
	EXPECT_EQ(f.get("a"), 0x12345678000001u) << "A0 alone";
	dsp.writeRegister6(0x0A, 0xFFFF81);
	EXPECT_EQ(f.get("a"), 0x81345678000001u) << "A2 = the low 8 bits";
	dsp.writeRegister6(0x0C, 0x000002);
	EXPECT_EQ(f.get("a"), 0x81000002000001u) << "A1 alone";

	dsp.writeRegister6(0x0E, 0x123456);
	EXPECT_EQ(f.get("a"), 0x00123456000000u) << "A from 24 bits, bit 23 clear";
	dsp.writeRegister6(0x0F, 0x876543);
	EXPECT_EQ(f.get("b"), 0xFF876543000000u) << "B from 24 bits, bit 23 set";

	dsp.writeRegister6(0x31, 0x3F);
	EXPECT_EQ(f.regs().sc, 0x1F) << "SC keeps five bits";
	dsp.writeRegister6(0x24, 0x8003);
	EXPECT_EQ(f.regs().m[4], 0x8003u);
	EXPECT_EQ(f.regs().moduloMask[4], 3u) << "M writes set up the modifier";

	// The deferred value is negative, so if its bits outlived the SR write, N could later be set
	// over the value just written.
	dsp.setPendingCCR(accumulator(0x80000000000000), CCR_NUE);
	dsp.writeRegister6(0x39, 0xC00301);
	EXPECT_EQ(dsp.ccrPendingMask(), 0u) << "an SR write drops the deferred bits";
	EXPECT_EQ(f.sr(), 0xC00301u);

	// Unknown codes and 5-bit codes 0 to 3 write nothing.
	const DspRegs before = f.regs();
	dsp.writeRegister6(0x28, 0x123);
	// Reading is not symmetrical here: code $02 reads as code $06, yet a write to it must be
	// dropped.
	dsp.writeRegister6(0x02, 0x123);
	dsp.writeRegister5(0x01, 0x123);
	EXPECT_EQ(std::memcmp(&before, &f.regs(), sizeof(DspRegs)), 0);
}

TEST(RegisterAccess, TheLimiterWithScaling)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	struct Row
	{
		TWord sr;
		uint64_t a;
		TWord read;
		bool limited;
	};
	// S1 doubles the value before the limit test and S0 halves it. $00 400000 000000 doubled is
	// $00 800000 000000, which no longer fits, while $00 FFFFFE 000000 halved is $00 7FFFFF
	// 000000, which just does. Doubling $40 000000 000000 would carry into the sign bit, but the
	// result must stay positive. With SA the result is bits 47..32, sign-extended to 24 bits.
	const Row rows[] = {
		{SR0, 0x00123456789ABC, 0x123456, false},
		{SR0, 0x00800000000000, 0x7FFFFF, true},   // needs bit 47 as magnitude
		{SR0, 0x01234567000000, 0x7FFFFF, true},
		{SR0, 0xFF800000000000, 0x800000, false},  // the most negative 24-bit value fits
		{SR0, 0xFE000000000000, 0x800000, true},
		{SR0 | S1, 0x00400000000000, 0x7FFFFF, true},  // doubled it overflows
		{SR0 | S1, 0x00200000000000, 0x400000, false},
		{SR0 | S1, 0x40000000000000, 0x7FFFFF, true},  // the doubling itself saturates
		{SR0 | S0, 0x01000000000000, 0x7FFFFF, true},  // halved still too big
		{SR0 | S0, 0x00FFFFFE000000, 0x7FFFFF, false},
		{SR0 | SA, 0x00123456789ABC, 0x001234, false},
		{SR0 | SA, 0x00800000000000, 0x007FFF, true},
		{SR0 | SA, 0xFF800000000000, 0xFF8000, false},
		{SR0 | SA, 0xF0000000000000, 0xFF8000, true},
	};
	for (const Row& row : rows)
	{
		// L is sticky, so SR is rewritten for each row; otherwise one limited row would make the
		// following rows look limited too.
		f.set("sr", row.sr);
		f.set("a", row.a);
		EXPECT_EQ(dsp.readAccumulatorLimited(false), row.read) << std::hex << row.a << " sr " << row.sr;
		EXPECT_EQ((f.sr() & L) != 0, row.limited) << std::hex << row.a << " sr " << row.sr;
	}

	// The limiter takes L off the deferred bits when it sets it.
	f.set("sr", SR0);
	f.set("a", 0x01000000000000);
	dsp.setPendingCCR(accumulator(0), CCR_NUE | CCR_L);
	dsp.readRegister6(0x0E);
	EXPECT_EQ(dsp.ccrPendingMask(), CCR_NUE);
}

TEST(RegisterAccess, SixteenBitArithmeticMode)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	f.set("sr", SR0 | SA);
	// The fixture stores raw register bits even with SA set; only the access functions tested
	// below shift by 8.
	f.set({{"x", 0x123456ABCDEF}, {"a", 0x00112233445566}});

	EXPECT_EQ(dsp.readRegister6(0x04), 0x00ABCDu) << "X0 shifted right by 8";
	EXPECT_EQ(dsp.readRegister6(0x05), 0x001234u);
	EXPECT_EQ(dsp.readRegister6(0x08), 0x004455u);
	EXPECT_EQ(dsp.readRegister6(0x0C), 0x001122u);

	dsp.writeRegister6(0x04, 0xFF1234);
	EXPECT_EQ(f.get("x0"), 0x123400u) << "the low 16 bits, shifted left by 8";
	dsp.writeRegister6(0x05, 0xFF5678);
	EXPECT_EQ(f.get("x1"), 0x567800u);
	// Only A1 changes: $0000AB becomes $00AB00 between the old A2 of $00 and the old A0 of
	// $445566.
	dsp.writeRegister6(0x0C, 0x0000AB);
	EXPECT_EQ(f.get("a"), 0x0000AB00445566u) << "A1 = the value shifted left by 8";
	dsp.writeRegister6(0x0E, 0x12ABCD);
	EXPECT_EQ(f.get("a"), 0xFFABCD00000000u) << "the low 16 bits, sign-extended, at bits 47..32";
	dsp.writeRegister6(0x0F, 0x001234);
	EXPECT_EQ(f.get("b"), 0x00123400000000u);
}

TEST(RegisterAccess, SystemStackThroughSshAndSsl)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	DspRegs& r = f.regs();

	// A push raises SP first and then fills ss[SP], so the first entry is ss[1]. SSH sits in bits
	// 47..24 and SSL in bits 23..0, and the value is cut to 24 bits, which drops the leading 1.
	dsp.writeRegister6(0x3C, 0x1ABCDEF);  // push
	EXPECT_EQ(r.sp, 1u);
	EXPECT_EQ(r.sc, 1u);
	dsp.writeRegister6(0x3D, 0x654321);   // the top SSL, no move
	EXPECT_EQ(r.sp, 1u);
	EXPECT_EQ(r.ss[1], (uint64_t(0xABCDEF) << 24) | 0x654321);
	dsp.writeRegister6(0x3C, 0x000111);   // push again: the new entry keeps its SSL
	EXPECT_EQ(r.ss[2] >> 24, 0x000111u);

	EXPECT_EQ(dsp.readRegister6(0x3C), 0x000111u);  // pop
	EXPECT_EQ(r.sp, 1u);
	EXPECT_EQ(r.sc, 1u);
	// SSL has to be read before SSH, because reading SSH pops the entry and SSL would then come
	// from the one below.
	EXPECT_EQ(dsp.readRegister6(0x3D), 0x654321u);
	EXPECT_EQ(r.sp, 1u) << "reading SSL does not pop";
	EXPECT_EQ(dsp.readRegister6(0x3C), 0xABCDEFu);
	EXPECT_EQ(r.sp, 0u);
	EXPECT_EQ(r.sc, 0u);
	EXPECT_EQ(dsp.readRegister6(0x3B), 0u);
}

TEST(RegisterAccess, LPairs)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	TWord h = 0, l = 0;

	dsp.writeLPair(0, 0x123456, 0x789ABC);  // A10
	// The mask keeps A2 out of the check, since A10 names only A1 and A0.
	EXPECT_EQ(f.get("a") & 0xFFFFFFFFFFFF, 0x123456789ABCu);
	dsp.writeLPair(3, 0x111111, 0x222222);  // Y
	EXPECT_EQ(f.get("y"), 0x111111222222u);
	dsp.writeLPair(5, 0x876543, 0x210000);  // B, 48 bits sign-extended
	EXPECT_EQ(f.get("b"), 0xFF876543210000u);
	dsp.writeLPair(7, 0x000001, 0x000002);  // BA: B = h, A = l
	EXPECT_EQ(f.get("b"), 0x00000001000000u);
	EXPECT_EQ(f.get("a"), 0x00000002000000u);

	f.set("a", 0x00123456789ABC);
	dsp.readLPair(4, h, l);
	EXPECT_EQ(h, 0x123456u);
	EXPECT_EQ(l, 0x789ABCu);
	EXPECT_EQ(f.sr() & L, 0u);

	f.set("a", 0x01000000000000);
	dsp.readLPair(4, h, l);
	EXPECT_EQ(h, 0x7FFFFFu);
	EXPECT_EQ(l, 0xFFFFFFu) << "48-bit limiting";
	EXPECT_EQ(f.sr() & L, L);

	// Clears the L left by the limited read above, so that the check after the A10 read means
	// something.
	f.set("sr", SR0);
	f.set("a", 0x01000000000000);
	dsp.readLPair(0, h, l);  // A10 is not limited
	EXPECT_EQ(h, 0x000000u);
	EXPECT_EQ(f.sr() & L, 0u);

	f.set("b", 0xFE000000000000);
	// A still holds $01 000000 000000 from above, so it limits to the positive maximum while B
	// limits to the negative one.
	dsp.readLPair(6, h, l);  // AB, each limited to 24 bits
	EXPECT_EQ(h, 0x7FFFFFu);
	EXPECT_EQ(l, 0x800000u);

	// Sixteen-bit mode.
	f.set("sr", SR0 | SA);
	// Here the two 16-bit words lie side by side, h in bits 47..32 and l in bits 31..16. That
	// differs from single A0 access, which uses bits 23..8. Reading $00 123456 789ABC therefore
	// gives $1234 and $5678, and the limit is $7FFF with $FFFF.
	dsp.writeLPair(4, 0x00ABCD, 0x001234);
	EXPECT_EQ(f.get("a"), 0xFFABCD12340000u);
	f.set("a", 0x00123456789ABC);
	dsp.readLPair(4, h, l);
	EXPECT_EQ(h, 0x001234u);
	EXPECT_EQ(l, 0x005678u);
	f.set("a", 0x01000000000000);
	dsp.readLPair(4, h, l);
	EXPECT_EQ(h, 0x007FFFu);
	EXPECT_EQ(l, 0x00FFFFu);
}

TEST(RegisterAccess, ShortImmediate)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	f.set({{"x", 0x111111222222}, {"a", 0x12345678ABCDEF}});

	// The byte's place depends on the target: the top byte for X0 and for a whole accumulator, the
	// low bits for A1, A2 and R2. Only the whole accumulator is sign-extended and has its lower
	// bits cleared.
	dsp.writeShortImmediate(0x04, 0x7F);
	EXPECT_EQ(f.get("x"), 0x1111117F0000u) << "X0 = i << 16";
	dsp.writeShortImmediate(0x0C, 0x81);
	EXPECT_EQ(f.get("a"), 0x12000081ABCDEFu) << "A1 = i";
	dsp.writeShortImmediate(0x0A, 0x81);
	EXPECT_EQ(f.get("a"), 0x81000081ABCDEFu) << "A2 = i";
	dsp.writeShortImmediate(0x0E, 0x81);
	EXPECT_EQ(f.get("a"), 0xFF810000000000u) << "A = i as a signed byte at bits 47..40";
	dsp.writeShortImmediate(0x0F, 0x40);
	EXPECT_EQ(f.get("b"), 0x00400000000000u);
	dsp.writeShortImmediate(0x12, 0x99);
	EXPECT_EQ(f.get("r2"), 0x99u);
	const DspRegs before = f.regs();
	dsp.writeShortImmediate(0x03, 0x99);
	EXPECT_EQ(std::memcmp(&before, &f.regs(), sizeof(DspRegs)), 0);
}

TEST(RegisterAccess, MultiplierOperandPairs)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	f.set({{"x", 0x000002000001}, {"y", 0x000004000003}});  // x0=1 x1=2 y0=3 y1=4
	// Each number names its register, and the sixteen rows are all the ordered pairs, so swapped
	// operands fail: code 2 is x1,x0 and code 10 is x0,x1. Order matters to mixed-sign multiplies.
	const TWord expected[16][2] = {{1, 1}, {3, 3}, {2, 1}, {4, 3}, {1, 4}, {3, 1}, {2, 3}, {4, 2},
	                               {2, 2}, {4, 4}, {1, 2}, {3, 4}, {4, 1}, {1, 3}, {3, 2}, {2, 4}};
	for (uint32_t q = 0; q < 16; ++q)
	{
		TWord s1, s2;
		dsp.readQQQQ(q, s1, s2);
		EXPECT_EQ(s1, expected[q][0]) << "QQQQ " << q;
		EXPECT_EQ(s2, expected[q][1]) << "QQQQ " << q;
		// QQQ has three bits and shares the first eight rows of the table.
		if (q < 8)
		{
			dsp.readQQQ(q, s1, s2);
			EXPECT_EQ(s1, expected[q][0]) << "QQQ " << q;
			EXPECT_EQ(s2, expected[q][1]) << "QQQ " << q;
		}
	}
}

TEST(RegisterAccess, SnapshotRecordsEveryChange)
{
	DspFixture f;
	DSP& dsp = f.dsp;
	// Takes the baseline, then empties the list, so that only changes made after this point are
	// counted.
	dsp.snapshotRegisters();
	dsp.clearRegisterChanges();

	f.set({{"a", 0x12345678ABCDEF}, {"r3", 0x33}});
	// The snapshot stamps changes with the current instruction's address, so this must come before
	// it.
	f.dsp.setCurrentInstruction(0x100, 0, 1);
	dsp.snapshotRegisters();
	// This is a reference to the live list, which is why the size check after the next snapshot
	// would see any new entry.
	const auto& changes = dsp.registerChanges();

	// One write to A yields four entries, as the whole accumulator and its three parts have ids of
	// their own.
	std::vector<uint32_t> ids;
	for (const RegisterChange& c : changes)
		ids.push_back(c.id);
	// a, a0, a1, a2, r3
	EXPECT_EQ(ids, (std::vector<uint32_t>{2, 8, 9, 10, 37}));
	ASSERT_EQ(changes.size(), 5u);
	EXPECT_EQ(changes[0].newValue, 0x78ABCDEFu) << "the low 32 bits of the 56-bit value";
	EXPECT_EQ(changes[3].newValue, 0x12u);
	EXPECT_EQ(changes[4].instructionAddress, 0x100u);
	// The stored snapshot keeps all 56 bits, unlike the 32-bit value in the change entry.
	EXPECT_EQ(dsp.storedSnapshotValue(2), 0x12345678ABCDEFu);

	dsp.snapshotRegisters();
	EXPECT_EQ(changes.size(), 5u) << "nothing changed since";

	TWord v = 0;
	EXPECT_TRUE(dsp.readSnapshotRegister(26, v));  // IPR-C through the X peripherals
	EXPECT_FALSE(dsp.readSnapshotRegister(67, v));
}
