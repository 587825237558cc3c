#include "dsp/jit/JitBlockChain.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitEntryFunctions.h"

#include "dsp/core/Dsp.h"

namespace dsp56k
{
	JitBlockChain::JitBlockChain(Jit& jit, const JitDspMode& mode, TWord highestWrittenPAddress)
		: m_jit(jit)
		, m_mode(mode)
		, m_funcs(jit.dsp().memory().size(MemArea_P), &entryCompileAndRun)
	{
		reserveFuncs(highestWrittenPAddress);
	}

	JitBlockChain::~JitBlockChain() = default;

	void JitBlockChain::reserveFuncs(TWord)
	{
	}

	void JitBlockChain::jumpIntoBlock(TWord pc)
	{
		exec(pc, true);
	}

	TJitFunc JitBlockChain::getBlockCode(TWord) const
	{
		return nullptr;
	}

	void JitBlockChain::exec(TWord pc, bool)
	{
		DSP& dsp = m_jit.dsp();
		if (pc >= dsp.memory().size(MemArea_P))
		{
			dsp.regs().pc = pc;
			return;
		}
		m_jit.fault("no block compiler is attached, no block can be built at " + Jit::hex(pc));
	}
}
