// Condition codes: the lazily kept Z, N, U, E and V (a data ALU result saved
// in xmm0 and a compile-time mask of the bits still to be derived from it),
// the eager single-bit updates, the host condition of a DSP condition field
// (computed from SR after the pending bits it needs are brought up to date),
// and IFcc / IFcc.U, which run an ALU operation under a condition.

#include "dsp/jit/JitOps.h"
#include "dsp/jit/ops/CcrBits.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitIf.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/OpcodeLookup.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;
	using hostRegs::r8;

	using namespace ccrBits;

	namespace
	{


		// The CCR bits each condition reads.
		constexpr uint32_t conditionBits[16] = {C, N | V, Z, N, Z | U | E, E, L, Z | N | V, C, N | V, Z, N, Z | U | E, E, L, Z | N | V};

		constexpr RegisterMask srBytes()
		{
			return (RegisterMask(1) << static_cast<int32_t>(RegisterId::EMR)) | (RegisterMask(1) << static_cast<int32_t>(RegisterId::MR)) |
			       (RegisterMask(1) << static_cast<int32_t>(RegisterId::CCR));
		}

		// The CCR bits one id of an instruction reads and overwrites, as its
		// emitter (and the interpreter) forms them; false for an id not known
		// here. The overwritten bits are those written whatever they held:
		// V that also sets L counts, L itself never does.
		bool idCcrUse(Instruction id, TWord op, uint32_t& read, uint32_t& overwritten)
		{
			read = 0;
			overwritten = 0;
			switch (id)
			{
			case Nop:
			case Move:
			case Tfr:
			case Lua_ea:
			case Lua_Rn:
				return true;

			case Abs: case Neg: case Tst: case Rnd: case Clr:
			case Mpy_S1S2: case Mpyr_S1S2: case Mac_S1S2: case Macr_S1S2:
			case Mpy_Sn: case Mpyr_Sn: case Mac_Sn: case Macr_Sn:
			case Mpyi: case Mpyri: case Maci: case Macri:
			case Mpysu: case Macsu: case Dmac:
				overwritten = V | ZNUE;
				return true;

			case Adc:
			case Sbc:
				read = C;
				overwritten = C | V | ZNUE;
				return true;

			case Add_SD: case Add_xx: case Add_xxxx: case Sub_SD: case Sub_xx: case Sub_xxxx:
			case Inc: case Dec: case Addl: case Subl: case Addr: case Subr:
			case Asl_D: case Asl_ii: case Asl_S1S2D: case Asr_D: case Asr_ii: case Asr_S1S2D:
			case Cmp_S1S2: case Cmp_xxS2: case Cmp_xxxxS2: case Cmpm_S1S2:
				overwritten = C | V | ZNUE;
				return true;

			case Cmpu_S1S2:
			case Lsl_D: case Lsl_ii: case Lsl_SD: case Lsr_D: case Lsr_ii: case Lsr_SD:
				overwritten = C | V | Z | N;
				return true;

			case Rol:
			case Ror:
				read = C;
				overwritten = C | V | Z | N;
				return true;

			case And_SD: case And_xx: case And_xxxx: case Or_SD: case Or_xx: case Or_xxxx:
			case Eor_SD: case Eor_xx: case Eor_xxxx: case Not: case Clb:
				overwritten = V | Z | N;
				return true;

			case Max:
			case Maxm:
				overwritten = C;
				return true;

			case Tcc_S1D1:
			case Tcc_S1D1S2D2:
			case Tcc_S2D2:
				read = conditionBits[(op >> 12) & 15];
				return true;

			case Bchg_ea: case Bchg_aa: case Bchg_pp: case Bchg_qq: case Bchg_D:
			case Bclr_ea: case Bclr_aa: case Bclr_pp: case Bclr_qq: case Bclr_D:
			case Bset_ea: case Bset_aa: case Bset_pp: case Bset_qq: case Bset_D:
			case Btst_ea: case Btst_aa: case Btst_pp: case Btst_qq: case Btst_D:
				// On SR itself the operand is the whole CCR.
				if (getRegistersReadWritten(id, op).read & srBytes())
					return false;
				overwritten = C;
				return true;

			case Movei: case Mover:
			case Movex_ea: case Movex_aa: case Movex_Rnxxxx: case Movex_Rnxxx: case Movexr_ea: case Movexr_A:
			case Movey_ea: case Movey_aa: case Movey_Rnxxxx: case Movey_Rnxxx: case Moveyr_ea: case Moveyr_A:
			case Movel_ea: case Movel_aa: case Movexy:
			case Movec_ea: case Movec_aa: case Movec_S1D2: case Movec_xx:
			case Movem_ea: case Movem_aa:
			case Movep_ppea: case Movep_Xqqea: case Movep_Yqqea: case Movep_eapp: case Movep_eaqq:
			case Movep_Spp: case Movep_SXqq: case Movep_SYqq:
			{
				// A move limits (L only collects) and reaches peripherals, which
				// look at no condition code; one of SR or CCR sees them all.
				const RegisterUsage usage = getRegistersReadWritten(id, op);
				return ((usage.read | usage.written) & srBytes()) == 0;
			}

			default:
				return false;
			}
		}
	}

	JitOps::CcrUse JitOps::ccrUse(Instruction first, Instruction second, TWord op)
	{
		CcrUse use;
		uint32_t read = 0, overwritten = 0;
		if (!idCcrUse(first, op, read, overwritten))
			return use;
		if (second == Ifcc || second == Ifcc_U)
		{
			// The operation runs, and writes, only when the condition holds.
			use.known = true;
			use.read = read | conditionBits[(op >> 8) & 15];
			use.overwritten = 0;
			return use;
		}
		if (second != InstructionNone)
		{
			uint32_t read2 = 0, overwritten2 = 0;
			if (!idCcrUse(second, op, read2, overwritten2))
				return use;
			read |= read2;
			overwritten |= overwritten2;
		}
		use.known = true;
		use.read = read;
		use.overwritten = overwritten & ~ccrBitsAlwaysLive();
		return use;
	}

	x86::CondCode JitOps::decode_cccc(uint32_t cccc)
	{
		cccc &= 15;
		const uint32_t bits = conditionBits[cccc];
		updateDirtyCCR(bits);
		m_ccrRead |= bits;

		const DspRegRef sr(m_block, DspRegSlot::SR, true, false);
		const JitReg32 s = r32(sr.get());
		// Conditions 8 to 15 are the negations of 0 to 7.
		const bool negate = cccc >= 8;
		const x86::CondCode holdsWhenZero = negate ? x86::CondCode::kNZ : x86::CondCode::kZ;

		switch (cccc & 7)
		{
		case 0: m_asm.test(s, C); return holdsWhenZero;
		case 2: m_asm.test(s, Z); return holdsWhenZero;
		case 3: m_asm.test(s, N); return holdsWhenZero;
		case 5: m_asm.test(s, E); return holdsWhenZero;
		case 6: m_asm.test(s, L); return holdsWhenZero;
		case 1:
		{
			// N xor V at bit 1
			const TempGpReg t(m_block);
			m_asm.mov(t.get32(), s);
			m_asm.shr(t.get32(), 2);
			m_asm.xor_(t.get32(), s);
			m_asm.test(t.get32(), V);
			return holdsWhenZero;
		}
		case 7:
		{
			// Z or (N xor V) at bit 1
			const TempGpReg t(m_block);
			const TempGpReg u(m_block);
			m_asm.mov(t.get32(), s);
			m_asm.shr(t.get32(), 2);
			m_asm.xor_(t.get32(), s);
			m_asm.mov(u.get32(), s);
			m_asm.shr(u.get32(), 1);
			m_asm.or_(t.get32(), u.get32());
			m_asm.test(t.get32(), V);
			return holdsWhenZero;
		}
		default:
		{
			// NN: Z clear and (U or E) set; NR its negation: Z or not (U or E),
			// at bit 0
			const TempGpReg t(m_block);
			const TempGpReg u(m_block);
			m_asm.mov(t.get32(), s);
			m_asm.shr(t.get32(), 4);
			m_asm.mov(u.get32(), s);
			m_asm.shr(u.get32(), 5);
			m_asm.or_(t.get32(), u.get32());
			m_asm.xor_(t.get32(), 1);
			m_asm.mov(u.get32(), s);
			m_asm.shr(u.get32(), 2);
			m_asm.or_(t.get32(), u.get32());
			m_asm.test(t.get32(), 1);
			return holdsWhenZero;
		}
		}
	}

	// ---- lazy condition codes ------------------------------------------------

	void JitOps::ccr_dirty(const JitReg64& value, uint32_t mask)
	{
		m_ccrWritten |= mask;
		// Pending bits the new result does not cover belong to the old one.
		updateDirtyCCR(m_regAccess.ccrDirty() & ~mask);
		if (!m_noLazyCcrSave)
		{
			// A save nothing has read is dead once this one, which runs whenever
			// it did, overwrites it.
			asmjit::BaseNode*& unread = m_regAccess.unreadCcrSave();
			if (unread && !m_block.inConditional())
				m_asm.removeNode(unread);
			m_block.stack().setUsed(x86::xmm0);
			m_asm.movq(x86::xmm0, r64(value));
			unread = m_asm.cursor();
		}
		m_regAccess.ccrDirty() |= mask;
	}

	void JitOps::updateDirtyCCR()
	{
		if (m_regAccess.ccrDirty() == 0)
			return;
		updateDirtyCCR(m_regAccess.ccrDirty());
	}

	void JitOps::updateDirtyCCR(uint32_t mask)
	{
		const uint32_t m = mask & m_regAccess.ccrDirty();
		if (!m)
			return;

		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const TempGpReg t(m_block);
		const TempGpReg u(m_block);
		m_regAccess.unreadCcrSave() = nullptr;
		m_regAccess.ccrDirty() &= ~m;
		makeCcrBits(m, r32(srRef.get()), t.get(), u.get());
	}

	void JitOps::makeCcrBits(uint32_t m, const JitReg32& sr, const JitReg64& t, const JitReg64& u)
	{
		m_asm.movq(t, x86::xmm0);
		m_asm.and_(sr, ~m & 0xFFFFFF);

		// sr |= (condition ? 1 : 0) << bit
		auto orCondition = [&](x86::CondCode cc, uint32_t bit)
		{
			m_asm.set(cc, r8(u));
			m_asm.movzx(r32(u), r8(u));
			if (bit)
				m_asm.shl(r32(u), bit);
			m_asm.or_(sr, r32(u));
		};

		if (m & V)
		{
			// The bits below the accumulator's LSB were not all zero; L with V.
			m_asm.test(r32(t), 0xFF);
			m_asm.set(x86::CondCode::kNZ, r8(u));
			m_asm.movzx(r32(u), r8(u));
			m_asm.neg(r32(u));
			m_asm.and_(r32(u), V | L);
			m_asm.or_(sr, r32(u));
			m_asm.and_(t, -256);
		}
		if (m & Z)
		{
			m_asm.test(t, t);
			orCondition(x86::CondCode::kZ, 2);
		}
		if (m & N)
		{
			m_asm.mov(u, t);
			m_asm.shr(u, 63);
			m_asm.shl(r32(u), 3);
			m_asm.or_(sr, r32(u));
		}

		// E: the bits from the scaling position up to the sign are not all
		// equal; U: the two bits at the scaling position are equal. No scaling:
		// host bits 63..55 and 55/54; scale down (S0) one up, scale up (S1) one
		// down; both set counts as no scaling.
		if (m & (E | U))
		{
			const JitDspMode* mode = m_block.getMode();
			if (mode)
			{
				const int s0 = mode->testSrBit(SR_S0) ? 1 : 0;
				const int s1 = mode->testSrBit(SR_S1) ? 1 : 0;
				if (m & E)
				{
					m_asm.mov(u, t);
					m_asm.sar(u, 55 + s0 - s1);
					m_asm.add(r32(u), 1);
					m_asm.cmp(r32(u), 1);
					orCondition(x86::CondCode::kA, 5);
				}
				if (m & U)
				{
					m_asm.ror(u, t, static_cast<uint32_t>(54 + s0 - s1));
					m_asm.test(r32(u), 3);
					orCondition(x86::CondCode::kP, 4);
				}
			}
			else
			{
				// The scaling bits from SR at run time: cl = 55 + S0 - S1.
				const ReservedRcx rcx(m_block);
				m_asm.mov(x86::ecx, sr);
				m_asm.shr(x86::ecx, SR_S0);
				m_asm.and_(x86::ecx, 1);
				m_asm.mov(r32(u), sr);
				m_asm.shr(r32(u), SR_S1);
				m_asm.and_(r32(u), 1);
				m_asm.sub(x86::ecx, r32(u));
				m_asm.add(x86::ecx, 55);
				if (m & E)
				{
					m_asm.mov(u, t);
					m_asm.sar(u, x86::cl);
					m_asm.add(r32(u), 1);
					m_asm.cmp(r32(u), 1);
					orCondition(x86::CondCode::kA, 5);
				}
				if (m & U)
				{
					m_asm.sub(x86::ecx, 1);
					m_asm.mov(u, t);
					m_asm.shr(u, x86::cl);
					m_asm.test(r32(u), 3);
					orCondition(x86::CondCode::kP, 4);
				}
			}
		}
	}

	// ---- eager updates -------------------------------------------------------

	// A bit nothing after the instruction can see is not formed: the next
	// instruction that can see it is preceded by one that overwrites it. The
	// bookkeeping still counts it written and drops it from the pending bits.
	void JitOps::ccr_set(uint32_t mask)
	{
		m_ccrWritten |= mask;
		m_regAccess.ccrDirty() &= ~mask;
		if (!(mask & m_ccrLive))
			return;
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		m_asm.or_(r32(sr.get()), mask & m_ccrLive);
	}

	void JitOps::ccr_clear(uint32_t mask)
	{
		m_ccrWritten |= mask;
		m_regAccess.ccrDirty() &= ~mask;
		if (!(mask & m_ccrLive))
			return;
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		m_asm.and_(r32(sr.get()), ~(mask & m_ccrLive) & 0xFFFFFF);
	}

	void JitOps::ccrClearBegin(uint32_t mask)
	{
		m_regAccess.ccrDirty() &= ~mask;
		m_ccrClearFirst = false;
		if (!(mask & m_ccrLive))
			return;
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		m_asm.and_(r32(sr.get()), ~(mask & m_ccrLive) & 0xFFFFFF);
	}

	void JitOps::ccr_update_ifCond(uint32_t bit, x86::CondCode cc)
	{
		const uint32_t mask = 1u << bit;
		m_ccrWritten |= mask;
		m_regAccess.ccrDirty() &= ~mask;
		if (!(mask & m_ccrLive))
			return;
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		if (bit == 0 && cc == x86::CondCode::kC && !m_ccrClearFirst)
		{
			m_asm.adc(sr, 0);
			return;
		}
		const TempGpReg t(m_block);
		m_asm.set(cc, r8(t.get()));
		m_asm.movzx(t.get32(), r8(t.get()));
		if (m_ccrClearFirst && bit != 6 && bit != 7)
			m_asm.and_(sr, ~mask & 0xFFFFFF);
		if (bit)
			m_asm.shl(t.get32(), bit);
		m_asm.or_(sr, t.get32());
	}

	// V is formed with L, which collects it: the test stays when V itself is
	// not seen, only its clear goes.
	void JitOps::ccr_v_update(const JitReg64& byte)
	{
		m_ccrWritten |= V | L;
		m_regAccess.ccrDirty() &= ~V;
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		if (m_ccrClearFirst && (m_ccrLive & V))
			m_asm.and_(sr, ~V & 0xFFFFFF);
		m_asm.neg(r32(byte));
		m_asm.and_(r32(byte), V | L);
		m_asm.or_(sr, r32(byte));
	}

	void JitOps::ccr_c_update_vl_ifOverflow(const JitReg64& srReg)
	{
		m_ccrWritten |= C | V | L;
		m_regAccess.ccrDirty() &= ~(C | V);
		const bool formC = (m_ccrLive & C) != 0;
		const JitReg32 sr = r32(srReg);
		const asmjit::Label overflow = m_asm.newLabel();
		const asmjit::Label back = m_asm.newLabel();
		m_asm.jo(overflow);
		if (formC)
			m_asm.adc(sr, 0);
		m_asm.bind(back);

		// The rare case behind the block.
		JitEmitter& a = m_asm;
		m_block.addDeferred([&a, sr, overflow, back, formC]
		{
			a.bind(overflow);
			if (formC)
				a.adc(sr, 0);
			a.or_(sr, V | L);
			a.jmp(back);
		});
	}

	void JitOps::ccr_v_saturationRule(const JitReg64& result)
	{
		const JitDspMode* mode = m_block.getMode();
		if (mode && !mode->testSrBit(SR_SM))
			return;

		m_ccrWritten |= V | L;
		m_regAccess.ccrDirty() &= ~V;
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		const TempGpReg t(m_block);
		const TempGpReg u(m_block);
		const asmjit::Label skip = m_asm.newLabel();
		if (!mode)
		{
			m_asm.bt(sr, SR_SM);
			m_asm.jnc(skip);
		}
		if (m_ccrClearFirst && (m_ccrLive & V))
			m_asm.and_(sr, ~V & 0xFFFFFF);
		// Host bits 55 and 56 both equal to the sign (host bit 63).
		m_asm.mov(t.get(), r64(result));
		m_asm.sar(t.get(), 55);
		m_asm.mov(u.get(), r64(result));
		m_asm.sar(u.get(), 63);
		m_asm.xor_(t.get32(), u.get32());
		m_asm.test(t.get32(), 3);
		m_asm.set(x86::CondCode::kNZ, r8(t.get()));
		m_asm.movzx(t.get32(), r8(t.get()));
		m_asm.neg(t.get32());
		m_asm.and_(t.get32(), V | L);
		m_asm.or_(sr, t.get32());
		m_asm.bind(skip);
	}

	void JitOps::ccr_getBitValue(const JitReg64& dst, uint32_t bit)
	{
		if (bit < 8)
		{
			updateDirtyCCR(1u << bit);
			m_ccrRead |= 1u << bit;
		}
		const DspRegRef sr(m_block, DspRegSlot::SR, true, false);
		m_asm.mov(r32(dst), r32(sr.get()));
		if (bit)
			m_asm.shr(r32(dst), bit);
		m_asm.and_(r32(dst), 1);
	}

	// ---- IFcc ------------------------------------------------------------------

	namespace
	{
		RegisterMask srBits()
		{
			return registerMask(RegisterId::EMR) | registerMask(RegisterId::MR) | registerMask(RegisterId::CCR) | registerMask(RegisterId::SR);
		}
	}

	void JitOps::op_Ifcc(TWord op) { ifcc(op, false); }
	void JitOps::op_Ifcc_U(TWord op) { ifcc(op, true); }

	void JitOps::ifcc(TWord op, bool updateCcr)
	{
		const OpcodeRow* aluRow = nullptr;
		m_opcodes.findParallel(op, aluRow);
		if (!aluRow)
			return;
		const Instruction aluId = aluRow->id;

		// Every register the operation touches keeps its host register on both
		// paths: mapped and locked before the condition.
		RegisterUsage usage = getRegistersReadWritten(aluId, op);
		usage.read &= ~srBits();
		usage.written &= ~srBits();
		DspRegPool& pool = m_block.dspRegPool();
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		const std::vector<DspRegSlot> locked = pool.lockRegs(usage.read | usage.written, usage.written);

		const uint32_t cc = (op >> 8) & 15;
		auto body = [&]
		{
			m_instruction = aluId;
			m_registersRead = usage.read;
			m_registersWritten = usage.written;
			pool.setIsParallelOp(false, 0);
			if (updateCcr)
			{
				dispatch(aluId, op);
				return;
			}
			// The CCR as it was before the operation comes back afterwards, and
			// the saved result still belongs to the pending bits.
			const TempXmmReg saved(m_block);
			m_asm.movd(saved.get(), r32(sr.get()));
			const uint32_t dirty = m_regAccess.ccrDirty();
			m_noLazyCcrSave = true;
			dispatch(aluId, op);
			m_noLazyCcrSave = false;
			m_regAccess.ccrDirty() = dirty;
			const TempGpReg t(m_block);
			m_asm.movd(t.get32(), saved.get());
			m_asm.mov(r8(sr.get()), r8(t.get()));
		};
		// The operation writes the CCR only when the condition holds (and IFcc
		// puts it back), so the instruction overwrites no bit for certain.
		const uint32_t written = m_ccrWritten;
		If(m_block, m_runtimeData,
		   [&](const asmjit::Label& skip)
		   {
			   const x86::CondCode c = decode_cccc(cc);
			   m_asm.j(negateCondition(c), skip);
		   },
		   body, [] {}, false, updateCcr, false);
		m_ccrWritten = written;

		pool.unlockRegs(locked);
	}
}
