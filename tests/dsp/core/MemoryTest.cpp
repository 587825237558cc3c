/*
 * Checks the DSP memory in its two modes, mapped through the host's MMU and flat in one buffer,
 * and the MmuHelper that reserves addresses and maps views. The MemoryModes tests run the same
 * reads and writes in both modes, since get, set and getOpcode must behave alike there. The
 * MemoryHostMapped tests then look at what only mapping offers, such as mirror windows, direct
 * pointers over the 24-bit space and the fall back to flat mode. The last groups cover the flat
 * layout and the helper by itself. LogCapture keeps the log lines of a scope, so that tests can
 * inspect them.
 */
#include "dsp/core/Log.h"
#include "dsp/core/Memory.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

using namespace dsp56k;

namespace
{
	// The DSP holder's sizes.
	constexpr TWord PSize = 0x40000;
	constexpr TWord XYSize = 0x40000;
	// From this address up, P, X and Y show the same words; below it each area has its own.
	// X:020000 and P:020000 are one word, X:01ffff and P:01ffff are two.
	constexpr TWord Bridge = 0x20000;

	using testsupport::LogCapture;

	const DefaultMemoryValidator g_validator;

	// A window that is not a whole number of host pages: the host mapping gives
	// up on it, which is how these tests get flat mode with the holder's sizes.
	const std::vector<MemoryMirror> UnalignedMirror{{0x100, 0x10, 0x20000}};

	// Words per host page.
	TWord pageWords() { return static_cast<TWord>(MmuHelper::granularity() / sizeof(TWord)); }

	struct Loc
	{
		EMemArea area;
		TWord address;
	};

	std::string name(const Loc& l)
	{
		// Indexed by the area's enum value, so the letters must stay in the order P, X, Y.
		static const char letters[] = {'P', 'X', 'Y'};
		char buf[32];
		std::snprintf(buf, sizeof(buf), "%c:%06x", letters[l.area], l.address);
		return buf;
	}

	enum class Mode
	{
		HostMapped,
		Flat
	};

	// Flat mode is reached by way of a mirror list the mapping refuses, so both modes have the
	// same sizes and bridge.
	std::unique_ptr<Memory> makeMemory(Mode mode)
	{
		if (mode == Mode::HostMapped)
			return std::make_unique<Memory>(g_validator, PSize, XYSize, Bridge);
		return std::make_unique<Memory>(g_validator, PSize, XYSize, Bridge, nullptr, UnalignedMirror);
	}

	// Every word of the three areas as get() sees them.
	uint64_t checksum(const Memory& m)
	{
		// Multiplying by 31 at each step makes the sum depend on position as well as value, so a
		// word that moved shows up too. Overflow just wraps.
		uint64_t sum = 0;
		for (EMemArea a : {MemArea_P, MemArea_X, MemArea_Y})
			for (TWord i = 0; i < m.size(a); ++i)
				sum = sum * 31 + m.get(a, i);
		return sum;
	}

	// What /proc/self/maps says about this process's mappings.
	struct MapsSummary
	{
		size_t lines = 0;
		size_t memoryViews = 0;      // views of the DSP memory's shared object
		uint64_t noAccessBytes = 0;  // anonymous PROT_NONE ranges (reservations)
	};

	MapsSummary readMaps()
	{
		MapsSummary s;
		std::ifstream in("/proc/self/maps");
		std::string line;
		while (std::getline(in, line))
		{
			++s.lines;
			if (line.find("dsp56k-memory") != std::string::npos)
				++s.memoryViews;
			unsigned long long from = 0, to = 0;
			char perms[8] = {};
			int pathAt = 0;
			// The three starred fields skip offset, device and inode, and %n stores where the path
			// would begin without adding to the result, hence the test for 3. A range counts only
			// if nothing follows there, that is, if it is anonymous.
			if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &from, &to, perms, &pathAt) >= 3 && std::string(perms) == "---p" &&
			    (pathAt == 0 || line.c_str()[pathAt] == '\0'))
				s.noAccessBytes += to - from;
		}
		return s;
	}

	size_t countOpenFds()
	{
		size_t n = 0;
		if (DIR* d = opendir("/proc/self/fd"))
		{
			// This also counts the dot entries and the descriptor opendir itself uses. The surplus
			// is the same in every call, so only differences between two counts mean something.
			while (readdir(d))
				++n;
			closedir(d);
		}
		return n;
	}

	class MemoryModes : public testing::TestWithParam<Mode>
	{
	protected:
		void SetUp() override
		{
			LogCapture quiet;
			mem = makeMemory(GetParam());
			// Without this check a failed mapping would quietly run the HostMapped tests in flat
			// mode. A fatal failure in SetUp keeps the test body from running.
			ASSERT_EQ(mem->hasMmuSupport(), GetParam() == Mode::HostMapped);
		}
		std::unique_ptr<Memory> mem;
	};
}

