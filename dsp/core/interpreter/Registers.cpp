// Register access by encoding code for the interpreter's handlers: the 6-bit
// and 5-bit register codes, the R-class sources, the multiplier operand pairs,
// the short immediate, the L: register pairs, the system stack through
// SSH/SSL, and the register snapshot of the state dump. Sixteen-bit
// arithmetic (SR.SA) and the data-bus limiter apply as each code's rule says.

#include "dsp/core/interpreter/HandlerSupport.h"

namespace dsp56k
{
	using interp::sixteenBit;

	namespace
	{
		// Turns register codes into reads and writes of the packed register state. The 6-bit
		// accessors hold the main table; the 5-bit ones filter their codes and delegate to it,
		// while the short immediate and the L: pairs have rules of their own. X and Y are 48-bit
		// pairs, and A and B are containers with the extension byte on top. Some accesses change
		// more than their target: whole A or B reads pass the limiter, and SSH moves the stack
		// pointer.
		TWord half(uint64_t pair, bool high) { return static_cast<TWord>(high ? pair >> 24 : pair) & WordMask; }

		void setHalf(uint64_t& pair, bool high, TWord v)
		{
			// Without the mask, bits above 23 of a low-half write would spill into the high half.
			v &= WordMask;
			pair = high ? (pair & 0xFFFFFFull) | (uint64_t(v) << 24) : (pair & 0xFFFFFF000000ull) | v;
		}

		// X0, X1, Y0, Y1 as a move reads them.
		TWord readDataRegister(const DspRegs& r, uint32_t index)
		{
			// Index bit 1 picks the pair and bit 0 the half, so 0 to 3 are x0, x1, y0, y1. In
			// sixteen-bit mode the word lives in the upper 16 bits, and $123400 reads as $001234.
			const uint64_t pair = index & 2 ? r.y : r.x;
			const TWord v = half(pair, index & 1);
			return sixteenBit(r) ? v >> 8 : v;
		}

		void writeDataRegister(DspRegs& r, uint32_t index, TWord value)
		{
			uint64_t& pair = index & 2 ? r.y : r.x;
			const bool high = index & 1;
			TWord v = value;
			// The inverse of the read: $001234 is stored as $123400. Both arms give the same 24
			// bits once setHalf has masked them.
			if (sixteenBit(r))
				v = high ? value << 8 : (value & 0xFFFF) << 8;
			setHalf(pair, high, v);
		}
	}

	void DSP::writeAccumulatorFromMove(bool b, TWord value)
	{
		// A whole-accumulator write fills the extension byte with the sign and clears everything
		// below the moved word. $800000 gives $FF:800000:000000, and in sixteen-bit mode $8000
		// gives the same container.
		int64_t& d = b ? m_block.regs.b : m_block.regs.a;
		if (sixteenBit(m_block.regs))
			d = static_cast<int64_t>(static_cast<int16_t>(static_cast<uint16_t>(value))) * (int64_t(1) << 40);
		else
			d = static_cast<int64_t>(uint64_t(value & WordMask) << 40) >> 8;
	}

	TWord DSP::readRegister6(uint32_t code)
	{
		DspRegs& r = m_block.regs;
		// Codes 0 to 3 are a second name for the data registers on reads only; writeRegister6
		// ignores them.
		switch (code)
		{
		case 0x00: case 0x01: case 0x02: case 0x03:
			return readDataRegister(r, code);
		case 0x04: case 0x05: case 0x06: case 0x07:
			return readDataRegister(r, code - 4);
		case 0x08: return sixteenBit(r) ? acc::a0(r.a) >> 8 : acc::a0(r.a);
		case 0x09: return sixteenBit(r) ? acc::a0(r.b) >> 8 : acc::a0(r.b);
		// The extension byte is sign-extended to a full word, so $80 reads as $FFFF80.
		case 0x0A: return static_cast<TWord>(static_cast<int32_t>(static_cast<int8_t>(acc::a2(r.a)))) & WordMask;
		case 0x0B: return static_cast<TWord>(static_cast<int32_t>(static_cast<int8_t>(acc::a2(r.b)))) & WordMask;
		case 0x0C: return sixteenBit(r) ? acc::a1(r.a) >> 8 : acc::a1(r.a);
		case 0x0D: return sixteenBit(r) ? acc::a1(r.b) >> 8 : acc::a1(r.b);
		// The limiter can replace the value read here, whereas codes $08 to $0D return the stored
		// parts as they are.
		case 0x0E: return readAccumulatorLimited(false);
		case 0x0F: return readAccumulatorLimited(true);
		case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
			return r.r[code - 0x10];
		case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
			return r.n[code - 0x18];
		case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
			return r.m[code - 0x20];
		case 0x2A: return r.ep;
		case 0x30: return r.vba;
		case 0x31: return r.sc;
		case 0x38: return r.sz;
		case 0x39: return getSR();
		case 0x3A: return r.omr;
		case 0x3B: return r.sp;
		// Reading SSH removes the entry, so a caller must read it once only. To get both halves of
		// an entry, read SSL first, since it leaves SP alone.
		case 0x3C: return popSSH();
		case 0x3D: return static_cast<TWord>(r.ss[r.sp & 15]) & WordMask;
		case 0x3E: return r.la;
		case 0x3F: return r.lc;
		// Codes without a register read as BadValue, and writes to them are dropped.
		default: return BadValue;
		}
	}

