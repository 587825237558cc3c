#include "dsp/jit/JitDspMode.h"

#include "dsp/core/Dsp.h"

namespace dsp56k
{
	uint32_t JitDspMode::calc(const DspRegs& regs)
	{
		uint32_t word = 0;
		for (uint32_t n = 0; n < 8; ++n)
		{
			const uint32_t m = regs.m[n];
			word |= ((m >> 15) & 1) << (2 * n);
			if (((m + 1) & 0xFFFE) == 0)
				word |= 1u << (2 * n + 1);
			// Taken from the words the generated steps read (M and its mask),
			// so that a chain keyed on it never meets a modulus of another kind.
			else if (!(m & 0x8000) && m == regs.moduloMask[n] && (m & (m + 1)) == 0)
				word |= powerOfTwoBit(n);
		}
		return word | ((regs.sr << 8) & SrMask);
	}

	JitDspMode JitDspMode::calc(const DSP& dsp)
	{
		return JitDspMode(calc(dsp.regs()));
	}
}
