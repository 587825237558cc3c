#pragma once
// DspRegPool: keeps DSP registers in host registers for the length of one
// compiled block. Emitters ask it for the host register of a DSP register
// (DspRegSlot) for reading, writing or both; it loads on first read, records
// what was written, evicts the least recently used unlocked register into an
// XMM spill home (xmm2 to xmm5, caller-saved under the Windows convention)
// when its nine GP registers are taken, and stores written registers back
// when they are released, before native calls that need the register block
// and at the end of the block. X and Y are kept both as pairs and as halves
// through one XyPairCache each; accumulators have shadow slots for the move
// part of parallel instructions. A member of JitBlock, reset with it; compile
// time only, on the thread that compiles the block.
//
// When no host register can be freed it throws std::runtime_error
// ("DSP JIT: no more temporary registers left"), as the temporary pools do;
// the compile path catches it. It never hands out "no register".

#include "dsp/jit/JitDspRegSlot.h"
#include "dsp/jit/JitHostRegs.h"
#include "dsp/jit/JitXyPairCache.h"

#include <asmjit/x86.h>

#include <array>
#include <cstdint>
#include <vector>

namespace dsp56k
{
	class DspValue;
	class JitBlock;
	struct DspRegs;

	class DspRegPool
	{
	public:
		explicit DspRegPool(JitBlock& block);
		~DspRegPool();

		DspRegPool(const DspRegPool&) = delete;
		DspRegPool& operator=(const DspRegPool&) = delete;

		// The central operation: the slot's GP register, loaded when read and
		// marked written when write. A preferred register given for a read-only
		// request of a slot that lives in an XMM register receives it directly.
		JitReg64 get(DspRegSlot slot, bool read, bool write, const JitReg64& preferred = JitReg64());
		// Copies the slot's value into dst.
		void read(const JitReg64& dst, DspRegSlot slot);
		// The slot := the value (only marked written when the value is this
		// slot already).
		void write(DspRegSlot slot, const DspValue& value);
		// A value referencing the slot for reading.
		DspValue getAsValue(DspRegSlot slot);

		void lock(DspRegSlot s) { m_locked |= slotBit(s); }
		void unlock(DspRegSlot s);
		bool isLocked(DspRegSlot s) const { return (m_locked & slotBit(s)) != 0; }
		bool isMapped(DspRegSlot s) const { return m_gp[indexOf(s)].isValid() || m_xmm[indexOf(s)].isValid(); }
		bool isMappedGp(DspRegSlot s) const { return m_gp[indexOf(s)].isValid(); }
		bool isMappedXmm(DspRegSlot s) const { return m_xmm[indexOf(s)].isValid(); }
		bool isWritten(DspRegSlot s) const { return (m_written & slotBit(s)) != 0 || (s == DspRegSlot::PC && m_pcPending); }

		// PC := a constant that takes no host register until it is read: a later
		// write drops it, a release or a store of the dirty registers stores it
		// to the register block as an immediate.
		void setPendingPC(uint32_t value);

		// Two slots mapped in GP registers trade their registers (a value formed
		// in one slot's register becomes the other slot's, no copy).
		void exchangeGp(DspRegSlot a, DspRegSlot b);
		bool isInUse(const JitReg& gp) const;
		bool isXmmInUse(const JitReg& xmm) const;

		bool release(DspRegSlot slot);
		void releaseAll();
		void releaseByMask(uint64_t slots);
		void storeDirty();
		void clear();

		std::vector<DspRegSlot> lockRegs(uint64_t readMask, uint64_t writeMask);
		void unlockRegs(const std::vector<DspRegSlot>& slots);

		void setIsParallelOp(bool on, uint64_t aluMask);
		bool isParallelOp() const { return m_parallelMode; }
		uint64_t aluMask() const { return m_aluMask; }
		void parallelOpEpilog();

		void setFrontMode(bool on) { m_frontMode = on; }

		// The registers each instruction of the block reads or writes, and the
		// one being emitted: a host register is then freed from the slot used
		// last from here on (stored, when it is written, if the block does not
		// use it again or does not change it), not from the least recently used.
		// Without them, eviction goes by least recent use.
		void setRegistersAhead(const std::vector<uint64_t>* perInstruction, size_t position)
		{
			m_registersAhead = perInstruction;
			m_position = position;
			m_currentUse = UseOfTheList;
		}
		// What the rest of the current instruction uses, in place of its entry
		// (the move part of a parallel instruction, once the arithmetic is out).
		void setRestOfInstruction(uint64_t registers) { m_currentUse = registers; }

		DspRegSlot allocTemp();
		void freeTemp(DspRegSlot slot);

		// [rbx + distance] of a register-block field, or a base-less absolute
		// operand when the distance does not fit 32 bits.
		asmjit::x86::Mem makeDspPtr(const void* field, uint32_t size) const;

		// The 48-bit X (y false) or Y into dst.
		void getXY(const JitReg64& dst, bool y);
		// X0/Y0 (X1/Y1) into a 32-bit register.
		void getXY0(const JitReg32& dst, bool y);
		void getXY1(const JitReg32& dst, bool y);

		void setXY0(bool y, const DspValue& value);
		void setXY1(bool y, const DspValue& value);

		// Register-block fields outside the pool (OMR, SP, SC, ...): the value
		// takes 8-bit (24-bit) temporary storage when it has none of that width.
		void load8(DspValue& dst, const void* field);
		void load24(DspValue& dst, const void* field);
		void store8(const void* field, const DspValue& src);
		void store24(const void* field, const DspValue& src);

