// Single-bit instructions: BSET, BCLR, BCHG and BTST on X/Y memory through
// an effective address or a short absolute address, on the peripheral
// registers (pp and qq forms) and on registers. The operand is read into a
// host register, one host bit instruction changes or tests the bit and
// leaves the old bit in the host carry, which becomes C; the changed word is
// written back the way it was read.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/ops/CcrBits.h"

#include "dsp/core/DspRegs.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r8;

	namespace
	{
		constexpr uint32_t CodeSR = 0x39;
		constexpr TWord PeripheralPP = 0xFFFFC0;
		constexpr TWord PeripheralQQ = 0xFFFF80;

		uint32_t bitNumber(TWord op) { return op & 0x1F; }
		EMemArea areaOf(TWord op) { return (op >> 6) & 1 ? MemArea_Y : MemArea_X; }
		uint32_t operandField(TWord op) { return (op >> 8) & 0x3F; }
	}

	void JitOps::bitOperation(DspValue& value, uint32_t n, BitOp op, bool setC)
	{
		const JitReg32 r = value.get32();
		if (n >= 24)
		{
			// A DSP word has 24 bits: bit n reads as 0 and nothing the host
			// register holds above bit 23 is stored back.
			if (setC)
				ccr_clear(ccrBits::C);
			if (op != BitOp::Test)
				m_asm.and_(r, 0xFFFFFF);
			return;
		}
		auto bitInstruction = [&]
		{
			switch (op)
			{
			case BitOp::Set: m_asm.bts(r, n); break;
			case BitOp::Clear: m_asm.btr(r, n); break;
			case BitOp::Change: m_asm.btc(r, n); break;
			case BitOp::Test: m_asm.bt(r, n); break;
			}
		};
		if (setC && !(m_ccrLive & ccrBits::C))
		{
			// Nothing after the instruction sees the old bit.
			m_ccrWritten |= ccrBits::C;
			m_regAccess.ccrDirty() &= ~ccrBits::C;
			if (op != BitOp::Test)
				bitInstruction();
			return;
		}
		if (!setC)
		{
			bitInstruction();
			return;
		}

		// SR and the temporary are taken before the bit instruction: taking
		// them may write a register back to the register block with code that
		// changes the host carry.
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		const TempGpReg t(m_block);
		bitInstruction();
		m_ccrWritten |= ccrBits::C;
		m_regAccess.ccrDirty() &= ~ccrBits::C;
		m_asm.setc(r8(t.get()));
		m_asm.movzx(t.get32(), r8(t.get()));
		m_asm.and_(sr, ~ccrBits::C & 0xFFFFFF);
		m_asm.or_(sr, t.get32());
	}

	void JitOps::bitSet(DspValue& value, uint32_t n) { bitOperation(value, n, BitOp::Set, true); }
	void JitOps::bitClear(DspValue& value, uint32_t n) { bitOperation(value, n, BitOp::Clear, true); }
	void JitOps::bitChange(DspValue& value, uint32_t n) { bitOperation(value, n, BitOp::Change, true); }

	void JitOps::bitOpAbsolute(TWord op, TWord address, BitOp what)
	{
		const EMemArea area = areaOf(op);
		DspValue v(m_block);
		JitMemPtr record = m_block.mem().readDspMemory(v, area, address);
		if (v.isRegValid() || v.isImmediate())
			v.toTemp();
		else
			v.setImmediate(0u, DspValue::Immediate24);  // outside the area: reads give 0
		bitOperation(v, bitNumber(op), what, true);
		if (what != BitOp::Test)
			m_block.mem().writeDspMemory(area, address, v, std::move(record));
	}

	void JitOps::bitOpPeripheral(TWord op, TWord address, BitOp what, Instruction readTag)
	{
		const EMemArea area = areaOf(op);
		DspValue v(m_block);
		m_block.mem().readPeriph(v, area, address, readTag);
		v.toTemp();
		bitOperation(v, bitNumber(op), what, true);
		if (what != BitOp::Test)
			m_block.mem().writePeriph(area, address, v);
	}

	void JitOps::bitOpRegister(TWord op, BitOp what)
	{
		const uint32_t code = operandField(op);
		DspValue v(m_block);
		decode_dddddd_read(v, code);
		if (!v.isRegValid() && !v.isImmediate())
			v.setImmediate(0u, DspValue::Immediate24);
		v.toTemp();
		// A changed SR is written as a whole, C included: the old bit does not
		// go to C (BTST on SR still tests into C).
		const bool wholeSR = code == CodeSR && what != BitOp::Test;
		bitOperation(v, bitNumber(op), what, !wholeSR);
		if (what != BitOp::Test)
			decode_dddddd_write(code, v);
	}

	void JitOps::bitOpEa(TWord op, BitOp what, Instruction readTag)
	{
		const EMemArea area = areaOf(op);
		const uint32_t mmm = (op >> 11) & 7;
		const uint32_t rrr = (op >> 8) & 7;
		if (mmm == 6)
		{
			// An absolute address: the route is settled now.
			const TWord address = getOpWordB() & 0xFFFFFF;
			if (needsPeripheralAccess(address))
				bitOpPeripheral(op, address, what, readTag);
			else
				bitOpAbsolute(op, address, what);
			return;
		}

		// Rn is updated once; the word is written back where it was read.
		DspValue address(m_block);
		effectiveAddress(address, mmm, rrr);
		if (!address.isImmediate())
			address.toTemp();
		DspValue v(m_block);
		readMemOrPeriph(v, area, address, readTag);
		v.toTemp();
		bitOperation(v, bitNumber(op), what, true);
		if (what != BitOp::Test)
			writeMemOrPeriph(area, address, v);
	}

	void JitOps::op_Bset_ea(TWord op) { bitOpEa(op, BitOp::Set, Bset_ea); }
	void JitOps::op_Bclr_ea(TWord op) { bitOpEa(op, BitOp::Clear, Bclr_ea); }
	void JitOps::op_Bchg_ea(TWord op) { bitOpEa(op, BitOp::Change, Bchg_ea); }
	void JitOps::op_Btst_ea(TWord op)
	{
		detectBtstPollingLoopAbs(op);
		bitOpEa(op, BitOp::Test, Btst_ea);
	}

	void JitOps::op_Bset_aa(TWord op) { bitOpAbsolute(op, operandField(op), BitOp::Set); }
	void JitOps::op_Bclr_aa(TWord op) { bitOpAbsolute(op, operandField(op), BitOp::Clear); }
	void JitOps::op_Bchg_aa(TWord op) { bitOpAbsolute(op, operandField(op), BitOp::Change); }
	void JitOps::op_Btst_aa(TWord op) { bitOpAbsolute(op, operandField(op), BitOp::Test); }

	void JitOps::op_Bset_pp(TWord op) { bitOpPeripheral(op, PeripheralPP | operandField(op), BitOp::Set, Bset_pp); }
	void JitOps::op_Bclr_pp(TWord op) { bitOpPeripheral(op, PeripheralPP | operandField(op), BitOp::Clear, Bclr_pp); }
	void JitOps::op_Bchg_pp(TWord op) { bitOpPeripheral(op, PeripheralPP | operandField(op), BitOp::Change, Bchg_pp); }
	void JitOps::op_Btst_pp(TWord op) { bitOpPeripheral(op, PeripheralPP | operandField(op), BitOp::Test, Btst_pp); }

	void JitOps::op_Bset_qq(TWord op) { bitOpPeripheral(op, PeripheralQQ | operandField(op), BitOp::Set, Bset_qq); }
	void JitOps::op_Bclr_qq(TWord op) { bitOpPeripheral(op, PeripheralQQ | operandField(op), BitOp::Clear, Bclr_qq); }
	void JitOps::op_Bchg_qq(TWord op) { bitOpPeripheral(op, PeripheralQQ | operandField(op), BitOp::Change, Bchg_qq); }
	void JitOps::op_Btst_qq(TWord op)
	{
		detectBtstPollingLoopQQ(op);
		bitOpPeripheral(op, PeripheralQQ | operandField(op), BitOp::Test, Btst_qq);
	}

	void JitOps::op_Bset_D(TWord op) { bitOpRegister(op, BitOp::Set); }
	void JitOps::op_Bclr_D(TWord op) { bitOpRegister(op, BitOp::Clear); }
	void JitOps::op_Bchg_D(TWord op) { bitOpRegister(op, BitOp::Change); }
	void JitOps::op_Btst_D(TWord op) { bitOpRegister(op, BitOp::Test); }
}
