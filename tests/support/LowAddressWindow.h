#pragma once
// Takes the low two gigabytes of the address space that the DSP memory would
// otherwise be reserved in, for as long as it lives, so that memory created
// meanwhile lies above them: the way code is generated when many DSPs run in
// one process (a host with several plug-in instances). Reserves inaccessible
// ranges only; gives them back when destroyed.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport
{
	class LowAddressWindowTaken
	{
	public:
		LowAddressWindowTaken()
		{
			// Big ranges first, then smaller ones for the gaps between them.
			for (size_t bytes = size_t(256) << 20; bytes >= (size_t(1) << 20); bytes /= 2)
			{
				for (;;)
				{
					void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
					if (p == MAP_FAILED)
						break;
					m_ranges.emplace_back(p, bytes);
				}
			}
		}
		~LowAddressWindowTaken()
		{
			for (const auto& [p, bytes] : m_ranges)
				munmap(p, bytes);
		}
		LowAddressWindowTaken(const LowAddressWindowTaken&) = delete;
		LowAddressWindowTaken& operator=(const LowAddressWindowTaken&) = delete;

		static bool isLow(const void* p) { return reinterpret_cast<uintptr_t>(p) < (uintptr_t(1) << 31); }

	private:
		std::vector<std::pair<void*, size_t>> m_ranges;
	};
}
