/*
 * Wakeups are counted under the mutex, so one given before the waiter reaches the condition
 * variable isn't lost.
 */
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

	void Semaphore::wake()
	{
		{
			std::lock_guard lock(m_mutex);
			++m_wakeups;
		}
		m_cv.notify_one();
	}
}
