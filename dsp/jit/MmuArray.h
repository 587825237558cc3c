#pragma once
// MmuArray: a table indexed by P address that costs one shared page until an
// address of a page is used. Host-mapped, every page of a reserved range
// first shows one shared default page, read-only, so a write to a page nobody
// covered faults instead of changing the default for every page; a page gets
// its own writable view (cover / mapOwnPage) before its first element is
// written, in one mmap call that replaces the shared view. Where host mapping
// is not available, a growable array stands in and covers the addresses up to
// the highest one asked for; the moved callback reports each move of it.
//
// Elements must be trivially copyable (they live in shared memory and start
// as the page initialiser left them). Owned by a block chain; used on the
// thread that steps the DSP.

#include "dsp/core/MmuHelper.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

namespace dsp56k
{
	template <typename T>
	class MmuArray
	{
		static_assert(std::is_trivially_copyable_v<T>, "MmuArray elements live in shared memory");

	public:
		using Initializer = std::function<void(T* first, size_t count)>;

		MmuArray() = default;
		~MmuArray() { clear(); }

		MmuArray(const MmuArray&) = delete;
		MmuArray& operator=(const MmuArray&) = delete;

		// Gives whether host mapping succeeded; otherwise the fallback array
		// serves (empty until grown). allowHostMapping false forces the fallback.
		bool init(size_t requestedCount, Initializer initializer, size_t pageSize, bool allowHostMapping = true)
		{
			clear();
			m_initializer = std::move(initializer);
			m_requestedCount = requestedCount;
			m_pageSize = pageSize;
			m_hostMapped = false;
			if (requestedCount == 0 || pageSize == 0 || !allowHostMapping)
				return false;

			const size_t pageBytes = pageSize * sizeof(T);
			if (pageBytes % MmuHelper::granularity() != 0)
				return false;

			m_pageCount = (requestedCount + pageSize - 1) / pageSize;
			auto* base = static_cast<uint8_t*>(m_mmu.reserveAddressRange(m_pageCount * pageBytes));
			if (!base)
				return false;
			if (!m_mmu.createBackingStore((m_pageCount + 1) * pageBytes))
			{
				m_mmu.release();
				return false;
			}
			m_defaultPageOffset = m_pageCount * pageBytes;

			// Fill the shared page through a writable view first, then show it
			// read-only everywhere.
			if (!m_mmu.mapRegion(m_defaultPageOffset, pageBytes, base, MmuHelper::ReadWrite))
			{
				m_mmu.release();
				return false;
			}
			if (m_initializer)
				m_initializer(reinterpret_cast<T*>(base), pageSize);
			for (size_t p = 0; p < m_pageCount; ++p)
			{
				if (!m_mmu.mapRegion(m_defaultPageOffset, pageBytes, base + p * pageBytes, MmuHelper::ReadOnly))
				{
					m_mmu.release();
					return false;
				}
			}

			m_data = reinterpret_cast<T*>(base);
			m_count = m_pageCount * pageSize;
			m_ownPages.assign(m_pageCount, false);
			m_hostMapped = true;
			return true;
		}

		bool init(size_t requestedCount, const T& fill, size_t pageSize, bool allowHostMapping = true)
		{
			return init(requestedCount, [fill](T* first, size_t count) { std::fill(first, first + count, fill); }, pageSize, allowHostMapping);
		}

		// Host-mapped only: true when the page holding the index got its own view
		// now. On failure the shared view is put back, so the table stays readable.
		bool mapOwnPage(size_t index)
		{
			if (!m_hostMapped || index >= m_count)
				return false;
			const size_t page = index / m_pageSize;
			if (m_ownPages[page])
				return false;

			const size_t pageBytes = m_pageSize * sizeof(T);
			auto* at = reinterpret_cast<uint8_t*>(m_data) + page * pageBytes;
			if (refuseOwnPages || !m_mmu.mapRegion(page * pageBytes, pageBytes, at, MmuHelper::ReadWrite))
			{
				if (!refuseOwnPages)
					m_mmu.mapRegion(m_defaultPageOffset, pageBytes, at, MmuHelper::ReadOnly);
				return false;
			}
			if (m_initializer)
				m_initializer(reinterpret_cast<T*>(at), m_pageSize);
			m_ownPages[page] = true;
			return true;
		}

		// Fallback only: true when the storage grew to cover the index.
		bool growTo(size_t index)
		{
			if (m_hostMapped || index < m_count)
				return false;
			const size_t oldCount = m_fallback.size();
			m_fallback.resize(index + 1, T{});
			if (m_initializer)
				m_initializer(m_fallback.data() + oldCount, m_fallback.size() - oldCount);
			m_data = m_fallback.data();
			m_count = m_fallback.size();
			if (m_moved)
				m_moved();
			return true;
		}

		// Makes [first, last] writable (clamped to the requested count); false
		// when a page could not get its own view.
		bool cover(size_t first, size_t last)
		{
			if (m_requestedCount == 0)
				return false;
			last = std::min(last, m_requestedCount - 1);
			if (first > last)
				return true;
			if (!m_hostMapped)
				return last < m_count || growTo(last);
			for (size_t p = first / m_pageSize; p <= last / m_pageSize; ++p)
			{
				if (!m_ownPages[p] && !mapOwnPage(p * m_pageSize))
					return false;
			}
			return true;
		}

		bool covers(size_t index) const
		{
			if (index >= m_count)
				return false;
			return !m_hostMapped || m_ownPages[index / m_pageSize];
		}

		void clear()
		{
			m_mmu.release();
			m_fallback.clear();
			m_fallback.shrink_to_fit();
			m_ownPages.clear();
			m_data = nullptr;
			m_count = 0;
			m_pageCount = 0;
			m_hostMapped = false;
		}

		void setMovedCallback(std::function<void()> moved) { m_moved = std::move(moved); }

		T* data() const { return m_data; }
		size_t size() const { return m_count; }
		T& operator[](size_t i) const { return m_data[i]; }
		bool isHostMapped() const { return m_hostMapped; }
		size_t pageSize() const { return m_pageSize; }
		size_t pageCount() const { return m_pageCount; }
		bool hasOwnPage(size_t page) const { return page < m_ownPages.size() && m_ownPages[page]; }
		// Memory the table holds: the backing store's pages, or the fallback.
		size_t residentBytes() const { return m_hostMapped ? m_mmu.backingStoreResidentBytes() : m_fallback.capacity() * sizeof(T); }

		// Tests: every own-page mapping fails as a refused mmap would.
		bool refuseOwnPages = false;

	private:
		MmuHelper m_mmu;
		T* m_data = nullptr;
		size_t m_count = 0;
		size_t m_requestedCount = 0;
		size_t m_pageSize = 0;
		size_t m_pageCount = 0;
		size_t m_defaultPageOffset = 0;
		bool m_hostMapped = false;
		std::vector<bool> m_ownPages;
		std::vector<T> m_fallback;
		Initializer m_initializer;
		std::function<void()> m_moved;
	};
}
