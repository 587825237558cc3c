#pragma once
// JitOptimizer: a peephole clean-up over the instruction list of one compiled
// block, run by the block chain after the block's code sits complete in the
// asmjit Builder and before the list is assembled (only when the Jit's
// default configuration has runOptimizer set). It folds instructions whose
// result is known at compile time into moves of a constant, turns reloads of
// a general register from its XMM copy into register moves (or drops them),
// and removes instructions whose results nobody reads. It knows nothing of
// the DSP: it works on host registers, CPU flags and labels alone, and edits
// the Builder's node list in place. Made on the stack for one block and
// used once, on the thread that compiles the block.
//
// The rules that keep it sound, each of which a simpler version got wrong:
// - a label reached by a jump that comes later in the list (a loop going
//   round, deferred code jumping back) or whose merged state was dropped when
//   too many labels were pending starts with nothing known; a pre-scan counts
//   the references to every label, and only a label whose every reference
//   was merged before it keeps what it was given;
// - only a full-width write (64-bit, or 32-bit with zero extension; a whole
//   XMM register) ends a register's life; a byte, word or low-lane write
//   keeps the rest of the register and so counts as read-modify-write;
// - flags are followed one status flag at a time (CF, OF, SF, ZF, AF, PF):
//   an instruction ends a flag's life only where it defines it (inc/dec keep
//   CF, bt defines CF alone, a shift by an unknown count may define nothing);
// - a 32-bit reload stays 32-bit whatever width the copy had.

#include <asmjit/x86.h>

#include <cstdint>

namespace dsp56k
{
	class JitOptimizer
	{
	public:
		static constexpr uint32_t SlotCount = 64;  // 0..31 general, 32..63 vector
		static constexpr uint32_t MaxPendingLabels = 32;
		static constexpr uint32_t NoSlot = 0xFFFFFFFFu;

		explicit JitOptimizer(asmjit::x86::Builder& builder) : m_builder(builder) {}

		// The three passes in order, again while the last round changed
		// anything; the total number of changes.
		uint32_t optimize();

		uint32_t foldConstants();
		uint32_t replaceVectorReloads();
		uint32_t removeDeadWrites();

		// The tracking index of a register, NoSlot for one that is not
		// tracked (other groups, virtual ids).
		static uint32_t registerSlot(const asmjit::BaseReg& reg);

		// The status flags (asmjit's CpuRWFlags bits of CF, OF, SF, ZF, AF,
		// PF) that the instruction certainly defines: after it, none of
		// them holds a value from before. Flags it leaves undefined, or may
		// leave untouched, are not among them.
		static uint32_t definedFlags(const asmjit::InstNode& node, uint32_t writtenFlags);

		static constexpr uint32_t StatusFlags = 0x30Fu;

	private:
		asmjit::x86::Builder& m_builder;
	};
}
