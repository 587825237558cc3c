// The static renderer drawn into software images: the element types, the fitted and
// arrow legends, the waveform symbols, the brand marks with and without artwork, and
// a picture's fit and PNG level choice.
#include "StaticLayer.h"

#include <gtest/gtest.h>

#include <cmath>

using paneltest::renderArea;

namespace
{
	// Opaque, so a pixel that nothing was drawn on still compares equal to it exactly.
	const juce::Colour background { 0xff000000 };

	// Throws where findElement returns null, so the tests can hold a reference without a check of
	// their own. An id that is gone from the layout fails the test that asked for it with the id
	// in the message.
	const virusc::PanelElement& shipped(const char* id)
	{
		const virusc::PanelElement* e = paneltest::findElement(id);
		if (e == nullptr)
			throw std::runtime_error(std::string("no element ") + id);
		return *e;
	}

	// Undoes renderArea's transform for a single point, so area and scale must be the ones the
	// image was rendered with. Flooring picks the pixel that contains the point: with the area at
	// 0 and scale 10, x 2.05 gives 20.5 and so column 20. A point outside the image reads as
	// transparent black, which is not equal to the opaque background.
	juce::Colour pixelAtMm(const juce::Image& image, juce::Rectangle<float> area, float scale, float x, float y)
	{
		return image.getPixelAt((int) std::floor((x - area.getX()) * scale), (int) std::floor((y - area.getY()) * scale));
	}

	// Ink bounds in millimetres of what was drawn over the background: pixels at least a
	// tenth covered, so a blend of the background with itself does not count.
	juce::Rectangle<float> inkMm(const juce::Image& image, juce::Rectangle<float> area, float scale, juce::Colour bg = background)
	{
		// One channel differing by 25 or more is enough, so coloured ink counts as well as white.
		const juce::Rectangle<int> px = paneltest::boundsWhere(image, [bg](juce::Colour c) {
			return std::abs(c.getRed() - bg.getRed()) > 24 || std::abs(c.getGreen() - bg.getGreen()) > 24
				|| std::abs(c.getBlue() - bg.getBlue()) > 24;
		});
		// A measured edge can be no finer than one pixel, 1 / scale mm, which is why the
		// tolerances in the tests shrink as their scale grows. Without any ink the result is an
		// empty rectangle at the area's top-left corner.
		return { area.getX() + (float) px.getX() / scale, area.getY() + (float) px.getY() / scale,
				 (float) px.getWidth() / scale, (float) px.getHeight() / scale };
	}