// One write at `at`; every location in `same` must then read the written value,
// every location in `separate` must keep what it held.
struct SharingProbe
{
	const char* what;
	Loc at;
	std::vector<Loc> same;
	std::vector<Loc> separate;
};

TEST_P(MemoryModes, ExternalWordsAreSharedAndInternalWordsSeparate)
{
	// The probes sit on both sides of the bridge and at the ends of the areas. The last one shows
	// that the refused window has no effect: if it were honoured, X:000105 would be P:020005,
	// since 0x20000 + (0x105 - 0x100) = 0x20005.
	const std::vector<SharingProbe> probes = {
		{"first external word via X", {MemArea_X, 0x20000}, {{MemArea_Y, 0x20000}, {MemArea_P, 0x20000}}, {{MemArea_X, 0x1ffff}, {MemArea_X, 0x20001}}},
		{"first external word via Y", {MemArea_Y, 0x20000}, {{MemArea_X, 0x20000}, {MemArea_P, 0x20000}}, {}},
		{"first external word via P", {MemArea_P, 0x20000}, {{MemArea_X, 0x20000}, {MemArea_Y, 0x20000}}, {}},
		{"last external word", {MemArea_Y, 0x3ffff}, {{MemArea_X, 0x3ffff}, {MemArea_P, 0x3ffff}}, {{MemArea_Y, 0x3fffe}}},
		{"middle of external memory", {MemArea_P, 0x2abcd}, {{MemArea_X, 0x2abcd}, {MemArea_Y, 0x2abcd}}, {}},
		{"last internal X word", {MemArea_X, 0x1ffff}, {}, {{MemArea_Y, 0x1ffff}, {MemArea_P, 0x1ffff}, {MemArea_X, 0x20000}}},
		{"last internal Y word", {MemArea_Y, 0x1ffff}, {}, {{MemArea_X, 0x1ffff}, {MemArea_P, 0x1ffff}}},
		{"last internal P word", {MemArea_P, 0x1ffff}, {}, {{MemArea_X, 0x1ffff}, {MemArea_Y, 0x1ffff}}},
		{"word 0 of X", {MemArea_X, 0}, {}, {{MemArea_Y, 0}, {MemArea_P, 0}}},
		{"word 0 of P", {MemArea_P, 0}, {}, {{MemArea_X, 0}, {MemArea_Y, 0}}},
		{"inside the unaligned window", {MemArea_X, 0x105}, {}, {{MemArea_P, 0x20005}, {MemArea_Y, 0x105}}},
	};

	TWord value = 0x100001;
	for (const auto& probe : probes)
	{
		SCOPED_TRACE(std::string(probe.what) + " at " + name(probe.at));
		// Taken afresh for each probe, because earlier probes and the mapping's self-test leave
		// values in some of these words.
		std::vector<TWord> before;
		for (const auto& l : probe.separate)
			before.push_back(mem->get(l.area, l.address));

		// Every probe writes a value not used before, 0x110102 for the first, so a match cannot
		// come from an earlier write.
		value += 0x010101;
		mem->set(probe.at.area, probe.at.address, value);
		EXPECT_EQ(mem->get(probe.at.area, probe.at.address), value);
		for (const auto& l : probe.same)
			EXPECT_EQ(mem->get(l.area, l.address), value) << name(l);
		for (size_t i = 0; i < probe.separate.size(); ++i)
			EXPECT_EQ(mem->get(probe.separate[i].area, probe.separate[i].address), before[i]) << name(probe.separate[i]);
	}
}

