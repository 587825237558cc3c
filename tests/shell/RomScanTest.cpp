// The ROM scan and the folder walk under it, against folders built in a
// fresh temporary home: found by content whatever the name, zips looked into
// only after the walk and only below the size limit, zip sources as text,
// bounded reads, and hostile folders (link cycles, FIFOs, zip bombs).
#include "shell/FileWalk.h"
#include "shell/RomScan.h"
#include "shell/Settings.h"
#include "support/FreshHome.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orvik::test::ZipEntrySpec;
using orvik::test::ZipImage;

namespace
{
	constexpr int64_t romSize = 524288;
	// The SHA-1 of firmware() at its default length, in lower case. Changing romSize or the byte
	// pattern calls for a new digest.
	constexpr const char* romDigest = "6c10df9ee9fa4b1c8495b19becb7f8ae8a07ad96";

	// The bytes count from 0 to 255 over and over, so firmware(romSize - 1) and firmware(romSize +
	// 1) differ from the real dump in length alone.
	std::vector<uint8_t> firmware(size_t n = romSize)
	{
		std::vector<uint8_t> v(n);
		for (size_t i = 0; i < n; ++i)
			v[i] = uint8_t(i & 0xff);
		return v;
	}

	// The same length as the firmware with bits flipped in each byte, 0x00 becoming 0x55 for
	// instance, so it passes the size check and fails the digest.
	std::vector<uint8_t> otherContent()
	{
		auto v = firmware();
		for (auto& b : v)
			b ^= 0x55;
		return v;
	}

	void put(const juce::File& file, const std::vector<uint8_t>& bytes)
	{
		ASSERT_TRUE(file.getParentDirectory().createDirectory());
		ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size())) << file.getFullPathName();
	}

	// `gap` adds to the file's length without adding an entry, so a wanted total is reached with
	// the total minus the archive's own size.
	void putZip(const juce::File& file, const std::vector<ZipEntrySpec>& entries, uint64_t gap = 0)
	{
		ASSERT_TRUE(file.getParentDirectory().createDirectory());
		ASSERT_TRUE(ZipImage(entries).write(file, gap));
	}

	orvik::RomInfo rom(const char* name, const juce::String& sha1 = romDigest)
	{
		orvik::RomInfo info;
		info.name = name;
		info.size = romSize;
		info.sha1 = sha1;
		return info;
	}

	// The files of `folder` in the walk's order.
	std::vector<juce::File> walkOrder(const juce::File& folder)
	{
		std::vector<juce::File> files;
		// Returning true keeps the walk going; a visitor that returns false ends it.
		orvik::walkFiles(folder, [&](const juce::File& f, int64_t) { files.push_back(f); return true; });
		return files;
	}

	// One row of the table: `make` fills an emptied root, the scan looks there for `roms`, and
	// `found` names those that must turn up. The others must be reported missing, in the order of
	// `roms`.
	struct ScanCase
	{
		const char* what;
		std::function<void(const juce::File& root)> make;
		std::vector<orvik::RomInfo> roms;
		// Expected source per ROM name, relative to the folder ("" for the
		// folder's first file of the ROM's size in walk order); absent: missing.
		std::map<std::string, std::string> found;
	};

	class RomScan : public ::testing::Test
	{
	protected:
		// Declared before root, whose initialiser uses it.
		orvik::test::FreshHome fresh;
		juce::File root = fresh.scratch("r");
		void SetUp() override { ASSERT_TRUE(root.createDirectory()); }
	};
}

