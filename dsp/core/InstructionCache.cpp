/*
 * Keeps a page tag and a lock flag per sector, plus an order list with the latest used sector in
 * front. Lookup and locking both go through findSector, which moves the sector it returns to the
 * front. On a miss it clears and reuses the rearmost unlocked sector.
 */
#include "dsp/core/InstructionCache.h"

namespace dsp56k
{
	void InstructionCache::reset()
	{
		m_words.fill(FillValue);
		m_wordFlags.fill(0);
		m_tags.fill(PageMask);
		m_locks.fill(0);
		// Sector 0 starts rearmost, so the first miss takes it and the next takes sector 1.
		for (uint32_t i = 0; i < SectorCount; ++i)
			m_order[i] = SectorCount - 1 - i;
	}

	void InstructionCache::moveToFront(uint32_t position)
	{
		const uint32_t sector = m_order[position];
		for (uint32_t i = position; i > 0; --i)
			m_order[i] = m_order[i - 1];
		m_order[0] = sector;
	}

	uint32_t InstructionCache::findSector(TWord address)
	{
		const TWord page = address & PageMask;

		for (uint32_t k = 0; k < SectorCount; ++k)
		{
			if (m_tags[k] != page)
				continue;
			for (uint32_t pos = 0; pos < SectorCount; ++pos)
			{
				if (m_order[pos] == k)
				{
					moveToFront(pos);
					break;
				}
			}
			return k;
		}

		for (uint32_t pos = SectorCount; pos-- > 0;)
		{
			const uint32_t victim = m_order[pos];
			if (m_locks[victim])
				continue;

			moveToFront(pos);
			m_tags[victim] = page;
			for (uint32_t i = 0; i < SectorWords; ++i)
			{
				m_words[victim * SectorWords + i] = FillValue;
				m_wordFlags[victim * SectorWords + i] = 0;
			}
			return victim;
		}

		return NoSector;
	}

	bool InstructionCache::lock(TWord address)
	{
		const uint32_t k = findSector(address);
		if (k == NoSector)
			return false;
		m_locks[k] = 1;
		return true;
	}

	void InstructionCache::unlockAll()
	{
		m_locks.fill(0);
	}
}