TEST_P(MemoryModes, OutOfRangeReadsLogAndGiveZero)
{
	const std::vector<Loc> outside = {
		{MemArea_X, 0x40000}, {MemArea_Y, 0x40000}, {MemArea_P, 0x40000}, {MemArea_P, 0xffffff}, {MemArea_X, 0xffffffff}};

	for (const auto& l : outside)
	{
		SCOPED_TRACE(name(l));
		// A new capture for each address, so that exactly one line is expected every time.
		LogCapture log;
		EXPECT_EQ(mem->get(l.area, l.address), 0u);
		const std::vector<std::string> lines = log.lines();
		ASSERT_EQ(lines.size(), 1u);
		char hex[16];
		std::snprintf(hex, sizeof(hex), "%06x", l.address);
		const std::string& line = lines[0];
		const std::string tail = std::string(": DSP 56300 ERROR: Memory Read: ") + hex;
		ASSERT_EQ(line.rfind("get@", 0), 0u) << line;
		// The source line number after "get@" may have any number of digits, so the search starts
		// at index 4 and the fixed text is compared from where the digits end.
		const size_t digits = line.find_first_not_of("0123456789", 4);
		EXPECT_GT(digits, 4u) << line;
		EXPECT_EQ(line.substr(digits), tail) << line;
	}
}

TEST_P(MemoryModes, OutOfRangeWritesChangeNothing)
{
	// Fills 64 words around the bridge, 0x1ffe0 to 0x2001f, in turn through P, X and Y, so that
	// the checksum covers both separate and shared words that are not zero.
	for (TWord a = 0; a < 64; ++a)
		mem->set(a % 3 == 0 ? MemArea_P : a % 3 == 1 ? MemArea_X : MemArea_Y, 0x20000 - 32 + a, 0x5a0000 + a);

	const uint64_t before = checksum(*mem);
	// This word lies above every area's size, where the checksum does not look. It is mapped only
	// in host mode; in flat mode the pointer must not be used this far up.
	const TWord directBefore = mem->hasMmuSupport() ? mem->p()[0x40000] : 0;

	LogCapture log;
	for (EMemArea a : {MemArea_P, MemArea_X, MemArea_Y})
		for (TWord address : {0x40000u, 0x40001u, 0x140000u, 0xffffffu, 0xffffffffu})
			mem->set(a, address, 0x123456);

	EXPECT_TRUE(log.lines().empty()) << "writes out of range are dropped silently";
	if (mem->hasMmuSupport())
	{
		EXPECT_EQ(mem->p()[0x40000], directBefore);
	}
	EXPECT_EQ(checksum(*mem), before);
}

TEST_P(MemoryModes, ValuesAreMaskedTo24Bits)
{
	mem->set(MemArea_X, 0x10, 0x1234567);
	EXPECT_EQ(mem->get(MemArea_X, 0x10), 0x234567u);
	// Written through P and read through Y: the mask applies to shared external words as well.
	mem->set(MemArea_P, 0x30000, 0xffffffff);
	EXPECT_EQ(mem->get(MemArea_Y, 0x30000), 0xffffffu);
}

TEST_P(MemoryModes, GetOpcodeStaysInsideProgramMemory)
{
	mem->set(MemArea_P, 0x100, 0x0c1234);
	mem->set(MemArea_P, 0x101, 0x00abcd);
	mem->set(MemArea_P, PSize - 1, 0x0affee);
	if (mem->hasMmuSupport())
	{
		// Mapped words beyond the P size that an unbounded fetch would see.
		mem->p()[PSize] = 0x111111;
		// The last address of the 24-bit space. With the word at PSize it makes a fetch that
		// ignores the size return something other than 0.
		mem->p()[0xffffff] = 0x222222;
	}

	struct Case
	{
		TWord address;
		TWord opcode;
		TWord extension;
	};
	const Case cases[] = {
		{0x100, 0x0c1234, 0x00abcd},
		{PSize - 1, 0x0affee, 0},  // the last word has no extension word
		{PSize, 0, 0},
		{0xffffff, 0, 0},
		{0xffffffff, 0, 0},  // address + 1 wraps: still outside
	};

	LogCapture quiet;
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.address);
		// Both start with values no case expects, so getOpcode has to write both words even when
		// the address is outside.
		TWord op = 0xdead, ext = 0xbeef;
		mem->getOpcode(c.address, op, ext);
		EXPECT_EQ(op, c.opcode);
		EXPECT_EQ(ext, c.extension);
	}
}

INSTANTIATE_TEST_SUITE_P(BothModes, MemoryModes, testing::Values(Mode::HostMapped, Mode::Flat),
                         [](const testing::TestParamInfo<Mode>& p) { return p.param == Mode::HostMapped ? "HostMapped" : "Flat"; });

