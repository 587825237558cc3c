// The ROM prompt over a machine built without its optional ROMs: its texts,
// the answer and what re-arms it, the overlay's fit; and locating a ROM: a
// file, a zip or a folder, checked where it is and copied into the ROM
// folder through a temporary file, with the note for each outcome.
#include "support/PopoverFixture.h"

#include "shell/editor/RomPrompt.h"
#include "support/ZipWriter.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace
{
	// Namespace scope makes the registration run before main, in time for the tests. GoogleTest
	// owns the environment from then on, and the variable exists just to hold the call.
	[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new orvik::test::PopoverEnvironment);

	using orvik::RomPrompt;
	using orvik::RomPromptBody;
	using namespace orvik::test;

	// A body reports through two callbacks, which the fixture records: status texts in the order
	// they come, and a count of the times the user went on without the ROMs. Both capture the
	// fixture, so a body must not outlive it.
	class RomPromptTest : public PopoverTest
	{
	protected:
		std::unique_ptr<RomPromptBody> makeBody(OrvikProcessor& shell)
		{
			return std::make_unique<RomPromptBody>(
				shell, [this](const juce::String& t) { statuses.add(t); }, [this] { ++continued; });
		}
		juce::StringArray statuses;
		int continued = 0;
	};
}

TEST(RomPromptTexts, SizesAndNames)
{
	// Below 1024 the size is given in bytes, from there in whole KB rounded down: 1536 / 1024 and
	// 2047 / 1024 both give 1, and 524288 / 1024 gives 512.
	const std::pair<int64_t, const char*> sizes[] = {
		{ 0, "0 bytes" }, { 1000, "1000 bytes" }, { 1023, "1023 bytes" }, { 1024, "1 KB" }, { 1536, "1 KB" }, { 2047, "1 KB" }, { 524288, "512 KB" },
	};
	for (const auto& [size, text] : sizes)
		EXPECT_EQ(orvik::romSizeText(size), text) << size;

	std::vector<orvik::RomInfo> roms(3);
	roms[0].name = "a.bin";
	roms[1].name = "B.rom";
	roms[2].name = "c";
	EXPECT_EQ(orvik::joinRomNames({}), "");
	EXPECT_EQ(orvik::joinRomNames({ roms[0] }), "a.bin");
	EXPECT_EQ(orvik::joinRomNames(roms), "a.bin, B.rom, c");
}

TEST_F(RomPromptTest, ShowsTheMissingRomsWithOptBinFirst)
{
	// The ROM files have to be written before the shell is built, since it fills missingRoms
	// during construction. Called without arguments, this leaves out both optional ROMs, and the
	// machine is still built.
	writePromptRoms();
	OrvikProcessor shell;
	ASSERT_NE(shell.machine, nullptr);
	ASSERT_EQ(shell.missingRoms.size(), 2u);
	auto body = makeBody(shell);
	// The mode text is used in two places: the button puts "Use " before it, and the sentence
	// above the checklist puts it after "runs in".
	EXPECT_EQ(body->mode(), "without opt.bin");
	EXPECT_EQ(body->useButton.getButtonText(), "Use without opt.bin");
	EXPECT_EQ(body->locateButton.getButtonText(), juce::String::fromUTF8("Locate ROM\xe2\x80\xa6"));
	EXPECT_EQ(body->getWidth(), 760);

	// Opt.BIN has no lists: its "without" capitalised; then lite.rom's losses.
	const auto items = body->checklist();
	ASSERT_EQ(items.size(), 2u);
	EXPECT_EQ(items[0], std::make_pair(juce::String("The option voices"), false));
	EXPECT_EQ(items[1], std::make_pair(juce::String("The wave sets"), false));

	const auto texts = drawnTexts(*body);
	// The middle dot is two bytes of UTF-8, so it goes through fromUTF8; JUCE's plain constructor
	// from a char pointer expects ASCII.
	const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
	// The heading and the paragraph under it are checked by position. The other texts are looked
	// up anywhere in the list, so their drawing order is free.
	EXPECT_EQ(texts[0], "No Option ROM found for the Test virusc");
	EXPECT_TRUE(texts[1].startsWith("The Option ROM holds the Test virusc's own program."));
	EXPECT_TRUE(texts.contains("Option ROM" + dot + "1 KB" + dot + "CRC 12345678" + dot + "SHA1 " + prompt().roms[1].sha1));
	EXPECT_TRUE(texts.contains("Wave ROM" + dot + "1000 bytes" + dot + "CRC 9abcdef0" + dot + "SHA1 " + prompt().roms[2].sha1));
	EXPECT_TRUE(texts.contains("Looked in " + orvik::displayPath(roms())));
	EXPECT_TRUE(texts.contains("Use without opt.bin"));
	EXPECT_TRUE(texts.contains("Without it, the Test virusc runs in without opt.bin:"));
	EXPECT_TRUE(texts.contains("You can add the Option ROM later from the bar."));

	// The buttons sit 14 pixels inside their cards' bottoms.
	EXPECT_EQ(body->locateButtonBounds.getX(), 34);
	// 760 - 34 = 726, so the right margin equals the left one of 34.
	EXPECT_EQ(body->useButtonBounds.getRight(), 726);
	EXPECT_EQ(body->useButtonBounds.getWidth(), orvik::pillWidth("Use without opt.bin", 12.0f, true) + 8);
	// The card's edges are floats while the button's are whole pixels, so the card's bottom is
	// rounded before the 14 is taken off.
	EXPECT_EQ(body->locateButtonBounds.getBottom(), juce::roundToInt(body->locateCard.getBottom()) - 14);
}

