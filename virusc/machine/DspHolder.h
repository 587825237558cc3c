#pragma once
// One emulated DSP56362 of the board with everything it needs: the memory
// validator, the DSP56362 peripheral block (X side) and the empty Y side, one
// 128-byte-aligned block holding the core, its memory object and its word
// storage, the host-port boot loader, and the board's per-DSP state (running
// or stopped, the boot words collected so far). The board replaces the whole
// holder on a reset and when the DSP's program counter leaves P memory, so a
// new DSP always starts stopped, with fresh peripherals and empty rings.
//
// Built and used on the thread that steps the machine. The core's translator
// comes from the factory the machine hands over; without one the core's inert
// stand-in runs no DSP code.

#include "dsp/core/Dsp.h"
#include "dsp/core/JitInterface.h"
#include "dsp/core/Memory.h"
#include "dsp/core/MemoryValidator.h"
#include "dsp/core/Peripherals.h"
#include "dsp/peripherals/DspBoot.h"
#include "dsp/peripherals/Peripherals.h"

#include <cstdint>
#include <vector>

namespace virusc
{
	class DspHolder
	{
	public:
		static constexpr dsp56k::TWord PSize = 0x40000;
		static constexpr dsp56k::TWord XYSize = 0x40000;
		static constexpr dsp56k::TWord BridgeAddress = 0x20000;
		static constexpr size_t StorageWords = 524288;
		static constexpr size_t BlockAlignment = 128;

		explicit DspHolder(const dsp56k::JitFactory& jitFactory = {});
		~DspHolder();

		DspHolder(const DspHolder&) = delete;
		DspHolder& operator=(const DspHolder&) = delete;

		dsp56k::DefaultMemoryValidator validator;
		dsp56k::Peripherals56362 periph;
		dsp56k::PeripheralsNop nop;
		std::vector<uint8_t> block;

		dsp56k::Memory* memory = nullptr;
		dsp56k::DSP* dsp = nullptr;
		dsp56k::DspBoot* boot = nullptr;

		bool dspRunning = false;
		std::vector<uint32_t> bootWords;
		bool bootInProgress = false;

		dsp56k::HDI08& hdi08() { return periph.getHDI08(); }
		dsp56k::Esai& esai() { return periph.getEsai(); }
		dsp56k::TWord pSize() const { return memory->size(dsp56k::MemArea_P); }
	};

	// Once per process: without VIRUSC_DSP_LOG in the environment the DSP log
	// goes nowhere.
	void initDspLogging();
}
