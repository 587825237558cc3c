/*
 * Blocks and wakes threads through one of two backends, picked once in the constructor and then
 * reached through three function pointers. The address-wait backend sleeps in the futex syscall on
 * a counter that each notify raises; the fallback hands the same calls to a pthread condition.
 * Both keep their data in one union, so the pointers also tell the destructor which member is
 * alive. A notify has to raise the counter before it wakes, and a waiter has to read it before it
 * unlocks.
 */
#include "dsp/core/ConditionVariable.h"

#include <cerrno>
#include <climits>
#include <system_error>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dsp56k
{
	namespace
	{
		long futex(std::atomic<uint32_t>* addr, int op, uint32_t value)
		{
			// The kernel compares a plain 32-bit word, so the atomic must hold nothing besides its
			// value.
			static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
			return syscall(SYS_futex, reinterpret_cast<uint32_t*>(addr), op, value, nullptr, nullptr, 0);
		}

		bool probeFutex()
		{
			// A wake on a private word nobody waits on answers 0; a kernel
			// without futexes answers ENOSYS.
			std::atomic<uint32_t> probe{0};
			return futex(&probe, FUTEX_WAKE_PRIVATE, 1) >= 0 || errno != ENOSYS;
		}

		void requireOwned(std::unique_lock<std::mutex>& lock)
		{
			if (!lock.mutex() || !lock.owns_lock())
				throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
		}
	}

	bool ConditionVariable::addressWaitAvailable()
	{
		static const bool available = probeFutex();  // thread-safe one-time lookup
		return available;
	}

	ConditionVariable::ConditionVariable(Mode mode)
	{
		const bool address = mode == Mode::AddressWait || (mode == Mode::Auto && addressWaitAvailable());
		if (address)
		{
			m_wait = &waitAddress;
			m_notifyOne = &notifyOneAddress;
			m_notifyAll = &notifyAllAddress;
		}
		else
		{
			// The union's constructor started the counter, so its lifetime ends here before the
			// pthread condition takes over the same bytes.
			m_storage.counter.~atomic();
			pthread_cond_init(&m_storage.cond, nullptr);
			m_wait = &waitFallback;
			m_notifyOne = &notifyOneFallback;
			m_notifyAll = &notifyAllFallback;
		}
	}

	ConditionVariable::~ConditionVariable()
	{
		// The atomic counter needs no cleanup; a condition made by pthread_cond_init does.
		if (!usesAddressWait())
			pthread_cond_destroy(&m_storage.cond);
	}

	void ConditionVariable::notify_one() { m_notifyOne(*this); }
	void ConditionVariable::notify_all() { m_notifyAll(*this); }
	void ConditionVariable::wait(std::unique_lock<std::mutex>& lock) { m_wait(*this, lock); }

	void ConditionVariable::notifyOneAddress(ConditionVariable& cv)
	{
		cv.m_storage.counter.fetch_add(1, std::memory_order_seq_cst);
		futex(&cv.m_storage.counter, FUTEX_WAKE_PRIVATE, 1);
	}

	void ConditionVariable::notifyAllAddress(ConditionVariable& cv)
	{
		cv.m_storage.counter.fetch_add(1, std::memory_order_seq_cst);
		futex(&cv.m_storage.counter, FUTEX_WAKE_PRIVATE, INT_MAX);
	}

	void ConditionVariable::waitAddress(ConditionVariable& cv, std::unique_lock<std::mutex>& lock)
	{
		requireOwned(lock);
		// The snapshot is taken under the mutex: a notify between unlock and the
		// futex call changes the counter, so the futex returns at once.
		const uint32_t snapshot = cv.m_storage.counter.load(std::memory_order_seq_cst);
		lock.unlock();
		// The result is ignored: a wake, a changed counter (EAGAIN) and a signal (EINTR) all lead
		// to the relock, after which the caller tests its condition again.
		futex(&cv.m_storage.counter, FUTEX_WAIT_PRIVATE, snapshot);
		lock.lock();
	}

	void ConditionVariable::notifyOneFallback(ConditionVariable& cv)
	{
		pthread_cond_signal(&cv.m_storage.cond);
	}

	void ConditionVariable::notifyAllFallback(ConditionVariable& cv)
	{
		pthread_cond_broadcast(&cv.m_storage.cond);
	}

	void ConditionVariable::waitFallback(ConditionVariable& cv, std::unique_lock<std::mutex>& lock)
	{
		requireOwned(lock);
		pthread_cond_wait(&cv.m_storage.cond, lock.mutex()->native_handle());
	}
}