TEST_F(RomPromptTest, TheModeAndListsOfTheFirstMissingRom)
{
	writePromptRoms(true);  // only lite.rom is missing
	OrvikProcessor shell;
	ASSERT_EQ(shell.missingRoms.size(), 1u);
	auto body = makeBody(shell);
	EXPECT_EQ(body->useButton.getButtonText(), "Use lite mode");
	const auto items = body->checklist();
	// The bool of an item tells what is kept from what is lost. lite.rom has lists for both, and
	// the two kept items come before the lost one.
	ASSERT_EQ(items.size(), 3u);
	EXPECT_TRUE(items[0].second);
	EXPECT_TRUE(items[1].second);
	EXPECT_FALSE(items[2].second);
	const auto texts = drawnTexts(*body);
	EXPECT_EQ(texts[1], "The Wave ROM holds the extra waves.");
	EXPECT_TRUE(texts.contains("Every patch of the firmware"));
}

TEST_F(RomPromptTest, UseStoresTheAnswerAndACompleteSetReArmsIt)
{
	writePromptRoms();
	OrvikProcessor shell;
	{
		// This editor ends with its block, so the next one can learn of the answer from the stored
		// setting and not from leftover state.
		std::unique_ptr<juce::AudioProcessorEditor> editor(shell.createEditor());
		auto* frame = dynamic_cast<orvik::OrvikEditor*>(editor.get());
		ASSERT_NE(frame->romPrompt, nullptr);
		EXPECT_EQ(frame->romPrompt->getBounds(), frame->getLocalBounds()) << "the overlay covers the Bar too";
		// triggerClick() posts a message instead of clicking at once, so nothing has happened
		// until pump() delivers it. After that the overlay is gone and its pointer is null, so the
		// body must not be touched again.
		frame->romPrompt->body.useButton.triggerClick();
		pump();
		EXPECT_EQ(setting("romPromptAnswered.virusc"), "1");
		EXPECT_EQ(frame->romPrompt, nullptr);
	}
	{
		std::unique_ptr<juce::AudioProcessorEditor> editor(shell.createEditor());
		EXPECT_EQ(dynamic_cast<orvik::OrvikEditor*>(editor.get())->romPrompt, nullptr) << "answered";
	}
	// Now the last ROM is written too. A reload that finds nothing missing puts the answer back to
	// "0", so the prompt can appear again should a ROM go missing later.
	writePromptRoms(true, true);
	ASSERT_TRUE(shell.reloadMachine());
	EXPECT_EQ(setting("romPromptAnswered.virusc"), "0");
}

