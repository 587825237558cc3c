// Logic and shifts: AND, OR, EOR and NOT on A1, the arithmetic shifts ASL
// and ASR of the 56-bit value (also the bodies of NORM and NORMF), the word
// shifts LSL, LSR, ROL and ROR of A1, CLB, and the operand decoders of these
// forms (JJ, sss, the EE control-register field of AND(I)/OR(I)).
//
// The condition codes follow the interpreter: the A1 operations set N, Z and
// V at once from the word they have in hand; ASL and ASR set C, V (and L)
// at once and leave Z, N, U, E to the lazy condition codes. Variable shift
// counts use BMI2's three-operand shifts when the host has them (no rcx),
// else the count goes through cl.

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
		// The value the interpreter reads for a reserved register code.
		constexpr uint32_t ReservedCodeValue = 0xBADBAD;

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

		uint32_t fieldD(TWord op) { return (op >> 3) & 1; }
	}

	// ---- operand decoders --------------------------------------------------------

	void JitOps::decode_JJ_read(DspValue& dst, uint32_t jj)
	{
		switch (jj & 3)
		{
		case 0: readXY0(dst, 0); return;
		case 1: readXY0(dst, 1); return;
		case 2: readXY1(dst, 0); return;
		default: readXY1(dst, 1); return;
		}
	}

	void JitOps::decode_sss_read(DspValue& dst, uint32_t sss, bool lowWord)
	{
		switch (sss & 7)
		{
		case 2:
		case 3:
			if (lowWord)
				readAluPart0(dst, sss & 1);
			else
				readAluPart1(dst, sss & 1);
			return;
		case 4: readXY0(dst, 0); return;
		case 5: readXY0(dst, 1); return;
		case 6: readXY1(dst, 0); return;
		case 7: readXY1(dst, 1); return;
		default:
			dst.allocate(DspValue::Temp24);
			m_asm.mov(dst.get32(), ReservedCodeValue);
			return;
		}
	}

	// decode_EE_read/decode_EE_write: ops/Registers.cpp.

	// ---- flags of the A1 operations ------------------------------------------------

	void JitOps::setWordFlags(const JitReg32& word, uint32_t extraClear)
	{
		m_regAccess.ccrDirty() &= ~(V | Z | N);
		m_ccrWritten |= V | Z | N | extraClear;
		// Only the bits something after the instruction can see.
		const uint32_t formed = (V | Z | N | extraClear) & m_ccrLive;
		if (!formed)
			return;
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		const TempGpReg t(m_block);
		m_asm.and_(sr, ~formed & 0xFFFFFF);
		if (formed & N)
		{
			// N: bit 23 to bit 3
			m_asm.mov(t.get32(), word);
			m_asm.shr(t.get32(), 20);
			m_asm.and_(t.get32(), N);
			m_asm.or_(sr, t.get32());
		}
		if (formed & Z)
		{
			m_asm.test(word, word);
			m_asm.setz(r8(t.get()));
			m_asm.movzx(t.get32(), r8(t.get()));
			m_asm.shl(t.get32(), 2);
			m_asm.or_(sr, t.get32());
		}
	}

	// ---- AND, OR, EOR, NOT -----------------------------------------------------------

	namespace
	{
		enum class LogicOp { And, Or, Eor };

		void logicOp(JitOps& ops, JitBlock& block, uint32_t ab, DspValue& source, LogicOp op)
		{
			JitEmitter& a = block.asm_();
			const DspRegRef sr(block, DspRegSlot::SR, true, true, (ops.ccrLive() & (V | Z | N)) != 0);
			// The operand is shaped in a register of its own: the value's when it
			// is a temporary already.
			const bool inPlace = source.isTemp() && source.isRegValid();
			TempGpReg own(block, false);
			if (!inPlace)
				own.acquire();
			const JitReg64 s = inPlace ? source.get64() : own.get();
			// The operand at A1: for AND the bits of A1 to clear (or, as a
			// constant, the word with ones around it, which keep A2 and A0).
			const bool andNot = op == LogicOp::And && !source.isImmediate();
			if (source.isImmediate())
			{
				const uint64_t word = static_cast<uint64_t>(source.imm24()) << 32;
				a.mov(s, op == LogicOp::And ? word | 0xFF000000FFFFFF00ull : word);
			}
			else
			{
				if (!inPlace)
					source.copyTo(r32(s));
				if (andNot)
					a.not_(r32(s));
				a.and_(r32(s), 0xFFFFFF);
				a.shl(s, 32);
			}
			if (!inPlace)
				source.reset();
			AluRegRef d(block, ab, true, true);
			const JitReg64 r = d.get();
			switch (op)
			{
			case LogicOp::And:
				if (!andNot)
					a.and_(r, s);
				else if (a.hasBMI1())
					a.andn(r, s, r);
				else
				{
					a.not_(s);
					a.and_(r, s);
				}
				break;
			case LogicOp::Or: a.or_(r, s); break;
			case LogicOp::Eor: a.xor_(r, s); break;
			}
			if (ops.ccrLive() & (Z | N))
			{
				a.ror(s, r, 32);
				a.and_(r32(s), 0xFFFFFF);
			}
			ops.setWordFlags(r32(s), 0);
		}
	}

	void JitOps::accAnd(uint32_t ab, DspValue& source) { logicOp(*this, m_block, ab, source, LogicOp::And); }
	void JitOps::accOr(uint32_t ab, DspValue& source) { logicOp(*this, m_block, ab, source, LogicOp::Or); }
	void JitOps::accEor(uint32_t ab, DspValue& source) { logicOp(*this, m_block, ab, source, LogicOp::Eor); }

	void JitOps::op_And_SD(TWord op)
	{
		DspValue s(m_block);
		decode_JJ_read(s, (op >> 4) & 3);
		accAnd(fieldD(op), s);
	}

	void JitOps::op_And_xx(TWord op)
	{
		DspValue s(m_block, (op >> 8) & 0x3F, DspValue::Immediate24);
		accAnd(fieldD(op), s);
	}

	void JitOps::op_And_xxxx(TWord op)
	{
		DspValue s(m_block);
		loadOpWordB(s);
		accAnd(fieldD(op), s);
	}

	void JitOps::op_Or_SD(TWord op)
	{
		DspValue s(m_block);
		decode_JJ_read(s, (op >> 4) & 3);
		accOr(fieldD(op), s);
	}

	void JitOps::op_Or_xx(TWord op)
	{
		DspValue s(m_block, (op >> 8) & 0x3F, DspValue::Immediate24);
		accOr(fieldD(op), s);
	}

	void JitOps::op_Or_xxxx(TWord op)
	{
		DspValue s(m_block);
		loadOpWordB(s);
		accOr(fieldD(op), s);
	}

	void JitOps::op_Eor_SD(TWord op)
	{
		DspValue s(m_block);
		decode_JJ_read(s, (op >> 4) & 3);
		accEor(fieldD(op), s);
	}

	void JitOps::op_Eor_xx(TWord op)
	{
		DspValue s(m_block, (op >> 8) & 0x3F, DspValue::Immediate24);
		accEor(fieldD(op), s);
	}

	void JitOps::op_Eor_xxxx(TWord op)
	{
		DspValue s(m_block);
		loadOpWordB(s);
		accEor(fieldD(op), s);
	}

	void JitOps::op_Not(TWord op)
	{
		const uint32_t ab = fieldD(op);
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, (m_ccrLive & (V | Z | N)) != 0);
		DspValue w(m_block);
		readAluPart1(w, ab);
		m_asm.not_(w.get32());
		m_asm.and_(w.get32(), 0xFFFFFF);
		setWordFlags(w.get32(), 0);
		writeAluPart1(ab, w);
	}

	// ---- ASL, ASR ----------------------------------------------------------------------

	void JitOps::accShiftLeft(uint32_t src, uint32_t dst, DspValue* count, uint32_t countImm, bool setC)
	{
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		if (src != dst)
		{
			const TempGpReg t(m_block);
			m_regAccess.getALU(t.get(), src);
			AluRegRef d(m_block, dst, false, true);
			m_asm.mov(d.get(), t.get());
		}
		AluRegRef d(m_block, dst, true, true);
		const JitReg64 r = d.get();
		if (!count && (countImm & 63) == 1 && setC)
		{
			// One step: the host's carry is C and its overflow (the top bit
			// changed) is V; setting V and L is the rare case behind the block.
			if ((C | V) & m_ccrLive)
				m_asm.and_(sr, ~((C | V) & m_ccrLive) & 0xFFFFFF);
			m_asm.shl(r, 1);
			ccr_c_update_vl_ifOverflow(r64(srRef.get()));
			ccr_dirty(r, ZNUE);
			return;
		}
		const TempGpReg copy(m_block);
		const TempGpReg v(m_block);
		const uint32_t clearMask = setC ? C | V : V;
		if (!count && (countImm & 63) == 0)
		{
			ccr_clear(clearMask);
			ccr_dirty(r, ZNUE);
			return;
		}
		const ClearScope clear(*this, clearMask);
		m_ccrWritten |= clearMask;
		m_asm.mov(copy.get(), r);
		if (!count)
		{
			const uint32_t n = countImm & 63;
			m_asm.shl(r, n);
			if (setC)
				ccr_update_ifCond(0, x86::CondCode::kC);
			m_asm.mov(v.get(), r);
			m_asm.sar(v.get(), n);
		}
		else if (m_asm.hasBMI2())
		{
			// C is the bit 64 - n of the host value: bit 0 for n = 0, which the
			// zero guard byte makes 0.
			const JitReg64 n = r64(count->get32());
			if (setC && (m_ccrLive & C))
			{
				m_asm.mov(v.get32(), r32(n));
				m_asm.neg(v.get32());
				m_asm.shrx(v.get(), r, v.get());
				m_asm.and_(v.get32(), 1);
				m_asm.or_(sr, v.get32());
			}
			m_asm.shlx(r, r, n);
			m_asm.sarx(v.get(), r, n);
		}
		else
		{
			const ReservedRcx rcx(m_block);
			m_asm.mov(x86::ecx, count->get32());
			// The AND clears the host carry, which a count of 0 leaves as it is.
			m_asm.and_(x86::ecx, 63);
			m_asm.shl(r, x86::cl);
			if (setC)
				ccr_update_ifCond(0, x86::CondCode::kC);
			m_asm.mov(v.get(), r);
			m_asm.sar(v.get(), x86::cl);
		}
		// V: bit 55 changed at some step, i.e. shifting back does not restore
		// the value; L with V.
		m_asm.cmp(v.get(), copy.get());
		m_asm.setne(r8(v.get()));
		m_asm.movzx(v.get32(), r8(v.get()));
		ccr_v_update(v.get());
		ccr_dirty(r, ZNUE);
	}

	void JitOps::accShiftRight(uint32_t src, uint32_t dst, DspValue* count, uint32_t countImm, bool setC)
	{
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		if (src != dst)
		{
			const TempGpReg t(m_block);
			m_regAccess.getALU(t.get(), src);
			AluRegRef d(m_block, dst, false, true);
			m_asm.mov(d.get(), t.get());
		}
		AluRegRef d(m_block, dst, true, true);
		const JitReg64 r = d.get();
		const uint32_t clearMask = setC ? C | V : V;
		{
			const ClearScope clear(*this, clearMask);
			m_ccrWritten |= V;
			if (!count)
			{
				const uint32_t n = countImm & 63;
				if (n)
					m_asm.sar(r, n);
			}
			else if (m_asm.hasBMI2())
			{
				m_asm.sarx(r, r, r64(count->get32()));
			}
			else
			{
				const ReservedRcx rcx(m_block);
				m_asm.mov(x86::ecx, count->get32());
				m_asm.and_(x86::ecx, 63);
				m_asm.sar(r, x86::cl);
			}
			// The last bit out of DSP bit 0 is at host bit 7.
			if (setC)
			{
				if (m_ccrLive & C)
					m_asm.bt(r, 7);
				ccr_update_ifCond(0, x86::CondCode::kC);
			}
		}
		m_asm.and_(r, -256);
		ccr_dirty(r, ZNUE);
	}

	namespace
	{
		// The S1 count of the register forms: the sss word and 63, in a value
		// of its own.
		void shiftCount(JitOps& ops, JitBlock& block, DspValue& count, uint32_t sss, uint32_t mask)
		{
			ops.decode_sss_read(count, sss);
			count.toTemp();
			block.asm_().and_(count.get32(), mask);
		}
	}

	void JitOps::op_Asl_D(TWord op) { accShiftLeft(fieldD(op), fieldD(op), nullptr, 1, true); }
	void JitOps::op_Asl_ii(TWord op) { accShiftLeft((op >> 7) & 1, op & 1, nullptr, (op >> 1) & 0x3F, true); }

	void JitOps::op_Asl_S1S2D(TWord op)
	{
		DspValue count(m_block);
		shiftCount(*this, m_block, count, (op >> 1) & 7, 63);
		accShiftLeft((op >> 4) & 1, op & 1, &count, 0, true);
	}

	void JitOps::op_Asr_D(TWord op) { accShiftRight(fieldD(op), fieldD(op), nullptr, 1, true); }
	void JitOps::op_Asr_ii(TWord op) { accShiftRight((op >> 7) & 1, op & 1, nullptr, (op >> 1) & 0x3F, true); }

	void JitOps::op_Asr_S1S2D(TWord op)
	{
		DspValue count(m_block);
		shiftCount(*this, m_block, count, (op >> 1) & 7, 63);
		accShiftRight((op >> 4) & 1, op & 1, &count, 0, true);
	}

	// ---- LSL, LSR, ROL, ROR --------------------------------------------------------------

	void JitOps::accLogicalShiftLeft(uint32_t ab, DspValue& count)
	{
		// In 64 bits the last bit out of bit 23 stays at bit 24 (0 for a count
		// of 0 or above 24).
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, (m_ccrLive & (C | V | Z | N)) != 0);
		DspValue w(m_block);
		readAluPart1(w, ab);
		const JitReg64 t = w.get64();
		if (count.isImmediate())
		{
			if (count.imm24() & 31)
				m_asm.shl(t, count.imm24() & 31);
		}
		else if (m_asm.hasBMI2())
		{
			m_asm.shlx(t, t, r64(count.get32()));
		}
		else
		{
			const ReservedRcx rcx(m_block);
			m_asm.mov(x86::ecx, count.get32());
			m_asm.shl(t, x86::cl);
		}
		count.reset();
		{
			const ClearScope clear(*this, C);
			if (m_ccrLive & C)
				m_asm.bt(t, 24);
			ccr_update_ifCond(0, x86::CondCode::kC);
		}
		m_asm.and_(w.get32(), 0xFFFFFF);
		setWordFlags(w.get32(), 0);
		writeAluPart1(ab, w);
	}

	void JitOps::accLogicalShiftRight(uint32_t ab, DspValue& count)
	{
		// The word doubled first, so the last bit out of bit 0 stays at bit 0
		// (0 for a count of 0 or above 24).
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, (m_ccrLive & (C | V | Z | N)) != 0);
		DspValue w(m_block);
		readAluPart1(w, ab);
		m_asm.add(w.get32(), w.get32());
		if (count.isImmediate())
		{
			if (count.imm24() & 31)
				m_asm.shr(w.get32(), count.imm24() & 31);
		}
		else if (m_asm.hasBMI2())
		{
			m_asm.shrx(w.get32(), w.get32(), count.get32());
		}
		else
		{
			const ReservedRcx rcx(m_block);
			m_asm.mov(x86::ecx, count.get32());
			m_asm.shr(w.get32(), x86::cl);
		}
		count.reset();
		{
			const ClearScope clear(*this, C);
			m_asm.shr(w.get32(), 1);
			ccr_update_ifCond(0, x86::CondCode::kC);
		}
		setWordFlags(w.get32(), 0);
		writeAluPart1(ab, w);
	}

	void JitOps::op_Lsl_D(TWord op)
	{
		DspValue n(m_block, 1u, DspValue::Immediate24);
		accLogicalShiftLeft(fieldD(op), n);
	}

	void JitOps::op_Lsl_ii(TWord op)
	{
		DspValue n(m_block, (op >> 1) & 0x1F, DspValue::Immediate24);
		accLogicalShiftLeft(op & 1, n);
	}

	void JitOps::op_Lsl_SD(TWord op)
	{
		DspValue n(m_block);
		shiftCount(*this, m_block, n, (op >> 1) & 7, 31);
		accLogicalShiftLeft(op & 1, n);
	}

	void JitOps::op_Lsr_D(TWord op)
	{
		DspValue n(m_block, 1u, DspValue::Immediate24);
		accLogicalShiftRight(fieldD(op), n);
	}

	void JitOps::op_Lsr_ii(TWord op)
	{
		DspValue n(m_block, (op >> 1) & 0x1F, DspValue::Immediate24);
		accLogicalShiftRight(op & 1, n);
	}

	void JitOps::op_Lsr_SD(TWord op)
	{
		DspValue n(m_block);
		shiftCount(*this, m_block, n, (op >> 1) & 7, 31);
		accLogicalShiftRight(op & 1, n);
	}

	void JitOps::op_Rol(TWord op)
	{
		const uint32_t ab = fieldD(op);
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		DspValue w(m_block);
		readAluPart1(w, ab);
		const TempGpReg carry(m_block);
		ccr_getBitValue(carry.get(), 0);
		{
			const ClearScope clear(*this, C);
			m_asm.bt(w.get32(), 23);
			ccr_update_ifCond(0, x86::CondCode::kC);
		}
		m_asm.add(w.get32(), w.get32());
		m_asm.or_(w.get32(), carry.get32());
		m_asm.and_(w.get32(), 0xFFFFFF);
		setWordFlags(w.get32(), 0);
		writeAluPart1(ab, w);
	}

	void JitOps::op_Ror(TWord op)
	{
		const uint32_t ab = fieldD(op);
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		DspValue w(m_block);
		readAluPart1(w, ab);
		const TempGpReg carry(m_block);
		ccr_getBitValue(carry.get(), 0);
		m_asm.shl(carry.get32(), 23);
		{
			const ClearScope clear(*this, C);
			m_asm.shr(w.get32(), 1);
			ccr_update_ifCond(0, x86::CondCode::kC);
		}
		m_asm.or_(w.get32(), carry.get32());
		setWordFlags(w.get32(), 0);
		writeAluPart1(ab, w);
	}

	// ---- CLB -------------------------------------------------------------------------------

	void JitOps::op_Clb(TWord op)
	{
		// The index of the highest bit that differs from the sign, less 54: 9
		// less the leading sign bits of the 56-bit value; the ones below DSP
		// bit 0 make all ones give -47. 0 for 0.
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, (m_ccrLive & (V | Z | N)) != 0);
		const TempGpReg p(m_block);
		const TempGpReg q(m_block);
		m_regAccess.getALU(p.get(), (op >> 1) & 1);
		m_asm.mov(q.get(), p.get());
		m_asm.not_(q.get());
		m_asm.test(p.get(), p.get());
		m_asm.cmovns(q.get(), p.get());
		m_asm.or_(q.get(), 0xFF);
		m_asm.bsr(q.get(), q.get());
		m_asm.sub(q.get32(), 54);
		m_asm.test(p.get(), p.get());
		m_asm.cmovz(q.get32(), p.get32());
		m_asm.and_(q.get32(), 0xFFFFFF);
		setWordFlags(q.get32(), 0);
		m_asm.shl(q.get(), 40);
		m_asm.sar(q.get(), 8);
		AluRegRef d(m_block, op & 1, false, true);
		m_asm.mov(d.get(), q.get());
	}
}
