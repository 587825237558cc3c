// The bit-field instructions: MERGE, EXTRACT, EXTRACTU and INSERT with the
// control in a register or as the #CO extension word. In the normal mode they
// are inline code on the accumulator's 56 bits; with sixteen-bit arithmetic
// (SA, known from the block's mode) EXTRACT, EXTRACTU and INSERT call the
// core's bit-field routine, which works on the 40-bit view of that mode.
//
// As in the interpreter: a field that reaches past DSP bit 55 is cut there,
// an INSERT offset of 56 or more inserts nothing, and C and V are cleared with
// Z, N, U, E left to the lazy condition codes. The mask and the field's
// shifts use BMI1's and-not and BMI2's bzhi and three-operand shifts when the
// host has them.

#include "dsp/jit/JitOps.h"
#include "dsp/jit/ops/CcrBits.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitThunks.h"

#include "dsp/core/Dsp.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;
	using hostRegs::r8;

	using namespace ccrBits;

	namespace
	{
		constexpr uint64_t Mask56 = 0x00FFFFFFFFFFFFFFull;

		uint64_t fieldMask(uint32_t width) { return width >= 64 ? ~0ull : (1ull << width) - 1; }

		// The core routine's descriptor bits.
		constexpr uint32_t FieldUnsigned = 1u << 0;
		constexpr uint32_t FieldInsert = 1u << 1;
		constexpr uint32_t FieldControlInRegister = 1u << 2;

		uint32_t fieldDescriptor(TWord op, uint32_t kind, bool registerControl)
		{
			uint32_t flags = kind;
			if (registerControl)
				flags |= FieldControlInRegister | (((op >> 1) & 7) << 8);
			flags |= (op & 1) << 3;
			if (kind & FieldInsert)
				flags |= ((op >> 4) & 7) << 5;
			else
				flags |= ((op >> 4) & 1) << 4;
			return flags;
		}
	}

	void JitOps::decodeBitFieldControl(const DspValue& control, const JitReg32& width, const JitReg32& offset)
	{
		control.copyTo(width);
		if (!hostRegs::same(width, offset))
			control.copyTo(offset);
		m_asm.shr(width, 12);
		m_asm.and_(width, 63);
		m_asm.and_(offset, 63);
	}

	void JitOps::bitFieldNative(TWord, TWord control, uint32_t flags)
	{
		// Every DSP register goes back to the register block for the call; the
		// call sets C, V, Z, N, U and E itself, so nothing pending is derived
		// over them.
		m_block.dspRegPool().clear();
		m_regAccess.ccrDirty() &= ~(C | V | ZNUE);
		m_ccrWritten |= C | V | ZNUE;
		const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2);
		m_block.mem().loadDspAddress(x86::rcx);
		m_asm.mov(x86::edx, control & 0xFFFFFF);
		m_asm.mov(x86::r8d, flags);
		m_block.stack().call(&jitThunks::extractInsert);
	}

	// ---- EXTRACT, EXTRACTU -------------------------------------------------------

	void JitOps::accExtract(TWord op, DspValue& control, bool isSigned)
	{
		const TempGpReg s(m_block);
		m_regAccess.getALU(s.get(), (op >> 4) & 1);
		m_asm.shr(s.get(), 8);  // the 56 bits, zero above
		if (control.isImmediate())
		{
			const uint32_t width = (control.imm24() >> 12) & 63;
			const uint32_t offset = control.imm24() & 63;
			if (offset)
				m_asm.shr(s.get(), offset);
			if (width == 0)
				m_asm.xor_(s.get32(), s.get32());
			else if (isSigned)
			{
				m_asm.shl(s.get(), 64 - width);
				m_asm.sar(s.get(), 64 - width);
			}
			else
				m_asm.and64(s.get(), fieldMask(width));
		}
		else
		{
			// The offset in the control's own register.
			const TempGpReg w(m_block);
			decodeBitFieldControl(control, w.get32(), control.view32());
			const JitReg64 o = control.view64();
			if (m_asm.hasBMI2())
			{
				m_asm.shrx(s.get(), s.get(), o);
				if (isSigned)
				{
					// From bit width - 1 up; a width of 0 gives 0.
					m_asm.mov(r32(o), 64);
					m_asm.sub(r32(o), w.get32());
					m_asm.shlx(s.get(), s.get(), o);
					m_asm.sarx(s.get(), s.get(), o);
					m_asm.test(w.get32(), w.get32());
					m_asm.cmovz(s.get(), w.get());
				}
				else
					m_asm.bzhi(s.get(), s.get(), w.get());
			}
			else
			{
				const ReservedRcx rcx(m_block);
				m_asm.mov(x86::ecx, r32(o));
				m_asm.shr(s.get(), x86::cl);
				if (isSigned)
				{
					m_asm.mov(x86::ecx, 64);
					m_asm.sub(x86::ecx, w.get32());
					m_asm.shl(s.get(), x86::cl);
					m_asm.sar(s.get(), x86::cl);
					m_asm.test(w.get32(), w.get32());
					m_asm.cmovz(s.get(), w.get());
				}
				else
				{
					m_asm.mov(x86::ecx, w.get32());
					m_asm.mov(r32(o), 1);
					m_asm.shl(o, x86::cl);
					m_asm.sub(o, 1);
					m_asm.and_(s.get(), o);
				}
			}
		}
		m_asm.shl(s.get(), 8);
		AluRegRef d(m_block, op & 1, false, true);
		const JitReg64 r = d.get();
		m_asm.mov(r, s.get());
		ccr_clear(C | V);
		ccr_dirty(r, ZNUE);
	}

	void JitOps::op_Extract_S1S2(TWord op)
	{
		if (isSixteenBitArithmetic())
			return bitFieldNative(op, 0, fieldDescriptor(op, 0, true));
		DspValue control(m_block);
		decode_sss_read(control, (op >> 1) & 7);
		control.toTemp();
		accExtract(op, control, true);
	}

	void JitOps::op_Extract_CoS2(TWord op)
	{
		const TWord co = getOpWordB() & 0xFFFFFF;
		if (isSixteenBitArithmetic())
			return bitFieldNative(op, co, fieldDescriptor(op, 0, false));
		DspValue control(m_block, co, DspValue::Immediate24);
		accExtract(op, control, true);
	}

	void JitOps::op_Extractu_S1S2(TWord op)
	{
		if (isSixteenBitArithmetic())
			return bitFieldNative(op, 0, fieldDescriptor(op, FieldUnsigned, true));
		DspValue control(m_block);
		decode_sss_read(control, (op >> 1) & 7);
		control.toTemp();
		accExtract(op, control, false);
	}

	void JitOps::op_Extractu_CoS2(TWord op)
	{
		const TWord co = getOpWordB() & 0xFFFFFF;
		if (isSixteenBitArithmetic())
			return bitFieldNative(op, co, fieldDescriptor(op, FieldUnsigned, false));
		DspValue control(m_block, co, DspValue::Immediate24);
		accExtract(op, control, false);
	}

	// ---- INSERT ----------------------------------------------------------------------

	void JitOps::accInsert(TWord op, DspValue& control)
	{
		// The field goes up by the offset and then by the 8 of the layout, in
		// two shifts, so that an offset of 56 or more moves it out of the
		// register instead of wrapping around into the low bits.
		DspValue v(m_block);
		decode_sss_read(v, (op >> 4) & 7, true);
		v.toTemp();
		const JitReg64 vr = v.get64();
		if (control.isImmediate())
		{
			const uint32_t width = (control.imm24() >> 12) & 63;
			const uint32_t offset = control.imm24() & 63;
			const uint64_t mask = width ? ((fieldMask(width) << offset) & Mask56) << 8 : 0;
			AluRegRef d(m_block, op & 1, true, true);
			const JitReg64 r = d.get();
			if (mask)
			{
				m_asm.and_(v.get32(), static_cast<uint32_t>(fieldMask(width) & 0xFFFFFF));
				m_asm.shl(vr, offset + 8);
				m_asm.and64(r, ~mask);
				m_asm.or_(r, vr);
			}
			v.reset();
			ccr_clear(C | V);
			ccr_dirty(r, ZNUE);
			return;
		}

		const TempGpReg w(m_block);
		decodeBitFieldControl(control, w.get32(), control.view32());
		const JitReg64 o = control.view64();
		DspValue m(m_block, true);
		m.allocate(DspValue::Temp56);
		const JitReg64 mr = m.get64();
		if (m_asm.hasBMI2())
		{
			m_asm.mov(mr, -1);
			m_asm.bzhi(mr, mr, w.get());
			m_asm.bzhi(vr, vr, w.get());
			m_asm.shlx(mr, mr, o);
			m_asm.shlx(vr, vr, o);
		}
		else
		{
			const ReservedRcx rcx(m_block);
			m_asm.mov(x86::ecx, w.get32());
			m_asm.mov(r32(mr), 1);
			m_asm.shl(mr, x86::cl);
			m_asm.sub(mr, 1);
			m_asm.and_(vr, mr);
			m_asm.mov(x86::ecx, r32(o));
			m_asm.shl(mr, x86::cl);
			m_asm.shl(vr, x86::cl);
		}
		m_asm.shl(mr, 8);
		m_asm.shl(vr, 8);
		AluRegRef d(m_block, op & 1, true, true);
		const JitReg64 r = d.get();
		if (m_asm.hasBMI1())
			m_asm.andn(r, mr, r);
		else
		{
			m_asm.not_(mr);
			m_asm.and_(r, mr);
		}
		m_asm.or_(r, vr);
		v.reset();
		ccr_clear(C | V);
		ccr_dirty(r, ZNUE);
	}

	void JitOps::op_Insert_S1S2(TWord op)
	{
		if (isSixteenBitArithmetic())
			return bitFieldNative(op, 0, fieldDescriptor(op, FieldInsert, true));
		DspValue control(m_block);
		decode_sss_read(control, (op >> 1) & 7);
		control.toTemp();
		accInsert(op, control);
	}

	void JitOps::op_Insert_CoS2(TWord op)
	{
		const TWord co = getOpWordB() & 0xFFFFFF;
		if (isSixteenBitArithmetic())
			return bitFieldNative(op, co, fieldDescriptor(op, FieldInsert, false));
		DspValue control(m_block, co, DspValue::Immediate24);
		accInsert(op, control);
	}

	// ---- MERGE ---------------------------------------------------------------------

	void JitOps::op_Merge(TWord op)
	{
		// D1 := (S & $FFF) << 12 | (D1 & $FFF); with sixteen-bit arithmetic
		// D1 := S bits 15..8 above D1 bits 15..8, then 8 zero bits, and D0's
		// low byte is cleared. N from the new bit 47, Z, V cleared.
		const uint32_t ab = op & 1;
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true);
		DspValue w(m_block);
		decode_sss_read(w, (op >> 1) & 7);
		w.toTemp();
		DspValue d1(m_block);
		readAluPart1(d1, ab);
		if (isSixteenBitArithmetic())
		{
			m_asm.and_(w.get32(), 0xFF00);
			m_asm.shr(d1.get32(), 8);
			m_asm.and_(d1.get32(), 0xFF);
			m_asm.or_(w.get32(), d1.get32());
			m_asm.shl(w.get32(), 8);
		}
		else
		{
			m_asm.and_(w.get32(), 0xFFF);
			m_asm.shl(w.get32(), 12);
			m_asm.and_(d1.get32(), 0xFFF);
			m_asm.or_(w.get32(), d1.get32());
		}
		d1.reset();
		setWordFlags(w.get32(), 0);
		writeAluPart1(ab, w);
		if (isSixteenBitArithmetic())
		{
			AluRegRef d(m_block, ab, true, true);
			m_asm.and_(d.get(), ~0xFF00);
		}
	}
}
