#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"

#include "dsp/core/Dsp.h"

namespace dsp56k
{
	JitOps::JitOps(JitBlock& block, JitBlockRuntimeData& runtimeData, int fastInterruptMode)
		: m_block(block)
		, m_runtimeData(runtimeData)
		, m_opcodes(block.dsp().opcodes())
		, m_regAccess(block.regAccess())
		, m_asm(block.asm_())
		, m_fastInterruptMode(fastInterruptMode)
	{
		(void)m_runtimeData;
	}

	void JitOps::updateDirtyCCR(uint32_t mask)
	{
		// The condition-code emitters compute the pending bits from xmm0; until
		// they exist nothing marks bits pending, so there is nothing to emit.
		if ((m_regAccess.ccrDirty() & mask) == 0)
			return;
	}

	void JitOps::updateDirtyCCR()
	{
		if (m_regAccess.ccrDirty() == 0)
			return;
		updateDirtyCCR(m_regAccess.ccrDirty());
	}
}
