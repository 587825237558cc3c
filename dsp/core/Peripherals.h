#pragma once
// The interface between the DSP core and a peripheral block: one object on the
// X side and one on the Y side of the core. The core attaches itself with
// setDSP, resets the blocks with its own reset, and reads and writes the
// peripheral registers X:/Y:$FFFF80 to $FFFFFF through it (generated code
// calls read, readAsPtr and write for every peripheral access). Every
// operation runs on the thread that steps the DSP.
//
// PeripheralsNop is the block for a side without peripherals: it answers
// every read with 0 and ignores everything else.

#include "dsp/core/Opcodes.h"
#include "dsp/core/Types.h"

namespace dsp56k
{
	class DSP;
	class Disassembler;

	class IPeripherals
	{
	public:
		virtual ~IPeripherals() = default;

		virtual void setDSP(DSP* dsp) = 0;

		// address: a full 24-bit address $FFFF80 to $FFFFFF; gives a 24-bit word.
		// inst: the reading instruction.
		virtual TWord read(TWord address, Instruction inst) = 0;

		// The register word that generated code may load directly, or null when
		// reading the register needs an operation.
		virtual TWord* readAsPtr(TWord address, Instruction inst) = 0;

		virtual void write(TWord address, TWord value) = 0;

		virtual void reset() = 0;

		// Registers the block's register, bit and vector names.
		virtual void setSymbols(Disassembler& disasm) const = 0;

		// Releases every thread blocked on the block's queues.
		virtual void terminate() = 0;
	};

	class PeripheralsNop final : public IPeripherals
	{
	public:
		void setDSP(DSP* dsp) override { m_dsp = dsp; }
		TWord read(TWord, Instruction) override { return 0; }
		TWord* readAsPtr(TWord, Instruction) override { return nullptr; }
		void write(TWord, TWord) override {}
		void reset() override {}
		void setSymbols(Disassembler&) const override {}
		void terminate() override {}

		DSP* getDSP() const { return m_dsp; }

	private:
		DSP* m_dsp = nullptr;
	};
}
