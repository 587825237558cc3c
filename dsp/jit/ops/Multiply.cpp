// Multiply, divide and normalise: MPY, MPYR, MAC, MACR in every form (two
// registers, S,#n, #xxxx, su/uu), DMAC, DIV and the fused sequence of a REP
// #n DIV, NORM, NORMF, and the rounding of an accumulator (RND), which the
// rounding multiplies share.
//
// Rounding follows the interpreter: the position follows the scaling mode
// (scale up wins when both scaling bits are set), convergent unless RM is
// set. A product of two 24-bit words shifted left by 9 is the fractional
// product in accumulator layout; the shift is folded into the read of the
// first operand. The condition codes follow the interpreter: every multiply
// clears V (SM off), Z, N, U, E are deferred; constant multipliers are
// folded at translation time (S,#n with n = 0 is +1.0, as in the manual).

#include "dsp/jit/JitOps.h"
#include "dsp/jit/ops/CcrBits.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegAccess.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitEmitter.h"

#include <climits>
#include <memory>

#include <stdexcept>
#include <string>

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;
	using hostRegs::r8;

	using namespace ccrBits;


	void JitOps::accRound(uint32_t ab)
	{
		const JitDspMode* mode = m_block.getMode();
		if (!mode)
			throw std::runtime_error("rounding without a known mode");

		uint32_t position = 23;
		if (mode->testSrBit(SR_S1))
			position = 22;
		else if (mode->testSrBit(SR_S0))
			position = 24;
		const uint32_t bit = position + 8;  // in accumulator layout
		const uint64_t one = uint64_t(1) << bit;
		const uint64_t below = (one << 1) - 1;

		// SR only for the saturation bits: the deferred codes need none.
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, mode->testSrBit(SR_SM));
		AluRegRef d(m_block, ab, true, true);
		const x86::Gp r = d.get();
		{
			const TempGpReg t(m_block);
			// Bit 31 (no scaling) fits no add immediate: subtracting the
			// sign-extended -2^31 adds it. The flags are not used.
			if (bit == 31)
				m_asm.sub(r, asmjit::imm(static_cast<int64_t>(INT32_MIN)));
			else
			{
				m_asm.mov(t.get(), one);
				m_asm.add(r, t.get());
			}
			if (!mode->testSrBit(SR_RM) && m_block.hasColdCode())
			{
				// An exact tie clears the kept least significant bit: the rare
				// case, behind the block (the shifts keep that bit as it is).
				const asmjit::Label tie = m_asm.newLabel();
				const asmjit::Label resume = m_asm.newLabel();
				if (below == 0xFFFFFFFF)
					m_asm.test(r32(r), r32(r));
				else
				{
					m_asm.mov(t.get(), below);
					m_asm.test(r, t.get());
				}
				m_asm.jz(tie);
				m_asm.bind(resume);
				m_asm.shr(r, bit + 1);
				m_asm.shl(r, bit + 1);
				asmjit::BaseNode* const mainEnd = m_asm.cursor();
				const asmjit::Label done = m_asm.newLabel();
				m_asm.bind(tie);
				m_asm.btr(r, bit + 1);
				m_asm.jmp(resume);
				m_block.moveToColdCodeOrSkip(mainEnd, done);
				m_asm.bind(done);
			}
			else if (!mode->testSrBit(SR_RM))
			{
				// An exact tie clears the kept least significant bit.
				const ReservedRax rax(m_block);
				m_asm.mov(x86::rax, r);
				m_asm.btr(x86::rax, bit + 1);
				if (below == 0xFFFFFFFF)
					m_asm.test(r32(r), r32(r));
				else
				{
					m_asm.mov(t.get(), below);
					m_asm.test(r, t.get());
				}
				m_asm.cmovz(r, x86::rax);
				m_asm.shr(r, bit + 1);
				m_asm.shl(r, bit + 1);
			}
			else
			{
				m_asm.shr(r, bit + 1);
				m_asm.shl(r, bit + 1);
			}
		}
		if (mode->testSrBit(SR_SM))
		{
			ccr_clear(V);
			ccr_v_saturationRule(r);
			ccr_dirty(r, ZNUE);
		}
		else
		{
			// The rounded guard byte is zero: the deferred V comes out 0, as
			// the clear would leave it, and a later write of V costs nothing here.
			ccr_dirty(r, V | ZNUE);
		}
	}

	void JitOps::op_Rnd(TWord op) { accRound((op >> 3) & 1); }

	// ---- multiply ------------------------------------------------------------------

	namespace
	{
		// The multiplier registers by index: 0 X0, 1 X1, 2 Y0, 3 Y1.
		void readWord(JitOps& ops, DspValue& dst, uint32_t index, bool isSigned, int shift)
		{
			switch (index & 3)
			{
			case 0: ops.readXY0(dst, 0, isSigned, shift); return;
			case 1: ops.readXY1(dst, 0, isSigned, shift); return;
			case 2: ops.readXY0(dst, 1, isSigned, shift); return;
			default: ops.readXY1(dst, 1, isSigned, shift); return;
			}
		}

		// QQQQ pairs (the QQQ pairs are the first eight) as indices above.
		constexpr uint8_t QqqqPairs[16][2] = {
			{0, 0}, {2, 2}, {1, 0}, {3, 2}, {0, 3}, {2, 0}, {1, 2}, {3, 1},
			{1, 1}, {3, 3}, {0, 1}, {2, 3}, {3, 0}, {0, 2}, {2, 1}, {1, 3},
		};

		// QQ of the S,#n forms and qq of the #xxxx forms.
		constexpr uint8_t QqShift[4] = {3, 0, 2, 1};      // Y1, X0, Y0, X1
		constexpr uint8_t QqImmediate[4] = {0, 2, 1, 3};  // X0, Y0, X1, Y1

		int64_t signedWord(uint32_t w) { return static_cast<int64_t>(static_cast<int32_t>(w << 8) >> 8); }

		bool smPossible(JitBlock& block)
		{
			const JitDspMode* mode = block.getMode();
			return !mode || mode->testSrBit(SR_SM);
		}
	}

	void JitOps::multiplyFlags(const JitReg64& result)
	{
		if (!smPossible(m_block))
		{
			// The product's guard byte is zero: the deferred V comes out 0.
			ccr_dirty(result, V | ZNUE);
			return;
		}
		ccr_clear(V);
		ccr_v_saturationRule(result);
		ccr_dirty(result, ZNUE);
	}

	void JitOps::accMultiply(uint32_t ab, DspValue& first, DspValue& second, bool negate, bool accumulate, bool round, int preShift)
	{
		// SR is taken up front only where the saturation bits are formed: a
		// multiply that only defers its codes leaves SR where it is, so a loop
		// pass of them neither loads nor stores it.
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, smPossible(m_block));
		const JitReg64 f = first.get64();
		bool subtract = negate;
		if (second.isImmediate())
		{
			// Folded: the negation into the constant, a positive power of two
			// into a shift.
			// A 24-bit immediate is a signed word (the #xxxx forms); a wider one
			// is the value itself (the positive $800000 >> n of the S,#n forms).
			const int64_t x = second.getKind() == DspValue::Immediate24 ? signedWord(second.imm24()) : static_cast<int64_t>(second.imm());
			const int64_t k = negate ? -x : x;
			subtract = false;
			if (k == 0)
				m_asm.xor_(r32(f), r32(f));
			else if (k > 0 && (k & (k - 1)) == 0)
			{
				const uint32_t log2 = static_cast<uint32_t>(__builtin_ctzll(static_cast<uint64_t>(k)));
				if (log2)
					m_asm.shl(f, log2);
			}
			else
				m_asm.imul(f, f, static_cast<int32_t>(k));
			if (preShift != 9)
				m_asm.shl(f, 9 - preShift);
		}
		else
		{
			m_asm.imul(f, second.get64());
			second.reset();
			if (preShift != 9)
				m_asm.shl(f, 9 - preShift);
		}

		AluRegRef d(m_block, ab, accumulate, true);
		const JitReg64 r = d.get();
		if (accumulate)
		{
			if (subtract)
				m_asm.sub(r, f);
			else
				m_asm.add(r, f);
		}
		else
		{
			if (subtract)
				m_asm.neg(f);
			m_asm.mov(r, f);
		}
		first.reset();

		if (!round)
		{
			multiplyFlags(r);
			return;
		}
		// The interpreter takes V (and L) of the unrounded sum first.
		if (smPossible(m_block))
		{
			ccr_clear(V);
			ccr_v_saturationRule(r);
		}
		accRound(ab);
	}

	void JitOps::multiplyS1S2(TWord op)
	{
		const uint8_t* pair = QqqqPairs[(op >> 4) & 7];
		DspValue s1(m_block);
		DspValue s2(m_block);
		readWord(*this, s1, pair[0], true, 9);
		readWord(*this, s2, pair[1], true, 0);
		accMultiply((op >> 3) & 1, s1, s2, (op >> 2) & 1, (op >> 1) & 1, op & 1, 9);
	}

	void JitOps::op_Mpy_S1S2(TWord op) { multiplyS1S2(op); }
	void JitOps::op_Mpyr_S1S2(TWord op) { multiplyS1S2(op); }
	void JitOps::op_Mac_S1S2(TWord op) { multiplyS1S2(op); }
	void JitOps::op_Macr_S1S2(TWord op) { multiplyS1S2(op); }

	void JitOps::multiplyShift(TWord op, bool accumulate, bool round)
	{
		// S times 2^-n: the positive constant $800000 >> n (+1.0 for n = 0).
		const uint32_t n = (op >> 8) & 0x1F;
		DspValue s(m_block);
		readWord(*this, s, QqShift[(op >> 4) & 3], true, 9);
		DspValue k(m_block, static_cast<uint64_t>(0x800000u >> n), DspValue::Immediate56);
		accMultiply((op >> 3) & 1, s, k, (op >> 2) & 1, accumulate, round, 9);
	}

	void JitOps::op_Mpy_Sn(TWord op) { multiplyShift(op, false, false); }
	void JitOps::op_Mpyr_Sn(TWord op) { multiplyShift(op, false, true); }
	void JitOps::op_Mac_Sn(TWord op) { multiplyShift(op, true, false); }
	void JitOps::op_Macr_Sn(TWord op) { multiplyShift(op, true, true); }

	void JitOps::multiplyImmediate(TWord op, bool accumulate, bool round)
	{
		DspValue s(m_block);
		readWord(*this, s, QqImmediate[(op >> 4) & 3], true, 9);
		DspValue k(m_block);
		loadOpWordB(k);
		accMultiply((op >> 3) & 1, s, k, (op >> 2) & 1, accumulate, round, 9);
	}

	void JitOps::op_Mpyi(TWord op) { multiplyImmediate(op, false, false); }
	void JitOps::op_Mpyri(TWord op) { multiplyImmediate(op, false, true); }
	void JitOps::op_Maci(TWord op) { multiplyImmediate(op, true, false); }
	void JitOps::op_Macri(TWord op) { multiplyImmediate(op, true, true); }

	void JitOps::multiplySignedUnsigned(TWord op, bool accumulate)
	{
		// su: S1 signed, S2 unsigned; uu: both unsigned (V cleared like every
		// other multiply, as the interpreter does).
		const bool uu = (op >> 6) & 1;
		const uint8_t* pair = QqqqPairs[op & 15];
		DspValue s1(m_block);
		DspValue s2(m_block);
		readWord(*this, s1, pair[0], !uu, uu ? 0 : 9);
		readWord(*this, s2, pair[1], false, 0);
		accMultiply((op >> 5) & 1, s1, s2, (op >> 4) & 1, accumulate, false, uu ? 0 : 9);
	}

	void JitOps::op_Mpysu(TWord op) { multiplySignedUnsigned(op, false); }
	void JitOps::op_Macsu(TWord op) { multiplySignedUnsigned(op, true); }

	void JitOps::op_Dmac(TWord op)
	{
		// D := D >> 24 (arithmetic, the low bits dropped: the guard byte stays
		// 0) +/- S1 * S2.
		const bool uu = (op >> 6) & 1;
		const bool s2Unsigned = uu || ((op >> 8) & 1);
		const uint8_t* pair = QqqqPairs[op & 15];
		const DspRegRef sr(m_block, DspRegSlot::SR, true, true, smPossible(m_block));
		DspValue s1(m_block);
		DspValue s2(m_block);
		readWord(*this, s1, pair[0], !uu, 0);
		readWord(*this, s2, pair[1], !s2Unsigned, 0);
		const JitReg64 f = s1.get64();
		m_asm.imul(f, s2.get64());
		s2.reset();
		m_asm.shl(f, 9);
		AluRegRef d(m_block, (op >> 5) & 1, true, true);
		const JitReg64 r = d.get();
		m_asm.sar(r, 32);
		m_asm.shl(r, 8);
		if ((op >> 4) & 1)
			m_asm.sub(r, f);
		else
			m_asm.add(r, f);
		s1.reset();
		multiplyFlags(r);
	}

	// ---- DIV -----------------------------------------------------------------------

	void JitOps::op_Div(TWord op) { divSteps(op, 1); }

	void JitOps::divRepeated(TWord op, TWord count)
	{
		// A count of 0 runs the instruction once, as the interpreter's REP does.
		divSteps(op, count ? count : 1);
	}

	void JitOps::divSteps(TWord op, TWord count)
	{
		// One step: D := 2D + C, plus S when the signs of D and S differ, else
		// minus S. Whatever the sign of S that adds -|S| when D >= 0 and +|S|
		// when D < 0, and the C a step leaves is 1 exactly when its result is
		// >= 0. So from the second step on the C is folded into -|S| (plus one
		// LSB) and each step is a shift, a conditional move on the sign that
		// the shift put into the host carry, and an add. V is the last step's
		// (bits 55 and 54 differ before it, the host overflow of the shift);
		// every step's V goes into L, as n separate DIVs do. The overflow
		// cases are out of line.
		const uint32_t ab = (op >> 3) & 1;
		m_ccrRead |= C;
		updateDirtyCCR(C);

		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		const TempGpReg pos(m_block);
		const TempGpReg neg(m_block);
		{
			DspValue s(m_block);
			decode_JJ_read(s, (op >> 4) & 3);
			m_asm.mov(pos.get32(), s.get32());
		}
		m_asm.shl(pos.get(), 40);
		m_asm.sar(pos.get(), 8);
		m_asm.mov(neg.get(), pos.get());
		m_asm.neg(neg.get());
		m_asm.cmovns(pos.get(), neg.get());
		m_asm.mov(neg.get(), pos.get());
		m_asm.neg(neg.get());

		const TempGpReg t(m_block);
		m_asm.mov(t.get32(), sr);
		m_asm.and_(t.get32(), C);
		m_asm.shl(t.get32(), 8);

		AluRegRef d(m_block, ab, true, true);
		const JitReg64 r = d.get();

		ccrClearBegin(C | V);
		m_ccrWritten |= C | V | L;

		JitEmitter& a = m_asm;
		auto onOverflow = [&](uint32_t bits)
		{
			const asmjit::Label overflow = a.newLabel();
			const asmjit::Label back = a.newLabel();
			a.jo(overflow);
			a.bind(back);
			m_block.addDeferred([&a, sr, overflow, back, bits]
			{
				// The carry of the shift still selects the next term.
				a.bind(overflow);
				a.pushfq();
				a.or_(sr, bits);
				a.popfq();
				a.jmp(back);
			});
		};
		auto step = [&](bool last)
		{
			a.shl(r, 1);
			onOverflow(last ? V | L : L);
		};
		auto addTerm = [&]
		{
			a.mov(t.get(), neg.get());
			a.cmovc(t.get(), pos.get());
			a.add(r, t.get());
		};

		// A positive dividend below a power-of-two divisor 2^k: the steps only
		// move the dividend's bits into the quotient, so the result is known
		// at once: ((D << n) & (2s - 1)) - s + (D >> (k - (n - 1)) << 8) + (C << (n - 1)).
		const asmjit::Label done = a.newLabel();
		const bool closedForm = count >= 4 && count <= 24;
		PoolTempReg scratch(m_block, closedForm);
		std::unique_ptr<ReservedRcx> rcx;
		if (closedForm)
		{
			const asmjit::Label general = a.newLabel();
			const JitReg64 u = scratch.get();
			if (!a.hasBMI2())
				rcx = std::make_unique<ReservedRcx>(m_block);
			if (a.hasBMI1())
				a.blsr(u, pos.get());
			else
			{
				a.lea(u, x86::ptr(pos.get(), -1));
				a.and_(u, pos.get());
			}
			a.jnz(general);
			a.cmp(r, pos.get());
			a.jae(general);
			a.bsf(u, pos.get());
			a.sub(r32(u), count - 1);
			if (a.hasBMI2())
				a.shrx(u, r, u);
			else
			{
				a.mov(x86::ecx, r32(u));
				a.mov(u, r);
				a.shr(u, x86::cl);
			}
			a.shl(u, 8);
			a.shl(r, count);
			a.lea(pos.get(), x86::ptr(pos.get(), pos.get(), 0, -1));
			a.and_(r, pos.get());
			a.add(r, neg.get());
			a.add(r, u);
			a.shl(t.get(), count - 1);
			a.add(r, t.get());
			a.jmp(done);
			a.bind(general);
		}

		// The first step adds the C from SR.
		step(count == 1);
		a.lea(r, x86::ptr(r, t.get()));
		addTerm();

		if (count >= 2)
		{
			a.add(neg.get(), 256);
			const uint32_t middle = count - 2;
			if (count <= 24)
			{
				for (uint32_t i = 0; i < middle; ++i)
				{
					step(false);
					addTerm();
				}
			}
			else
			{
				PoolTempReg loops(m_block);
				const JitReg32 n = r32(loops.get());
				const asmjit::Label top = a.newLabel();
				a.mov(n, middle);
				a.bind(top);
				step(false);
				addTerm();
				a.dec(n);
				a.jnz(top);
			}
			step(true);
			addTerm();
		}

		// C := the result is >= 0.
		a.bind(done);
		a.test(r, r);
		a.setns(r8(t.get()));
		a.movzx(t.get32(), r8(t.get()));
		a.or_(sr, t.get32());
		rcx.reset();
		ccrClearEnd();
	}

	// ---- NORM, NORMF -----------------------------------------------------------------

	void JitOps::op_Norm(TWord op)
	{
		// E set: ASR by 1 and Rn + 1; else U set and Z clear: ASL by 1 and Rn -
		// 1; else nothing. C keeps its value; the flags are derived at once on
		// both shifting paths, so the lazy state is the same on all three.
		updateDirtyCCR();
		m_ccrRead |= Z | U | E;
		const uint32_t ab = (op >> 3) & 1;
		const JitDspMode* mode = m_block.getMode();
		const uint32_t addressMask = mode && mode->testSrBit(SR_SC) ? 0xFFFF : 0xFFFFFF;

		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		AluRegRef d(m_block, ab, true, true);
		const JitReg64 r = d.get();
		const DspRegRef rn(m_block, slotR((op >> 8) & 7), true, true);
		const JitReg32 rr = r32(rn.get());
		const uint32_t written = m_ccrWritten;

		const asmjit::Label right = m_asm.newLabel();
		const asmjit::Label end = m_asm.newLabel();
		{
			const TempGpReg t(m_block);
			m_asm.test(sr, E);
			m_asm.jnz(right);
			m_asm.mov(t.get32(), sr);
			m_asm.and_(t.get32(), U | Z);
			m_asm.cmp(t.get32(), U);
			m_asm.jne(end);

			m_asm.and_(sr, ~V & 0xFFFFFF);
			m_asm.shl(r, 1);
			m_asm.seto(r8(t.get()));
			m_asm.movzx(t.get32(), r8(t.get()));
			m_asm.neg(t.get32());
			m_asm.and_(t.get32(), V | L);
			m_asm.or_(sr, t.get32());
		}
		ccr_dirty(r, ZNUE);
		updateDirtyCCR(ZNUE);
		m_asm.dec(rr);
		m_asm.and_(rr, addressMask);
		m_asm.jmp(end);

		m_asm.bind(right);
		m_asm.and_(sr, ~V & 0xFFFFFF);
		m_asm.sar(r, 1);
		m_asm.and_(r, -256);
		ccr_dirty(r, ZNUE);
		updateDirtyCCR(ZNUE);
		m_asm.inc(rr);
		m_asm.and_(rr, addressMask);

		m_asm.bind(end);
		// Whether the flags change is known only at run time.
		m_ccrWritten = written;
	}

	void JitOps::op_Normf(TWord op)
	{
		// S >= 0: ASR by S; S < 0: ASL by -S (the counts modulo 64); C kept.
		updateDirtyCCR();
		const uint32_t ab = op & 1;
		const DspRegRef srRef(m_block, DspRegSlot::SR, true, true);
		const JitReg32 sr = r32(srRef.get());
		DspValue count(m_block);
		decode_sss_read(count, (op >> 1) & 7);
		count.toTemp();
		const JitReg32 n = count.get32();
		AluRegRef d(m_block, ab, true, true);
		const JitReg64 r = d.get();
		const TempGpReg copy(m_block);
		const TempGpReg v(m_block);
		const bool bmi2 = m_asm.hasBMI2();
		std::unique_ptr<ReservedRcx> rcx;
		if (!bmi2)
			rcx = std::make_unique<ReservedRcx>(m_block);
		ccr_clear(V);
		m_ccrWritten |= L;

		const asmjit::Label left = m_asm.newLabel();
		const asmjit::Label end = m_asm.newLabel();
		m_asm.test(n, 0x800000);
		m_asm.jnz(left);

		m_asm.and_(n, 63);
		if (bmi2)
			m_asm.sarx(r, r, r64(n));
		else
		{
			m_asm.mov(x86::ecx, n);
			m_asm.sar(r, x86::cl);
		}
		m_asm.and_(r, -256);
		m_asm.jmp(end);

		m_asm.bind(left);
		m_asm.neg(n);
		m_asm.and_(n, 63);
		m_asm.mov(copy.get(), r);
		if (bmi2)
		{
			m_asm.shlx(r, r, r64(n));
			m_asm.sarx(v.get(), r, r64(n));
		}
		else
		{
			m_asm.mov(x86::ecx, n);
			m_asm.shl(r, x86::cl);
			m_asm.mov(v.get(), r);
			m_asm.sar(v.get(), x86::cl);
		}
		m_asm.cmp(v.get(), copy.get());
		m_asm.setne(r8(v.get()));
		m_asm.movzx(v.get32(), r8(v.get()));
		m_asm.neg(v.get32());
		m_asm.and_(v.get32(), V | L);
		m_asm.or_(sr, v.get32());

		m_asm.bind(end);
		rcx.reset();
		ccr_dirty(r, ZNUE);
	}
}