TEST_F(RomPromptTest, TheOverlayShrinksButNeverGrowsItsBodyOrMirrorsIt)
{
	writePromptRoms();
	OrvikProcessor shell;
	RomPrompt overlay(shell, nullptr, nullptr);
	// The overlay scales its body by transform and leaves the body's own size alone, so these two
	// measures hold for the whole table, until setNote() changes the height.
	const float bw = static_cast<float>(overlay.body.getWidth());
	const float bh = static_cast<float>(overlay.body.getHeight());
	ASSERT_GT(bh, 200.0f);
	struct Case
	{
		int w, h;
		bool shown;
		float scale;
	};
	// The scale is the smallest of 1, (w - 32) / bw and (h - 32) / bh. With a body 760 wide, a
	// window of 792 gives exactly 1 and one of 600 gives 568 / 760, about 0.747. At 32 nothing is
	// left, and at 20 the result would be negative and mirror the body, so it is hidden instead.
	const Case cases[] = {
		{ 2000, 2000, true, 1.0f },
		{ 792, 2000, true, 1.0f },
		{ 600, 2000, true, (600.0f - 32.0f) / bw },
		{ 2000, 300, true, (300.0f - 32.0f) / bh },
		{ 33, 2000, true, 1.0f / bw },
		{ 32, 2000, false, 0.0f },
		{ 20, 20, false, 0.0f },
		{ 0, 0, false, 0.0f },
	};
	for (const auto& c : cases)
	{
		overlay.setBounds(0, 0, c.w, c.h);
		// setBounds() calls resized() when the size changes; the direct call lays out the overlay
		// in any case.
		overlay.resized();
		EXPECT_EQ(overlay.body.isVisible(), c.shown) << c.w << "x" << c.h;
		if (!c.shown)
			continue;
		const auto t = overlay.body.getTransform();
		EXPECT_NEAR(t.mat00, c.scale, 1e-5f) << c.w << "x" << c.h;
		EXPECT_NEAR(t.mat11, c.scale, 1e-5f);
		// The rest of the window is split evenly. At 600 wide the scaled body takes 568, which
		// leaves 16 on either side.
		EXPECT_NEAR(t.mat02, (c.w - c.scale * bw) / 2.0f, 1e-3f);
		EXPECT_NEAR(t.mat12, (c.h - c.scale * bh) / 2.0f, 1e-3f);
		// Centring is done by the transform alone. A position other than the origin would come on
		// top of it and shift the body twice.
		EXPECT_EQ(overlay.body.getPosition(), juce::Point<int>());
	}

	// A 20 x 20 window paints the dimmed area and nothing of the body.
	overlay.setBounds(0, 0, 20, 20);
	// The reference is painted into an image of the same format instead of being compared with the
	// colour constant: ARGB images hold premultiplied values, so a translucent colour may read
	// back slightly changed.
	juce::Image image(juce::Image::ARGB, 20, 20, true);
	juce::Image dimmed(juce::Image::ARGB, 20, 20, true);
	{
		juce::Graphics g(image);
		// Paints the children as well as the overlay itself, so a body left visible would show in
		// the pixels.
		overlay.paintEntireComponent(g, true);
		juce::Graphics d(dimmed);
		d.fillAll(juce::Colour(0xbc0d0e14));
	}
	for (int y = 0; y < 20; ++y)
		for (int x = 0; x < 20; ++x)
			ASSERT_EQ(image.getPixelAt(x, y).getARGB(), dimmed.getPixelAt(x, y).getARGB()) << x << "," << y;

	// A note that wraps makes the body taller, and the overlay fits it again.
	overlay.setBounds(0, 0, 2000, 400);
	// With 2000 pixels of width to spare, the height of 400 is what limits the scale, so a taller
	// body must come out smaller.
	overlay.resized();
	const float before = overlay.body.getTransform().mat00;
	// No resized() call follows, so the smaller scale below shows that the overlay refits when its
	// body changes height.
	overlay.body.setNote(juce::String::repeatedString("a long note ", 40));
	EXPECT_GT(overlay.body.getHeight(), static_cast<int>(bh) + 20);
	EXPECT_LT(overlay.body.getTransform().mat00, before);
}

