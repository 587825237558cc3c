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

#include "dsp/jit/JitAbi.h"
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
	class DSP;
	class DspRegAccess;
	class DspValue;
	class JitBlock;
	class JitEmitter;
	class Memory;
	class OpcodeLookup;
	struct JitBlockInfo;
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
		// The bits of the mask from the result saved in xmm0 into sr, with t and
		// u as scratch; no bookkeeping of what is pending.
		void makeCcrBits(uint32_t mask, const JitReg32& sr, const JitReg64& t, const JitReg64& u);

		// The end of a DO loop that falls on the block's end, emitted before
		// the block's last instruction (a branch that closes the loop).
		void do_loopEnd(bool loopBodyStart, bool foreverLoop, TWord blockStart, TWord loopEndAddress);
		// Jumps to skip unless SR's loop flag is set and LA = next - 1.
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

		// ---- Liveness of the condition codes -----------------------------------
		// What one instruction does with the CCR bits: those it may read, and
		// those it writes whatever they held before. An instruction not known
		// here (one that reads SR or the CCR whole, stacks SR, leaves the block
		// or repeats) reads every bit and overwrites none.
		struct CcrUse
		{
			bool known = false;
			uint32_t read = 0xFF;
			uint32_t overwritten = 0;
		};
		static CcrUse ccrUse(Instruction first, Instruction second, TWord op);
		// The CCR bits that something after the instruction at the address may
		// see: read by a later instruction of the block before one overwrites
		// them, or still standing where the block ends (every way out, a pass
		// end, the DSP step and interrupts are there). All of them after an
		// instruction this cannot follow.
		static uint32_t ccrLiveAfter(const DSP& dsp, const JitBlockInfo& info, TWord address);
		// The eager updates of this instruction form only the bits of the mask
		// (all of them unless the block says otherwise).
		void setCcrLive(uint32_t bits) { m_ccrLive = bits | ccrBitsAlwaysLive(); }
		uint32_t ccrLive() const { return m_ccrLive; }
		// L and S only ever collect (set, never cleared by an operation's
		// result): no instruction known here overwrites them.
		static constexpr uint32_t ccrBitsAlwaysLive() { return 0xC0; }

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
		// Rn := Rn moved as MMM (0 to 3, 5, 7 as in effectiveAddress) says, in
		// Rn's own register: for accesses made with Rn's register before it.
		void updateRnInPlace(uint32_t mmm, uint32_t rrr);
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
		// dst := X0, X1, Y0 or Y1 at bits 63..40, zeros below.
		void wordToTop(const JitReg64& dst, DspRegSlot slot);
		// readMem into the register of the 5-bit code and write5 it.
		void readMemIntoRegister(uint32_t code, TWord op, EMemArea area, Instruction inst);
		// The register of the code a memory word may be read into directly, or None.
		DspRegSlot straightReadSlot(uint32_t code) const;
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
		// from valid: r := the update of from (a constant step of one in the
		// modulo and linear modes), from unchanged; else r is updated in place.
		void aguUpdate(const JitReg32& r, uint32_t n, const JitReg32& nn, int32_t stepConst, bool subtract, const JitReg32& from = JitReg32());
		// Jumps to isPeripheral for an address in the peripheral range. Outside
		// sixteen-bit mode it compares the whole register (two instructions): it
		// also jumps for addresses with bits above 24, which the exact test on
		// that path (emitExactPeripheralTest, to isMemory) sends back.
		void emitPeripheralTest(const JitReg32& address, const asmjit::Label& isPeripheral);
		void emitExactPeripheralTest(const JitReg32& address, const asmjit::Label& isMemory);
		// With the peripheral test off and its debug option on: the listing
		// when a run-time address lies in the peripheral range.
		void emitPeripheralAccessDump(const JitReg32& address);
		// Under its test option: the report of an X/Y write that reaches P.
		void checkBridgedWrite(EMemArea area, const DspValue& address);
		void readSlotCopy(const JitReg32& dst, DspRegSlot slot);
		// r := r moved as MMM says under Mn (r is Rn or a copy of it).
		void moveAddress(const JitReg32& r, uint32_t mmm, uint32_t rrr);
		// Nn's raw 24 bits into the step register eax.
		void nnIntoStepRegister(uint32_t rrr);
		void move_ddddd_MMMRRR(TWord op, EMemArea area, Instruction inst);
		void move_ddddd_absAddr(TWord op, EMemArea area);
		void move_Rnxxxx(TWord op, EMemArea area);
		void move_Rnxxx(TWord op, EMemArea area);
		void moveRegisterAndAccumulator(TWord op, EMemArea area);
		// X:ea,D1 S2,D2 and S1,D1 Y:ea,D2: the ea move of register code `reg`
		// on `area`'s side, accumulator `acc` (limited) into the other side's
		// register code `accDestination`.
		void moveEaAndAccumulator(TWord op, EMemArea area, Instruction inst, uint32_t reg, uint32_t acc, uint32_t accDestination);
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
		bool repHostLoop(TWord address, TWord op, TWord opB, Instruction first, Instruction second);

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
		// Plain 24-bit operands: JJ 0 X0, 1 Y0, 2 X1, 3 Y1; sss/SSS 2 A1, 3 B1,
		// 4 X0, 5 Y0, 6 X1, 7 Y1 (with lowWord 2 A0, 3 B0, the qqq field); the
		// reserved codes 0 and 1 give the interpreter's $BADBAD.
		void decode_JJ_read(DspValue& dst, uint32_t jj);
		void decode_sss_read(DspValue& dst, uint32_t sss, bool lowWord = false);
		// The 8-bit control registers by EE: decode_EE_read/decode_EE_write below.

		void accAnd(uint32_t ab, DspValue& source);
		void accOr(uint32_t ab, DspValue& source);
		void accEor(uint32_t ab, DspValue& source);
		// ASL/ASR of the 56-bit value of accumulator src into dst by the count
		// (a 32-bit register value of 0..63, or countImm when count is null);
		// C is set only with setC (NORMF keeps it).
		void accShiftLeft(uint32_t src, uint32_t dst, DspValue* count, uint32_t countImm, bool setC);
		void accShiftRight(uint32_t src, uint32_t dst, DspValue* count, uint32_t countImm, bool setC);
		// LSL/LSR of A1 by an immediate or a register count (0..31).
		void accLogicalShiftLeft(uint32_t ab, DspValue& count);
		void accLogicalShiftRight(uint32_t ab, DspValue& count);
		// N from bit 23 and Z of the 24-bit word in the register, V cleared; the
		// clear also takes the bits of extraClear.
		void setWordFlags(const JitReg32& word, uint32_t extraClear);

		void op_And_SD(TWord op);
		void op_And_xx(TWord op);
		void op_And_xxxx(TWord op);
		void op_Or_SD(TWord op);
		void op_Or_xx(TWord op);
		void op_Or_xxxx(TWord op);
		void op_Eor_SD(TWord op);
		void op_Eor_xx(TWord op);
		void op_Eor_xxxx(TWord op);
		void op_Not(TWord op);
		void op_Asl_D(TWord op);
		void op_Asl_ii(TWord op);
		void op_Asl_S1S2D(TWord op);
		void op_Asr_D(TWord op);
		void op_Asr_ii(TWord op);
		void op_Asr_S1S2D(TWord op);
		void op_Lsl_D(TWord op);
		void op_Lsl_ii(TWord op);
		void op_Lsl_SD(TWord op);
		void op_Lsr_D(TWord op);
		void op_Lsr_ii(TWord op);
		void op_Lsr_SD(TWord op);
		void op_Rol(TWord op);
		void op_Ror(TWord op);
		void op_Clb(TWord op);

		// ---- Multiply, divide, normalise, extract and insert ----------------------
		// The fused equivalent of `count` DIV steps of the DIV word `op`, for a
		// REP with a constant count.
		void divRepeated(TWord op, TWord count);
		// D := (accumulate ? D : 0) +/- first * second in accumulator layout;
		// first arrives extended and shifted left by preShift (9 or 0), second
		// is a register value or an immediate (24-bit signed).
		void accMultiply(uint32_t ab, DspValue& first, DspValue& second, bool negate, bool accumulate, bool round, int preShift);
		void multiplyS1S2(TWord op);
		void multiplyShift(TWord op, bool accumulate, bool round);
		void multiplyImmediate(TWord op, bool accumulate, bool round);
		void multiplySignedUnsigned(TWord op, bool accumulate);
		// The flags of a multiply result: V by the saturation rule (0 with SM
		// clear, deferred), Z, N, U, E deferred.
		void multiplyFlags(const JitReg64& result);
		// count DIV steps of the DIV word (count >= 1).
		void divSteps(TWord op, TWord count);
		// The bit-field control: width := (control >> 12) & 63, offset :=
		// control & 63.
		void decodeBitFieldControl(const DspValue& control, const JitReg32& width, const JitReg32& offset);
		void accExtract(TWord op, DspValue& control, bool isSigned);
		void accInsert(TWord op, DspValue& control);
		// Sixteen-bit arithmetic: the core's bit-field routine through a
		// native call.
		void bitFieldNative(TWord op, TWord control, uint32_t flags);

		void op_Mpy_S1S2(TWord op);
		void op_Mpyr_S1S2(TWord op);
		void op_Mac_S1S2(TWord op);
		void op_Macr_S1S2(TWord op);
		void op_Mpy_Sn(TWord op);
		void op_Mpyr_Sn(TWord op);
		void op_Mac_Sn(TWord op);
		void op_Macr_Sn(TWord op);
		void op_Mpyi(TWord op);
		void op_Mpyri(TWord op);
		void op_Maci(TWord op);
		void op_Macri(TWord op);
		void op_Mpysu(TWord op);
		void op_Macsu(TWord op);
		void op_Dmac(TWord op);
		void op_Div(TWord op);
		void op_Norm(TWord op);
		void op_Normf(TWord op);
		void op_Merge(TWord op);
		void op_Extract_S1S2(TWord op);
		void op_Extract_CoS2(TWord op);
		void op_Extractu_S1S2(TWord op);
		void op_Extractu_CoS2(TWord op);
		void op_Insert_S1S2(TWord op);
		void op_Insert_CoS2(TWord op);

		// ---- Return addresses, interrupt state and native calls ------------------
		// A native routine that generated code calls with the DSP and one or two
		// 32-bit words; what it returns is not read.
		using DspFunc = void (DSP56K_MSABI*)(DSP*, TWord);
		using DspFunc3 = void (DSP56K_MSABI*)(DSP*, TWord, uint32_t);

		// Pushes (return address, SR) with every pending CCR bit in SR. A
		// subroutine call takes the fast-interrupt rules (the PC register, which
		// inside a fast interrupt still holds the interrupted program's address);
		// a DO always pushes its loop start, the address after it.
		void pushReturnAddressAndSR(bool subroutineCall = true);
		// PC := SSH, pop.
		void popReturnAddress();
		// SR := SSL in all 24 bits, then PC := SSH, pop.
		void popReturnAddressAndSR();
		// The DSP's interrupt state := state; 1 also installs the fast-interrupt
		// epilogue as exec hook, 3 the hook that does nothing.
		void setInterruptState(uint32_t state);
		void loadInterruptState(const JitReg64& dst);
		// Pushes SSH:SSL as one entry.
		void setSSHSSL(const DspValue& ssh, const DspValue& ssl);
		void callDspFunc(DspFunc func, TWord value);
		void callDspFuncWithRegister(DspFunc func, const JitReg64& value);
		void callDspFunc3(DspFunc3 func, TWord a, uint32_t b);
		// The byte of SR or OMR that the EE field names (0 MR, 1 CCR, 2 COM,
		// 3 EOM); the CCR read brings pending bits in, the write drops them.
		void decode_EE_read(DspValue& dst, uint32_t ee);
		void decode_EE_write(uint32_t ee, const DspValue& value);

		// ---- Branches and jumps ----------------------------------------------------
		// Subroutine call: push, PC := target, and inside a fast interrupt the
		// switch to a long one.
		void jsr(TWord address);
		void jsr(const DspValue& target);
		template <Instruction Inst, bool Subroutine> void braIfCC(TWord op, DspValue& displacement);
		template <Instruction Inst, bool Subroutine> void jumpIfCC(TWord op, DspValue& target);
		template <Instruction Inst, bool Subroutine, bool BitSet> void braIfBitTestMem(TWord op);
		template <Instruction Inst, bool Subroutine, bool BitSet> void braIfBitTestDDDDDD(TWord op);
		template <Instruction Inst, bool Subroutine, bool BitSet> void jumpIfBitTestMem(TWord op);
		template <Instruction Inst, bool Subroutine, bool BitSet> void jumpIfBitTestDDDDDD(TWord op);

		void op_Bcc_xxxx(TWord op);
		void op_Bcc_xxx(TWord op);
		void op_Bcc_Rn(TWord op);
		void op_Bra_xxxx(TWord op);
		void op_Bra_xxx(TWord op);
		void op_Bra_Rn(TWord op);
		void op_Bscc_xxxx(TWord op);
		void op_Bscc_xxx(TWord op);
		void op_Bscc_Rn(TWord op);
		void op_Bsr_xxxx(TWord op);
		void op_Bsr_xxx(TWord op);
		void op_Bsr_Rn(TWord op);
		void op_Jscc_xxx(TWord op);
		void op_Jscc_ea(TWord op);
		void op_Jsr_xxx(TWord op);
		void op_Jsr_ea(TWord op);
		void op_Brclr_ea(TWord op);
		void op_Brclr_aa(TWord op);
		void op_Brclr_pp(TWord op);
		void op_Brclr_qq(TWord op);
		void op_Brclr_S(TWord op);
		void op_Brset_ea(TWord op);
		void op_Brset_aa(TWord op);
		void op_Brset_pp(TWord op);
		void op_Brset_qq(TWord op);
		void op_Brset_S(TWord op);
		void op_Bsclr_ea(TWord op);
		void op_Bsclr_aa(TWord op);
		void op_Bsclr_pp(TWord op);
		void op_Bsclr_qq(TWord op);
		void op_Bsclr_S(TWord op);
		void op_Bsset_ea(TWord op);
		void op_Bsset_aa(TWord op);
		void op_Bsset_pp(TWord op);
		void op_Bsset_qq(TWord op);
		void op_Bsset_S(TWord op);
		void op_Jclr_ea(TWord op);
		void op_Jclr_aa(TWord op);
		void op_Jclr_pp(TWord op);
		void op_Jclr_qq(TWord op);
		void op_Jclr_S(TWord op);
		void op_Jset_ea(TWord op);
		void op_Jset_aa(TWord op);
		void op_Jset_pp(TWord op);
		void op_Jset_qq(TWord op);
		void op_Jset_S(TWord op);
		void op_Jsclr_ea(TWord op);
		void op_Jsclr_aa(TWord op);
		void op_Jsclr_pp(TWord op);
		void op_Jsclr_qq(TWord op);
		void op_Jsclr_S(TWord op);
		void op_Jsset_ea(TWord op);
		void op_Jsset_aa(TWord op);
		void op_Jsset_pp(TWord op);
		void op_Jsset_qq(TWord op);
		void op_Jsset_S(TWord op);
		void op_Rts(TWord op);
		void op_Rti(TWord op);

		// ---- Loops and control instructions ----------------------------------------
		// DO/DOR: skips the loop for a count of 0 (65,536 passes in sixteen-bit
		// compatibility mode), else starts it.
		void do_exec(DspValue& count, TWord lastAddress);
		// Pushes LA:LC and (loop start, SR), sets LA, LC (not for FOREVER), LF
		// and FV.
		void do_start(const DspValue* count, TWord lastAddress);

		void op_Do_ea(TWord op);
		void op_Do_aa(TWord op);
		void op_Do_xxx(TWord op);
		void op_Do_S(TWord op);
		void op_DoForever(TWord op);
		void op_Dor_ea(TWord op);
		void op_Dor_aa(TWord op);
		void op_Dor_xxx(TWord op);
		void op_Dor_S(TWord op);
		void op_DorForever(TWord op);
		void op_Enddo(TWord op);
		void op_BRKcc(TWord op);

		void op_Andi(TWord op);
		void op_Ori(TWord op);
		void op_Debug(TWord op);
		void op_Debugcc(TWord op);
		void op_Trap(TWord op);
		void op_Trapcc(TWord op);
		void op_Illegal(TWord op);
		void op_Stop(TWord op);
		void op_Wait(TWord op);
		void op_Reset(TWord op);
		void op_Pflushun(TWord op);
		void op_Pfree(TWord op);
		void op_Plock(TWord op);

		// ---- Bit manipulation and bit tests ----------------------------------------
		enum class BitOp { Set, Clear, Change, Test };
		// One host bit instruction on the word in the value's register; C := the
		// old bit when setC. Bits 24..31 are outside the word: C := 0, the word
		// keeps 24 bits.
		void bitOperation(DspValue& value, uint32_t n, BitOp op, bool setC);
		void bitSet(DspValue& value, uint32_t n);
		void bitClear(DspValue& value, uint32_t n);
		void bitChange(DspValue& value, uint32_t n);
		// Read, change, write back: ea, memory at a constant address, a
		// peripheral register at a constant address, a register by its code.
		void bitOpEa(TWord op, BitOp what, Instruction readTag);
		void bitOpAbsolute(TWord op, TWord address, BitOp what);
		void bitOpPeripheral(TWord op, TWord address, BitOp what, Instruction readTag);
		void bitOpRegister(TWord op, BitOp what);
		void op_Bchg_ea(TWord op);
		void op_Bchg_aa(TWord op);
		void op_Bchg_pp(TWord op);
		void op_Bchg_qq(TWord op);
		void op_Bchg_D(TWord op);
		void op_Bclr_ea(TWord op);
		void op_Bclr_aa(TWord op);
		void op_Bclr_pp(TWord op);
		void op_Bclr_qq(TWord op);
		void op_Bclr_D(TWord op);
		void op_Bset_ea(TWord op);
		void op_Bset_aa(TWord op);
		void op_Bset_pp(TWord op);
		void op_Bset_qq(TWord op);
		void op_Bset_D(TWord op);
		void op_Btst_ea(TWord op);
		void op_Btst_aa(TWord op);
		void op_Btst_pp(TWord op);
		void op_Btst_qq(TWord op);
		void op_Btst_D(TWord op);

		// ---- Polling-loop skip -------------------------------------------------------
		// Emits a call that moves time to the serial interface's next frame when
		// (address, bit, waitForSet) is a status bit the X-side peripherals know.
		void emitPollingLoopSkip(uint32_t address, uint32_t bit, bool waitForSet);
		// A BTST of X:address followed by a branch back to it on CC or CS.
		void detectBtstPollingLoop(EMemArea area, uint32_t address, uint32_t bit);
		void detectBtstPollingLoopQQ(TWord op);
		void detectBtstPollingLoopAbs(TWord op);
		// For the BTST at btstPc: 1 when the next instruction branches back to
		// it on CC (the loop waits for the bit to be set), 0 on CS (waits for
		// clear), -1 when the two form no polling loop.
		static int btstLoopWait(const OpcodeLookup& opcodes, const Memory& mem, TWord btstPc, uint32_t btstLength);
		// The callback emitPollingLoopSkip calls for the triple on this DSP's
		// X-side peripherals (null: no skip). It returns the cycles it added to
		// the cycle and instruction counters.
		using PollingSkipCallback = uint32_t (DSP56K_MSABI*)(DSP*);
		static PollingSkipCallback pollingSkipCallback(const DSP& dsp, uint32_t address, uint32_t bit, bool waitForSet);

	private:
		void emitSingle(Instruction id, TWord op);
		void dispatch(Instruction id, TWord op);
		void jumpIfCC(uint32_t cccc, DspValue& target);
		// Runs body (code emitted under the condition cccc) with the pool
		// released around it.
		void checkCondition(uint32_t cccc, const std::function<void()>& body, bool updateDirtyCcrFirst);
		// The memory operand of a bit-test form (ea, aa, pp, qq) into dst.
		void readBitTestOperand(DspValue& dst, Instruction inst, TWord op);
		// Emits the bit test and the jump to skip when the bit is not as wanted.
		void bitTestJump(const DspValue& value, uint32_t bit, bool bitSet, const asmjit::Label& skip);
		void bitTestBranch(Instruction inst, TWord op, bool registerForm, bool subroutine, bool bitSet, bool relative);
		void andOrImmediate(TWord op, bool orOperation);
		// A call that must see the instruction's own address as the current one
		// and leaves PC to the callee.
		void callWithPcInCore(DspFunc func);
		// The ea target of a JMP/Jcc (absolute, or an address register with its update).
		void eaTarget(DspValue& dst, Instruction id, TWord op);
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
		// The CCR bits something after this instruction may see.
		uint32_t m_ccrLive = 0xFF;
	};
}
