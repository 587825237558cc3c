// Decoding and dispatch of the interpreter: the fetch of a vector's code
// running as a fast interrupt (the fetch of an ordinary step, interpretOne, is
// inline in the class), the resolution of a decode-cache entry on the first execution of its
// address, the combined execution of an ALU operation with its parallel move,
// and IFcc / IFcc.U.

#include "dsp/core/interpreter/Interpreter.h"
#include "dsp/core/interpreter/InterpreterTable.h"

namespace dsp56k
{
	bool DSP::interpretFastInterrupt()
	{
		// The interrupt service has made the vector the current instruction.
		// PC keeps the interrupted program's address while the vector's words run
		// (useExtensionWord leaves it), so a subroutine call pushes that address:
		// the interrupt then goes on as a long one and its RTI returns there.
		DspRegs& r = m_block.regs;
		const TWord vector = m_currentOpAddress;
		const TWord interruptedPc = r.pc;
		const size_t words = m_decodeCache.size();
		const TWord* p = m_memory.p();

		for (TWord address = vector; address < vector + 2;)
		{
			if (address >= words)
				return false;
			const TWord sp = r.sp;
			m_currentOpAddress = address;
			m_currentOpExtension = address + 1 < words ? p[address + 1] : 0;
			m_currentOpLength = 1;
			m_decodeCache[address].run(*this, p[address]);
			if (m_currentOpAddress == address)
				++m_block.cycles;

			if (r.pc != interruptedPc)
			{
				if (r.sp == ((sp + 1) & WordMask))
				{
					// As the hardware enters a long interrupt: no scaling, no
					// sixteen-bit arithmetic, no loop of the interrupted program.
					m_block.processingMode = ProcessingMode_LongInterrupt;
					m_block.execHook = &DSP::execNothing;
					r.sr &= ~((1u << SR_S0) | (1u << SR_S1) | SR_LF_MASK | SR_FV_MASK | SR_SA_MASK);
				}
				return true;
			}
			address += m_currentOpLength;
		}
		return true;
	}

	void DSP::op_ResolveCache(DSP& dsp, TWord op)
	{
		const TWord address = dsp.m_currentOpAddress;
		if (address >= dsp.m_decodeCache.size())
		{
			// Outside P memory there is no entry to resolve and nothing to run.
			LOG("DSP 56300 ERROR: no program memory at " << HEX(address) << ", opcode " << HEX(op) << " not run");
			return;
		}
		DecodeCacheEntry& e = dsp.m_decodeCache[address];
		const InterpreterTable& table = getInterpreterTable();

		e.run = &emptyHandler;
		if (op == 0)
			return;

		if (!isParallelOpcode(op))
		{
			const OpcodeRow* row = dsp.m_opcodes.findNonParallel(op);
			e.run = table.resolve(row->id, op);
			e.run(dsp, op);
			return;
		}

		const OpcodeRow* alu = nullptr;
		const OpcodeRow* move = dsp.m_opcodes.findParallel(op, alu);

		if (move->id == Ifcc || move->id == Ifcc_U || move->id == Move)
		{
			if (!alu)
				return;
			if (move->id == Move)
			{
				e.run = table.resolve(alu->id, op);
			}
			else
			{
				e.run = table.resolve(move->id, op);
				e.alu = table.resolve(alu->id, op);
			}
			e.run(dsp, op);
			return;
		}

		if (alu)
		{
			e.move = table.resolve(move->id, op);
			e.alu = table.resolve(alu->id, op);
			e.run = &DSP::op_Parallel;
			op_Parallel(dsp, op);
			return;
		}

		e.run = table.resolve(move->id, op);
		e.run(dsp, op);
	}

	namespace
	{
		// Keeps a value in a general register across the calls that follow. Left
		// alone, the compiler saves A and B as one 16-byte vector and at once
		// reloads half of it, a load that waits on store forwarding; on the
		// interpreter's hottest path that costs a tenth of its speed.
		inline void keepInRegister(int64_t& v) { asm volatile("" : "+r"(v)); }
	}

	void DSP::op_Parallel(DSP& dsp, TWord op)
	{
		const DecodeCacheEntry& e = dsp.m_decodeCache[dsp.m_currentOpAddress];
		const TInterpreterFunc alu = e.alu;
		const TInterpreterFunc move = e.move;
		DspRegs& r = dsp.m_block.regs;

		int64_t a = r.a;
		int64_t b = r.b;
		keepInRegister(a);
		keepInRegister(b);

		alu(dsp, op);
		const int64_t aluA = r.a;
		const int64_t aluB = r.b;

		// The move sees the accumulators as they were before the ALU operation.
		r.a = a;
		r.b = b;
		move(dsp, op);

		if (aluA != a)
			r.a = aluA;
		if (aluB != b)
			r.b = aluB;
	}

	void DSP::op_Ifcc(DSP& dsp, TWord op)
	{
		if (!dsp.testCondition((op >> 8) & 0xF))
			return;
		// testCondition has brought the deferred bits up to date.
		const TWord ccr = dsp.m_block.regs.sr & 0xFF;
		dsp.m_decodeCache[dsp.m_currentOpAddress].alu(dsp, op);
		dsp.m_block.regs.sr = (dsp.m_block.regs.sr & ~0xFFu) | ccr;
		dsp.m_block.ccrPending = 0;
	}

	void DSP::op_Ifcc_U(DSP& dsp, TWord op)
	{
		if (dsp.testCondition((op >> 8) & 0xF))
			dsp.m_decodeCache[dsp.m_currentOpAddress].alu(dsp, op);
	}
}
