/*
 * Pairs a56 source lines with the decoding expected of them and turns the whole table into one
 * assembled program. A row's index in a56Cases is its key: caseAddress derives a program address
 * from it, and assembleCorpus places the row there with an org line. Code that reads the program
 * back must use the same index and caseAddress to find the row's first word. The table is constant
 * and shared, while assembleCorpus builds its text and assembles it anew on each call.
 */
#pragma once
// A corpus of DSP56000 source lines, one per instruction form that a56 accepts,
// with the instruction ids and length our decoder must give for the word a56
// makes of it. The decoder test checks the ids and lengths; the disassembler
// test checks that our text of each word is the same instruction.
//
// Numbers are written in "$" hexadecimal so that a56's text and ours compare
// after normalising case, blanks and the short/long markers. Peripheral forms
// are written with "<<" (a56 knows 16-bit addresses only: $ffe9 stands for
// $ffffe9). `disassembly` is given only where our text differs from a56's
// beyond that normalisation.

#include "dsp/core/Opcodes.h"

#include <array>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "support/A56.h"

namespace corpus
{
	using namespace dsp56k;

	// One row, filled by position as an aggregate, so the order of the fields is part of the
	// table's format: a field added before the end would shift the values in the rows. disassembly
	// stands last, with a default, so that rows can leave it out.
	struct A56Case
	{
		// One instruction without label or line break: assembleCorpus copies it as it stands
		// between a tab and a newline, and a second instruction would have no expected ids.
		const char* source;
		// The ALU operation of a parallel instruction, but the move form itself in a plain move:
		// "add x1,a y:(r5)-,y1" has Add_SD here and Movey_ea in second, while "move x:(r0)+,x0"
		// has Movex_ea here and None in second.
		Instruction first;
		// An ALU operation written without a data move still has a second id, Move, as in "abs a";
		// None goes with instructions that decode to a single id, such as "move x0,a" or "rts".
		Instruction second;   // the move form of a parallel instruction, else InstructionNone
		// In program words: 2 when an extension word carries a long address, a long immediate or a
		// loop end, else 1. "jmp $1234" takes 2, while "jmp <$123" holds its target in the first
		// word and takes 1. No row may exceed 2, the spacing that caseAddress leaves.
		uint32_t length;
		// Null means that source is also the expected text. Where set, it is the whole
		// instruction, not just the part that differs: "swi" expects "trap".
		const char* disassembly = nullptr;
	};

	constexpr Instruction None = InstructionNone;

