/*
 * Turns assembly or C source into a loaded 64 KB code image by running the SDCC tools as child
 * processes. assemble() and compileC() write the source under a fresh base name, run the tools
 * with their output sent to a log, and leave finish() to read back the hex and symbol files that
 * share that name. A failed tool run, a missing hex file or a bad record ends up as text in the
 * program's error field, so callers check ok() before using the image.
 */
#include "Mcs51Build.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace virusc::test
{
	namespace
	{
		struct ScratchDir
		{
			std::string path;
			ScratchDir()
			{
				// A writable array is needed because mkdtemp replaces the X characters in place.
				char pattern[] = "/tmp/pelago-mcs51-XXXXXX";
				if (const char* made = mkdtemp(pattern))
					path = made;
				else
					path = "/tmp";
			}
			~ScratchDir()
			{
				// The fallback /tmp is shared with other programs and must not be deleted
				// recursively.
				if (path != "/tmp" && !std::getenv("PELAGO_KEEP_SCRATCH"))
				{
					// The error_code overload keeps a failed removal from throwing out of the
					// destructor.
					std::error_code ec;
					std::filesystem::remove_all(path, ec);
				}
			}
		};

		std::string uniqueBase(const std::string& name)
		{
			// The atomic counter keeps file names apart when threads build programs of the same
			// name at once.
			static std::atomic<int> counter{0};
			return scratchDir() + "/" + name + "_" + std::to_string(counter++);
		}

		void parseNoi(const std::string& text, std::map<std::string, uint16_t>& symbols)
		{
			std::istringstream in(text);
			std::string line;
			while (std::getline(in, line))
			{
				std::istringstream words(line);
				std::string def, name, value;
				if (!(words >> def >> name >> value) || def != "DEF")
					continue;
				// Base 0 lets the prefix pick the radix, so 0x0062 is read as hex.
				symbols[name] = static_cast<uint16_t>(std::stoul(value, nullptr, 0));
			}
		}

		void finish(Mcs51Program& p, const std::string& base, const std::string& log)
		{
			p.ihxPath = base + ".ihx";
			const std::string hex = readFile(p.ihxPath);
			// readFile() gives an empty string for a file it cannot open, so this catches a
			// missing hex file as well as an empty one.
			if (hex.empty())
			{
				p.error = "build failed:\n" + log;
				return;
			}
			if (!parseIntelHex(hex, p.code))
			{
				p.error = "malformed hex file " + p.ihxPath;
				return;
			}
			parseNoi(readFile(base + ".noi"), p.symbols);
		}
	}

	const char* const kC515AsmHeader =
		"\t.area CODE (ABS)\n"
		"IEN0 = 0xA8\nIP0 = 0xA9\nIEN1 = 0xB8\nIP1 = 0xB9\nIRCON = 0xC0\nCRCL = 0xCA\nCRCH = 0xCB\n"
		"ADCON = 0xD8\nADDAT = 0xD9\nDAPR = 0xDA\nP4 = 0xE8\nP5 = 0xF8\n";

	uint16_t Mcs51Program::symbol(const std::string& name) const
	{
		const auto it = symbols.find(name);
		if (it == symbols.end())
			throw std::out_of_range("no symbol '" + name + "' in the 8051 program");
		return it->second;
	}

	const std::string& scratchDir()
	{
		// Created on first use, which the language makes thread-safe, and destroyed at normal
		// exit, when the folder is removed.
		static ScratchDir dir;
		return dir.path;
	}

	std::string readFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::ostringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	bool writeFile(const std::string& path, const std::string& text)
	{
		std::ofstream out(path, std::ios::binary);
		out << text;
		return static_cast<bool>(out);
	}

	int runProgram(const std::vector<std::string>& argv, const std::string& stdinPath, const std::string& stdoutPath)
	{
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
			O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// Must come after descriptor 1 is opened, so that standard error follows it into the same
		// file.
		posix_spawn_file_actions_adddup2(&actions, 1, 2);

		std::vector<char*> args;
		for (const std::string& a : argv)
			args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);

		pid_t pid = 0;
		const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (err != 0)
			return -1;
		int status = 0;
		if (waitpid(pid, &status, 0) < 0)
			return -1;
		// A child killed by a signal is reported the way shells do it: signal 11 gives 139.
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
	}

	bool parseIntelHex(const std::string& text, std::vector<uint8_t>& image)
	{
		image.assign(0x10000, 0xFF);
		std::istringstream in(text);
		std::string line;
		while (std::getline(in, line))
		{
			while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
				line.pop_back();
			if (line.empty())
				continue;
			// The shortest record is a colon and five bytes: count, two address bytes, type and
			// checksum, 11 characters in all.
			if (line[0] != ':' || line.size() < 11)
				return false;
			auto byteAt = [&](size_t i) { return static_cast<unsigned>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
			const unsigned count = byteAt(0);
			if (line.size() < 11 + 2 * count)
				return false;
			const unsigned address = (byteAt(1) << 8) | byteAt(2);
			const unsigned type = byteAt(3);
			unsigned sum = 0;
			// The checksum is part of the sum, which must end in 00. For :00000001FF it is 0x01 +
			// 0xFF = 0x100.
			for (unsigned i = 0; i < count + 5; ++i)
				sum += byteAt(i);
			if ((sum & 0xFF) != 0)
				return false;
			if (type == 1)
				break;
			if (type != 0)
				continue;
			// Addresses wrap within 64 KB, so data running past 0xFFFF continues at 0x0000.
			for (unsigned i = 0; i < count; ++i)
				image[(address + i) & 0xFFFF] = static_cast<uint8_t>(byteAt(4 + i));
		}
		return true;
	}

	Mcs51Program assemble(const std::string& source, const std::string& name)
	{
		Mcs51Program p;
		p.source = source;
		const std::string base = uniqueBase(name);
		const std::string log = base + ".log";
		writeFile(base + ".asm", source);
		if (runProgram({"sdas8051", "-plosgff", base + ".asm"}, "", log) != 0)
		{
			p.error = "sdas8051 failed:\n" + readFile(log) + readFile(base + ".lst");
			return p;
		}
		// -i asks for the Intel hex file and -j for the .noi symbol file that finish() reads.
		if (runProgram({"sdld", "-i", "-j", base + ".ihx", base + ".rel"}, "", log) != 0)
		{
			p.error = "sdld failed:\n" + readFile(log);
			return p;
		}
		finish(p, base, readFile(log));
		return p;
	}

	Mcs51Program compileC(const std::string& source, const std::string& name, const std::vector<std::string>& options)
	{
		Mcs51Program p;
		p.source = source;
		const std::string base = uniqueBase(name);
		const std::string log = base + ".log";
		writeFile(base + ".c", source);
		// -Wl-j hands -j on to the linker. Without it there would be no .noi file and the symbol
		// map would stay empty.
		std::vector<std::string> argv = {"sdcc", "-mmcs51", "--model-small", "--code-loc", "0", "-Wl-j", "-o", base + ".ihx"};
		argv.insert(argv.end(), options.begin(), options.end());
		argv.push_back(base + ".c");
		if (runProgram(argv, "", log) != 0)
		{
			p.error = "sdcc failed:\n" + readFile(log);
			return p;
		}
		finish(p, base, readFile(log));
		return p;
	}
}