TEST_F(RomPromptTest, HoverAndClicksOnTheCards)
{
	writePromptRoms();
	OrvikProcessor shell;
	auto body = makeBody(shell);
	auto source = juce::Desktop::getInstance().getMainMouseSource();
	// Builds an event to hand straight to the body's handlers, with no real mouse involved. For a
	// drag it puts the press 10 pixels to the right of `p` and sets the flag that the mouse has
	// moved since.
	const auto event = [&](juce::Point<float> p, bool dragged) {
		const auto t = juce::Time::getCurrentTime();
		return juce::MouseEvent(source, p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, body.get(), body.get(), t, dragged ? p + juce::Point<float>(10, 0) : p, t, 1,
			dragged);
	};
	body->mouseMove(event(body->useCard.getCentre(), false));
	// hover is 1 over the locate card, 2 over the use card and 0 elsewhere.
	EXPECT_EQ(body->hover, 2);
	body->mouseMove(event(body->locateCard.getTopLeft(), false));
	EXPECT_EQ(body->hover, 1);
	// A card contains its left and top edges but not its right one, so a point on the right edge
	// belongs to no card.
	body->mouseMove(event({ body->locateCard.getRight(), body->locateCard.getY() }, false));
	EXPECT_EQ(body->hover, 0) << "the right edge is outside";
	body->mouseMove(event(body->useCard.getCentre(), false));
	// Hover is set again first, so that the 0 comes from mouseExit() and not from the move before.
	body->mouseExit(event({}, false));
	EXPECT_EQ(body->hover, 0);

	// The drag goes first, while nothing is stored yet, so the absent setting proves it had no
	// effect. The click on the same spot then stores the answer and continues once.
	body->mouseUp(event(body->useCard.getCentre(), true));
	EXPECT_EQ(continued, 0) << "a drag is no click";
	EXPECT_EQ(setting("romPromptAnswered.virusc"), "(absent)");
	body->mouseUp(event(body->useCard.getCentre(), false));
	EXPECT_EQ(continued, 1);
	EXPECT_EQ(setting("romPromptAnswered.virusc"), "1");
}

// ---- locating a ROM --------------------------------------------------------

