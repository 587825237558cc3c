// The core's state dump: the current instruction, the system stack and the
// registers (marking those changed since the last snapshot), and the report
// of an instruction the core does not implement.

#include "dsp/core/Dsp.h"

#include "dsp/core/Disassembler.h"
#include "dsp/core/DisassemblerText.h"
#include "dsp/core/Log.h"

#include <cstdio>
#include <ostream>
#include <sstream>

namespace dsp56k
{
	namespace
	{
		constexpr uint64_t Mask24 = 0xFFFFFF;

		// The label text before a register value and the value's form: w > 0 hex
		// with "$" zero-filled to w digits, w < 0 decimal zero-filled to -w digits.
		struct DumpField
		{
			const char* label;
			uint32_t id;
			int width;
		};

		// The outer vector holds one entry per printed line, in print order. Hex widths match the
		// register sizes: 12 digits for 48 bits, 14 for 56 bits, 6 for 24 bits and 2 for the 8-bit
		// extensions. A new entry needs an id below SnapshotRegisterCount, because dumpRegisters
		// uses it to index m_snapshot. The table is built on the first call and shared afterwards.
		const std::vector<std::vector<DumpField>>& dumpLayout()
		{
			static const std::vector<std::vector<DumpField>> layout = {
				{{"   x=       ", Snap_x, 12}, {"    y=       ", Snap_y, 12}},
				{{"   a=     ", Snap_a, 14}, {"    b=     ", Snap_b, 14}},
				{{"               x1=", Snap_x1, 6}, {"   x0=", Snap_x0, 6}, {"   r7=", Snap_r7, 6}, {" n7=", Snap_n7, 6}, {" m7=", Snap_m7, 6}},
				{{"               y1=", Snap_y1, 6}, {"   y0=", Snap_y0, 6}, {"   r6=", Snap_r6, 6}, {" n6=", Snap_n6, 6}, {" m6=", Snap_m6, 6}},
				{{"  a2=    ", Snap_a2, 2}, {"   a1=", Snap_a1, 6}, {"   a0=", Snap_a0, 6}, {"   r5=", Snap_r5, 6}, {" n5=", Snap_n5, 6}, {" m5=", Snap_m5, 6}},
				{{"  b2=    ", Snap_b2, 2}, {"   b1=", Snap_b1, 6}, {"   b0=", Snap_b0, 6}, {"   r4=", Snap_r4, 6}, {" n4=", Snap_n4, 6}, {" m4=", Snap_m4, 6}},
				{{"                                         r3=", Snap_r3, 6}, {" n3=", Snap_n3, 6}, {" m3=", Snap_m3, 6}},
				{{"  pc=", Snap_pc, 6}, {"   sr=", Snap_sr, 6}, {"  omr=", Snap_omr, 6}, {"   r2=", Snap_r2, 6}, {" n2=", Snap_n2, 6}, {" m2=", Snap_m2, 6}},
				{{"  la=", Snap_la, 6}, {"   lc=", Snap_lc, 6}, {"                r1=", Snap_r1, 6}, {" n1=", Snap_n1, 6}, {" m1=", Snap_m1, 6}},
				{{" ssh=", Snap_ssh, 6}, {"  ssl=", Snap_ssl, 6}, {"   sp=", Snap_sp, 6}, {"   r0=", Snap_r0, 6}, {" n0=", Snap_n0, 6}, {" m0=", Snap_m0, 6}},
				{{"  ep=", Snap_ep, 6}, {"   sz=", Snap_sz, 6}, {"   sc=", Snap_sc, 6}, {"  vba=", Snap_vba, 6}},
				{{"iprc=", Snap_iprc, 6}, {" iprp=", Snap_iprp, 6}, {"  bcr=", Snap_bcr, 6}, {"  dcr=", Snap_dcr, 6}},
				{{"aar0=", Snap_aar0, 6}, {" aar1=", Snap_aar1, 6}, {" aar2=", Snap_aar2, 6}, {" aar3=", Snap_aar3, 6}},
				{{"  hit=   ", Snap_hit, -6}, {"   miss=   ", Snap_miss, -6}, {" replace=", Snap_replace, -6}},
				{{"  cyc=   ", Snap_cyc, -6}, {"   ictr=   ", Snap_ictr, -6}},
				{{" cnt1=   ", Snap_cnt1, -6}, {"   cnt2=   ", Snap_cnt2, -6}, {" cnt3=   ", Snap_cnt3, -6}, {"  cnt4=   ", Snap_cnt4, -6}},
			};
			return layout;
		}

