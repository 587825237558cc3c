/*
 * Draws the synth's front or rear panel with a status strip below it, and turns mouse and
 * computer-key input into panel keys, knob values and the power switch. The constructor sorts the
 * panel elements into knobs, buttons, LEDs and the LCD. A timer copies the machine's display
 * state, and lookNow condenses what is visible into a Look that showChanges compares with the last
 * one to invalidate just the changed areas. paint keeps two images, a static panel layer and a
 * live layer on top of it, which updateLiveLayer patches where its own last Look differs. Panel
 * geometry is in millimetres, the strip in view pixels.
 */
#include "virusc/panel/HardwareView.h"

#include "virusc/panel/LcdGlyphs.h"

#include <cmath>
#include <cstring>

namespace virusc
{
	namespace
	{
		// View pixels per panel millimetre before display scaling: 10 mm is 26 pixels. Hit tests
		// divide by it and painting multiplies by it, so the two stay in step.
		constexpr float pxPerMm = 2.6f;
		// A value of hoverTab for the "?" button. It differs from -1, which means nothing is
		// hovered, and from the indices into tabs, which start at 0.
		constexpr int helpTab = -2;

		// Booleans and strings do not count, so a number written as text in the panel data is
		// treated as absent.
		bool isNumber(const juce::var& v)
		{
			return v.isInt() || v.isInt64() || v.isDouble();
		}

		// A missing key, or an object that is no object at all, gives a void var and so the
		// fallback.
		float number(const juce::var& object, const char* key, float fallback)
		{
			const juce::var v = object[key];
			return isNumber(v) ? (float) v : fallback;
		}

		// Takes exactly two numbers. On failure a and b keep their old values, because both
		// entries are checked before either is written.
		bool readPair(const juce::var& v, float& a, float& b)
		{
			const juce::Array<juce::var>* list = v.getArray();
			if (list == nullptr || list->size() != 2 || !isNumber((*list)[0]) || !isNumber((*list)[1]))
				return false;
			a = (float) (*list)[0];
			b = (float) (*list)[1];
			return true;
		}

		juce::Colour black(juce::uint8 alpha)
		{
			return juce::Colour(0xff000000).withAlpha(alpha);
		}

		// A level 0..1 as an alpha byte: 0 at or below 0, 255 at or above 1.
		juce::uint8 alphaByte(float level)
		{
			// Written as a negated comparison so that a NaN also ends here instead of reaching the
			// rounding below.
			if (!(level > 0.0f))
				return 0;
			if (level >= 1.0f)
				return 255;
			// For example 0.5 gives 127.5, which rounds to 128.
			return (juce::uint8) juce::roundToInt(level * 255.0f);
		}

		juce::Rectangle<float> ellipseAt(float x, float y, float d)
		{
			return { x - d / 2.0f, y - d / 2.0f, d, d };
		}

		// The whole pixels an area of the panel (in millimetres) touches at scale, with one
		// pixel more on every side for the antialiased edges.
		juce::Rectangle<int> pixelsOf(juce::Rectangle<float> mm, float scale)
		{
			// An edge from 1 mm to 2 mm at scale 1 covers 2.6 to 5.2 pixels, so pixels 2 to 6, and
			// 1 to 7 with the margin.
			return (mm * (pxPerMm * scale)).getSmallestIntegerContainer().expanded(1);
		}

		// Everything the strip draws, its tooltips included (they stand just above it).
		const juce::Rectangle<int> stripArea(0, 444, 1224, 67);

		// "0B2" (digit, letter, digit): column 0, index 2 + 7 (latch B).
		bool matrixForm(const juce::var& v, int& column, int& index)
		{
			// Exactly three characters are accepted. A capital B as the letter adds 7 to the
			// index; other letters add nothing, so "0A2" is index 2 and "0B2" is index 9. The
			// ranges are checked by ledPlaceOf, not here.
			if (!v.isString())
				return false;
			const juce::String s = v.toString();
			if (s.length() != 3 || !juce::CharacterFunctions::isDigit(s[0]) || !juce::CharacterFunctions::isLetter(s[1])
				|| !juce::CharacterFunctions::isDigit(s[2]))
				return false;
			column = (int) (s[0] - '0');
			index = (int) (s[2] - '0') + (s[1] == 'B' ? 7 : 0);
			return true;
		}

		// An index outside the element list gives an empty string instead of reading past the end.
		juce::String elementId(int element)
		{
			const auto& elements = panelElements();
			return element >= 0 && element < (int) elements.size() ? elements[(size_t) element].id : juce::String();
		}

		const juce::StringArray& helpLines()
		{
			// paintHelp derives the row height and the box height from the number of lines, so a
			// line can be added here without touching the layout. The empty entry leaves a gap
			// between the two groups.
			static const juce::StringArray lines {
				"Left / Right   PARAMETER < >",
				"Down / Up      VALUE - +",
				"Page Down / Up PART < >",
				"Return         STORE",
				"U              UNDO",
				"E              EDIT",
				"M / S          MULTI / SINGLE",
				"Knobs: drag up and down, shift for fine, double-click for the start position",
				"",
				"Mouse: drag the knobs (shift = fine, double-click = default, or the wheel), press the keys.",
				"Right-click (ctrl-click) a key: it stays down until clicked again. Escape lets go of them all.",
				"Space: standalone only (in a DAW it is the DAW's transport). Any click, ? or Escape closes this.",
			};
			return lines;
		}
	}

	// Finds where an LED's brightness is read from. A matrix place gives column 0 to 6 and index 0
	// to 13, so "6B6" (6, 13) is the last one accepted. A DSP LED gives column -1 and index 0 or
	// 1, and ledLevel uses the negative column to pick the other table. A well-formed matrix place
	// that is out of range fails without trying dsp_led.
	bool ledPlaceOf(const juce::var& el, int& column, int& index)
	{
		// Places outside the duty tables stay out of the view's table, so drawing never
		// reads past them.
		if (matrixForm(el["matrix"], column, index))
			return column < 7 && index < 14;
		juce::DynamicObject* object = el.getDynamicObject();
		if (object == nullptr || !object->hasProperty("dsp_led"))
			return false;
		const juce::var dsp = el["dsp_led"];
		column = -1;
		// A value that is not a number becomes -1, which the range test below turns down.
		index = isNumber(dsp) ? (int) dsp : -1;
		return index == 0 || index == 1;
	}

	// Maps JUCE key codes to element ids. Letters are stored in upper case, so keyPressed folds
	// lower case before it looks here. An entry has an effect only if a button with that id
	// exists.
	const std::map<int, juce::String>& keyMap()
	{
		static const std::map<int, juce::String> map {
			{ juce::KeyPress::leftKey, "button_parameter_down" },
			{ juce::KeyPress::rightKey, "button_parameter_up" },
			{ juce::KeyPress::downKey, "button_value_down" },
			{ juce::KeyPress::upKey, "button_value_up" },
			{ juce::KeyPress::pageDownKey, "button_part_down" },
			{ juce::KeyPress::pageUpKey, "button_part_up" },
			{ juce::KeyPress::returnKey, "button_store" },
			{ 'U', "button_undo" },
			{ 'E', "button_edit" },
			{ 'M', "button_multi" },
			{ 'S', "button_single" },
		};
		return map;
	}

	void drawTabPill(juce::Graphics& g, juce::Rectangle<float> box, const juce::String& text, bool on, bool hover)
	{
		g.setColour(on ? tabFillOn : hover ? tabFillHover : tabFill);
		g.fillRoundedRectangle(box, 6.0f);
		// The half-pixel inset puts the one-pixel outline on pixel centres, so it is not smeared
		// over two rows. The max keeps a tiny box from getting a negative size.
		const juce::Rectangle<float> edge(box.getX() + 0.5f, box.getY() + 0.5f, std::max(box.getWidth() - 1.0f, 0.0f),
			std::max(box.getHeight() - 1.0f, 0.0f));
		g.setColour(on ? accent : tabBorder);
		g.drawRoundedRectangle(edge, 6.0f, 1.0f);
		g.setColour(on ? accentText : tabText);
		g.setFont(barMono()(12.0f, 1));
		g.drawText(text, box, juce::Justification::centred, true);
	}