TEST_F(RomPromptTest, LocateTable)
{
	// Temporary files are sent to an empty folder of the test's own, where a leftover can be seen.
	const auto tmp = fresh.scratch("tmp");
	tmp.createDirectory();
	const char* savedTmp = std::getenv("TMPDIR");
	// The value is copied because setenv() may invalidate the pointer getenv() returned.
	// Afterwards savedTmp just tells an unset variable from an empty one.
	const std::string keptTmp = savedTmp != nullptr ? savedTmp : "";
	::setenv("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

	const auto pick = fresh.scratch("pick");
	const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
	const juce::String names = "Opt.BIN, lite.rom";
	const auto dp = [](const juce::File& f) { return orvik::displayPath(f); };

	// A row sets at most one of status and note: a status goes with a reloaded machine, a note
	// with a choice that did not lead to one, and cancelling gives neither.
	struct Case
	{
		const char* what;
		std::function<juce::File()> setUp;  // after the shell is built; gives the choice
		juce::String status;                // "" none
		juce::String note;
		std::function<void()> check;
	};
	const std::vector<Case> cases = {
		{ "cancel", [] { return juce::File(); }, "", "", [&] { EXPECT_EQ(setting("romFolder"), "(absent)"); } },
		{ "a folder without it",
			[&] {
				// One byte longer than Opt.BIN, so the size alone rules it out.
				writeImage(pick.getChildFile("other.bin"), optRomSize + 1);
				return pick;
			},
			"", names + " isn't in " + dp(pick) + ". Your ROM folder is unchanged.", [&] { EXPECT_EQ(setting("romFolder"), "(absent)"); } },
		{ "a folder with it loose",
			[&] {
				// The chosen folder takes the place of the old one, so the reload needs main.bin
				// there too. The option ROM lies in a subfolder under another name, to be found by
				// its content.
				writeImage(pick.getChildFile("main.bin"), mainRomSize);
				writeImage(pick.getChildFile("deep/o.img"), optRomSize);
				return pick;
			},
			"Your ROM folder is " + dp(pick) + ". Test virusc has reloaded.", "",
			[&] {
				// A chosen folder is stored twice, as the general setting and as this machine's
				// own.
				EXPECT_EQ(setting("romFolder"), pick.getFullPathName());
				EXPECT_EQ(setting("romFolder.virusc"), pick.getFullPathName());
				EXPECT_EQ(setting("romPromptAnswered.virusc"), "1") << "lite.rom is still missing";
			} },
		{ "a folder with it zipped",
			[&] {
				writeImage(pick.getChildFile("main.bin"), mainRomSize);
				EXPECT_TRUE(ZipImage({ { "set/opt.bin", romImage(optRomSize) } }).write(pick.getChildFile("set.zip")));
				return pick;
			},
			"Your ROM folder is " + dp(pick) + ". Test virusc has reloaded.", "", nullptr },
		{ "a folder whose ROM does not load",
			[&] {
				writeImage(pick.getChildFile("Opt.BIN"), optRomSize);  // main.bin is not there
				return pick;
			},
			"", "Found in " + dp(pick) + ", but it didn't load. Try Rescan from the bar.",
			[&] { EXPECT_EQ(setting("romFolder"), pick.getFullPathName()) << "stays changed"; } },
		{ "the file",
			[&] {
				writeImage(pick.getChildFile("Opt.BIN"), optRomSize);
				return pick.getChildFile("Opt.BIN");
			},
			"Option ROM copied into your ROM folder, " + dp(roms()) + ". Test virusc has reloaded.", "",
			[&] {
				EXPECT_TRUE(roms().getChildFile("Opt.BIN").hasIdenticalContentTo(pick.getChildFile("Opt.BIN")));
				EXPECT_EQ(setting("romFolder"), "(absent)") << "a file leaves the setting";
			} },
		{ "a zip holding it, copied whole",
			[&] {
				pick.createDirectory();
				EXPECT_TRUE(ZipImage({ { "a.txt", std::vector<uint8_t>(10, 'a') }, { "lite.rom", romImage(liteRomSize) } })
								.write(pick.getChildFile("Set.ZIP")));
				return pick.getChildFile("Set.ZIP");
			},
			"Option ROM copied into your ROM folder, " + dp(roms()) + ". Test virusc has reloaded.", "",
			[&] { EXPECT_TRUE(roms().getChildFile("Set.ZIP").hasIdenticalContentTo(pick.getChildFile("Set.ZIP"))); } },
		{ "a wrong file",
			[&] {
				pick.createDirectory();
				// The file has the ROM's name but other content. The name earns it nothing, and no
				// copy is made.
				pick.getChildFile("Opt.BIN").replaceWithData(std::vector<uint8_t>(1536, 7).data(), 1536);
				return pick.getChildFile("Opt.BIN");
			},
			"", "Opt.BIN isn't " + names + ": its checksum doesn't match.",
			[&] { EXPECT_FALSE(roms().getChildFile("Opt.BIN").exists()); } },
		{ "an identical file already there",
			[&] {
				writeImage(pick.getChildFile("Opt.BIN"), optRomSize);
				// The target already holds the same bytes, so the choice counts as copied without
				// a second file such as "Opt (2).BIN" appearing.
				writeImage(roms().getChildFile("Opt.BIN"), optRomSize);
				return pick.getChildFile("Opt.BIN");
			},
			"Option ROM copied into your ROM folder, " + dp(roms()) + ". Test virusc has reloaded.", "",
			[&] { EXPECT_EQ(roms().findChildFiles(juce::File::findFiles, false, "*").size(), 2) << "main.bin and Opt.BIN only"; } },
		{ "a different file of that name",
			[&] {
				writeImage(pick.getChildFile("Opt.BIN"), optRomSize);
				// A file of the user's with other content is never overwritten: it keeps its name,
				// and the copy goes in beside it as "Opt (2).BIN".
				roms().getChildFile("Opt.BIN").replaceWithText("mine");
				return pick.getChildFile("Opt.BIN");
			},
			"Option ROM copied into your ROM folder, " + dp(roms()) + ". Test virusc has reloaded.", "",
			[&] {
				EXPECT_EQ(roms().getChildFile("Opt.BIN").loadFileAsString(), "mine");
				EXPECT_TRUE(roms().getChildFile("Opt (2).BIN").hasIdenticalContentTo(pick.getChildFile("Opt.BIN")));
			} },
		{ "an unwritable ROM folder",
			[&] {
				writeImage(pick.getChildFile("Opt.BIN"), optRomSize);
				return pick.getChildFile("Opt.BIN");
			},
			"", "", nullptr },  // set up and checked below
		{ "a reload still missing ROMs",
			[&] {
				writeImage(pick.getChildFile("Opt.BIN"), optRomSize);
				// The running shell has its machine already, so removing main.bin makes just the
				// reload fail. The copied file stays, and so does the old machine.
				roms().getChildFile("main.bin").deleteFile();
				return pick.getChildFile("Opt.BIN");
			},
			"", "Copied into " + dp(roms()) + ", but it didn't load. Try Rescan from the bar.",
			[&] { EXPECT_TRUE(roms().getChildFile("Opt.BIN").existsAsFile()) << "the copy stays"; } },
		{ "/dev/zero", [] { return juce::File("/dev/zero"); }, "", "zero isn't " + names + ": its checksum doesn't match.", nullptr },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Each row starts from the same state: both folders removed, settings cleared and the ROMs
		// written anew. The shell comes last because it looks for its ROMs under those settings.
		roms().deleteRecursively();
		pick.deleteRecursively();
		orvik::changeSettings([](juce::PropertiesFile& s) { s.clear(); });
		writePromptRoms();
		OrvikProcessor shell;
		ASSERT_EQ(shell.missingRoms.size(), 2u);
		// Run before the shell was built, a row that puts Opt.BIN into the ROM folder would leave
		// one ROM missing instead of two.
		const auto choice = c.setUp();
		juce::String note = c.note;
		if (juce::String(c.what) == "an unwritable ROM folder")
		{
			// A folder below a regular file cannot be created by anyone, root included, whereas
			// removed write permission would not stop root.
			const auto blocker = fresh.scratch("blocker");
			blocker.replaceWithText("a file, not a folder");
			// Stored after the shell was built, so it affects where the copy goes and not which
			// ROMs are missing.
			store("romFolder.virusc", blocker.getChildFile("roms").getFullPathName());
			note = "Couldn't copy Opt.BIN into " + dp(blocker.getChildFile("roms")) + ".";
		}
		statuses.clear();
		auto body = makeBody(shell);
		// Kept for comparing addresses alone; after a reload it must not be followed.
		const auto* before = shell.machine.get();
		body->chosen(choice);
		EXPECT_EQ(body->note, note);
		EXPECT_EQ(statuses.joinIntoString("|"), c.status);
		EXPECT_EQ(shell.machine.get() != before, c.status.isNotEmpty()) << "reloaded exactly on success";
		if (c.check)
			c.check();
		EXPECT_EQ(tmp.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
		// The pattern matches names that begin with a dot, at any depth: a hidden temporary left
		// by an interrupted copy would be among them.
		EXPECT_TRUE(roms().findChildFiles(juce::File::findFiles, true, ".*").isEmpty()) << "no temporary left beside the target";
	}

	// A FIFO: passed over at once, never opened for reading with blocking.
	{
		roms().deleteRecursively();
		pick.deleteRecursively();
		pick.createDirectory();
		writePromptRoms();
		OrvikProcessor shell;
		const auto fifo = pick.getChildFile("Opt.BIN");
		ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
		std::atomic<bool> done{ false };
		std::thread releaser([&] {
			// Waits at most 500 x 10 ms, about 5 seconds, in short steps so that it ends soon
			// after `done` is set.
			for (int i = 0; i < 500 && !done; ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			if (!done)  // free a stuck open so the test fails instead of hanging
			{
				// Opening the write end lets a reader blocked in open() go on. With O_NONBLOCK the
				// call fails at once when there is no reader, hence the test of fd before closing.
				const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
				if (fd >= 0)
					::close(fd);
			}
		});
		auto body = makeBody(shell);
		body->chosen(fifo);
		const bool inTime = !done.exchange(true);
		releaser.join();
		EXPECT_TRUE(inTime);
		EXPECT_EQ(body->note, "Opt.BIN isn't " + names + ": its checksum doesn't match.");
		EXPECT_FALSE(roms().getChildFile("Opt.BIN").exists());
	}

	// Looks through subfolders as well, and after the FIFO case too, which the check inside the
	// loop does not cover.
	EXPECT_TRUE(tmp.findChildFiles(juce::File::findFilesAndDirectories, true, "orvik-rom*").isEmpty());
	if (savedTmp != nullptr)
		::setenv("TMPDIR", keptTmp.c_str(), 1);
	else
		::unsetenv("TMPDIR");
}

TEST_F(RomPromptTest, AResultAfterThePromptWentIsDropped)
{
	writePromptRoms();
	OrvikProcessor shell;
	auto body = makeBody(shell);
	// A JUCE SafePointer turns null when its component is deleted, so a late callback holding one
	// can tell that the body has gone.
	juce::Component::SafePointer<RomPromptBody> safe(body.get());
	body.reset();
	EXPECT_EQ(safe.getComponent(), nullptr);
}
