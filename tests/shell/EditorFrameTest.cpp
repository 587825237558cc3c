// The shell editor's frame: its faces, sizes and constrainer, rebuilds on
// change messages, the machine's active editor, the status text's life, the
// picker's refresh with a pending state, and call-outs closed with the window.
#include "support/EditorFixture.h"

using orvik::OrvikEditor;
using orvik::test::pump;

namespace
{
	// Each test puts an OrvikEditor on an OrvikProcessor and reads the editor's members directly.
	// With ROMs on disk before the processor is built, the shell has a machine and the editor
	// shows the Bar above the machine's own editor; without them it shows only the picker. Changes
	// reach the editor as messages, so a test acts, pumps the message loop and then looks again at
	// whatever may have been replaced.
	class EditorFrame : public orvik::test::EditorTest
	{
	};

	// Runs a wanted size through the editor's constrainer as a drag of the bottom right corner:
	// the last four flags are top, left, bottom and right. The editor itself is not resized.
	juce::Rectangle<int> constrained(OrvikEditor& editor, juce::Rectangle<int> wanted)
	{
		auto bounds = wanted;
		editor.getConstrainer()->checkBounds(bounds, editor.getBounds(), {}, false, false, true, true);
		return bounds;
	}
}

TEST_F(EditorFrame, MachineFaceTakesTheMachineEditorsSizeAndLimits)
{
	// The ROMs must be there first, because the processor looks for its machine while it is
	// constructed.
	writeRoms();
	OrvikProcessor shell;
	ASSERT_NE(shell.machine, nullptr);
	EXPECT_TRUE(shell.hasEditor());
	// createEditor hands over a raw pointer that the caller owns.
	std::unique_ptr<juce::AudioProcessorEditor> made(shell.createEditor());
	auto& editor = dynamic_cast<OrvikEditor&>(*made);

	ASSERT_NE(editor.bar, nullptr);
	ASSERT_NE(editor.machineEditor, nullptr);
	EXPECT_EQ(editor.picker, nullptr);
	EXPECT_NE(dynamic_cast<orvik::test::TestEditor*>(editor.machineEditor.get()), nullptr);
	EXPECT_EQ(editor.getWidth(), 1224);
	// 32 for the Bar plus 511 for the machine editor.
	EXPECT_EQ(editor.getHeight(), 543);
	EXPECT_EQ(editor.bar->getBounds(), juce::Rectangle<int>(0, 0, 1224, 32));
	EXPECT_EQ(editor.machineEditor->getBounds(), juce::Rectangle<int>(0, 32, 1224, 511));
	EXPECT_EQ(shell.machine->getActiveEditor(), editor.machineEditor.get());

	auto* c = editor.getConstrainer();
	ASSERT_EQ(c, &editor.constrainer);
	EXPECT_EQ(c->getMinimumWidth(), 612);
	// Half the panel's height, 511 / 2 cut to 255, plus the Bar's 32. The Bar does not scale, so
	// the limits are not simply half and double of 543; the maximum is 2 * 511 + 32 = 1054.
	EXPECT_EQ(c->getMinimumHeight(), 287);
	EXPECT_EQ(c->getMaximumWidth(), 2448);
	EXPECT_EQ(c->getMaximumHeight(), 1054);
	EXPECT_TRUE(editor.isResizable());

	// A host's request: the part below the Bar keeps the panel's aspect.
	for (auto wanted : { juce::Rectangle<int>(0, 0, 1000, 600), juce::Rectangle<int>(0, 0, 2000, 700), juce::Rectangle<int>(0, 0, 300, 100),
			 juce::Rectangle<int>(0, 0, 5000, 5000) })
	{
		SCOPED_TRACE(wanted.toString());
		const auto got = constrained(editor, wanted);
		// At a width of 1000 the panel would be 417.48 high, so a frame of 449 or 450 passes; the
		// tolerance covers rounding to whole pixels.
		EXPECT_NEAR(static_cast<double>(got.getHeight() - 32), got.getWidth() * 511.0 / 1224.0, 1.0);
		EXPECT_GE(got.getWidth(), 612);
		EXPECT_LE(got.getWidth(), 2448);
	}

	// The machine editor resizing itself (a zoom) resizes the frame.
	editor.machineEditor->setSize(612, 255);
	// The width is taken over as it is, and the height is 255 + 32.
	EXPECT_EQ(editor.getWidth(), 612);
	EXPECT_EQ(editor.getHeight(), 287);
	// And the frame's own resize does not feed back.
	editor.setSize(900, 400);
	// 900 x 400 is off the panel's aspect, which would need a height near 408. A resize that fed
	// back from the machine editor would show as a changed height.
	EXPECT_EQ(editor.machineEditor->getBounds(), juce::Rectangle<int>(0, 32, 900, 368));
	EXPECT_EQ(editor.getHeight(), 400);
	// Lower than the Bar: all of it is Bar.
	editor.setSize(800, 20);
	EXPECT_EQ(editor.bar->getBounds(), juce::Rectangle<int>(0, 0, 800, 20));
	// The height stops at 0 and does not become 20 - 32 = -12.
	EXPECT_EQ(editor.machineEditor->getBounds(), juce::Rectangle<int>(0, 20, 800, 0));
}

