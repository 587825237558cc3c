// Interpreter handlers: the bit-field instructions EXTRACT, EXTRACTU, INSERT
// (register and #CO control forms) and MERGE, including their sixteen-bit
// arithmetic forms, which work on a 40-bit view of the accumulator.

#include "dsp/core/interpreter/HandlerSupport.h"

namespace dsp56k
{
	using namespace interp;

	namespace
	{
		constexpr uint64_t Mask56 = 0x00ffffffffffffffull;

		// A shift by 64 would be undefined in C++, hence the guard. Width 0 gives an empty mask.
		uint64_t fieldMask(uint32_t width)
		{
			return width >= 64 ? ~0ull : (1ull << width) - 1;
		}

		// Copies the field's top bit into all bits above it: 0b110 with width 3 becomes -2. Width
		// 0 has no sign bit and is returned as it came.
		uint64_t signExtendField(uint64_t v, uint32_t width)
		{
			if (width == 0 || width >= 64)
				return v;
			const uint64_t sign = 1ull << (width - 1);
			return (v & sign) ? (v | ~fieldMask(width)) : (v & fieldMask(width));
		}

		// The 40-bit view of sixteen-bit arithmetic: accumulator bits 55..48,
		// 47..32 and 23..8.
		uint64_t view40(int64_t container)
		{
			const uint64_t v = acc::bits(container);
			return (((v >> 32) & 0xffffff) << 16) | ((v >> 8) & 0xffff);
		}

		// Back from the view; the accumulator bits outside it become 0.
		int64_t fromView40(uint64_t view)
		{
			const uint64_t high = (view >> 16) & 0xffffff;  // accumulator bits 55..32
			const uint64_t low = view & 0xffff;             // accumulator bits 23..8
			return acc::fromValue((high << 32) | (low << 8));
		}

		struct FieldControl
		{
			uint32_t width;
			uint32_t offset;
		};

		// The field positions depend on the mode and on where the control word comes from.
		// Normally width is bits 17..12 and offset bits 5..0, so 0x008018 means width 8 at offset
		// 24, the low byte of A1 or B1. In sixteen-bit mode a register carries the control word 8
		// bits higher than the extension word does.
		FieldControl decodeControl(const DSP& dsp, TWord control, bool fromRegister)
		{
			if (!srBit(dsp, SR_SA))
				return {(control >> 12) & 0x3f, control & 0x3f};
			if (fromRegister)
				return {(control >> 16) & 0x3f, (control >> 8) & 0x3f};
			return {(control >> 8) & 0x3f, control & 0x3f};
		}

		// Shared by extract and insert: C and V are cleared, Z is written at once, and N, U and E
		// are deferred on the result.
		void setFieldFlags(DSP& dsp, int64_t result)
		{
			setCcr(dsp, SR_C, false);
			setCcr(dsp, SR_V, false);
			setCcr(dsp, SR_Z, result == 0);
			deferNUE(dsp, result);
		}

		void extract(DSP& dsp, TWord op, TWord control, bool fromRegister, bool signExtend)
		{
			const FieldControl f = decodeControl(dsp, control, fromRegister);
			// The source is copied by value, so source and destination may be the same
			// accumulator.
			const int64_t source = accumulator(dsp, (op >> 4) & 1);
			int64_t result;

			if (!srBit(dsp, SR_SA))
			{
				uint64_t field = 0;
				if (f.width != 0)
				{
					field = (acc::bits(source) >> f.offset) & fieldMask(f.width);
					if (signExtend)
						field = signExtendField(field, f.width);
				}
				// Sign extension fills all 64 bits; the mask cuts the field back to the
				// accumulator's 56.
				result = acc::fromValue(field & Mask56);
			}
			else
			{
				uint64_t field = 0;
				// An offset at or beyond the 40-bit view, like width 0, gives a zero result.
				if (f.width != 0 && f.offset < 40)
				{
					field = (view40(source) >> f.offset) & fieldMask(f.width);
					if (signExtend)
						field = signExtendField(field, f.width);
					// For widths above 40 only the low 32 view bits survive, so accumulator bits
					// 55..48 become 0.
					if (f.width > 40)
						field &= 0xffffffffull;
				}
				result = fromView40(field);
			}

			accumulator(dsp, op & 1) = result;
			setFieldFlags(dsp, result);
		}

