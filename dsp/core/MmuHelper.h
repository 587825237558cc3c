#pragma once
// MmuHelper: one reserved, inaccessible address range with views of one
// shared-memory object placed at fixed addresses inside it. The DSP memory uses
// it to build its host-mapped spaces, where several DSP addresses (external
// memory seen from X, Y and P, mirror windows) are the same host page.
//
// On Linux the backing store is a memfd, the reservation an anonymous PROT_NONE
// mapping, and a view a MAP_SHARED|MAP_FIXED mapping that replaces part of the
// reservation; unmapping a view puts the inaccessible reservation back. The
// helper owns the reservation, the memfd and every view it records; release()
// (also run by the destructor) gives all of them back. Built and destroyed on
// the thread that builds the board; no lock.

#include <cstddef>
#include <cstdint>
#include <map>

namespace dsp56k
{
	class MmuHelper
	{
	public:
		static constexpr int ReadOnly = 1;   // PROT_READ
		static constexpr int ReadWrite = 3;  // PROT_READ | PROT_WRITE

		MmuHelper();
		~MmuHelper();

		MmuHelper(const MmuHelper&) = delete;
		MmuHelper& operator=(const MmuHelper&) = delete;

		// Reserves an inaccessible range of the given size; gives its base or null.
		// The range lies in the low two gigabytes of the address space when there
		// is room there (the translator then reaches DSP words with a 32-bit
		// absolute address and no base register), anywhere else otherwise.
		void* reserveAddressRange(size_t bytes);

		// Creates the shared-memory object of the given size (zero-filled).
		bool createBackingStore(size_t bytes);

		// Maps bytes of the backing store from the offset at the address, which
		// must lie inside the reservation, with the protection (PROT_* bits);
		// gives the address, or null on failure. A view already at the address
		// is replaced by the new one in the same call, with no gap between.
		void* mapRegion(size_t backingOffset, size_t bytes, void* address, int protection = ReadWrite);

		// Unmaps a recorded view that starts exactly at the address.
		bool unmap(void* address);

		// Unmaps every view, frees the reservation and closes the backing store.
		void release();

		// Bytes of the backing store that hold memory (pages ever written or
		// read through a view), 0 without a backing store.
		size_t backingStoreResidentBytes() const;

		// The host's mapping granularity in bytes (the page size).
		static size_t granularity();

		void* base() const { return m_base; }
		size_t reservedBytes() const { return m_size; }
		const std::map<void*, size_t>& views() const { return m_views; }

	private:
		// The reservation stays in place while views replace parts of it: the
		// equivalent of a placeholder reservation. Always true on this host.
		bool m_placeholderMode = true;
		int m_backingStore = -1;
		void* m_base = nullptr;
		size_t m_size = 0;
		std::map<void*, size_t> m_views;
	};
}
