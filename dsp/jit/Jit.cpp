#include "dsp/jit/Jit.h"

#include "dsp/jit/JitBlock.h"

#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEmitterContext.h"
#include "dsp/jit/JitEntryFunctions.h"
#include "dsp/jit/JitProfiler.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"

#include <exception>
#include <iomanip>
#include <sstream>

namespace dsp56k
{
	Jit::Jit(DSP& dsp, const JitOptions& options)
		: m_dsp(dsp)
		, m_holder(&dsp)
		, m_blockRuntime(std::make_unique<asmjit::JitRuntime>(JitRuntimeHolder::codeMemoryParams()))
		, m_options(options)
		, m_blockCompiler(&JitBlock::compile)
	{
		m_holder.setBlockRuntime(m_blockRuntime.get());

		m_emitterPool.reserve(EmitterPoolReserve);
		m_runtimeDataPool.reserve(RuntimeDataPoolReserve);

		DspCoreBlock& block = dsp.coreBlock();
		block.pendingProgramWrite = {PendingProgramWrite::None, 0};
		block.jitOwner = this;

		if (isProfilerAttached())
		{
			LOG("Detected profiler, generating additional data for it");
			try
			{
				m_profiler = std::make_unique<JitBlockProfiler>();
			}
			catch (const std::exception& e)
			{
				LOG("Failed to create profiler: " << e.what());
			}
		}
		else
		{
			LOG("No profiler detected");
		}

		// Nothing calls a trampoline that runs several steps, so only the one
		// that runs a single entry function is built.
		if (!m_holder.createTrampolineExecOne(m_config.asmjitDiagnostics != 0, options.failTrampoline))
			fault("the trampoline into generated code could not be built");
	}

	Jit::~Jit()
	{
		// Chains first: they give their blocks' runtime data back to the pool.
		m_currentChain = nullptr;
		m_chains.clear();
		m_emitterPool.clear();
		m_runtimeDataPool.clear();
		m_holder.setBlockRuntime(nullptr);
		m_blockRuntime.reset();
		m_profiler.reset();

		DspCoreBlock& block = m_dsp.coreBlock();
		if (block.jitOwner == this)
		{
			block.jitOwner = nullptr;
			m_dsp.setJitEntries(nullptr, 0);
		}
	}

	Jit& Jit::fromRegs(DspRegs* regs)
	{
		// The register block is the first member of the core block.
		return *static_cast<Jit*>(reinterpret_cast<DspCoreBlock*>(regs)->jitOwner);
	}

	std::string Jit::hex(TWord value)
	{
		std::stringstream s;
		s << std::hex << std::setfill('0') << std::setw(6) << value;
		return s.str();
	}

	PendingProgramWrite& Jit::pendingProgramWrite()
	{
		return m_dsp.coreBlock().pendingProgramWrite;
	}

	void Jit::fault(const std::string& reason, bool log)
	{
		if (m_faulted)
			return;
		m_faulted = true;
		m_faultReason = reason;
		if (log)
			LOG("DSP stopped: " << reason);
	}

	void Jit::compileFailed(TWord pc, const std::string& reason)
	{
		m_failedCompiles.insert(pc);
		fault("code generation failed for PC " + hex(pc) + ": " + reason, false);
	}

	void Jit::exec(TWord pc, TJitFunc entry)
	{
		if (m_faulted)
		{
			m_dsp.getCycles() += FaultedExecCycles;
			return;
		}

		// Blocks below P:$100 are built as vectors (two words of a fast
		// interrupt, then back to the interrupted program); code reached there
		// by ordinary flow runs as the interpreter runs it.
		if (pc < FirstOrdinaryAddress && m_dsp.getProcessingMode() != ProcessingMode_FastInterrupt)
		{
			interpretOrdinaryLowCode();
			return;
		}

		if (entry)
		{
			run(pc, entry);
			return;
		}

		// No entry for the address: beyond the table (or before the first mode
		// check). The chain compiles when the address is inside P memory and
		// otherwise only sets PC.
		if (!m_currentChain)
			checkModeChange();
		try
		{
			m_currentChain->exec(pc, true);
		}
		catch (const std::exception& e)
		{
			fault(std::string("code generation threw: ") + e.what());
		}
		catch (...)
		{
			fault("code generation threw an unknown exception");
		}
	}

