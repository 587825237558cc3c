/*
 * Sets up and resets the state one block compile works on, and answers questions about instruction
 * length and addressing mode. The object is reused: setConfig has to run before each compile, then
 * beginCompile binds the chain from which getMode and getAguMode take their answer. The length
 * query is static and needs only the DSP's P memory and opcode tables.
 */
#include "dsp/jit/JitBlock.h"

#include "dsp/jit/JitBlockChain.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/RegisterUsage.h"

namespace dsp56k
{
	// The helpers receive *this before the members declared after them exist, so their
	// constructors must not use those.
	JitBlock::JitBlock(PendingProgramWrite& pendingProgramWrite, JitEmitter& emitter, DSP& dsp, const JitConfig& config)
		: m_pendingProgramWrite(pendingProgramWrite)
		, m_asm(emitter)
		, m_dsp(dsp)
		, m_config(config)
		, m_stack(*this)
		, m_xmmPool(initialXmmTemps())
		, m_gpPool(initialGpTemps())
		, m_regAccess(*this)
		, m_dspRegPool(*this)
		, m_mem(*this)
	{
	}

	std::vector<JitReg> JitBlock::initialGpTemps() { return {hostRegs::tempGps.begin(), hostRegs::tempGps.end()}; }
	std::vector<JitReg> JitBlock::initialXmmTemps() { return {hostRegs::tempXmms.begin(), hostRegs::tempXmms.end()}; }

	JitBlock::~JitBlock() = default;

	// A compile that threw can leave queued closures, counts and nesting depths behind; they are
	// dropped here, the closures without being run.
	void JitBlock::setConfig(const JitConfig& config)
	{
		m_config = config;
		m_chain = nullptr;
		m_runtimeData = nullptr;
		m_cycleList.clear();
		m_counterAdjusts.clear();
		m_countingInBlock = false;
		m_countersCurrentDepth = 0;
		m_instructionsBefore = m_cyclesBefore = 0;
		m_deferred.clear();
		m_callsOut = false;
		m_conditionalDepth = 0;
		m_stack.reset();
		m_xmmPool.reset(initialXmmTemps());
		m_gpPool.reset(initialGpTemps());
		m_regAccess.reset();
		m_dspRegPool.resetAll();
		m_callsOut = false;
	}

	uint32_t JitBlock::getInstructionLength(const DSP& dsp, TWord address)
	{
		const Memory& mem = dsp.memory();
		const TWord op = mem.get(MemArea_P, address);

		Instruction first, second;
		dsp.opcodes().getInstructionTypes(op, first, second);
		const uint32_t length = dsp56k::getInstructionLength(op, first, second);

		// A one-word REP before a repeatable two-word instruction gives 1 + 2 = 3.
		if (getInstructionFlags(first, second) & (OpRepImmediate | OpRepDynamic))
		{
			const TWord repeated = mem.get(MemArea_P, address + length);
			Instruction rFirst, rSecond;
			dsp.opcodes().getInstructionTypes(repeated, rFirst, rSecond);
			// What REP does not repeat is an instruction of its own.
			if (!isRepeatable(repeated, rFirst, rSecond))
				return length;
			return length + dsp56k::getInstructionLength(repeated, rFirst, rSecond);
		}
		return length;
	}

	const JitDspMode* JitBlock::getMode() const
	{
		if (m_chain)
			return &m_chain->getMode();
		return m_mode;
	}

	int32_t JitBlock::getAguMode(uint32_t n) const
	{
		// Callers must handle -1 before using the result as a mode.
		const JitDspMode* mode = getMode();
		return mode ? static_cast<int32_t>(mode->aguMode(n)) : -1;
	}
}
