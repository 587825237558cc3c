// The window pieces on a (virtual) display, tried the way a user meets them:
// the what's-new notice over a running machine, the State popover with its
// reset question, and the ROMs popover, each written as a PNG for a reviewer
// and probed. The window is brought to the front and focused: JUCE 7 closes
// the call-outs of a process that is not in the foreground.
#include "support/PopoverFixture.h"

#include "shell/editor/RomsPopover.h"
#include "shell/editor/StatePopover.h"
#include "shell/editor/WhatsNew.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace
{
	using namespace orvik::test;

	juce::CallOutBox* openBox(juce::Component& top)
	{
		for (auto* child : top.getChildren())
			if (auto* box = dynamic_cast<juce::CallOutBox*>(child))
				return box;
		return nullptr;
	}

	void save(const juce::Image& image, const juce::String& name)
	{
		const juce::File folder(juce::String::fromUTF8(std::getenv("PELAGO_EDITOR_ARTEFACTS")));
		// Other tests write their pictures into the same folder at the same time:
		// a folder another process made first is not a failure.
		std::error_code madeError;
		std::filesystem::create_directories(folder.getFullPathName().toStdString(), madeError);
		ASSERT_TRUE(folder.isDirectory()) << madeError.message();
		const auto file = folder.getChildFile(name);
		file.deleteFile();
		{
			juce::FileOutputStream stream(file);
			ASSERT_TRUE(stream.openedOk());
			juce::PNGImageFormat png;
			ASSERT_TRUE(png.writeImageToStream(image, stream));
		}
		const auto back = juce::ImageFileFormat::loadFrom(file);
		ASSERT_TRUE(back.isValid());
		EXPECT_EQ(back.getWidth(), image.getWidth());
	}

	class PopoverWindow : public PopoverTest
	{
	};
}

TEST_F(PopoverWindow, NoticeStateAndRomsPopovers)
{
	ASSERT_NE(std::getenv("PELAGO_EDITOR_ARTEFACTS"), nullptr) << "PELAGO_EDITOR_ARTEFACTS names the artefact folder";
	ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
	writeImage(roms().getChildFile("fw.bin"), mainRomSize);
	orvik::updates::testing::setWebHost("x.test");
	store("updateCheckedAt", juce::String(clockValue()));
	store("latestJson", R"({"plugins":{"pelago-vx":{"version":"0.2.0","url":"https://x.test/r","changes":[)"
						R"({"version":"0.1.5","notes":["Faster start","Fewer clicks"]},{"version":"0.2.0","notes":["The ROMs popover"]}]}}})");

	OrvikProcessor shell;
	shell.selectMachine("retro");
	ASSERT_EQ(shell.machineInfo->id, "retro");
	std::unique_ptr<juce::AudioProcessorEditor> editor(shell.createEditor());
	auto* frame = dynamic_cast<orvik::OrvikEditor*>(editor.get());
	ASSERT_NE(frame, nullptr);
	editor->setOpaque(true);
	editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
	editor->setVisible(true);
	editor->toFront(true);
	pump(500);
	ASSERT_TRUE(editor->isShowing());

	// The notice, over the whole window, with the keyboard focus.
	ASSERT_NE(frame->whatsNew, nullptr);
	EXPECT_TRUE(frame->whatsNew->hasKeyboardFocus(false));
	{
		const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
		save(image, "whats_new.png");
		const auto bar = image.getPixelAt(3, 3);
		const auto dimmed = orvik::palette::panel.overlaidWith(juce::Colour(0xbc0d0e14));
		EXPECT_LE(std::abs(bar.getRed() - dimmed.getRed()) + std::abs(bar.getGreen() - dimmed.getGreen()) + std::abs(bar.getBlue() - dimmed.getBlue()), 3)
			<< "the dimmed bar";
		const auto centre = editor->getLocalBounds().getCentre();
		EXPECT_NE(image.getPixelAt(centre.x, centre.y), image.getPixelAt(3, 3)) << "the card";
	}
	frame->whatsNew->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
	pump(200);
	ASSERT_EQ(frame->whatsNew, nullptr);

	// The State popover with its reset question.
	frame->bar->stateButton.triggerClick();
	pump(500);
	auto* box = openBox(*editor);
	ASSERT_NE(box, nullptr) << "the call-out stays open in a focused window";
	auto* state = dynamic_cast<orvik::StatePopover*>(box->getChildComponent(0));
	ASSERT_NE(state, nullptr);
	state->resetButton.triggerClick();
	pump(300);
	ASSERT_TRUE(state->confirming);
	ASSERT_NE(openBox(*editor), nullptr);
	save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "state_reset_question.png");
	box->dismiss();
	pump(300);
	ASSERT_EQ(openBox(*editor), nullptr);

	// The ROMs popover.
	frame->bar->romsButton.triggerClick();
	pump(500);
	box = openBox(*editor);
	ASSERT_NE(box, nullptr);
	auto* scroller = dynamic_cast<orvik::Scroller*>(box->getChildComponent(0));
	ASSERT_NE(scroller, nullptr);
	EXPECT_EQ(scroller->maxHeight, orvik::RomsPopover::maxHeightFor(editor->getHeight(), 32));
	EXPECT_NE(dynamic_cast<orvik::RomsPopover*>(scroller->content), nullptr);
	save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "roms_popover.png");
	box->dismiss();
	pump(300);
	editor.reset();
}

int main(int argc, char** argv)
{
	::testing::InitGoogleTest(&argc, argv);
	::testing::AddGlobalTestEnvironment(new PopoverEnvironment);
	// JUCE sets the X display up for threads only in an application; this
	// binary stands in for the standalone program's.
	juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
	return RUN_ALL_TESTS();
}
