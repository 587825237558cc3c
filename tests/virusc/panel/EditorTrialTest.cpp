// The editor in a real window on a virtual display, tried the way a new user would:
// the mouse goes through the window's peer, so the editor's zoom and JUCE's own
// dispatch are on the path. Drag a knob, right-click a key, open the rear view and
// the help; the front (with a live LCD and lit LEDs), the rear and the help are
// written as PNG files for a reviewer.
#include "FakeMachine.h"
#include "WindowManagerAtoms.h"

#include "virusc/panel/VirusCEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
	struct Pointer
	{
		juce::ComponentPeer& peer;
		float zoom;
		juce::int64 time = juce::Time::currentTimeMillis();

		// p in view pixels; the peer takes window pixels.
		void send(juce::Point<float> p, juce::ModifierKeys mods)
		{
			time += 400;  // apart enough that no two clicks make a double click
			peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p * zoom, mods,
				juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
			juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
		}
		void click(juce::Point<float> p, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
		{
			send(p, {});
			send(p, button);
			send(p, {});
		}
	};

	void save(const juce::Image& image, const juce::File& file)
	{
		file.deleteFile();
		juce::FileOutputStream out(file);
		ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
		juce::PNGImageFormat png;
		ASSERT_TRUE(png.writeImageToStream(image, out));
		std::printf("editor trial: %s\n", file.getFullPathName().toRawUTF8());
	}
}

TEST(EditorTrial, FrontRearAndHelp)
{
	const char* dir = std::getenv("PELAGO_PANEL_ARTEFACTS");
	ASSERT_NE(dir, nullptr) << "PELAGO_PANEL_ARTEFACTS names the artefact folder";
	const juce::File folder(juce::String::fromUTF8(dir));
	ASSERT_TRUE(folder.createDirectory());

	const paneltest::WindowManagerAtoms atoms;
	ASSERT_TRUE(atoms.ok()) << "no display";

	paneltest::FakeMachine machine;
	const float zoom = 0.9f;
	machine.parameters.state.setProperty("scale", (double) zoom, nullptr);
	std::memcpy(machine.snapshot.lcdLine0, "SINGLE  0 A001  ", 17);
	std::memcpy(machine.snapshot.lcdLine1, "Init Patch    \x7e\xdf", 17);
	machine.snapshot.displayOn = true;
	machine.snapshot.leds[0][9] = 1.0f;   // LFOS / MOD EDIT
	machine.snapshot.leds[0][0] = 0.6f;
	machine.snapshot.dspLeds[0] = 0.8f;

	VirusCEditor editor(machine);
	editor.addToDesktop(0);
	editor.setTopLeftPosition(40, 40);
	editor.setVisible(true);
	juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
	juce::ComponentPeer* peer = editor.getPeer();
	ASSERT_NE(peer, nullptr);
	virusc::HardwareView& view = editor.view;
	EXPECT_EQ(editor.getWidth(), 1102);
	EXPECT_GE(machine.snapshotCopies, 1);   // the 33 ms refresh ran
	Pointer pointer { *peer, (float) editor.getWidth() / 1224.0f };

	// Drag the CUTOFF knob up by 60 view pixels.
	const virusc::PanelElement* knob = nullptr;
	for (const auto& e : virusc::panelElements())
		if (e.id == "knob_filt_cutoff")
			knob = &e;
	ASSERT_NE(knob, nullptr);
	auto* cutoff = machine.parameters.getParameter("knob21");
	ASSERT_NE(cutoff, nullptr);
	const float before = cutoff->getValue();
	const juce::Point<float> k = knob->position * 2.6f;
	pointer.send(k, {});
	pointer.send(k, juce::ModifierKeys::leftButtonModifier);
	for (int step = 1; step <= 6; ++step)
		pointer.send(k.translated(0.0f, -10.0f * (float) step), juce::ModifierKeys::leftButtonModifier);
	EXPECT_EQ(view.status().upToFirstOccurrenceOf("  ", false, false), "CUTOFF");
	pointer.send(k.translated(0.0f, -60.0f), {});
	EXPECT_NEAR(cutoff->getValue(), before + 0.3f, 0.01f);
	EXPECT_EQ(view.grabbedKnob, -1);

	// Right-click ARP ON: it stays down after the button comes up.
	const virusc::PanelElement* arp = nullptr;
	for (const auto& e : virusc::panelElements())
		if (e.id == "button_arp_on")
			arp = &e;
	ASSERT_NE(arp, nullptr);
	pointer.click(arp->position * 2.6f, juce::ModifierKeys::rightButtonModifier);
	ASSERT_EQ(machine.keyEvents.size(), 1u);
	EXPECT_TRUE(machine.keyEvents[0].down);
	EXPECT_EQ(view.status(), "ARP ARP ON held: click it or Esc to release");

	juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
	const juce::Image front = editor.createComponentSnapshot(editor.getLocalBounds());
	save(front, folder.getChildFile("panel_front.png"));
	// The lit LFOS / MOD EDIT LED, in window pixels.
	const juce::Colour lit = front.getPixelAt((int) (62.93f * 2.6f * pointer.zoom), (int) (34.01f * 2.6f * pointer.zoom));
	EXPECT_GT(lit.getRed(), 0xc0) << lit.toString();

	// The rear view through its tab.
	pointer.click({ 40.0f, 490.0f });
	EXPECT_TRUE(view.rearView);
	juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
	save(editor.createComponentSnapshot(editor.getLocalBounds()), folder.getChildFile("panel_rear.png"));

	// Back to the front and open the help.
	pointer.click({ 40.0f, 490.0f });
	EXPECT_FALSE(view.rearView);
	pointer.click({ 1197.0f, 490.0f });
	EXPECT_TRUE(view.helpShown);
	juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
	save(editor.createComponentSnapshot(editor.getLocalBounds()), folder.getChildFile("panel_help.png"));

	// Any click closes it and does nothing else.
	pointer.click(arp->position * 2.6f);
	EXPECT_FALSE(view.helpShown);
	EXPECT_EQ(machine.keyEvents.size(), 1u);
	editor.removeFromDesktop();
}
