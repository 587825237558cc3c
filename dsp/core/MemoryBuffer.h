#pragma once
// MemoryBuffer: the host-mapped form of the DSP's X, Y and P memories. Each
// area is a space of 0x1000000 words (the whole 24-bit address range) inside
// one reservation, built from views of one shared-memory object, so that:
//   - the internal words below the bridge address are the area's own,
//   - the external words from the bridge address up to the top of the
//     separately sized part are one set of words shared by X, Y and P,
//   - mirror windows inside internal memory show external words,
//   - every address above that top reaches one shared 0x100000-word block.
// Generated code can then load and store any DSP word through a base pointer
// per area without a range check. The constructor builds and self-tests the
// spaces; ok() says whether they are usable. Built and destroyed by Memory on
// the thread that builds the board.

#include "dsp/core/MmuHelper.h"
#include "dsp/core/Types.h"

#include <vector>

namespace dsp56k
{
	struct MemoryMirror
	{
		TWord start;   // first address of the window, inside internal memory
		TWord size;    // words
		TWord target;  // first external address that the window shows
	};

	class MemoryBuffer
	{
	public:
		static constexpr TWord SpaceWords = 0x1000000;
		static constexpr TWord UpperBlockWords = 0x100000;

		// pWords: the top of the separately sized part; xyInternalWords: unused here
		// beyond the bridge address, which ends every area's internal memory.
		MemoryBuffer(TWord pWords, TWord xyInternalWords, TWord bridgeAddress, const std::vector<MemoryMirror>& mirrors);

		MemoryBuffer(const MemoryBuffer&) = delete;
		MemoryBuffer& operator=(const MemoryBuffer&) = delete;

		bool ok() const { return m_ok; }

		TWord* x() const { return m_x; }
		TWord* y() const { return m_y; }
		TWord* p() const { return m_p; }

		const MmuHelper& mmu() const { return m_mmu; }

		// The mirror rules of the host mapping: windows ordered, not overlapping,
		// inside internal memory, showing external words, aligned to the host's
		// mapping granularity.
		static bool validMirrors(const std::vector<MemoryMirror>& mirrors, TWord bridgeAddress, TWord pWords);

	private:
		bool build(TWord pWords, TWord bridgeAddress, const std::vector<MemoryMirror>& mirrors);
		TWord* mapInternal(TWord* space, size_t ownBacking, TWord bridgeAddress, const std::vector<MemoryMirror>& mirrors);
		bool selfTest(TWord bridgeAddress, const std::vector<MemoryMirror>& mirrors);

		MmuHelper m_mmu;
		TWord* m_x = nullptr;
		TWord* m_y = nullptr;
		TWord* m_p = nullptr;
		bool m_ok = false;
	};
}
