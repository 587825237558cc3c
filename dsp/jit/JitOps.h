#pragma once
// JitOps: the translator of one DSP instruction, bound to the block being
// compiled and its runtime data. The block compiler builds one per
// instruction; conditional code builds one only to bring the lazily kept
// condition codes into SR. This is the frame the instruction emitters are
// added to: construction (no code, cannot fail), the counters the block reads
// back, and the condition-code flush. Compile time only.

#include "dsp/core/Types.h"

#include <cstdint>

namespace dsp56k
{
	class DspRegAccess;
	class JitBlock;
	class JitEmitter;
	struct JitBlockRuntimeData;

	class JitOps
	{
	public:
		// Result flags read back by the block.
		enum ResultFlags : uint32_t
		{
			WritePMem = 0x1,
			WriteToLC = 0x2,
			WriteToLA = 0x4,
		};

		JitOps(JitBlock& block, JitBlockRuntimeData& runtimeData, int fastInterruptMode = 0);

		// Brings the condition-code bits of the mask that are pending into SR.
		void updateDirtyCCR(uint32_t mask);
		// Brings every pending condition-code bit into SR; nothing when none is.
		void updateDirtyCCR();

		uint32_t getOpWordCount() const { return m_opWordCount; }
		uint32_t getCCRRead() const { return m_ccrRead; }
		uint32_t getCCRWritten() const { return m_ccrWritten; }
		uint32_t getResultFlags() const { return m_resultFlags; }
		void setPCAlreadyHoldsNext() { m_pcAlreadyHoldsNext = true; }
		bool pcAlreadyHoldsNext() const { return m_pcAlreadyHoldsNext; }
		int fastInterruptMode() const { return m_fastInterruptMode; }

	private:
		JitBlock& m_block;
		JitBlockRuntimeData& m_runtimeData;
		DspRegAccess& m_regAccess;
		JitEmitter& m_asm;
		int m_fastInterruptMode;
		uint32_t m_opWordCount = 1;
		int32_t m_instruction = -1;  // none yet
		uint64_t m_registersRead = 0;
		uint64_t m_registersWritten = 0;
		uint32_t m_ccrRead = 0;
		uint32_t m_ccrWritten = 0;
		uint32_t m_resultFlags = 0;
		bool m_pcAlreadyHoldsNext = false;
	};
}
