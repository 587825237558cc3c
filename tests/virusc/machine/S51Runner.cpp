/*
 * Runs batches of 8051 jobs in s51 processes and turns the text they print into machine states.
 * runS51 cuts the job list into contiguous slices and gives each slice a thread, which writes the
 * script from makeS51Script, runs s51 with its output sent to a file, and hands that text to
 * parseS51Output. Script and parser share the marker numbers and a fixed dump order (internal RAM,
 * SFRs, external RAM), so a change to one needs the matching change in the other. timeS51 is a
 * separate single run that reads just the time and clock lines.
 */
#include "S51Runner.h"

#include "Mcs51Build.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace virusc::test
{
	namespace
	{
		// Job i prints 710000000 + i before its reset and 720000000 + i after its run. isMarker
		// accepts ten million values above a base, so the two ranges meet without overlapping.
		constexpr long kStartMarker = 710000000;
		constexpr long kEndMarker = 720000000;

		// s51 stops a run when SP wraps past 0xFF; the chip just wraps.
		const std::string kSetup = "set error stack off\n";

		std::string hex(unsigned v)
		{
			char t[16];
			std::snprintf(t, sizeof(t), "0x%X", v);
			return t;
		}

		// "0x00 40 00 ... ascii" -> address and up to 8 bytes; false for other lines.
		// (Reported ranges are whole lines of 8, so the ASCII column never follows a short line.)
		bool parseDumpLine(const std::string& line, unsigned& address, std::vector<uint8_t>& bytes)
		{
			std::istringstream words(line);
			std::string word;
			if (!(words >> word) || word.size() < 3 || word.size() > 8 || word.compare(0, 2, "0x") != 0
				|| word.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
				return false;
			address = static_cast<unsigned>(std::stoul(word, nullptr, 16));
			bytes.clear();
			// The count is tested first, so a ninth word is never looked at: ASCII text such as
			// "AB" would otherwise pass for a hex byte.
			while (bytes.size() < 8 && words >> word && word.size() == 2
				&& std::isxdigit(static_cast<unsigned char>(word[0])) && std::isxdigit(static_cast<unsigned char>(word[1])))
				bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
			return !bytes.empty();
		}

		// The whole line must be one decimal number, trailing blanks aside. index is written only
		// on success.
		bool isMarker(const std::string& line, long base, long& index)
		{
			if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
				return false;
			char* end = nullptr;
			const long v = std::strtol(line.c_str(), &end, 10);
			while (end && (*end == ' ' || *end == '\r'))
				++end;
			if (!end || *end != '\0' || v < base || v >= base + 10000000)
				return false;
			index = v - base;
			return true;
		}
	}

	std::string makeS51Script(const std::vector<S51Job>& jobs, int first, int count)
	{
		std::string s;
		for (int i = first; i < first + count; ++i)
		{
			const S51Job& job = jobs[static_cast<size_t>(i)];
			s += "expression " + std::to_string(kStartMarker + i) + "\n";
			s += "reset\n";
			s += "fill iram 0 0xff 0\n";
			// Both ends of a range are inclusive: begin 0x1000 and size 0x100 give "0x1000
			// 0x10FF". With size 0 the end would lie before the start, so the command is left out.
			if (job.xramSize)
				s += "fill xram " + hex(job.xramBegin) + " " + hex(job.xramBegin + job.xramSize - 1u) + " 0\n";
			s += "pc " + hex(job.start) + "\n";
			for (uint16_t stop : job.stops)
				s += "break " + hex(stop) + "\n";
			s += "run\n";
			s += "expression " + std::to_string(kEndMarker + i) + "\n";
			s += "state\n";
			s += "di 0 0xff\n";
			s += "ds 0x80 0xff\n";
			if (job.xramSize)
				s += "dx " + hex(job.xramBegin) + " " + hex(job.xramBegin + job.xramSize - 1u) + "\n";
			// Drops this job's breakpoints, which would otherwise stop the next job too.
			s += "delete\n";
		}
		return s;
	}

	// Marker numbers index the full job list even when the script covers a slice. Results come in
	// the order of the start markers, so the first one belongs to the slice's first job.
	std::vector<S51Result> parseS51Output(const std::string& output, const std::vector<S51Job>& jobs)
	{
		std::vector<S51Result> results;
		std::istringstream in(output);
		std::string line;
		long current = -1;
		bool afterRun = false;
		bool stopped = false;
		bool haveCycles = false;
		int dumped = 0;
		S51Result* r = nullptr;
		uint8_t sfr[128] = {};

		// Finishes the current job: the first failed check gives the error text, and the registers
		// are copied from the SFR bytes either way.
		auto close = [&]() {
			if (!r)
				return;
			const S51Job& job = jobs[static_cast<size_t>(current)];
			const int wanted = 256 + 128 + job.xramSize;
			if (!stopped)
				r->error = "s51 did not stop at a breakpoint";
			else if (!haveCycles)
				r->error = "no clock count in s51's state report";
			else if (dumped < wanted)
				r->error = "s51's memory dump is incomplete";
			else
				r->ok = true;
			Mcs51State& st = r->state;
			st.acc = sfr[0xE0 - 0x80];
			st.b = sfr[0xF0 - 0x80];
			st.psw = sfr[0xD0 - 0x80];
			st.sp = sfr[0x81 - 0x80];
			st.dptr = static_cast<uint16_t>(sfr[0x82 - 0x80] | (sfr[0x83 - 0x80] << 8));
			r = nullptr;
		};

		while (std::getline(in, line))
		{
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			long index = 0;
			if (isMarker(line, kStartMarker, index))
			{
				close();
				current = index;
				results.emplace_back();
				r = &results.back();
				r->state.xramBegin = jobs[static_cast<size_t>(index)].xramBegin;
				r->state.xram.assign(jobs[static_cast<size_t>(index)].xramSize, 0);
				afterRun = stopped = haveCycles = false;
				dumped = 0;
				std::memset(sfr, 0, sizeof(sfr));
				continue;
			}
			if (!r)
				continue;
			if (isMarker(line, kEndMarker, index))
			{
				afterRun = index == current;
				continue;
			}
			if (!afterRun)
			{
				const size_t at = line.find("Stop at 0x");
				if (at != std::string::npos)
				{
					// Skipping 8 characters leaves "0x...". A stop for another reason than a
					// breakpoint still records the PC, but the job then fails in close().
					r->state.pc = static_cast<uint16_t>(std::stoul(line.substr(at + 8), nullptr, 16));
					stopped = line.find("Breakpoint") != std::string::npos;
				}
				continue;
			}
			if (line.rfind("Total time since last reset", 0) == 0)
			{
				const size_t open = line.rfind('(');
				if (open != std::string::npos)
				{
					r->state.cycles = std::stoull(line.substr(open + 1)) / 12;
					haveCycles = true;
				}
				continue;
			}
			unsigned address = 0;
			std::vector<uint8_t> bytes;
			if (!parseDumpLine(line, address, bytes))
				continue;
			const S51Job& job = jobs[static_cast<size_t>(current)];
			for (size_t k = 0; k < bytes.size(); ++k, ++dumped)
			{
				const unsigned a = address + static_cast<unsigned>(k);
				// The byte's position in the dump picks its memory, since internal RAM and SFRs
				// share the addresses 0x80 to 0xFF. Bytes 0 to 255 are internal RAM, 256 to 383
				// SFRs, the rest external RAM.
				if (dumped < 256)
					r->state.iram[a & 0xFF] = bytes[k];
				else if (dumped < 384)
					sfr[a & 0x7F] = bytes[k];
				else if (a >= job.xramBegin && a < job.xramBegin + job.xramSize)
					r->state.xram[a - job.xramBegin] = bytes[k];
			}
		}
		// No start marker follows the last job, so it is closed here.
		close();
		return results;
	}

	std::vector<S51Result> runS51(const std::string& ihxPath, const std::vector<S51Job>& jobs, int processes, int timeoutSeconds)
	{
		std::vector<S51Result> results(jobs.size());
		if (jobs.empty())
			return results;
		if (processes <= 0)
			processes = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
		processes = std::min<int>(processes, static_cast<int>(jobs.size()));

		static int runCounter = 0;
		const int run = runCounter++;
		std::vector<std::thread> threads;
		// Rounded up: 5 jobs over 4 processes give slices of 2, 2 and 1, and the fourth pass finds
		// nothing left and ends the loop.
		const int per = (static_cast<int>(jobs.size()) + processes - 1) / processes;
		for (int p = 0; p < processes; ++p)
		{
			const int first = p * per;
			const int count = std::min<int>(per, static_cast<int>(jobs.size()) - first);
			if (count <= 0)
				break;
			// Threads write to separate slots of results, which is not resized, so no lock is
			// needed. The slice bounds are captured by value because the loop moves on.
			threads.emplace_back([&, p, first, count] {
				const std::string base = scratchDir() + "/s51_" + std::to_string(run) + "_" + std::to_string(p);
				// A script named with -C runs command by command; commands piped into
				// standard input are echoed while a run is still going.
				writeFile(base + ".cmd", "file \"" + ihxPath + "\"\n" + kSetup + makeS51Script(jobs, first, count));
				const int rc = runProgram({"timeout", std::to_string(timeoutSeconds), "s51", "-t", "C52", "-b", "-q", "-C", base + ".cmd"},
					"", base + ".out");
				std::vector<S51Result> part = parseS51Output(readFile(base + ".out"), jobs);
				// Jobs that finished before a timeout keep their results. Exit code 124 is how
				// timeout reports an expired limit.
				for (int i = 0; i < count; ++i)
				{
					S51Result& dst = results[static_cast<size_t>(first + i)];
					if (static_cast<size_t>(i) < part.size())
						dst = std::move(part[static_cast<size_t>(i)]);
					else
						dst.error = rc == 124 ? "s51 timed out before this job" : "s51 ended before this job (exit " + std::to_string(rc) + ")";
				}
			});
		}
		for (std::thread& t : threads)
			t.join();
		return results;
	}

	// cycles may be null, and stays untouched if s51 prints no clock line. The scratch file name
	// is fixed, so two calls must not overlap.
	double timeS51(const std::string& ihxPath, uint16_t start, uint16_t stop, uint64_t* cycles)
	{
		const std::string base = scratchDir() + "/s51_timing";
		writeFile(base + ".cmd", "file \"" + ihxPath + "\"\n" + kSetup + "fill iram 0 0xff 0\nfill xram 0 0xffff 0\npc " + hex(start)
			+ "\nbreak " + hex(stop) + "\nrun\nstate\n");
		if (runProgram({"s51", "-t", "C52", "-b", "-q", "-C", base + ".cmd"}, "", base + ".out") != 0)
			return -1.0;
		const std::string out = readFile(base + ".out");
		std::istringstream in(out);
		std::string line;
		double seconds = -1.0;
		while (std::getline(in, line))
		{
			if (line.rfind("Host usage:", 0) == 0)
				seconds = std::strtod(line.c_str() + 11, nullptr);
			if (cycles && line.rfind("Total time since last reset", 0) == 0)
			{
				const size_t open = line.rfind('(');
				if (open != std::string::npos)
					*cycles = std::stoull(line.substr(open + 1)) / 12;
			}
		}
		return seconds;
	}
}
