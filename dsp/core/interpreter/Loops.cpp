// Hardware loops for the interpreter: the DO, DOR, REP, ENDDO and BRKcc
// handlers, the loop-end test of the fetch (interpretOne) and the REP runner.
//
// A DO loop lives where the DSP keeps it: LA, LC, SR's LF and FV, and two
// system-stack entries. DO pushes that state and returns; the body runs one
// instruction per step like any other code, and the fetch ends a pass at the
// instruction whose last word is at LA, as the hardware does. So a step always
// returns, whatever the body does (jumps back to its own DO, waits, never
// reaches LA), and nothing nests on the host stack. REP runs its instruction
// to the end within one step and counts each pass in `cycles`; an
// instruction it does not repeat (isRepeatable) runs in the next step.

#include "dsp/core/interpreter/Interpreter.h"

#include "dsp/core/RegisterUsage.h"

namespace dsp56k
{
	namespace
	{
		TWord ssh(uint64_t entry) { return static_cast<TWord>(entry >> 24) & WordMask; }
		TWord ssl(uint64_t entry) { return static_cast<TWord>(entry) & WordMask; }

		EMemArea areaOfS(TWord op) { return (op >> 6) & 1 ? MemArea_Y : MemArea_X; }

		// DO #xxx and REP #xxx: bits 15..8 the low eight bits, bits 3..0 the high four.
		TWord immediateCount(TWord op) { return ((op >> 8) & 0xFF) | ((op & 0xF) << 8); }

		void startDo(DSP& dsp, TWord count, TWord lastAddress)
		{
			DspRegs& r = dsp.regs();
			if (count == 0)
			{
				if (!(r.sr & SR_SC_MASK))
				{
					r.pc = (lastAddress + 1) & WordMask;
					return;
				}
				count = 0x10000;
			}
			dsp.startDoLoop(count, lastAddress);
		}

		TWord dorLastAddress(DSP& dsp)
		{
			return (dsp.getCurrentInstructionAddress() + signExtend24(dsp.useExtensionWord())) & WordMask;
		}
	}

	void DSP::startDoLoop(std::optional<TWord> count, TWord lastAddress)
	{
		DspRegs& r = m_block.regs;

		// Loop state, then the loop start and SR.
		r.sp = (r.sp + 1) & WordMask;
		++r.sc;
		r.ss[r.sp & 15] = (uint64_t(r.la & WordMask) << 24) | (r.lc & WordMask);
		r.la = lastAddress & WordMask;
		if (count)
			r.lc = *count & WordMask;

		pushPcSr(r.pc);

		r.sr |= SR_LF_MASK;
		if (count)
			r.sr &= ~SR_FV_MASK;
		else
			r.sr |= SR_FV_MASK;
	}

	void DSP::loopEnd()
	{
		DspRegs& r = m_block.regs;

		// Loops nested on one last address end together: once the inner one has
		// ended, the same instruction ends a pass of the loop around it. The
		// stack is guest data (MOVEC can fill it with any loop state), so the
		// walk stops after as many loops as the stack holds.
		for (uint32_t level = 0; level < 8; ++level)
		{
			const uint64_t top = r.ss[r.sp & 15];
			if (r.sr & SR_FV_MASK)
			{
				r.pc = ssh(top);
				return;
			}
			if (static_cast<int32_t>(r.lc) > 1)
			{
				--r.lc;
				r.pc = ssh(top);
				return;
			}

			r.pc = (r.la + 1) & WordMask;
			endLoop();
			if (!(r.sr & SR_LF_MASK) || r.pc != r.la + 1)
				return;
		}
	}

	void DSP::endLoop()
	{
		DspRegs& r = m_block.regs;
		const uint64_t top = r.ss[r.sp & 15];
		const uint64_t below = r.ss[(r.sp - 1) & 15];
		r.sr = (r.sr & ~(SR_LF_MASK | SR_FV_MASK)) | (ssl(top) & (SR_LF_MASK | SR_FV_MASK));
		r.lc = ssl(below);
		r.la = ssh(below);
		r.sp = (r.sp - 2) & WordMask;
		r.sc -= 2;
	}

