// Block emission: the analysed block's instructions through their emitters,
// the counters, the end of a DO loop that falls on the block's end, pending
// condition codes, the store-back of the DSP registers and the way out:
// return, or a jump straight into the code of a linked successor. Also the
// compiler the Jit calls, which retries a block that ran out of host
// registers as a block of one instruction.

#include "dsp/jit/JitBlock.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitEntryFunctions.h"
#include "dsp/jit/JitOps.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/core/Memory.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Opcodes.h"
#include "dsp/core/RegisterUsage.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	namespace
	{
		// The first body address of the one loop (its DO or DOR two words
		// before) known to end at `end`; none when no loop or several do.
		TWord soleLoopStartEndingAt(const std::map<TWord, TWord>& loops, const std::map<TWord, uint32_t>& loopEnds, TWord end)
		{
			const auto count = loopEnds.find(end);
			if (count == loopEnds.end() || count->second != 1)
				return JitBlockInfo::NoAddress;
			for (const auto& [doAddress, loopEnd] : loops)
			{
				if (loopEnd == end)
					return (doAddress + 2) & 0xFFFFFF;
			}
			return JitBlockInfo::NoAddress;
		}

		constexpr int32_t CyclesOffset = static_cast<int32_t>(offsetof(DspCoreBlock, cycles));
		constexpr int32_t InstructionsOffset = static_cast<int32_t>(offsetof(DspCoreBlock, instructions));
		constexpr int32_t ExecHookOffset = static_cast<int32_t>(offsetof(DspCoreBlock, execHook));
		constexpr int32_t PcOffset = static_cast<int32_t>(offsetof(DspRegs, pc));
		constexpr int32_t SrOffset = static_cast<int32_t>(offsetof(DspRegs, sr));
		constexpr int32_t LcOffset = static_cast<int32_t>(offsetof(DspRegs, lc));

		// Sets a member back to its value when the emission ends, also by a throw.
		template <typename T>
		struct ResetOnExit
		{
			T& member;
			T value;
			~ResetOnExit() { member = value; }
		};
	}

	void JitBlock::increaseCycles(uint32_t count)
	{
		if (count)
			m_asm.add(x86::qword_ptr(hostRegs::regBase, CyclesOffset), count);
	}

	void JitBlock::increaseInstructionCount(uint32_t count)
	{
		if (count)
			m_asm.add(x86::qword_ptr(hostRegs::regBase, InstructionsOffset), count);
	}

	void JitBlock::setPC(const DspValue& value) { m_regAccess.setPC(value); }

	void JitBlock::beginCountersCurrent()
	{
		if (m_countersCurrentDepth++ != 0 || !m_countingInBlock)
			return;
		emitCounterAdjust(false);
		// What the call does (an interrupt raised, the next event moved) is
		// looked at where the pass ends, in the full loop end: the passes the
		// guard counted after this one are given back before the call, to LC
		// in the register block (it held what the last counted pass would
		// find) and to the counters (the guard added theirs), and the count
		// runs out.
		if (!m_fastPasses.isValid())
			return;
		const asmjit::Label uncounted = m_asm.newLabel();
		m_asm.cmp(m_fastPasses, 1);
		m_asm.jle(uncounted);
		m_asm.dec(m_fastPasses);
		m_asm.add(m_dspRegPool.makeDspPtr(&m_dsp.regs().lc, 4), m_fastPasses);
		// rax may hold a call argument here; the amounts are set later.
		m_asm.push(x86::rax);
		for (const int32_t counter : {CyclesOffset, InstructionsOffset})
		{
			m_asm.imul(x86::rax, r64(m_fastPasses), 1);
			m_unspentPassAdjusts.push_back(m_asm.cursor());
			m_asm.sub(x86::qword_ptr(hostRegs::regBase, counter), x86::rax);
		}
		m_asm.pop(x86::rax);
		m_asm.xor_(m_fastPasses, m_fastPasses);
		m_asm.bind(uncounted);
	}

	void JitBlock::endCountersCurrent()
	{
		if (m_countersCurrentDepth && --m_countersCurrentDepth == 0 && m_countingInBlock)
			emitCounterAdjust(true);
	}

	void JitBlock::settleUnspentPassAdjusts(uint32_t instructions, uint32_t cycles)
	{
		// In pairs, the cycle counter's first (see beginCountersCurrent).
		for (size_t i = 0; i < m_unspentPassAdjusts.size(); ++i)
			m_unspentPassAdjusts[i]->as<asmjit::InstNode>()->setOp(2, asmjit::imm(i % 2 == 0 ? instructions : cycles));
		m_unspentPassAdjusts.clear();
	}

	void JitBlock::emitCounterAdjust(bool add)
	{
		// Placeholder amounts; settleCounterAdjusts writes them.
		for (const bool cycleCounter : {true, false})
		{
			const auto mem = x86::qword_ptr(hostRegs::regBase, cycleCounter ? CyclesOffset : InstructionsOffset);
			if (add)
				m_asm.add(mem, 1);
			else
				m_asm.sub(mem, 1);
			m_counterAdjusts.push_back({m_asm.cursor(), m_instructionsBefore, m_cyclesBefore, cycleCounter});
		}
	}

	void JitBlock::settleCounterAdjusts(uint32_t instructions, uint32_t cycles)
	{
		// The cycle counter takes the instruction counts and the other the
		// cycle counts, as the block's own additions do.
		for (const CounterAdjust& c : m_counterAdjusts)
		{
			const uint32_t amount = c.cycleCounter ? instructions - c.instructions : cycles - c.cycles;
			if (amount)
				c.node->as<asmjit::InstNode>()->setOp(1, asmjit::imm(amount));
			else
				m_asm.removeNode(c.node);
		}
		m_counterAdjusts.clear();
	}

	void JitBlock::emitGoRound(const asmjit::Label& leaveForStep, const asmjit::Label& round)
	{
		if (m_config.inBlockLoopExitInterval)
		{
			m_asm.mov(x86::ecx, x86::dword_ptr(hostRegs::regBase, LcOffset));
			m_asm.test(x86::ecx, m_config.inBlockLoopExitInterval - 1);
			m_asm.jz(leaveForStep);
		}
		emitNeedsDspStep(leaveForStep, x86::rcx, &round);
	}

	void JitBlock::emitNeedsDspStep(const asmjit::Label& needsStep, const JitReg64& scratch, const asmjit::Label* goOn)
	{
		// The DSP step must run when its hook is anything but the plain
		// peripheral step (an interrupt, a long interrupt, a fault) or when the
		// peripherals' next event is due; both are what a step would look at
		// before entering code again.
		m_asm.mov(scratch, reinterpret_cast<uint64_t>(m_dsp.getPeripheralExec()));
		m_asm.cmp(x86::qword_ptr(hostRegs::regBase, ExecHookOffset), scratch);
		m_asm.jne(needsStep);
		const x86::Mem mark = m_dspRegPool.makeDspPtr(&m_dsp.nextEventMark(), 8);
		if (mark.hasBase())
			m_asm.mov(scratch, mark);
		else
		{
			m_asm.mov(scratch, reinterpret_cast<uint64_t>(&m_dsp.nextEventMark()));
			m_asm.mov(scratch, x86::qword_ptr(scratch));
		}
		m_asm.cmp(x86::qword_ptr(hostRegs::regBase, CyclesOffset), scratch);
		if (goOn)
			m_asm.jb(*goOn);
		else
			m_asm.jae(needsStep);
	}

	void JitBlock::emitFastLoopGuard(const JitReg32& passes, TWord pc, TWord lastAddress, uint32_t instructionsPerPass, uint32_t cyclesPerPass)
	{
		// The mark is compared with the cycle counter, which counts instructions.
		const uint32_t markPerPass = instructionsPerPass;
		// Runs where nothing but the held registers lives: rax, rcx and r10 are
		// free, rdx is kept around the division.
		DspRegs& regs = m_dsp.regs();
		const x86::Mem lc = m_dspRegPool.makeDspPtr(&regs.lc, 4);
		const asmjit::Label done = m_asm.newLabel();
		const asmjit::Label divide = m_asm.newLabel();
		const asmjit::Label counted = m_asm.newLabel();

		m_asm.xor_(passes, passes);  // a pass that goes round through the full loop end comes here again
		m_asm.mov(x86::eax, m_dspRegPool.makeDspPtr(&regs.sr, 4));
		m_asm.and_(x86::eax, SR_LF_MASK | SR_FV_MASK);
		m_asm.cmp(x86::eax, SR_LF_MASK);
		m_asm.jne(done);
		m_asm.cmp(m_dspRegPool.makeDspPtr(&regs.la, 4), lastAddress & 0xFFFFFF);
		m_asm.jne(done);
		m_regAccess.loadStackIndex(0);
		m_asm.mov(x86::eax, m_regAccess.stackEntryAtRax(4, 3));
		m_asm.cmp(x86::eax, pc & 0xFFFFFF);
		m_asm.jne(done);
		m_asm.mov(x86::rcx, reinterpret_cast<uint64_t>(m_dsp.getPeripheralExec()));
		m_asm.cmp(x86::qword_ptr(hostRegs::regBase, ExecHookOffset), x86::rcx);
		m_asm.jne(done);

		// The passes before the last: LC - 1 (none for LC 0 or 1).
		m_asm.mov(x86::eax, lc);
		m_asm.sub(x86::eax, 1);
		m_asm.jle(done);
		// Those before the pass that ends on a multiple of the exit interval.
		if (m_config.inBlockLoopExitInterval)
		{
			m_asm.and_(x86::eax, m_config.inBlockLoopExitInterval - 1);
			m_asm.jz(done);
		}
		// Those that end before the next event is due: cycles + n * cyclesPerPass
		// below the mark; counted out by a division only when the mark is near.
		const x86::Mem mark = m_dspRegPool.makeDspPtr(&m_dsp.nextEventMark(), 8);
		if (mark.hasBase())
			m_asm.mov(x86::r10, mark);
		else
		{
			m_asm.mov(x86::r10, reinterpret_cast<uint64_t>(&m_dsp.nextEventMark()));
			m_asm.mov(x86::r10, x86::qword_ptr(x86::r10));
		}
		m_asm.sub(x86::r10, x86::qword_ptr(hostRegs::regBase, CyclesOffset));
		m_asm.jbe(done);
		m_asm.imul(x86::rcx, x86::rax, markPerPass);
		m_asm.cmp(x86::rcx, x86::r10);
		m_asm.jae(divide);
		m_asm.bind(counted);
		m_asm.sub(lc, x86::eax);
		m_asm.lea(passes, x86::ptr(x86::rax, 1));
		// The counts of the passes that go round after this one, at once.
		m_asm.imul(x86::rcx, x86::rax, instructionsPerPass);
		m_asm.add(x86::qword_ptr(hostRegs::regBase, CyclesOffset), x86::rcx);
		m_asm.imul(x86::rcx, x86::rax, cyclesPerPass);
		m_asm.add(x86::qword_ptr(hostRegs::regBase, InstructionsOffset), x86::rcx);
		m_asm.bind(done);
		// This pass's, after the due-event test, as the pass's start adds them.
		increaseCycles(instructionsPerPass);
		increaseInstructionCount(cyclesPerPass);

		const asmjit::Label after = m_asm.newLabel();
		asmjit::BaseNode* const coldFrom = m_asm.cursor();
		{
			// (mark - cycles - 1) / cyclesPerPass passes end before the mark.
			m_asm.bind(divide);
			m_asm.lea(x86::rax, x86::ptr(x86::r10, -1));
			m_asm.mov(x86::r10, x86::rdx);
			m_asm.xor_(x86::edx, x86::edx);
			m_asm.mov(x86::ecx, markPerPass);
			m_asm.div(x86::rcx);
			m_asm.mov(x86::rdx, x86::r10);
			m_asm.test(x86::eax, x86::eax);
			m_asm.jnz(counted);
			m_asm.jmp(done);
		}
		moveToColdCodeOrSkip(coldFrom, after);
		m_asm.bind(after);
	}

	void JitBlock::makeCcrBitsInSr(JitBlockRuntimeData& rt, int fastInterruptMode, uint32_t bits)
	{
		if (!bits)
			return;
		// Every register is stored and the block returns next: SR goes through
		// rdx, with r10 and r11 as scratch, none of which the caller keeps.
		const x86::Mem sr = x86::dword_ptr(hostRegs::regBase, SrOffset);
		m_asm.mov(x86::edx, sr);
		JitOps ops(*this, rt, fastInterruptMode);
		ops.makeCcrBits(bits, x86::edx, x86::r10, x86::r11);
		m_asm.mov(sr, x86::edx);
	}

	bool JitBlock::moveToColdCode(asmjit::BaseNode* from)
	{
		asmjit::BaseNode* const last = m_asm.cursor();
		if (!m_coldAnchor || !from || last == from)
			return false;
		std::vector<asmjit::BaseNode*> nodes;
		for (asmjit::BaseNode* n = from->next(); n; n = n->next())
		{
			if (n == m_coldAnchor)
				return false;  // not code of the main region
			nodes.push_back(n);
			if (n == last)
				break;
		}
		if (nodes.empty() || nodes.back() != last)
			return false;
		for (asmjit::BaseNode* n : nodes)
			m_asm.removeNode(n);
		for (asmjit::BaseNode* n : nodes)
			m_asm.addAfter(n, m_asm.lastNode());
		m_asm.setCursor(from);
		return true;
	}

	void JitBlock::moveToColdCodeOrSkip(asmjit::BaseNode* from, const asmjit::Label& resume)
	{
		if (moveToColdCode(from))
			return;
		asmjit::BaseNode* const end = m_asm.cursor();
		m_asm.setCursor(from);
		m_asm.jmp(resume);
		m_asm.setCursor(end);
	}

	void JitBlock::emit(JitBlockRuntimeData& rt, JitBlockChain* chain, TWord pc, const MmuArray<JitCacheEntry>& cache, const std::set<TWord>& volatileP,
	                    const std::map<TWord, TWord>& loops, const std::map<TWord, uint32_t>& loopEnds, bool profiler)
	{
		(void)profiler;
		rt.beingEmitted = true;
		m_runtimeData = &rt;
		m_chain = chain;
		m_deferred.clear();

		const int fastInterruptMode = pc >= 0x100 ? 0 : (m_config.fastInterruptModeOne ? 1 : 2);

		rt.disasm.clear();
		// The function's first instruction: a branch back to the block's own
		// start enters here again, as a linked successor's entry.
		const asmjit::Label entryLabel = m_asm.newLabel();
		m_asm.bind(entryLabel);
		BlockPrologueScope prologue(*this, true);

		const asmjit::Label loopBegin = m_asm.newLabel();
		m_asm.bind(loopBegin);
		if (chain)
			emitWaitLoopSkip(rt, pc, loopEnds, volatileP);
		asmjit::BaseNode* startPosition = m_asm.cursor();

		// The cold region's anchor stays the last node of the main code: the
		// block is emitted in front of it, slow paths are moved behind it.
		m_asm.bind(m_asm.newLabel());
		m_coldAnchor = m_asm.cursor();
		m_asm.setCursor(startPosition);
		const ResetOnExit<asmjit::BaseNode*> coldScope{m_coldAnchor, nullptr};

		JitBlockInfo& info = rt.info;
		getInfo(info, m_dsp, pc, m_config, cache, volatileP, loops, loopEnds, &m_cycleList, &m_registersUsed);
		// The loop end and the condition codes at the block's end use these.
		m_registersUsed.push_back(registerMask(RegisterId::SR) | registerMask(RegisterId::LA) | registerMask(RegisterId::LC) |
		                          registerMask(RegisterId::PC));
		m_dspRegPool.setRegistersAhead(&m_registersUsed, 0);
		const TWord next = pc + info.memSize;

		const bool loopBody = info.terminationReason == JitBlockInfo::LoopEnd && (info.flags & JitBlockInfo::LoopBodyStart) &&
		                      !(info.flags & (JitBlockInfo::PWriteAtLoopEnd | JitBlockInfo::ChangesMode));

		// A DO body that goes round in this block loads the registers it uses
		// once, before the pass's start, and keeps them locked in host registers
		// for every pass; each way out of the loop stores them. Only bodies that
		// leave the loop's own state (SR's mode bytes, LA, LC, the stack) and
		// the M registers alone: the loop end and the address unit read those
		// where they lie in the register block.
		const asmjit::Label loopHeld = m_asm.newLabel();
		std::vector<DspRegSlot> held;
		DspRegPool::Snapshot heldTop;
		m_holdingLoop = false;
		// A held body's passes may end in the fast loop end; its pass count
		// takes one of the held slots.
		// A REP adds cycles of its own to a pass, which the count cannot know,
		// and its repeats are the dispatcher's, so the block's way on is not
		// linked.
		bool repeats = false;
		{
			const Memory& words = m_dsp.memory();
			for (TWord a = pc; a < next && !repeats;)
			{
				TWord op, opB;
				words.getOpcode(a, op, opB);
				Instruction first = InstructionNone, second = InstructionNone;
				m_dsp.opcodes().getInstructionTypes(op, first, second);
				repeats = (getInstructionFlags(first, second) & (OpRepImmediate | OpRepDynamic)) != 0;
				a += std::max<uint32_t>(getInstructionLength(m_dsp, a), 1);
			}
		}
		const bool fastEndCandidate = fastInterruptMode == 0 && !(info.flags & JitBlockInfo::BranchAtLoopEnd) && !repeats;
		JitReg64 fastPasses;
		m_fastPasses = JitReg32();
		asmjit::BaseNode* guardPosition = nullptr;
		const asmjit::Label fastGuard = m_asm.newLabel();
		bool fastEnd = false;
		if (loopBody && !(info.flags & JitBlockInfo::ForeverLoop) && m_holdLimit > (fastEndCandidate ? 1u : 0u))
		{
			RegisterMask modifiers = 0;
			for (uint32_t i = 0; i < 8; ++i)
				modifiers |= registerMask(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::M0) + static_cast<int32_t>(i)));
			RegisterMask control = 0;
			for (const RegisterId id : {RegisterId::PC, RegisterId::LA, RegisterId::LC, RegisterId::SSH, RegisterId::SSL, RegisterId::SP, RegisterId::SC,
			                            RegisterId::EP, RegisterId::VBA, RegisterId::SZ, RegisterId::EOM, RegisterId::COM, RegisterId::OMR})
				control |= registerMask(id);
			const RegisterMask status = registerMask(RegisterId::SR) | registerMask(RegisterId::EMR) | registerMask(RegisterId::MR) |
			                            registerMask(RegisterId::CCR);
			const RegisterMask modes = registerMask(RegisterId::EMR) | registerMask(RegisterId::MR);
			const RegisterMask used = info.readRegs | info.writtenRegs;
			if (!(used & control) && !(info.writtenRegs & (modifiers | modes)))
			{
				uint64_t readMask = used & ~(modifiers | status);
				uint64_t writeMask = info.writtenRegs & ~(modifiers | status);
				const uint32_t limit = m_holdLimit - (fastEndCandidate ? 1 : 0);
				m_dspRegPool.setIsParallelOp(false, 0);
				if (m_dspRegPool.slotsToLock(readMask, writeMask) > limit)
				{
					// More than the pool can hold: the registers the most
					// instructions of the body use, as many as fit.
					std::array<uint32_t, 64> uses{};
					for (size_t i = 0; i + 1 < m_registersUsed.size(); ++i)
						for (uint32_t b = 0; b < 64; ++b)
							uses[b] += (m_registersUsed[i] >> b) & 1;
					std::array<uint32_t, 64> order{};
					for (uint32_t b = 0; b < 64; ++b)
						order[b] = b;
					std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return uses[x] > uses[y]; });
					uint64_t subsetRead = 0, subsetWrite = 0;
					for (const uint32_t b : order)
					{
						const uint64_t bit = uint64_t(1) << b;
						if (!(readMask & bit))
							continue;
						if (m_dspRegPool.slotsToLock(subsetRead | bit, subsetWrite | (writeMask & bit)) <= limit)
						{
							subsetRead |= bit;
							subsetWrite |= writeMask & bit;
						}
					}
					readMask = subsetRead;
					writeMask = subsetWrite;
				}
				const uint32_t count = m_dspRegPool.slotsToLock(readMask, writeMask);
				if (count > 0 && count <= limit)
				{
					m_holdingLoop = true;  // a retry after the pool ran out holds nothing
					held = m_dspRegPool.lockRegs(readMask, writeMask);
					// The pass count in a register native calls keep: a call in the
					// body clears it after the call.
					if (fastEndCandidate && m_dspRegPool.preferCalleeSavedGp())
					{
						const DspRegSlot passes = m_dspRegPool.allocTemp();
						fastPasses = m_dspRegPool.get(passes, false, false);
						m_dspRegPool.lock(passes);
						held.push_back(passes);
						m_fastPasses = r32(fastPasses);
						// No count until the guard (emitted once the body is known
						// to allow the fast end) forms one.
						m_asm.xor_(m_fastPasses, m_fastPasses);
					}
					heldTop = m_dspRegPool.snapshot();
					guardPosition = m_asm.cursor();
					m_asm.bind(loopHeld);
					startPosition = m_asm.cursor();
				}
			}
		}

		const bool unconditionalBranch = info.branchTarget != JitBlockInfo::NoAddress && !info.branchIsConditional;
		// A held loop's passes end with PC written by the loop end.
		if (!m_holdingLoop && fastInterruptMode != 2 && info.terminationReason != JitBlockInfo::Return && !unconditionalBranch)
			m_dspRegPool.setPendingPC(next & 0xFFFFFF);  // no register until something reads it

		rt.executedCycles = 0;
		rt.executedInstructions = 0;
		m_counterAdjusts.clear();
		m_unspentPassAdjusts.clear();
		m_countersCurrentDepth = 0;
		m_countingInBlock = true;
		// Also when an emitter throws: code emitted outside a block adjusts no
		// counters.
		const ResetOnExit<bool> countingScope{m_countingInBlock, false};

		uint32_t resultFlags = 0;
		m_otherCallsOut = false;
		const ResetOnExit<JitReg32> fastPassesScope{m_fastPasses, JitReg32()};
		const Memory& mem = m_dsp.memory();
		uint32_t index = 0;
		for (uint32_t offset = 0; offset < info.memSize; ++index)
		{
			const TWord a = pc + offset;
			m_instructionsBefore = rt.executedInstructions;
			m_cyclesBefore = rt.executedCycles;
			m_callsOut = false;
			m_dspRegPool.setRegistersAhead(&m_registersUsed, index);
			TWord op, opB;
			mem.getOpcode(a, op, opB);
			const uint32_t length = getInstructionLength(m_dsp, a);

			JitOps ops(*this, rt, fastInterruptMode);
			ops.setCcrLive(JitOps::ccrLiveAfter(m_dsp, info, a));
			if ((info.flags & JitBlockInfo::BranchAtLoopEnd) && offset + length >= info.memSize)
			{
				ops.do_loopEnd((info.flags & JitBlockInfo::LoopBodyStart) != 0, (info.flags & JitBlockInfo::ForeverLoop) != 0, pc, a + length);
				ops.setPCAlreadyHoldsNext();
			}

			if (m_config.nopsAroundInstructions)
				m_asm.nop();
			ops.emit(a, op, opB);
			if (m_config.nopsAroundInstructions)
				m_asm.nop();

			// An emitter that took a different number of words than the analysis
			// would leave the rest of the block out of step with memory.
			if (ops.getOpWordCount() != length)
				throw std::runtime_error("instruction at " + Jit::hex(a) + " consumed " + std::to_string(ops.getOpWordCount()) + " words, its length is " +
				                         std::to_string(length));

			rt.opcode = op;
			rt.secondWord = opB;
			++rt.executedInstructions;
			rt.executedCycles += index < m_cycleList.size() ? m_cycleList[index] : 0;
			rt.lastInstructionWords = ops.getOpWordCount();
			// A bit the instruction reads itself (IFcc.U, ADC) is read before it is written.
			rt.ccrOverwrite |= ops.getCCRWritten() & ~(rt.ccrRead | ops.getCCRRead());
			rt.ccrRead |= ops.getCCRRead();
			rt.ccrWrite |= ops.getCCRWritten();

			resultFlags |= ops.getResultFlags();
			offset += ops.getOpWordCount();
		}

		m_dspRegPool.setRegistersAhead(&m_registersUsed, m_registersUsed.size() - 1);
		m_fastPasses = JitReg32();

		// A call to itself is no wait loop: it goes on stacking one return
		// address per step, as it did before blocks linked to themselves.
		auto lastInstructionPushes = [&]
		{
			Instruction first = InstructionNone, second = InstructionNone;
			m_dsp.opcodes().getInstructionTypes(rt.opcode, first, second);
			return (getInstructionFlags(first, second) & OpPushesStack) != 0;
		};

		// Successors.
		m_linking = true;
		JitBlockRuntimeData* linkedTarget = nullptr;
		JitBlockRuntimeData* linkedNext = nullptr;
		bool deferredTarget = false;
		bool deferredNext = false;
		// The loop's way on (after a DO, or after a loop end's last pass) is
		// linked where PC says the block went that way.
		bool nextByPc = false;
		rt.deferredTarget = rt.deferredNext = JitBlockInfo::NoAddress;
		rt.deferredLink = rt.deferredNextLink = nullptr;
		rt.directTarget = rt.directNext = JitBlockInfo::NoAddress;
		// Links the successor at `address` as the target or as the next block:
		// its code where it can be linked now, else a link the chain fills once
		// the compile is done (a block being emitted, as the head of a loop of
		// blocks, or one under or linked to a block being emitted). True when
		// either was made.
		auto linkSuccessor = [&](TWord address, bool asNext, bool compile, bool deferOnlyWhenCompiled)
		{
			JitBlockRuntimeData*& linked = asNext ? linkedNext : linkedTarget;
			bool& deferred = asNext ? deferredNext : deferredTarget;
			if ((linked = chain->getChildBlock(&rt, address, compile)))
				linked->addParent(pc);
			else if ((!deferOnlyWhenCompiled || chain->getBlock(address)) && chain->deferLink(&rt, address, asNext))
				deferred = true;
			return linked || deferred;
		};
		if (chain)
		{
			if (info.terminationReason == JitBlockInfo::Branch && !(info.flags & JitBlockInfo::ChangesMode))
			{
				const TWord target = info.branchTarget;
				if (target == JitBlockInfo::RegisterTarget)
				{
					rt.firstLinkedAddress = target;
				}
				// Ordinary code reaches a target below P:$100 through the
				// dispatcher, never a vector-form block there.
				else if (target != JitBlockInfo::NoAddress && (target <= pc || target >= next) &&
				         (target >= Jit::FirstOrdinaryAddress || pc < Jit::FirstOrdinaryAddress))
				{
					// A branch to the block itself (a wait loop) goes round in
					// generated code, like a back edge to an earlier block.
					if (target == pc)
						linkedTarget = m_config.linkBlocks && !lastInstructionPushes() ? &rt : nullptr;
					else
						linkSuccessor(target, false, true, false);
					if (linkedTarget || deferredTarget)
						rt.firstLinkedAddress = target;
					if (info.branchIsConditional)
					{
						if (linkSuccessor(next, true, true, false))
							rt.secondLinkedAddress = next;
					}
				}
			}
			else if (!loopBody && (info.terminationReason == JitBlockInfo::ExistingBlock || info.terminationReason == JitBlockInfo::VolatileP) &&
			         resultFlags == 0 && pc >= 0x100)
			{
				if (linkSuccessor(next, true, false, true))
					rt.firstLinkedAddress = next;
			}
			// A block the dispatcher must look at after it runs (a P write, a
			// loop or mode change: its entry is a checking wrapper) goes there,
			// as does one with a REP, whose repeats the dispatcher runs.
			else if ((info.terminationReason == JitBlockInfo::LoopInstruction || info.terminationReason == JitBlockInfo::LoopRegisterWrite ||
			          info.terminationReason == JitBlockInfo::LoopEnd) &&
			         !(resultFlags & JitOps::WritePMem) && pc >= Jit::FirstOrdinaryAddress && getExecFunc(rt) == rt.entry && !repeats)
			{
				nextByPc = linkSuccessor(next, true, true, false);
				if (nextByPc)
					rt.firstLinkedAddress = next;
				// A loop end whose body starts in another block goes back there
				// for every pass but the last, which is where PC says so: the
				// start of the one loop known to end here.
				const TWord bodyStart = info.terminationReason == JitBlockInfo::LoopEnd && !(info.flags & JitBlockInfo::LoopBodyStart)
				                            ? soleLoopStartEndingAt(loops, loopEnds, next)
				                            : JitBlockInfo::NoAddress;
				if (nextByPc && bodyStart != JitBlockInfo::NoAddress && bodyStart >= Jit::FirstOrdinaryAddress && bodyStart < pc)
				{
					if (linkSuccessor(bodyStart, false, false, false))
						rt.secondLinkedAddress = bodyStart;
				}
			}
		}

		if (linkedTarget && linkedTarget != &rt)
			rt.directTarget = linkedTarget->info.pc;
		if (linkedNext)
			rt.directNext = linkedNext->info.pc;

		// The fast loop end: a pass that leaves the held registers where it
		// found them, calls out for nothing and leaves no condition code the
		// next pass could see goes round while its count lasts; the last pass,
		// and a pass that must look at the DSP step or the exit interval, go
		// on to the full loop end below with LC in the register block as that
		// pass must find it.
		if (fastPasses.isValid())
		{
			m_dspRegPool.releaseUnlocked();
			const uint32_t dirty = m_regAccess.ccrDirty();
			if (!m_otherCallsOut && !repeats && (dirty & rt.ccrRead & ~rt.ccrOverwrite) == 0 && m_dspRegPool.sameHolding(heldTop))
			{
				m_asm.insertAt(guardPosition, [&] {
					m_asm.bind(fastGuard);
					emitFastLoopGuard(r32(fastPasses), pc, next - 1, rt.executedInstructions, rt.executedCycles);
				});
				fastEnd = true;

				m_asm.dec(r32(fastPasses));
				m_asm.jg(loopHeld);
			}
		}
		settleUnspentPassAdjusts(rt.executedInstructions, rt.executedCycles);

		// Counters: the whole block's where it starts (every pass of a loop body
		// that goes round, in the guard of a fast loop end); native calls inside
		// take back what was not run yet.
		{
			// Code goes on after what was emitted, or after the additions when
			// nothing was.
			if (!fastEnd)
			{
				m_asm.insertAt(startPosition, [&]
				{
					increaseCycles(rt.executedInstructions);
					increaseInstructionCount(rt.executedCycles);
				});
			}
			settleCounterAdjusts(rt.executedInstructions, rt.executedCycles);
			// Calls emitted from here on (loop end, condition codes) run after
			// every instruction of the block.
			m_instructionsBefore = rt.executedInstructions;
			m_cyclesBefore = rt.executedCycles;
		}

		// A DO loop that ends with this block.
		if (info.terminationReason == JitBlockInfo::LoopEnd)
		{
			JitOps ops(*this, rt, fastInterruptMode);
			ops.do_loopEnd((info.flags & JitBlockInfo::LoopBodyStart) != 0, (info.flags & JitBlockInfo::ForeverLoop) != 0, pc, next);
		}

		// Pending condition codes that no successor overwrites before reading.
		// Those a pass that goes round leaves pending, and those left to the
		// linked successors, are made on the way out when the block gives way
		// to a due DSP step: the step may take an interrupt, which stacks SR.
		uint32_t pendingWhileLooping = 0;
		uint32_t leftToSuccessors = 0;
		{
			// Only when every way out enters a linked block: an unlinked way goes
			// through the dispatcher to code that may read any bit.
			uint32_t dirty = m_regAccess.ccrDirty();
			const bool everyExitLinked = !nextByPc && (info.branchIsConditional ? (linkedTarget && linkedNext) : (linkedTarget || linkedNext));
			if (dirty && everyExitLinked)
			{
				uint32_t overwritten = 0xFFFFFFFF;
				if (linkedTarget)
					overwritten &= linkedTarget->ccrOverwrite;
				if (linkedNext)
					overwritten &= linkedNext->ccrOverwrite;
				leftToSuccessors = dirty & overwritten;
				dirty &= ~overwritten;
			}
			if (dirty)
			{
				// A loop body going round may leave the pending bits pending when the
				// body writes each of them before reading it: the next pass cannot
				// see a stale one. Bit by bit, so a body that writes only some
				// condition codes first still updates the others every pass.
				const bool skipWhileLooping = loopBody && !(info.flags & JitBlockInfo::ForeverLoop) && (dirty & rt.ccrRead & ~rt.ccrOverwrite) == 0;
				const asmjit::Label skip = m_asm.newLabel();
				// SR is mapped on both paths, so the pool's state after the label is
				// the same whichever was taken.
				DspRegRef srRef(*this, DspRegSlot::SR, skipWhileLooping, skipWhileLooping, skipWhileLooping);
				if (skipWhileLooping)
				{
					const DspRegRef pcRef(*this, DspRegSlot::PC, true, false);
					m_asm.cmp(r32(pcRef.get()), pc);
					m_asm.je(skip);
				}
				{
					JitOps ops(*this, rt, fastInterruptMode);
					ops.updateDirtyCCR(dirty);
				}
				m_asm.bind(skip);
				if (skipWhileLooping)
					pendingWhileLooping = dirty;
			}
		}

		// Tail. A conditional branch that links only its fall-through must still
		// test where it goes: the target may be taken.
		const bool hasTarget = linkedTarget || deferredTarget;
		const bool hasNext = linkedNext || deferredNext;
		const bool conditionalLinked = info.branchIsConditional && (hasTarget || hasNext);
		const bool selfLinked = linkedTarget == &rt;
		const bool sPcWritten = !deferredTarget && !deferredNext && !nextByPc && (linkedTarget || linkedNext) &&
		                        (!linkedTarget || (selfLinked ? m_dspRegPool.isWritten(DspRegSlot::PC) : linkedTarget->pcWritten)) &&
		                        (!linkedNext || linkedNext->pcWritten) &&
		                        !(info.branchIsConditional && !linkedNext);
		rt.pcWritten = sPcWritten || m_dspRegPool.isWritten(DspRegSlot::PC);

		// The host register PC was in still holds it after the pool has stored
		// everything, until the saved registers are restored.
		const JitReg64 pcHost = m_dspRegPool.isMappedGp(DspRegSlot::PC) ? m_dspRegPool.gpOf(DspRegSlot::PC) : JitReg64();

		// A held loop goes round with the held registers where the pass found
		// them; a native call in the body (which may look at the register
		// block), or a pass that left them elsewhere, takes the loop that
		// stores everything each pass and loads the held set again.
		bool heldRound = false;
		const asmjit::Label left = m_asm.newLabel();
		if (m_holdingLoop)
		{
			m_dspRegPool.releaseUnlocked();
			heldRound = !m_otherCallsOut && m_dspRegPool.sameHolding(heldTop);
			m_dspRegPool.unlockRegs(held);
		}
		if (heldRound)
		{
			const DspRegPool::Snapshot atEnd = m_dspRegPool.snapshot();
			const asmjit::Label leave = m_asm.newLabel();
			const asmjit::Label leaveForStep = m_asm.newLabel();
			m_asm.cmp(x86::dword_ptr(hostRegs::regBase, PcOffset), pc);
			m_asm.jne(leave);
			// Through the guard again, which counts the passes anew.
			emitGoRound(leaveForStep, fastEnd ? fastGuard : loopHeld);
			m_asm.bind(leaveForStep);
			m_dspRegPool.clear();
			makeCcrBitsInSr(rt, fastInterruptMode, pendingWhileLooping);
			m_asm.jmp(left);
			m_asm.bind(leave);
			m_dspRegPool.restore(atEnd);
		}
		m_dspRegPool.clear();
		if (heldRound)
			m_asm.bind(left);
		prologue.commit();

		// PC as stored; eax and ecx survive the restores below.
		JitReg32 pcNow = x86::eax;
		if (conditionalLinked)
			m_asm.mov(x86::eax, x86::dword_ptr(hostRegs::regBase, PcOffset));
		else if (loopBody && !heldRound && pcHost.isValid())
			pcNow = r32(pcHost);
		else if (loopBody && !heldRound)
			m_asm.mov(x86::eax, x86::dword_ptr(hostRegs::regBase, PcOffset));

		if (loopBody && !heldRound && !(info.flags & JitBlockInfo::ForeverLoop))
		{
			const asmjit::Label leave = m_asm.newLabel();
			const asmjit::Label leaveForStep = m_asm.newLabel();
			// A pass that goes round stays in generated code, so it looks at what
			// the DSP step would look at first, as a linked back edge does.
			m_asm.cmp(pcNow, pc);
			m_asm.jne(leave);
			emitGoRound(leaveForStep, loopBegin);
			m_asm.bind(leaveForStep);
			makeCcrBitsInSr(rt, fastInterruptMode, pendingWhileLooping);
			m_asm.bind(leave);
		}

		m_stack.popAll();
		m_stack.reset();

		// Exit.
		auto loadCode = [&](const x86::Gp& dst, const JitBlockRuntimeData* block)
		{ m_asm.mov(dst, reinterpret_cast<uint64_t>(block->entry)); };

		auto jumpTo = [&](const JitBlockRuntimeData* block, const asmjit::Label& returnLabel)
		{
			if (block->info.pc <= pc)
				emitNeedsDspStep(returnLabel, x86::rcx);
			if (block == &rt)
			{
				m_asm.jmp(entryLabel);
				return;
			}
			loadCode(x86::rdx, block);
			m_asm.jmp(x86::rdx);
		};

		// Through the slot the chain fills when the successor is installed;
		// back to the step while it is empty.
		auto jumpToDeferred = [&](const void* const* slot, TWord successor, const asmjit::Label& returnLabel)
		{
			if (successor <= pc)
				emitNeedsDspStep(returnLabel, x86::rcx);
			m_asm.mov(x86::rdx, reinterpret_cast<uint64_t>(slot));
			m_asm.mov(x86::rdx, x86::qword_ptr(x86::rdx));
			m_asm.test(x86::rdx, x86::rdx);
			m_asm.jz(returnLabel);
			m_asm.jmp(x86::rdx);
		};
		auto jumpToTarget = [&](const asmjit::Label& returnLabel)
		{
			if (deferredTarget)
				jumpToDeferred(&rt.deferredLink, rt.deferredTarget, returnLabel);
			else
				jumpTo(linkedTarget, returnLabel);
		};
		auto jumpToNext = [&](const asmjit::Label& returnLabel)
		{
			if (deferredNext)
				jumpToDeferred(&rt.deferredNextLink, rt.deferredNext, returnLabel);
			else
				jumpTo(linkedNext, returnLabel);
		};

		const asmjit::Label returnLabel = m_asm.newLabel();
		if (conditionalLinked)
		{
			if (hasTarget && hasNext)
			{
				const asmjit::Label toNext = m_asm.newLabel();
				m_asm.cmp(x86::eax, rt.firstLinkedAddress);
				m_asm.jne(toNext);
				jumpToTarget(returnLabel);
				m_asm.bind(toNext);
				jumpToNext(returnLabel);
			}
			else if (hasTarget)
			{
				m_asm.cmp(x86::eax, rt.firstLinkedAddress);
				m_asm.jne(returnLabel);
				jumpToTarget(returnLabel);
			}
			else
			{
				m_asm.cmp(x86::eax, next & 0xFFFFFF);
				m_asm.jne(returnLabel);
				jumpToNext(returnLabel);
			}
		}
		else if (nextByPc)
		{
			m_asm.mov(x86::eax, x86::dword_ptr(hostRegs::regBase, PcOffset));
			m_asm.cmp(x86::eax, next & 0xFFFFFF);
			if (hasTarget)
			{
				const asmjit::Label back = m_asm.newLabel();
				m_asm.jne(back);
				jumpToNext(returnLabel);
				m_asm.bind(back);
				m_asm.cmp(x86::eax, rt.secondLinkedAddress);
				m_asm.jne(returnLabel);
				jumpToTarget(returnLabel);
			}
			else
			{
				m_asm.jne(returnLabel);
				jumpToNext(returnLabel);
			}
		}
		else if (hasTarget)
		{
			jumpToTarget(returnLabel);
		}
		else if (hasNext)
		{
			jumpToNext(returnLabel);
		}
		m_asm.bind(returnLabel);
		// Every way here with bits left to the successors gives way to a step.
		makeCcrBitsInSr(rt, fastInterruptMode, leftToSuccessors);
		m_asm.ret();

		for (auto& f : m_deferred)
			f();
		m_deferred.clear();

		// Calls after the instruction loop take nothing back.
		settleCounterAdjusts(rt.executedInstructions, rt.executedCycles);

		m_runtimeData = nullptr;
		rt.beingEmitted = false;
	}
}

