// The shell editor's look: the font's em, pill widths and painting, the
// shared look-and-feel, the text helpers and the glyphs the editor relies on.
#include "support/EditorFixture.h"

#include "shell/editor/Look.h"

namespace
{
	// These tests paint into images, measure text and read colours back, mostly without a window
	// or a message loop, calling the drawing code directly. The environment is registered during
	// static initialisation, before the tests start, and googletest owns and deletes it. The
	// variable exists only for that side effect.
	[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new orvik::test::EditorEnvironment);

	// Leaves the alpha out, so it suits opaque pixels only; the tinted pills are checked by alpha
	// instead.
	juce::String hex(juce::Colour c)
	{
		return "#" + c.toDisplayString(false).toLowerCase();
	}

	// Calls paintButton directly with the mouse state as arguments, so no pointer or focus is
	// needed. The image starts out transparent and is a software one, whose pixels can be read
	// straight back.
	juce::Image paintPill(orvik::Pill& pill, bool highlighted, bool down)
	{
		juce::Image image(juce::Image::ARGB, pill.getWidth(), pill.getHeight(), true, juce::SoftwareImageType());
		juce::Graphics g(image);
		pill.paintButton(g, highlighted, down);
		return image;
	}
}

TEST(EditorLook, UiFontHasAnEmOfTheGivenSize)
{
	// A JetBrains Mono character is 0.6 em wide.
	for (float size : { 10.0f, 11.0f, 12.0f, 12.5f, 13.0f, 14.0f, 16.0f })
		for (bool bold : { false, true })
		{
			SCOPED_TRACE(juce::String(size) + (bold ? " bold" : ""));
			// A juce::Font's height covers ascent and descent rather than the em, so uiFont has to
			// convert. At size 10 the five characters must be 5 * 0.6 * 10 = 30 wide.
			EXPECT_NEAR(orvik::uiFont(size, bold).getStringWidthFloat("About"), 5 * 0.6 * size, 0.01);
		}
	EXPECT_NEAR(orvik::uiFont(12).getStringWidthFloat("About"), 36.0, 0.01);
	// 36 of text and 28 around it. For ROMs, 28.8 + 28 = 56.8 becomes 57, a whole pixel.
	EXPECT_EQ(orvik::pillWidth("About", 12.0f, false), 64);
	EXPECT_EQ(orvik::pillWidth("ROMs", 12.0f, false), 57);
	// The text is 4 * 0.6 * 14 = 33.6 wide, and this kind of pill adds 33.
	EXPECT_EQ(orvik::pillWidth("Load", 14.0f, true), 34 + 33);
	// The two faces are the embedded ones.
	EXPECT_EQ(orvik::uiFont(12).getTypefacePtr()->getName(), "JetBrains Mono");
	EXPECT_TRUE(orvik::uiFont(12, true).getTypefacePtr()->getStyle().containsIgnoreCase("Bold"));
	EXPECT_FALSE(orvik::uiFont(12).getTypefacePtr()->getStyle().containsIgnoreCase("Bold"));
}

TEST(EditorLook, GlyphsTheEditorDrawsAreInTheFace)
{
	// A character the face lacks is drawn with its missing-glyph box; each of
	// these must have an outline of its own.
	const auto outline = [](juce::juce_wchar c) {
		juce::Path path;
		juce::GlyphArrangement glyphs;
		glyphs.addLineOfText(orvik::uiFont(12), juce::String::charToString(c), 0.0f, 0.0f);
		if (glyphs.getNumGlyphs() > 0)
			glyphs.getGlyph(0).createPath(path);
		return path;
	};
	const juce::Path missing = outline(0x0f00);  // a Tibetan syllable, not in the face
	// Check mark, ellipsis, middle dot and multiplication sign.
	for (juce::juce_wchar c : { 0x2713, 0x2026, 0x00b7, 0x00d7 })
	{
		SCOPED_TRACE(juce::String::toHexString(static_cast<int>(c)));
		const juce::Path p = outline(c);
		// Both checks are needed: a missing character may give no outline at all or the box.
		EXPECT_FALSE(p.isEmpty());
		EXPECT_NE(p.toString(), missing.toString());
	}
}