	// Builds the tables that the rest of the view indexes. Each entry keeps its element's index,
	// so geometry and colours are looked up in panelElements when needed. The order of these
	// tables also fixes the indices used by pressed, latched, Look and the pixel areas.
	HardwareView::HardwareView(PanelMachine& machine)
		: processor(machine)
		, keyIsDown([](int code) { return juce::KeyPress::isKeyCurrentlyDown(code); })
	{
		const auto& elements = panelElements();
		juce::AudioProcessorValueTreeState& parameters = processor.knobParameters();
		for (int i = 0; i < (int) elements.size(); ++i)
		{
			const PanelElement& e = elements[(size_t) i];
			const juce::var& el = e.element;
			if (e.type == "button")
			{
				// The key position is a [row, bit] pair, and a missing entry counts as 0. A button
				// without this array gets no table entry, so it cannot be clicked and paintKeys
				// does not draw it.
				const juce::Array<juce::var>* key = el["hw_key"].getArray();
				if (key == nullptr)
					continue;
				Button b;
				b.element = i;
				b.row = key->size() > 0 ? (int) (*key)[0] : 0;
				b.bit = key->size() > 1 ? (int) (*key)[1] : 0;
				const juce::var section = el["section"];
				// A label of six characters or fewer says little alone in the status line, so its
				// section goes in front: section "LFO" and label "EDIT" give "LFO EDIT".
				b.name = section.isString() && e.label.length() <= 6 ? section.toString() + " " + e.label : e.label;
				buttons.push_back(b);
			}
			else if (e.type == "knob")
			{
				// The parameter id is "knob" plus the number, such as "knob5". An unknown id
				// yields a null parameter; the knob is then still drawn, at its middle position,
				// but cannot be turned. Code that uses the pointer must check it.
				knobs.push_back({ i, parameters.getParameter("knob" + el["hw_knob"].toString()) });
			}
			else if (e.type == "led")
			{
				int column = 0, index = 0;
				if (ledPlaceOf(el, column, index))
					leds.push_back({ i, column, index });
			}
			else if (e.type == "lcd")
			{
				lcdElement = i;
			}
		}

		if (lcdElement >= 0)
		{
			const juce::var& el = elements[(size_t) lcdElement].element;
			const juce::var cp = el["char_pitch"], lp = el["line_pitch"];
			// A display without its whole geometry is not drawn.
			lcd.complete = readPair(el["char_origin"], lcd.ox, lcd.oy) && readPair(el["dot_pitch"], lcd.dx, lcd.dy)
				&& readPair(el["dot"], lcd.dw, lcd.dh) && isNumber(cp) && isNumber(lp);
			if (lcd.complete)
			{
				lcd.cp = (float) cp;
				lcd.lp = (float) lp;
			}
		}

		// Presses and releases go through this callable, not straight to keyChanged. The callers
		// update pressed before they call it, because keyChanged compares and repaints at once.
		sendKey = [this](int button, bool down) { keyChanged(button, down); };
		// These two run parallel to buttons and are indexed without further checks, so they must
		// be sized after the loop above has filled it.
		pressed.assign(buttons.size(), false);
		latched.assign(buttons.size(), false);
		heldKeys.clear();

		Tab rear;
		// The tab goes 8 pixels to the right of the last existing one, or at 10 when it is the
		// first. paintStrip starts the status text after the last tab in the same way.
		rear.x = tabs.empty() ? 10.0f : tabs.back().x + tabs.back().w + 8.0f;
		rear.y = tabY;
		rear.w = 64.0f;
		rear.h = 26.0f;
		rear.text = "The rear panel: the jacks and the ON/OFF switch";
		tabs.push_back(rear);
		rearTab = (int) tabs.size() - 1;

		setWantsKeyboardFocus(true);
		// 471 pixels of panel, the height renderPanelLayer uses, plus 40 for the strip.
		setSize(1224, 511);
		// About 30 updates a second.
		startTimer(33);
	}

	HardwareView::~HardwareView()
	{
		// The timer base class would stop itself only after the view's members are destroyed, so
		// the timer is stopped here while the members its callback uses still exist.
		stopTimer();
	}

	// Queues the key's matrix position with its new state, then invalidates what that changed on
	// screen. An index out of range is ignored.
	void HardwareView::keyChanged(int button, bool down)
	{
		if (button < 0 || button >= (int) buttons.size())
			return;
		const Button& b = buttons[(size_t) button];
		processor.queuePanelKey({ b.row, b.bit, down });
		showChanges();
	}

	void HardwareView::timerCallback()
	{
		// One copy under the machine's panel lock; the LCD and the LEDs then come from
		// the same audio block.
		PanelSnapshot snapshot;
		processor.copyPanelSnapshot(snapshot);
		// The copy sizes come from the view's own arrays, so the snapshot's fields must stay at
		// least as large as these.
		std::memcpy(lcdRows[0], snapshot.lcdLine0, sizeof lcdRows[0]);
		std::memcpy(lcdRows[1], snapshot.lcdLine1, sizeof lcdRows[1]);
		std::memcpy(cgram, snapshot.cgram, sizeof cgram);
		lcdValid = snapshot.displayOn;
		std::memcpy(ledLevels, snapshot.leds, sizeof ledLevels);
		std::memcpy(dspLedLevels, snapshot.dspLeds, sizeof dspLedLevels);
		showChanges();
	}

	// ---- What changed ----

	HardwareView::Look HardwareView::lookNow()
	{
		// Condenses what the paint methods would show into comparable values. Something newly
		// drawn that can change needs a field here and a comparison in showChanges, plus one in
		// updateLiveLayer if it belongs to the live layer; otherwise the screen keeps the old
		// picture.
		Look look;
		look.knobValues.resize(knobs.size());
		look.knobLit.resize(knobs.size());
		for (size_t i = 0; i < knobs.size(); ++i)
		{
			// The value is in the parameter's normalised range 0 to 1. The 0.5 for a knob without
			// a parameter matches paintKnobs.
			look.knobValues[i] = knobs[i].parameter != nullptr ? knobs[i].parameter->getValue() : 0.5f;
			look.knobLit[i] = (int) i == hoverKnob || (int) i == grabbedKnob;
		}
		// 2 is pressed, 1 hovered, 0 idle. Pressed wins because paintKeys ignores the hover while
		// a key is down.
		look.keys.resize(buttons.size());
		for (size_t i = 0; i < buttons.size(); ++i)
			look.keys[i] = pressed[i] ? 2 : (int) i == hoverButton ? 1 : 0;

		const bool booted = processor.hasBooted();
		look.leds.resize(leds.size());
		for (size_t i = 0; i < leds.size(); ++i)
		{
			// What paintLeds makes of the level: the body's tween amount (a level of 1 is the
			// lit colour itself), and the glow's two alpha bytes when it shows.
			const float level = booted ? ledLevel(leds[i]) : 0.0f;
			// Bits 0 to 8 hold the body amount, with 256 reserved for full level so that it
			// differs from a level that merely rounds to 255. Bit 9 marks the glow and its alphas
			// start at bits 10 and 18. Level 0.5 gives 128, 70 and 102. Level changes too small to
			// alter these numbers cause no repaint.
			uint32_t body = level >= 1.0f ? 256u : level > 0.0f ? (uint32_t) juce::roundToInt(level * 255.0f) : 0u;
			if (level > 0.02f)
				body |= 1u << 9 | (uint32_t) alphaByte(level * 0.55f) << 10 | (uint32_t) alphaByte(level * 0.8f) << 18;
			look.leds[i] = body;
		}

		if (processor.hasBooted() && lcdValid)
			for (int cell = 0; cell < 32; ++cell)
			{
				const std::array<uint8_t, 8> rows = glyphRows((unsigned char) lcdRows[cell / 16][cell % 16]);
				// Packs the cell's eight rows into one number, row k in byte k. The mask keeps the
				// five bits that paintLcd draws, so a change in the upper three does not count as
				// a change.
				uint64_t bits = 0;
				for (int k = 0; k < 8; ++k)
					bits |= (uint64_t) (rows[(size_t) k] & 0x1f) << (8 * k);
				look.lcdCells[(size_t) cell] = bits;
			}

		look.status = status();
		// Kept apart from the status text because paintStrip also picks the text colour by it, and
		// the status may show something else while a key is latched.
		for (bool l : latched)
			look.anyLatched = look.anyLatched || l;
		look.hoverTab = hoverTab;
		if (hoverTab >= 0 && hoverTab < (int) tabs.size())
			look.tipText = tabs[(size_t) hoverTab].text;
		look.helpShown = helpShown;
		look.rearView = rearView;
		look.powerOn = processor.powerIsOn();
		// Bus indices count from 0, so bus 1 is the second output pair and bus 2 the third.
		// paintRear asks with the same indices.
		look.out2 = processor.outputBusEnabled(1);
		look.out3 = processor.outputBusEnabled(2);
		look.input = processor.inputIsConnected();
		look.hoverSwitch = hoverSwitch;
		return look;
	}

