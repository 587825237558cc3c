/*
 * Turns DSP opcodes into assembler text, using symbol names where they are known. disassembleLine
 * resets the working line and pc held in members, decode looks the opcode up and fills the line,
 * and an opcode it cannot decode becomes a dc data line of length 0; lineText then sets the parts
 * into columns. A parallel opcode carries an ALU operation in its low byte and a move above it,
 * and its two halves are decoded separately. Each call overwrites the members, so calls on one
 * object must not overlap.
 */
#include "dsp/core/Disassembler.h"

#include "dsp/core/DisassemblerText.h"
#include "dsp/core/Memory.h"
#include "dsp/core/OpcodeLookup.h"

#include <bit>

namespace dsp56k
{
	using disasm::appendHex;
	using disasm::hex;

	namespace disasm
	{
		// Codes 0 to 3 and 4 to 7 give the same four names; a code without a register, or above
		// 63, gives "?".
		const char* registerName(uint32_t code)
		{
			static const char* const names[64] = {
				"x0", "x1", "y0", "y1", "x0", "x1", "y0", "y1",
				"a0", "b0", "a2", "b2", "a1", "b1", "a", "b",
				"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
				"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7",
				"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7",
				"?", "?", "ep", "?", "?", "?", "?", "?",
				"vba", "sc", "?", "?", "?", "?", "?", "?",
				"sz", "sr", "omr", "sp", "ssh", "ssl", "la", "lc",
			};
			return code < 64 ? names[code] : "?";
		}

		// The 5-bit codes name the upper half of the 6-bit table.
		const char* controlRegisterName(uint32_t code)
		{
			// Code 25, for example, becomes 57, which is "sr". The range test comes first, so
			// adding 32 cannot run past the table.
			return code < 32 ? registerName(code + 32) : "?";
		}

		const char* conditionName(uint32_t cc)
		{
			static const char* const names[16] = {"cc", "ge", "ne", "pl", "nn", "ec", "lc", "gt",
			                                      "cs", "lt", "eq", "mi", "nr", "es", "ls", "le"};
			return names[cc & 15];
		}

		namespace
		{
			// One mnemonic for a run of instruction ids, both ends included: {2, 4, "add"} covers
			// ids 2, 3 and 4. The numbers must follow the order of the Instruction enumeration, so
			// a new id in its middle shifts every later range.
			struct MnemonicRange
			{
				int32_t first, last;
				const char* text;
			};

			constexpr MnemonicRange mnemonicRanges[] = {
				{0, 0, "abs"}, {1, 1, "adc"}, {2, 4, "add"}, {5, 5, "addl"}, {6, 6, "addr"}, {7, 9, "and"},
				{10, 10, "andi"}, {11, 13, "asl"}, {14, 16, "asr"}, {17, 19, "b"}, {20, 24, "bchg"}, {25, 29, "bclr"},
				{30, 32, "bra"}, {33, 37, "brclr"}, {38, 38, "brk"}, {39, 43, "brset"}, {44, 46, "bs"},
				{47, 51, "bsclr"}, {52, 56, "bset"}, {57, 59, "bsr"}, {60, 64, "bsset"}, {65, 69, "btst"},
				{70, 70, "clb"}, {71, 71, "clr"}, {72, 74, "cmp"}, {75, 75, "cmpm"}, {76, 76, "cmpu"},
				{77, 78, "debug"}, {79, 79, "dec"}, {80, 80, "div"}, {81, 81, "dmac"}, {82, 85, "do"},
				{86, 86, "do forever,"}, {87, 90, "dor"}, {91, 91, "dor forever,"}, {92, 92, "enddo"},
				{93, 95, "eor"}, {96, 97, "extract"}, {98, 99, "extractu"}, {100, 101, ""}, {102, 102, "illegal"},
				{103, 103, "inc"}, {104, 105, "insert"}, {106, 107, "j"}, {108, 112, "jclr"}, {113, 114, "jmp"},
				{115, 116, "js"}, {117, 121, "jsclr"}, {122, 126, "jset"}, {127, 128, "jsr"}, {129, 133, "jsset"},
				{134, 135, "lra"}, {136, 138, "lsl"}, {139, 141, "lsr"}, {142, 143, "lua"}, {144, 145, "mac"},
				{146, 146, "maci"}, {147, 147, "mac"}, {148, 149, "macr"}, {150, 150, "macri"}, {151, 151, "max"},
				{152, 152, "maxm"}, {153, 153, "merge"}, {154, 178, "move"}, {179, 186, "movep"}, {187, 189, "mpy"},
				{190, 190, "mpyi"}, {191, 192, "mpyr"}, {193, 193, "mpyri"}, {194, 194, "neg"}, {195, 195, "nop"},
				{196, 196, "norm"}, {197, 197, "normf"}, {198, 198, "not"}, {199, 201, "or"}, {202, 202, "ori"},
				{203, 203, "pflush"}, {204, 204, "pflushun"}, {205, 205, "pfree"}, {206, 206, "plock"},
				{207, 207, "plockr"}, {208, 208, "punlock"}, {209, 209, "punlockr"}, {210, 213, "rep"},
				{214, 214, "reset"}, {215, 215, "rnd"}, {216, 216, "rol"}, {217, 217, "ror"}, {218, 218, "rti"},
				{219, 219, "rts"}, {220, 220, "sbc"}, {221, 221, "stop"}, {222, 224, "sub"}, {225, 225, "subl"},
				{226, 226, "subr"}, {227, 229, "t"}, {230, 230, "tfr"}, {231, 232, "trap"}, {233, 233, "tst"},
				{234, 234, "vsl"}, {235, 235, "wait"}, {236, 236, "resolvecache"}, {237, 237, "parallel"},
			};

