// The sixteen DSP56300 condition codes and the subroutine-call push of the
// system stack. The deferred N, U and E bits are brought up to date first
// (DSP::updatePendingCCR, Dsp.cpp).

#include "dsp/core/interpreter/Interpreter.h"

namespace dsp56k
{
	bool DSP::testCondition(uint32_t cc)
	{
		const TWord sr = getSR();
		const bool c = sr & CCR_C;
		const bool v = sr & CCR_V;
		const bool z = sr & CCR_Z;
		const bool n = sr & CCR_N;
		const bool u = sr & CCR_U;
		const bool e = sr & CCR_E;
		const bool l = sr & CCR_L;

		switch (cc & 15)
		{
		case 0: return !c;                   // CC (HS)
		case 1: return n == v;               // GE
		case 2: return !z;                   // NE
		case 3: return !n;                   // PL
		case 4: return !z && (u || e);       // NN
		case 5: return !e;                   // EC
		case 6: return !l;                   // LC
		case 7: return !z && n == v;         // GT
		case 8: return c;                    // CS (LO)
		case 9: return n != v;               // LT
		case 10: return z;                   // EQ
		case 11: return n;                   // MI
		case 12: return z || (!u && !e);     // NR
		case 13: return e;                   // ES
		case 14: return l;                   // LS
		default: return z || n != v;         // LE
		}
	}

	void DSP::pushPcSr(TWord returnAddress)
	{
		pushSSH(returnAddress);
		const TWord sr = getSR();
		uint64_t& e = m_block.regs.ss[m_block.regs.sp & 15];
		e = (e & 0xFFFFFF000000ull) | sr;
	}
}
