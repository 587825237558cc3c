// The machine registry: lookup by exact id, one fixed address per entry, the
// product prefix set on the copy only, and a first use from two threads at
// once. Cases that need a process in which the registry was never used run
// in a child process of this binary.
#include "shell/Machines.h"
#include "support/SpawnSelf.h"
#include "virusc/machine/VirusCInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Holds the registry to being one vector per process, handed out by reference, which is why
// addresses are compared as well as values. findMachine gives a pointer into that vector, or null
// when no id matches. The registry may already be in use when a test here runs, so two checks come
// in halves: a Registry test starts this binary again with a test name and an environment
// variable, and the RegistryFirstUse test of that name does the checking there.
TEST(Registry, FindsTheVirusCByExactId)
{
	const auto& all = orvik::machines();
	ASSERT_EQ(all.size(), 1u);
	EXPECT_EQ(orvik::findMachine("virusc"), &all[0]);
	// Differences in case, a trailing space, nothing at all and a mere beginning of the id must
	// fail alike: lookup neither folds case nor trims nor completes.
	for (const char* id : { "VirusC", "VIRUSC", "virusc ", "", "virus" })
		EXPECT_EQ(orvik::findMachine(id), nullptr) << "'" << id << "'";
}

TEST(Registry, EntriesKeepOneAddress)
{
	const auto* first = &orvik::machines()[0];
	for (int i = 0; i < 3; ++i)
	{
		EXPECT_EQ(&orvik::machines()[0], first);
		EXPECT_EQ(orvik::findMachine("virusc"), first);
	}
	EXPECT_EQ(&orvik::machines(), &orvik::machines());
}

TEST(Registry, PrefixIsSetOnTheCopyOnly)
{
	EXPECT_EQ(orvik::machines()[0].artwork.prefix, "pelago-vx");
	// machines() has already run in the check above, so a prefix written through virusc()'s
	// reference instead of a copy would show up here.
	EXPECT_TRUE(orvik::drivers::virusc().artwork.prefix.isEmpty());
	EXPECT_NE(&orvik::machines()[0], &orvik::drivers::virusc());
}

TEST(Registry, VirusCRecord)
{
	const auto& info = orvik::drivers::virusc();
	EXPECT_EQ(&info, &orvik::drivers::virusc());
	EXPECT_EQ(info.id, "virusc");
	EXPECT_EQ(info.name, "Virus C");
	EXPECT_EQ(info.description, "Virtual analog synthesizer (2002)");

	ASSERT_EQ(info.roms.size(), 1u);
	const auto& rom = info.roms[0];
	EXPECT_EQ(rom.name, "virus_c_660x368.bin");
	EXPECT_EQ(rom.size, 524288);
	// With no digest to compare, size alone decides: the scan takes the first file of 524288 bytes
	// it meets.
	EXPECT_TRUE(rom.sha1.isEmpty());
	EXPECT_TRUE(rom.crc.isEmpty());
	EXPECT_FALSE(rom.optional);
	EXPECT_TRUE(rom.without.isEmpty());
	EXPECT_EQ(rom.label, "Firmware ROM");
	EXPECT_TRUE(rom.mode.isEmpty() && rom.reason.isEmpty() && rom.keeps.isEmpty() && rom.loses.isEmpty());

	EXPECT_EQ(info.artwork.file, "virusc.svg");
	EXPECT_EQ(info.artwork.templateText, nullptr);
	EXPECT_FLOAT_EQ(info.artwork.pixelsPerMm, 10.4f);
	struct Place { const char* id; const char* key; const char* fallback; float width, height; };
	const Place places[] = {
		{ "maker", "maker_mark", "Maker logo", 51.0f, 9.38f },
		{ "name", "virus_c", "Virus C", 73.38f, 8.0f },
		{ "tagline", "advanced_simulated_analog_synthesizer", "Advanced Simulated Analog Synthesizer", 76.0f, 3.62f },
	};
	// Fatal, because the loop indexes the record by the table's length and would read past the end
	// of a shorter list.
	ASSERT_EQ(info.artwork.places.size(), std::size(places));
	for (size_t i = 0; i < std::size(places); ++i)
	{
		const auto& p = info.artwork.places[i];
		EXPECT_EQ(p.id, places[i].id);
		EXPECT_EQ(p.key, places[i].key);
		EXPECT_EQ(p.fallback, places[i].fallback);
		EXPECT_FLOAT_EQ(p.width, places[i].width);
		EXPECT_FLOAT_EQ(p.height, places[i].height);
	}

	EXPECT_EQ(info.extraOutputs, (std::vector<juce::String>{ "OUT 2", "OUT 3" }));
	EXPECT_TRUE(info.extraOutputsStereo);
	EXPECT_EQ(info.input, "Input");

	// The factory builds the processor even without the firmware, which then
	// has no machine.
	ASSERT_TRUE(info.factory);
	// Declared before `built`, so JUCE is shut down after the processor is gone.
	juce::ScopedJuceInitialiser_GUI gui;
	auto built = info.factory(orvik::RomSet{});
	ASSERT_NE(built, nullptr);
	EXPECT_EQ(built->getName(), "Virus C");
}

