// Decodes every one of the 2^24 opcode words (ids, length, cycles, register
// usage) and prints how long each pass took. The decoder runs on the JIT's
// compile path, so the whole space should take no more than a few seconds.

#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/RegisterUsage.h"

#include <chrono>
#include <cstdio>

using namespace dsp56k;

int main()
{
	using Clock = std::chrono::steady_clock;
	const auto t0 = Clock::now();
	const OpcodeLookup lookup;
	const auto t1 = Clock::now();

	uint64_t check = 0;
	for (uint32_t op = 0; op < 0x1000000; ++op)
	{
		Instruction a, b;
		check += lookup.getInstructionTypes(op, a, b);
		check += lookup.getInstructionLength(op);
		check += getCyclesPair(a, b, op);
	}
	const auto t2 = Clock::now();

	for (uint32_t op = 0; op < 0x1000000; ++op)
	{
		Instruction a, b;
		lookup.getInstructionTypes(op, a, b);
		RegisterUsage u;
		check += getRegistersReadWrittenPair(u, op, a, b);
		check += u.read ^ u.written;
	}
	const auto t3 = Clock::now();

	const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
	std::printf("lookup construction:                %8.3f ms\n", ms(t1 - t0));
	std::printf("decode 2^24 opcodes (ids, length, cycles): %8.1f ms (%.1f ns per opcode)\n", ms(t2 - t1),
	            ms(t2 - t1) * 1e6 / 0x1000000);
	std::printf("decode + register usage of 2^24:    %8.1f ms\n", ms(t3 - t2));
	std::printf("(checksum %llu)\n", static_cast<unsigned long long>(check));
	return 0;
}
