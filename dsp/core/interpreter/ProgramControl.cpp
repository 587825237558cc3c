// Interpreter handlers: the status and mode register immediates ANDI and
// ORI, and the special instructions DEBUGcc, TRAPcc, ILLEGAL, STOP and the
// instruction-cache instructions. DEBUG, TRAP, WAIT, RESET, PFREE and
// PFLUSHUN are the core's own (generated code calls them natively); the
// hardware loops live with their runners in Loops.cpp.
//
// None of the special instructions ends the process: DEBUG, TRAP and ILLEGAL
// break into a debugger only when one is attached, and STOP keeps the core on
// the instruction and stops its clock: from then on DSP::exec runs nothing
// until the core is reset (the board has no IRQA or debug request to wake it).

#include "dsp/core/interpreter/HandlerSupport.h"

#include "dsp/core/Log.h"

#include <cstdio>

namespace dsp56k
{
	using namespace interp;

	namespace
	{
		TWord currentAddress(const DSP& dsp) { return dsp.getCurrentInstructionAddress(); }

		void applyImmediate(DSP& dsp, TWord op, bool orOperation)
		{
			const TWord imm = (op >> 8) & 0xff;
			DspRegs& r = dsp.regs();
			const uint32_t ee = op & 3;

			// The deferred E and U depend on the scaling mode that was in force
			// when their result was made: an MR write that changes S1/S0 must not
			// let them be formed later under the new one.
			if (ee < 2)
				dsp.updatePendingCCR();

			uint32_t& reg = ee < 2 ? r.sr : r.omr;
			const uint32_t shift = (ee == 0 || ee == 3) ? 8 : 0;
			const uint32_t mask = 0xffu << shift;
			const uint32_t byte = (reg >> shift) & 0xff;
			const uint32_t result = orOperation ? (byte | imm) : (byte & imm);
			reg = (reg & ~mask) | (result << shift);
		}
	}

	// ---- ANDI, ORI ---------------------------------------------------------------

	void DSP::op_Andi(DSP& dsp, TWord op) { applyImmediate(dsp, op, false); }
	void DSP::op_Ori(DSP& dsp, TWord op) { applyImmediate(dsp, op, true); }

	// ---- special instructions ------------------------------------------------------

	void DSP::op_Debugcc(DSP& dsp, TWord op)
	{
		if (!dsp.testCondition(op & 0xf))
			return;
		LOG("Entering DEBUG mode because condition is met");
		op_Debug(dsp, op);
	}

	void DSP::op_Trapcc(DSP& dsp, TWord op)
	{
		if (dsp.testCondition(op & 0xf))
			op_Trap(dsp, op);
	}

	// Only the ILLEGAL word itself breaks; the decoder's fallback row for
	// undecodable words ends here too and does nothing.
	void DSP::op_Illegal(DSP&, TWord op)
	{
		if (matchesOpcode(getOpcodeRow(Illegal), op))
			debugBreak();
	}

	void DSP::op_Stop(DSP& dsp, TWord)
	{
		const TWord address = currentAddress(dsp);
		if (!dsp.m_stopped)
			LOG("STOP instruction at PC " << HEX(address));
		dsp.m_stopped = true;
		dsp.regs().pc = address;
	}

	void DSP::op_Plock(DSP& dsp, TWord op)
	{
		const TWord ea = dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7);
		dsp.getInstructionCache().lock(ea);
	}

	void DSP::op_Pflush(DSP& dsp, TWord) { dsp.errNotImplemented("PFLUSH"); }
	void DSP::op_Plockr(DSP& dsp, TWord) { dsp.errNotImplemented("PLOCKR"); }
	void DSP::op_Punlock(DSP& dsp, TWord) { dsp.errNotImplemented("PUNLOCK"); }
	void DSP::op_Punlockr(DSP& dsp, TWord) { dsp.errNotImplemented("PUNLOCKR"); }
	void DSP::op_Vsl(DSP& dsp, TWord) { dsp.errNotImplemented("VSL"); }
}