	void HardwareView::showChanges()
	{
		// Compares the present Look with the last one handled and invalidates what differs. This
		// is separate from the comparison in updateLiveLayer: shown records what a repaint was
		// requested for, drawn records what the live image contains. Paints come later and may
		// merge several requests, so one record cannot serve both.
		Look now = lookNow();
		const auto viewPixels = [](juce::Rectangle<float> mm) { return (mm * pxPerMm).getSmallestIntegerContainer().expanded(1); };
		const bool stripChanged = now.status != shown.status || now.tipText != shown.tipText || now.anyLatched != shown.anyLatched
			|| now.hoverTab != shown.hoverTab;
		// The first call, a change of view and the overlay coming or going touch the whole
		// surface, so they are tested before the partial cases.
		if (!shownValid || now.rearView != shown.rearView || now.helpShown != shown.helpShown)
			repaint();
		else if (now.helpShown)
		{
			// The overlay's shapes cross any smaller area; drawn whole they stay as a whole
			// paint draws them (see updateLiveLayer). Help is shown only for a moment.
			if (now.knobValues != shown.knobValues || now.knobLit != shown.knobLit || now.keys != shown.keys
				|| now.leds != shown.leds || now.lcdCells != shown.lcdCells || stripChanged)
				repaint();
		}
		else if (now.rearView)
		{
			// The rear view is drawn whole; it changes only on a click or a flag.
			if (now.powerOn != shown.powerOn || now.out2 != shown.out2 || now.out3 != shown.out3 || now.input != shown.input
				|| now.hoverSwitch != shown.hoverSwitch)
				repaint();
			else if (stripChanged)
				repaint(stripArea);
		}
		else
		{
			// On the front view without the overlay the parts are invalidated one by one, so a
			// blinking LED costs a repaint of a few millimetres instead of the panel.
			for (size_t i = 0; i < knobs.size(); ++i)
				if (now.knobValues[i] != shown.knobValues[i] || now.knobLit[i] != shown.knobLit[i])
					repaint(viewPixels(knobArea((int) i)));
			for (size_t i = 0; i < buttons.size(); ++i)
				if (now.keys[i] != shown.keys[i])
					repaint(viewPixels(keyArea((int) i)));
			for (size_t i = 0; i < leds.size(); ++i)
				if (now.leds[i] != shown.leds[i])
					repaint(viewPixels(ledArea((int) i)));
			for (int cell = 0; cell < 32; ++cell)
				if (now.lcdCells[(size_t) cell] != shown.lcdCells[(size_t) cell] && lcd.complete)
					repaint(viewPixels(lcdCellArea(cell)));
			if (stripChanged)
				repaint(stripArea);
		}
		// Recorded in every case, even when nothing was invalidated, so the next call compares
		// with this state.
		shown = std::move(now);
		shownValid = true;
	}

	juce::Rectangle<float> HardwareView::knobArea(int knob) const
	{
		// The shadow reaches 0.5 right of and 0.9 below the body, 0.4 beyond its edge.
		const PanelElement& e = panelElements()[(size_t) knobs[(size_t) knob].element];
		// With the default sizes the radius is max(6.5 + 1.5, 6.15 + 0.5) = 8 mm. The shadow's own
		// radius of 6.9 plus its 0.9 offset reaches 7.8 and so stays inside. Changes to the shadow
		// in paintKnobs must respect this.
		const float D = number(e.element, "knob_d", 13.0f), C = number(e.element, "cap_d", 12.3f);
		const float r = std::max(D / 2.0f + 1.5f, C / 2.0f + 0.5f);
		return { e.position.x - r, e.position.y - r, 2.0f * r, 2.0f * r };
	}

	// One millimetre around the key's box leaves room for the shadow, which paintKeys shifts down
	// by up to 0.6.
	juce::Rectangle<float> HardwareView::keyArea(int button) const
	{
		return panelElements()[(size_t) buttons[(size_t) button].element].bbox.expanded(1.0f);
	}

	juce::Rectangle<float> HardwareView::ledArea(int led) const
	{
		const PanelElement& e = panelElements()[(size_t) leds[(size_t) led].element];
		const float d = number(e.element, "d", 3.0f);
		// The first term is the radius of the glow in paintLeds, the second that of the body with
		// its outline. A 3 mm LED gives max(4.2, 1.6) + 0.3 = 4.5. The absolute value keeps the
		// area valid if the diameter is negative.
		const float r = std::max(1.4f * std::abs(d), std::abs(d) / 2.0f + 0.1f) + 0.3f;
		return { e.position.x - r, e.position.y - r, 2.0f * r, 2.0f * r };
	}

	juce::Rectangle<float> HardwareView::lcdCellArea(int cell) const
	{
		if (!lcd.complete)
			return {};
		const float x = lcd.ox + (float) (cell % 16) * lcd.cp, y = lcd.oy + (float) (cell / 16) * lcd.lp;
		return juce::Rectangle<float>(x, y, 4.0f * lcd.dx + lcd.dw, 7.0f * lcd.dy + lcd.dh).expanded(0.3f);
	}

	// The union of the 32 cells, empty when the display's geometry is incomplete. updateLiveLayer
	// treats it as one part because paintLcd draws the display as a whole.
	juce::Rectangle<float> HardwareView::lcdArea() const
	{
		juce::Rectangle<float> area;
		for (int cell = 0; cell < 32; ++cell)
			area = cell == 0 ? lcdCellArea(cell) : area.getUnion(lcdCellArea(cell));
		return area;
	}

	// ---- Hit tests and interaction ----

	int HardwareView::knobAt(juce::Point<float> mm) const
	{
		const auto& elements = panelElements();
		for (int i = 0; i < (int) knobs.size(); ++i)
		{
			const PanelElement& e = elements[(size_t) knobs[(size_t) i].element];
			// A circle 1 mm larger than the knob, so a 13 mm knob reacts within 7.5 mm of its
			// centre. Where two circles overlap, the knob earlier in the table wins.
			if (e.position.getDistanceFrom(mm) <= number(e.element, "knob_d", 13.0f) / 2.0f + 1.0f)
				return i;
		}
		return -1;
	}

	int HardwareView::buttonAt(juce::Point<float> mm) const
	{
		const auto& elements = panelElements();
		for (int i = 0; i < (int) buttons.size(); ++i)
		{
			const juce::Rectangle<float> r = elements[(size_t) buttons[(size_t) i].element].bbox;
			// The right and bottom edges are excluded, so a point on the border of two adjoining
			// keys belongs to one of them.
			if (mm.x >= r.getX() && mm.y >= r.getY() && mm.x < r.getRight() && mm.y < r.getBottom())
				return i;
		}
		return -1;
	}

	// Must describe the same rectangle as the "?" pill in paintStrip and the anchor in tooltipBox:
	// 34 by 26 pixels, starting 44 from the right edge.
	bool HardwareView::hitsHelpButton(juce::Point<float> p) const
	{
		return p.x >= panelWidth - 44.0f && p.x < panelWidth - 10.0f && p.y >= tabY && p.y < tabY + 26.0f;
	}

	int HardwareView::tabAt(juce::Point<float> p) const
	{
		for (int i = 0; i < (int) tabs.size(); ++i)
		{
			const Tab& t = tabs[(size_t) i];
			if (p.x >= t.x && p.y >= t.y && p.x < t.x + t.w && p.y < t.y + t.h)
				return i;
		}
		return -1;
	}

	// Accepts 2 mm around the switch, the same margin as the hover outline in paintRear.
	bool HardwareView::hitsSwitch(juce::Point<float> mm) const
	{
		const juce::Rectangle<float> r = rearSwitchBounds();
		const float left = r.getX() - 2.0f, top = r.getY() - 2.0f;
		return mm.x >= left && mm.y >= top && mm.x < left + std::max(r.getWidth() + 4.0f, 0.0f)
			&& mm.y < top + std::max(r.getHeight() + 4.0f, 0.0f);
	}

