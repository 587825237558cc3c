// Address generation for the interpreter: the modifier set-up that derives the
// addressing mode of Rn from Mn, and the displacement form. The per-mode
// address update itself (linear, modulo, multiple-wrap-around, bit-reverse) is
// inline in Interpreter.h, where every addressing handler reaches it.

#include "dsp/core/interpreter/Interpreter.h"

namespace dsp56k
{
	namespace
	{
		uint32_t smearRight(uint32_t m)
		{
			m |= m >> 1;
			m |= m >> 2;
			m |= m >> 4;
			m |= m >> 8;
			return m;
		}
	}

	void DSP::set_m(uint32_t n, TWord value)
	{
		DspRegs& r = m_block.regs;
		r.m[n] = value;

		const TWord low = value & 0xFFFF;
		if (low == 0x0000)
		{
			// Bit-reverse; the modulo word keeps what it had.
			r.moduloMask[n] = 0;
		}
		else if (low == 0xFFFF)
		{
			r.modulo[n] = 0;
			r.moduloMask[n] = WordMask;
		}
		else if (low & 0x8000)
		{
			const uint32_t mask = value & 0x3FFF;
			r.moduloMask[n] = mask;
			r.modulo[n] = 0xFFFFFFFF;
			if (smearRight(mask) != mask)
				LOG("Configured multiple-wrap-around mode with non power-of-two size!" << HEX(mask));
		}
		else
		{
			r.moduloMask[n] = smearRight(value);
			r.modulo[n] = value + 1;
		}
	}

	TWord DSP::offsetAddress(uint32_t n, int32_t displacement)
	{
		return stepAddress(n, displacement);
	}
}
