#pragma once
// The disassembler: turns DSP56300 program words into assembler text for
// diagnostics (the P-memory listing, the state dump, the JIT's dumps). It
// decodes with the instruction table through an OpcodeLookup it does not own
// and keeps symbol tables: names for X, Y, P and L addresses, for named
// constants (area N, used for immediates) and for the bits of peripheral
// registers. The peripherals register their names when the core is built;
// names are never removed.
//
// Text is lower case with "$" hexadecimal; one instruction becomes one
// DisassemblyLine (mnemonic, operands, up to two parallel-move parts and a
// comment) whose columns lineText() lays out. Each disassembler is used by one
// thread only (the core's by the thread that runs the core) and has no locks.

#include "dsp/core/Opcodes.h"
#include "dsp/core/Types.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dsp56k
{
	class OpcodeLookup;
	class Memory;

	struct DisassemblyLine
	{
		std::string mnemonic;
		std::string operands;  // the instruction's operands, or the ALU operation's
		std::string move1;     // first part of a parallel data move
		std::string move2;     // second part of a parallel data move
		std::string comment;   // a remark for the listing, not part of the line text
		int32_t instruction = ResolveCache;      // the instruction, or the ALU operation of a parallel one
		int32_t moveInstruction = ResolveCache;  // the move form of an ALU operation with a data move
		uint32_t pc = 0;
		uint32_t length = 0;  // words; 0 for a word shown as data
		uint32_t opcode = 0;
		uint32_t extensionWord = 0;
	};

	class Disassembler
	{
	public:
		// Areas of the symbol tables (the registration operations take these).
		enum SymbolArea : uint32_t
		{
			SymbolX = 0,
			SymbolY = 1,
			SymbolP = 2,
			SymbolL = 3,
			SymbolN = 4,  // named constants, looked up for immediate values
			SymbolAreaCount
		};

		// The memory area of the text forms: EMemArea (P, X, Y) extended by L.
		static constexpr uint32_t MemArea_L = 3;

		// Symbol maps in the memory's form: area letter -> address -> names.
		using SymbolSource = std::map<char, std::map<TWord, std::set<std::string>>>;

		explicit Disassembler(const OpcodeLookup& opcodes);

		// The first registration of an (area, address) wins; gives false for a duplicate.
		bool addSymbol(uint32_t area, uint32_t address, const std::string& name);
		// The last registration of an (area, address, mask) wins.
		bool addBitMaskSymbol(uint32_t area, uint32_t address, uint32_t mask, const std::string& name);
		bool addBitSymbol(uint32_t area, uint32_t address, uint32_t bit, const std::string& name);

		// Imports every address that has exactly one name; true when a name was stored.
		bool addSymbols(const SymbolSource& symbols);
		bool addSymbols(const Memory& memory);

		// Disassembles one word (with the word after it) at pc into text; gives the
		// length in words, 0 when the word is shown as data ("dc").
		uint32_t disassemble(std::string& text, uint32_t opcode, uint32_t extensionWord, uint32_t pc);
		uint32_t disassembleLine(DisassemblyLine& line, uint32_t opcode, uint32_t extensionWord, uint32_t pc);

		// The listing text of a block of P words starting at the first address:
		// labels, callers, optional address and opcode columns. False (text left
		// untouched) for an empty block.
		bool disassembleMemoryBlock(std::string& text, const std::vector<uint32_t>& words, uint32_t firstAddress,
		                            bool skipNop, bool addressColumn, bool opcodeColumn);

		// The layout of one line: mnemonic, then operands, move1 and move2 in their columns.
		static std::string lineText(const DisassemblyLine& line);

		// Text forms of numbers and addresses (areas as EMemArea, plus MemArea_L).
		std::string immediate(const char* prefix, uint32_t value) const;
		std::string bitNumber(uint32_t bit, uint32_t area, const uint32_t* registerAddress) const;
		std::string absoluteAddress(uint32_t area, uint32_t address, bool forceLong, bool showArea) const;
		std::string shortAddress(uint32_t area, uint32_t address) const;
		std::string peripheralAddress(uint32_t area, uint32_t offset, uint32_t base) const;
		std::string relativeAddress(uint32_t area, uint32_t displacement) const;
		// The P name of the address, else "int_" or "func_" and six hex digits; the
		// flag says whether it was a name.
		std::pair<std::string, bool> programLabel(uint32_t address) const;
		std::string absoluteLabel(uint32_t address) const { return programLabel(address).first; }
		std::string relativeLabel(uint32_t displacement) const;
		std::string bitFieldComment(uint32_t value, uint32_t area, uint32_t registerAddress) const;

		const std::map<uint32_t, std::string>& symbols(uint32_t area) const { return m_symbols[area]; }

	private:
		struct EaFlags
		{
			bool showArea = false;
			bool forceLong = false;
			bool asLabel = false;
		};

		uint32_t decode(uint32_t opcode, uint32_t extensionWord);
		void makeDataLine(uint32_t opcode);
		bool aluOperands(std::string& out, Instruction alu, uint32_t opcode) const;
		// The operand text of a non-ALU instruction into `text` (the operands of a
		// non-parallel instruction, or move1 of a data move) and, for the two-part
		// data moves, `move2`; gives the length, 0 when the form has no text.
		uint32_t formatOperands(std::string& text, std::string& move2, Instruction id, uint32_t opcode,
		                        uint32_t extensionWord);
		std::string effectiveAddress(uint32_t mmmrrr, uint32_t area, uint32_t extensionWord, EaFlags flags);
		const std::string* findSymbol(uint32_t area, uint32_t address) const;
		const std::string* findBitSymbol(uint32_t area, uint32_t address, uint32_t mask) const;

		const OpcodeLookup& m_opcodes;
		DisassemblyLine m_line;
		uint32_t m_extensionWordsUsed = 0;
		uint32_t m_pc = 0;
		std::array<std::map<uint32_t, std::string>, SymbolAreaCount> m_symbols;
		std::array<std::map<uint32_t, std::map<uint32_t, std::string>>, SymbolAreaCount> m_bitSymbols;
	};
}