namespace dsp56k
{
	bool JitBlock::compile(JitBlock& block, JitBlockRuntimeData& rt, JitBlockChain& chain, TWord pc)
	{
		Jit& jit = chain.jit();
		JitEmitter& a = block.m_asm;
		asmjit::BaseNode* const start = a.cursor();

		// Take back everything an attempt emitted.
		auto takeBack = [&]
		{
			asmjit::BaseNode* const firstEmitted = start ? start->next() : a.firstNode();
			if (firstEmitted)
			{
				// asmjit's range removal asserts a node after the range: a label
				// bound at the end stands there and goes last.
				a.setCursor(a.lastNode());
				a.bind(a.newLabel());
				asmjit::BaseNode* const sentinel = a.lastNode();
				if (firstEmitted != sentinel)
					a.removeNodes(firstEmitted, sentinel->prev());
				a.removeNode(sentinel);
			}
			a.setCursor(start);
		};
		auto restart = [&]
		{
			takeBack();
			const JitConfig config = block.m_config;
			block.setConfig(config);
			block.beginCompile(&chain, &rt);
			rt.reset();
			rt.info.pc = pc;
			block.m_linking = false;
		};
		auto exhaustedHostRegisters = [&](const std::runtime_error& e)
		{
			const std::string what = e.what();
			return what == NoTempRegsLeft || what == UnableToSpillTemp;
		};

		try
		{
			block.m_linking = false;
			block.emit(rt, &chain, pc, chain.cacheTable(), jit.getVolatileP(), jit.getLoops(), jit.getLoopEnds(), jit.hasProfiler());
			return true;
		}
		catch (const std::runtime_error& e)
		{
			// Once successors are linked the block is installed with its length;
			// a retry could not shrink it cleanly.
			if (!exhaustedHostRegisters(e) || block.m_linking || (rt.info.instructionCount <= 1 && !block.m_holdingLoop))
				throw;
		}

		// A loop body that held its registers tries again holding half as many,
		// then none.
		if (block.m_holdingLoop)
		{
			const ResetOnExit<uint32_t> holdScope{block.m_holdLimit, MaxHeldSlots};
			for (const uint32_t limit : {MaxHeldSlots / 2, 0u})
			{
				restart();
				block.m_holdLimit = limit;
				try
				{
					block.emit(rt, &chain, pc, chain.cacheTable(), jit.getVolatileP(), jit.getLoops(), jit.getLoopEnds(), jit.hasProfiler());
					return true;
				}
				catch (const std::runtime_error& e)
				{
					if (!exhaustedHostRegisters(e) || block.m_linking || (rt.info.instructionCount <= 1 && !block.m_holdingLoop))
						throw;
				}
				if (!block.m_holdingLoop)
					break;  // held nothing this time: holding fewer cannot help
			}
		}
		LOG("Out of host registers in the block at " << HEX(pc) << ", compiling it as a block of one instruction");

		// Start again with the block limited to its first instruction.
		restart();
		const JitConfig config = block.m_config;
		block.m_config.maxInstructionsPerBlock = 1;
		block.emit(rt, &chain, pc, chain.cacheTable(), jit.getVolatileP(), jit.getLoops(), jit.getLoopEnds(), jit.hasProfiler());
		block.m_config = config;
		return true;
	}
}
