#pragma once
// Jit: the translator's runtime for one DSP, the core's IJit. The DSP's
// constructor builds it through jitFactory(); from then on no DSP code runs
// except host code the Jit produced. It owns the trampolines (through its
// runtime holder), the code memory of the blocks, one block chain per DSP
// mode (the current chain's entry-function table is the DSP's entry table;
// at most MaxChains of them, the least recently used one is dropped),
// the pools of compile contexts and runtime data, and the default
// compilation settings. It claims the DSP's owner pointer so that entry
// functions, which get only the register block, find it; generated code fills
// the pending P-write slot that follows the register block.
//
// When something it cannot recover from happens (the trampoline cannot be
// built, a compile throws), the Jit is faulted: it logs the reason once,
// enters no generated code any more, and each exec only advances the DSP's
// cycle counter by a fixed slice so a caller running to a cycle budget still
// returns.
//
// Everything runs on the thread that steps the DSP; there is no lock.

#include "dsp/jit/JitConfig.h"
#include "dsp/jit/JitDspMode.h"
#include "dsp/jit/JitRuntimeHolder.h"

#include "dsp/core/JitInterface.h"

#include <asmjit/core.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace dsp56k
{
	class DSP;
	class JitBlock;
	class JitBlockChain;
	class JitBlockProfiler;
	struct JitBlockRuntimeData;
	struct JitEmitterContext;
	struct PendingProgramWrite;

	struct JitBlockInfo;

	// Start-up options of a Jit; the product uses the defaults.
	struct JitOptions
	{
		// Building the trampoline fails as when code memory is exhausted (tests).
		bool failTrampoline = false;
		// The per-address tables use host mapping where the host offers it;
		// false forces the growable fallback (tests).
		bool hostMappedTables = true;
		// False: blocks take the plain sequences in place of the BMI1 and BMI2
		// forms, as on a host without them (tests).
		bool useHostBmi = true;
	};

	// Compiles one block at the address: fills the runtime data's analysis and
	// bookkeeping and emits the block's code into the block's emitter. False,
	// a throw or an asmjit error is a failed compile.
	using JitBlockCompiler = std::function<bool(JitBlock& block, JitBlockRuntimeData& data, JitBlockChain& chain, TWord pc)>;

	class Jit final : public IJit
	{
	public:
		// Below this address blocks are built as interrupt vectors.
		static constexpr TWord FirstOrdinaryAddress = 0x100;

		// What a faulted DSP's exec adds to the cycle counter.
		static constexpr uint64_t FaultedExecCycles = 1024;

		static constexpr uint32_t EmitterPoolReserve = 16;
		static constexpr uint32_t RuntimeDataPoolReserve = 65536;

		// The most block chains kept at a time. The mode follows guest state
		// (the M registers' addressing classes, a few SR bits), and firmware
		// that keeps changing it would otherwise build chain after chain, each
		// with its own table mappings and code, until the process runs out of
		// memory mappings. Firmware works in a handful of modes (linear
		// addressing plus a modulo class on a few registers, set up once), so
		// 16 keeps every chain of ordinary firmware while capping the tables
		// at a few megabytes and a few hundred mappings.
		static constexpr size_t MaxChains = 16;

		explicit Jit(DSP& dsp, const JitOptions& options = {});
		~Jit() override;

		Jit(const Jit&) = delete;
		Jit& operator=(const Jit&) = delete;

		// IJit
		void exec(TWord pc, TJitFunc entry) override;
		void onModeChanged() override { checkModeChange(); }
		void checkModeChange() override;
		void notifyProgramMemWrite(TWord address) override;

		// The one way into generated code: runs the entry function through the
		// trampoline, counted in the run depth; code released meanwhile is freed
		// when the outermost run returns. The current chain counts as in use
		// until the run returns, so it is not dropped under its own code. Does
		// nothing once faulted.
		void run(TWord pc, TJitFunc func);

		// After a block that may have written P memory: processes the pending
		// P-write slot.
		void checkPMemWrite();
		// After a block that may have changed LA or met a moved loop end.
		void checkLoopEnds();

		// Loops: the map from DO/DOR address to loop end (LA + 1), and the loop
		// ends with the number of recorded loops that end there.
		void addLoop(const JitBlockInfo& info);
		void addLoop(TWord loopStart, TWord loopEnd);
		void removeLoop(const JitBlockInfo& info);
		void moveLoopEnd(TWord loopStart, TWord newLoopEnd);
		const std::map<TWord, TWord>& getLoops() const { return m_loops; }
		const std::map<TWord, uint32_t>& getLoopEnds() const { return m_loopEnds; }
		bool isLoopEnd(TWord address) const { return m_loopEnds.find(address) != m_loopEnds.end(); }

		// P addresses generated code wrote while a block was there.
		const std::set<TWord>& getVolatileP() const { return m_volatileP; }
		bool isVolatile(TWord address) const { return m_volatileP.find(address) != m_volatileP.end(); }

		// Every chain destroys the block covering the address without starting
		// there.
		void destroyBlocksContaining(TWord address);

		// The compiler of blocks; none until one is attached.
		void setBlockCompiler(JitBlockCompiler compiler) { m_blockCompiler = std::move(compiler); }
		const JitBlockCompiler& blockCompiler() const { return m_blockCompiler; }

		// Compiles started (successful or not), for tests and statistics.
		void countCompile() { ++m_compileCount; }
		uint64_t compileCount() const { return m_compileCount; }
		// Instructions the clean-up pass rewrote or removed, over all blocks.
		void countOptimizerChanges(uint32_t changes) { m_optimizerChanges += changes; }
		uint64_t optimizerChanges() const { return m_optimizerChanges; }
		// A compile failed: the address is recorded and the DSP stops, since the
		// address would only compile again (the chain logged the reason).
		void compileFailed(TWord pc, const std::string& reason);
		const std::set<TWord>& failedCompiles() const { return m_failedCompiles; }

		// True the first time a bridged X/Y write over the compiled P word at
		// the address is reported (the test option of JitConfig); on the DSP
		// thread, like everything the generated code calls.
		bool firstReportOfBridgedWrite(TWord address) { return m_reportedBridgedWrites.insert(address).second; }

		const JitOptions& options() const { return m_options; }
		template <typename F>
		void forEachChain(F&& f) const
		{
			for (const auto& [mode, chain] : m_chains)
				f(*chain);
		}

		// Faulted state.
		void fault(const std::string& reason, bool log = true);
		bool isFaulted() const { return m_faulted; }
		const std::string& faultReason() const { return m_faultReason; }

		// Chains.
		JitBlockChain* currentChain() const { return m_currentChain; }
		JitBlockChain* getChain(const JitDspMode& mode) const;
		size_t chainCount() const { return m_chains.size(); }
		// Chains dropped to stay within MaxChains, for tests and statistics.
		uint64_t droppedChains() const { return m_droppedChains; }
		void onFuncsMoved(JitBlockChain& chain);

		// Configuration.
		JitConfig& defaultConfig() { return m_config; }
		const JitConfig& defaultConfig() const { return m_config; }
		JitConfig getConfig(TWord pc) const;

		// Pools.
		JitEmitterContext* acquireEmitter(TWord pc);
		JitEmitterContext* acquireEmitter(const JitConfig& config);
		void releaseEmitter(JitEmitterContext* context);
		JitBlockRuntimeData* acquireRuntimeData();
		void releaseRuntimeData(JitBlockRuntimeData* data);
		size_t idleEmitters() const { return m_emitterPool.size(); }
		size_t idleRuntimeData() const { return m_runtimeDataPool.size(); }

		DSP& dsp() const { return m_dsp; }
		JitRuntimeHolder& runtimeHolder() { return m_holder; }
		asmjit::JitRuntime& blockRuntime() { return *m_blockRuntime; }
		PendingProgramWrite& pendingProgramWrite();
		TWord highestWrittenPAddress() const { return m_highestWrittenPAddress; }
		bool hasProfiler() const { return m_profiler != nullptr; }

		// The Jit that owns a register block.
		static Jit& fromRegs(DspRegs* regs);

		// An address as the log writes it.
		static std::string hex(TWord value);

	private:
		// One instruction below FirstOrdinaryAddress outside interrupt service,
		// on the interpreter.
		void interpretOrdinaryLowCode();

		DSP& m_dsp;
		JitRuntimeHolder m_holder;
		std::unique_ptr<asmjit::JitRuntime> m_blockRuntime;
		std::unordered_map<JitDspMode, std::unique_ptr<JitBlockChain>, JitDspModeHash> m_chains;
		JitBlockChain* m_currentChain = nullptr;
		uint64_t m_chainClock = 0;  // stamps the chain made current last
		uint64_t m_droppedChains = 0;
		std::set<TWord> m_volatileP;
		std::map<TWord, TWord> m_loops;
		std::map<TWord, uint32_t> m_loopEnds;
		std::unique_ptr<JitBlockProfiler> m_profiler;
		std::vector<std::unique_ptr<JitEmitterContext>> m_emitterPool;
		std::vector<std::unique_ptr<JitBlockRuntimeData>> m_runtimeDataPool;
		JitConfig m_config;
		TWord m_highestWrittenPAddress = 0;

		JitOptions m_options;
		JitBlockCompiler m_blockCompiler;
		uint64_t m_compileCount = 0;
		uint64_t m_optimizerChanges = 0;
		std::set<TWord> m_failedCompiles;
		std::set<TWord> m_reportedBridgedWrites;

		void invalidate(TWord address);
		// Drops least recently used chains, never the current one nor one a run
		// in progress uses, until at most limit are left or none can go.
		void dropChains(size_t limit);

		bool m_faulted = false;
		std::string m_faultReason;
	};

	// The factory the board passes to the DSP.
	JitFactory jitFactory(const JitOptions& options = {});
}
