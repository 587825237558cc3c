/*
 * Carries calls from generated code into the DSP, its memory, its peripherals and the Jit, turning
 * plain integers into the core's types on the way. No state is kept here between calls. The two
 * diagnostic thunks catch exceptions around their main step, so a failure there costs only the
 * report.
 */
#include "dsp/jit/JitThunks.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/core/Memory.h"
#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlockChain.h"

#include <cstdio>

namespace dsp56k::jitThunks
{
	// noexcept: a throw here ends the process instead of unwinding through
	// generated frames, which have no unwind tables.

	void opWait(DSP* dsp, TWord op) noexcept { DSP::op_Wait(*dsp, op); }
	void waitAt(DSP* dsp, TWord address) noexcept
	{
		// Comes before op_Wait, which gets no address argument and would otherwise work with
		// whichever instruction was recorded last.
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

	void reportBridgedProgramWrite(DSP* dsp, TWord address) noexcept
	{
		Jit* jit = dynamic_cast<Jit*>(&dsp->jit());
		// Order matters: the chain must exist and the address lie inside P memory before getBlock
		// may look it up.
		if (!jit || !jit->currentChain() || address >= dsp->memory().size(MemArea_P) || !jit->currentChain()->getBlock(address))
			return;
		try
		{
			if (!jit->firstReportOfBridgedWrite(address))
				return;
		}
		catch (...)
		{
			return;
		}
		LOG("DSP JIT: an X/Y write at " << HEX(address) << " changed P memory under compiled code, which stays as it was");
	}

	void dumpDynamicPeripheralAccess(DSP* dsp, TWord pc) noexcept
	{
		char name[64];
		// The mask keeps six hex digits, so the name fits the buffer; pc $123 gives
		// dsp_dynamicPeripheralAccess_000123.asm.
		std::snprintf(name, sizeof(name), "dsp_dynamicPeripheralAccess_%06x.asm", pc & 0xFFFFFF);
		try
		{
			const Memory& mem = dsp->memory();
			mem.disassembleMemoryToDebugFile(name, 0, mem.size(MemArea_P), false, dsp->getPeriph(0), dsp->getPeriph(1));
		}
		catch (...)
		{
			// A listing that cannot be written is no reason to stop the DSP.
		}
	}

	TWord periphRead(DSP* dsp, uint32_t side, TWord address, uint32_t inst) noexcept
	{
		// The OR lifts a sixteen-bit peripheral address into the 24-bit range: $FF80 becomes
		// $FFFF80, while $FFFF80 stays as it is.
		return dsp->getPeriph(side & 1)->read(address | 0xFF0000, static_cast<Instruction>(inst));
	}

	void periphWrite(DSP* dsp, uint32_t side, TWord address, TWord value) noexcept
	{
		dsp->getPeriph(side & 1)->write(address | 0xFF0000, value);
	}

	void peripheralStep(DSP* dsp) noexcept
	{
		const TExecHook step = dsp->getPeripheralExec();
		// The null test is needed as well, because two null hooks would compare equal.
		if (step && dsp->getExecHook() == step)
			step(*dsp);
	}
}