			// Runs at compile time. Ids that no range covers stay null, and a range reaching past
			// InstructionCount fails to compile.
			constexpr std::array<const char*, InstructionCount> buildMnemonics()
			{
				std::array<const char*, InstructionCount> t{};
				for (const MnemonicRange& r : mnemonicRanges)
					for (int32_t i = r.first; i <= r.last; ++i)
						t[i] = r.text;
				return t;
			}

			constexpr std::array<const char*, InstructionCount> mnemonics = buildMnemonics();

			// Finds gaps only: an id under the wrong mnemonic passes, and so does the empty text
			// of ids 100 and 101, which is not null.
			constexpr bool everyIdHasAMnemonic()
			{
				for (const char* m : mnemonics)
					if (!m)
						return false;
				return true;
			}
			static_assert(everyIdHasAMnemonic());
		}

		const char* mnemonic(int32_t id)
		{
			return id >= 0 && id < InstructionCount ? mnemonics[id] : "";
		}
	}

	namespace
	{
		// The symbol-table area of a text-form area (P, X, Y, L).
		uint32_t symbolArea(uint32_t memArea)
		{
			static constexpr uint32_t table[4] = {Disassembler::SymbolP, Disassembler::SymbolX, Disassembler::SymbolY,
			                                      Disassembler::SymbolL};
			return table[memArea & 3];
		}

		// Areas other than P, X and Y get no prefix.
		const char* areaPrefix(uint32_t memArea)
		{
			switch (memArea)
			{
			case MemArea_P: return "p:";
			case MemArea_X: return "x:";
			case MemArea_Y: return "y:";
			default: return "";
			}
		}
	}

	Disassembler::Disassembler(const OpcodeLookup& opcodes) : m_opcodes(opcodes) {}

	// The first name of an address stays: a second one is not stored and gives false, as does an
	// unknown area.
	bool Disassembler::addSymbol(uint32_t area, uint32_t address, const std::string& name)
	{
		if (area >= SymbolAreaCount)
			return false;
		return m_symbols[area].emplace(address, name).second;
	}

	// Unlike addSymbol, a later name for the same address and mask replaces the earlier one.
	bool Disassembler::addBitMaskSymbol(uint32_t area, uint32_t address, uint32_t mask, const std::string& name)
	{
		if (area >= SymbolAreaCount)
			return false;
		m_bitSymbols[area][address][mask] = name;
		return true;
	}

	bool Disassembler::addBitSymbol(uint32_t area, uint32_t address, uint32_t bit, const std::string& name)
	{
		// Bit 4 is stored as mask $10, so single bits and wider fields share one table.
		return addBitMaskSymbol(area, address, 1u << (bit & 31), name);
	}