	// A picture with one pixel level and no drawable. Its bounds are in the pixels of that level,
	// so they cover the whole image and carry its aspect ratio.
	std::shared_ptr<orvik::Picture> solidPng(int w, int h, juce::Colour c)
	{
		auto p = std::make_shared<orvik::Picture>();
		// The image is created uncleared because the next line overwrites every pixel.
		juce::Image image(juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
		image.clear(image.getBounds(), c);
		p->levels.push_back(image);
		p->bounds = { 0.0f, 0.0f, (float) w, (float) h };
		return p;
	}

	juce::Path rectangleOutline(juce::Rectangle<float> r)
	{
		juce::Path p;
		p.addRectangle(r);
		return p;
	}

	struct PathShape { int moves = 0, lines = 0, closes = 0; };
	// Counts only moves, straight lines and closes; curve elements pass uncounted.
	PathShape shapeOf(const juce::Path& p)
	{
		PathShape s;
		juce::Path::Iterator it(p);
		while (it.next())
		{
			if (it.elementType == juce::Path::Iterator::startNewSubPath) ++s.moves;
			if (it.elementType == juce::Path::Iterator::lineTo) ++s.lines;
			if (it.elementType == juce::Path::Iterator::closePath) ++s.closes;
		}
		return s;
	}
}

TEST(PanelRenderer, LcdBezelRingAndWindow)
{
	const auto& lcd = shipped("lcd");
	// The margin of 0.6 mm makes room for the ring, which lies outside the element's own box.
	const juce::Rectangle<float> area = lcd.bbox.expanded(0.6f);
	const auto image = renderArea(area, paneltest::pxPerMm, background, [&](juce::Graphics& g) { virusc::drawElement({}, g, lcd); });
	const float midY = lcd.bbox.getCentreY();
	// 0.1 mm from the image's edge is still 0.5 mm outside the box, so this probe and the next one
	// can only meet the ring, once at the left and once at the top.
	EXPECT_EQ(paneltest::hex(pixelAtMm(image, area, paneltest::pxPerMm, area.getX() + 0.1f, midY)), "0xff424447");
	EXPECT_EQ(paneltest::hex(pixelAtMm(image, area, paneltest::pxPerMm, lcd.bbox.getCentreX(), area.getY() + 0.1f)), "0xff424447");
	EXPECT_EQ(paneltest::hex(pixelAtMm(image, area, paneltest::pxPerMm, lcd.bbox.getCentreX(), midY)), "0xff6d171d");
}

TEST(PanelRenderer, ArrowLegendsAreTriangles)
{
	// cap 1.92: 0.9 x cap high, 0.81 x cap wide, flush with the box edge and centred on it.
	const float scale = 100.0f, cap = 1.92f;
	const juce::Rectangle<float> box(1.0f, 1.0f, 4.0f, 3.0f);
	const juce::Rectangle<float> area(0.0f, 0.0f, 6.0f, 5.0f);
	struct Row { const char* text; float left; };
	// The right-pointing arrow ends at the box's right edge, 1 + 4 = 5, so its ink starts one
	// arrow width before it: 0.81 x 1.92 = 1.5552. The bytes are UTF-8 and need fromUTF8, as a
	// plain juce::String constructor expects ASCII.
	for (const Row& r : { Row { "\xe2\x97\x84", 1.0f }, Row { "\xe2\x96\xba", 5.0f - 1.5552f } })
	{
		const auto image = renderArea(area, scale, background, [&](juce::Graphics& g) {
			virusc::drawArrowLegend(g, juce::String::fromUTF8(r.text), box, cap, juce::Colours::white);
		});
		const auto ink = inkMm(image, area, scale);
		// At 100 pixels per mm the tolerance of 0.03 is three pixels, enough for the soft edges
		// and the thin tip of the triangle.
		EXPECT_NEAR(ink.getHeight(), 1.728f, 0.03f) << r.text;
		EXPECT_NEAR(ink.getWidth(), 1.5552f, 0.03f) << r.text;
		EXPECT_NEAR(ink.getX(), r.left, 0.02f) << r.text;
		EXPECT_NEAR(ink.getCentreY(), box.getCentreY(), 0.02f) << r.text;
	}

	// The shipped single-arrow legends draw only their triangle, inside the shrunk box.
	for (const char* id : { "text_part_left", "text_part_right", "text_parameter_left", "text_parameter_right" })
	{
		const auto& e = shipped(id);
		// The margin keeps ink that spills out of the box visible, so the size checks would notice
		// it.
		const juce::Rectangle<float> a = e.bbox.expanded(1.0f);
		const auto image = renderArea(a, scale, background, [&](juce::Graphics& g) { virusc::drawElement({}, g, e); });
		const auto ink = inkMm(image, a, scale);
		EXPECT_NEAR(ink.getHeight(), 0.9f * (float) e.element["cap_h"], 0.03f) << id;
		EXPECT_NEAR(ink.getWidth(), 0.81f * (float) e.element["cap_h"], 0.03f) << id;
		// The label decides which side is checked: U+25C4 points left and sits at the left edge,
		// otherwise the right edge counts. The box is drawn 0.1 mm smaller on each side, hence the
		// offset in the next line.
		const bool left = e.label.containsChar(0x25c4);
		EXPECT_NEAR(left ? ink.getX() : ink.getRight(), left ? e.bbox.getX() + 0.1f : e.bbox.getRight() - 0.1f, 0.02f) << id;
	}

	// A legend with text between its arrows keeps the text between them.
	const auto image = renderArea(area, scale, background, [&](juce::Graphics& g) {
		virusc::drawArrowLegend(g, juce::String::fromUTF8("\xe2\x97\x84 H \xe2\x96\xba"), { 0.5f, 1.0f, 5.0f, 3.0f }, 0.8f, juce::Colours::white);
	});
	// Width of one arrow at cap 0.8: 0.648 mm. The left one ends at 0.5 + 0.648 = 1.148 and the
	// right one starts at 5.5 - 0.648 = 4.852.
	const float aw = 0.81f * 0.8f;
	// The crop runs from column 119 for 360 columns, to about 4.79 mm, and so leaves out both
	// arrows. Bright pixels inside it can only come from the H.
	const int inMiddle = paneltest::countPixels(image.getClippedImage({ (int) ((0.5f + aw + 0.05f) * scale), 0,
		(int) ((5.0f - 2.0f * aw - 0.1f) * scale), image.getHeight() }), [](juce::Colour c) { return c.getBrightness() > 0.5f; });
	EXPECT_GT(inMiddle, 100);
}

TEST(PanelRenderer, LabelBoxCentresItsText)
{
	// "VALUE", cap 1.9 in an 11.26 mm box: the text box is (244.7375, 158.24, 9.025, 1.9).
	const auto& e = shipped("label_value");
	const float scale = 80.0f;
	const juce::Rectangle<float> area = e.bbox.expanded(0.5f);
	// The image is cleared to the label's own colour, so the filled box cannot be told from its
	// surroundings and inkMm measures the text alone.
	const juce::Colour fill = virusc::panelColour(e.element["colour"].toString());
	const auto image = renderArea(area, scale, fill, [&](juce::Graphics& g) { virusc::drawElement({}, g, e); });
	const auto ink = inkMm(image, area, scale, fill);
	EXPECT_NEAR(ink.getX(), 244.7375f, 0.03f);
	EXPECT_NEAR(ink.getRight(), 244.7375f + 9.025f, 0.03f);
	EXPECT_NEAR(ink.getY(), 158.24f, 0.03f);
	EXPECT_NEAR(ink.getHeight(), 1.9f, 0.05f);
	// Compares exactly, so only fully covered pixels count. This checks the text's colour, which
	// the bounds above do not.
	EXPECT_GT(paneltest::countPixels(image, [&](juce::Colour c) { return c == virusc::panelColour("panel_ground"); }), 1000);
}

TEST(PanelRenderer, LegendScalesWithinItsClamps)
{
	const float scale = 60.0f, cap = 2.0f;
	// The natural size of the text is measured from its glyph outline instead of written down, so
	// the expected sizes below follow the font that legendFont returns.
	juce::GlyphArrangement glyphs;
	glyphs.addLineOfText(virusc::legendFont(cap), "HOH", 0.0f, 0.0f);
	juce::Path outline;
	glyphs.createPath(outline);
	const float iw = outline.getBounds().getWidth(), ih = outline.getBounds().getHeight();
	struct Row { float boxW, boxH, expectW, expectH; };
	// Width and height are scaled and clamped separately: the width factor stays within 0.55 to
	// 1.6 and the height factor within 0.8 to 1.25. A box 3 times as wide and twice as high as the
	// text gives 1.6 and 1.25.
	const Row rows[] = {
		{ iw, ih, iw, ih },                    // the natural size
		{ iw * 1.3f, ih * 1.1f, iw * 1.3f, ih * 1.1f },
		{ iw * 3.0f, ih * 2.0f, iw * 1.6f, ih * 1.25f },   // stretched no further than the clamps
		{ iw * 0.3f, ih * 0.5f, iw * 0.55f, ih * 0.8f },   // squeezed no further; overflows both sides
	};
	for (const Row& r : rows)
	{
		const juce::Rectangle<float> box(10.0f, 5.0f, r.boxW, r.boxH);
		// Wide enough for the widest row: its ink is centred at 10 + 1.5 iw and ends at 10 + 2.3
		// iw, inside 20 + 2 iw as long as iw is below about 33 mm.
		const juce::Rectangle<float> area(0.0f, 0.0f, 20.0f + iw * 2.0f, 12.0f);
		const auto image = renderArea(area, scale, background, [&](juce::Graphics& g) {
			virusc::drawLegend(g, "HOH", box, cap, juce::Colours::white);
		});
		const auto ink = inkMm(image, area, scale);
		EXPECT_NEAR(ink.getWidth(), r.expectW, 0.04f) << r.boxW;
		EXPECT_NEAR(ink.getHeight(), r.expectH, 0.04f) << r.boxW;
		// The text is centred across the box but starts at its top, so height left over in a tall
		// box stays below the text. Both hold for the squeezed row too, whose ink is larger than
		// its box.
		EXPECT_NEAR(ink.getCentreX(), box.getCentreX(), 0.03f) << r.boxW;
		EXPECT_NEAR(ink.getY(), box.getY(), 0.03f) << r.boxW;
	}

	// Nothing for an empty text, an empty box, or a text without ink.
	for (auto [text, box] : { std::pair<juce::String, juce::Rectangle<float>> { "", { 1, 1, 5, 2 } },
			 { "H", { 1, 1, 0, 2 } }, { "H", { 1, 1, 5, -1 } }, { "   ", { 1, 1, 5, 2 } } })
	{
		const auto image = renderArea({ 0, 0, 8, 4 }, 20.0f, background, [&](juce::Graphics& g) {
			virusc::drawLegend(g, text, box, 2.0f, juce::Colours::white);
		});
		// Uses the exact comparison instead of inkMm, so even a faint trace of ink would fail.
		EXPECT_TRUE(paneltest::changedPixels(image, background).isEmpty()) << "'" << text << "'";
	}
}

TEST(PanelRenderer, WaveformSymbols)
{
	// Box (1, 1, 10, 4): y 1 is the top, 5 the bottom, 3 the centre line.
	const float scale = 20.0f;
	const juce::Rectangle<float> box(1.0f, 1.0f, 10.0f, 4.0f), area(0.0f, 0.0f, 12.0f, 6.0f);
	struct Point { float x, y; };
	// The inked points lie on the curve; the clear ones lie where a mirrored or different waveform
	// would pass.
	struct Row { const char* label; std::vector<Point> inked, clear; };
	// The sawtooth is one ramp from (1, 5) up to (11, 1) with a drop at the right edge: at x 2 it
	// has risen 0.4, to y 4.6, and at x 6 it crosses the centre line. A falling ramp would run
	// through (2, 1.4), close to the clear point (2, 1.5). The pulse drops at x 4 and the square
	// at x 6, which is how the two are told apart.
	const Row rows[] = {
		{ "sawtooth", { { 6.0f, 3.0f }, { 11.0f, 3.0f }, { 2.0f, 4.6f } }, { { 2.0f, 1.5f }, { 8.0f, 4.5f }, { 6.0f, 1.5f } } },
		{ "saw", { { 6.0f, 3.0f } }, { { 2.0f, 1.5f } } },
		{ "sine wave", { { 3.5f, 1.0f }, { 8.5f, 5.0f }, { 6.0f, 3.0f } }, { { 3.5f, 4.5f }, { 8.5f, 1.5f } } },
		{ "triangle wave", { { 3.5f, 1.0f }, { 8.5f, 5.0f }, { 2.25f, 2.0f } }, { { 3.5f, 4.5f }, { 8.5f, 1.5f } } },
		{ "square wave", { { 1.0f, 3.0f }, { 3.5f, 1.0f }, { 6.0f, 3.0f }, { 8.5f, 5.0f }, { 11.0f, 3.0f } }, { { 8.5f, 1.0f }, { 3.5f, 5.0f } } },
		{ "pulse", { { 2.5f, 1.0f }, { 4.0f, 3.0f }, { 7.0f, 5.0f } }, { { 5.0f, 1.0f }, { 6.0f, 3.0f } } },
		{ "pulse width", { { 4.0f, 3.0f } }, { { 6.0f, 3.0f } } },
	};
	for (const Row& r : rows)
	{
		const auto image = renderArea(area, scale, background, [&](juce::Graphics& g) {
			virusc::drawSymbol(g, r.label, box, 0.45f, juce::Colours::white);
		});
		// The limit is low because a probe may fall on the soft edge of a stroke. A clear point,
		// in contrast, has to be untouched background.
		for (const Point& p : r.inked)
			EXPECT_GT(pixelAtMm(image, area, scale, p.x, p.y).getBrightness(), 0.3f) << r.label << " at " << p.x << "," << p.y;
		for (const Point& p : r.clear)
			EXPECT_EQ(pixelAtMm(image, area, scale, p.x, p.y), background) << r.label << " at " << p.x << "," << p.y;
	}
	// Matched by its beginning, case-sensitively: these draw nothing.
	for (const char* label : { "Sine", "Sawtooth", "wave sine", "", "noise" })
	{
		const auto image = renderArea(area, scale, background, [&](juce::Graphics& g) {
			virusc::drawSymbol(g, label, box, 0.45f, juce::Colours::white);
		});
		EXPECT_TRUE(paneltest::changedPixels(image, background).isEmpty()) << label;
	}
}

TEST(PanelRenderer, PathFromPoints)
{
	struct Row { const char* json; bool closed; int moves, lines, closes; juce::Rectangle<float> bounds; };
	// The first usable point starts the path and each later one adds a line. Closing needs at
	// least two usable points: the single point asks for it and still gets no close element.
	const Row rows[] = {
		{ "[[0, 0], [10, 0], [10, 5]]", false, 1, 2, 0, { 0, 0, 10, 5 } },
		{ "[[0, 0], [10, 0], [10, 5]]", true, 1, 2, 1, { 0, 0, 10, 5 } },
		{ "[[1, 2]]", true, 1, 0, 0, { 1, 2, 0, 0 } },
		{ "[]", true, 0, 0, 0, {} },
		{ "\"0,0 1,1\"", true, 0, 0, 0, {} },
		// entries that are not two numbers are skipped, wherever they stand
		{ "[[0, 0], [5], [5, 5, 5], \"x\", [\"1\", 2], 3, [10, 0]]", false, 1, 1, 0, { 0, 0, 10, 0 } },
		{ "[null, [2, 2], [4, 6]]", true, 1, 1, 1, { 2, 2, 2, 4 } },
	};
	for (const Row& r : rows)
	{
		const juce::Path p = virusc::pathFromPoints(juce::JSON::parse(r.json), r.closed);
		const PathShape s = shapeOf(p);
		EXPECT_EQ(s.moves, r.moves) << r.json;
		EXPECT_EQ(s.lines, r.lines) << r.json;
		EXPECT_EQ(s.closes, r.closes) << r.json;
		// Without a point there is no extent to compare, so those rows check the counts only.
		if (r.moves > 0)
		{
			EXPECT_EQ(p.getBounds(), r.bounds) << r.json;
		}
	}
}

TEST(PanelRenderer, ElementTypes)
{
	const float scale = 10.0f;
	const juce::Rectangle<float> area(0.0f, 0.0f, 20.0f, 20.0f);
	// Sends the JSON through the same parser as a whole layout, then draws its one element. at(0)
	// throws if the parser dropped the element, so "draws nothing" cannot pass merely because
	// nothing was parsed. Boxes are given as left, top, right, bottom: [2, 2, 12, 12] is 10 mm
	// wide with its centre at (7, 7).
	auto draw = [&](const char* json) {
		const auto list = virusc::panelElementsOf(juce::JSON::parse(juce::String("{\"elements\": [") + json + "]}"));
		return renderArea(area, scale, background, [&](juce::Graphics& g) { virusc::drawElement({}, g, list.at(0)); });
	};
	const juce::Colour white = virusc::panelColour("print_white");
	const juce::Colour gap = virusc::panelColour("gap_black");

	// A region without a corner radius is a plain rectangle: its corner pixel is filled.
	auto image = draw(R"({"type": "region", "bbox": [2, 2, 12, 12], "colour": "print_white"})");
	EXPECT_EQ(pixelAtMm(image, area, scale, 2.05f, 2.05f), white);
	image = draw(R"({"type": "region", "bbox": [2, 2, 12, 12], "colour": "print_white", "corner_r": 3})");
	// With radius 3 the corner's arc is centred at (5, 5). The probe is about 4.2 mm from there,
	// so its pixel lies wholly outside the rounded shape.
	EXPECT_EQ(pixelAtMm(image, area, scale, 2.05f, 2.05f), background);
	EXPECT_EQ(pixelAtMm(image, area, scale, 7.0f, 7.0f), white);

	// A key draws its opening, not its cap; without an opening it draws nothing.
	image = draw(R"({"type": "button", "bbox": [5, 5, 10, 10], "cutout_bbox": [2, 2, 14, 14], "colour": "button_grey"})");
	// The centre of the cap's box: button_grey would show here if the cap were drawn.
	EXPECT_EQ(pixelAtMm(image, area, scale, 7.5f, 7.5f), gap);
	EXPECT_EQ(pixelAtMm(image, area, scale, 2.05f, 2.05f), background);   // radius 0.5 corners
	// Between the opening's left edge at 2 and the cap's at 5, so the opening itself is filled and
	// not only the part under the cap.
	EXPECT_EQ(pixelAtMm(image, area, scale, 2.3f, 7.0f), gap);
	// Besides an opening without width or none at all, these are types the static layer leaves out
	// or does not know, and geometry of the wrong shape: a centre with one number, points that are
	// no array, a box with three numbers. Such entries must come through both the parser and the
	// drawing without an exception.
	for (const char* json : {
			 R"({"type": "button", "bbox": [5, 5, 10, 10], "cutout_bbox": [2, 2, 2, 14]})",
			 R"({"type": "button", "bbox": [5, 5, 10, 10]})",
			 R"({"type": "led", "bbox": [5, 5, 10, 10], "colour": "print_white"})",
			 R"({"type": "something", "bbox": [5, 5, 10, 10], "colour": "print_white"})",
			 R"({"type": "text_arc", "label": "ABC", "centre": [5], "r": 3, "colour": "print_white"})",
			 R"({"type": "case", "points": "none"})",
			 R"({"type": "fill", "bbox": [1, 2, 3], "colour": "print_white"})" })
		EXPECT_TRUE(paneltest::changedPixels(draw(json), background).isEmpty()) << json;

	// The case always uses its fixed colour; a line strokes its open points.
	image = draw(R"({"type": "case", "colour": "print_white", "points": [[1, 1], [19, 1], [19, 19], [1, 19]]})");
	// The element asks for print_white and must not get it.
	EXPECT_EQ(pixelAtMm(image, area, scale, 10.0f, 10.0f), virusc::panelColour("case_black"));
	image = draw(R"({"type": "line", "colour": "print_white", "stroke": 1.0, "points": [[2, 10], [18, 10]]})");
	EXPECT_EQ(pixelAtMm(image, area, scale, 10.0f, 10.0f), white);
	// A stroke of 1.0 along y 10 covers 9.5 to 10.5, so y 11 is clear of it.
	EXPECT_EQ(pixelAtMm(image, area, scale, 10.0f, 11.0f), background);
	// A square end would reach half a stroke further, back to x 1.5, and colour this pixel.
	EXPECT_EQ(pixelAtMm(image, area, scale, 1.5f, 10.0f), background);   // butt ends
	// An outline box strokes on its edge and leaves its inside.
	image = draw(R"({"type": "outline_box", "colour": "print_white", "stroke": 1.0, "bbox": [2, 2, 18, 18]})");
	// The stroke is centred on the box's edge and covers x 1.5 to 2.5.
	EXPECT_EQ(pixelAtMm(image, area, scale, 2.0f, 10.0f), white);
	EXPECT_EQ(pixelAtMm(image, area, scale, 10.0f, 10.0f), background);
	// An unknown colour name draws in magenta.
	image = draw(R"({"type": "fill", "bbox": [2, 2, 12, 12], "colour": "nope"})");
	EXPECT_EQ(pixelAtMm(image, area, scale, 7.0f, 7.0f), juce::Colours::magenta);

	// A knob draws only its printed scale: the dots and numbers, never the body at its centre.
	image = draw(R"({"type": "knob", "x": 10, "y": 10, "bbox": [0, 0, 20, 20], "colour": "knob_grey",
		"scale": {"colour": "print_white", "dot_d": 1.0, "points": [[10, 2], [3], [17, 10]],
		          "labels": [{"text": "6", "bbox": [9, 14, 11, 16.5], "cap_h": 2.05}]}})");
	EXPECT_EQ(pixelAtMm(image, area, scale, 10.0f, 2.0f), white);
	// This dot stands after the malformed entry [3], so one bad point is skipped without ending
	// the list.
	EXPECT_EQ(pixelAtMm(image, area, scale, 17.0f, 10.0f), white);
	EXPECT_EQ(pixelAtMm(image, area, scale, 10.0f, 10.0f), background);
	// Rows 130 to 199 are y 13 to 20 mm. The crop leaves out both dots, the lower of which ends at
	// y 10.5, so the ink measured is the number alone.
	const auto label = inkMm(image.getClippedImage({ 0, 130, 200, 70 }), { 0.0f, 13.0f, 20.0f, 7.0f }, scale);
	EXPECT_NEAR(label.getCentreX(), 10.0f, 0.1f);
	// The number's box starts at y 14 and is drawn 0.1 mm smaller on each side, with the text at
	// its top.
	EXPECT_NEAR(label.getY(), 14.1f, 0.1f);
}

