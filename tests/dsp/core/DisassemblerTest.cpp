// The disassembler: its text of every DSP56000 form a56 assembles, byte-exact
// lines with and without symbols, the whole opcode space against the
// decoder's lengths, the symbol tables and the text forms.

#include "dsp/core/Disassembler.h"
#include "dsp/core/Memory.h"
#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

#include <cctype>

#include "A56Corpus.h"

using namespace dsp56k;

namespace
{
	const OpcodeLookup& lookup()
	{
		static const OpcodeLookup l;
		return l;
	}

	// Pads to six digits; a full 32-bit value needs eight, which still fits the buffer with the
	// dollar sign and the end mark.
	std::string hex6(uint32_t v)
	{
		char t[16];
		std::snprintf(t, sizeof t, "$%06x", v);
		return t;
	}

	// The cast matters because isxdigit is undefined for negative values, which a signed char can
	// hold.
	bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

	void replaceAll(std::string& s, const std::string& from, const std::string& to)
	{
		// The search goes on behind the inserted text, so a replacement that contains the searched
		// text cannot loop. from must not be empty, since an empty text matches at each position
		// and the string would grow without end.
		for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
			s.replace(p, from.size(), to);
	}

	// Both texts in one spelling: lower case, single blanks, no short/long
	// markers, hex numbers without leading zeros, our labels as numbers, and
	// a56's 16-bit peripheral addresses as the 24-bit ones they stand for.
	std::string normalise(std::string s, bool fromA56)
	{
		// Lower case comes first, because the prefixes and hex patterns searched below are written
		// in lower case.
		for (char& c : s)
			c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		if (fromA56)
		{
			// rfind with position 0 is a prefix test. Erasing index 4 drops the c or m, so that
			// "movec #>$0012,m0" goes on as "move #>$0012,m0".
			if (s.rfind("movec ", 0) == 0 || s.rfind("movem ", 0) == 0)
				s.erase(4, 1);
			// d points behind the first ff. Exactly two more hex digits mean a 16-bit address:
			// <<$ffe9 becomes <<$ffffe9. An address that already has six digits has more than two
			// there and stays as it is. This has to run before the loop below drops the < signs it
			// looks for.
			for (size_t p = s.find("<<$ff"); p != std::string::npos; p = s.find("<<$ff", p + 1))
			{
				const size_t d = p + 5;
				if (d + 2 <= s.size() && isHex(s[d]) && isHex(s[d + 1]) && (d + 2 == s.size() || !isHex(s[d + 2])))
					s.insert(d, "ff");
			}
		}
		else
		{
			// The label's digits become a plain number: func_000100 turns into $000100, and the
			// zero stripping below makes it $100.
			replaceAll(s, "int_", "$");
			replaceAll(s, "func_", "$");
		}
		std::string t;
		for (size_t i = 0; i < s.size(); ++i)
		{
			const char c = s[i];
			if (c == '<' || c == '>')
				continue;
			if (std::isspace(static_cast<unsigned char>(c)))
			{
				// A run of white space gives one blank, and leading white space gives none.
				if (!t.empty() && t.back() != ' ')
					t += ' ';
				continue;
			}
			t += c;
			if (c == '$')
			{
				// Skips a zero only while another hex digit follows it, so $000100 becomes $100
				// but $0 keeps its digit.
				while (i + 2 < s.size() && s[i + 1] == '0' && isHex(s[i + 2]))
					++i;
			}
		}
		if (!t.empty() && t.back() == ' ')
			t.pop_back();
		return t;
	}
}

TEST(Disassembler, A56CorpusRoundTrips)
{
	// Checks the normaliser itself first, since the comparisons below mean something only if both
	// spellings really meet in one text.
	ASSERT_EQ(normalise("jclr    #$0,x:<<$ffffe9,func_000100", false), "jclr #$0,x:$ffffe9,$100");
	ASSERT_EQ(normalise("JCLR  #$0,X:<<$FFE9,$0100 ", true), "jclr #$0,x:$ffffe9,$100");
	ASSERT_EQ(normalise("movec #>$0012,m0", true), "move #$12,m0");

	const testsupport::A56Program program = corpus::assembleCorpus();
	ASSERT_TRUE(program.ok) << program.output;

	Disassembler d(lookup());
	const auto& cases = corpus::a56Cases();
	for (size_t i = 0; i < cases.size(); ++i)
	{
		const corpus::A56Case& c = cases[i];
		const uint32_t address = corpus::caseAddress(i);
		const uint32_t op = program.p.at(address);
		// Where the program has no word after the opcode, 0 stands in for the extension word. The
		// opcode is read with at(), which throws if nothing was assembled at the case's address.
		const uint32_t ext = program.p.count(address + 1) ? program.p.at(address + 1) : 0;

		std::string text;
		const uint32_t length = d.disassemble(text, op, ext, address);
		EXPECT_EQ(length, c.length) << c.source << ": " << text;
		// A case may carry its own expected text for when ours differs from the source line;
		// otherwise the source is the expectation. Either one is normalised as a56 text.
		EXPECT_EQ(normalise(text, false), normalise(c.disassembly ? c.disassembly : c.source, true))
		    << c.source << " = " << hex6(op) << " " << hex6(ext) << " reads '" << text << "'";
	}
}

