// The listing text of a block of P words: labels at interrupt vector slots and
// branch targets with their callers, a blank line after every unconditional
// jump or return, and optional address and opcode columns.

#include "dsp/core/Disassembler.h"

#include "dsp/core/DisassemblerText.h"

#include <map>
#include <set>

namespace dsp56k
{
	namespace
	{
		// Column shared by the caller list of a label line and the remarks of an instruction line,
		// so that both kinds of "; " text line up.
		constexpr size_t CommentColumn = 70;

		// Text that already reaches the column is left as it is, so the remark then follows it
		// directly without a space.
		void padTo(std::string& s, size_t column)
		{
			if (s.size() < column)
				s.append(column - s.size(), ' ');
		}

		// Conditional jumps and subroutine calls give false, because execution can go on with the
		// next word.
		bool endsFlow(int32_t id)
		{
			switch (id)
			{
			case Bra_xxxx: case Bra_xxx: case Bra_Rn: case Jmp_ea: case Jmp_xxx: case Rti: case Rts:
				return true;
			default:
				return false;
			}
		}
	}

	// Works in two passes: the first decodes the whole block and collects targets, the second
	// writes text. A backward branch can name a line already decoded, so labels must be complete
	// before any line is laid out.
	bool Disassembler::disassembleMemoryBlock(std::string& text, const std::vector<uint32_t>& words, uint32_t firstAddress,
	                                          bool skipNop, bool addressColumn, bool opcodeColumn)
	{
		if (words.empty())
			return false;

		std::set<uint32_t> labels;
		std::map<uint32_t, std::set<uint32_t>> callers;

		if (firstAddress < 0x100)
		{
			// Vector slots are two words long, hence the even start and the step of 2. Labels with
			// no line in the block are never printed: a start at $11 inserts $10, which matches no
			// line.
			for (uint32_t a = firstAddress & 0xFFFFFE; a <= 0xFE; a += 2)
				labels.insert(a);
		}

		std::vector<DisassemblyLine> lines;
		for (size_t i = 0; i < words.size();)
		{
			const uint32_t address = firstAddress + static_cast<uint32_t>(i);
			const uint32_t opcode = words[i];
			// The last word has no successor and is decoded with an extension word of 0.
			const uint32_t ext = i + 1 < words.size() ? words[i + 1] : 0;
			DisassemblyLine line;
			const uint32_t length = disassembleLine(line, opcode, ext, address);
			if (length != 0)
			{
				const uint32_t t = getBranchTarget(static_cast<Instruction>(line.instruction), opcode, ext, address);
				// An odd target below $100 is the second word of a vector slot and gets no label:
				// $10 does, $11 does not.
				if (t != BranchTargetNone && t != BranchTargetRegister && !(t < 0x100 && (t & 1)))
				{
					labels.insert(t);
					callers[t].insert(address);
				}
				i += length;
			}
			else
			{
				// A data word has length 0, so the index must be advanced by hand or the loop
				// would never end.
				i += 1;
			}
			lines.push_back(std::move(line));
		}

		std::string out;
		for (size_t k = 0; k < lines.size(); ++k)
		{
			const DisassemblyLine& line = lines[k];
			std::string instructionText;
			if (addressColumn)
			{
				disasm::appendHex(instructionText, line.pc, 6);
				instructionText += ": ";
			}

			const bool isLabel = labels.count(line.pc) != 0;
			if (isLabel)
			{
				out += "\n";
				std::string labelLine = programLabel(line.pc).first + ":";
				const auto c = callers.find(line.pc);
				if (c != callers.end() && !c->second.empty())
				{
					padTo(labelLine, CommentColumn);
					labelLine += "; (callers:";
					for (uint32_t caller : c->second)
					{
						labelLine += " ";
						if (const std::string* name = findSymbol(SymbolP, caller))
							labelLine += *name;
						else
							labelLine += disasm::hex6(caller);
					}
					labelLine += ")";
				}
				out += labelLine;
				out += "\n";
			}
			else if (k > 0 && endsFlow(lines[k - 1].instruction))
			{
				out += "\n";
			}

			// Tested after the label code, so a nop that is a branch target stays visible. The
			// length test keeps a zero word that is shown as data.
			if (skipNop && !isLabel && line.length == 1 && line.opcode == 0)
				continue;

			instructionText += lineText(line);
			if (opcodeColumn || !line.comment.empty())
			{
				padTo(instructionText, CommentColumn);
				instructionText += "; ";
				instructionText += line.comment;
				if (opcodeColumn)
				{
					if (!line.comment.empty())
						instructionText += " ";
					disasm::appendHex(instructionText, line.opcode, 6);
					if (line.length == 2)
					{
						instructionText += " ";
						disasm::appendHex(instructionText, line.extensionWord, 6);
					}
				}
			}
			out += instructionText;
			out += "\n";
		}

		text = std::move(out);
		return true;
	}
}
