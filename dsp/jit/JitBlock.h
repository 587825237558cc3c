#pragma once
// JitBlock: the object through which one block is compiled: a run of DSP
// instructions at one P address translated into one host function. It lives
// in a pooled JitEmitterContext together with its emitter and code holder, is
// reset by setConfig before each compile and binds, for the time of a
// compile, the chain and the runtime data of the block being built. The code
// generation members (stack helper, temporaries, register pool, memory
// access) and the analysis and emission of a block belong here as they are
// built. Used on the thread that steps the DSP.

#include "dsp/jit/JitConfig.h"
#include "dsp/jit/JitDspMode.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitTempRegs.h"

#include "dsp/core/Types.h"

#include <asmjit/core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace dsp56k
{
	class DSP;
	class DspValue;
	class JitBlockChain;
	class JitEmitter;
	struct JitBlockInfo;
	struct JitBlockRuntimeData;
	struct JitCacheEntry;
	struct PendingProgramWrite;
	template <typename T> class MmuArray;

	class JitBlock
	{
	public:
		JitBlock(PendingProgramWrite& pendingProgramWrite, JitEmitter& emitter, DSP& dsp, const JitConfig& config);
		~JitBlock();

		JitBlock(const JitBlock&) = delete;
		JitBlock& operator=(const JitBlock&) = delete;

		// Prepares a reused block for its next compile.
		void setConfig(const JitConfig& config);
		const JitConfig& getConfig() const { return m_config; }

		// The analysis of the block at pc: where it ends and why, what it reads
		// and writes, its loop and branch facts; the cycles of each instruction
		// go to the list when one is given, and the registers each reads or
		// writes (one mask per instruction, a REP with the one it repeats) to
		// the other.
		static void getInfo(JitBlockInfo& info, const DSP& dsp, TWord pc, const JitConfig& config, const MmuArray<JitCacheEntry>& cache,
		                    const std::set<TWord>& volatileP, const std::map<TWord, TWord>& loops, const std::map<TWord, uint32_t>& loopEnds,
		                    std::vector<uint32_t>* cycles, std::vector<uint64_t>* registersUsed = nullptr);

		// Compiles the block at pc into the emitter (the analysis, every
		// instruction, counters, loop end, store-back, exit and links). Emission
		// errors throw or go to the code holder's error handler.
		void emit(JitBlockRuntimeData& rt, JitBlockChain* chain, TWord pc, const MmuArray<JitCacheEntry>& cache, const std::set<TWord>& volatileP,
		          const std::map<TWord, TWord>& loops, const std::map<TWord, uint32_t>& loopEnds, bool profiler);

		// The compiler the Jit attaches: emit on the chain's tables; a block that
		// ran out of host registers is tried once more as one instruction.
		static bool compile(JitBlock& block, JitBlockRuntimeData& rt, JitBlockChain& chain, TWord pc);

		// Adds to the DSP's counters in emitted code.
		void increaseCycles(uint32_t count);
		void increaseInstructionCount(uint32_t count);
		void setPC(const DspValue& value);

		// Code emitted after the block's exit (slow paths).
		void addDeferred(std::function<void()> f) { m_deferred.push_back(std::move(f)); }
		// Emits the queued code here (what the block compiler does behind the
		// block's return; for code emitted outside it).
		void emitDeferred()
		{
			std::vector<std::function<void()>> deferred = std::move(m_deferred);
			m_deferred.clear();
			for (auto& f : deferred)
				f();
		}

		// Moves the code emitted after `from` (up to the cursor) behind
		// everything else of the block, where slow paths that are rarely taken
		// keep out of the way of the code that runs; the cursor goes back to
		// `from`. The moved code must end in a jump. Without a cold region (outside
		// the block compiler), or when the code is not in the main region, it
		// stays where it is and the call gives false.
		bool moveToColdCode(asmjit::BaseNode* from);
		// moveToColdCode, or where the code stays, a jump to `resume` in front
		// of it, so that the code before still runs on past it.
		void moveToColdCodeOrSkip(asmjit::BaseNode* from, const asmjit::Label& resume);
		bool hasColdCode() const { return m_coldAnchor != nullptr; }

		// Code that may be jumped over (the parts of an If) is being emitted.
		void enterConditional() { ++m_conditionalDepth; }
		void leaveConditional() { --m_conditionalDepth; }
		bool inConditional() const { return m_conditionalDepth != 0; }

		// Words of the instruction at the address; a REP counts with the
		// instruction it repeats.
		static uint32_t getInstructionLength(const DSP& dsp, TWord address);

		// The mode of the chain being compiled for, else the block's own, else
		// none (null).
		const JitDspMode* getMode() const;
		// Addressing mode of address register n (JitDspMode::aguMode), -1
		// without a mode.
		int32_t getAguMode(uint32_t n) const;

		JitEmitter& asm_() { return m_asm; }
		DSP& dsp() { return m_dsp; }
		PendingProgramWrite& pendingProgramWrite() { return m_pendingProgramWrite; }

		// The compile in progress; none outside one.
		void beginCompile(JitBlockChain* chain, JitBlockRuntimeData* runtimeData)
		{
			m_chain = chain;
			m_runtimeData = runtimeData;
		}
		void endCompile() { beginCompile(nullptr, nullptr); }
		JitBlockChain* chain() const { return m_chain; }
		JitBlockRuntimeData* runtimeData() const { return m_runtimeData; }

		std::vector<uint32_t>& cycleList() { return m_cycleList; }

		JitStackHelper& stack() { return m_stack; }
		TempRegPool& xmmPool() { return m_xmmPool; }
		TempRegPool& gpPool() { return m_gpPool; }
		DspRegPool& dspRegPool() { return m_dspRegPool; }
		const DspRegPool& dspRegPool() const { return m_dspRegPool; }
		DspRegAccess& regAccess() { return m_regAccess; }
		const Jitmem& mem() const { return m_mem; }

		// The instruction being compiled calls native code (peripheral access):
		// the counters must be current before it.
		void setCallsOut(bool on)
		{
			m_callsOut = on;
			m_otherCallsOut |= on;
		}
		// A call for a peripheral read or write, which looks at no DSP register.
		void setMemoryCallsOut() { m_callsOut = true; }
		bool callsOut() const { return m_callsOut; }

		// Around code that calls native code or reads the counters (nested
		// pairs count once). The block adds its whole counts where it starts, so
		// inside the pair the counts of this instruction and of those after it
		// are taken off again: the callee sees the counters as they stand before
		// the instruction, and code that never takes such a path pays nothing.
		void beginCountersCurrent();
		void endCountersCurrent();

		// The temporary pools as a new block starts them.
		static std::vector<JitReg> initialGpTemps();
		static std::vector<JitReg> initialXmmTemps();

	private:
		PendingProgramWrite& m_pendingProgramWrite;
		JitEmitter& m_asm;
		DSP& m_dsp;
		JitConfig m_config;
		JitBlockChain* m_chain = nullptr;
		const JitDspMode* m_mode = nullptr;  // the block's own mode; none in this system
		JitBlockRuntimeData* m_runtimeData = nullptr;
		std::vector<uint32_t> m_cycleList;
		std::vector<uint64_t> m_registersUsed;  // per instruction of the block being emitted

		// An adjustment of one counter around a native call; its amount is set
		// when the block's counts are known.
		struct CounterAdjust
		{
			asmjit::BaseNode* node;
			uint32_t instructions;  // counts before the instruction
			uint32_t cycles;
			bool cycleCounter;  // DspCoreBlock::cycles, else ::instructions
		};
		std::vector<CounterAdjust> m_counterAdjusts;
		bool m_countingInBlock = false;  // the block's instructions are being emitted
		uint32_t m_countersCurrentDepth = 0;
		uint32_t m_instructionsBefore = 0;  // counts before the instruction being emitted
		uint32_t m_cyclesBefore = 0;
		void emitCounterAdjust(bool add);
		void settleCounterAdjusts(uint32_t instructions, uint32_t cycles);
		std::vector<std::function<void()>> m_deferred;
		// The last node of the block's main code while it is emitted; what
		// moveToColdCode moves goes after it.
		asmjit::BaseNode* m_coldAnchor = nullptr;
		bool m_callsOut = false;
		int m_conditionalDepth = 0;
		bool m_linking = false;  // emit has begun linking successors
		// A DO body going round in its block holds the registers it uses in host
		// registers from pass to pass, as many pool slots as this allows (the
		// registers used most when the body needs more); none for a retry after
		// the pool ran out.
		static constexpr uint32_t MaxHeldSlots = 6;  // of the pool's nine: the body needs temporaries
		uint32_t m_holdLimit = MaxHeldSlots;
		bool m_holdingLoop = false;  // the block being emitted does
		bool m_otherCallsOut = false;  // the block calls out for more than memory
		// The pass count of a fast loop end while its body is emitted: a native
		// call in the body clears it, so that the pass ends in the full loop end.
		JitReg32 m_fastPasses;
		// The guard adds the counts of every pass it lets go round at once; a
		// native call in the body takes those of the passes after its own back
		// before the call (what the callee and the due-event test read), by
		// multiplies whose per-pass amounts are set once the body is known.
		std::vector<asmjit::BaseNode*> m_unspentPassAdjusts;  // cycle counter, instruction counter, ...
		void settleUnspentPassAdjusts(uint32_t instructions, uint32_t cycles);

		// The fast end of a held loop: at entry, a guard that sees this block's
		// loop going round in it (LF set, FV clear, LA at the block's last
		// address, the loop start on top of the stack, no hook but the
		// peripherals' step) gives `passes` the passes that may go round
		// without looking at anything (before the loop's last pass, the exit
		// interval and the next due event, whichever comes first) and sets LC
		// in the register block to what it is after them; otherwise 0, and
		// each pass ends in the full loop end. It adds the counters of the pass
		// it starts and of the passes it lets go round (the block's counts per
		// pass: instructions to the cycle counter, cycles to the other, as the
		// block's own additions do).
		void emitFastLoopGuard(const JitReg32& passes, TWord pc, TWord lastAddress, uint32_t instructionsPerPass, uint32_t cyclesPerPass);

		// Jumps to needsStep when the DSP step has something to do before code
		// runs on (an interrupt or another hook, a due peripheral event). With
		// goOn given, the last test jumps there when the step has nothing to do
		// and falls through otherwise: the caller binds needsStep next.
		void emitNeedsDspStep(const asmjit::Label& needsStep, const JitReg64& scratch, const asmjit::Label* goOn = nullptr);
		// A loop body's pass that goes round: to leaveForStep when the exit
		// interval has passed or a DSP step is due, else back to round. Uses ecx.
		void emitGoRound(const asmjit::Label& leaveForStep, const asmjit::Label& round);
		// Pending condition-code bits into SR in the register block, after the
		// pool has stored everything (on a way out of the block).
		void makeCcrBitsInSr(JitBlockRuntimeData& rt, int fastInterruptMode, uint32_t bits);
		// The call of the wait-loop skip when the words at pc form a wait loop
		// (JitWaitLoop.h), at the block's very start.
		void emitWaitLoopSkip(JitBlockRuntimeData& rt, TWord pc, const std::map<TWord, uint32_t>& loopEnds, const std::set<TWord>& volatileP);
		JitStackHelper m_stack;
		TempRegPool m_xmmPool;
		TempRegPool m_gpPool;
		DspRegAccess m_regAccess;
		DspRegPool m_dspRegPool;
		Jitmem m_mem;
	};
}