namespace
{
	// Input and expected result of one disassembleLine call. The length counts words including the
	// extension word, and 0 means the opcode is shown as dc data.
	struct LineCase
	{
		uint32_t opcode;
		uint32_t extension;
		uint32_t pc;
		const char* text;
		uint32_t length;
		// Cases that leave this out still check that no comment is produced.
		const char* comment = "";
	};

	// The caller's disassembler is used so that the symbols it added take effect. lineText leaves
	// the comment out, which is why the comment is compared separately.
	void expectLines(Disassembler& d, const std::vector<LineCase>& cases)
	{
		for (const LineCase& c : cases)
		{
			DisassemblyLine line;
			const uint32_t length = d.disassembleLine(line, c.opcode, c.extension, c.pc);
			EXPECT_EQ(Disassembler::lineText(line), c.text) << hex6(c.opcode) << " " << hex6(c.extension);
			EXPECT_EQ(length, c.length) << hex6(c.opcode);
			EXPECT_EQ(line.length, c.length) << hex6(c.opcode);
			EXPECT_EQ(line.comment, c.comment) << hex6(c.opcode);
			EXPECT_EQ(line.opcode, c.opcode);
			EXPECT_EQ(line.pc, c.pc);
		}
	}
}

TEST(Disassembler, LineTextsWithoutSymbols)
{
	Disassembler d(lookup());
	// Loop ends are shown one past the stored last address: DO with $00001f reads $20, and DOR
	// with $ffffef, which is -$11, reads *-$10. Relative branches add the displacement to pc and
	// keep 24 bits: $050fd0 moves back by $10, giving 0 from pc $10 and $fffff0 from pc 0.
	// Extension addresses get the > marker, but one in the peripheral range such as $ffffc5 gets
	// <<. A mnemonic without operands is followed by two blanks, hence "nop  ".
	expectLines(d, {
		{0x000000, 0, 0, "nop  ", 1},
		{0x200000, 0, 0, "dc      $200000", 0},           // no data move, no ALU operation
		{0x200008, 0, 0, "dc      $200008", 0},           // the ALU byte matches no row
		{0x202A00, 0, 0, "dc      $202a00", 0},           // IFcc needs an ALU operation
		{0x0000AB, 0, 0, "dc      $0000ab", 0},
		{0x000007, 0, 0, "dc      $000007", 0},           // no row: not the Illegal fallback
		{0x000005, 0, 0, "illegal  ", 1},
		{0xF09840, 0, 0, "add     x0,a            x:(r0)+,x0      y:(r4)+,y0", 1},
		{0x20008E, 0, 0, "mac     -x0,x0,b", 1},         // bits 6 to 4 of 0x8E are 000: x0,x0
		{0x2000CE, 0, 0, "mac     -x0,y1,b", 1},
		{0x200010, 0, 0, "add     b,a", 1},
		{0x20001D, 0, 0, "max     a,b", 1},
		{0x44D800, 0, 0, "move    x:(r0)+,x0", 1},
		{0x56F03C, 0x001234, 0, "sub     y,b             x:>$1234,a", 2},
		{0x56F034, 0xFFFFC5, 0, "sub     y,a             x:<<$ffffc5,a", 2},
		{0x202A40, 0, 0, "add     x0,a            ifeq", 1},
		{0x203A40, 0, 0, "add     x0,a            ifeq.u", 1},
		{0x017F80, 0, 0, "add     #<$3f,a", 1},
		{0x0140C0, 0x123456, 0, "add     #>$123456,a", 2},
		{0x0A8426, 0, 0, "bset    #$6,x:<<$ffffc4", 1},
		{0x0C0040, 0, 0, "jmp     int_000040", 1},
		{0x0AF080, 0x000040, 0, "jmp     int_000040", 2},
		{0x0AF080, 0x000400, 0, "jmp     func_000400", 2},
		{0x0AE080, 0, 0, "jmp     (r0)", 1},
		{0x0AD080, 0, 0, "jmp     (r0)-", 1},
		{0x0BF0AA, 0x000100, 0, "jseq    func_000100", 2},
		{0x05A40F, 0, 0x100, "beq     func_00010f", 1},
		{0x050FD0, 0, 0x10, "bra     int_000000", 1},
		{0x050FD0, 0, 0x0, "bra     func_fffff0", 1},   // relative targets stay in the 24-bit space
		{0x0D10C0, 0xFFFFF0, 0x200, "bra     func_0001f0", 2},
		{0x0D18C0, 0, 0, "bra     r0", 1},
		{0x061080, 0x00001F, 0, "do      #<$10,>$20", 2},
		{0x066100, 0x00001F, 0, "do      x:(r1),p:>$20", 2},
		{0x06CE10, 0x000004, 0, "dor     a,>*+$5", 2},
		{0x061090, 0xFFFFEF, 0x40, "dor     #<$10,>*-$10", 2},
		{0x000203, 0x001233, 0, "do forever,   >$1234", 2},
		{0x000202, 0xFFFFFF, 0, "dor forever,   >*", 2},
		{0x409200, 0, 0, "move    l:<$12,a10", 1},
		{0x4AF000, 0x000012, 0, "move    l:>$12,ab", 2},
		{0x000012, 0, 0, "trapne  ", 1},
		{0x00030A, 0, 0, "debugeq  ", 1},
		{0x043AF9, 0, 0, "lua     (r2-$1),n1", 1},
		{0x045811, 0, 0, "lua     (r0)+,r1", 1},
		{0x0A70C4, 0xFFFFFE, 0, "move    x:(r0-$2),x0", 2},
		{0x0213C4, 0, 0, "move    x0,x:(r3+$5)", 1},
		{0x012594, 0, 0, "dmac    su -x0,y1,a", 1},
		{0x012682, 0, 0, "macsu   x1,x0,a", 1},
		{0x0127C2, 0, 0, "mpyuu   x1,x0,a", 1},
		{0x03A041, 0, 0, "teq     x0,a r0,r1", 1},
		{0x020040, 0, 0, "tcc     x0,a", 1},
		{0x0AD8D0, 0, 0, "vsl     a,1,l:(r0)+", 1},
		{0x0BF081, 0x001234, 0, "plock   p:>$1234", 2},
		{0x0CC406, 0x000010, 0x100, "brclr   #$6,x:<<$ffffc4,func_000110", 2},
		{0x04CEC5, 0, 0, "movep   a,x:<<$ffffa5", 1},
		{0x044050, 0x000010, 0x20, "lra     >*+$10,r0", 2},
		{0x08F482, 0x000041, 0, "movep   #>$41,x:<<$ffffc2", 2, "(bits: $6 $0)"},
		{0x0C1E46, 0, 0, "asl     b1,a,a", 1},
		{0x0C1C27, 0, 0, "asr     #$13,a,b", 1},
		{0x0C1FFC, 0, 0, "cmpu    x1,a", 1},
		{0x0C1FF3, 0, 0, "cmpu    ?,b", 1},
		{0x0C1FF1, 0, 0, "cmpu    a,b", 1},
		{0x0C1A15, 0, 0, "extract   a1,b,b", 1},
		{0x0C1801, 0x00000C, 0, "extract   #$c,a,b", 2},
		{0x0C1B45, 0, 0, "insert   a1,x0,b", 1},
		{0x0C1E03, 0, 0, "clb     b,b", 1},
		{0x01D815, 0, 0, "norm    r0,a", 1},
		{0x0C1E25, 0, 0, "normf   a1,b", 1},
		{0x0C1B89, 0, 0, "merge   x0,b", 1},
		{0x0141C0, 0x000003, 0, "mpyi    #>$3,x0,a", 2},
		{0x0103F0, 0, 0, "mpy     x1,#$3,a", 1},
		{0x0604A0, 0, 0, "rep     #<$4", 1},
	});
}

