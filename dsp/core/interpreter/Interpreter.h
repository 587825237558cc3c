#pragma once
// The interpreter's shared inline layer: the accumulator representation, the
// shaping of arithmetic source operands, SR masks, and the hot services of the
// core (extension words, address stepping, memory and peripheral access) that
// every handler file needs. Include it from each file of dsp/core/interpreter/
// that defines handlers; the members are declared in DspInterpreterMembers.inc.
//
// Accumulator container: A and B hold the 56-bit value in bits 63..8 with
// bits 7..0 zero, so a container c stands for the value c / 256 and native
// 64-bit arithmetic gives the 56-bit sign, carry and overflow. Everything here
// runs on the thread that steps the core.

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"

#include <cstdint>

// For the per-instruction paths that must not stay calls.
#define DSP_INTERPRETER_INLINE inline __attribute__((always_inline))

namespace dsp56k
{
	// 128-bit intermediates for exact carries and overflows (a GCC/Clang extension).
	__extension__ typedef __int128 Int128;
	__extension__ typedef unsigned __int128 UInt128;

	// The value a register without a defined value reads as.
	inline constexpr TWord BadValue = 0xBADBAD;

	namespace acc
	{
		inline constexpr uint64_t Mask56 = 0x00FFFFFFFFFFFFFFull;

		// The container of a 56-bit value (two's complement in the low 56 bits).
		constexpr int64_t fromValue(uint64_t v56) { return static_cast<int64_t>(v56 << 8); }

		// The 56-bit value of a container, signed and unsigned.
		constexpr int64_t value(int64_t c) { return c >> 8; }
		constexpr uint64_t bits(int64_t c) { return (static_cast<uint64_t>(c) >> 8) & Mask56; }

		// A2 (8 bits), A1 and A0 (24 bits each).
		constexpr TWord a2(int64_t c) { return static_cast<TWord>(static_cast<uint64_t>(c) >> 56); }
		constexpr TWord a1(int64_t c) { return static_cast<TWord>(static_cast<uint64_t>(c) >> 32) & WordMask; }
		constexpr TWord a0(int64_t c) { return static_cast<TWord>(static_cast<uint64_t>(c) >> 8) & WordMask; }

		constexpr int64_t compose(TWord a2v, TWord a1v, TWord a0v)
		{
			return static_cast<int64_t>((uint64_t(a2v & 0xFF) << 56) | (uint64_t(a1v & WordMask) << 32) | (uint64_t(a0v & WordMask) << 8));
		}

		// Bit n of the 56-bit value.
		constexpr uint32_t bit(int64_t c, uint32_t n) { return static_cast<uint32_t>(static_cast<uint64_t>(c) >> (n + 8)) & 1; }

		constexpr int64_t MostNegative = INT64_MIN;  // $80 000000 000000
		constexpr int64_t MostPositive = static_cast<int64_t>(0x7FFFFFFFFFFFFF00ull);

		// Source operands of accumulator arithmetic. A 24-bit register sits at
		// bits 47..24 sign-extended; a 48-bit pair fills bits 47..0 sign-extended.
		// Sixteen-bit arithmetic (SA): bits 23..8 of a 24-bit register at bits
		// 47..32; of a pair, x1 bits 23..8 at 47..32 and x0 bits 23..8 at 31..16.
		constexpr int64_t source24(TWord v, bool sa)
		{
			if (sa)
				return static_cast<int64_t>(static_cast<int16_t>(static_cast<uint16_t>(v >> 8))) * (int64_t(1) << 40);
			return static_cast<int64_t>(static_cast<uint64_t>(v & WordMask) << 40) >> 8;
		}
		constexpr int64_t source48(uint64_t v, bool sa)
		{
			if (sa)
			{
				const TWord hi = static_cast<TWord>(v >> 24) & WordMask;
				const TWord lo = static_cast<TWord>(v) & WordMask;
				return source24(hi, true) + static_cast<int64_t>(uint64_t((lo >> 8) & 0xFFFF) << 24);
			}
			return static_cast<int64_t>((v & 0xFFFFFFFFFFFFull) << 16) >> 8;
		}
	}

