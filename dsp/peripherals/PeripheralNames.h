#pragma once
// The names of the DSP56362's peripheral registers, register bits and
// interrupt vectors, as the disassembler shows them in listings and dumps.
// Each unit's table is plain data (area, address, bit mask, name); the units'
// setSymbols operations and the peripheral block feed them to the core's
// disassembler when the core is built. The registration order matters: a
// register or vector name registered first wins, a bit name registered last
// wins, so the block's table lists the units in the order it registers them.
//
// Built on demand on any thread; the tables hold no shared state.

#include "dsp/core/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dsp56k
{
	class Disassembler;

	struct PeripheralSymbol
	{
		// The symbol areas of the disassembler's registration operations.
		enum Area : uint32_t
		{
			AreaX = 0,
			AreaY = 1,
			AreaP = 2,
		};

		// Name: a name for the address (registers, vectors); BitMask: a name for
		// a mask of the register's bits.
		enum Kind : uint8_t
		{
			Name,
			BitMask,
		};

		Kind kind;
		Area area;
		TWord address;
		TWord mask;  // BitMask only
		std::string name;
	};

	using PeripheralSymbols = std::vector<PeripheralSymbol>;

	// One table per unit, in each unit's own order.
	PeripheralSymbols shiSymbols();
	PeripheralSymbols daxSymbols();
	PeripheralSymbols coreVectorSymbols();
	PeripheralSymbols esaiSymbols(uint32_t esaiIndex);  // 1, or 2 for a DSP56367's second ESAI
	PeripheralSymbols hdi08Symbols();
	PeripheralSymbols timerSymbols();
	PeripheralSymbols coreRegisterSymbols();

	// Everything the DSP56362 block registers, in its registration order: SHI,
	// DAX, core vectors, ESAI 1, HDI08, timers, core registers.
	PeripheralSymbols peripherals56362Symbols();

	// Feeds a table to the disassembler in table order.
	void registerSymbols(Disassembler& disasm, const PeripheralSymbols& symbols);
}