	void DSP::writeRegister6(uint32_t code, TWord value)
	{
		DspRegs& r = m_block.regs;
		const bool sa = sixteenBit(r);
		switch (code)
		{
		case 0x04: case 0x05: case 0x06: case 0x07:
			writeDataRegister(r, code - 4, value);
			return;
		// Writes to a single part, codes $08 to $0D, leave the other two parts untouched; only $0E
		// and $0F extend the sign and clear the low part.
		case 0x08: case 0x09:
		{
			int64_t& d = code & 1 ? r.b : r.a;
			d = acc::compose(acc::a2(d), acc::a1(d), sa ? value << 8 : value);
			return;
		}
		case 0x0A: case 0x0B:
		{
			int64_t& d = code & 1 ? r.b : r.a;
			d = acc::compose(value, acc::a1(d), acc::a0(d));
			return;
		}
		case 0x0C: case 0x0D:
		{
			int64_t& d = code & 1 ? r.b : r.a;
			d = acc::compose(acc::a2(d), sa ? value << 8 : value, acc::a0(d));
			return;
		}
		case 0x0E: writeAccumulatorFromMove(false, value); return;
		case 0x0F: writeAccumulatorFromMove(true, value); return;
		case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
			r.r[code - 0x10] = value & WordMask;
			return;
		case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
			r.n[code - 0x18] = value & WordMask;
			return;
		case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
			set_m(code - 0x20, value & WordMask);
			return;
		case 0x2A: r.ep = value & WordMask; return;
		case 0x30: r.vba = value & WordMask; return;
		case 0x31: r.sc = static_cast<uint8_t>(value & 0x1F); return;
		case 0x38: r.sz = value & WordMask; return;
		case 0x39: setSR(value); return;
		case 0x3A: r.omr = value & WordMask; return;
		case 0x3B: r.sp = value & WordMask; return;
		// Writing SSH advances SP first, so a full entry is built by writing SSH and then SSL,
		// which fills the low half of the entry SP now points to.
		case 0x3C: pushSSH(value); return;
		case 0x3D:
		{
			uint64_t& e = r.ss[r.sp & 15];
			e = (e & 0xFFFFFF000000ull) | (value & WordMask);
			return;
		}
		case 0x3E: r.la = value & WordMask; return;
		case 0x3F: r.lc = value & WordMask; return;
		default: return;
		}
	}

	TWord DSP::readRegister5(uint32_t code)
	{
		// The filter matters for reads, because the 6-bit table would answer codes 0 to 3 with
		// data registers.
		return code < 4 ? BadValue : readRegister6(code);
	}

	void DSP::writeRegister5(uint32_t code, TWord value)
	{
		if (code >= 4)
			writeRegister6(code, value);
	}

	TWord DSP::readXSource(uint32_t code)
	{
		switch (code)
		{
		case 0: return readDataRegister(m_block.regs, 0);
		case 1: return readDataRegister(m_block.regs, 1);
		case 2: return readAccumulatorLimited(false);
		case 3: return readAccumulatorLimited(true);
		default: return BadValue;
		}
	}