	inline constexpr uint32_t reverseBits24(uint32_t v)
	{
		v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
		v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
		v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
		v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
		v = (v >> 16) | (v << 16);
		return v >> 8;
	}

	DSP_INTERPRETER_INLINE TWord DSP::useExtensionWord()
	{
		++m_currentOpLength;
		if (m_block.processingMode != ProcessingMode_FastInterrupt)
			++m_block.regs.pc;
		return m_currentOpExtension;
	}

	DSP_INTERPRETER_INLINE TWord DSP::stepAddress(uint32_t n, int32_t step) const
	{
		const DspRegs& r = m_block.regs;
		const TWord rn = r.r[n];
		const uint32_t mask = r.moduloMask[n];
		const uint32_t mod = r.modulo[n];

		if (mod == 0 && mask == WordMask)
			return (rn + static_cast<TWord>(step)) & WordMask;

		if (mask == 0)
		{
			// Reverse-carry arithmetic; a step of +-1 toggles bit 0 either way.
			const TWord rr = reverseBits24(rn & WordMask);
			const TWord sum = step > 0 ? rr + reverseBits24(static_cast<TWord>(step) & WordMask)
			                           : rr - reverseBits24(static_cast<TWord>(-static_cast<int64_t>(step)) & WordMask);
			return reverseBits24(sum & WordMask);
		}

		const TWord base = rn & ~mask;
		if (mod == 0xFFFFFFFF)
			return (base | (((rn & mask) + static_cast<TWord>(step)) & mask)) & WordMask;

		const TWord upper = base + r.m[n];
		int32_t t = static_cast<int32_t>(rn) + step;
		const int32_t adjust = (static_cast<uint32_t>(step) & mask) ? static_cast<int32_t>(mod) : 0;
		if (t < static_cast<int32_t>(base))
			t += adjust;
		else if (t > static_cast<int32_t>(upper))
			t -= adjust;
		return static_cast<TWord>(t) & WordMask;
	}

	namespace agu
	{
		// Rn stepped by +Nn or -Nn. Bit-reverse adds or subtracts rev(Nn) itself,
		// the other modes step by Nn sign-extended from 24 bits.
		DSP_INTERPRETER_INLINE TWord stepByN(const DspRegs& r, const DSP& dsp, uint32_t n, bool subtract)
		{
			const TWord nn = r.n[n] & WordMask;
			if (r.moduloMask[n] == 0)
			{
				const TWord rr = reverseBits24(r.r[n] & WordMask);
				const TWord sum = subtract ? rr - reverseBits24(nn) : rr + reverseBits24(nn);
				return reverseBits24(sum & WordMask);
			}
			const int32_t s = signExtend(nn, 24);
			return dsp.stepAddress(n, subtract ? -s : s);
		}
	}

	DSP_INTERPRETER_INLINE TWord DSP::effectiveAddress(uint32_t mmm, uint32_t rrr)
	{
		DspRegs& r = m_block.regs;
		TWord& rn = r.r[rrr];
		switch (mmm)
		{
		case 0: { const TWord a = rn; rn = agu::stepByN(r, *this, rrr, true); return a; }
		case 1: { const TWord a = rn; rn = agu::stepByN(r, *this, rrr, false); return a; }
		case 2: { const TWord a = rn; rn = stepAddress(rrr, -1); return a; }
		case 3: { const TWord a = rn; rn = stepAddress(rrr, 1); return a; }
		case 4: return rn;
		case 5: return agu::stepByN(r, *this, rrr, false);
		case 6:
			if (rrr == 0 || rrr == 4)
				return useExtensionWord();
			return BadValue;
		default: rn = stepAddress(rrr, -1); return rn;
		}
	}

	DSP_INTERPRETER_INLINE TWord DSP::xyEffectiveAddress(uint32_t mm, uint32_t n)
	{
		DspRegs& r = m_block.regs;
		TWord& rn = r.r[n];
		const TWord a = rn;
		switch (mm)
		{
		case 0: break;
		case 1: rn = agu::stepByN(r, *this, n, false); break;
		case 2: rn = stepAddress(n, -1); break;
		default: rn = stepAddress(n, 1); break;
		}
		return a;
	}