TEST(PanelRenderer, TextArcFollowsItsCircle)
{
	const auto& e = shipped("text_mix_saturation");
	// The circle is written out here instead of read from the element, so a change to this
	// legend's place in the layout has to be made here too.
	const float scale = 40.0f, cx = 311.27f, cy = 92.5f, r = 10.7f;
	// Reaches 14 mm from the centre, 3.3 mm beyond the circle, so letters placed too far out are
	// still in the image and get counted as astray.
	const juce::Rectangle<float> area(cx - 14.0f, cy - 14.0f, 28.0f, 28.0f);
	const auto image = renderArea(area, scale, background, [&](juce::Graphics& g) { virusc::drawElement({}, g, e); });
	float minDeg = 1000.0f, maxDeg = -1000.0f;
	int inked = 0, astray = 0;
	for (int y = 0; y < image.getHeight(); ++y)
		for (int x = 0; x < image.getWidth(); ++x)
			if (image.getPixelAt(x, y).getBrightness() > 0.5f)
			{
				// Measured from the pixel's centre and relative to the circle's centre, in
				// millimetres.
				const float px = area.getX() + ((float) x + 0.5f) / scale - cx;
				const float py = area.getY() + ((float) y + 0.5f) / scale - cy;
				const float d = std::hypot(px, py);
				// Angles run clockwise from straight up: a point to the right has py 0 and gives
				// 90 degrees. The jump from 180 to -180 lies at the bottom, outside this arc, so
				// the plain minimum and maximum are its two ends.
				const float deg = std::atan2(px, -py) * 180.0f / juce::MathConstants<float>::pi;
				++inked;
				if (std::abs(d - r) > 1.3f)
					++astray;
				minDeg = std::min(minDeg, deg);
				maxDeg = std::max(maxDeg, deg);
			}
	// Without this the check for astray pixels would also pass on an empty image.
	EXPECT_GT(inked, 500);
	EXPECT_EQ(astray, 0);
	// Ten letters on 76 degrees: the first centred at 33.8, the last at 102.2.
	EXPECT_NEAR(minDeg, 30.0f, 3.0f);
	// Each letter has 76 / 10 = 7.6 degrees, so the ink can reach half of that beyond the outer
	// centres: 33.8 - 3.8 = 30 and 102.2 + 3.8 = 106. The tolerance covers letters narrower than
	// their share.
	EXPECT_NEAR(maxDeg, 106.0f, 3.0f);
}