	// Lets go of a key however it was pressed and clears its latch. The key-up is sent only if the
	// key was down, so callers may run this over the whole table without sending extra releases.
	void HardwareView::releaseButton(int button)
	{
		if (button < 0 || button >= (int) buttons.size())
			return;
		latched[(size_t) button] = false;
		if (pressed[(size_t) button])
		{
			pressed[(size_t) button] = false;
			sendKey(button, false);
		}
	}

	void HardwareView::pressByKey(int keyCode, int button)
	{
		if (button < 0 || button >= (int) buttons.size())
			return;
		if (heldKeys.count(keyCode) != 0)
			return;  // auto-repeat
		// Recorded even if the mouse already holds the button, so that auto-repeat is recognised
		// and keyStateChanged can find the button when the computer key goes up. The press itself
		// is sent once.
		heldKeys[keyCode] = button;
		if (!pressed[(size_t) button])
		{
			pressed[(size_t) button] = true;
			sendKey(button, true);
		}
	}

	void HardwareView::mouseMove(const juce::MouseEvent& e)
	{
		const juce::Point<float> p = e.position;
		const juce::Point<float> mm = p / pxPerMm;
		hoverKnob = knobAt(mm);
		// A knob takes precedence over a key beneath the same point, as in mouseDown, so the
		// highlight shows what a click would act on.
		hoverButton = hoverKnob < 0 ? buttonAt(mm) : -1;
		hoverTab = -1;
		if (p.y >= panelHeight)
			hoverTab = hitsHelpButton(p) ? helpTab : tabAt(p);
		hoverSwitch = rearView && p.y < panelHeight && hitsSwitch(mm);
		showChanges();
	}

	void HardwareView::mouseExit(const juce::MouseEvent&)
	{
		hoverKnob = -1;
		hoverButton = -1;
		hoverTab = -1;
		showChanges();
	}

	// Handles a click by layers: an open help overlay swallows it, then comes the strip, then the
	// rear panel with its switch, and last the knobs and keys of the front.
	void HardwareView::mouseDown(const juce::MouseEvent& e)
	{
		// Without keyboard focus the view would not get the computer keys that keyPressed handles.
		grabKeyboardFocus();
		const juce::Point<float> p = e.position;
		const juce::Point<float> mm = p / pxPerMm;
		if (helpShown)
		{
			helpShown = false;
		}
		else if (p.y >= panelHeight)
		{
			if (hitsHelpButton(p))
				helpShown = true;
			else if (const int t = tabAt(p); t >= 0 && t == rearTab)
				rearView = !rearView;
		}
		else if (rearView)
		{
			if (hitsSwitch(mm))
				processor.togglePower();
		}
		else
		{
			const int k = knobAt(mm);
			if (k >= 0 && knobs[(size_t) k].parameter != nullptr)
			{
				// Remembers the start of the drag and opens the change gesture that mouseUp
				// closes. The highlight and the value in the status line appear with the next drag
				// event or timer tick, since this branch returns early.
				juce::RangedAudioParameter* parameter = knobs[(size_t) k].parameter;
				grabbedKnob = k;
				dragY = p.y;
				dragValue = parameter->getValue();
				parameter->beginChangeGesture();
				return;
			}
			const int b = buttonAt(mm);
			if (b >= 0)
			{
				const size_t i = (size_t) b;
				// Clicking a latched key releases it, whichever mouse button was used, so this
				// test comes before the one for the right button.
				if (latched[i])
				{
					releaseButton(b);
				}
				else if (e.mods.isPopupMenu())
				{
					// The key may already be down through the computer keyboard; then it is only
					// latched and no second press is sent.
					if (!pressed[i])
					{
						pressed[i] = true;
						sendKey(b, true);
					}
					latched[i] = true;
				}
				else
				{
					if (!pressed[i])
					{
						pressed[i] = true;
						sendKey(b, true);
					}
					// Marks the key for mouseUp to release. A latched key is not recorded here and
					// so outlives the click.
					mouseButton = b;
				}
			}
		}
		showChanges();
	}

	void HardwareView::mouseDrag(const juce::MouseEvent& e)
	{
		if (grabbedKnob < 0)
			return;
		// Full travel takes 200 pixels, or 1000 with shift. Moving up 20 pixels from 0.5 gives
		// 0.6, or 0.52 with shift.
		const float d = e.mods.isShiftDown() ? 1000.0f : 200.0f;
		const float v = juce::jlimit(0.0f, 1.0f, (dragY - e.position.y) / d + dragValue);
		// The reference point moves with each event. Pressing shift halfway therefore causes no
		// jump, and turning back after overshooting an end acts at once. The value is kept here
		// instead of being read back, so a parameter that snaps to steps does not swallow small
		// movements.
		dragValue = v;
		dragY = e.position.y;
		knobs[(size_t) grabbedKnob].parameter->setValueNotifyingHost(v);
		showChanges();
	}

	void HardwareView::mouseUp(const juce::MouseEvent&)
	{
		if (grabbedKnob >= 0)
		{
			// Closes the gesture opened in mouseDown; hosts expect the two calls in pairs when
			// they record automation.
			knobs[(size_t) grabbedKnob].parameter->endChangeGesture();
			grabbedKnob = -1;
		}
		if (mouseButton >= 0)
		{
			// A key latched in the meantime stays down; the others are released with the mouse.
			if (mouseButton < (int) buttons.size() && !latched[(size_t) mouseButton])
				releaseButton(mouseButton);
			mouseButton = -1;
		}
		showChanges();
	}

	void HardwareView::mouseDoubleClick(const juce::MouseEvent& e)
	{
		const int k = knobAt(e.position / pxPerMm);
		if (k < 0 || knobs[(size_t) k].parameter == nullptr)
			return;
		juce::RangedAudioParameter* parameter = knobs[(size_t) k].parameter;
		// The reset is wrapped in a gesture of its own so that the host sees it as one complete
		// edit.
		parameter->beginChangeGesture();
		parameter->setValueNotifyingHost(parameter->getDefaultValue());
		parameter->endChangeGesture();
	}

	void HardwareView::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
	{
		const int k = knobAt(e.position / pxPerMm);
		if (k < 0 || knobs[(size_t) k].parameter == nullptr)
			return;
		juce::RangedAudioParameter* parameter = knobs[(size_t) k].parameter;
		parameter->beginChangeGesture();
		const float f = e.mods.isShiftDown() ? 0.05f : 0.25f;
		parameter->setValueNotifyingHost(
			juce::jlimit(0.0f, 1.0f, (wheel.deltaY + wheel.deltaX) * f + parameter->getValue()));
		parameter->endChangeGesture();
	}

	// Returns true for a key the view used. The others return false, so JUCE can offer them to
	// parent components or the host.
	bool HardwareView::keyPressed(const juce::KeyPress& key)
	{
		if (key.getTextCharacter() == '?')
		{
			helpShown = !helpShown;
			showChanges();
			return true;
		}
		if (key.getKeyCode() == juce::KeyPress::escapeKey)
		{
			// Escape also releases latched keys, unlike focusLost, which leaves them down.
			helpShown = false;
			for (int b = 0; b < (int) buttons.size(); ++b)
				releaseButton(b);
			heldKeys.clear();
			showChanges();
			return true;
		}
		// Handles the question mark when it arrives as the key code of the slash with shift,
		// without '?' as its text character.
		if (key.getKeyCode() == '/' && key.getModifiers().isShiftDown())
		{
			helpShown = !helpShown;
			showChanges();
			return true;
		}
		int code = key.getKeyCode();
		// Folds lower case to the upper-case letters of keyMap: 'u' becomes 'U'.
		if (code >= 'a' && code <= 'z')
			code = code - 'a' + 'A';
		const auto mapped = keyMap().find(code);
		if (mapped == keyMap().end() || key.getModifiers().isCtrlDown())
			return false;
		for (int b = 0; b < (int) buttons.size(); ++b)
			if (elementId(buttons[(size_t) b].element) == mapped->second)
			{
				// Passes the original code, not the folded one, because keyStateChanged later asks
				// the system about the code stored in heldKeys.
				pressByKey(key.getKeyCode(), b);
				return true;
			}
		return false;
	}