TEST_F(RomScan, Cases)
{
	// 64 << 20 bytes are 64 MiB of zeros, which deflate to a small fraction of that.
	const auto bomb = [] {
		std::vector<uint8_t> zeros(64 << 20, 0);
		return zeros;
	};

	const ScanCase cases[] = {
		{ "a renamed dump in a subfolder",
		  [](const juce::File& r) { put(r.getChildFile("sub/deeper/renamed.dat"), firmware()); },
		  { rom("fw.bin") }, { { "fw.bin", "sub/deeper/renamed.dat" } } },
		{ "right size, wrong digest",
		  [](const juce::File& r) { put(r.getChildFile("fw.bin"), otherContent()); },
		  { rom("fw.bin") }, {} },
		{ "a wrong one does not end the scan",
		  [](const juce::File& r) { put(r.getChildFile("x/wrong.bin"), otherContent()); put(r.getChildFile("y/right.bin"), firmware()); },
		  { rom("fw.bin") }, { { "fw.bin", "y/right.bin" } } },
		{ "wrong size",
		  [](const juce::File& r) { put(r.getChildFile("short.bin"), firmware(romSize - 1)); put(r.getChildFile("long.bin"), firmware(romSize + 1)); },
		  { rom("fw.bin") }, {} },
		{ "an entry in a folder of a zip",
		  [](const juce::File& r) { putZip(r.getChildFile("set.zip"), { { "fw/x.bin", firmware() } }); },
		  { rom("fw.bin") }, { { "fw.bin", "set.zip/fw/x.bin" } } },
		{ "a stored entry, upper-case extension",
		  [](const juce::File& r) { putZip(r.getChildFile("SET.ZIP"), { { "x.bin", firmware(), false } }); },
		  { rom("fw.bin") }, { { "fw.bin", "SET.ZIP/x.bin" } } },
		{ "entry names are text, never resolved",
		  [](const juce::File& r) { putZip(r.getChildFile("set.zip"), { { "../../..\\x.bin", firmware() } }); },
		  { rom("fw.bin") }, { { "fw.bin", "set.zip/../../..\\x.bin" } } },
		{ "a zip of the ROM's own size is a candidate, not opened",
		  [](const juce::File& r) {
			  // The archive does contain the firmware. Having the ROM's size, though, it is
			  // compared as a whole, fails on the digest and is not searched for x.bin.
			  ZipImage zip({ { "x.bin", firmware() } });
			  const auto base = zip.size() + 30 + 46 + 2 * 3;   // a stored "pad" entry's headers and names
			  // The subtraction below is unsigned, so a base larger than romSize would wrap round
			  // to an enormous length.
			  ASSERT_LT(base, static_cast<size_t>(romSize));
			  // Stored rather than deflated, so a byte of padding is a byte of archive: base +
			  // (romSize - base) comes to exactly romSize.
			  zip.add({ "pad", std::vector<uint8_t>(static_cast<size_t>(romSize) - base, 7), false });
			  ASSERT_EQ(zip.size(), static_cast<size_t>(romSize));
			  ASSERT_TRUE(zip.write(r.getChildFile("a.zip")));
		  },
		  { rom("fw.bin") }, {} },
		{ "a 300,000,000-byte sparse zip is skipped",
		  [](const juce::File& r) {
			  const ZipImage zip({ { "x.bin", firmware() } });
			  ASSERT_TRUE(zip.write(r.getChildFile("big.zip"), 300000000 - zip.size()));
		  },
		  { rom("fw.bin") }, {} },
		{ "a zip of exactly 256 MiB is skipped",
		  [](const juce::File& r) {
			  const ZipImage zip({ { "x.bin", firmware() } });
			  // The limit itself is already too large: a zip must be smaller than maxZipSize,
			  // 268,435,456 bytes, to be opened.
			  ASSERT_TRUE(zip.write(r.getChildFile("big.zip"), orvik::maxZipSize - zip.size()));
		  },
		  { rom("fw.bin") }, {} },
		{ "a zip one byte below 256 MiB is looked into",
		  [](const juce::File& r) {
			  // The total comes to 268,435,455 bytes. The extra length must not keep the entry
			  // from being found.
			  const ZipImage zip({ { "x.bin", firmware() } });
			  ASSERT_TRUE(zip.write(r.getChildFile("big.zip"), orvik::maxZipSize - 1 - zip.size()));
		  },
		  { rom("fw.bin") }, { { "fw.bin", "big.zip/x.bin" } } },
		{ "loose and zipped: the loose file",
		  [](const juce::File& r) { putZip(r.getChildFile("set.zip"), { { "x.bin", firmware() } }); put(r.getChildFile("z/loose.bin"), firmware()); },
		  { rom("fw.bin") }, { { "fw.bin", "z/loose.bin" } } },
		{ "zips inside zips are not opened",
		  [](const juce::File& r) {
			  // The inner archive is written to disk to obtain its bytes, then deleted. Left in
			  // place, it would be searched as an ordinary zip and the ROM would be found.
			  const auto inner = r.getChildFile("inner.zip");
			  putZip(inner, { { "x.bin", firmware() } });
			  juce::MemoryBlock bytes;
			  ASSERT_TRUE(inner.loadFileAsData(bytes));
			  const auto* p = static_cast<const uint8_t*>(bytes.getData());
			  putZip(r.getChildFile("outer.zip"), { { "inner.zip", std::vector<uint8_t>(p, p + bytes.getSize()) } });
			  ASSERT_TRUE(inner.deleteFile());
		  },
		  { rom("fw.bin") }, {} },
		{ "an entry that inflates past its declared size",
		  [](const juce::File& r) { putZip(r.getChildFile("set.zip"), { { "x.bin", firmware(romSize + 1), true, romSize } }); },
		  { rom("fw.bin") }, {} },
		{ "an entry that inflates short of its declared size",
		  [&](const juce::File& r) { putZip(r.getChildFile("set.zip"), { { "x.bin", firmware(romSize - 1), true, romSize } }); },
		  { rom("fw.bin") }, {} },
		{ "an entry declaring the size that inflates to 64 MiB",
		  [&](const juce::File& r) { putZip(r.getChildFile("bomb.zip"), { { "x.bin", bomb(), true, romSize } }); },
		  { rom("fw.bin") }, {} },
		{ "a damaged zip is passed over",
		  [](const juce::File& r) {
			  // A thousand equal bytes form no archive. The scan has to give up on this file alone
			  // and still reach good.zip.
			  put(r.getChildFile("broken.zip"), std::vector<uint8_t>(1000, 0x50));
			  putZip(r.getChildFile("good.zip"), { { "x.bin", firmware() } });
		  },
		  { rom("fw.bin") }, { { "fw.bin", "good.zip/x.bin" } } },
		{ "an upper-case digest never matches",
		  [](const juce::File& r) { put(r.getChildFile("fw.bin"), firmware()); },
		  { rom("fw.bin", juce::String(romDigest).toUpperCase()) }, {} },
		{ "an empty digest takes the first file of the size",
		  [](const juce::File& r) { put(r.getChildFile("a/one.bin"), otherContent()); put(r.getChildFile("b/two.bin"), firmware()); },
		  { rom("fw.bin", {}) }, { { "fw.bin", "" } } },
		{ "two copies: the first in the walk",
		  [](const juce::File& r) { put(r.getChildFile("a/one.bin"), firmware()); put(r.getChildFile("b/two.bin"), firmware()); },
		  { rom("fw.bin") }, { { "fw.bin", "" } } },
		{ "one file serves two entries of the same size and digest",
		  [](const juce::File& r) { put(r.getChildFile("fw.bin"), firmware()); },
		  { rom("first.bin"), rom("second.bin") }, { { "first.bin", "fw.bin" }, { "second.bin", "fw.bin" } } },
		{ "an empty list finds nothing",
		  [](const juce::File& r) { put(r.getChildFile("fw.bin"), firmware()); },
		  {}, {} },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// With false, links are removed without following them to their targets.
		root.deleteRecursively(false);
		ASSERT_TRUE(root.createDirectory());
		c.make(root);
		// A failed ASSERT in `make` or in a helper returns from that function alone, so without
		// this check the scan would run on a half-built folder.
		if (::testing::Test::HasFatalFailure())
			return;

		std::vector<orvik::RomInfo> missing;
		const auto set = orvik::scanRoms(root, c.roms, &missing);

		std::vector<juce::String> expectedMissing;
		for (const auto& r : c.roms)
		{
			const auto it = c.found.find(r.name.toStdString());
			if (it == c.found.end())
			{
				EXPECT_EQ(set.files.count(r.name), 0u) << r.name;
				expectedMissing.push_back(r.name);
				continue;
			}
			// Joined as text, because getChildFile() would resolve the dots. For the entry
			// "../../..\x.bin" the source must read root/set.zip/../../..\x.bin, character for
			// character.
			juce::String source = root.getFullPathName() + "/" + juce::String(it->second);
			// The order in which a folder lists its files is up to the file system, so a/ need not
			// come before b/. The expected file is the first of the right size in the walk's own
			// order.
			if (it->second.empty())
				for (const auto& f : walkOrder(root))
					if (f.getSize() == r.size) { source = f.getFullPathName(); break; }
			ASSERT_EQ(set.files.count(r.name), 1u) << r.name;
			EXPECT_EQ(set.sources.at(r.name), source);
			EXPECT_EQ(set.files.at(r.name).getSize(), static_cast<size_t>(r.size));
		}
		// Catches anything in the set that the row did not ask for.
		EXPECT_EQ(set.files.size(), c.found.size());
		std::vector<juce::String> missingNames;
		for (const auto& m : missing)
			missingNames.push_back(m.name);
		EXPECT_EQ(missingNames, expectedMissing);
	}
}