		// The width is a minimum, so a longer value is printed in full rather than cut. With width
		// 6 the value 0x1F becomes $00001f; with width -6 the value 42 becomes 000042.
		std::string formatValue(uint64_t v, int width)
		{
			char buf[32];
			// The sign of the width only picks the format, so it is negated below before printf
			// sees it; a negative "*" width would mean left-justify and lose the zero fill.
			if (width > 0)
				std::snprintf(buf, sizeof buf, "$%0*llx", width, static_cast<unsigned long long>(v));
			else
				std::snprintf(buf, sizeof buf, "%0*llu", -width, static_cast<unsigned long long>(v));
			return buf;
		}

		// The words at a P address, when the address lies in P memory.
		bool fetch(const Memory& memory, uint64_t address, TWord& opcode, TWord& extension)
		{
			// Both words are cleared before the range check, so a caller that ignores the result,
			// as dumpState does, still prints defined values.
			opcode = extension = 0;
			// The comparison is made on the 64-bit address, before the cast to TWord, so a large
			// value cannot be narrowed into range.
			if (address >= memory.size(MemArea_P))
				return false;
			memory.getOpcode(static_cast<TWord>(address), opcode, extension);
			return true;
		}

		// The text of the instruction at the address and its length; addresses
		// outside P memory are not read.
		uint32_t disassembleAt(Disassembler& disasm, const Memory& memory, uint64_t address, std::string& text)
		{
			TWord op, ext;
			if (!fetch(memory, address, op, ext))
			{
				text = "(outside P memory)";
				// Length 0 can never equal the distance of 1 or 2 that the stack walk in dumpState
				// tests for, so an unreadable address is never taken for a calling instruction.
				return 0;
			}
			return disasm.disassemble(text, op, ext, static_cast<TWord>(address));
		}
	}

	// Handles the registers wider than 32 bits here and passes most others to
	// readSnapshotRegister, whose output is 32 bits. An unknown id gives 0. It is not const
	// because reading sr goes through updatePendingCCR.
	uint64_t DSP::snapshotValue(uint32_t id)
	{
		const DspRegs& r = m_block.regs;
		switch (id)
		{
		case Snap_x: return r.x & 0xFFFFFFFFFFFFull;
		case Snap_y: return r.y & 0xFFFFFFFFFFFFull;
		// Drops the eight empty low bits of the stored accumulator. The signed shift copies the
		// sign into the top byte, and the mask removes it again: a stored 0xFF80000000000000 gives
		// ff800000000000, the 14 digits that the layout prints.
		case Snap_a: return static_cast<uint64_t>(r.a >> 8) & 0xFFFFFFFFFFFFFFull;
		case Snap_b: return static_cast<uint64_t>(r.b >> 8) & 0xFFFFFFFFFFFFFFull;
		case Snap_a2: return (static_cast<uint64_t>(r.a) >> 56) & 0xFF;
		case Snap_b2: return (static_cast<uint64_t>(r.b) >> 56) & 0xFF;
		case Snap_sc: return r.sc & 0x1F;
		default:
		{
			uint32_t v = 0;
			readSnapshotRegister(id, v);
			return v;
		}
		}
	}

