#include "support/ProgramGenerator.h"

#include "dsp/core/RegisterUsage.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <random>
#include <sstream>

using namespace dsp56k;

namespace testsupport
{
	namespace
	{
		using R = RegisterId;

		// std::mt19937_64 is the same sequence everywhere; the helpers avoid the
		// library's distributions, whose results are not.
		struct Rng
		{
			explicit Rng(uint64_t seed) : g(seed) {}

			uint64_t next() { return g(); }
			uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(g() % n) : 0; }
			uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
			bool chance(uint32_t num, uint32_t den) { return below(den) < num; }
			uint32_t bits(uint32_t width) { return static_cast<uint32_t>(g()) & ((width >= 32) ? ~0u : ((1u << width) - 1)); }

			template <typename T>
			const T& pick(const std::vector<T>& v) { return v[below(static_cast<uint32_t>(v.size()))]; }

			std::mt19937_64 g;
		};

		// A value of the width, half the time one of the edges of signed and
		// unsigned arithmetic.
		uint32_t boundaryValue(Rng& rng, uint32_t width)
		{
			const uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1;
			const uint32_t top = 1u << (width - 1);
			if (rng.chance(1, 2))
				return rng.bits(width);
			const uint32_t edges[] = {0, 1, mask, mask - 1, top, top - 1, top + 1, top >> 1};
			return edges[rng.below(8)] & mask;
		}

		// An address of X or Y memory that the programs may touch: the window of
		// the address registers, the short absolute range, and sparse words up
		// to $7FFF (the largest modulo buffer).
		TWord dataAddress(Rng& rng)
		{
			switch (rng.below(4))
			{
			case 0: return rng.range(0, 0x3F);
			case 1: return rng.range(0x400, 0x7FFF);
			default: return rng.range(0x100, 0x3FF);
			}
		}

		bool isAluRow(Instruction id) { return getOpcodeRow(id).pattern[0] == '?'; }
		bool isMoveRow(Instruction id) { return getOpcodeRow(id).pattern[23] == '?'; }

		RegisterMask mask(std::initializer_list<R> regs)
		{
			RegisterMask m = 0;
			for (const R r : regs)
				m |= registerMask(r);
			return m;
		}

		const RegisterMask AllR = mask({R::R0, R::R1, R::R2, R::R3, R::R4, R::R5, R::R6, R::R7});
		const RegisterMask AllN = mask({R::N0, R::N1, R::N2, R::N3, R::N4, R::N5, R::N6, R::N7});
		const RegisterMask AllM = mask({R::M0, R::M1, R::M2, R::M3, R::M4, R::M5, R::M6, R::M7});
		const RegisterMask StackAndLoop = mask({R::SSH, R::SSL, R::SP, R::SC, R::LA, R::LC});
		const RegisterMask ModeRegisters = mask({R::EMR, R::MR, R::OMR});
		const RegisterMask SrAll = registerMask(R::SR);

		// The register-code fields that can name an address register as a
		// destination.
		constexpr OperandField RegisterFields[] = {Field_ddd, Field_dddd, Field_ddddd, Field_dddddd, Field_DDDD,
		                                           Field_DDDDDD, Field_eeeee, Field_eeeeee};

		bool isBranchEa(Instruction id) { return id == Jcc_ea || id == Jmp_ea || id == Jscc_ea || id == Jsr_ea; }