TEST(MemoryHostMapped, SetUpLogsSuccessAndLeavesTheSelfTestWords)
{
	LogCapture log;
	Memory mem(g_validator, PSize, XYSize, Bridge);
	ASSERT_TRUE(mem.hasMmuSupport());
	EXPECT_TRUE(log.contains("MMU based DSP memory setup successful"));
	EXPECT_FALSE(log.contains("FAILED"));

	// Setting up the mapping leaves six marker words: one in the last internal word of each area,
	// and three in the first external words. The external ones need an address each, because the
	// areas share the words there and would overwrite one another.
	EXPECT_EQ(mem.get(MemArea_X, 0x1ffff), 0x111111u);
	EXPECT_EQ(mem.get(MemArea_Y, 0x1ffff), 0x222222u);
	EXPECT_EQ(mem.get(MemArea_P, 0x1ffff), 0x333333u);
	EXPECT_EQ(mem.get(MemArea_X, 0x20000), 0x444444u);
	EXPECT_EQ(mem.get(MemArea_Y, 0x20001), 0x555555u);
	EXPECT_EQ(mem.get(MemArea_P, 0x20002), 0x666666u);
	EXPECT_EQ(mem.get(MemArea_X, 0x20003), 0u);
	EXPECT_EQ(mem.get(MemArea_X, 0), 0u);
}

TEST(MemoryHostMapped, DirectPointersReachTheWhole24BitSpace)
{
	LogCapture quiet;
	Memory mem(g_validator, PSize, XYSize, Bridge);
	ASSERT_TRUE(mem.hasMmuSupport());

	// Every word of every space is backed: a read of an unbacked page would fault.
	for (EMemArea a : {MemArea_P, MemArea_X, MemArea_Y})
	{
		// Volatile makes the compiler perform every read, which is the point of the loop: the sum
		// alone would not show that each page was touched.
		const volatile TWord* p = mem.getMemAreaPtr(a);
		uint64_t sum = 0;
		for (TWord i = 0; i <= 0xffffff; i += 1)
			sum += p[i];
		EXPECT_NE(sum, 0u);  // the self-test words
	}
	EXPECT_EQ(mem.getMemAreaPtr(MemArea_X), mem.x());
	EXPECT_EQ(mem.getMemAreaPtr(MemArea_Y), mem.y());
	EXPECT_EQ(mem.getMemAreaPtr(MemArea_P), mem.p());
}

TEST(MemoryHostMapped, UpperBlockAliasesEveryMegawordAboveTheTop)
{
	LogCapture quiet;
	Memory mem(g_validator, PSize, XYSize, Bridge);
	ASSERT_TRUE(mem.hasMmuSupport());

	// Direct pointers skip the range check of set. Above 0x40000 the areas show one block that
	// repeats every 0x100000 words: 0x140000 is one repeat further and 0xf40000 fifteen, so all
	// three are the same word.
	mem.x()[0x40000] = 0x777777;
	EXPECT_EQ(mem.y()[0x140000], 0x777777u);
	EXPECT_EQ(mem.p()[0xf40000], 0x777777u);
	EXPECT_NE(mem.x()[0x20000], 0x777777u);
	EXPECT_NE(mem.p()[0x40000 - 1], 0x777777u);

	// The last DSP address is word 0xbffff of the block, also seen from below.
	mem.p()[0xffffff] = 0x888888;
	// 0xffffff - 0x40000 is 0xfbffff, and without its whole megawords that leaves 0xbffff. The
	// same word is therefore seen at 0xfffff and at 0x1fffff.
	EXPECT_EQ(mem.x()[0x40000 + 0xbffff], 0x888888u);
	EXPECT_EQ(mem.y()[0x140000 + 0xbffff], 0x888888u);

	// get() keeps its bounds although the words are mapped.
	LogCapture log;
	EXPECT_EQ(mem.get(MemArea_X, 0x40000), 0u);
}

