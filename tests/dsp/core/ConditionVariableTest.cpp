/*
 * Runs ConditionVariable against real threads and checks its wakeups, its error on a lock that
 * holds no mutex and its notify counter. The parameterised tests run once in AddressWait and once
 * in Fallback mode, so both must behave alike; the plain tests pin AddressWait or take the default
 * constructor's choice. Shared data such as turn, go and woken is unsynchronised by itself:
 * threads touch it under the test's mutex, and the main thread reads the result after joining
 * them.
 */
#include "dsp/core/ConditionVariable.h"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

using dsp56k::ConditionVariable;

class ConditionVariableModes : public ::testing::TestWithParam<ConditionVariable::Mode>
{
};

TEST_P(ConditionVariableModes, PingPong100000Rounds)
{
	constexpr int rounds = 100000;
	std::mutex mutex;
	ConditionVariable cv(GetParam());
	int turn = 0;  // even: ping's turn, odd: pong's

	std::thread pong([&] {
		std::unique_lock lock(mutex);
		for (int i = 0; i < rounds; ++i)
		{
			// turn starts at 0, so pong blocks until ping makes it 1, then pong makes it 2 and
			// ping may go on. A lost wakeup therefore shows as a hang, not as a failed
			// expectation.
			cv.wait(lock, [&] { return (turn & 1) == 1; });
			++turn;
			cv.notify_one();
		}
	});

	{
		std::unique_lock lock(mutex);
		for (int i = 0; i < rounds; ++i)
		{
			cv.wait(lock, [&] { return (turn & 1) == 0; });
			++turn;
			cv.notify_one();
		}
	}
	pong.join();
	EXPECT_EQ(turn, 2 * rounds);
}

TEST_P(ConditionVariableModes, NotifyAllWakesEveryWaiter)
{
	std::mutex mutex;
	ConditionVariable cv(GetParam());
	bool go = false;
	int woken = 0;
	std::vector<std::thread> waiters;
	for (int i = 0; i < 4; ++i)
		waiters.emplace_back([&] {
			std::unique_lock lock(mutex);
			// A waiter may get the mutex only after go was set and notify_all has run; the
			// predicate then lets it through without blocking.
			cv.wait(lock, [&] { return go; });
			++woken;
		});
	{
		std::lock_guard lock(mutex);
		go = true;
	}
	cv.notify_all();
	for (auto& t : waiters)
		t.join();
	EXPECT_EQ(woken, 4);
}

TEST_P(ConditionVariableModes, WaitWithoutOwnedMutexIsNotPermitted)
{
	std::mutex mutex;
	ConditionVariable cv(GetParam());

	std::unique_lock<std::mutex> noMutex;
	std::unique_lock<std::mutex> notOwned(mutex, std::defer_lock);
	for (auto* lock : {&noMutex, &notOwned})
	{
		try
		{
			// Both locks must be refused before anything blocks, since no other thread exists here
			// to notify.
			cv.wait(*lock);
			FAIL() << "wait returned";
		}
		catch (const std::system_error& e)
		{
			EXPECT_EQ(e.code(), std::make_error_code(std::errc::operation_not_permitted));
		}
	}
	EXPECT_FALSE(notOwned.owns_lock());
}

INSTANTIATE_TEST_SUITE_P(BothModes, ConditionVariableModes,
	::testing::Values(ConditionVariable::Mode::AddressWait, ConditionVariable::Mode::Fallback),
	[](const auto& p) { return p.param == ConditionVariable::Mode::AddressWait ? "AddressWait" : "Fallback"; });

TEST(ConditionVariable, AutoChoosesAddressWaitOnLinux)
{
	ConditionVariable cv;
	EXPECT_TRUE(ConditionVariable::addressWaitAvailable());
	EXPECT_TRUE(cv.usesAddressWait());
}

TEST(ConditionVariable, NotifyWithoutWaiterAdvancesGenerationOnly)
{
	ConditionVariable cv(ConditionVariable::Mode::AddressWait);
	// Each notify adds one to the counter, whether it is notify_one or notify_all.
	const uint32_t before = cv.generation();
	cv.notify_all();
	EXPECT_EQ(cv.generation(), before + 1);
	cv.notify_one();
	EXPECT_EQ(cv.generation(), before + 2);
}

TEST(ConditionVariable, NotifyBetweenSnapshotAndBlockIsNotLost)
{
	// The waiter's snapshot is taken under the mutex; a notify that lands before
	// the futex call has changed the counter and the wait returns.
	std::mutex mutex;
	ConditionVariable cv(ConditionVariable::Mode::AddressWait);
	std::unique_lock lock(mutex);
	std::thread notifier([&] {
		std::lock_guard guard(mutex);  // runs only once the waiter released the mutex
		cv.notify_one();
	});
	cv.wait(lock);  // returns: either woken or the counter already moved
	notifier.join();
	SUCCEED();
}
