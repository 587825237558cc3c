#pragma once
// JitBlockChain: the compiled blocks of one DSP mode. For every P address it
// knows which block starts at or covers the address (the cache table) and
// which entry function the DSP calls there (the entry-function table, the
// DSP's entry table while the chain is current). It compiles on demand
// (exec), installs and uninstalls blocks, links blocks to their successors
// (getChildBlock), keeps destroyed one-instruction blocks as single-op
// variants, and destroys what a P write or a loop-end change makes invalid.
//
// Compiles nest: a block being compiled may compile its successors. The
// being-emitted map and the deferred loop-end list keep a nested compile from
// destroying a block whose compile is still in progress. Every compile goes
// through emit, the one place that catches what a compile throws or reports
// and undoes a failed compile completely.
//
// The Jit drops a chain it no longer needs (too many modes); a chain whose
// code a run in progress may have on the host stack counts as in use and is
// kept. Owned by the Jit; used on the thread that steps the DSP.

#include "dsp/jit/AsmJitLogger.h"
#include "dsp/jit/JitCacheEntry.h"
#include "dsp/jit/JitDspMode.h"
#include "dsp/jit/MmuArray.h"

#include "dsp/core/JitInterface.h"
#include "dsp/core/Types.h"

#include <cstdint>
#include <map>
#include <vector>

namespace dsp56k
{
	class Jit;
	struct JitBlockRuntimeData;

	class JitBlockChain
	{
	public:
		static constexpr size_t TablePageSize = 0x4000;

		JitBlockChain(Jit& jit, const JitDspMode& mode, TWord highestWrittenPAddress);
		~JitBlockChain();

		JitBlockChain(const JitBlockChain&) = delete;
		JitBlockChain& operator=(const JitBlockChain&) = delete;

		const JitDspMode& getMode() const { return m_mode; }
		Jit& jit() const { return m_jit; }

		// Compiles at the address when needed, then runs it when run is set. An
		// address beyond P memory only sets PC.
		void exec(TWord pc, bool run);

		// Compiles a block at the address; gives its runtime data or none.
		JitBlockRuntimeData* emit(TWord pc);

		void occupyArea(JitBlockRuntimeData* block);
		void releaseArea(JitBlockRuntimeData* block);
		void destroy(JitBlockRuntimeData* block);

		// Destroys the block whose cache entry the address holds; with current
		// set the entry-function table is made to cover the address first.
		void destroyAt(TWord address, bool current = false);
		// Destroys the block at the address only when it does not start there.
		void destroyBlockContaining(TWord address);
		// Destroys the block covering the address in every chain, then
		// compiles and runs at the address.
		void jumpIntoBlock(TWord pc);

		void invalidateLoopEnd(TWord loopEnd);
		void clearSingleOpBlocks(TWord address);
		bool isBeingEmitted(const JitBlockRuntimeData* block) const;
		void unlinkParents(JitBlockRuntimeData* block);

		// The block to link to from the parent (or none) at the address; with
		// compile set a missing block is compiled first.
		JitBlockRuntimeData* getChildBlock(JitBlockRuntimeData* parent, TWord address, bool compile);

		// A link from the parent to a successor that cannot be linked while
		// the parent is compiled: still being emitted (a loop of blocks compiled
		// from inside), covered by a block being emitted, or linked to a block
		// being emitted. True when the parent may jump through its deferred
		// link for the branch target (or, with next, for the fall-through); the
		// chain fills it once no compile is in progress and a linkable block
		// starts at the successor, and the parent returns to the DSP step while
		// it is null.
		bool deferLink(JitBlockRuntimeData* parent, TWord target, bool next);

		// Makes the entry-function table cover the address.
		void reserveFuncs(TWord pc);

		// The block installed at (or covering) the address, null without one.
		JitBlockRuntimeData* getBlock(TWord address) const;
		// The code of the block that starts at the address, null without one.
		TJitFunc getBlockCode(TWord pc) const;
		// The single-op variants of the address, null without any.
		const JitCacheEntry::SingleOpMap* getSingleOpBlocks(TWord address) const;

		TJitFunc* getFuncs() const { return m_funcs.data(); }
		TWord getFuncCount() const { return static_cast<TWord>(m_funcs.size()); }
		TJitFunc getFunc(TWord address) const { return address < m_funcs.size() ? m_funcs[address] : nullptr; }

		MmuArray<JitCacheEntry>& cacheTable() { return m_cache; }
		MmuArray<TJitFunc>& funcTable() { return m_funcs; }
		const std::map<TWord, JitBlockRuntimeData*>& beingEmitted() const { return m_beingEmitted; }

		// Bytes of code of the blocks and single-op variants this chain holds.
		uint64_t getCodeBytes() const { return m_codeBytes; }

		// Runs of this chain's code in progress; a chain in use is not dropped.
		void beginRun() { ++m_runs; }
		void endRun() { --m_runs; }
		bool inUse() const { return m_runs != 0; }

		// When the chain was last made current, for dropping the oldest.
		void setLastUsed(uint64_t stamp) { m_lastUsed = stamp; }
		uint64_t lastUsed() const { return m_lastUsed; }

	private:
		bool inCache(TWord address) const { return address < m_cache.size(); }
		void coverOrThrow(TWord first, TWord last);
		void undoFailedCompile(JitBlockRuntimeData* block, TWord pc, TJitFunc code);
		void releaseVariant(JitBlockRuntimeData* variant);
		void resolveDeferredLinks();
		void resolveDeferredLinks(TWord target);
		void addPendingLinks(JitBlockRuntimeData* parent);
		void dropPendingLinks(const JitBlockRuntimeData* parent);
		static bool emptyDeferredLinks(JitBlockRuntimeData& parent, TWord successor);
		bool isBeingEmitted(const JitBlockRuntimeData* block, std::vector<const JitBlockRuntimeData*>& visited) const;

		Jit& m_jit;
		JitDspMode m_mode;
		MmuArray<JitCacheEntry> m_cache;
		MmuArray<TJitFunc> m_funcs;
		std::map<TWord, JitBlockRuntimeData*> m_beingEmitted;
		std::vector<TWord> m_deferredLoopEnds;
		struct PendingLink
		{
			TWord parentPc;
			const JitBlockRuntimeData* parent;
			bool next;
		};
		// By successor address; filled or dropped when no compile is in
		// progress, the successors to look at gathered meanwhile.
		std::map<TWord, std::vector<PendingLink>> m_pendingLinks;
		std::vector<TWord> m_linkTargetsToResolve;
		AsmJitLogger m_logger;
		AsmJitErrorHandler m_errorHandler;
		uint64_t m_codeBytes = 0;
		uint32_t m_runs = 0;
		uint64_t m_lastUsed = 0;
		bool m_tearingDown = false;  // in the destructor: the Jit's loops stay
		const JitBlockRuntimeData* m_installing = nullptr;  // the block occupyArea is installing
		std::vector<const JitBlockRuntimeData*> m_destroying;  // destroy calls in progress
	};
}
