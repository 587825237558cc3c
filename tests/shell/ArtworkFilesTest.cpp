// The artwork finder against ROM folders built in a fresh temporary home:
// which base drawing and which place files win, the status line and the
// fingerprint, the note file's clean-up, and hostile folders (files over the
// size limit, zip entries declaring huge sizes, FIFOs under artwork names).
#include "shell/ArtworkFiles.h"
#include "shell/RomScan.h"
#include "shell/Sha1.h"
#include "support/ArtworkSamples.h"
#include "support/FreshHome.h"
#include "support/PeakMemory.h"
#include "support/TestMachine.h"
#include "support/ZipWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using orvik::test::ZipEntrySpec;
using orvik::test::ZipImage;

namespace
{
	// A file of the folder: a path below it and its content. A content that
	// starts with "zip:" is not written; the zips go through `Zip`.
	struct Loose
	{
		std::string path;
		std::string content;
	};

	// A zip to build below the ROM folder. The entries keep their order, which matters where two
	// of them could serve the same place.
	struct Zip
	{
		std::string path;
		std::vector<ZipEntrySpec> entries;
	};

	// Entries are deflated unless the caller passes false, which stores the bytes as they are; the
	// finder has to read both kinds.
	ZipEntrySpec entry(const std::string& name, const std::string& content, bool deflate = true)
	{
		return { name, std::vector<uint8_t>(content.begin(), content.end()), deflate };
	}

	std::string svg(const char* id) { return orvik::test::svgMark(id).toStdString(); }

	// Gives every test its own temporary home with an empty ROM folder in it, and its own copy of
	// the artwork description, which a test may change without affecting the others.
	class ArtworkFind : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			root = fresh.scratch("roms");
			ASSERT_TRUE(root.createDirectory());
		}

		// Adds to what the folder already holds and replaces files of the same path. Table tests
		// therefore delete and recreate the root before calling it, or one case's files would
		// decide the next.
		void write(const std::vector<Loose>& files, const std::vector<Zip>& zips = {})
		{
			for (const auto& f : files)
				orvik::test::putBytes(root.getChildFile(f.path), f.content.data(), f.content.size());
			for (const auto& z : zips)
			{
				// A zip may lie in a folder that does not exist yet, such as sub/ for
				// sub/VIRUSC.ZIP, so the parent is created first.
				root.getChildFile(z.path).getParentDirectory().createDirectory();
				ASSERT_TRUE(ZipImage(z.entries).write(root.getChildFile(z.path)));
			}
		}

		static std::string text(const juce::MemoryBlock& block) { return block.toString().toStdString(); }

		orvik::test::FreshHome fresh;
		juce::File root;
		orvik::ArtworkInfo info = orvik::test::placesArtwork();
	};

	// The places a find gave, as id -> (where, content).
	std::map<std::string, std::pair<std::string, std::string>> placesOf(const orvik::ArtworkFiles& found)
	{
		std::map<std::string, std::pair<std::string, std::string>> out;
		for (const auto& r : found.places)
			out[r.id.toStdString()] = { r.where.toStdString(), r.data.toString().toStdString() };
		return out;
	}
}

TEST(ArtworkFolder, StemOfTheDrawingBelowArtwork)
{
	// The path is made up on purpose: artworkFolder only puts a path together, and the last check
	// confirms that nothing appeared on disk.
	const juce::File roms("/somewhere/roms");
	EXPECT_EQ(orvik::artworkFolder(roms, orvik::test::placesArtwork()).getFullPathName(), "/somewhere/roms/artwork/virusc");
	orvik::ArtworkInfo dotted;
	// Only the last extension goes: my.panel.svg gives my.panel, and a name without an extension
	// is kept whole.
	dotted.file = "my.panel.svg";
	EXPECT_EQ(orvik::artworkFolder(roms, dotted).getFullPathName(), "/somewhere/roms/artwork/my.panel");
	dotted.file = "panel";
	EXPECT_EQ(orvik::artworkFolder(roms, dotted).getFullPathName(), "/somewhere/roms/artwork/panel");
	EXPECT_FALSE(juce::File("/somewhere").exists()) << "neither checked nor created";
}

