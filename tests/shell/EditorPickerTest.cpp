// The machine picker: its rectangles, search and keyboard, the Load pill,
// the footer's folder pills through the desktop launcher (a fake xdg-open),
// a chosen folder, the pending session it loads, and the texts it builds.
#include "support/EditorFixture.h"

#include <sys/stat.h>

using orvik::OrvikEditor;
using orvik::test::pump;

namespace
{
	// The tests drive a Picker mostly on its own, without the editor around it, so its rescan
	// callback only counts here. A picker reads the ROM and artwork folders when it is made, which
	// is why tests write files first and then make a new one. Choosing or loading goes through the
	// processor, and the results are read there after a pump. The tests that need a rescan to load
	// a machine use a whole OrvikEditor instead.
	class EditorPicker : public orvik::test::EditorTest
	{
	protected:
		// The callback holds the fixture, so the picker must not outlive the test. Setting the
		// size also lays the picker out.
		std::unique_ptr<OrvikEditor::Picker> makePicker(OrvikProcessor& shell)
		{
			auto picker = std::make_unique<OrvikEditor::Picker>(shell, [this] { ++rescans; });
			picker->setSize(860, 520);
			return picker;
		}

		// Filters as typing would: the text goes in with a notification, and the filter has run by
		// the time this returns.
		static void type(OrvikEditor::Picker& picker, const juce::String& text)
		{
			picker.search.setText(text, true);
			// JUCE posts the change notice; deliver it now.
			pump(20);
		}

		int rescans = 0;
	};

	juce::String hex(juce::Colour c)
	{
		return "#" + c.toDisplayString(false).toLowerCase();
	}
}

TEST_F(EditorPicker, RectanglesAt860By520)
{
	OrvikProcessor shell;
	auto picker = makePicker(shell);
	// The default machine waits as pending: the note about it shows.
	EXPECT_EQ(picker->note,
		"This session uses the Test virusc, but its ROMs aren't in your ROM folder. Its settings are kept: add them and Rescan.");
	// Cleared to get the rectangles without the note box.
	picker->note = {};
	const auto l = picker->layout(860, 520);
	EXPECT_EQ(l.header, juce::Rectangle<int>(0, 0, 860, 64));
	EXPECT_EQ(l.footer, juce::Rectangle<int>(0, 440, 860, 80));
	EXPECT_EQ(l.folderLabel, juce::Rectangle<int>(20, 440, 90, 44));
	EXPECT_EQ(l.notice, juce::Rectangle<int>(20, 484, 820, 30));
	// 860 - 330 = 530 is the left edge, and the pane fills the 376 pixels between the header and
	// the footer at 440.
	EXPECT_EQ(l.details, juce::Rectangle<int>(530, 64, 330, 376));
	EXPECT_EQ(l.columnHeads, juce::Rectangle<int>(0, 72, 530, 32));
	// Starts below the column heads at 72 + 32 and ends at 432, 8 above the footer.
	EXPECT_EQ(l.listArea, juce::Rectangle<int>(0, 104, 530, 328));
	EXPECT_TRUE(l.noteBox.isEmpty());
	// Assigning the note moves nothing by itself; the child components still have the places they
	// got with it.
	picker->resized();

	EXPECT_EQ(picker->countText(), juce::String::fromUTF8("1 machine \xc2\xb7 1 needs a ROM"));
	EXPECT_EQ(picker->search.getBounds(), juce::Rectangle<int>(127, 16, 513, 32));
	// The three pills are set from the right with 8 between them: 768 + 72 = 840 is 20 from the
	// edge, then 681 + 79 + 8 = 768 and 616 + 57 + 8 = 681.
	EXPECT_EQ(picker->showButton.getBounds(), juce::Rectangle<int>(616, 449, 57, 26));
	EXPECT_EQ(picker->changeButton.getBounds(), juce::Rectangle<int>(681, 449, 79, 26));
	EXPECT_EQ(picker->rescanButton.getBounds(), juce::Rectangle<int>(768, 449, 72, 26));
	// The details pane less 20 on each side: 330 - 40 = 290 wide, ending at 420, 20 above the
	// footer.
	EXPECT_EQ(picker->loadButton.getBounds(), juce::Rectangle<int>(550, 380, 290, 40));
	EXPECT_EQ(picker->viewport.getBounds(), l.listArea);
	// 8 less than the list area, which leaves room for the scroll bar.
	EXPECT_EQ(picker->list.getWidth(), 522);
	EXPECT_EQ(picker->list.getHeight(), 32);

	// With a note about a pending machine the list moves down.
	picker->note = "x";
	const auto n = picker->layout(860, 520);
	EXPECT_EQ(n.noteBox, juce::Rectangle<int>(20, 64, 490, 44));
	// The note box takes 44 pixels, so heads and list start 44 lower, while the list still ends at
	// 148 + 284 = 432.
	EXPECT_EQ(n.columnHeads, juce::Rectangle<int>(0, 116, 530, 32));
	EXPECT_EQ(n.listArea, juce::Rectangle<int>(0, 148, 530, 284));

	// Degenerate sizes give empty, never negative, rectangles.
	for (auto [w, h] : { std::pair{ 0, 0 }, std::pair{ 10, 10 }, std::pair{ 300, 100 } })
	{
		// At 300 x 100 the header and footer together want 144 pixels of height and the details
		// pane 330 of width, so plain subtraction would go below zero.
		const auto d = picker->layout(w, h);
		for (const auto& r : { d.header, d.title, d.count, d.searchBox, d.footer, d.folderLabel, d.pillsArea, d.folderPath, d.notice, d.details,
				 d.columnHeads, d.listArea })
		{
			EXPECT_GE(r.getWidth(), 0) << w << "x" << h;
			EXPECT_GE(r.getHeight(), 0) << w << "x" << h;
		}
	}
}