TEST_F(EditorFrame, PickerFaceIsFixed)
{
	// No ROMs are written, so there is no machine and the editor falls back to the picker.
	OrvikProcessor shell;
	ASSERT_EQ(shell.machine, nullptr);
	OrvikEditor editor(shell);
	ASSERT_NE(editor.picker, nullptr);
	EXPECT_EQ(editor.bar, nullptr);
	EXPECT_EQ(editor.machineEditor, nullptr);
	EXPECT_EQ(editor.getWidth(), 860);
	EXPECT_EQ(editor.getHeight(), 520);
	EXPECT_EQ(editor.picker->getBounds(), juce::Rectangle<int>(0, 0, 860, 520));
	EXPECT_FALSE(editor.isResizable());
	// Larger and smaller requests both come back as 860 x 520.
	EXPECT_EQ(constrained(editor, { 0, 0, 1000, 600 }).getWidth(), 860);
	EXPECT_EQ(constrained(editor, { 0, 0, 1000, 600 }).getHeight(), 520);
	EXPECT_EQ(constrained(editor, { 0, 0, 100, 60 }), juce::Rectangle<int>(0, 0, 860, 520));
}

TEST_F(EditorFrame, ChangeMessagesRebuildOnlyWhatChanged)
{
	writeRoms();
	OrvikProcessor shell;
	OrvikEditor editor(shell);
	// Kept only to compare addresses; after a rebuild the old machine editor is gone and its
	// pointer must not be followed.
	auto* bar = editor.bar.get();
	auto* machineEditor = editor.machineEditor.get();
	// A size other than the default 1224 x 543, so that a rebuild which reset the size would be
	// noticed.
	editor.setSize(900, 400);

	// Nothing changed: nothing is rebuilt.
	shell.sendChangeMessage();
	// sendChangeMessage only posts; the editor hears of it when the loop runs.
	pump();
	EXPECT_EQ(editor.bar.get(), bar);
	EXPECT_EQ(editor.machineEditor.get(), machineEditor);

	// New artwork: only the machine editor, the frame keeps its size.
	auto* machine = dynamic_cast<orvik::test::TestMachine*>(shell.machine.get());
	ASSERT_NE(machine, nullptr);
	// A count of editors made proves the rebuild, since a new editor may be allocated at the
	// address of the deleted one.
	const int made = machine->editorsMade;
	// The editor goes by this number, so raising it stands for new artwork without any file being
	// written.
	++shell.artworkGeneration;
	shell.sendChangeMessage();
	pump();
	EXPECT_EQ(editor.bar.get(), bar);
	EXPECT_EQ(machine->editorsMade, made + 1);
	ASSERT_NE(editor.machineEditor, nullptr);
	// Child 0 is the rearmost in JUCE, so the Bar stays in front.
	EXPECT_EQ(editor.getChildComponent(0), editor.machineEditor.get()) << "the new machine editor goes to the back";
	EXPECT_EQ(editor.getWidth(), 900);
	EXPECT_EQ(editor.getHeight(), 400);
	EXPECT_EQ(editor.machineEditor->getBounds(), juce::Rectangle<int>(0, 32, 900, 368));
	EXPECT_EQ(shell.machine->getActiveEditor(), editor.machineEditor.get());
}

