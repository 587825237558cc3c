/*
 * Sets up an instruction's translator by caching the block's opcode tables, register access and
 * assembler.
 */
#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"

#include "dsp/core/Dsp.h"

namespace dsp56k
{
	// Keeps references, not copies, so block, runtimeData and what block hands out here must
	// outlive this object.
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
}
