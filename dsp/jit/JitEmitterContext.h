#pragma once
// JitEmitterContext: what one compile needs, pooled by the Jit: a code holder,
// the emitter and the block object bound to that emitter. A context is taken
// for one compile (Jit::acquireEmitter), attached to a code runtime, filled,
// finalised, and given back (Jit::releaseEmitter). The thread that steps the
// DSP.

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitEmitter.h"

#include <asmjit/core.h>

namespace dsp56k
{
	struct JitEmitterContext
	{
		JitEmitterContext(PendingProgramWrite& pendingProgramWrite, DSP& dsp, const JitConfig& config)
			: block(pendingProgramWrite, emitter, dsp, config)
		{
			emitter.setBlock(&block);
		}

		JitEmitterContext(const JitEmitterContext&) = delete;
		JitEmitterContext& operator=(const JitEmitterContext&) = delete;

		// Empties the code holder and detaches the emitter, as new.
		void clear()
		{
			code.reset();
			emitter.clearDiagnosticOptions(emitter.diagnosticOptions());
		}

		// Readies the holder for code of the runtime: the error handler on it,
		// the emitter attached (with asmjit's validation when asked).
		asmjit::Error attach(asmjit::JitRuntime& runtime, asmjit::ErrorHandler* errorHandler, bool validate)
		{
			if (validate)
				emitter.addDiagnosticOptions(asmjit::DiagnosticOptions::kValidateAssembler | asmjit::DiagnosticOptions::kValidateIntermediate);
			const asmjit::Error err = code.init(runtime.environment());
			if (err != asmjit::kErrorOk)
				return err;
			code.setErrorHandler(errorHandler);
			return code.attach(&emitter);
		}

		asmjit::CodeHolder code;
		JitEmitter emitter;
		JitBlock block;
	};
}
