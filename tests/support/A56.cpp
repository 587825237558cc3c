/*
 * Runs the assembler as a shell command and exchanges everything with it through files. Whatever
 * the listing and .lod file hold is collected even after a failed run, so ok has to be checked
 * before the words are used. pWords then flattens the sparse P map into a contiguous vector.
 */
#include "A56.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

namespace testsupport
{
	std::vector<uint32_t> A56Program::pWords(uint32_t first) const
	{
		std::vector<uint32_t> words;
		// The map is sorted, so its last key is the highest address: with first $40 and last $42,
		// three words result.
		if (p.empty() || p.rbegin()->first < first)
			return words;
		words.resize(p.rbegin()->first - first + 1, 0);
		for (const auto& [address, word] : p)
			if (address >= first)
				words[address - first] = word;
		return words;
	}

	A56Program assembleA56(const std::string& source)
	{
		A56Program result;

		const std::filesystem::path tmp = std::filesystem::temp_directory_path() / "pelago-a56-XXXXXX";
		std::string dirTemplate = tmp.string();
		// mkdtemp replaces the X's in place, hence the mutable string.
		if (!mkdtemp(dirTemplate.data()))
		{
			result.output = "cannot create a temporary directory";
			return result;
		}
		const std::filesystem::path dir = dirTemplate;

		{
			// The enclosing scope closes the file, flushing the source before a56 reads it.
			std::ofstream asmFile(dir / "x.asm");
			asmFile << source << "\n";
		}

		const std::string command = "cd '" + dir.string() + "' && a56 -o x.lod x.asm > out.txt 2>&1";
		const int status = std::system(command.c_str());
		// Death by a signal leaves -1; a shell that cannot find a56 gives 127.
		result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

		{
			std::ifstream out(dir / "out.txt");
			std::stringstream ss;
			ss << out.rdbuf();
			result.output = ss.str();
		}

		std::ifstream lod(dir / "x.lod");
		std::string line;
		while (std::getline(lod, line))
		{
			std::istringstream ls(line);
			std::string kind;
			ls >> kind;
			if (kind == "P" || kind == "X" || kind == "Y")
			{
				std::string address, word;
				ls >> address >> word;
				if (address.empty() || word.empty())
					continue;
				auto& area = kind == "P" ? result.p : kind == "X" ? result.x : result.y;
				area[static_cast<uint32_t>(std::stoul(address, nullptr, 16))] =
				    static_cast<uint32_t>(std::stoul(word, nullptr, 16));
			}
			else if (kind == "I")
			{
				std::string value, name;
				ls >> value >> name;
				if (!value.empty() && !name.empty())
					result.symbols[name] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
			}
		}

		// With an error_code, a failed removal does not throw and the result survives.
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);

		result.ok = result.exitCode == 0;
		return result;
	}
}
