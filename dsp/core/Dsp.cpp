/*
 * Builds, resets and steps one core: exec() runs the current hook, then hands the code at PC to
 * the translator. memWriteP and notifyProgramMemWrite keep the decode cache and the translator in
 * step with program memory. An accumulator is held as a 56-bit value in the upper bits of an
 * int64_t; the helpers at the top unpack and repack it for extractInsert, which finishes its
 * condition codes through updatePendingCCR.
 */
#include "dsp/core/Dsp.h"

#include "dsp/core/Disassembler.h"
#include "dsp/core/Log.h"

#include <algorithm>

namespace dsp56k
{
	namespace
	{
		// The translator of a core built without one: no DSP code runs.
		class InertJit final : public IJit
		{
		public:
			void exec(TWord pc, TJitFunc) override
			{
				// exec() is called in a loop, so the message is logged once rather than at each
				// step.
				if (!m_reported)
				{
					LOG("No translator attached, DSP code at " << HEX(pc) << " does not run");
					m_reported = true;
				}
			}
			void onModeChanged() override {}
			void checkModeChange() override {}
			void notifyProgramMemWrite(TWord) override {}

		private:
			bool m_reported = false;
		};

		constexpr int64_t signExtend56(uint64_t v)
		{
			// Bit 55 moves up to bit 63 and the signed shift back copies it: 0x80000000000000
			// becomes -2^55.
			return static_cast<int64_t>(v << 8) >> 8;
		}

		// The 56-bit value of an accumulator container, unsigned.
		constexpr uint64_t value56(int64_t container)
		{
			return (static_cast<uint64_t>(container) >> 8) & 0x00ffffffffffffffull;
		}

		constexpr int64_t container56(uint64_t value)
		{
			// Multiplying by 256 instead of shifting avoids a left shift of a negative number. The
			// low eight bits of a container are therefore zero.
			return signExtend56(value & 0x00ffffffffffffffull) * 256;
		}

		// The 40-bit form of sixteen-bit arithmetic mode: A2 above the upper 16
		// bits of A1 above the upper 16 bits of A0.
		constexpr uint64_t value40(int64_t container)
		{
			// A2=0x12, A1=0x345678, A0=0x9abcde gives 0x1234569abc.
			const uint64_t v = value56(container);
			const uint64_t a2 = (v >> 48) & 0xff;
			const uint64_t a1 = (v >> 24) & 0xffffff;
			const uint64_t a0 = v & 0xffffff;
			return (a2 << 32) | ((a1 >> 8) << 16) | (a0 >> 8);
		}

		// Inverse of value40, except that the low bytes of A1 and A0 come back as zero:
		// 0x1234569abc becomes 0x12, 0x345600, 0x9abc00.
		constexpr int64_t container40(uint64_t v)
		{
			const uint64_t a2 = (v >> 32) & 0xff;
			const uint64_t a1 = ((v >> 16) & 0xffff) << 8;
			const uint64_t a0 = (v & 0xffff) << 8;
			return container56((a2 << 48) | (a1 << 24) | a0);
		}

		constexpr uint64_t fieldMask(uint32_t width)
		{
			// A shift by 64 is undefined, hence the separate case; width 0 gives an empty mask.
			return width >= 64 ? ~0ull : (1ull << width) - 1;
		}

		// Fills every bit above the field, up to bit 63, so the caller must cut the result to its
		// own size.
		constexpr uint64_t signExtendField(uint64_t v, uint32_t width)
		{
			if (width == 0 || width >= 64)
				return v;
			const uint64_t sign = 1ull << (width - 1);
			return (v & sign) ? (v | ~fieldMask(width)) : v;
		}
	}

