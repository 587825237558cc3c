/*
 * Returns a block's record to its initial state for reuse, and fills in what is known only after
 * assembly: entry, size and range offsets.
 */
#include "dsp/jit/JitBlockRuntimeData.h"

namespace dsp56k
{
	void JitBlockRuntimeData::reset()
	{
		entry = nullptr;
		lastInstructionWords = 0;
		opcode = secondWord = 0;
		executedInstructions = executedCycles = 0;
		disasm.clear();
		firstLinkedAddress = secondLinkedAddress = JitBlockInfo::NoAddress;
		codeSize = 0;
		info = JitBlockInfo{};
		ccrRead = ccrWrite = ccrOverwrite = 0;
		parents.clear();
		pcWritten = beingEmitted = false;
		codeRanges.clear();
		waitLoop.reset();
		deferredTarget = JitBlockInfo::NoAddress;
		deferredLink = nullptr;
		deferredNext = JitBlockInfo::NoAddress;
		deferredNextLink = nullptr;
		directTarget = directNext = JitBlockInfo::NoAddress;
	}

	void JitBlockRuntimeData::finalize(TJitFunc func, const asmjit::CodeHolder& code)
	{
		entry = func;
		codeSize = code.codeSize();
		// The labels must belong to this CodeHolder and be bound by now, since labelOffset reads
		// the position recorded for them.
		for (auto& range : codeRanges)
		{
			range.beginOffset = code.labelOffset(range.begin);
			range.endOffset = code.labelOffset(range.end);
		}
	}
}
