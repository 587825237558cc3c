#pragma once
// DspRegSlot: the DSP registers and derived words that the register pool can
// keep in host registers, numbered 0 to 61, each with its field in the
// register block and the RegisterMask bits by which it is locked. Plain
// constants; any thread.

#include <cstdint>

namespace dsp56k
{
	enum class DspRegSlot : int32_t
	{
		None = -1,
		R0 = 0,
		N0 = 8,
		M0 = 16,
		A = 24, B = 25,
		AShadow = 26, BShadow = 27,
		X = 28, Y = 29,
		X0 = 30, X1 = 31, Y0 = 32, Y1 = 33,
		PC = 34, SR = 35, LC = 36, LA = 37,
		Temp0 = 38, Temp7 = 45,
		Modulo0 = 46,
		ModuloMask0 = 54,
		Count = 62
	};

	constexpr int32_t DspRegSlotCount = static_cast<int32_t>(DspRegSlot::Count);

	constexpr DspRegSlot slotOf(int32_t n) { return static_cast<DspRegSlot>(n); }
	constexpr int32_t indexOf(DspRegSlot s) { return static_cast<int32_t>(s); }
	constexpr DspRegSlot slotR(uint32_t n) { return slotOf(indexOf(DspRegSlot::R0) + static_cast<int32_t>(n & 7)); }
	constexpr DspRegSlot slotN(uint32_t n) { return slotOf(indexOf(DspRegSlot::N0) + static_cast<int32_t>(n & 7)); }
	constexpr DspRegSlot slotM(uint32_t n) { return slotOf(indexOf(DspRegSlot::M0) + static_cast<int32_t>(n & 7)); }
	constexpr DspRegSlot slotModulo(uint32_t n) { return slotOf(indexOf(DspRegSlot::Modulo0) + static_cast<int32_t>(n & 7)); }
	constexpr DspRegSlot slotModuloMask(uint32_t n) { return slotOf(indexOf(DspRegSlot::ModuloMask0) + static_cast<int32_t>(n & 7)); }
	constexpr DspRegSlot slotAlu(uint32_t ab) { return slotOf(indexOf(DspRegSlot::A) + static_cast<int32_t>(ab & 1)); }
	constexpr DspRegSlot slotAluShadow(uint32_t ab) { return slotOf(indexOf(DspRegSlot::AShadow) + static_cast<int32_t>(ab & 1)); }

	constexpr bool isTempSlot(DspRegSlot s) { return s >= DspRegSlot::Temp0 && s <= DspRegSlot::Temp7; }
	constexpr bool isHalfSlot(DspRegSlot s) { return s >= DspRegSlot::X0 && s <= DspRegSlot::Y1; }
	constexpr bool isPairSlot(DspRegSlot s) { return s == DspRegSlot::X || s == DspRegSlot::Y; }
	// Held in a 64-bit container (64-bit register view).
	constexpr bool is64BitSlot(DspRegSlot s) { return s >= DspRegSlot::A && s <= DspRegSlot::Y; }
	constexpr uint64_t slotBit(DspRegSlot s) { return uint64_t(1) << indexOf(s); }
}
