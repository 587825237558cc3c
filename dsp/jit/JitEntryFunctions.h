#pragma once
// The entry functions of the entry table: the first function the DSP step
// calls at a P address. They are called from generated code (the trampoline)
// and run generated code themselves, so they are ms_abi (JitAbi.h) and
// noexcept: everything a compile throws is caught here, logged, and puts the
// Jit into its faulted state. Each finds its Jit through the owner pointer
// next to the register block. The thread that steps the DSP.

#include "dsp/jit/JitAbi.h"

#include "dsp/core/JitInterface.h"
#include "dsp/core/Types.h"

namespace dsp56k
{
	struct DspRegs;
	class Jit;
	struct JitBlockRuntimeData;

	// Every address without a block: compile one there, then run it.
	DSP56K_MSABI void entryCompileAndRun(DspRegs* regs, TWord pc) noexcept;
	// Every word inside a block but its first: destroy that block in every
	// chain, then compile and run at the address.
	DSP56K_MSABI void entryJumpIntoBlock(DspRegs* regs, TWord pc) noexcept;
	// The checking wrappers at the first word of a block: run the block, then
	// process its P write, mode change or loop registers.
	DSP56K_MSABI void entryRunCheckPWrite(DspRegs* regs, TWord pc) noexcept;
	DSP56K_MSABI void entryRunCheckPWriteAndMode(DspRegs* regs, TWord pc) noexcept;
	DSP56K_MSABI void entryRunCheckModeChange(DspRegs* regs, TWord pc) noexcept;
	DSP56K_MSABI void entryRunCheckLoops(DspRegs* regs, TWord pc) noexcept;
	// Never installed; linking treats it like the block's own code.
	DSP56K_MSABI void entryRunPlain(DspRegs* regs, TWord pc) noexcept;

	// The function to install at a block's first word: its own code or the
	// checking wrapper its analysis calls for.
	TJitFunc getExecFunc(const JitBlockRuntimeData& block);

	// The Jit of a register block.
	Jit& jitOf(DspRegs* regs);
}