	void Jit::interpretOrdinaryLowCode()
	{
		DspRegs& r = m_dsp.regs();
		const TWord address = r.pc;
		const TWord sp = r.sp;
		m_dsp.interpretOne();

		// Generated code reads SR whole, never the interpreter's deferred bits.
		m_dsp.updatePendingCCR();

		// A loop started here may end in translated code, whose blocks must end
		// at its last address.
		const TWord loopStart = (r.ss[r.sp & 15] >> 24) & 0xFFFFFF;
		if ((r.sr & SR_LF_MASK) && r.sp == ((sp + 2) & 0xFFFFFF) && loopStart == ((address + 2) & 0xFFFFFF))
			addLoop(address, (r.la + 1) & 0xFFFFFF);

		checkModeChange();
	}

	void Jit::run(TWord pc, TJitFunc func)
	{
		const TTrampolineExecOne trampoline = m_holder.trampolineExecOne();
		if (m_faulted || !trampoline || !func)
			return;

		// Code of the current chain runs now; a mode change inside the run
		// switches chains but must not drop this one while its code and
		// tables may be on the host stack.
		JitBlockChain* chain = m_currentChain;
		if (chain)
			chain->beginRun();
		m_holder.beginRun();
		trampoline(&m_dsp.regs(), pc, func);
		m_holder.endRun();
		if (chain)
			chain->endRun();

		// A chain in use when a new one was needed could not be dropped then.
		if (m_chains.size() > MaxChains)
			dropChains(MaxChains);
	}

	void Jit::checkModeChange()
	{
		const JitDspMode mode = JitDspMode::calc(m_dsp);
		if (m_currentChain && m_currentChain->getMode() == mode)
			return;

		auto it = m_chains.find(mode);
		if (it != m_chains.end())
		{
			m_currentChain = it->second.get();
			m_currentChain->reserveFuncs(m_highestWrittenPAddress);
		}
		else
		{
			if (m_chains.size() >= MaxChains)
				dropChains(MaxChains - 1);
			auto chain = std::make_unique<JitBlockChain>(*this, mode, m_highestWrittenPAddress);
			m_currentChain = chain.get();
			m_chains.emplace(mode, std::move(chain));
		}
		m_currentChain->setLastUsed(++m_chainClock);
		m_dsp.setJitEntries(m_currentChain->getFuncs(), m_currentChain->getFuncCount());
	}

	void Jit::dropChains(size_t limit)
	{
		while (m_chains.size() > limit)
		{
			auto victim = m_chains.end();
			for (auto it = m_chains.begin(); it != m_chains.end(); ++it)
			{
				const JitBlockChain& c = *it->second;
				if (&c == m_currentChain || c.inUse())
					continue;
				if (victim == m_chains.end() || c.lastUsed() < victim->second->lastUsed())
					victim = it;
			}
			if (victim == m_chains.end())
				return;

			// The chain's blocks link only among themselves and its tables are
			// not the DSP's; its code is released through the holder, so code a
			// run still has on the stack would outlive it. The loops its blocks
			// recorded stay: other chains' blocks rely on those loop ends.
			m_chains.erase(victim);
			++m_droppedChains;
		}
	}

	JitBlockChain* Jit::getChain(const JitDspMode& mode) const
	{
		const auto it = m_chains.find(mode);
		return it == m_chains.end() ? nullptr : it->second.get();
	}