	// Both peripheral pointers must be non-null, but they may name the same block. The factory
	// receives a core whose decode cache and disassembler do not exist yet, and register values it
	// writes are overwritten below.
	DSP::DSP(Memory& memory, IPeripherals* x, IPeripherals* y, const JitFactory& jitFactory)
		: m_memory(memory)
		, m_periph{x, y}
	{
		const PeripheralStep step = selectPeripheralExec(*x, *y);
		m_peripheralExec = step.exec;
		m_nextEventMark = step.nextEventMark ? step.nextEventMark(*x) : &m_ownNextEventMark;

		// Before the factory: the translator's constructor claims the block.
		m_block.pendingProgramWrite = {PendingProgramWrite::None, 0};
		m_block.jitOwner = nullptr;

		if (jitFactory)
			m_jit = jitFactory(*this);
		if (!m_jit)
			m_jit = std::make_unique<InertJit>();

		m_block.regs = DspRegs{};
		m_block.cycles = m_block.instructions = 0;
		m_block.processingMode = ProcessingMode_Default;
		m_block.execHook = m_peripheralExec;
		m_block.jitEntries = nullptr;

		m_disassembler = std::make_unique<Disassembler>(m_opcodes);

		m_memory.setDSP(this);

		m_disassembler->addSymbols(m_memory);

		m_periph[0]->setDSP(this);
		m_periph[1]->setDSP(this);

		// The first name of an address wins: the memory's, then the X side's.
		m_periph[0]->setSymbols(*m_disassembler);
		m_periph[1]->setSymbols(*m_disassembler);

		// One entry per P word, all unresolved. Until this line the cache is empty, so the size
		// checks in the write functions skip it.
		m_decodeCache.assign(m_memory.size(MemArea_P), DecodeCacheEntry{&DSP::op_ResolveCache, nullptr, nullptr});

		reset();
	}

	DSP::~DSP()
	{
		m_disassembler.reset();
		m_registerChanges.clear();
		m_decodeCache.clear();
		m_interruptFuncs.clear();
		// Released explicitly while the rest of the core still exists: m_jit is declared before
		// m_block, so implicit destruction would end the block first.
		m_jit.reset();
	}

	void DSP::reset()
	{
		m_stopped = false;
		m_periph[0]->reset();
		// One block may serve both sides and must then be reset once.
		if (m_periph[1] != m_periph[0])
			m_periph[1]->reset();

		DspRegs& r = m_block.regs;
		for (uint32_t i = 0; i < 8; ++i)
		{
			r.m[i] = 0xffffff;
			r.moduloMask[i] = 0xffffff;
			r.modulo[i] = 0;
			r.r[i] = 0;
			r.n[i] = 0;
		}

		// IPR-C and IPR-P
		m_periph[0]->write(0xffffff, 0);
		m_periph[0]->write(0xfffffe, 0);

		r.sp = 0;
		r.sc = 0;
		r.sz = 0xbadbad;

		r.sr = (r.sr & 0xff0410f0) | 0xc00300;
		r.sr &= ~(1u << SR_CE);

		// Flags still pending belong to a result from before the reset and would otherwise be
		// written into the new SR.
		m_block.ccrPending = 0;

		m_cache.reset();

		r.vba = 0;
		r.omr = 0;
		r.pc = 0;

		m_block.cycles = 0;
		m_block.instructions = 0;

		m_jit->onModeChanged();
	}

	void DSP::runCodeAt(TWord address)
	{
		// An address outside the entry table, or a missing table, gives a null entry, which the
		// translator's exec receives as it is.
		const TJitFunc entry = m_block.jitEntries && address < m_jitEntryCount ? m_block.jitEntries[address] : nullptr;
		m_jit->exec(address, entry);
	}

	void DSP::exec()
	{
		if (m_stopped)
			return;
		m_block.execHook(*this);
		runCodeAt(m_block.regs.pc);
	}

	void DSP::memWrite(EMemArea area, TWord address, TWord value)
	{
		m_memory.set(area, address, value);
	}

	void DSP::memWriteP(TWord address, TWord value)
	{
		// Read before the store, because rewriting the same word must not discard decoded or
		// translated code.
		const TWord old = m_memory.get(MemArea_P, address);
		m_memory.set(MemArea_P, address, value);

		// What counts is whether the stored word changed.
		if ((value & WordMask) == old)
			return;
		if (address >= m_decodeCache.size())
			return;

		resetDecodeCacheAt(address);
		m_jit->notifyProgramMemWrite(address);
	}

