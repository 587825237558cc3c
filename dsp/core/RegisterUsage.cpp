/*
 * Works out which registers an instruction reads and writes, as bit masks, and from that whether
 * it may be repeated. registerOfField turns an operand field into a register id, and registerMask
 * turns the id into bits. getRegistersReadWritten collects these in layers: rules driven by the
 * row's flags, then the registers of the effective addresses, then a switch for the instruction's
 * own operands. The layers only add bits, so a switch case can leave out what an earlier layer
 * covers. The pair function joins the masks of both halves of a parallel opcode.
 */
#include "dsp/core/RegisterUsage.h"

#include <array>

namespace dsp56k
{
	namespace
	{
		using R = RegisterId;

		// The additions rely on the eight registers of each bank being consecutive in RegisterId.
		// The mask wraps the number, so nn(11) is N3.
		constexpr R rn(uint32_t n) { return static_cast<R>(static_cast<int32_t>(R::R0) + static_cast<int32_t>(n & 7)); }
		constexpr R nn(uint32_t n) { return static_cast<R>(static_cast<int32_t>(R::N0) + static_cast<int32_t>(n & 7)); }
		constexpr R mn(uint32_t n) { return static_cast<R>(static_cast<int32_t>(R::M0) + static_cast<int32_t>(n & 7)); }

		// Indexed by the multiplier field: QQQ reaches the first eight entries and QQQQ all
		// sixteen. Pairs that differ only in order, such as X0Y0 and Y0X0, have the same mask.
		constexpr std::array<R, 16> multiplyPairs = {
			R::X0X0, R::Y0Y0, R::X1X0, R::Y1Y0, R::X0Y1, R::Y0X0, R::X1Y0, R::Y1X1,
			R::X1X1, R::Y1Y1, R::X0X1, R::Y0Y1, R::Y1X0, R::X0Y0, R::Y0X1, R::X1Y1,
		};

		bool present(Instruction id, OperandField f) { return getFieldSpan(id, f).width != 0; }
		uint32_t field(Instruction id, OperandField f, uint32_t op) { return getFieldValue(id, f, op); }

		R accumulator(uint32_t bit) { return bit ? R::B : R::A; }

		// The accumulator that is not the destination of Field_d.
		R otherAccumulator(Instruction id, uint32_t op) { return field(id, Field_d, op) ? R::A : R::B; }
	}

	// Composite ids expand to the bits of their parts, so the masks of overlapping registers
	// intersect: A is 0x7 and A10 is 0x3. The literals place the parts of A in bits 0 to 2 and
	// those of B in bits 3 to 5, which has to agree with the order of RegisterId.
	RegisterMask registerMask(RegisterId id)
	{
		const auto bit = [](R r) { return RegisterMask(1) << static_cast<int32_t>(r); };
		switch (id)
		{
		case R::None: return 0;
		case R::A: return 0x7;
		case R::B: return 0x38;
		case R::A10: return 0x3;
		case R::B10: return 0x18;
		case R::AB:
		case R::BA: return 0x3F;
		case R::X: return bit(R::X0) | bit(R::X1);
		case R::Y: return bit(R::Y0) | bit(R::Y1);
		case R::X0X0: return bit(R::X0);
		case R::X1X1: return bit(R::X1);
		case R::Y0Y0: return bit(R::Y0);
		case R::Y1Y1: return bit(R::Y1);
		case R::X0X1: case R::X1X0: return bit(R::X0) | bit(R::X1);
		case R::Y0Y1: case R::Y1Y0: return bit(R::Y0) | bit(R::Y1);
		case R::X0Y0: case R::Y0X0: return bit(R::X0) | bit(R::Y0);
		case R::X0Y1: case R::Y1X0: return bit(R::X0) | bit(R::Y1);
		case R::X1Y0: case R::Y0X1: return bit(R::X1) | bit(R::Y0);
		case R::X1Y1: case R::Y1X1: return bit(R::X1) | bit(R::Y1);
		case R::SR: return bit(R::EMR) | bit(R::MR) | bit(R::CCR);
		case R::OMR: return bit(R::EOM) | bit(R::COM);
		default:
			// Ids up to COM own one bit each. A later id without a case of its own gives 0, so a
			// new composite needs a case above.
			return static_cast<int32_t>(id) <= static_cast<int32_t>(R::COM) ? bit(id) : 0;
		}
	}

