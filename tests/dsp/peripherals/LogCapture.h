#pragma once
// Test helper: records every emulator log line while in scope.
#include "dsp/core/Log.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
public:
	LogCapture()
	{
		std::lock_guard lock(mutex());
		store().clear();
		dsp56k::setLogSink(&record);
	}
	~LogCapture() { dsp56k::setLogSink(nullptr); }

	std::vector<std::string> lines() const
	{
		std::lock_guard lock(mutex());
		return store();
	}
	void clear()
	{
		std::lock_guard lock(mutex());
		store().clear();
	}
	bool contains(const std::string& text) const
	{
		for (const auto& l : lines())
			if (l.find(text) != std::string::npos)
				return true;
		return false;
	}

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
};
