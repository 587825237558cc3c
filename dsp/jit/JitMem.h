#pragma once
// Jitmem: turns the DSP data accesses of a block being compiled into host
// code: X, Y and P words at constant or run-time addresses (single, L and XY
// forms), peripheral registers through IPeripherals (a direct load where the
// block exposes the word, else a native call), the peripheral catch-up test
// before such calls, and the small host-memory moves the rest of code
// generation uses. A constant address at or above its area's size emits
// nothing; in flat mode every run-time address is bounded by its area (reads
// wrap, writes are skipped) and X/Y addresses at or above the bridge reach P
// by address arithmetic; in host-mapped mode every 24-bit address is mapped.
// One per JitBlock, no state of its own; compile time only.

#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitHostRegs.h"

#include "dsp/core/Opcodes.h"
#include "dsp/core/Types.h"

#include <asmjit/x86.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dsp56k
{
	class JitBlock;

	// The pointer an access used, handed to the next access of the same
	// instruction so it can reuse a loaded base register.
	struct JitMemPtr
	{
		std::unique_ptr<DspValue> holder;  // owns base when one had to be loaded
		JitReg64 base;
		asmjit::x86::Mem ptr;
		uint64_t baseAddress = 0;

		JitMemPtr() = default;
		JitMemPtr(JitMemPtr&&) noexcept = default;
		JitMemPtr& operator=(JitMemPtr&&) noexcept = default;

		void reset()
		{
			holder.reset();
			base = JitReg64();
			ptr = asmjit::x86::Mem();
			baseAddress = 0;
		}
	};

	class Jitmem
	{
	public:
		explicit Jitmem(JitBlock& block) : m_block(block) {}

		// DSP memory, one word.
		JitMemPtr readDspMemory(DspValue& dst, EMemArea area, TWord address, JitMemPtr record = {}) const;
		JitMemPtr readDspMemory(DspValue& dst, EMemArea area, const DspValue& address, JitMemPtr record = {}) const;
		JitMemPtr readDspMemory(DspValue& dst, EMemArea area, const JitReg32& address, JitMemPtr record = {}) const;
		JitMemPtr writeDspMemory(EMemArea area, TWord address, const DspValue& value, JitMemPtr record = {}) const;
		JitMemPtr writeDspMemory(EMemArea area, const DspValue& address, const DspValue& value, JitMemPtr record = {}) const;
		JitMemPtr writeDspMemory(EMemArea area, const JitReg32& address, const DspValue& value, JitMemPtr record = {}) const;

		// X and Y words at one address.
		void readDspMemoryL(DspValue& dstX, DspValue& dstY, const DspValue& address) const;
		void readDspMemoryL(DspValue& dstX, DspValue& dstY, const JitReg32& address) const;
		JitMemPtr readDspMemoryL(DspValue& dstX, DspValue& dstY, TWord address) const;
		void writeDspMemoryL(const DspValue& address, const DspValue& valueX, const DspValue& valueY) const;
		void writeDspMemoryL(const JitReg32& address, const DspValue& valueX, const DspValue& valueY) const;
		JitMemPtr writeDspMemoryL(TWord address, const DspValue& valueX, const DspValue& valueY) const;

		// X at one address, Y at another.
		JitMemPtr readDspMemoryXY(DspValue& dstX, DspValue& dstY, const DspValue& addressX, const DspValue& addressY) const;
		JitMemPtr writeDspMemoryXY(const DspValue& addressX, const DspValue& addressY, const DspValue& valueX, const DspValue& valueY) const;

		// Peripherals (area X or Y).
		void readPeriph(DspValue& dst, EMemArea area, TWord address, Instruction inst) const;
		void readPeriph(DspValue& dst, EMemArea area, const DspValue& address, Instruction inst) const;
		void readPeriph(DspValue& dst, EMemArea area, const JitReg32& address, Instruction inst) const;
		void writePeriph(EMemArea area, TWord address, const DspValue& value) const;
		void writePeriph(EMemArea area, const DspValue& address, const DspValue& value) const;
		void writePeriph(EMemArea area, const JitReg32& address, const DspValue& value) const;
		// Marks the instruction as calling out and, in blocks at or above
		// P:$100, steps the peripherals first when their event is due.
		void prepareNativeCall() const;

		// Host-memory moves.
		void load32(const JitReg& dst, const asmjit::x86::Mem& src) const;
		void load32(DspValue& dst, const asmjit::x86::Mem& src) const;
		void load64(const JitReg& dst, const asmjit::x86::Mem& src) const;
		void load8(DspValue& dst, const asmjit::x86::Mem& src) const;
		void store32(const asmjit::x86::Mem& dst, const JitReg& src) const;
		void store32(const asmjit::x86::Mem& dst, const DspValue& src) const;
		void store64(const asmjit::x86::Mem& dst, const JitReg& src) const;
		void store8(const asmjit::x86::Mem& dst, const DspValue& src) const;
		void storeImm32(const asmjit::x86::Mem& dst, uint32_t imm) const;
		void storeImm8(const asmjit::x86::Mem& dst, uint8_t imm) const;
		void storeHost32(const void* host, const DspValue& src) const;
		void storeHost32(const void* host, const JitReg& src) const;
		void storeHost64(const void* host, const JitReg& src) const;
		void storeHost64(const void* host, uint64_t imm) const;
		void loadHost32(const JitReg& dst, const void* host) const;
		// [base] or [base + difference]; invalid when out of reach. No code.
		static asmjit::x86::Mem makePtr(const JitReg64& base, uint64_t baseValue, uint64_t target, uint32_t size);
		// [rbx + displacement] in reach, else scratch := host and [scratch].
		asmjit::x86::Mem makePtr(const JitReg64& scratch, const void* host, uint32_t size) const;
		void leaRelative(const JitReg64& dst, const JitReg64& base, uint64_t baseValue, uint64_t target) const;
		// The DSP object's address.
		void loadDspAddress(const JitReg64& dst) const;

		static int32_t int32Distance(uint64_t a, uint64_t b);
		static bool isLowAbsolute(uint64_t host);
		static bool fitsInt32(int64_t v) { return v == static_cast<int32_t>(v); }

	private:
		bool flat() const;
		uint64_t hostAddress(EMemArea area, TWord address) const;
		// The operand of word `address` of `area` from the record (constant form,
		// step 2.4); false (record untouched) when the address is outside.
		bool constantPtr(JitMemPtr& record, EMemArea& area, TWord address) const;
		struct Runtime;
		enum class Bounds { None, Read, Write };
		// Base register (and bounds code) of a run-time access; the access is
		// emitted with rt.ptr() at once, then rt.finish().
		void prepareRuntime(Runtime& rt, JitMemPtr& record, EMemArea area, const JitReg32& address, const JitReg& dstReg, Bounds bounds) const;
		void emitBounds(Runtime& rt, EMemArea area, Bounds bounds) const;
		void readRuntime(DspValue& dst, EMemArea area, const JitReg32& address, JitMemPtr& record, Bounds bounds) const;
		void writeRuntime(EMemArea area, const JitReg32& address, const DspValue& value, JitMemPtr& record, Bounds bounds) const;
		void nativeMemWrite(EMemArea area, const DspValue* addressValue, const JitReg32* addressReg, TWord constAddress, const DspValue& value) const;
		void callPeriphRead(DspValue& dst, EMemArea area, const JitReg32* address, TWord constAddress, Instruction inst) const;
		void callPeriphWrite(EMemArea area, const JitReg32* address, TWord constAddress, const DspValue& value) const;
		int32_t dspDisplacement() const;

		JitBlock& m_block;
	};

	// Moves sources[i] into destinations[i] in an order that never overwrites
	// a source before it is read; index 0 stands for the DSP object's address.
	void solveRegisterMoves(const std::vector<JitReg64>& destinations, const std::vector<JitReg64>& sources,
	                        const std::function<void(size_t, const JitReg64&, const JitReg64&)>& move);
}
