// The end of a DO loop as generated code runs it: the test at the loop's
// last instruction, the count, the way back to the loop start and the exit,
// as the interpreter's loop end does (nested loops that share the last
// address end together, the FOREVER flag is the one SR holds).

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitIf.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitDspMode.h"

#include "dsp/core/Dsp.h"

#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	namespace
	{
		// The interpreter's bound on loops ended by one instruction (the stack
		// is guest data and could otherwise keep the exit going round).
		constexpr uint32_t MaxLoopLevels = 8;
	}

	// ---- DO and DOR ------------------------------------------------------------------

	namespace
	{
		// DO #xxx: bits 15..8 the low eight bits, bits 3..0 the high four.
		TWord immediateCount(TWord op) { return ((op >> 8) & 0xFF) | ((op & 0xF) << 8); }
	}

	void JitOps::do_start(const DspValue* count, TWord lastAddress)
	{
		// The loop state of the code around the loop goes on the stack first.
		{
			DspValue la(m_block);
			DspValue lc(m_block);
			m_regAccess.getLA(la);
			m_regAccess.getLC(lc);
			setSSHSSL(la, lc);
		}
		m_regAccess.setLA(DspValue(m_block, lastAddress & 0xFFFFFF, DspValue::Immediate24));
		if (count)
		{
			if (count->isImmediate())
				m_regAccess.setLC(DspValue(m_block, count->imm24(), DspValue::Immediate24));
			else
			{
				const DspRegRef lc(m_block, DspRegSlot::LC, false, true);
				m_asm.mov(r32(lc.get()), count->view32());
				m_asm.and_(r32(lc.get()), 0xFFFFFF);
			}
		}

		// The loop start is the word after the DO, in a block below P:$100 too.
		pushReturnAddressAndSR(false);

		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		if (count)
		{
			m_asm.and_(r32(sr.get()), ~SR_FV_MASK & 0xFFFFFF);
			m_asm.or_(r32(sr.get()), SR_LF_MASK);
		}
		else
		{
			m_asm.or_(r32(sr.get()), SR_LF_MASK | SR_FV_MASK);
		}
		m_resultFlags |= WriteToLA | WriteToLC;
	}

	void JitOps::do_exec(DspValue& count, TWord lastAddress)
	{
		const TWord after = (lastAddress + 1) & 0xFFFFFF;
		const JitDspMode* mode = m_block.getMode();

		if (count.isImmediate() && mode)
		{
			TWord n = count.imm24();
			// A count of 0 means 65,536 passes in sixteen-bit compatibility mode,
			// as the interpreter has it; otherwise the loop is skipped.
			if (n == 0 && mode->testSrBit(SR_SC))
				n = 0x10000;
			if (n == 0)
			{
				jmp(after);
				return;
			}
			const DspValue c(m_block, n, DspValue::Immediate24);
			do_start(&c, lastAddress);
			return;
		}

		// Run time: the count in a temporary of its own (it may change below).
		DspValue n(m_block);
		n.allocate(DspValue::Temp24);
		count.copyTo(n.reg());
		count.reset();
		m_asm.and_(n.get32(), 0xFFFFFF);

		If(m_block, m_runtimeData,
		   [&](const asmjit::Label& skip)
		   {
			   // SR is mapped before the jumps, so both ways see it in one place.
			   const DspRegRef sr(m_block, DspRegSlot::SR, true, false);
			   const asmjit::Label start = m_asm.newLabel();
			   m_asm.test(n.get32(), n.get32());
			   m_asm.jnz(start);
			   m_asm.test(r32(sr.get()), SR_SC_MASK);
			   m_asm.jz(skip);
			   m_asm.mov(n.get32(), 0x10000);
			   m_asm.bind(start);
		   },
		   [&] { do_start(&n, lastAddress); }, [&] { jmp(after); }, true, true, true);
	}

	void JitOps::op_Do_ea(TWord op)
	{
		// The absolute mode (no such form exists) takes the extension word,
		// which holds the loop's end, as the address.
		DspValue count(m_block);
		const EMemArea area = getFieldValue<Do_ea, Field_S>(op) ? MemArea_Y : MemArea_X;
		const uint32_t mmm = getFieldValue<Do_ea, Field_MMM>(op);
		DspValue address(m_block);
		if (mmm == 6)
			address.setImmediate(m_opB & 0xFFFFFF, DspValue::Immediate24);
		else
			effectiveAddress(address, mmm, getFieldValue<Do_ea, Field_RRR>(op));
		readMemOrPeriph(count, area, address, Do_ea);
		address.reset();
		do_exec(count, getOpWordB() & 0xFFFFFF);
	}

	void JitOps::op_Do_aa(TWord op)
	{
		DspValue count(m_block);
		const EMemArea area = getFieldValue<Do_aa, Field_S>(op) ? MemArea_Y : MemArea_X;
		m_block.mem().readDspMemory(count, area, getFieldValue<Do_aa, Field_aaaaaa>(op));
		do_exec(count, getOpWordB() & 0xFFFFFF);
	}

	void JitOps::op_Do_xxx(TWord op)
	{
		DspValue count(m_block, immediateCount(op), DspValue::Immediate24);
		do_exec(count, getOpWordB() & 0xFFFFFF);
	}

	void JitOps::op_Do_S(TWord op)
	{
		DspValue count(m_block);
		decode_dddddd_read(count, getFieldValue<Do_S, Field_DDDDDD>(op));
		do_exec(count, getOpWordB() & 0xFFFFFF);
	}

	void JitOps::op_DoForever(TWord) { do_start(nullptr, getOpWordB() & 0xFFFFFF); }

	namespace
	{
		TWord dorLastAddress(TWord pc, TWord ext) { return (pc + signExtend24(ext & 0xFFFFFF)) & 0xFFFFFF; }
	}

	void JitOps::op_Dor_ea(TWord op)
	{
		// The absolute mode (no such form exists) takes the extension word,
		// which holds the loop's end, as the address.
		DspValue count(m_block);
		const EMemArea area = getFieldValue<Dor_ea, Field_S>(op) ? MemArea_Y : MemArea_X;
		const uint32_t mmm = getFieldValue<Dor_ea, Field_MMM>(op);
		DspValue address(m_block);
		if (mmm == 6)
			address.setImmediate(m_opB & 0xFFFFFF, DspValue::Immediate24);
		else
			effectiveAddress(address, mmm, getFieldValue<Dor_ea, Field_RRR>(op));
		readMemOrPeriph(count, area, address, Dor_ea);
		address.reset();
		do_exec(count, dorLastAddress(m_pc, getOpWordB()));
	}

	void JitOps::op_Dor_aa(TWord op)
	{
		DspValue count(m_block);
		const EMemArea area = getFieldValue<Dor_aa, Field_S>(op) ? MemArea_Y : MemArea_X;
		m_block.mem().readDspMemory(count, area, getFieldValue<Dor_aa, Field_aaaaaa>(op));
		do_exec(count, dorLastAddress(m_pc, getOpWordB()));
	}

	void JitOps::op_Dor_xxx(TWord op)
	{
		DspValue count(m_block, immediateCount(op), DspValue::Immediate24);
		do_exec(count, dorLastAddress(m_pc, getOpWordB()));
	}

	void JitOps::op_Dor_S(TWord op)
	{
		DspValue count(m_block);
		decode_dddddd_read(count, getFieldValue<Dor_S, Field_DDDDDD>(op));
		do_exec(count, dorLastAddress(m_pc, getOpWordB()));
	}

	void JitOps::op_DorForever(TWord) { do_start(nullptr, dorLastAddress(m_pc, getOpWordB())); }

	// ---- ENDDO and BRKcc ------------------------------------------------------------

	void JitOps::op_Enddo(TWord)
	{
		const TempGpReg t(m_block);
		do_end(t.get());
	}

	void JitOps::op_BRKcc(TWord op)
	{
		const uint32_t cccc = getFieldValue<BRKcc, Field_CCCC>(op);
		checkCondition(cccc,
		               [&]
		               {
			               {
				               const DspRegRef la(m_block, DspRegSlot::LA, true, false);
				               const DspRegRef pc(m_block, DspRegSlot::PC, false, true);
				               m_asm.mov(r32(pc.get()), r32(la.get()));
				               m_asm.add(r32(pc.get()), 1);
				               m_asm.and_(r32(pc.get()), 0xFFFFFF);
			               }
			               const TempGpReg t(m_block);
			               do_end(t.get());
		               },
		               true);
	}

	// ---- the loop end ------------------------------------------------------------------

	void JitOps::do_end(const JitReg64& temp)
	{
		DspRegs& regs = m_block.dsp().regs();
		DspRegPool& pool = m_block.dspRegPool();
		// LA and LC are written where they lie in the register block.
		pool.release(DspRegSlot::LA);
		pool.release(DspRegSlot::LC);
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);

		// The loop flags come back from the stacked SR.
		m_regAccess.getSS(temp);
		m_asm.and_(r32(temp), SR_LF_MASK | SR_FV_MASK);
		m_asm.and_(r32(sr.get()), ~(SR_LF_MASK | SR_FV_MASK) & 0xFFFFFF);
		m_asm.or_(r32(sr.get()), r32(temp));

		// LA and LC from the entry below.
		{
			const ReservedRax rax(m_block);
			m_regAccess.loadStackIndex(1);
			m_asm.mov(r64(temp), m_regAccess.stackEntryAtRax(8));
			m_asm.mov(x86::eax, r32(temp));
			m_asm.and_(x86::eax, 0xFFFFFF);
			m_asm.mov(pool.makeDspPtr(&regs.lc, 4), x86::eax);
		}
		m_asm.shr(r64(temp), 24);
		m_asm.and_(r32(temp), 0xFFFFFF);
		m_asm.mov(pool.makeDspPtr(&regs.la, 4), r32(temp));

		// Two pops.
		m_asm.mov(r32(temp), pool.makeDspPtr(&regs.sp, 4));
		m_asm.sub(r32(temp), 2);
		m_asm.and_(r32(temp), 0xFFFFFF);
		m_asm.mov(pool.makeDspPtr(&regs.sp, 4), r32(temp));
		m_asm.sub(pool.makeDspPtr(&regs.sc, 1), 2);

		m_resultFlags |= WriteToLA | WriteToLC;
	}

	void JitOps::do_loopEnd(bool, bool, TWord, TWord loopEndAddress)
	{
		const TWord next = loopEndAddress & 0xFFFFFF;
		DspRegs& regs = m_block.dsp().regs();
		DspRegPool& pool = m_block.dspRegPool();
		// LA and LC stay in the register block: a pass that goes round compares
		// LA and counts LC down there, and only a finishing loop writes them, so
		// no pass loads or stores them.
		pool.release(DspRegSlot::LA);
		pool.release(DspRegSlot::LC);
		const x86::Mem la = pool.makeDspPtr(&regs.la, 4);
		const x86::Mem lc = pool.makeDspPtr(&regs.lc, 4);
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		const DspRegRef pc(m_block, DspRegSlot::PC, false, true);

		const TempGpReg levels(m_block);
		const TempGpReg t(m_block);
		const asmjit::Label forever = m_asm.newLabel();
		const asmjit::Label finish = m_asm.newLabel();
		const asmjit::Label finishAgain = m_asm.newLabel();
		const asmjit::Label skip = m_asm.newLabel();
		const asmjit::Label done = m_asm.newLabel();

		// Whether the loop ends here, and whether it goes round; counting down.
		auto test = [&](const asmjit::Label& toFinish)
		{
			m_asm.test(r32(sr.get()), SR_LF_MASK);
			m_asm.jz(skip);
			m_asm.cmp(la, (next - 1) & 0xFFFFFF);
			m_asm.jne(skip);
			m_asm.test(r32(sr.get()), SR_FV_MASK);
			m_asm.jnz(forever);
			m_asm.cmp(lc, 1);
			m_asm.jle(toFinish);
			m_asm.dec(lc);
		};

		test(finish);
		m_asm.bind(forever);
		// Back to the loop start, which the stack's top entry holds.
		m_regAccess.getSSH(r32(pc.get()));
		m_asm.jmp(done);

		// A finished loop; the loop around it may end at this address too, and
		// so on, for at most MaxLoopLevels loops.
		m_asm.bind(finish);
		m_asm.mov(levels.get32(), MaxLoopLevels);
		m_asm.bind(finishAgain);
		do_end(t.get());
		m_asm.dec(levels.get32());
		m_asm.jz(skip);
		test(finishAgain);
		m_asm.jmp(forever);

		// Unless the loop goes round, execution continues after it.
		m_asm.bind(skip);
		m_asm.mov(r32(pc.get()), next);
		m_asm.bind(done);
	}
}