TEST_F(EditorPicker, WithoutTheRomLoadIsDisabledAndNamesIt)
{
	OrvikProcessor shell;
	auto picker = makePicker(shell);
	ASSERT_EQ(picker->visible.size(), 1u);
	EXPECT_EQ(picker->selected, 0);
	EXPECT_TRUE(picker->loadButton.isVisible());
	EXPECT_FALSE(picker->loadButton.isEnabled());
	EXPECT_EQ(picker->loadButton.getButtonText(), "Needs its Firmware ROM");
	// Called directly, past the disabled button: open itself has to refuse a machine whose ROM is
	// missing.
	picker->open();
	picker->loadButton.triggerClick();
	pump();
	EXPECT_EQ(shell.machine, nullptr);
	// The refused load must not drop the session that is waiting.
	EXPECT_EQ(shell.pendingMachine, "virusc");

	// Painted: the details pane, and the disabled Load pill's plain fill.
	const auto image = picker->createComponentSnapshot(picker->getLocalBounds(), true, 1.0f);
	// x = 845 is inside the details pane but right of the Load pill, which ends at 840.
	EXPECT_EQ(hex(image.getPixelAt(845, 300)), "#16161e");
	// Six pixels into the pill's left end, before its text begins.
	EXPECT_EQ(hex(image.getPixelAt(556, 400)), "#292e42");
	EXPECT_EQ(hex(image.getPixelAt(5, 300)), "#1a1b26");
}

TEST_F(EditorPicker, LoadsAReadyMachine)
{
	OrvikProcessor shell;
	// Written after the processor was built, so the shell has no machine yet, but the picker made
	// next finds the ROM.
	writeRoms();
	auto picker = makePicker(shell);
	EXPECT_TRUE(picker->loadButton.isEnabled());
	EXPECT_EQ(picker->loadButton.getButtonText(), "Load Test virusc");
	EXPECT_EQ(picker->countText(), "1 machine");
	picker->loadButton.triggerClick();
	pump();
	EXPECT_NE(shell.machine, nullptr);
}

