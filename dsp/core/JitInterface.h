#pragma once
// The core's seam to its translator. The DSP core owns one object behind this
// interface for its whole life; the core's constructor builds it through a
// factory, and every run of DSP code (a step, an interrupt vector) goes
// through exec. The translator sets the core's entry table (one entry
// function per P address) and is told about program-memory writes so it can
// drop code built from the old words. All calls come from the thread that
// steps the DSP.

#include "dsp/core/Types.h"

#include <functional>
#include <memory>

namespace dsp56k
{
	class DSP;
	struct DspRegs;

	// An entry function of generated code: register block, P address. Entry
	// functions are called from generated code and call into it, so they use
	// the Windows x64 convention that all generated code follows (rcx, rdx
	// arguments, rbx/rbp/rsi/rdi/r12-r15 and xmm6-xmm15 preserved); see
	// dsp/jit/JitAbi.h.
	using TJitFunc = void (__attribute__((ms_abi)) *)(DspRegs* regs, TWord pc);

	class IJit
	{
	public:
		virtual ~IJit() = default;

		// Runs the code at pc: the entry function that the entry table holds for
		// pc (null when the core has no table or pc is outside it). Nested runs
		// are allowed; code released meanwhile is freed when the outermost run
		// returns.
		virtual void exec(TWord pc, TJitFunc entry) = 0;

		// The DSP mode may have changed (reset; an interrupt turned long).
		virtual void onModeChanged() = 0;
		virtual void checkModeChange() = 0;

		// P memory at the address (or a mirror of it) was written from outside
		// generated code.
		virtual void notifyProgramMemWrite(TWord address) = 0;
	};

	using JitFactory = std::function<std::unique_ptr<IJit>(DSP& dsp)>;
}
