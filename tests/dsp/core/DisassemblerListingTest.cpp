// The listing text of P-memory blocks: labels at vector slots and branch
// targets with their callers, blank lines after unconditional jumps and
// returns, NOP skipping, and the address and opcode columns.

#include "dsp/core/Disassembler.h"
#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

#include "support/A56.h"

using namespace dsp56k;

namespace
{
	// The table is built on the first call and shared by the tests of this file.
	const OpcodeLookup& lookup()
	{
		static const OpcodeLookup l;
		return l;
	}

	// s padded with blanks to 70 characters
	std::string pad70(std::string s)
	{
		s.resize(std::max<size_t>(s.size(), 70), ' ');
		return s;
	}

	// Assembles to 14 words from $100 to $10d: DO, JCLR and MOVEP take two words each, the other
	// lines one. That puts loopEnd at $104 and helper at $108. The DC word decodes to no
	// instruction, and the NOP before it shows the effect of NOP skipping.
	const char* const smallProgram = R"(
	org p:$100
main	move #$20,r0
	do #$4,loopEnd
	mac y0,x0,a x:(r0)+,x0 y:(r4)+,y0
loopEnd
	jsr <helper
	jclr #0,x:<<$ffc3,main
	jmp <main
helper	movep #$41,x:<<$ffc2
	rts
	nop
	dc $0000ab
	rts
)";
}

TEST(DisassemblerListing, SmallProgramWithColumnsAndWithoutNames)
{
	const testsupport::A56Program program = testsupport::assembleA56(smallProgram);
	ASSERT_TRUE(program.ok) << program.output;
	const std::vector<uint32_t> words = program.pWords(0x100);
	ASSERT_EQ(words.size(), 14u);
	// Index 8 is address $108. The expected text below holds this opcode and its extension word,
	// so another encoding of the same MOVEP should stop the test here with a clear message.
	ASSERT_EQ(words[8], 0x08F482u) << "a56 encoded the MOVEP differently";

	Disassembler d(lookup());
	std::string text;
	// The three flags are, in order, NOP skipping, the address column and the opcode column.
	ASSERT_TRUE(d.disassembleMemoryBlock(text, words, 0x100, true, true, true));

	// DO stores the last address of the loop, $103, but the text shows the address after it, $104.
	// Callers are the addresses of the jumping instructions: $105 is the JCLR and $107 the JMP.
	const std::string expected =
	    "\n" +
	    pad70("func_000100:") + "; (callers: $000105 $000107)\n" +
	    pad70("000100: move    #$20,r0") + "; 302000\n" +
	    pad70("000101: do      #<$4,>$104") + "; 060480 000103\n" +
	    pad70("000103: mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0") + "; f098d2\n" +
	    pad70("000104: jsr     func_000108") + "; 0d0108\n" +
	    pad70("000105: jclr    #$0,x:<<$ffffc3,func_000100") + "; 0a8380 000100\n" +
	    pad70("000107: jmp     func_000100") + "; 0c0100\n" +
	    "\n" +
	    pad70("func_000108:") + "; (callers: $000104)\n" +
	    pad70("000108: movep   #>$41,x:<<$ffffc2") + "; (bits: $6 $0) 08f482 000041\n" +
	    pad70("00010a: rts  ") + "; 00000c\n" +
	    "\n" +                                      // after the RTS; the NOP after it is skipped
	    pad70("00010c: dc      $0000ab") + "; 0000ab\n" +
	    pad70("00010d: rts  ") + "; 00000c\n";
	EXPECT_EQ(text, expected);
}

