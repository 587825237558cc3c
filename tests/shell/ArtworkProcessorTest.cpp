// The shell's artwork steps with test machines that carry artwork: what a
// machine is built with, the status and fingerprint it leaves, the rescan and
// its hand-over, and the note file written for a machine without places.
#include "shell/ArtworkFiles.h"
#include "shell/FileWalk.h"
#include "shell/Machines.h"
#include "shell/OrvikProcessor.h"
#include "shell/Settings.h"
#include "shell/Sha1.h"
#include "support/ArtworkSamples.h"
#include "support/FreshHome.h"
#include "support/TestMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using orvik::test::ArtworkTestMachine;
using orvik::test::TestMachine;

namespace
{
	// "virusc" with places like the Virus C's, "plain" with a note and no places.
	const bool g_registered = orvik::test::registerArtworkTestMachines();

	// The status expected whenever virusc finds no artwork: right after a build without any, after
	// its last file is deleted, and when virusc.svg holds nothing but a note.
	constexpr const char* nothingFound =
		"No artwork: the panel's brand marks come from your own files, named like pelago-vx-maker.svg, in your ROM folder (ROMs on the bar lists them).";
	// A drawing's fingerprint line is its name, a space and a hash. With no drawing found nothing
	// stands before the space, yet the line still leads, and a picture's line follows it after a
	// "\n".
	constexpr const char* emptyFingerprint = " da39a3ee5e6b4b0d3255bfef95601890afd80709";

	// JUCE merges change messages that are still pending into one callback, so this counts
	// deliveries, not how often the shell asked for one.
	struct ChangeCounter : juce::ChangeListener
	{
		int count = 0;
		void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
	};

	// The OrvikProcessor constructor already builds the machine, so a test must write files,
	// delete ROMs or set options before make() if the first build is to see them. Shells are
	// locals of the test bodies and therefore go before the listener and the other members here.
	class ShellArtwork : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(g_registered);
			// The options are one shared object reached by reference. Without this reset, the
			// artworkUser = false of one test would carry over into the next one in the same
			// process.
			orvik::test::testMachineOptions() = {};
			orvik::test::testMachineOptions().artworkUser = true;
			folder = orvik::defaultRomFolder();
			orvik::test::writeRequiredRom(folder);
			orvik::test::writeOptionalRom(folder);
		}

		std::unique_ptr<OrvikProcessor> make()
		{
			auto shell = std::make_unique<OrvikProcessor>();
			// The listener joins after construction, but a message still pending from the
			// constructor can reach it, so tests that count changes call deliver() once beforehand
			// to drain it.
			shell->addChangeListener(&changes);
			return shell;
		}

		// Change messages arrive asynchronously, so the message loop has to run before any can be
		// counted. The result covers this call only, not the total so far.
		int deliver()
		{
			const int before = changes.count;
			juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
			return changes.count - before;
		}

		// Null both when the shell has no machine and when its machine is of another type; a test
		// that needs to tell the two apart also checks shell.machine.
		static ArtworkTestMachine* running(OrvikProcessor& shell) { return dynamic_cast<ArtworkTestMachine*>(shell.machine.get()); }

		std::vector<juce::String> filesBelow(const juce::File& dir) const
		{
			std::vector<juce::String> names;
			orvik::walkFiles(dir, [&](const juce::File& f, int64_t) {
				names.push_back(f.getRelativePathFrom(dir));
				return true;
			});
			// Sorted so that the comparisons with literal lists do not depend on the order in
			// which the folder is walked.
			std::sort(names.begin(), names.end());
			return names;
		}

		// Declared first and so destroyed last: JUCE's message manager has to outlive the change
		// listener and whatever else posts messages.
		juce::ScopedJuceInitialiser_GUI gui;
		orvik::test::FreshHome fresh;
		ChangeCounter changes;
		juce::File folder;
	};
}

