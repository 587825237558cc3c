#pragma once
// JitCacheEntry: what a block chain knows about one P address: the installed
// block that starts at or covers it, and the single-op variants kept for it
// (destroyed one-instruction blocks that started here, by opcode key, so the
// same code written again is reinstalled without a compile). Zero-filled means
// empty; entries live in a chain's MmuArray. The thread that steps the DSP.

#include "dsp/core/JitInterface.h"

#include <cstdint>
#include <map>

namespace dsp56k
{
	struct JitBlockRuntimeData;

	struct JitCacheEntry
	{
		using SingleOpMap = std::map<uint64_t, JitBlockRuntimeData*>;

		JitBlockRuntimeData* block;
		SingleOpMap* singleOpCache;  // owned; null without variants

		// The function to install at the first word of the entry's block.
		TJitFunc getExecFunc() const;

		// Creates the map when absent; inserts the pair when the key is absent.
		void addSingleOpBlock(uint64_t key, JitBlockRuntimeData* data);
	};
}
