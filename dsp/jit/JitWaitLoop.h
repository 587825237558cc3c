#pragma once
// JitWaitLoop: a short loop of bit tests on words that stay put until the
// peripherals' next step, found when the block at its head is compiled. Such a
// loop only waits: each pass reads status or control registers (or plain X/Y
// memory, which nothing but the DSP and the peripheral step writes) and
// branches on their bits, so all passes before the next peripheral event are
// alike. The block at the head calls waitLoopSkip before its own code; the
// call follows the path one pass would take with the words as they are now
// and, when that path comes back to the head, adds to the cycle and
// instruction counters the passes that would run before the next event, so
// the real pass that follows is the one that meets it. Registers and memory
// are left as the skipped passes would leave them (they change nothing the
// next real pass does not redo).
//
// The description lives in the head block's runtime data; the call runs
// inside generated code on the thread that steps the DSP.

#include "dsp/jit/JitAbi.h"

#include "dsp/core/Types.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace dsp56k
{
	class DSP;

	struct WaitLoop
	{
		static constexpr uint32_t MaxWords = 8;
		static constexpr uint32_t MaxSteps = 8;
		static constexpr int8_t Exit = -1;

		enum class Kind : uint8_t
		{
			BitBranch,    // JCLR, JSET, BRCLR, BRSET
			BitTest,      // BTST: the bit into C
			CarryBranch,  // Bcc or Jcc on CC or CS
			Jump,         // JMP, BRA
			Nop,
		};

		enum class Operand : uint8_t
		{
			None,
			Peripheral,  // X-side register at a fixed address
			Memory,      // X or Y memory at a fixed address
			Register,    // the word at (Rn), decided when the loop runs
		};

		struct Step
		{
			Kind kind = Kind::Nop;
			Operand operand = Operand::None;
			bool yArea = false;
			uint8_t reg = 0;
			uint8_t bit = 0;
			bool branchIfSet = false;  // the bit (or C) that takes the branch
			int8_t taken = Exit;       // step index of the branch target
			int8_t next = Exit;        // step index of the fall-through
			TWord address = 0;
			uint32_t cycles = 0;       // the instruction table's count
		};

		TWord head = 0;
		uint32_t words = 0;
		uint32_t stepCount = 0;
		bool sixteenBitPeripherals = false;  // SR.SC: the peripherals answer at $FF80-$FFFF too
		std::array<Step, MaxSteps> steps{};
	};

	// The X-side registers a wait loop may read: reading them changes nothing
	// and only a peripheral step or a DSP write changes them (ESAI status and
	// control, host port control, status and port control, the timers' words).
	// Receive registers pop a word and are not among them.
	bool isSteadyPeripheralRegister(TWord address);

	// The wait loop at head, when the words from there form one: instructions
	// of the kinds above within MaxWords words, at least one way back to head,
	// no loop end or volatile P word among them, every fixed operand a steady
	// register or plain memory. Only for a DSP56362 peripheral block.
	std::optional<WaitLoop> findWaitLoop(const DSP& dsp, TWord head, bool sixteenBitPeripherals, const std::map<TWord, uint32_t>& loopEnds,
	                                     const std::set<TWord>& volatileP);

	// Called at the head: the cycles skipped (0 when the path leaves the loop,
	// reads a word that is not steady, or something waits for the DSP step:
	// an interrupt, another hook, the event itself).
	DSP56K_MSABI uint32_t waitLoopSkip(DSP* dsp, const WaitLoop* loop) noexcept;
}