		void load32(const JitReg& dst, const asmjit::x86::Mem& src);
		void store32(const asmjit::x86::Mem& dst, const JitReg& src);
		void load64(const JitReg& dst, const asmjit::x86::Mem& src);
		void store64(const asmjit::x86::Mem& dst, const JitReg& src);

		void resetAll();

		// The compile-time state whole, to go back to when code emitted after
		// it is dropped, and the part of it generated code depends on (which
		// slot is in which host register, written or stale), which must be the
		// same on every way into a label.
		struct Snapshot
		{
			uint64_t locked = 0, written = 0, loaded = 0, spilled = 0;
			std::vector<JitReg64> gpFree;
			std::vector<DspRegSlot> gpOrder;
			std::array<JitReg64, DspRegSlotCount> gp;
			std::vector<JitReg128> xmmFree;
			std::vector<DspRegSlot> xmmOrder;
			std::array<JitReg128, DspRegSlotCount> xmm;
			std::array<asmjit::BaseNode*, DspRegSlotCount> spillPosition{}, spillNode{};
			std::array<JitReg64, DspRegSlotCount> spillGp;
			std::vector<DspRegSlot> freeTemps;
			std::vector<JitReg128> consumedXmm;
			size_t position = 0;
			uint64_t currentUse = 0;
			bool pcPending = false;
			uint32_t pcPendingValue = 0;
			bool parallelMode = false;
			uint64_t aluMask = 0;
			bool frontMode = false;
			bool xStale = false, yStale = false;
		};
		Snapshot snapshot() const;
		void restore(const Snapshot& s);
		// Whether code emitted from the snapshot on may follow the current
		// state: the same slots in the same host registers, none written that
		// the snapshot holds stored.
		bool sameHolding(const Snapshot& s) const;
		// The slots lockRegs would map for these masks.
		uint32_t slotsToLock(uint64_t readMask, uint64_t writeMask) const;
		// Every slot that is not locked released (stored when written).
		void releaseUnlocked();
		// The next slot mapped gets a free register that native calls keep
		// (none pushed around them); false when none is free.
		bool preferCalleeSavedGp();

		uint64_t lockedSet() const { return m_locked; }
		uint64_t writtenSet() const { return m_written; }
		uint64_t loadedSet() const { return m_loaded; }
		uint64_t spilledSet() const { return m_spilled; }
		JitBlock& block() { return m_block; }

		// The pair cache's view of the pool.
		JitReg64 gpOf(DspRegSlot s) const { return m_gp[indexOf(s)]; }
		asmjit::x86::Mem slotField(DspRegSlot s) const;
		DspRegs& regs() const;

	private:
		// Whether the masks read or write slot s, and which; a pair slot only when
		// they cover the whole pair.
		bool slotUse(DspRegSlot s, uint64_t readMask, uint64_t writeMask, bool& read, bool& write) const;

		struct SpillRecord
		{
			asmjit::BaseNode* position = nullptr;
			asmjit::BaseNode* node = nullptr;
			JitReg64 gp;
			bool pending() const { return node != nullptr; }
		};

		void reset();
		void storePendingPC();
		void makeSpace(DspRegSlot forSlot);
		// A GP-mapped slot into a free spill home.
		void spillToXmm(DspRegSlot v);
		void load(DspRegSlot s, const JitReg64& dst);
		void loadAlu(DspRegSlot s, const JitReg64& dst);
		void store(DspRegSlot s, const JitReg64& src);
		void storeFromXmm(DspRegSlot s, const JitReg128& src);
		void touch(DspRegSlot s);
		void removeFrom(std::vector<DspRegSlot>& list, DspRegSlot s);
		void giveBackGp(const JitReg64& r);
		void giveBackXmm(const JitReg128& r);
		void consume(const JitReg128& x);
		void deleteSpill(DspRegSlot s);
		void halfWritten(DspRegSlot half);
		uint64_t readBits(DspRegSlot s) const;
		uint64_t writeBits(DspRegSlot s) const;
		XyPairCache& pairOf(DspRegSlot s) { return (s == DspRegSlot::X || s == DspRegSlot::X0 || s == DspRegSlot::X1) ? m_xCache : m_yCache; }

		JitBlock& m_block;
		uint64_t m_locked = 0;
		uint64_t m_written = 0;
		uint64_t m_loaded = 0;
		uint64_t m_spilled = 0;

		std::vector<JitReg64> m_gpFree;
		std::vector<DspRegSlot> m_gpOrder;
		std::array<JitReg64, DspRegSlotCount> m_gp;

		std::vector<JitReg128> m_xmmFree;
		std::vector<DspRegSlot> m_xmmOrder;
		std::array<JitReg128, DspRegSlotCount> m_xmm;

		std::array<SpillRecord, DspRegSlotCount> m_spill;
		std::vector<DspRegSlot> m_freeTemps;
		std::vector<JitReg128> m_consumedXmm;

		static constexpr uint64_t UseOfTheList = ~uint64_t(0);
		const std::vector<uint64_t>* m_registersAhead = nullptr;
		size_t m_position = 0;
		uint64_t m_currentUse = UseOfTheList;
		// Instructions from the current one to the next that uses the slot.
		size_t distanceToNextUse(DspRegSlot s) const;

		bool m_pcPending = false;
		uint32_t m_pcPendingValue = 0;

		bool m_parallelMode = false;
		uint64_t m_aluMask = 0x3F;
		bool m_frontMode = false;

		XyPairCache m_xCache;
		XyPairCache m_yCache;

		friend class XyPairCache;
	};
}