	// Codes 0 to 3 and 4 to 7 name the same four registers. From 16 on, the banks of R, N and M
	// follow in eights, so 37 is M5. A code without a register gives None, whose mask is 0.
	RegisterId registerIdFromCode(uint32_t code)
	{
		if (code <= 3)
			return static_cast<R>(static_cast<int32_t>(R::X0) + static_cast<int32_t>(code));
		if (code <= 7)
			return static_cast<R>(static_cast<int32_t>(R::X0) + static_cast<int32_t>(code - 4));
		switch (code)
		{
		case 8: return R::A0;
		case 9: return R::B0;
		case 10: return R::A2;
		case 11: return R::B2;
		case 12: return R::A1;
		case 13: return R::B1;
		case 14: return R::A;
		case 15: return R::B;
		case 42: return R::EP;
		case 48: return R::VBA;
		case 49: return R::SC;
		case 56: return R::SZ;
		case 57: return R::SR;
		case 58: return R::OMR;
		case 59: return R::SP;
		case 60: return R::SSH;
		case 61: return R::SSL;
		case 62: return R::LA;
		case 63: return R::LC;
		default: break;
		}
		if (code >= 16 && code <= 23)
			return rn(code - 16);
		if (code >= 24 && code <= 31)
			return nn(code - 24);
		if (code >= 32 && code <= 39)
			return mn(code - 32);
		return R::None;
	}