TEST(DisassemblerListing, SmallProgramWithNamesAndNoColumns)
{
	const testsupport::A56Program program = testsupport::assembleA56(smallProgram);
	ASSERT_TRUE(program.ok) << program.output;

	Disassembler d(lookup());
	// Names replace numbers for callers too: the JSR sits at loopEnd, so helper's caller reads
	// loopEnd, while $105 and $107 have no name. loopEnd gets no label line of its own, as no jump
	// or call targets it.
	for (const auto& [name, value] : program.symbols)
		d.addSymbol(Disassembler::SymbolP, value, name);
	std::string text;
	ASSERT_TRUE(d.disassembleMemoryBlock(text, program.pWords(0x100), 0x100, false, false, false));

	const std::string expected =
	    "\n" +
	    pad70("main:") + "; (callers: $000105 $000107)\n" +
	    "move    #$20,r0\n"
	    "do      #<$4,>loopEnd\n"
	    "mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0\n"
	    "jsr     helper\n"
	    "jclr    #$0,x:<<$ffffc3,main\n"
	    "jmp     main\n"
	    "\n" +
	    pad70("helper:") + "; (callers: loopEnd)\n" +
	    pad70("movep   #>$41,x:<<$ffffc2") + "; (bits: $6 $0)\n" +
	    "rts  \n"
	    "\n"
	    "nop  \n"
	    "dc      $0000ab\n"
	    "rts  \n";
	EXPECT_EQ(text, expected);
}

TEST(DisassemblerListing, AJumpToItselfAtAVectorSlot)
{
	Disassembler d(lookup());
	std::string text;
	// The word at $40 jumps to $40, so the label lists its own address as caller. Generated names
	// start with int_ below $100 and with func_ from there on.
	ASSERT_TRUE(d.disassembleMemoryBlock(text, {0x0C0040}, 0x40, true, true, true));
	EXPECT_EQ(text, "\n" + pad70("int_000040:") + "; (callers: $000040)\n" + pad70("000040: jmp     int_000040") + "; 0c0040\n");
}

TEST(DisassemblerListing, SkippedNopsStillShowTheVectorSlots)
{
	Disassembler d(lookup());
	std::string text;
	// The block runs from $f9 to $fe. The even addresses are vector slots and keep their NOPs;
	// $f9, $fb and $fd vanish. Without callers a label line has no comment and no padding.
	ASSERT_TRUE(d.disassembleMemoryBlock(text, {0, 0, 0, 0, 0, 0}, 0xF9, true, true, false));
	// the slots from $f8 up are labels; their NOPs are written, the odd ones skipped
	EXPECT_EQ(text,
	          "\nint_0000fa:\n0000fa: nop  \n"
	          "\nint_0000fc:\n0000fc: nop  \n"
	          "\nint_0000fe:\n0000fe: nop  \n");
}

TEST(DisassemblerListing, AnOddTargetBelow0x100GetsNoLabel)
{
	Disassembler d(lookup());
	std::string text;
	// The jump from $40 goes to $41, which is no slot start. The operand still reads int_000041,
	// but no label line is written there.
	ASSERT_TRUE(d.disassembleMemoryBlock(text, {0x0C0041, 0x000000}, 0x40, false, true, false));
	EXPECT_EQ(text, "\nint_000040:\n000040: jmp     int_000041\n\n000041: nop  \n");
}

TEST(DisassemblerListing, ABlankLineAfterEveryUnconditionalJumpOrReturn)
{
	Disassembler d(lookup());
	std::string text;
	// rts, rts, rti, bra *, jmp (r0), jcc, nop
	ASSERT_TRUE(d.disassembleMemoryBlock(text, {0x00000C, 0x00000C, 0x000004, 0x050C00, 0x0AE080, 0x0E0400, 0x000000}, 0x300,
	                                     false, false, false));
	// BRA is the fourth word, at $303, and its displacement of 0 makes it its own target. JCC is
	// conditional, so no blank line follows it, and its target $400 lies outside the block and
	// gets no label line.
	EXPECT_EQ(text,
	          "rts  \n\n"
	          "rts  \n\n"
	          "rti  \n"
	          "\n" + pad70("func_000303:") + "; (callers: $000303)\n" +  // the label's blank line is the only one
	          "bra     func_000303\n\n"
	          "jmp     (r0)\n\n"
	          "jcc     func_000400\n"
	          "nop  \n");
}

TEST(DisassemblerListing, AnEmptyBlockLeavesTheTextAlone)
{
	Disassembler d(lookup());
	std::string text = "unchanged";
	EXPECT_FALSE(d.disassembleMemoryBlock(text, {}, 0, true, true, true));
	EXPECT_EQ(text, "unchanged");
}
