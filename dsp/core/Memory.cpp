#include "dsp/core/Memory.h"

#include "dsp/core/Log.h"

#include <algorithm>

namespace dsp56k
{
	namespace
	{
		struct MappedSizes
		{
			TWord pWords;
			TWord xyWords;
		};

		MappedSizes mappedSizes(TWord pSize, TWord xySize, TWord bridgeAddress)
		{
			if (bridgeAddress)
				return {std::max(pSize, xySize), bridgeAddress};
			return {pSize, xySize};
		}
	}

	size_t Memory::requiredFlatWords(TWord pSize, TWord xySize, TWord bridgeAddress)
	{
		const auto s = mappedSizes(pSize, xySize, bridgeAddress);
		return size_t(s.pWords) + 2 * size_t(s.xyWords);
	}

	Memory::Memory(const IMemoryValidator& validator, TWord pSize, TWord xySize, TWord bridgeAddress, TWord* buffer, std::vector<MemoryMirror> mirrors,
	               bool allowHostMapping)
		: m_validator(validator)
		, m_size{pSize, xySize, xySize}
		, m_bridgeAddress(bridgeAddress)
	{
		const auto s = mappedSizes(pSize, xySize, bridgeAddress);

		auto mmu = allowHostMapping ? std::make_unique<MemoryBuffer>(s.pWords, s.xyWords, bridgeAddress, mirrors) : nullptr;
		if (mmu && mmu->ok())
		{
			m_x = mmu->x();
			m_y = mmu->y();
			m_p = mmu->p();
			m_buffer = std::move(mmu);
			m_mirrors = std::move(mirrors);
		}
		else
		{
			if (!mirrors.empty())
				LOG("Memory mirrors are not available without the host MMU, they are ignored");
			mmu.reset();

			if (!buffer)
			{
				m_ownBuffer.assign(requiredFlatWords(pSize, xySize, bridgeAddress), 0);
				buffer = m_ownBuffer.data();
			}

			if (s.xyWords < s.pWords)
			{
				m_x = buffer;
				m_y = buffer + s.xyWords;
				m_p = buffer + 2 * size_t(s.xyWords);
			}
			else
			{
				m_p = buffer;
				m_x = buffer + s.pWords;
				m_y = m_x + s.xyWords;
			}
		}

		m_mem[MemArea_P] = m_p;
		m_mem[MemArea_X] = m_x;
		m_mem[MemArea_Y] = m_y;
	}

	Memory::~Memory() = default;

	TWord Memory::get(EMemArea area, TWord address) const
	{
		const EMemArea a = mapBridgedArea(area, address);
		if (address < m_size[a])
			return m_mem[a][address];

		LOG("DSP 56300 ERROR: " << "Memory Read: " << HEX(address));
		return 0;
	}

	void Memory::set(EMemArea area, TWord address, TWord value)
	{
		const EMemArea a = mapBridgedArea(area, address);
		if (address < m_size[a])
			m_mem[a][address] = value & WordMask;
	}

	void Memory::getOpcode(TWord address, TWord& opcode, TWord& extension) const
	{
		const TWord pSize = m_size[MemArea_P];
		if (address >= pSize)
		{
			LOG("DSP 56300 ERROR: " << "Memory Read: " << HEX(address));
			opcode = extension = 0;
			return;
		}
		opcode = m_p[address];
		extension = address + 1 < pSize ? m_p[address + 1] : 0;
	}
}
