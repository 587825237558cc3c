#pragma once
// Test helper: assembles DSP56000 source text with the a56 assembler at test
// time and hands back the words it produced, by memory area and address.
//
// Each call writes the source into a fresh private temporary directory, runs
// `a56 -o x.lod x.asm` there, parses the `P aaaa wwwwww` / `X ...` / `Y ...` and
// `I vvvvvv name` lines of the .lod file and removes the directory again. a56
// assembles the DSP56000 set only and can mis-encode silently, so tests should
// check the words of the fixtures they rely on.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport
{
	struct A56Program
	{
		bool ok = false;         // a56 ran and reported no error
		int exitCode = -1;
		std::string output;      // a56's listing and messages
		std::map<uint32_t, uint32_t> p, x, y;
		std::map<std::string, uint32_t> symbols;

		// The P words from `first` up to the highest assembled address, gaps as 0.
		std::vector<uint32_t> pWords(uint32_t first = 0) const;
	};

	A56Program assembleA56(const std::string& source);
}