	void DSP::notifyProgramMemWrite(TWord address)
	{
		// The same guard as memWriteP: the bootstrap passes the firmware's
		// addresses.
		if (address >= m_decodeCache.size())
			return;
		resetDecodeCacheAt(address);
		m_jit->notifyProgramMemWrite(address);
	}

	void DSP::resetDecodeCacheEntry(TWord index)
	{
		if (index < m_decodeCache.size())
			m_decodeCache[index].run = &DSP::op_ResolveCache;
	}

	// One stored word can be reached at several addresses, so each alias is invalidated. With
	// mirrors at 0x1000 and 0x3000, both 0x100 long and targeting 0x200, a write to 0x1010
	// resolves to 0x210 and also resets 0x3010.
	void DSP::resetDecodeCacheAt(TWord address)
	{
		resetDecodeCacheEntry(address);

		const auto& mirrors = m_memory.getMirrors();

		TWord target = address;
		for (const auto& m : mirrors)
		{
			if (m.start <= address && address - m.start < m.size)
			{
				target = address - m.start + m.target;
				resetDecodeCacheEntry(target);
				break;
			}
		}

		for (const auto& m : mirrors)
		{
			if (m.target <= target && target - m.target < m.size)
			{
				const TWord index = target - m.target + m.start;
				if (index != address)
					resetDecodeCacheEntry(index);
			}
		}
	}

	void DSP::updatePendingCCR()
	{
		const uint32_t pending = m_block.ccrPending;
		if (!pending)
			return;
		m_block.ccrPending = 0;

		uint32_t& sr = m_block.regs.sr;
		const int64_t result = m_block.ccrPendingResult;
		const int s0 = (sr >> SR_S0) & 1;
		const int s1 = (sr >> SR_S1) & 1;

		auto setBit = [&sr](uint32_t bit, bool on)
		{
			sr = on ? (sr | (1u << bit)) : (sr & ~(1u << bit));
		};

		// E is set unless the bits from the scaled sign position upward are all equal. Without
		// scaling k is 1 and accumulator bits 47 to 55 are tested; S0 alone starts at 48, S1 alone
		// at 46. The value 0x00800000000000 gives t = 2 against m = 0x3fe, so E is set.
		if (pending & (1u << SR_E))
		{
			const int k = 1 + s0 - s1;
			const uint64_t m = (0x3ffull >> k) << k;
			const uint64_t t = static_cast<uint64_t>(result >> 54) & m;
			setBit(SR_E, t != 0 && t != m);
		}
		// U is set when the two bits at the scaled position are equal: 47 and 46 without scaling,
		// one higher with S0, one lower with S1.
		if (pending & (1u << SR_U))
		{
			const int c = s0 - s1;
			const uint64_t u = static_cast<uint64_t>(result);
			setBit(SR_U, ((u >> (55 + c)) & 1) == ((u >> (54 + c)) & 1));
		}
		if (pending & (1u << SR_N))
			setBit(SR_N, result < 0);
	}

	void DSP::extractInsert(DSP& dsp, TWord control, uint32_t flags)
	{
		dsp.applyExtractInsert(control, flags);
	}

