#include "dsp/jit/Jit.h"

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

	void Jit::fault(const std::string& reason)
	{
		if (m_faulted)
			return;
		m_faulted = true;
		m_faultReason = reason;
		LOG("DSP stopped: " << reason);
	}

	void Jit::exec(TWord pc, TJitFunc entry)
	{
		if (m_faulted)
		{
			m_dsp.getCycles() += FaultedExecCycles;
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

	void Jit::run(TWord pc, TJitFunc func)
	{
		const TTrampolineExecOne trampoline = m_holder.trampolineExecOne();
		if (m_faulted || !trampoline || !func)
			return;

		m_holder.beginRun();
		trampoline(&m_dsp.regs(), pc, func);
		m_holder.endRun();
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
			auto chain = std::make_unique<JitBlockChain>(*this, mode, m_highestWrittenPAddress);
			m_currentChain = chain.get();
			m_chains.emplace(mode, std::move(chain));
		}
		m_dsp.setJitEntries(m_currentChain->getFuncs(), m_currentChain->getFuncCount());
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

	void Jit::notifyProgramMemWrite(TWord address)
	{
		if (address > m_highestWrittenPAddress)
			m_highestWrittenPAddress = address;
	}

	void Jit::checkPMemWrite()
	{
		const TWord address = pendingProgramWrite().address;
		if (address == PendingProgramWrite::None)
			return;
		notifyProgramMemWrite(address);
		m_dsp.resetDecodeCacheAt(address);
	}

	void Jit::checkLoopEnds()
	{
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
			return context;
		}
		return new JitEmitterContext(pendingProgramWrite(), m_dsp, config);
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
