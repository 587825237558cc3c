#include "dsp/core/Log.h"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace dsp56k
{
	namespace logDetail
	{
		std::atomic<bool> g_sinkLive{true};
	}

	namespace
	{
		std::atomic<LogSink> g_sink{&defaultLogSink};

		thread_local uint32_t t_muteDepth = 0;
		thread_local uint64_t t_lines = 0;

		int64_t steadyMilliseconds()
		{
			return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
		}

		std::atomic<LogClock> g_clock{&steadyMilliseconds};

		constexpr int64_t RepeatReportInterval = 1000;  // ms

		// The lines written last, so that one that comes again is held back. A
		// few entries suffice: a program that cycles through more distinct
		// lines than this is not repeating one.
		struct RecentLine
		{
			std::string line;
			uint64_t heldBack = 0;
			int64_t writtenAt = 0;
			uint64_t lastSeen = 0;  // for replacing the stalest entry
		};

		class RecentLines
		{
		public:
			// The text to hand to the sink, or false when the line is held back.
			bool admit(const std::string& line, int64_t now, std::string& out)
			{
				std::lock_guard lock(m_mutex);
				++m_seen;
				RecentLine* stalest = &m_lines[0];
				for (RecentLine& r : m_lines)
				{
					if (r.lastSeen != 0 && r.line == line)
					{
						r.lastSeen = m_seen;
						++r.heldBack;
						if (now - r.writtenAt < RepeatReportInterval)
							return false;
						out = line + " (repeated " + std::to_string(r.heldBack) + " times)";
						r.heldBack = 0;
						r.writtenAt = now;
						return true;
					}
					if (r.lastSeen < stalest->lastSeen)
						stalest = &r;
				}
				stalest->line = line;
				stalest->heldBack = 0;
				stalest->writtenAt = now;
				stalest->lastSeen = m_seen;
				out = line;
				return true;
			}

			void clear()
			{
				std::lock_guard lock(m_mutex);
				m_lines = {};
				m_seen = 0;
			}

		private:
			std::mutex m_mutex;
			std::array<RecentLine, 16> m_lines{};
			uint64_t m_seen = 0;
		};

		RecentLines& recentLines()
		{
			static RecentLines r;
			return r;
		}
	}

	void dspLog(const std::string& line)
	{
		if (t_muteDepth)
			return;
		++t_lines;
		g_sink.load(std::memory_order_acquire)(line);
	}

	void logStatement(const std::string& line)
	{
		if (t_muteDepth || !isLogLive())
			return;
		std::string out;
		if (recentLines().admit(line, g_clock.load(std::memory_order_relaxed)(), out))
			dspLog(out);
	}

	void forgetRepeats()
	{
		recentLines().clear();
	}

	void setLogClock(LogClock clock)
	{
		g_clock.store(clock ? clock : &steadyMilliseconds, std::memory_order_relaxed);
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
		const LogSink chosen = sink ? sink : &defaultLogSink;
		forgetRepeats();
		g_sink.store(chosen, std::memory_order_release);
		logDetail::g_sinkLive.store(chosen != &emptyLogSink, std::memory_order_relaxed);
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

	namespace
	{
		bool readTracerPid()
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

		// A DSP program may run TRAP, DEBUG or ILLEGAL once per pass of a
		// loop; reading the file each time would make that program slow the
		// machine. The answer is kept for a second, so a debugger attached
		// later still gets its breaks.
		constexpr int64_t DebuggerCheckInterval = 1000;  // ms
		std::atomic<int64_t> g_debuggerCheckedAt{INT64_MIN};
		std::atomic<bool> g_debuggerAttached{false};
	}

	bool isDebuggerAttached()
	{
		const int64_t now = steadyMilliseconds();
		const int64_t checkedAt = g_debuggerCheckedAt.load(std::memory_order_acquire);
		if (checkedAt != INT64_MIN && now - checkedAt < DebuggerCheckInterval)
			return g_debuggerAttached.load(std::memory_order_relaxed);
		const bool attached = readTracerPid();
		g_debuggerAttached.store(attached, std::memory_order_relaxed);
		g_debuggerCheckedAt.store(now, std::memory_order_release);
		return attached;
	}

	void debugBreak()
	{
		if (isDebuggerAttached())
			std::raise(SIGTRAP);
	}
}