	// A field the row lacks, or a value that names no register, gives None and so adds no bits;
	// callers need not test first. The id takes part in the choice because some letters select
	// different registers in different rows.
	RegisterId registerOfField(Instruction id, OperandField f, uint32_t op)
	{
		if (!present(id, f))
			return R::None;
		const uint32_t v = field(id, f, op);

		switch (f)
		{
		case Field_CCCC: return R::CCR;
		case Field_d:
		case Field_D: return accumulator(v);
		case Field_dd:
		case Field_ddd:
			// Asking for either part gives the register of the joined code: dd = 1 and ddd = 6
			// make 14, which is A.
			return registerIdFromCode((field(id, Field_dd, op) << getFieldSpan(id, Field_ddd).width) | field(id, Field_ddd, op));
		case Field_dddd: return v < 8 ? rn(v) : nn(v);
		case Field_ddddd:
		case Field_dddddd:
		case Field_DDDD:
		case Field_DDDDDD:
		case Field_eeeee:
		case Field_eeeeee: return registerIdFromCode(v);
		// This five-bit code is the six-bit one of registerIdFromCode less 32, so 26 is OMR here
		// as 58 is there.
		case Field_DDDDD:
			if (v <= 7)
				return mn(v);
			switch (v)
			{
			case 10: return R::EP;
			case 16: return R::VBA;
			case 17: return R::SC;
			case 24: return R::SZ;
			case 25: return R::SR;
			case 26: return R::OMR;
			case 27: return R::SP;
			case 28: return R::SSH;
			case 29: return R::SSL;
			case 30: return R::LA;
			case 31: return R::LC;
			default: return R::None;
			}
		case Field_e: return v ? R::X1 : R::X0;
		case Field_ee: { constexpr R t[] = {R::X0, R::X1, R::A, R::B}; return t[v]; }
		case Field_EE: { constexpr R t[] = {R::MR, R::CCR, R::COM, R::EOM}; return t[v]; }
		case Field_ff:
			if (id == Movexr_ea) { constexpr R t[] = {R::X0, R::X1, R::A, R::B}; return t[v]; }
			if (id == Moveyr_ea || id == Movexy) { constexpr R t[] = {R::Y0, R::Y1, R::A, R::B}; return t[v]; }
			return R::None;
		case Field_F: return v ? R::Y1 : R::Y0;
		case Field_ggg:
			switch (v)
			{
			case 0: return otherAccumulator(id, op);
			case 4: return R::X0;
			case 5: return R::Y0;
			case 6: return R::X1;
			case 7: return R::Y1;
			default: return R::None;
			}
		case Field_J: return v ? R::Y : R::X;
		case Field_JJ:
		case Field_qq: { constexpr R t[] = {R::X0, R::Y0, R::X1, R::Y1}; return t[v]; }
		case Field_JJJ:
		{
			// Either code stands for the accumulator that d does not select, so d = 0 gives B. The
			// first two table entries only keep the others in position.
			if (v <= 1)
				return otherAccumulator(id, op);
			constexpr R t[] = {R::None, R::None, R::X, R::Y, R::X0, R::Y0, R::X1, R::Y1};
			return t[v];
		}
		case Field_L:
		case Field_LL:
		{
			// L is the high bit and LL the low two: L = 1 and LL = 0 make 4, which is A. AB and BA
			// cover the same bits.
			constexpr R t[] = {R::A10, R::B10, R::X, R::Y, R::A, R::B, R::AB, R::BA};
			return t[((field(id, Field_L, op) << 2) | field(id, Field_LL, op)) & 7];
		}
		case Field_qqq:
		{
			constexpr R t[] = {R::None, R::None, R::A0, R::B0, R::X0, R::Y0, R::X1, R::Y1};
			return t[v];
		}
		case Field_QQ: { constexpr R t[] = {R::Y1, R::X0, R::Y0, R::X1}; return t[v]; }
		case Field_QQQ:
		case Field_QQQQ: return multiplyPairs[v];
		// The second address register lies in the other half of the bank: RRR = 2 with rr = 1 is
		// R5, while RRR = 6 with rr = 1 is R1.
		case Field_rr: return rn(field(id, Field_RRR, op) < 4 ? v + 4 : v);
		case Field_RRR:
		case Field_ttt:
		case Field_TTT: return rn(v);
		case Field_s:
			// Only for these ids is the bit taken as an accumulator; None keeps it from adding a
			// false register elsewhere.
			if (id == Extract_S1S2 || id == Extract_CoS2 || id == Extractu_S1S2 || id == Extractu_CoS2)
				return accumulator(v);
			return R::None;
		case Field_sss:
		case Field_SSS:
		{
			constexpr R t[] = {R::None, R::None, R::A1, R::B1, R::X0, R::Y0, R::X1, R::Y1};
			return t[v];
		}
		case Field_S:
			if (id == Asl_ii || id == Asl_S1S2D || id == Asr_ii || id == Asr_S1S2D || id == Clb || id == Vsl)
				return accumulator(v);
			return R::None;
		default:
			return R::None;
		}
	}

