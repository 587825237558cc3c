#pragma once
// JitOps: the translator of one DSP instruction, bound to the block being
// compiled and its runtime data. The block compiler builds one per
// instruction and calls emit, which finds the instruction's ids in the
// opcode tables and runs their emitters (a parallel instruction is an ALU
// emitter and a move emitter, with the register pool in parallel mode in
// between); it then reads back the words consumed, the condition-code bits
// read and written and the result flags. Conditional code builds one only to
// bring the lazily kept condition codes into SR. The emitters sit in
// dsp/jit/ops, one file per group as the interpreter's handlers do; an id
// without an emitter throws, which fails the block's compile. Compile time
// only, on the thread that compiles the block.

#include "dsp/jit/JitDspRegSlot.h"
#include "dsp/jit/JitHostRegs.h"

#include "dsp/core/Opcodes.h"
#include "dsp/core/RegisterUsage.h"
#include "dsp/core/Types.h"

#include <asmjit/x86.h>

#include <cstdint>
#include <functional>

namespace dsp56k
{
	class DspRegAccess;
	class DspValue;
	class JitBlock;
	class JitEmitter;
	class OpcodeLookup;
	struct JitBlockRuntimeData;

	// The opposite host condition.
	inline asmjit::x86::CondCode negateCondition(asmjit::x86::CondCode cc)
	{
		return static_cast<asmjit::x86::CondCode>(static_cast<uint32_t>(cc) ^ 1);
	}

	class JitOps
	{
	public:
		// Result flags read back by the block.
		enum ResultFlags : uint32_t
		{
			WritePMem = 0x1,
			WriteToLC = 0x2,
			WriteToLA = 0x4,
		};

		JitOps(JitBlock& block, JitBlockRuntimeData& runtimeData, int fastInterruptMode = 0);

		// Emits the instruction at pc; opcode 0 emits nothing.
		void emit(TWord pc, TWord opcode, TWord opB);

		// Brings the condition-code bits of the mask that are pending into SR.
		void updateDirtyCCR(uint32_t mask);
		// Brings every pending condition-code bit into SR; nothing when none is.
		void updateDirtyCCR();

		// The end of a DO loop that falls on the block's end, emitted before
		// the block's last instruction (a branch that closes the loop).
		void do_loopEnd(bool loopBodyStart, bool foreverLoop, TWord blockStart, TWord loopEndAddress);
		// Jumps to skip unless SR's loop flag is set and LA = next - 1.
		void do_loopEndTest(const asmjit::Label& skip, const JitReg64& sr, const JitReg64& la, const JitReg64& unused, TWord next);
		// Leaves the innermost DO loop: loop flags from the stacked SR, pop, LA
		// and LC from the entry below, pop.
		void do_end(const JitReg64& temp);

		uint32_t getOpWordCount() const { return m_opWordCount; }
		uint32_t getCCRRead() const { return m_ccrRead; }
		uint32_t getCCRWritten() const { return m_ccrWritten; }
		uint32_t getResultFlags() const { return m_resultFlags; }
		Instruction getInstruction() const { return m_instruction; }
		RegisterMask getRegistersRead() const { return m_registersRead; }
		RegisterMask getRegistersWritten() const { return m_registersWritten; }
		void setPCAlreadyHoldsNext() { m_pcAlreadyHoldsNext = true; }
		bool pcAlreadyHoldsNext() const { return m_pcAlreadyHoldsNext; }
		int fastInterruptMode() const { return m_fastInterruptMode; }

		// The extension word, counted as consumed.
		TWord getOpWordB();
		void loadOpWordB(DspValue& dst);

		// Operand decoders by the field letters of the opcode table.
		void decode_dddddd_read(DspValue& dst, uint32_t code);
		void decode_dddddd_write(uint32_t code, const DspValue& value, bool shortImmediate = false);

		// The host condition under which condition code cccc holds; the flags
		// are set by the code emitted here.
		asmjit::x86::CondCode decode_cccc(uint32_t cccc);

