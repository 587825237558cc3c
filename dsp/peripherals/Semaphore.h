#pragma once
// A counting semaphore for one waiting thread at a time. The frame rings of
// the serial audio interface and the word rings of the host port use two of
// them each (free slots, used slots) to order the element copy against the
// index update between their producer and their consumer.
//
// The uncontended paths are one atomic add: a thread blocks on the mutex and
// condition variable only when it takes the count below zero, and a notify
// takes the lock only when it finds a thread waiting. tryWait never blocks;
// the emulated DSP's own thread uses it so that no guest behaviour can stall
// the thread that steps the board.

#include "dsp/core/ConditionVariable.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace dsp56k
{
	class Semaphore
	{
	public:
		explicit Semaphore(int32_t count = 0) : m_count(count) {}

		Semaphore(const Semaphore&) = delete;
		Semaphore& operator=(const Semaphore&) = delete;

		// Takes one unit, blocking until one is available.
		void wait();

		// Takes one unit when one is available now; never blocks.
		bool tryWait()
		{
			int32_t c = m_count.load(std::memory_order_acquire);
			while (c > 0)
			{
				if (m_count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel, std::memory_order_acquire))
					return true;
			}
			return false;
		}

		// Gives one unit back and wakes the waiting thread, if any. The rings
		// call both of these once per element on the board's stepping path, so
		// their uncontended paths are inline.
		void notify()
		{
			if (m_count.fetch_add(1, std::memory_order_acq_rel) + 1 > 0)
				return;
			wake();
		}

		// Available units; negative while a thread waits.
		int32_t count() const { return m_count.load(std::memory_order_acquire); }

	private:
		void wake();

		std::atomic<int32_t> m_count;
		std::mutex m_mutex;
		ConditionVariable m_cv;
		int32_t m_wakeups = 0;  // guarded by m_mutex
	};
}