	RegisterUsage getRegistersReadWritten(Instruction id, uint32_t op)
	{
		RegisterUsage u;
		const auto read = [&](R r) { u.read |= registerMask(r); };
		const auto write = [&](R r) { u.written |= registerMask(r); };
		const auto readField = [&](OperandField f) { read(registerOfField(id, f, op)); };
		const auto writeField = [&](OperandField f) { write(registerOfField(id, f, op)); };
		const auto readD = [&] { readField(Field_d); };
		const auto writeD = [&] { writeField(Field_d); };
		const auto bitW = [&] { return field(id, Field_W, op); };

		const uint32_t flags = getOpcodeRow(id).flags;

		// general rules
		if ((flags & OpConditional) && present(id, Field_CCCC))
			read(R::CCR);
		if (flags & OpBranch)
			write(R::PC);
		if (flags & OpPushesStack)
		{
			write(R::SSH);
			write(R::SSL);
		}
		if (id == Rti || id == Rts)
		{
			write(R::PC);
			read(R::SSH);
			if (id == Rti)
				write(R::SR);
		}
		// REP counts in LC and leaves LA alone, so it is kept out of the loop rule below.
		if (id == Rep_ea || id == Rep_aa || id == Rep_xxx || id == Rep_S)
		{
			read(R::LC);
			write(R::LC);
		}
		else if (flags & OpLoop)
		{
			read(R::LA);
			read(R::LC);
			write(R::LA);
			write(R::LC);
		}
		if (flags & OpWritesCcr)
			write(R::CCR);

		// effective address
		{
			const bool mm = present(id, Field_MM);
			if (mm || present(id, Field_MMM))
			{
				const uint32_t m = field(id, mm ? Field_MM : Field_MMM, op);
				const uint32_t n = field(id, Field_RRR, op);
				// With MMM = 6 and RRR = 0 or 4 the operand comes from the extension word, so no
				// address register is involved.
				if (!(m == 6 && (n == 0 || n == 4)))
				{
					read(rn(n));
					if (m == 0 || m == 1 || m == 5)
						read(nn(n));
					// Mode 4 uses Rn as it stands. Mode 5 adds Nn without keeping the sum, so Rn
					// is not written but the modifier still counts: MMM = 5 with RRR = 3 reads R3,
					// N3 and M3.
					if (m != 4 && m != 5)
					{
						write(rn(n));
						read(mn(n));
					}
					if (m == 5)
						read(mn(n));
				}
			}
		}

		// second address of an X:Y move
		if (present(id, Field_mm))
		{
			const uint32_t rrr = field(id, Field_RRR, op);
			const uint32_t rr = field(id, Field_rr, op);
			// Same bank rule as for Field_rr, worked out here because the number also selects N
			// and M.
			const uint32_t n = (rrr < 4 ? rr + 4 : rr) & 7;
			const uint32_t m = field(id, Field_mm, op);
			read(rn(n));
			if (m == 0 || m == 1)
				read(nn(n));
			write(rn(n));
			read(mn(n));
		}

		switch (id)
		{
		case Adc:
		case Sbc:
			readField(Field_J); readD(); writeD();
			break;
		case Abs: case Asl_D: case Asr_D: case Dec: case Inc: case Neg: case Not:
			readD(); writeD();
			break;
		case Add_SD:
		case Sub_SD:
			readField(Field_JJJ); readD(); writeD();
			break;
		case Addl: case Addr: case Subl: case Subr:
			readD(); read(otherAccumulator(id, op)); writeD();
			break;
		case And_SD: case Eor_SD: case Or_SD:
			readField(Field_JJ); readD(); writeD();
			break;
		case Add_xx: case Add_xxxx: case And_xx: case And_xxxx: case Eor_xx: case Eor_xxxx:
		case Or_xx: case Or_xxxx: case Sub_xx: case Sub_xxxx: case Rnd: case Rol: case Ror:
			readD(); writeD();
			break;
		case Andi:
		case Ori:
			readField(Field_EE); writeField(Field_EE);
			break;
		case Asl_ii: case Asl_S1S2D: case Asr_ii: case Asr_S1S2D:
			readField(Field_S); writeField(Field_D);
			break;
		// The target is relative to PC, hence the read; the write of PC is left to the OpBranch
		// rule.
		case Bcc_xxxx: case Bcc_xxx: case Bra_xxxx: case Bra_xxx:
		case Bscc_xxxx: case Bscc_xxx: case Bsr_xxxx: case Bsr_xxx:
			read(R::PC);
			break;
		case Bcc_Rn: case Bra_Rn: case Bscc_Rn: case Bsr_Rn:
			read(R::PC); readField(Field_RRR);
			break;
		case Bchg_D: case Bclr_D: case Bset_D:
		case Brclr_S: case Brset_S: case Bsclr_S: case Bsset_S:
			readField(Field_DDDDDD); writeField(Field_DDDDDD);
			break;
		case Jclr_S: case Jsclr_S: case Jset_S: case Jsset_S:
		case Btst_D: case Do_S: case Dor_S:
			readField(Field_DDDDDD);
			break;
		case Enddo:
			read(R::SP); read(R::SSH); read(R::SSL);
			write(R::LA); write(R::LC); write(R::SP);
			break;
		case BRKcc:
			read(R::SR); read(R::SP); read(R::SSH); read(R::SSL);
			write(R::PC); write(R::SR); write(R::LA); write(R::LC); write(R::SP);
			break;
		case Clb:
		{
			const R d = registerOfField(id, Field_D, op);
			read(d);
			// Both accumulators count as read, whichever one S selects, so the mask may hold more
			// than the real source.
			read(d == R::A ? R::B : R::A);
			write(d);
			break;
		}
		case Cmp_S1S2:
		case Cmpm_S1S2:
			readD(); readField(Field_JJJ);
			break;
		case Cmpu_S1S2:
			readField(Field_ggg); readD();
			break;
		case Cmp_xxS2: case Cmp_xxxxS2: case Tst:
			readD();
			break;
		case Div:
			readField(Field_JJ); readD(); writeD();
			break;
		case Dmac:
			readD(); readField(Field_QQQQ); writeD();
			break;
		case Extract_S1S2: case Extract_CoS2: case Extractu_S1S2: case Extractu_CoS2:
			readField(Field_s); writeField(Field_D);
			break;
		case Insert_S1S2:
		case Insert_CoS2:
			readField(Field_qqq); writeField(Field_D);
			break;
		case Lra_Rn:
			read(R::PC); readField(Field_RRR); writeField(Field_ddddd);
			break;
		case Lra_xxxx:
			read(R::PC); writeField(Field_ddddd);
			break;
		case Lua_ea:
		case Movei:
			writeField(Field_ddddd);
			break;
		case Lua_Rn:
			readField(Field_RRR); read(mn((op >> 8) & 7)); writeField(Field_dddd);
			break;
		case Lsl_D: case Lsl_ii: case Lsr_D: case Lsr_ii:
			readField(Field_D); writeField(Field_D);
			break;
		case Lsl_SD:
		case Lsr_SD:
			readField(Field_sss); readField(Field_D); writeField(Field_D);
			break;
		case Mac_S1S2:
		case Macr_S1S2:
			readField(Field_QQQ); readD(); writeD();
			break;
		case Mac_Sn:
		case Macr_Sn:
			readField(Field_QQ); readD(); writeD();
			break;
		case Maci:
		case Macri:
			readField(Field_qq); readD(); writeD();
			break;
		case Macsu:
			readField(Field_QQQQ); readD(); writeD();
			break;
		// Unlike the accumulating forms above, a plain product replaces the destination, so D is
		// not read.
		case Mpy_S1S2:
		case Mpyr_S1S2:
			readField(Field_QQQ); writeD();
			break;
		case Mpy_Sn:
		case Mpyr_Sn:
			readField(Field_QQ); writeD();
			break;
		case Mpysu:
			readField(Field_QQQQ); writeD();
			break;
		case Mpyi:
		case Mpyri:
			readField(Field_qq); writeD();
			break;
		case Max:
		case Maxm:
			read(R::A); read(R::B); write(R::B);
			break;
		case Merge:
			readField(Field_SSS); writeField(Field_D);
			break;
		case Mover:
			readField(Field_eeeee); writeField(Field_ddddd);
			break;
		case Movex_ea: case Movex_aa: case Movey_ea: case Movey_aa:
			if (bitW())
				writeField(Field_ddd);
			else
				readField(Field_ddd);
			break;
		case Movex_Rnxxxx:
		case Movey_Rnxxxx:
			// The offset is part of the instruction, so N is not read and Rn is not written; the
			// modifier still applies to the sum.
			readField(Field_RRR); read(mn(field(id, Field_RRR, op)));
			if (bitW())
				writeField(Field_DDDDDD);
			else
				readField(Field_DDDDDD);
			break;
		case Movex_Rnxxx:
		case Movey_Rnxxx:
			readField(Field_RRR); read(mn(field(id, Field_RRR, op)));
			if (bitW())
				writeField(Field_DDDD);
			else
				readField(Field_DDDD);
			break;
		case Movexr_ea:
			// The accumulator is copied to Y0 or Y1 in either direction of the memory move; W only
			// turns the ff operand around.
			readD(); writeField(Field_F);
			if (bitW())
				writeField(Field_ff);
			else
				readField(Field_ff);
			break;
		case Moveyr_ea:
			readD(); writeField(Field_e);
			if (bitW())
				writeField(Field_ff);
			else
				readField(Field_ff);
			break;
		case Movexr_A:
			// D is stored to memory while X0 replaces it, so it is both read and written.
			readD(); read(R::X0); writeD();
			break;
		case Moveyr_A:
			readD(); read(R::Y0); writeD();
			break;
		case Movel_ea:
		case Movel_aa:
			if (bitW())
				writeField(Field_L);
			else
				readField(Field_L);
			break;
		case Movexy:
			// The two moves have separate direction bits, W for ee and w for ff, so one may load
			// while the other stores.
			if (bitW())
				writeField(Field_ee);
			else
				readField(Field_ee);
			if (field(id, Field_w, op))
				writeField(Field_ff);
			else
				readField(Field_ff);
			break;
		case Movec_ea:
		case Movec_aa:
			if (bitW())
				writeField(Field_DDDDD);
			else
				readField(Field_DDDDD);
			break;
		case Movec_xx:
			writeField(Field_DDDDD);
			break;
		case Movec_S1D2:
			if (bitW())
			{
				readField(Field_eeeeee);
				writeField(Field_DDDDD);
			}
			else
			{
				readField(Field_DDDDD);
				writeField(Field_eeeeee);
			}
			break;
		case Movem_ea:
		case Movem_aa:
			if (bitW())
				writeField(Field_dddddd);
			else
				readField(Field_dddddd);
			break;
		case Movep_Spp: case Movep_SXqq: case Movep_SYqq:
			// The sense of W is the opposite of the MOVEM case: 1 writes the peripheral, so the
			// register is the source.
			if (bitW())
				readField(Field_dddddd);
			else
				writeField(Field_dddddd);
			break;
		case Rep_S:
			readField(Field_dddddd);
			break;
		case Norm:
			readD(); readField(Field_RRR); writeD();
			break;
		case Normf:
			readD(); readField(Field_sss); writeD();
			break;
		case Clr:
			writeD();
			break;
		// For the conditional forms the destination counts as written even if the condition fails.
		// The read of CCR comes from the CCCC rule.
		case Tcc_S1D1:
		case Tfr:
			readField(Field_JJJ); writeD();
			break;
		case Tcc_S1D1S2D2:
			readField(Field_JJJ); readField(Field_ttt); writeD(); writeField(Field_TTT);
			break;
		case Tcc_S2D2:
			readField(Field_ttt); writeField(Field_TTT);
			break;
		case Vsl:
			readField(Field_S);
			break;
		// An id without a case keeps just what the flag and address rules have collected.
		default:
			break;
		}
		return u;
	}

	// Both ids decode the same opcode word, each through its own fields. The masks are joined, so
	// a register read by one half and written by the other is in both. The result is false when
	// both masks are empty.
	bool getRegistersReadWrittenPair(RegisterUsage& usage, uint32_t opcode, Instruction first, Instruction second)
	{
		usage = RegisterUsage{};
		for (const Instruction id : {first, second})
		{
			if (id == InstructionNone || id == Nop)
				continue;
			const RegisterUsage u = getRegistersReadWritten(id, opcode);
			usage.written |= u.written;
			usage.read |= u.read;
		}
		return (usage.written | usage.read) != 0;
	}

	bool isRepeatable(uint32_t opcode, Instruction first, Instruction second)
	{
		if (getInstructionFlags(first, second) & (OpBranch | OpLoop | OpReturn))
			return false;
		if (first == Wait || first == Stop)
			return false;
		RegisterUsage usage;
		getRegistersReadWrittenPair(usage, opcode, first, second);
		// REP keeps its count in LC, so a repeated instruction must not write it: Movec_xx with
		// DDDDD = 31 is refused here.
		return (usage.written & registerMask(RegisterId::LC)) == 0;
	}
}