	void Jit::onFuncsMoved(JitBlockChain& chain)
	{
		if (&chain == m_currentChain)
			m_dsp.setJitEntries(chain.getFuncs(), chain.getFuncCount());
	}

	void Jit::invalidate(TWord address)
	{
		for (auto& [mode, chain] : m_chains)
		{
			chain->destroyAt(address, chain.get() == m_currentChain);

			// A block that ends in a REP which leaves the word after it to run on
			// its own was compiled for that word.
			const JitBlockRuntimeData* before = address > 0 ? chain->getBlock(address - 1) : nullptr;
			if (before && before->info.pc + before->info.memSize == address && before->lastInstructionWords == 1)
			{
				Instruction first, second;
				m_dsp.opcodes().getInstructionTypes(before->opcode, first, second);
				if (getInstructionFlags(first, second) & (OpRepImmediate | OpRepDynamic))
					chain->destroyAt(address - 1, chain.get() == m_currentChain);
			}
		}
		if (address > m_highestWrittenPAddress)
			m_highestWrittenPAddress = address;
	}

	void Jit::notifyProgramMemWrite(TWord address)
	{
		invalidate(address);

		// Every word that shows the same external word through a mirror window.
		const auto& mirrors = m_dsp.memory().getMirrors();
		TWord target = address;
		for (const auto& m : mirrors)
		{
			if (m.start <= address && address - m.start < m.size)
			{
				target = address - m.start + m.target;
				invalidate(target);
				break;
			}
		}
		for (const auto& m : mirrors)
		{
			if (m.target <= target && target - m.target < m.size)
			{
				const TWord window = target - m.target + m.start;
				if (window != address)
					invalidate(window);
			}
		}
	}

	void Jit::checkPMemWrite()
	{
		const TWord address = pendingProgramWrite().address;
		if (address == PendingProgramWrite::None)
			return;

		if (m_config.markVolatilePAddresses)
		{
			for (const auto& [mode, chain] : m_chains)
			{
				if (chain->getBlock(address))
				{
					m_volatileP.insert(address);
					break;
				}
			}
		}

		notifyProgramMemWrite(address);
		m_dsp.resetDecodeCacheAt(address);
	}

	void Jit::destroyBlocksContaining(TWord address)
	{
		for (auto& [mode, chain] : m_chains)
			chain->destroyBlockContaining(address);
	}

	void Jit::addLoop(const JitBlockInfo& info)
	{
		if (info.loopStart == JitBlockInfo::NoAddress || info.loopEnd == JitBlockInfo::NoAddress)
			return;
		addLoop(info.loopStart, info.loopEnd);
	}

	void Jit::addLoop(TWord loopStart, TWord loopEnd)
	{
		if (m_loops.find(loopStart) != m_loops.end())
			return;
		m_loops.emplace(loopStart, loopEnd);
		++m_loopEnds[loopEnd];
		for (auto& [mode, chain] : m_chains)
			chain->invalidateLoopEnd(loopEnd);
	}

	void Jit::removeLoop(const JitBlockInfo& info)
	{
		if (info.loopStart == JitBlockInfo::NoAddress)
			return;
		const auto it = m_loops.find(info.loopStart);
		if (it == m_loops.end())
			return;

		// A loop still running keeps its end when the block that started it
		// goes (a program write into that block's words): the blocks compiled
		// inside the loop from now on must still end and test there. SP and
		// the stack live in the register block, never in host registers, so
		// they are current even during a run.
		const DspRegs& r = m_dsp.regs();
		for (uint32_t i = r.sp & 0xF; i >= 1; --i)
		{
			if (((r.ss[i] >> 24) & 0xFFFFFF) == ((info.loopStart + 2) & 0xFFFFFF))
				return;
		}

		// Another loop that ends at the same address keeps that end.
		const auto end = m_loopEnds.find(it->second);
		if (end != m_loopEnds.end() && --end->second == 0)
			m_loopEnds.erase(end);
		m_loops.erase(it);
	}

