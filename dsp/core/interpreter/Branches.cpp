// Interpreter handlers: relative branches and absolute jumps (plain,
// conditional, through a register or an effective address), subroutine
// calls, the bit-test branches and jumps, and RTS/RTI.
//
// A form with an extension word uses it before its condition or bit is
// tested, and an effective address is computed with its post-update before
// the test, whether or not the branch is taken.

#include "dsp/core/interpreter/HandlerSupport.h"

namespace dsp56k
{
	using namespace interp;

	namespace
	{
		TWord currentAddress(const DSP& dsp) { return dsp.getCurrentInstructionAddress(); }

		// The 9-bit displacement of the xxx forms: bits 9..6 above bits 4..0.
		TWord shortDisplacement(TWord op)
		{
			return static_cast<TWord>(signExtend((((op >> 6) & 0xf) << 5) | (op & 0x1f), 9));
		}

		TWord registerDisplacement(const DSP& dsp, TWord op) { return dsp.regs().r[(op >> 8) & 7]; }

		void jumpTo(DSP& dsp, TWord target) { dsp.regs().pc = target & 0xffffff; }

		// The return address is what PC holds: the word after the instruction.
		void callTo(DSP& dsp, TWord target)
		{
			dsp.pushPcSr(dsp.regs().pc);
			jumpTo(dsp, target);
		}

		void branchIf(DSP& dsp, bool taken, TWord target, bool call)
		{
			if (!taken)
				return;
			if (call)
				callTo(dsp, target);
			else
				jumpTo(dsp, target);
		}

		TWord eaTarget(DSP& dsp, TWord op) { return dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7); }

		// Bit-test branches: relative (BRxxx, BSxxx) or absolute (Jxxx, JSxxx)
		// to the extension word; jump when bit n equals wantSet.
		void bitBranch(DSP& dsp, TWord op, BitOperandKind kind, bool wantSet, bool relative, bool call, Instruction inst)
		{
			const TWord ext = dsp.useExtensionWord();
			const bool set = testBitOperand(dsp, op, kind, inst);
			const TWord target = relative ? relativeTarget(currentAddress(dsp), ext) : ext;
			branchIf(dsp, set == wantSet, target, call);
		}
	}

	// ---- Bcc, BRA, BScc, BSR ---------------------------------------------------

	void DSP::op_Bcc_xxxx(DSP& dsp, TWord op)
	{
		const TWord ext = dsp.useExtensionWord();
		branchIf(dsp, dsp.testCondition(op & 0xf), relativeTarget(currentAddress(dsp), ext), false);
	}

	void DSP::op_Bcc_xxx(DSP& dsp, TWord op)
	{
		branchIf(dsp, dsp.testCondition((op >> 12) & 0xf), relativeTarget(currentAddress(dsp), shortDisplacement(op)), false);
	}

	void DSP::op_Bcc_Rn(DSP& dsp, TWord op)
	{
		branchIf(dsp, dsp.testCondition(op & 0xf), relativeTarget(currentAddress(dsp), registerDisplacement(dsp, op)), false);
	}

	void DSP::op_Bra_xxxx(DSP& dsp, TWord)
	{
		const TWord ext = dsp.useExtensionWord();
		jumpTo(dsp, relativeTarget(currentAddress(dsp), ext));
	}

	void DSP::op_Bra_xxx(DSP& dsp, TWord op) { jumpTo(dsp, relativeTarget(currentAddress(dsp), shortDisplacement(op))); }
	void DSP::op_Bra_Rn(DSP& dsp, TWord op) { jumpTo(dsp, relativeTarget(currentAddress(dsp), registerDisplacement(dsp, op))); }

	void DSP::op_Bscc_xxxx(DSP& dsp, TWord op)
	{
		const TWord ext = dsp.useExtensionWord();
		branchIf(dsp, dsp.testCondition(op & 0xf), relativeTarget(currentAddress(dsp), ext), true);
	}

	void DSP::op_Bscc_xxx(DSP& dsp, TWord op)
	{
		branchIf(dsp, dsp.testCondition((op >> 12) & 0xf), relativeTarget(currentAddress(dsp), shortDisplacement(op)), true);
	}

	void DSP::op_Bscc_Rn(DSP& dsp, TWord op)
	{
		branchIf(dsp, dsp.testCondition(op & 0xf), relativeTarget(currentAddress(dsp), registerDisplacement(dsp, op)), true);
	}

	void DSP::op_Bsr_xxxx(DSP& dsp, TWord)
	{
		const TWord ext = dsp.useExtensionWord();
		callTo(dsp, relativeTarget(currentAddress(dsp), ext));
	}

	void DSP::op_Bsr_xxx(DSP& dsp, TWord op) { callTo(dsp, relativeTarget(currentAddress(dsp), shortDisplacement(op))); }
	void DSP::op_Bsr_Rn(DSP& dsp, TWord op) { callTo(dsp, relativeTarget(currentAddress(dsp), registerDisplacement(dsp, op))); }

	// ---- Jcc, JMP, JScc, JSR ---------------------------------------------------

	void DSP::op_Jcc_xxx(DSP& dsp, TWord op) { branchIf(dsp, dsp.testCondition((op >> 12) & 0xf), op & 0xfff, false); }

	void DSP::op_Jcc_ea(DSP& dsp, TWord op)
	{
		const TWord target = eaTarget(dsp, op);
		branchIf(dsp, dsp.testCondition(op & 0xf), target, false);
	}

	void DSP::op_Jmp_ea(DSP& dsp, TWord op) { jumpTo(dsp, eaTarget(dsp, op)); }
	void DSP::op_Jmp_xxx(DSP& dsp, TWord op) { jumpTo(dsp, op & 0xfff); }

	void DSP::op_Jscc_xxx(DSP& dsp, TWord op) { branchIf(dsp, dsp.testCondition((op >> 12) & 0xf), op & 0xfff, true); }

	void DSP::op_Jscc_ea(DSP& dsp, TWord op)
	{
		const TWord target = eaTarget(dsp, op);
		branchIf(dsp, dsp.testCondition(op & 0xf), target, true);
	}

	void DSP::op_Jsr_ea(DSP& dsp, TWord op) { callTo(dsp, eaTarget(dsp, op)); }
	void DSP::op_Jsr_xxx(DSP& dsp, TWord op) { callTo(dsp, op & 0xfff); }

	// ---- bit-test branches -----------------------------------------------------

