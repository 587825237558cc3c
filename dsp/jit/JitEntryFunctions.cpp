/*
 * Brackets a block's run with the follow-up work it needs. Each entry function finds its Jit from
 * the register block and works through the current chain inside guarded(), which turns an
 * exception into a fault of the Jit. getExecFunc() decides from the block's analysis which
 * wrapper, if any, stands before the block.
 */
#include "dsp/jit/JitEntryFunctions.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"

#include "dsp/core/Dsp.h"

#include <exception>
#include <string>

namespace dsp56k
{
	namespace
	{
		// Runs the work of an entry function so that nothing it throws reaches
		// the generated frame that called us.
		template <typename F>
		void guarded(Jit& jit, const char* what, F&& f) noexcept
		{
			try
			{
				f();
			}
			catch (const std::exception& e)
			{
				// Only the work itself is covered: guarded() is noexcept, so an exception from
				// building this message or from fault() would end in std::terminate.
				jit.fault(std::string(what) + " threw: " + e.what());
			}
			catch (...)
			{
				jit.fault(std::string(what) + " threw an unknown exception");
			}
		}
	}

	Jit& jitOf(DspRegs* regs)
	{
		return Jit::fromRegs(regs);
	}

	void entryCompileAndRun(DspRegs* regs, TWord pc) noexcept
	{
		Jit& jit = jitOf(regs);
		guarded(jit, "compile and run", [&] { jit.currentChain()->exec(pc, true); });
	}

	void entryJumpIntoBlock(DspRegs* regs, TWord pc) noexcept
	{
		Jit& jit = jitOf(regs);
		guarded(jit, "jump into block", [&] { jit.currentChain()->jumpIntoBlock(pc); });
	}

	void entryRunCheckPWrite(DspRegs* regs, TWord pc) noexcept
	{
		Jit& jit = jitOf(regs);
		guarded(jit, "block with P write", [&]
		{
			// Cleared before the run so that checkPMemWrite() does not take an address left from
			// earlier for a write of this block.
			jit.pendingProgramWrite().address = PendingProgramWrite::None;
			jit.run(pc, jit.currentChain()->getBlockCode(pc));
			jit.checkPMemWrite();
		});
	}

	void entryRunCheckPWriteAndMode(DspRegs* regs, TWord pc) noexcept
	{
		Jit& jit = jitOf(regs);
		guarded(jit, "block with P write and mode change", [&]
		{
			jit.pendingProgramWrite().address = PendingProgramWrite::None;
			jit.run(pc, jit.currentChain()->getBlockCode(pc));
			jit.checkPMemWrite();
			jit.checkModeChange();
		});
	}

	void entryRunCheckModeChange(DspRegs* regs, TWord pc) noexcept
	{
		Jit& jit = jitOf(regs);
		guarded(jit, "block with mode change", [&]
		{
			jit.run(pc, jit.currentChain()->getBlockCode(pc));
			jit.checkModeChange();
		});
	}

	void entryRunCheckLoops(DspRegs* regs, TWord pc) noexcept
	{
		Jit& jit = jitOf(regs);
		guarded(jit, "block with loop change", [&]
		{
			jit.run(pc, jit.currentChain()->getBlockCode(pc));
			// A block with loop flags may change the mode as well, and getExecFunc() tests the
			// loop flags first, so this wrapper checks both.
			jit.checkModeChange();
			jit.checkLoopEnds();
		});
	}

	void entryRunPlain(DspRegs* regs, TWord pc) noexcept
	{
		Jit& jit = jitOf(regs);
		guarded(jit, "block", [&] { jit.run(pc, jit.currentChain()->getBlockCode(pc)); });
	}

	TJitFunc getExecFunc(const JitBlockRuntimeData& block)
	{
		const JitBlockInfo& info = block.info;
		if (info.terminationReason == JitBlockInfo::PMemWrite || (info.flags & JitBlockInfo::PWriteAtLoopEnd))
			return (info.flags & JitBlockInfo::ChangesMode) ? &entryRunCheckPWriteAndMode : &entryRunCheckPWrite;
		if (info.flags & (JitBlockInfo::WritesLA | JitBlockInfo::LoopEndMoved))
			return &entryRunCheckLoops;
		if (info.flags & JitBlockInfo::ChangesMode)
			return &entryRunCheckModeChange;
		// With no follow-up work the caller gets the block's own code, with no wrapper and no
		// guarded() around it.
		return block.entry;
	}
}
