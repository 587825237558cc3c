// The parallel data moves that the dispatch table specialises on their fields:
// X:ea and Y:ea moves (direction and address mode fixed), X:aa and Y:aa moves
// (direction fixed) and the X:Y: double moves (both directions and both
// registers fixed). They run alone or as the move half of DSP::op_Parallel.

#include "dsp/core/interpreter/Interpreter.h"
#include "dsp/core/interpreter/VariantHandlers.h"

#include <utility>

namespace dsp56k
{
	namespace
	{
		// The 5-bit register code of the X:ea / Y:ea / X:aa / Y:aa forms: opcode
		// bits 21..20 above bits 18..16.
		uint32_t moveRegisterCode(TWord op) { return (((op >> 20) & 3) << 3) | ((op >> 16) & 7); }

		template <uint32_t W, uint32_t MMM>
		void moveEa(DSP& dsp, TWord op, EMemArea area, Instruction inst)
		{
			const uint32_t rrr = (op >> 8) & 7;
			const uint32_t code = moveRegisterCode(op);

			if constexpr (MMM == 6)
			{
				const TWord word = dsp.useExtensionWord();
				if constexpr (W == 1)
				{
					dsp.writeRegister5(code, rrr == 4 ? word : dsp.readMemOrPeriph(area, word, inst));
				}
				else
				{
					dsp.writeMemOrPeriph(area, word, dsp.readRegister5(code));
				}
			}
			else
			{
				const TWord ea = dsp.effectiveAddress(MMM, rrr);
				if constexpr (W == 1)
					dsp.writeRegister5(code, dsp.readMemOrPeriph(area, ea, inst));
				else
					dsp.writeMemOrPeriph(area, ea, dsp.readRegister5(code));
			}
		}

		template <uint32_t W>
		void moveAa(DSP& dsp, TWord op, EMemArea area)
		{
			const TWord address = (op >> 8) & 0x3F;
			const uint32_t code = moveRegisterCode(op);
			if constexpr (W == 1)
				dsp.writeRegister5(code, dsp.memRead(area, address));
			else
				dsp.memWriteXY(area, address, dsp.readRegister5(code));
		}
	}

	// ---- X:ea, Y:ea, X:aa, Y:aa ------------------------------------------------

	template <uint32_t W, uint32_t MMM>
	void DSP::op_Movex_ea_WMMM(DSP& dsp, TWord op)
	{
		moveEa<W, MMM>(dsp, op, MemArea_X, Movex_ea);
	}

	template <uint32_t W, uint32_t MMM>
	void DSP::op_Movey_ea_WMMM(DSP& dsp, TWord op)
	{
		moveEa<W, MMM>(dsp, op, MemArea_Y, Movey_ea);
	}

	template <uint32_t W>
	void DSP::op_Movex_aa_W(DSP& dsp, TWord op)
	{
		moveAa<W>(dsp, op, MemArea_X);
	}

	template <uint32_t W>
	void DSP::op_Movey_aa_W(DSP& dsp, TWord op)
	{
		moveAa<W>(dsp, op, MemArea_Y);
	}

	// ---- X:Y: ------------------------------------------------------------------

	namespace
	{
		// X side: X0, X1, A, B; Y side: Y0, Y1, A, B. Data registers as a move
		// reads and writes them (SA shifts), accumulators through the limiter.
		template <bool YSide, uint32_t Code>
		TWord readXYRegister(DSP& dsp)
		{
			DspRegs& r = dsp.regs();
			if constexpr (Code >= 2)
			{
				return dsp.readAccumulatorLimited(Code == 3);
			}
			else
			{
				const uint64_t pair = YSide ? r.y : r.x;
				const TWord v = static_cast<TWord>(Code ? pair >> 24 : pair) & WordMask;
				return (r.sr & SR_SA_MASK) ? v >> 8 : v;
			}
		}

		template <bool YSide, uint32_t Code>
		void writeXYRegister(DSP& dsp, TWord value)
		{
			DspRegs& r = dsp.regs();
			if constexpr (Code >= 2)
			{
				dsp.writeAccumulatorFromMove(Code == 3, value);
			}
			else
			{
				uint64_t& pair = YSide ? r.y : r.x;
				TWord v = value & WordMask;
				if (r.sr & SR_SA_MASK)
					v = Code ? (value << 8) & WordMask : (value & 0xFFFF) << 8;
				if constexpr (Code == 1)
					pair = (pair & 0xFFFFFFull) | (uint64_t(v) << 24);
				else
					pair = (pair & 0xFFFFFF000000ull) | v;
			}
		}
	}

	template <uint32_t W, uint32_t w, uint32_t ee, uint32_t ff>
	void DSP::op_Movexy_Wwef(DSP& dsp, TWord op)
	{
		const uint32_t xReg = (op >> 8) & 7;
		const uint32_t yReg = ((op >> 13) & 3) | ((op & (1u << 10)) ? 0 : 4);

		const TWord xAddress = dsp.xyEffectiveAddress((op >> 11) & 3, xReg);
		const TWord yAddress = dsp.xyEffectiveAddress((op >> 20) & 3, yReg);

		// Every store to memory before any load from it, X before Y.
		if constexpr (W == 0)
			dsp.memWriteXY(MemArea_X, xAddress, readXYRegister<false, ee>(dsp));
		if constexpr (w == 0)
			dsp.memWriteXY(MemArea_Y, yAddress, readXYRegister<true, ff>(dsp));
		if constexpr (W == 1)
			writeXYRegister<false, ee>(dsp, dsp.memRead(MemArea_X, xAddress));
		if constexpr (w == 1)
			writeXYRegister<true, ff>(dsp, dsp.memRead(MemArea_Y, yAddress));
	}

	// ---- Variant lists ---------------------------------------------------------

	namespace
	{
		template <std::size_t... I>
		std::vector<TInterpreterFunc> movexyList(std::index_sequence<I...>)
		{
			return {&DSP::op_Movexy_Wwef<I & 1, (I >> 1) & 1, (I >> 2) & 3, (I >> 4) & 3>...};
		}

		template <std::size_t... I>
		std::vector<TInterpreterFunc> movexEaList(std::index_sequence<I...>)
		{
			return {&DSP::op_Movex_ea_WMMM<I & 1, (I >> 1) & 7>...};
		}

		template <std::size_t... I>
		std::vector<TInterpreterFunc> moveyEaList(std::index_sequence<I...>)
		{
			return {&DSP::op_Movey_ea_WMMM<I & 1, (I >> 1) & 7>...};
		}
	}

	std::vector<TInterpreterFunc> variants::movexyHandlers() { return movexyList(std::make_index_sequence<64>{}); }
	std::vector<TInterpreterFunc> variants::movexEaHandlers() { return movexEaList(std::make_index_sequence<16>{}); }
	std::vector<TInterpreterFunc> variants::moveyEaHandlers() { return moveyEaList(std::make_index_sequence<16>{}); }
	std::vector<TInterpreterFunc> variants::movexAaHandlers() { return {&DSP::op_Movex_aa_W<0>, &DSP::op_Movex_aa_W<1>}; }
	std::vector<TInterpreterFunc> variants::moveyAaHandlers() { return {&DSP::op_Movey_aa_W<0>, &DSP::op_Movey_aa_W<1>}; }
}
