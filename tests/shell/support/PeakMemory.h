#pragma once
// The process's resident memory from /proc, for tests that show a hostile
// input is read with bounded memory: reset the peak, run, compare the peak
// with the start.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace orvik::test
{
	// VmRSS or VmHWM in KiB; -1 when it cannot be read.
	inline int64_t statusKiB(const char* field)
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		while (std::getline(status, line))
			if (line.rfind(field, 0) == 0)
				return std::stoll(line.substr(std::strlen(field) + 1));
		return -1;
	}

	// Resets the peak resident set (VmHWM); false where that is not possible.
	inline bool resetPeak()
	{
		std::ofstream clear("/proc/self/clear_refs");
		clear << "5";
		clear.flush();
		return clear.good();
	}
}