TEST(Disassembler, LineTextsWithSymbols)
{
	// Each name belongs to one area: X, P, L for long moves, and N for plain immediate numbers.
	// The bit names hang on an X address, so the same bit number at that address in Y stays a
	// number.
	Disassembler d(lookup());
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolX, 0xFFFFC4, "M_HPCR"));
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolX, 0xFFFFC2, "M_HCR"));
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolX, 0xFFFFC5, "M_HBAR"));
	EXPECT_TRUE(d.addBitSymbol(Disassembler::SymbolX, 0xFFFFC4, 6, "HPCR_HEN"));
	EXPECT_TRUE(d.addBitSymbol(Disassembler::SymbolX, 0xFFFFC2, 0, "HCR_HRIE"));
	EXPECT_TRUE(d.addBitSymbol(Disassembler::SymbolX, 0xFFFFC2, 6, "HCR_HDM1"));
	EXPECT_TRUE(d.addBitMaskSymbol(Disassembler::SymbolX, 0xFFFFC2, 0xE0, "HCR_HDM"));
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolX, 0x1234, "buffer"));
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolP, 0x40, "start"));
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolP, 0x30, "loop"));
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolN, 0x3F, "MASK"));
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolL, 0x12, "pair"));

	// The MOVEP comment is worked out from the immediate: $41 has bits 6 and 0 set, which gives
	// HCR_HDM1 and HCR_HRIE, and the field under mask $e0 is $40 shifted down by 5, so HCR_HDM=$2.
	// With the value 0 there is nothing to list. Branch targets are looked up after the sum: $30
	// plus $10 is $40, so the text says start; LRA at $20 plus $10 finds loop.
	expectLines(d, {
		{0x0A8426, 0, 0, "bset    #HPCR_HEN,x:<<M_HPCR", 1},
		{0x0A8427, 0, 0, "bset    #$7,x:<<M_HPCR", 1},
		{0x0A8466, 0, 0, "bset    #$6,y:<<$ffffc4", 1},   // the names are X names
		{0x56F03C, 0xFFFFC5, 0, "sub     y,b             x:<<M_HBAR,a", 2},
		{0x56F03C, 0x001234, 0, "sub     y,b             x:>buffer,a", 2},
		{0x0C0040, 0, 0, "jmp     start", 1},
		{0x0AF080, 0x000040, 0, "jmp     start", 2},
		{0x050C10, 0, 0x30, "bra     start", 1},
		{0x017F80, 0, 0, "add     #<MASK,a", 1},
		{0x4AF000, 0x000012, 0, "move    l:>pair,ab", 2},
		{0x409200, 0, 0, "move    l:<pair,a10", 1},
		{0x044050, 0x000010, 0x20, "lra     loop,r0", 2},
		{0x08F482, 0x000041, 0, "movep   #>$41,x:<<M_HCR", 2, "(bits: HCR_HDM1 HCR_HRIE HCR_HDM=$2)"},
		{0x08F482, 0x000000, 0, "movep   #>$0,x:<<M_HCR", 2, ""},
		{0x08E082, 0x000041, 0, "movep   x:(r0),x:<<M_HCR", 1, ""},  // no extension word: no comment
		{0x086082, 0x000041, 0, "movep   x:<<M_HCR,x:(r0)", 1, ""},
		{0x084082, 0x000041, 0, "movep   x:<<M_HCR,x:(r0)-n0", 1, ""}, // a read from the peripheral
	});
}

