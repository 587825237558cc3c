// Instruction dispatch: from the opcode to the emitters of its one or two ids,
// as the interpreter's decode does (parallel test, the two lookups, the
// no-move and IFcc forms), and the one table from id to emitter.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitTempRegs.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/OpcodeLookup.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace dsp56k
{
	// Translates one instruction. The emitters receive just the opcode, so pc and the extension
	// word reach them through members. Whatever has a single operation to emit goes through
	// emitSingle. An opcode with both an ALU half and a real move takes the long path at the end,
	// where the ALU's results wait in shadow slots until the move is done.
	void JitOps::emit(TWord pc, TWord opcode, TWord opB)
	{
		m_pc = pc;
		m_opcode = opcode;
		m_opB = opB;
		// Counts the opcode word itself. getOpWordB raises it to 2 when an emitter takes the
		// extension word, so the final value depends on what the emitters did and is complete only
		// after dispatch.
		m_opWordCount = 1;

		DspRegPool& pool = m_block.dspRegPool();

		// No emitter runs for opcode 0, but the register masks and the pool's parallel state are
		// still reset, or those of the previous instruction would stay in force.
		if (opcode == 0)
		{
			m_instruction = Nop;
			m_registersRead = m_registersWritten = 0;
			pool.setIsParallelOp(false, 0);
			return;
		}

		if (!isParallelOpcode(opcode))
		{
			// An opcode without a row becomes Illegal and gets that id's emitter; it does not end
			// in the exception at the bottom of dispatch.
			const OpcodeRow* row = m_opcodes.findNonParallel(opcode);
			emitSingle(row ? row->id : Illegal, opcode);
			return;
		}

		const OpcodeRow* alu = nullptr;
		const OpcodeRow* move = m_opcodes.findParallel(opcode, alu);

		// The condition sits in the move field, so the ALU half is not emitted here: the IFcc
		// emitter looks it up again from the same opcode and dispatches it under the condition.
		// Without an ALU half there is nothing to make conditional and no code is emitted.
		if (move->id == Ifcc || move->id == Ifcc_U)
		{
			if (alu)
				emitSingle(move->id, opcode);
			return;
		}
		// Move as the id of the move half means that no data is moved. The ALU operation then
		// counts as a single instruction, with no parallel state and no epilog.
		if (move->id == Move)
		{
			if (alu)
				emitSingle(alu->id, opcode);
			return;
		}
		if (!alu)
		{
			emitSingle(move->id, opcode);
			return;
		}

		// Both halves are dispatched under this one id and with the union of their registers, as
		// dispatch changes neither. The two usages are also kept apart, because the steps below
		// need to know which half writes what.
		m_instruction = Parallel;
		const RegisterUsage moveUsage = getRegistersReadWritten(move->id, opcode);
		const RegisterUsage aluUsage = getRegistersReadWritten(alu->id, opcode);
		m_registersWritten = moveUsage.written | aluUsage.written;
		m_registersRead = moveUsage.read | aluUsage.read;

		pool.setIsParallelOp(true, moveUsage.written | moveUsage.read);
		// The ALU half goes first, but the accumulators keep their old values until the epilog.
		// The move after it can therefore still read what they held before the instruction, as the
		// DSP's parallel moves require.
		dispatch(alu->id, opcode);

		// The move writes the accumulators themselves; the epilog then puts the
		// ALU's results over them. An accumulator both halves write keeps the
		// move's value where the ALU left it as it was, as the interpreter
		// does (it compares the ALU's result with the value before).
		TempGpReg unchanged[2] = {TempGpReg(m_block, false), TempGpReg(m_block, false)};
		for (uint32_t ab = 0; ab < 2; ++ab)
		{
			// Register mask of the parts of one accumulator: bits 0 to 2 for ab = 0, bits 3 to 5
			// for ab = 1. If the ALU writes 0x7 and the move 0x2, the intersection for ab = 0 is
			// 0x2 and the comparison is needed; for ab = 1 it is 0 and the accumulator is skipped.
			const uint64_t bits = ab ? 0x38 : 0x7;
			if (!(aluUsage.written & moveUsage.written & bits) || !pool.isLocked(slotAluShadow(ab)))
				continue;
			// Acquired just for an accumulator that needs the comparison. The second loop uses
			// isAcquired to tell which ones those were.
			unchanged[ab].acquire();
			const JitReg64 result = pool.get(slotAluShadow(ab), true, false);
			// Has to be read before the move is dispatched, while this slot still holds the value
			// from before the instruction.
			const JitReg64 before = pool.get(slotAlu(ab), true, false);
			// Clearing comes before the compare because xor changes the host flags. It is needed
			// because sete writes the low byte alone, while the flag is later tested as 32 bits.
			m_asm.xor_(unchanged[ab].get32(), unchanged[ab].get32());
			m_asm.cmp(result, before);
			m_asm.sete(unchanged[ab].get().r8());
		}
		pool.setIsParallelOp(true, 0);
		// From here on the instruction needs the move's registers and the
		// accumulators the epilog puts the results into.
		pool.setRestOfInstruction(moveUsage.read | moveUsage.written | registerMask(RegisterId::A) | registerMask(RegisterId::B));
		// The opcode is the same as for the ALU half; the id alone selects the other emitter. If
		// the move has an extension word, this is where it gets counted.
		dispatch(move->id, opcode);
		for (uint32_t ab = 0; ab < 2; ++ab)
		{
			if (!unchanged[ab].isAcquired())
				continue;
			// The same slot as "before" above, but now holding what the move wrote.
			const JitReg64 moved = pool.get(slotAlu(ab), true, false);
			// Requested for reading as well as writing, since cmovnz leaves the ALU's result in
			// place when the flag is 0.
			const JitReg64 result = pool.get(slotAluShadow(ab), true, true);
			m_asm.test(unchanged[ab].get32(), unchanged[ab].get32());
			// Example: the accumulator held 0x100 and the move writes 0x200. If the ALU result is
			// also 0x100, the flag is 1 and the shadow becomes 0x200. If the ALU result is 0x300,
			// the flag is 0 and 0x300 stays. The epilog then stores the shadow in either case.
			m_asm.cmovnz(result, moved);
			unchanged[ab].release();
		}
		// Must come after the selection above, because it copies the shadows over the accumulators
		// and with them over what the move wrote there.
		pool.parallelOpEpilog();
	}

	// Sets the id, the register masks and the pool state that emitters may consult, so all of it
	// precedes dispatch. For IFcc these describe the IFcc id at first; ifcc replaces them with
	// those of the ALU operation before it dispatches that.
	void JitOps::emitSingle(Instruction id, TWord op)
	{
		m_instruction = id;
		const RegisterUsage usage = getRegistersReadWritten(id, op);
		m_registersWritten = usage.written;
		m_registersRead = usage.read;
		m_block.dspRegPool().setIsParallelOp(false, 0);
		dispatch(id, op);
	}

	// Selects by id alone and leaves m_instruction and the register masks to the caller. It can be
	// entered again from within itself: the IFcc emitters call it for their ALU operation.
	void JitOps::dispatch(Instruction id, TWord op)
	{
		switch (id)
		{
		case Move:
		case Nop:
			return;
		case Movei: op_Movei(op); return;
		case Mover: op_Mover(op); return;
		case Jmp_xxx: op_Jmp_xxx(op); return;
		case Jmp_ea: op_Jmp_ea(op); return;
		case Jcc_xxx: op_Jcc_xxx(op); return;
		case Jcc_ea: op_Jcc_ea(op); return;
		case Ifcc: op_Ifcc(op); return;
		case Ifcc_U: op_Ifcc_U(op); return;
		// What the ALU emitters do to the CCR is listed a second time in idCcrUse, from which
		// ccrUse answers. An emitter that starts to read a bit, or stops overwriting one, needs
		// the same change there. Adc, for example, is listed as reading C and overwriting C, V, Z,
		// N, U and E.
		case Abs: op_Abs(op); return;
		case Adc: op_Adc(op); return;
		case Add_SD: op_Add_SD(op); return;
		case Add_xx: op_Add_xx(op); return;
		case Add_xxxx: op_Add_xxxx(op); return;
		case Addl: op_Addl(op); return;
		case Addr: op_Addr(op); return;
		case Clr: op_Clr(op); return;
		case Cmp_S1S2: op_Cmp_S1S2(op); return;
		case Cmp_xxS2: op_Cmp_xxS2(op); return;
		case Cmp_xxxxS2: op_Cmp_xxxxS2(op); return;
		case Cmpm_S1S2: op_Cmpm_S1S2(op); return;
		case Cmpu_S1S2: op_Cmpu_S1S2(op); return;
		case Dec: op_Dec(op); return;
		case Inc: op_Inc(op); return;
		case Max: op_Max(op); return;
		case Maxm: op_Maxm(op); return;
		case Neg: op_Neg(op); return;
		case Rnd: op_Rnd(op); return;
		case Sbc: op_Sbc(op); return;
		case Sub_SD: op_Sub_SD(op); return;
		case Sub_xx: op_Sub_xx(op); return;
		case Sub_xxxx: op_Sub_xxxx(op); return;
		case Subl: op_Subl(op); return;
		case Subr: op_Subr(op); return;
		case Tcc_S1D1: op_Tcc_S1D1(op); return;
		case Tcc_S1D1S2D2: op_Tcc_S1D1S2D2(op); return;
		case Tcc_S2D2: op_Tcc_S2D2(op); return;
		case Tfr: op_Tfr(op); return;
		case Tst: op_Tst(op); return;
		case Movec_S1D2: op_Movec_S1D2(op); return;
		case Movec_xx: op_Movec_xx(op); return;
		// address generation and moves
		case Moveu: op_Moveu(op); return;
		case Movex_ea: op_Movex_ea(op); return;
		case Movey_ea: op_Movey_ea(op); return;
		case Movex_aa: op_Movex_aa(op); return;
		case Movey_aa: op_Movey_aa(op); return;
		case Movex_Rnxxxx: op_Movex_Rnxxxx(op); return;
		case Movey_Rnxxxx: op_Movey_Rnxxxx(op); return;
		case Movex_Rnxxx: op_Movex_Rnxxx(op); return;
		case Movey_Rnxxx: op_Movey_Rnxxx(op); return;
		case Movexr_ea: op_Movexr_ea(op); return;
		case Moveyr_ea: op_Moveyr_ea(op); return;
		case Movexr_A: op_Movexr_A(op); return;
		case Moveyr_A: op_Moveyr_A(op); return;
		case Movel_ea: op_Movel_ea(op); return;
		case Movel_aa: op_Movel_aa(op); return;
		case Movexy: op_Movexy(op); return;
		case Lra_xxxx: op_Lra_xxxx(op); return;
		case Lra_Rn: op_Lra_Rn(op); return;
		case Lua_ea: op_Lua_ea(op); return;
		case Lua_Rn: op_Lua_Rn(op); return;

		// REP
		case Rep_xxx: op_Rep_xxx(op); return;
		case Rep_ea: op_Rep_ea(op); return;
		case Rep_aa: op_Rep_aa(op); return;
		case Rep_S: op_Rep_S(op); return;

		// control, program-memory and peripheral moves
		case Movec_ea: op_Movec_ea(op); return;
		case Movec_aa: op_Movec_aa(op); return;
		case Movem_ea: op_Movem_ea(op); return;
		case Movem_aa: op_Movem_aa(op); return;
		case Movep_ppea: op_Movep_ppea(op); return;
		case Movep_Xqqea: op_Movep_Xqqea(op); return;
		case Movep_Yqqea: op_Movep_Yqqea(op); return;
		case Movep_eapp: op_Movep_eapp(op); return;
		case Movep_eaqq: op_Movep_eaqq(op); return;
		case Movep_Spp: op_Movep_Spp(op); return;
		case Movep_SXqq: op_Movep_SXqq(op); return;
		case Movep_SYqq: op_Movep_SYqq(op); return;

		// logic and shifts
		case And_SD: op_And_SD(op); return;
		case And_xx: op_And_xx(op); return;
		case And_xxxx: op_And_xxxx(op); return;
		case Or_SD: op_Or_SD(op); return;
		case Or_xx: op_Or_xx(op); return;
		case Or_xxxx: op_Or_xxxx(op); return;
		case Eor_SD: op_Eor_SD(op); return;
		case Eor_xx: op_Eor_xx(op); return;
		case Eor_xxxx: op_Eor_xxxx(op); return;
		case Not: op_Not(op); return;
		case Asl_D: op_Asl_D(op); return;
		case Asl_ii: op_Asl_ii(op); return;
		case Asl_S1S2D: op_Asl_S1S2D(op); return;
		case Asr_D: op_Asr_D(op); return;
		case Asr_ii: op_Asr_ii(op); return;
		case Asr_S1S2D: op_Asr_S1S2D(op); return;
		case Lsl_D: op_Lsl_D(op); return;
		case Lsl_ii: op_Lsl_ii(op); return;
		case Lsl_SD: op_Lsl_SD(op); return;
		case Lsr_D: op_Lsr_D(op); return;
		case Lsr_ii: op_Lsr_ii(op); return;
		case Lsr_SD: op_Lsr_SD(op); return;
		case Rol: op_Rol(op); return;
		case Ror: op_Ror(op); return;
		case Clb: op_Clb(op); return;

		// multiply, divide, normalise, extract and insert
		case Mpy_S1S2: op_Mpy_S1S2(op); return;
		case Mpyr_S1S2: op_Mpyr_S1S2(op); return;
		case Mac_S1S2: op_Mac_S1S2(op); return;
		case Macr_S1S2: op_Macr_S1S2(op); return;
		case Mpy_Sn: op_Mpy_Sn(op); return;
		case Mpyr_Sn: op_Mpyr_Sn(op); return;
		case Mac_Sn: op_Mac_Sn(op); return;
		case Macr_Sn: op_Macr_Sn(op); return;
		case Mpyi: op_Mpyi(op); return;
		case Mpyri: op_Mpyri(op); return;
		case Maci: op_Maci(op); return;
		case Macri: op_Macri(op); return;
		case Mpysu: op_Mpysu(op); return;
		case Macsu: op_Macsu(op); return;
		case Dmac: op_Dmac(op); return;
		// From Div to Insert_CoS2 the ids have no case in idCcrUse, so ccrUse makes no statement
		// about the bits they read or overwrite.
		case Div: op_Div(op); return;
		case Norm: op_Norm(op); return;
		case Normf: op_Normf(op); return;
		case Merge: op_Merge(op); return;
		case Extract_S1S2: op_Extract_S1S2(op); return;
		case Extract_CoS2: op_Extract_CoS2(op); return;
		case Extractu_S1S2: op_Extractu_S1S2(op); return;
		case Extractu_CoS2: op_Extractu_CoS2(op); return;
		case Insert_S1S2: op_Insert_S1S2(op); return;
		case Insert_CoS2: op_Insert_CoS2(op); return;

		// branches and jumps
		case Bcc_xxxx: op_Bcc_xxxx(op); return;
		case Bcc_xxx: op_Bcc_xxx(op); return;
		case Bcc_Rn: op_Bcc_Rn(op); return;
		case Bra_xxxx: op_Bra_xxxx(op); return;
		case Bra_xxx: op_Bra_xxx(op); return;
		case Bra_Rn: op_Bra_Rn(op); return;
		case Bscc_xxxx: op_Bscc_xxxx(op); return;
		case Bscc_xxx: op_Bscc_xxx(op); return;
		case Bscc_Rn: op_Bscc_Rn(op); return;
		case Bsr_xxxx: op_Bsr_xxxx(op); return;
		case Bsr_xxx: op_Bsr_xxx(op); return;
		case Bsr_Rn: op_Bsr_Rn(op); return;
		case Jscc_xxx: op_Jscc_xxx(op); return;
		case Jscc_ea: op_Jscc_ea(op); return;
		case Jsr_xxx: op_Jsr_xxx(op); return;
		case Jsr_ea: op_Jsr_ea(op); return;
		case Brclr_ea: op_Brclr_ea(op); return;
		case Brclr_aa: op_Brclr_aa(op); return;
		case Brclr_pp: op_Brclr_pp(op); return;
		case Brclr_qq: op_Brclr_qq(op); return;
		case Brclr_S: op_Brclr_S(op); return;
		case Brset_ea: op_Brset_ea(op); return;
		case Brset_aa: op_Brset_aa(op); return;
		case Brset_pp: op_Brset_pp(op); return;
		case Brset_qq: op_Brset_qq(op); return;
		case Brset_S: op_Brset_S(op); return;
		case Bsclr_ea: op_Bsclr_ea(op); return;
		case Bsclr_aa: op_Bsclr_aa(op); return;
		case Bsclr_pp: op_Bsclr_pp(op); return;
		case Bsclr_qq: op_Bsclr_qq(op); return;
		case Bsclr_S: op_Bsclr_S(op); return;
		case Bsset_ea: op_Bsset_ea(op); return;
		case Bsset_aa: op_Bsset_aa(op); return;
		case Bsset_pp: op_Bsset_pp(op); return;
		case Bsset_qq: op_Bsset_qq(op); return;
		case Bsset_S: op_Bsset_S(op); return;
		case Jclr_ea: op_Jclr_ea(op); return;
		case Jclr_aa: op_Jclr_aa(op); return;
		case Jclr_pp: op_Jclr_pp(op); return;
		case Jclr_qq: op_Jclr_qq(op); return;
		case Jclr_S: op_Jclr_S(op); return;
		case Jset_ea: op_Jset_ea(op); return;
		case Jset_aa: op_Jset_aa(op); return;
		case Jset_pp: op_Jset_pp(op); return;
		case Jset_qq: op_Jset_qq(op); return;
		case Jset_S: op_Jset_S(op); return;
		case Jsclr_ea: op_Jsclr_ea(op); return;
		case Jsclr_aa: op_Jsclr_aa(op); return;
		case Jsclr_pp: op_Jsclr_pp(op); return;
		case Jsclr_qq: op_Jsclr_qq(op); return;
		case Jsclr_S: op_Jsclr_S(op); return;
		case Jsset_ea: op_Jsset_ea(op); return;
		case Jsset_aa: op_Jsset_aa(op); return;
		case Jsset_pp: op_Jsset_pp(op); return;
		case Jsset_qq: op_Jsset_qq(op); return;
		case Jsset_S: op_Jsset_S(op); return;
		case Rts: op_Rts(op); return;
		case Rti: op_Rti(op); return;

		// loops and control
		case Do_ea: op_Do_ea(op); return;
		case Do_aa: op_Do_aa(op); return;
		case Do_xxx: op_Do_xxx(op); return;
		case Do_S: op_Do_S(op); return;
		case DoForever: op_DoForever(op); return;
		case Dor_ea: op_Dor_ea(op); return;
		case Dor_aa: op_Dor_aa(op); return;
		case Dor_xxx: op_Dor_xxx(op); return;
		case Dor_S: op_Dor_S(op); return;
		case DorForever: op_DorForever(op); return;
		case Enddo: op_Enddo(op); return;
		case BRKcc: op_BRKcc(op); return;
		case Andi: op_Andi(op); return;
		case Ori: op_Ori(op); return;
		case Debug: op_Debug(op); return;
		case Debugcc: op_Debugcc(op); return;
		case Trap: op_Trap(op); return;
		case Trapcc: op_Trapcc(op); return;
		case Illegal: op_Illegal(op); return;
		case Stop: op_Stop(op); return;
		case Wait: op_Wait(op); return;
		case Reset: op_Reset(op); return;
		case Pflushun: op_Pflushun(op); return;
		case Pfree: op_Pfree(op); return;
		case Plock: op_Plock(op); return;

		// bit manipulation and bit tests
		case Bchg_ea: op_Bchg_ea(op); return;
		case Bclr_ea: op_Bclr_ea(op); return;
		case Bset_ea: op_Bset_ea(op); return;
		case Btst_ea: op_Btst_ea(op); return;
		case Bchg_aa: op_Bchg_aa(op); return;
		case Bchg_pp: op_Bchg_pp(op); return;
		case Bchg_qq: op_Bchg_qq(op); return;
		// With SR as the operand, the changed bit may be any condition code and not just C;
		// idCcrUse then returns false.
		case Bchg_D: op_Bchg_D(op); return;
		case Bclr_aa: op_Bclr_aa(op); return;
		case Bclr_pp: op_Bclr_pp(op); return;
		case Bclr_qq: op_Bclr_qq(op); return;
		case Bclr_D: op_Bclr_D(op); return;
		case Bset_aa: op_Bset_aa(op); return;
		case Bset_pp: op_Bset_pp(op); return;
		case Bset_qq: op_Bset_qq(op); return;
		case Bset_D: op_Bset_D(op); return;
		case Btst_aa: op_Btst_aa(op); return;
		case Btst_pp: op_Btst_pp(op); return;
		case Btst_qq: op_Btst_qq(op); return;
		case Btst_D: op_Btst_D(op); return;

		// These ids are reported on stderr and produce no host code, but translation continues,
		// unlike for an id that reaches the exception below.
		case Pflush:
		case Plockr:
		case Punlock:
		case Punlockr:
		case Vsl:
			errNotImplemented(op);
			return;
		default:
			break;
		}
		// No emitter yet: the block cannot be built, which fails its compile
		// (logged by the chain) instead of running something else.
		throw std::runtime_error(std::string("no emitter for ") + getOpcodeRow(id).syntax + " (opcode " + std::to_string(op) + ")");
	}

	void JitOps::errNotImplemented(TWord op)
	{
		std::fprintf(stderr, "*** JIT errNotImplemented: opcode=$%06X\n", op);
		// No emitter has called getOpWordB here, so the count is taken from the opcode's length
		// instead. This relies on m_instruction being the id in question, as emitSingle sets it.
		m_opWordCount = getOpcodeLength(m_instruction, op);
	}

	// Fetching the word also counts it, so an emitter calls this once per instruction and keeps
	// the value: the first call takes the count from 1 to 2, and another would claim a third word.
	TWord JitOps::getOpWordB()
	{
		++m_opWordCount;
		return m_opB;
	}

	void JitOps::loadOpWordB(DspValue& dst)
	{
		// Also consumes the extension word, so it takes the place of a getOpWordB call. The mask
		// keeps the 24 bits of a DSP word.
		dst.setImmediate(getOpWordB() & 0xFFFFFF, DspValue::Immediate24);
	}
}
