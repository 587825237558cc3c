#pragma once
// The calling convention of generated code, decided once for the whole
// translator. Read this before writing anything that generated code calls or
// that calls generated code.
//
// Generated code follows the Windows x64 convention, also on this Linux host:
//   - arguments in rcx, rdx, r8, r9; 32 bytes of shadow space above the return
//     address; rsp 16-byte aligned at the call (so rsp = 8 mod 16 on entry);
//   - rbx, rbp, rsi, rdi, r12-r15 and xmm6-xmm15 are preserved by callees;
//     rax, rcx, rdx, r8-r11 and xmm0-xmm5 are not.
// The register plan of the block code rests on it: rbx holds the register
// block for a whole run; rax and rcx are scratch; rdx, r8, r9, r11, r12, r13,
// rsi, rbp and rdi hold DSP registers (the register pool); r10, r14, r15 are
// the GP temporaries and xmm1 the XMM temporary; xmm0 keeps the lazily
// computed condition codes; xmm2-xmm5 take evicted pool registers. Under this
// convention xmm0-xmm5 are caller-saved, so a native call never has to save
// them on the callee's side, and the trampoline saves every callee-saved GP
// register once per run so blocks may use them freely.
//
// Every C++ function on that boundary is declared with DSP56K_MSABI
// (__attribute__((ms_abi))): TJitFunc (dsp/core/JitInterface.h), the
// trampoline types (JitRuntimeHolder.h), the entry functions
// (JitEntryFunctions.h) and the thunks through which generated code reaches
// the core (JitThunks.h, the one file of native callees). The core's own
// routines keep the host convention; only the thunks cross. A function
// pointer type with the attribute is a distinct type: a plain function does
// not convert to it, so nativeCallTarget() below rejects a callee without the
// attribute at compile time.
//
// Exceptions never unwind through generated code (its frames have no unwind
// tables): every function that generated code calls is noexcept, and the entry
// functions catch everything a compile throws.

#include <cstdint>

#define DSP56K_MSABI __attribute__((ms_abi))

namespace dsp56k
{
	// An ms_abi function pointer type.
	template <typename R, typename... Args>
	using MsAbiFunc = R (DSP56K_MSABI*)(Args...);

	// The address generated code calls. Only ms_abi functions are accepted.
	template <typename R, typename... Args>
	inline const void* nativeCallTarget(R (DSP56K_MSABI* func)(Args...))
	{
		return reinterpret_cast<const void*>(func);
	}
}