		// Register access the decoders use.
		void readXY0(DspValue& dst, uint32_t xy, bool signExtend = false, int shift = 0);
		void readXY1(DspValue& dst, uint32_t xy, bool signExtend = false, int shift = 0);
		void writeXY0(uint32_t xy, const DspValue& value);
		void writeXY1(uint32_t xy, const DspValue& value);
		void readAluPart0(DspValue& dst, uint32_t ab);
		void readAluPart1(DspValue& dst, uint32_t ab);
		void readAluPart2(DspValue& dst, uint32_t ab);
		void writeAluPart0(uint32_t ab, const DspValue& value);
		void writeAluPart1(uint32_t ab, const DspValue& value);
		void writeAluPart2(uint32_t ab, const DspValue& value);
		void writeAluWord(uint32_t ab, const DspValue& value, bool plainWord = false);
		void readAluLimited(DspValue& dst, uint32_t ab);
		void limit24(const JitReg64& dst, const JitReg64& acc);
		void limit16(const JitReg64& dst, const JitReg64& acc);
		void readSR(DspValue& dst);
		void writeSR(const DspValue& value);

		bool isSixteenBitArithmetic() const;
		void toSixteenBitLayout(DspValue& dst, const DspValue& src);
		void fromSixteenBitLayout(DspValue& v);

		// The destination register receives what the producer leaves in the
		// value it is given.
		void readIntoRegister(uint32_t code, bool usePoolTemp, const std::function<void(DspValue&)>& producer, bool destinationAlsoRead);

		void jmp(TWord address);
		void jmp(const DspValue& target);

		// Emitters, by instruction id.
		void op_Movei(TWord op);
		void op_Mover(TWord op);
		void op_Jmp_xxx(TWord op);
		void op_Jmp_ea(TWord op);
		void op_Jcc_xxx(TWord op);
		void op_Jcc_ea(TWord op);
		void errNotImplemented(TWord op);

		// ---- Lazy and eager condition codes ----------------------------------
		// Bits of mask are left to be derived from the 64-bit result (in
		// accumulator layout) that is saved in xmm0.
		void ccr_dirty(const JitReg64& value, uint32_t mask);
		void ccr_set(uint32_t mask);
		void ccr_clear(uint32_t mask);
		// The CCR bit := the host condition of the flags just produced.
		void ccr_update_ifCond(uint32_t bit, asmjit::x86::CondCode cc);
		// V := the 0/1 value in the register, L |= V.
		void ccr_v_update(const JitReg64& byte);
		// After a host add or subtract in accumulator layout: C := host carry;
		// on host overflow V and L are set (out of line). C and V must have
		// been cleared before.
		void ccr_c_update_vl_ifOverflow(const JitReg64& sr);
		// With SM set: V := bits 55, 48 and 47 of the result are not all equal,
		// L |= V (the interpreter's saturation rule); nothing with SM clear.
		void ccr_v_saturationRule(const JitReg64& result);
		// Clears the bits of mask in SR once; single-bit updates then only OR.
		void ccrClearBegin(uint32_t mask);
		void ccrClearEnd() { m_ccrClearFirst = true; }
		// Bit `bit` of SR (0/1) into the register; a CCR bit is brought up to
		// date and counted as read.
		void ccr_getBitValue(const JitReg64& dst, uint32_t bit);
		void op_Ifcc(TWord op);
		void op_Ifcc_U(TWord op);

		// ---- SR and OMR bytes (the EE field: MR, CCR, COM, EOM) -----------------
		// readCCR brings every pending bit into SR first; writeCCR drops them.
		void readMR(DspValue& dst);
		void readCCR(DspValue& dst);
		void readCOM(DspValue& dst);
		void readEOM(DspValue& dst);
		void writeMR(const DspValue& value);
		void writeCCR(const DspValue& value);
		void writeCOM(const DspValue& value);
		void writeEOM(const DspValue& value);

