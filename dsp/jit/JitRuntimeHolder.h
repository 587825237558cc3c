#pragma once
// JitRuntimeHolder: the boundary between the runtime and generated code. It
// owns the code memory of the trampolines, the trampoline through which every
// run of generated code starts, the run depth (runs of generated code in
// progress, nested ones counted each) and the queue of block code whose
// release waits until the outermost run has returned: a block may destroy
// itself, or the block that called it, while it is still on the host stack.
//
// Code memory is write-xor-execute (asmjit's dual mapping): code is written
// through one view and run through another, read-only one, since the code is
// derived from the user's firmware. Owned by the Jit; used on the thread that
// steps the DSP.

#include "dsp/jit/AsmJitLogger.h"
#include "dsp/jit/JitAbi.h"

#include "dsp/core/JitInterface.h"

#include <asmjit/core.h>

#include <cstdint>
#include <vector>

namespace dsp56k
{
	class DSP;
	class JitEmitter;

	// Runs one entry function: (register block, P address, entry function).
	using TTrampolineExecOne = void (DSP56K_MSABI*)(DspRegs* regs, TWord pc, TJitFunc entry);

	class JitRuntimeHolder
	{
	public:
		explicit JitRuntimeHolder(DSP* dsp);
		~JitRuntimeHolder();

		JitRuntimeHolder(const JitRuntimeHolder&) = delete;
		JitRuntimeHolder& operator=(const JitRuntimeHolder&) = delete;

		// The allocator settings of every code runtime: write-xor-execute.
		static const asmjit::JitAllocator::CreateParams* codeMemoryParams();

		// Builds the trampoline; false (and no trampoline) when asmjit refuses.
		// With refuse set the code is never added, as when code memory is full.
		bool createTrampolineExecOne(bool asmjitDiagnostics, bool refuse = false);
		TTrampolineExecOne trampolineExecOne() const { return m_trampolineExecOne; }

		// The code of the trampoline: saves every callee-saved GP register,
		// puts the register block in rbx, calls the entry with the block and the
		// P address, restores and returns.
		static void emitTrampolineExecOne(JitEmitter& a);

		// Block code is released through the block runtime, at once at run depth
		// 0, else when the depth is back at 0.
		void setBlockRuntime(asmjit::JitRuntime* runtime) { m_blockRuntime = runtime; }
		void releaseFunction(const void* code);
		void flushReleases();

		void beginRun() { ++m_runDepth; }
		void endRun()
		{
			if (--m_runDepth == 0 && !m_releaseQueue.empty())
				flushReleases();
		}
		uint32_t runDepth() const { return m_runDepth; }
		size_t queuedReleases() const { return m_releaseQueue.size(); }

		asmjit::JitRuntime& runtime() { return m_runtime; }

	private:
		DSP* m_dsp;
		asmjit::JitRuntime m_runtime;
		AsmJitLogger m_logger;
		AsmJitErrorHandler m_errorHandler;
		TTrampolineExecOne m_trampolineExecOne = nullptr;
		uint32_t m_runDepth = 0;
		std::vector<const void*> m_releaseQueue;
		asmjit::JitRuntime* m_blockRuntime = nullptr;
	};
}