		bool isCall(Instruction id) { return (getOpcodeRow(id).flags & OpPushesStack) != 0 && classOf(id) == InstructionClass::Branch; }
	}

	const char* className(InstructionClass c)
	{
		switch (c)
		{
		case InstructionClass::ParallelMove: return "parallel move";
		case InstructionClass::Arithmetic: return "arithmetic";
		case InstructionClass::Multiply: return "multiply";
		case InstructionClass::LogicShift: return "logic and shift";
		case InstructionClass::BitManipulation: return "bit manipulation";
		case InstructionClass::Branch: return "branch";
		case InstructionClass::Loop: return "loop";
		case InstructionClass::ControlMove: return "control move";
		default: return "?";
		}
	}

	InstructionClass classOf(Instruction id)
	{
		using C = InstructionClass;
		switch (id)
		{
		case Move: case Movei: case Mover: case Moveu: case Movex_ea: case Movex_aa: case Movexr_ea: case Movexr_A:
		case Movey_ea: case Movey_aa: case Moveyr_ea: case Moveyr_A: case Movel_ea: case Movel_aa: case Movexy:
		case Ifcc: case Ifcc_U:
			return C::ParallelMove;

		case Abs: case Adc: case Add_SD: case Add_xx: case Add_xxxx: case Addl: case Addr: case Clr: case Cmp_S1S2:
		case Cmp_xxS2: case Cmp_xxxxS2: case Cmpm_S1S2: case Cmpu_S1S2: case Dec: case Inc: case Max: case Maxm:
		case Neg: case Norm: case Normf: case Rnd: case Sbc: case Sub_SD: case Sub_xx: case Sub_xxxx: case Subl:
		case Subr: case Tcc_S1D1: case Tcc_S1D1S2D2: case Tcc_S2D2: case Tfr: case Tst:
			return C::Arithmetic;

		case Dmac: case Div: case Extract_S1S2: case Extract_CoS2: case Extractu_S1S2: case Extractu_CoS2:
		case Insert_S1S2: case Insert_CoS2: case Mac_S1S2: case Mac_Sn: case Maci: case Macsu: case Macr_S1S2:
		case Macr_Sn: case Macri: case Merge: case Mpy_S1S2: case Mpy_Sn: case Mpysu: case Mpyi: case Mpyr_S1S2:
		case Mpyr_Sn: case Mpyri:
			return C::Multiply;

		case And_SD: case And_xx: case And_xxxx: case Andi: case Asl_D: case Asl_ii: case Asl_S1S2D: case Asr_D:
		case Asr_ii: case Asr_S1S2D: case Clb: case Eor_SD: case Eor_xx: case Eor_xxxx: case Lsl_D: case Lsl_ii:
		case Lsl_SD: case Lsr_D: case Lsr_ii: case Lsr_SD: case Not: case Or_SD: case Or_xx: case Or_xxxx: case Ori:
		case Rol: case Ror:
			return C::LogicShift;

		default: break;
		}

		if ((id >= Bchg_ea && id <= Bclr_D) || (id >= Bset_ea && id <= Bset_D) || (id >= Btst_ea && id <= Btst_D))
			return C::BitManipulation;
		if ((id >= Bcc_xxxx && id <= Bcc_Rn) || (id >= Bra_xxxx && id <= Brclr_S) || (id >= Brset_ea && id <= Bsset_S)
		    || (id >= Jcc_xxx && id <= Jsset_S) || id == Rts || id == Rti)
			return C::Branch;
		if ((id >= Do_ea && id <= Enddo) || id == BRKcc || (id >= Rep_ea && id <= Rep_S))
			return C::Loop;
		return C::ControlMove;
	}

	const char* excludedReason(Instruction id)
	{
		switch (id)
		{
		case Debug: case Debugcc: return "enters the debugger";
		case Trap: case Trapcc: case Illegal: return "raises an exception that the programs do not serve";
		case Reset: return "resets the peripherals";
		case Stop: case Wait: return "halts the core until an interrupt or a reset";
		case Pflush: case Plockr: case Punlock: case Punlockr: case Vsl: return "not implemented by the core";
		case DoForever: case DorForever: return "needs a loop exit that the program structure does not build";
		case Do_ea: case Do_aa: case Do_S: case Dor_ea: case Dor_aa: case Dor_S: case Rep_ea: case Rep_aa: case Rep_S:
			return "the count comes from run-time data, so the run time has no bound";
		case Enddo: case BRKcc: return "leaves a loop early; placed only behind a REP inside a loop (repOfAnything)";
		case Rti: return "returns from an interrupt that the programs never take";
		case Bcc_Rn: case Bra_Rn: case Bsr_Rn: case Bscc_Rn:
			return "the target is PC plus an address register, which holds a data address";
		case ResolveCache: case Parallel: return "a marker without an encoding";
		default: return nullptr;
		}
	}

	GeneratorConfig GeneratorConfig::only(std::initializer_list<InstructionClass> classes)
	{
		GeneratorConfig c;
		c.classes.reset();
		for (const InstructionClass k : classes)
			c.classes.set(static_cast<size_t>(k));
		return c;
	}

	ProgramGenerator::ProgramGenerator(GeneratorConfig config) : m_config(std::move(config))
	{
		for (int i = 0; i < InstructionCount; ++i)
		{
			const Instruction id = static_cast<Instruction>(i);
			if (!isEnabled(id))
				continue;
			m_enabled.push_back(id);
			const InstructionClass c = classOf(id);
			if (id == Rts)
				continue;  // ends every subroutine, never drawn
			if (c == InstructionClass::Branch)
				(isCall(id) ? m_calls : m_branches).push_back(id);
			else if (id == Rep_xxx)
				m_rep = true;
			else if (c == InstructionClass::Loop)
				m_loops.push_back(id);
			else
			{
				m_data.push_back(id);
				if (isAluRow(id))
					m_alu.push_back(id);
				else if (isMoveRow(id) && id != Move)
					m_moves.push_back(id);
			}
		}
		m_scalingWrites = m_config.scalingWrites && isEnabled(Andi) && isEnabled(Ori) && !m_alu.empty();
	}

	bool ProgramGenerator::isEnabled(Instruction id) const
	{
		if (id < 0 || id >= InstructionCount || excludedReason(id))
			return false;
		if (!m_config.classes.test(static_cast<size_t>(classOf(id))))
			return false;
		return std::find(m_config.disabledIds.begin(), m_config.disabledIds.end(), id) == m_config.disabledIds.end();
	}

	// One generate() call: the random stream, the items of the program and
	// their layout.
	struct GeneratorRun
	{
		enum class Kind
		{
			Data,
			Branch,
			Call,
			Rep,
			Do,
			ScalingWrite
		};

		struct Item
		{
			Kind kind = Kind::Data;
			GeneratedInstruction inst;
			GeneratedInstruction repeated;  // the instruction after REP
			std::vector<Item> body;         // a DO loop's body; a scaling write's instructions after inst
			size_t target = 0;              // Branch: item index in the same block (size = end); Call: subroutine
			bool hasRep = false;            // a REP before the item
			GeneratedInstruction rep;
		};

		static constexpr TWord AndiMr = 0x0000B8;  // andi #xx,mr without its immediate
		static constexpr TWord OriMr = 0x0000F8;   // ori #xx,mr without its immediate

		GeneratorRun(const ProgramGenerator& g, uint64_t seed) : gen(g), rng(seed) {}

		const ProgramGenerator& gen;
		Rng rng;
		std::vector<std::vector<Item>> subroutines;

		// ---- words -------------------------------------------------------------

		// Fills the letters of the pattern at the bits that `part` selects.
		void fillRow(Instruction id, uint32_t part, uint32_t& word)
		{
			const char* p = getOpcodeRow(id).pattern;
			for (int i = 0; i < 24;)
			{
				const char c = p[i];
				int j = i;
				while (j < 24 && p[j] == c)
					++j;
				const uint32_t width = static_cast<uint32_t>(j - i);
				const uint32_t shift = static_cast<uint32_t>(24 - j);
				const uint32_t fieldMask = ((1u << width) - 1) << shift;
				i = j;
				if (c == '0' || c == '1' || c == '?' || !(fieldMask & part))
					continue;

				uint32_t v;
				switch (c)
				{
				case 'b': v = width == 5 ? rng.below(24) : rng.bits(width); break;
				case 'i':
				case 'h': v = boundaryValue(rng, width); break;
				case 'd':
				case 'D':
				case 'e':
					// Register codes: mostly the data ALU registers, which every
					// rule accepts as destinations, else any code that names a
					// register (MOVEC's five-bit D field has codes of its own).
					if (width >= 5 && rng.chance(2, 3))
						v = rng.range(4, 15);
					else
					{
						v = rng.bits(width);
						if (width == 6 || (width == 5 && c != 'D'))
							while (!isValidRegisterCode(v, id))
								v = rng.bits(width);
					}
					break;
				default: v = rng.bits(width); break;
				}
				word = (word & ~fieldMask) | ((v << shift) & fieldMask);
			}

			// MMM = 6 is the absolute address or the immediate, as the row allows.
			const FieldSpan& mmm = getFieldSpan(id, Field_MMM);
			const FieldSpan& rrr = getFieldSpan(id, Field_RRR);
			if (mmm.width && rrr.width && ((word >> mmm.shift) & 7) == 6)
			{
				const uint32_t kind = getOpcodeRow(id).extensionKind;
				std::vector<uint32_t> allowed;
				if (kind & ExtEaAbsolute)
					allowed.push_back(0);
				if (kind & ExtEaImmediate)
					allowed.push_back(4);
				if (allowed.empty() || rng.chance(2, 3))
				{
					const uint32_t modes[] = {0, 1, 2, 3, 4, 5, 7};
					word = (word & ~(7u << mmm.shift)) | (modes[rng.below(7)] << mmm.shift);
				}
				else
					word = (word & ~(7u << rrr.shift)) | (rng.pick(allowed) << rrr.shift);
			}
		}

		// An address at or beyond the X/Y area and below the peripherals, half
		// the time right at the area's end.
		TWord farAddress()
		{
			constexpr TWord area = GeneratedProgram::AreaSize;
			switch (rng.below(4))
			{
			case 0: return area;
			case 1: return area + rng.range(1, 0x3F);
			case 2: return rng.range(area, 0x7FFFFF);
			default: return rng.range(0x800000, 0xFFFF7F);
			}
		}

		TWord extensionFor(Instruction id, uint32_t word)
		{
			const OpcodeRow& row = getOpcodeRow(id);
			if (row.extensionKind == ExtRelative)
				return static_cast<TWord>(static_cast<int32_t>(rng.range(0, 0x80)) - 0x40) & 0xFFFFFF;  // a short offset
			if (hasField(id, Field_MMM) && getFieldValue(id, Field_MMM, word) == 6)
			{
				// The immediate form of the L: and the A/B-with-X0/Y0 moves is an
				// address to the interpreter (no such immediates exist).
				const bool addressImmediate = id == Movel_ea || id == Movexr_A || id == Moveyr_A;
				if (getFieldValue(id, Field_RRR, word) == 0 || addressImmediate)
					return gen.m_config.farAddresses && rng.chance(1, 8) ? farAddress() : dataAddress(rng);
			}
			return boundaryValue(rng, 24);
		}

		// Whether the word keeps the programs' rules. Each rule keeps out a
		// case where the executors need not agree or the run leaves bounds:
		// - no R, N or M loaded with data: addresses stay in the window, so no
		//   run-time address reaches the X/Y-to-P bridge or the peripheral
		//   range (a translator settles memory or peripheral per address at
		//   translation time where it can, and reaches P through the bridge
		//   by another path);
		// - no SR mode byte, EMR or OMR write: SM and DM saturation (never
		//   consulted by the translator), the reserved scaling mode S1 = S0 =
		//   1 and the sixteen-bit and SA modes (fixed per block at translation
		//   time) stay off, and LF/FV belong to the loops;
		// - no SP, SC, SSH, SSL, LA or LC write and no SSH read outside the
		//   structure's own calls, returns and loops: a stray push or pop
		//   breaks the structure's returns;
		// - no register written by both halves of a parallel instruction: the
		//   hardware leaves the result undefined;
		// - at a loop's last address nothing that touches LA, LC, the stack
		//   or SR as a register: the hardware's loop end is undefined there.
		bool acceptable(Instruction first, Instruction second, uint32_t word, bool loopLast, bool structural) const
		{
			RegisterMask both = 0;
			RegisterMask all = 0;
			for (const Instruction id : {first, second})
			{
				if (id == InstructionNone)
					continue;
				const RegisterUsage u = getRegistersReadWritten(id, word);
				RegisterMask forbidden = AllN | AllM | StackAndLoop | ModeRegisters;
				if (structural)
					forbidden &= ~mask({R::SSH, R::SSL, R::SP});
				if (u.written & forbidden)
					return false;
				if (u.read & registerMask(R::SSH))
					return false;  // a read of SSH pops the stack
				if (id != Lua_ea && id != Lua_Rn && id != Lra_Rn && id != Lra_xxxx && id != Tcc_S1D1S2D2 && id != Tcc_S2D2)
				{
					for (const OperandField f : RegisterFields)
					{
						const R reg = registerOfField(id, f, word);
						if (reg != R::None && (registerMask(reg) & AllR) && (u.written & registerMask(reg)))
							return false;
					}
				}
				if ((both & u.written) & ~registerMask(R::CCR))
					return false;
				both |= u.written;
				all |= u.read | u.written;
			}
			if (loopLast && ((all & StackAndLoop) || (all & SrAll) == SrAll || (all & ModeRegisters)))
				return false;
			return true;
		}

		// One instruction of the ids (an ALU id with its move id, or one id);
		// false when no word of the row keeps the rules.
		bool makeWord(Instruction first, Instruction second, bool loopLast, bool structural, GeneratedInstruction& out)
		{
			const OpcodeLookup& lookup = gen.m_lookup;
			for (int attempt = 0; attempt < 64; ++attempt)
			{
				uint32_t word = 0;
				Instruction move = InstructionNone, alu = InstructionNone;
				if (second != InstructionNone)
				{
					alu = first;
					move = second;
				}
				else if (isAluRow(first))
				{
					alu = first;
					move = Move;
				}
				else
					move = first;

				const Instruction high = isMoveRow(move) || isAluRow(first) ? move : first;
				word = getOpcodeRow(high).mustBe1 | (alu != InstructionNone ? getOpcodeRow(alu).mustBe1 : 0);
				fillRow(high, isMoveRow(high) ? 0xFFFF00 : 0xFFFFFF, word);
				if (alu != InstructionNone)
					fillRow(alu, 0x0000FF, word);
				else if (isMoveRow(high))
					word &= 0xFFFF00;  // a move alone: no ALU operation
				if (isBranchEa(first))
					word = (word & ~0x003F00u) | 0x003000;  // absolute target

				Instruction f, s;
				const uint32_t n = lookup.getInstructionTypes(word, f, s);
				const Instruction wantFirst = alu != InstructionNone ? alu : high;
				const Instruction wantSecond = alu != InstructionNone ? move : InstructionNone;
				if (f != wantFirst || s != wantSecond || n != (wantSecond == InstructionNone ? 1u : 2u))
					continue;
				if (!acceptable(f, s, word, loopLast, structural))
					continue;

				out = {};
				out.word = word;
				out.first = f;
				out.second = s;
				out.length = lookup.getInstructionLength(word);
				if (out.length == 2)
					out.extension = extensionFor(s != InstructionNone ? s : f, word);
				return true;
			}
			return false;
		}

		bool makeData(bool loopLast, bool oneWord, GeneratedInstruction& out)
		{
			const auto& data = gen.m_data;
			for (int attempt = 0; attempt < 16 && !data.empty(); ++attempt)
			{
				const Instruction id = rng.pick(data);
				Instruction first = id, second = InstructionNone;
				if (isAluRow(id))
				{
					if (!gen.m_moves.empty() && rng.chance(2, 3))
						second = rng.pick(gen.m_moves);
					else
						second = Move;
				}
				else if (isMoveRow(id) && id != Move && !gen.m_alu.empty() && rng.chance(2, 3))
				{
					first = rng.pick(gen.m_alu);
					second = id;
				}
				if (makeWord(first, second, loopLast, false, out) && (!oneWord || out.length == 1))
					return true;
			}
			// The filler when nothing else fits.
			out = {};
			out.word = 0;
			out.first = Nop;
			return true;
		}

		// ---- structure ---------------------------------------------------------

		GeneratedInstruction repWord()
		{
			uint32_t w = getOpcodeRow(Rep_xxx).mustBe1;
			fillRow(Rep_xxx, 0xFFFFFF, w);
			w = (w & ~0x00FF0Fu) | (rng.range(1, 5) << 8);
			GeneratedInstruction in;
			in.word = w;
			in.first = Rep_xxx;
			return in;
		}

		static GeneratedInstruction word(TWord w, Instruction id)
		{
			GeneratedInstruction in;
			in.word = w;
			in.first = id;
			return in;
		}

		// An ALU operation, ANDI clearing S1 and S0 under its pending condition
		// codes, another ALU operation and ORI setting no scaling, scale down or
		// scale up: whatever mode runs into it, the mode after it is a defined
		// one, and branches land only at its start.
		void scalingWrite(Item& item)
		{
			auto alu = [&](GeneratedInstruction& out)
			{
				if (!makeWord(rng.pick(gen.m_alu), InstructionNone, false, false, out))
					out = word(0, Nop);
			};
			alu(item.inst);
			Item andi, second, ori;
			andi.inst = word(AndiMr | (0xF3u << 8), Andi);
			alu(second.inst);
			const TWord scaling[] = {0x00, 0x04, 0x08};
			ori.inst = word(OriMr | (scaling[rng.below(3)] << 8), Ori);
			item.body = {andi, second, ori};
		}

		// BRKcc or ENDDO, placed with a REP before them inside a loop body.
		GeneratedInstruction loopExit()
		{
			if (rng.chance(1, 2))
				return word(getOpcodeRow(Enddo).mustBe1, Enddo);
			return word(getOpcodeRow(BRKcc).mustBe1 | rng.bits(4), BRKcc);
		}

		std::vector<Item> block(uint32_t budget, uint32_t depth, bool inLoop)
		{
			std::vector<Item> items;
			uint32_t remaining = budget;
			while (remaining > 0)
			{
				Item item;
				if (inLoop && remaining == 1)
				{
					makeData(true, false, item.inst);
					items.push_back(item);
					break;
				}
				const uint32_t reserve = inLoop ? 1 : 0;  // the loop's last instruction
				std::vector<Kind> kinds = {Kind::Data, Kind::Data, Kind::Data};
				if (!gen.m_branches.empty())
					kinds.push_back(Kind::Branch);
				if (!gen.m_calls.empty())
					kinds.push_back(Kind::Call);
				if (gen.m_rep && remaining >= 2 + reserve)
					kinds.push_back(Kind::Rep);
				if (!gen.m_loops.empty() && depth < 2 && remaining >= 2 + reserve)
					kinds.push_back(Kind::Do);
				if (gen.m_scalingWrites && remaining >= 4 + reserve)
					kinds.push_back(Kind::ScalingWrite);
				item.kind = rng.pick(kinds);

				// A REP before the item takes one more of the budget.
				const bool repOfAnything = gen.m_rep && gen.m_config.repOfAnything;
				const uint32_t cost = item.kind == Kind::ScalingWrite ? 4 : (item.kind == Kind::Rep || item.kind == Kind::Do) ? 2 : 1;
				if (repOfAnything && remaining >= cost + 1 + reserve && rng.chance(1, 8))
				{
					item.hasRep = true;
					item.rep = repWord();
					--remaining;
					if (inLoop && item.kind == Kind::Data && rng.chance(1, 4))
					{
						item.inst = loopExit();
						items.push_back(std::move(item));
						--remaining;
						continue;
					}
				}

				switch (item.kind)
				{
				case Kind::Data:
					makeData(false, false, item.inst);
					--remaining;
					break;
				case Kind::Branch:
					if (!makeWord(rng.pick(gen.m_branches), InstructionNone, false, true, item.inst))
					{
						item.kind = Kind::Data;
						makeData(false, false, item.inst);
					}
					--remaining;
					break;
				case Kind::Call:
					if (!makeWord(rng.pick(gen.m_calls), InstructionNone, false, true, item.inst))
					{
						item.kind = Kind::Data;
						makeData(false, false, item.inst);
					}
					else
					{
						if (subroutines.empty() || (subroutines.size() < 3 && rng.chance(1, 3)))
						{
							std::vector<Item> sub;
							const uint32_t n = rng.range(1, 3);
							for (uint32_t i = 0; i < n; ++i)
							{
								Item d;
								makeData(false, false, d.inst);
								sub.push_back(d);
							}
							subroutines.push_back(std::move(sub));
						}
						item.target = rng.below(static_cast<uint32_t>(subroutines.size()));
					}
					--remaining;
					break;
				case Kind::Rep:
				{
					item.inst = repWord();
					// Two-word instructions too, when REP goes before anything.
					makeData(false, !(gen.m_config.repOfAnything && rng.chance(1, 2)), item.repeated);
					remaining -= 2;
					break;
				}
				case Kind::ScalingWrite:
					scalingWrite(item);
					remaining -= 4;
					break;
				case Kind::Do:
				{
					const Instruction id = rng.pick(gen.m_loops);
					uint32_t w = getOpcodeRow(id).mustBe1;
					fillRow(id, 0xFFFFFF, w);
					w = (w & ~0x00FF0Fu) | (rng.range(1, 4) << 8);
					item.inst = {};
					item.inst.word = w;
					item.inst.first = id;
					item.inst.length = 2;
					const uint32_t maxBody = std::min<uint32_t>(remaining - 1 - reserve, 6);
					const uint32_t bodySize = rng.range(1, maxBody);
					item.body = block(bodySize, depth + 1, true);
					remaining -= 1 + bodySize;
					break;
				}
				}
				items.push_back(std::move(item));
			}

			// Forward targets inside the block: a later item, or for the main
			// block also its end (the final jump). A loop body never branches
			// past its last instruction.
			for (size_t i = 0; i < items.size(); ++i)
			{
				if (items[i].kind != Kind::Branch)
					continue;
				const size_t last = inLoop ? items.size() - 1 : items.size();
				items[i].target = i + 1 + rng.below(static_cast<uint32_t>(last - i));
			}
			return items;
		}

		// ---- layout ------------------------------------------------------------

		struct Placed
		{
			Item* item;
			std::vector<TWord> blockStarts;  // item addresses of the item's block, then the block's end
		};

		void place(std::vector<Item>& items, TWord& address, std::vector<Placed>& branches, std::vector<Item*>& order)
		{
			std::vector<TWord> starts;
			const size_t firstBranch = branches.size();
			for (Item& it : items)
			{
				starts.push_back(address);
				if (it.hasRep)
				{
					it.rep.address = address;
					address += it.rep.length;
				}
				it.inst.address = address;
				order.push_back(&it);
				address += it.inst.length;
				if (it.kind == Kind::Rep)
				{
					it.repeated.address = address;
					address += it.repeated.length;
				}
				if (it.kind == Kind::ScalingWrite)
				{
					for (Item& part : it.body)
					{
						part.inst.address = address;
						address += part.inst.length;
					}
				}
				if (it.kind == Kind::Do)
				{
					place(it.body, address, branches, order);
					const TWord lastAddress = address - 1;
					it.inst.extension = it.inst.first == Dor_xxx ? ((lastAddress - it.inst.address) & 0xFFFFFF) : lastAddress;
				}
				if (it.kind == Kind::Branch || it.kind == Kind::Call)
					branches.push_back({&it, {}});
			}
			starts.push_back(address);
			for (size_t i = firstBranch; i < branches.size(); ++i)
				if (branches[i].blockStarts.empty())
					branches[i].blockStarts = starts;
		}

		static void setTarget(GeneratedInstruction& in, TWord target)
		{
			const Instruction id = in.first;
			const OpcodeRow& row = getOpcodeRow(id);
			const int32_t distance = static_cast<int32_t>(target) - static_cast<int32_t>(in.address);
			if (hasField(id, Field_aaaaaaaaaaaa))
			{
				const FieldSpan& s = getFieldSpan(id, Field_aaaaaaaaaaaa);
				in.word = (in.word & ~(s.mask << s.shift)) | ((target & s.mask) << s.shift);
			}
			else if (hasField(id, Field_aaaa) && hasField(id, Field_aaaaa))
			{
				const uint32_t d = static_cast<uint32_t>(distance) & 0x1FF;
				in.word = (in.word & ~0x0003DFu) | (((d >> 5) & 0xF) << 6) | (d & 0x1F);
			}
			else if (row.extensionKind == ExtRelative)
				in.extension = static_cast<TWord>(distance) & 0xFFFFFF;
			else
				in.extension = target;  // an absolute target, or an ea in absolute mode
		}

		GeneratedProgram run(uint64_t seed)
		{
			GeneratedProgram prog;
			prog.seed = seed;
			const uint32_t budget = rng.range(gen.m_config.minInstructions, gen.m_config.maxInstructions);
			std::vector<Item> main = block(budget, 0, false);

			prog.start = gen.m_config.lowPlacement && rng.chance(1, 8) ? rng.range(0, 0x80) : GeneratedProgram::Start;
			TWord address = prog.start;
			std::vector<Placed> branches;
			std::vector<Item*> order;
			place(main, address, branches, order);
			prog.end = address;
			GeneratedInstruction endJump;
			endJump.address = address;
			endJump.first = Jmp_xxx;
			endJump.word = getOpcodeRow(Jmp_xxx).mustBe1;
			setTarget(endJump, address);
			++address;

			std::vector<TWord> subStarts;
			std::vector<GeneratedInstruction> returns;
			std::vector<Placed> subBranches;  // none: subroutines hold data only
			for (auto& sub : subroutines)
			{
				subStarts.push_back(address);
				place(sub, address, subBranches, order);
				GeneratedInstruction rts;
				rts.address = address;
				rts.word = getOpcodeRow(Rts).mustBe1;
				rts.first = Rts;
				returns.push_back(rts);
				++address;
			}

			for (Placed& b : branches)
			{
				Item& it = *b.item;
				const TWord target = it.kind == Kind::Call ? subStarts[it.target] : b.blockStarts[it.target];
				setTarget(it.inst, target);
			}

			const auto emit = [&](const GeneratedInstruction& in) {
				prog.instructions.push_back(in);
				prog.p[in.address] = in.word;
				if (in.length == 2)
					prog.p[in.address + 1] = in.extension;
			};
			for (Item* it : order)
			{
				if (it->hasRep)
					emit(it->rep);
				emit(it->inst);
				if (it->kind == Kind::Rep)
					emit(it->repeated);
				if (it->kind == Kind::ScalingWrite)
					for (const Item& part : it->body)
						emit(part.inst);
			}
			emit(endJump);
			for (const auto& r : returns)
				emit(r);
			std::sort(prog.instructions.begin(), prog.instructions.end(),
			          [](const GeneratedInstruction& a, const GeneratedInstruction& b) { return a.address < b.address; });

			initialState(prog.initial);
			prog.initial.regs.pc = prog.start;
			return prog;
		}

		// ---- initial state -----------------------------------------------------

		uint64_t accumulatorValue()
		{
			const uint64_t a1 = boundaryValue(rng, 24);
			const uint64_t a0 = rng.chance(1, 4) ? 0 : rng.bits(24);
			uint64_t a2;
			if (rng.chance(2, 3))
				a2 = (a1 & 0x800000) ? 0xFF : 0;  // in range
			else
				a2 = rng.bits(8);
			return (a2 << 48) | (a1 << 24) | a0;
		}

		TWord modifier()
		{
			switch (rng.below(6))
			{
			case 0: case 1: case 2: return 0xFFFFFF;                     // linear
			case 3: return rng.chance(1, 2) ? rng.range(2, 0x3F) : rng.range(2, 0x7FFF);  // modulo
			case 4: return 0x8000 | ((1u << rng.range(1, 14)) - 1);       // multiple wrap-around
			default: return 0;                                           // bit-reverse
			}
		}

		void initialState(InitialState& s)
		{
			DspRegs& r = s.regs;
			r = DspRegs{};
			r.x = (uint64_t(boundaryValue(rng, 24)) << 24) | boundaryValue(rng, 24);
			r.y = (uint64_t(boundaryValue(rng, 24)) << 24) | boundaryValue(rng, 24);
			r.a = static_cast<int64_t>(accumulatorValue() << 8);  // the low guard byte stays 0
			r.b = static_cast<int64_t>(accumulatorValue() << 8);
			for (uint32_t i = 0; i < 8; ++i)
			{
				r.r[i] = rng.range(0x100, 0x3FF);
				if (gen.m_config.farAddressRegisters && rng.chance(1, 16))
					r.r[i] = GeneratedProgram::AreaSize + rng.range(0x100, 0xFFF);  // beyond the area
				r.m[i] = modifier();
				// Small steps; bit-reverse steps stay positive so that the reversed
				// carry cannot reach the upper address bits.
				const int32_t n = static_cast<int32_t>(rng.range(0, 32)) - 16;
				r.n[i] = (r.m[i] == 0 ? static_cast<TWord>(std::abs(n)) : static_cast<TWord>(n)) & 0xFFFFFF;
			}
			// I1:I0 = 3 and CP1:CP0 = 3 as after reset; a random CCR and rounding
			// mode; scaling off, down or up (never both bits); no SM, DM, SA, SC,
			// LF or FV.
			r.sr = 0xC00300 | rng.bits(8);
			switch (rng.below(4))
			{
			case 1: r.sr |= 1u << SR_S0; break;
			case 2: r.sr |= 1u << SR_S1; break;
			default: break;
			}
			if (rng.chance(1, 4))
				r.sr |= 1u << SR_RM;
			r.omr = 0;
			r.pc = GeneratedProgram::Start;
			r.la = rng.range(0x100, 0x3FF);
			r.lc = rng.bits(16);
			r.sp = 0;
			r.sc = 0;
			for (uint64_t& e : r.ss)
				e = (uint64_t(rng.bits(24)) << 24) | rng.bits(24);
			r.sz = rng.bits(24);
			r.vba = 0;
			r.ep = rng.bits(24);

			for (TWord a = 0; a < 0x40; ++a)
			{
				s.x[a] = boundaryValue(rng, 24);
				s.y[a] = boundaryValue(rng, 24);
			}
			for (TWord a = 0x100; a < 0x400; ++a)
			{
				s.x[a] = boundaryValue(rng, 24);
				s.y[a] = boundaryValue(rng, 24);
			}
			for (int i = 0; i < 64; ++i)
			{
				s.x[rng.range(0x400, 0x7FFF)] = boundaryValue(rng, 24);
				s.y[rng.range(0x400, 0x7FFF)] = boundaryValue(rng, 24);
			}
			for (int i = 0; i < 16; ++i)
			{
				s.periphX[0xFFFF80 + rng.below(0x80)] = boundaryValue(rng, 24);
				s.periphY[0xFFFF80 + rng.below(0x80)] = boundaryValue(rng, 24);
			}
		}
	};

	GeneratedProgram ProgramGenerator::generate(uint64_t seed) const
	{
		GeneratorRun run(*this, seed);
		return run.run(seed);
	}

	void CoverageTable::add(const GeneratedProgram& program)
	{
		++m_programs;
		for (const GeneratedInstruction& in : program.instructions)
		{
			if (in.first != InstructionNone)
				++m_counts[in.first];
			if (in.second != InstructionNone)
				++m_counts[in.second];
		}
	}

	std::vector<Instruction> CoverageTable::missing(const ProgramGenerator& generator) const
	{
		std::vector<Instruction> ids;
		for (const Instruction id : generator.enabledIds())
			if (!m_counts[id])
				ids.push_back(id);
		return ids;
	}

	std::string CoverageTable::print(const ProgramGenerator& generator) const
	{
		std::ostringstream s;
		s << "coverage of " << m_programs << " programs (id, syntax, class, occurrences):\n";
		for (int i = 0; i < InstructionCount; ++i)
		{
			const Instruction id = static_cast<Instruction>(i);
			s << std::setw(4) << i << "  " << std::left << std::setw(44) << getOpcodeRow(id).syntax << std::setw(18)
			  << className(classOf(id)) << std::right;
			if (const char* why = excludedReason(id))
				s << "excluded: " << why;
			else if (!generator.isEnabled(id))
				s << "not enabled";
			else
				s << m_counts[id] << (m_counts[id] ? "" : "  MISSING");
			s << "\n";
		}
		return s.str();
	}
}