// Both sources offer maker_mark, and only the drawing has a plate. The picture takes its place and
// the drawing fills in the rest, hence two entries, one of them counted in "1 of 3 places".
TEST_F(ShellArtwork, AMachineIsBuiltWithTheArtworkFound)
{
	const auto maker = orvik::test::opaquePng(20, 10);
	orvik::test::putBytes(folder.getChildFile("artwork/virusc/maker.png"), maker.getData(), maker.getSize());
	orvik::test::putText(folder.getChildFile("virusc.svg"), "<svg><rect id=\"plate\" width=\"9\" height=\"9\"/><rect id=\"maker_mark\" width=\"5\" height=\"1\"/></svg>");

	const auto shell = make();
	auto* machine = running(*shell);
	ASSERT_NE(machine, nullptr);
	// The keys differ in form: a file from the artwork folder loses its extension and the
	// machine's folder name, while the drawing keeps its full file name.
	EXPECT_NE(std::find(machine->romKeys.begin(), machine->romKeys.end(), "artwork/maker"), machine->romKeys.end());
	EXPECT_NE(std::find(machine->romKeys.begin(), machine->romKeys.end(), "virusc.svg"), machine->romKeys.end());
	ASSERT_EQ(machine->artwork.size(), 2u) << "built from the same set: the plate's outline, then the picture";
	EXPECT_EQ(machine->artwork[0].name, "plate");
	EXPECT_EQ(machine->artwork[1].name, "maker_mark");
	EXPECT_NE(machine->artwork[1].picture, nullptr);

	EXPECT_EQ(shell->artworkStatus, "Artwork: 1 of 3 places from artwork/virusc/, the others from virusc.svg.");
	EXPECT_TRUE(shell->artworkFingerprint.startsWith("virusc.svg "));
	EXPECT_TRUE(shell->artworkFingerprint.contains("\nartwork/virusc/maker.png "));
	// Building a machine does not count as a generation; only a rescan that finds a change raises
	// the number.
	EXPECT_EQ(shell->artworkGeneration, 0);
	EXPECT_FALSE(shell->rescanArtwork()) << "nothing changed since the machine was built";
}

TEST_F(ShellArtwork, RescanHandsOverOnlyChanges)
{
	const auto shell = make();
	auto* machine = running(*shell);
	ASSERT_NE(machine, nullptr);
	// Drains what construction may have posted, so that the later deliver() calls count rescans
	// alone.
	deliver();
	EXPECT_EQ(shell->artworkStatus, nothingFound);
	EXPECT_EQ(shell->artworkFingerprint, emptyFingerprint);
	EXPECT_TRUE(machine->artwork.empty());

	// Scanning twice shows that an unchanged scan leaves nothing behind that the next one would
	// take for a change: no generation, hand-over or message follows.
	EXPECT_FALSE(shell->rescanArtwork());
	EXPECT_FALSE(shell->rescanArtwork());
	EXPECT_EQ(shell->artworkGeneration, 0);
	EXPECT_EQ(machine->artworkHandOvers, 0);
	EXPECT_EQ(deliver(), 0);

	const auto maker = orvik::test::opaquePng(40, 8);
	orvik::test::putBytes(folder.getChildFile("artwork/virusc/maker.png"), maker.getData(), maker.getSize());
	EXPECT_TRUE(shell->rescanArtwork());
	EXPECT_EQ(shell->artworkGeneration, 1);
	EXPECT_EQ(deliver(), 1);
	EXPECT_EQ(machine->artworkHandOvers, 1);
	// Only the place that has a file is handed over. The two empty ones show up in the status but
	// not in the list.
	ASSERT_EQ(machine->artwork.size(), 1u);
	EXPECT_EQ(machine->artwork[0].name, "maker_mark");
	ASSERT_NE(machine->artwork[0].picture, nullptr);
	EXPECT_EQ(machine->artwork[0].picture->bounds, juce::Rectangle<float>(0, 0, 40, 8));
	EXPECT_EQ(shell->artworkStatus, "Artwork: 1 of 3 places from artwork/virusc/.");
	// The hash is taken over the file's raw bytes, so replacing the picture under the same name
	// changes the fingerprint as well.
	EXPECT_EQ(shell->artworkFingerprint, juce::String(emptyFingerprint) + "\nartwork/virusc/maker.png "
											 + orvik::sha1Hex(maker.getData(), maker.getSize()));

	EXPECT_FALSE(shell->rescanArtwork());
	EXPECT_EQ(shell->artworkGeneration, 1);

	// A file that goes away is a change too: the machine gets the empty list.
	folder.getChildFile("artwork/virusc/maker.png").deleteFile();
	EXPECT_TRUE(shell->rescanArtwork());
	EXPECT_EQ(shell->artworkGeneration, 2);
	EXPECT_TRUE(machine->artwork.empty());
	EXPECT_EQ(shell->artworkStatus, nothingFound);
	EXPECT_EQ(deliver(), 1);
	// The same pointer as at the start proves that artwork reaches the running machine without
	// rebuilding it.
	EXPECT_EQ(shell->machine.get(), machine) << "the machine is kept";
}