TEST_F(RomScan, MissingFolderReportsEveryRomInOrder)
{
	// An optional ROM is reported like a required one, and its flag comes along in the missing
	// list, so a caller can tell them apart.
	auto optional = rom("second.bin");
	optional.optional = true;
	std::vector<orvik::RomInfo> missing;
	const auto set = orvik::scanRoms(root.getChildFile("absent"), { rom("first.bin"), optional }, &missing);
	EXPECT_TRUE(set.files.empty());
	EXPECT_TRUE(set.sources.empty());
	ASSERT_EQ(missing.size(), 2u);
	EXPECT_EQ(missing[0].name, "first.bin");
	EXPECT_EQ(missing[1].name, "second.bin");
	EXPECT_TRUE(missing[1].optional);

	// A file in place of the folder is no folder either.
	put(root.getChildFile("plain"), firmware());
	EXPECT_TRUE(orvik::scanRoms(root.getChildFile("plain"), { rom("first.bin") }).files.empty());
}

TEST_F(RomScan, MissingRomsLooksInTheMachinesFolder)
{
	orvik::MachineInfo info;
	info.id = "test";
	info.roms = { rom("fw.bin") };
	EXPECT_EQ(orvik::missingRoms(info).size(), 1u);
	// No folder is set for this machine yet, so the default one is searched.
	put(orvik::defaultRomFolder().getChildFile("dump.bin"), firmware());
	EXPECT_TRUE(orvik::missingRoms(info).empty());

	// The machine's own folder replaces the default one instead of adding to it: dump.bin no
	// longer counts, and the ROM is missing again.
	orvik::setRomFolder(info, root);
	EXPECT_EQ(orvik::missingRoms(info).size(), 1u);
	put(root.getChildFile("x/y.bin"), firmware());
	EXPECT_TRUE(orvik::missingRoms(info).empty());
}