		// ---- System stack ------------------------------------------------------
		void setSSH(const DspValue& value);
		void setSSL(const DspValue& value);
		void readSSHAndPop(DspValue& dst);
		void readSSL(DspValue& dst);
		void stackPop();

		// ---- Data ALU arithmetic, compare and transfer -------------------------
		// A JJJ source in accumulator layout; ab is the destination (the other
		// accumulator is the source for JJJ 0 and 1).
		void decode_JJJ_read56(const JitReg64& dst, uint32_t jjj, uint32_t ab);
		void readXYAsAccumulator(const JitReg64& dst, uint32_t xy);
		void readXY0AsAccumulator(const JitReg64& dst, uint32_t xy);
		void readXY1AsAccumulator(const JitReg64& dst, uint32_t xy);
		void accAdd(uint32_t ab, const JitReg64& source, bool subtract);
		void accAdcSbc(uint32_t ab, uint32_t xy, bool subtract);
		void accCompare(uint32_t ab, const JitReg64& source, bool magnitude);
		void accAbs(const JitReg64& r);
		void accRound(uint32_t ab);
		void transferIfCC(TWord op, bool accumulator, bool addressRegister);

		void op_Abs(TWord op);
		void op_Adc(TWord op);
		void op_Add_SD(TWord op);
		void op_Add_xx(TWord op);
		void op_Add_xxxx(TWord op);
		void op_Addl(TWord op);
		void op_Addr(TWord op);
		void op_Clr(TWord op);
		void op_Cmp_S1S2(TWord op);
		void op_Cmp_xxS2(TWord op);
		void op_Cmp_xxxxS2(TWord op);
		void op_Cmpm_S1S2(TWord op);
		void op_Cmpu_S1S2(TWord op);
		void op_Dec(TWord op);
		void op_Inc(TWord op);
		void op_Max(TWord op);
		void op_Maxm(TWord op);
		void op_Neg(TWord op);
		void op_Rnd(TWord op);
		void op_Sbc(TWord op);
		void op_Sub_SD(TWord op);
		void op_Sub_xx(TWord op);
		void op_Sub_xxxx(TWord op);
		void op_Subl(TWord op);
		void op_Subr(TWord op);
		void op_Tcc_S1D1(TWord op);
		void op_Tcc_S1D1S2D2(TWord op);
		void op_Tcc_S2D2(TWord op);
		void op_Tfr(TWord op);
		void op_Tst(TWord op);
		void op_Movec_S1D2(TWord op);
		void op_Movec_xx(TWord op);