TEST(Disassembler, TheFirstNameOfAnAddressAndTheLastNameOfABitWin)
{
	Disassembler d(lookup());
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolP, 0x40, "first"));
	// A refused name returns false and leaves the first in place, while the same address in
	// another area is free.
	EXPECT_FALSE(d.addSymbol(Disassembler::SymbolP, 0x40, "second"));
	EXPECT_EQ(d.absoluteLabel(0x40), "first");
	EXPECT_TRUE(d.addSymbol(Disassembler::SymbolX, 0x40, "other area"));

	EXPECT_TRUE(d.addBitSymbol(Disassembler::SymbolX, 0xFFFFC4, 6, "OLD"));
	// The mask $40 has a single bit, bit 6, so it names the same bit as the call before and
	// replaces OLD.
	EXPECT_TRUE(d.addBitMaskSymbol(Disassembler::SymbolX, 0xFFFFC4, 0x40, "NEW"));
	// bitNumber takes the address by pointer; with nullptr there is no register to look up and the
	// bit stays a number.
	const uint32_t hpcr = 0xFFFFC4;
	EXPECT_EQ(d.bitNumber(6, MemArea_X, &hpcr), "#NEW");
	EXPECT_EQ(d.bitNumber(6, MemArea_Y, &hpcr), "#$6");
	EXPECT_EQ(d.bitNumber(6, MemArea_X, nullptr), "#$6");
	EXPECT_TRUE(d.addBitSymbol(Disassembler::SymbolX, 0xFFFFC4, 38, "WRAPS")); // bit number AND 31
	EXPECT_EQ(d.bitNumber(6, MemArea_X, &hpcr), "#WRAPS");
}

