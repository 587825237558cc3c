#pragma once
// The bookkeeping of the DSP56300 program cache: 1024 words in 8 sectors of
// 128, least-recently-used replacement and sector locking, so that PLOCK,
// PFREE and the cache-control instructions have a defined effect. It never
// holds program code (instructions always come from P memory); it only
// tracks which 128-word page each sector holds, which sectors are locked and
// the replacement order. Owned by the core, used on its stepping thread.

#include "dsp/core/Types.h"

#include <array>
#include <cstdint>

namespace dsp56k
{
	class InstructionCache
	{
	public:
		static constexpr uint32_t SectorCount = 8;
		static constexpr uint32_t SectorWords = 128;
		static constexpr TWord PageMask = 0xffff80;
		static constexpr TWord FillValue = 0xffabcabc;
		static constexpr uint32_t NoSector = SectorCount;

		InstructionCache() { reset(); }

		void reset();

		// The sector holding the address's page, assigning the least recently
		// used unlocked one when no sector holds it; NoSector when all are locked.
		uint32_t findSector(TWord address);

		// Locks the sector of the address's page; false when all are locked.
		bool lock(TWord address);

		void unlockAll();

		TWord tag(uint32_t sector) const { return m_tags[sector]; }
		bool locked(uint32_t sector) const { return m_locks[sector] != 0; }
		const std::array<uint32_t, SectorCount>& order() const { return m_order; }  // most recently used first
		TWord word(uint32_t index) const { return m_words[index]; }
		uint8_t wordFlag(uint32_t index) const { return m_wordFlags[index]; }

	private:
		void moveToFront(uint32_t position);

		std::array<TWord, SectorCount * SectorWords> m_words;
		std::array<uint8_t, SectorCount * SectorWords> m_wordFlags;
		std::array<TWord, SectorCount> m_tags;
		std::array<uint8_t, SectorCount> m_locks;
		std::array<uint32_t, SectorCount> m_order;
	};
}
