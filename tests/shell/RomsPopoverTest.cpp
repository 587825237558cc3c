// The ROMs popover over a machine with the default machine's own ROM and
// artwork records: its rows, the height cap of its scroller, Rescan, an
// unusable place file, and Rescan after an optional ROM appeared.
#include "support/PopoverFixture.h"

#include "shell/editor/RomsPopover.h"

namespace
{
	// The initialiser runs before main, so the environment is registered before RUN_ALL_TESTS
	// starts. GoogleTest owns the object from then on and deletes it; the pointer is kept only to
	// give the call a place at namespace scope.
	[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new orvik::test::PopoverEnvironment);

	using orvik::RomsPopover;
	using namespace orvik::test;

	// Spelled as UTF-8 bytes, with a space on each side. The space after the last hex escape also
	// ends it; a hex digit there would be read as part of the escape.
	const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
	const juce::String tick = juce::String::fromUTF8("\xe2\x9c\x93 ");

	class RomsPopoverTest : public PopoverTest
	{
	protected:
		// The shell running "retro", whose firmware is any 524,288-byte file.
		std::unique_ptr<OrvikProcessor> retroShell()
		{
			// The file name differs from the one in the machine's record (virus_c_660x368.bin), so
			// the ROM has to be recognised without its name. It is written before selectMachine so
			// that the folder already holds it.
			writeImage(roms().getChildFile("fw.bin"), mainRomSize);
			auto shell = std::make_unique<OrvikProcessor>();
			shell->selectMachine("retro");
			// EXPECT, not ASSERT: a fatal assertion returns without a value, which doesn't compile
			// in a function that returns one.
			EXPECT_EQ(shell->machineInfo->id, "retro");
			return shell;
		}
		// Messages passed to the popover's callback, in order of arrival.
		juce::StringArray statuses;
	};
}

TEST_F(RomsPopoverTest, RowsOfTheDefaultMachinesRecords)
{
	auto shell = retroShell();
	RomsPopover popover(*shell, nullptr);
	EXPECT_EQ(popover.getWidth(), 632);
	// Fatal, because the lines below index into the vector.
	ASSERT_EQ(popover.romRows.size(), 1u);
	EXPECT_EQ(popover.romRows[0].title, "virus_c_660x368.bin");
	// 524,288 bytes / 1024 = 512 KB.
	EXPECT_EQ(popover.romRows[0].detail, "Firmware ROM" + dot + "512 KB");
	EXPECT_EQ(popover.romRows[0].finding, tick + orvik::displayPath(roms().getChildFile("fw.bin")));
	EXPECT_EQ(popover.romRows[0].colour, juce::Colour(0xff9ece6a));
	// No artwork file exists at this point either, so missing artwork alone doesn't count as a
	// missing ROM.
	EXPECT_FALSE(popover.romMissing);

	const juce::String times = juce::String::fromUTF8(" \xc3\x97 ");
	const juce::String details[] = {
		"Maker logo" + dot + "51.0" + times + "9.4 mm" + dot + "530" + times + "98 px",
		"Virus C" + dot + "73.4" + times + "8.0 mm" + dot + "763" + times + "83 px",
		"Advanced Simulated Analog Synthesizer" + dot + "76.0" + times + "3.6 mm" + dot + "790" + times + "38 px",
	};
	// Runs parallel to details: entry i of both arrays describes row i, so the order of the rows
	// is tested too.
	const char* titles[] = { "pelago-vx-maker.svg or .png", "pelago-vx-name.svg or .png", "pelago-vx-tagline.svg or .png" };
	ASSERT_EQ(popover.artworkRows.size(), 3u);
	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(popover.artworkRows[i].title, titles[i]);
		EXPECT_EQ(popover.artworkRows[i].detail, details[i]);
		EXPECT_EQ(popover.artworkRows[i].finding, "none" + dot + "goes in " + orvik::displayPath(roms()));
		EXPECT_EQ(popover.artworkRows[i].colour, juce::Colour(0xff737aa2));
	}
	const auto texts = drawnTexts(popover);
	EXPECT_EQ(texts[0], "ROMs");
	// Takes the text drawn right after the heading. Without the heading, indexOf gives -1 and this
	// picks the first text, "ROMs", which fails the check below.
	const auto artworkText = texts[texts.indexOf("ARTWORK") + 1];
	EXPECT_TRUE(artworkText.contains("anywhere in your ROM folder, named as below.")
		&& artworkText.endsWith("The pixel sizes keep a PNG sharp in the largest window."))
		<< artworkText;
	EXPECT_TRUE(popover.showArtworkButton.isVisible());
	// 632 wide less a 16-pixel margin. The other buttons are placed leftwards from here with gaps
	// of 8: Rescan, then Change, then Show.
	EXPECT_EQ(popover.rescanButton.getRight(), 616);
	EXPECT_EQ(popover.changeButton.getRight(), popover.rescanButton.getX() - 8);
	EXPECT_EQ(popover.showButton.getRight(), popover.changeButton.getX() - 8);
	EXPECT_EQ(popover.rescanButton.getY(), popover.folderHeaderY);

	// The ROM leaves the folder: its digests and where to put it.
	roms().getChildFile("fw.bin").deleteFile();
	// The rows are a snapshot: the deletion reaches them through this call.
	popover.refresh();
	EXPECT_TRUE(popover.romMissing);
	EXPECT_EQ(popover.romRows[0].finding, "not found" + dot + "CRC " + dot + "SHA1 ");
	EXPECT_TRUE(drawnTexts(popover).contains(
		"Put it in your ROM folder, loose or in a zip (ROM sets with other files in them work as they are). Any file name will do."));
}

