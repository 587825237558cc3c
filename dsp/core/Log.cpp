#include "dsp/core/Log.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>

namespace dsp56k
{
	namespace
	{
		std::atomic<LogSink> g_sink{&defaultLogSink};
	}

	void dspLog(const std::string& line)
	{
		g_sink.load(std::memory_order_acquire)(line);
	}

	void setLogSink(LogSink sink)
	{
		g_sink.store(sink ? sink : &defaultLogSink, std::memory_order_release);
	}

	LogSink getLogSink()
	{
		return g_sink.load(std::memory_order_acquire);
	}

	void defaultLogSink(const std::string& line)
	{
		// One write per line so lines of several threads do not interleave.
		std::string out;
		out.reserve(line.size() + 1);
		out += line;
		out += '\n';
		std::fwrite(out.data(), 1, out.size(), stderr);
	}

	void emptyLogSink(const std::string&)
	{
	}

	bool isDebuggerAttached()
	{
		// A traced process names its tracer in /proc/self/status.
		std::ifstream status("/proc/self/status");
		std::string line;
		while (std::getline(status, line))
		{
			if (line.rfind("TracerPid:", 0) == 0)
				return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
		}
		return false;
	}

	void debugBreak()
	{
		if (isDebuggerAttached())
			std::raise(SIGTRAP);
	}
}
