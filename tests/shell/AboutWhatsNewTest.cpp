// The About box (its size, text, links, the update switch and "Show ROM
// folder") and the what's-new notice (its texts, the settings it writes,
// its closing, Download through the launcher, never over the ROM prompt).
#include "support/PopoverFixture.h"

#include "shell/editor/AboutBox.h"
#include "shell/editor/RomPrompt.h"
#include "shell/editor/WhatsNew.h"

namespace
{
	// The initialiser runs before main, so the environment is registered before the tests start.
	// GoogleTest takes ownership of the object and deletes it; nothing here may.
	[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new orvik::test::PopoverEnvironment);

	using orvik::AboutBox;
	using orvik::WhatsNew;
	using namespace orvik::test;

	// With 0.1.1 installed, the notice should list 0.2.0 and 0.1.5. The entries 0.1.0 and 0.1.1
	// are not newer than the installed version, 0.3.0 is newer than the release itself, and the
	// empty note beside "c" must not be drawn.
	const char* example = R"({"plugins":{"pelago-vx":{"version":"0.2.0","url":"https://x.test/r","changes":[)"
						  R"({"version":"0.1.0","notes":["a"]},{"version":"0.1.1","notes":["b"]},)"
						  R"({"version":"0.1.5","notes":["c",""]},{"version":"0.2.0","notes":["d"]},)"
						  R"({"version":"0.3.0","notes":["e"]}]}}})";

	class AboutTest : public PopoverTest
	{
	};

	class WhatsNewTest : public PopoverTest
	{
	protected:
		// Call this before creating the editor: the notice is decided while the editor is built,
		// from the stored settings. The host set here is the one in the example's url.
		void seed(const juce::String& json)
		{
			orvik::updates::testing::setWebHost("x.test");
			store("updateCheckedAt", juce::String(clockValue()));  // no check is due
			store("latestJson", json);
		}
		// The pointer is borrowed; the unique_ptr still owns the editor. It is null if the editor
		// is of another type.
		static orvik::OrvikEditor* frameOf(std::unique_ptr<juce::AudioProcessorEditor>& e) { return dynamic_cast<orvik::OrvikEditor*>(e.get()); }
	};
}

TEST_F(AboutTest, SizeTextAndLinks)
{
	// With these addresses empty, the folder link is the only one the box has to show, which the
	// link count and the height below depend on.
	EXPECT_TRUE(orvik::site::root().isEmpty() && orvik::site::forum().isEmpty() && orvik::site::source().isEmpty())
		<< "the build names no addresses by default";
	const orvik::MachineInfo& info = prompt();
	// Empty notes must add no blank lines of their own; notes with a blank line inside must come
	// through unchanged, between the folder line and the trademark notice.
	for (const juce::String& notes : { juce::String(), juce::String("Missing: a\n\nArtwork: b") })
	{
		AboutBox box(info, notes);
		EXPECT_TRUE(box.text.startsWith("pelago-vx 0.1.1 beta\nTest virusc emulation (A machine for the tests (2026))\n\n\nROM folder: "));
		const juce::String folderLine = "ROM folder: " + orvik::displayPath(roms()) + "\n\n";
		if (notes.isEmpty())
			EXPECT_TRUE(box.text.endsWith(folderLine + orvik::trademarkNotice));
		else
			EXPECT_TRUE(box.text.endsWith(folderLine + notes + "\n\n" + orvik::trademarkNotice));
		ASSERT_EQ(box.links.size(), 1) << "links without an address are not shown";
		EXPECT_EQ(box.links[0], &box.showFolderLink);
		EXPECT_EQ(box.guideLink.getParentComponent(), nullptr);
		EXPECT_EQ(box.getWidth(), 408);
		// With one link the height is textHeight + 84: 14 above the text, 22 for the link, a gap
		// of 6, 26 for the switch and 16 left below it.
		EXPECT_EQ(box.getHeight(), box.textHeight + 22 * box.links.size() + 62);
		// The text wraps at 380, the box's 408 less 14 on both sides. The height is rounded up
		// before the 12 is added, so a fraction of a pixel never cuts the last line.
		const int measured = static_cast<int>(std::ceil(orvik::layoutParagraph(box.text, orvik::uiFont(13.0f), orvik::palette::text, 380.0f).getHeight()));
		EXPECT_EQ(box.textHeight, measured + 12);
		EXPECT_EQ(box.showFolderLink.getBounds(), juce::Rectangle<int>(10, 14 + box.textHeight, 244, 22));
		EXPECT_EQ(box.check.getBounds(), juce::Rectangle<int>(14, 14 + box.textHeight + 22 + 6, 380, 26));
	}
}

