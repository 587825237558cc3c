// Rounding of an accumulator (RND), as the interpreter's rounding does: the
// rounding position follows the scaling mode (scale up wins when both scaling
// bits are set), convergent rounding unless RM is set. The multiply forms
// that round share accRound.

#include "dsp/jit/JitOps.h"
#include "dsp/jit/ops/CcrBits.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitEmitter.h"

#include <stdexcept>
#include <string>

namespace dsp56k
{
	namespace x86 = asmjit::x86;

	using namespace ccrBits;


	void JitOps::accRound(uint32_t ab)
	{
		const JitDspMode* mode = m_block.getMode();
		if (!mode)
			throw std::runtime_error("rounding without a known mode");

		uint32_t position = 23;
		if (mode->testSrBit(SR_S1))
			position = 22;
		else if (mode->testSrBit(SR_S0))
			position = 24;
		const uint32_t bit = position + 8;  // in accumulator layout
		const uint64_t one = uint64_t(1) << bit;
		const uint64_t below = (one << 1) - 1;

		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		AluRegRef d(m_block, ab, true, true);
		const x86::Gp r = d.get();
		{
			const TempGpReg t(m_block);
			m_asm.mov(t.get(), one);
			m_asm.add(r, t.get());
			if (!mode->testSrBit(SR_RM))
			{
				// An exact tie clears the kept least significant bit.
				const ReservedRax rax(m_block);
				m_asm.mov(x86::rax, r);
				m_asm.btr(x86::rax, bit + 1);
				m_asm.mov(t.get(), below);
				m_asm.test(r, t.get());
				m_asm.cmovz(r, x86::rax);
			}
			m_asm.shr(r, bit + 1);
			m_asm.shl(r, bit + 1);
		}
		ccr_clear(V);
		ccr_v_saturationRule(r);
		ccr_dirty(r, ZNUE);
	}

	void JitOps::op_Rnd(TWord op) { accRound((op >> 3) & 1); }

	void JitOps::divRepeated(TWord op, TWord count)
	{
		// Not built yet: fails the block's compile like any id without an
		// emitter.
		throw std::runtime_error("no emitter for REP #" + std::to_string(count) + " DIV (opcode " + std::to_string(op) + ")");
	}
}