		// ---- Address generation, memory access and parallel moves ---------------
		bool isPeripheralAddress(uint32_t address) const;
		uint32_t peripheralBase() const;
		bool needsPeripheralAccess(uint32_t address) const;
		// The address of an MMMRRR operand with its update of Rn (updateRn
		// false: the update is made on a copy; updatedAddress: the result is
		// the updated address). MMM 6 gives the extension word.
		void effectiveAddress(DspValue& dst, uint32_t mmm, uint32_t rrr, bool updateRn = true, bool updatedAddress = false);
		// (Rn + offset) under Mn; Rn unchanged.
		void addressRnPlusOffset(DspValue& dst, uint32_t rrr, int32_t offset);
		// r := r plus or minus the amount (Nn's raw 24 bits, in a register this
		// may change) under the rules of Mn.
		void updateAddressRegister(const JitReg32& r, const JitReg32& amount, uint32_t n, bool add);
		// r := r + step under the rules of Mn.
		void stepAddressRegister(const JitReg32& r, int32_t step, uint32_t n);
		// The low 24 bits of r in reverse order (bits above 23 ignored).
		void reverse24Bits(const JitReg32& r, const JitReg32& scratch);
		// One word of X, Y or P; a run-time X or Y address in the peripheral
		// range reaches the peripheral block, as in the interpreter.
		void readMemOrPeriph(DspValue& dst, EMemArea area, const DspValue& address, Instruction inst);
		void writeMemOrPeriph(EMemArea area, const DspValue& address, const DspValue& value);
		// The word of an MMMRRR operand (110100: the extension word itself).
		void readMem(DspValue& dst, TWord op, EMemArea area, Instruction inst);
		// The address of an MMMRRR operand for a store (MMM 110: the extension
		// word, whatever RRR).
		void writeAddress(DspValue& dst, TWord op);
		void readMemShortAbsolute(DspValue& dst, EMemArea area, TWord address);
		void writeMemShortAbsolute(EMemArea area, TWord address, const DspValue& value);
		// Words of an L: register pair (high half with X, low half with Y).
		void readLPair(DspValue& high, DspValue& low, uint32_t lll);
		void writeLPair(uint32_t lll, const DspValue& high, const DspValue& low);
		// The accumulator through the data shifter and the 48-bit limiter, as
		// X-memory and Y-memory words.
		void limit48(DspValue& high, DspValue& low, uint32_t ab);
		// The L: accumulator pair in sixteen-bit arithmetic (16-bit halves).
		void readAluAsSixteenBitPair(DspValue& high, DspValue& low, uint32_t ab);
		void writeAluFromSixteenBitPair(uint32_t ab, const DspValue& high, const DspValue& low);
		void decode_XYMove_address(DspValue& dst, uint32_t mm, uint32_t rrr);
		// The 5-bit register field (codes 0 to 3 name no register).
		void read5(DspValue& dst, uint32_t code);
		void write5(uint32_t code, const DspValue& value);

		void op_Moveu(TWord op);
		void op_Movex_ea(TWord op);
		void op_Movey_ea(TWord op);
		void op_Movex_aa(TWord op);
		void op_Movey_aa(TWord op);
		void op_Movex_Rnxxxx(TWord op);
		void op_Movey_Rnxxxx(TWord op);
		void op_Movex_Rnxxx(TWord op);
		void op_Movey_Rnxxx(TWord op);
		void op_Movexr_ea(TWord op);
		void op_Moveyr_ea(TWord op);
		void op_Movexr_A(TWord op);
		void op_Moveyr_A(TWord op);
		void op_Movel_ea(TWord op);
		void op_Movel_aa(TWord op);
		void op_Movexy(TWord op);
		void op_Lra_xxxx(TWord op);
		void op_Lra_Rn(TWord op);
		void op_Lua_ea(TWord op);
		void op_Lua_Rn(TWord op);

	private:
		void aguUpdate(const JitReg32& r, uint32_t n, const JitReg32& nn, int32_t stepConst, bool subtract);
		void emitPeripheralTest(const JitReg32& address, const asmjit::Label& isPeripheral);
		// With the peripheral test off and its debug option on: the listing
		// when a run-time address lies in the peripheral range.
		void emitPeripheralAccessDump(const JitReg32& address);
		// Under its test option: the report of an X/Y write that reaches P.
		void checkBridgedWrite(EMemArea area, const DspValue& address);
		void readSlotCopy(const JitReg32& dst, DspRegSlot slot);
		void move_ddddd_MMMRRR(TWord op, EMemArea area, Instruction inst);
		void move_ddddd_absAddr(TWord op, EMemArea area);
		void move_Rnxxxx(TWord op, EMemArea area);
		void move_Rnxxx(TWord op, EMemArea area);
		void moveRegisterAndAccumulator(TWord op, EMemArea area);
		void moveLong(TWord op, const DspValue& address);

	public:
		// ---- REP -------------------------------------------------------------------
		void op_Rep_xxx(TWord op);
		void op_Rep_ea(TWord op);
		void op_Rep_aa(TWord op);
		void op_Rep_S(TWord op);
		// REP with a constant count; 0 runs the instruction once, as in the
		// interpreter.
		void rep_immediate(TWord count);
		// REP with a count in a value (constant or run-time).
		void rep_exec(DspValue& count);
		uint32_t repStage() const { return m_repStage; }