	// True when at least one name was new; area letters not listed here are passed over.
	bool Disassembler::addSymbols(const SymbolSource& symbols)
	{
		bool stored = false;
		for (const auto& [letter, names] : symbols)
		{
			uint32_t area;
			switch (letter)
			{
			case 'X': case 'x': area = SymbolX; break;
			case 'Y': case 'y': area = SymbolY; break;
			case 'P': case 'p': area = SymbolP; break;
			case 'L': case 'l': area = SymbolL; break;
			case 'N': case 'n': area = SymbolN; break;
			default: continue;
			}
			for (const auto& [address, set] : names)
			{
				// An address with several names is ambiguous and stays without a symbol.
				if (set.size() == 1 && addSymbol(area, address, *set.begin()))
					stored = true;
			}
		}
		return stored;
	}

	bool Disassembler::addSymbols(const Memory& memory)
	{
		return addSymbols(memory.getSymbols());
	}

	// The area indexes the tables without a range check, so callers pass one below
	// SymbolAreaCount. The pointer leads into the table itself and is null when the address has no
	// name.
	const std::string* Disassembler::findSymbol(uint32_t area, uint32_t address) const
	{
		const auto& map = m_symbols[area];
		const auto it = map.find(address);
		return it == map.end() ? nullptr : &it->second;
	}

	const std::string* Disassembler::findBitSymbol(uint32_t area, uint32_t address, uint32_t mask) const
	{
		const auto& map = m_bitSymbols[area];
		const auto it = map.find(address);
		if (it == map.end())
			return nullptr;
		const auto m = it->second.find(mask);
		return m == it->second.end() ? nullptr : &m->second;
	}

	// text forms

	std::string Disassembler::immediate(const char* prefix, uint32_t value) const
	{
		// Names for plain numbers come from the N area, whatever register or address the value is
		// meant for.
		std::string s = prefix;
		if (const std::string* name = findSymbol(SymbolN, value))
			s += *name;
		else
			s += hex(value);
		return s;
	}

	std::string Disassembler::bitNumber(uint32_t bit, uint32_t area, const uint32_t* registerAddress) const
	{
		// A bit name needs the address of the register it belongs to; without one, or outside
		// these areas, the bit is shown as an ordinary immediate.
		if (area <= MemArea_Y && registerAddress)
		{
			if (const std::string* name = findBitSymbol(symbolArea(area), *registerAddress, 1u << (bit & 31)))
				return "#" + *name;
		}
		return immediate("#", bit);
	}

	std::string Disassembler::absoluteAddress(uint32_t area, uint32_t address, bool forceLong, bool showArea) const
	{
		std::string s;
		if (showArea)
			s += areaPrefix(area);
		if (forceLong)
			s += ">";
		if (const std::string* name = findSymbol(symbolArea(area), address))
			s += *name;
		else
			s += hex(address);
		return s;
	}

	std::string Disassembler::shortAddress(uint32_t area, uint32_t address) const
	{
		std::string s = "<";
		if (const std::string* name = findSymbol(symbolArea(area), address))
			s += *name;
		else
			s += hex(address);
		return s;
	}

	std::string Disassembler::peripheralAddress(uint32_t area, uint32_t offset, uint32_t base) const
	{
		// The symbol is looked up under the full address, not under the offset held in the opcode.
		const uint32_t address = base + offset;
		std::string s = areaPrefix(area);
		s += "<<";
		if (const std::string* name = findSymbol(symbolArea(area), address))
			s += *name;
		else
			s += hex(address);
		return s;
	}

	std::string Disassembler::relativeAddress(uint32_t area, uint32_t displacement) const
	{
		const uint32_t d = displacement & 0xFFFFFF;
		// The sum wraps at 24 bits: at pc $100 a displacement of $FFFFFE means -2 and gives target
		// $FE. A symbol there replaces the relative form.
		const uint32_t target = (m_pc + signExtend24(d)) & 0xFFFFFF;
		if (const std::string* name = findSymbol(symbolArea(area), target))
			return *name;
		std::string s = ">*";
		// A zero displacement, a branch to itself, stays ">*"; otherwise the sign is written first
		// and then the magnitude, so $FFFFFE shows as minus 2.
		if (d != 0)
		{
			const int32_t sd = signExtend(d, 24);
			s += sd > 0 ? "+" : "-";
			s += hex(sd > 0 ? static_cast<uint32_t>(sd) : static_cast<uint32_t>(-sd));
		}
		return s;
	}

