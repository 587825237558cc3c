#pragma once
// JitEmitter: the asmjit x86 Builder through which all code of the translator
// is emitted, trampolines and blocks alike. Emission helpers that several
// instruction emitters share are added here as members. One emitter per
// compile context; used on the thread that steps the DSP.

#include <asmjit/x86.h>

namespace dsp56k
{
	class JitEmitter : public asmjit::x86::Builder
	{
	public:
		JitEmitter() = default;
		explicit JitEmitter(asmjit::CodeHolder* code) : asmjit::x86::Builder(code) {}
		~JitEmitter() override = default;
	};
}