TEST(Disassembler, ImportsAddressesWithExactlyOneName)
{
	Disassembler d(lookup());
	EXPECT_FALSE(d.addSymbols(Disassembler::SymbolSource{}));

	// Area letters work in either case. The address with two names is left out, so $200 keeps its
	// generated label, and the unknown area Q is passed over without stopping the import.
	const Disassembler::SymbolSource source = {
		{'P', {{0x100, {"main"}}, {0x200, {"two", "names"}}}},
		{'x', {{0x10, {"counter"}}}},
		{'n', {{0x3F, {"MASK"}}}},
		{'Q', {{0x300, {"unknown area"}}}},
	};
	EXPECT_TRUE(d.addSymbols(source));
	EXPECT_EQ(d.absoluteLabel(0x100), "main");
	EXPECT_EQ(d.absoluteLabel(0x200), "func_000200");
	EXPECT_EQ(d.absoluteAddress(MemArea_X, 0x10, false, true), "x:counter");
	EXPECT_EQ(d.immediate("#", 0x3F), "#MASK");
	EXPECT_EQ(d.absoluteLabel(0x300), "func_000300");
	// The result tells whether a name was added, so repeating the import returns false just as an
	// empty source does.
	EXPECT_FALSE(d.addSymbols(source)) << "every name is already known";

	const DefaultMemoryValidator validator;
	const Memory memory(validator, 0x1000, 0x1000);
	EXPECT_FALSE(d.addSymbols(memory)) << "the memory's symbol map is empty";
}

TEST(Disassembler, TextFormsOfNumbersAndAddresses)
{
	Disassembler d(lookup());
	EXPECT_EQ(d.absoluteAddress(MemArea_X, 0x1234, true, true), "x:>$1234");
	EXPECT_EQ(d.absoluteAddress(Disassembler::MemArea_L, 0x1234, true, true), ">$1234");
	EXPECT_EQ(d.absoluteAddress(MemArea_P, 0x1234, false, false), "$1234");
	EXPECT_EQ(d.immediate("#<", 5), "#<$5");
	EXPECT_EQ(d.shortAddress(MemArea_Y, 0x12), "<$12");
	// The short address is added to the base: $ffffc0 + 5 here, $ffff80 + $25 in the next line.
	EXPECT_EQ(d.peripheralAddress(MemArea_X, 5, 0xFFFFC0), "x:<<$ffffc5");
	EXPECT_EQ(d.peripheralAddress(MemArea_Y, 0x25, 0xFFFF80), "y:<<$ffffa5");
	// The second value tells whether the name comes from a symbol; generated labels give false.
	EXPECT_EQ(d.programLabel(0xFF), std::make_pair(std::string("int_0000ff"), false));
	EXPECT_EQ(d.programLabel(0x100), std::make_pair(std::string("func_000100"), false));
	EXPECT_EQ(d.relativeAddress(MemArea_P, 0x10), ">*+$10");
	// $fffff0 is read as a signed 24-bit number, -$10, and a displacement of 0 leaves just the
	// star.
	EXPECT_EQ(d.relativeAddress(MemArea_P, 0xFFFFF0), ">*-$10");
	EXPECT_EQ(d.relativeAddress(MemArea_P, 0), ">*");
	EXPECT_EQ(d.bitFieldComment(0x000100, MemArea_X, 0xFFFFC2), "(bits: $8)");
	// Bit numbers are hex and run from high to low: $17 is bit 23.
	EXPECT_EQ(d.bitFieldComment(0x800001, MemArea_X, 0xFFFFC2), "(bits: $17 $0)");
	EXPECT_EQ(d.bitFieldComment(0, MemArea_X, 0xFFFFC2), "");
	// All 32 bits set gives no comment, although its low 24 bits alone would name bits. In the
	// next value just bits above 23 are set, and those are not listed.
	EXPECT_EQ(d.bitFieldComment(0xFFFFFFFF, MemArea_X, 0xFFFFC2), "");
	EXPECT_EQ(d.bitFieldComment(0xFF000000, MemArea_X, 0xFFFFC2), "");

	d.addSymbol(Disassembler::SymbolX, 0x1234, "table");
	d.addSymbol(Disassembler::SymbolN, 5, "five");
	EXPECT_EQ(d.absoluteAddress(MemArea_X, 0x1234, true, true), "x:>table");
	EXPECT_EQ(d.immediate("#<", 5), "#<five");
	// The X and N names added above must not leak into the P labels.
	EXPECT_EQ(d.programLabel(0x100).second, false);
	d.addSymbol(Disassembler::SymbolP, 0x100, "entry");
	EXPECT_EQ(d.programLabel(0x100), std::make_pair(std::string("entry"), true));

	// several-bit masks in ascending mask order, each with its field value
	d.addBitMaskSymbol(Disassembler::SymbolX, 0xFFFFB8, 0xFF, "M_RPM");
	d.addBitMaskSymbol(Disassembler::SymbolX, 0xFFFFB8, 0x3E00, "M_RDC");
	d.addBitMaskSymbol(Disassembler::SymbolX, 0xFFFFB8, 0x1, "M_RPM0");
	// $603 has bits 10, 9, 1 and 0 set. The mask $1 covers one bit and so names bit 0. M_RPM is
	// $603 AND $ff, which is 3; M_RDC is $603 AND $3e00, which is $600, shifted down by 9 to 3.
	EXPECT_EQ(d.bitFieldComment(0x000603, MemArea_X, 0xFFFFB8), "(bits: $a $9 $1 M_RPM0 M_RPM=$3 M_RDC=$3)");
}