	TWord DSP::readYSource(uint32_t code)
	{
		switch (code)
		{
		// Same code layout as the X side, but the data registers are taken from indices 2 and 3,
		// y0 and y1.
		case 0: return readDataRegister(m_block.regs, 2);
		case 1: return readDataRegister(m_block.regs, 3);
		case 2: return readAccumulatorLimited(false);
		case 3: return readAccumulatorLimited(true);
		default: return BadValue;
		}
	}

	void DSP::writeShortImmediate(uint32_t code, TWord value)
	{
		DspRegs& r = m_block.regs;
		const TWord i = value & 0xFF;
		switch (code)
		{
		case 0x04: case 0x05: case 0x06: case 0x07:
			// Data registers take the byte at the top, as a fraction: $FF becomes $FF0000. The
			// sixteen-bit position is the same, so the mode is not tested.
			setHalf(code & 2 ? r.y : r.x, code & 1, i << 16);
			return;
		case 0x08: case 0x09:
		{
			// Parts of an accumulator take the byte as an unsigned integer at the low end of the
			// word, shifted up by 8 in sixteen-bit mode.
			int64_t& d = code & 1 ? r.b : r.a;
			d = acc::compose(acc::a2(d), acc::a1(d), sixteenBit(r) ? i << 8 : i);
			return;
		}
		case 0x0A: case 0x0B:
		{
			int64_t& d = code & 1 ? r.b : r.a;
			d = acc::compose(i, acc::a1(d), acc::a0(d));
			return;
		}
		case 0x0C: case 0x0D:
		{
			int64_t& d = code & 1 ? r.b : r.a;
			d = acc::compose(acc::a2(d), sixteenBit(r) ? i << 8 : i, acc::a0(d));
			return;
		}
		// As a signed fraction, $80 gives $FF:800000:000000 and $40 gives $00:400000:000000.
		case 0x0E: case 0x0F:
			(code & 1 ? r.b : r.a) = static_cast<int64_t>(static_cast<int8_t>(i)) * (int64_t(1) << 48);
			return;
		case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
			r.r[code - 0x10] = i;
			return;
		case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
			r.n[code - 0x18] = i;
			return;
		default:
			return;
		}
	}

