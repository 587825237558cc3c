#include "dsp/peripherals/Semaphore.h"

namespace dsp56k
{
	void Semaphore::wait()
	{
		if (m_count.fetch_sub(1, std::memory_order_acq_rel) > 0)
			return;

		std::unique_lock lock(m_mutex);
		m_cv.wait(lock, [this] { return m_wakeups > 0; });
		--m_wakeups;
	}

	bool Semaphore::tryWait()
	{
		int32_t c = m_count.load(std::memory_order_acquire);
		while (c > 0)
		{
			if (m_count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel, std::memory_order_acquire))
				return true;
		}
		return false;
	}

	void Semaphore::notify()
	{
		if (m_count.fetch_add(1, std::memory_order_acq_rel) + 1 > 0)
			return;

		{
			std::lock_guard lock(m_mutex);
			++m_wakeups;
		}
		m_cv.notify_one();
	}
}