	// The flag tells a name from the symbol table (true) from one made up here out of the address
	// (false). Addresses up to $FF get the "int_" form.
	std::pair<std::string, bool> Disassembler::programLabel(uint32_t address) const
	{
		if (const std::string* name = findSymbol(SymbolP, address))
			return {*name, true};
		std::string s = address <= 0xFF ? "int_" : "func_";
		appendHex(s, address, 6);
		return {s, false};
	}

	std::string Disassembler::relativeLabel(uint32_t displacement) const
	{
		// Relative targets are 24-bit P addresses, as getBranchTarget gives them,
		// so the operand names the same label the listing puts at the target.
		return programLabel((m_pc + signExtend24(displacement)) & 0xFFFFFF).first;
	}

	std::string Disassembler::bitFieldComment(uint32_t value, uint32_t area, uint32_t registerAddress) const
	{
		// 0 and $FF000000 have no bit set among the low 24, so there would be nothing to list.
		if (value == 0 || value == 0xFFFFFFFF || value == 0xFF000000)
			return {};
		const uint32_t sa = symbolArea(area);
		std::string s = "(bits:";
		for (int n = 23; n >= 0; --n)
		{
			const uint32_t mask = 1u << n;
			if (!(value & mask))
				continue;
			s += " ";
			if (const std::string* name = findBitSymbol(sa, registerAddress, mask))
			{
				s += *name;
			}
			else
			{
				s += "$";
				appendHex(s, static_cast<uint32_t>(n));
			}
		}
		const auto it = m_bitSymbols[sa].find(registerAddress);
		if (it != m_bitSymbols[sa].end())
		{
			for (const auto& [mask, name] : it->second)
			{
				// Single-bit masks were already named in the loop above. This also drops a zero
				// mask, for which the shift below would be 32 and undefined.
				if (std::popcount(mask) <= 1)
					continue;
				s += " " + name + "=$";
				// The field is shifted down to its own value: mask $70 in value $35 leaves $30,
				// shown as 3. A field that is 0 is listed as well.
				appendHex(s, (value & mask) >> std::countr_zero(mask));
			}
		}
		s += ")";
		return s;
	}

	// line layout

	std::string Disassembler::lineText(const DisassemblyLine& line)
	{
		std::string s = line.mnemonic;
		s += "  ";
		const bool hasOperands = !line.operands.empty();
		// Puts text at the given column, or one space after the text so far when that already
		// reaches further, so long mnemonics push operands right instead of being cut.
		const auto column = [&s](const std::string& text, size_t start) {
			if (text.empty())
				return;
			s += ' ';
			if (s.size() < start)
				s.append(start - s.size(), ' ');
			s += text;
		};
		column(line.operands, 8);
		// Without ALU operands the moves shift one column left, so a plain move starts at column 8
		// where operands would stand.
		column(line.move1, hasOperands ? 24 : 8);
		column(line.move2, hasOperands ? 40 : 24);
		return s;
	}

	// decoding

	uint32_t Disassembler::disassemble(std::string& text, uint32_t opcode, uint32_t extensionWord, uint32_t pc)
	{
		DisassemblyLine line;
		const uint32_t length = disassembleLine(line, opcode, extensionWord, pc);
		text = lineText(line);
		return length;
	}

	uint32_t Disassembler::disassembleLine(DisassemblyLine& line, uint32_t opcode, uint32_t extensionWord, uint32_t pc)
	{
		m_pc = pc;
		m_extensionWordsUsed = 0;
		m_line = DisassemblyLine{};
		m_line.pc = pc;
		m_line.opcode = opcode;
		m_line.extensionWord = extensionWord;

		const uint32_t length = decode(opcode, extensionWord);
		// The length stays 0 for a data line, so a caller walking through memory has to step over
		// the word itself.
		if (length == 0)
			makeDataLine(opcode);
		m_line.length = length;

		line = std::move(m_line);
		m_line = DisassemblyLine{};
		return length;
	}

	void Disassembler::makeDataLine(uint32_t opcode)
	{
		// Starts from an empty line, since a failed decode may have left a mnemonic or half the
		// operands in m_line.
		DisassemblyLine data;
		data.pc = m_line.pc;
		data.opcode = m_line.opcode;
		data.extensionWord = m_line.extensionWord;
		data.mnemonic = "dc";
		data.operands = disasm::hex6(opcode);
		m_line = std::move(data);
	}

