// Interpreter handlers: BSET, BCLR, BCHG and BTST on X/Y memory through an
// effective address or a short absolute address, on the peripheral
// registers (pp and qq forms) and on registers.

#include "dsp/core/interpreter/HandlerSupport.h"

namespace dsp56k
{
	using namespace interp;

	namespace
	{
		// What happens to the addressed bit after its old value has been read. Test is the one
		// operation that writes nothing back.
		enum class BitOp
		{
			Set,
			Clear,
			Change,
			Test,
		};

		constexpr uint32_t CodeSR = 0x39;

		// Common body of all the handlers below. They differ only in how the operand is found, in
		// the operation, and in the instruction id handed to the read; these arguments must agree
		// with the handler's name in the dispatch.
		void bitOperation(DSP& dsp, TWord op, BitOperandKind kind, BitOp what, Instruction inst)
		{
			const uint32_t bit = op & 0x1f;
			// The operand is located once, and the read and the write-back both use that result,
			// so the address is not worked out a second time after the read.
			const BitOperand o = locateBitOperand(dsp, op, kind);
			const TWord word = readBitOperand(dsp, o, inst);
			// The kind has to be checked too, since the same number in the address field of a
			// memory or peripheral operand is not SR.
			const bool isSR = o.kind == BitOperandKind::Register && o.address == CodeSR;

			// A modified SR is written as a whole: the tested bit does not go to C.
			if (!(isSR && what != BitOp::Test))
				setCcr(dsp, SR_C, (word >> bit) & 1);

			// C already holds the bit as it was before the change, because it was taken from the
			// word read above. Changing bit 5 of 0x000020 thus sets C and writes back 0.
			TWord result;
			switch (what)
			{
			case BitOp::Set: result = word | (1u << bit); break;
			case BitOp::Clear: result = word & ~(1u << bit); break;
			case BitOp::Change: result = word ^ (1u << bit); break;
			// BTST ends here, so the operand sees a read but no write. On SR it still puts the
			// tested bit into C, unlike the three modifying operations.
			case BitOp::Test:
			default: return;
			}
			writeBitOperand(dsp, o, result);
		}
	}

	void DSP::op_Bset_ea(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Ea, BitOp::Set, Bset_ea); }
	void DSP::op_Bset_aa(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Absolute, BitOp::Set, Bset_aa); }
	void DSP::op_Bset_pp(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::PP, BitOp::Set, Bset_pp); }
	void DSP::op_Bset_qq(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::QQ, BitOp::Set, Bset_qq); }
	void DSP::op_Bset_D(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Register, BitOp::Set, Bset_D); }

	void DSP::op_Bclr_ea(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Ea, BitOp::Clear, Bclr_ea); }
	void DSP::op_Bclr_aa(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Absolute, BitOp::Clear, Bclr_aa); }
	void DSP::op_Bclr_pp(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::PP, BitOp::Clear, Bclr_pp); }
	void DSP::op_Bclr_qq(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::QQ, BitOp::Clear, Bclr_qq); }
	void DSP::op_Bclr_D(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Register, BitOp::Clear, Bclr_D); }

	void DSP::op_Bchg_ea(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Ea, BitOp::Change, Bchg_ea); }
	void DSP::op_Bchg_aa(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Absolute, BitOp::Change, Bchg_aa); }
	void DSP::op_Bchg_pp(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::PP, BitOp::Change, Bchg_pp); }
	void DSP::op_Bchg_qq(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::QQ, BitOp::Change, Bchg_qq); }
	void DSP::op_Bchg_D(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Register, BitOp::Change, Bchg_D); }

	void DSP::op_Btst_ea(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Ea, BitOp::Test, Btst_ea); }
	void DSP::op_Btst_aa(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Absolute, BitOp::Test, Btst_aa); }
	void DSP::op_Btst_pp(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::PP, BitOp::Test, Btst_pp); }
	void DSP::op_Btst_qq(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::QQ, BitOp::Test, Btst_qq); }
	void DSP::op_Btst_D(DSP& dsp, TWord op) { bitOperation(dsp, op, BitOperandKind::Register, BitOp::Test, Btst_D); }
}
