/*
 * Emits single-bit tests and copies, and 64-bit operations with constants, choosing the encoding
 * from bit position, constant and processor features. Where a constant cannot be an immediate, a
 * temporary is borrowed from m_block, so setBlock() must have run before.
 */
#include "dsp/jit/JitEmitter.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitTempRegs.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;

	namespace
	{
		x86::Gp q(const x86::Gp& r) { return x86::gpq(r.id()); }
		x86::Gp d32(const x86::Gp& r) { return x86::gpd(r.id()); }
		x86::Gp b8(const x86::Gp& r) { return x86::gpb_lo(r.id()); }
	}

	void JitEmitter::testBit(const x86::Gp& r, uint32_t bit)
	{
		if (bit < 32)
		{
			test(d32(r), asmjit::imm(uint32_t(1) << bit));
			return;
		}
		// test r64, imm32 cannot name bits 32..63 (the immediate is sign
		// extended); bt would report the bit in CF, not ZF.
		TempGpReg t(*m_block);
		mov(t.get(), uint64_t(1) << bit);
		test(q(r), t.get());
	}

	void JitEmitter::copyBit(const x86::Gp& d, uint32_t dBit, const x86::Gp& s, uint32_t sBit)
	{
		if (dBit == sBit && dBit < 32)
		{
			mov(d32(d), d32(s));
			and_(d32(d), asmjit::imm(uint32_t(1) << dBit));
			return;
		}
		if (dBit == 0 && sBit < 32)
		{
			// setnz writes one byte, so bits 8 and up of d keep their old contents.
			test(d32(s), asmjit::imm(uint32_t(1) << sBit));
			setnz(b8(d));
			return;
		}
		if (dBit < 32 && m_bmi2)
		{
			// Bit 3 to bit 5 gives 3 - 5 + 32 = 30, and rotating right by 30 is rotating left by
			// 2.
			if (sBit < 32)
				rorx(d32(d), d32(s), asmjit::imm((sBit - dBit + (dBit > sBit ? 32 : 0)) & 31));
			else
				rorx(q(d), q(s), asmjit::imm(sBit - dBit));
			and_(d32(d), asmjit::imm(uint32_t(1) << dBit));
			return;
		}
		if (dBit >= 32 && sBit != 0 && m_bmi2)
		{
			// A mask above bit 31 is no 32-bit immediate, so the bit is isolated at position 0 and
			// then shifted up.
			rorx(q(d), q(s), asmjit::imm(sBit));
			and_(d32(d), 1);
			shl(q(d), asmjit::imm(dBit));
			return;
		}

		const bool same = d.id() == s.id();
		// Clearing d first would clear the source when both are one register:
		// then the bit is tested first and widened after.
		if (!same && dBit >= 8)
			xor_(d32(d), d32(d));
		// The xor above changes the flags and so has to precede the test whose result setnz or
		// setc reads.
		if (sBit < 32)
		{
			test(d32(s), asmjit::imm(uint32_t(1) << sBit));
			setnz(b8(d));
		}
		else
		{
			bt(q(s), asmjit::imm(sBit));
			setc(b8(d));
		}
		if (same && dBit >= 8)
			movzx(d32(d), b8(d));
		if (dBit >= 32)
			shl(q(d), asmjit::imm(dBit));
		else if (dBit > 0)
			shl(d32(d), asmjit::imm(dBit));
	}

	void JitEmitter::and64(const x86::Gp& r, uint64_t mask)
	{
		// 0xFFFFFFFFFFFFFF00 fits as -256; 0xFFFFFFFF does not, since sign extension would turn it
		// into 64 one bits and the operation would clear nothing.
		if (fitsImm32(mask))
		{
			and_(q(r), asmjit::imm(static_cast<int64_t>(mask)));
			return;
		}
		TempGpReg t(*m_block);
		mov(t.get(), mask);
		and_(q(r), t.get());
	}

	void JitEmitter::or64(const x86::Gp& r, uint64_t mask)
	{
		if (fitsImm32(mask))
		{
			or_(q(r), asmjit::imm(static_cast<int64_t>(mask)));
			return;
		}
		TempGpReg t(*m_block);
		mov(t.get(), mask);
		or_(q(r), t.get());
	}

	void JitEmitter::test64(const x86::Gp& r, uint64_t mask)
	{
		if (fitsImm32(mask))
		{
			test(q(r), asmjit::imm(static_cast<int64_t>(mask)));
			return;
		}
		TempGpReg t(*m_block);
		mov(t.get(), mask);
		test(q(r), t.get());
	}

	void JitEmitter::cmp64(const x86::Gp& r, uint64_t value)
	{
		if (fitsImm32(value))
		{
			cmp(q(r), asmjit::imm(static_cast<int64_t>(value)));
			return;
		}
		TempGpReg t(*m_block);
		mov(t.get(), value);
		cmp(q(r), t.get());
	}
}