	private:
		// The copy of the repeated instruction being emitted: 0 outside REP, 1
		// the first, 2 a loop body, 3 a later unrolled copy.
		uint32_t m_repStage = 0;
		uint32_t m_repCopyWords = 0;
		void repCopy(TWord address, TWord op, TWord opB, uint32_t stage);

	public:
		// ---- Control, program-memory and peripheral moves ------------------------
		// The program-memory write: through DSP::memWriteP, which invalidates
		// the code compiled over the word when its value changes.
		void writePMem(const DspValue& address, const DspValue& value);
		void op_Movec_ea(TWord op);
		void op_Movec_aa(TWord op);
		void op_Movem_ea(TWord op);
		void op_Movem_aa(TWord op);
		void op_Movep_ppea(TWord op);
		void op_Movep_Xqqea(TWord op);
		void op_Movep_Yqqea(TWord op);
		void op_Movep_eapp(TWord op);
		void op_Movep_eaqq(TWord op);
		void op_Movep_Spp(TWord op);
		void op_Movep_SXqq(TWord op);
		void op_Movep_SYqq(TWord op);

	private:
		void movePeripheralEa(TWord op, EMemArea periphArea, TWord periphAddress, EMemArea eaArea, bool toPeripheral, Instruction inst);
		void movePeripheralP(TWord op, EMemArea periphArea, TWord periphAddress, bool toPeripheral, Instruction inst);
		void movePeripheralRegister(TWord op, EMemArea periphArea, TWord periphAddress, bool toPeripheral, Instruction inst);

	public:
		// ---- Logic and shifts ------------------------------------------------------

		// ---- Multiply, divide, normalise, extract and insert ----------------------
		// The fused equivalent of `count` DIV steps of the DIV word `op`, for a
		// REP with a constant count.
		void divRepeated(TWord op, TWord count);

		// ---- Return addresses, interrupt state and native calls ------------------

		// ---- Branches and jumps ----------------------------------------------------

		// ---- Loops and control instructions ----------------------------------------

		// ---- Bit manipulation and bit tests ----------------------------------------

		// ---- Polling-loop skip -------------------------------------------------------
		// Emits a call that moves time to the serial interface's next frame when
		// (address, bit, waitForSet) is a status bit the X-side peripherals know.
		void emitPollingLoopSkip(uint32_t address, uint32_t bit, bool waitForSet);

	private:
		void emitSingle(Instruction id, TWord op);
		void dispatch(Instruction id, TWord op);
		void jumpIfCC(uint32_t cccc, DspValue& target);
		// The ea target of a JMP/Jcc (absolute, or an address register with its update).
		void eaTarget(DspValue& dst, Instruction id, TWord op);
		void setL(asmjit::x86::CondCode when);
		void ifcc(TWord op, bool updateCcr);

		JitBlock& m_block;
		JitBlockRuntimeData& m_runtimeData;
		const OpcodeLookup& m_opcodes;
		DspRegAccess& m_regAccess;
		JitEmitter& m_asm;
		int m_fastInterruptMode;
		TWord m_pc = 0;
		TWord m_opcode = 0;
		TWord m_opB = 0;
		uint32_t m_opWordCount = 1;
		Instruction m_instruction = static_cast<Instruction>(InstructionCount);
		RegisterMask m_registersRead = 0;
		RegisterMask m_registersWritten = 0;
		uint32_t m_ccrRead = 0;
		uint32_t m_ccrWritten = 0;
		uint32_t m_resultFlags = 0;
		bool m_pcAlreadyHoldsNext = false;
		// Single-bit CCR updates clear their bit first (false inside a clear
		// scope, whose one AND already did).
		bool m_ccrClearFirst = true;
		// IFcc without .U: the ALU operation's deferral keeps the saved result.
		bool m_noLazyCcrSave = false;
	};
}