// A drawing is usable if its root is svg and something below it has a non-empty id and can be
// drawn: a shape itself, or a group with an element inside, at any depth. Text alone does not fill
// a group. The root's name may be in capitals if it has no prefix, but <G> is refused, and so is a
// group under a foreign prefix.
TEST(IsUsableSvg, Table)
{
	struct Case
	{
		const char* text;
		bool usable;
	};
	// A shape below 100 nested groups, so the search must go deep. The string has to outlive the
	// table, which keeps only a pointer to its characters.
	const std::string deep100 = [] {
		std::string s = "<svg>";
		for (int i = 0; i < 100; ++i)
			s += "<g>";
		s += "<rect id=\"r\"/>";
		for (int i = 0; i < 100; ++i)
			s += "</g>";
		return s + "</svg>";
	}();
	const Case cases[] = {
		{ "<svg><rect id=\"r\"/></svg>", true },
		{ "<svg><g id=\"g\"/></svg>", false },
		{ "<html/>", false },
		{ "<svg><g id=\"g\"><rect/></g></svg>", true },
		{ "<svg><g id=\"g\">text only</g></svg>", false },
		{ "<svg><g><g id=\"inner\"><path/></g></g></svg>", true },
		{ "<svg><rect/></svg>", false },
		{ "<svg><rect id=\"\"/></svg>", false },
		{ "<svg id=\"root\"><rect/></svg>", false },          // the root itself does not count
		{ "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:rect id=\"r\"/></svg:svg>", true },
		{ "<SVG><rect id=\"r\"/></SVG>", true },
		{ "<x:SVG xmlns:x=\"u\"><rect id=\"r\"/></x:SVG>", false },
		{ "<svg><x:g xmlns:x=\"u\" id=\"g\"/></svg>", false },
		{ "<svg><G id=\"g\"/></svg>", false },
		{ "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
		  "<svg><!-- a comment --><rect id=\"r\"/></svg>", true },
		{ "not xml at all", false },
		{ "", false },
		{ deep100.c_str(), true },
	};
	for (const auto& c : cases)
		EXPECT_EQ(orvik::isUsableSvg(c.text, std::strlen(c.text)), c.usable) << c.text;
	// A null pointer with length zero is the form empty data can take, and must be refused without
	// being read.
	EXPECT_FALSE(orvik::isUsableSvg(nullptr, 0));
}