TEST_F(RomsPopoverTest, HeightCapOfTheScroller)
{
	// The cap is the first value less the second less 60, but at least 160: 480 - 32 - 60 = 388,
	// while 240 gives 148 and is raised to 160. 252 lands exactly on 160, and 253 is the first to
	// exceed it.
	EXPECT_EQ(RomsPopover::maxHeightFor(480, 32), 388);
	EXPECT_EQ(RomsPopover::maxHeightFor(240, 32), 160);
	EXPECT_EQ(RomsPopover::maxHeightFor(252, 32), 160);
	EXPECT_EQ(RomsPopover::maxHeightFor(253, 32), 161);

	auto content = std::make_unique<juce::Component>();
	content->setSize(632, 1000);
	// The scroller takes ownership below; this pointer stays usable for as long as the scroller
	// lives.
	auto* inner = content.get();
	orvik::Scroller scroller(std::move(content), 388);
	EXPECT_EQ(scroller.getWidth(), 640) << "with an 8-pixel scroll bar";
	EXPECT_EQ(scroller.getHeight(), 388);
	// Only the content is resized, so the scroller must follow by itself. At 300 it fits under the
	// cap of 388, and the bar's 8 pixels go away again.
	inner->setSize(632, 300);
	EXPECT_EQ(scroller.getWidth(), 632);
	EXPECT_EQ(scroller.getHeight(), 300);
}

TEST_F(RomsPopoverTest, RescanTwiceAndAnUnusablePlaceFile)
{
	auto shell = retroShell();
	RomsPopover popover(*shell, nullptr);
	for (int i = 0; i < 2; ++i)
	{
		// triggerClick only posts the click; pump lets the message loop deliver it before the
		// checks.
		popover.rescanButton.triggerClick();
		pump();
		EXPECT_FALSE(popover.statusIsError);
		EXPECT_EQ(popover.status, tick + "Read again: nothing has changed.");
		EXPECT_EQ(drawnTexts(popover).strings.getLast(), tick + "Read again: nothing has changed.");
	}

	const auto bad = roms().getChildFile("pelago-vx-maker.png");
	// The name matches an artwork record but the contents don't decode, so the row names the file
	// and gives the reason instead of "none".
	bad.replaceWithText("not a picture at all");
	popover.refresh();
	EXPECT_EQ(popover.artworkRows[0].finding, orvik::displayPath(bad)
			+ ": not an SVG or PNG Orvik can read (or it draws nothing, or it's over 8192 pixels a side)");
	EXPECT_EQ(popover.artworkRows[0].colour, juce::Colour(0xffe0af68));
}

TEST_F(RomsPopoverTest, RescanAfterAnOptionalRomAppeared)
{
	writePromptRoms();
	OrvikProcessor shell;
	ASSERT_EQ(shell.missingRoms.size(), 2u);
	// A reload that finds a ROM reports through this callback; one that finds nothing sets the
	// popover's own status, as the first reload below shows.
	RomsPopover popover(shell, [this](const juce::String& t) { statuses.add(t); });
	EXPECT_EQ(drawnTexts(popover)[0], "Test virusc is in a reduced mode");

	popover.reload();
	EXPECT_TRUE(popover.statusIsError);
	EXPECT_EQ(popover.status, "Not found yet: Opt.BIN, lite.rom isn't in that folder.");

	// Again under a name other than the record's Opt.BIN.
	writeImage(roms().getChildFile("o.bin"), optRomSize);
	popover.reload();
	EXPECT_EQ(statuses.joinIntoString("|"), "Option ROM found. Test virusc has reloaded; your settings are kept.");
	writeImage(roms().getChildFile("l.bin"), liteRomSize);
	// A new popover on the same shell, adding to the same list, so its message is expected at
	// index 1. If none came, StringArray would return an empty string there and the check would
	// fail without reading out of bounds.
	RomsPopover next(shell, [this](const juce::String& t) { statuses.add(t); });
	next.reload();
	EXPECT_EQ(statuses[1], "Wave ROM found. The full Test virusc is running; your settings are kept.");
}

TEST_F(RomsPopoverTest, ShowAndChange)
{
	FakeOpener opener(fresh.scratch("bin"));
	auto shell = retroShell();
	RomsPopover popover(*shell, nullptr);

	// A chosen folder: the setting moves, the rows follow.
	const auto chosen = fresh.scratch("mine");
	// One level down, so the search has to go into subfolders.
	writeImage(chosen.getChildFile("a/b.rom"), mainRomSize);
	// This folder was never created, so the choice must leave the stored setting as it was.
	popover.folderChosen(chosen.getChildFile("missing"));
	EXPECT_EQ(setting("romFolder.retro"), roms().getFullPathName()) << "not a folder: nothing";
	popover.folderChosen(chosen);
	EXPECT_EQ(setting("romFolder.retro"), chosen.getFullPathName());
	EXPECT_EQ(setting("romFolder"), chosen.getFullPathName());
	EXPECT_EQ(popover.romRows[0].finding, tick + orvik::displayPath(chosen.getChildFile("a/b.rom")));

	popover.showButton.triggerClick();
	pump();
	EXPECT_EQ(opener.waitForCall().joinIntoString("|"), chosen.getFullPathName() + "|--end--");

	// A chosen folder that has gone is not made again.
	opener.log().deleteFile();
	chosen.deleteRecursively();
	popover.showButton.triggerClick();
	popover.showArtworkButton.triggerClick();
	pump();
	// There is no event to wait for when nothing should happen; the pause gives an opener started
	// by mistake time to write its log.
	juce::Thread::sleep(200);
	EXPECT_FALSE(chosen.exists());
	EXPECT_FALSE(opener.log().exists());
}