TEST_F(RomScan, WalkVisitsEachFileOnceThroughLinkCycles)
{
	put(root.getChildFile("f.bin"), { 1 });
	put(root.getChildFile("sub/g.bin"), { 2, 3 });
	put(root.getChildFile(".hidden"), { 4 });
	// A link to "." leads back into the folder it lies in, so a walk that followed it blindly
	// would descend through a/a/a and so on.
	ASSERT_EQ(::symlink(".", root.getChildFile("a").getFullPathName().toRawUTF8()), 0);
	ASSERT_EQ(::symlink(".", root.getChildFile("b").getFullPathName().toRawUTF8()), 0);
	// A chain through a link that a check of the link's own target misses.
	ASSERT_EQ(::symlink("b", root.getChildFile("c").getFullPathName().toRawUTF8()), 0);
	// This cycle spans two levels, from sub back up to the root.
	ASSERT_EQ(::symlink("..", root.getChildFile("sub/up").getFullPathName().toRawUTF8()), 0);
	// This link and the next two entries lead to no regular file: one has no target, one leads to
	// a device that never ends, and one is a pipe.
	ASSERT_EQ(::symlink("nowhere", root.getChildFile("dangling").getFullPathName().toRawUTF8()), 0);
	ASSERT_EQ(::symlink("/dev/zero", root.getChildFile("zero.bin").getFullPathName().toRawUTF8()), 0);
	ASSERT_EQ(::mkfifo(root.getChildFile("pipe.bin").getFullPathName().toRawUTF8(), 0600), 0);

	// Counted by file name rather than by path, so reaching f.bin a second time as a/f.bin would
	// raise its count to 2.
	std::map<juce::String, int> seen;
	std::map<juce::String, int64_t> sizes;
	orvik::walkFiles(root, [&](const juce::File& f, int64_t size) {
		++seen[f.getFileName()];
		sizes[f.getFileName()] = size;
		return true;
	});
	// Comparing the whole map also shows that the hidden file is visited and that the dangling
	// link, the device and the pipe are not.
	EXPECT_EQ(seen, (std::map<juce::String, int>{ { "f.bin", 1 }, { "g.bin", 1 }, { ".hidden", 1 } }));
	EXPECT_EQ(sizes["g.bin"], 2);

	int visits = 0;
	orvik::walkFiles(root, [&](const juce::File&, int64_t) { ++visits; return false; });
	EXPECT_EQ(visits, 1) << "the visitor ends the walk";
}

