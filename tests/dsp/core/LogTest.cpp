/*
 * Checks how a log line is formatted, which sink it reaches, how a thread mutes its own lines and
 * how repeats are thinned out. Several helper functions hold one LOG statement apiece, and
 * recordingSink collects what gets through in g_lines for the tests to compare. The sink, the
 * clock and g_lines belong to the whole process, so a test that checks output has to install its
 * sink before it logs. Output of the default sink is read back from standard error through a pipe.
 */
#include "dsp/core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
	std::vector<std::string> g_lines;
	void recordingSink(const std::string& line) { g_lines.push_back(line); }

	// Records for the length of one scope: g_lines starts empty, and the null sink set by the
	// destructor selects defaultLogSink again.
	struct LogCapture
	{
		LogCapture() { g_lines.clear(); dsp56k::setLogSink(&recordingSink); }
		~LogCapture() { dsp56k::setLogSink(nullptr); }
	};

	// A function with a telling name, since the line starts with it.
	int readRX(uint32_t address, int count)
	{
		// The return has to stay on the line right after LOG: __LINE__ - 1 is then the number in
		// the log prefix, from which the test builds its expected text.
		LOG("Memory Read: " << HEX(address) << " count " << count);
		return __LINE__ - 1;
	}

	int decimalOnly(int value)
	{
		LOG("value " << value << " and " << 12);
		return __LINE__ - 1;
	}

	int64_t g_now = 0;
	int64_t testClock() { return g_now; }

	// One log statement whose text the caller picks.
	void says(const std::string& text) { LOG(text); }
	void saysToo(const std::string& text) { LOG(text); }

	int g_formatted = 0;
	struct Counted
	{
	};
	std::ostream& operator<<(std::ostream& out, Counted)
	{
		++g_formatted;
		return out;
	}

	int switchesBack(uint32_t address, int value)
	{
		LOG("at " << HEX(address) << " " << value << std::dec << " then " << value);
		return __LINE__ - 1;
	}

	// Runs fn with standard error redirected into a pipe and returns what was written.
	template <typename Fn> std::string captureStderr(Fn fn)
	{
		// Text buffered earlier must go to the real standard error, not into the pipe.
		std::fflush(stderr);
		int fds[2];
		EXPECT_EQ(pipe(fds), 0);
		const int saved = dup(2);
		dup2(fds[1], 2);
		// Nothing reads the pipe until fn has returned, so fn must write no more than the pipe
		// holds, or it blocks.
		fn();
		std::fflush(stderr);
		dup2(saved, 2);
		close(saved);
		// Descriptor 2 no longer refers to the pipe; once this last write end is closed, read
		// returns 0 after the data instead of waiting for more.
		close(fds[1]);
		std::string out;
		char buf[256];
		ssize_t n;
		while ((n = read(fds[0], buf, sizeof(buf))) > 0)
			out.append(buf, static_cast<size_t>(n));
		close(fds[0]);
		return out;
	}
}

TEST(Log, LineFormatAndStickyHex)
{
	LogCapture capture;
	const int l1 = readRX(0x12345, 20);
	const int l2 = decimalOnly(15);
	const int l3 = switchesBack(0xabcdef, 255);
	const int l4 = readRX(0x1234567, 9);

	ASSERT_EQ(g_lines.size(), 4u);
	// after the hex word every number of the line is hex with '0' fill; the width of 6 is the word's only
	EXPECT_EQ(g_lines[0], "readRX@" + std::to_string(l1) + ": Memory Read: 012345 count 14");
	EXPECT_EQ(g_lines[1], "decimalOnly@" + std::to_string(l2) + ": value 15 and 12");
	EXPECT_EQ(g_lines[2], "switchesBack@" + std::to_string(l3) + ": at abcdef ff then 255");
	EXPECT_EQ(g_lines[3], "readRX@" + std::to_string(l4) + ": Memory Read: 1234567 count 9");
}

TEST(Log, SinkCanBeReplacedAndRestored)
{
	dsp56k::setLogSink(&dsp56k::emptyLogSink);
	EXPECT_EQ(dsp56k::getLogSink(), &dsp56k::emptyLogSink);
	const std::string out = captureStderr([] { dsp56k::dspLog("dropped"); });
	EXPECT_EQ(out, "");
	dsp56k::setLogSink(nullptr);
	EXPECT_EQ(dsp56k::getLogSink(), &dsp56k::defaultLogSink);
}