// Which files win: the base drawing's candidates sorted by where text, the
// three sources of a place in order, ".svg" before ".png" within a source.
TEST_F(ArtworkFind, PrecedenceTable)
{
	struct Case
	{
		const char* name;
		std::vector<Loose> files;
		std::vector<Zip> zips;
		std::string base;                   // expected baseWhere
		std::map<std::string, std::string> places;   // id -> where
		bool noPlaces = false;               // the machine has no places
	};
	// Base candidates compare by code point: "sub/virusc.svg" comes before "virusc.svg" since s is
	// below v, "virusc.svg" before "virusc.zip/virusc.svg" since s is below z, and "A/" before
	// "a/". Loose place files compare ignoring case instead, so a/ wins over B/, which code points
	// would put first. An empty file also acts differently by source: it ends the search in the
	// folder or among loose files, while in a zip the next entry is tried.
	const Case cases[] = {
		{ "the base candidate first by code points: sub before the ROM folder's own",
		  { { "virusc.svg", svg("top") }, { "sub/virusc.svg", svg("sub") } }, {}, "sub/virusc.svg", {} },
		{ "a loose drawing before the zip's entry",
		  { { "virusc.svg", svg("loose") } }, { { "virusc.zip", { entry("virusc.svg", svg("zipped")) } } }, "virusc.svg", {} },
		{ "upper case sorts first",
		  { { "a/virusc.svg", svg("lower") }, { "A/VIRUSC.SVG", svg("upper") } }, {}, "A/VIRUSC.SVG", {} },
		{ "an unusable drawing is no candidate",
		  { { "virusc.svg", "<svg><g id=\"g\"/></svg>" }, { "z/virusc.svg", svg("z") } }, {}, "z/virusc.svg", {} },
		{ "a zip of two SVGs, neither named like the drawing: none",
		  {}, { { "virusc.zip", { entry("a.svg", svg("a")), entry("b.svg", svg("b")) } } }, "", {} },
		{ "a zip of exactly one SVG: that one, with its inner folder",
		  {}, { { "virusc.zip", { entry("readme.txt", "x"), entry("panel/any.SVG", svg("a")) } } }, "virusc.zip/panel/any.SVG", {} },
		{ "the drawing's name inside a zip wins over another SVG",
		  {}, { { "sub/VIRUSC.ZIP", { entry("other.svg", svg("o")), entry("in/Virusc.svg", svg("v")) } } }, "sub/VIRUSC.ZIP/in/Virusc.svg", {} },
		{ "zips with other names are not opened",
		  {}, { { "panels.zip", { entry("virusc.svg", svg("v")) } } }, "", {} },
		{ "a machine with places takes no drawing from the artwork folder or zip",
		  { { "artwork/virusc/virusc.svg", svg("f") } }, { { "artwork/virusc.zip", { entry("virusc.svg", svg("z")) } } }, "", {} },
		{ "the artwork folder is passed over at any depth and in any case",
		  { { "ARTWORK/VirusC/deep/virusc.svg", svg("f") }, { "x/virusc.svg", svg("x") } }, {}, "x/virusc.svg", {} },
		{ "a machine without places takes it",
		  { { "artwork/virusc/virusc.svg", svg("f") } }, {}, "artwork/virusc/virusc.svg", {}, true },
		{ "the folder's PNG before the zip's SVG",
		  { { "artwork/virusc/maker.png", "folder png" } }, { { "artwork/virusc.zip", { entry("maker.svg", "zip svg") } } },
		  "", { { "maker", "artwork/virusc/maker.png" } } },
		{ "names ignore case",
		  { { "artwork/virusc/MAKER.SVG", "upper" } }, {}, "", { { "maker", "artwork/virusc/MAKER.SVG" } } },
		{ "the listing is sorted by name: MAKER.SVG before maker.svg",
		  { { "artwork/virusc/maker.svg", "lower" }, { "artwork/virusc/MAKER.SVG", "upper" } }, {}, "", { { "maker", "artwork/virusc/MAKER.SVG" } } },
		{ "a zero-byte SVG in the folder ends that source; the zip's SVG is taken",
		  { { "artwork/virusc/maker.svg", "" }, { "artwork/virusc/maker.png", "png" } },
		  { { "artwork/virusc.zip", { entry("maker.svg", "zip svg") } } }, "", { { "maker", "artwork/virusc.zip/maker.svg" } } },
		{ "in the zip a zero-byte entry is passed over",
		  {}, { { "artwork/virusc.zip", { entry("maker.svg", ""), entry("maker.png", "zip png") } } }, "", { { "maker", "artwork/virusc.zip/maker.png" } } },
		{ "zip entries in inner folders count by their last name part",
		  {}, { { "artwork/virusc.zip", { entry("set/Name.PNG", "n", false) } } }, "", { { "name", "artwork/virusc.zip/set/Name.PNG" } } },
		{ "the folder and zip before loose files",
		  { { "pelago-vx-maker.svg", "loose" }, { "artwork/virusc/maker.png", "folder" } }, {}, "", { { "maker", "artwork/virusc/maker.png" } } },
		{ "loose files sorted by full path ignoring case",
		  { { "B/pelago-vx-maker.png", "B" }, { "a/pelago-vx-maker.png", "a" }, { "c/PELAGO-VX-MAKER.PNG", "c" } }, {}, "",
		  { { "maker", "a/pelago-vx-maker.png" } } },
		{ "a loose SVG before a loose PNG whatever their paths",
		  { { "a/pelago-vx-name.png", "png" }, { "z/pelago-vx-name.svg", "svg" } }, {}, "", { { "name", "z/pelago-vx-name.svg" } } },
		{ "a zero-byte loose file ends the loose source",
		  { { "a/pelago-vx-name.svg", "" }, { "b/pelago-vx-name.svg", "b" }, { "c/pelago-vx-name.png", "c" } }, {}, "", {} },
		{ "every place on its own",
		  { { "artwork/virusc/tagline.svg", "t" }, { "virusc.svg", svg("base") }, { "in/pelago-vx-name.png", "n" } },
		  { { "artwork/virusc.zip", { entry("maker.png", "m") } } }, "virusc.svg",
		  { { "maker", "artwork/virusc.zip/maker.png" }, { "name", "in/pelago-vx-name.png" }, { "tagline", "artwork/virusc/tagline.svg" } } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		// Whatever the previous case left would compete with this case's files, so each case
		// starts from an empty folder.
		root.deleteRecursively();
		ASSERT_TRUE(root.createDirectory());
		write(c.files, c.zips);
		// Works on a copy, so that clearing the places for one case does not carry over to those
		// after it.
		auto machine = info;
		if (c.noPlaces)
			machine.places.clear();

		const auto found = orvik::findArtwork(root, machine);
		EXPECT_EQ(found.baseWhere.toStdString(), c.base);
		// The base drawing's path and bytes go together: both are filled or both are empty.
		EXPECT_EQ(found.baseData.isEmpty(), c.base.empty());

		std::map<std::string, std::string> wheres;
		for (const auto& r : found.places)
		{
			wheres[r.id.toStdString()] = r.where.toStdString();
			EXPECT_FALSE(r.data.isEmpty());
			// The record's bytes are those of the file (or entry) it names.
			if (r.file != juce::File())
			{
				// A record with a file came from disk, and its where text is the path below the
				// ROM folder. A record from a zip has an empty File, and its where text runs on
				// from the zip's path into the entry's name.
				EXPECT_EQ(r.file, root.getChildFile(r.where));
				juce::MemoryBlock onDisk;
				r.file.loadFileAsData(onDisk);
				EXPECT_EQ(onDisk, r.data);
			}
			else
			{
				EXPECT_TRUE(r.where.containsIgnoreCase(".zip/"));
			}
		}
		EXPECT_EQ(wheres, c.places);
		// Records come in the order of the places.
		for (size_t i = 1; i < found.places.size(); ++i)
		{
			// Gives a place's position in the machine's list, or the list's length for an unknown
			// id.
			auto index = [&](const juce::String& id) {
				for (size_t k = 0; k < machine.places.size(); ++k)
					if (machine.places[k].id == id)
						return k;
				return machine.places.size();
			};
			// Strictly less, so this also rules out two records for the same place.
			EXPECT_LT(index(found.places[i - 1].id), index(found.places[i].id));
		}
	}
}

TEST_F(ArtworkFind, ThePlaceRecordsBytesAndSource)
{
	write({ { "artwork/virusc/maker.svg", "folder bytes" } }, { { "artwork/virusc.zip", { entry("name.png", "zip bytes") } } });
	const auto found = orvik::findArtwork(root, info);
	const auto places = placesOf(found);
	ASSERT_EQ(places.size(), 2u);
	EXPECT_EQ(places.at("maker"), std::make_pair(std::string("artwork/virusc/maker.svg"), std::string("folder bytes")));
	EXPECT_EQ(places.at("name"), std::make_pair(std::string("artwork/virusc.zip/name.png"), std::string("zip bytes")));
	// The folder's record can name its file; the zip's record below cannot, as its bytes exist
	// only inside the archive.
	EXPECT_EQ(found.places[0].file, root.getChildFile("artwork/virusc/maker.svg"));
	EXPECT_EQ(found.places[1].file, juce::File());
}

TEST_F(ArtworkFind, WithoutPrefixLooseFilesAreNeverSearched)
{
	// The second file is what a search would match if it joined an empty prefix, a dash and the
	// place's name. It must be ignored like the first.
	write({ { "pelago-vx-maker.png", "loose" }, { "-maker.png", "dash" } });
	info.prefix = {};
	const auto found = orvik::findArtwork(root, info);
	EXPECT_TRUE(found.places.empty());
	// Without a prefix there is no loose file name to suggest, so the status line points to the
	// artwork folder instead.
	EXPECT_EQ(orvik::artworkStatus(info, found),
		"No artwork: the panel's brand marks come from your own files, in artwork/virusc/ in your ROM folder (ROMs on the bar lists them).");
}

TEST_F(ArtworkFind, NoFolderGivesNothing)
{
	// A path that does not exist and a path that is a plain file must both give an empty result,
	// not an error. The plain file is written inside the loop, before the finder runs.
	for (const auto& folder : { root.getChildFile("missing"), root.getChildFile("a-file") })
	{
		orvik::test::putText(root.getChildFile("a-file"), "x");
		const auto found = orvik::findArtwork(folder, info);
		EXPECT_TRUE(found.baseData.isEmpty());
		EXPECT_TRUE(found.baseWhere.isEmpty());
		EXPECT_TRUE(found.places.empty());
	}
}

// Files over 32 MiB count as not there, loose or zipped; a zip entry's
// declared size is checked before it is read, and an entry that inflates
// past the limit under a smaller declared size is cut off and refused.
TEST_F(ArtworkFind, SizeLimitTable)
{
	constexpr int64_t cap = orvik::maxArtworkFileSize;
	// Writes three bytes and stretches the file to the wanted size. The rest is a hole that reads
	// as zeros and takes next to no disk space, so files around 32 MiB cost little to make.
	auto sparse = [&](const char* path, int64_t size) {
		const auto file = root.getChildFile(path);
		file.getParentDirectory().createDirectory();
		const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(::write(fd, "PNG", 3), 3);
		ASSERT_EQ(::ftruncate(fd, size), 0);
		::close(fd);
	};
	// Puts the entry under test first and a one-byte maker.png after it. A result of size 1
	// therefore shows that the first entry was refused or did not match, and that the search went
	// on to the second.
	auto zipped = [&](const char* name, std::vector<uint8_t> data, int64_t declared) {
		ZipImage zip({ { name, std::move(data), true, declared } });
		zip.add({ "maker.png", { 'z' }, false });
		root.getChildFile("artwork").createDirectory();
		ASSERT_TRUE(zip.write(root.getChildFile("artwork/virusc.zip")));
	};

	struct Case
	{
		const char* name;
		std::function<void()> make;
		const char* where;
		int64_t size;
	};
	// The limit is inclusive: cap bytes are read, cap + 1 are not. A file over it is skipped as if
	// absent, so a later loose file can still win, whereas an empty one would end that source. In
	// the last case the declared size of 100 passes the first check, and only the count of
	// inflated bytes, cap + 4096, gives the entry away.
	const Case cases[] = {
		{ "exactly the limit is read", [&] { sparse("artwork/virusc/maker.png", cap); }, "artwork/virusc/maker.png", cap },
		{ "one byte over is not there: the zip's entry is taken",
		  [&] { sparse("artwork/virusc/maker.png", cap + 1); zipped("other", { 'x' }, -1); }, "artwork/virusc.zip/maker.png", 1 },
		{ "a loose file over the limit is passed over",
		  [&] { sparse("a/pelago-vx-maker.png", cap + 1); sparse("b/pelago-vx-maker.png", 5); }, "b/pelago-vx-maker.png", 5 },
		{ "an entry declaring more than the limit is passed over",
		  [&] { zipped("Maker.png", std::vector<uint8_t>(16, 'q'), cap + 1); }, "artwork/virusc.zip/maker.png", 1 },
		{ "an entry inflating past the limit under a small declared size is refused",
		  [&] { zipped("Maker.png", std::vector<uint8_t>(static_cast<size_t>(cap) + 4096, 0), 100); }, "artwork/virusc.zip/maker.png", 1 },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		root.deleteRecursively();
		ASSERT_TRUE(root.createDirectory());
		// The files are made here and not while the table is built, because the root is emptied at
		// the start of each case.
		c.make();
		const auto found = orvik::findArtwork(root, info);
		ASSERT_EQ(found.places.size(), 1u);
		EXPECT_EQ(found.places[0].where, c.where);
		EXPECT_EQ(static_cast<int64_t>(found.places[0].data.getSize()), c.size);
	}
}

TEST_F(ArtworkFind, ABaseDrawingOverTheLimitIsNotRead)
{
	// A usable drawing followed by zeros up to 100 MiB: read, it would count.
	const auto file = root.getChildFile("virusc.svg");
	orvik::test::putText(file, svg("big"));
	// Extends the file to 104,857,600 bytes with a hole. Its start is still a usable drawing, so
	// only its size can rule it out.
	ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 100 << 20), 0);
	// This path sorts after both virusc.svg and virusc.zip/virusc.svg, so it is chosen only if
	// both of those are turned down.
	orvik::test::putText(root.getChildFile("zz/virusc.svg"), svg("small"));
	{
		// The block frees the image, with its more than 32 MiB of spaces, before memory is
		// measured.
		ZipImage zip({ { "virusc.svg", std::vector<uint8_t>(static_cast<size_t>(orvik::maxArtworkFileSize) + 1, ' '), true } });
		ASSERT_TRUE(zip.write(root.getChildFile("virusc.zip")));
	}

	// The peak is reset first and the current size read next, so the difference below belongs to
	// the find. Where the peak cannot be reset, only the choice of drawing is checked.
	const bool peakKnown = orvik::test::resetPeak();
	const auto start = orvik::test::statusKiB("VmRSS:");
	const auto found = orvik::findArtwork(root, info);
	EXPECT_EQ(found.baseWhere, "zz/virusc.svg");
	if (peakKnown)
	{
		// The bound of 48 MiB leaves room for one buffer of the 32 MiB limit, but not for the 100
		// MiB file.
		EXPECT_LT(orvik::test::statusKiB("VmHWM:") - start, 48 * 1024);
	}
}

