// Program control: the SR and OMR byte immediates ANDI and ORI, and the
// special instructions, which call the core's own routines natively (DEBUG,
// TRAP, ILLEGAL, WAIT, STOP, RESET and the instruction-cache ones) or, for an
// undefined word, log at compile time and become nothing. No host
// breakpoint is ever placed in generated code: the core's routines break
// into a debugger only when one is attached.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitThunks.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"

#include <stdexcept>

namespace dsp56k
{
	// ---- ANDI, ORI ------------------------------------------------------------------

	void JitOps::andOrImmediate(TWord op, bool orOperation)
	{
		const uint32_t ee = op & 3;
		const uint32_t imm = (op >> 8) & 0xFF;
		DspValue v(m_block);
		decode_EE_read(v, ee);
		v.toTemp();
		if (orOperation)
			m_asm.or_(v.get32(), imm);
		else
			m_asm.and_(v.get32(), imm);
		decode_EE_write(ee, v);
	}

	void JitOps::op_Andi(TWord op) { andOrImmediate(op, false); }
	void JitOps::op_Ori(TWord op) { andOrImmediate(op, true); }

	// ---- calls into the core ------------------------------------------------------------

	void JitOps::op_Debug(TWord op)
	{
		m_block.dspRegPool().storeDirty();
		callDspFunc(&jitThunks::opDebug, op);
	}

	void JitOps::op_Debugcc(TWord op)
	{
		checkCondition(getFieldValue<Debugcc, Field_CCCC>(op), [&] { callDspFunc(&jitThunks::opDebug, op); }, false);
	}

	void JitOps::op_Trap(TWord op)
	{
		m_block.dspRegPool().storeDirty();
		callDspFunc(&jitThunks::opTrap, op);
	}

	void JitOps::op_Trapcc(TWord op)
	{
		checkCondition(getFieldValue<Trapcc, Field_CCCC>(op), [&] { callDspFunc(&jitThunks::opTrap, op); }, false);
	}

	void JitOps::op_Illegal(TWord op)
	{
		// Undefined words reach this emitter too: they run as nothing.
		if (op != 0x000005)
		{
			LOG("Undefined opcode " << HEX(op) << " at " << HEX(m_pc) << " runs as ILLEGAL");
			return;
		}
		m_block.dspRegPool().storeDirty();
		callDspFunc(&jitThunks::opTrap, op);
	}

	void JitOps::callWithPcInCore(DspFunc func)
	{
		// The routine decides where execution goes on and writes PC itself:
		// the preset address goes to the register block first, and the pool
		// forgets PC so that nothing overwrites the routine's choice.
		m_block.dspRegPool().release(DspRegSlot::PC);
		callDspFunc(func, m_pc);
	}

	void JitOps::op_Stop(TWord) { callWithPcInCore(&jitThunks::stopAt); }
	void JitOps::op_Wait(TWord) { callWithPcInCore(&jitThunks::waitAt); }

	void JitOps::op_Reset(TWord op) { callDspFunc(&jitThunks::opReset, op); }
	void JitOps::op_Pflushun(TWord op) { callDspFunc(&jitThunks::opPflushun, op); }
	void JitOps::op_Pfree(TWord op) { callDspFunc(&jitThunks::opPfree, op); }

	void JitOps::op_Plock(TWord op)
	{
		DspValue address(m_block);
		effectiveAddress(address, getFieldValue<Plock, Field_MMM>(op), getFieldValue<Plock, Field_RRR>(op));
		if (address.isImmediate())
		{
			callDspFunc(&jitThunks::lockCache, address.imm24());
			return;
		}
		if (!address.isRegValid())
			address.toTemp();
		callDspFuncWithRegister(&jitThunks::lockCache, address.view64());
	}
}
