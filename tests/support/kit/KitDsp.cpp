/*
 * Turns a56 source into one block of P words and refuses it when an emitted instruction does not
 * reach the peripheral address its source names. assembleDspProgram runs the assembler, stops at
 * the first failed check and fills the origin and words last. The check works from the listing:
 * each instruction's text gives the addresses it names, its decoded words give the addresses it
 * reaches, and a named peripheral address missing from the second set is reported under its source
 * line. Failed checks come back as text in `error`, which decides ok().
 */
#include "KitDsp.h"

#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Opcodes.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testsupport::kit
{
	namespace
	{
		std::string hex6(uint32_t v)
		{
			char text[16];
			std::snprintf(text, sizeof text, "$%06X", v & 0xFFFFFF);
			return text;
		}

		// Makes listing and source text comparable: runs of blanks and tabs become one space, and
		// those at either end vanish, so "\tmove  x0,a " gives "move x0,a".
		std::string squeeze(const std::string& s)
		{
			std::string out;
			bool space = false;
			for (char c : s)
			{
				if (c == ' ' || c == '\t')
				{
					// The space is held back until another character follows, which drops trailing
					// blanks; an empty `out` drops leading ones.
					space = !out.empty();
					continue;
				}
				if (space)
					out += ' ';
				space = false;
				out += c;
			}
			return out;
		}

		std::string withoutComment(const std::string& s)
		{
			const size_t semicolon = s.find(';');
			return semicolon == std::string::npos ? s : s.substr(0, semicolon);
		}

		// One instruction of the listing: its source text and the words it emitted.
		struct Emitted
		{
			std::string text;
			uint32_t address = 0;
			std::vector<uint32_t> words;
		};

		bool isHex(const std::string& s, size_t from, size_t count)
		{
			if (s.size() < from + count)
				return false;
			for (size_t i = from; i < from + count; ++i)
				if (!std::isxdigit(static_cast<unsigned char>(s[i])))
					return false;
			return true;
		}

		bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

		// Listing lines "P:aaaa wwwwww <source>"; a line with a word and no
		// source carries an extension word of the instruction before.
		std::vector<Emitted> parseListing(const std::string& listing)
		{
			std::vector<Emitted> out;
			std::istringstream in(listing);
			std::string line;
			while (std::getline(in, line))
			{
				if (line.size() < 2 || line[0] != 'P' || line[1] != ':')
					continue;
				size_t end = 2;
				while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
					++end;
				// With `end` on the space after the address, the word takes end + 1 to end + 6 and
				// end + 7 must be a space or the line's end, so a longer run of characters is not
				// cut to six digits and taken for a word.
				if (end == 2 || end >= line.size() || line[end] != ' ' || !isHex(line, end + 1, 6) ||
				    (line.size() > end + 7 && line[end + 7] != ' '))
					continue;
				const uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(2, end - 2), nullptr, 16));
				const uint32_t word = static_cast<uint32_t>(std::stoul(line.substr(end + 1, 6), nullptr, 16));
				const std::string text = squeeze(line.size() > end + 7 ? line.substr(end + 7) : std::string());
				// A word without text before any instruction has no entry to join, so it starts
				// one of its own.
				if (text.empty() && !out.empty())
					out.back().words.push_back(word);
				else
					out.push_back({text, address, {word}});
			}
			return out;
		}

		// The addresses a memory operand of the source names: "x:$ffffb3",
		// "y:<<$ffc6", "x:>label"; register-indirect operands are not addresses.
		std::vector<std::pair<char, uint32_t>> namedAddresses(const std::string& text,
			const std::map<std::string, uint32_t>& symbols, std::string& unresolved)
		{
			std::vector<std::pair<char, uint32_t>> out;
			const std::string code = withoutComment(text);
			for (size_t at = 0; at + 1 < code.size(); ++at)
			{
				const char space = static_cast<char>(std::tolower(static_cast<unsigned char>(code[at])));
				// The character before the letter must not belong to a name, or a label ending in
				// x or y and followed by a colon would pass for a memory space.
				if ((space != 'x' && space != 'y') || code[at + 1] != ':' || (at > 0 && isNameChar(code[at - 1])))
					continue;
				size_t i = at + 2;
				while (i < code.size() && code[i] == ' ')
					++i;
				// `i` may equal the size here, which compare accepts as a start position.
				if (code.compare(i, 2, "<<") == 0)
					i += 2;
				else if (i < code.size() && (code[i] == '<' || code[i] == '>'))
					++i;
				while (i < code.size() && code[i] == ' ')
					++i;
				size_t end = i;
				if (end < code.size() && (code[end] == '$' || code[end] == '%'))
					++end;
				while (end < code.size() && isNameChar(code[end]))
					++end;
				const std::string value = code.substr(i, end - i);
				if (value.empty() || value == "$" || value == "%")
					continue;  // (Rn) and the like
				try
				{
					if (value[0] == '$')
						out.emplace_back(space, static_cast<uint32_t>(std::stoul(value.substr(1), nullptr, 16)));
					else if (value[0] == '%')
						out.emplace_back(space, static_cast<uint32_t>(std::stoul(value.substr(1), nullptr, 2)));
					else if (std::isdigit(static_cast<unsigned char>(value[0])))
						out.emplace_back(space, static_cast<uint32_t>(std::stoul(value, nullptr, 10)));
					else if (const auto s = symbols.find(value); s != symbols.end())
						out.emplace_back(space, s->second);
					else
						unresolved = value;
				}
				catch (const std::exception&)
				{
					// stoul throws when no digit fits the base or the number is too large; the
					// caller then refuses the line instead of passing it unchecked.
					unresolved = value;
				}
				// The loop's ++at then resumes right behind this operand, so a second one in the
				// same instruction is found too.
				at = end > at ? end - 1 : at;
			}
			return out;
		}

		// The data addresses the emitted words reach: short peripheral forms,
		// absolute effective addresses and short absolute addresses.
		std::set<uint32_t> encodedAddresses(const Emitted& e)
		{
			// Built on the first call and shared by later ones.
			static const dsp56k::OpcodeLookup lookup;
			std::set<uint32_t> out;
			const uint32_t op = e.words[0];
			const uint32_t extension = e.words.size() > 1 ? e.words[1] : 0;

			const auto collect = [&](const dsp56k::OpcodeRow* row) {
				if (!row)
					return;
				using namespace dsp56k;
				const Instruction id = row->id;
				// The six-bit field is an offset into the top 64 words: $33 gives $FFFFF3 here,
				// but $FFFFB3 with the base of the qqqqqq form below.
				if (hasField(id, Field_pppppp))
					out.insert(0xFFFFC0 | getFieldValue(id, Field_pppppp, op));
				if (hasField(id, Field_qqqqqq))
					out.insert(0xFFFF80 | getFieldValue(id, Field_qqqqqq, op));
				// Mode 6 with register code 0 is the absolute address, held in the extension word;
				// with code 4 the same mode means immediate data, which must not count as an
				// address.
				if (hasField(id, Field_MMM) && hasField(id, Field_RRR) && getFieldValue(id, Field_MMM, op) == 6 &&
				    getFieldValue(id, Field_RRR, op) == 0 && e.words.size() > 1)
					out.insert(extension);
				// These are addresses 0 to 63, so they never satisfy a peripheral name but do show
				// in the refusal what the word reaches.
				if (hasField(id, Field_aaaaaa))
					out.insert(getFieldValue(id, Field_aaaaaa, op));
			};

			if (dsp56k::isParallelOpcode(op))
			{
				const dsp56k::OpcodeRow* alu = nullptr;
				collect(lookup.findParallel(op, alu));
			}
			else
			{
				collect(lookup.findNonParallel(op));
			}
			return out;
		}

		// The source line that produced a listing text (tabs expanded there).
		int findLine(const std::vector<std::string>& lines, const std::string& text, int from)
		{
			for (int i = from; i < static_cast<int>(lines.size()); ++i)
				if (squeeze(lines[i]) == text)
					return i;
			// Wraps to the top for text that comes earlier in the source than the previous match.
			for (int i = 0; i < from && i < static_cast<int>(lines.size()); ++i)
				if (squeeze(lines[i]) == text)
					return i;
			return -1;
		}
	}

	uint32_t DspProgram::symbol(const std::string& name) const
	{
		const auto it = symbols.find(name);
		if (it == symbols.end())
			throw std::out_of_range("no label '" + name + "' in the DSP program");
		return it->second;
	}

	std::vector<uint32_t> DspProgram::bootWords() const
	{
		std::vector<uint32_t> out;
		out.reserve(words.size() + 2);
		out.push_back(length());
		out.push_back(origin);
		out.insert(out.end(), words.begin(), words.end());
		return out;
	}

	std::string DspProgram::asCTable(const std::string& name) const
	{
		std::ostringstream c;
		const std::vector<uint32_t> boot = bootWords();
		c << "__code const unsigned char " << name << "[] = {\n";
		for (size_t i = 0; i < boot.size(); ++i)
		{
			char text[32];
			std::snprintf(text, sizeof text, "0x%02X,0x%02X,0x%02X,", (boot[i] >> 16) & 0xFF, (boot[i] >> 8) & 0xFF,
				boot[i] & 0xFF);
			// A line break follows every sixth word, the two header words included.
			c << text << ((i % 6 == 5) ? "\n" : " ");
		}
		c << "};\nconst unsigned int " << name << "Words = " << boot.size() << ";\n";
		return c.str();
	}

	std::string findPeripheralMisencodings(const A56Program& program, const std::string& source)
	{
		std::vector<std::string> lines;
		{
			std::istringstream in(source);
			std::string line;
			while (std::getline(in, line))
				lines.push_back(line);
		}

		std::ostringstream refused;
		int nextLine = 0;
		for (const Emitted& e : parseListing(program.output))
		{
			const int index = findLine(lines, e.text, nextLine);
			if (index >= 0)
				nextLine = index + 1;
			const std::string where = "line " + (index >= 0 ? std::to_string(index + 1) : std::string("?")) + ": `" + e.text + "`: ";

			std::string unresolved;
			const auto named = namedAddresses(e.text, program.symbols, unresolved);
			if (!unresolved.empty())
			{
				// The instruction is refused as a whole, so its other addresses are not examined.
				refused << where << "cannot evaluate the address " << unresolved << "\n";
				continue;
			}
			std::set<uint32_t> encoded;
			bool decoded = false;
			for (const auto& [space, address] : named)
			{
				const char area = static_cast<char>(std::toupper(space));
				if (address >= 0xFF00 && address <= 0xFFFF)
				{
					refused << where << "the 16-bit address " << area << ":" << hex6(address)
					        << " is plain memory on the DSP56300; write the peripheral's 24-bit address\n";
					continue;
				}
				// Names outside the peripheral block are not compared with the words.
				if (address < 0xFFFF80 || address > 0xFFFFFF)
					continue;
				// Decoding waits for the first peripheral name and is done once per instruction,
				// however many it names.
				if (!decoded)
				{
					encoded = encodedAddresses(e);
					decoded = true;
				}
				// The set holds bare addresses, so the match is on the number, and the area letter
				// printed below comes from the source.
				if (encoded.count(address))
					continue;
				refused << where << "names " << area << ":" << hex6(address) << " but the words";
				for (uint32_t w : e.words)
					refused << " " << hex6(w).substr(1);
				// An empty set also results when the lookup knows no row for the word; otherwise
				// the lowest reached address is shown.
				if (encoded.empty())
					refused << " reach no such address\n";
				else
					refused << " reach " << area << ":" << hex6(*encoded.begin()) << "\n";
			}
		}
		return refused.str();
	}

	DspProgram assembleDspProgram(const std::string& source)
	{
		DspProgram result;
		const A56Program program = assembleA56(source);
		// Copied before the checks, so a refused program still has its listing and symbols for
		// diagnosis.
		result.listing = program.output;
		result.symbols = program.symbols;
		if (!program.ok)
		{
			result.error = "a56 failed (exit " + std::to_string(program.exitCode) + "):\n" + program.output;
			return result;
		}
		if (!program.x.empty() || !program.y.empty())
		{
			result.error = "the program has X or Y data; the boot loads P words only";
			return result;
		}
		// Must come before the origin is read, since begin() of an empty container cannot be
		// dereferenced.
		if (program.p.empty())
		{
			result.error = "the program has no P words";
			return result;
		}
		const std::string refused = findPeripheralMisencodings(program, source);
		if (!refused.empty())
		{
			result.error = "a56 mis-encoded a peripheral access:\n" + refused;
			return result;
		}
		result.origin = program.p.begin()->first;
		result.words = program.pWords(result.origin);
		return result;
	}
}