// ---- REP ----------------------------------------------------------------------------
// REP emits copies of the instruction it repeats, with LC as the run-time
// counter, and leaves LC as it found it. The count follows the interpreter:
// LC := count, then the instruction runs once with LC decremented and again
// while LC stays above 0, so a count of 0 runs it once (LC $FFFFFFFF during
// that pass). Up to four constant passes are unrolled; more, and run-time
// counts, become a loop. Its passes hold LC and the registers the
// instruction uses in host registers for the whole run where the instruction
// allows it (repHostLoop); otherwise each pass starts and ends with nothing in
// host registers. Unless the instruction reads a condition code, the codes it
// makes stay pending from pass to pass.

#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Opcodes.h"
#include "dsp/core/RegisterUsage.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitStackHelper.h"

#include <cassert>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace dsp56k
{
	namespace
	{
		// REP #xxx: bits 15..8 the low eight bits, bits 3..0 the high four.
		TWord repImmediateCount(TWord op) { return ((op >> 8) & 0xFF) | ((op & 0xF) << 8); }
		EMemArea repArea(TWord op) { return (op >> 6) & 1 ? MemArea_Y : MemArea_X; }
		constexpr int32_t RepCyclesOffset = static_cast<int32_t>(offsetof(DspCoreBlock, cycles));
		constexpr int32_t RepInstructionsOffset = static_cast<int32_t>(offsetof(DspCoreBlock, instructions));
		constexpr uint32_t MaxUnrolledPasses = 4;
	}

	void JitOps::op_Rep_xxx(TWord op) { rep_immediate(repImmediateCount(op)); }

	void JitOps::op_Rep_ea(TWord op)
	{
		// MMM 110 is an address here in every RRR, as in the interpreter.
		DspValue address(m_block, true);
		writeAddress(address, op);
		DspValue count(m_block, true);
		readMemOrPeriph(count, repArea(op), address, Rep_ea);
		address.reset();
		rep_exec(count);
	}

	void JitOps::op_Rep_aa(TWord op)
	{
		DspValue count(m_block, true);
		readMemShortAbsolute(count, repArea(op), (op >> 8) & 0x3F);
		rep_exec(count);
	}

	void JitOps::op_Rep_S(TWord op)
	{
		DspValue count(m_block, true);
		decode_dddddd_read(count, (op >> 8) & 0x3F);
		rep_exec(count);
	}

	void JitOps::rep_immediate(TWord count)
	{
		const TWord address = m_pc + m_opWordCount;
		TWord op, opB;
		m_block.dsp().memory().getOpcode(address, op, opB);
		Instruction first, second;
		m_opcodes.getInstructionTypes(op, first, second);
		// What REP does not repeat is an instruction of its own (the block
		// analysis ended the block after REP).
		if (!isRepeatable(op, first, second))
			return;
		const uint32_t passes = count ? count : 1;
		const uint32_t cycles = getCyclesPair(first, second, op);

		const bool nop = op == 0;
		const OpcodeRow* row = isParallelOpcode(op) ? nullptr : m_opcodes.findNonParallel(op);
		const bool div = row && row->id == Div;
		if (!nop && !div)
		{
			DspValue c(m_block, count, DspValue::Immediate24);
			rep_exec(c);
			return;
		}

		// NOP: nothing but the counters; DIV: the fused steps. The block counts
		// REP and its instruction as one step, the interpreter one more per pass.
		m_runtimeData.executedInstructions += passes;
		m_runtimeData.executedCycles += (passes - 1) * cycles;
		if (div)
			divRepeated(op, passes);
		m_opWordCount += 1;
	}

	void JitOps::repCopy(TWord address, TWord op, TWord opB, uint32_t stage)
	{
		const TWord pc = m_pc, opcode = m_opcode, b = m_opB;
		const uint32_t words = m_opWordCount;
		const Instruction inst = m_instruction;
		const RegisterMask read = m_registersRead, written = m_registersWritten;
		m_repStage = stage;
		emit(address, op, opB);
		m_repStage = 0;
		m_repCopyWords = m_opWordCount;
		m_pc = pc;
		m_opcode = opcode;
		m_opB = b;
		m_opWordCount = words;
		m_instruction = inst;
		m_registersRead = read;
		m_registersWritten = written;
	}

	void JitOps::rep_exec(DspValue& count)
	{
		DspRegPool& pool = m_block.dspRegPool();
		const TWord address = m_pc + m_opWordCount;
		TWord op, opB;
		m_block.dsp().memory().getOpcode(address, op, opB);
		Instruction first, second;
		m_opcodes.getInstructionTypes(op, first, second);
		if (!isRepeatable(op, first, second))
		{
			count.reset();
			return;
		}
		const uint32_t cycles = getCyclesPair(first, second, op);
		const bool constant = count.isImmediate();
		const uint32_t passes = constant ? (count.imm24() ? count.imm24() : 1) : 0;

		// LC is saved on the host stack and restored after the last pass.
		{
			const TempGpReg saved(m_block);
			pool.read(saved.get(), DspRegSlot::LC);
			m_block.stack().push(saved.get());
		}
		m_regAccess.setLC(count);
		count.reset();

		if (constant)
		{
			m_runtimeData.executedInstructions += passes;
			m_runtimeData.executedCycles += (passes - 1) * cycles;
		}

		if (constant && passes <= MaxUnrolledPasses)
		{
			for (uint32_t i = 0; i < passes; ++i)
			{
				{
					const DspRegRef lc(m_block, DspRegSlot::LC, true, true);
					m_asm.sub(r32(lc.get()), 1);
				}
				repCopy(address, op, opB, i == 0 ? 1 : 3);
			}
		}
		else
		{
			const DspRegs& regs = m_block.dsp().regs();
			const x86::Mem lcMem = pool.makeDspPtr(&regs.lc, 4);
			auto settle = [&]
			{
				updateDirtyCCR();
				pool.clear();
			};
			settle();
			if (!constant)
			{
				// Passes = max(count, 1): one per pass to the instruction counter,
				// the cycle cost of each pass after the first to the other.
				m_asm.mov(x86::eax, lcMem);
				m_asm.cmp(x86::eax, 1);
				m_asm.adc(x86::eax, 0);
				m_asm.add(x86::qword_ptr(hostRegs::regBase, RepCyclesOffset), x86::rax);
				if (cycles)
				{
					m_asm.sub(x86::eax, 1);
					m_asm.imul(x86::eax, x86::eax, cycles);
					m_asm.add(x86::qword_ptr(hostRegs::regBase, RepInstructionsOffset), x86::rax);
				}
			}
			m_asm.sub(lcMem, 1);
			// An instruction that reads no condition-code bit leaves the bits it
			// makes pending from pass to pass: each pass overwrites them before
			// anything can see them, and a REP is never left between passes. They
			// are made, from the last pass's result, where the code after the
			// REP needs them, as after any single instruction.
			const uint32_t readBefore = m_ccrRead;
			m_ccrRead = 0;
			repCopy(address, op, opB, 1);
			const bool keepPending = m_ccrRead == 0;
			m_ccrRead |= readBefore;
			const uint32_t pending = keepPending ? m_regAccess.ccrDirty() : 0;
			auto settlePass = [&]
			{
				if (!keepPending)
					updateDirtyCCR();
				pool.clear();
				// The pass's save is read by the next pass or after the loop.
				m_regAccess.unreadCcrSave() = nullptr;
			};
			settlePass();
			if (!keepPending || !repHostLoop(address, op, opB, first, second))
			{
				const asmjit::Label top = m_asm.newLabel();
				const asmjit::Label end = m_asm.newLabel();
				m_asm.bind(top);
				m_asm.cmp(lcMem, 0);
				m_asm.jle(end);
				m_asm.sub(lcMem, 1);
				repCopy(address, op, opB, 2);
				// A pass writes the same bits whatever was pending when it began (it
				// reads none), so both ways into the loop's top agree.
				assert(!keepPending || (pending & ~m_regAccess.ccrDirty()) == 0);
				if (keepPending)
					updateDirtyCCR(m_regAccess.ccrDirty() & ~pending);
				settlePass();
				m_asm.jmp(top);
				m_asm.bind(end);
			}
		}

		{
			const TempGpReg saved(m_block);
			m_block.stack().pop(saved.get());
			const DspRegRef lc(m_block, DspRegSlot::LC, false, true);
			m_asm.mov(r32(lc.get()), saved.get32());
		}
		m_opWordCount += m_repCopyWords;
	}
}

