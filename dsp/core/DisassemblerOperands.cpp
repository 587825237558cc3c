// The operand text of every instruction form that is not an ALU operation:
// what each row writes, what it appends to the mnemonic, which columns it
// fills and the length it reports.

#include "dsp/core/Disassembler.h"

#include "dsp/core/DisassemblerText.h"

namespace dsp56k
{
	using disasm::hex;

	namespace
	{
		// Any nonzero value selects b, so callers can pass a one-bit field as it is.
		const char* acc(uint32_t bit) { return bit ? "b" : "a"; }

		std::string addressRegister(uint32_t n) { return "r" + std::to_string(n); }

		// Names a source register from a three-bit code. Codes 0 and 1 have no register here and
		// show as "?"; the mask keeps the index inside the table.
		const char* src(uint32_t v)
		{
			static const char* const t[8] = {"?", "?", "a1", "b1", "x0", "y0", "x1", "y1"};
			return t[v & 7];
		}

		// Differs from src() in codes 2 and 3, which name the low parts a0 and b0 instead of a1
		// and b1. The Insert forms take their source field from here.
		const char* ins(uint32_t v)
		{
			static const char* const t[8] = {"?", "?", "a0", "b0", "x0", "y0", "x1", "y1"};
			return t[v & 7];
		}

		const char* pair(uint32_t v)
		{
			static const char* const t[16] = {"x0,x0", "y0,y0", "x1,x0", "y1,y0", "x0,y1", "y0,x0", "x1,y0", "y1,x1",
			                                  "x1,x1", "y1,y1", "x0,x1", "y0,y1", "y1,x0", "x0,y0", "y0,x1", "x1,y1"};
			return t[v & 15];
		}

		// The mode text of MMM with register number n.
		std::string modeText(uint32_t mmm, uint32_t n)
		{
			// Mode 6 ends in the default and gives empty text. effectiveAddress() handles that
			// mode before it calls here, because its operand is in the extension word and not in a
			// register.
			const std::string r = std::to_string(n);
			switch (mmm)
			{
			case 0: return "(r" + r + ")-n" + r;
			case 1: return "(r" + r + ")+n" + r;
			case 2: return "(r" + r + ")-";
			case 3: return "(r" + r + ")+";
			case 4: return "(r" + r + ")";
			case 5: return "(r" + r + "+n" + r + ")";
			case 7: return "-(r" + r + ")";
			default: return {};
			}
		}

		// The mode text of the 2-bit MM field of an X:Y move.
		std::string xyModeText(uint32_t mm, uint32_t n)
		{
			// The two-bit codes are not the low bits of MMM: 0 is plain "(rN)" here, but "(rN)-nN"
			// in modeText(). The two tables can't be merged.
			const std::string r = std::to_string(n);
			switch (mm & 3)
			{
			case 0: return "(r" + r + ")";
			case 1: return "(r" + r + ")+n" + r;
			case 2: return "(r" + r + ")-";
			default: return "(r" + r + ")+";
			}
		}

		// "(rN+$d)" or "(rN-$d)".
		std::string indexed(uint32_t n, int32_t d)
		{
			// The sign is written by hand and the magnitude passed to hex(), which takes an
			// unsigned value: n = 3 and d = -4 give a minus sign and the digits of 4.
			return "(r" + std::to_string(n) + (d >= 0 ? "+" : "-") +
			       hex(d >= 0 ? static_cast<uint32_t>(d) : static_cast<uint32_t>(-d)) + ")";
		}

		// memory operand first when W = 1
		std::string xOrder(uint32_t w, const std::string& m, const std::string& r)
		{
			return w ? m + "," + r : r + "," + m;
		}
	}

