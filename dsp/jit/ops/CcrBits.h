#pragma once
// Short names of the condition-code masks for the emitter files, taken from
// the core's one table of SR bits (dsp/core/DspRegs.h), so the translator and
// the interpreter cannot disagree on a bit. Translation time only.

#include "dsp/core/DspRegs.h"

#include <cstdint>

namespace dsp56k::ccrBits
{
	inline constexpr uint32_t C = CCR_C;
	inline constexpr uint32_t V = CCR_V;
	inline constexpr uint32_t Z = CCR_Z;
	inline constexpr uint32_t N = CCR_N;
	inline constexpr uint32_t U = CCR_U;
	inline constexpr uint32_t E = CCR_E;
	inline constexpr uint32_t L = CCR_L;
	inline constexpr uint32_t ZNUE = Z | N | U | E;
}
