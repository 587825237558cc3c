// A shared object on the static JIT library: runs `mov eax, 42; ret` from the
// translator's write-xor-execute code memory.

#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitRuntimeHolder.h"

#include <asmjit/x86.h>

extern "C" __attribute__((visibility("default"))) int pelagoJitProbe()
{
	asmjit::JitRuntime runtime(dsp56k::JitRuntimeHolder::codeMemoryParams());
	asmjit::CodeHolder code;
	code.init(runtime.environment());
	dsp56k::JitEmitter a;
	code.attach(&a);
	a.mov(asmjit::x86::eax, 42);
	a.ret();
	if (a.finalize() != asmjit::kErrorOk)
		return -1;
	int (*f)() = nullptr;
	if (runtime.add(&f, &code) != asmjit::kErrorOk)
		return -2;
	const int result = f();
	runtime.release(f);
	return result;
}