TEST_F(ArtworkFind, AZipEntryDeclaringHugeSizesStaysSmallInMemory)
{
	// 3.75 GiB declared; the data inflates to 64 MiB of zeros.
	const std::vector<uint8_t> zeros(64 << 20, 0);
	// That is 4,026,531,840 bytes. It still fits the 32-bit size field of a plain zip entry, so no
	// zip64 record is needed.
	constexpr int64_t declared = 0xF0000000ll;
	{
		ZipImage zip({ { "maker.png", zeros, true, declared } });
		root.getChildFile("artwork").createDirectory();
		ASSERT_TRUE(zip.write(root.getChildFile("artwork/virusc.zip")));
		ZipImage base({ { "virusc.svg", zeros, true, declared } });
		ASSERT_TRUE(base.write(root.getChildFile("virusc.zip")));
	}
	// Memory use is the point of this test, so without a fresh peak it is skipped as a whole.
	if (!orvik::test::resetPeak())
		GTEST_SKIP() << "the peak resident set cannot be reset here";
	// The vector of zeros stays alive until the end of the test. Its 64 MiB are in this figure as
	// well as in the peak, and cancel out in the difference.
	const auto start = orvik::test::statusKiB("VmRSS:");
	const auto found = orvik::findArtwork(root, info);
	// Read straight after the find, before the checks can allocate anything of their own.
	const auto peak = orvik::test::statusKiB("VmHWM:");
	EXPECT_TRUE(found.places.empty());
	EXPECT_TRUE(found.baseData.isEmpty());
	ASSERT_GT(start, 0);
	// Inflating just one of the two entries in full would take 64 MiB and so reach this bound.
	EXPECT_LT(peak - start, 64 * 1024) << "peak " << peak << " KiB, start " << start << " KiB";
}

