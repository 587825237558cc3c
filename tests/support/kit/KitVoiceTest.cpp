// The voice program's words are the instructions its source names: a56 can
// encode a line wrongly without a word, so every instruction is disassembled
// and compared with the listing below, which was checked against the source
// line by line.
#include "KitVoice.h"

#include "dsp/core/Disassembler.h"
#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace testsupport::kit;

namespace
{
	// "address  text" per instruction.
	std::vector<std::string> disassembly(const DspProgram& p)
	{
		// Static, so the lookup is set up on the first call and shared by later ones; it also
		// outlives the disassembler made from it on the next line.
		static const dsp56k::OpcodeLookup lookup;
		dsp56k::Disassembler d(lookup);
		std::vector<std::string> lines;
		// Here i is an offset in words from the program's origin, not a DSP address. The header
		// has no increment because an instruction's length is known only once it has been
		// disassembled, at the foot of the loop.
		for (uint32_t i = 0; i < p.length();)
		{
			std::string text;
			// The word after the opcode is handed over whether or not the instruction uses it,
			// since one-word and two-word forms are told apart only by the disassembler. On the
			// last word there is no next one, and 0 stands in so that the read stays inside the
			// program.
			const uint32_t ext = i + 1 < p.length() ? p.words[i + 1] : 0;
			// n is the number of words the instruction took. The movep at P:$0100 takes two, the
			// second being its extension word, so the next line of the listing is 0102; the clr at
			// P:$010c takes one and is followed by 010d.
			const uint32_t n = d.disassemble(text, p.words[i], ext, p.origin + i);
			// Room for the widest 32-bit value: eight hex digits, two spaces and the terminator
			// make 11 characters.
			char address[16];
			std::snprintf(address, sizeof address, "%04x  ", p.origin + i);
			// The address is part of the compared text, so an instruction encoded in one word
			// instead of two shows up twice: in its own line and in the shifted addresses of the
			// lines after it.
			lines.push_back(address + text);
			// A length of 0 still moves on by one word; without that the loop would stay on the
			// same word for ever.
			i += n ? n : 1;
		}
		return lines;
	}
}

