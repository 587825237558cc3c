// Jumps: control leaves a block only through the PC register. The taken
// path writes the target; the not-taken path leaves the address after the
// block that the block compiler preset. A plain conditional jump is one
// conditional move, no host branch.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"

#include <stdexcept>

namespace dsp56k
{
	using hostRegs::r32;

	void JitOps::jmp(TWord address)
	{
		const DspValue target(m_block, address & 0xFFFFFF, DspValue::Immediate24);
		jmp(target);
	}

	void JitOps::jmp(const DspValue& target) { m_regAccess.setPC(target); }

	void JitOps::eaTarget(DspValue& dst, Instruction id, TWord op)
	{
		const uint32_t mmm = (getFieldValue(id, Field_MMM, op));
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
		const asmjit::x86::CondCode cc = decode_cccc(cccc);
		m_asm.cmov(cc, r32(pc.get()), target.get32());
	}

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
		jumpIfCC(getFieldValue<Jcc_xxx, Field_CCCC>(op), target);
	}

	void JitOps::op_Jcc_ea(TWord op)
	{
		DspValue target(m_block);
		eaTarget(target, Jcc_ea, op);
		jumpIfCC(getFieldValue<Jcc_ea, Field_CCCC>(op), target);
	}
}
