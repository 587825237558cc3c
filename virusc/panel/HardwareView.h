// The Virus C panel view: the synthesizer's front panel (or its rear panel) drawn
// from the embedded layout, with live knobs, keys, LEDs and LCD, a status strip
// below it, and the mouse and computer keys that play the machine. It works in a
// fixed space of 1224 x 511 view pixels (the panel at 2.6 px per mm above a 40-px
// strip) which its editor scales.
//
// The view owns the tables it builds from the layout once (keys, knobs, LEDs), its
// copies of the machine's panel state (refreshed every 33 ms), the pressed and
// latched key states, the hover and overlay state, and the cached static layer of
// the front panel. It reaches the machine only through PanelMachine; everything
// runs on the message thread, and the machine's locks are held only for one copy
// or one append.
//
// A refresh costs only what changed: the view remembers how each knob, key, LED,
// LCD cell and the strip looked when it last asked for a repaint and asks only for
// the areas whose look differs since (nothing at all when none does). Paint keeps
// the live layer, the static layer with the live parts drawn on it at the device
// scale, redraws in it only the parts whose look changed since it was last drawn,
// and blits it pixel for pixel; so a partial repaint gives the same pixels as a
// whole one.
#pragma once

#include "virusc/panel/PanelMachine.h"
#include "virusc/panel/PanelRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <vector>

namespace virusc
{
	// Computer key code (JUCE's, as they arrive here) -> element id of the panel key it presses.
	const std::map<int, juce::String>& keyMap();

	// Where an "led" element reads its level: column 0..6 and index 0..13 of the LED duty
	// table, or column -1 and DSP LED 0..1. False for an element that names no such place.
	bool ledPlaceOf(const juce::var& element, int& column, int& index);

	// One button of the status strip.
	void drawTabPill(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& text, bool on, bool hover);

	class HardwareView : public juce::Component, public juce::Timer
	{
	public:
		struct Knob
		{
			int element = -1;
			juce::RangedAudioParameter* parameter = nullptr;
		};
		struct Button
		{
			int element = -1;
			int row = 0;
			int bit = 0;
			juce::String name;
		};
		struct Led
		{
			int element = -1;
			int column = -1;  // -1: driven by the DSP
			int index = 0;
		};
		struct Tab
		{
			float x = 0, y = 0, w = 0, h = 0;
			juce::String text;
		};

		explicit HardwareView(PanelMachine& machine);
		~HardwareView() override;

		void mouseMove(const juce::MouseEvent& e) override;
		void mouseExit(const juce::MouseEvent& e) override;
		void mouseDown(const juce::MouseEvent& e) override;
		void mouseDrag(const juce::MouseEvent& e) override;
		void mouseUp(const juce::MouseEvent& e) override;
		void mouseDoubleClick(const juce::MouseEvent& e) override;
		void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
		void paint(juce::Graphics& g) override;
		bool keyPressed(const juce::KeyPress& key) override;
		bool keyStateChanged(bool isKeyDown) override;
		void focusLost(FocusChangeType cause) override;
		void timerCallback() override;

		int knobAt(juce::Point<float> mm) const;
		int buttonAt(juce::Point<float> mm) const;
		void pressByKey(int keyCode, int button);
		void releaseButton(int button);

		juce::String status() const;
		void paintStrip(juce::Graphics& g);
		// The tooltip over the hovered strip button and its text; empty when none shows.
		juce::Rectangle<float> tooltipBox(juce::String& text) const;

		// The 8 rows of the glyph the LCD shows for code: the character-generator RAM
		// copy for 0 to 15, the built-in shapes (decoded once into glyphCache) above.
		std::array<uint8_t, 8> glyphRows(unsigned char code);

		// Everything on the front panel that never moves (all elements but the LEDs; knob
		// bodies, key caps and LCD dots are drawn live), 1224 x 471 view pixels times
		// scale, each side rounded to the nearest integer.
		static juce::Image renderPanelLayer(float scale, const std::vector<orvik::Artwork>& artwork);