TEST_F(EditorFrame, SecondEditorGetsAGenericEditorAndTheActiveEditorIsCleared)
{
	writeRoms();
	OrvikProcessor shell;
	// On the heap, so that it can be destroyed while the processor lives on.
	auto first = std::make_unique<OrvikEditor>(shell);
	{
		OrvikEditor second(shell);
		ASSERT_NE(second.bar, nullptr);
		// The machine's own editor is already taken by the first window.
		EXPECT_NE(dynamic_cast<juce::GenericAudioProcessorEditor*>(second.machineEditor.get()), nullptr);
		EXPECT_EQ(shell.machine->getActiveEditor(), first->machineEditor.get()) << "the generic editor is not made active";
	}
	// Closing the second window must not clear an active editor that belongs to the first.
	EXPECT_EQ(shell.machine->getActiveEditor(), first->machineEditor.get());
	first.reset();
	// Left uncleared, the machine would keep a pointer to a deleted editor.
	EXPECT_EQ(shell.machine->getActiveEditor(), nullptr);

	// A machine that makes no editor of its own is shown through a generic one.
	orvik::test::testMachineOptions().withEditor = false;
	OrvikProcessor plain;
	OrvikEditor third(plain);
	EXPECT_NE(dynamic_cast<juce::GenericAudioProcessorEditor*>(third.machineEditor.get()), nullptr);
}

TEST_F(EditorFrame, StatusTextOutlivesARebuildForTheRestOfItsEightSeconds)
{
	struct Case
	{
		std::int64_t before;  // ms between the status and the rebuild
		bool shown;
		// What remains of 8000 ms: 3000 gone leaves 5000. At exactly 8000 the text is already
		// over.
		int left;
	};
	for (const Case c : { Case{ 3000, true, 5000 }, Case{ 7000, true, 1000 }, Case{ 8000, false, 0 }, Case{ 8001, false, 0 } })
	{
		SCOPED_TRACE(c.before);
		writeRoms(false);
		OrvikProcessor shell;
		OrvikEditor editor(shell);
		ASSERT_NE(editor.bar, nullptr);
		editor.bar->onStatus("Saved the state.");
		// The clock is the test's own and runs on from case to case; only the time since onStatus
		// counts.
		orvik::test::clockValue() += c.before;
		// A rebuild for another machine processor: the optional ROM appears
		// and the machine is reloaded.
		orvik::test::writeOptionalRom(roms(), "extra.bin");
		ASSERT_TRUE(shell.reloadMachine());
		// The reload is announced by message, and the Bar is replaced while the loop runs, so it
		// is fetched again below.
		pump();
		ASSERT_NE(editor.bar, nullptr);
		EXPECT_EQ(editor.bar->status, c.shown ? "Saved the state." : "");
		// The new Bar's timer runs for the rest, not for a fresh eight seconds.
		if (c.shown)
			EXPECT_EQ(editor.bar->getTimerInterval(), c.left);
		else
			EXPECT_FALSE(editor.bar->isTimerRunning());
		// The next case must start without the optional ROM so that it can appear again.
		roms().getChildFile("extra.bin").deleteFile();
	}
}

TEST_F(EditorFrame, StatusCallbackOfAGoneEditorDoesNothing)
{
	writeRoms();
	OrvikProcessor shell;
	std::function<void(const juce::String&)> status;
	{
		OrvikEditor editor(shell);
		// A copy of the callback, as a call-out or a file chooser might hold one after the window
		// has closed.
		status = editor.bar->onStatus;
	}
	status("late");  // must not touch the destroyed editor
	SUCCEED();
}

