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

		thread_local uint32_t t_muteDepth = 0;
		thread_local uint64_t t_lines = 0;
	}

	void dspLog(const std::string& line)
	{
		if (t_muteDepth)
			return;
		++t_lines;
		g_sink.load(std::memory_order_acquire)(line);
	}

	uint64_t logLinesOfThisThread()
	{
		return t_lines;
	}

	ScopedLogMute::ScopedLogMute()
	{
		++t_muteDepth;
	}

	ScopedLogMute::~ScopedLogMute()
	{
		--t_muteDepth;
	}

	bool isLogMutedOnThisThread()
	{
		return t_muteDepth != 0;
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
