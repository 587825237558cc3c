/*
 * Builds the machine list on the first call of machines() and keeps it unchanged until exit, so
 * the pointers findMachine returns stay valid. An unknown id gives null.
 */
#include "shell/Machines.h"

#include "virusc/machine/VirusCInfo.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace orvik
{
	namespace
	{
		constexpr const char* productId = "pelago-vx";

#if ORVIK_TEST_HOOKS
		std::mutex g_testEntriesLock;
		std::optional<std::vector<MachineInfo>> g_testEntries;
		std::atomic<bool> g_built{false};
#endif

		std::vector<MachineInfo> buildRegistry()
		{
#if ORVIK_TEST_HOOKS
			{
				const std::lock_guard<std::mutex> lock(g_testEntriesLock);
				g_built = true;
				if (g_testEntries)
					return std::move(*g_testEntries);
			}
#endif
			MachineInfo virusc = drivers::virusc();
			virusc.artwork.prefix = productId;
			std::vector<MachineInfo> entries;
			entries.push_back(std::move(virusc));
			return entries;
		}
	}

	const std::vector<MachineInfo>& machines()
	{
		// The language runs this initialisation once, even when several threads call first.
		static const std::vector<MachineInfo> registry = buildRegistry();
		return registry;
	}

	const MachineInfo* findMachine(const juce::String& id)
	{
		for (const auto& info : machines())
			if (info.id == id)
				return &info;
		return nullptr;
	}

#if ORVIK_TEST_HOOKS
	bool testing::setMachines(std::vector<MachineInfo> entries)
	{
		const std::lock_guard<std::mutex> lock(g_testEntriesLock);
		// After the build a new list could no longer take effect. Flag and list share the lock, so
		// entries are either stored in time or refused.
		if (g_built)
			return false;
		g_testEntries = std::move(entries);
		return true;
	}
#endif
}