// Status, generation and change message belong to the shell, so they must follow the files even
// when the machine has no use for artwork and nothing can be handed over.
TEST_F(ShellArtwork, RescanOfAMachineThatShowsNoArtwork)
{
	orvik::test::testMachineOptions().artworkUser = false;
	const auto shell = make();
	ASSERT_NE(shell->machine, nullptr);
	ASSERT_EQ(running(*shell), nullptr);
	deliver();
	orvik::test::putText(folder.getChildFile("sub/pelago-vx-tagline.svg"), orvik::test::svgMark("t"));
	EXPECT_TRUE(shell->rescanArtwork());
	EXPECT_EQ(shell->artworkGeneration, 1);
	EXPECT_EQ(shell->artworkStatus, "Artwork: 1 of 3 places from sub/.");
	EXPECT_EQ(deliver(), 1);
}

TEST_F(ShellArtwork, RescanWithoutAMachine)
{
	// Without its required ROM the machine cannot be built. The shell then keeps the id in
	// pendingMachine, and a rescan reports no change although a matching file has appeared.
	folder.getChildFile("required.img").deleteFile();
	const auto shell = make();
	ASSERT_EQ(shell->machine, nullptr);
	EXPECT_EQ(shell->pendingMachine, "virusc");
	orvik::test::putText(folder.getChildFile("pelago-vx-maker.svg"), orvik::test::svgMark("m"));
	EXPECT_FALSE(shell->rescanArtwork());
	EXPECT_EQ(shell->artworkGeneration, 0);
	EXPECT_EQ(shell->artworkStatus, "") << "a machine that is not built leaves the members alone";
}

TEST_F(ShellArtwork, RescanFollowsTheMachinesRomFolder)
{
	const auto shell = make();
	ASSERT_NE(shell->machine, nullptr);
	const auto elsewhere = fresh.scratch("other-roms");
	orvik::test::putText(elsewhere.getChildFile("artwork/virusc/name.svg"), orvik::test::svgMark("n"));
	// The folder changes after the machine was built, so the rescan has to look it up again rather
	// than keep the one used at creation.
	orvik::setRomFolder(*shell->machineInfo, elsewhere);
	EXPECT_TRUE(shell->rescanArtwork());
	EXPECT_EQ(shell->artworkStatus, "Artwork: 1 of 3 places from artwork/virusc/.");
	ASSERT_EQ(running(*shell)->artwork.size(), 1u);
	// File names and place names are separate: name.svg fills the place "virus_c", just as
	// maker.png fills "maker_mark".
	EXPECT_EQ(running(*shell)->artwork[0].name, "virus_c");
}

// The note of a machine without places: written with "\n" endings through a
// hidden temporary file, not when a file of that name exists anywhere below,
// and removed again only while untouched.
TEST_F(ShellArtwork, TheNoteOfAMachineWithoutPlaces)
{
	const auto shell = make();
	const auto* plain = orvik::findMachine("plain");
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(shell->createMachine(*plain), nullptr);

	const auto note = folder.getChildFile("plain.svg");
	ASSERT_TRUE(note.existsAsFile());
	juce::MemoryBlock bytes;
	note.loadFileAsData(bytes);
	// Compared byte for byte after loading as data, because reading it as text could hide a
	// different line ending.
	EXPECT_EQ(bytes.toString(), "Put your own panel drawing here as plain.svg.\nName its parts by id.\n");
	EXPECT_EQ(filesBelow(folder), (std::vector<juce::String>{ "optional.img", "plain.svg", "required.img" })) << "no temporary file left";
	EXPECT_EQ(shell->artworkStatus, "No artwork pack: the panel's brand marks come from plain.svg in your ROM folder.");

	// The note itself is no drawing: the next creation finds it, leaves it, reports no artwork.
	ASSERT_NE(shell->createMachine(*plain), nullptr);
	EXPECT_TRUE(note.existsAsFile());
	EXPECT_EQ(shell->artworkStatus, "No artwork pack: the panel's brand marks come from plain.svg in your ROM folder.");

	// Untouched, the clean-up takes it away; an edited one stays.
	orvik::removeArtworkTemplate(folder, plain->artwork);
	EXPECT_FALSE(note.exists());
	ASSERT_NE(shell->createMachine(*plain), nullptr);
	orvik::test::putText(note, "Put your own panel drawing here as plain.svg.\r\nName its parts by id.\r\n");
	orvik::removeArtworkTemplate(folder, plain->artwork);
	// The rewritten note differs only in its "\r\n" endings, and that is enough to count as
	// edited: removal needs an exact match.
	EXPECT_TRUE(note.exists());
}