TEST_F(AboutTest, TheUpdateSwitchIsWrittenAtOnce)
{
	{
		// The inner scope destroys this box before the setting is changed behind its back; the
		// second box then shows that the switch takes its state from the settings when it is
		// built.
		AboutBox box(prompt(), {});
		EXPECT_TRUE(box.check.getToggleState()) << "on when absent";
		// triggerClick posts a message instead of clicking directly, so nothing is stored until
		// pump() has run the message loop.
		box.check.triggerClick();
		pump();
		EXPECT_EQ(setting("updateCheck"), "0");
		box.check.triggerClick();
		pump();
		EXPECT_EQ(setting("updateCheck"), "1");
	}
	store("updateCheck", "0");
	AboutBox box(prompt(), {});
	EXPECT_FALSE(box.check.getToggleState());
}

TEST_F(AboutTest, ShowRomFolderCreatesOnlyTheDefaultFolder)
{
	FakeOpener opener(fresh.scratch("bin"));
	ASSERT_FALSE(roms().exists());
	{
		AboutBox box(prompt(), {});
		box.showFolderLink.triggerClick();
		pump();
		EXPECT_TRUE(roms().isDirectory());
		// The end marker directly after the path shows that the opener got the folder as its
		// single argument.
		EXPECT_EQ(opener.waitForCall().joinIntoString("|"), roms().getFullPathName() + "|--end--");
	}
	// Removing the log of the first call lets the log's mere existence stand for a second call at
	// the end.
	opener.log().deleteFile();
	const auto gone = fresh.scratch("gone/roms");
	// The parent is missing too, so creating any part of the chosen path would show.
	orvik::setRomFolder(prompt(), gone);
	AboutBox box(prompt(), {});
	box.showFolderLink.triggerClick();
	pump();
	// A launch that must not happen gives nothing to wait for, so the test allows 200 ms for one
	// to reach the log.
	juce::Thread::sleep(200);
	EXPECT_FALSE(gone.exists());
	EXPECT_FALSE(gone.getParentDirectory().exists());
	EXPECT_FALSE(opener.log().exists());
}

TEST_F(WhatsNewTest, TheNoticeOfTheExampleRelease)
{
	// Both optional ROMs are present, so no ROM prompt keeps the notice away.
	writePromptRoms(true, true);
	seed(example);
	// The processor is declared before the editor so that it is destroyed after it; a JUCE editor
	// refers to its processor until it is deleted.
	OrvikProcessor shell;
	std::unique_ptr<juce::AudioProcessorEditor> editor(shell.createEditor());
	auto* frame = frameOf(editor);
	ASSERT_NE(frame->whatsNew, nullptr) << "due at once";
	EXPECT_EQ(frame->whatsNew->getBounds(), frame->getLocalBounds());
	// Showing the notice stores the version and the time together, separated by a space.
	EXPECT_EQ(setting("updatePoppedUp.pelago-vx"), "0.2.0 " + juce::String(clockValue()));
	auto& body = frame->whatsNew->body;
	EXPECT_EQ(body.getWidth(), 600);
	EXPECT_TRUE(body.isVisible());
	const auto texts = drawnTexts(body);
	EXPECT_EQ(texts.joinIntoString("|"), "pelago-vx 0.2.0 is out|You have 0.1.1.|0.2.0|d|0.1.5|c|"
										 "Remind me later shows this again in a week. The bar keeps the update until you have it.");
	EXPECT_EQ(body.downloadButton.getRight(), 580);
	EXPECT_EQ(body.skipButton.getX(), 20);
	EXPECT_EQ(body.remindButton.getX(), body.skipButton.getRight() + 8);
	EXPECT_EQ(body.downloadButton.getY(), body.buttonsY);

	// Remind me later: closed on the next pass, nothing stored.
	body.remindButton.triggerClick();
	pump();
	EXPECT_EQ(frame->whatsNew, nullptr);
	EXPECT_EQ(setting("updateSkipped.pelago-vx"), "(absent)");

	// Shown again on request; Skip stores the version whole.
	frame->showWhatsNew();
	ASSERT_NE(frame->whatsNew, nullptr);
	// The reference taken earlier belonged to the notice that has closed, so the new body is
	// reached through the frame.
	frame->whatsNew->body.skipButton.triggerClick();
	pump();
	EXPECT_EQ(frame->whatsNew, nullptr);
	EXPECT_EQ(setting("updateSkipped.pelago-vx"), "0.2.0");
	EXPECT_FALSE(orvik::updates::shouldPopUp(orvik::updates::latestRelease()));
}