TEST(MemoryHostMapped, AlignedMirrorWindowShowsExternalWords)
{
	const TWord page = pageWords();
	// Start, size and target, counted in words: words page to 2 * page - 1 of each area show the
	// external words from 0x20000 on.
	const std::vector<MemoryMirror> mirrors{{page, page, 0x20000}};

	LogCapture log;
	Memory mem(g_validator, PSize, XYSize, Bridge, nullptr, mirrors);
	ASSERT_TRUE(mem.hasMmuSupport());
	ASSERT_EQ(mem.getMirrors().size(), 1u);

	// The self-test writes below the first window.
	EXPECT_EQ(mem.get(MemArea_X, page - 1), 0x111111u);
	EXPECT_EQ(mem.get(MemArea_P, page - 1), 0x333333u);

	mem.set(MemArea_X, page + 5, 0x0a0b0c);
	EXPECT_EQ(mem.get(MemArea_P, 0x20005), 0x0a0b0cu);
	EXPECT_EQ(mem.get(MemArea_Y, page + 5), 0x0a0b0cu);
	EXPECT_EQ(mem.get(MemArea_P, page + 5), 0x0a0b0cu);

	mem.set(MemArea_Y, 2 * page, 0x010203);  // just after the window: internal again
	EXPECT_EQ(mem.get(MemArea_X, 2 * page), 0u);
	// The external word that would follow the window's last one is untouched too, so the mapping
	// ends exactly at the window's size.
	EXPECT_EQ(mem.get(MemArea_P, 0x20000 + page), 0u);
}

TEST(MemoryHostMapped, TheBriefsMirrorExampleMapsOnFourKilobytePages)
{
	// A page of 4 KiB holds 0x400 words. On larger pages the window would not be a whole page, and
	// the memory would fall back to flat mode.
	if (pageWords() != 0x400)
		GTEST_SKIP() << "host page is not 4 KiB";
	LogCapture quiet;
	Memory mem(g_validator, PSize, XYSize, Bridge, nullptr, {{0x400, 0x400, 0x20000}});
	ASSERT_TRUE(mem.hasMmuSupport());
	mem.set(MemArea_X, 0x405, 0x123456);
	EXPECT_EQ(mem.get(MemArea_P, 0x20005), 0x123456u);
}

TEST(MemoryHostMapped, InvalidMirrorsFallBackToFlatModeWithTheLogLine)
{
	const TWord page = pageWords();
	struct Case
	{
		const char* what;
		std::vector<MemoryMirror> mirrors;
	};
	// The cases go through the rules for a window: whole pages, not empty, not at word 0, inside
	// internal memory, with a target inside external memory, in ascending order and without
	// overlap. In the overlap case the first window ends at 3 * page while the second starts at 2
	// * page.
	const std::vector<Case> cases = {
		{"start 0", {{0, page, 0x20000}}},
		{"size 0", {{page, 0, 0x20000}}},
		{"start not page aligned", {{0x100, page, 0x20000}}},
		{"size not page aligned", {{page, 0x10, 0x20000}}},
		{"target not page aligned", {{page, page, 0x20010}}},
		{"window reaches into external memory", {{0x20000 - page, 2 * page, 0x20000}}},
		{"target below the bridge", {{page, page, 0x1f000}}},
		{"target beyond the top", {{page, 2 * page, 0x40000 - page}}},
		{"overlapping windows", {{page, 2 * page, 0x20000}, {2 * page, page, 0x30000}}},
		{"windows out of order", {{4 * page, page, 0x20000}, {page, page, 0x30000}}},
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		LogCapture log;
		Memory mem(g_validator, PSize, XYSize, Bridge, nullptr, c.mirrors);
		EXPECT_FALSE(mem.hasMmuSupport());
		// One bad window drops the whole list, including windows that would have been accepted
		// alone.
		EXPECT_TRUE(mem.getMirrors().empty());
		EXPECT_TRUE(log.contains("Memory mirrors are not available without the host MMU, they are ignored"));
		EXPECT_EQ(mem.x(), mem.getMemAreaPtr(MemArea_X));

		// Flat mode still shares external memory, with no window.
		mem.set(MemArea_X, 0x20005, 0x424242);
		EXPECT_EQ(mem.get(MemArea_P, 0x20005), 0x424242u);
		EXPECT_EQ(mem.get(MemArea_X, page + 5), 0u);
	}
}

