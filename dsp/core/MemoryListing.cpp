// The P-memory listing files of the DSP memory.

#include "dsp/core/Memory.h"

#include "dsp/core/DebugFiles.h"
#include "dsp/core/Disassembler.h"
#include "dsp/core/Log.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Peripherals.h"

#include <fstream>

namespace dsp56k
{
	namespace
	{
		bool listingText(const Memory& memory, std::string& text, TWord first, TWord count, bool skipNops,
		                 const IPeripherals* x, const IPeripherals* y)
		{
			const uint64_t end = uint64_t(first) + count;
			if (end > memory.size(MemArea_P))
			{
				LOG("P listing of " << HEX(first) << " + " << HEX(count) << " words reaches beyond P memory (size "
				                    << HEX(memory.size(MemArea_P)) << "), not written");
				return false;
			}

			const OpcodeLookup opcodes;
			Disassembler disasm(opcodes);
			disasm.addSymbols(memory);
			if (x)
				x->setSymbols(disasm);
			if (y)
				y->setSymbols(disasm);

			std::vector<uint32_t> words(static_cast<size_t>(end), 0);
			for (uint64_t a = first; a < end; ++a)
				words[a] = memory.get(MemArea_P, static_cast<TWord>(a));

			text.clear();
			disasm.disassembleMemoryBlock(text, words, 0, skipNops, true, true);
			return true;
		}
	}

	bool Memory::disassembleMemoryToFile(const std::string& fileName, TWord first, TWord count, bool skipNops,
	                                     const IPeripherals* x, const IPeripherals* y) const
	{
		std::string text;
		if (!listingText(*this, text, first, count, skipNops, x, y))
			return false;
		std::ofstream out(fileName, std::ios::out | std::ios::trunc);
		if (!out.is_open())
			return false;
		out << text;
		return true;
	}

	bool Memory::disassembleMemoryToDebugFile(const std::string& fileName, TWord first, TWord count, bool skipNops,
	                                          const IPeripherals* x, const IPeripherals* y) const
	{
		std::string text;
		if (!listingText(*this, text, first, count, skipNops, x, y))
			return false;
		return writeNewDebugFile(fileName, text);
	}
}
