#include "dsp/core/MemoryBuffer.h"

#include "dsp/core/Log.h"

#include <algorithm>

namespace dsp56k
{
	namespace
	{
		constexpr size_t WordBytes = sizeof(TWord);
		constexpr size_t SpaceBytes = size_t(MemoryBuffer::SpaceWords) * WordBytes;

		bool aligned(TWord words)
		{
			const size_t granularityWords = MmuHelper::granularity() / WordBytes;
			return granularityWords && (words % granularityWords) == 0;
		}
	}

	MemoryBuffer::MemoryBuffer(TWord pWords, TWord, TWord bridgeAddress, const std::vector<MemoryMirror>& mirrors)
	{
		m_ok = build(pWords, bridgeAddress, mirrors);
		if (!m_ok)
		{
			m_x = m_y = m_p = nullptr;
			m_mmu.release();
		}
	}

	bool MemoryBuffer::validMirrors(const std::vector<MemoryMirror>& mirrors, TWord e, TWord t)
	{
		uint64_t previousEnd = 1;
		for (const auto& m : mirrors)
		{
			const uint64_t end = uint64_t(m.start) + m.size;
			if (m.size == 0 || m.start < previousEnd || end > e || m.target < e || uint64_t(m.target) + m.size > t)
				return false;
			// A view begins and ends on a page: a window that does not would
			// share (or hide) neighbouring words.
			if (!aligned(m.start) || !aligned(m.size) || !aligned(m.target))
				return false;
			previousEnd = end;
		}
		return true;
	}

	bool MemoryBuffer::build(TWord t, TWord e, const std::vector<MemoryMirror>& mirrors)
	{
		if (!(0 < e && e < t && t <= SpaceWords))
			return false;
		if (!aligned(e) || !aligned(t))
			return false;
		if (!validMirrors(mirrors, e, t))
			return false;

		auto* base = static_cast<uint8_t*>(m_mmu.reserveAddressRange(SpaceBytes * 3));
		if (!base)
			return false;

		const size_t externalBacking = size_t(e) * 12;
		const size_t upperBacking = externalBacking + size_t(t - e) * WordBytes;
		const size_t backingBytes = size_t(e) * 8 + size_t(t) * WordBytes + size_t(UpperBlockWords) * WordBytes;

		if (!m_mmu.createBackingStore(backingBytes))
			return false;

		TWord* spaces[3] = {reinterpret_cast<TWord*>(base), reinterpret_cast<TWord*>(base + SpaceBytes), reinterpret_cast<TWord*>(base + SpaceBytes * 2)};

		m_x = mapInternal(spaces[0], 0, e, mirrors);
		m_y = mapInternal(spaces[1], size_t(e) * 4, e, mirrors);
		m_p = mapInternal(spaces[2], size_t(e) * 8, e, mirrors);
		if (!m_x || !m_y || !m_p)
			return false;

		for (TWord* space : spaces)
		{
			if (!m_mmu.mapRegion(externalBacking, size_t(t - e) * WordBytes, space + e))
				return false;
		}

		for (uint64_t a = t; a < SpaceWords; a += UpperBlockWords)
		{
			const size_t words = std::min<uint64_t>(SpaceWords - a, UpperBlockWords);
			for (TWord* space : spaces)
			{
				if (!m_mmu.mapRegion(upperBacking, words * WordBytes, space + a))
					return false;
			}
		}

		return selfTest(e, mirrors);
	}

	TWord* MemoryBuffer::mapInternal(TWord* space, size_t ownBacking, TWord e, const std::vector<MemoryMirror>& mirrors)
	{
		TWord next = 0;
		for (const auto& m : mirrors)
		{
			if (m.start > next && !m_mmu.mapRegion(ownBacking + size_t(next) * WordBytes, size_t(m.start - next) * WordBytes, space + next))
				return nullptr;
			if (!m_mmu.mapRegion(size_t(e) * 12 + size_t(m.target - e) * WordBytes, size_t(m.size) * WordBytes, space + m.start))
				return nullptr;
			next = m.start + m.size;
		}
		if (e > next && !m_mmu.mapRegion(ownBacking + size_t(next) * WordBytes, size_t(e - next) * WordBytes, space + next))
			return nullptr;
		return space;
	}

	bool MemoryBuffer::selfTest(TWord e, const std::vector<MemoryMirror>& mirrors)
	{
		const TWord internalEnd = mirrors.empty() ? e : mirrors.front().start;

		m_x[internalEnd - 1] = 0x111111;
		m_y[internalEnd - 1] = 0x222222;
		m_p[internalEnd - 1] = 0x333333;

		for (TWord i = 0; i < 3; ++i)
			m_x[e + i] = m_y[e + i] = m_p[e + i] = 0xabcdef;

		m_x[e] = 0x444444;
		m_y[e + 1] = 0x555555;
		m_p[e + 2] = 0x666666;

		bool pass = m_x[internalEnd - 1] == 0x111111 && m_y[internalEnd - 1] == 0x222222 && m_p[internalEnd - 1] == 0x333333;
		const TWord expected[3] = {0x444444, 0x555555, 0x666666};
		for (TWord i = 0; i < 3; ++i)
			pass = pass && m_x[e + i] == expected[i] && m_y[e + i] == expected[i] && m_p[e + i] == expected[i];

		if (pass)
		{
			LOG("MMU based DSP memory setup successful");
			return true;
		}

		LOG("MMU based DSP memory setup FAILED, test has failed:");
		LOG("m_x[internalEnd-1] == 0x111111 ? = " << HEX(m_x[internalEnd - 1]));
		LOG("m_y[internalEnd-1] == 0x222222 ? = " << HEX(m_y[internalEnd - 1]));
		LOG("m_p[internalEnd-1] == 0x333333 ? = " << HEX(m_p[internalEnd - 1]));
		LOG("m_x[_externalMemAddress+0] == 0x444444 ? = " << HEX(m_x[e]));
		LOG("m_y[_externalMemAddress+0] == 0x444444 ? = " << HEX(m_y[e]));
		LOG("m_p[_externalMemAddress+0] == 0x444444 ? = " << HEX(m_p[e]));
		LOG("m_x[_externalMemAddress+1] == 0x555555 ? = " << HEX(m_x[e + 1]));
		LOG("m_y[_externalMemAddress+1] == 0x555555 ? = " << HEX(m_y[e + 1]));
		LOG("m_p[_externalMemAddress+1] == 0x555555 ? = " << HEX(m_p[e + 1]));
		LOG("m_x[_externalMemAddress+2] == 0x666666 ? = " << HEX(m_x[e + 2]));
		LOG("m_y[_externalMemAddress+2] == 0x666666 ? = " << HEX(m_y[e + 2]));
		LOG("m_p[_externalMemAddress+2] == 0x666666 ? = " << HEX(m_p[e + 2]));

		uintptr_t previous = 0;
		for (const auto& [address, bytes] : m_mmu.views())
		{
			const auto at = reinterpret_cast<uintptr_t>(address);
			LOG("Mapped: at " << address << ", size " << HEX(bytes) << ", ptrDiff " << HEX(at - previous));
			previous = at;
		}
		return false;
	}
}
