#pragma once
// The daily update check: one GET of the project's "latest.json" on a thread
// of its own ("Orvik update check"). A 200 answer that parses as a JSON
// object is stored as received under the setting "latestJson", the two keys
// of an earlier layout are removed, and listeners get a change message on the
// message thread. Anything else changes nothing. It reports nothing and never
// starts or retries by itself: the Bar starts it (startThread) when a check is
// due and the thread is not running. A build without a web host never
// connects anywhere.
//
// Made and destroyed on the message thread, one per process. `lock` guards
// only `current`, the request in flight, which run() owns and lends out so
// that the destructor can cancel it while run() waits on the network; neither
// side holds the lock during network I/O. The destructor cancels first and
// then waits for the thread without a time-out: a cancelled request returns
// at once, and a thread stopped by force could leave libcurl inside a lock.

#include "shell/updates/Request.h"

#include <juce_events/juce_events.h>

namespace orvik::updates
{
	class Checker : public juce::Thread, public juce::ChangeBroadcaster
	{
	public:
		Checker();
		~Checker() override;

		void run() override;

	private:
		juce::CriticalSection lock;
		Request* current = nullptr;

		JUCE_DECLARE_NON_COPYABLE(Checker)
	};
}
