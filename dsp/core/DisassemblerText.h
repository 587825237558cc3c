#pragma once
// Small text pieces shared by the disassembler's source files: hexadecimal
// numbers without stream formatting, and the name tables of registers and
// conditions. Internal to the disassembler.

#include <cstdint>
#include <string>

namespace dsp56k::disasm
{
	// v in lower-case hexadecimal, zero-filled to at least minDigits digits.
	inline void appendHex(std::string& out, uint64_t v, int minDigits = 1)
	{
		char buf[17];
		int n = 0;
		do
		{
			buf[n++] = "0123456789abcdef"[v & 0xF];
			v >>= 4;
		} while (v);
		while (n < minDigits && n < 16)
			buf[n++] = '0';
		while (n)
			out.push_back(buf[--n]);
	}

	// "$" and v in lower-case hexadecimal.
	inline std::string hex(uint64_t v)
	{
		std::string s = "$";
		appendHex(s, v);
		return s;
	}

	// "$" and v zero-filled to at least six digits.
	inline std::string hex6(uint64_t v)
	{
		std::string s = "$";
		appendHex(s, v, 6);
		return s;
	}

	// v zero-filled to at least six digits, no "$".
	inline std::string hexDigits6(uint64_t v)
	{
		std::string s;
		appendHex(s, v, 6);
		return s;
	}

	const char* registerName(uint32_t code);         // 6-bit register code
	const char* controlRegisterName(uint32_t code);  // 5-bit MOVE(C) code
	const char* conditionName(uint32_t cc);
	const char* mnemonic(int32_t id);
}