	DSP_INTERPRETER_INLINE TWord DSP::memRead(EMemArea area, TWord address) const
	{
		const EMemArea a = m_memory.mapBridgedArea(area, address);
		if (address < m_memory.size(a))
			return m_memory.getMemAreaPtr(a)[address];
		return m_memory.get(area, address);  // logs the out-of-range read, gives 0
	}

	DSP_INTERPRETER_INLINE void DSP::memWriteXY(EMemArea area, TWord address, TWord value)
	{
		const EMemArea a = m_memory.mapBridgedArea(area, address);
		if (address < m_memory.size(a))
			m_memory.getMemAreaPtr(a)[address] = value & WordMask;
	}

	namespace periph
	{
		DSP_INTERPRETER_INLINE bool isPeripheralAddress(TWord address, TWord sr)
		{
			// With 16-bit addressing only the low 16 bits count: an
			// address such as $010000 is plain memory, so the block never sees an
			// address outside $FFFF80..$FFFFFF (its register file has 128 words).
			if (sr & SR_SC_MASK)
				return (address & 0xFFFF) > 0xFF7Fu;
			return (address & WordMask) > 0xFFFF7Fu;
		}
	}

	DSP_INTERPRETER_INLINE TWord DSP::readMemOrPeriph(EMemArea area, TWord address, Instruction inst)
	{
		if (periph::isPeripheralAddress(address, m_block.regs.sr))
			return m_periph[area == MemArea_Y ? 1 : 0]->read(address | 0xFF0000, inst) & WordMask;
		return memRead(area, address);
	}

	DSP_INTERPRETER_INLINE void DSP::writeMemOrPeriph(EMemArea area, TWord address, TWord value)
	{
		if (periph::isPeripheralAddress(address, m_block.regs.sr))
			m_periph[area == MemArea_Y ? 1 : 0]->write(address | 0xFF0000, value & WordMask);
		else
			memWriteXY(area, address, value);
	}

	// The S1,S2 pairs of QQQQ; the eight QQQ pairs are its first eight.
	DSP_INTERPRETER_INLINE void DSP::readQQQQ(uint32_t qqqq, TWord& s1, TWord& s2) const
	{
		const DspRegs& r = m_block.regs;
		const TWord regs[4] = {static_cast<TWord>(r.x) & WordMask, static_cast<TWord>(r.x >> 24) & WordMask,
		                       static_cast<TWord>(r.y) & WordMask, static_cast<TWord>(r.y >> 24) & WordMask};
		// Indices into x0, x1, y0, y1.
		static constexpr uint8_t pairs[16][2] = {
			{0, 0}, {2, 2}, {1, 0}, {3, 2}, {0, 3}, {2, 0}, {1, 2}, {3, 1},
			{1, 1}, {3, 3}, {0, 1}, {2, 3}, {3, 0}, {0, 2}, {2, 1}, {1, 3},
		};
		s1 = regs[pairs[qqqq & 15][0]];
		s2 = regs[pairs[qqqq & 15][1]];
	}

	DSP_INTERPRETER_INLINE void DSP::readQQQ(uint32_t qqq, TWord& s1, TWord& s2) const
	{
		readQQQQ(qqq & 7, s1, s2);
	}

	inline TWord DSP::readAccumulatorLimited(bool b)
	{
		DspRegs& r = m_block.regs;
		int64_t v = b ? r.b : r.a;

		if (r.sr & (1u << SR_S1))
		{
			if ((v < 0) != (((v >> 62) & 1) != 0))
				v = v >= 0 ? INT64_MAX : INT64_MIN;
			else
				v = static_cast<int64_t>(static_cast<uint64_t>(v) << 1);
		}
		else if (r.sr & (1u << SR_S0))
		{
			v >>= 1;
		}

		constexpr int64_t limit = int64_t(1) << 55;
		const bool inRange = v >= -limit && v < limit;
		if (inRange)
		{
			if ((r.sr & SR_SA_MASK))
				return static_cast<TWord>(static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(v >> 40)))) & WordMask;
			return static_cast<TWord>(v >> 32) & WordMask;
		}

		setCCR(CCR_L, CCR_L);
		if ((r.sr & SR_SA_MASK))
			return v >= 0 ? 0x007FFF : 0xFF8000;
		return v >= 0 ? 0x7FFFFF : 0x800000;
	}
}
