#pragma once
// Test helper: records every emulator log line while in scope, from any
// thread, and puts the sink that was installed before back when it ends.
// One capture at a time.

#include "dsp/core/Log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport
{
	class LogCapture
	{
	public:
		LogCapture() : m_previous(dsp56k::getLogSink())
		{
			clear();
			dsp56k::setLogSink(&record);
		}
		~LogCapture() { dsp56k::setLogSink(m_previous); }

		LogCapture(const LogCapture&) = delete;
		LogCapture& operator=(const LogCapture&) = delete;

		std::vector<std::string> lines() const
		{
			std::lock_guard lock(mutex());
			return store();
		}
		// Starts a new record: what was logged before no longer counts as
		// repeated.
		void clear()
		{
			{
				std::lock_guard lock(mutex());
				store().clear();
			}
			dsp56k::forgetRepeats();
		}
		// The number of lines that hold the text.
		size_t count(const std::string& text) const
		{
			const auto all = lines();
			return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
		}
		bool contains(const std::string& text) const { return count(text) != 0; }

	private:
		static void record(const std::string& line)
		{
			std::lock_guard lock(mutex());
			store().push_back(line);
		}
		static std::vector<std::string>& store()
		{
			static std::vector<std::string> s;
			return s;
		}
		static std::mutex& mutex()
		{
			static std::mutex m;
			return m;
		}

		dsp56k::LogSink m_previous;
	};
}