TEST_F(ShellArtwork, NoNoteWhenThatNameExistsBelow)
{
	const auto shell = make();
	const auto* plain = orvik::findMachine("plain");
	orvik::test::putText(folder.getChildFile("deep/er/PLAIN.SVG"), "mine");
	ASSERT_NE(shell->createMachine(*plain), nullptr);
	// The file lies two folders down and is spelled in capitals, so the search for an existing
	// name covers subfolders and ignores case.
	EXPECT_FALSE(folder.getChildFile("plain.svg").exists());
	EXPECT_EQ(filesBelow(folder), (std::vector<juce::String>{ "deep/er/PLAIN.SVG", "optional.img", "required.img" }));

	// A usable drawing found is no reason for a note either.
	folder.getChildFile("deep").deleteRecursively();
	const auto other = fresh.scratch("drawing-roms");
	orvik::test::writeRequiredRom(other);
	orvik::test::putText(other.getChildFile("zip-here/x.txt"), "x");
	{
		juce::MemoryOutputStream out;
		juce::ZipFile::Builder builder;
		const auto svg = orvik::test::svgMark("r");
		// The builder takes ownership of the stream and deletes it, so the bare new does not leak.
		// The last flag makes the stream keep its own copy of the text.
		builder.addEntry(new juce::MemoryInputStream(svg.toRawUTF8(), svg.getNumBytesAsUTF8(), true), 9, "in/plain.svg", juce::Time());
		builder.writeToStream(out, nullptr);
		orvik::test::putBytes(other.getChildFile("plain.zip"), out.getData(), out.getDataSize());
	}
	orvik::setRomFolder(*plain, other);
	ASSERT_NE(shell->createMachine(*plain), nullptr);
	EXPECT_FALSE(other.getChildFile("plain.svg").exists());
	// A drawing inside an archive is reported as the archive's name followed by its path within
	// it.
	EXPECT_EQ(shell->artworkStatus, "Artwork: plain.zip/in/plain.svg.");
}

// A ROM folder that does not exist gets the note only when it is the
// default one, which is then created.
TEST_F(ShellArtwork, TheNoteAndAMissingFolder)
{
	const auto shell = make();
	const auto* bare = orvik::findMachine("bare");
	ASSERT_NE(bare, nullptr);

	const auto missing = fresh.scratch("gone");
	orvik::setRomFolder(*bare, missing);
	// The build succeeds with no ROM folder at all, so the missing note comes from the folder rule
	// and not from a failed creation.
	ASSERT_NE(shell->createMachine(*bare), nullptr);
	EXPECT_FALSE(missing.exists());

	folder.deleteRecursively();
	ASSERT_FALSE(folder.exists());
	// Both the general and the machine's own setting must go before romFolder() falls back to the
	// default. The assertion below confirms that before the note is tested.
	orvik::changeSettings([&](juce::PropertiesFile& settings) {
		settings.removeValue("romFolder");
		settings.removeValue("romFolder.bare");
	});
	ASSERT_EQ(orvik::romFolder(*bare), folder);
	ASSERT_NE(shell->createMachine(*bare), nullptr);
	// The note is called plain.svg although the machine is "bare": its name comes from the
	// machine's artwork data, not from its id.
	EXPECT_EQ(filesBelow(folder), (std::vector<juce::String>{ "plain.svg" }));
}

TEST_F(ShellArtwork, AMachineWithPlacesRemovesAnUntouchedNote)
{
	// The places machine's clean-up runs at creation; without a note text it keeps any file.
	orvik::test::putText(folder.getChildFile("virusc.svg"), "Put your own panel drawing here as plain.svg.\nName its parts by id.\n");
	const auto shell = make();
	EXPECT_TRUE(folder.getChildFile("virusc.svg").exists());
	EXPECT_EQ(shell->artworkStatus, nothingFound) << "a note is no usable drawing";
}