TEST(EditorLook, PillsArePaintedByStateAndStyle)
{
	struct Case
	{
		const char* what;
		// 0 is plain and 1 is filled, passed to the Pill as a number.
		int style;
		bool enabled;
		// Kept apart from enabled because a component in a disabled parent counts as disabled
		// although its own flag is still set.
		bool parentEnabled;
		bool highlighted;
		bool down;
		const char* fill;  // at the left end, away from the text
		const char* text;  // inside the full block glyph
	};
	// Hover and press change the fill but not the text. The disabled cases all end in the same
	// pair of colours, whatever the style and the mouse state.
	const Case cases[] = {
		{ "plain", 0, true, true, false, false, "#292e42", "#c0caf5" },
		{ "plain hover", 0, true, true, true, false, "#3f4456", "#c0caf5" },
		{ "plain pressed", 0, true, true, true, true, "#222637", "#c0caf5" },
		{ "filled", 1, true, true, false, false, "#7aa2f7", "#16161e" },
		{ "filled pressed", 1, true, true, true, true, "#6587cd", "#16161e" },
		{ "disabled filled", 1, false, true, true, true, "#292e42", "#737aa2" },
		{ "filled in a disabled parent", 1, true, false, false, false, "#292e42", "#737aa2" },
		{ "disabled plain", 0, false, true, true, false, "#292e42", "#737aa2" },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		juce::Component parent;
		// The full block glyph fills its character cell, so the pixel in the middle of the pill
		// has the pure text colour with no smoothed edges.
		orvik::Pill pill(juce::String::charToString(0x2588), c.style, orvik::palette::accent, 12.0f);
		parent.addAndMakeVisible(pill);
		pill.setBounds(0, 0, 64, 24);
		pill.setEnabled(c.enabled);
		parent.setEnabled(c.parentEnabled);
		const auto image = paintPill(pill, c.highlighted, c.down);
		// Halfway down, the rounded end reaches out to x = 0, so x = 8 is inside the fill, and it
		// is well left of the glyph around x = 32.
		EXPECT_EQ(hex(image.getPixelAt(8, 12)), c.fill);
		EXPECT_EQ(hex(image.getPixelAt(32, 12)), c.text);
		EXPECT_EQ(pill.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
	}
}

TEST(EditorLook, TintedPillsFollowTheirColour)
{
	juce::Component parent;
	orvik::Pill pill("x", orvik::Pill::tinted, orvik::palette::amber, 12.0f);
	parent.addAndMakeVisible(pill);
	pill.setBounds(0, 0, 64, 24);
	const auto over = [](juce::Colour c, int alpha) {
		// The fill over transparent black: the colour at that alpha.
		return c.withAlpha(static_cast<juce::uint8>(alpha));
	};
	for (auto [highlighted, down, alpha] : { std::tuple{ false, false, 0x1a }, std::tuple{ true, false, 0x2e }, std::tuple{ true, true, 0x47 } })
	{
		// x = 10 is clear of the text in the middle, and on a transparent image the pixel's alpha
		// is that of the fill.
		const auto px = paintPill(pill, highlighted, down).getPixelAt(10, 12);
		EXPECT_NEAR(px.getAlpha(), over(orvik::palette::amber, alpha).getAlpha(), 1);
	}
	// The outline at the top edge: alpha 0xbf, or 0x4c inside a disabled parent.
	const int enabledEdge = paintPill(pill, false, false).getPixelAt(32, 0).getAlpha();
	parent.setEnabled(false);
	const int disabledEdge = paintPill(pill, false, false).getPixelAt(32, 0).getAlpha();
	EXPECT_GT(enabledEdge, disabledEdge);
	// The ratio is compared because the outline may cover the top row of pixels only in part. 0x4c
	// / 0xbf is 76 / 191, about 0.4.
	EXPECT_NEAR(static_cast<double>(disabledEdge) / enabledEdge, 0x4c / static_cast<double>(0xbf), 0.05);
}

TEST(EditorLook, TinyPillsDrawNoFill)
{
	orvik::Pill pill("x", orvik::Pill::filled, orvik::palette::accent, 12.0f);
	pill.setBounds(0, 0, 1, 1);
	const auto image = paintPill(pill, false, false);
	// The mask leaves out the lowest byte, blue; alpha, red and green must be zero.
	EXPECT_EQ(image.getPixelAt(0, 0).getARGB() & 0xffffff00u, 0u) << "no accent fill in a 1 x 1 pill";
}

TEST(EditorLook, DisplayPathShortensOnlyBelowTheHomeFolder)
{
	const char* saved = std::getenv("HOME");
	// Copied at once, since setenv may invalidate the pointer that getenv returned.
	const std::string savedHome = saved != nullptr ? saved : "";
	::setenv("HOME", "/home/u", 1);
	struct Case
	{
		const char* path;
		const char* shown;
	};
	// The home folder itself is not shortened, case counts, /home/uu only shares its first letters
	// with /home/u, and a match further along the path is no match.
	const Case cases[] = {
		{ "/home/u/Music/ROMs", "~/Music/ROMs" },
		{ "/home/u", "/home/u" },
		{ "/home/U/x", "/home/U/x" },
		{ "/home/uu/x", "/home/uu/x" },
		{ "/home/u/a b/$(x)", "~/a b/$(x)" },
		{ "/srv/home/u/x", "/srv/home/u/x" },
	};
	// EXPECT and not ASSERT: a failure must not leave the test before HOME is put back.
	for (const auto& c : cases)
		EXPECT_EQ(orvik::displayPath(juce::File(c.path)), c.shown) << c.path;
	::setenv("HOME", savedHome.c_str(), 1);
}

TEST(EditorLook, LabelsAreDrawnInUpperCase)
{
	const auto draw = [](const char* text) {
		juce::Image image(juce::Image::ARGB, 120, 20, true, juce::SoftwareImageType());
		juce::Graphics g(image);
		orvik::drawLabel(g, text, { 0.0f, 0.0f, 120.0f, 20.0f }, juce::Colours::white);
		return image;
	};
	// The other spellings must give this very picture, pixel for pixel.
	const auto upper = draw("MACHINE");
	for (const char* text : { "machine", "Machine", "mAcHiNe" })
	{
		const auto other = draw(text);
		// Gathered into one flag, so a mismatch is reported once and not up to 2400 times.
		bool same = true;
		for (int y = 0; y < 20; ++y)
			for (int x = 0; x < 120; ++x)
				same = same && other.getPixelAt(x, y) == upper.getPixelAt(x, y);
		EXPECT_TRUE(same) << text;
	}
}

TEST(EditorLook, ParagraphsWrapByWordAtTheWidth)
{
	const auto font = orvik::uiFont(12);
	const auto one = orvik::layoutParagraph("short", font, orvik::palette::text, 600.0f);
	// The same font at a third of the width, with a text long enough to wrap several times.
	const auto many = orvik::layoutParagraph(orvik::trademarkNotice, font, orvik::palette::text, 200.0f);
	EXPECT_EQ(one.getNumLines(), 1);
	EXPECT_GT(many.getNumLines(), 3);
	// Lines are stacked without extra space, so the height is the line count times the height of
	// one line.
	EXPECT_NEAR(many.getHeight(), many.getNumLines() * one.getHeight(), 0.5);
	for (int i = 0; i < many.getNumLines(); ++i)
		EXPECT_LE(many.getLine(i).getLineBoundsX().getEnd(), 200.0f + 0.01f);
}

TEST(EditorLook, OneSharedLookWhileHeld)
{
	// Weak, so that this test does not keep the look alive itself.
	std::weak_ptr<orvik::OrvikLook> first;
	{
		const auto a = orvik::sharedLook();
		const auto b = orvik::sharedLook();
		EXPECT_EQ(a.get(), b.get());
		first = a;
		EXPECT_EQ(a->findColour(juce::TextEditor::backgroundColourId), orvik::palette::raised);
		EXPECT_EQ(a->findColour(juce::TextEditor::outlineColourId), juce::Colour(0x00000000));
		EXPECT_EQ(a->findColour(juce::CaretComponent::caretColourId), orvik::palette::accent);
		EXPECT_EQ(a->findColour(juce::HyperlinkButton::textColourId), orvik::palette::accent);
		EXPECT_EQ(a->findColour(juce::ToggleButton::tickDisabledColourId), orvik::palette::textFaint);
	}
	// This also needs every component of earlier tests to have let go of the look.
	EXPECT_TRUE(first.expired()) << "the look goes with its last holder";
	// After the last holder has gone, the next call must make a new look and not return an empty
	// pointer.
	const auto again = orvik::sharedLook();
	EXPECT_NE(again, nullptr);
}

TEST(EditorLook, LookPicksTheFaceByStyleName)
{
	const auto look = orvik::sharedLook();
	const auto boldFace = orvik::uiFont(12, true).getTypefacePtr();
	const auto regularFace = orvik::uiFont(12).getTypefacePtr();
	struct Case
	{
		const char* style;
		bool bold;
	};
	// Bold has to be a word of its own in the style: Semi Bold counts, Bolder does not. Italic is
	// ignored, as there are only two faces.
	for (const Case c : { Case{ "Bold", true }, Case{ "Bold Italic", true }, Case{ "Semi Bold", true }, Case{ "Italic", false },
			 Case{ "Regular", false }, Case{ "Bolder", false } })
	{
		// The family name plays no part; any font gets one of the embedded faces.
		const juce::Font font("Whatever", c.style, 14.0f);
		// Compares the objects themselves, so the look must return the same typeface that uiFont
		// uses.
		EXPECT_EQ(look->getTypefaceForFont(font).get(), (c.bold ? boldFace : regularFace).get()) << c.style;
	}
}

TEST(EditorLook, TextFieldsAreCapsulesAndCallOutsHaveTheirFrame)
{
	const auto look = orvik::sharedLook();
	juce::TextEditor editor;
	juce::Image image(juce::Image::ARGB, 100, 20, true, juce::SoftwareImageType());
	{
		juce::Graphics g(image);
		look->fillTextEditorBackground(g, 100, 20, editor);
	}
	EXPECT_EQ(hex(image.getPixelAt(50, 10)), "#292e42");
	// At a height of 20 the radius is 10, which leaves the corner pixel unpainted.
	EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "rounded with half the height";

	juce::Component content;
	content.setSize(40, 40);
	juce::Component parent;
	parent.setSize(400, 400);
	// With a parent the box becomes its child and opens no desktop window. The content is held by
	// reference and is declared earlier, so it outlives the box.
	juce::CallOutBox box(content, { 100, 100, 10, 10 }, &parent);
	EXPECT_EQ(look->getCallOutBoxBorderSize(box), 18);
}