// A zip as large as the ROM scan's limit is not looked into, however valid:
// the zip reader, finding no directory at its end, would read all of it.
// The zips here are sparse, their entries in front of a hole.
TEST_F(ArtworkFind, AZipAsLargeAsTheRomScansLimitIsNotOpened)
{
	struct Case
	{
		const char* what;
		const char* path;
		const char* entry;
		int64_t size;
		bool found;
	};
	// The limit is exclusive: a zip of maxZipSize - 1 bytes is opened, one of maxZipSize is not.
	// The pairs differ by a single byte, so nothing else can explain the different results.
	const Case cases[] = {
		{ "a base drawing zip one byte under the limit", "virusc.zip", "virusc.svg", orvik::maxZipSize - 1, true },
		{ "a base drawing zip of the limit", "virusc.zip", "virusc.svg", orvik::maxZipSize, false },
		{ "a place zip one byte under the limit", "artwork/virusc.zip", "maker.svg", orvik::maxZipSize - 1, true },
		{ "a place zip of the limit", "artwork/virusc.zip", "maker.svg", orvik::maxZipSize, false },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		root.deleteRecursively();
		ASSERT_TRUE(root.createDirectory());
		const ZipImage zip({ entry(c.entry, svg("inside")) });
		root.getChildFile(c.path).getParentDirectory().createDirectory();
		// The second argument is the length of the hole. Taking the zip's own size from the wanted
		// size makes the file exactly c.size bytes long, which the next line confirms.
		ASSERT_TRUE(zip.write(root.getChildFile(c.path), static_cast<uint64_t>(c.size) - zip.size()));
		ASSERT_EQ(root.getChildFile(c.path).getSize(), c.size);
		const auto found = orvik::findArtwork(root, info);
		// A case holds either a base drawing or a place file, so one test for any result serves
		// both kinds.
		EXPECT_EQ(!found.baseData.isEmpty() || !found.places.empty(), c.found);
	}
}

