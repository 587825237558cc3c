// The panel view and its editor over a fake machine processor: the tables built
// from the shipped layout, the zoom, computer keys, mouse keys and knobs, the
// status strip, and the drawing of the live panel and the rear view into software
// images.
#include "FakeMachine.h"
#include "StaticLayer.h"

#include "virusc/panel/HardwareView.h"
#include "virusc/panel/VirusCEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <limits>

namespace
{
	using paneltest::FakeMachine;
	using virusc::HardwareView;

	// Builds an event to hand straight to the view's mouse handlers, past the window and its zoom,
	// so x and y are view pixels. The press position is set to the event's own position, even for
	// a drag: the drag distance must come from what the view remembered at mouseDown.
	juce::MouseEvent mouseAt(juce::Component& c, float x, float y, juce::ModifierKeys mods = {}, int clicks = 1)
	{
		const juce::Time now = juce::Time::getCurrentTime();
		return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
			juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
			juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
			&c, &c, now, { x, y }, now, clicks, false);
	}

	const juce::ModifierKeys leftButton(juce::ModifierKeys::leftButtonModifier);
	const juce::ModifierKeys rightButton(juce::ModifierKeys::rightButtonModifier);
	const juce::ModifierKeys shiftLeft(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

	// The result indexes view.buttons and also view.pressed and view.latched, which run parallel
	// to it. A button refers to its layout element by index, hence the lookup through
	// panelElements(). Returns -1 for an unknown id, so callers that index with it should check
	// first.
	int buttonIndex(const HardwareView& view, const juce::String& id)
	{
		for (int i = 0; i < (int) view.buttons.size(); ++i)
			if (virusc::panelElements()[(size_t) view.buttons[(size_t) i].element].id == id)
				return i;
		return -1;
	}

	int knobIndex(const HardwareView& view, const juce::String& id)
	{
		for (int i = 0; i < (int) view.knobs.size(); ++i)
			if (virusc::panelElements()[(size_t) view.knobs[(size_t) i].element].id == id)
				return i;
		return -1;
	}

	// The centre of an element in view pixels.
	juce::Point<float> viewCentre(const juce::String& id)
	{
		// Layout positions are in millimetres and the view draws 2.6 pixels to one: led_lfo_edit
		// at (62.93, 34.01) lands at (163.62, 88.43). An unknown id fails the test but returns the
		// origin, because a fatal assertion cannot be used in a function that returns a value.
		const auto* e = paneltest::findElement(id);
		EXPECT_NE(e, nullptr) << id;
		return e == nullptr ? juce::Point<float>() : e->position * 2.6f;
	}

	// The release carries no button flags, so whatever mouseUp does has to follow from the state
	// mouseDown left behind, not from the modifiers.
	void click(HardwareView& view, juce::Point<float> p, juce::ModifierKeys mods = leftButton)
	{
		view.mouseDown(mouseAt(view, p.x, p.y, mods));
		view.mouseUp(mouseAt(view, p.x, p.y, {}));
	}

	// Calls paint() directly, without a window. The software image type keeps the pixels in memory
	// for getPixelAt, and the transform is how the view learns the display scale it has to draw
	// for. Sizes round halves to even: 511 at scale 1.5 is 766.5 and gives 766 rows.
	juce::Image paintView(HardwareView& view, float scale = 1.0f)
	{
		juce::Image image(juce::Image::ARGB, juce::roundToInt(1224.0f * scale), juce::roundToInt(511.0f * scale), true,
			juce::SoftwareImageType());
		juce::Graphics g(image);
		g.addTransform(juce::AffineTransform::scale(scale));
		view.paint(g);
		return image;
	}

	// Records what reaches one parameter and whether each change came inside a gesture.
	struct GestureLog : juce::AudioProcessorParameter::Listener
	{
		// The parameter passes on the value as it was sent, before an integer parameter snaps it
		// to a step. Remove the log from the parameter before it goes out of scope, since the
		// parameter keeps just a pointer to it.
		void parameterValueChanged(int, float v) override
		{
			values.push_back(v);
			if (!inGesture)
				++outside;
		}
		void parameterGestureChanged(int, bool starting) override
		{
			inGesture = starting;
			starting ? ++begun : ++ended;
		}
		std::vector<float> values;
		bool inGesture = false;
		int outside = 0, begun = 0, ended = 0;
	};

	struct ViewTest : ::testing::Test
	{
		// The view holds on to the machine, so the machine is declared first: it is built before
		// the view and destroyed after it.
		FakeMachine machine;
		HardwareView view { machine };

		std::vector<std::pair<int, int>> downEvents() const
		{
			std::vector<std::pair<int, int>> out;
			for (const auto& e : machine.keyEvents)
				if (e.down)
					out.emplace_back(e.row, e.bit);
			return out;
		}
	};

	juce::uint8 channelDistance(juce::Colour a, juce::Colour b)
	{
		// The largest difference over the four channels. The channel bytes are promoted to int
		// before subtracting, so the difference can go negative and abs sees the true distance, at
		// most 255.
		const int d = std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
			std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha()) });
		return (juce::uint8) d;
	}
}

// ---- Tables ----

TEST_F(ViewTest, TablesOfTheShippedLayout)
{
	EXPECT_EQ(view.buttons.size(), 35u);
	EXPECT_EQ(view.pressed.size(), 35u);
	EXPECT_EQ(view.latched.size(), 35u);
	ASSERT_EQ(view.knobs.size(), 32u);
	// Collecting the ids in a set shows that no two knobs share a parameter: 32 knobs must give 32
	// different ids.
	std::set<juce::String> ids;
	for (const auto& k : view.knobs)
	{
		ASSERT_NE(k.parameter, nullptr);
		const auto& el = virusc::panelElements()[(size_t) k.element].element;
		EXPECT_EQ(k.parameter->getParameterID(), "knob" + el["hw_knob"].toString());
		ids.insert(k.parameter->getParameterID());
	}
	EXPECT_EQ(ids.size(), 32u);

	int matrix = 0, dsp = 0;
	// A column of 0 or more marks a LED of the matrix, while the DSP LEDs carry column -1. The two
	// groups must add up to the whole table, 67 + 2 = 69.
	for (const auto& l : view.leds)
	{
		(l.column >= 0 ? matrix : dsp) += 1;
		EXPECT_EQ(virusc::panelElements()[(size_t) l.element].type, "led");
	}
	EXPECT_EQ(view.leds.size(), 69u);
	EXPECT_EQ(matrix, 67);
	EXPECT_EQ(dsp, 2);

	ASSERT_GE(view.lcdElement, 0);
	EXPECT_EQ(virusc::panelElements()[(size_t) view.lcdElement].type, "lcd");

	ASSERT_EQ(view.tabs.size(), 1u);
	EXPECT_EQ(view.rearTab, 0);
	const auto& t = view.tabs[0];
	// The click position (40, 490) that other tests use for the rear view lies inside this
	// rectangle, which spans x 10 to 74 and y 478 to 504. Moving the tab in the layout breaks
	// those tests as well.
	EXPECT_EQ(juce::Rectangle<float>(t.x, t.y, t.w, t.h), juce::Rectangle<float>(10, 478, 64, 26));
	EXPECT_EQ(t.text, "The rear panel: the jacks and the ON/OFF switch");
	EXPECT_EQ(view.getWidth(), 1224);
	EXPECT_EQ(view.getHeight(), 511);
	// The timer runs from construction, but these tests do not run the message loop. They call
	// timerCallback() themselves wherever a refresh is needed, which keeps the moment of each
	// refresh under the test's control.
	EXPECT_TRUE(view.isTimerRunning());
	EXPECT_EQ(view.getTimerInterval(), 33);
}

TEST_F(ViewTest, ButtonNames)
{
	const struct
	{
		const char* id;
		const char* name;
	} cases[] = {
		{ "button_arp_on", "ARP ARP ON" },            // label of 6 characters takes its section
		{ "button_lfo_edit", "LFOS / MOD EDIT" },
		{ "button_osc1_select", "SELECT (OSC 1)" },    // longer label stands alone
		{ "button_store", "STORE" },                  // no section
	};
	for (const auto& c : cases)
	{
		const int b = buttonIndex(view, c.id);
		ASSERT_GE(b, 0) << c.id;
		EXPECT_EQ(view.buttons[(size_t) b].name, c.name) << c.id;
	}
}