TEST(MemoryHostMapped, ConstructAndDestroyLeavesNoMappingOrDescriptorBehind)
{
	LogCapture quiet;
	{
		// One full cycle before the baseline, so that anything the process sets up only once is
		// not taken for a leak.
		Memory warmUp(g_validator, PSize, XYSize, Bridge);
		ASSERT_TRUE(warmUp.hasMmuSupport());
	}
	const MapsSummary maps = readMaps();
	const size_t fds = countOpenFds();
	EXPECT_EQ(maps.memoryViews, 0u);

	for (int i = 0; i < 1000; ++i)
	{
		Memory mem(g_validator, PSize, XYSize, Bridge);
		ASSERT_TRUE(mem.hasMmuSupport()) << "cycle " << i;
		// Writing through X and reading through P proves that the shared views really exist in
		// each cycle.
		mem.set(MemArea_X, 0x20000 + TWord(i), TWord(i));
		ASSERT_EQ(mem.get(MemArea_P, 0x20000 + TWord(i)), TWord(i));
	}

	// A leaked reservation would add three areas of 0x1000000 words of 4 bytes, 192 MiB. The slack
	// of 0x6000000 bytes in the sanitizer branch is half of that, so even one would show.
	const MapsSummary after = readMaps();
	EXPECT_EQ(after.memoryViews, 0u);
	EXPECT_EQ(countOpenFds(), fds);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	// The sanitizers' allocators map more as they go: judge only what a leak
	// of ours would leave, a view or one 192 MiB reservation.
	EXPECT_LT(after.noAccessBytes, maps.noAccessBytes + 0x6000000);
#else
	EXPECT_EQ(after.lines, maps.lines);
	// The kernel may merge neighbouring ranges with equal rights, which can hide a leaked
	// reservation from the line count but not from the byte count.
	EXPECT_EQ(after.noAccessBytes, maps.noAccessBytes);
#endif
}

TEST(MemoryFlat, BridgeZeroKeepsEveryAreaSeparate)
{
	LogCapture log;
	constexpr TWord p = 0x1000, xy = 0x800;
	Memory mem(g_validator, p, xy);
	EXPECT_FALSE(mem.hasMmuSupport());
	EXPECT_FALSE(log.contains("mirrors")) << "no mirror list, no mirror line";

	// All areas are filled before any is read, and each value carries its area in the top digit,
	// so areas that overlap would show each other's values.
	for (TWord a = 0; a < xy; ++a)
	{
		mem.set(MemArea_X, a, 0x100000 + a);
		mem.set(MemArea_Y, a, 0x200000 + a);
	}
	for (TWord a = 0; a < p; ++a)
		mem.set(MemArea_P, a, 0x300000 + a);

	for (TWord a = 0; a < xy; ++a)
	{
		ASSERT_EQ(mem.get(MemArea_X, a), 0x100000 + a);
		ASSERT_EQ(mem.get(MemArea_Y, a), 0x200000 + a);
	}
	for (TWord a = 0; a < p; ++a)
		ASSERT_EQ(mem.get(MemArea_P, a), 0x300000 + a);

	EXPECT_EQ(mem.get(MemArea_X, xy), 0u);  // X's size bounds X, not P's
	EXPECT_EQ(mem.mapBridgedArea(MemArea_X, 0x700), MemArea_X);
}

TEST(MemoryFlat, CallersBufferHoldsTheAreasInTheDocumentedLayout)
{
	LogCapture quiet;
	// Internal X and internal Y take 0x20000 words each and P takes 0x40000; external words are
	// stored once, in P's part.
	ASSERT_EQ(Memory::requiredFlatWords(PSize, XYSize, Bridge), 0x80000u);
	std::vector<TWord> words(0x80000, 0);
	Memory mem(g_validator, PSize, XYSize, Bridge, words.data(), UnalignedMirror);
	ASSERT_FALSE(mem.hasMmuSupport());

	// X internal at 0, Y internal after it, P (internal and external) after both.
	EXPECT_EQ(mem.x(), words.data());
	EXPECT_EQ(mem.y(), words.data() + Bridge);
	EXPECT_EQ(mem.p(), words.data() + 2 * Bridge);

	mem.set(MemArea_Y, 0x30000, 0x00c0de);
	// An external Y address lands in P's part of the buffer, here at word 0x70000, and
	// mapBridgedArea names P for it.
	EXPECT_EQ(words[2 * Bridge + 0x30000], 0x00c0deu);
	EXPECT_EQ(mem.mapBridgedArea(MemArea_Y, 0x30000), MemArea_P);
	EXPECT_EQ(mem.mapBridgedArea(MemArea_Y, 0x1ffff), MemArea_Y);

	// P larger than X/Y puts P first.
	Memory pFirst(g_validator, 0x100, 0x400);
	// P has 0x100 words here and X and Y have 0x400 each, so X begins 0x100 words after P and Y
	// 0x500 words after it.
	EXPECT_EQ(pFirst.x(), pFirst.p() + 0x100);
	EXPECT_EQ(pFirst.y(), pFirst.x() + 0x400);
}

