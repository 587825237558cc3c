// The idle-loop skip: the firmware's DSP spends most of its time in one loop
// that only waits for the next audio event, and emulating every pass of it
// changes nothing but the two counters. So when the loop head is visited twice
// in a row with the same state, the counters jump by whole passes to the first
// pass boundary at or beyond the next peripheral event (or the step's budget
// end); the next DSP execution continues at the head and the peripherals see
// the time jump at their event. Runs on the thread that steps the machine.

#include "virusc/machine/Machine.h"

#include <algorithm>
#include <array>
#include <optional>

namespace virusc
{
	namespace
	{
		uint64_t signExtend32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
	}

	uint64_t Machine::hashIdleLoop() const
	{
		const dsp56k::Memory& mem = *dsp->memory;
		uint64_t h = IdleHashStart;
		for (dsp56k::TWord a = IdleWindowFirst; a <= IdleWindowLast; ++a)
		{
			h ^= static_cast<uint32_t>(mem.get(dsp56k::MemArea_P, a));
			h *= IdleHashPrime;
		}
		return h;
	}

	// Machine::idleSkip (Machine.h) has dealt with every PC but the loop head:
	// outside the window the snapshot is gone, inside it nothing happens.
	void Machine::visitIdleLoopHead(uint64_t budgetEnd)
	{
		DspHolder& h = *dsp;
		dsp56k::DSP& core = *h.dsp;

		if (h.idleLoopKnown < 0)
		{
			const std::optional<uint64_t>& expected = m_options.idleLoopHash ? m_options.idleLoopHash : SupportedIdleLoopHash;
			h.idleLoopKnown = expected && hashIdleLoop() == *expected ? 1 : 0;
		}
		if (h.idleLoopKnown == 0)
			return;

		const dsp56k::DspRegs& r = core.regs();
		const dsp56k::Memory& mem = *h.memory;
		const std::array<uint64_t, 8> snapshot = {
			signExtend32(r.r[7]),
			mem.get(dsp56k::MemArea_Y, IdleStateWordA),
			mem.get(dsp56k::MemArea_Y, IdleStateWordB),
			signExtend32(r.sr),
			signExtend32(r.omr),
			signExtend32(r.sp),
			r.sc,
			signExtend32(r.m[7]),
		};

		uint64_t& cycles = core.getCycles();
		uint64_t& instructions = core.getInstructions();

		if (h.idleSnapshotValid && snapshot == h.idleSnapshot &&
			core.getProcessingMode() == dsp56k::ProcessingMode_Default &&
			!core.hasPendingInterrupts() && !core.hasQueuedExternalInterrupts())
		{
			const uint64_t limit = std::min(budgetEnd, h.periph.getNextEvent());
			const uint64_t p = cycles - h.idleCycles;
			const uint64_t q = instructions - h.idleInstructions;
			if (p != 0 && limit > cycles + p)
			{
				// Whole passes up to the first pass boundary at or beyond the limit.
				const uint64_t n = (limit - cycles - 1 + p) / p;
				cycles += n * p;
				instructions += n * q;
			}
		}

		h.idleSnapshot = snapshot;
		h.idleCycles = cycles;
		h.idleInstructions = instructions;
		h.idleSnapshotValid = true;
	}
}