TEST_F(ArtworkFind, FifosUnderArtworkNamesAreNeverOpened)
{
	// One FIFO for each way in: the base drawing, the artwork folder, the artwork zip, a loose
	// place file and the drawing's zip.
	const char* fifos[] = { "virusc.svg", "artwork/virusc/maker.svg", "artwork/virusc.zip", "sub/pelago-vx-name.svg", "virusc.zip" };
	root.getChildFile("artwork/virusc").createDirectory();
	root.getChildFile("sub").createDirectory();
	for (const char* f : fifos)
		ASSERT_EQ(::mkfifo(root.getChildFile(f).getFullPathName().toRawUTF8(), 0600), 0) << f;
	// Regular files the finder should reach past the FIFOs. Unlike an empty SVG, a FIFO named
	// maker.svg does not end its source: the PNG beside it is still taken.
	write({ { "artwork/virusc/maker.png", "png" }, { "sub/pelago-vx-name.png", "name" }, { "deep/virusc.svg", svg("d") } });

	// Opening a FIFO for reading blocks until a writer comes, so the find runs on its own thread
	// and the test can give up after a time.
	auto find = std::async(std::launch::async, [&] { return orvik::findArtwork(root, info); });
	// On a timeout the FIFOs are opened for writing, which wakes a blocked reader. This has to
	// happen before leaving: the future from std::async waits for its thread when destroyed and
	// would hang the test. An open without a reader fails at once because of O_NONBLOCK.
	if (find.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
	{
		// Release a find stuck in open() of a FIFO so that the test ends.
		for (const char* f : fifos)
			::close(::open(root.getChildFile(f).getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
		FAIL() << "the finder opened a FIFO";
	}
	const auto found = find.get();
	EXPECT_EQ(found.baseWhere, "deep/virusc.svg");
	const auto places = placesOf(found);
	ASSERT_EQ(places.size(), 2u);
	EXPECT_EQ(places.at("maker").first, "artwork/virusc/maker.png");
	EXPECT_EQ(places.at("name").first, "sub/pelago-vx-name.png");
}

TEST_F(ArtworkFind, StatusLines)
{
	struct Case
	{
		const char* name;
		std::vector<Loose> files;
		std::vector<Zip> zips;
		const char* status;
	};
	// The base drawing is named only when some place is still without a file, as in "2 of 3 ...
	// the others from virusc.svg"; with 3 of 3 it is left out. Sources appear once, in the order
	// of the places. An inner zip folder is dropped, so inner/name.png counts as
	// artwork/virusc.zip, and a loose file is named by its folder, or by "your ROM folder" at the
	// top.
	const Case cases[] = {
		{ "nothing", {}, {},
		  "No artwork: the panel's brand marks come from your own files, named like pelago-vx-maker.svg, in your ROM folder (ROMs on the bar lists them)." },
		{ "two from the folder, the base loose",
		  { { "artwork/virusc/maker.svg", "m" }, { "artwork/virusc/name.png", "n" }, { "virusc.svg", svg("b") } }, {},
		  "Artwork: 2 of 3 places from artwork/virusc/, the others from virusc.svg." },
		{ "one from the zip", {}, { { "artwork/virusc.zip", { entry("maker.png", "m") } } }, "Artwork: 1 of 3 places from artwork/virusc.zip." },
		{ "one loose in the ROM folder itself", { { "pelago-vx-maker.png", "m" } }, {}, "Artwork: 1 of 3 places from your ROM folder." },
		{ "three sources, each named once in order of the places",
		  { { "artwork/virusc/maker.svg", "m" }, { "s/t/pelago-vx-tagline.png", "t" } }, { { "artwork/virusc.zip", { entry("inner/name.png", "n") } } },
		  "Artwork: 3 of 3 places from artwork/virusc/ and artwork/virusc.zip and s/t/." },
		{ "all three, the base not mentioned",
		  { { "artwork/virusc/maker.svg", "m" }, { "artwork/virusc/name.svg", "n" }, { "artwork/virusc/tagline.svg", "t" }, { "virusc.svg", svg("b") } }, {},
		  "Artwork: 3 of 3 places from artwork/virusc/." },
		{ "only the base", { { "panels/virusc.svg", svg("b") } }, {}, "Artwork: panels/virusc.svg." },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		root.deleteRecursively();
		ASSERT_TRUE(root.createDirectory());
		write(c.files, c.zips);
		EXPECT_EQ(orvik::artworkStatus(info, orvik::findArtwork(root, info)), c.status);
	}
}

TEST(ArtworkStatus, MachinesWithoutPlacesOrArtwork)
{
	// This description has no places, so the line speaks of the one drawing and does not count
	// places.
	auto plain = orvik::test::templateArtwork();
	orvik::ArtworkFiles none;
	EXPECT_EQ(orvik::artworkStatus(plain, none), "No artwork pack: the panel's brand marks come from plain.svg in your ROM folder.");
	orvik::ArtworkFiles base;
	base.baseData.append("x", 1);
	base.baseWhere = "sub/plain.svg";
	EXPECT_EQ(orvik::artworkStatus(plain, base), "Artwork: sub/plain.svg.");
	// Without a drawing's name there is nothing to report, even if a base drawing is passed in.
	plain.file = {};
	EXPECT_EQ(orvik::artworkStatus(plain, base), "");
}

TEST_F(ArtworkFind, Fingerprints)
{
	const auto empty = orvik::artworkFingerprint(orvik::findArtwork(root, info));
	// The first line is the base drawing's path, a space and the SHA-1 of its bytes. With no
	// drawing the path is empty and the hash is that of empty input, which explains the leading
	// space.
	EXPECT_EQ(empty, " da39a3ee5e6b4b0d3255bfef95601890afd80709");
	EXPECT_EQ(orvik::artworkFingerprint(orvik::findArtwork(root, info)), empty) << "a second look gives the same text";
	EXPECT_EQ(orvik::artworkFingerprint(orvik::findArtwork(root.getChildFile("missing"), info)), empty);

	write({ { "artwork/virusc/maker.png", "abc" } });
	const auto one = orvik::artworkFingerprint(orvik::findArtwork(root, info));
	// A place adds a line of its own with its path and hash; the hash here is the SHA-1 of "abc".
	EXPECT_EQ(one, " da39a3ee5e6b4b0d3255bfef95601890afd80709\nartwork/virusc/maker.png a9993e364706816aba3e25717850c26c9cd0d89d");

	// Rewritten with the same bytes: no change. Other bytes or another place: a change.
	write({ { "artwork/virusc/maker.png", "abc" } });
	EXPECT_EQ(orvik::artworkFingerprint(orvik::findArtwork(root, info)), one);
	// Only the case of the name changes. The bytes hash the same, so the difference must come from
	// the path in the text.
	root.getChildFile("artwork/virusc/maker.png").moveFileTo(root.getChildFile("artwork/virusc/MAKER.png"));
	EXPECT_NE(orvik::artworkFingerprint(orvik::findArtwork(root, info)), one);

	write({ { "virusc.svg", svg("b") } });
	const auto withBase = orvik::artworkFingerprint(orvik::findArtwork(root, info));
	// The PNG from the steps above is still there, so a line break and its line follow the base
	// drawing's.
	EXPECT_TRUE(withBase.startsWith("virusc.svg " + orvik::sha1Hex(svg("b").data(), svg("b").size()) + "\n")) << withBase;
}

TEST_F(ArtworkFind, AddArtworkFillsTheKeys)
{
	write({ { "virusc.svg", svg("b") }, { "artwork/virusc/maker.png", "m" }, { "artwork/virusc/tagline.svg", "t" } });
	const auto found = orvik::findArtwork(root, info);
	orvik::RomSet set;
	// An older entry under the same key shows that new bytes replace it and that its source path
	// is cleared, so the set does not go on naming a file the bytes no longer come from.
	set.files["artwork/maker"] = juce::MemoryBlock("old", 3);
	set.sources["artwork/maker"] = "/old/source";
	set.files["rom.bin"] = juce::MemoryBlock("rom", 3);
	set.sources["rom.bin"] = "/roms/rom.bin";
	orvik::addArtwork(set, info, found);

	// Four keys: the drawing under its own file name, the two places found, and the ROM. A place
	// without a file gets no key at all.
	EXPECT_EQ(set.files.size(), 4u);
	EXPECT_EQ(set.files.at("virusc.svg").toString().toStdString(), svg("b"));
	EXPECT_EQ(set.files.at("artwork/maker").toString(), "m");
	EXPECT_EQ(set.files.at("artwork/tagline").toString(), "t");
	EXPECT_EQ(set.files.count("artwork/name"), 0u);
	EXPECT_EQ(set.sources.at("virusc.svg"), "");
	EXPECT_EQ(set.sources.at("artwork/maker"), "");
	EXPECT_EQ(set.sources.at("rom.bin"), "/roms/rom.bin") << "other entries stay";
}

TEST_F(ArtworkFind, RemoveArtworkTemplateTable)
{
	const auto plain = orvik::test::templateArtwork();
	const juce::String untouched = "Put your own panel drawing here as plain.svg.\nName its parts by id.\n";
	// Pins the generated text to the literal, so the cases below compare against known bytes.
	ASSERT_EQ(orvik::artworkTemplate(plain), untouched);

	struct Case
	{
		const char* name;
		juce::String content;
		bool withTemplate;
		bool deleted;
	};
	// The note is deleted only if it matches the template byte for byte. One added line or changed
	// line endings are enough to keep it, since the file may then hold the user's work.
	const Case cases[] = {
		{ "untouched", untouched, true, true },
		{ "edited", untouched + "my note\n", true, false },
		{ "line endings made \\r\\n by an editor", untouched.replace("\n", "\r\n"), true, false },
		{ "no template text: nothing", untouched, false, false },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const auto note = root.getChildFile("plain.svg");
		// Overwrites whatever the previous case left, so the root needs no clearing between cases.
		orvik::test::putText(note, c.content);
		auto machine = plain;
		if (!c.withTemplate)
			machine.templateText = nullptr;
		orvik::removeArtworkTemplate(root, machine);
		EXPECT_EQ(!note.exists(), c.deleted);
	}

	// A folder of that name is left alone, and so is a note below the folder.
	root.getChildFile("plain.svg").deleteRecursively();
	// Clears away the note the last case kept, then puts a folder in its place; the clean-up must
	// not take the name alone as proof of its own file.
	ASSERT_TRUE(root.getChildFile("plain.svg").createDirectory());
	orvik::removeArtworkTemplate(root, plain);
	EXPECT_TRUE(root.getChildFile("plain.svg").isDirectory());
	root.getChildFile("plain.svg").deleteRecursively();
	orvik::test::putText(root.getChildFile("sub/plain.svg"), untouched);
	orvik::removeArtworkTemplate(root, plain);
	EXPECT_TRUE(root.getChildFile("sub/plain.svg").existsAsFile());
}

TEST_F(ArtworkFind, RemoveArtworkTemplateLeavesAFifo)
{
	const auto note = root.getChildFile("plain.svg");
	ASSERT_EQ(::mkfifo(note.getFullPathName().toRawUTF8(), 0600), 0);
	// Comparing the content means opening the file, which would block on a FIFO, so the clean-up
	// runs on a second thread under a time limit. If it gets stuck, opening the other end for
	// writing releases it before the future's destructor waits for the thread.
	auto removal = std::async(std::launch::async, [&] { orvik::removeArtworkTemplate(root, orvik::test::templateArtwork()); });
	if (removal.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
	{
		::close(::open(note.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
		FAIL() << "the clean-up opened a FIFO";
	}
	EXPECT_TRUE(note.exists());
}
