#pragma once
// The DSP56300 register block. Generated code keeps a pointer to it in one
// host register and addresses every register, and the core's counters and
// hooks that follow it (see Dsp.h), at fixed offsets from it, so the layout is
// pinned here. Owned by the core; touched only by the thread that steps it.
//
// Accumulators: A and B hold the 56-bit value shifted up by 8 (A2 in bits
// 63..56, A1 in 55..32, A0 in 31..8, bits 7..0 always 0), so native signed
// 64-bit arithmetic gives the sign and the overflow of the 56-bit value.
// X and Y hold X1 in bits 47..24 and X0 in bits 23..0.

#include "dsp/core/Types.h"

#include <cstddef>
#include <cstdint>

namespace dsp56k
{
	struct DspRegs
	{
		uint64_t x, y;
		int64_t a, b;

		uint32_t r[8], n[8], m[8];
		uint32_t moduloMask[8], modulo[8];

		uint32_t sr, omr, pc, la, lc, sp;
		uint8_t sc;

		uint64_t ss[16];  // SSH in bits 47..24, SSL in bits 23..0; indexed by sp & 15

		uint32_t sz, vba, ep;
	};

	static_assert(offsetof(DspRegs, x) == 0);
	static_assert(offsetof(DspRegs, y) == 8);
	static_assert(offsetof(DspRegs, a) == 16);
	static_assert(offsetof(DspRegs, b) == 24);
	static_assert(offsetof(DspRegs, r) == 32);
	static_assert(offsetof(DspRegs, n) == 64);
	static_assert(offsetof(DspRegs, m) == 96);
	static_assert(offsetof(DspRegs, moduloMask) == 128);
	static_assert(offsetof(DspRegs, modulo) == 160);
	static_assert(offsetof(DspRegs, sr) == 192);
	static_assert(offsetof(DspRegs, omr) == 196);
	static_assert(offsetof(DspRegs, pc) == 200);
	static_assert(offsetof(DspRegs, la) == 204);
	static_assert(offsetof(DspRegs, lc) == 208);
	static_assert(offsetof(DspRegs, sp) == 212);
	static_assert(offsetof(DspRegs, sc) == 216);
	static_assert(offsetof(DspRegs, ss) == 224);
	static_assert(offsetof(DspRegs, sz) == 352);
	static_assert(offsetof(DspRegs, vba) == 356);
	static_assert(offsetof(DspRegs, ep) == 360);
	static_assert(sizeof(DspRegs) == 368);

	// SR bits the core itself uses.
	enum SrBit : uint32_t
	{
		SR_C = 0, SR_V = 1, SR_Z = 2, SR_N = 3, SR_U = 4, SR_E = 5, SR_L = 6, SR_S = 7,
		SR_I0 = 8, SR_I1 = 9, SR_S0 = 10, SR_S1 = 11, SR_SC = 13, SR_DM = 14, SR_LF = 15,
		SR_FV = 16, SR_SA = 17, SR_CE = 19, SR_SM = 20, SR_RM = 21, SR_CP0 = 22, SR_CP1 = 23
	};

	// SR masks (condition codes in bits 7..0, then the mode bits).
	inline constexpr uint32_t CCR_C = 1u << SR_C;
	inline constexpr uint32_t CCR_V = 1u << SR_V;
	inline constexpr uint32_t CCR_Z = 1u << SR_Z;
	inline constexpr uint32_t CCR_N = 1u << SR_N;
	inline constexpr uint32_t CCR_U = 1u << SR_U;
	inline constexpr uint32_t CCR_E = 1u << SR_E;
	inline constexpr uint32_t CCR_L = 1u << SR_L;
	inline constexpr uint32_t CCR_S = 1u << SR_S;
	inline constexpr uint32_t CCR_NUE = CCR_N | CCR_U | CCR_E;
	inline constexpr uint32_t SR_SA_MASK = 1u << SR_SA;
	inline constexpr uint32_t SR_SC_MASK = 1u << SR_SC;
	inline constexpr uint32_t SR_SM_MASK = 1u << SR_SM;
	inline constexpr uint32_t SR_LF_MASK = 1u << SR_LF;
	inline constexpr uint32_t SR_FV_MASK = 1u << SR_FV;
}