TEST_F(RomScan, FifoNamedLikeAZipIsPassedOver)
{
	// Two pipes, one with a zip's extension and one with an ordinary name, so that both the search
	// in zips and the check of loose files might come upon one.
	const auto fifo = root.getChildFile("x.zip");
	ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
	const auto sized = root.getChildFile("y.bin");
	ASSERT_EQ(::mkfifo(sized.getFullPathName().toRawUTF8(), 0600), 0);
	put(root.getChildFile("z/fw.bin"), firmware());

	// Runs on another thread because open() on a pipe without a writer can block for good. Nothing
	// matches the digest "0000", so a ROM stays missing and the scan cannot finish early once
	// fw.bin is found.
	auto scan = std::async(std::launch::async, [&] { return orvik::scanRoms(root, { rom("fw.bin"), rom("other.bin", "0000") }); });
	// The future of std::async waits for its thread when destroyed, so a stuck scan must be
	// released before FAIL() leaves the test.
	if (scan.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
	{
		// Release a scan stuck in open() of a FIFO so that the test ends.
		for (const auto& f : { fifo, sized })
			::close(::open(f.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
		FAIL() << "the scan opened a FIFO";
	}
	EXPECT_EQ(scan.get().files.count("fw.bin"), 1u);
}

namespace
{
	// The process's resident set in KiB, now or at its peak.
	int64_t statusKiB(const char* field)
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		// rfind() from position 0 tests whether the line begins with the field. In "VmRSS:   1234
		// kB", stoll() skips the blanks after the name and stops before the unit.
		while (std::getline(status, line))
			if (line.rfind(field, 0) == 0)
				return std::stoll(line.substr(std::strlen(field) + 1));
		// A file or field that is not there gives -1, which the check of `start` below turns into
		// a failure.
		return -1;
	}

	bool resetPeak()
	{
		std::ofstream clear("/proc/self/clear_refs");
		// On Linux, writing 5 here lowers the recorded peak to the present resident set.
		clear << "5";
		// The stream buffers its output, so a refused write shows in good() after the flush and
		// not before.
		clear.flush();
		return clear.good();
	}
}

TEST_F(RomScan, ZipBombStaysSmallInMemory)
{
	{
		// The block frees the 64 MiB source before the peak is reset, so building the zip does not
		// count towards the scan's memory.
		std::vector<uint8_t> zeros(64 << 20, 0);
		putZip(root.getChildFile("bomb.zip"), { { "x.bin", zeros, true, romSize } });
	}
	if (!resetPeak())
		GTEST_SKIP() << "the peak resident set cannot be reset here";
	const auto start = statusKiB("VmRSS:");
	const auto set = orvik::scanRoms(root, { rom("fw.bin") });
	const auto peak = statusKiB("VmHWM:");
	EXPECT_TRUE(set.files.empty());
	ASSERT_GT(start, 0);
	// The allowance is 8 MiB, while the entry inflates to 64. A scan that inflated it whole before
	// checking its declared size of 524288 would go far over.
	EXPECT_LT(peak - start, 8 * 1024) << "peak " << peak << " KiB, start " << start << " KiB";
}