	// Besides giving the text, this counts each extension word it consumes in
	// m_extensionWordsUsed. formatOperands() derives instruction lengths from that count, so it
	// must be 0 when an instruction starts and this must run once per operand.
	std::string Disassembler::effectiveAddress(uint32_t mmmrrr, uint32_t area, uint32_t ext, EaFlags flags)
	{
		// The six bits split into mode and register: 0x34 is mode 6 with rrr 4 (immediate), 0x30
		// is mode 6 with rrr 0 (absolute address), and 0x1A is mode 3 with register 2, "(r2)+".
		const uint32_t mmm = (mmmrrr >> 3) & 7;
		const uint32_t rrr = mmmrrr & 7;
		if (mmm == 6)
		{
			if (rrr == 4)
			{
				++m_extensionWordsUsed;
				return immediate("#>", ext);
			}
			if (rrr == 0)
			{
				++m_extensionWordsUsed;
				if (area == MemArea_P && flags.asLabel)
					return absoluteLabel(ext);
				// Addresses from 0xFFFF80 up are in the peripheral range and go to
				// peripheralAddress(), except in area L. The base is 0 there because ext is
				// already the full address, not an offset.
				if (ext < 0xFFFF80 || area == MemArea_L)
					return absoluteAddress(area, ext, true, true);
				return peripheralAddress(area, ext, 0);
			}
			// Mode 6 with another register number has no operand form: the text is empty and no
			// extension word is counted.
			return {};
		}
		std::string s;
		if (flags.showArea)
		{
			// Area L gets no prefix from this switch; the Movel and Vsl cases put "l:" in front
			// themselves.
			switch (area)
			{
			case MemArea_P: s = "p:"; break;
			case MemArea_X: s = "x:"; break;
			case MemArea_Y: s = "y:"; break;
			default: break;
			}
		}
		return s + modeText(mmm, rrr);
	}