// The board's form (the wait, then a jump back per slot) and the bench's (no
// wait, a DO loop over the slots): every line of the source is in one of them.
TEST(KitVoiceProgram, EveryInstructionIsTheOneWritten)
{
	// With the wait off, the nine words at P:$015f-$0167 go, and the two-word DO over the slots
	// takes their place. From the read of RX0 on, everything therefore sits seven words lower than
	// in the board's form: the LFO's first line is at 0193 instead of 019a.
	VoiceOptions counted;
	counted.poll = false;
	// Any count from 1 up gives the same shape; the 3 appears only as the operand of the DO at
	// 015f. A nonzero count also changes the ending: one jump to P:$f0 is the last instruction,
	// where the board's form has a jump back to the slot and a `done` that loops on itself.
	counted.slotsBeforeDone = 3;
	struct Case
	{
		// Put into each failure message, since both listings share many addresses and a bare line
		// would not tell which form failed.
		const char* name;
		VoiceOptions options;
		// One string per instruction, not per word, in program order.
		std::vector<std::string> expected;
	};
	// The text is the disassembler's spelling, compared character for character: movec reads as
	// move, x0,y0 as y0,x0, and the padding counts, down to the two spaces after nop. A DO shows
	// the address just past its body: the one at 0130 names $135 and its last instruction is at
	// 0134. Both listings are the same up to 015d, so a change to the set-up code has to be made
	// in both, and one that alters a length moves every address after it.
	const Case cases[] = {
		{"board", VoiceOptions{}, {
			"0100  movep   #>$7,x:<<$fffffd",
			"0102  move    #>$200,x0",
			"0104  move    x0,x:<<$ffffb6",
			"0106  move    x0,x:<<$ffffb8",
			"0108  move    #>$1,x0",
			"010a  move    x0,x:<<$ffffb7",
			"010c  clr     a",
			"010d  move    a,x:<<$ffffa0",
			"010f  move    a,x:<<$ffffa1",
			"0111  move    a,x:<<$ffffa2",
			"0113  move    #>$7,x1",
			"0115  move    x1,x:<<$ffffb5",
			"0117  move    a,x:<<$ffffa0",
			"0119  move    a,x:<<$ffffa1",
			"011b  move    a,x:<<$ffffa2",
			"011d  move    #$0,r0",
			"011e  move    #$3f,m0",
			"011f  move    #$40,r1",
			"0120  move    #$f,m1",
			"0121  move    #>$100,r2",
			"0123  move    #$ff,m2",
			"0124  move    #$c0,r3",
			"0125  move    #$3f,m3",
			"0126  move    #$0,r4",
			"0127  move    #$3f,m4",
			"0128  move    #$40,r5",
			"0129  move    #$1f,m5",
			"012a  move    #$c0,r6",
			"012b  move    #$3f,m6",
			"012c  move    #$80,r7",
			"012d  move    #$f,m7",
			"012e  move    #>$800,x1",
			"0130  do      #<$40,>$135",
			"0132  add     x1,a",
			"0133  move    a,y:(r4)+",
			"0134  move    a,x:(r3)+",
			"0135  move    #>$200000,y0",
			"0137  move    #>$f00000,y1",
			"0139  move    #>$400000,x0",
			"013b  do      #<$8,>$141",
			"013d  move    y0,y:(r5)+",
			"013e  move    y1,y:(r5)+",
			"013f  move    x0,y:(r5)+",
			"0140  move    y0,y:(r5)+",
			"0141  move    #>$12345,a",
			"0143  move    #>$f00d,x1",
			"0145  clr     b",
			"0146  do      #<$8,>$14b",
			"0148  move    a,y:(r7)+",
			"0149  move    b,y:(r7)+",
			"014a  add     x1,a",
			"014b  do      #<$40,>$14f",
			"014d  move    b,x:(r0)+",
			"014e  move    b,y:(r6)+",
			"014f  do      #<$10,>$152",
			"0151  move    b,x:(r1)+",
			"0152  do      #<$100,>$155",
			"0154  move    b,x:(r2)+",
			"0155  move    b,x:>$95",
			"0157  move    #>$400000,a",
			"0159  move    a,x:>$90",
			"015b  move    #>$1000,a",
			"015d  move    a,x:>$91",
			"015f  move    r3,x:>$98",
			"0161  move    #>$ffffb3,r3",
			"0163  nop  ",
			"0164  jclr    #$8,x:(r3),func_000164",
			"0166  move    x:>$98,r3",
			"0168  move    x:<<$ffffa8,x1",
			"016a  move    x1,x:>$96",
			"016c  do      #<$4,>$19a",
			"016e  move    #>$7fffff,x0",
			"0170  clr     b",
			"0171  do      #<$8,>$178",
			"0173  move    y:(r7)+,y0",
			"0174  move    y:(r7),a",
			"0175  add     y0,a",
			"0176  and     x0,a",
			"0177  add     a,b             a,y:(r7)+",
			"0178  asr     b",
			"0179  asr     b",
			"017a  asr     b",
			"017b  move    b,x:(r0)+",
			"017c  clr     a               x:(r0)+,x0      y:(r4)+,y0",
			"017d  do      #<$1f,>$181",
			"017f  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
			"0180  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
			"0181  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
			"0182  macr    y0,x0,a",
			"0183  do      #<$8,>$18c",
			"0185  move    x:(r1)+,x0      y:(r5)+,y0",
			"0186  mac     y0,x0,a         x:(r1)-,x1      y:(r5)+,y0",
			"0187  macr    x1,y0,a         y:(r5)+,y0",
			"0188  move    a,x:(r1)+",
			"0189  move    x0,x:(r1)+",
			"018a  mac     y0,x0,a         y:(r5)+,y0",
			"018b  macr    x1,y0,a",
			"018c  move    a,y:(r6)+",
			"018d  clr     a               x:(r3)+,x0      y:(r6)+,y0",
			"018e  do      #<$1f,>$192",
			"0190  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
			"0191  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
			"0192  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
			"0193  macr    y0,x0,a",
			"0194  asr     a",
			"0195  move    x:>$95,b",
			"0197  add     a,b",
			"0198  move    b,x:>$95",
			"019a  move    x:>$90,a",
			"019c  move    x:>$91,b",
			"019e  add     b,a",
			"019f  move    #>$600000,x0",
			"01a1  cmp     x0,a",
			"01a2  jlt     func_0001a7",
			"01a4  neg     b",
			"01a5  move    b,x:>$91",
			"01a7  move    #>$200000,x0",
			"01a9  cmp     x0,a",
			"01aa  jgt     func_0001af",
			"01ac  neg     b",
			"01ad  move    b,x:>$91",
			"01af  move    a,x:>$90",
			"01b1  move    a,y1",
			"01b2  move    x:>$95,x1",
			"01b4  mpy     y1,x1,a         x:(r2),x0",
			"01b5  move    #>$300000,y0",
			"01b7  macr    y0,x0,a",
			"01b8  move    a,x:(r2)+",
			"01b9  move    a,x:<<$ffffa0",
			"01bb  move    x0,x:<<$ffffa1",
			"01bd  move    x:>$96,x1",
			"01bf  move    x1,x:<<$ffffa2",
			"01c1  clr     a",
			"01c2  move    a,x:>$95",
			"01c4  jmp     func_00015f",
			"01c6  jmp     func_0001c6",
		}},
		{"counted slots without the wait", counted, {
			"0100  movep   #>$7,x:<<$fffffd",
			"0102  move    #>$200,x0",
			"0104  move    x0,x:<<$ffffb6",
			"0106  move    x0,x:<<$ffffb8",
			"0108  move    #>$1,x0",
			"010a  move    x0,x:<<$ffffb7",
			"010c  clr     a",
			"010d  move    a,x:<<$ffffa0",
			"010f  move    a,x:<<$ffffa1",
			"0111  move    a,x:<<$ffffa2",
			"0113  move    #>$7,x1",
			"0115  move    x1,x:<<$ffffb5",
			"0117  move    a,x:<<$ffffa0",
			"0119  move    a,x:<<$ffffa1",
			"011b  move    a,x:<<$ffffa2",
			"011d  move    #$0,r0",
			"011e  move    #$3f,m0",
			"011f  move    #$40,r1",
			"0120  move    #$f,m1",
			"0121  move    #>$100,r2",
			"0123  move    #$ff,m2",
			"0124  move    #$c0,r3",
			"0125  move    #$3f,m3",
			"0126  move    #$0,r4",
			"0127  move    #$3f,m4",
			"0128  move    #$40,r5",
			"0129  move    #$1f,m5",
			"012a  move    #$c0,r6",
			"012b  move    #$3f,m6",
			"012c  move    #$80,r7",
			"012d  move    #$f,m7",
			"012e  move    #>$800,x1",
			"0130  do      #<$40,>$135",
			"0132  add     x1,a",
			"0133  move    a,y:(r4)+",
			"0134  move    a,x:(r3)+",
			"0135  move    #>$200000,y0",
			"0137  move    #>$f00000,y1",
			"0139  move    #>$400000,x0",
			"013b  do      #<$8,>$141",
			"013d  move    y0,y:(r5)+",
			"013e  move    y1,y:(r5)+",
			"013f  move    x0,y:(r5)+",
			"0140  move    y0,y:(r5)+",
			"0141  move    #>$12345,a",
			"0143  move    #>$f00d,x1",
			"0145  clr     b",
			"0146  do      #<$8,>$14b",
			"0148  move    a,y:(r7)+",
			"0149  move    b,y:(r7)+",
			"014a  add     x1,a",
			"014b  do      #<$40,>$14f",
			"014d  move    b,x:(r0)+",
			"014e  move    b,y:(r6)+",
			"014f  do      #<$10,>$152",
			"0151  move    b,x:(r1)+",
			"0152  do      #<$100,>$155",
			"0154  move    b,x:(r2)+",
			"0155  move    b,x:>$95",
			"0157  move    #>$400000,a",
			"0159  move    a,x:>$90",
			"015b  move    #>$1000,a",
			"015d  move    a,x:>$91",
			"015f  do      #<$3,>$1bd",
			"0161  move    x:<<$ffffa8,x1",
			"0163  move    x1,x:>$96",
			"0165  do      #<$4,>$193",
			"0167  move    #>$7fffff,x0",
			"0169  clr     b",
			"016a  do      #<$8,>$171",
			"016c  move    y:(r7)+,y0",
			"016d  move    y:(r7),a",
			"016e  add     y0,a",
			"016f  and     x0,a",
			"0170  add     a,b             a,y:(r7)+",
			"0171  asr     b",
			"0172  asr     b",
			"0173  asr     b",
			"0174  move    b,x:(r0)+",
			"0175  clr     a               x:(r0)+,x0      y:(r4)+,y0",
			"0176  do      #<$1f,>$17a",
			"0178  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
			"0179  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
			"017a  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
			"017b  macr    y0,x0,a",
			"017c  do      #<$8,>$185",
			"017e  move    x:(r1)+,x0      y:(r5)+,y0",
			"017f  mac     y0,x0,a         x:(r1)-,x1      y:(r5)+,y0",
			"0180  macr    x1,y0,a         y:(r5)+,y0",
			"0181  move    a,x:(r1)+",
			"0182  move    x0,x:(r1)+",
			"0183  mac     y0,x0,a         y:(r5)+,y0",
			"0184  macr    x1,y0,a",
			"0185  move    a,y:(r6)+",
			"0186  clr     a               x:(r3)+,x0      y:(r6)+,y0",
			"0187  do      #<$1f,>$18b",
			"0189  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
			"018a  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
			"018b  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
			"018c  macr    y0,x0,a",
			"018d  asr     a",
			"018e  move    x:>$95,b",
			"0190  add     a,b",
			"0191  move    b,x:>$95",
			"0193  move    x:>$90,a",
			"0195  move    x:>$91,b",
			"0197  add     b,a",
			"0198  move    #>$600000,x0",
			"019a  cmp     x0,a",
			"019b  jlt     func_0001a0",
			"019d  neg     b",
			"019e  move    b,x:>$91",
			"01a0  move    #>$200000,x0",
			"01a2  cmp     x0,a",
			"01a3  jgt     func_0001a8",
			"01a5  neg     b",
			"01a6  move    b,x:>$91",
			"01a8  move    a,x:>$90",
			"01aa  move    a,y1",
			"01ab  move    x:>$95,x1",
			"01ad  mpy     y1,x1,a         x:(r2),x0",
			"01ae  move    #>$300000,y0",
			"01b0  macr    y0,x0,a",
			"01b1  move    a,x:(r2)+",
			"01b2  move    a,x:<<$ffffa0",
			"01b4  move    x0,x:<<$ffffa1",
			"01b6  move    x:>$96,x1",
			"01b8  move    x1,x:<<$ffffa2",
			"01ba  clr     a",
			"01bb  move    a,x:>$95",
			"01bd  jmp     int_0000f0",
		}},
	};
	for (const Case& c : cases)
	{
		const DspProgram p = voiceProgram(c.options);
		// A build that failed has no words worth comparing, so its own error is shown instead. An
		// ASSERT leaves the whole test, so when the board's form fails here the counted form is
		// not tried.
		ASSERT_TRUE(p.ok()) << c.name << ": " << p.error;
		const std::vector<std::string> actual = disassembly(p);
		// The actual listing, written as indented, quoted lines with commas in the form of the
		// table above, so it can replace an outdated one. It proves nothing by itself: pasted
		// lines have to be checked against the source before they can serve as the expected ones.
		std::string all;
		for (const std::string& l : actual)
			all += "\t\t\t\"" + l + "\",\n";
		// This has to stop the test, not just record a failure: the loop below uses the index of
		// one list on the other, and a shorter expected list would be read past its end. It also
		// catches an instruction added or lost.
		ASSERT_EQ(actual.size(), c.expected.size()) << c.name << "\n" << all;
		// EXPECT goes on after a mismatch, so one run shows every differing line. When a length
		// has changed, the lines after it differ in their addresses too, and the first one
		// reported is the place to look.
		for (size_t i = 0; i < actual.size(); ++i)
			EXPECT_EQ(actual[i], c.expected[i]) << c.name;
	}
}
