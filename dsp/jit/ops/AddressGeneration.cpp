// Address generation and the memory-or-peripheral accesses of the move
// emitters: the effective address of an MMMRRR operand with its update of
// Rn, (Rn + displacement), the per-mode address arithmetic (linear, modulo,
// multiple wrap-around, reverse carry) and the reads and writes that decide
// between a peripheral register and the memory word behind it, following the
// interpreter's address update and its memory-or-peripheral rule.
//
// The modifier words of Mn (M, modulo, mask) are read from the register
// block: a block that writes an M register ends before anything reads it
// again, so the stored words are the current ones. Whether a modulo M is a
// power of two less one comes from the chain's mode word, which every write
// of M is followed by a check of.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitIf.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitThunks.h"

#include "dsp/core/Dsp.h"

#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	namespace
	{
		constexpr uint32_t reverse24(uint32_t v)
		{
			v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
			v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
			v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
			v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
			v = (v >> 16) | (v << 16);
			return v >> 8;
		}
	}

	// ---- classification of constant addresses ------------------------------------

	bool JitOps::isPeripheralAddress(uint32_t address) const
	{
		const JitDspMode* mode = m_block.getMode();
		if (mode && mode->testSrBit(SR_SC))
			return (address & 0xFFFF) >= 0xFF80;
		return (address & 0xFFFFFF) >= 0xFFFF80;
	}

	uint32_t JitOps::peripheralBase() const
	{
		const JitDspMode* mode = m_block.getMode();
		return mode && mode->testSrBit(SR_SC) ? 0xFF80 : 0xFFFF80;
	}

	bool JitOps::needsPeripheralAccess(uint32_t address) const
	{
		// No external-bus range is configured in this system.
		return isPeripheralAddress(address);
	}

	// ---- address arithmetic --------------------------------------------------------

	void JitOps::reverse24Bits(const JitReg32& r, const JitReg32& scratch)
	{
		const JitReg32 v = r32(r);
		const JitReg32 t = r32(scratch);
		auto swapPairs = [&](uint32_t shift, uint32_t mask)
		{
			m_asm.mov(t, v);
			m_asm.shr(t, shift);
			m_asm.and_(t, mask);
			m_asm.and_(v, mask);
			m_asm.shl(v, shift);
			m_asm.or_(v, t);
		};
		swapPairs(1, 0x55555555u);
		swapPairs(2, 0x33333333u);
		swapPairs(4, 0x0F0F0F0Fu);
		m_asm.bswap(v);
		m_asm.shr(v, 8);
	}

	void JitOps::aguUpdate(const JitReg32& reg, uint32_t n, const JitReg32& nn, int32_t stepConst, bool subtract, const JitReg32& from)
	{
		// nn valid: the step is Nn (raw 24 bits, its copy may be changed here),
		// subtracted when asked; else the constant step. eax and ecx are the
		// scratch registers; no pool register is loaded in here, so every path
		// leaves the pool as it found it.
		const JitReg32 r = r32(reg);
		const bool byN = nn.isValid();
		const bool fromOther = from.isValid();
		const JitReg32 old = fromOther ? r32(from) : r;
		// r := old + step, leaving the flags alone when old is another register.
		auto stepFromOld = [&](int32_t step)
		{
			if (fromOther)
				m_asm.lea(r, x86::ptr(r64(old), step));
			else if (step > 0)
				m_asm.add(r, step);
			else
				m_asm.sub(r, -step);
		};
		const DspRegs& regs = m_block.dsp().regs();
		DspRegPool& pool = m_block.dspRegPool();
		if (pool.isWritten(slotM(n)) || pool.isWritten(slotModulo(n)) || pool.isWritten(slotModuloMask(n)))
			throw std::runtime_error("address update after a write of its modifier in the same block");
		const x86::Mem mMem = pool.makeDspPtr(&regs.m[n], 4);
		const x86::Mem moduloMem = pool.makeDspPtr(&regs.modulo[n], 4);
		const x86::Mem maskMem = pool.makeDspPtr(&regs.moduloMask[n], 4);
		const JitReg32 step = x86::eax;
		const JitReg32 scratch = x86::ecx;

		// The signed step of the linear, modulo and wrap-around arithmetic.
		auto loadStep = [&]
		{
			if (byN)
			{
				// Nn may already be in the step register, as loaded. The rotation
				// leaves Nn's bits 31..24 below bit 8, where the shift drops them.
				if (m_asm.hasBMI2())
					m_asm.rorx(step, r32(nn), asmjit::imm(24));
				else
				{
					if (!hostRegs::same(nn, step))
						m_asm.mov(step, r32(nn));
					m_asm.shl(step, 8);
				}
				m_asm.sar(step, 8);
				if (subtract)
					m_asm.neg(step);
			}
			else
				m_asm.mov(step, static_cast<uint32_t>(stepConst));
		};

		// r := old + the step register (its 32 bits: the sum's low 32 are right).
		auto addStepFromOld = [&]
		{
			if (fromOther)
				m_asm.lea(r, x86::ptr(r64(old), r64(step)));
			else
				m_asm.add(r, step);
		};

		auto linear = [&]
		{
			if (byN)
			{
				loadStep();
				addStepFromOld();
			}
			else if (fromOther)
				stepFromOld(stepConst);
			else if (stepConst)
				m_asm.add(r, stepConst);
			m_asm.and_(r, 0xFFFFFF);
		};

		const JitDspMode* const blockMode = m_block.getMode();
		const bool powerOfTwo = blockMode && blockMode->moduloPowerOfTwo(n);

		// With M equal to its mask the buffer is Rn's own power-of-two block:
		// Rn is never outside it, a step up wraps exactly when the new offset
		// is 0 and a step down when the old one is. The wrap moves by the
		// modulus as in the general form below; the common case is one test
		// and a branch.
		auto powerOfTwoUnitStep = [&]
		{
			const asmjit::Label done = m_asm.newLabel();
			const asmjit::Label wrap = m_asm.newLabel();
			if (stepConst > 0)
			{
				stepFromOld(1);
				m_asm.test(maskMem, r);
			}
			else
			{
				m_asm.test(maskMem, old);
				m_asm.lea(r, x86::ptr(r64(old), -1));
			}
			auto wrapStep = [&]
			{
				if (stepConst > 0)
					m_asm.sub(r, moduloMem);
				else
					m_asm.add(r, moduloMem);
			};
			if (m_block.hasColdCode())
			{
				m_asm.jz(wrap);
				m_asm.bind(done);
				asmjit::BaseNode* const mainEnd = m_asm.cursor();
				m_asm.bind(wrap);
				wrapStep();
				m_asm.jmp(done);
				m_block.moveToColdCodeOrSkip(mainEnd, done);
				return;
			}
			m_asm.jnz(done);
			wrapStep();
			m_asm.bind(done);
		};

		// Steps of one word, (Rn)+ and (Rn)-, the common case in buffer loops:
		// with offset = Rn & mask (Rn less its buffer base) the update
		// wraps up when offset >= M and down when offset is 0; further down
		// (Rn outside its buffer) when offset - 1 > M. This is the general
		// form below for a step whose correction is always the modulus
		// (the mask of a modulo M is never 0). Rn holds 24 bits and the mask
		// covers M, so every result does too: up, base + offset + 1 <= base | mask
		// or Rn - M >= 0; down, Rn + M <= base | mask, Rn - 1 >= 0 or
		// Rn - M - 2 >= 0. No mask at the end.
		auto moduloUnitStep = [&]
		{
			if (powerOfTwo)
			{
				powerOfTwoUnitStep();
				return;
			}
			const asmjit::Label done = m_asm.newLabel();
			m_asm.mov(scratch, old);
			m_asm.and_(scratch, maskMem);
			if (stepConst > 0)
			{
				stepFromOld(1);
				m_asm.cmp(scratch, mMem);
				if (m_block.hasColdCode())
				{
					// The wrap behind the block: the common case falls through.
					const asmjit::Label wrap = m_asm.newLabel();
					m_asm.jae(wrap);
					m_asm.bind(done);
					asmjit::BaseNode* const mainEnd = m_asm.cursor();
					m_asm.bind(wrap);
					m_asm.sub(r, moduloMem);
					m_asm.jmp(done);
					m_block.moveToColdCodeOrSkip(mainEnd, done);
					return;
				}
				m_asm.jb(done);
				m_asm.sub(r, moduloMem);
			}
			else
			{
				// offset - 1 above M unsigned: offset 0 (up by the modulus) or
				// beyond M + 1 (down by it), both behind the block.
				const asmjit::Label outside = m_asm.newLabel();
				const asmjit::Label below = m_asm.newLabel();
				stepFromOld(-1);
				m_asm.sub(scratch, 1);
				m_asm.cmp(scratch, mMem);
				m_asm.ja(outside);
				// Both wraps; they end where `done` follows.
				auto wraps = [&]
				{
					m_asm.bind(outside);
					m_asm.cmp(scratch, -1);
					m_asm.je(below);
					m_asm.sub(r, moduloMem);
					m_asm.jmp(done);
					m_asm.bind(below);
					m_asm.add(r, moduloMem);
				};
				if (m_block.hasColdCode())
				{
					m_asm.bind(done);
					asmjit::BaseNode* const mainEnd = m_asm.cursor();
					wraps();
					m_asm.jmp(done);
					m_block.moveToColdCodeOrSkip(mainEnd, done);
					return;
				}
				m_asm.jmp(done);
				wraps();
			}
			m_asm.bind(done);
		};

		auto modulo = [&]
		{
			if (!byN && (stepConst == 1 || stepConst == -1))
			{
				moduloUnitStep();
				return;
			}
			// Rn - base is the offset in the buffer, so the bounds are tested on
			// the offset moved by the step: below 0 or above M, both above M
			// unsigned (the sum lies between -2^23 and 2^24). Between them
			// Rn + step is base + offset <= base | mask, a 24-bit address; the
			// wrap is the rare case, behind the block.
			loadStep();
			const asmjit::Label outside = m_asm.newLabel();
			const asmjit::Label done = m_asm.newLabel();
			// A power-of-two buffer is Rn's own block: the moved address stays
			// in it when no bit above the mask changes (a sum below 0 changes
			// bit 31). The offset moved is formed behind the block if needed.
			const bool offsetBehind = powerOfTwo && (byN || stepConst <= 0);
			if (powerOfTwo)
			{
				m_asm.mov(scratch, old);
				addStepFromOld();
				m_asm.xor_(scratch, r);
				m_asm.cmp(scratch, maskMem);
			}
			else
			{
				m_asm.mov(scratch, old);
				m_asm.and_(scratch, maskMem);
				addStepFromOld();
				m_asm.add(scratch, step);
				m_asm.cmp(scratch, mMem);
			}
			m_asm.ja(outside);
			const bool cold = m_block.hasColdCode();
			if (cold)
				m_asm.bind(done);
			else
				m_asm.jmp(done);
			asmjit::BaseNode* const mainEnd = m_asm.cursor();
			// The correction is the modulus unless the step is a multiple of the
			// buffer's power-of-two block.
			auto correction = [&]
			{
				m_asm.and_(step, maskMem);
				m_asm.neg(step);
				m_asm.sbb(step, step);
				m_asm.and_(step, moduloMem);
			};
			m_asm.bind(outside);
			if (offsetBehind)
			{
				// Rn before the step is the moved address less the step.
				m_asm.mov(scratch, r);
				m_asm.sub(scratch, step);
				m_asm.and_(scratch, maskMem);
				m_asm.add(scratch, step);
			}
			// A constant step up never lands below the base.
			if (byN || stepConst <= 0)
			{
				const asmjit::Label above = m_asm.newLabel();
				m_asm.test(scratch, scratch);
				m_asm.jns(above);
				correction();
				m_asm.add(r, step);
				m_asm.and_(r, 0xFFFFFF);
				m_asm.jmp(done);
				m_asm.bind(above);
			}
			correction();
			m_asm.sub(r, step);
			m_asm.and_(r, 0xFFFFFF);
			if (cold)
			{
				m_asm.jmp(done);
				m_block.moveToColdCodeOrSkip(mainEnd, done);
			}
			else
				m_asm.bind(done);
		};

		auto wrapAround = [&]
		{
			loadStep();
			m_asm.mov(scratch, maskMem);
			m_asm.not_(scratch);
			m_asm.and_(scratch, r);
			m_asm.and_(r, maskMem);
			m_asm.add(r, step);
			m_asm.and_(r, maskMem);
			m_asm.or_(r, scratch);
			m_asm.and_(r, 0xFFFFFF);
		};

		auto bitReverse = [&]
		{
			// rev(rev(r) +- rev(amount)); the constant form steps by |step|.
			reverse24Bits(r, scratch);
			if (byN)
			{
				reverse24Bits(r32(nn), scratch);
				if (subtract)
					m_asm.sub(r, r32(nn));
				else
					m_asm.add(r, r32(nn));
			}
			else
			{
				const uint32_t magnitude = static_cast<uint32_t>(stepConst < 0 ? -static_cast<int64_t>(stepConst) : stepConst) & 0xFFFFFF;
				const uint32_t rev = reverse24(magnitude);
				if (rev)
				{
					if (stepConst < 0)
						m_asm.sub(r, rev);
					else
						m_asm.add(r, rev);
				}
			}
			m_asm.and_(r, 0xFFFFFF);
			reverse24Bits(r, scratch);
		};

		const bool reverseCarry = m_block.getConfig().supportBitReverse != 0;
		if (fromOther && m_block.getAguMode(n) != 0 && m_block.getAguMode(n) != 3)
			throw std::runtime_error("address update from another register outside the modulo and linear modes");
		switch (m_block.getAguMode(n))
		{
		case 0: modulo(); return;
		case 1:
		{
			if (!reverseCarry)
			{
				wrapAround();
				return;
			}
			// M = $8000 leaves a mask of 0, which the interpreter's update takes
			// for reverse carry.
			const asmjit::Label wrap = m_asm.newLabel();
			const asmjit::Label done = m_asm.newLabel();
			m_asm.cmp(maskMem, 0);
			m_asm.jne(wrap);
			bitReverse();
			m_asm.jmp(done);
			m_asm.bind(wrap);
			wrapAround();
			m_asm.bind(done);
			return;
		}
		case 2:
			// Without reverse-carry support the update does nothing.
			if (reverseCarry)
				bitReverse();
			return;
		case 3: linear(); return;
		default: break;
		}

		// Mode not known: the interpreter's selection on the modifier words.
		const asmjit::Label notLinear = m_asm.newLabel();
		const asmjit::Label notReverse = m_asm.newLabel();
		const asmjit::Label notWrap = m_asm.newLabel();
		const asmjit::Label end = m_asm.newLabel();
		m_asm.cmp(maskMem, 0xFFFFFF);
		m_asm.jne(notLinear);
		m_asm.cmp(moduloMem, 0);
		m_asm.jne(notLinear);
		linear();
		m_asm.jmp(end);
		m_asm.bind(notLinear);
		if (reverseCarry)
		{
			m_asm.cmp(maskMem, 0);
			m_asm.jne(notReverse);
			bitReverse();
			m_asm.jmp(end);
		}
		m_asm.bind(notReverse);
		m_asm.cmp(moduloMem, -1);
		m_asm.jne(notWrap);
		wrapAround();
		m_asm.jmp(end);
		m_asm.bind(notWrap);
		modulo();
		m_asm.bind(end);
	}

	void JitOps::updateAddressRegister(const JitReg32& r, const JitReg32& amount, uint32_t n, bool add)
	{
		aguUpdate(r, n, amount, 0, !add);
	}

	void JitOps::stepAddressRegister(const JitReg32& r, int32_t step, uint32_t n)
	{
		aguUpdate(r, n, JitReg32(), step, false);
	}

	void JitOps::readSlotCopy(const JitReg32& dst, DspRegSlot slot)
	{
		// An address or offset register that no host register holds is read
		// from the register block without mapping it.
		DspRegPool& pool = m_block.dspRegPool();
		if (pool.isMapped(slot))
			pool.read(r64(dst), slot);
		else
			m_asm.mov(r32(dst), pool.slotField(slot));
		m_asm.and_(r32(dst), 0xFFFFFF);
	}

	void JitOps::nnIntoStepRegister(uint32_t rrr)
	{
		// Modulo and linear updates take only the low 24 bits of Nn,
		// sign-extended: Nn goes into the step register as it is.
		DspRegPool& pool = m_block.dspRegPool();
		if (pool.isMapped(slotN(rrr)))
			pool.read(x86::rax, slotN(rrr));
		else
			m_asm.mov(x86::eax, pool.slotField(slotN(rrr)));
	}

	void JitOps::moveAddress(const JitReg32& r, uint32_t mmm, uint32_t rrr)
	{
		switch (mmm)
		{
		case 0:
		case 1:
		case 5:
		{
			const int32_t agu = m_block.getAguMode(rrr);
			if (agu == 0 || agu == 3)
			{
				nnIntoStepRegister(rrr);
				updateAddressRegister(r, x86::eax, rrr, mmm != 0);
				return;
			}
			// Nn is copied: the reverse-carry update changes its amount register.
			const TempGpReg nn(m_block);
			readSlotCopy(nn.get32(), slotN(rrr));
			updateAddressRegister(r, nn.get32(), rrr, mmm != 0);
			return;
		}
		case 2: stepAddressRegister(r, -1, rrr); return;
		case 3: stepAddressRegister(r, 1, rrr); return;
		default: stepAddressRegister(r, -1, rrr); return;
		}
	}

	void JitOps::updateRnInPlace(uint32_t mmm, uint32_t rrr)
	{
		if ((mmm & 7) == 4 || (mmm & 7) == 6)
			return;
		const DspRegRef rn(m_block, slotR(rrr & 7), true, true);
		moveAddress(r32(rn.get()), mmm & 7, rrr & 7);
	}

	void JitOps::effectiveAddress(DspValue& dst, uint32_t mmm, uint32_t rrr, bool updateRn, bool updatedAddress)
	{
		mmm &= 7;
		rrr &= 7;
		DspRegPool& pool = m_block.dspRegPool();

		if (mmm == 6)
		{
			loadOpWordB(dst);
			return;
		}
		if (mmm == 4)
		{
			dst = pool.getAsValue(slotR(rrr));
			return;
		}

		auto copyOfRn = [&](DspValue& v)
		{
			v.allocate(DspValue::Temp24);
			readSlotCopy(v.get32(), slotR(rrr));
		};
		auto update = [&](const JitReg32& r) { moveAddress(r, mmm, rrr); };

		if (mmm == 5 || !updateRn)
		{
			// (Rn+Nn), and the address-only forms: a moved copy, Rn unchanged.
			copyOfRn(dst);
			update(dst.get32());
			return;
		}

		if (mmm == 7 || updatedAddress)
		{
			{
				const DspRegRef rn(m_block, slotR(rrr), true, true);
				update(r32(rn.get()));
			}
			dst = pool.getAsValue(slotR(rrr));
			return;
		}

		// Post-update: the address is Rn before it moves. Rn holds 24 bits (every
		// write of an address register does), so its copy needs no mask.
		// Nobody else may hold Rn's register for it to change hands.
		const bool rnHeldElsewhere = pool.isLocked(slotR(rrr));
		const DspRegRef rn(m_block, slotR(rrr), true, true);
		dst.allocate(DspValue::Temp24);
		const int32_t agu = m_block.getAguMode(rrr);
		if (mmm <= 3 && (agu == 0 || agu == 3) && dst.inPoolTemp() && !rnHeldElsewhere)
		{
			// The new Rn is formed in the value's register, which then becomes
			// Rn's: Rn's old register is left holding the address.
			if (mmm >= 2)
				aguUpdate(dst.get32(), rrr, JitReg32(), mmm == 3 ? 1 : -1, false, r32(rn.get()));
			else
			{
				nnIntoStepRegister(rrr);
				aguUpdate(dst.get32(), rrr, x86::eax, 0, mmm == 0, r32(rn.get()));
			}
			dst.exchangeWithSlot(slotR(rrr));
			return;
		}
		m_asm.mov(dst.get32(), r32(rn.get()));
		update(r32(rn.get()));
	}

	void JitOps::addressRnPlusOffset(DspValue& dst, uint32_t rrr, int32_t offset)
	{
		DspRegPool& pool = m_block.dspRegPool();
		if (offset == 0)
		{
			dst = pool.getAsValue(slotR(rrr & 7));
			return;
		}
		dst.allocate(DspValue::Temp24);
		readSlotCopy(dst.get32(), slotR(rrr & 7));
		stepAddressRegister(dst.get32(), offset, rrr & 7);
	}

	// ---- memory or peripheral --------------------------------------------------------

	void JitOps::readMemOrPeriph(DspValue& dst, EMemArea area, const DspValue& address, Instruction inst)
	{
		const Jitmem& mem = m_block.mem();
		if (address.isImmediate())
		{
			if (area != MemArea_P && isPeripheralAddress(address.imm24()))
				mem.readPeriph(dst, area, address.imm24(), inst);
			else
				mem.readDspMemory(dst, area, address.imm24());
			return;
		}
		if (area == MemArea_P)
		{
			mem.readDspMemory(dst, area, address);
			return;
		}

		const JitReg32 addr = address.view32();
		if (!m_block.getConfig().dynamicPeripheralAddressing)
		{
			emitPeripheralAccessDump(addr);
			mem.readDspMemory(dst, area, addr);
			return;
		}
		// A run-time address reaches the peripheral block when it lies in the
		// peripheral range, as in the interpreter.
		if (!dst.isRegValid())
			dst.allocate(DspValue::Temp24);
		const asmjit::Label memoryPath = m_asm.newLabel();
		If(m_block, m_runtimeData,
		   [&](const asmjit::Label& toFalse) { emitPeripheralTest(addr, toFalse); },
		   [&]
		   {
			   m_asm.bind(memoryPath);
			   mem.readDspMemory(dst, area, addr);
		   },
		   [&]
		   {
			   emitExactPeripheralTest(addr, memoryPath);
			   mem.readPeriph(dst, area, addr, inst);
		   },
		   true, false, false, true);
	}

	void JitOps::writeMemOrPeriph(EMemArea area, const DspValue& address, const DspValue& value)
	{
		const Jitmem& mem = m_block.mem();
		if (area == MemArea_P)
		{
			writePMem(address, value);
			return;
		}
		if (address.isImmediate())
		{
			if (isPeripheralAddress(address.imm24()))
				mem.writePeriph(area, address.imm24(), value);
			else
			{
				checkBridgedWrite(area, address);
				mem.writeDspMemory(area, address.imm24(), value);
			}
			return;
		}
		const JitReg32 addr = address.view32();
		if (!m_block.getConfig().dynamicPeripheralAddressing)
		{
			emitPeripheralAccessDump(addr);
			checkBridgedWrite(area, address);
			mem.writeDspMemory(area, addr, value);
			return;
		}
		const asmjit::Label memoryPath = m_asm.newLabel();
		If(m_block, m_runtimeData,
		   [&](const asmjit::Label& toFalse) { emitPeripheralTest(addr, toFalse); },
		   [&]
		   {
			   m_asm.bind(memoryPath);
			   checkBridgedWrite(area, address);
			   mem.writeDspMemory(area, addr, value);
		   },
		   [&]
		   {
			   emitExactPeripheralTest(addr, memoryPath);
			   mem.writePeriph(area, addr, value);
		   },
		   true, false, false, true);
	}

	void JitOps::emitPeripheralTest(const JitReg32& address, const asmjit::Label& isPeripheral)
	{
		const JitDspMode* mode = m_block.getMode();
		if (mode && mode->testSrBit(SR_SC))
		{
			// Exact: the low 16 bits.
			m_asm.mov(x86::eax, r32(address));
			m_asm.and_(x86::eax, 0xFFFF);
			m_asm.cmp(x86::eax, 0xFF80);
		}
		else
		{
			// Coarse: every address whose low 24 bits lie in the range is at
			// least its base; bits above 24 (none in a masked address) only send
			// an address to the exact test on the peripheral path.
			m_asm.cmp(r32(address), 0xFFFF80);
		}
		m_asm.jae(isPeripheral);
	}

	void JitOps::emitExactPeripheralTest(const JitReg32& address, const asmjit::Label& isMemory)
	{
		// After the coarse test (which the sixteen-bit test always is exact).
		const JitDspMode* mode = m_block.getMode();
		if (mode && mode->testSrBit(SR_SC))
			return;
		m_asm.mov(x86::eax, r32(address));
		m_asm.and_(x86::eax, 0xFFFFFF);
		m_asm.cmp(x86::eax, 0xFFFF80);
		m_asm.jb(isMemory);
	}

	void JitOps::emitPeripheralAccessDump(const JitReg32& address)
	{
		if (!m_block.getConfig().debugDynamicPeripheralAccess)
			return;
		const asmjit::Label skip = m_asm.newLabel();
		m_asm.mov(x86::eax, r32(address));
		m_asm.and_(x86::eax, 0xFFFFFF);
		m_asm.cmp(x86::eax, peripheralBase());
		m_asm.jb(skip);
		{
			m_block.setCallsOut(true);
			const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2), a3(m_block, 3);
			m_block.mem().loadDspAddress(x86::rcx);
			m_asm.mov(x86::edx, m_pc);
			m_block.stack().call(&jitThunks::dumpDynamicPeripheralAccess);
		}
		m_asm.bind(skip);
	}

	void JitOps::checkBridgedWrite(EMemArea area, const DspValue& address)
	{
		const TWord bridge = m_block.dsp().memory().getBridgedMemoryAddress();
		if (!m_block.getConfig().reportBridgedProgramWrites || area == MemArea_P || bridge == 0)
			return;
		if (address.isImmediate() && address.imm24() < bridge)
			return;
		const asmjit::Label skip = m_asm.newLabel();
		if (!address.isImmediate())
		{
			m_asm.mov(x86::eax, address.view32());
			m_asm.and_(x86::eax, 0xFFFFFF);
			m_asm.cmp(x86::eax, bridge);
			m_asm.jb(skip);
		}
		{
			m_block.setCallsOut(true);
			const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2), a3(m_block, 3);
			if (address.isImmediate())
				m_asm.mov(x86::edx, address.imm24());
			else
				m_asm.mov(x86::edx, x86::eax);
			m_block.mem().loadDspAddress(x86::rcx);
			m_block.stack().call(&jitThunks::reportBridgedProgramWrite);
		}
		m_asm.bind(skip);
	}

	// ---- LRA and LUA -----------------------------------------------------------------

	void JitOps::op_Lra_xxxx(TWord op)
	{
		const TWord displacement = getOpWordB();
		const TWord target = (m_pc + static_cast<TWord>(signExtend(displacement & 0xFFFFFF, 24))) & 0xFFFFFF;
		write5(op & 0x1F, DspValue(m_block, target, DspValue::Immediate24));
	}

	void JitOps::op_Lra_Rn(TWord op)
	{
		DspValue v(m_block);
		v.allocate(DspValue::Temp24);
		readSlotCopy(v.get32(), slotR((op >> 8) & 7));
		m_asm.add(v.get32(), m_pc);
		m_asm.and_(v.get32(), 0xFFFFFF);
		write5(op & 0x1F, v);
	}

	void JitOps::op_Lua_ea(TWord op)
	{
		DspValue address(m_block);
		effectiveAddress(address, (op >> 11) & 3, (op >> 8) & 7, false, true);
		write5(op & 0x1F, address);
	}

	void JitOps::op_Lua_Rn(TWord op)
	{
		const int32_t displacement = signExtend((((op >> 11) & 7) << 4) | ((op >> 4) & 0xF), 7);
		DspValue address(m_block);
		addressRnPlusOffset(address, (op >> 8) & 7, displacement);
		decode_dddddd_write(0x10 + (op & 0xF), address);
	}
}
