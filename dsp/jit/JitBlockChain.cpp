#include "dsp/jit/JitBlockChain.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEmitterContext.h"
#include "dsp/jit/JitEntryFunctions.h"
#include "dsp/jit/JitOptimizer.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace dsp56k
{
	TJitFunc JitCacheEntry::getExecFunc() const
	{
		return dsp56k::getExecFunc(*block);
	}

	void JitCacheEntry::addSingleOpBlock(uint64_t key, JitBlockRuntimeData* data)
	{
		if (!singleOpCache)
			singleOpCache = new SingleOpMap();
		singleOpCache->emplace(key, data);
	}

	JitBlockChain::JitBlockChain(Jit& jit, const JitDspMode& mode, TWord highestWrittenPAddress)
		: m_jit(jit)
		, m_mode(mode)
	{
		const size_t pSize = jit.dsp().memory().size(MemArea_P);
		const bool hostMapping = jit.options().hostMappedTables;

		m_funcs.init(pSize, &entryCompileAndRun, TablePageSize, hostMapping);
		m_funcs.setMovedCallback([this] { m_jit.onFuncsMoved(*this); });
		m_cache.init(pSize, [](JitCacheEntry* first, size_t count) { std::memset(static_cast<void*>(first), 0, count * sizeof(JitCacheEntry)); }, TablePageSize,
		             hostMapping);

		if (highestWrittenPAddress != 0)
			reserveFuncs(highestWrittenPAddress);
	}

	JitBlockChain::~JitBlockChain()
	{
		m_funcs.setMovedCallback({});
		// The loops recorded by this chain's blocks are the program's loops:
		// blocks of other chains were cut at their ends and new blocks must be
		// too, so dropping this chain leaves the Jit's loop map as it is.
		m_tearingDown = true;
		for (TWord a = 0; a < m_cache.size(); ++a)
		{
			if (!m_cache.covers(a))
			{
				// A page without its own view holds nothing.
				a = static_cast<TWord>((a / TablePageSize + 1) * TablePageSize - 1);
				continue;
			}
			JitBlockRuntimeData* block = m_cache[a].block;
			if (block && !isBeingEmitted(block))
				destroy(block);
			clearSingleOpBlocks(a);
		}
		m_cache.clear();
		m_funcs.clear();
	}

	void JitBlockChain::coverOrThrow(TWord first, TWord last)
	{
		if (!m_cache.cover(first, last) || !m_funcs.cover(first, last))
			throw std::runtime_error("no memory for the block tables at " + Jit::hex(first));
	}

	JitBlockRuntimeData* JitBlockChain::getBlock(TWord address) const
	{
		return inCache(address) ? m_cache[address].block : nullptr;
	}

	TJitFunc JitBlockChain::getBlockCode(TWord pc) const
	{
		const JitBlockRuntimeData* block = getBlock(pc);
		return block && block->info.pc == pc ? block->entry : nullptr;
	}

	const JitCacheEntry::SingleOpMap* JitBlockChain::getSingleOpBlocks(TWord address) const
	{
		return inCache(address) ? m_cache[address].singleOpCache : nullptr;
	}

	void JitBlockChain::reserveFuncs(TWord pc)
	{
		if (!m_funcs.cover(pc, pc))
			LOG("No entry-function table page for " << HEX(pc));
	}

	void JitBlockChain::exec(TWord pc, bool run)
	{
		DSP& dsp = m_jit.dsp();
		if (pc >= dsp.memory().size(MemArea_P))
		{
			dsp.regs().pc = pc;
			return;
		}
		if (m_jit.isFaulted())
			return;

		if (!m_cache.cover(pc, pc + 1) || !m_funcs.cover(pc, pc + 1))
		{
			LOG("FATAL: code generation failed for PC " << HEX(pc) << ": no memory for the block tables");
			m_jit.compileFailed(pc, "no memory for the block tables");
			return;
		}

		JitBlockRuntimeData* existing = m_cache[pc].block;
		if (existing && existing->info.pc != pc)
		{
			// Inside another block: that block goes, as when jumping into it.
			if (isBeingEmitted(existing))
				return;
			destroy(existing);
			existing = nullptr;
		}
		if (!existing || !existing->entry)
		{
			const uint32_t length = JitBlock::getInstructionLength(dsp, pc);
			for (TWord a = pc + 1; a < pc + length; ++a)
			{
				JitBlockRuntimeData* covering = getBlock(a);
				if (!covering)
					continue;
				if (isBeingEmitted(covering))
					return;
				destroy(covering);
			}

			bool reused = false;
			JitCacheEntry& entry = m_cache[pc];
			if (entry.singleOpCache && !entry.block)
			{
				const Memory& mem = dsp.memory();
				const TWord op = mem.get(MemArea_P, pc);
				const TWord next = pc + 1 < mem.size(MemArea_P) ? mem.get(MemArea_P, pc + 1) : 0;

				auto& variants = *entry.singleOpCache;
				auto it = variants.find(makeOpcodeKey(op, next));
				if (it != variants.end() && getBlock(pc + 1))
					it = variants.end();  // the second word is taken by another block: compile instead
				else if (it == variants.end())
					it = variants.find(makeOpcodeKey(op, 0xFFFFFFFF));

				if (it != variants.end())
				{
					JitBlockRuntimeData* variant = it->second;
					variants.erase(it);
					occupyArea(variant);
					addPendingLinks(variant);
					m_linkTargetsToResolve.push_back(pc);
					reused = true;
				}
			}

			if (!reused)
				emit(pc);

			if (m_beingEmitted.empty() && !m_deferredLoopEnds.empty())
			{
				auto deferred = std::move(m_deferredLoopEnds);
				m_deferredLoopEnds.clear();
				for (TWord loopEnd : deferred)
					invalidateLoopEnd(loopEnd);
			}
			if (m_beingEmitted.empty())
				resolveDeferredLinks();
		}

		if (run)
		{
			// In use while its code runs, even if it is no longer current.
			++m_runs;
			m_jit.run(pc, m_funcs[pc]);
			--m_runs;
		}
	}

	JitBlockRuntimeData* JitBlockChain::emit(TWord pc)
	{
		if (m_jit.isFaulted())
			return nullptr;
		m_jit.countCompile();

		const JitConfig& defaults = m_jit.defaultConfig();
		JitEmitterContext* ctx = m_jit.acquireEmitter(pc);
		JitBlockRuntimeData* block = m_jit.acquireRuntimeData();
		block->info.pc = pc;
		m_errorHandler.setBlock(block);
		m_errorHandler.clearErrors();
		m_beingEmitted[pc] = block;

		TJitFunc code = nullptr;
		std::string failure;
		try
		{
			asmjit::Error err = ctx->attach(m_jit.blockRuntime(), &m_errorHandler, defaults.asmjitDiagnostics != 0);
			if (err != asmjit::kErrorOk)
				throw std::runtime_error(std::string("code holder: ") + asmjit::DebugUtils::errorAsString(err));
			// With diagnostics on, the finished code of every block goes to the log.
			if (defaults.asmjitDiagnostics)
				ctx->code.setLogger(&m_logger);

			const JitBlockCompiler& compiler = m_jit.blockCompiler();
			if (!compiler)
				throw std::runtime_error("no block compiler is attached");

			ctx->block.beginCompile(this, block);
			const bool compiled = compiler(ctx->block, *block, *this, pc);
			ctx->block.endCompile();
			if (!compiled)
				throw std::runtime_error("the block compiler gave no block");

			m_beingEmitted.erase(pc);

			if (defaults.runOptimizer)
				m_jit.countOptimizerChanges(JitOptimizer(ctx->emitter).optimize());

			err = ctx->emitter.finalize();
			if (err != asmjit::kErrorOk)
				throw std::runtime_error(std::string("finalize: ") + asmjit::DebugUtils::errorAsString(err));
			if (m_errorHandler.errorCount() != 0)
				throw std::runtime_error("asmjit reported " + std::to_string(m_errorHandler.errorCount()) + " emission error(s)");

			// asmjit adds code that jumps to a label nobody bound; such code
			// would jump anywhere.
			if (ctx->code.hasUnresolvedLinks())
				throw std::runtime_error("the code jumps to an unbound label");

			err = m_jit.blockRuntime().add(&code, &ctx->code);
			if (err != asmjit::kErrorOk || !code)
			{
				LOG("JIT failed: " << err << " - " << asmjit::DebugUtils::errorAsString(err) << "PC " << HEX(pc));
				code = nullptr;
				throw std::runtime_error(std::string("adding the code failed: ") + asmjit::DebugUtils::errorAsString(err));
			}

			block->finalize(code, ctx->code);
			block->beingEmitted = false;
			m_codeBytes += block->codeSize;
			occupyArea(block);
			m_linkTargetsToResolve.push_back(pc);
		}
		catch (const std::exception& e)
		{
			failure = e.what();
		}
		catch (...)
		{
			failure = "unknown exception";
		}

		ctx->block.endCompile();
		m_errorHandler.setBlock(nullptr);

		if (!failure.empty())
		{
			if (code)
				m_codeBytes -= block->codeSize;
			undoFailedCompile(block, pc, code);
			m_jit.releaseEmitter(ctx);
			LOG("FATAL: code generation failed for PC " << HEX(pc) << ": " << failure);
			m_jit.compileFailed(pc, failure);
			return nullptr;
		}

		m_jit.releaseEmitter(ctx);
		return block;
	}

	void JitBlockChain::undoFailedCompile(JitBlockRuntimeData* block, TWord pc, TJitFunc code)
	{
		const auto it = m_beingEmitted.find(pc);
		if (it != m_beingEmitted.end() && it->second == block)
			m_beingEmitted.erase(it);
		dropPendingLinks(block);

		// Installed early (to link successors) or after adding: take it out again,
		// and out of the parent sets of the successors it was linked to.
		if (getBlock(pc) == block)
		{
			for (TWord linked : {block->firstLinkedAddress, block->secondLinkedAddress})
			{
				if (JitBlockRuntimeData* child = getBlock(linked))
					child->parents.erase(pc);
			}
			unlinkParents(block);
			releaseArea(block);
		}

		if (code)
			m_jit.blockRuntime().release(code);
		m_jit.releaseRuntimeData(block);
	}

	void JitBlockChain::occupyArea(JitBlockRuntimeData* block)
	{
		const TWord first = block->info.pc;
		const TWord length = std::max<TWord>(block->info.memSize, 1);
		coverOrThrow(first, first + length - 1);

		m_cache[first].block = block;
		// A block installed early, before it has code, must never be entered.
		m_funcs[first] = block->entry ? m_cache[first].getExecFunc() : &entryCompileAndRun;
		for (TWord a = first + 1; a < first + length && inCache(a); ++a)
		{
			m_cache[a].block = block;
			m_funcs[a] = &entryJumpIntoBlock;
		}

		const JitBlockRuntimeData* outer = m_installing;
		m_installing = block;
		m_jit.addLoop(block->info);
		m_installing = outer;
	}

	void JitBlockChain::releaseArea(JitBlockRuntimeData* block)
	{
		const TWord first = block->info.pc;
		const TWord length = std::max<TWord>(block->info.memSize, 1);

		// The words of an installed block are covered already; a word that is
		// not holds no block.
		for (TWord a = first; a < first + length && inCache(a); ++a)
		{
			if (!m_cache.covers(a) || !m_funcs.covers(a) || m_cache[a].block != block)
				continue;
			m_cache[a].block = nullptr;
			m_funcs[a] = &entryCompileAndRun;
		}
		if (!m_tearingDown)
			m_jit.removeLoop(block->info);
	}

	void JitBlockChain::destroy(JitBlockRuntimeData* block)
	{
		// Parents that link back to a block being destroyed (a cycle) must not
		// destroy it a second time.
		if (std::find(m_destroying.begin(), m_destroying.end(), block) != m_destroying.end())
			return;
		m_destroying.push_back(block);
		unlinkParents(block);
		releaseArea(block);
		m_destroying.pop_back();
		// A single-op variant kept below asks for its links again when reused.
		dropPendingLinks(block);

		const JitBlockInfo& info = block->info;
		if (m_jit.defaultConfig().cacheSingleOpBlocks && info.memSize <= 2 && info.instructionCount == 1 && block->entry && inCache(info.pc))
		{
			// A one-word block stands for its word alone, except REP: whether it
			// repeats the word after it is decided by that word.
			Instruction first, second;
			m_jit.dsp().opcodes().getInstructionTypes(block->opcode, first, second);
			const bool ownWordOnly = info.memSize == 1 && !(getInstructionFlags(first, second) & (OpRepImmediate | OpRepDynamic));
			const uint64_t key = makeOpcodeKey(block->opcode, ownWordOnly ? 0xFFFFFFFF : block->secondWord);
			JitCacheEntry& entry = m_cache[info.pc];
			if (!entry.singleOpCache || entry.singleOpCache->find(key) == entry.singleOpCache->end())
			{
				entry.addSingleOpBlock(key, block);
				return;
			}
		}

		releaseVariant(block);
	}

	void JitBlockChain::releaseVariant(JitBlockRuntimeData* variant)
	{
		m_codeBytes -= variant->codeSize;
		m_jit.runtimeHolder().releaseFunction(reinterpret_cast<const void*>(variant->entry));
		m_jit.releaseRuntimeData(variant);
	}

	void JitBlockChain::destroyAt(TWord address, bool current)
	{
		if (current)
			reserveFuncs(address);
		JitBlockRuntimeData* block = getBlock(address);
		if (block && !isBeingEmitted(block))
			destroy(block);
	}

	void JitBlockChain::destroyBlockContaining(TWord address)
	{
		JitBlockRuntimeData* block = getBlock(address);
		if (block && block->info.pc != address && !isBeingEmitted(block))
			destroy(block);
	}

	void JitBlockChain::jumpIntoBlock(TWord pc)
	{
		m_jit.destroyBlocksContaining(pc);
		exec(pc, true);
	}

	void JitBlockChain::unlinkParents(JitBlockRuntimeData* block)
	{
		const TWord start = block->info.pc;
		// Parents may link to each other; take the set first.
		const auto parents = std::move(block->parents);
		block->parents.clear();

		for (TWord q : parents)
		{
			// A parent that reaches the block only through its deferred links
			// stays: the links are emptied and wait for the next block there,
			// so a block split where a jump enters it does not take the loop
			// of blocks around it along.
			JitBlockRuntimeData* parent = getBlock(q);
			if (parent && parent != block)
			{
				if (!parent->jumpsDirectlyTo(start) && emptyDeferredLinks(*parent, start))
					addPendingLinks(parent);
				else if (!isBeingEmitted(parent))
					destroy(parent);
			}

			if (!inCache(q) || !m_cache[q].singleOpCache)
				continue;
			auto& variants = *m_cache[q].singleOpCache;
			for (auto it = variants.begin(); it != variants.end();)
			{
				JitBlockRuntimeData* variant = it->second;
				const bool linked = variant->firstLinkedAddress == start || variant->secondLinkedAddress == start;
				if (linked && (variant->jumpsDirectlyTo(start) || !emptyDeferredLinks(*variant, start)))
				{
					releaseVariant(variant);
					it = variants.erase(it);
				}
				else
				{
					++it;
				}
			}
		}
	}

	bool JitBlockChain::emptyDeferredLinks(JitBlockRuntimeData& parent, TWord successor)
	{
		bool emptied = false;
		if (parent.deferredTarget == successor)
		{
			parent.deferredLink = nullptr;
			emptied = true;
		}
		if (parent.deferredNext == successor)
		{
			parent.deferredNextLink = nullptr;
			emptied = true;
		}
		return emptied;
	}

	void JitBlockChain::clearSingleOpBlocks(TWord address)
	{
		if (!inCache(address) || !m_cache.covers(address))
			return;
		JitCacheEntry& entry = m_cache[address];
		if (!entry.singleOpCache)
			return;
		for (auto& [key, variant] : *entry.singleOpCache)
			releaseVariant(variant);
		delete entry.singleOpCache;
		entry.singleOpCache = nullptr;
	}

	void JitBlockChain::invalidateLoopEnd(TWord loopEnd)
	{
		const TWord last = loopEnd - 1;
		if (JitBlockRuntimeData* block = getBlock(last))
		{
			const JitBlockInfo& info = block->info;
			const TWord blockEnd = info.pc + info.memSize;
			const bool endsThere = blockEnd == loopEnd;
			const bool loopEndHandled = info.terminationReason == JitBlockInfo::LoopEnd || (info.flags & JitBlockInfo::BranchAtLoopEnd);

			// Only a block that a new compile would end at the loop end goes: the
			// end must fall between two of its instructions, or after its last
			// one unless that is a DO (a block holding a DO ends with it, before
			// the loop-end test). A loop end inside an instruction (a DO or DOR
			// whose LA is its own first word) is never reached there either, and
			// dropping such a block, the DO's own among them, would only compile
			// it again, and again.
			bool recompileEndsThere = info.loopStart == JitBlockInfo::NoAddress;
			if (!endsThere)
			{
				const DSP& dsp = m_jit.dsp();
				for (TWord a = info.pc; a < loopEnd;)
				{
					a += std::max<uint32_t>(JitBlock::getInstructionLength(dsp, a), 1);
					recompileEndsThere = a == loopEnd;
				}
			}

			if (recompileEndsThere && (!endsThere || !loopEndHandled))
			{
				if (isBeingEmitted(block) || block == m_installing)
					m_deferredLoopEnds.push_back(loopEnd);
				else
					destroy(block);
			}
		}
		clearSingleOpBlocks(loopEnd - 1);
		clearSingleOpBlocks(loopEnd - 2);
	}

	bool JitBlockChain::isBeingEmitted(const JitBlockRuntimeData* block) const
	{
		if (m_beingEmitted.empty())
			return false;
		std::vector<const JitBlockRuntimeData*> visited;
		return isBeingEmitted(block, visited);
	}

	bool JitBlockChain::isBeingEmitted(const JitBlockRuntimeData* block, std::vector<const JitBlockRuntimeData*>& visited) const
	{
		if (!block)
			return false;
		// Blocks can link in a cycle: look at each one once.
		if (std::find(visited.begin(), visited.end(), block) != visited.end())
			return false;
		visited.push_back(block);

		for (const auto& [pc, emitting] : m_beingEmitted)
		{
			if (emitting == block)
				return true;
		}
		for (TWord q : block->parents)
		{
			if (isBeingEmitted(getBlock(q), visited))
				return true;
		}
		return false;
	}

	JitBlockRuntimeData* JitBlockChain::getChildBlock(JitBlockRuntimeData* parent, TWord address, bool compile)
	{
		if (!m_jit.defaultConfig().linkBlocks)
			return nullptr;

		if (parent)
			occupyArea(parent);

		if (m_jit.isVolatile(address))
			return nullptr;
		if (address >= m_jit.dsp().memory().size(MemArea_P))
			return nullptr;  // exec would only set PC there
		if (!compile && !inCache(address))
			return nullptr;

		coverOrThrow(address, address);

		auto linkable = [&](JitBlockRuntimeData* c)
		{
			if (!c || c->info.pc != address || !c->entry || isBeingEmitted(c))
				return false;
			const TJitFunc f = m_funcs[address];
			return f == c->entry || f == &entryRunPlain;
		};

		JitBlockRuntimeData* c = m_cache[address].block;
		if (c && c->info.pc == address)
			return linkable(c) ? c : nullptr;

		if (!compile || (c && isBeingEmitted(c)))
			return nullptr;

		if (c)
			destroy(c);
		exec(address, false);

		c = getBlock(address);
		if (!linkable(c))
			return nullptr;
		for (TWord a = address; a < address + c->info.memSize; ++a)
		{
			if (m_jit.isVolatile(a))
				return nullptr;
		}
		return c;
	}

	bool JitBlockChain::deferLink(JitBlockRuntimeData* parent, TWord target, bool next)
	{
		if (!m_jit.defaultConfig().linkBlocks || !parent || m_jit.isVolatile(target))
			return false;
		// A link to itself is the emitter's; beyond P memory exec only sets PC.
		if (target == parent->info.pc || target >= m_jit.dsp().memory().size(MemArea_P))
			return false;
		(next ? parent->deferredNext : parent->deferredTarget) = target;
		(next ? parent->deferredNextLink : parent->deferredLink) = nullptr;
		m_pendingLinks[target].push_back({parent->info.pc, parent, next});
		m_linkTargetsToResolve.push_back(target);
		return true;
	}

	void JitBlockChain::addPendingLinks(JitBlockRuntimeData* parent)
	{
		if (parent->deferredTarget != JitBlockInfo::NoAddress && !parent->deferredLink)
		{
			m_pendingLinks[parent->deferredTarget].push_back({parent->info.pc, parent, false});
			m_linkTargetsToResolve.push_back(parent->deferredTarget);
		}
		if (parent->deferredNext != JitBlockInfo::NoAddress && !parent->deferredNextLink)
		{
			m_pendingLinks[parent->deferredNext].push_back({parent->info.pc, parent, true});
			m_linkTargetsToResolve.push_back(parent->deferredNext);
		}
	}

	void JitBlockChain::dropPendingLinks(const JitBlockRuntimeData* parent)
	{
		for (const TWord target : {parent->deferredTarget, parent->deferredNext})
		{
			if (target == JitBlockInfo::NoAddress)
				continue;
			const auto it = m_pendingLinks.find(target);
			if (it == m_pendingLinks.end())
				continue;
			auto& links = it->second;
			links.erase(std::remove_if(links.begin(), links.end(), [&](const PendingLink& l) { return l.parent == parent; }), links.end());
			if (links.empty())
				m_pendingLinks.erase(it);
		}
	}

	void JitBlockChain::resolveDeferredLinks()
	{
		// Filling a link may not destroy anything, but stay safe if a later
		// change makes it compile: take the list first.
		auto targets = std::move(m_linkTargetsToResolve);
		m_linkTargetsToResolve.clear();
		std::sort(targets.begin(), targets.end());
		targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
		for (TWord target : targets)
			resolveDeferredLinks(target);
	}

	void JitBlockChain::resolveDeferredLinks(TWord pc)
	{
		const auto found = m_pendingLinks.find(pc);
		if (found == m_pendingLinks.end())
			return;

		// The successor must be what a direct link would take: a block with
		// code starting there, entered through its own code, none of its words
		// volatile. Otherwise the links wait for the next block there.
		JitBlockRuntimeData* target = getBlock(pc);
		if (!target || target->info.pc != pc || !target->entry || isBeingEmitted(target))
			return;
		const TJitFunc f = getFunc(pc);
		if (f != target->entry && f != &entryRunPlain)
			return;
		for (TWord a = pc; a < pc + target->info.memSize; ++a)
		{
			if (m_jit.isVolatile(a))
				return;
		}

		auto& links = found->second;
		for (auto it = links.begin(); it != links.end();)
		{
			const PendingLink link = *it;
			// The parent may have gone meanwhile, its runtime data reused.
			JitBlockRuntimeData* parent = getBlock(link.parentPc);
			if (parent != link.parent || parent->info.pc != link.parentPc || (link.next ? parent->deferredNext : parent->deferredTarget) != pc)
			{
				it = links.erase(it);
				continue;
			}
			if (isBeingEmitted(parent))
			{
				++it;
				continue;
			}
			// As for a direct link: the parent goes when the target does.
			(link.next ? parent->deferredNextLink : parent->deferredLink) = reinterpret_cast<const void*>(target->entry);
			target->addParent(link.parentPc);
			it = links.erase(it);
		}
		if (links.empty())
			m_pendingLinks.erase(found);
	}
}