	uint32_t Disassembler::decode(uint32_t opcode, uint32_t ext)
	{
		if (opcode == 0)
		{
			m_line.mnemonic = "nop";
			m_line.instruction = Nop;
			return 1;
		}

		if (isParallelOpcode(opcode))
		{
			// The move half must be known even when the low byte holds an ALU operation; otherwise
			// the whole word is data.
			const OpcodeRow* move = m_opcodes.findParallelMove(opcode);
			if (!move)
				return 0;

			if (opcode & 0xFF)
			{
				const OpcodeRow* alu = m_opcodes.findAlu(opcode);
				if (!alu)
					return 0;
				m_line.mnemonic = disasm::mnemonic(alu->id);
				m_line.instruction = alu->id;

				std::string operands;
				const bool hasAluOperands = aluOperands(operands, alu->id, opcode);
				// Here the id Move stands for no parallel move at all, so the line consists of the
				// ALU half alone and needs its operands.
				if (move->id == Move)
				{
					if (!hasAluOperands)
						return 0;
					m_line.operands = std::move(operands);
					return 1;
				}
				m_line.moveInstruction = move->id;
				m_line.operands = std::move(operands);
				const uint32_t moveLength = formatOperands(m_line.move1, m_line.move2, move->id, opcode, ext);
				const uint32_t aluLength = hasAluOperands ? 1 : 0;
				// The longer half decides: ALU operands count as one word, and a move that formats
				// to more words wins. The result is 0, and so data, only when both halves give
				// nothing.
				return moveLength > aluLength ? moveLength : aluLength;
			}

			// These two only put a condition on an ALU operation, so with an empty low byte there
			// is nothing for them to act on.
			if (move->id == Ifcc || move->id == Ifcc_U)
				return 0;
			m_line.mnemonic = disasm::mnemonic(move->id);
			m_line.instruction = move->id;
			return formatOperands(m_line.move1, m_line.move2, move->id, opcode, ext);
		}

		const OpcodeRow* row = m_opcodes.findNonParallel(opcode);
		// The row found is only a candidate; an opcode that does not fit its pattern becomes data.
		if (!matchesOpcode(*row, opcode))
			return 0;
		m_line.mnemonic = disasm::mnemonic(row->id);
		m_line.instruction = row->id;
		// Instructions outside the parallel group have a single operand column, so the second text
		// is dropped.
		std::string unused;
		return formatOperands(m_line.operands, unused, row->id, opcode, ext);
	}

	// Appends the operands encoded in the low byte to `out`; false means that the byte describes
	// none. Bit 3 picks the destination accumulator, a or b.
	bool Disassembler::aluOperands(std::string& out, Instruction alu, uint32_t opcode) const
	{
		const uint32_t b = opcode & 0xFF;
		const char* dest = (b & 0x08) ? "b" : "a";
		const char* other = (b & 0x08) ? "a" : "b";

		if (b >= 0x80)
		{
			// Multiplications: bits 4 to 6 pick the factor pair and bit 2 negates the product. $D4
			// gives pair 5, a minus sign and destination a, so "-y0,x0,a".
			static const char* const pairs[8] = {"x0,x0", "y0,y0", "x1,x0", "y1,y0", "x0,y1", "y0,x0", "x1,y0", "y1,x1"};
			if (b & 0x04)
				out += "-";
			out += pairs[(b >> 4) & 7];
			out += ",";
			out += dest;
			return true;
		}
		// Only $00 and $08 get here, as larger values returned above: no operation is encoded,
		// just a destination bit.
		if ((b & 0x77) == 0)
			return false;

		switch (alu)
		{
		case Abs: case Asl_D: case Asr_D: case Clr: case Lsl_D: case Lsr_D: case Neg: case Not:
		case Rnd: case Rol: case Ror: case Tst:
			out += dest;
			return true;
		// The operand order is fixed for these two, whatever bit 3 says.
		case Max:
		case Maxm:
			out += "a,b";
			return true;
		default:
			break;
		}

		// Indexed by bits 4 to 6. The two null entries are never read, since 0 and 1 select the
		// other accumulator: $10 gives "b,a", while $68 gives "x1,b".
		static const char* const sources[8] = {nullptr, nullptr, "x", "y", "x0", "y0", "x1", "y1"};
		const uint32_t s = (b >> 4) & 7;
		out += s <= 1 ? other : sources[s];
		out += ",";
		out += dest;
		return true;
	}
}
