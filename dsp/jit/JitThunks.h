#pragma once
// The native callees of generated code: one ms_abi thunk per core routine that
// block code calls (WAIT, DEBUG, TRAP, PFLUSHUN, PFREE, RESET, PLOCK and the
// bit-field path of EXTRACT/EXTRACTU/INSERT). The core keeps its own routines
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
		DSP56K_MSABI void opDebug(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opTrap(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opPflushun(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opPfree(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void opReset(DSP* dsp, TWord op) noexcept;
		DSP56K_MSABI void lockCache(DSP* dsp, TWord address) noexcept;
		DSP56K_MSABI void extractInsert(DSP* dsp, TWord control, uint32_t flags) noexcept;
	}
}