namespace dsp56k
{
	// The passes after the first as a host loop: LC and the registers the
	// instruction uses are loaded once into host registers held for the whole
	// run, and stored once after it. Only for a parallel instruction (an ALU
	// operation, a move or both) that leaves the loop, stack and mode
	// registers and the modifiers alone, when they fit the pool with room for
	// what a pass takes besides. The pass must leave every held register
	// where it found it, written as it was, so that the loop's top sees one
	// state on both ways in; where it does not (or the pool runs out), the
	// code emitted here is dropped, the compile state put back, and the
	// caller emits the loop that stores everything every pass.
	bool JitOps::repHostLoop(TWord address, TWord op, TWord opB, Instruction first, Instruction second)
	{
		constexpr uint32_t MaxHeld = 7;  // of the pool's nine, with LC
		if (!isParallelOpcode(op))
			return false;
		const OpcodeRow* alu = nullptr;
		const OpcodeRow* move = m_opcodes.findParallel(op, alu);
		if (!move || move->id == Ifcc || move->id == Ifcc_U)
			return false;
		RegisterUsage usage;
		getRegistersReadWrittenPair(usage, op, first, second);
		RegisterMask modifiers = 0;
		for (uint32_t i = 0; i < 8; ++i)
			modifiers |= registerMask(static_cast<RegisterId>(static_cast<int32_t>(RegisterId::M0) + static_cast<int32_t>(i)));
		RegisterMask control = 0;
		for (const RegisterId id : {RegisterId::PC, RegisterId::LA, RegisterId::LC, RegisterId::SSH, RegisterId::SSL, RegisterId::SP, RegisterId::SC,
		                            RegisterId::EP, RegisterId::VBA, RegisterId::SZ, RegisterId::EMR, RegisterId::MR, RegisterId::EOM, RegisterId::COM,
		                            RegisterId::OMR})
			control |= registerMask(id);
		if (((usage.read | usage.written) & control) || (usage.written & modifiers))
			return false;

		DspRegPool& pool = m_block.dspRegPool();
		// The address unit reads the modifier words from the register block.
		const uint64_t readMask = (usage.read | usage.written) & ~modifiers;
		const uint64_t writeMask = usage.written & ~modifiers;
		// Outside the parallel form, so the accumulators are held as written.
		const DspRegPool::Snapshot before = pool.snapshot();
		pool.setIsParallelOp(false, 0);
		if (pool.slotsToLock(readMask, writeMask) + 1 > MaxHeld)
		{
			pool.restore(before);
			return false;
		}

		const uint32_t dirty = m_regAccess.ccrDirty();
		asmjit::BaseNode* const unread = m_regAccess.unreadCcrSave();
		const uint32_t ccrRead = m_ccrRead, ccrWritten = m_ccrWritten;
		asmjit::BaseNode* const cursorBefore = m_asm.cursor();

		const asmjit::Label loop = m_asm.newLabel();
		const asmjit::Label end = m_asm.newLabel();
		bool loopBound = false, endBound = false;
		bool ok = false;
		try
		{
			std::vector<DspRegSlot> held = pool.lockRegs(readMask, writeMask);
			pool.get(DspRegSlot::LC, true, true);
			if (!pool.isLocked(DspRegSlot::LC))
			{
				pool.lock(DspRegSlot::LC);
				held.push_back(DspRegSlot::LC);
			}
			const DspRegPool::Snapshot top = pool.snapshot();
			const JitReg32 lc = r32(pool.gpOf(DspRegSlot::LC));
			m_asm.bind(loop);
			loopBound = true;
			m_asm.cmp(lc, 0);
			m_asm.jle(end);
			m_asm.sub(lc, 1);
			repCopy(address, op, opB, 2);
			pool.releaseUnlocked();
			m_regAccess.unreadCcrSave() = nullptr;
			ok = pool.sameHolding(top) && m_regAccess.ccrDirty() == dirty && hostRegs::same(pool.gpOf(DspRegSlot::LC), lc);
			if (ok)
			{
				m_asm.jmp(loop);
				m_asm.bind(end);
				endBound = true;
				pool.unlockRegs(held);
			}
		}
		catch (const std::runtime_error&)
		{
			ok = false;
		}
		if (ok)
			return true;

		// What this emitted stays, jumped over: its labels stay bound for
		// whatever refers to them, and it never runs.
		const asmjit::Label skip = m_asm.newLabel();
		asmjit::BaseNode* const cursorAfter = m_asm.cursor();
		m_asm.setCursor(cursorBefore);
		m_asm.jmp(skip);
		m_asm.setCursor(cursorAfter);
		m_asm.bind(skip);
		if (!loopBound)
			m_asm.bind(loop);
		if (!endBound)
			m_asm.bind(end);
		pool.restore(before);
		m_regAccess.ccrDirty() = dirty;
		m_regAccess.unreadCcrSave() = unread;
		m_ccrRead = ccrRead;
		m_ccrWritten = ccrWritten;
		return false;
	}
}