TEST(Log, DefaultSinkWritesOneNewlinePerLine)
{
	dsp56k::setLogSink(nullptr);
	const std::string out = captureStderr([] {
		dsp56k::dspLog("");
		dsp56k::dspLog("a line");
		dsp56k::dspLog("");
	});
	EXPECT_EQ(out, "\na line\n\n");
}

TEST(Log, DebugBreakReturnsWithoutDebugger)
{
	if (dsp56k::isDebuggerAttached())
		GTEST_SKIP() << "running under a debugger";
	dsp56k::debugBreak();
	SUCCEED();
}

TEST(Log, AMuteDropsTheLinesOfItsOwnThreadOnly)
{
	LogCapture capture;
	const uint64_t before = dsp56k::logLinesOfThisThread();
	{
		dsp56k::ScopedLogMute mute;
		{
			dsp56k::ScopedLogMute nested;
			LOG("dropped");
		}
		// The inner mute has ended but the outer one still holds: mutes nest.
		LOG("dropped too");
		EXPECT_TRUE(dsp56k::isLogMutedOnThisThread());

		// Another thread's lines still reach the sink.
		std::thread other([] { LOG("from another thread"); });
		// g_lines has no lock, so the other thread must be done before this one logs or reads the
		// list.
		other.join();
	}
	EXPECT_FALSE(dsp56k::isLogMutedOnThisThread());
	EXPECT_EQ(dsp56k::logLinesOfThisThread(), before) << "muted lines are not counted";
	LOG("kept");
	EXPECT_EQ(dsp56k::logLinesOfThisThread(), before + 1);

	ASSERT_EQ(g_lines.size(), 2u);
	EXPECT_NE(g_lines[0].find("from another thread"), std::string::npos);
	EXPECT_NE(g_lines[1].find("kept"), std::string::npos);
}

TEST(Log, ALineThatRepeatsIsWrittenOnceThenWithItsCountAtMostOnceASecond)
{
	LogCapture capture;
	dsp56k::setLogClock(&testClock);
	struct Call
	{
		int64_t at;       // ms
		int site;         // 0: says, 1: saysToo
		const char* text;
		const char* written;  // the end of the line that reaches the sink, or null
	};
	// The second is counted for each line by itself, so the clock may step back from 2000 to 1009
	// for the other text. STOP is written at 0; the later calls at 0, 10, 999 and 1000 give the
	// count of 4, which includes the call that gets written.
	const Call calls[] = {
		{0, 0, "STOP", ": STOP"},
		{0, 0, "STOP", nullptr},
		{10, 0, "STOP", nullptr},
		{10, 0, "other", ": other"},            // another text is another line
		{10, 1, "STOP", ": STOP"},              // so is another statement
		{999, 0, "STOP", nullptr},
		{1000, 0, "STOP", ": STOP (repeated 4 times)"},
		{1500, 0, "STOP", nullptr},
		{1999, 0, "STOP", nullptr},
		{2000, 0, "STOP", ": STOP (repeated 3 times)"},
		{1009, 0, "other", nullptr},
		{9000, 0, "other", ": other (repeated 2 times)"},
	};
	size_t expected = 0;
	for (const Call& c : calls)
	{
		g_now = c.at;
		(c.site == 0 ? says : saysToo)(c.text);
		if (c.written)
		{
			ASSERT_EQ(g_lines.size(), expected + 1) << "at " << c.at << " ms: " << c.text;
			const std::string line = g_lines.back();
			const std::string end = c.written;
			EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end) << line;
			EXPECT_EQ(line.rfind(c.site == 0 ? "says@" : "saysToo@", 0), 0u) << line;
			++expected;
		}
		EXPECT_EQ(g_lines.size(), expected) << "at " << c.at << " ms: " << c.text;
	}

	// A new sink has seen nothing yet.
	dsp56k::setLogSink(&recordingSink);
	says("STOP");
	EXPECT_EQ(g_lines.size(), expected + 1);
	dsp56k::setLogClock(nullptr);
}

TEST(Log, AStatementWhoseLineGoesNowhereFormatsNothing)
{
	g_formatted = 0;
	dsp56k::setLogSink(&dsp56k::emptyLogSink);
	for (int i = 0; i < 100; ++i)
		LOG("value " << Counted{});
	EXPECT_EQ(g_formatted, 0);

	// With a recording sink the operand is formatted once; the destructor also takes emptyLogSink
	// out at the end of the test.
	LogCapture capture;
	LOG("value " << Counted{});
	EXPECT_EQ(g_formatted, 1);
	EXPECT_EQ(g_lines.size(), 1u);
}
