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
		static const dsp56k::OpcodeLookup lookup;
		dsp56k::Disassembler d(lookup);
		std::vector<std::string> lines;
		for (uint32_t i = 0; i < p.length();)
		{
			std::string text;
			const uint32_t ext = i + 1 < p.length() ? p.words[i + 1] : 0;
			const uint32_t n = d.disassemble(text, p.words[i], ext, p.origin + i);
			char address[16];
			std::snprintf(address, sizeof address, "%04x  ", p.origin + i);
			lines.push_back(address + text);
			i += n ? n : 1;
		}
		return lines;
	}
}

TEST(KitVoiceProgram, EveryInstructionIsTheOneWritten)
{
	VoiceOptions o;
	o.slotsBeforeDone = 3;  // every line of the source: the wait and the count
	const DspProgram p = voiceProgram(o);
	ASSERT_TRUE(p.ok()) << p.error;
	const std::vector<std::string> expected = {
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
		"015f  move    #>$3,a",
		"0161  move    a,x:>$97",
		"0163  move    r3,x:>$98",
		"0165  move    #>$ffffb3,r3",
		"0167  nop  ",
		"0168  jclr    #$8,x:(r3),func_000168",
		"016a  move    x:>$98,r3",
		"016c  move    x:<<$ffffa8,x1",
		"016e  move    x1,x:>$96",
		"0170  do      #<$4,>$19e",
		"0172  move    #>$7fffff,x0",
		"0174  clr     b",
		"0175  do      #<$8,>$17c",
		"0177  move    y:(r7)+,y0",
		"0178  move    y:(r7),a",
		"0179  add     y0,a",
		"017a  and     x0,a",
		"017b  add     a,b             a,y:(r7)+",
		"017c  asr     b",
		"017d  asr     b",
		"017e  asr     b",
		"017f  move    b,x:(r0)+",
		"0180  clr     a               x:(r0)+,x0      y:(r4)+,y0",
		"0181  do      #<$1f,>$185",
		"0183  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
		"0184  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
		"0185  mac     y0,x0,a         x:(r0)+,x0      y:(r4)+,y0",
		"0186  macr    y0,x0,a",
		"0187  do      #<$8,>$190",
		"0189  move    x:(r1)+,x0      y:(r5)+,y0",
		"018a  mac     y0,x0,a         x:(r1)-,x1      y:(r5)+,y0",
		"018b  macr    x1,y0,a         y:(r5)+,y0",
		"018c  move    a,x:(r1)+",
		"018d  move    x0,x:(r1)+",
		"018e  mac     y0,x0,a         y:(r5)+,y0",
		"018f  macr    x1,y0,a",
		"0190  move    a,y:(r6)+",
		"0191  clr     a               x:(r3)+,x0      y:(r6)+,y0",
		"0192  do      #<$1f,>$196",
		"0194  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
		"0195  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
		"0196  mac     y0,x0,a         x:(r3)+,x0      y:(r6)+,y0",
		"0197  macr    y0,x0,a",
		"0198  asr     a",
		"0199  move    x:>$95,b",
		"019b  add     a,b",
		"019c  move    b,x:>$95",
		"019e  move    x:>$90,a",
		"01a0  move    x:>$91,b",
		"01a2  add     b,a",
		"01a3  move    #>$600000,x0",
		"01a5  cmp     x0,a",
		"01a6  jlt     func_0001ab",
		"01a8  neg     b",
		"01a9  move    b,x:>$91",
		"01ab  move    #>$200000,x0",
		"01ad  cmp     x0,a",
		"01ae  jgt     func_0001b3",
		"01b0  neg     b",
		"01b1  move    b,x:>$91",
		"01b3  move    a,x:>$90",
		"01b5  move    a,y1",
		"01b6  move    x:>$95,x1",
		"01b8  mpy     y1,x1,a         x:(r2),x0",
		"01b9  move    #>$300000,y0",
		"01bb  macr    y0,x0,a",
		"01bc  move    a,x:(r2)+",
		"01bd  move    a,x:<<$ffffa0",
		"01bf  move    x0,x:<<$ffffa1",
		"01c1  move    x:>$96,x1",
		"01c3  move    x1,x:<<$ffffa2",
		"01c5  clr     a",
		"01c6  move    a,x:>$95",
		"01c8  move    x:>$97,a",
		"01ca  move    #>$1,x0",
		"01cc  sub     x0,a",
		"01cd  move    a,x:>$97",
		"01cf  jeq     func_0001d3",
		"01d1  jmp     func_000163",
		"01d3  jmp     func_0001d3",
	};
	const std::vector<std::string> actual = disassembly(p);
	ASSERT_EQ(actual.size(), expected.size());
	for (size_t i = 0; i < actual.size(); ++i)
		EXPECT_EQ(actual[i], expected[i]);
}