TEST(LedPlace, MatrixAndDspEntries)
{
	// A matrix entry is a column digit, A or B, and a digit, where B adds 7 to the index: "0B2" is
	// column 0, index 7 + 2 = 9, and "6B6" is index 13, the last one. The table has 7 columns of
	// 14, so "7A0" and "0B7" (index 14) fall outside.
	const struct
	{
		const char* json;
		bool used;
		int column, index;
	} cases[] = {
		{ R"({"matrix": "0B2"})", true, 0, 9 },
		{ R"({"matrix": "3A4"})", true, 3, 4 },
		{ R"({"matrix": "6B6"})", true, 6, 13 },
		{ R"({"matrix": "7A0"})", false, 0, 0 },   // column past the table
		{ R"({"matrix": "0B7"})", false, 0, 0 },   // index 14
		{ R"({"matrix": "0B9"})", false, 0, 0 },   // index 16
		{ R"({"matrix": "0A"})", false, 0, 0 },
		{ R"({"matrix": "A0B"})", false, 0, 0 },
		{ R"({"dsp_led": 0})", true, -1, 0 },
		{ R"({"dsp_led": 1})", true, -1, 1 },
		{ R"({"dsp_led": 2})", false, 0, 0 },
		{ R"({"dsp_led": -1})", false, 0, 0 },
		{ R"({"dsp_led": "x"})", false, 0, 0 },
		{ R"({"matrix": "1x", "dsp_led": 1})", true, -1, 1 },  // not the matrix form: the DSP entry counts
		{ R"({})", false, 0, 0 },
	};
	for (const auto& c : cases)
	{
		// The outputs start at 99, a value no valid entry gives, so a call that reports success
		// without writing them fails the comparison. They are not compared for unused entries.
		int column = 99, index = 99;
		const bool used = virusc::ledPlaceOf(juce::JSON::parse(c.json), column, index);
		EXPECT_EQ(used, c.used) << c.json;
		if (c.used && used)
		{
			EXPECT_EQ(column, c.column) << c.json;
			EXPECT_EQ(index, c.index) << c.json;
		}
	}
}

TEST_F(ViewTest, LedEntriesReadTheirPlaces)
{
	// Ties layout ids to places in the snapshot: drawing tests light led_lfo_edit by writing
	// leds[0][9], and would look at the wrong spot if this mapping moved.
	const struct
	{
		const char* id;
		int column, index;
	} cases[] = { { "led_lfo_edit", 0, 9 }, { "led_arp_edit", 0, 0 } };
	for (const auto& c : cases)
	{
		bool found = false;
		for (const auto& l : view.leds)
			if (virusc::panelElements()[(size_t) l.element].id == c.id)
			{
				found = true;
				EXPECT_EQ(l.column, c.column) << c.id;
				EXPECT_EQ(l.index, c.index) << c.id;
			}
		EXPECT_TRUE(found) << c.id;
	}
}

// ---- Editor and zoom ----

TEST(Editor, OpensAtTheStoredZoom)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const struct
	{
		juce::var scale;
		int width, height;
	} cases[] = {
		{ juce::var(), 1224, 511 },
		{ 2.0, 2448, 1022 },
		{ 1000.0, 2448, 1022 },          // clamped to twice
		{ -3.0, 612, 256 },              // clamped to half; 255.5 rounds to even
		{ nan, 1224, 511 },
		{ std::numeric_limits<double>::infinity(), 1224, 511 },
		{ 1.5, 1836, 766 },              // 766.5 rounds to even
		{ "2.0", 2448, 1022 },           // a restored state holds it as text
	};
	for (const auto& c : cases)
	{
		FakeMachine machine;
		// A void scale stands for a state that has no such property yet. It is left unset instead
		// of being stored as an empty value.
		if (!c.scale.isVoid())
			machine.parameters.state.setProperty("scale", c.scale, nullptr);
		VirusCEditor editor(machine);
		EXPECT_EQ(editor.getWidth(), c.width) << c.scale.toString();
		EXPECT_EQ(editor.getHeight(), c.height) << c.scale.toString();
		// The view keeps its own size of 1224 x 511 at any zoom and the editor scales it with a
		// transform. That is why the layout and hit-test numbers elsewhere need no zoom. The
		// factor is checked against the width the editor really has.
		EXPECT_EQ(editor.view.getBounds(), juce::Rectangle<int>(0, 0, 1224, 511));
		EXPECT_FLOAT_EQ(editor.view.getTransform().mat00, (float) c.width / 1224.0f);
		EXPECT_TRUE(editor.isResizable());
		auto* constrainer = editor.getConstrainer();
		ASSERT_NE(constrainer, nullptr);
		EXPECT_EQ(constrainer->getMinimumWidth(), 612);
		// Half of 511 is 255.5. The lower limit takes 255 while the editor opens at 256, so the
		// opening size stays within its own limits.
		EXPECT_EQ(constrainer->getMinimumHeight(), 255);
		EXPECT_EQ(constrainer->getMaximumWidth(), 2448);
		EXPECT_EQ(constrainer->getMaximumHeight(), 1022);
		EXPECT_NEAR(constrainer->getFixedAspectRatio(), 1224.0 / 511.0, 1e-12);
	}
}

TEST(Editor, ResizeStoresTheZoom)
{
	FakeMachine machine;
	// The property is absent until an editor exists: constructing one sets its size, which already
	// stores 1.0.
	EXPECT_FALSE(machine.parameters.state.hasProperty("scale"));
	VirusCEditor editor(machine);
	EXPECT_DOUBLE_EQ((double) machine.parameters.state.getProperty("scale"), 1.0);
	// The stored zoom follows from the width: 612 / 1224 = 0.5 and 1836 / 1224 = 1.5. The second
	// height is 767 although the opening size for 1.5 is 766, and the zoom still comes out as
	// exactly 1.5.
	editor.setSize(612, 256);
	EXPECT_DOUBLE_EQ((double) machine.parameters.state.getProperty("scale"), 0.5);
	EXPECT_FLOAT_EQ(editor.view.getTransform().mat00, 0.5f);
	editor.setSize(1836, 767);
	EXPECT_DOUBLE_EQ((double) machine.parameters.state.getProperty("scale"), 1.5);

	// The next editor opens where this one was left.
	VirusCEditor next(machine);
	EXPECT_EQ(next.getWidth(), 1836);
}

// ---- Computer keys ----

TEST_F(ViewTest, ComputerKeysPressTheirPanelKeys)
{
	const struct
	{
		int code;
		juce::juce_wchar text;
		int row, bit;
	} cases[] = {
		{ juce::KeyPress::leftKey, 0, 3, 2 },
		{ juce::KeyPress::rightKey, 0, 3, 5 },
		{ juce::KeyPress::downKey, 0, 3, 3 },
		{ juce::KeyPress::upKey, 0, 3, 6 },
		{ juce::KeyPress::pageDownKey, 0, 3, 1 },
		{ juce::KeyPress::pageUpKey, 0, 3, 4 },
		{ juce::KeyPress::returnKey, '\r', 2, 4 },
		{ 'u', 'u', 2, 1 },
		{ 'U', 'U', 2, 1 },
		{ 'e', 'e', 1, 2 },
		{ 'm', 'm', 2, 5 },
		{ 'M', 'M', 2, 5 },
		{ 's', 's', 2, 6 },
	};
	bool down = true;
	// keyIsDown is the view's question to the keyboard, replaced here so that the test decides
	// whether a key is still held. The lambda captures down by reference, so changing the variable
	// later acts as the key coming up.
	view.keyIsDown = [&down](int) { return down; };
	for (const auto& c : cases)
	{
		machine.keyEvents.clear();
		down = true;
		const juce::KeyPress key(c.code, {}, c.text);
		EXPECT_TRUE(view.keyPressed(key)) << c.code;
		ASSERT_EQ(machine.keyEvents.size(), 1u) << c.code;
		EXPECT_EQ(machine.keyEvents[0].row, c.row) << c.code;
		EXPECT_EQ(machine.keyEvents[0].bit, c.bit) << c.code;
		EXPECT_TRUE(machine.keyEvents[0].down) << c.code;
		// The held key is filed under its key code, which is what the view can ask about later.
		// Upper and lower case letters arrive as different codes but press the same panel key.
		EXPECT_EQ(view.heldKeys.count(c.code), 1u) << c.code;

		// Still down: nothing is released.
		EXPECT_FALSE(view.keyStateChanged(false));
		EXPECT_EQ(machine.keyEvents.size(), 1u);
		down = false;
		EXPECT_TRUE(view.keyStateChanged(false)) << c.code;
		ASSERT_EQ(machine.keyEvents.size(), 2u) << c.code;
		EXPECT_EQ(machine.keyEvents[1].row, c.row);
		EXPECT_EQ(machine.keyEvents[1].bit, c.bit);
		EXPECT_FALSE(machine.keyEvents[1].down);
		EXPECT_TRUE(view.heldKeys.empty());
	}
}

TEST_F(ViewTest, KeysNotUsed)
{
	const juce::KeyPress cases[] = {
		juce::KeyPress(juce::KeyPress::leftKey, juce::ModifierKeys::ctrlModifier, 0),
		juce::KeyPress('m', juce::ModifierKeys::ctrlModifier, 'm'),
		juce::KeyPress('x', {}, 'x'),
		juce::KeyPress(juce::KeyPress::homeKey, {}, 0),
		juce::KeyPress(juce::KeyPress::spaceKey, {}, ' '),
	};
	// Returning false leaves the key to other handlers, such as the host's shortcuts. Ctrl makes
	// the difference for the first two: without it, both the left arrow and 'm' are panel keys.
	for (const auto& key : cases)
		EXPECT_FALSE(view.keyPressed(key)) << key.getTextDescription();
	EXPECT_TRUE(machine.keyEvents.empty());
}

