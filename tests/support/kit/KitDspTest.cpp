// DSP programs as boot data: a56's silent peripheral mis-encodings are
// refused with the line named, correct encodings pass, and the boot words and
// the 8051 table carry the program as it is.
#include "KitPrograms.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport::kit;

TEST(KitDspProgram, PeripheralAccessesA56GetsWrongAreRefusedNamingTheLine)
{
	struct Case
	{
		const char* name;
		const char* line;
		const char* why;  // part of the refusal
	};
	// The short form keeps the low six bits of an address and counts them from $FFFFC0, so the
	// refusal names the register that would really be hit: $FFFFB3 has low bits $33, and $FFFFC0 +
	// $33 is $FFFFF3. A 16-bit address is not sign-extended, so $FFC3 stays at X:$00FFC3.
	static const Case cases[] = {
		{"short form of $FFFFC0+ for SAISR", "\tjclr\t#15,x:$ffffb3,*", "X:$FFFFF3"},
		{"16-bit peripheral address", "\tbtst\t#3,x:$ffc3", "16-bit address X:$00FFC3"},
		{"MOVEP to a register below $FFFFC0", "\tmovep\tx:$ffffb3,x:(r0)", "X:$FFFFF3"},
		{"MOVEP to a register below $FFFFC0 in Y", "\tmovep\ty:$ffffa0,a", "Y:$FFFFE0"},
		{"bit set in short form", "\tbset\t#0,y:<<$ffff90", "Y:$FFFFD0"},
		{"through an equate", "\tjset\t#7,x:ESAISR,*", "X:$FFFFF3"},
		{"16-bit address of a plain move", "\tmove\tx:$ffff,a", "16-bit address X:$00FFFF"},
	};
	for (const Case& c : cases)
	{
		const std::string source = std::string("ESAISR\tequ\t$ffffb3\n\torg\tp:$100\n\tnop\n") + c.line + "\n\tnop\n";
		const DspProgram p = assembleDspProgram(source);
		EXPECT_FALSE(p.ok()) << c.name << "\n" << p.listing;
		EXPECT_NE(p.error.find("line 4:"), std::string::npos) << c.name << ": " << p.error;
		EXPECT_NE(p.error.find(c.why), std::string::npos) << c.name << ": " << p.error;
	}
}

TEST(KitDspProgram, AccessesThatReachTheirRegisterPass)
{
	struct Case
	{
		const char* line;
		// A row whose instruction is one word long leaves second at 0, and it is not compared.
		uint32_t first, second;  // the words a56 gives, checked so the table stays true
	};
	static const Case cases[] = {
		{"\tjclr\t#1,x:$ffffc3,$100", 0x0A8381, 0x000100},  // short form, HSR
		{"\tmovep\tx:$ffffc6,a", 0x084E06, 0x000000},       // short form, HORX (one word)
		{"\tmove\tx:$ffffb3,a", 0x56F000, 0xFFFFB3},        // absolute, SAISR
		{"\tbset\t#0,x:$ffffb7", 0x0A7020, 0xFFFFB7},       // absolute, RCR
		{"\tmovep\t#$000007,x:$fffffd", 0x08F4BD, 0x000007}, // short form, PCTL
		{"\tmove\tx:$10,a", 0x56F000, 0x000010},            // plain memory
		{"\tjclr\t#8,x:(r4),$100", 0x0A6488, 0x000100},     // through an address register
	};
	for (const Case& c : cases)
	{
		const DspProgram p = assembleDspProgram(std::string("\torg\tp:$100\n") + c.line + "\n");
		ASSERT_TRUE(p.ok()) << c.line << ": " << p.error;
		ASSERT_GE(p.words.size(), 1u) << c.line;
		EXPECT_EQ(p.words[0], c.first) << c.line;
		if (p.words.size() > 1)
		{
			EXPECT_EQ(p.words[1], c.second) << c.line;
		}
	}
}

