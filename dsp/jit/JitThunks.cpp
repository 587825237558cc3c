#include "dsp/jit/JitThunks.h"

#include "dsp/core/Dsp.h"

namespace dsp56k::jitThunks
{
	// noexcept: a throw here ends the process instead of unwinding through
	// generated frames, which have no unwind tables.

	void opWait(DSP* dsp, TWord op) noexcept { DSP::op_Wait(*dsp, op); }
	void waitAt(DSP* dsp, TWord address) noexcept
	{
		dsp->setCurrentInstruction(address, 0, 1);
		DSP::op_Wait(*dsp, 0x000086);
	}

	void stopAt(DSP* dsp, TWord address) noexcept
	{
		dsp->setCurrentInstruction(address, 0, 1);
		DSP::op_Stop(*dsp, 0x000087);
	}

	void opDebug(DSP* dsp, TWord op) noexcept { DSP::op_Debug(*dsp, op); }
	void opTrap(DSP* dsp, TWord op) noexcept { DSP::op_Trap(*dsp, op); }
	void opPflushun(DSP* dsp, TWord op) noexcept { DSP::op_Pflushun(*dsp, op); }
	void opPfree(DSP* dsp, TWord op) noexcept { DSP::op_Pfree(*dsp, op); }
	void opReset(DSP* dsp, TWord op) noexcept { DSP::op_Reset(*dsp, op); }
	void lockCache(DSP* dsp, TWord address) noexcept { DSP::lockCache(*dsp, address); }
	void extractInsert(DSP* dsp, TWord control, uint32_t flags) noexcept { DSP::extractInsert(*dsp, control, flags); }

	void memWrite(DSP* dsp, uint32_t area, TWord address, TWord value) noexcept
	{
		dsp->memory().set(static_cast<EMemArea>(area), address, value);
	}

	void memWriteP(DSP* dsp, TWord address, TWord value) noexcept { dsp->memWriteP(address, value); }

	TWord periphRead(DSP* dsp, uint32_t side, TWord address, uint32_t inst) noexcept
	{
		return dsp->getPeriph(side & 1)->read(address | 0xFF0000, static_cast<Instruction>(inst));
	}

	void periphWrite(DSP* dsp, uint32_t side, TWord address, TWord value) noexcept
	{
		dsp->getPeriph(side & 1)->write(address | 0xFF0000, value);
	}

	void peripheralStep(DSP* dsp) noexcept
	{
		const TExecHook step = dsp->getPeripheralExec();
		if (step && dsp->getExecHook() == step)
			step(*dsp);
	}
}
