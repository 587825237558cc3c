/*
 * Takes one update check from target to stored text: run() leaves at the first step that yields
 * nothing, so settings change and listeners hear of it only after a parsed JSON object.
 */
#include "shell/updates/Checker.h"

#include "shell/Settings.h"
#include "shell/updates/Release.h"
#include "shell/updates/Site.h"

namespace orvik::updates
{
	Checker::Checker()
		: juce::Thread("Orvik update check")
	{
	}

	Checker::~Checker()
	{
		signalThreadShouldExit();
		{
			const juce::ScopedLock held(lock);
			if (current != nullptr)
				current->cancel();
		}
		stopThread(-1);
	}

	void Checker::run()
	{
		const auto target = checkTarget();
		if (target.url.isEmpty())
			return;

		Request request(target.url, target.plainHttpAllowed);
		{
			const juce::ScopedLock held(lock);
			// The destructor raises the exit flag before it takes this lock: if it found `current`
			// still null, the flag is seen here and the request never starts.
			if (threadShouldExit())
				return;
			current = &request;
		}

		const auto body = request.perform();

		{
			const juce::ScopedLock held(lock);
			// Withdrawn before `request` is destroyed on return, so the destructor can't cancel a
			// dead object.
			current = nullptr;
		}
		if (threadShouldExit() || !body)
			return;

		// UTF-16 in either byte order by its byte-order mark, else UTF-8
		// without its mark; stored as this text, never re-serialised.
		const auto text = juce::String::createStringFromData(body->getData(), static_cast<int>(body->getSize()));
		if (!isJsonObject(parseUpdateDocument(text)))
			return;

		changeSettings([&](juce::PropertiesFile& settings) {
			settings.setValue("latestJson", text);
			settings.removeValue("latestVersion");
			settings.removeValue("latestUrl");
		});
		sendChangeMessage();
	}
}
