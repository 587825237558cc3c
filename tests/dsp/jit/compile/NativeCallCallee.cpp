// Compiled, never run: the stack helper takes an ms_abi callee; built with
// PLAIN_CALLEE it is handed a host-convention function and must not compile.

#include "dsp/jit/JitStackHelper.h"

namespace
{
#ifdef PLAIN_CALLEE
	void callee(int) noexcept {}
#else
	DSP56K_MSABI void callee(int) noexcept {}
#endif
}

void emitCall(dsp56k::JitStackHelper& stack)
{
	stack.call(&callee);
}
