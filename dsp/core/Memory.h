#pragma once
// Memory: the DSP's X, Y and P memories, 24-bit words in 32-bit cells.
//
// Below the bridge address each area has its own internal words; from the
// bridge address up, X and Y accesses reach the external memory that P holds,
// so a word written at X:a is read at Y:a and P:a. Where the host allows it the
// areas are host-mapped (MemoryBuffer): each covers the whole 24-bit space and
// generated code may address any word through the area's host pointer. Else
// (flat mode) the areas lie in one plain buffer and get()/set() map the area in
// software; only direct pointer access differs between the modes.
//
// Built by the board's DSP holder before the DSP core and destroyed after it;
// used only by the thread that steps the DSP (interpreter, generated code, DMA,
// boot loader). No lock. Out-of-range reads log and give 0, out-of-range
// writes are dropped.

#include "dsp/core/MemoryBuffer.h"
#include "dsp/core/MemoryValidator.h"
#include "dsp/core/Types.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dsp56k
{
	class DSP;
	class IPeripherals;

	class Memory
	{
	public:
		// area letter -> address -> names
		using SymbolMap = std::map<char, std::map<TWord, std::set<std::string>>>;

		// A buffer passed for flat mode must hold P words + 2 × X/Y words (see
		// requiredFlatWords); without one the memory allocates its own.
		// allowHostMapping false forces flat mode (tests of the flat-mode paths).
		Memory(const IMemoryValidator& validator, TWord pSize, TWord xySize, TWord bridgeAddress = 0,
		       TWord* buffer = nullptr, std::vector<MemoryMirror> mirrors = {}, bool allowHostMapping = true);
		~Memory();

		Memory(const Memory&) = delete;
		Memory& operator=(const Memory&) = delete;

		// Words a flat-mode buffer needs for these sizes.
		static size_t requiredFlatWords(TWord pSize, TWord xySize, TWord bridgeAddress);

		EMemArea mapBridgedArea(EMemArea area, TWord address) const
		{
			if (m_buffer || m_bridgeAddress == 0)
				return area;
			return address >= m_bridgeAddress ? MemArea_P : area;
		}

		TWord get(EMemArea area, TWord address) const;
		void set(EMemArea area, TWord address, TWord value);

		// The word at the address and the one after it (extension word); (0, 0)
		// at or beyond the P size, extension word 0 at the last P word.
		void getOpcode(TWord address, TWord& opcode, TWord& extension) const;

		TWord size(EMemArea area) const { return m_size[area]; }
		TWord* getMemAreaPtr(EMemArea area) const { return m_mem[area]; }
		TWord* x() const { return m_x; }
		TWord* y() const { return m_y; }
		TWord* p() const { return m_p; }

		TWord getBridgedMemoryAddress() const { return m_bridgeAddress; }
		bool hasMmuSupport() const { return m_buffer != nullptr; }
		const std::vector<MemoryMirror>& getMirrors() const { return m_mirrors; }

		const SymbolMap& getSymbols() const { return m_symbols; }

		DSP* getDSP() const { return m_dsp; }
		void setDSP(DSP* dsp) { m_dsp = dsp; }

		const IMemoryValidator& getValidator() const { return m_validator; }

		// P-memory listing (MemoryListing.cpp): words 0 to first + count - 1 (those
		// below first as 0) with address column, labels, callers and opcodes, and
		// the names of this memory and of the given peripheral blocks. Refused
		// (false, nothing written) when the range reaches beyond P memory; false
		// when the file cannot be opened. The file is replaced.
		bool disassembleMemoryToFile(const std::string& fileName, TWord first, TWord count, bool skipNops,
		                             const IPeripherals* x, const IPeripherals* y) const;

		// The same listing into a new file of the per-user debug folder
		// (DebugFiles.h), for dumps that a debug option asks for; an existing file
		// is never replaced.
		bool disassembleMemoryToDebugFile(const std::string& fileName, TWord first, TWord count, bool skipNops,
		                                  const IPeripherals* x, const IPeripherals* y) const;

	private:
		const IMemoryValidator& m_validator;
		TWord m_size[MemArea_COUNT];
		std::vector<TWord> m_ownBuffer;
		TWord* m_mem[MemArea_COUNT] = {};
		TWord* m_x = nullptr;
		TWord* m_y = nullptr;
		TWord* m_p = nullptr;
		TWord m_bridgeAddress;
		DSP* m_dsp = nullptr;
		SymbolMap m_symbols;
		std::unique_ptr<MemoryBuffer> m_buffer;
		std::vector<MemoryMirror> m_mirrors;
	};

	// Record keywords of the Motorola LOD text format, for a program loader.
	inline constexpr const char* LodStart = "_START ";
	inline constexpr const char* LodData = "_DATA ";
	inline constexpr const char* LodSymbol = "_SYMBOL ";
}