	void Jit::checkLoopEnds()
	{
		const DspRegs& r = m_dsp.regs();
		const uint32_t n = r.sp & 0xF;
		for (uint32_t i = n; i >= 1; --i)
		{
			const TWord ssh = static_cast<TWord>((r.ss[i] >> 24) & 0xFFFFFF);
			if (ssh < 2)
				continue;
			const TWord loopStart = ssh - 2;
			const auto it = m_loops.find(loopStart);
			if (it == m_loops.end())
				continue;
			const TWord loopEnd = (r.la + 1) & 0xFFFFFF;
			if (it->second != loopEnd)
				moveLoopEnd(loopStart, loopEnd);
			return;
		}
	}

	void Jit::moveLoopEnd(TWord loopStart, TWord newLoopEnd)
	{
		const TWord oldLoopEnd = m_loops[loopStart];

		if (isLoopEnd(newLoopEnd))
		{
			LOG("LA write moves the loop starting at " << HEX(loopStart) << " to end at " << HEX(newLoopEnd) << ", where another loop ends already, ignored");
			return;
		}

		const auto old = m_loopEnds.find(oldLoopEnd);
		if (old != m_loopEnds.end() && --old->second == 0)
			m_loopEnds.erase(old);
		++m_loopEnds[newLoopEnd];
		m_loops[loopStart] = newLoopEnd;

		for (const TWord a : {oldLoopEnd - 1, newLoopEnd - 1, loopStart})
		{
			for (auto& [mode, chain] : m_chains)
				chain->destroyAt(a);
		}
		for (const TWord a : {oldLoopEnd - 1, oldLoopEnd - 2, newLoopEnd - 1, newLoopEnd - 2, loopStart})
		{
			for (auto& [mode, chain] : m_chains)
				chain->clearSingleOpBlocks(a);
		}

		if (m_loops.find(loopStart) == m_loops.end())
			addLoop(loopStart, newLoopEnd);
	}

	JitConfig Jit::getConfig(TWord pc) const
	{
		if (!m_config.configCallback)
			return m_config;

		if (auto answer = m_config.configCallback(pc))
			return *answer;
		return m_config;
	}

	JitEmitterContext* Jit::acquireEmitter(TWord pc)
	{
		return acquireEmitter(getConfig(pc));
	}

	JitEmitterContext* Jit::acquireEmitter(const JitConfig& config)
	{
		if (!m_emitterPool.empty())
		{
			JitEmitterContext* context = m_emitterPool.back().release();
			m_emitterPool.pop_back();
			context->clear();
			context->block.setConfig(config);
			context->emitter.setBMI1(m_options.useHostBmi);
			context->emitter.setBMI2(m_options.useHostBmi);
			return context;
		}
		JitEmitterContext* context = new JitEmitterContext(pendingProgramWrite(), m_dsp, config);
		context->emitter.setBMI1(m_options.useHostBmi);
		context->emitter.setBMI2(m_options.useHostBmi);
		return context;
	}

	void Jit::releaseEmitter(JitEmitterContext* context)
	{
		if (!context)
			return;
		context->clear();
		context->block.endCompile();
		m_emitterPool.emplace_back(context);
	}

	JitBlockRuntimeData* Jit::acquireRuntimeData()
	{
		if (!m_runtimeDataPool.empty())
		{
			JitBlockRuntimeData* data = m_runtimeDataPool.back().release();
			m_runtimeDataPool.pop_back();
			data->reset();
			return data;
		}
		return new JitBlockRuntimeData();
	}

	void Jit::releaseRuntimeData(JitBlockRuntimeData* data)
	{
		if (data)
			m_runtimeDataPool.emplace_back(data);
	}

	JitFactory jitFactory(const JitOptions& options)
	{
		return [options](DSP& dsp) -> std::unique_ptr<IJit> { return std::make_unique<Jit>(dsp, options); };
	}
}