#define DSP_BIT_BRANCH(name, kind, wantSet, relative, call) \
	void DSP::op_##name(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::kind, wantSet, relative, call, name); }

	DSP_BIT_BRANCH(Brclr_ea, Ea, false, true, false)
	DSP_BIT_BRANCH(Brclr_aa, Absolute, false, true, false)
	DSP_BIT_BRANCH(Brclr_pp, PP, false, true, false)
	DSP_BIT_BRANCH(Brclr_qq, QQ, false, true, false)
	DSP_BIT_BRANCH(Brclr_S, Register, false, true, false)

	DSP_BIT_BRANCH(Brset_ea, Ea, true, true, false)
	DSP_BIT_BRANCH(Brset_aa, Absolute, true, true, false)
	DSP_BIT_BRANCH(Brset_pp, PP, true, true, false)
	DSP_BIT_BRANCH(Brset_qq, QQ, true, true, false)
	DSP_BIT_BRANCH(Brset_S, Register, true, true, false)

	DSP_BIT_BRANCH(Bsclr_ea, Ea, false, true, true)
	DSP_BIT_BRANCH(Bsclr_aa, Absolute, false, true, true)
	DSP_BIT_BRANCH(Bsclr_pp, PP, false, true, true)
	DSP_BIT_BRANCH(Bsclr_qq, QQ, false, true, true)
	DSP_BIT_BRANCH(Bsclr_S, Register, false, true, true)

	DSP_BIT_BRANCH(Bsset_ea, Ea, true, true, true)
	DSP_BIT_BRANCH(Bsset_aa, Absolute, true, true, true)
	DSP_BIT_BRANCH(Bsset_pp, PP, true, true, true)
	DSP_BIT_BRANCH(Bsset_qq, QQ, true, true, true)
	DSP_BIT_BRANCH(Bsset_S, Register, true, true, true)

	DSP_BIT_BRANCH(Jclr_ea, Ea, false, false, false)
	DSP_BIT_BRANCH(Jclr_aa, Absolute, false, false, false)
	DSP_BIT_BRANCH(Jclr_pp, PP, false, false, false)
	DSP_BIT_BRANCH(Jclr_qq, QQ, false, false, false)
	DSP_BIT_BRANCH(Jclr_S, Register, false, false, false)

	DSP_BIT_BRANCH(Jset_ea, Ea, true, false, false)
	DSP_BIT_BRANCH(Jset_aa, Absolute, true, false, false)
	DSP_BIT_BRANCH(Jset_pp, PP, true, false, false)
	DSP_BIT_BRANCH(Jset_qq, QQ, true, false, false)
	DSP_BIT_BRANCH(Jset_S, Register, true, false, false)

	DSP_BIT_BRANCH(Jsclr_ea, Ea, false, false, true)
	DSP_BIT_BRANCH(Jsclr_aa, Absolute, false, false, true)
	DSP_BIT_BRANCH(Jsclr_pp, PP, false, false, true)
	DSP_BIT_BRANCH(Jsclr_qq, QQ, false, false, true)
	DSP_BIT_BRANCH(Jsclr_S, Register, false, false, true)

	DSP_BIT_BRANCH(Jsset_ea, Ea, true, false, true)
	DSP_BIT_BRANCH(Jsset_aa, Absolute, true, false, true)
	DSP_BIT_BRANCH(Jsset_pp, PP, true, false, true)
	DSP_BIT_BRANCH(Jsset_qq, QQ, true, false, true)
	DSP_BIT_BRANCH(Jsset_S, Register, true, false, true)

#undef DSP_BIT_BRANCH

	// ---- returns ---------------------------------------------------------------

	void DSP::op_Rts(DSP& dsp, TWord)
	{
		jumpTo(dsp, dsp.popSSH());
	}

	void DSP::op_Rti(DSP& dsp, TWord)
	{
		const TWord savedSr = stackSSL(stackEntry(dsp));
		jumpTo(dsp, dsp.popSSH());
		dsp.regs().sr = savedSr;

		// The restored SR is final; an interrupt has just finished.
		DspCoreBlock& block = dsp.coreBlock();
		block.ccrPending = 0;
		block.processingMode = ProcessingMode_FastInterruptDone;
		block.execHook = &DSP::execInterruptDone;
	}
}