	// Layout of flags: bits 0-1 operation (0 signed extract, 1 unsigned extract, otherwise
	// insert), bit 2 control from a register, bit 3 destination B, bit 4 source B, bits 5-7
	// register to insert, bits 8-10 control register.
	void DSP::applyExtractInsert(TWord control, uint32_t flags)
	{
		DspRegs& r = m_block.regs;

		auto reg24 = [&r](uint32_t code, bool lowAccumulatorWord) -> TWord
		{
			switch (code)
			{
			case 2: return lowAccumulatorWord ? TWord(value56(r.a) & 0xffffff) : TWord((value56(r.a) >> 24) & 0xffffff);
			case 3: return lowAccumulatorWord ? TWord(value56(r.b) & 0xffffff) : TWord((value56(r.b) >> 24) & 0xffffff);
			case 4: return TWord(r.x & 0xffffff);
			case 5: return TWord(r.y & 0xffffff);
			case 6: return TWord((r.x >> 24) & 0xffffff);
			case 7: return TWord((r.y >> 24) & 0xffffff);
			default: return 0xbadbad;
			}
		};

		const uint32_t operation = flags & 3;
		const bool registerControl = (flags >> 2) & 1;
		int64_t& dst = ((flags >> 3) & 1) ? r.b : r.a;
		// A copy, since source and destination may be the same accumulator.
		const int64_t src = ((flags >> 4) & 1) ? r.b : r.a;

		const TWord c = registerControl ? reg24((flags >> 8) & 7, false) : control;
		const bool sixteenBit = (r.sr >> SR_SA) & 1;

		uint32_t width, offset;
		if (!sixteenBit)
		{
			// A control word of 0x008010 means width 8, offset 16.
			width = (c >> 12) & 0x3f;
			offset = c & 0x3f;
		}
		else
		{
			// In this mode a register's 16-bit word sits in its upper bits, so its fields lie
			// eight bits higher than those of an immediate.
			width = (registerControl ? (c >> 16) : (c >> 8)) & 0x3f;
			offset = (registerControl ? (c >> 8) : c) & 0x3f;
		}

		if (operation < 2)
		{
			const bool signedExtract = operation == 0;
			if (!sixteenBit)
			{
				uint64_t field = width ? (value56(src) >> offset) & fieldMask(width) : 0;
				if (signedExtract)
					field = signExtendField(field, width);
				dst = container56(field);
			}
			else
			{
				uint64_t field = 0;
				if (width != 0 && offset < 40)
				{
					field = (value40(src) >> offset) & fieldMask(width);
					if (signedExtract)
						field = signExtendField(field, width);
				}
				dst = container40(field & fieldMask(40));
			}
		}
		else
		{
			const TWord s = reg24((flags >> 5) & 7, true);
			if (!sixteenBit)
			{
				const uint64_t mask = fieldMask(width);
				const uint64_t shiftedMask = offset < 64 ? mask << offset : 0;
				const uint64_t inserted = offset < 64 ? (uint64_t(s) & mask) << offset : 0;
				dst = container56((value56(dst) & ~shiftedMask) | inserted);
			}
			else
			{
				uint64_t v = value40(dst);
				const uint32_t w = std::min<uint32_t>(width & 0x1f, 16);
				// Width 8 and offset 24 with s = 0x123456 put 0x34 into bits 8-15 of the 40-bit
				// form. A zero width or an offset below 16 inserts nothing, though repacking still
				// clears the low bytes of A1 and A0.
				if ((width & 0x1f) != 0 && offset >= 16)
				{
					const uint64_t mask = fieldMask(w);
					const uint32_t at = offset - 16;
					v = (v & ~(mask << at)) | ((uint64_t((s >> 8) & 0xffff) & mask) << at);
				}
				dst = container40(v & fieldMask(40));
			}
		}

		// C, V and Z directly; N, U and E from the result, so SR is complete when
		// this returns (generated code never reads ccrPending).
		r.sr &= ~((1u << SR_C) | (1u << SR_V) | (1u << SR_Z));
		if (value56(dst) == 0)
			r.sr |= 1u << SR_Z;

		// updatePendingCCR zeroes the whole mask, so pending bits above the low six are set aside
		// and restored afterwards.
		const uint32_t otherPending = m_block.ccrPending & ~0x3fu;
		m_block.ccrPending = 0x38;
		m_block.ccrPendingResult = dst;
		updatePendingCCR();
		m_block.ccrPending = otherPending;
	}

	void DSP::op_Debug(DSP&, TWord)
	{
		LOG("Entering DEBUG mode");
		debugBreak();
	}

	void DSP::op_Trap(DSP&, TWord)
	{
		debugBreak();
	}

	void DSP::op_Pflushun(DSP&, TWord)
	{
	}

	void DSP::op_Pfree(DSP& dsp, TWord)
	{
		dsp.m_cache.unlockAll();
	}

	// Resets the peripherals only; registers, PC and counters are not touched here.
	void DSP::op_Reset(DSP& dsp, TWord)
	{
		dsp.m_periph[0]->reset();
		if (dsp.m_periph[1] != dsp.m_periph[0])
			dsp.m_periph[1]->reset();
	}

	void DSP::lockCache(DSP& dsp, TWord address)
	{
		dsp.m_cache.lock(address);
	}
}