	// The table is built on the first call, once even if threads race for it. As the function is
	// inline, translation units that include this header share one copy.
	inline const std::vector<A56Case>& a56Cases()
	{
		// The markers in source pick the encoding, and ids and length must follow them. A plain
		// absolute address gets the long form even when it is small: "move a,y:$12" is Movey_ea
		// with 2 words, "move a,y:<$3f" is Movey_aa with 1. A small immediate goes the other way:
		// "move #$12,x0" is Movei with 1 word, and "move #>$12,a" forces Movex_ea with 2. A row
		// may be inserted anywhere; the addresses of later rows then rise by 2.
		static const std::vector<A56Case> cases = {
			// ALU operations without and with data moves
			{"abs a", Abs, Move, 1},
			{"abs b x:(r0)+,x0", Abs, Movex_ea, 1},
			{"adc x,a", Adc, Move, 1},
			{"adc y,b", Adc, Move, 1},
			{"add b,a", Add_SD, Move, 1},
			{"add x,a", Add_SD, Move, 1},
			{"add y0,b", Add_SD, Move, 1},
			{"add x1,a y:(r5)-,y1", Add_SD, Movey_ea, 1},
			{"add x0,a x:(r0)+,x0 y:(r4)+,y0", Add_SD, Movexy, 1},
			{"addl b,a", Addl, Move, 1},
			{"addr a,b", Addr, Move, 1},
			{"and x0,a", And_SD, Move, 1},
			{"and y1,b", And_SD, Move, 1},
			{"asl a", Asl_D, Move, 1},
			{"asr b", Asr_D, Move, 1},
			{"clr a", Clr, Move, 1},
			{"clr b a,x:(r1)+n1", Clr, Movex_ea, 1},
			{"cmp x0,a", Cmp_S1S2, Move, 1},
			{"cmp b,a", Cmp_S1S2, Move, 1},
			{"cmpm y1,b", Cmpm_S1S2, Move, 1},
			{"eor x1,b", Eor_SD, Move, 1},
			{"lsl a", Lsl_D, Move, 1},
			{"lsr b", Lsr_D, Move, 1},
			{"mac x0,x0,a", Mac_S1S2, Move, 1},
			{"mac -x0,y1,b", Mac_S1S2, Move, 1},
			{"mac -x0,x0,b", Mac_S1S2, Move, 1},
			{"mac y1,x1,b", Mac_S1S2, Move, 1},
			{"macr x1,y0,a", Macr_S1S2, Move, 1},
			{"mpy x0,y0,a", Mpy_S1S2, Move, 1, "mpy y0,x0,a"}, // a56 takes the sources in either order
			{"mpy y0,y0,b", Mpy_S1S2, Move, 1},
			{"mpyr -y1,x1,b", Mpyr_S1S2, Move, 1},
			{"mpy x1,x0,a x:(r1)+,y0", Mpy_S1S2, Movex_ea, 1},
			{"neg a", Neg, Move, 1},
			{"not b", Not, Move, 1},
			{"or y0,a", Or_SD, Move, 1},
			{"rnd a", Rnd, Move, 1},
			{"rol b", Rol, Move, 1},
			{"ror a", Ror, Move, 1},
			{"sbc x,a", Sbc, Move, 1},
			{"sub x0,a", Sub_SD, Move, 1},
			{"sub y,b x:$1234,a", Sub_SD, Movex_ea, 2},
			{"subl a,b", Subl, Move, 1},
			{"subr b,a", Subr, Move, 1},
			{"tfr x0,a", Tfr, Move, 1},
			{"tfr a,b x:(r0)+,x0", Tfr, Movex_ea, 1},
			{"tfr y1,b b,x:(r1)+", Tfr, Movex_ea, 1},
			{"tst a", Tst, Move, 1},
			{"tst b a,x0 y:(r4)+,y0", Tst, Moveyr_ea, 1},

			// data moves without ALU operation
			{"move x0,a", Mover, None, 1},
			{"move a1,x0", Mover, None, 1},
			{"move #$12,x0", Movei, None, 1},
			{"move #<$12,a", Movei, None, 1},
			{"move #>$12,a", Movex_ea, None, 2},
			{"move #$123456,x0", Movex_ea, None, 2},
			{"move x:(r0)+,x0", Movex_ea, None, 1},
			{"move x0,x:(r0)+", Movex_ea, None, 1},
			{"move x:(r0+n0),x0", Movex_ea, None, 1},
			{"move x:-(r0),x0", Movex_ea, None, 1},
			{"move x:(r0)-n0,x0", Movex_ea, None, 1},
			{"move x:(r3)+n3,x0", Movex_ea, None, 1},
			{"move x:$1234,a", Movex_ea, None, 2},
			{"move x:<$12,a", Movex_aa, None, 1},
			{"move a,y:$12", Movey_ea, None, 2},
			{"move a,y:<$3f", Movey_aa, None, 1},
			{"move y:(r4)-,b", Movey_ea, None, 1},
			{"move l:(r0)+,a", Movel_ea, None, 1},
			{"move l:$12,ab", Movel_ea, None, 2},
			{"move a,l:(r1)+n1", Movel_ea, None, 1},
			{"move ab,l:(r0)+", Movel_ea, None, 1},
			{"move ba,l:(r0)+", Movel_ea, None, 1},
			{"move x,l:(r0)+", Movel_ea, None, 1},
			{"move y,l:$12", Movel_ea, None, 2},
			{"move b10,l:(r1)-", Movel_ea, None, 1},
			{"move l:<$12,a10", Movel_aa, None, 1},
			{"move x:(r0)+,x0 y:(r4)+,y0", Movexy, None, 1},
			{"move x0,x:(r0)+ y0,y:(r4)+", Movexy, None, 1},
			{"move a,x:(r0)+ y0,y:(r4)+n4", Movexy, None, 1},
			{"move x:(r1)+n1,b y:(r6)-,a", Movexy, None, 1},
			{"move x1,x:(r3)- y1,y:(r7)+", Movexy, None, 1},
			{"move a,x:(r0)+ b,y:(r4)+", Movexy, None, 1},
			{"move a,x0 y:(r4)+,y0", Moveyr_ea, None, 1},
			{"move b,x1 y:(r7)+n7,a", Moveyr_ea, None, 1},
			{"move x:(r1),a b,y0", Movexr_ea, None, 1},
			{"move x:(r2+n2),x0 b,y1", Movexr_ea, None, 1},
			{"move a,x:(r0)+ x0,a", Movexr_A, None, 1},
			{"move y0,b b,y:(r6)", Moveyr_A, None, 1},
			{"move (r0)+", Moveu, None, 1},
			{"move (r1)+n1", Moveu, None, 1},

			// program control
			{"andi #$fe,mr", Andi, None, 1},
			{"andi #$1,ccr", Andi, None, 1},
			{"andi #$3,omr", Andi, None, 1},
			{"ori #$3,mr", Ori, None, 1},
			{"ori #$10,ccr", Ori, None, 1},
			{"div x0,a", Div, None, 1},
			{"div y1,b", Div, None, 1},
			{"norm r0,a", Norm, None, 1},
			{"norm r7,b", Norm, None, 1},
			{"lua (r0)+,r1", Lua_ea, None, 1},
			{"lua (r1)+n1,n2", Lua_ea, None, 1},
			{"tcc x0,a", Tcc_S1D1, None, 1},
			{"teq x0,a r0,r1", Tcc_S1D1S2D2, None, 1},
			{"tgt y1,b r3,r7", Tcc_S1D1S2D2, None, 1},
			{"enddo", Enddo, None, 1},
			{"illegal", Illegal, None, 1},
			{"nop", Nop, None, 1},
			{"reset", Reset, None, 1},
			{"rti", Rti, None, 1},
			{"rts", Rts, None, 1},
			{"stop", Stop, None, 1},
			{"swi", Trap, None, 1, "trap"},
			{"wait", Wait, None, 1},

			// bit manipulation
			{"bchg #$5,x:(r0)", Bchg_ea, None, 1},
			{"bchg #$5,y:$20", Bchg_ea, None, 2},
			{"bchg #$5,x:$1234", Bchg_ea, None, 2},
			{"bchg #$2,x:(r1+n1)", Bchg_ea, None, 1},
			{"bchg #$2,x:-(r3)", Bchg_ea, None, 1},
			{"bchg #$17,y:<$3f", Bchg_aa, None, 1},
			{"bchg #$4,x:<<$ffc2", Bchg_pp, None, 1},
			{"bchg #$5,a", Bchg_D, None, 1},
			{"bclr #$3,y:(r1)+", Bclr_ea, None, 1},
			{"bclr #$0,x:<$1", Bclr_aa, None, 1},
			{"bclr #$7,y:<<$ffff", Bclr_pp, None, 1},
			{"bclr #$4,omr", Bclr_D, None, 1},
			{"bset #$1,y:(r7)-n7", Bset_ea, None, 1},
			{"bset #$2,x:<$20", Bset_aa, None, 1},
			{"bset #$6,x:<<$ffc4", Bset_pp, None, 1},
			{"bset #$13,r3", Bset_D, None, 1},
			{"btst #$1,x:(r2)", Btst_ea, None, 1},
			{"btst #$1,x:<$3f", Btst_aa, None, 1},
			{"btst #$0,y:<<$ffc3", Btst_pp, None, 1},
			{"btst #$1,sr", Btst_D, None, 1},

			// jumps
			{"jmp $1234", Jmp_ea, None, 2},
			{"jmp (r1)+", Jmp_ea, None, 1},
			{"jmp -(r6)", Jmp_ea, None, 1},
			{"jmp <$123", Jmp_xxx, None, 1},
			{"jsr $456", Jsr_ea, None, 2},
			{"jsr (r2)", Jsr_ea, None, 1},
			{"jsr (r5+n5)", Jsr_ea, None, 1},
			{"jsr <$123", Jsr_xxx, None, 1},
			{"jcc $1234", Jcc_ea, None, 2},
			{"jeq $40", Jcc_ea, None, 2},
			{"jne (r3)", Jcc_ea, None, 1},
			{"jcc <$123", Jcc_xxx, None, 1},
			{"jle <$fff", Jcc_xxx, None, 1},
			{"jscs $789", Jscc_ea, None, 2},
			{"jsgt (r4)-n4", Jscc_ea, None, 1},
			{"jscc <$123", Jscc_xxx, None, 1},
			{"jclr #$0,x:<<$ffe9,$100", Jclr_pp, None, 2},
			{"jclr #$1,x:(r0),$100", Jclr_ea, None, 2},
			{"jclr #$2,y:<$10,$100", Jclr_aa, None, 2},
			{"jclr #$3,a,$100", Jclr_S, None, 2},
			{"jset #$4,x:<<$ffe9,$100", Jset_pp, None, 2},
			{"jset #$17,y:<<$ffc0,$6a", Jset_pp, None, 2},
			{"jset #$1,y:(r2)+,$200", Jset_ea, None, 2},
			{"jset #$2,x:<$5,$300", Jset_aa, None, 2},
			{"jset #$3,b,$400", Jset_S, None, 2},
			{"jsclr #$5,y:<<$ffe9,$100", Jsclr_pp, None, 2},
			{"jsclr #$4,x:(r1)-,$500", Jsclr_ea, None, 2},
			{"jsclr #$2,y:<$7,$300", Jsclr_aa, None, 2},
			{"jsclr #$1,x1,$600", Jsclr_S, None, 2},
			{"jsset #$6,x:<<$ffe9,$100", Jsset_pp, None, 2},
			{"jsset #$4,y:(r3)+n3,$500", Jsset_ea, None, 2},
			{"jsset #$2,x:<$3e,$300", Jsset_aa, None, 2},
			{"jsset #$3,b,$400", Jsset_S, None, 2},

			// loops
			{"do #$10,$128", Do_xxx, None, 2},
			{"do #$fff,$200", Do_xxx, None, 2},
			{"do x:(r1),$12b", Do_ea, None, 2, "do x:(r1),p:$12b"},
			{"do y:(r2)+,$300", Do_ea, None, 2, "do y:(r2)+,p:$300"},
			{"do y:<$12,$12e", Do_aa, None, 2},
			{"do r3,$131", Do_S, None, 2},
			{"rep #$0", Rep_xxx, None, 1},
			{"rep #$123", Rep_xxx, None, 1},
			{"rep x:(r0)", Rep_ea, None, 1},
			{"rep y:<$12", Rep_aa, None, 1},
			{"rep a", Rep_S, None, 1},

			// control registers, program memory and peripherals
			{"movec x0,sr", Movec_S1D2, None, 1, "move x0,sr"},
			{"movec sr,x0", Movec_S1D2, None, 1, "move sr,x0"},
			{"movec a,ssh", Movec_S1D2, None, 1, "move a,ssh"},
			{"movec ssl,y1", Movec_S1D2, None, 1, "move ssl,y1"},
			{"movec sp,b", Movec_S1D2, None, 1, "move sp,b"},
			{"movec #$12,omr", Movec_xx, None, 1, "move #$12,omr"},
			{"movec #<$12,m0", Movec_xx, None, 1, "move #$12,m0"},
			{"movec #$1234,m1", Movec_ea, None, 2, "move #$1234,m1"},
			{"movec x:(r0)+,m0", Movec_ea, None, 1, "move x:(r0)+,m0"},
			{"movec m1,y:$12", Movec_ea, None, 2, "move m1,y:$12"},
			{"movec x:$1234,la", Movec_ea, None, 2, "move x:$1234,la"},
			{"movec omr,x:(r0)", Movec_ea, None, 1, "move omr,x:(r0)"},
			{"movec x:(r1)+,lc", Movec_ea, None, 1, "move x:(r1)+,lc"},
			{"movec x:<$12,m0", Movec_aa, None, 1, "move x:$12,m0"},
			{"movec m7,y:<$3f", Movec_aa, None, 1, "move m7,y:$3f"},
			{"movem p:(r0)+,x0", Movem_ea, None, 1, "move p:(r0)+,x0"},
			{"movem x1,p:$12", Movem_ea, None, 2, "move x1,p:$12"},
			{"movem p:$1234,a", Movem_ea, None, 2, "move p:$1234,a"},
			{"movem p:<$12,x0", Movem_aa, None, 1, "move p:$12,x0"},
			{"movem r3,p:<$3f", Movem_aa, None, 1, "move r3,p:$3f"},
			{"movep x:<<$ffe9,a", Movep_Spp, None, 1},
			{"movep a,x:<<$ffe9", Movep_Spp, None, 1},
			{"movep y:<<$ffc0,r2", Movep_Spp, None, 1},
			{"movep x:(r0)+,x:<<$ffe9", Movep_ppea, None, 1},
			{"movep x:<<$ffe9,y:(r1)", Movep_ppea, None, 1},
			{"movep x:$1234,x:<<$ffc4", Movep_ppea, None, 2},
			{"movep #$123456,x:<<$ffe9", Movep_ppea, None, 2},
			{"movep p:(r0)+,x:<<$ffe9", Movep_eapp, None, 1},
			{"movep y:<<$ffd0,p:(r5)-", Movep_eapp, None, 1},
		};
		return cases;
	}

	// Every case at its own address (0x100 + 2 × index), so a word a56 gets wrong
	// shows at its own entry only.
	inline uint32_t caseAddress(size_t index) { return 0x100 + 2 * static_cast<uint32_t>(index); }

	// Each row becomes two source lines, an org and the instruction, joined into one text for a
	// single assembly. Row 0 gives "org p:$100" and "abs a", row 3 gives "org p:$106" and "adc
	// y,b". A one-word row leaves the second word of its slot unused.
	inline testsupport::A56Program assembleCorpus()
	{
		std::string source;
		const auto& cases = a56Cases();
		for (size_t i = 0; i < cases.size(); ++i)
		{
			// Eight characters before the number, at most eight hex digits, the newline and the
			// terminator make 18, so the line is never cut short.
			char org[32];
			// "p:" selects program memory and "$" marks the hexadecimal that %x prints: index 10
			// gives 0x100 + 20, written "$114".
			std::snprintf(org, sizeof(org), "\torg p:$%x\n", caseAddress(i));
			source += org;
			source += "\t";
			source += cases[i].source;
			source += "\n";
		}
		return testsupport::assembleA56(source);
	}
}
