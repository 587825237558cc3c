#pragma once
// JitConfig: the settings of block compilation. The Jit keeps the default
// (the values below; nothing in the system changes them); every block works
// on its own copy, which Jit::getConfig makes per P address through the
// optional callback. Plain data, used on the thread that steps the DSP.

#include "dsp/core/Types.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace dsp56k
{
	struct JitConfig
	{
		// Reverse-carry addressing (M = 0) as the interpreter does it.
		uint8_t supportBitReverse = 1;
		uint8_t supportMultiWrapModulo = 1;
		uint8_t cacheSingleOpBlocks = 1;
		uint8_t linkBlocks = 1;
		uint8_t nopsAroundInstructions = 0;
		// A run-time X or Y address in the peripheral range reaches the
		// peripheral block (the interpreter's rule); off, it reaches the memory
		// word behind the register.
		uint8_t dynamicPeripheralAddressing = 1;
		uint32_t maxInstructionsPerBlock = 0;  // blocks at or above P:$100; 0 = no limit
		uint8_t memWritesViaNativeCall = 0;
		uint8_t supportSixteenBitMode = 0;
		uint8_t supportBranchAtLoopEnd = 0;
		uint32_t inBlockLoopExitInterval = 0;  // 0 = off; else a power of two
		uint8_t leaveLoopOnPendingInterrupt = 0;
		uint8_t fastInterruptModeOne = 0;
		uint8_t markVolatilePAddresses = 1;
		uint8_t asmjitDiagnostics = 0;
		// Off until the clean-up pass over finished blocks is known to keep
		// every block's behaviour.
		uint8_t runOptimizer = 0;
		// With dynamicPeripheralAddressing off: a run-time access in the
		// peripheral range writes a P-memory listing to the debug folder.
		uint8_t debugDynamicPeripheralAccess = 0;
		// Tests: an X or Y write at or above the bridge (a P word) over which
		// code is compiled is logged, once per address; such a write does not
		// drop the code.
		uint8_t reportBridgedProgramWrites = 0;
		// A short loop of bit tests on steady words at a block's head moves the
		// counters to its last pass before the next peripheral event.
		uint8_t waitLoopSkip = 1;
		uint32_t externalBusBegin = 0;
		uint32_t externalBusEnd = 0;

		// Per-address configuration: an answer replaces the default's fields.
		std::function<std::optional<JitConfig>(TWord pc)> configCallback;
	};
}
