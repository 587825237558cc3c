#pragma once
// The machine registry: the records of the machines this build offers, in a
// fixed order. Built once on first use (thread-safe) and never changed, so the
// address of an entry is that machine's identity throughout the shell.
// Read from any thread.

#include "shell/MachineInfo.h"

namespace orvik
{
	const std::vector<MachineInfo>& machines();

	// The first entry whose id equals `id` exactly, or null.
	const MachineInfo* findMachine(const juce::String& id);

#if ORVIK_TEST_HOOKS
	namespace testing
	{
		// Test binaries only: the registry's entries, given before its first
		// use. Returns false (and changes nothing) once the registry is built.
		bool setMachines(std::vector<MachineInfo> entries);
	}
#endif
}
