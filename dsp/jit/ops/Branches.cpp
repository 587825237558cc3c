// Branches, jumps and subroutine calls: control leaves a block only through
// the PC register. The taken path writes the target; the not-taken path
// leaves the address after the block that the block compiler preset. A plain
// conditional jump is one conditional move, no host branch; the subroutine
// and bit-test forms run their taken path under a host branch. Targets the
// instruction fixes are worked out here at compile time; only Rn and
// register-mode ea targets are formed at run time. RTS and RTI live here too,
// as in the interpreter's file.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitIf.h"
#include "dsp/jit/JitMem.h"

#include "dsp/core/Dsp.h"

#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;

	namespace
	{
		constexpr TWord PeripheralPP = 0xFFFFC0;
		constexpr TWord PeripheralQQ = 0xFFFF80;

		// The 9-bit displacement of the xxx forms: bits 9..6 above bits 4..0.
		TWord shortDisplacement(TWord op)
		{
			return static_cast<TWord>(signExtend((((op >> 6) & 0xF) << 5) | (op & 0x1F), 9));
		}

		TWord relative(TWord pc, TWord displacement) { return (pc + displacement) & 0xFFFFFF; }

		// Mask that clears S0, S1, LF, FV and SA: the SR of a long interrupt.
		constexpr uint32_t LongInterruptSrMask = ~((1u << SR_S0) | (1u << SR_S1) | SR_LF_MASK | SR_FV_MASK | SR_SA_MASK);
		static_assert(LongInterruptSrMask == 0xFFFC73FF);
	}

	void JitOps::jmp(TWord address)
	{
		const DspValue target(m_block, address & 0xFFFFFF, DspValue::Immediate24);
		jmp(target);
	}

	void JitOps::jmp(const DspValue& target) { m_regAccess.setPC(target); }

	void JitOps::jsr(TWord address)
	{
		const DspValue target(m_block, address & 0xFFFFFF, DspValue::Immediate24);
		jsr(target);
	}

	void JitOps::jsr(const DspValue& target)
	{
		// The push first: it may read the PC register's old value.
		pushReturnAddressAndSR(true);
		jmp(target);

		if (m_fastInterruptMode == 0)
			return;

		// A subroutine call inside a fast interrupt makes it a long one, as the
		// core's interrupt service does for interpreted vector code.
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		const asmjit::Label skip = m_asm.newLabel();
		if (m_fastInterruptMode == 1)
		{
			const ReservedRax rax(m_block);
			loadInterruptState(x86::rax);
			m_asm.cmp(x86::eax, ProcessingMode_FastInterrupt);
			m_asm.jne(skip);
		}
		m_asm.and_(r32(sr.get()), LongInterruptSrMask);
		setInterruptState(ProcessingMode_LongInterrupt);
		m_asm.bind(skip);
	}

	void JitOps::checkCondition(uint32_t cccc, const std::function<void()>& body, bool updateDirtyCcrFirst)
	{
		If(m_block, m_runtimeData,
		   [&](const asmjit::Label& skip)
		   {
			   const x86::CondCode cc = decode_cccc(cccc);
			   m_asm.j(negateCondition(cc), skip);
		   },
		   body, [] {}, false, updateDirtyCcrFirst, true);
	}

	void JitOps::eaTarget(DspValue& dst, Instruction id, TWord op)
	{
		const uint32_t mmm = getFieldValue(id, Field_MMM, op);
		if (mmm != 6)
		{
			// A register target: the address with its update of Rn, copied so
			// that the jump owns it.
			DspValue ea(m_block, true);
			effectiveAddress(ea, mmm, getFieldValue(id, Field_RRR, op));
			dst.allocate(DspValue::Temp24);
			ea.copyTo(dst.reg());
			return;
		}
		dst.setImmediate(getOpWordB() & 0xFFFFFF, DspValue::Immediate24);
	}

	void JitOps::jumpIfCC(uint32_t cccc, DspValue& target)
	{
		const DspRegRef pc(m_block, DspRegSlot::PC, true, true);
		if (!target.isRegValid())
			target.toTemp();
		const x86::CondCode cc = decode_cccc(cccc);
		m_asm.cmov(cc, r32(pc.get()), target.get32());
	}

	// ---- templates by instruction id -----------------------------------------------

	template <Instruction Inst, bool Subroutine>
	void JitOps::braIfCC(TWord op, DspValue& displacement)
	{
		const uint32_t cccc = getFieldValue<Inst, Field_CCCC>(op);
		// The target: the instruction address plus an immediate displacement at
		// compile time, plus a copy of Rn at run time.
		if (displacement.isImmediate())
			displacement.setImmediate(relative(m_pc, displacement.imm24()), DspValue::Immediate24);
		else
		{
			m_asm.add(displacement.get32(), m_pc);
			m_asm.and_(displacement.get32(), 0xFFFFFF);
		}

		if (!Subroutine)
		{
			jumpIfCC(cccc, displacement);
			return;
		}
		const DspRegRef pc(m_block, DspRegSlot::PC, true, true);
		checkCondition(cccc, [&] { jsr(displacement); }, true);
	}

	template <Instruction Inst, bool Subroutine>
	void JitOps::jumpIfCC(TWord op, DspValue& target)
	{
		const uint32_t cccc = getFieldValue<Inst, Field_CCCC>(op);
		if (!Subroutine)
		{
			jumpIfCC(cccc, target);
			return;
		}
		const DspRegRef pc(m_block, DspRegSlot::PC, true, true);
		checkCondition(cccc, [&] { jsr(target); }, true);
	}

	namespace
	{
		enum class BitOperandForm { Ea, Aa, Pp, Qq, Register };

		// Every bit-test family lists its forms ea, aa, pp, qq, S in that order.
		// (The peripheral reads are tagged with the instruction itself, not with
		// the family whose field layout it shares.)
		BitOperandForm bitOperandForm(Instruction inst)
		{
			Instruction base = InstructionNone;
			for (const Instruction ea : {Brclr_ea, Brset_ea, Bsclr_ea, Bsset_ea, Jclr_ea, Jsclr_ea, Jset_ea, Jsset_ea})
			{
				if (inst >= ea && inst <= ea + 4)
					base = ea;
			}
			if (base == InstructionNone)
				throw std::runtime_error("not a bit-test branch");
			return static_cast<BitOperandForm>(inst - base);
		}
	}

	void JitOps::readBitTestOperand(DspValue& dst, Instruction inst, TWord op)
	{
		const EMemArea area = getFieldValue(inst, Field_S, op) ? MemArea_Y : MemArea_X;
		const Jitmem& mem = m_block.mem();

		switch (bitOperandForm(inst))
		{
		case BitOperandForm::Aa: mem.readDspMemory(dst, area, getFieldValue(inst, Field_aaaaaa, op)); break;
		case BitOperandForm::Pp: mem.readPeriph(dst, area, PeripheralPP + getFieldValue(inst, Field_pppppp, op), m_instruction); break;
		case BitOperandForm::Qq: mem.readPeriph(dst, area, PeripheralQQ + getFieldValue(inst, Field_qqqqqq, op), m_instruction); break;
		default: throw std::runtime_error("no emitter for a bit test through an effective address");
		}
		if (!dst.isRegValid())
			dst.toTemp();
	}

	void JitOps::bitTestJump(const DspValue& value, uint32_t bit, bool bitSet, const asmjit::Label& skip)
	{
		// Operands are 24-bit words: bits 24 to 31 read as clear.
		if (bit < 24)
			m_asm.test(value.view32(), 1u << bit);
		else
			m_asm.test(value.view32(), 0);
		if (bitSet)
			m_asm.jz(skip);
		else
			m_asm.jnz(skip);
	}

	void JitOps::bitTestBranch(Instruction inst, TWord op, bool registerForm, bool subroutine, bool bitSet, bool relativeTarget)
	{
		const TWord ext = getOpWordB() & 0xFFFFFF;
		const TWord target = relativeTarget ? relative(m_pc, ext) : ext;
		const uint32_t bit = getFieldValue(inst, Field_bbbbb, op);

		// A register operand is read once, whatever the outcome.
		DspValue value(m_block);
		if (registerForm)
		{
			decode_dddddd_read(value, getFieldValue(inst, Field_DDDDDD, op));
			if (!value.isRegValid())
				value.toTemp();
		}

		const DspRegRef pc(m_block, DspRegSlot::PC, true, true);

		// A memory form that calls its own address jumps without pushing: the
		// polling loop it forms would otherwise fill the stack.
		const bool push = subroutine && (registerForm || relativeTarget || target != m_pc);

		If(m_block, m_runtimeData,
		   [&](const asmjit::Label& skip)
		   {
			   if (!registerForm)
			   {
				   readBitTestOperand(value, inst, op);
				   m_block.dspRegPool().releaseAll();
			   }
			   bitTestJump(value, bit, bitSet, skip);
		   },
		   [&]
		   {
			   if (push)
				   jsr(target);
			   else
				   jmp(target);
		   },
		   [] {}, false, subroutine, true);
	}

	template <Instruction Inst, bool Subroutine, bool BitSet>
	void JitOps::braIfBitTestMem(TWord op) { bitTestBranch(Inst, op, false, Subroutine, BitSet, true); }

	template <Instruction Inst, bool Subroutine, bool BitSet>
	void JitOps::braIfBitTestDDDDDD(TWord op) { bitTestBranch(Inst, op, true, Subroutine, BitSet, true); }

	template <Instruction Inst, bool Subroutine, bool BitSet>
	void JitOps::jumpIfBitTestMem(TWord op) { bitTestBranch(Inst, op, false, Subroutine, BitSet, false); }

	template <Instruction Inst, bool Subroutine, bool BitSet>
	void JitOps::jumpIfBitTestDDDDDD(TWord op) { bitTestBranch(Inst, op, true, Subroutine, BitSet, false); }

	// ---- Bcc, BRA, BScc, BSR ----------------------------------------------------

	namespace
	{
		// A copy of Rn (bits 10..8): the target is formed from it at run time.
		void copyOfRn(JitBlock& block, DspValue& dst, TWord op)
		{
			DspValue rn(block);
			block.regAccess().getR(rn, (op >> 8) & 7);
			dst.allocate(DspValue::Temp24);
			rn.copyTo(dst.reg());
		}
	}

	void JitOps::op_Bcc_xxxx(TWord op)
	{
		DspValue d(m_block, getOpWordB() & 0xFFFFFF, DspValue::Immediate24);
		braIfCC<Bcc_xxxx, false>(op, d);
	}

	void JitOps::op_Bcc_xxx(TWord op)
	{
		DspValue d(m_block, shortDisplacement(op) & 0xFFFFFF, DspValue::Immediate24);
		braIfCC<Bcc_xxx, false>(op, d);
	}

	void JitOps::op_Bcc_Rn(TWord op)
	{
		DspValue d(m_block);
		copyOfRn(m_block, d, op);
		braIfCC<Bcc_Rn, false>(op, d);
	}

	void JitOps::op_Bscc_xxxx(TWord op)
	{
		DspValue d(m_block, getOpWordB() & 0xFFFFFF, DspValue::Immediate24);
		braIfCC<Bcc_xxxx, true>(op, d);
	}

	void JitOps::op_Bscc_xxx(TWord op)
	{
		DspValue d(m_block, shortDisplacement(op) & 0xFFFFFF, DspValue::Immediate24);
		braIfCC<Bcc_xxx, true>(op, d);
	}

	void JitOps::op_Bscc_Rn(TWord op)
	{
		DspValue d(m_block);
		copyOfRn(m_block, d, op);
		braIfCC<Bcc_Rn, true>(op, d);
	}

	void JitOps::op_Bra_xxxx(TWord) { jmp(relative(m_pc, getOpWordB())); }
	void JitOps::op_Bra_xxx(TWord op) { jmp(relative(m_pc, shortDisplacement(op))); }

	void JitOps::op_Bra_Rn(TWord op)
	{
		DspValue t(m_block);
		copyOfRn(m_block, t, op);
		m_asm.add(t.get32(), m_pc);
		m_asm.and_(t.get32(), 0xFFFFFF);
		jmp(t);
	}

	void JitOps::op_Bsr_xxxx(TWord) { jsr(relative(m_pc, getOpWordB())); }
	void JitOps::op_Bsr_xxx(TWord op) { jsr(relative(m_pc, shortDisplacement(op))); }

	void JitOps::op_Bsr_Rn(TWord op)
	{
		DspValue t(m_block);
		copyOfRn(m_block, t, op);
		m_asm.add(t.get32(), m_pc);
		m_asm.and_(t.get32(), 0xFFFFFF);
		jsr(t);
	}

	// ---- Jcc, JMP, JScc, JSR -------------------------------------------------------

	void JitOps::op_Jmp_xxx(TWord op) { jmp(getFieldValue<Jmp_xxx, Field_aaaaaaaaaaaa>(op)); }

	void JitOps::op_Jmp_ea(TWord op)
	{
		DspValue target(m_block);
		eaTarget(target, Jmp_ea, op);
		jmp(target);
	}

	void JitOps::op_Jcc_xxx(TWord op)
	{
		DspValue target(m_block, getFieldValue<Jcc_xxx, Field_aaaaaaaaaaaa>(op), DspValue::Immediate24);
		jumpIfCC<Jcc_xxx, false>(op, target);
	}

	void JitOps::op_Jcc_ea(TWord op)
	{
		DspValue target(m_block);
		eaTarget(target, Jcc_ea, op);
		jumpIfCC<Jcc_ea, false>(op, target);
	}

	void JitOps::op_Jscc_xxx(TWord op)
	{
		DspValue target(m_block, getFieldValue<Jscc_xxx, Field_aaaaaaaaaaaa>(op), DspValue::Immediate24);
		jumpIfCC<Jscc_xxx, true>(op, target);
	}

	void JitOps::op_Jscc_ea(TWord op)
	{
		DspValue target(m_block);
		eaTarget(target, Jscc_ea, op);
		jumpIfCC<Jscc_ea, true>(op, target);
	}

	void JitOps::op_Jsr_xxx(TWord op) { jsr(getFieldValue<Jsr_xxx, Field_aaaaaaaaaaaa>(op)); }

	void JitOps::op_Jsr_ea(TWord op)
	{
		DspValue target(m_block);
		eaTarget(target, Jsr_ea, op);
		jsr(target);
	}

	// ---- bit-test branches and jumps ------------------------------------------------
	// The qq forms that branch to themselves are polling loops: the skip is
	// requested ahead of the test (the memory-space bit is not looked at).

	void JitOps::op_Brclr_ea(TWord op) { braIfBitTestMem<Brclr_ea, false, false>(op); }
	void JitOps::op_Brclr_aa(TWord op) { braIfBitTestMem<Brclr_aa, false, false>(op); }
	void JitOps::op_Brclr_pp(TWord op) { braIfBitTestMem<Brclr_pp, false, false>(op); }
	void JitOps::op_Brclr_qq(TWord op)
	{
		if ((m_opB & 0xFFFFFF) == 0)
			emitPollingLoopSkip(PeripheralQQ + getFieldValue<Brclr_qq, Field_qqqqqq>(op), getFieldValue<Brclr_qq, Field_bbbbb>(op), true);
		braIfBitTestMem<Brclr_qq, false, false>(op);
	}
	void JitOps::op_Brclr_S(TWord op) { braIfBitTestDDDDDD<Brclr_S, false, false>(op); }

	void JitOps::op_Brset_ea(TWord op) { braIfBitTestMem<Brset_ea, false, true>(op); }
	void JitOps::op_Brset_aa(TWord op) { braIfBitTestMem<Brset_aa, false, true>(op); }
	void JitOps::op_Brset_pp(TWord op) { braIfBitTestMem<Brset_pp, false, true>(op); }
	void JitOps::op_Brset_qq(TWord op)
	{
		if ((m_opB & 0xFFFFFF) == 0)
			emitPollingLoopSkip(PeripheralQQ + getFieldValue<Brset_qq, Field_qqqqqq>(op), getFieldValue<Brset_qq, Field_bbbbb>(op), false);
		braIfBitTestMem<Brset_qq, false, true>(op);
	}
	void JitOps::op_Brset_S(TWord op) { braIfBitTestDDDDDD<Brset_S, false, true>(op); }

	// BSCLR shares BRCLR's field layout.
	void JitOps::op_Bsclr_ea(TWord op) { braIfBitTestMem<Brclr_ea, true, false>(op); }
	void JitOps::op_Bsclr_aa(TWord op) { braIfBitTestMem<Brclr_aa, true, false>(op); }
	void JitOps::op_Bsclr_pp(TWord op) { braIfBitTestMem<Brclr_pp, true, false>(op); }
	void JitOps::op_Bsclr_qq(TWord op) { braIfBitTestMem<Brclr_qq, true, false>(op); }
	void JitOps::op_Bsclr_S(TWord op) { braIfBitTestDDDDDD<Brclr_S, true, false>(op); }

	void JitOps::op_Bsset_ea(TWord op) { braIfBitTestMem<Bsset_ea, true, true>(op); }
	void JitOps::op_Bsset_aa(TWord op) { braIfBitTestMem<Bsset_aa, true, true>(op); }
	void JitOps::op_Bsset_pp(TWord op) { braIfBitTestMem<Bsset_pp, true, true>(op); }
	void JitOps::op_Bsset_qq(TWord op) { braIfBitTestMem<Bsset_qq, true, true>(op); }
	void JitOps::op_Bsset_S(TWord op) { braIfBitTestDDDDDD<Bsset_S, true, true>(op); }

	void JitOps::op_Jclr_ea(TWord op) { jumpIfBitTestMem<Jclr_ea, false, false>(op); }
	void JitOps::op_Jclr_aa(TWord op) { jumpIfBitTestMem<Jclr_aa, false, false>(op); }
	void JitOps::op_Jclr_pp(TWord op) { jumpIfBitTestMem<Jclr_pp, false, false>(op); }
	void JitOps::op_Jclr_qq(TWord op)
	{
		if ((m_opB & 0xFFFFFF) == m_pc)
			emitPollingLoopSkip(PeripheralQQ + getFieldValue<Jclr_qq, Field_qqqqqq>(op), getFieldValue<Jclr_qq, Field_bbbbb>(op), true);
		jumpIfBitTestMem<Jclr_qq, false, false>(op);
	}
	void JitOps::op_Jclr_S(TWord op) { jumpIfBitTestDDDDDD<Jclr_S, false, false>(op); }

	void JitOps::op_Jset_ea(TWord op) { jumpIfBitTestMem<Jset_ea, false, true>(op); }
	void JitOps::op_Jset_aa(TWord op) { jumpIfBitTestMem<Jset_aa, false, true>(op); }
	void JitOps::op_Jset_pp(TWord op) { jumpIfBitTestMem<Jset_pp, false, true>(op); }
	void JitOps::op_Jset_qq(TWord op)
	{
		if ((m_opB & 0xFFFFFF) == m_pc)
			emitPollingLoopSkip(PeripheralQQ + getFieldValue<Jset_qq, Field_qqqqqq>(op), getFieldValue<Jset_qq, Field_bbbbb>(op), false);
		jumpIfBitTestMem<Jset_qq, false, true>(op);
	}
	void JitOps::op_Jset_S(TWord op) { jumpIfBitTestDDDDDD<Jset_S, false, true>(op); }

	void JitOps::op_Jsclr_ea(TWord op) { jumpIfBitTestMem<Jsclr_ea, true, false>(op); }
	void JitOps::op_Jsclr_aa(TWord op) { jumpIfBitTestMem<Jsclr_aa, true, false>(op); }
	void JitOps::op_Jsclr_pp(TWord op) { jumpIfBitTestMem<Jsclr_pp, true, false>(op); }
	void JitOps::op_Jsclr_qq(TWord op) { jumpIfBitTestMem<Jsclr_qq, true, false>(op); }
	void JitOps::op_Jsclr_S(TWord op) { jumpIfBitTestDDDDDD<Jsclr_S, true, false>(op); }

	void JitOps::op_Jsset_ea(TWord op) { jumpIfBitTestMem<Jsset_ea, true, true>(op); }
	void JitOps::op_Jsset_aa(TWord op) { jumpIfBitTestMem<Jsset_aa, true, true>(op); }
	void JitOps::op_Jsset_pp(TWord op) { jumpIfBitTestMem<Jsset_pp, true, true>(op); }
	void JitOps::op_Jsset_qq(TWord op) { jumpIfBitTestMem<Jsset_qq, true, true>(op); }
	void JitOps::op_Jsset_S(TWord op) { jumpIfBitTestDDDDDD<Jsset_S, true, true>(op); }

	// ---- returns ------------------------------------------------------------------

	void JitOps::op_Rts(TWord) { popReturnAddress(); }

	void JitOps::op_Rti(TWord)
	{
		popReturnAddressAndSR();
		setInterruptState(ProcessingMode_FastInterruptDone);
	}
}