		// The view's state; the strip, the interaction and the drawing read it all.
		PanelMachine& processor;
		std::vector<Button> buttons;
		std::vector<Knob> knobs;
		std::vector<Led> leds;
		int lcdElement = -1;
		std::vector<bool> pressed;
		std::vector<bool> latched;
		std::map<int, int> heldKeys;
		std::function<void(int, bool)> sendKey;
		float panelWidth = 1224.0f, panelHeight = 471.0f, stripHeight = 40.0f, tabY = 478.0f;
		std::vector<Tab> tabs;
		juce::Image panelLayer;
		float panelLayerScale = 0.0f;
		// The static layer with the knobs, keys, LEDs and LCD drawn on it as they looked at
		// the last paint; same size and scale as panelLayer, opaque.
		juce::Image liveLayer;
		int hoverKnob = -1, hoverButton = -1;
		int hoverTab = -1;  // -2: the help button
		int grabbedKnob = -1;
		int mouseButton = -1;
		float dragY = 0.0f;
		float dragValue = 0.0f;
		bool helpShown = false;
		bool rearView = false;
		int rearTab = -1;
		bool hoverSwitch = false;
		float ledLevels[7][14] = {};
		float dspLedLevels[2] = {};
		char lcdRows[2][17] = {};
		uint8_t cgram[64] = {};
		bool lcdValid = false;
		std::map<uint8_t, uint64_t> glyphCache;

		// Whether a computer key (a code held in heldKeys) is physically down; JUCE's own
		// query of the display by default.
		std::function<bool(int)> keyIsDown;

	private:
		// How the live parts and the strip look: equal looks draw equal pixels.
		struct Look
		{
			std::vector<float> knobValues;
			std::vector<uint8_t> knobLit;
			std::vector<uint8_t> keys;       // 0 up, 1 up under the mouse, 2 down
			std::vector<uint32_t> leds;      // body tween, glow and hot-spot alpha bytes, glow flag
			std::array<uint64_t, 32> lcdCells {};  // each cell's 8 rows as drawn, row 0 lowest
			juce::String status, tipText;
			bool anyLatched = false, helpShown = false, rearView = false;
			int hoverTab = -1;
			bool powerOn = false, out2 = false, out3 = false, input = false, hoverSwitch = false;
		};
		struct LcdGeometry
		{
			bool complete = false;
			float ox = 0, oy = 0, cp = 0, lp = 0, dx = 0, dy = 0, dw = 0, dh = 0;
		};

		// A LED's level as drawn once the machine has booted: its table's value within 0..1.
		float ledLevel(const Led& led) const;
		Look lookNow();
		// Asks for a repaint of every area whose look differs from the last request.
		void showChanges();
		// Brings liveLayer up to the current look; panelLayer must be valid.
		void updateLiveLayer(const Look& look);
		juce::Rectangle<float> knobArea(int knob) const;
		juce::Rectangle<float> keyArea(int button) const;
		juce::Rectangle<float> ledArea(int led) const;
		juce::Rectangle<float> lcdCellArea(int cell) const;
		juce::Rectangle<float> lcdArea() const;

		void keyChanged(int button, bool down);
		void paintKnobs(juce::Graphics& g, juce::Rectangle<int> area);
		void paintKeys(juce::Graphics& g, juce::Rectangle<int> area);
		void paintLeds(juce::Graphics& g, juce::Rectangle<int> area);
		void paintLcd(juce::Graphics& g);
		void paintHelp(juce::Graphics& g);
		void paintRear(juce::Graphics& g);
		bool hitsHelpButton(juce::Point<float> p) const;
		int tabAt(juce::Point<float> p) const;
		bool hitsSwitch(juce::Point<float> mm) const;

		LcdGeometry lcd;
		Look shown, drawn;
		bool shownValid = false, drawnValid = false;
		// The live parts' areas in liveLayer's pixels, for its current scale.
		std::vector<juce::Rectangle<int>> knobPixels, keyPixels, ledPixels, lcdCellPixels;
		juce::Rectangle<int> lcdPixels;

		JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HardwareView)
	};
}
