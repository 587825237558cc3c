#pragma once
// DspValue: the unit of data the instruction emitters, the memory access
// emitter and the register accessors pass to each other while a block is
// compiled: a DSP register as the register pool maps it, a compile-time
// constant, or a temporary host register, always with a width of 56, 48, 24
// or 8 bits (register-block layouts: 56-bit values are accumulator
// containers, 48-bit values X1:X0, 24- and 8-bit values the low bits of a
// 32-bit register). A value owns the storage it took and gives it back when
// destroyed, reset or moved from. Compile time only, on the thread that
// compiles the block.

#include "dsp/jit/JitDspRegSlot.h"
#include "dsp/jit/JitHostRegs.h"
#include "dsp/jit/JitTempRegs.h"

#include <cstdint>

namespace dsp56k
{
	class JitBlock;

	class DspValue
	{
	public:
		enum Kind : int32_t
		{
			Empty = -1,
			Untyped = 0,
			DspReg56 = 1,
			DspReg48 = 2,
			DspReg24 = 3,
			DspReg8 = 4,
			Immediate56 = 5,
			Immediate48 = 6,
			Immediate24 = 7,
			Immediate8 = 8,
			Temp56 = 9,
			Temp48 = 10,
			Temp24 = 11,
			Temp8 = 12,
		};

		static uint32_t widthOf(Kind k);
		static bool is64BitView(Kind k) { return k == DspReg56 || k == DspReg48 || k == Immediate56 || k == Immediate48 || k == Temp56 || k == Temp48; }

		explicit DspValue(JitBlock& block, bool usePoolTemp = false, bool useRax = false, bool useRcx = false);
		DspValue(JitBlock& block, uint32_t constant, Kind kind);
		DspValue(JitBlock& block, uint64_t constant, Kind kind);
		DspValue(JitBlock& block, int constant, Kind kind) : DspValue(block, static_cast<uint32_t>(constant), kind) {}
		DspValue(JitBlock& block, DspRegSlot slot, bool read, bool write);
		DspValue(TempGpReg&& temp, Kind kind);
		~DspValue() { reset(); }

		DspValue(DspValue&& other) noexcept;
		DspValue& operator=(DspValue&& other) noexcept;
		DspValue(const DspValue&) = delete;
		DspValue& operator=(const DspValue&) = delete;

		JitReg64 get64();
		JitReg32 get32();
		JitReg64 view64() const { return m_reg.isValid() ? hostRegs::r64(m_reg) : JitReg64(); }
		JitReg32 view32() const { return m_reg.isValid() ? hostRegs::r32(m_reg) : JitReg32(); }
		const JitReg& reg() const { return m_reg; }
		bool isRegValid() const { return m_reg.isValid(); }
		// Held in a pool temporary, which can trade registers with a slot.
		bool inPoolTemp() const { return m_poolTemp.isAcquired() && m_reg.isValid() && m_reg.id() == m_poolTemp.get().id(); }
		// The value takes the slot's register, the slot the one the value was in.
		void exchangeWithSlot(DspRegSlot slot);

		bool isImmediate() const { return m_kind >= Immediate56 && m_kind <= Immediate8; }
		bool isTemp() const { return m_kind >= Temp56 && m_kind <= Temp8; }
		bool isDspReg() const { return m_dspReg.isAcquired(); }
		bool isDspReg(DspRegSlot slot) const { return m_dspReg.isAcquired() && m_dspReg.slot() == slot; }
		DspRegSlot dspRegSlot() const { return m_dspReg.isAcquired() ? m_dspReg.slot() : DspRegSlot::None; }

		uint32_t getBitCount() const { return m_width; }
		Kind getKind() const { return m_kind; }
		uint64_t imm() const { return m_immediate; }
		uint32_t imm24() const { return static_cast<uint32_t>(m_immediate) & 0xFFFFFF; }

		void setWritten() { m_dspReg.setWritten(); }
		void setImmediate(uint64_t constant, Kind kind);
		void setImmediate(uint32_t constant, Kind kind);
		void reset();
		void allocate(Kind kind);
		void materialize();
		void toTemp();
		void copyTo(const JitReg& dst) const;
		void copyTo56(const JitReg64& dst) const;
		void convertTo24();
		void setWidth24();

		JitBlock& block() const { return *m_block; }

	private:
		void takeStorage(bool raxFirst);
		void setReg(const JitReg& r, bool view64);

		JitBlock* m_block;
		bool m_usePoolTemp;
		bool m_useRax;
		bool m_useRcx;
		TempGpReg m_gpTemp;
		PoolTempReg m_poolTemp;
		ReservedRax m_rax;
		OptionalRcx m_rcx;
		DspRegRef m_dspReg;
		JitReg m_reg;
		uint32_t m_width = 0;
		Kind m_kind = Empty;
		uint64_t m_immediate = 0;
	};
}
