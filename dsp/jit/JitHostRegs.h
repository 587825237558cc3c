#pragma once
// The host registers of generated code and the roles they play inside a
// block, in one place (the calling convention behind them is in JitAbi.h):
// rbx the register block, rax and rcx reserved scratch, nine registers for the
// DSP register pool, three GP temporaries, xmm1 the XMM temporary, xmm0 the
// lazily kept condition codes and xmm2 to xmm5 the pool's spill homes. Plain
// constants; any thread.

#include <asmjit/x86.h>

#include <array>
#include <cstdint>

namespace dsp56k
{
	using JitReg = asmjit::x86::Reg;
	using JitReg64 = asmjit::x86::Gp;
	using JitReg32 = asmjit::x86::Gp;
	using JitReg128 = asmjit::x86::Xmm;

	namespace hostRegs
	{
		namespace x86 = asmjit::x86;

		inline const JitReg64 regBase = x86::rbx;  // the DSP register block
		inline const JitReg64 regReturnVal = x86::rax;
		inline const JitReg128 regLastCcrResult = x86::xmm0;

		// The DSP register pool's registers, in the order they are handed out.
		inline const std::array<JitReg64, 9> poolGps = {x86::rdx, x86::r8, x86::r9, x86::r11, x86::r12, x86::r13, x86::rsi, x86::rbp, x86::rdi};
		// The GP temporaries, handed out in this order.
		inline const std::array<JitReg64, 3> tempGps = {x86::r10, x86::r14, x86::r15};
		inline const std::array<JitReg128, 1> tempXmms = {x86::xmm1};

		// Native call arguments by index.
		inline const std::array<JitReg64, 4> funcArgs = {x86::rcx, x86::rdx, x86::r8, x86::r9};

		// Same physical register, whatever the view (r8d and r8 match).
		inline bool same(const JitReg& a, const JitReg& b)
		{
			return a.isValid() && b.isValid() && a.group() == b.group() && a.id() == b.id();
		}

		inline JitReg64 r64(const JitReg& r) { return x86::gpq(r.id()); }
		inline JitReg32 r32(const JitReg& r) { return x86::gpd(r.id()); }
		inline asmjit::x86::GpbLo r8(const JitReg& r) { return x86::gpb_lo(r.id()); }
	}
}