TEST(PanelRenderer, LogoDrawsPictureElseOutlineElseNothing)
{
	const auto& logo = shipped("logo_maker");   // 51 x 9.37 mm, slot "maker", place "maker_mark"
	const float scale = paneltest::pxPerMm;
	const juce::Rectangle<float> area = logo.bbox.expanded(1.0f);
	const juce::Colour red { 0xffff0000 }, white = virusc::panelColour("print_white");
	auto render = [&](const std::vector<orvik::Artwork>& artwork) {
		return renderArea(area, scale, background, [&](juce::Graphics& g) { virusc::drawElement(artwork, g, logo); });
	};
	auto count = [](const juce::Image& image, juce::Colour c) {
		// Exact matches only, so blended edge pixels count for neither colour.
		return paneltest::countPixels(image, [c](juce::Colour p) { return p == c; });
	};
	const juce::Path outline = rectangleOutline(logo.bbox);

	// Picture and outline: only the picture, fitted by height (20 x 10 into 51 x 9.37) and centred.
	auto image = render({ { "maker_mark", outline, solidPng(20, 10, red) } });
	EXPECT_EQ(count(image, white), 0);
	const auto drawn = inkMm(image, area, scale);
	// The smaller of 51 / 20 and 9.37 / 10 sets the scale, so the picture becomes 18.74 x 9.37 mm.
	// One pixel is about 0.38 mm here, which makes the tolerance two pixels.
	EXPECT_NEAR(drawn.getHeight(), logo.bbox.getHeight(), 0.8f);
	EXPECT_NEAR(drawn.getWidth(), logo.bbox.getHeight() * 2.0f, 0.8f);
	EXPECT_NEAR(drawn.getCentreX(), logo.bbox.getCentreX(), 0.4f);
	EXPECT_GT(count(image, red), 500);

	// Only an outline: the outline in the element's colour.
	image = render({ { "maker_mark", outline, nullptr } });
	// The filled box is about 51 x 9.37 x 2.6 x 2.6 = 3230 pixels. A thin line around it would
	// stay far below 2000, so the outline has to be filled.
	EXPECT_GT(count(image, white), 2000);
	EXPECT_EQ(count(image, red), 0);

	// The first item of the place's name wins, later ones are not drawn.
	image = render({ { "virus_c", outline, solidPng(4, 4, red) }, { "maker_mark", outline, nullptr },
		{ "maker_mark", {}, solidPng(4, 4, red) } });
	EXPECT_GT(count(image, white), 2000);
	// The second maker_mark has a picture, yet the search ends at the first one, which has only an
	// outline. A picture does not take precedence across items.
	EXPECT_EQ(count(image, red), 0);

	// Nothing: no artwork, an item of another name, an item without picture or outline.
	for (const auto& artwork : { std::vector<orvik::Artwork> {}, std::vector<orvik::Artwork> { { "name", outline, nullptr } },
			 std::vector<orvik::Artwork> { { "maker_mark", {}, nullptr } } })
		EXPECT_TRUE(paneltest::changedPixels(render(artwork), background).isEmpty());

	// A slot without a place draws nothing either.
	const auto others = virusc::panelElementsOf(juce::JSON::parse(
		R"({"elements": [{"type": "logo", "logo": "back", "bbox": [0, 0, 10, 10], "colour": "print_white"}]})"));
	// The element has a box and a colour, and the artwork's outline covers the whole area, so the
	// slot name "back", which logoPlaces does not list, is the only reason for an empty image.
	const auto none = renderArea({ 0, 0, 10, 10 }, scale, background, [&](juce::Graphics& g) {
		virusc::drawElement({ { "maker_mark", rectangleOutline({ 0, 0, 10, 10 }), nullptr } }, g, others.at(0));
	});
	EXPECT_TRUE(paneltest::changedPixels(none, background).isEmpty());

	// Compares the whole map, so adding, removing or renaming a slot has to be repeated here.
	EXPECT_EQ(virusc::logoPlaces(), (std::map<juce::String, juce::String> { { "maker", "maker_mark" }, { "name", "virus_c" },
		{ "tagline", "advanced_simulated_analog_synthesizer" } }));
}