TEST_F(WhatsNewTest, SixChangesShowFiveAndNoChangesShowsThePageLine)
{
	orvik::updates::Release six = { "0.2.0", "https://x.test/r", {} };
	// Builds 0.1.7 (n6) down to 0.1.2 (n1), newest first. The body keeps that order and stops
	// after five, so 0.1.2 gives way to the line about earlier versions.
	for (int i = 6; i >= 1; --i)
		six.changes.push_back({ "0.1." + juce::String(i + 1), juce::StringArray("n" + juce::String(i)) });
	orvik::WhatsNewBody body(six, nullptr);
	// render(nullptr) returns the height the content needs, which must be set before the texts are
	// collected.
	body.setSize(600, body.render(nullptr));
	auto texts = drawnTexts(body);
	EXPECT_EQ(texts.joinIntoString("|"), "pelago-vx 0.2.0 is out|You have 0.1.1.|0.1.7|n6|0.1.6|n5|0.1.5|n4|0.1.4|n3|0.1.3|n2|"
										 "Earlier versions are on its page.|"
										 "Remind me later shows this again in a week. The bar keeps the update until you have it.");
	orvik::WhatsNewBody none({ "0.2.0", "https://x.test/r", {} }, nullptr);
	none.setSize(600, none.render(nullptr));
	texts = drawnTexts(none);
	EXPECT_EQ(texts[2], "What's new is on its page.");
}

TEST_F(WhatsNewTest, EscapeAndClicksBesideTheBody)
{
	int closes = 0;
	WhatsNew overlay({ "0.2.0", "https://x.test/r", {} }, [&] { ++closes; });
	// The body is added by hand because no editor frame is involved; it has to start visible for
	// the last check to mean anything.
	overlay.addAndMakeVisible(overlay.body);
	overlay.setBounds(0, 0, 1000, 800);
	EXPECT_TRUE(overlay.getWantsKeyboardFocus());
	// Escape counts only without modifiers. A refused key returns false and leaves the close
	// counter alone.
	for (const auto mods : { juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier, juce::ModifierKeys::altModifier })
		EXPECT_FALSE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, mods, 0)));
	EXPECT_FALSE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
	EXPECT_EQ(closes, 0);
	EXPECT_TRUE(overlay.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
	EXPECT_EQ(closes, 1);

	auto source = juce::Desktop::getInstance().getMainMouseSource();
	const auto t = juce::Time::getCurrentTime();
	// The point (5, 5) lies in the overlay's corner, beside the body. The callback only counts, so
	// the overlay outlives its first close and can take this click.
	overlay.mouseDown(juce::MouseEvent(source, { 5.0f, 5.0f }, {}, 1.0f, 0, 0, 0, 0, &overlay, &overlay, t, { 5.0f, 5.0f }, t, 1, false));
	EXPECT_EQ(closes, 2);

	// A notice too small to scale hides its body.
	overlay.setBounds(0, 0, 20, 20);
	EXPECT_FALSE(overlay.body.isVisible());
}

TEST_F(WhatsNewTest, DownloadHandsTheAddressOverAsOneArgument)
{
	FakeOpener opener(fresh.scratch("bin"));
	const auto marker = fresh.scratch("t");
	// The folder must exist, or touch would fail and the missing files would prove nothing.
	marker.createDirectory();
	// A shell given this text would run both touch commands, the one in $( ) and the one after the
	// semicolon. As a plain argument it arrives letter by letter.
	const juce::String url = "https://x.test/a$(touch " + marker.getFullPathName() + "/pwned);touch " + marker.getFullPathName() + "/also";
	int closes = 0;
	orvik::WhatsNewBody body({ "0.2.0", url, {} }, [&] { ++closes; });
	body.downloadButton.triggerClick();
	pump();
	EXPECT_EQ(closes, 1);
	// Waiting for the call comes before the file checks, so that they look at a launch that has
	// taken place.
	EXPECT_EQ(opener.waitForCall().joinIntoString("|"), url + "|--end--");
	EXPECT_FALSE(marker.getChildFile("pwned").exists());
	EXPECT_FALSE(marker.getChildFile("also").exists());
}

TEST_F(WhatsNewTest, NeverOverTheRomPrompt)
{
	writePromptRoms();  // both optional ROMs missing: the prompt is up
	seed(example);
	OrvikProcessor shell;
	std::unique_ptr<juce::AudioProcessorEditor> editor(shell.createEditor());
	auto* frame = frameOf(editor);
	ASSERT_NE(frame->romPrompt, nullptr);
	EXPECT_EQ(frame->whatsNew, nullptr);
	// Even an explicit request is ignored while the prompt is up, and it leaves no record that
	// would count the notice as shown.
	frame->showWhatsNew();
	EXPECT_EQ(frame->whatsNew, nullptr);
	EXPECT_EQ(setting("updatePoppedUp.pelago-vx"), "(absent)") << "nothing written";

	// Once the prompt is answered the notice may come.
	frame->romPrompt->body.answer();
	// The answered prompt is removed in a message pass, not inside answer(), so the notice is
	// asked for only after this.
	pump();
	ASSERT_EQ(frame->romPrompt, nullptr);
	frame->showWhatsNew();
	EXPECT_NE(frame->whatsNew, nullptr);
	const auto shown = setting("updatePoppedUp.pelago-vx");
	frame->showWhatsNew();
	EXPECT_EQ(setting("updatePoppedUp.pelago-vx"), shown) << "one notice at a time";
}