	namespace
	{
		// The 48-bit limited read of A or B (the L: moves of A and B).
		void readLimited48(DSP& dsp, int64_t c, TWord& h, TWord& l)
		{
			const DspRegs& r = dsp.regs();
			const bool s1 = r.sr & (1u << SR_S1);
			const bool s0 = r.sr & (1u << SR_S0);

			if (!sixteenBit(r))
			{
				// Scaling is applied before the range test. A 56-bit value has room to double in
				// 64 bits, so no overflow check is needed on this path.
				int64_t v = acc::value(c);
				if (s1)
					v *= 2;
				else if (s0)
					v >>= 1;
				constexpr int64_t limit = int64_t(1) << 47;
				if (v >= limit || v < -limit)
				{
					// Clips the 48 bits as one number: $01:000000:000000 becomes $7FFFFF and
					// $FFFFFF, and the L flag is set.
					v = v >= 0 ? limit - 1 : -limit;
					dsp.setCCR(CCR_L, CCR_L);
				}
				h = static_cast<TWord>(v >> 24) & WordMask;
				l = static_cast<TWord>(v) & WordMask;
				return;
			}

			int64_t v = c;
			if (s1)
			{
				// The container uses all 64 bits, so doubling can overflow when bits 63 and 62
				// differ. Saturating to the extreme of the same sign keeps the value out of range,
				// and the test below still clips it.
				if ((v < 0) != (((v >> 62) & 1) != 0))
					v = v >= 0 ? INT64_MAX : INT64_MIN;
				else
					v = static_cast<int64_t>(static_cast<uint64_t>(v) << 1);
			}
			else if (s0)
			{
				v >>= 1;
			}
			constexpr int64_t limit = int64_t(1) << 55;
			if (v >= limit)
			{
				// The largest positive pair in sixteen-bit form: both halves are 16 bits wide and
				// right-aligned.
				h = 0x007FFF;
				l = 0x00FFFF;
				dsp.setCCR(CCR_L, CCR_L);
			}
			else if (v < -limit)
			{
				// The most negative pair. The high half is sign-extended to 24 bits and the low
				// half is not, as in the unclipped case.
				h = 0xFF8000;
				l = 0;
				dsp.setCCR(CCR_L, CCR_L);
			}
			else
			{
				h = static_cast<TWord>(static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(v >> 40)))) & WordMask;
				l = static_cast<TWord>(v >> 24) & 0xFFFF;
			}
		}
	}

	void DSP::readLPair(uint32_t lll, TWord& high, TWord& low)
	{
		DspRegs& r = m_block.regs;
		const bool sa = sixteenBit(r);
		// Codes 0 and 1 read the stored parts of A and B without limiting, 2 and 3 the X and Y
		// pairs, 4 and 5 a whole accumulator through the 48-bit limiter, and 6 and 7 both
		// accumulators as separate words.
		switch (lll & 7)
		{
		case 0: case 1:
		{
			const int64_t d = lll & 1 ? r.b : r.a;
			high = sa ? acc::a1(d) >> 8 : acc::a1(d);
			low = sa ? acc::a0(d) >> 8 : acc::a0(d);
			return;
		}
		case 2: case 3:
		{
			const uint64_t pair = lll & 1 ? r.y : r.x;
			high = sa ? half(pair, true) >> 8 : half(pair, true);
			low = sa ? half(pair, false) >> 8 : half(pair, false);
			return;
		}
		case 4: case 5:
			readLimited48(*this, lll & 1 ? r.b : r.a, high, low);
			return;
		case 6:
			// Two independent 24-bit reads, so A can be clipped while B is not.
			high = readAccumulatorLimited(false);
			low = readAccumulatorLimited(true);
			return;
		default:
			high = readAccumulatorLimited(true);
			low = readAccumulatorLimited(false);
			return;
		}
	}

	void DSP::writeLPair(uint32_t lll, TWord high, TWord low)
	{
		DspRegs& r = m_block.regs;
		const bool sa = sixteenBit(r);
		switch (lll & 7)
		{
		case 0: case 1:
		{
			int64_t& d = lll & 1 ? r.b : r.a;
			// The extension byte is kept, so the sign of the accumulator does not follow the
			// loaded high word; codes 4 and 5 replace it.
			d = acc::compose(acc::a2(d), sa ? high << 8 : high, sa ? low << 8 : low);
			return;
		}
		case 2: case 3:
		{
			const uint32_t first = lll & 1 ? 2 : 0;
			writeDataRegister(r, first + 1, high);
			writeDataRegister(r, first, low);
			return;
		}
		case 4: case 5:
		{
			int64_t& d = lll & 1 ? r.b : r.a;
			// The 48 bits are moved to the top and shifted back arithmetically, which extends the
			// sign: high $800000 with low $000001 gives $FF:800000:000001.
			if (sa)
				d = static_cast<int64_t>(static_cast<int16_t>(static_cast<uint16_t>(high))) * (int64_t(1) << 40) +
				    static_cast<int64_t>(uint64_t(low & 0xFFFF) << 24);
			else
				d = static_cast<int64_t>(((uint64_t(high & WordMask) << 24) | (low & WordMask)) << 16) >> 8;
			return;
		}
		case 6:
			// Each word fills an accumulator of its own, with sign extension and a cleared low
			// part.
			writeAccumulatorFromMove(false, high);
			writeAccumulatorFromMove(true, low);
			return;
		default:
			writeAccumulatorFromMove(true, high);
			writeAccumulatorFromMove(false, low);
			return;
		}
	}

	void DSP::pushSSH(TWord value)
	{
		DspRegs& r = m_block.regs;
		// SP points at the newest entry, so it moves before the write. The index uses its low four
		// bits: the push after SP = 15 lands in slot 0. The low half of the slot keeps its old
		// contents until SSL is written.
		r.sp = (r.sp + 1) & WordMask;
		++r.sc;
		uint64_t& e = r.ss[r.sp & 15];
		e = (uint64_t(value & WordMask) << 24) | (e & 0xFFFFFF);
	}

	TWord DSP::popSSH()
	{
		DspRegs& r = m_block.regs;
		// The entry is read before SP steps back, mirroring pushSSH, and its contents stay in the
		// slot.
		const TWord v = static_cast<TWord>(r.ss[r.sp & 15] >> 24) & WordMask;
		r.sp = (r.sp - 1) & WordMask;
		--r.sc;
		return v;
	}
}