TEST(Picture, LevelChoice)
{
	orvik::Picture p;
	// Levels are ordered from widest to narrowest, as levelFor expects, each about half as wide as
	// the one before.
	for (int w : { 1000, 500, 250, 125, 62, 31 })
		p.levels.push_back(juce::Image(juce::Image::ARGB, w, std::max(1, w / 5), true, juce::SoftwareImageType()));
	struct Row { float target; size_t level; };
	// The level chosen is the narrowest that is still at least as wide as the target, so a picture
	// is shrunk rather than enlarged. 501 needs the 1000 level because 500 is just too narrow, 500
	// fits level 1 exactly, and 62.5 still takes 125. Beyond either end of the list the nearest
	// level is used.
	for (const Row& r : { Row { 2000.0f, 0 }, Row { 1000.0f, 0 }, Row { 501.0f, 0 }, Row { 500.0f, 1 }, Row { 300.0f, 1 },
			 Row { 250.0f, 2 }, Row { 62.5f, 3 }, Row { 62.0f, 4 }, Row { 31.0f, 5 }, Row { 10.0f, 5 }, Row { 0.0f, 5 } })
		EXPECT_EQ(p.levelFor(r.target), r.level) << r.target;
	orvik::Picture one;
	one.levels.push_back(juce::Image(juce::Image::ARGB, 40, 6, true));
	EXPECT_EQ(one.levelFor(100.0f), 0u);
	EXPECT_EQ(one.levelFor(1.0f), 0u);
}

