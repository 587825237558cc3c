#pragma once
// A condition variable for the emulation's blocking queues (host-port rings,
// audio frame rings, counting semaphores). It is used like
// std::condition_variable with a std::unique_lock<std::mutex>, but in its
// address-wait mode it waits on a 32-bit generation counter with a futex: a
// notify with nobody waiting is one atomic increment and one wake syscall that
// finds no waiter, and there is no kernel object per variable. Where the futex
// call is unavailable it falls back to the C runtime's condition variable. The
// mode is chosen per object at construction.
//
// As with any condition variable, a wait may return without its condition
// being met: callers re-check their condition in a loop under the mutex.

#include <atomic>
#include <cstdint>
#include <mutex>

#include <pthread.h>

namespace dsp56k
{
	class ConditionVariable
	{
	public:
		enum class Mode
		{
			Auto,         // address wait when the system offers it, else fallback
			AddressWait,  // futex on the generation counter (Auto's choice on Linux)
			Fallback      // the runtime's condition variable
		};

		explicit ConditionVariable(Mode mode = Mode::Auto);
		~ConditionVariable();

		ConditionVariable(const ConditionVariable&) = delete;
		ConditionVariable& operator=(const ConditionVariable&) = delete;

		void notify_one();
		void notify_all();

		// The lock must own its mutex; otherwise std::system_error with
		// std::errc::operation_not_permitted is thrown before anything blocks.
		void wait(std::unique_lock<std::mutex>& lock);

		template <typename Predicate>
		void wait(std::unique_lock<std::mutex>& lock, Predicate pred)
		{
			while (!pred())
				wait(lock);
		}

		bool usesAddressWait() const { return m_wait == &waitAddress; }

		// The generation counter of the address-wait mode (for tests).
		uint32_t generation() const { return m_storage.counter.load(); }

		// Whether this system offers the address wait (looked up once).
		static bool addressWaitAvailable();

	private:
		static void notifyOneAddress(ConditionVariable& cv);
		static void notifyAllAddress(ConditionVariable& cv);
		static void waitAddress(ConditionVariable& cv, std::unique_lock<std::mutex>& lock);
		static void notifyOneFallback(ConditionVariable& cv);
		static void notifyAllFallback(ConditionVariable& cv);
		static void waitFallback(ConditionVariable& cv, std::unique_lock<std::mutex>& lock);

		union Storage
		{
			Storage() : counter(0) {}
			~Storage() {}
			std::atomic<uint32_t> counter;
			pthread_cond_t cond;
		} m_storage;

		void (*m_wait)(ConditionVariable&, std::unique_lock<std::mutex>&);
		void (*m_notifyOne)(ConditionVariable&);
		void (*m_notifyAll)(ConditionVariable&);
	};
}