TEST(MmuHelper, AReadOnlyViewIsReplacedInPlaceByAWritableOne)
{
	MmuHelper mmu;
	const size_t page = MmuHelper::granularity();
	auto* base = static_cast<uint8_t*>(mmu.reserveAddressRange(2 * page));
	ASSERT_NE(base, nullptr);
	ASSERT_TRUE(mmu.createBackingStore(2 * page));
	// The store takes up no memory until a page is touched; at the end both pages have been, and
	// the count is 2 * page.
	EXPECT_EQ(mmu.backingStoreResidentBytes(), 0u);

	// The shared page, filled through a writable view, then shown read-only.
	ASSERT_EQ(mmu.mapRegion(page, page, base, MmuHelper::ReadWrite), base);
	*reinterpret_cast<volatile uint32_t*>(base) = 0xABCD;
	// Same place in the store and same address, only the access differs. The new view takes the
	// old one's place, so views() still holds one entry.
	ASSERT_EQ(mmu.mapRegion(page, page, base, MmuHelper::ReadOnly), base);
	EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(base), 0xABCDu);
	EXPECT_EQ(mmu.views().size(), 1u);

	// Its own page in its place, in one call: writable, and the shared page
	// keeps its content.
	ASSERT_EQ(mmu.mapRegion(0, page, base, MmuHelper::ReadWrite), base);
	// The first page of the store has not been written, so it reads 0, while 0xABCD stays in the
	// second page.
	EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(base), 0u);
	*reinterpret_cast<volatile uint32_t*>(base) = 7;
	ASSERT_EQ(mmu.mapRegion(page, page, base + page, MmuHelper::ReadOnly), base + page);
	EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(base + page), 0xABCDu);
	EXPECT_EQ(mmu.views().size(), 2u);
	EXPECT_EQ(mmu.backingStoreResidentBytes(), 2 * page);
}

TEST(MmuHelperDeathTest, AWriteThroughAReadOnlyViewFaults)
{
	// In this style the child process runs the test again from its start, so it sets up its own
	// reservation and view before the write that kills it.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	MmuHelper mmu;
	const size_t page = MmuHelper::granularity();
	auto* base = static_cast<uint8_t*>(mmu.reserveAddressRange(page));
	ASSERT_NE(base, nullptr);
	ASSERT_TRUE(mmu.createBackingStore(page));
	ASSERT_EQ(mmu.mapRegion(0, page, base, MmuHelper::ReadOnly), base);
	EXPECT_DEATH({ *reinterpret_cast<volatile uint32_t*>(base) = 1; }, "");
	EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(base), 0u);
}

TEST(MmuHelper, ViewsStayInsideTheReservation)
{
	LogCapture log;
	MmuHelper mmu;
	const size_t page = MmuHelper::granularity();
	auto* base = static_cast<uint8_t*>(mmu.reserveAddressRange(4 * page));
	ASSERT_NE(base, nullptr);
	ASSERT_TRUE(mmu.createBackingStore(2 * page));

	EXPECT_EQ(mmu.mapRegion(0, page, base - page), nullptr);
	// The two pages fit the store, and the start lies inside the reservation, but the view would
	// end one page past its four pages.
	EXPECT_EQ(mmu.mapRegion(0, 2 * page, base + 3 * page), nullptr);
	EXPECT_TRUE(log.contains("MmuHelper: mmap failed, err "));

	ASSERT_EQ(mmu.mapRegion(0, page, base), base);
	// The same page of the store at a second address: what is written through one view is read
	// through the other.
	ASSERT_EQ(mmu.mapRegion(0, page, base + 2 * page), base + 2 * page);
	*reinterpret_cast<volatile uint32_t*>(base) = 0x1234;
	EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(base + 2 * page), 0x1234u);

	// No view starts at this address, so there is nothing to unmap, although it lies inside the
	// reservation.
	EXPECT_FALSE(mmu.unmap(base + page));
	EXPECT_TRUE(mmu.unmap(base));
	EXPECT_FALSE(mmu.unmap(base));
	EXPECT_EQ(mmu.views().size(), 1u);

	// One view is still mapped at this point; release drops it along with the reservation.
	mmu.release();
	EXPECT_EQ(mmu.base(), nullptr);
	EXPECT_TRUE(mmu.views().empty());
}
