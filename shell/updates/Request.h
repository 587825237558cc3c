#pragma once
// One HTTPS GET of the update data, on libcurl's multi interface so that
// another thread can end it at once: cancel() wakes the transfer out of any
// wait (a stalled TLS handshake included) and refuses a later start.
//
// The update check's thread makes it, runs perform() and destroys it; the
// message thread may only call cancel(), and only while the check lends it
// out under its lock. libcurl's certificate and host name checks stay as it
// sets them by default; redirects are never followed; only "https" is spoken
// unless a test address allows plain HTTP as well. One deadline covers the
// connection, the handshake, the headers and the body together.

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace orvik::updates
{
	class Request
	{
	public:
		static constexpr int connectionTimeoutMs = 5000;
		static constexpr int deadlineMs = 30000;
		static constexpr std::size_t mostBytes = 65536;

		Request(const juce::String& url, bool plainHttpAllowed);
		~Request();

		Request(const Request&) = delete;
		Request& operator=(const Request&) = delete;

		// Blocks until the transfer ends. The body's first mostBytes bytes when
		// the status was 200 and the body arrived whole or filled the limit;
		// nothing on any failure, another status, the deadline or cancel().
		std::optional<juce::MemoryBlock> perform();

		// Any thread, while the object lives.
		void cancel();

	private:
		static std::size_t receive(char* data, std::size_t size, std::size_t count, void* self);

		void* multi = nullptr;  // CURLM*
		void* easy = nullptr;   // CURL*
		bool ready = false;
		std::atomic<bool> cancelled { false };
		juce::MemoryBlock body;
		bool limitReached = false;
		bool wrongStatus = false;
	};
}