TEST_F(EditorPicker, SearchKeepsOrHidesTheMachine)
{
	OrvikProcessor shell;
	auto picker = makePicker(shell);
	struct Case
	{
		const char* text;
		bool kept;
	};
	// Case and surrounding spaces do not count, and blank text matches everything. The cases share
	// one picker, so the empty text after zzz also shows that the row and its selection come back.
	const Case cases[] = {
		{ " TEST VIRUSC ", true },
		{ "virusc", true },       // the id
		{ "FOR THE TESTS", true },  // the description
		{ "2026", true },
		{ "zzz", false },
		{ "", true },
		{ "   ", true },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		type(*picker, c.text);
		EXPECT_EQ(picker->visible.size(), c.kept ? 1u : 0u);
		EXPECT_EQ(picker->list.items.size(), picker->visible.size());
		EXPECT_EQ(picker->selected, c.kept ? 0 : -1);
		EXPECT_EQ(picker->loadButton.isVisible(), c.kept);
		// An empty list keeps the height of one row.
		EXPECT_EQ(picker->list.getHeight(), 32);
	}
	// Nothing matches: every action does nothing.
	type(*picker, "zzz");
	// With nothing selected the index is -1, which neither open nor a move may use to reach into
	// the list.
	picker->open();
	picker->search.onMove(1);
	EXPECT_EQ(picker->selected, -1);
}

