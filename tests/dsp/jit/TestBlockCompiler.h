#pragma once
// A stand-in for the block compiler: its blocks are a `ret` (or, when asked,
// a write of the pending P-write slot and a `ret`) with the bookkeeping a real
// compile leaves in the runtime data: start, length, instruction count,
// termination reason and flags, loop start and end, the last opcode words and
// links to successors through the chain. Per address a test can ask for a
// throw, an asmjit error, an unbound label or a refusal. Counts its calls.

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEmitter.h"

#include "dsp/core/Dsp.h"

#include <asmjit/x86.h>

#include <map>
#include <stdexcept>

namespace jittest
{
	struct TestBlock
	{
		uint32_t words = 0;  // 0: the instruction's length
		uint32_t instructions = 1;
		uint32_t terminationReason = dsp56k::JitBlockInfo::Branch;
		uint32_t flags = 0;
		dsp56k::TWord loopStart = dsp56k::JitBlockInfo::NoAddress;
		dsp56k::TWord loopEnd = dsp56k::JitBlockInfo::NoAddress;
		dsp56k::TWord link = dsp56k::JitBlockInfo::NoAddress;  // successor to link (compiled on demand)
		bool writeP = false;  // the code fills the pending slot with (pWriteAddress, pWriteValue)
		dsp56k::TWord pWriteAddress = 0;
		dsp56k::TWord pWriteValue = 0;

		enum class Failure { None, Throw, AsmjitError, UnboundLabel, Refuse };
		Failure failure = Failure::None;
	};

	class TestBlockCompiler
	{
	public:
		void install(dsp56k::Jit& jit)
		{
			jit.setBlockCompiler([this](dsp56k::JitBlock& b, dsp56k::JitBlockRuntimeData& d, dsp56k::JitBlockChain& c, dsp56k::TWord pc)
			                     { return compile(b, d, c, pc); });
		}

		bool compile(dsp56k::JitBlock& block, dsp56k::JitBlockRuntimeData& data, dsp56k::JitBlockChain& chain, dsp56k::TWord pc)
		{
			using namespace dsp56k;
			namespace x86 = asmjit::x86;
			++calls;

			const auto it = blocks.find(pc);
			const TestBlock wanted = it != blocks.end() ? it->second : defaultBlock;
			if (wanted.failure == TestBlock::Failure::Throw)
				throw std::runtime_error("test compile failure");

			const Memory& mem = block.dsp().memory();
			JitBlockInfo& info = data.info;
			info.pc = pc;
			info.memSize = wanted.words ? wanted.words : JitBlock::getInstructionLength(block.dsp(), pc);
			info.terminationReason = wanted.terminationReason;
			// Like the real analysis: a block ends before a word another block holds.
			for (TWord a = pc + 1; a < pc + info.memSize; ++a)
			{
				if (chain.getBlock(a))
				{
					info.memSize = a - pc;
					info.terminationReason = JitBlockInfo::ExistingBlock;
					break;
				}
			}
			info.instructionCount = wanted.instructions;
			info.flags = wanted.flags;
			info.loopStart = wanted.loopStart;
			info.loopEnd = wanted.loopEnd;
			data.opcode = mem.get(MemArea_P, pc);
			data.secondWord = mem.get(MemArea_P, pc + 1);
			data.executedInstructions = wanted.instructions;

			if (wanted.link != JitBlockInfo::NoAddress)
			{
				if (JitBlockRuntimeData* child = chain.getChildBlock(&data, wanted.link, true))
				{
					child->addParent(pc);
					data.firstLinkedAddress = wanted.link;
				}
			}

			JitEmitter& a = block.asm_();
			if (wanted.writeP)
			{
				a.mov(x86::dword_ptr(x86::rbx, offsetof(DspCoreBlock, pendingProgramWrite) + offsetof(PendingProgramWrite, address)), wanted.pWriteAddress);
				a.mov(x86::dword_ptr(x86::rbx, offsetof(DspCoreBlock, pendingProgramWrite) + offsetof(PendingProgramWrite, value)), wanted.pWriteValue);
			}
			if (wanted.failure == TestBlock::Failure::AsmjitError)
				a.reportError(asmjit::DebugUtils::errored(asmjit::kErrorInvalidInstruction), "test emission error");
			if (wanted.failure == TestBlock::Failure::UnboundLabel)
				a.jmp(a.newLabel());
			a.ret();
			return wanted.failure != TestBlock::Failure::Refuse;
		}

		std::map<dsp56k::TWord, TestBlock> blocks;
		TestBlock defaultBlock;
		int calls = 0;
	};
}
