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
		// Displacements count from the branch's own address. PC cannot serve as the base: it
		// already points past the instruction, and during a fast interrupt it holds the
		// interrupted program's address.
		TWord currentAddress(const DSP& dsp) { return dsp.getCurrentInstructionAddress(); }

		// The 9-bit displacement of the xxx forms: bits 9..6 above bits 4..0.
		TWord shortDisplacement(TWord op)
		{
			// Opcode bit 5 is not part of the displacement, so the two fields are joined around
			// it. Fields 1111 and 11110 give $1FE, which is -2: from $000100 the target is
			// $0000FE. The negative value wraps in the unsigned word, and relativeTarget masks the
			// sum back to 24 bits.
			return static_cast<TWord>(signExtend((((op >> 6) & 0xf) << 5) | (op & 0x1f), 9));
		}

		// The whole register is the displacement and is not stepped. Backward branches work
		// through the 24-bit wrap: $FFFFFF added to $000100 gives $0000FF.
		TWord registerDisplacement(const DSP& dsp, TWord op) { return dsp.regs().r[(op >> 8) & 7]; }

		void jumpTo(DSP& dsp, TWord target) { dsp.regs().pc = target & 0xffffff; }

		// The return address is what PC holds: the word after the instruction.
		void callTo(DSP& dsp, TWord target)
		{
			// This has to come before jumpTo, which overwrites PC. In a fast interrupt PC is still
			// the interrupted program's address, so that is what gets pushed;
			// interpretFastInterrupt then sees the changed PC with SP one higher and goes on as a
			// long interrupt.
			dsp.pushPcSr(dsp.regs().pc);
			jumpTo(dsp, target);
		}

		void branchIf(DSP& dsp, bool taken, TWord target, bool call)
		{
			// PC already points past the opcode and any extension word used, so leaving it alone
			// continues with the next instruction. Nothing is pushed.
			if (!taken)
				return;
			if (call)
				callTo(dsp, target);
			else
				jumpTo(dsp, target);
		}

		// The address itself is the target; memory is not read. Mode 3 with linear R2 = $000200
		// jumps to $000200 and leaves R2 at $000201, while mode 7 decrements first and jumps to
		// the new value. Mode 6 takes the extension word for register codes 0 and 4 and yields
		// BadValue for the others.
		TWord eaTarget(DSP& dsp, TWord op) { return dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7); }

		// Bit-test branches: relative (BRxxx, BSxxx) or absolute (Jxxx, JSxxx)
		// to the extension word; jump when bit n equals wantSet.
		void bitBranch(DSP& dsp, TWord op, BitOperandKind kind, bool wantSet, bool relative, bool call, Instruction inst)
		{
			const TWord ext = dsp.useExtensionWord();
			// The operand is read once whatever the outcome, including a peripheral register. inst
			// only reaches a peripheral's read; memory and register operands ignore it.
			const bool set = testBitOperand(dsp, op, kind, inst);
			// At $000200 an extension word of $FFFFFE means $0001FE for the relative forms, but
			// $FFFFFE itself for the absolute ones.
			const TWord target = relative ? relativeTarget(currentAddress(dsp), ext) : ext;
			branchIf(dsp, set == wantSet, target, call);
		}
	}

	// ---- Bcc, BRA, BScc, BSR ---------------------------------------------------

	void DSP::op_Bcc_xxxx(DSP& dsp, TWord op)
	{
		// Fetched even if the condition fails, otherwise PC would stay on the displacement word
		// and run it as an opcode.
		const TWord ext = dsp.useExtensionWord();
		branchIf(dsp, dsp.testCondition(op & 0xf), relativeTarget(currentAddress(dsp), ext), false);
	}

	void DSP::op_Bcc_xxx(DSP& dsp, TWord op)
	{
		// The condition sits in bits 15..12 here because the low bits carry the displacement; the
		// long and register forms keep it in bits 3..0.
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
		// Using the extension word first also fixes the return address: in ordinary execution a
		// BScc at $000100 pushes $000102, not the address of its displacement.
		const TWord ext = dsp.useExtensionWord();
		branchIf(dsp, dsp.testCondition(op & 0xf), relativeTarget(currentAddress(dsp), ext), true);
	}

	void DSP::op_Bscc_xxx(DSP& dsp, TWord op)
	{
		// With no extension word, a taken call at $000100 pushes $000101 in ordinary execution.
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
		// The post-update of Rn and the use of an extension word must happen even when the jump is
		// not taken.
		const TWord target = eaTarget(dsp, op);
		branchIf(dsp, dsp.testCondition(op & 0xf), target, false);
	}

	void DSP::op_Jmp_ea(DSP& dsp, TWord op) { jumpTo(dsp, eaTarget(dsp, op)); }
	// The 12-bit address is zero-extended, so this form reaches $000000..$000FFF only.
	void DSP::op_Jmp_xxx(DSP& dsp, TWord op) { jumpTo(dsp, op & 0xfff); }

	// Condition and address share the low 16 bits: $A123 there means condition 10 (EQ) and target
	// $000123.
	void DSP::op_Jscc_xxx(DSP& dsp, TWord op) { branchIf(dsp, dsp.testCondition((op >> 12) & 0xf), op & 0xfff, true); }

	void DSP::op_Jscc_ea(DSP& dsp, TWord op)
	{
		const TWord target = eaTarget(dsp, op);
		branchIf(dsp, dsp.testCondition(op & 0xf), target, true);
	}

	// The argument is evaluated before callTo reads PC, so an extension word used by the address
	// is already skipped in the pushed return address.
	void DSP::op_Jsr_ea(DSP& dsp, TWord op) { callTo(dsp, eaTarget(dsp, op)); }
	void DSP::op_Jsr_xxx(DSP& dsp, TWord op) { callTo(dsp, op & 0xfff); }

	// ---- bit-test branches -----------------------------------------------------

	void DSP::op_Brclr_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, false, true, false, Brclr_ea); }
	// The three flags are wantSet, relative and call. The aa field is a memory address from 0 to
	// 63.
	void DSP::op_Brclr_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, false, true, false, Brclr_aa); }
	// The six-bit field is an offset: 5 selects $FFFFC5 here and $FFFF85 in the qq form.
	void DSP::op_Brclr_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, false, true, false, Brclr_pp); }
	void DSP::op_Brclr_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, false, true, false, Brclr_qq); }
	void DSP::op_Brclr_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, false, true, false, Brclr_S); }

	void DSP::op_Brset_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, true, true, false, Brset_ea); }
	void DSP::op_Brset_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, true, true, false, Brset_aa); }
	void DSP::op_Brset_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, true, true, false, Brset_pp); }
	void DSP::op_Brset_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, true, true, false, Brset_qq); }
	void DSP::op_Brset_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, true, true, false, Brset_S); }

	// With call set, a taken branch pushes PC and SR, and PC is already past the extension word.
	void DSP::op_Bsclr_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, false, true, true, Bsclr_ea); }
	void DSP::op_Bsclr_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, false, true, true, Bsclr_aa); }
	void DSP::op_Bsclr_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, false, true, true, Bsclr_pp); }
	void DSP::op_Bsclr_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, false, true, true, Bsclr_qq); }
	void DSP::op_Bsclr_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, false, true, true, Bsclr_S); }

	void DSP::op_Bsset_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, true, true, true, Bsset_ea); }
	void DSP::op_Bsset_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, true, true, true, Bsset_aa); }
	void DSP::op_Bsset_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, true, true, true, Bsset_pp); }
	void DSP::op_Bsset_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, true, true, true, Bsset_qq); }
	void DSP::op_Bsset_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, true, true, true, Bsset_S); }

	// With relative false, the extension word is the target as it stands.
	void DSP::op_Jclr_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, false, false, false, Jclr_ea); }
	void DSP::op_Jclr_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, false, false, false, Jclr_aa); }
	void DSP::op_Jclr_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, false, false, false, Jclr_pp); }
	void DSP::op_Jclr_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, false, false, false, Jclr_qq); }
	void DSP::op_Jclr_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, false, false, false, Jclr_S); }

	void DSP::op_Jset_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, true, false, false, Jset_ea); }
	void DSP::op_Jset_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, true, false, false, Jset_aa); }
	void DSP::op_Jset_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, true, false, false, Jset_pp); }
	void DSP::op_Jset_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, true, false, false, Jset_qq); }
	void DSP::op_Jset_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, true, false, false, Jset_S); }

	void DSP::op_Jsclr_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, false, false, true, Jsclr_ea); }
	void DSP::op_Jsclr_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, false, false, true, Jsclr_aa); }
	void DSP::op_Jsclr_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, false, false, true, Jsclr_pp); }
	void DSP::op_Jsclr_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, false, false, true, Jsclr_qq); }
	void DSP::op_Jsclr_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, false, false, true, Jsclr_S); }

	void DSP::op_Jsset_ea(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Ea, true, false, true, Jsset_ea); }
	void DSP::op_Jsset_aa(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Absolute, true, false, true, Jsset_aa); }
	void DSP::op_Jsset_pp(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::PP, true, false, true, Jsset_pp); }
	void DSP::op_Jsset_qq(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::QQ, true, false, true, Jsset_qq); }
	void DSP::op_Jsset_S(DSP& dsp, TWord op) { bitBranch(dsp, op, BitOperandKind::Register, true, false, true, Jsset_S); }

	// ---- returns ---------------------------------------------------------------

	void DSP::op_Rts(DSP& dsp, TWord)
	{
		// The SR saved beside the return address is not loaded, so the flags left by the
		// subroutine reach the caller.
		jumpTo(dsp, dsp.popSSH());
	}

	void DSP::op_Rti(DSP& dsp, TWord)
	{
		// Read before popSSH, which moves SP off this entry.
		const TWord savedSr = stackSSL(stackEntry(dsp));
		jumpTo(dsp, dsp.popSSH());
		// Replaces the whole SR, bringing back the scaling, sixteen-bit and loop bits that entry
		// to a long interrupt clears.
		dsp.regs().sr = savedSr;

		// The restored SR is final; an interrupt has just finished.
		DspCoreBlock& block = dsp.coreBlock();
		// Left pending, N, U and E would later be derived from a result of the handler and
		// overwrite the restored bits.
		block.ccrPending = 0;
		block.processingMode = ProcessingMode_FastInterruptDone;
		// Set together with the mode, and without checking which mode was active, so any RTI takes
		// this path.
		block.execHook = &DSP::execInterruptDone;
	}
}