TEST_F(EditorPicker, KeysMoveTheSelectionWithinTheList)
{
	OrvikProcessor shell;
	auto picker = makePicker(shell);
	// The return value says that the field used the key up, even when the selection cannot move.
	EXPECT_TRUE(picker->search.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
	EXPECT_EQ(picker->selected, 0) << "Up on row 0 stays";
	EXPECT_TRUE(picker->search.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
	EXPECT_EQ(picker->selected, 0) << "Down on the last row stays";

	int moves = 0;
	// Replaces the picker's own handler to count the calls that get through. It refers to a local
	// variable, so it is taken off again below.
	picker->search.onMove = [&](int) { ++moves; };
	picker->search.keyPressed(juce::KeyPress(juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0));
	EXPECT_EQ(moves, 0) << "Shift+Up belongs to the text field";
	picker->search.keyPressed(juce::KeyPress(juce::KeyPress::downKey));
	EXPECT_EQ(moves, 1);
	picker->search.onMove = nullptr;
	EXPECT_TRUE(picker->search.keyPressed(juce::KeyPress(juce::KeyPress::downKey))) << "consumed without a handler too";

	// Rows under the mouse.
	EXPECT_EQ(picker->list.rowAt(-1), -1);
	EXPECT_EQ(picker->list.rowAt(0), 0);
	// Rows are 32 high: 0 to 31 is row 0, and 32 would be a second row that this list does not
	// have.
	EXPECT_EQ(picker->list.rowAt(31), 0);
	EXPECT_EQ(picker->list.rowAt(32), -1);
}

TEST_F(EditorPicker, ShowHandsTheFolderToXdgOpenAsOneArgument)
{
	// Put in place before anything is opened, so that Show reaches the fake and not the real
	// desktop.
	orvik::test::FakeOpener opener(fresh.scratch("bin"));
	const auto marker = fresh.scratch("t");
	// Must exist, or a touch run by a shell would fail and the checks at the end would pass for
	// the wrong reason.
	marker.createDirectory();
	// A folder name that a shell would run.
	const auto folder = fresh.scratch("a$(touch " + marker.getFullPathName() + "/pwned)b; touch " + marker.getFullPathName() + "/also");
	orvik::setRomFolder(machine(), folder);

	OrvikProcessor shell;
	auto picker = makePicker(shell);
	EXPECT_EQ(picker->shownFolder, folder.getFullPathName());
	picker->showButton.triggerClick();
	pump();
	const auto lines = opener.waitForCall();
	// The fake logs one argument per line and then an end mark, so two lines mean a single
	// argument. A name split at its spaces would give more.
	ASSERT_EQ(lines.size(), 2) << lines.joinIntoString("|");
	EXPECT_EQ(lines[0], folder.getFullPathName());
	EXPECT_EQ(lines[1], "--end--");
	EXPECT_TRUE(folder.isDirectory()) << "Show makes the folder first";
	EXPECT_FALSE(marker.getChildFile("pwned").exists());
	EXPECT_FALSE(marker.getChildFile("also").exists());
}

TEST_F(EditorPicker, LauncherOpensOnlyADirectory)
{
	orvik::test::FakeOpener opener(fresh.scratch("bin"));
	const auto file = fresh.scratch("plain.txt");
	file.replaceWithText("x");
	EXPECT_FALSE(orvik::openFolder(file));
	EXPECT_FALSE(orvik::openFolder(fresh.scratch("missing")));
	const auto fifo = fresh.scratch("fifo");
	// Something that exists but is neither a file nor a folder, so testing for existence alone
	// would let it through.
	ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
	EXPECT_FALSE(orvik::openFolder(fifo));
	// The opener runs as a process of its own; a wrong launch needs time to write its log before
	// the log's absence means anything.
	juce::Thread::sleep(100);
	EXPECT_FALSE(opener.log().exists());

	// An address also goes over as one argument, with its quotes, ampersand and dollar sign
	// untouched.
	EXPECT_TRUE(orvik::openPage("https://x.test/a?b=$(id)&c='d'"));
	const auto lines = opener.waitForCall();
	ASSERT_EQ(lines.size(), 2);
	EXPECT_EQ(lines[0], "https://x.test/a?b=$(id)&c='d'");
}

TEST_F(EditorPicker, ChosenFolderIsEveryMachinesAndRescans)
{
	// All settings before the choice, to show that a refused one writes nothing.
	const auto before = orvik::openSettings()->getAllProperties();
	OrvikProcessor shell;
	auto picker = makePicker(shell);

	// Nothing usable: nothing changes.
	const auto file = fresh.scratch("file.bin");
	file.replaceWithText("x");
	// An empty File is what a cancelled JUCE file chooser returns; the others are a plain file and
	// a folder that does not exist.
	for (const auto& chosen : { juce::File(), file, fresh.scratch("gone") })
		picker->folderChosen(chosen);
	EXPECT_EQ(rescans, 0);
	EXPECT_EQ(orvik::openSettings()->getAllProperties(), before);

	const auto folder = fresh.scratch("chosen");
	folder.createDirectory();
	picker->folderChosen(folder);
	EXPECT_EQ(rescans, 1);
	// The machine's own lookup and the global setting must both give the new folder.
	EXPECT_EQ(orvik::romFolder(machine()), folder);
	EXPECT_EQ(orvik::globalRomFolder(*orvik::openSettings()), folder);
}

TEST_F(EditorPicker, FolderWithALinkCycleLoadsTheMachineFoundInIt)
{
	OrvikProcessor shell;
	OrvikEditor editor(shell);
	ASSERT_NE(editor.picker, nullptr);
	const auto folder = fresh.scratch("cycle");
	folder.getChildFile("sub").createDirectory();
	// loop leads back to the folder itself and sub/up to the folder above it. A search that
	// followed links without keeping track would go round and round.
	ASSERT_EQ(::symlink(".", folder.getChildFile("loop").getFullPathName().toRawUTF8()), 0);
	ASSERT_EQ(::symlink("..", folder.getChildFile("sub/up").getFullPathName().toRawUTF8()), 0);
	// One level down and under a name of its own, so the ROM is not found by looking only at the
	// top.
	orvik::test::writeRequiredRom(folder.getChildFile("sub"), "renamed.rom");
	orvik::test::writeOptionalRom(folder, "x.rom");

	// In a real editor the rescan callback loads the machine, which then replaces the picker with
	// the Bar.
	editor.picker->folderChosen(folder);
	pump(200);
	ASSERT_NE(shell.machine, nullptr);
	EXPECT_NE(editor.bar, nullptr);
	EXPECT_EQ(editor.picker, nullptr);
}

TEST_F(EditorPicker, PendingSessionIsPreselectedAndLoadsWithItsState)
{
	juce::MemoryBlock saved;
	{
		writeRoms();
		OrvikProcessor running;
		dynamic_cast<orvik::test::TestMachine&>(*running.machine).blob.append("kept", 4);
		running.getStateInformation(saved);
		// The state now names a machine whose ROMs are gone, so the next processor keeps it as
		// pending.
		roms().deleteRecursively();
	}
	OrvikProcessor shell;
	shell.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
	{
		auto picker = makePicker(shell);
		EXPECT_EQ(picker->note,
			"This session uses the Test virusc, but its ROMs aren't in your ROM folder. Its settings are kept: add them and Rescan.");
		EXPECT_EQ(picker->selected, 0);
		EXPECT_FALSE(picker->loadButton.isEnabled());
	}
	writeRoms();
	// A new picker, because the one above looked at the folder before the ROMs were back.
	auto picker = makePicker(shell);
	EXPECT_TRUE(picker->loadButton.isEnabled());
	picker->search.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
	// Return reaches the picker as a listener call from the search field; it is made directly here
	// as well as through the key.
	picker->textEditorReturnKeyPressed(picker->search);
	pump();
	ASSERT_NE(shell.machine, nullptr);
	EXPECT_EQ(dynamic_cast<orvik::test::TestMachine&>(*shell.machine).blob, juce::MemoryBlock("kept", 4));
	// Once the state has been handed to the machine nothing may be left waiting.
	EXPECT_TRUE(shell.pendingMachine.isEmpty());
}

TEST_F(EditorPicker, ArtworkCardFollowsTheUsersFiles)
{
	OrvikProcessor shell;
	EXPECT_FALSE(makePicker(shell)->entries.front().artworkFound);
	// Two levels below the ROM folder, so the artwork search has to go into subfolders.
	roms().getChildFile("deep/er").createDirectory();
	roms().getChildFile("deep/er/pelago-vx-maker.svg").replaceWithText("<svg><rect id=\"r\" width=\"1\" height=\"1\"/></svg>");
	EXPECT_TRUE(makePicker(shell)->entries.front().artworkFound);
}

TEST_F(EditorPicker, UnknownPendingMachineIsQuoted)
{
	// A session state built by hand, since no machine here could save one under the id foo.
	juce::ValueTree tree("ORVIK");
	tree.setProperty("version", 1, nullptr);
	tree.setProperty("machine", "foo", nullptr);
	tree.setProperty("state", juce::var(juce::MemoryBlock("abc", 3)), nullptr);
	juce::MemoryOutputStream out;
	tree.writeToStream(out);
	OrvikProcessor shell;
	shell.setStateInformation(out.getData(), static_cast<int>(out.getDataSize()));
	ASSERT_EQ(shell.pendingMachine, "foo");
	auto picker = makePicker(shell);
	EXPECT_EQ(picker->note, "This session uses a machine this build doesn't have (\"foo\"). Its settings are kept until you pick another.");
	// The pending id has no row of its own, so the selection falls back to the first.
	EXPECT_EQ(picker->selected, 0);
}

TEST(EditorPickerText, YearsAndRomDetails)
{
	struct Year
	{
		const char* description;
		const char* year;
	};
	// The year is four digits in brackets at the end, with spaces around the description ignored.
	// A missing bracket or a letter among the digits gives an empty text.
	for (const Year c : { Year{ "Virtual analog synthesizer (2002)", "2002" }, Year{ "(2002)", "2002" }, Year{ "  A (1999)  ", "1999" },
			 Year{ "2002)", "" }, Year{ "A (20x2)", "" }, Year{ "A (2002", "" }, Year{ "", "" } })
		EXPECT_EQ(OrvikEditor::Picker::yearOf(c.description), c.year) << c.description;

	// The dot is not ASCII, so the bytes have to be read as UTF-8.
	const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
	struct Detail
	{
		int64_t size;
		const char* crc;
		bool optional;
		juce::String shown;
	};
	// From 1024 bytes on the size is in whole KB, rounded down: 524288 / 1024 = 512, and 1536
	// gives 1. Below that it stays in bytes. An empty CRC adds no part and no dot.
	const Detail details[] = {
		{ 524288, "", false, "Firmware ROM" + dot + "512 KB" },
		{ 1000, "", true, "Firmware ROM" + dot + "1000 bytes" + dot + "optional" },
		{ 1536, "0badf00d", false, "Firmware ROM" + dot + "1 KB" + dot + "CRC 0badf00d" },
		{ 1023, "", false, "Firmware ROM" + dot + "1023 bytes" },
		{ 1024, "", false, "Firmware ROM" + dot + "1 KB" },
	};
	for (const auto& d : details)
	{
		orvik::RomInfo rom;
		rom.label = "Firmware ROM";
		rom.size = d.size;
		rom.crc = d.crc;
		rom.optional = d.optional;
		EXPECT_EQ(OrvikEditor::Picker::romDetail(rom), d.shown);
	}
}
