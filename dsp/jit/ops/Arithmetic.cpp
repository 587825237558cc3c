// Accumulator arithmetic, compare and transfer: ABS, ADC, ADD, ADDL, ADDR,
// SBC, SUB, SUBL, SUBR, CMP, CMPM, CMPU, INC, DEC, NEG, CLR, TST, MAX, MAXM,
// TFR and Tcc, with the loaders that bring X, Y and their halves into
// accumulator layout.
//
// Everything works on whole 64-bit host registers in accumulator layout, so
// the host carry and overflow are the DSP's. C, V and L are set at once, from
// the host flags after one clearing AND (the overflow case out of line); Z,
// N, U and E are left to the lazy condition codes. Where the condition codes
// differ from the DSP56300 manual they follow the interpreter: ADDR and SUBR
// take V from the saturation rule (cleared with SM off), SUBL and ADDL set V
// when the shift or the operation overflowed, and SUBL/SUBR take C from the
// borrow.

#include "dsp/jit/JitOps.h"
#include "dsp/jit/ops/CcrBits.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"

#include "dsp/core/Dsp.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;
	using hostRegs::r8;

	using namespace ccrBits;

	namespace
	{

		// One AND clears the bits; the single-bit updates inside only OR.
		class ClearScope
		{
		public:
			ClearScope(JitOps& ops, uint32_t mask) : m_ops(ops) { ops.ccrClearBegin(mask); }
			~ClearScope() { m_ops.ccrClearEnd(); }
			ClearScope(const ClearScope&) = delete;
			ClearScope& operator=(const ClearScope&) = delete;

		private:
			JitOps& m_ops;
		};

		bool sixteenBit(JitBlock& block)
		{
			const JitDspMode* mode = block.getMode();
			return mode && mode->testSrBit(SR_SA);
		}

		uint32_t fieldD(TWord op) { return (op >> 3) & 1; }
		uint32_t fieldJJJ(TWord op) { return (op >> 4) & 7; }
	}

	// ---- loaders -------------------------------------------------------------

	void JitOps::readXY0AsAccumulator(const JitReg64& dst, uint32_t xy)
	{
		wordToTop(dst, xy ? DspRegSlot::Y0 : DspRegSlot::X0);
		if (sixteenBit(m_block))
		{
			// bits 23..8 of the word at DSP bits 47..32, sign-extended
			m_asm.sar(dst, 48);
			m_asm.shl(dst, 40);
		}
		else
		{
			m_asm.sar(dst, 8);
		}
	}

	void JitOps::readXY1AsAccumulator(const JitReg64& dst, uint32_t xy)
	{
		wordToTop(dst, xy ? DspRegSlot::Y1 : DspRegSlot::X1);
		if (sixteenBit(m_block))
		{
			m_asm.sar(dst, 48);
			m_asm.shl(dst, 40);
		}
		else
		{
			m_asm.sar(dst, 8);
		}
	}

	void JitOps::readXYAsAccumulator(const JitReg64& dst, uint32_t xy)
	{
		// From the halves themselves: the pair slot is not mapped anew, so the
		// pool stays the same on both paths of a conditional operation.
		const DspRegRef hi(m_block, xy ? DspRegSlot::Y1 : DspRegSlot::X1, true, false);
		const DspRegRef lo(m_block, xy ? DspRegSlot::Y0 : DspRegSlot::X0, true, false);
		if (sixteenBit(m_block))
		{
			// X1 bits 23..8 at DSP bits 47..32 (sign-extended), X0 bits 23..8 at
			// DSP bits 31..16.
			const TempGpReg t(m_block);
			m_asm.mov(r32(dst), r32(hi.get()));
			m_asm.shl(dst, 40);
			m_asm.sar(dst, 48);
			m_asm.shl(dst, 40);
			m_asm.mov(t.get32(), r32(lo.get()));
			m_asm.and_(t.get32(), 0xFFFF00);
			m_asm.shl(t.get(), 16);
			m_asm.or_(dst, t.get());
			return;
		}
		const TempGpReg t(m_block);
		m_asm.mov(r32(dst), r32(hi.get()));
		m_asm.shl(dst, 40);
		m_asm.mov(t.get32(), r32(lo.get()));
		m_asm.and_(t.get32(), 0xFFFFFF);
		m_asm.shl(t.get(), 16);
		m_asm.or_(dst, t.get());
		m_asm.sar(dst, 8);
	}

	void JitOps::decode_JJJ_read56(const JitReg64& dst, uint32_t jjj, uint32_t ab)
	{
		switch (jjj & 7)
		{
		case 0:
		case 1: m_regAccess.getALU(dst, ab ^ 1); return;
		case 2: readXYAsAccumulator(dst, 0); return;
		case 3: readXYAsAccumulator(dst, 1); return;
		case 4: readXY0AsAccumulator(dst, 0); return;
		case 5: readXY0AsAccumulator(dst, 1); return;
		case 6: readXY1AsAccumulator(dst, 0); return;
		default: readXY1AsAccumulator(dst, 1); return;
		}
	}

	// ---- shared bodies ---------------------------------------------------------

	void JitOps::accAdd(uint32_t ab, const JitReg64& source, bool subtract)
	{
		if (m_noLazyCcrSave)
		{
			AluRegRef d(m_block, ab, true, true);
			const JitReg64 r = d.get();
			if (subtract)
				m_asm.sub(r, source);
			else
				m_asm.add(r, source);
			return;
		}
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		AluRegRef d(m_block, ab, true, true);
		const JitReg64 r = d.get();
		{
			const ClearScope clear(*this, C | V);
			if (subtract)
				m_asm.sub(r, source);
			else
				m_asm.add(r, source);
			ccr_c_update_vl_ifOverflow(sr.get());
		}
		ccr_dirty(r, ZNUE);
	}

	void JitOps::accAdcSbc(uint32_t ab, uint32_t xy, bool subtract)
	{
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		const TempGpReg s(m_block);
		readXYAsAccumulator(s.get(), xy);
		const TempGpReg carry(m_block);
		ccr_getBitValue(carry.get(), 0);
		AluRegRef d(m_block, ab, true, true);
		const JitReg64 r = d.get();
		{
			const ClearScope clear(*this, C | V);
			// A carry-in of 1 is one LSB (host bit 8): with $FF below it the
			// host's carry ripples up; a borrow takes it from the zero low byte.
			if (!subtract)
				m_asm.or_(s.get(), 0xFF);
			m_asm.bt(carry.get32(), 0);
			if (subtract)
				m_asm.sbb(r, s.get());
			else
				m_asm.adc(r, s.get());
			ccr_c_update_vl_ifOverflow(sr.get());
		}
		m_asm.and_(r, -256);
		ccr_dirty(r, ZNUE);
	}

	void JitOps::accAbs(const JitReg64& r)
	{
		// The most negative value stays itself (its negation overflows).
		const ReservedRax rax(m_block);
		m_asm.mov(x86::rax, r);
		m_asm.neg(r);
		m_asm.cmovl(r, x86::rax);
	}

	void JitOps::accCompare(uint32_t ab, const JitReg64& source, bool magnitude)
	{
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		const TempGpReg d(m_block);
		m_regAccess.getALU(d.get(), ab);
		if (magnitude)
		{
			accAbs(d.get());
			accAbs(source);
		}
		{
			const ClearScope clear(*this, C | V);
			m_asm.sub(d.get(), source);
			if (magnitude)
				ccr_update_ifCond(0, x86::CondCode::kC);
			else
				ccr_c_update_vl_ifOverflow(sr.get());
			m_ccrWritten |= V;
		}
		ccr_dirty(d.get(), ZNUE);
	}

	// ---- ADD, SUB --------------------------------------------------------------

	namespace
	{
		// The #xx forms: the 6-bit field at DSP bits 29..24.
		uint64_t shortImmediate(TWord op) { return static_cast<uint64_t>((op >> 8) & 0x3F) << 32; }
		// The #xxxx forms: the extension word sign-extended at DSP bits 47..24.
		uint64_t longImmediate(TWord w)
		{
			return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(w << 8)) << 24);
		}
	}

	void JitOps::op_Add_SD(TWord op)
	{
		const uint32_t ab = fieldD(op);
		if (fieldJJJ(op) < 2)
		{
			// The other accumulator is added as it is, from its own register.
			const DspRegRef s(m_block, slotAlu(ab ^ 1), true, false);
			accAdd(ab, s.get(), false);
			return;
		}
		const TempGpReg s(m_block);
		decode_JJJ_read56(s.get(), fieldJJJ(op), ab);
		accAdd(ab, s.get(), false);
	}

	void JitOps::op_Add_xx(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get(), shortImmediate(op));
		accAdd(fieldD(op), s.get(), false);
	}

	void JitOps::op_Add_xxxx(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get(), longImmediate(getOpWordB()));
		accAdd(fieldD(op), s.get(), false);
	}

	void JitOps::op_Sub_SD(TWord op)
	{
		const uint32_t ab = fieldD(op);
		if (fieldJJJ(op) < 2)
		{
			// The other accumulator is subtracted as it is, from its own register.
			const DspRegRef s(m_block, slotAlu(ab ^ 1), true, false);
			accAdd(ab, s.get(), true);
			return;
		}
		const TempGpReg s(m_block);
		decode_JJJ_read56(s.get(), fieldJJJ(op), ab);
		accAdd(ab, s.get(), true);
	}

	void JitOps::op_Sub_xx(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get(), shortImmediate(op));
		accAdd(fieldD(op), s.get(), true);
	}

	void JitOps::op_Sub_xxxx(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get(), longImmediate(getOpWordB()));
		accAdd(fieldD(op), s.get(), true);
	}

	void JitOps::op_Inc(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get32(), 256);
		accAdd(op & 1, s.get(), false);
	}

	void JitOps::op_Dec(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get32(), 256);
		accAdd(op & 1, s.get(), true);
	}

	void JitOps::op_Adc(TWord op) { accAdcSbc(fieldD(op), (op >> 4) & 1, false); }
	void JitOps::op_Sbc(TWord op) { accAdcSbc(fieldD(op), (op >> 4) & 1, true); }

	// ---- ADDL, SUBL, ADDR, SUBR --------------------------------------------------

	namespace
	{
		// D := 2D + S or 2D - S (S the other accumulator); V is set when the
		// shift changed the sign or the operation overflowed, C is the carry or
		// borrow of the operation.
		void doubleAndAdd(JitOps& ops, JitBlock& block, uint32_t ab, bool subtract)
		{
			JitEmitter& a = block.asm_();
			const DspRegRef sr(block, DspRegSlot::SR, true, true);
			const TempGpReg s(block);
			block.regAccess().getALU(s.get(), ab ^ 1);
			const TempGpReg v(block);
			const TempGpReg o(block);
			AluRegRef d(block, ab, true, true);
			const JitReg64 r = d.get();
			{
				const ClearScope clear(ops, C | V);
				a.shl(r, 1);
				a.seto(r8(v.get()));
				if (subtract)
					a.sub(r, s.get());
				else
					a.add(r, s.get());
				a.seto(r8(o.get()));
				ops.ccr_update_ifCond(0, x86::CondCode::kC);
				a.or_(r8(v.get()), r8(o.get()));
				a.movzx(v.get32(), r8(v.get()));
				ops.ccr_v_update(v.get());
			}
			ops.ccr_dirty(r, ZNUE);
		}

		// D := D/2 + S or D/2 - S: C from the carry or borrow, V by the
		// saturation rule.
		void halveAndAdd(JitOps& ops, JitBlock& block, uint32_t ab, bool subtract)
		{
			JitEmitter& a = block.asm_();
			const DspRegRef sr(block, DspRegSlot::SR, true, true);
			const TempGpReg s(block);
			block.regAccess().getALU(s.get(), ab ^ 1);
			AluRegRef d(block, ab, true, true);
			const JitReg64 r = d.get();
			{
				const ClearScope clear(ops, C | V);
				a.sar(r, 1);
				a.and_(r, -256);
				if (subtract)
					a.sub(r, s.get());
				else
					a.add(r, s.get());
				ops.ccr_update_ifCond(0, x86::CondCode::kC);
				ops.ccr_v_saturationRule(r);
			}
			ops.ccr_dirty(r, ZNUE);
		}
	}

	void JitOps::op_Addl(TWord op) { doubleAndAdd(*this, m_block, fieldD(op), false); }
	void JitOps::op_Subl(TWord op) { doubleAndAdd(*this, m_block, fieldD(op), true); }
	void JitOps::op_Addr(TWord op) { halveAndAdd(*this, m_block, fieldD(op), false); }
	void JitOps::op_Subr(TWord op) { halveAndAdd(*this, m_block, fieldD(op), true); }

	// ---- ABS, NEG ----------------------------------------------------------------

	void JitOps::op_Abs(TWord op)
	{
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		AluRegRef d(m_block, fieldD(op), true, true);
		const JitReg64 r = d.get();
		const TempGpReg v(m_block);
		accAbs(r);
		// V (and L): the result is still negative, $80:000000:000000.
		m_asm.mov(v.get(), r);
		m_asm.shr(v.get(), 63);
		ccr_v_update(v.get());
		ccr_dirty(r, ZNUE);
	}

	void JitOps::op_Neg(TWord op)
	{
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		AluRegRef d(m_block, fieldD(op), true, true);
		const JitReg64 r = d.get();
		const TempGpReg v(m_block);
		m_asm.neg(r);
		m_asm.seto(r8(v.get()));
		m_asm.movzx(v.get32(), r8(v.get()));
		ccr_v_update(v.get());
		ccr_dirty(r, ZNUE);
	}

	// ---- CMP, CMPM, CMPU -----------------------------------------------------------

	void JitOps::op_Cmp_S1S2(TWord op)
	{
		const uint32_t ab = fieldD(op);
		const TempGpReg s(m_block);
		decode_JJJ_read56(s.get(), fieldJJJ(op), ab);
		accCompare(ab, s.get(), false);
	}

	void JitOps::op_Cmp_xxS2(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get(), shortImmediate(op));
		accCompare(fieldD(op), s.get(), false);
	}

	void JitOps::op_Cmp_xxxxS2(TWord op)
	{
		const TempGpReg s(m_block);
		m_asm.mov(s.get(), longImmediate(getOpWordB()));
		accCompare(fieldD(op), s.get(), false);
	}

	void JitOps::op_Cmpm_S1S2(TWord op)
	{
		const uint32_t ab = fieldD(op);
		const TempGpReg s(m_block);
		decode_JJJ_read56(s.get(), fieldJJJ(op), ab);
		accCompare(ab, s.get(), true);
	}

	void JitOps::op_Cmpu_S1S2(TWord op)
	{
		// Bits 47..0 compared without sign: shifted up by 8, the extension byte
		// drops out. C is the borrow, N a copy of it, Z the equality, V 0.
		const uint32_t ab = op & 1;
		const uint32_t ggg = (op >> 1) & 7;
		m_ccrWritten |= C | V | Z | N;
		const uint32_t formed = (C | V | Z | N) & m_ccrLive;
		if (!formed)
		{
			m_regAccess.ccrDirty() &= ~(C | V | Z | N);
			return;
		}
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const TempGpReg s(m_block);
		decode_JJJ_read56(s.get(), ggg < 2 ? 0 : ggg, ab);
		const TempGpReg d(m_block);
		m_regAccess.getALU(d.get(), ab);
		m_asm.shl(d.get(), 8);
		m_asm.shl(s.get(), 8);
		{
			const ClearScope clear(*this, C | V | Z | N);
			m_asm.cmp(d.get(), s.get());
			m_asm.setb(r8(d.get()));
			m_asm.sete(r8(s.get()));
			m_asm.movzx(d.get32(), r8(d.get()));
			m_asm.movzx(s.get32(), r8(s.get()));
			const JitReg32 sr = r32(srRef.get());
			if (formed & C)
				m_asm.or_(sr, d.get32());
			if (formed & N)
			{
				m_asm.shl(d.get32(), 3);
				m_asm.or_(sr, d.get32());
			}
			if (formed & Z)
			{
				m_asm.shl(s.get32(), 2);
				m_asm.or_(sr, s.get32());
			}
		}
	}

	// ---- CLR, TST --------------------------------------------------------------

	void JitOps::op_Clr(TWord op)
	{
		m_regAccess.clrALU(fieldD(op));
		ccr_clear(V | N | E);
		ccr_set(Z | U);
	}

	void JitOps::op_Tst(TWord op)
	{
		ccr_clear(V);
		AluRegRef d(m_block, fieldD(op), true, false);
		ccr_dirty(d.get(), ZNUE);
	}

	// ---- TFR, Tcc ----------------------------------------------------------------

	void JitOps::op_Tfr(TWord op)
	{
		const uint32_t ab = fieldD(op);
		const uint32_t jjj = fieldJJJ(op);
		if (jjj < 2)
		{
			// The other accumulator straight into this one's register.
			AluRegRef d(m_block, ab, false, true);
			m_regAccess.getALU(d.get(), ab ^ 1);
			return;
		}
		AluRegRef d(m_block, ab, false, true);
		decode_JJJ_read56(d.get(), jjj, ab);
	}

	void JitOps::transferIfCC(TWord op, bool accumulator, bool addressRegister)
	{
		const uint32_t cc = (op >> 12) & 15;
		const uint32_t ab = fieldD(op);
		const uint32_t from = (op >> 8) & 7;
		const uint32_t to = op & 7;
		if (!accumulator && from == to)
			return;

		// Everything the moves need is in registers before the condition, so
		// nothing can touch the host flags between the test and the moves.
		const TempGpReg s(m_block);
		if (accumulator)
			decode_JJJ_read56(s.get(), fieldJJJ(op), ab);
		AluRegRef d(m_block, ab, true, true);
		JitReg64 dReg;
		if (accumulator)
			dReg = d.get();
		DspRegRef rt(m_block);
		DspRegRef rT(m_block);
		if (addressRegister)
		{
			rt = DspRegRef(m_block, slotR(from), true, false);
			rT = DspRegRef(m_block, slotR(to), true, true);
		}
		const x86::CondCode c = decode_cccc(cc);
		if (accumulator)
			m_asm.cmov(c, dReg, s.get());
		if (addressRegister)
			m_asm.cmov(c, r32(rT.get()), r32(rt.get()));
	}

	void JitOps::op_Tcc_S1D1(TWord op) { transferIfCC(op, true, false); }
	void JitOps::op_Tcc_S1D1S2D2(TWord op) { transferIfCC(op, true, true); }
	void JitOps::op_Tcc_S2D2(TWord op) { transferIfCC(op, false, true); }

	// ---- MAX, MAXM -------------------------------------------------------------------

	void JitOps::op_Max(TWord)
	{
		// B := A when B <= A; C tells that it did not.
		const bool formC = (m_ccrLive & C) != 0;
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true, formC);
		const TempGpReg a(m_block);
		m_regAccess.getALU(a.get(), 0);
		AluRegRef b(m_block, 1, true, true);
		const JitReg64 br = b.get();
		const TempGpReg c(m_block);
		const ClearScope clear(*this, C);
		m_asm.cmp(br, a.get());
		if (formC)
			m_asm.setg(r8(c.get()));
		m_asm.cmovle(br, a.get());
		if (formC)
		{
			m_asm.movzx(c.get32(), r8(c.get()));
			m_asm.or_(r32(srRef.get()), c.get32());
		}
		m_ccrWritten |= C;
	}

	void JitOps::op_Maxm(TWord)
	{
		// The same on the magnitudes, compared without sign (the magnitude of
		// the most negative value is the largest).
		const bool formC = (m_ccrLive & C) != 0;
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true, formC);
		const TempGpReg a(m_block);
		const TempGpReg magA(m_block);
		m_regAccess.getALU(a.get(), 0);
		m_asm.mov(magA.get(), a.get());
		accAbs(magA.get());
		AluRegRef b(m_block, 1, true, true);
		const JitReg64 br = b.get();
		{
			const TempGpReg magB(m_block);
			m_asm.mov(magB.get(), br);
			accAbs(magB.get());
			const ClearScope clear(*this, C);
			m_asm.cmp(magB.get(), magA.get());
			if (formC)
				m_asm.seta(r8(magB.get()));
			m_asm.cmovbe(br, a.get());
			if (formC)
			{
				m_asm.movzx(magB.get32(), r8(magB.get()));
				m_asm.or_(r32(srRef.get()), magB.get32());
			}
		}
		m_ccrWritten |= C;
	}
}