	// Returns false, with value set to 0, only for an id it does not know. Ids that have a fixed
	// value of 0 still return true.
	bool DSP::readSnapshotRegister(uint32_t id, uint32_t& value)
	{
		const DspRegs& r = m_block.regs;
		const auto periph = [this](TWord address) -> uint32_t {
			// Only the first peripheral block is asked, and a missing one reads as 0. These reads
			// go through the block's own read method rather than a stored copy.
			IPeripherals* x = m_periph[0];
			return x ? x->read(address, Nop) & Mask24 : 0;
		};
		const auto word = [](uint64_t v, uint32_t shift) { return static_cast<uint32_t>((v >> shift) & Mask24); };

		switch (id)
		{
		case Snap_x0: value = word(r.x, 0); return true;
		case Snap_x1: value = word(r.x, 24); return true;
		case Snap_y0: value = word(r.y, 0); return true;
		case Snap_y1: value = word(r.y, 24); return true;
		// The shifts follow the stored layout, with A0 from bit 8 and A1 from bit 32. A stored
		// 0x00123456789ABC00 gives a2=$00, a1=$123456 and a0=$789abc.
		case Snap_a0: value = word(static_cast<uint64_t>(r.a), 8); return true;
		case Snap_a1: value = word(static_cast<uint64_t>(r.a), 32); return true;
		case Snap_a2: value = static_cast<uint32_t>((static_cast<uint64_t>(r.a) >> 56) & 0xFF); return true;
		case Snap_b0: value = word(static_cast<uint64_t>(r.b), 8); return true;
		case Snap_b1: value = word(static_cast<uint64_t>(r.b), 32); return true;
		case Snap_b2: value = static_cast<uint32_t>((static_cast<uint64_t>(r.b) >> 56) & 0xFF); return true;
		case Snap_pc: value = r.pc; return true;
		// The pending condition codes must be settled first, otherwise sr could be read with old
		// flag bits.
		case Snap_sr: updatePendingCCR(); value = m_block.regs.sr; return true;
		case Snap_omr: value = r.omr; return true;
		case Snap_la: value = r.la; return true;
		case Snap_lc: value = r.lc; return true;
		// The current stack entry is split into its high and low 24-bit halves. The index is
		// masked because sp can hold more than the four bits that select one of the 16 entries.
		case Snap_ssh: value = word(r.ss[r.sp & 15], 24); return true;
		case Snap_ssl: value = word(r.ss[r.sp & 15], 0); return true;
		case Snap_sp: value = r.sp; return true;
		case Snap_ep: value = r.ep; return true;
		case Snap_sz: value = r.sz; return true;
		case Snap_sc: value = r.sc & 0x1F; return true;
		case Snap_vba: value = r.vba; return true;
		case Snap_iprc: value = periph(0xFFFFFF); return true;
		case Snap_iprp: value = periph(0xFFFFFE); return true;
		case Snap_bcr: value = periph(0xFFFFFB); return true;
		case Snap_dcr: value = periph(0xFFFFFA); return true;
		case Snap_aar0: value = periph(0xFFFFF9); return true;
		case Snap_aar1: value = periph(0xFFFFF8); return true;
		case Snap_aar2: value = periph(0xFFFFF7); return true;
		case Snap_aar3: value = periph(0xFFFFF6); return true;
		// The instruction counter shown here is the low 24 bits of the cycle count, so it wraps to
		// 0 after 0xFFFFFF.
		case Snap_ictr: value = static_cast<uint32_t>(m_block.cycles & Mask24); return true;
		case Snap_hit: case Snap_miss: case Snap_replace: case Snap_cyc:
		case Snap_cnt1: case Snap_cnt2: case Snap_cnt3: case Snap_cnt4:
			value = 0;
			return true;
		default:
			break;
		}
		// These range tests need the ids of each register group to be consecutive and in register
		// order: Snap_r0 + 3 reads r[3].
		if (id >= Snap_r0 && id <= Snap_r7) { value = r.r[id - Snap_r0]; return true; }
		if (id >= Snap_n0 && id <= Snap_n7) { value = r.n[id - Snap_n0]; return true; }
		if (id >= Snap_m0 && id <= Snap_m7) { value = r.m[id - Snap_m0]; return true; }
		value = 0;
		return false;
	}

	// Appends one record to m_registerChanges for each register that differs from its stored
	// value, then makes the new value the reference. A second call with no change in between
	// therefore adds nothing.
	void DSP::snapshotRegisters()
	{
		for (uint32_t id = 0; id < SnapshotRegisterCount; ++id)
		{
			const uint64_t v = snapshotValue(id);
			if (v == m_snapshot[id])
				continue;
			m_registerChanges.push_back(RegisterChange{id, static_cast<uint32_t>(m_snapshot[id]), static_cast<uint32_t>(v),
			                                           m_currentOpAddress, static_cast<uint32_t>(m_block.cycles & Mask24)});
			// Stored after the record is made, since the record needs the old value.
			m_snapshot[id] = v;
		}
	}