	bool HardwareView::keyStateChanged(bool)
	{
		// The codes held are JUCE's own (cursor keys carry its extended flag), which is
		// what its query of the display takes.
		bool released = false;
		// JUCE reports that some key changed but not which, so the held codes are queried one
		// after the other.
		for (auto it = heldKeys.begin(); it != heldKeys.end();)
		{
			if (keyIsDown(it->first))
			{
				++it;
				continue;
			}
			const int b = it->second;
			// A button latched while its computer key was down stays pressed; only its entry in
			// heldKeys goes.
			if (b >= 0 && b < (int) buttons.size() && !latched[(size_t) b])
				releaseButton(b);
			// erase returns the next entry, which keeps the iterator valid; the branch above
			// advances it itself.
			it = heldKeys.erase(it);
			released = true;
		}
		return released;
	}

	void HardwareView::focusLost(FocusChangeType)
	{
		// Once the focus is gone the view no longer hears when a computer key goes up, so
		// unlatched buttons are released now instead of staying stuck. Latched ones are meant to
		// stay down without a hand on them.
		for (int b = 0; b < (int) buttons.size(); ++b)
			if (!latched[(size_t) b])
				releaseButton(b);
		heldKeys.clear();
	}

	// ---- Status strip ----

	juce::String HardwareView::status() const
	{
		// The first condition that applies wins, from the most basic obstacle down to what the
		// user is doing. Each test assumes the ones before it passed, so the order matters.
		if (!processor.hasFirmware())
			return "NO FIRMWARE: add virus_c_660x368.bin to the ROM folder";
		if (!processor.powerIsOn())
			return "OFF: the ON/OFF switch on the rear panel";
		if (!processor.hasBooted())
			return "STARTING: the firmware is booting";
		if (grabbedKnob >= 0 && grabbedKnob < (int) knobs.size())
		{
			const Knob& k = knobs[(size_t) grabbedKnob];
			const juce::String label = panelElements()[(size_t) k.element].label + "  ";
			return k.parameter != nullptr ? label + k.parameter->getCurrentValueAsText() : label;
		}
		// With two latched keys the line reads like "LFO EDIT, STORE held: click them or Esc to
		// release".
		juce::StringArray names;
		for (size_t i = 0; i < buttons.size(); ++i)
			if (latched[i])
				names.add(buttons[i].name);
		if (names.isEmpty())
			return {};
		return names.joinIntoString(", ") + " held: click " + (names.size() == 1 ? "it" : "them") + " or Esc to release";
	}

	// Works out the text and place of the tooltip for the hovered tab. With nothing hovered, or no
	// text, it returns an empty box, which paintStrip takes as nothing to draw.
	juce::Rectangle<float> HardwareView::tooltipBox(juce::String& text) const
	{
		juce::Rectangle<float> anchor;
		if (hoverTab == helpTab)
		{
			anchor = { panelWidth - 44.0f, tabY, 34.0f, 26.0f };
			text = "The computer keys and what the mouse does";
		}
		else if (hoverTab >= 0 && hoverTab < (int) tabs.size())
		{
			const Tab& t = tabs[(size_t) hoverTab];
			anchor = { t.x, t.y, t.w, t.h };
			text = t.text;
		}
		else
		{
			text = {};
			return {};
		}
		if (text.isEmpty())
			return {};
		juce::GlyphArrangement glyphs;
		glyphs.addLineOfText(barMono()(12.0f, 1), text, 0.0f, 0.0f);
		// The measured text plus 8 pixels of room on either side.
		const float w = glyphs.getBoundingBox(0, -1, true).getWidth() + 16.0f;
		// 22 high and 30 above the anchor leaves a gap of 8 pixels. The box must stay within
		// stripArea, since showChanges invalidates no more than that when a tooltip appears or
		// goes.
		const juce::Rectangle<float> box(anchor.getCentreX() - w / 2.0f, anchor.getY() - 30.0f, w, 22.0f);
		return box.constrainedWithin(getLocalBounds().toFloat().reduced(4.0f));
	}

	// Draws the strip for the front and the rear view alike. It works in view pixels, so a
	// millimetre transform must not be active when it is called.
	void HardwareView::paintStrip(juce::Graphics& g)
	{
		g.setColour(stripFill);
		g.fillRect(0.0f, panelHeight, panelWidth, stripHeight);
		g.setColour(stripRule);
		g.drawLine(0.0f, panelHeight + 0.5f, panelWidth, panelHeight + 0.5f, 1.0f);

		bool anyLatched = false;
		for (bool l : latched)
			anyLatched = anyLatched || l;
		const float x0 = tabs.empty() ? 14.0f : tabs.back().x + tabs.back().w + 14.0f;
		g.setFont(barMono()(11.0f, 0));
		g.setColour(anyLatched ? accent : statusText);
		// The text may run up to 12 pixels before the "?" button. The max keeps the width at zero
		// or more if tabs should fill the strip.
		g.drawText(status(), juce::Rectangle<float>(x0, panelHeight, std::max(0.0f, panelWidth - 44.0f - 12.0f - x0), stripHeight),
			juce::Justification::centredLeft, true);

		if (rearTab >= 0 && rearTab < (int) tabs.size())
		{
			const Tab& t = tabs[(size_t) rearTab];
			drawTabPill(g, { t.x, t.y, t.w, t.h }, "REAR", rearView, hoverTab == rearTab);
		}
		drawTabPill(g, { panelWidth - 44.0f, tabY, 34.0f, 26.0f }, "?", helpShown, hoverTab == helpTab);

		// Drawn last so that it lies over the strip and over the panel above it.
		juce::String text;
		const juce::Rectangle<float> tip = tooltipBox(text);
		if (!tip.isEmpty())
		{
			g.setColour(tipFill);
			g.fillRoundedRectangle(tip, 5.0f);
			g.setColour(accentText);
			g.setFont(barMono()(12.0f, 1));
			g.drawText(text, tip, juce::Justification::centred, true);
		}
	}

	// ---- Drawing ----

	std::array<uint8_t, 8> HardwareView::glyphRows(unsigned char code)
	{
		// Row k of the result is pixel row k from the top. Codes below 16 are the user-defined
		// characters, with 8 to 15 repeating 0 to 7, so code 9 reads cgram bytes 8 to 15. They are
		// not cached because each timer tick copies cgram anew. Built-in glyphs are fixed and kept
		// packed in the cache, row k in byte k.
		std::array<uint8_t, 8> rows {};
		if (code < 16)
		{
			for (int k = 0; k < 8; ++k)
				rows[(size_t) k] = cgram[(code & 7) * 8 + k];
			return rows;
		}
		auto it = glyphCache.find(code);
		if (it == glyphCache.end())
			it = glyphCache.emplace(code, builtInGlyph(code)).first;
		for (int k = 0; k < 8; ++k)
			rows[(size_t) k] = (uint8_t) (it->second >> (8 * k));
		return rows;
	}

	juce::Image HardwareView::renderPanelLayer(float scale, const std::vector<orvik::Artwork>& artwork)
	{
		// The layer is opaque (it starts with a fill of the case colour), so it is kept
		// without an alpha channel: blitting it 30 times a second then copies pixels
		// instead of blending each one.
		juce::Image layer(juce::Image::RGB, juce::roundToInt(1224.0f * scale), juce::roundToInt(471.0f * scale), true,
			juce::SoftwareImageType());
		juce::Graphics g(layer);
		// The device scale comes first and the millimetre scale is added below, so the elements
		// are drawn in millimetres. At scale 2 the layer is 2448 by 942 pixels.
		g.addTransform(juce::AffineTransform::scale(scale));
		g.fillAll(panelColour("case_black"));
		g.addTransform(juce::AffineTransform::scale(pxPerMm));
		// Case first, then the plates and fills they frame, then everything printed on them.
		const auto& elements = panelElements();
		for (const PanelElement& e : elements)
			if (e.type == "case")
				drawElement(artwork, g, e);
		for (const PanelElement& e : elements)
			if (e.type == "region" || e.type == "fill")
				drawElement(artwork, g, e);
		// LEDs are left out since their brightness changes; paintLeds draws them into the live
		// layer.
		for (const PanelElement& e : elements)
			if (e.type != "case" && e.type != "region" && e.type != "fill" && e.type != "led")
				drawElement(artwork, g, e);
		return layer;
	}

