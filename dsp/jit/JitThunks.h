#pragma once
// The native callees of generated code: one ms_abi thunk per core routine that
// block code calls (WAIT, STOP, DEBUG, TRAP, PFLUSHUN, PFREE, RESET, PLOCK and the
// bit-field path of EXTRACT/EXTRACTU/INSERT, memory writes, peripheral reads,
// writes and the peripheral step). The core keeps its own routines
// in the host convention; these thunks are the only place where the two
// conventions meet (JitAbi.h). Any new native callee of generated code goes
// here. They run on the thread that steps the DSP, called from block code.

#include "dsp/jit/JitAbi.h"

#include "dsp/core/Types.h"

#include <cstdint>

namespace dsp56k
{
	class DSP;

	namespace jitThunks
	{
		DSP56K_MSABI void opWait(DSP* dsp, TWord op) noexcept;
		// WAIT and STOP at the instruction address: the core's routines read the
		// current instruction's address (WAIT stays on it while nothing is
		// pending, STOP always) and write PC themselves.
		DSP56K_MSABI void waitAt(DSP* dsp, TWord address) noexcept;
		DSP56K_MSABI void stopAt(DSP* dsp, TWord address) noexcept;
		DSP56K_MSABI void opDebug(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opTrap(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opPflushun(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opPfree(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opReset(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void lockCache(DSP* dsp, TWord address) noexcept;
		DSP56K_MSABI void extractInsert(DSP* dsp, TWord control, uint32_t flags) noexcept;

		// Memory and peripheral access (Jitmem): a DSP memory write through
		// Memory::set; peripheral reads and writes of the X (side 0) or Y (1)
		// block at address | 0xFF0000; the peripheral step when the exec hook
		// still is it.
		DSP56K_MSABI void memWrite(DSP* dsp, uint32_t area, TWord address, TWord value) noexcept;
		// A program-memory write through DSP::memWriteP (compiled code over a
		// changed word is dropped).
		DSP56K_MSABI void memWriteP(DSP* dsp, TWord address, TWord value) noexcept;
		// The P-memory listing of a run-time peripheral access that went to
		// memory (debug option), named after the instruction's address.
		DSP56K_MSABI void dumpDynamicPeripheralAccess(DSP* dsp, TWord pc) noexcept;
		// An X/Y write that reached P at the address: logged once per address
		// when compiled code covers the word.
		DSP56K_MSABI void reportBridgedProgramWrite(DSP* dsp, TWord address) noexcept;
		DSP56K_MSABI TWord periphRead(DSP* dsp, uint32_t side, TWord address, uint32_t inst) noexcept;
		DSP56K_MSABI void periphWrite(DSP* dsp, uint32_t side, TWord address, TWord value) noexcept;
		DSP56K_MSABI void peripheralStep(DSP* dsp) noexcept;
	}
}