		void insert(DSP& dsp, TWord op, TWord control, bool fromRegister)
		{
			const FieldControl f = decodeControl(dsp, control, fromRegister);
			const TWord source = readSSS(dsp.regs(), (op >> 4) & 7, true);
			int64_t& dst = accumulator(dsp, op & 1);

			if (!srBit(dsp, SR_SA))
			{
				// Bits of the field that would land above bit 55 are cut off. Width 0 gives an
				// empty mask: the accumulator keeps its value, but the flags are still set from
				// it.
				const uint64_t mask = f.width ? (fieldMask(f.width) << f.offset) & Mask56 : 0;
				const uint64_t inserted = ((static_cast<uint64_t>(source) & fieldMask(f.width)) << f.offset) & mask;
				dst = acc::fromValue((acc::bits(dst) & ~mask) | inserted);
			}
			else
			{
				uint64_t view = view40(dst);
				// Only the low five width bits count here, and a set bit 4 means a full 16 bits:
				// width 20 inserts 16, width 32 inserts nothing.
				const uint32_t w32 = f.width & 0x1f;
				if (f.offset > 15 && w32 != 0)
				{
					const uint32_t bits = (w32 & 0x10) ? 16 : (w32 & 0xf);
					// Offsets count from 16, so offset 16 is view bit 0, accumulator bit 8.
					// Smaller offsets insert nothing.
					const uint32_t at = f.offset - 16;
					const uint64_t mask = (fieldMask(bits) << at) & fieldMask(40);
					const uint64_t data = static_cast<uint64_t>((source >> 8) & 0xffff) & fieldMask(bits);
					view = (view & ~mask) | ((data << at) & mask);
				}
				// This also runs when nothing was inserted, so the accumulator bits outside the
				// view are cleared in either case.
				dst = fromView40(view & fieldMask(40));
			}

			setFieldFlags(dsp, dst);
		}

		TWord controlRegister(const DSP& dsp, TWord op)
		{
			return readSSS(dsp.regs(), (op >> 1) & 7);
		}
	}

	void DSP::op_Extract_S1S2(DSP& dsp, TWord op) { extract(dsp, op, controlRegister(dsp, op), true, true); }
	void DSP::op_Extractu_S1S2(DSP& dsp, TWord op) { extract(dsp, op, controlRegister(dsp, op), true, false); }
	void DSP::op_Extract_CoS2(DSP& dsp, TWord op) { extract(dsp, op, dsp.useExtensionWord(), false, true); }
	void DSP::op_Extractu_CoS2(DSP& dsp, TWord op) { extract(dsp, op, dsp.useExtensionWord(), false, false); }
	void DSP::op_Insert_S1S2(DSP& dsp, TWord op) { insert(dsp, op, controlRegister(dsp, op), true); }
	void DSP::op_Insert_CoS2(DSP& dsp, TWord op) { insert(dsp, op, dsp.useExtensionWord(), false); }

	void DSP::op_Merge(DSP& dsp, TWord op)
	{
		// N is written directly below while U and E are left alone, so flags pending from an
		// earlier result have to be settled first.
		dsp.updatePendingCCR();

		const TWord s = readSSS(dsp.regs(), (op >> 1) & 7);
		int64_t& dst = accumulator(dsp, op & 1);
		const uint64_t v = acc::bits(dst);
		const TWord d1 = static_cast<TWord>((v >> 24) & 0xffffff);
		uint64_t result;
		TWord merged;

		if (!srBit(dsp, SR_SA))
		{
			// The low 12 bits of S go above the low 12 bits of D1: S = 0x000ABC and D1 = 0x123456
			// give 0xABC456.
			merged = ((s & 0xfff) << 12) | (d1 & 0xfff);
			result = (v & ~(0xffffffull << 24)) | (static_cast<uint64_t>(merged) << 24);
		}
		else
		{
			// S bits 15..8 above D1 bits 15..8, at accumulator bits 47..32.
			const TWord word16 = (((s >> 8) & 0xff) << 8) | ((d1 >> 8) & 0xff);
			merged = word16 << 8;
			// Besides the middle word, accumulator bits 7..0 are cleared; the extension and bits
			// 23..8 stay.
			result = (v & ~(0xffffffull << 24) & ~0xffull) | (static_cast<uint64_t>(merged) << 24);
		}

		dst = acc::fromValue(result);
		setCcr(dsp, SR_N, (result >> 47) & 1);
		// Z looks at the merged word alone, not at the whole accumulator. C is left unchanged.
		setCcr(dsp, SR_Z, merged == 0);
		setCcr(dsp, SR_V, false);
	}
}