	// One case per group of forms with the same operand layout. Besides text and move2, some cases
	// also change m_line: they append a condition or suffix to the mnemonic or set the comment.
	// The mnemonic must therefore be in place before the call, and a second call for the same line
	// would append twice.
	uint32_t Disassembler::formatOperands(std::string& text, std::string& move2, Instruction id, uint32_t op, uint32_t ext)
	{
		const auto f = [&](OperandField field) { return getFieldValue(id, field, op); };
		const auto sArea = [&] { return f(Field_S) ? uint32_t(MemArea_Y) : uint32_t(MemArea_X); };
		// The Movep forms with a pp address carry two areas: S is that of the memory operand and s
		// that of the peripheral. Mixing up the two lambdas swaps X and Y in the text.
		const auto lowerSArea = [&] { return f(Field_s) ? uint32_t(MemArea_Y) : uint32_t(MemArea_X); };
		const auto eaBits = [&] { return (op >> 8) & 0x3F; };
		// Extends the mnemonic rather than the operands, so each case calls it once.
		const auto cc = [&] { m_line.mnemonic += disasm::conditionName(f(Field_CCCC)); };
		const auto sign = [&] { return f(Field_k) ? "-" : ""; };
		const auto reg = [](uint32_t code) { return std::string(disasm::registerName(code)); };
		// Inverts d: with d = 0 (a) the result is "b". Used where a source code means the
		// accumulator that is not the destination.
		const auto otherAcc = [&] { return acc(f(Field_d) ^ 1); };
		constexpr EaFlags showLong{true, true, false};
		constexpr EaFlags asLabel{false, false, true};

		// The register address and bit-field value of the absolute and immediate forms.
		const auto eaAddr = [&]() -> const uint32_t* {
			// In these two modes the operand is the extension word itself. The register modes give
			// null, since their address is known only at run time. The pointer refers to the
			// parameter ext and must not outlive this call.
			const uint32_t m = eaBits();
			return (m == 0x30 || m == 0x34) ? &ext : nullptr;
		};
		// Valid only after effectiveAddress() has run, because the count grows there: "(r0)+"
		// gives 1, an absolute address gives 2. Cases therefore build their text first and return
		// this last.
		const auto lengthWithEa = [&] { return 1 + m_extensionWordsUsed; };

		const auto bitOnEa = [&] {
			// the extension word is formatted by ea(); bit() only looks it up
			const uint32_t* a = eaAddr();
			std::string b = bitNumber(f(Field_bbbbb), sArea(), a);
			return b + "," + effectiveAddress(eaBits(), sArea(), ext, showLong);
		};
		const auto bitOnAa = [&] {
			const uint32_t a = f(Field_aaaaaa);
			return bitNumber(f(Field_bbbbb), sArea(), &a) + "," + absoluteAddress(sArea(), a, false, true);
		};
		const auto bitOnPp = [&] {
			// The symbol lookup needs the full address, while peripheralAddress() takes offset and
			// base apart. With pppppp = 5 the address is 0xFFFFC5.
			const uint32_t a = 0xFFFFC0 + f(Field_pppppp);
			return bitNumber(f(Field_bbbbb), sArea(), &a) + "," + peripheralAddress(sArea(), f(Field_pppppp), 0xFFFFC0);
		};
		const auto bitOnQq = [&] {
			// The qq range is the 64 words just below the pp range: 0xFFFF80 to 0xFFFFBF.
			const uint32_t a = 0xFFFF80 + f(Field_qqqqqq);
			return bitNumber(f(Field_bbbbb), sArea(), &a) + "," + peripheralAddress(sArea(), f(Field_qqqqqq), 0xFFFF80);
		};
		const auto bitOnRegister = [&] { return immediate("#", f(Field_bbbbb)) + "," + reg(f(Field_DDDDDD)); };
		// The nine-bit displacement is split in the opcode, upper four bits in aaaa and lower five
		// in aaaaa.
		const auto shortDisplacement = [&] { return (f(Field_aaaa) << 5) | f(Field_aaaaa); };
		// Sign-extends, then cuts back to 24 bits so that short and long branches hand
		// relativeLabel() the same form: aaaa = 15 and aaaaa = 30 join to 0x1FE, which is -2 and
		// becomes 0xFFFFFE.
		const auto rel9 = [&] { return static_cast<uint32_t>(signExtend(shortDisplacement(), 9)) & 0xFFFFFF; };
		// The extension word holds the last address of the loop, while assembler source names the
		// address after it: 0x0001FF is shown as 0x000200. The mask wraps 0xFFFFFF to 0.
		const auto loopEnd = [&] { return (ext + 1) & 0xFFFFFF; };
		// The twelve-bit loop count has its upper four bits in hhhh: hhhh = 1 and iiiiiiii = 0x20
		// give 0x120.
		const auto count12 = [&] { return (f(Field_hhhh) << 8) | f(Field_iiiiiiii); };

		switch (id)
		{
		case Add_xx: case And_xx: case Cmp_xxS2: case Eor_xx: case Or_xx: case Sub_xx:
			// The "#<" prefix marks a value held in the opcode, and "#>" one that takes the
			// extension word. This keeps the one-word and two-word forms apart in the text.
			text = immediate("#<", f(Field_iiiiii)) + "," + acc(f(Field_d));
			return 1;
		case Add_xxxx: case And_xxxx: case Cmp_xxxxS2: case Eor_xxxx: case Or_xxxx: case Sub_xxxx:
			text = immediate("#>", ext) + "," + acc(f(Field_d));
			return 2;
		case Andi:
		case Ori:
		{
			static const char* const dest[4] = {"mr", "ccr", "omr", "eom"};
			text = immediate("#", f(Field_iiiiiiii)) + "," + dest[f(Field_EE)];
			return 1;
		}
		case Asl_ii:
		case Asr_ii:
			text = immediate("#", f(Field_iiiiii)) + "," + acc(f(Field_S)) + "," + acc(f(Field_D));
			return 1;
		case Asl_S1S2D:
		case Asr_S1S2D:
			text = std::string(src(f(Field_sss))) + "," + acc(f(Field_S)) + "," + acc(f(Field_D));
			return 1;
		case Bcc_xxxx:
		case Bscc_xxxx:
			cc();
			text = relativeLabel(ext);
			return 2;
		case Bcc_xxx:
		case Bscc_xxx:
			cc();
			text = relativeLabel(rel9());
			return 1;
		case Bcc_Rn:
		case Bscc_Rn:
			cc();
			text = addressRegister(f(Field_RRR));
			return 1;
		case Bchg_ea: case Bclr_ea: case Bset_ea: case Btst_ea:
			text = bitOnEa();
			return lengthWithEa();
		case Bchg_aa: case Bclr_aa: case Bset_aa: case Btst_aa:
			text = bitOnAa();
			return 1;
		case Bchg_pp: case Bclr_pp: case Bset_pp: case Btst_pp:
			text = bitOnPp();
			return 1;
		case Bchg_qq: case Bclr_qq: case Bset_qq: case Btst_qq:
			text = bitOnQq();
			return 1;
		case Bchg_D: case Bclr_D: case Bset_D: case Btst_D:
			text = bitOnRegister();
			return 1;
		case Bra_xxxx:
		case Bsr_xxxx:
			text = relativeLabel(ext);
			return 2;
		case Bra_xxx:
		case Bsr_xxx:
			text = relativeLabel(rel9());
			return 1;
		case Bra_Rn:
		case Bsr_Rn:
			text = addressRegister(f(Field_RRR));
			return 1;
		case Brclr_ea: case Brset_ea: case Bsclr_ea: case Bsset_ea:
			// The extension word is the branch displacement here, so the length is a fixed 2 and
			// does not come from lengthWithEa().
			text = bitOnEa() + "," + relativeLabel(ext);
			return 2;
		case Brclr_aa: case Brset_aa: case Bsclr_aa: case Bsset_aa:
			text = bitOnAa() + "," + relativeLabel(ext);
			return 2;
		case Brclr_pp: case Brset_pp: case Bsclr_pp: case Bsset_pp:
			text = bitOnPp() + "," + relativeLabel(ext);
			return 2;
		case Brclr_qq: case Brset_qq: case Bsclr_qq: case Bsset_qq:
			text = bitOnQq() + "," + relativeLabel(ext);
			return 2;
		case Brclr_S: case Brset_S: case Bsclr_S: case Bsset_S:
			text = bitOnRegister() + "," + relativeLabel(ext);
			return 2;
		case BRKcc: case Debugcc: case Trapcc:
			// The condition goes into the mnemonic and there are no operands, so text stays empty.
			cc();
			return 1;
		case Clb:
			text = std::string(acc(f(Field_S))) + "," + acc(f(Field_D));
			return 1;
		case Cmpu_S1S2:
		{
			const uint32_t g = f(Field_ggg);
			static const char* const regs[8] = {nullptr, "?", "?", "?", "x0", "y0", "x1", "y1"};
			// Code 0 means the accumulator that is not the destination. It is tested before the
			// table is read, so the null entry is never turned into a string.
			text = std::string(g == 0 ? otherAcc() : regs[g]) + "," + acc(f(Field_d));
			return 1;
		}
		case Dec:
		case Inc:
			text = acc(f(Field_d));
			return 1;
		case Div:
		{
			static const char* const regs[4] = {"x0", "y0", "x1", "y1"};
			text = std::string(regs[f(Field_JJ)]) + "," + acc(f(Field_d));
			return 1;
		}
		case Dmac:
			// The signedness letters come first in the operand text, not in the mnemonic as for
			// Macsu. S = 0 gives "ss" or "su" depending on s; S = 1 gives "uu" whatever s is.
			text = f(Field_S) ? "u" : "s";
			text += (f(Field_s) || f(Field_S)) ? "u" : "s";
			text += " ";
			text += sign();
			text += pair(f(Field_QQQQ));
			text += ",";
			text += acc(f(Field_d));
			return 1;
		case Do_ea:
			// The extension word is already taken by the loop end, hence the fixed length of 2.
			text = effectiveAddress(eaBits(), sArea(), ext, showLong) + "," + absoluteAddress(MemArea_P, loopEnd(), true, true);
			return 2;
		case Do_aa:
			text = absoluteAddress(sArea(), f(Field_aaaaaa), false, true) + "," + absoluteAddress(MemArea_P, loopEnd(), true, false);
			return 2;
		case Do_xxx:
			text = immediate("#<", count12()) + "," + absoluteAddress(MemArea_P, loopEnd(), true, false);
			return 2;
		case Do_S:
			text = reg(f(Field_DDDDDD)) + "," + absoluteAddress(MemArea_P, loopEnd(), true, false);
			return 2;
		case DoForever:
			text = absoluteAddress(MemArea_P, loopEnd(), true, false);
			return 2;
		case Dor_ea:
			// The Dor forms hold a displacement in the extension word. It gets the same step of
			// one as the loop end of Do, but is shown through relativeAddress().
			text = effectiveAddress(eaBits(), sArea(), ext, showLong) + "," + relativeAddress(MemArea_P, loopEnd());
			return 2;
		case Dor_aa:
			text = absoluteAddress(sArea(), f(Field_aaaaaa), false, true) + "," + relativeAddress(MemArea_P, loopEnd());
			return 2;
		case Dor_xxx:
			text = immediate("#<", count12()) + "," + relativeAddress(MemArea_P, loopEnd());
			return 2;
		case Dor_S:
			text = reg(f(Field_DDDDDD)) + "," + relativeAddress(MemArea_P, loopEnd());
			return 2;
		case DorForever:
			text = relativeAddress(MemArea_P, loopEnd());
			return 2;
		case Extract_S1S2:
		case Extractu_S1S2:
			text = std::string(src(f(Field_SSS))) + "," + acc(f(Field_s)) + "," + acc(f(Field_D));
			return 1;
		case Extract_CoS2:
		case Extractu_CoS2:
			// The extension word replaces the control register of the S1S2 form, which makes this
			// form two words long.
			text = immediate("#", ext) + "," + acc(f(Field_s)) + "," + acc(f(Field_D));
			return 2;
		case Ifcc:
		case Ifcc_U:
			// The condition is written to text and not through cc(), so the mnemonic stays as it
			// is.
			text = std::string("if") + disasm::conditionName(f(Field_CCCC)) + (id == Ifcc_U ? ".u" : "");
			return 1;
		case Insert_S1S2:
			text = std::string(src(f(Field_SSS))) + "," + ins(f(Field_qqq)) + "," + acc(f(Field_D));
			return 1;
		case Insert_CoS2:
			text = immediate("#", ext) + "," + ins(f(Field_qqq)) + "," + acc(f(Field_D));
			return 2;
		case Jcc_xxx:
		case Jscc_xxx:
			cc();
			// The twelve-bit field is an absolute program address, so it becomes a label without
			// adding the pc.
			text = absoluteLabel(f(Field_aaaaaaaaaaaa));
			return 1;
		case Jcc_ea:
		case Jscc_ea:
			cc();
			// With asLabel an absolute target is printed by name, while the register modes show as
			// plain "(rN)" text without "p:".
			text = effectiveAddress(eaBits(), MemArea_P, ext, asLabel);
			return lengthWithEa();
		case Jclr_ea: case Jsclr_ea: case Jset_ea: case Jsset_ea:
			// Unlike in the Brclr group, the extension word is an absolute target and not a
			// displacement, hence absoluteLabel().
			text = bitOnEa() + "," + absoluteLabel(ext);
			return 2;
		case Jclr_aa: case Jsclr_aa: case Jset_aa: case Jsset_aa:
			text = bitOnAa() + "," + absoluteLabel(ext);
			return 2;
		case Jclr_pp: case Jsclr_pp: case Jset_pp: case Jsset_pp:
			text = bitOnPp() + "," + absoluteLabel(ext);
			return 2;
		case Jclr_qq: case Jsclr_qq: case Jset_qq: case Jsset_qq:
			text = bitOnQq() + "," + absoluteLabel(ext);
			return 2;
		case Jclr_S: case Jsclr_S: case Jset_S: case Jsset_S:
			text = bitOnRegister() + "," + absoluteLabel(ext);
			return 2;
		case Jmp_ea:
		case Jsr_ea:
			text = effectiveAddress(eaBits(), MemArea_P, ext, asLabel);
			return lengthWithEa();
		case Jmp_xxx:
		case Jsr_xxx:
			text = absoluteLabel(f(Field_aaaaaaaaaaaa));
			return 1;
		case Lra_Rn:
			text = addressRegister(f(Field_RRR)) + "," + reg(f(Field_ddddd));
			return 1;
		case Lra_xxxx:
			text = relativeAddress(MemArea_P, ext) + "," + reg(f(Field_ddddd));
			return 2;
		case Lsl_ii:
		case Lsr_ii:
			text = immediate("#", f(Field_iiiii)) + "," + acc(f(Field_D));
			return 1;
		case Lsl_SD:
		case Lsr_SD:
			text = std::string(src(f(Field_sss))) + "," + acc(f(Field_D));
			return 1;
		case Lua_ea:
			// MM becomes an MMM code with its top bit clear, so only modes 0 to 3 can occur and no
			// extension word is used: MM = 1 and RRR = 2 give "(r2)+n2". The area has no effect
			// because showArea is off.
			text = effectiveAddress((f(Field_MM) << 3) | f(Field_RRR), MemArea_P, ext, EaFlags{false, true, false}) + "," +
			       reg(f(Field_ddddd));
			return 1;
		case Lua_Rn:
		{
			// Seven-bit signed displacement with its upper three bits in aaa: aaa = 7 and aaaa =
			// 12 join to 0x7C, which is -4.
			const int32_t d = signExtend((f(Field_aaa) << 4) | f(Field_aaaa), 7);
			const uint32_t dddd = f(Field_dddd);
			text = indexed(f(Field_RRR), d) + "," + (dddd < 8 ? "r" : "n") + std::to_string(dddd & 7);
			return 1;
		}
		case Mac_Sn: case Macr_Sn: case Mpy_Sn: case Mpyr_Sn:
		{
			// The register order belongs to the QQ field of these forms and differs from that of
			// qq in the next group, so the tables can't be shared.
			static const char* const regs[4] = {"y1", "x0", "y0", "x1"};
			text = std::string(sign()) + regs[f(Field_QQ)] + "," + immediate("#", f(Field_sssss)) + "," + acc(f(Field_d));
			return 1;
		}
		case Maci: case Macri: case Mpyi: case Mpyri:
		{
			static const char* const regs[4] = {"x0", "y0", "x1", "y1"};
			text = std::string(sign()) + immediate("#>", ext) + "," + regs[f(Field_qq)] + "," + acc(f(Field_d));
			return 2;
		}
		case Macsu:
		case Mpysu:
			// The suffix is added to the mnemonic, which has to arrive without it.
			m_line.mnemonic += f(Field_s) ? "uu" : "su";
			text = std::string(sign()) + pair(f(Field_QQQQ)) + "," + acc(f(Field_d));
			return 1;
		case Merge:
			text = std::string(src(f(Field_SSS))) + "," + acc(f(Field_D));
			return 1;
		case Movei:
			text = immediate("#", f(Field_iiiiiiii)) + "," + reg(f(Field_ddddd));
			return 1;
		case Mover:
			text = reg(f(Field_eeeee)) + "," + reg(f(Field_ddddd));
			return 1;
		case Moveu:
			text = effectiveAddress((f(Field_MM) << 3) | f(Field_RRR), MemArea_P, ext, EaFlags{false, true, false});
			return 1;
		case Movex_ea:
		case Movey_ea:
		{
			const std::string m = effectiveAddress(eaBits(), id == Movex_ea ? MemArea_X : MemArea_Y, ext, showLong);
			// The five-bit register code is split into dd (upper two bits) and ddd (lower three).
			text = xOrder(f(Field_W), m, reg((f(Field_dd) << 3) | f(Field_ddd)));
			return lengthWithEa();
		}
		case Movex_aa:
		case Movey_aa:
		{
			const std::string m = absoluteAddress(id == Movex_aa ? MemArea_X : MemArea_Y, f(Field_aaaaaa), false, true);
			text = xOrder(f(Field_W), m, reg((f(Field_dd) << 3) | f(Field_ddd)));
			return 1;
		}
		case Movex_Rnxxxx:
		case Movey_Rnxxxx:
		{
			// The whole extension word is a signed 24-bit displacement: 0xFFFFFE is shown as an
			// offset of -2.
			const std::string m = std::string(id == Movex_Rnxxxx ? "x:" : "y:") + indexed(f(Field_RRR), signExtend(ext, 24));
			text = xOrder(f(Field_W), m, reg(f(Field_DDDDDD)));
			return 2;
		}
		case Movex_Rnxxx:
		case Movey_Rnxxx:
		{
			// The single bit a is the lowest of the seven: aaaaaa = 0x3F and a = 0 join to 0x7E,
			// which is -2.
			const int32_t d = signExtend((f(Field_aaaaaa) << 1) | f(Field_a), 7);
			const std::string m = std::string(id == Movex_Rnxxx ? "x:" : "y:") + indexed(f(Field_RRR), d);
			text = xOrder(f(Field_W), m, reg(f(Field_DDDD)));
			return 1;
		}
		case Movexr_ea:
		{
			static const char* const regs[4] = {"x0", "x1", "a", "b"};
			const std::string m = effectiveAddress(eaBits(), MemArea_X, ext, showLong);
			text = xOrder(f(Field_W), m, regs[f(Field_ff)]);
			// The second column is a fixed accumulator-to-Y-register move; W turns round only the
			// memory move in the first column.
			move2 = std::string(acc(f(Field_d))) + "," + (f(Field_F) ? "y1" : "y0");
			return lengthWithEa();
		}
		case Movexr_A:
			// This form has no direction bit: the accumulator goes to X memory while x0 is loaded
			// into the same accumulator.
			text = std::string(acc(f(Field_d))) + "," + effectiveAddress(eaBits(), MemArea_X, ext, showLong);
			move2 = std::string("x0,") + acc(f(Field_d));
			return lengthWithEa();
		case Moveyr_ea:
		{
			static const char* const regs[4] = {"y0", "y1", "a", "b"};
			// The columns are the other way round from Movexr_ea: the register move comes first
			// and the Y memory move goes to move2, so that the X side always stands on the left.
			text = std::string(acc(f(Field_d))) + "," + (f(Field_e) ? "x1" : "x0");
			const std::string m = effectiveAddress(eaBits(), MemArea_Y, ext, showLong);
			move2 = xOrder(f(Field_W), m, regs[f(Field_ff)]);
			return lengthWithEa();
		}
		case Moveyr_A:
			text = std::string("y0,") + acc(f(Field_d));
			move2 = std::string(acc(f(Field_d))) + "," + effectiveAddress(eaBits(), MemArea_Y, ext, showLong);
			return lengthWithEa();
		case Movel_ea:
		case Movel_aa:
		{
			static const char* const regs[8] = {"a10", "b10", "x", "y", "a", "b", "ab", "ba"};
			// L is the top bit of the index: L = 1 and LL = 2 select entry 6, "ab".
			const std::string r = regs[(f(Field_L) << 2) | f(Field_LL)];
			const std::string m = "l:" + (id == Movel_ea ? effectiveAddress(eaBits(), MemArea_L, ext, EaFlags{false, true, false})
			                                             : shortAddress(MemArea_L, f(Field_aaaaaa)));
			text = xOrder(f(Field_W), m, r);
			return id == Movel_ea ? lengthWithEa() : 1;
		}
		case Movexy:
		{
			static const char* const xRegs[4] = {"x0", "x1", "a", "b"};
			static const char* const yRegs[4] = {"y0", "y1", "a", "b"};
			// The Y address register comes from the other bank of four than the X one. Bit 10 is
			// the top bit of RRR: when it is 0, X uses r0 to r3 and rr = 1 means r5; when it is 1,
			// rr = 1 means r1.
			const uint32_t yRegister = 4 * (1 - ((op >> 10) & 1)) + f(Field_rr);
			// The two moves have separate direction bits, W for X and w for Y, so one can read
			// while the other writes.
			text = xOrder(f(Field_W), "x:" + xyModeText(f(Field_MM), f(Field_RRR)), xRegs[f(Field_ee)]);
			move2 = xOrder(f(Field_w), "y:" + xyModeText(f(Field_mm), yRegister), yRegs[f(Field_ff)]);
			return 1;
		}
		case Movec_ea:
		case Movec_aa:
		{
			const std::string m = id == Movec_ea ? effectiveAddress(eaBits(), sArea(), ext, showLong)
			                                     : absoluteAddress(sArea(), f(Field_aaaaaa), false, true);
			text = xOrder(f(Field_W), m, disasm::controlRegisterName(f(Field_DDDDD)));
			return id == Movec_ea ? lengthWithEa() : 1;
		}
		case Movec_S1D2:
			text = xOrder(f(Field_W), reg(f(Field_eeeeee)), disasm::controlRegisterName(f(Field_DDDDD)));
			return 1;
		case Movec_xx:
			text = immediate("#", f(Field_iiiiiiii)) + "," + disasm::controlRegisterName(f(Field_DDDDD));
			return 1;
		case Movem_ea:
			text = xOrder(f(Field_W), effectiveAddress(eaBits(), MemArea_P, ext, showLong), reg(f(Field_dddddd)));
			return lengthWithEa();
		case Movem_aa:
			text = xOrder(f(Field_W), "p:" + shortAddress(MemArea_P, f(Field_aaaaaa)), reg(f(Field_dddddd)));
			return 1;
		case Movep_ppea:
		case Movep_eapp:
		{
			const uint32_t* a = eaAddr();
			const std::string m = effectiveAddress(eaBits(), id == Movep_ppea ? sArea() : uint32_t(MemArea_P), ext, showLong);
			const std::string p = peripheralAddress(lowerSArea(), f(Field_pppppp), 0xFFFFC0);
			if (f(Field_W))
			{
				// Only writes to the peripheral get a remark on the bits. Without an extension
				// word the value is unknown, and 0xFFFFFFFF, which no 24-bit word can equal, is
				// passed instead.
				m_line.comment = bitFieldComment(a ? *a : 0xFFFFFFFF, lowerSArea(), 0xFFFFC0 + f(Field_pppppp));
				text = m + "," + p;
			}
			else
			{
				text = p + "," + m;
			}
			return lengthWithEa();
		}
		case Movep_Xqqea:
		case Movep_Yqqea:
		{
			// The instruction itself fixes the peripheral's area, and S is left for the memory
			// operand.
			const uint32_t area = id == Movep_Xqqea ? MemArea_X : MemArea_Y;
			const uint32_t* a = eaAddr();
			const std::string m = effectiveAddress(eaBits(), sArea(), ext, showLong);
			const std::string q = peripheralAddress(area, f(Field_qqqqqq), 0xFFFF80);
			if (f(Field_W))
			{
				m_line.comment = bitFieldComment(a ? *a : 0xFFFFFFFF, area, 0xFFFF80 + f(Field_qqqqqq));
				text = m + "," + q;
			}
			else
			{
				text = q + "," + m;
			}
			return lengthWithEa();
		}
		case Movep_eaqq:
		{
			const std::string m = effectiveAddress(eaBits(), MemArea_P, ext, showLong);
			text = xOrder(f(Field_W), m, peripheralAddress(sArea(), f(Field_qqqqqq), 0xFFFF80));
			return lengthWithEa();
		}
		case Movep_Spp:
			// W = 1 means a write to the peripheral, so the bit is inverted to make xOrder() put
			// the register first.
			text = xOrder(f(Field_W) ^ 1, peripheralAddress(lowerSArea(), f(Field_pppppp), 0xFFFFC0), reg(f(Field_dddddd)));
			return 1;
		case Movep_SXqq:
		case Movep_SYqq:
		{
			const uint32_t area = id == Movep_SXqq ? MemArea_X : MemArea_Y;
			// The six-bit offset is split: q = 1 and qqqqq = 3 give 0x23, address 0xFFFFA3.
			const std::string q = peripheralAddress(area, (f(Field_q) << 5) | f(Field_qqqqq), 0xFFFF80);
			text = xOrder(f(Field_W) ^ 1, q, reg(f(Field_dddddd)));
			return 1;
		}
		case Norm:
			text = addressRegister(f(Field_RRR)) + "," + acc(f(Field_d));
			return 1;
		case Normf:
			text = std::string(src(f(Field_sss))) + "," + acc(f(Field_D));
			return 1;
		case Plock:
		case Punlock:
			text = effectiveAddress(eaBits(), MemArea_P, ext, EaFlags{});
			return lengthWithEa();
		case Plockr:
		case Punlockr:
			text = relativeAddress(MemArea_P, ext);
			return 2;
		case Rep_ea:
			text = effectiveAddress(eaBits(), sArea(), ext, showLong);
			return lengthWithEa();
		case Rep_aa:
			text = absoluteAddress(sArea(), f(Field_aaaaaa), false, true);
			return 1;
		case Rep_xxx:
			text = immediate("#<", count12());
			return 1;
		case Rep_S:
			text = reg(f(Field_dddddd));
			return 1;
		case Tcc_S1D1:
		case Tcc_S1D1S2D2:
		{
			static const char* const regs[8] = {nullptr, nullptr, "x", "y", "x0", "y0", "x1", "y1"};
			cc();
			const uint32_t j = f(Field_JJJ);
			// Codes 0 and 1 both mean the other accumulator and are caught before the table, whose
			// first two entries are null.
			text = std::string(j <= 1 ? otherAcc() : regs[j]) + "," + acc(f(Field_d));
			if (id == Tcc_S1D1S2D2)
				text += " " + addressRegister(f(Field_ttt)) + "," + addressRegister(f(Field_TTT));
			return 1;
		}
		case Tcc_S2D2:
			cc();
			text = addressRegister(f(Field_ttt)) + "," + addressRegister(f(Field_TTT));
			return 1;
		case Vsl:
			text = std::string(acc(f(Field_S))) + "," + std::to_string(f(Field_i)) + ",l:" +
			       effectiveAddress(eaBits(), MemArea_L, ext, EaFlags{false, true, false});
			return lengthWithEa();
		case Debug: case Enddo: case Illegal: case Nop: case Pflush: case Pflushun: case Pfree:
		case Reset: case Rti: case Rts: case Stop: case Trap: case Wait:
			// These have no operands. The length must still be 1, because 0 would report a form
			// without text.
			return 1;
		default:
			// Reached by any instruction not listed above, ALU operations among them; text and
			// move2 are left untouched.
			return 0;
		}
	}
}