	void DSP::runRep(TWord count)
	{
		DspRegs& r = m_block.regs;
		const TWord savedLC = r.lc;
		r.lc = count;
		++m_block.cycles;

		const TWord address = r.pc;
		if (address >= m_decodeCache.size())
		{
			LOG("DSP 56300 ERROR: REP of an instruction outside program memory at " << HEX(address));
			r.lc = savedLC;
			return;
		}

		// An instruction that logs (an access out of range, a word not
		// implemented) would log once per pass, up to 16M lines in one step:
		// after the first line the passes of this REP run muted.
		const uint64_t linesBefore = logLinesOfThisThread();
		std::optional<ScopedLogMute> mute;

		TWord opcode, extension;
		m_memory.getOpcode(address, opcode, extension);

		// Before what REP does not repeat it only took its count: the
		// instruction runs in the next step as on its own.
		Instruction first, second;
		m_opcodes.getInstructionTypes(opcode, first, second);
		if (!isRepeatable(opcode, first, second))
		{
			r.lc = savedLC;
			return;
		}

		m_currentOpAddress = address;
		m_currentOpExtension = extension;
		m_currentOpLength = 1;
		r.pc = address + 1;
		--r.lc;
		m_decodeCache[address].run(*this, opcode);
		if (m_currentOpAddress == address)
			++m_block.cycles;

		const TWord pcAfter = r.pc;
		while (static_cast<int32_t>(r.lc) > 0)
		{
			if (!mute && logLinesOfThisThread() != linesBefore)
				mute.emplace();
			--r.lc;
			// Each repetition sees the instruction as the first one did.
			m_currentOpAddress = address;
			m_currentOpLength = 1;
			m_decodeCache[address].run(*this, opcode);
			++m_block.cycles;
		}

		r.pc = pcAfter;
		r.lc = savedLC;
	}

	// ---- DO and DOR ---------------------------------------------------------------

	void DSP::op_Do_ea(DSP& dsp, TWord op)
	{
		const TWord ea = dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7);
		const TWord count = dsp.readMemOrPeriph(areaOfS(op), ea, Do_ea);
		startDo(dsp, count, dsp.useExtensionWord());
	}

	void DSP::op_Do_aa(DSP& dsp, TWord op)
	{
		const TWord count = dsp.memRead(areaOfS(op), (op >> 8) & 0x3F);
		startDo(dsp, count, dsp.useExtensionWord());
	}

	void DSP::op_Do_xxx(DSP& dsp, TWord op)
	{
		startDo(dsp, immediateCount(op), dsp.useExtensionWord());
	}

	void DSP::op_Do_S(DSP& dsp, TWord op)
	{
		const TWord count = dsp.readRegister6((op >> 8) & 0x3F);
		startDo(dsp, count, dsp.useExtensionWord());
	}

	void DSP::op_DoForever(DSP& dsp, TWord)
	{
		dsp.startDoLoop(std::nullopt, dsp.useExtensionWord());
	}

	void DSP::op_Dor_ea(DSP& dsp, TWord op)
	{
		const TWord ea = dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7);
		const TWord count = dsp.readMemOrPeriph(areaOfS(op), ea, Dor_ea);
		startDo(dsp, count, dorLastAddress(dsp));
	}

	void DSP::op_Dor_aa(DSP& dsp, TWord op)
	{
		const TWord count = dsp.memRead(areaOfS(op), (op >> 8) & 0x3F);
		startDo(dsp, count, dorLastAddress(dsp));
	}

	void DSP::op_Dor_xxx(DSP& dsp, TWord op)
	{
		startDo(dsp, immediateCount(op), dorLastAddress(dsp));
	}

	void DSP::op_Dor_S(DSP& dsp, TWord op)
	{
		const TWord count = dsp.readRegister6((op >> 8) & 0x3F);
		startDo(dsp, count, dorLastAddress(dsp));
	}

	void DSP::op_DorForever(DSP& dsp, TWord)
	{
		dsp.startDoLoop(std::nullopt, dorLastAddress(dsp));
	}

	void DSP::op_Enddo(DSP& dsp, TWord)
	{
		dsp.endLoop();
	}

	void DSP::op_BRKcc(DSP& dsp, TWord op)
	{
		if (!dsp.testCondition(op & 0xF))
			return;
		dsp.regs().pc = (dsp.regs().la + 1) & WordMask;
		dsp.endLoop();
	}

	// ---- REP ----------------------------------------------------------------------

	void DSP::op_Rep_ea(DSP& dsp, TWord op)
	{
		const TWord ea = dsp.effectiveAddress((op >> 11) & 7, (op >> 8) & 7);
		dsp.runRep(dsp.readMemOrPeriph(areaOfS(op), ea, Rep_ea));
	}

	void DSP::op_Rep_aa(DSP& dsp, TWord op)
	{
		dsp.runRep(dsp.memRead(areaOfS(op), (op >> 8) & 0x3F));
	}

	void DSP::op_Rep_xxx(DSP& dsp, TWord op)
	{
		dsp.runRep(immediateCount(op));
	}

	void DSP::op_Rep_S(DSP& dsp, TWord op)
	{
		dsp.runRep(dsp.readRegister6((op >> 8) & 0x3F));
	}
}