TEST(Disassembler, TheLineLayoutColumns)
{
	// Columns start at 0, 8, 24 and 40, and empty parts are closed up: without operands the first
	// move takes their place at 8. The 24-character operand ends at 32, so the move follows after
	// one blank and ends at 43; that is past column 40, so the second move also gets one blank. A
	// long mnemonic such as "do forever," keeps three blanks before its operands.
	DisassemblyLine line;
	line.mnemonic = "move";
	line.move1 = "x:(r0)+,x0";
	EXPECT_EQ(Disassembler::lineText(line), "move    x:(r0)+,x0");
	line.move2 = "y:(r4)+,y0";
	EXPECT_EQ(Disassembler::lineText(line), "move    x:(r0)+,x0      y:(r4)+,y0");
	line.operands = "x0,a";
	EXPECT_EQ(Disassembler::lineText(line), "move    x0,a            x:(r0)+,x0      y:(r4)+,y0");
	line.operands = "a_very_long_operand_text";
	EXPECT_EQ(Disassembler::lineText(line), "move    a_very_long_operand_text x:(r0)+,x0 y:(r4)+,y0");
	line = DisassemblyLine{};
	line.mnemonic = "do forever,";
	line.operands = ">$1234";
	EXPECT_EQ(Disassembler::lineText(line), "do forever,   >$1234");
	line.comment = "not part of the text";
	EXPECT_EQ(Disassembler::lineText(line), "do forever,   >$1234");
}

TEST(Disassembler, AnAluOperationWithAnExtensionWordMoveReportsTheMovesLength)
{
	Disassembler d(lookup());
	DisassemblyLine line;
	// The SUB itself needs one word; the second belongs to the move's address. instruction holds
	// the ALU operation and moveInstruction the parallel move.
	EXPECT_EQ(d.disassembleLine(line, 0x56F03C, 0x001234, 0), 2u);
	EXPECT_EQ(line.instruction, Sub_SD);
	EXPECT_EQ(line.moveInstruction, Movex_ea);
	EXPECT_EQ(line.extensionWord, 0x001234u);
	// The same line object is used again, so each call has to clear what the last one left.
	// ResolveCache stands for no instruction: first for the absent move, then for both a word
	// shown as data and its missing operation.
	EXPECT_EQ(d.disassembleLine(line, 0x200010, 0, 0), 1u);
	EXPECT_EQ(line.instruction, Add_SD);
	EXPECT_EQ(line.moveInstruction, ResolveCache);
	EXPECT_EQ(d.disassembleLine(line, 0x200000, 0, 0), 0u);
	EXPECT_EQ(line.mnemonic, "dc");
	EXPECT_EQ(line.instruction, ResolveCache);
}
