#pragma once
// Builds 8051 test programs at test time: sdas8051 assembly or sdcc C, linked
// into an Intel hex file, loaded into a 64 KB code image with the program's
// global symbols. Used by the C515 tests and by bench_c515, on any thread;
// every build gets its own files in a per-process scratch folder.
//
// Also runs outside programs (s51, the assembler) with standard input and
// output redirected to files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace virusc::test
{
	struct Mcs51Program
	{
		std::vector<uint8_t> code;                // 65,536 bytes, 0xFF where nothing was loaded
		std::map<std::string, uint16_t> symbols;  // global labels (C names with their leading '_')
		std::string source;                       // what was built, for failure messages
		std::string ihxPath;                      // the linked hex file, for s51
		std::string error;                        // empty when the build worked

		bool ok() const { return error.empty(); }
		// The address of a global symbol; throws std::out_of_range naming it when missing.
		uint16_t symbol(const std::string& name) const;
	};

	// Opens an absolute code area and names the C515's SFRs that sdas8051 does
	// not know (IEN0, IP0, IEN1, IP1, IRCON, CRCL, CRCH, ADCON, ADDAT, DAPR, P4,
	// P5); its own 8051 names (TCON, T2CON, TL2, TR0, P1.3...) keep working.
	extern const char* const kC515AsmHeader;

	// Assembles one sdas8051 source (give it `.area CODE (ABS)` and `.org`; make
	// labels global with `::` to look them up) and links it.
	Mcs51Program assemble(const std::string& source, const std::string& name);

	// Compiles one C file with sdcc (small model, code at 0); extra options are
	// passed on to sdcc.
	Mcs51Program compileC(const std::string& source, const std::string& name, const std::vector<std::string>& options = {});

	// Parses Intel hex text into a 64 KB image (0xFF fill); false on a malformed record.
	bool parseIntelHex(const std::string& text, std::vector<uint8_t>& image);

	// A folder for this process's build and run files, removed at exit unless
	// PELAGO_KEEP_SCRATCH is set (to look at the files after a failure).
	const std::string& scratchDir();

	// Runs argv[0] (looked up in PATH) with stdin and stdout+stderr redirected
	// (empty path: /dev/null); returns the exit status, or -1 when it did not start.
	int runProgram(const std::vector<std::string>& argv, const std::string& stdinPath, const std::string& stdoutPath);

	std::string readFile(const std::string& path);
	bool writeFile(const std::string& path, const std::string& text);
}