	void HardwareView::paint(juce::Graphics& g)
	{
		// The rear view is drawn directly without the two layers, which stay valid for the return
		// to the front.
		if (rearView)
		{
			paintRear(g);
			return;
		}
		const float s = std::max(1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
		// Moving the view to a display with another scale lands here. Everything measured in layer
		// pixels, meaning both images and the part areas, must be rebuilt together.
		if (!panelLayer.isValid() || std::abs(s - panelLayerScale) > 0.01f)
		{
			panelLayerScale = s;
			panelLayer = renderPanelLayer(s, processor.panelArtwork());
			liveLayer = juce::Image(juce::Image::RGB, panelLayer.getWidth(), panelLayer.getHeight(), false, juce::SoftwareImageType());
			// The new live image has not been filled, so its first update has to draw the whole
			// panel.
			drawnValid = false;
			// An empty area must stay empty: the added margin would otherwise turn it into a small
			// rectangle that matches things near the origin.
			const auto pixels = [s](juce::Rectangle<float> mm) { return mm.isEmpty() ? juce::Rectangle<int>() : pixelsOf(mm, s); };
			knobPixels.clear();
			for (int i = 0; i < (int) knobs.size(); ++i)
				knobPixels.push_back(pixels(knobArea(i)));
			keyPixels.clear();
			for (int i = 0; i < (int) buttons.size(); ++i)
				keyPixels.push_back(pixels(keyArea(i)));
			ledPixels.clear();
			for (int i = 0; i < (int) leds.size(); ++i)
				ledPixels.push_back(pixels(ledArea(i)));
			lcdCellPixels.clear();
			for (int cell = 0; cell < 32; ++cell)
				lcdCellPixels.push_back(pixels(lcdCellArea(cell)));
			lcdPixels = pixels(lcdArea());
		}
		// Uses a fresh Look, not shown, because the paint methods read the current state
		// themselves and drawn must match what they draw.
		updateLiveLayer(lookNow());
		// Only the part of the layer under the clip is handed over (see updateLiveLayer).
		const juce::Rectangle<int> clip = g.getClipBounds();
		// Converts the clip from view units to layer pixels, rounded outwards with a spare pixel,
		// and keeps it inside the image.
		const juce::Rectangle<int> part
			= (clip.toFloat() * panelLayerScale).getSmallestIntegerContainer().expanded(1).getIntersection(panelLayer.getBounds());
		if (!clip.isEmpty() && !part.isEmpty())
		{
			// Under a plain scale the layer's pixels are the device's: low quality makes the
			// blit a copy even where the view's place has a fraction of a pixel.
			const juce::Graphics::ScopedSaveState state(g);
			g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
			// Moves the cut piece to its place in the layer and then scales back to view units: at
			// scale 2, layer pixel (100, 40) lands at (50, 20).
			g.drawImageTransformed(liveLayer.getClippedImage(part),
				juce::AffineTransform::translation((float) part.getX(), (float) part.getY()).scaled(1.0f / panelLayerScale));
		}
		if (g.clipRegionIntersects(stripArea))
			paintStrip(g);
		if (helpShown)
			paintHelp(g);
	}

	void HardwareView::updateLiveLayer(const Look& look)
	{
		std::vector<juce::Rectangle<int>> area;
		// With no valid previous Look there is nothing to compare with, so the whole layer is one
		// area.
		if (!drawnValid)
			area.push_back(panelLayer.getBounds());
		else
		{
			for (size_t i = 0; i < knobs.size(); ++i)
				if (look.knobValues[i] != drawn.knobValues[i] || look.knobLit[i] != drawn.knobLit[i])
					area.push_back(knobPixels[i]);
			for (size_t i = 0; i < buttons.size(); ++i)
				if (look.keys[i] != drawn.keys[i])
					area.push_back(keyPixels[i]);
			for (size_t i = 0; i < leds.size(); ++i)
				if (look.leds[i] != drawn.leds[i])
					area.push_back(ledPixels[i]);
			for (size_t cell = 0; cell < 32; ++cell)
				if (look.lcdCells[cell] != drawn.lcdCells[cell])
					area.push_back(lcdCellPixels[cell]);
		}
		drawn = look;
		drawnValid = true;
		if (area.empty())
			return;

		// Each area grows until every part that reaches into it lies wholly inside it, and
		// overlapping areas become one. No shape then crosses the edge of the clip it is
		// drawn under: the renderer keeps a cut shape's edges inside the clip's bounds,
		// which changes the cover of the pixels along a cut by a step.
		const auto wholeParts = [this](juce::Rectangle<int>& r) {
			// Enlarges r to hold the parts that cross its edge, and reports whether it grew. A
			// larger r may cut into further parts, so the caller repeats this until nothing
			// changes.
			bool grew = false;
			const auto take = [&r, &grew](juce::Rectangle<int> part) {
				if (r.intersects(part) && !r.contains(part))
				{
					r = r.getUnion(part);
					grew = true;
				}
			};
			for (const auto& part : knobPixels)
				take(part);
			for (const auto& part : keyPixels)
				take(part);
			for (const auto& part : ledPixels)
				take(part);
			take(lcdPixels);
			return grew;
		};
		// Growing can make areas overlap, and merging can make an area cut another part, so both
		// steps repeat until a pass changes nothing. This ends because areas grow only by whole
		// parts from a fixed set and merging reduces their number.
		for (bool changed = true; changed;)
		{
			changed = false;
			for (auto& r : area)
				while (wholeParts(r))
					changed = true;
			for (size_t i = 0; i < area.size(); ++i)
				for (size_t j = i + 1; j < area.size();)
					if (area[i].intersects(area[j]))
					{
						area[i] = area[i].getUnion(area[j]);
						// After the erase the next area sits at index j, so j is not advanced.
						area.erase(area.begin() + (std::ptrdiff_t) j);
						changed = true;
					}
					else
						++j;
		}

		// An area's pixels start again from the static layer, and every part that reaches
		// into it is drawn again in its turn. Images are handed over cut to the area: the
		// renderer cuts a whole image against the clip at a cost by its size.
		juce::Graphics g(liveLayer);
		for (juce::Rectangle<int> r : area)
		{
			// Areas of parts near the border may reach past the image because of their spare
			// pixel.
			r = r.getIntersection(panelLayer.getBounds());
			const juce::Graphics::ScopedSaveState state(g);
			g.reduceClipRegion(r);
			// Drawn before the transforms are added, because r is in layer pixels. This wipes the
			// old state of the parts, whose translucent shadows and glows would otherwise build up
			// with each redraw.
			g.drawImageAt(panelLayer.getClippedImage(r), r.getX(), r.getY());
			g.addTransform(juce::AffineTransform::scale(panelLayerScale));
			g.addTransform(juce::AffineTransform::scale(pxPerMm));
			paintKnobs(g, r);
			paintKeys(g, r);
			paintLeds(g, r);
			if (r.intersects(lcdPixels))
				paintLcd(g);
		}
	}

	// Gives the brightness limited to 0 to 1. A negative or NaN level counts as dark.
	float HardwareView::ledLevel(const Led& led) const
	{
		// The table holds only places inside the duty tables (see the constructor).
		const float raw = led.column >= 0 ? ledLevels[led.column][led.index] : dspLedLevels[led.index];
		return raw > 0.0f ? std::min(raw, 1.0f) : 0.0f;
	}

	void HardwareView::paintKnobs(juce::Graphics& g, juce::Rectangle<int> area)
	{
		const auto& elements = panelElements();
		for (int i = 0; i < (int) knobs.size(); ++i)
		{
			// The area and knobPixels are in layer pixels, while the drawing below is in
			// millimetres. paintKeys and paintLeds follow the same scheme.
			if (!area.intersects(knobPixels[(size_t) i]))
				continue;
			const Knob& knob = knobs[(size_t) i];
			const PanelElement& e = elements[(size_t) knob.element];
			const juce::var& el = e.element;
			const bool lit = i == hoverKnob || i == grabbedKnob;
			const float v = knob.parameter != nullptr ? knob.parameter->getValue() : 0.5f;
			const float x = e.position.x, y = e.position.y;
			const float D = number(el, "knob_d", 13.0f);
			const float C = number(el, "cap_d", 12.3f);
			const float lo = number(el["rotation"], "min_deg", -130.0f);
			const float hi = number(el["rotation"], "max_deg", 130.0f);
			const juce::Colour c = panelColour(el["colour"].toString());

			g.setColour(black(0x73));
			g.fillEllipse(ellipseAt(x + 0.5f, y + 0.9f, D + 0.8f));
			g.setGradientFill(juce::ColourGradient(c.brighter(0.35f), x - D / 2.0f, y - D / 2.0f, c.darker(0.5f), x + D / 2.0f,
				y + D / 2.0f, false));
			g.fillEllipse(ellipseAt(x, y, D));
			g.setGradientFill(juce::ColourGradient(c.brighter(lit ? 0.3f : 0.18f), x, y - C / 2.0f, c.darker(0.15f), x,
				y + C / 2.0f, false));
			g.fillEllipse(ellipseAt(x, y, C));
			g.setColour(black(0x59));
			g.drawEllipse(ellipseAt(x, y, C), 0.15f);

			// Zero degrees points straight up and positive angles turn clockwise, hence sine for x
			// and minus cosine for y. With the default range a value of 0.5 gives 0 degrees and
			// 0.75 gives 65.
			const float a = juce::degreesToRadians(lo + (hi - lo) * v);
			g.setColour(panelColour(el["pointer_colour"].toString()).brighter(0.4f));
			// The pointer runs from 12 to 48 percent of the cap's diameter, so it ends just inside
			// the rim at 50 percent.
			g.drawLine(x + std::sin(a) * 0.12f * C, y - std::cos(a) * 0.12f * C, x + std::sin(a) * 0.48f * C,
				y - std::cos(a) * 0.48f * C, 0.85f);
		}
	}

	void HardwareView::paintKeys(juce::Graphics& g, juce::Rectangle<int> area)
	{
		const auto& elements = panelElements();
		for (int i = 0; i < (int) buttons.size(); ++i)
		{
			if (!area.intersects(keyPixels[(size_t) i]))
				continue;
			const PanelElement& e = elements[(size_t) buttons[(size_t) i].element];
			const bool down = pressed[(size_t) i];
			const juce::Rectangle<float> box = e.bbox;
			juce::Rectangle<float> r(box.getX() + 0.25f, box.getY() + 0.25f, std::max(box.getWidth() - 0.5f, 0.0f),
				std::max(box.getHeight() - 0.5f, 0.0f));
			// A pressed key's top drops by 0.55 mm while its bottom edge stays nearly in place,
			// which together with the shorter shadow below makes it look pushed in.
			if (down)
				r = juce::Rectangle<float>(r.getX() + 0.3f, r.getY() + 0.55f, std::max(r.getWidth() - 0.6f, 0.0f),
					std::max(r.getHeight() - 0.6f, 0.0f));
			const juce::Colour c = panelColour(e.element["colour"].toString());

			g.setColour(black(0x80));
			g.fillRoundedRectangle(r.translated(0.3f, down ? 0.2f : 0.6f), 0.6f);
			const juce::Colour b = down ? c.darker(0.25f) : i == hoverButton ? c.brighter(0.12f) : c;
			g.setGradientFill(juce::ColourGradient(b.brighter(0.12f), 0.0f, r.getY(), b.darker(0.2f), 0.0f, r.getBottom(), false));
			g.fillRoundedRectangle(r, 0.6f);
			g.setColour(black(0x4c));
			g.drawRoundedRectangle(r, 0.6f, 0.12f);
		}
	}

	void HardwareView::paintLeds(juce::Graphics& g, juce::Rectangle<int> area)
	{
		const auto& elements = panelElements();
		const bool booted = processor.hasBooted();
		for (size_t i = 0; i < leds.size(); ++i)
		{
			if (!area.intersects(ledPixels[i]))
				continue;
			const Led& led = leds[i];
			const PanelElement& e = elements[(size_t) led.element];
			const float level = booted ? ledLevel(led) : 0.0f;
			const float d = number(e.element, "d", 3.0f);
			const float x = e.position.x, y = e.position.y;

			g.setColour(juce::Colour(0xff3a1012).interpolatedWith(juce::Colour(0xffff3b1f), level));
			g.fillEllipse(ellipseAt(x, y, d));
			// This threshold and the factors 0.55 and 0.8 are repeated in lookNow. They must
			// change together, or a visible change in the glow could go without a repaint.
			if (level > 0.02f)
			{
				// The gradient fades out at 1.4 diameters, exactly the radius of the circle below,
				// so the glow has no hard rim. ledArea relies on the same reach.
				g.setGradientFill(juce::ColourGradient(juce::Colour(0xffff3b1f).withAlpha(alphaByte(level * 0.55f)), x, y,
					juce::Colour(0x00ff3b1f), x + 1.4f * d, y, true));
				g.fillEllipse(ellipseAt(x, y, 2.8f * d));
				g.setColour(juce::Colour(0xffffd2b8).withAlpha(alphaByte(level * 0.8f)));
				g.fillEllipse(ellipseAt(x, y, 0.44f * d));
			}
			g.setColour(black(0x66));
			g.drawEllipse(ellipseAt(x, y, d), 0.12f);
		}
	}

	void HardwareView::paintLcd(juce::Graphics& g)
	{
		if (lcdElement < 0 || !lcd.complete)
			return;
		const float ox = lcd.ox, oy = lcd.oy, cp = lcd.cp, lp = lcd.lp, dx = lcd.dx, dy = lcd.dy, dw = lcd.dw, dh = lcd.dh;
		// When the display is not lit, rows stays zero and the dots land in the unlit list.
		const bool lit = processor.hasBooted() && lcdValid;
		// Every dot is drawn every time, a dark display showing its unlit grid; the dots
		// are gathered into one list per colour so the renderer fills two shapes, not 1,280.
		juce::RectangleList<float> onDots, offDots;
		for (int r = 0; r < 2; ++r)
			for (int j = 0; j < 16; ++j)
			{
				const float cellX = ox + (float) j * (float) cp, cellY = oy + (float) r * (float) lp;
				std::array<uint8_t, 8> rows {};
				if (lit)
					rows = glyphRows((unsigned char) lcdRows[r][j]);
				for (int k = 0; k < 8; ++k)
					for (int m = 0; m < 5; ++m)
					{
						// Bit 4 of a row is the leftmost of the five dots, so a row of 0x10 lights
						// just the first column.
						const juce::Rectangle<float> d(cellX + (float) m * dx, cellY + (float) k * dy, dw, dh);
						((rows[(size_t) k] >> (4 - m)) & 1 ? onDots : offDots).addWithoutMerging(d);
					}
			}
		g.setColour(panelColour("lcd_off"));
		g.fillRectList(offDots);
		g.setColour(panelColour("lcd_on"));
		g.fillRectList(onDots);
	}

	void HardwareView::paintHelp(juce::Graphics& g)
	{
		const juce::StringArray& lines = helpLines();
		const float n = (float) lines.size();
		const float W = (float) getWidth(), H = (float) getHeight();
		const float A = std::max(H - 40.0f, 0.0f);
		// Rows are 21 pixels high, or less if the box would not fit above the strip. At a view
		// height of 511, A is 471 and the twelve lines could have 30.6 each, so 21 applies and the
		// box is 336 high.
		const float L = std::min((A - 20.0f - 84.0f) / n, 21.0f);
		const float BH = n * L + 84.0f;
		const float BW = std::min(W - 40.0f, 980.0f);
		const juce::Rectangle<float> box(W / 2.0f - BW / 2.0f, A / 2.0f - BH / 2.0f, BW, BH);

		g.setColour(overlayFill);
		g.fillRoundedRectangle(box, 12.0f);
		g.setColour(tabBorder);
		g.drawRoundedRectangle(box, 12.0f, 1.0f);

		g.setColour(tabText);
		g.setFont(barMono()(15.0f, 2));
		g.drawText("VIRUS C KEYS",
			juce::Rectangle<float>(box.getX() + 24.0f, box.getY() + 24.0f, std::max(BW - 48.0f, 0.0f),
				std::min(std::max(BH - 48.0f, 0.0f), 24.0f)),
			juce::Justification::topLeft, true);

		g.setColour(overlayText);
		// The font shrinks along with the rows, to 6 below the row height, so the lines do not run
		// into each other.
		g.setFont(barMono()(std::min(L - 6.0f, 12.5f), 0));
		for (int i = 0; i < lines.size(); ++i)
			g.drawText(lines[i],
				juce::Rectangle<float>(box.getX() + 24.0f, box.getY() + 64.0f + (float) i * L, std::max(BW - 48.0f, 0.0f), L),
				juce::Justification::centredLeft, true);
	}

	void HardwareView::paintRear(juce::Graphics& g)
	{
		g.fillAll(juce::Colour(0xff16181b));
		{
			const juce::Graphics::ScopedSaveState state(g);
			// The rear panel is drawn in millimetres up to the end of this block. The saved state
			// then restores pixels for paintStrip.
			g.addTransform(juce::AffineTransform::scale(pxPerMm));

			const juce::Colour ground = panelColour("panel_ground");
			g.setGradientFill(juce::ColourGradient(ground.darker(0.35f), 0.0f, 14.0f, ground, 0.0f, 38.0f, false));
			g.fillRoundedRectangle(2.0f, 14.0f, 466.86f, 26.0f, 3.0f);
			g.setColour(panelColour("rear_bend"));
			g.fillRect(2.0f, 37.8f, 466.86f, 1.1f);

			const juce::Colour caseBlack = panelColour("case_black");
			g.setGradientFill(juce::ColourGradient(caseBlack.brighter(0.08f), 0.0f, 40.0f, caseBlack.darker(0.25f), 0.0f, 100.0f, false));
			g.fillRoundedRectangle(0.0f, 39.0f, 470.86f, 61.0f, 2.5f);
			g.setColour(panelColour("gap_black"));
			g.fillRect(0.0f, 98.8f, 470.86f, 1.2f);

			// The position of a plug and its diameter t. Plugs are gathered while the sockets are
			// drawn and painted afterwards, so that a lead lies over neighbouring sockets instead
			// of under them.
			struct Cable
			{
				float x, y, t;
			};
			std::vector<Cable> cables;
			const juce::Colour legend = panelColour("print_white").withAlpha((juce::uint8) 0xd9);
			const juce::Colour steel(0xff9a9da2), hole(0xff0b0c0e);
			const float jackCable = 9.0f, dinCable = 14.5f;

			if (const juce::Array<juce::var>* items = rearPanelItems().getArray())
				for (const juce::var& item : *items)
				{
					// Positions are mirrored: x counts from the right-hand edge of this drawing.
					// The 40 mm added to y moves the item down to the rear face, which begins at
					// about that height.
					const float X = panelWidthMm - number(item, "x", 0.0f);
					const float Y = number(item, "y_from_top", 0.0f) + 40.0f;
					const juce::String id = item["id"].toString();
					const juce::String kind = item["kind"].toString();
					const juce::String label = item["label"].toString();

					g.setColour(legend);
					g.setFont(juce::Font(2.4f));
					const int split = label.indexOf(" / ");
					if (split >= 0)
					{
						g.drawText(label.substring(0, split), juce::Rectangle<float>(X - 8.0f, Y - 17.0f, 16.0f, 3.0f),
							juce::Justification::centred, false);
						g.drawText(label.substring(split + 3), juce::Rectangle<float>(X - 8.0f, Y - 14.0f, 16.0f, 3.0f),
							juce::Justification::centred, false);
					}
					else
						g.drawText(label, juce::Rectangle<float>(X - 8.0f, Y - 14.5f, 16.0f, 3.0f), juce::Justification::centred,
							false);

					if (kind.startsWithIgnoreCase("5-pin DIN"))
					{
						g.setColour(juce::Colour(0xff808287));
						g.fillEllipse(X - 8.0f, Y - 8.0f, 16.0f, 16.0f);
						g.setColour(hole);
						g.fillEllipse(ellipseAt(X, Y, 13.0f));
						g.setColour(steel);
						// Five pins 45 degrees apart on a half circle of 4 mm radius. Since y
						// grows downwards, subtracting the sine puts the angles from 180 to 360
						// below the centre.
						for (float deg : { 180.0f, 225.0f, 270.0f, 315.0f, 360.0f })
						{
							const float a = juce::degreesToRadians(deg);
							g.fillRect(X + 4.0f * std::cos(a) - 0.65f, Y + 0.8f - 4.0f * std::sin(a) - 0.65f, 1.3f, 1.3f);
						}
						g.fillRect(X - 0.8f, Y + 5.0f, 1.6f, 1.6f);
						if (id == "rear_midi_in")
							cables.push_back({ X, Y, dinCable });
					}
					else if (kind.startsWithIgnoreCase("6.3 mm"))
					{
						g.setColour(steel);
						g.fillEllipse(ellipseAt(X, Y, 11.0f));
						g.setColour(juce::Colour(0xff66686c));
						g.drawEllipse(ellipseAt(X, Y, 9.0f), 0.4f);
						g.setColour(hole);
						g.fillEllipse(ellipseAt(X, Y, 6.5f));
						// The first output pair is drawn as plugged in without a test. The other
						// jacks depend on the host's buses and input, the same flags for which
						// showChanges repaints the rear view.
						const bool plugged = id.startsWithIgnoreCase("rear_out1")
							|| (id.startsWithIgnoreCase("rear_out2") && processor.outputBusEnabled(1))
							|| (id.startsWithIgnoreCase("rear_out3") && processor.outputBusEnabled(2))
							|| (id.startsWithIgnoreCase("rear_ext_in") && processor.inputIsConnected());
						if (plugged)
							cables.push_back({ X, Y, jackCable });
					}
					else if (kind.startsWithIgnoreCase("DC"))
					{
						g.setColour(juce::Colour(0xff8c8e93));
						g.fillEllipse(ellipseAt(X, Y, 9.5f));
						g.setColour(hole);
						g.fillEllipse(ellipseAt(X, Y, 6.5f));
						g.setColour(steel);
						g.fillEllipse(ellipseAt(X, Y, 1.6f));
						cables.push_back({ X, Y, jackCable });
					}
					else if (id == "rear_switch")
					{
						const juce::Rectangle<float> r = rearSwitchBounds();
						g.setColour(juce::Colour(0xff0e0f11));
						g.fillRoundedRectangle(r.expanded(1.2f), 1.2f);
						const juce::Rectangle<float> top(r.getX(), r.getY(), r.getWidth(), std::max(r.getHeight() / 2.0f, 0.0f));
						const juce::Rectangle<float> bottom(r.getX(), top.getBottom(), r.getWidth(), r.getHeight() - top.getHeight());
						const bool on = processor.powerIsOn();
						g.setColour(juce::Colour(0xff26282c));
						// The dark half is the one pressed in: the upper half with "I" when on,
						// the lower half with "O" when off.
						g.fillRect(on ? top : bottom);
						g.setGradientFill(juce::ColourGradient(juce::Colour(0xff5c5f65), 0.0f, r.getY(), juce::Colour(0xff34363a), 0.0f,
							r.getBottom(), false));
						g.fillRect(on ? bottom : top);
						g.setColour(panelColour("print_white").withAlpha((juce::uint8) 0xcc));
						g.setFont(juce::Font(3.2f));
						g.drawText("I", top, juce::Justification::centred, true);
						g.drawText("O", bottom, juce::Justification::centred, true);
						if (hoverSwitch)
						{
							g.setColour(juce::Colour(0xffff8c1a).withAlpha((juce::uint8) 0xcc));
							g.drawRoundedRectangle(r.expanded(2.0f), 1.5f, 0.5f);
						}
					}
				}

			for (const Cable& c : cables)
			{
				g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4a4d53), 0.0f, c.y - c.t / 2.0f, juce::Colour(0xff1c1e21), 0.0f,
					c.y + c.t / 2.0f, false));
				g.fillEllipse(ellipseAt(c.x, c.y, c.t));
				g.setColour(juce::Colour(0xff6a6d73));
				g.drawEllipse(ellipseAt(c.x, c.y, c.t), 0.5f);
				juce::Path lead;
				lead.startNewSubPath(c.x, c.y);
				// The lead leaves the plug straight down, drifts 4 mm to the right and ends at the
				// panel's lower edge, where the strip begins.
				lead.cubicTo(c.x, c.y + 18.0f, c.x + 2.0f, 120.0f, c.x + 4.0f, panelHeightMm);
				g.setColour(juce::Colour(0xff101113));
				g.strokePath(lead, juce::PathStrokeType(3.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
				g.setColour(juce::Colour(0xff34373c));
				// A thin lighter line shifted 0.9 mm to the left gives the 3.6 mm lead a round
				// look.
				g.strokePath(lead, juce::PathStrokeType(0.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
					juce::AffineTransform::translation(-0.9f, 0.0f));
			}
		}
		paintStrip(g);
	}
}