TEST_F(ViewTest, AutoRepeatPressesOnce)
{
	// With the key reported as down throughout, ten keyPressed calls look like auto-repeat. Each
	// must be accepted, so that the repeats do not go elsewhere, but just the first may reach the
	// machine.
	view.keyIsDown = [](int) { return true; };
	for (int i = 0; i < 10; ++i)
		EXPECT_TRUE(view.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
	EXPECT_EQ(downEvents(), (std::vector<std::pair<int, int>> { { 3, 2 } }));
	EXPECT_EQ(machine.keyEvents.size(), 1u);
}

TEST_F(ViewTest, HelpKeys)
{
	// The question mark counts by its character or as shift and '/', for keyboards or hosts that
	// deliver no text. The sequence toggles open, closed, open. A plain '/' is refused and changes
	// nothing, and Escape closes the help.
	EXPECT_TRUE(view.keyPressed(juce::KeyPress('/', juce::ModifierKeys::shiftModifier, '?')));
	EXPECT_TRUE(view.helpShown);
	EXPECT_TRUE(view.keyPressed(juce::KeyPress('?', {}, '?')));
	EXPECT_FALSE(view.helpShown);
	EXPECT_TRUE(view.keyPressed(juce::KeyPress('/', juce::ModifierKeys::shiftModifier, 0)));
	EXPECT_TRUE(view.helpShown);
	EXPECT_FALSE(view.keyPressed(juce::KeyPress('/', {}, '/')));
	EXPECT_TRUE(view.helpShown);
	EXPECT_TRUE(view.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
	EXPECT_FALSE(view.helpShown);
}

// ---- Mouse keys ----

TEST_F(ViewTest, RightClickLatchesPlainClickReleases)
{
	// The order of the recorded events is the point here: 0 is the right-click press, 1 the
	// release on the next left mouseDown, and 2 and 3 the ordinary press and release. The mouseUp
	// after event 1 must add nothing, or the machine would see a release twice.
	const int b = buttonIndex(view, "button_arp_on");
	ASSERT_GE(b, 0);
	const auto p = viewCentre("button_arp_on");

	click(view, p, rightButton);
	EXPECT_TRUE(view.pressed[(size_t) b]);
	EXPECT_TRUE(view.latched[(size_t) b]);
	ASSERT_EQ(machine.keyEvents.size(), 1u);
	EXPECT_TRUE(machine.keyEvents[0].down);
	EXPECT_EQ(machine.keyEvents[0].row, view.buttons[(size_t) b].row);
	EXPECT_EQ(machine.keyEvents[0].bit, view.buttons[(size_t) b].bit);

	// A plain click lets it go and does not press it again.
	view.mouseDown(mouseAt(view, p.x, p.y, leftButton));
	EXPECT_FALSE(view.pressed[(size_t) b]);
	EXPECT_FALSE(view.latched[(size_t) b]);
	ASSERT_EQ(machine.keyEvents.size(), 2u);
	EXPECT_FALSE(machine.keyEvents[1].down);
	view.mouseUp(mouseAt(view, p.x, p.y));
	EXPECT_EQ(machine.keyEvents.size(), 2u);

	// A plain click presses for as long as the button is held.
	view.mouseDown(mouseAt(view, p.x, p.y, leftButton));
	EXPECT_TRUE(view.pressed[(size_t) b]);
	// mouseButton remembers which key the mouse holds, so that mouseUp releases that one. It is -1
	// when the mouse holds none.
	EXPECT_EQ(view.mouseButton, b);
	view.mouseUp(mouseAt(view, p.x, p.y));
	EXPECT_FALSE(view.pressed[(size_t) b]);
	EXPECT_EQ(view.mouseButton, -1);
	ASSERT_EQ(machine.keyEvents.size(), 4u);
	EXPECT_TRUE(machine.keyEvents[2].down);
	EXPECT_FALSE(machine.keyEvents[3].down);
}

TEST_F(ViewTest, EscapeReleasesEverythingAndClosesHelp)
{
	// The computer key is reported as still down, so its release can come from Escape alone.
	view.keyIsDown = [](int) { return true; };
	click(view, viewCentre("button_arp_on"), rightButton);
	click(view, viewCentre("button_arp_edit"), rightButton);
	view.keyPressed(juce::KeyPress('e', {}, 'e'));
	// Set directly, and after the clicks, because a click while the help is shown would close it
	// without reaching a key.
	view.helpShown = true;
	const auto downs = downEvents().size();
	EXPECT_EQ(downs, 3u);

	EXPECT_TRUE(view.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
	EXPECT_FALSE(view.helpShown);
	EXPECT_TRUE(view.heldKeys.empty());
	for (size_t i = 0; i < view.buttons.size(); ++i)
	{
		EXPECT_FALSE(view.pressed[i]);
		EXPECT_FALSE(view.latched[i]);
	}
	// Two latched keys and one computer key give three presses, and Escape adds one release for
	// each: six events, with no key released twice.
	EXPECT_EQ(machine.keyEvents.size(), 6u);
}

TEST_F(ViewTest, FocusLossKeepsLatchedKeys)
{
	view.keyIsDown = [](int) { return true; };
	const int latchedKey = buttonIndex(view, "button_arp_on");
	const int heldKey = buttonIndex(view, "button_edit");
	click(view, viewCentre("button_arp_on"), rightButton);
	view.keyPressed(juce::KeyPress('e', {}, 'e'));
	ASSERT_TRUE(view.pressed[(size_t) heldKey]);

	// Without the focus the view no longer hears of keys coming up, so a held computer key would
	// stick. It is released here, while latched keys stay down because they do not depend on the
	// keyboard. That makes two presses and one release.
	view.focusLost(juce::Component::focusChangedDirectly);
	EXPECT_TRUE(view.pressed[(size_t) latchedKey]);
	EXPECT_TRUE(view.latched[(size_t) latchedKey]);
	EXPECT_FALSE(view.pressed[(size_t) heldKey]);
	EXPECT_TRUE(view.heldKeys.empty());
	ASSERT_EQ(machine.keyEvents.size(), 3u);
	EXPECT_FALSE(machine.keyEvents[2].down);
}

TEST_F(ViewTest, ComputerKeyOnALatchedKeyLeavesItLatched)
{
	bool down = true;
	view.keyIsDown = [&down](int) { return down; };
	const int store = buttonIndex(view, "button_store");
	click(view, viewCentre("button_store"), rightButton);
	view.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, {}, '\r'));
	EXPECT_EQ(machine.keyEvents.size(), 1u);  // already down
	down = false;
	// True because the Return key is dropped from the held keys, although no event goes out.
	// Sending a release here would leave the panel showing the key as latched while the machine
	// saw it come up.
	EXPECT_TRUE(view.keyStateChanged(false));
	EXPECT_TRUE(view.pressed[(size_t) store]);
	EXPECT_TRUE(view.latched[(size_t) store]);
	EXPECT_EQ(machine.keyEvents.size(), 1u);
}

TEST_F(ViewTest, OutOfRangeButtonsAreIgnored)
{
	// Both sides of the valid range are tried, including size(), the first index past the end. A
	// rejected press must not enter heldKeys either, or a later release would work on an index
	// that does not exist.
	view.pressByKey('E', -1);
	view.pressByKey('E', (int) view.buttons.size());
	view.releaseButton(-1);
	view.releaseButton(1000);
	view.sendKey(1000, true);
	EXPECT_TRUE(view.heldKeys.empty());
	EXPECT_TRUE(machine.keyEvents.empty());
}

// ---- Knobs ----

TEST_F(ViewTest, DragTurnsTheKnobInsideOneGesture)
{
	const int k = knobIndex(view, "knob_filt_cutoff");
	ASSERT_GE(k, 0);
	auto* parameter = view.knobs[(size_t) k].parameter;
	const auto p = viewCentre("knob_filt_cutoff");
	// A full turn takes 200 pixels of travel, or 1000 with shift, and up is positive: from 0.3,
	// 100 pixels up add 100 / 200 to give 0.8, or 100 / 1000 with shift to give 0.4.
	const struct
	{
		float start;
		float dy;
		juce::ModifierKeys mods;
		float expected;
	} cases[] = {
		{ 0.3f, -100.0f, leftButton, 0.8f },
		{ 0.3f, -100.0f, shiftLeft, 0.4f },
		{ 0.3f, 100.0f, leftButton, 0.0f },     // clamped below
		{ 0.9f, -100.0f, leftButton, 1.0f },    // clamped above
	};
	for (const auto& c : cases)
	{
		parameter->setValueNotifyingHost(c.start);
		// The parameter has 127 steps, so 0.3 is stored as 38 / 127 = 0.2992. The drag starts from
		// that value, which is why it is read back. The table's round figures are compared with a
		// tolerance of 0.005, just over half a step.
		const float start = parameter->getValue();  // the integer parameter's own step
		GestureLog log;
		// Added after the start value is set, so that the setup does not count as a change outside
		// a gesture.
		parameter->addListener(&log);
		view.mouseDown(mouseAt(view, p.x, p.y, c.mods));
		EXPECT_EQ(view.grabbedKnob, k);
		view.mouseDrag(mouseAt(view, p.x, p.y + c.dy / 2.0f, c.mods));
		// The second move must land on the start value minus the whole travel, whatever the first
		// move sent.
		view.mouseDrag(mouseAt(view, p.x, p.y + c.dy, c.mods));
		view.mouseUp(mouseAt(view, p.x, p.y + c.dy));
		parameter->removeListener(&log);

		const float travel = c.mods.isShiftDown() ? 1000.0f : 200.0f;
		const float want = juce::jlimit(0.0f, 1.0f, start - c.dy / travel);
		// One value per drag event and none from the press or the release. This holds at the limit
		// too: from 0.9, both moves go past the top and both send 1.0.
		ASSERT_EQ(log.values.size(), 2u);
		EXPECT_NEAR(log.values.back(), want, 1e-5f);
		EXPECT_NEAR(log.values.back(), c.expected, 0.005f);
		EXPECT_EQ(log.begun, 1);
		EXPECT_EQ(log.ended, 1);
		EXPECT_EQ(log.outside, 0);
		EXPECT_EQ(view.grabbedKnob, -1);
	}
	EXPECT_TRUE(machine.keyEvents.empty());
}

TEST_F(ViewTest, WheelAndDoubleClick)
{
	const int k = knobIndex(view, "knob_filt_cutoff");
	auto* parameter = view.knobs[(size_t) k].parameter;
	const auto p = viewCentre("knob_filt_cutoff");
	juce::MouseWheelDetails wheel {};
	wheel.deltaY = 0.1f;
	// The wheel moves the value by a quarter of deltaY, so 0.1 gives 0.025, and shift makes it
	// five times finer, 0.005.
	const struct
	{
		juce::ModifierKeys mods;
		float step;
	} cases[] = { { {}, 0.025f }, { juce::ModifierKeys::shiftModifier, 0.005f } };
	for (const auto& c : cases)
	{
		parameter->setValueNotifyingHost(0.5f);
		const float start = parameter->getValue();
		GestureLog log;
		parameter->addListener(&log);
		view.mouseWheelMove(mouseAt(view, p.x, p.y, c.mods), wheel);
		parameter->removeListener(&log);
		ASSERT_EQ(log.values.size(), 1u);
		// Checked through the log because the log sees the value that was sent. The shift step of
		// 0.005 is smaller than the parameter's own step of 1 / 127 = 0.0079, so getValue() would
		// show a rounded result.
		EXPECT_NEAR(log.values[0], start + c.step, 1e-6f);
		EXPECT_EQ(log.begun, 1);
		EXPECT_EQ(log.ended, 1);
		EXPECT_EQ(log.outside, 0);
	}

	parameter->setValueNotifyingHost(0.1f);
	GestureLog log;
	parameter->addListener(&log);
	// Called on its own, without the presses that come before a real double click, so the single
	// gesture counted below belongs to the reset to the default.
	view.mouseDoubleClick(mouseAt(view, p.x, p.y, leftButton, 2));
	parameter->removeListener(&log);
	EXPECT_EQ(parameter->getValue(), parameter->getDefaultValue());
	EXPECT_EQ(parameter->getCurrentValueAsText(), "64");
	EXPECT_EQ(log.values.size(), 1u);
	EXPECT_EQ(log.outside, 0);
	EXPECT_EQ(log.begun, 1);

	// The wheel works on the front panel's knobs while the rear view is shown.
	view.rearView = true;
	parameter->setValueNotifyingHost(0.5f);
	const float before = parameter->getValue();
	view.mouseWheelMove(mouseAt(view, p.x, p.y), wheel);
	EXPECT_GT(parameter->getValue(), before);
}

TEST_F(ViewTest, KnobWithoutParameterIgnoresTheMouse)
{
	const int k = knobIndex(view, "knob_filt_cutoff");
	auto* parameter = view.knobs[(size_t) k].parameter;
	// Stands for a knob whose parameter was not found. The test keeps its own pointer to see that
	// the value stays put while drag, wheel and double click each pass over the knob, none of
	// which may use the null pointer.
	view.knobs[(size_t) k].parameter = nullptr;
	parameter->setValueNotifyingHost(0.5f);
	const float before = parameter->getValue();
	const auto p = viewCentre("knob_filt_cutoff");
	view.mouseDown(mouseAt(view, p.x, p.y, leftButton));
	EXPECT_EQ(view.grabbedKnob, -1);
	view.mouseDrag(mouseAt(view, p.x, p.y - 100.0f, leftButton));
	view.mouseUp(mouseAt(view, p.x, p.y - 100.0f));
	juce::MouseWheelDetails wheel {};
	wheel.deltaY = 1.0f;
	view.mouseWheelMove(mouseAt(view, p.x, p.y), wheel);
	view.mouseDoubleClick(mouseAt(view, p.x, p.y, leftButton, 2));
	EXPECT_EQ(parameter->getValue(), before);
}

// ---- Strip hit areas ----

TEST_F(ViewTest, HelpButtonHitArea)
{
	const struct
	{
		float x, y;
		bool hits;
	} cases[] = {
		{ 1213.9f, 490.0f, true },
		{ 1214.0f, 490.0f, false },   // right edge open
		{ 1180.0f, 490.0f, true },
		{ 1179.9f, 490.0f, false },
		{ 1190.0f, 478.0f, true },
		{ 1190.0f, 504.0f, false },   // bottom edge open
		{ 1190.0f, 477.9f, false },
	};
	for (const auto& c : cases)
	{
		// Reset for each point: with the help still open from the previous one, the click would
		// close it and a hit would look like a miss.
		view.helpShown = false;
		view.mouseDown(mouseAt(view, c.x, c.y, leftButton));
		EXPECT_EQ(view.helpShown, c.hits) << c.x << ", " << c.y;
		view.mouseMove(mouseAt(view, c.x, c.y));
		// hoverTab holds the index of a tab, -2 for the help button and -1 for neither. It keeps
		// following the mouse while the help is shown.
		EXPECT_EQ(view.hoverTab, c.hits ? -2 : -1) << c.x << ", " << c.y;
	}
	// A click while help is shown only closes it, even on a key.
	view.helpShown = true;
	click(view, viewCentre("button_arp_on"), rightButton);
	EXPECT_FALSE(view.helpShown);
	EXPECT_TRUE(machine.keyEvents.empty());
}

TEST_F(ViewTest, RearTabAndPowerSwitch)
{
	// The switch rectangle is in millimetres like the layout, so it is scaled by 2.6 to reach view
	// pixels.
	const juce::Rectangle<float> sw = virusc::rearSwitchBounds();
	const juce::Point<float> switchPx = sw.getCentre() * 2.6f;

	// On the front view the same place does not reach the switch.
	view.mouseDown(mouseAt(view, switchPx.x, switchPx.y, leftButton));
	view.mouseUp(mouseAt(view, switchPx.x, switchPx.y));
	EXPECT_EQ(machine.powerToggles, 0);

	view.mouseMove(mouseAt(view, 40.0f, 490.0f));
	EXPECT_EQ(view.hoverTab, 0);
	click(view, { 40.0f, 490.0f });
	EXPECT_TRUE(view.rearView);

	view.mouseMove(mouseAt(view, switchPx.x, switchPx.y));
	EXPECT_TRUE(view.hoverSwitch);
	click(view, switchPx);
	// The click goes through togglePower, which also clears the fake's booted flag. The status
	// reads OFF because the missing power is reported ahead of the missing boot.
	EXPECT_EQ(machine.powerToggles, 1);
	EXPECT_FALSE(machine.powerOn);
	EXPECT_EQ(view.status(), "OFF: the ON/OFF switch on the rear panel");

	// The switch's hit area is its rectangle grown by 2 mm.
	const juce::Point<float> inside((sw.getRight() + 1.9f) * 2.6f, sw.getCentreY() * 2.6f);
	const juce::Point<float> outside((sw.getRight() + 2.1f) * 2.6f, sw.getCentreY() * 2.6f);
	click(view, inside);
	EXPECT_EQ(machine.powerToggles, 2);
	click(view, outside);
	EXPECT_EQ(machine.powerToggles, 2);

	// Keys are inactive on the rear view; computer keys still work.
	click(view, viewCentre("button_arp_on"), rightButton);
	EXPECT_TRUE(machine.keyEvents.empty());
	view.keyIsDown = [](int) { return true; };
	EXPECT_TRUE(view.keyPressed(juce::KeyPress('e', {}, 'e')));
	EXPECT_EQ(machine.keyEvents.size(), 1u);

	click(view, { 40.0f, 490.0f });
	EXPECT_FALSE(view.rearView);
	// The switch was last seen under the mouse on the rear view. A move on the front view must not
	// leave its highlight behind.
	view.mouseMove(mouseAt(view, 600.0f, 300.0f));
	EXPECT_FALSE(view.hoverSwitch);
}

// ---- Status strip ----

TEST_F(ViewTest, StatusTexts)
{
	EXPECT_EQ(view.status(), "");
	const int cutoff = knobIndex(view, "knob_filt_cutoff");
	const auto p = viewCentre("knob_filt_cutoff");
	view.mouseMove(mouseAt(view, p.x, p.y));
	EXPECT_EQ(view.status(), "");  // hovering says nothing
	view.mouseDown(mouseAt(view, p.x, p.y, leftButton));
	ASSERT_EQ(view.grabbedKnob, cutoff);
	EXPECT_EQ(virusc::panelElements()[(size_t) view.knobs[(size_t) cutoff].element].label, "CUTOFF");
	// Label, two spaces, then the parameter's own text. The two spaces matter to anything that
	// splits the label off, since a label may itself contain single spaces.
	EXPECT_EQ(view.status(), "CUTOFF  64");
	view.mouseUp(mouseAt(view, p.x, p.y));

	click(view, viewCentre("button_arp_on"), rightButton);
	EXPECT_EQ(view.status(), "ARP ARP ON held: click it or Esc to release");
	click(view, viewCentre("button_arp_edit"), rightButton);
	// The list does not follow the order of the clicks: ARP ON was latched first but is named
	// last.
	EXPECT_EQ(view.status(), "ARP EDIT, ARP ARP ON held: click them or Esc to release");

	// From here the conditions pile up and each new one takes over the text: not booted hides the
	// held keys, no power hides not booted, and no firmware hides them all, even while a knob is
	// grabbed.
	machine.booted = false;
	EXPECT_EQ(view.status(), "STARTING: the firmware is booting");
	machine.powerOn = false;
	EXPECT_EQ(view.status(), "OFF: the ON/OFF switch on the rear panel");
	machine.firmware = false;
	EXPECT_EQ(view.status(), "NO FIRMWARE: add virus_c_660x368.bin to the ROM folder");
	view.mouseDown(mouseAt(view, p.x, p.y, leftButton));
	EXPECT_EQ(view.status(), "NO FIRMWARE: add virus_c_660x368.bin to the ROM folder");
	view.mouseUp(mouseAt(view, p.x, p.y));
}

TEST_F(ViewTest, Tooltips)
{
	juce::String text;
	EXPECT_TRUE(view.tooltipBox(text).isEmpty());

	view.mouseMove(mouseAt(view, 1190.0f, 490.0f));
	juce::Rectangle<float> box = view.tooltipBox(text);
	EXPECT_EQ(text, "The computer keys and what the mouse does");
	// The expected width is measured with the view's own font instead of being written as a
	// number, since text widths can differ between systems. The box adds 16 pixels to the text.
	juce::GlyphArrangement glyphs;
	glyphs.addLineOfText(virusc::barMono()(12.0f, 1), text, 0.0f, 0.0f);
	const float w = glyphs.getBoundingBox(0, -1, true).getWidth() + 16.0f;
	EXPECT_FLOAT_EQ(box.getWidth(), w);
	EXPECT_FLOAT_EQ(box.getHeight(), 22.0f);
	// The box is 22 high and ends 8 pixels above the strip's controls, which start at 478: 478 - 8
	// - 22 = 448.
	EXPECT_FLOAT_EQ(box.getY(), 448.0f);
	// Centred on x 1197 unless that crosses the view's right edge less 4 px.
	EXPECT_FLOAT_EQ(box.getX(), std::min(1197.0f - w / 2.0f, 1220.0f - w));

	view.mouseMove(mouseAt(view, 40.0f, 490.0f));
	box = view.tooltipBox(text);
	EXPECT_EQ(text, "The rear panel: the jacks and the ON/OFF switch");
	EXPECT_GE(box.getX(), 4.0f);
	EXPECT_FLOAT_EQ(box.getY(), 448.0f);

	// A tab with room on both sides is centred over its anchor; an empty text shows none.
	view.tabs.push_back({ 500.0f, 478.0f, 40.0f, 26.0f, "Hi" });
	// The mouse is at 510 but the box is centred on 520, the middle of the tab (500 + 40 / 2), so
	// it does not wander with the mouse.
	view.mouseMove(mouseAt(view, 510.0f, 490.0f));
	box = view.tooltipBox(text);
	EXPECT_EQ(text, "Hi");
	EXPECT_FLOAT_EQ(box.getCentreX(), 520.0f);
	// The mouse has not moved, so this tab is still the hovered one. It is the empty text alone
	// that suppresses the box.
	view.tabs.back().text = {};
	EXPECT_TRUE(view.tooltipBox(text).isEmpty());

	view.mouseExit(mouseAt(view, 0.0f, 0.0f));
	EXPECT_EQ(view.hoverTab, -1);
	EXPECT_TRUE(view.tooltipBox(text).isEmpty());
}

// ---- LCD glyphs ----

TEST_F(ViewTest, GlyphRows)
{
	// Each byte holds its own address plus 0x40, so the expected rows tell where they were read.
	// Code 1 gives 0x48 to 0x4f, bytes 8 to 15. Codes 8 to 15 repeat 0 to 7: code 9 gives the same
	// rows, and code 15 starts at byte 56.
	for (int i = 0; i < 64; ++i)
		view.cgram[i] = (uint8_t) (0x40 + i);
	using Rows = std::array<uint8_t, 8>;
	const struct
	{
		unsigned char code;
		Rows rows;
	} cases[] = {
		{ 65, { 0x0e, 0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x00 } },
		{ 92, { 0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00 } },
		{ 126, { 0x00, 0x04, 0x02, 0x1f, 0x02, 0x04, 0x00, 0x00 } },
		{ 127, { 0x00, 0x04, 0x08, 0x1f, 0x08, 0x04, 0x00, 0x00 } },
		{ 223, { 0x1c, 0x14, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00 } },
		{ 32, {} },
		{ 20, {} },
		{ 16, {} },
		{ 128, {} },
		{ 255, {} },
		{ 103, { 0x00, 0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e } },   // a descender on row 7
		{ 125, { 0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08, 0x00 } },
		{ 1, { 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f } },
		{ 9, { 0x48, 0x49, 0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f } },
		{ 0, { 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47 } },
		{ 15, { 0x78, 0x79, 0x7a, 0x7b, 0x7c, 0x7d, 0x7e, 0x7f } },
	};
	for (const auto& c : cases)
		EXPECT_EQ(view.glyphRows(c.code), c.rows) << (int) c.code;
	// Built-in glyphs are kept by code because they do not change. User characters must be read
	// anew from cgram, since the firmware can redefine them while they are on the display.
	EXPECT_EQ(view.glyphCache.count(65), 1u);
	EXPECT_EQ(view.glyphCache.count(9), 0u);
}

// ---- Drawing ----

TEST_F(ViewTest, DarkPanelBeforeBoot)
{
	// The snapshot claims that everything is lit, so a dark picture can come from the booted flag
	// alone. The refresh still copies the snapshot once.
	machine.booted = false;
	for (auto& column : machine.snapshot.leds)
		for (float& v : column)
			v = 1.0f;
	machine.snapshot.dspLeds[0] = machine.snapshot.dspLeds[1] = 1.0f;
	std::memset(machine.snapshot.lcdLine0, 0xff, 16);
	machine.snapshot.displayOn = true;
	view.timerCallback();
	EXPECT_EQ(machine.snapshotCopies, 1);

	const juce::Image image = paintView(view);
	EXPECT_EQ(paneltest::hex(image.getPixelAt(163, 88)), "0xff3a1012");   // led_lfo_edit at (163.62, 88.43)
	for (const auto& led : view.leds)
	{
		const auto c = virusc::panelElements()[(size_t) led.element].position * 2.6f;
		EXPECT_EQ(paneltest::hex(image.getPixelAt((int) c.x, (int) c.y)), "0xff3a1012")
			<< virusc::panelElements()[(size_t) led.element].id;
	}
	// No dot of the LCD is lit.
	const auto lcd = virusc::panelElements()[(size_t) view.lcdElement].bbox * 2.6f;
	EXPECT_EQ(paneltest::countPixels(image.getClippedImage(lcd.toNearestInt()),
				  [](juce::Colour c) { return c == virusc::panelColour("lcd_on"); }),
		0);
}

TEST_F(ViewTest, LedGlow)
{
	const auto* e = paneltest::findElement("led_lfo_edit");
	ASSERT_NE(e, nullptr);
	// The probe lies 0.9 x 3 = 2.7 mm right of the centre, about 7 pixels, where a change can come
	// from the glow and not from the LED's body.
	const float d = 3.0f;
	// A point in the glow ring, off the LED body and its rim.
	const juce::Point<int> ring((int) ((e->position.x + 0.9f * d) * 2.6f), (int) (e->position.y * 2.6f));
	const juce::Point<int> centre((int) (e->position.x * 2.6f), (int) (e->position.y * 2.6f));

	view.timerCallback();
	const juce::Image dark = paintView(view);

	// The refresh between setting the level and painting is needed: the view paints from the copy
	// it took in timerCallback(), not from the machine's snapshot.
	const auto litImage = [this](float level) {
		machine.snapshot.leds[0][9] = level;
		view.timerCallback();
		return paintView(view);
	};
	// At 0.02 the body is already blended towards the lit colour, by exactly that share, while the
	// ring stays as it was: very low levels get no glow.
	const juce::Image faint = litImage(0.02f);
	EXPECT_EQ(faint.getPixelAt(ring.x, ring.y), dark.getPixelAt(ring.x, ring.y));
	EXPECT_EQ(faint.getPixelAt(centre.x, centre.y),
		juce::Colour(0xff3a1012).interpolatedWith(juce::Colour(0xffff3b1f), 0.02f));

	const juce::Image half = litImage(0.5f);
	EXPECT_NE(half.getPixelAt(ring.x, ring.y), dark.getPixelAt(ring.x, ring.y));
	// Body, then the glow's centre at alpha 70, then the hot spot at alpha 102.
	const juce::Colour body = juce::Colour(0xff3a1012).interpolatedWith(juce::Colour(0xffff3b1f), 0.5f);
	const juce::Colour want = body.overlaidWith(juce::Colour(0xffff3b1f).withAlpha((juce::uint8) 70))
								  .overlaidWith(juce::Colour(0xffffd2b8).withAlpha((juce::uint8) 102));
	// Three translucent layers are blended one after the other, each rounding to whole bytes, so a
	// difference of up to 3 per channel is accepted.
	EXPECT_LE(channelDistance(half.getPixelAt(centre.x, centre.y), want), 3)
		<< paneltest::hex(half.getPixelAt(centre.x, centre.y)) << " want " << paneltest::hex(want);

	// Levels above 1 are drawn as 1; the DSP LEDs read their own table.
	const juce::Image over = litImage(7.0f);
	const juce::Image full = litImage(1.0f);
	EXPECT_EQ(over.getPixelAt(centre.x, centre.y), full.getPixelAt(centre.x, centre.y));
}

TEST_F(ViewTest, LcdDots)
{
	const auto* lcd = paneltest::findElement("lcd");
	ASSERT_NE(lcd, nullptr);
	const juce::Colour on = virusc::panelColour("lcd_on"), off = virusc::panelColour("lcd_off");
	EXPECT_EQ(paneltest::hex(off), "0xff3a0c0a");
	// The centre, at scale 2, of dot m of glyph row k in cell (r, j).
	const auto dot = [](int r, int j, int k, int m) {
		const float x = 192.13f + (float) j * 3.55f + (float) m * 0.6f + 0.275f;
		const float y = 102.17f + (float) r * 5.95f + (float) k * 0.7f + 0.325f;
		return juce::Point<int>((int) (x * 5.2f), (int) (y * 5.2f));
	};

	// First dot (499.54, 265.64, 1.43, 1.69): whole pixels inside it at scale 2 are unlit.
	juce::Image image = paintView(view, 2.0f);
	EXPECT_EQ(paneltest::hex(image.getPixelAt(1000, 532)), "0xff3a0c0a");
	EXPECT_EQ(paneltest::hex(image.getPixelAt(1000, 533)), "0xff3a0c0a");

	std::memcpy(machine.snapshot.lcdLine0, "A               ", 17);
	std::memcpy(machine.snapshot.lcdLine1, "               x", 17);
	machine.snapshot.lcdLine1[0] = (char) 0xdf;   // the degree sign: a code above 127
	machine.snapshot.lcdLine1[1] = 1;             // a user character
	// Byte 8 is the top row of user character 1, which the line above puts in the second cell. The
	// pattern 0x11 lights the outer two of the five dots.
	machine.snapshot.cgram[8] = 0x11;
	machine.snapshot.displayOn = true;
	view.timerCallback();
	image = paintView(view, 2.0f);
	// Bit 4 of a row is the leftmost dot: 0x0e is 01110, so for the top of the 'A' dots 1 to 3 are
	// lit and dots 0 and 4 are dark.
	const struct
	{
		int r, j, k, m;
		bool lit;
	} cases[] = {
		{ 0, 0, 0, 0, false }, { 0, 0, 0, 1, true }, { 0, 0, 0, 3, true }, { 0, 0, 0, 4, false },  // 'A' row 0: 0e
		{ 0, 0, 4, 0, true }, { 0, 0, 4, 4, true },                                                // row 4: 1f
		{ 0, 1, 0, 1, false },                                                                     // blank
		{ 1, 0, 0, 0, true }, { 1, 0, 0, 2, true }, { 1, 0, 0, 3, false },                         // degree: 1c
		{ 1, 1, 0, 0, true }, { 1, 1, 0, 4, true }, { 1, 1, 0, 2, false }, { 1, 1, 1, 0, false },   // cgram 1: 11
		{ 1, 15, 2, 0, true }, { 1, 15, 2, 1, false },                                             // 'x' row 2: 11
	};
	for (const auto& c : cases)
	{
		const auto p = dot(c.r, c.j, c.k, c.m);
		EXPECT_EQ(image.getPixelAt(p.x, p.y), c.lit ? on : off) << c.r << " " << c.j << " " << c.k << " " << c.m;
	}

	// Display off, or not booted: every dot dark.
	for (int pass = 0; pass < 2; ++pass)
	{
		// One condition at a time: the first pass has the display off on a booted machine, the
		// second has it on before the boot. Either must be enough to darken the dots.
		machine.snapshot.displayOn = pass == 1;
		machine.booted = pass == 0;
		view.timerCallback();
		image = paintView(view, 2.0f);
		const auto p = dot(0, 0, 0, 1);
		EXPECT_EQ(image.getPixelAt(p.x, p.y), off) << pass;
	}
}

// ---- Refresh ----

namespace
{
	// Catches the view's repaint requests the way its window's peer would receive them.
	struct RepaintLog : juce::CachedComponentImage
	{
		// Returning false from the two invalidate functions ends JUCE's handling of the request
		// here, so it is recorded and goes no further. Nothing is cached: the tests paint the view
		// by calling its paint() directly.
		explicit RepaintLog(juce::Component& c) : view(c) {}
		void paint(juce::Graphics&) override {}
		bool invalidateAll() override
		{
			areas.add(view.getLocalBounds());
			return false;
		}
		bool invalidate(const juce::Rectangle<int>& area) override
		{
			areas.add(area);
			return false;
		}
		void releaseResources() override {}

		juce::Component& view;
		juce::RectangleList<int> areas;
	};

	RepaintLog& logRepaints(HardwareView& view)
	{
		// JUCE drops repaint requests of an invisible component before they reach the cached
		// image, so without this the log would stay empty. The component takes ownership of the
		// log, so the reference is good for as long as the view lives and keeps it.
		view.setVisible(true);
		auto* log = new RepaintLog(view);
		view.setCachedComponentImage(log);
		return *log;
	}

	// A patch in use: both LCD rows written (one user character among them), some LEDs
	// full, some dimmed, one DSP LED lit.
	void playing(FakeMachine& machine)
	{
		std::memcpy(machine.snapshot.lcdLine0, "SINGLE  0 A001  ", 17);
		std::memcpy(machine.snapshot.lcdLine1, "Init Patch    \x7e\xdf", 17);
		machine.snapshot.lcdLine1[10] = 1;
		machine.snapshot.cgram[8] = 0x15;
		machine.snapshot.displayOn = true;
		// The pattern fixes what the change cases start from: leds[0][0] is full, leds[0][1] is at
		// 0.4, and leds[0][9] and leds[1][8] are dark because 9 % 5 = 4.
		for (int c = 0; c < 7; ++c)
			for (int i = 0; i < 14; ++i)
				machine.snapshot.leds[c][i] = (c + i) % 5 == 0 ? 1.0f : (c + i) % 5 == 1 ? 0.4f : 0.0f;
		machine.snapshot.dspLeds[0] = 0.6f;
	}

	// What the peer does with the areas: the view painted clipped to them.
	void paintAreas(juce::Image& image, HardwareView& view, float scale, const juce::RectangleList<int>& areas)
	{
		// The image is not cleared, so pixels outside the areas keep what was painted before, and
		// a missing area shows up as stale pixels. The clip is set after the transform, so the
		// areas stay in view pixels at any scale.
		juce::Graphics g(image);
		g.addTransform(juce::AffineTransform::scale(scale));
		g.reduceClipRegion(areas);
		view.paint(g);
	}

	double shareOfView(const juce::RectangleList<int>& areas)
	{
		// A RectangleList keeps its rectangles from overlapping, so adding up their sizes counts
		// no pixel twice.
		double a = 0.0;
		for (const auto& r : areas)
			a += (double) r.getWidth() * (double) r.getHeight();
		return a / (1224.0 * 511.0);
	}
}

TEST(Refresh, RepaintedAreasShowWhatAWholePaintShows)
{
	// Each change happens between two refreshes; the view painted once whole before it
	// and then only in the areas the refresh asked for must equal, pixel for pixel, a
	// new view with the same state painted whole.
	using Change = std::function<void(FakeMachine&, HardwareView&)>;
	const auto at = [](const juce::String& id) { return viewCentre(id); };
	const struct
	{
		const char* what;
		Change change;
	} cases[] = {
		{ "a full LED dims", [](FakeMachine& m, HardwareView&) { m.snapshot.leds[0][0] = 0.3f; } },
		{ "an LED between lit neighbours lights", [](FakeMachine& m, HardwareView&) { m.snapshot.leds[1][8] = 1.0f; } },
		{ "a dim LED goes dark", [](FakeMachine& m, HardwareView&) { m.snapshot.leds[0][1] = 0.0f; } },
		{ "a dark LED lights", [](FakeMachine& m, HardwareView&) { m.snapshot.leds[0][9] = 1.0f; } },
		{ "the DSP LEDs", [](FakeMachine& m, HardwareView&) { m.snapshot.dspLeds[0] = 0.1f; m.snapshot.dspLeds[1] = 0.9f; } },
		{ "every LED",
			[](FakeMachine& m, HardwareView&) {
				// Falling to 0.02 removes a LED's glow and rising to 0.75 adds one, so the areas
				// have to cover glows that vanish as well as new ones, also where neighbours
				// overlap.
				for (int c = 0; c < 7; ++c)
					for (int i = 0; i < 14; ++i)
						m.snapshot.leds[c][i] = (c + i) % 5 == 0 ? 0.02f : 0.75f;
			} },
		{ "one LCD character", [](FakeMachine& m, HardwareView&) { m.snapshot.lcdLine0[15] = 'x'; } },
		{ "the user character's rows", [](FakeMachine& m, HardwareView&) { m.snapshot.cgram[9] = 0x1f; } },
		{ "the display goes off", [](FakeMachine& m, HardwareView&) { m.snapshot.displayOn = false; } },
		{ "the machine is not booted", [](FakeMachine& m, HardwareView&) { m.booted = false; } },
		{ "a knob turns",
			[](FakeMachine& m, HardwareView&) { m.parameters.getParameter("knob5")->setValueNotifyingHost(0.9f); } },
		{ "the mouse comes over a knob",
			[at](FakeMachine&, HardwareView& v) { v.mouseMove(mouseAt(v, at("knob_filt_cutoff").x, at("knob_filt_cutoff").y)); } },
		{ "the mouse comes over a key",
			[at](FakeMachine&, HardwareView& v) { v.mouseMove(mouseAt(v, at("button_lfo_edit").x, at("button_lfo_edit").y)); } },
		{ "a key is latched down", [at](FakeMachine&, HardwareView& v) { click(v, at("button_arp_on"), rightButton); } },
		{ "the mouse comes over the help button", [](FakeMachine&, HardwareView& v) { v.mouseMove(mouseAt(v, 1190.0f, 490.0f)); } },
	};
	for (float scale : { 1.0f, 2.0f })
		for (const auto& c : cases)
		{
			SCOPED_TRACE(juce::String(c.what) + " at scale " + juce::String(scale));
			FakeMachine machine;
			playing(machine);
			HardwareView view { machine };
			RepaintLog& log = logRepaints(view);
			view.timerCallback();
			juce::Image image = paintView(view, scale);

			// Cleared after the first refresh and the whole paint, so the log holds what the
			// change asked for itself, as a mouse move does, plus what the next refresh adds.
			log.areas.clear();
			c.change(machine, view);
			view.timerCallback();
			ASSERT_FALSE(log.areas.isEmpty());
			// Keeps the comparison meaningful: a view that simply repainted itself whole would
			// match pixel for pixel too.
			EXPECT_LT(shareOfView(log.areas), 0.5);
			paintAreas(image, view, scale, log.areas);

			HardwareView fresh { machine };
			// The change is applied a second time because hover and latched keys live in the view,
			// not in the machine. For the machine's values this repeats the same assignment.
			c.change(machine, fresh);
			fresh.timerCallback();
			const juce::Image want = paintView(fresh, scale);
			int differing = 0;
			juce::Point<int> first;
			// Counts each differing pixel but keeps the position of the first alone, for the
			// message: the increment happens just for a difference, and is 0 before the first.
			for (int y = 0; y < want.getHeight(); ++y)
				for (int x = 0; x < want.getWidth(); ++x)
					if (image.getPixelAt(x, y) != want.getPixelAt(x, y) && differing++ == 0)
						first = { x, y };
			EXPECT_EQ(differing, 0) << "first at " << first.toString() << ": " << paneltest::hex(image.getPixelAt(first.x, first.y))
									<< ", whole paint " << paneltest::hex(want.getPixelAt(first.x, first.y));
		}
}

TEST(Refresh, NothingChangedRepaintsNothing)
{
	FakeMachine machine;
	playing(machine);
	HardwareView view { machine };
	RepaintLog& log = logRepaints(view);
	view.timerCallback();
	paintView(view);
	// Settles the hover state before the log is cleared, so the steps that follow start from a
	// mouse that is over nothing.
	view.mouseMove(mouseAt(view, 600.0f, 20.0f));  // over the bare plate
	log.areas.clear();

	view.timerCallback();
	EXPECT_TRUE(log.areas.isEmpty()) << "same snapshot";

	// Levels that differ below what the drawing shows (the body's 1/255 steps, the glow's
	// alpha bytes) draw the same pixels.
	machine.snapshot.leds[0][1] = 0.4001f;
	machine.snapshot.dspLeds[0] = 0.6001f;
	view.timerCallback();
	EXPECT_TRUE(log.areas.isEmpty()) << "levels within the displayed precision";
	log.areas.clear();

	// Codes with the same glyph, and a user character's rows while it is not shown.
	machine.snapshot.lcdLine1[10] = 9;
	machine.snapshot.cgram[16] = 0x1f;
	view.timerCallback();
	EXPECT_TRUE(log.areas.isEmpty()) << "same glyphs";
	log.areas.clear();

	machine.parameters.getParameter("knob5")->setValueNotifyingHost(machine.parameters.getParameter("knob5")->getValue());
	view.mouseMove(mouseAt(view, 610.0f, 25.0f));
	const auto knob = viewCentre("knob_filt_cutoff");
	view.mouseMove(mouseAt(view, knob.x, knob.y));
	// Coming onto the knob may ask for a repaint of its highlight. That is dropped here, so the
	// check covers the small move inside the knob alone.
	log.areas.clear();
	view.mouseMove(mouseAt(view, knob.x + 2.0f, knob.y + 1.0f));
	view.timerCallback();
	EXPECT_TRUE(log.areas.isEmpty()) << "the mouse moved within the same knob";

	// A real change asks for its own area only.
	machine.snapshot.leds[0][1] = 0.6f;
	view.timerCallback();
	ASSERT_FALSE(log.areas.isEmpty());
	// One percent of the 1224 x 511 view is about 6250 pixels, an area of roughly 79 x 79, which
	// leaves room for one LED with its glow but not for the whole panel.
	EXPECT_LT(shareOfView(log.areas), 0.01);

	// The rear view does not show the LEDs; a cable plugged in changes it whole.
	click(view, { 40.0f, 490.0f });
	ASSERT_TRUE(view.rearView);
	log.areas.clear();
	machine.snapshot.leds[0][1] = 0.9f;
	view.timerCallback();
	EXPECT_TRUE(log.areas.isEmpty()) << "an LED behind the rear view";
	// The cables are part of the rear picture and reach across it, so a plugged input is answered
	// with a repaint of the full view.
	machine.inputConnected = true;
	view.timerCallback();
	EXPECT_EQ(log.areas.getBounds(), view.getLocalBounds());
}

TEST_F(ViewTest, StripAndHelpOverlay)
{
	const juce::Image plain = paintView(view);
	// The strip begins at row 471, right under the 471 rows of the static panel picture, and its
	// first row is a separate line colour.
	EXPECT_EQ(paneltest::hex(plain.getPixelAt(600, 500)), "0xff1b1d21");
	EXPECT_EQ(paneltest::hex(plain.getPixelAt(600, 471)), "0xff2a2f37");

	view.helpShown = true;
	const juce::Image help = paintView(view);
	// The box (122, 67.5, 980, 336): inside its margins the panel shows through the fill.
	for (const auto& p : { juce::Point<int>(140, 395), juce::Point<int>(1090, 75), juce::Point<int>(1095, 200),
			 juce::Point<int>(126, 250) })
		EXPECT_LE(channelDistance(help.getPixelAt(p.x, p.y), plain.getPixelAt(p.x, p.y).overlaidWith(virusc::overlayFill)), 1)
			<< p.toString();
	// These points lie two to three pixels outside the box's edges, which leaves room for a soft
	// border, and there the panel must be exactly unchanged.
	for (const auto& p : { juce::Point<int>(119, 200), juce::Point<int>(1105, 200), juce::Point<int>(600, 65),
			 juce::Point<int>(600, 406) })
		EXPECT_EQ(help.getPixelAt(p.x, p.y), plain.getPixelAt(p.x, p.y)) << p.toString();
	// The title's ink starts at the box's left margin, in the title colour's neighbourhood.
	const auto title = paneltest::boundsWhere(help.getClippedImage({ 140, 85, 300, 30 }),
		[](juce::Colour c) { return c.getBrightness() > 0.8f; });
	EXPECT_FALSE(title.isEmpty());
	// The crop starts at x 140, so this asks for the first bright pixel of the title no further
	// right than x 150.
	EXPECT_LE(title.getX(), 10);

	// In the rear view the overlay is not drawn.
	view.rearView = true;
	const juce::Image rear = paintView(view);
	EXPECT_EQ(rear.getPixelAt(600, 300), juce::Colour(0xff16181b));
}

TEST_F(ViewTest, StaticLayerFollowsTheDisplayScale)
{
	const struct
	{
		float scale;
		int width, height;
		bool rebuilt;
	} cases[] = {
		{ 1.0f, 1224, 471, true },
		{ 1.0f, 1224, 471, false },
		{ 1.005f, 1224, 471, false },   // within 0.01: kept
		{ 2.0f, 2448, 942, true },
		{ 2.0f, 2448, 942, false },
		{ 1.5f, 1836, 706, true },      // 706.5 rounds to even
		{ 0.5f, 1224, 471, true },      // below 1 is drawn at 1
		{ 0.75f, 1224, 471, false },
	};
	// A different pixel-data pointer from the pass before means that the layer was drawn again. It
	// is just compared, never followed, so it does not matter if the old image is gone. The cases
	// build on each other and their order counts: 0.75 is kept because 0.5 has just built the
	// layer at 1.
	const juce::ImagePixelData* last = nullptr;
	for (const auto& c : cases)
	{
		paintView(view, c.scale);
		ASSERT_TRUE(view.panelLayer.isValid());
		EXPECT_EQ(view.panelLayer.getWidth(), c.width) << c.scale;
		EXPECT_EQ(view.panelLayer.getHeight(), c.height) << c.scale;
		EXPECT_EQ(view.panelLayer.getPixelData() != last, c.rebuilt) << c.scale;
		last = view.panelLayer.getPixelData();
	}
}

TEST_F(ViewTest, KeysAndKnobsDrawTheirState)
{
	const auto* key = paneltest::findElement("button_lfo_edit");
	ASSERT_NE(key, nullptr);
	const juce::Image up = paintView(view);
	// The cap's top edge: the raised cap covers it, the pressed one (0.55 mm lower) does not.
	const juce::Point<int> edge((int) (key->position.x * 2.6f), (int) ((key->bbox.getY() + 0.5f) * 2.6f));
	// Set in the view directly, so the drawing is tested without the mouse and without a hover
	// highlight getting in the way.
	view.pressed[(size_t) buttonIndex(view, "button_lfo_edit")] = true;
	const juce::Image down = paintView(view);
	EXPECT_NE(up.getPixelAt(edge.x, edge.y), down.getPixelAt(edge.x, edge.y));

	// The pointer at 0 points 130 degrees anticlockwise from up, at 1 as far clockwise.
	const int k = knobIndex(view, "knob_filt_cutoff");
	const auto* knob = paneltest::findElement("knob_filt_cutoff");
	auto* parameter = view.knobs[(size_t) k].parameter;
	// The probe sits at 0.4 x 12.3 = 4.92 mm from the knob's centre along the pointer. At 130
	// degrees that is about 9.8 pixels to the side and 8.2 pixels below the centre, so left and
	// right share the same y.
	const float C = 12.3f, a = juce::degreesToRadians(130.02f);
	const juce::Point<int> left((int) ((knob->position.x - std::sin(a) * 0.4f * C) * 2.6f),
		(int) ((knob->position.y - std::cos(a) * 0.4f * C) * 2.6f));
	const juce::Point<int> right((int) ((knob->position.x + std::sin(a) * 0.4f * C) * 2.6f), left.y);
	const juce::Colour pointer = virusc::panelColour(knob->element["pointer_colour"].toString()).brighter(0.4f);
	for (float v : { 0.0f, 1.0f })
	{
		parameter->setValueNotifyingHost(v);
		const juce::Image image = paintView(view);
		// Both places are checked at each end of the range: the pointer must be at one and absent
		// from the other, so a pointer that is drawn at both or does not turn fails.
		const auto at = v == 0.0f ? left : right, other = v == 0.0f ? right : left;
		EXPECT_LE(channelDistance(image.getPixelAt(at.x, at.y), pointer), 40) << v;
		EXPECT_GT(channelDistance(image.getPixelAt(other.x, other.y), pointer), 40) << v;
	}
}

TEST_F(ViewTest, RearCables)
{
	// A lead runs from each plugged socket down past the case to the bottom edge; at
	// 150 mm it is near its socket's x (the rear is mirrored).
	const auto cableNear = [](const juce::Image& image, float X) {
		const int y = (int) (150.0f * 2.6f);
		int n = 0;
		// Looks along one pixel row from 3 mm left to 7 mm right of the socket, about 26 pixels,
		// because a hanging lead drifts sideways. More than three pixels of the lead's colour are
		// asked for, so a stray match is not taken for a cable.
		for (int x = (int) ((X - 3.0f) * 2.6f); x <= (int) ((X + 7.0f) * 2.6f); ++x)
			n += image.getPixelAt(x, y) == juce::Colour(0xff101113) ? 1 : 0;
		return n > 3;
	};
	const struct
	{
		bool out2, out3, input;
	} setups[] = { { false, false, false }, { true, false, true }, { true, true, false } };
	view.rearView = true;
	for (const auto& s : setups)
	{
		machine.busEnabled[1] = s.out2;
		machine.busEnabled[2] = s.out3;
		machine.inputConnected = s.input;
		const juce::Image image = paintView(view);
		const auto* items = virusc::rearPanelItems().getArray();
		ASSERT_NE(items, nullptr);
		for (const auto& item : *items)
		{
			const juce::String id = item["id"].toString();
			// The first output, power and MIDI in have leads in all three setups, the first output
			// because bus 0 stays enabled by default in the fake. The others follow the flags of
			// the setup.
			const bool want = id.startsWith("rear_out1") || id == "rear_power" || id == "rear_midi_in"
				|| (s.out2 && id.startsWith("rear_out2")) || (s.out3 && id.startsWith("rear_out3"))
				|| (s.input && id.startsWith("rear_ext_in"));
			EXPECT_EQ(cableNear(image, virusc::panelWidthMm - (float) item["x"]), want) << id << " " << s.out2 << s.out3 << s.input;
		}
	}

	// The pressed half of the rocker: the top while on, the bottom while off.
	const juce::Rectangle<float> r = virusc::rearSwitchBounds();
	const juce::Point<int> top((int) ((r.getX() + 1.0f) * 2.6f), (int) ((r.getY() + 1.0f) * 2.6f));
	const juce::Point<int> bottom(top.x, (int) ((r.getBottom() - 1.0f) * 2.6f));
	// Sets the flag directly instead of toggling, so nothing but the power state differs between
	// the two pictures. Both halves are compared each time, which catches a rocker drawn with both
	// halves pressed or neither.
	for (bool on : { true, false })
	{
		machine.powerOn = on;
		const juce::Image image = paintView(view);
		EXPECT_EQ(image.getPixelAt(top.x, top.y) == juce::Colour(0xff26282c), on);
		EXPECT_EQ(image.getPixelAt(bottom.x, bottom.y) == juce::Colour(0xff26282c), !on);
	}
	// The rear tab is drawn on: its border in the accent colour.
	const juce::Image image = paintView(view);
	// Row 478 is the tab's top edge, and x 40 lies well inside its width of 10 to 74, away from
	// the corners.
	EXPECT_EQ(image.getPixelAt(40, 478), virusc::accent);
}