TEST_F(EditorFrame, PendingSessionLoadsWithItsStateOnRescan)
{
	juce::MemoryBlock saved;
	{
		writeRoms();
		OrvikProcessor running;
		auto* m = dynamic_cast<orvik::test::TestMachine*>(running.machine.get());
		ASSERT_NE(m, nullptr);
		m->blob.append("pending", 7);
		running.getStateInformation(saved);
		// With the ROMs gone, the next processor can only keep the saved state as pending.
		roms().deleteRecursively();
	}

	OrvikProcessor shell;
	shell.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
	ASSERT_EQ(shell.pendingMachine, "virusc");
	OrvikEditor editor(shell);
	ASSERT_NE(editor.picker, nullptr);
	EXPECT_TRUE(editor.picker->note.startsWith("This session uses the Test virusc, but its ROMs aren't in your ROM folder."));

	// Rescan with the ROM still missing: the picker stays.
	editor.picker->rescanButton.triggerClick();
	// triggerClick is delivered by message as well, so the rescan happens in here.
	pump(100);
	ASSERT_NE(editor.picker, nullptr);
	EXPECT_EQ(shell.machine, nullptr);

	writeRoms();
	editor.picker->rescanButton.triggerClick();
	pump(100);
	ASSERT_NE(shell.machine, nullptr);
	ASSERT_NE(editor.bar, nullptr);
	EXPECT_EQ(editor.picker, nullptr);
	auto* m = dynamic_cast<orvik::test::TestMachine*>(shell.machine.get());
	ASSERT_NE(m, nullptr);
	// The state that waited while the ROMs were missing reached the new machine byte for byte.
	EXPECT_EQ(m->blob, juce::MemoryBlock("pending", 7));
}

TEST_F(EditorFrame, CalloutsFromTheBarCloseWithTheWindow)
{
	writeRoms();
	OrvikProcessor shell;
	auto editor = std::make_unique<OrvikEditor>(shell);
	auto content = std::make_unique<juce::Component>();
	content->setSize(200, 100);
	// Taken before the move; a SafePointer turns null when its component is deleted.
	juce::Component::SafePointer<juce::Component> watch(content.get());
	auto& box = orvik::showCallout(*editor->bar, std::move(content), editor->bar->stateButton);
	juce::Component::SafePointer<juce::CallOutBox> boxWatch(&box);
	// As a child of the editor the box goes when the window goes, which the Bar alone could not
	// ensure for something drawn beyond its 32 pixels.
	EXPECT_EQ(box.getParentComponent(), editor.get()) << "the Bar's top-level component";
	EXPECT_EQ(&box.getLookAndFeel(), editor->bar->look.get());
	pump();
	ASSERT_NE(watch.getComponent(), nullptr);

	editor.reset();
	// Checked before the next pump, since a dismissal by message would come too late here.
	EXPECT_EQ(watch.getComponent(), nullptr) << "the content went with the window, not on a later message";
	EXPECT_EQ(boxWatch.getComponent(), nullptr);
	// Messages still queued for the box must cope with its being gone.
	pump();
}

TEST_F(EditorFrame, ScrollerCapsItsHeight)
{
	auto content = std::make_unique<juce::Component>();
	// The Scroller takes ownership, so the content is resized through a plain pointer.
	auto* inner = content.get();
	inner->setSize(632, 300);
	orvik::Scroller scroller(std::move(content), 388);
	EXPECT_EQ(scroller.getWidth(), 632);
	EXPECT_EQ(scroller.getHeight(), 300);
	// Resizing the content alone is enough for the Scroller to follow: 900 is capped at 388, and
	// the width grows from 632 to 640.
	inner->setSize(632, 900);
	EXPECT_EQ(scroller.getWidth(), 640) << "room for the 8-pixel scroll bar";
	EXPECT_EQ(scroller.getHeight(), 388);
	EXPECT_EQ(scroller.viewport.getBounds(), scroller.getLocalBounds());
	EXPECT_EQ(scroller.viewport.getViewedComponent(), inner);
}