	// Compares with m_snapshot but does not update it. A value that differs is put in braces, as
	// in {$000001}, and an equal one is printed bare.
	void DSP::dumpRegisters(std::ostream& out)
	{
		for (const auto& line : dumpLayout())
		{
			std::string text;
			for (const DumpField& f : line)
			{
				const uint64_t v = snapshotValue(f.id);
				text += f.label;
				if (v != m_snapshot[f.id])
					text += "{" + formatValue(v, f.width) + "}";
				else
					text += formatValue(v, f.width);
			}
			out << text << "\n";
		}
	}

	void DSP::dumpState(std::ostream& out)
	{
		Disassembler& d = disassembler();
		const auto h6 = [](uint64_t v) { return disasm::hex6(v & 0xFFFFFFFF); };

		std::string text;
		TWord op, ext;
		// Fetched separately from the disassembly because the raw opcode and extension words are
		// printed too.
		fetch(m_memory, m_currentOpAddress, op, ext);
		disassembleAt(d, m_memory, m_currentOpAddress, text);
		out << "Current Instruction: " << text << "\n";
		out << "Current Opcode: " << disasm::hex6(op) << " (" << disasm::hex(ext) << ")" << "\n" << "\n";

		out << "Stack:" << "\n";
		const DspRegs& r = m_block.regs;
		// Walks from the current entry down to entry 0, newest first. The index is signed so that
		// the loop can end by passing below 0.
		for (int i = static_cast<int>(r.sp & 15); i >= 0; --i)
		{
			const uint64_t h = (r.ss[i] >> 24) & Mask24;
			const uint64_t l = r.ss[i] & Mask24;
			char index[8];
			std::snprintf(index, sizeof index, "$%02x: ", i);
			out << index;

			bool wrote = false;
			// The high half is treated as a return address, so the calling instruction should end
			// just before it. Requiring at least 2 keeps h - dist from wrapping below zero.
			if (h >= 2)
			{
				for (uint64_t dist = 1; dist <= 2; ++dist)
				{
					// A candidate counts only if its length reaches exactly to the return address.
					// For $000102 that means a one-word instruction at $000101 or a two-word one
					// at $000100; if both fit, both are printed.
					if (disassembleAt(d, m_memory, h - dist, text) == dist)
					{
						out << h6(h) << ":" << h6(l) << " - pc:" << h6(h - dist) << " - " << text << "\n";
						wrote = true;
					}
				}
			}
			// With no fitting caller, the instruction at the address itself is shown, so every
			// entry gets at least one line.
			if (!wrote)
			{
				disassembleAt(d, m_memory, h, text);
				out << h6(h) << ":" << h6(l) << " - pc:" << h6(h) << " - " << text << "\n";
			}
		}

		out << "\n" << "Registers:" << "\n";
		snapshotRegisters();
		dumpRegisters(out);
	}

	void DSP::errNotImplemented(const char* name)
	{
		// A muted thread (the passes of a REP after the first report) skips the
		// whole report: the state dump is the costly part.
		if (!isLogMutedOnThisThread())
		{
			// The report is collected first so that it reaches the log as a single text.
			std::stringstream ss;
			ss << "\n" << "Not Implemented: " << name << "\n";
			dumpState(ss);
			LOG(ss.str());

			std::fprintf(stderr, "*** DSP errNotImplemented: %s at PC $%06X\n", name, m_currentOpAddress);
			std::fflush(stderr);
		}

		// The pc is moved past the instruction even when the report is muted, so execution can go
		// on. A two-word instruction at $000100 leaves pc at $000102. An address outside P memory
		// is not read, and opcode 0 supplies the length.
		const TWord op = m_currentOpAddress < m_memory.size(MemArea_P) ? m_memory.get(MemArea_P, m_currentOpAddress) : 0;
		m_block.regs.pc = (m_currentOpAddress + m_opcodes.getInstructionLength(op)) & 0xFFFFFF;
	}
}
