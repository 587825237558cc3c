#pragma once
// JitBlockRuntimeData: everything kept about one compiled block: its code, the
// analysis that decided where it ends (JitBlockInfo), its links to successor
// blocks and from its parents, and what the emitters recorded. The Jit pools
// these objects; a block chain owns the ones of its installed blocks and
// single-op variants. Used on the thread that steps the DSP.

#include "dsp/jit/JitWaitLoop.h"

#include "dsp/core/JitInterface.h"
#include "dsp/core/RegisterUsage.h"

#include <asmjit/core.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dsp56k
{
	struct JitBlockInfo
	{
		enum TerminationReason : uint32_t
		{
			None = 0,
			ExistingBlock = 1,
			SizeLimit = 2,
			VolatileP = 3,
			LoopRegisterWrite = 4,
			Branch = 5,
			Return = 6,
			LoopInstruction = 7,
			PMemWrite = 8,
			LoopEnd = 9,
			InstructionLimit = 10,
			ModeChange = 11,
			Wait = 12,
		};

		enum Flags : uint32_t
		{
			SrWrittenBeforeRead = 0x01,
			ChangesMode = 0x02,
			LoopBodyStart = 0x04,
			ForeverLoop = 0x08,
			BranchAtLoopEnd = 0x10,
			WritesLA = 0x20,
			LoopEndMoved = 0x40,
			PWriteAtLoopEnd = 0x80,
		};

		static constexpr TWord NoAddress = 0xFFFFFFFF;
		static constexpr TWord RegisterTarget = 0xFF000000;

		uint32_t terminationReason = None;
		uint32_t flags = 0;
		TWord pc = 0;
		uint32_t memSize = 0;
		uint32_t instructionCount = 0;
		RegisterMask readRegs = 0;
		RegisterMask writtenRegs = 0;
		TWord branchTarget = NoAddress;
		bool branchIsConditional = false;
		TWord loopStart = NoAddress;
		TWord loopEnd = NoAddress;
	};

	// A named stretch of a block's code, recorded only for a profiler.
	struct JitCodeRange
	{
		asmjit::Label begin;
		asmjit::Label end;
		uint64_t beginOffset = 0;
		uint64_t endOffset = 0;
		std::string name;
	};

	struct JitBlockRuntimeData
	{
		TJitFunc entry = nullptr;
		uint32_t lastInstructionWords = 0;
		TWord opcode = 0;
		TWord secondWord = 0;
		uint32_t executedInstructions = 0;
		uint32_t executedCycles = 0;
		std::string disasm;
		TWord firstLinkedAddress = JitBlockInfo::NoAddress;
		TWord secondLinkedAddress = JitBlockInfo::NoAddress;
		uint64_t codeSize = 0;
		JitBlockInfo info;
		uint32_t ccrRead = 0;
		uint32_t ccrWrite = 0;
		uint32_t ccrOverwrite = 0;  // written before any read
		std::set<TWord> parents;
		bool pcWritten = false;
		bool beingEmitted = false;
		std::vector<JitCodeRange> codeRanges;
		// A successor (branch target or fall-through) that was still being
		// emitted when this block was, as in a loop of blocks compiled from
		// inside: the code jumps through the link once the chain has filled
		// it, and returns to the DSP step while it is null.
		TWord deferredTarget = JitBlockInfo::NoAddress;
		const void* deferredLink = nullptr;
		TWord deferredNext = JitBlockInfo::NoAddress;
		const void* deferredNextLink = nullptr;
		// The successors other than itself whose code this block's code jumps
		// to directly: it must go with them. One reached only through a
		// deferred link is unlinked by emptying the link.
		TWord directTarget = JitBlockInfo::NoAddress;
		TWord directNext = JitBlockInfo::NoAddress;
		// The wait loop the block's head calls its skip for; none for most.
		std::unique_ptr<WaitLoop> waitLoop;

		void reset();

		// Stores the entry and the code size, resolves the code ranges' offsets.
		void finalize(TJitFunc func, const asmjit::CodeHolder& code);

		void addParent(TWord parentPc) { parents.insert(parentPc); }
		bool jumpsDirectlyTo(TWord successor) const { return directTarget == successor || directNext == successor; }
	};

	// The key of a single-op variant: the first word above the second, or
	// above 0xFFFFFFFF for a one-word instruction.
	constexpr uint64_t makeOpcodeKey(TWord first, TWord second)
	{
		return (static_cast<uint64_t>(first) << 32) | second;
	}
}
