#include "dsp/core/MmuHelper.h"

#include "dsp/core/Log.h"

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp56k
{
	namespace
	{
		// Looked up once per process: whether this host can keep a reservation and
		// place shared views inside it (memfd_create exists in the running kernel).
		bool placeholderApiAvailable()
		{
			static std::once_flag s_once;
			static bool s_available = false;
			std::call_once(s_once, []
			{
				const int fd = memfd_create("dsp56k-probe", MFD_CLOEXEC);
				if (fd < 0)
					return;
				close(fd);
				s_available = true;
				LOG("MmuHelper: Placeholder API available (mmap PROT_NONE/memfd_create/mmap MAP_FIXED)");
			});
			return s_available;
		}

		void* reserveInaccessible(void* address, size_t bytes, int extraFlags = 0)
		{
			const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (address ? MAP_FIXED : 0) | extraFlags;
			void* p = mmap(address, bytes, PROT_NONE, flags, -1, 0);
			return p == MAP_FAILED ? nullptr : p;
		}

		// A range whose every byte lies below 2^31, or null.
		void* reserveLow(size_t bytes)
		{
			void* p = reserveInaccessible(nullptr, bytes, MAP_32BIT);
			if (!p)
				return nullptr;
			if (reinterpret_cast<uintptr_t>(p) + bytes > (uintptr_t(1) << 31))
			{
				munmap(p, bytes);
				return nullptr;
			}
			return p;
		}
	}

	MmuHelper::MmuHelper() = default;

	MmuHelper::~MmuHelper()
	{
		release();
	}

	size_t MmuHelper::granularity()
	{
		static const size_t s_pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		return s_pageSize;
	}

	void* MmuHelper::reserveAddressRange(size_t bytes)
	{
		if (m_base || !placeholderApiAvailable())
			return nullptr;

		void* p = reserveLow(bytes);
		if (!p)
			p = reserveInaccessible(nullptr, bytes);
		if (!p)
		{
			LOG("MmuHelper: mmap with PROT_NONE failed, err " << errno);
			return nullptr;
		}
		m_base = p;
		m_size = bytes;
		m_placeholderMode = true;
		return p;
	}

	bool MmuHelper::createBackingStore(size_t bytes)
	{
		if (m_backingStore >= 0)
			return false;

		const int fd = memfd_create("dsp56k-memory", MFD_CLOEXEC);
		if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0)
		{
			LOG("MmuHelper: Failed to create file mapping, memfd_create/ftruncate err " << errno);
			if (fd >= 0)
				close(fd);
			return false;
		}
		m_backingStore = fd;
		return true;
	}

	static_assert(MmuHelper::ReadOnly == PROT_READ && MmuHelper::ReadWrite == (PROT_READ | PROT_WRITE));

	size_t MmuHelper::backingStoreResidentBytes() const
	{
		struct stat st{};
		if (m_backingStore < 0 || fstat(m_backingStore, &st) != 0)
			return 0;
		return static_cast<size_t>(st.st_blocks) * 512;
	}

	void* MmuHelper::mapRegion(size_t backingOffset, size_t bytes, void* address, int protection)
	{
		auto* const begin = static_cast<uint8_t*>(m_base);
		auto* const at = static_cast<uint8_t*>(address);

		// MAP_FIXED replaces whatever is mapped there: never let a view land
		// outside the range this helper owns.
		if (m_backingStore < 0 || !begin || bytes == 0 || at < begin || at + bytes > begin + m_size || at + bytes < at)
		{
			LOG("MmuHelper: mmap failed, err " << EINVAL);
			return nullptr;
		}

		void* p = mmap(address, bytes, protection, MAP_SHARED | MAP_FIXED, m_backingStore, static_cast<off_t>(backingOffset));
		if (p != address)
		{
			LOG("MmuHelper: mmap failed, err " << errno);
			if (p != MAP_FAILED)
				munmap(p, bytes);
			// A failed MAP_FIXED may have removed the reservation underneath: put it back.
			reserveInaccessible(address, bytes);
			return nullptr;
		}

		m_views[address] = bytes;
		return address;
	}

	bool MmuHelper::unmap(void* address)
	{
		const auto it = m_views.find(address);
		if (it == m_views.end())
			return false;

		const size_t bytes = it->second;
		m_views.erase(it);

		if (m_placeholderMode)
			return reserveInaccessible(address, bytes) == address;
		return munmap(address, bytes) == 0;
	}

	void MmuHelper::release()
	{
		while (!m_views.empty())
			unmap(m_views.begin()->first);

		if (m_base)
		{
			munmap(m_base, m_size);
			m_base = nullptr;
			m_size = 0;
		}

		if (m_backingStore >= 0)
		{
			close(m_backingStore);
			m_backingStore = -1;
		}
	}
}