TEST(Picture, FitsItsContentIntoTheBox)
{
	const juce::Rectangle<float> area(0.0f, 0.0f, 40.0f, 40.0f);
	const float scale = 10.0f;
	auto render = [&](const orvik::Picture& p, juce::Rectangle<float> box) {
		return renderArea(area, scale, background, [&](juce::Graphics& g) { p.draw(g, box); });
	};

	// A PNG, wider than the box's shape: fitted by width, centred vertically.
	const auto png = solidPng(200, 50, juce::Colours::white);
	// The scale is the smaller of 20 / 200 and 20 / 50, which gives 20 x 5 mm. The 15 mm of height
	// left over are split evenly, so the picture spans y 12.5 to 17.5 with its centre at 15.
	auto ink = inkMm(render(*png, { 5.0f, 5.0f, 20.0f, 20.0f }), area, scale);
	EXPECT_NEAR(ink.getX(), 5.0f, 0.15f);
	EXPECT_NEAR(ink.getWidth(), 20.0f, 0.2f);
	EXPECT_NEAR(ink.getHeight(), 5.0f, 0.2f);
	EXPECT_NEAR(ink.getCentreY(), 15.0f, 0.15f);

	// Drawn from a smaller level, still into the same place.
	auto levelled = solidPng(200, 50, juce::Colours::white);
	// The bounds keep describing the 200 x 50 level after a smaller one is added. The place on the
	// panel follows from them, so it must be the same whichever level supplies the pixels.
	levelled->levels.push_back(juce::Image(juce::Image::ARGB, 100, 25, true));
	levelled->levels.back().clear({ 0, 0, 100, 25 }, juce::Colours::white);
	ink = inkMm(render(*levelled, { 5.0f, 5.0f, 20.0f, 20.0f }), area, scale);
	EXPECT_NEAR(ink.getWidth(), 20.0f, 0.2f);
	EXPECT_NEAR(ink.getHeight(), 5.0f, 0.2f);

	// An SVG whose ink sits at (50, 50, 100, 100) in its own units: that part fills the box.
	auto svg = std::make_shared<orvik::Picture>();
	auto xml = juce::parseXML(R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">
		<rect x="50" y="50" width="100" height="100" fill="#ffffff"/></svg>)");
	// An assertion that ends the test, since the next line dereferences the pointer.
	ASSERT_NE(xml, nullptr);
	svg->drawable = juce::Drawable::createFromSVG(*xml);
	ASSERT_NE(svg->drawable, nullptr);
	// Bounds are set by hand to the rectangle's place, leaving out the empty border of the 200 x
	// 200 page. Fitting the whole page instead would draw the ink only 10 mm wide.
	svg->bounds = { 50.0f, 50.0f, 100.0f, 100.0f };
	// The scale is the smaller of 20 / 100 and 30 / 100, so the square becomes 20 x 20 mm and
	// spans y 7 to 27, with its centre at 17.
	ink = inkMm(render(*svg, { 10.0f, 2.0f, 20.0f, 30.0f }), area, scale);
	EXPECT_NEAR(ink.getX(), 10.0f, 0.15f);
	EXPECT_NEAR(ink.getWidth(), 20.0f, 0.2f);
	EXPECT_NEAR(ink.getHeight(), 20.0f, 0.2f);
	EXPECT_NEAR(ink.getCentreY(), 17.0f, 0.15f);

	// Nothing for empty bounds or an empty box.
	auto flat = solidPng(10, 10, juce::Colours::white);
	// The picture still has a filled level, so the zero height of its bounds is the only thing
	// that can stop it from being drawn.
	flat->bounds = { 0.0f, 0.0f, 10.0f, 0.0f };
	EXPECT_TRUE(paneltest::changedPixels(render(*flat, { 0, 0, 10, 10 }), background).isEmpty());
	// The same picture was drawn above, so here the box alone is the reason for nothing appearing.
	EXPECT_TRUE(paneltest::changedPixels(render(*png, { 0, 0, 0, 10 }), background).isEmpty());
	EXPECT_TRUE(paneltest::changedPixels(render(*png, { 0, 0, 10, -1 }), background).isEmpty());
}
