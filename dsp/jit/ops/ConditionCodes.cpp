// Condition codes: the host condition of a DSP condition field, computed from
// SR after the pending bits it needs are brought up to date.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitEmitter.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;

	namespace
	{
		constexpr uint32_t C = 0x01, V = 0x02, Z = 0x04, N = 0x08, U = 0x10, E = 0x20, L = 0x40;

		// The CCR bits each condition reads.
		constexpr uint32_t conditionBits[16] = {C, N | V, Z, N, Z | U | E, E, L, Z | N | V, C, N | V, Z, N, Z | U | E, E, L, Z | N | V};
	}

	x86::CondCode JitOps::decode_cccc(uint32_t cccc)
	{
		cccc &= 15;
		const uint32_t bits = conditionBits[cccc];
		updateDirtyCCR(bits);
		m_ccrRead |= bits;

		const DspRegRef sr(m_block, DspRegSlot::SR, true, false);
		const JitReg32 s = r32(sr.get());
		// Conditions 8 to 15 are the negations of 0 to 7.
		const bool negate = cccc >= 8;
		const x86::CondCode holdsWhenZero = negate ? x86::CondCode::kNZ : x86::CondCode::kZ;

		switch (cccc & 7)
		{
		case 0: m_asm.test(s, C); return holdsWhenZero;
		case 2: m_asm.test(s, Z); return holdsWhenZero;
		case 3: m_asm.test(s, N); return holdsWhenZero;
		case 5: m_asm.test(s, E); return holdsWhenZero;
		case 6: m_asm.test(s, L); return holdsWhenZero;
		case 1:
		{
			// N xor V at bit 1
			const TempGpReg t(m_block);
			m_asm.mov(t.get32(), s);
			m_asm.shr(t.get32(), 2);
			m_asm.xor_(t.get32(), s);
			m_asm.test(t.get32(), V);
			return holdsWhenZero;
		}
		case 7:
		{
			// Z or (N xor V) at bit 1
			const TempGpReg t(m_block);
			const TempGpReg u(m_block);
			m_asm.mov(t.get32(), s);
			m_asm.shr(t.get32(), 2);
			m_asm.xor_(t.get32(), s);
			m_asm.mov(u.get32(), s);
			m_asm.shr(u.get32(), 1);
			m_asm.or_(t.get32(), u.get32());
			m_asm.test(t.get32(), V);
			return holdsWhenZero;
		}
		default:
		{
			// NN: Z clear and (U or E) set; NR its negation: Z or not (U or E),
			// at bit 0
			const TempGpReg t(m_block);
			const TempGpReg u(m_block);
			m_asm.mov(t.get32(), s);
			m_asm.shr(t.get32(), 4);
			m_asm.mov(u.get32(), s);
			m_asm.shr(u.get32(), 5);
			m_asm.or_(t.get32(), u.get32());
			m_asm.xor_(t.get32(), 1);
			m_asm.mov(u.get32(), s);
			m_asm.shr(u.get32(), 2);
			m_asm.or_(t.get32(), u.get32());
			m_asm.test(t.get32(), 1);
			return holdsWhenZero;
		}
		}
	}
}