TEST(KitDspProgram, OtherFaultsOfAProgramAreRefused)
{
	// Each check looks for its own phrase, so a program refused for another reason fails here too.
	EXPECT_NE(assembleDspProgram("\torg\tp:0\n\tfoo\tbar\n").error.find("a56 failed"), std::string::npos);
	EXPECT_NE(assembleDspProgram("\torg\tx:0\n\tdc\t1\n").error.find("X or Y data"), std::string::npos);
	EXPECT_NE(assembleDspProgram("\torg\tp:0\n").error.find("no P words"), std::string::npos);
}

TEST(KitDspProgram, BootWordsAreLengthOriginAndTheContiguousWords)
{
	// The nop takes $20 and the dc takes $23, so the block covers $20-$23 and its length is 4. The
	// gap at $21 and $22 has to be filled with 0, because the boot words give one origin for one
	// unbroken run.
	const DspProgram p = assembleDspProgram("\torg\tp:$20\n\tnop\n\torg\tp:$23\n\tdc\t$123456\n");
	ASSERT_TRUE(p.ok()) << p.error;
	EXPECT_EQ(p.origin, 0x20u);
	const std::vector<uint32_t> expected = {4, 0x20, 0, 0, 0, 0x123456};
	EXPECT_EQ(p.bootWords(), expected);
	const std::string table = p.asCTable("prog");
	EXPECT_NE(table.find("__code const unsigned char prog[] = {\n0x00,0x00,0x04, 0x00,0x00,0x20, 0x00,0x00,0x00,"),
		std::string::npos) << table;
	EXPECT_NE(table.find("0x12,0x34,0x56,"), std::string::npos) << table;
	// Six is the four program words plus the length and origin words in front of them.
	EXPECT_NE(table.find("const unsigned int progWords = 6;"), std::string::npos) << table;
}

TEST(KitDspProgram, EveryFrameProgramVariantPasses)
{
	struct Case
	{
		const char* name;
		FrameOptions options;
	};
	FrameOptions idle;
	idle.idleWindow = true;
	FrameOptions fast;
	fast.pctl = 0x100000;
	FrameOptions jump;
	jump.framesBeforeJump = 5;
	FrameOptions host;
	host.hostPort = true;
	// Copied from idle, so idleWindow stays set; hostJump keeps hostPort in the same way.
	FrameOptions idleJump = idle;
	idleJump.framesBeforeJump = 3;
	FrameOptions hostJump = host;
	hostJump.framesBeforeJump = 2;
	const Case cases[] = {{"plain", {}}, {"idle window", idle}, {"64 cycles per slot", fast}, {"jump", jump},
		{"host port", host}, {"idle window with a jump", idleJump}, {"host port with a jump", hostJump}};
	for (const Case& c : cases)
	{
		const DspProgram p = frameProgram(c.options);
		ASSERT_TRUE(p.ok()) << c.name << ": " << p.error;
		if (c.options.idleWindow)
		{
			EXPECT_EQ(p.symbol("poll"), kIdleLoopHead) << c.name;
			// The set-up code comes before poll, so the program may start ahead of the window.
			EXPECT_LE(p.origin, kIdleWindowFirst) << c.name;
		}
		if (c.options.hostPort)
		{
			// With origin 0 an index into words is also a P address, which the two vector checks
			// below depend on.
			EXPECT_EQ(p.origin, 0u);
			EXPECT_EQ(p.words[kHostCommandVector], 0x0BF080u) << "JSR at the host command's vector";
			// The JSR is the two-word form, whose second word is its target.
			EXPECT_EQ(p.words[kHostCommandVector + 1], p.symbol("hostcmd"));
		}
	}

	// The idle window holds the loop from its head to its jump back.
	const DspProgram p = frameProgram(idle);
	ASSERT_TRUE(p.ok());
	EXPECT_LE(p.origin + p.length() - 1, kIdleWindowLast);

	FrameOptions both = host;
	// The host-port variant has to load from P:0, so it cannot also be moved to the window.
	both.idleWindow = true;
	EXPECT_FALSE(frameProgram(both).ok());
}
