// The shell editor in a window on a (virtual) display, as a new user first
// sees it: a fresh home without settings or ROMs and the build's own machine
// registry, so the window shows the machine picker. The window's content is
// written as a PNG for a reviewer and probed: its size, the details pane and
// the disabled Load pill.
#include "support/FreshHome.h"

#include "shell/OrvikProcessor.h"
#include "shell/editor/OrvikEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace
{
	juce::String hex(juce::Colour c)
	{
		return "#" + c.toDisplayString(false).toLowerCase();
	}

	// Paints the editor and counts its paints, as a window would show it.
	struct Window : juce::DocumentWindow
	{
		Window() : juce::DocumentWindow("pelago-vx", juce::Colours::black, juce::DocumentWindow::closeButton) {}
		void closeButtonPressed() override {}
	};
}

TEST(EditorWindow, NewUserSeesThePicker)
{
	const char* out = std::getenv("PELAGO_EDITOR_ARTEFACTS");
	ASSERT_NE(out, nullptr) << "PELAGO_EDITOR_ARTEFACTS names the artefact folder";
	ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under xvfb-run";
	orvik::test::FreshHome fresh;
	// JUCE sets the X display up for threads only in an application; this
	// binary stands in for the standalone program's.
	juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
	juce::ScopedJuceInitialiser_GUI gui;
	{
		OrvikProcessor shell;
		ASSERT_EQ(shell.machine, nullptr) << "no ROM in a fresh home";
		std::unique_ptr<juce::AudioProcessorEditor> editor(shell.createEditor());
		auto* frame = dynamic_cast<orvik::OrvikEditor*>(editor.get());
		ASSERT_NE(frame, nullptr);

		editor->setOpaque(true);
		editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
		editor->setVisible(true);
		editor->toFront(true);
		juce::MessageManager::getInstance()->runDispatchLoopUntil(500);

		ASSERT_TRUE(editor->isShowing());
		ASSERT_NE(frame->picker, nullptr);
		EXPECT_EQ(editor->getWidth(), 860);
		EXPECT_EQ(editor->getHeight(), 520);
		EXPECT_TRUE(frame->picker->search.hasKeyboardFocus(false)) << "typing goes to the search field";
		EXPECT_FALSE(frame->picker->loadButton.isEnabled());
		EXPECT_EQ(frame->picker->loadButton.getButtonText(), "Needs its Firmware ROM");

		const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
		const juce::File folder(juce::String::fromUTF8(out));
		// Other tests write their pictures into the same folder at the same time:
		// a folder another process made first is not a failure.
		std::error_code madeError;
		std::filesystem::create_directories(folder.getFullPathName().toStdString(), madeError);
		ASSERT_TRUE(folder.isDirectory()) << madeError.message();
		const auto file = folder.getChildFile("picker_new_user.png");
		file.deleteFile();
		{
			juce::FileOutputStream stream(file);
			ASSERT_TRUE(stream.openedOk());
			juce::PNGImageFormat png;
			ASSERT_TRUE(png.writeImageToStream(image, stream));
		}
		const auto back = juce::ImageFileFormat::loadFrom(file);
		ASSERT_TRUE(back.isValid());
		EXPECT_EQ(back.getWidth(), 860);
		EXPECT_EQ(back.getHeight(), 520);
		EXPECT_EQ(hex(back.getPixelAt(845, 300)), "#16161e") << "details pane";
		EXPECT_EQ(hex(back.getPixelAt(556, 400)), "#292e42") << "disabled Load pill";
		EXPECT_EQ(hex(back.getPixelAt(5, 300)), "#1a1b26") << "background";

		editor->removeFromDesktop();
	}
}
