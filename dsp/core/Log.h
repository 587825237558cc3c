#pragma once
// The emulator's log: every diagnostic of the DSP emulation (memory set-up,
// peripheral register writes, JIT failures, DEBUG instructions) is formatted as
// one line "function@line: message" and handed to one process-wide sink.
//
// The default sink writes the line and a newline to standard error (the
// debugger output of this platform). The board's DSP holder replaces it with an
// empty sink unless VIRUSC_DSP_LOG is set. Log statements may run on any
// thread; the sink pointer is atomic and every sink must accept calls from
// several threads at once.
//
// A DSP program decides how often a statement runs (an instruction that logs
// may run once per pass of a loop), so the log must stay cheap whatever it
// does: while the empty sink is installed a statement costs one flag test and
// formats nothing, and a line that repeats (the same statement with the same
// text) reaches the sink once, then at most once a second with the number of
// repeats held back since it was last written.
//
// Number format: numbers print in decimal until the first HEX() value of a
// line; that value prints as at least six lower-case hex digits with '0' fill,
// and the rest of the line stays hexadecimal with '0' fill (std::dec switches
// back). This is plain iostream behaviour: std::hex and the fill are sticky,
// the width is not.

#include <atomic>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

namespace dsp56k
{
	using LogSink = void (*)(const std::string& line);

	// Hands a finished line (without trailing newline) to the current sink.
	void dspLog(const std::string& line);

	// A LOG statement's line: the repeat rule, then dspLog.
	void logStatement(const std::string& line);

	// Replaces the sink; nullptr restores the default sink. The new sink gets
	// the first line of each statement again (forgetRepeats).
	void setLogSink(LogSink sink);

	// Forgets which lines were written, so the next of each is written again:
	// for a reader of the sink that starts a new record.
	void forgetRepeats();
	LogSink getLogSink();

	void defaultLogSink(const std::string& line);
	void emptyLogSink(const std::string& line);

	namespace logDetail
	{
		extern std::atomic<bool> g_sinkLive;
	}

	// False while the empty sink is installed: nothing a statement would say
	// goes anywhere.
	inline bool isLogLive() { return logDetail::g_sinkLive.load(std::memory_order_relaxed); }

	// The clock of the repeat rule, in milliseconds; nullptr restores the
	// steady clock. For tests.
	using LogClock = int64_t (*)();
	void setLogClock(LogClock clock);

	// Lines this thread has handed to the log so far (muted ones not counted).
	uint64_t logLinesOfThisThread();

	// While one lives, the lines of its thread are dropped before they reach
	// the sink. The interpreter mutes a repeated instruction once it has logged,
	// so a REP of an instruction that logs leaves one line, not one per pass.
	class ScopedLogMute
	{
	public:
		ScopedLogMute();
		~ScopedLogMute();
		ScopedLogMute(const ScopedLogMute&) = delete;
		ScopedLogMute& operator=(const ScopedLogMute&) = delete;
	};

	bool isLogMutedOnThisThread();

	// Breaks into an attached debugger (the process is being traced); returns at
	// once otherwise, so DEBUG and TRAP instructions never end the process.
	// Whether one is attached is looked up at most once a second.
	void debugBreak();
	bool isDebuggerAttached();

	struct HexWord
	{
		uint64_t value;
	};

	inline std::ostream& operator<<(std::ostream& out, const HexWord& h)
	{
		return out << std::hex << std::setfill('0') << std::setw(6) << h.value;
	}
}

#define HEX(value) ::dsp56k::HexWord{static_cast<uint64_t>(value)}

// Neither the empty sink nor a muted thread costs the formatting.
#define LOG(message)                                                   \
	do                                                                 \
	{                                                                  \
		if (!::dsp56k::isLogLive() || ::dsp56k::isLogMutedOnThisThread()) \
			break;                                                     \
		std::stringstream dspLogStream_;                               \
		dspLogStream_ << __func__ << '@' << __LINE__ << ": " << message; \
		::dsp56k::logStatement(dspLogStream_.str());                   \
	} while (false)
