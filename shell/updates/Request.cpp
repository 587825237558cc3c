#include "shell/updates/Request.h"

#include <curl/curl.h>

namespace orvik::updates
{
	namespace
	{
		// libcurl's one-time set-up, before the first handle; thread-safe
		// static initialisation runs it once.
		bool curlReady()
		{
			static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
			return ready;
		}

		CURLM* asMulti(void* p) { return static_cast<CURLM*>(p); }
		CURL* asEasy(void* p) { return static_cast<CURL*>(p); }
	}

	Request::Request(const juce::String& url, bool plainHttpAllowed)
	{
		if (!curlReady())
			return;
		multi = curl_multi_init();
		easy = curl_easy_init();
		if (multi == nullptr || easy == nullptr)
			return;

		const char* protocols = plainHttpAllowed ? "https,http" : "https";
		auto* e = asEasy(easy);
		ready = curl_easy_setopt(e, CURLOPT_URL, url.toRawUTF8()) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_USERAGENT, "Orvik") == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectionTimeoutMs)) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(deadlineMs)) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Request::receive) == CURLE_OK
			&& curl_easy_setopt(e, CURLOPT_WRITEDATA, this) == CURLE_OK
			&& curl_multi_add_handle(asMulti(multi), e) == CURLM_OK;
	}

	Request::~Request()
	{
		if (multi != nullptr && easy != nullptr)
			curl_multi_remove_handle(asMulti(multi), asEasy(easy));
		if (easy != nullptr)
			curl_easy_cleanup(asEasy(easy));
		if (multi != nullptr)
			curl_multi_cleanup(asMulti(multi));
	}

	std::size_t Request::receive(char* data, std::size_t size, std::size_t count, void* self)
	{
		auto& request = *static_cast<Request*>(self);
		const std::size_t length = size * count;

		// The headers are complete before the first body byte, so the status
		// is known here: another status reads nothing of its body.
		long status = 0;
		curl_easy_getinfo(asEasy(request.easy), CURLINFO_RESPONSE_CODE, &status);
		if (status != 200)
		{
			request.wrongStatus = true;
			return 0;
		}

		const std::size_t room = mostBytes - request.body.getSize();
		if (length > room)
		{
			// Keep what fits and end the transfer: the rest is never read.
			request.body.append(data, room);
			request.limitReached = true;
			return 0;
		}
		request.body.append(data, length);
		return length;
	}

	std::optional<juce::MemoryBlock> Request::perform()
	{
		if (!ready)
			return std::nullopt;

		auto* m = asMulti(multi);
		int running = 1;
		while (!cancelled.load())
		{
			if (curl_multi_perform(m, &running) != CURLM_OK)
				return std::nullopt;
			if (running == 0)
				break;
			// cancel() ends this wait through curl_multi_wakeup.
			if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK)
				return std::nullopt;
		}
		if (cancelled.load())
			return std::nullopt;

		CURLcode result = CURLE_FAILED_INIT;
		int left = 0;
		while (const CURLMsg* message = curl_multi_info_read(m, &left))
			if (message->msg == CURLMSG_DONE && message->easy_handle == asEasy(easy))
				result = message->data.result;

		long status = 0;
		curl_easy_getinfo(asEasy(easy), CURLINFO_RESPONSE_CODE, &status);
		if (status != 200 || wrongStatus)
			return std::nullopt;
		// A body that filled the limit was cut on purpose; any other error
		// (the deadline, a reset, a short body) leaves it incomplete.
		if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && limitReached))
			return std::nullopt;
		return body;
	}

	void Request::cancel()
	{
		cancelled.store(true);
		if (multi != nullptr)
			curl_multi_wakeup(asMulti(multi));
	}
}