TEST(Registry, HookIsRefusedOnceBuilt)
{
	// Makes sure the registry is built even when this test is run alone.
	orvik::machines();
	orvik::MachineInfo other;
	other.id = "other";
	EXPECT_FALSE(orvik::testing::setMachines({ other }));
	EXPECT_EQ(orvik::findMachine("other"), nullptr);
}

// Child halves, run in a fresh process by the two tests below.
TEST(RegistryFirstUse, TwoThreads)
{
	if (std::getenv("ORVIK_REGISTRY_CHILD") == nullptr)
		GTEST_SKIP() << "started by Registry.FirstUseFromTwoThreads";
	std::atomic<int> ready{0};
	const std::vector<orvik::MachineInfo>* seen[2] = {};
	auto use = [&](int i) {
		++ready;
		// The first thread raises `ready` to 1 and spins until the second makes it 2, so both
		// calls to machines() start nearly together. Each writes its own slot of `seen`, which is
		// read after the joins.
		while (ready < 2) {}
		seen[i] = &orvik::machines();
	};
	std::thread a(use, 0), b(use, 1);
	a.join();
	b.join();
	ASSERT_EQ(seen[0], seen[1]);
	ASSERT_EQ(seen[0]->size(), 1u);
	EXPECT_EQ((*seen[0])[0].id, "virusc");
}

TEST(RegistryFirstUse, Hook)
{
	if (std::getenv("ORVIK_REGISTRY_CHILD") == nullptr)
		GTEST_SKIP() << "started by Registry.HookSetsTheEntriesBeforeFirstUse";
	orvik::MachineInfo a, b;
	a.id = "first";
	b.id = "second";
	// Has to precede the first machines() call, after which the hook is refused. The entries given
	// replace the built-in one, as the failed lookup of "virusc" shows.
	ASSERT_TRUE(orvik::testing::setMachines({ a, b }));
	ASSERT_EQ(orvik::machines().size(), 2u);
	EXPECT_EQ(orvik::findMachine("second"), &orvik::machines()[1]);
	EXPECT_EQ(orvik::findMachine("virusc"), nullptr);
}

TEST(Registry, FirstUseFromTwoThreads)
{
	// Without the variable the child would skip its test instead of checking anything.
	EXPECT_TRUE(orvik::test::childSucceeded(orvik::test::spawnSelf("RegistryFirstUse.TwoThreads", { "ORVIK_REGISTRY_CHILD=1" })));
}

TEST(Registry, HookSetsTheEntriesBeforeFirstUse)
{
	EXPECT_TRUE(orvik::test::childSucceeded(orvik::test::spawnSelf("RegistryFirstUse.Hook", { "ORVIK_REGISTRY_CHILD=1" })));
}
