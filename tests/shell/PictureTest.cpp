// Pictures and panel outlines from bytes the tests make themselves: PNG
// levels, crops and header limits, SVG ink bounds, outlines of named
// elements, the artwork list's order, and hostile SVG text that must give
// nothing (entity expansion, <image> loads, reference cycles, deep nesting,
// non-finite bounds) rather than hang or crash.
#include "shell/Artwork.h"
#include "shell/ArtworkFiles.h"
#include "support/ArtworkSamples.h"
#include "support/FreshHome.h"
#include "support/TestMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
	// GoogleTest builds a new fixture for each test, so JUCE is started before a test body and
	// shut down after the body's own images and drawables are gone.
	class Pictures : public ::testing::Test
	{
	protected:
		juce::ScopedJuceInitialiser_GUI gui;
	};

	// The two overloads feed the same loader: this one passes bytes with their exact size, for
	// PNGs whole or cut short.
	std::shared_ptr<orvik::Picture> load(const juce::MemoryBlock& block) { return orvik::loadPicture(block.getData(), block.getSize()); }
	// The byte count leaves out the terminating zero, so the loader has to go by the length and
	// not look for an end mark.
	std::shared_ptr<orvik::Picture> load(const juce::String& text) { return orvik::loadPicture(text.toRawUTF8(), text.getNumBytesAsUTF8()); }

	// Flattens the levels into plain pairs, so that one comparison covers their number, their
	// order and both dimensions.
	std::vector<std::pair<int, int>> sizes(const orvik::Picture& p)
	{
		std::vector<std::pair<int, int>> out;
		for (const auto& level : p.levels)
			out.emplace_back(level.getWidth(), level.getHeight());
		return out;
	}

	// Copies the text into a block because the outline loader takes a pointer to one. The block
	// dies on return, so the result must not point into it.
	std::vector<orvik::Artwork> outlines(const juce::String& text)
	{
		juce::MemoryBlock block(text.toRawUTF8(), text.getNumBytesAsUTF8());
		return orvik::loadPanelOutlines(&block);
	}

	// Keeps the list's order and its duplicates, so comparing names also checks sorting and shows
	// an item that is missing or listed twice.
	std::vector<juce::String> names(const std::vector<orvik::Artwork>& items)
	{
		std::vector<juce::String> out;
		for (const auto& item : items)
			out.push_back(item.name);
		return out;
	}

	// Gives the first item of that name, or null when there is none. The pointer leads into the
	// caller's vector and is good only while that vector lives unchanged.
	const orvik::Artwork* named(const std::vector<orvik::Artwork>& items, const char* name)
	{
		for (const auto& item : items)
			if (item.name == name)
				return &item;
		return nullptr;
	}

	// Compares each number of the rectangle on its own with an absolute tolerance, for bounds that
	// need not come out exact. A failure prints the whole rectangle, not just the number that is
	// off.
	void expectNear(juce::Rectangle<float> got, juce::Rectangle<float> want, float tolerance)
	{
		EXPECT_NEAR(got.getX(), want.getX(), tolerance) << got.toString();
		EXPECT_NEAR(got.getY(), want.getY(), tolerance) << got.toString();
		EXPECT_NEAR(got.getWidth(), want.getWidth(), tolerance) << got.toString();
		EXPECT_NEAR(got.getHeight(), want.getHeight(), tolerance) << got.toString();
	}

	// Overwrites the size in a PNG's header. The width sits at bytes 16 to 19 and the height at 20
	// to 23, after the 8-byte signature and the header chunk's length and type, so the block must
	// hold at least 24 bytes. It comes in by value, so the caller's PNG stays whole for the next
	// case.
	juce::MemoryBlock withHeader(juce::MemoryBlock png, uint32_t width, uint32_t height)
	{
		auto* p = static_cast<uint8_t*>(png.getData());
		// PNG stores numbers with the highest byte first: for 0x80000004, k = 0 shifts by 24 and
		// writes 0x80, and k = 3 shifts by 0 and writes 0x04.
		for (int k = 0; k < 4; ++k)
		{
			p[16 + k] = uint8_t(width >> (24 - 8 * k));
			p[20 + k] = uint8_t(height >> (24 - 8 * k));
		}
		return png;
	}
}

TEST_F(Pictures, PngLevelsTable)
{
	struct Case
	{
		int w, h;
		std::vector<std::pair<int, int>> levels;
	};
	// Each level halves the one before and rounds down: 125 x 25 gives 62 x 12, then 31 x 6. The
	// small cases pin where halving ends: 32 x 8 still gives 16 x 4, but 31 x 500 is too narrow
	// and 40 x 6 too low to go on, so either side alone can stop it.
	const Case cases[] = {
		{ 1000, 200, { { 1000, 200 }, { 500, 100 }, { 250, 50 }, { 125, 25 }, { 62, 12 }, { 31, 6 } } },
		{ 33, 100, { { 33, 100 }, { 16, 50 } } },
		{ 40, 6, { { 40, 6 } } },
		{ 32, 8, { { 32, 8 }, { 16, 4 } } },
		{ 31, 500, { { 31, 500 } } },
		{ 1, 1, { { 1, 1 } } },
	};
	for (const auto& c : cases)
	{
		const auto picture = load(orvik::test::opaquePng(c.w, c.h));
		ASSERT_NE(picture, nullptr) << c.w << "x" << c.h;
		EXPECT_EQ(sizes(*picture), c.levels) << c.w << "x" << c.h;
		// A PNG picture has levels and no drawable; an SVG picture has it the other way round, as
		// SvgBoundsAreThoseOfTheInk checks.
		EXPECT_EQ(picture->drawable, nullptr);
		EXPECT_EQ(picture->bounds, juce::Rectangle<float>(0.0f, 0.0f, (float) c.w, (float) c.h));
		for (const auto& level : picture->levels)
			EXPECT_EQ(level.getFormat(), juce::Image::ARGB);
	}
}

TEST_F(Pictures, PngCropsToVisiblePixels)
{
	// 100 x 100 with a 10-pixel transparent margin on every side.
	const auto margin = load(orvik::test::png(100, 100, [](int x, int y) {
		// The upper ends are exclusive, so columns and rows 10 to 89 are red, which makes 80 of
		// each.
		return x >= 10 && x < 90 && y >= 10 && y < 90 ? juce::Colours::red : juce::Colours::transparentBlack;
	}));
	ASSERT_NE(margin, nullptr);
	// The bounds start at 0, 0 and not at 10, 10: the margin is cut off and its size is not kept
	// as an offset.
	EXPECT_EQ(margin->bounds, juce::Rectangle<float>(0, 0, 80, 80));
	EXPECT_EQ(margin->levels[0].getWidth(), 80);
	EXPECT_EQ(margin->levels[0].getPixelAt(0, 0), juce::Colours::red) << "level 0 is the cropped region";
	EXPECT_EQ(margin->levels[0].getPixelAt(79, 79), juce::Colours::red);
	EXPECT_EQ(margin->levels[0].getReferenceCount(), 1) << "a copy of its own, not a view into the decoded image";

	// An alpha of 1 is visible.
	const auto faint = load(orvik::test::png(50, 40, [](int x, int y) {
		return x == 7 && y == 9 ? juce::Colour(uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(1)) : juce::Colours::transparentBlack;
	}));
	ASSERT_NE(faint, nullptr);
	// The pixel stood at (7, 9), yet the bounds are 1 x 1 at the origin. Its tiny alpha alone
	// decides, so a crop that looked for clearly visible colour would lose it.
	EXPECT_EQ(faint->bounds, juce::Rectangle<float>(0, 0, 1, 1));

	// With no visible pixel there is nothing to crop to, and the answer is null and not a picture
	// of size zero.
	EXPECT_EQ(load(orvik::test::png(20, 20, [](int, int) { return juce::Colours::transparentBlack; })), nullptr) << "fully transparent";
}

TEST_F(Pictures, PngHeaderLimitsBeforeDecoding)
{
	// Real PNGs of 8192 and 8193 pixels wide: the second would decode but is refused.
	const auto widest = load(orvik::test::opaquePng(8192, 1));
	ASSERT_NE(widest, nullptr);
	EXPECT_EQ(widest->levels[0].getWidth(), 8192);
	// Each side is held to the limit by itself: 8193 x 1 has few pixels in all and is refused just
	// the same, in both directions.
	EXPECT_EQ(load(orvik::test::opaquePng(8193, 1)), nullptr);
	EXPECT_EQ(load(orvik::test::opaquePng(1, 8193)), nullptr);

	const auto small = orvik::test::opaquePng(4, 4);
	EXPECT_EQ(load(withHeader(small, 4, 0)), nullptr) << "0 high";
	EXPECT_EQ(load(withHeader(small, 0, 4)), nullptr) << "0 wide";
	// Read as a signed 32-bit number this width would be -2147483644, which slips under a check
	// for "more than 8192".
	EXPECT_EQ(load(withHeader(small, 0x80000004u, 4)), nullptr) << "a width with the top bit set is not negative";

	// 24 bytes with the signature are taken as SVG text.
	juce::MemoryBlock short24(small.getData(), 24);
	// The cut falls right after the height field, so signature and size are all there and only the
	// length sends these bytes down the text path, where they are no drawing.
	EXPECT_EQ(load(short24), nullptr);
	// The signature and the whole header chunk take 33 bytes, so 40 bytes carry a valid 4 x 4
	// header and 7 bytes of the next chunk. The size check passes and the decoder is what fails.
	juce::MemoryBlock broken(small.getData(), 40);
	EXPECT_EQ(load(broken), nullptr) << "does not decode";
	EXPECT_EQ(orvik::loadPicture(nullptr, 0), nullptr);
}

TEST_F(Pictures, SvgBoundsAreThoseOfTheInk)
{
	// The viewBox equals the size, so one unit stays one unit. The mark covers 2 x 1 of 1000 x
	// 1000, and bounds taken from the viewport or rounded to coarse steps would miss the tolerance
	// of 0.01.
	const auto mark = load(juce::String("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\" viewBox=\"0 0 1000 1000\">"
										"<rect x=\"500\" y=\"300\" width=\"2\" height=\"1\" fill=\"#123456\"/></svg>"));
	ASSERT_NE(mark, nullptr);
	ASSERT_NE(mark->drawable, nullptr);
	EXPECT_TRUE(mark->levels.empty());
	expectNear(mark->bounds, { 500.0f, 300.0f, 2.0f, 1.0f }, 0.01f);
}

TEST_F(Pictures, SvgThatPaintsNothingIsNoPicture)
{
	// The cases reach "nothing" by different ways: ink that is transparent, absent or without
	// area, a root that is not svg, and text that is not XML. Callers get the same null for all of
	// them.
	const char* cases[] = {
		"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"10\" height=\"10\" fill=\"#000\" fill-opacity=\"0\"/></svg>",
		"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"10\" height=\"10\" fill=\"none\"/></svg>",
		"<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>",
		"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"0\" height=\"0\"/></svg>",
		"<html><rect width=\"10\" height=\"10\"/></html>",
		"<svg",
		"",
	};
	for (const char* text : cases)
		EXPECT_EQ(load(juce::String(text)), nullptr) << text;
}

TEST_F(Pictures, NonFiniteSvgBoundsGiveNoPicture)
{
	// Overflow to infinity, and infinity times zero: NaN passes a test for "0 or less".
	const char* cases[] = {
		"<svg xmlns=\"http://www.w3.org/2000/svg\"><g transform=\"scale(1e30)\"><rect width=\"1e30\" height=\"1e30\"/></g></svg>",
		"<svg xmlns=\"http://www.w3.org/2000/svg\"><g transform=\"scale(0)\"><g transform=\"scale(1e30)\"><rect x=\"1e30\" width=\"1e30\" height=\"1\"/></g></g></svg>",
		"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"-3e38\" width=\"3e38\" height=\"5\"/><rect x=\"3e38\" width=\"3e38\" height=\"5\"/></svg>",
	};
	for (const char* text : cases)
		EXPECT_EQ(load(juce::String(text)), nullptr) << text;
}

TEST_F(Pictures, OpaqueBoundsByFormat)
{
	// The image is cleared to black, but RGB has no alpha channel, so its full 7 x 3 area is the
	// answer.
	juce::Image rgb(juce::Image::RGB, 7, 3, true, juce::SoftwareImageType());
	EXPECT_EQ(orvik::opaqueBounds(rgb), juce::Rectangle<int>(0, 0, 7, 3)) << "every RGB pixel counts";

	juce::Image mono(juce::Image::SingleChannel, 10, 10, true, juce::SoftwareImageType());
	EXPECT_EQ(orvik::opaqueBounds(mono), juce::Rectangle<int>());
	// The uint8_t cast picks the overload that counts alpha from 0 to 255. As a float, 1 would
	// mean fully opaque and the faintest pixel would go untested.
	mono.setPixelAt(3, 4, juce::Colours::white.withAlpha(uint8_t(1)));
	mono.setPixelAt(6, 8, juce::Colours::white);
	// The far pixel belongs to the bounds: columns 3 to 6 are 4 wide and rows 4 to 8 are 5 high.
	EXPECT_EQ(orvik::opaqueBounds(mono), juce::Rectangle<int>(3, 4, 4, 5));

	juce::Image argb(juce::Image::ARGB, 9, 9, true, juce::SoftwareImageType());
	EXPECT_EQ(orvik::opaqueBounds(argb), juce::Rectangle<int>());
	// The two pixels lie on opposite corners, so each sets two edges: columns 2 to 8 are 7 wide,
	// rows 0 to 5 are 6 high.
	argb.setPixelAt(8, 0, juce::Colour(uint8_t(0), uint8_t(0), uint8_t(0), uint8_t(1)));
	argb.setPixelAt(2, 5, juce::Colours::black);
	EXPECT_EQ(orvik::opaqueBounds(argb), juce::Rectangle<int>(2, 0, 7, 6));
	EXPECT_EQ(orvik::opaqueBounds(juce::Image()), juce::Rectangle<int>());
}

TEST_F(Pictures, DrawnBoundsMeasuresInsideTheArea)
{
	auto root = juce::parseXML("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"10\" y=\"20\" width=\"5\" height=\"5\"/>"
							   "<rect x=\"100\" y=\"100\" width=\"1\" height=\"1\"/></svg>");
	const auto drawable = juce::Drawable::createFromSVG(*root);
	ASSERT_NE(drawable, nullptr);
	// The second rectangle, at 100, 100, lies outside this area and must not stretch the result.
	// The last argument is ten times the area's side here, and the tolerance is just over a tenth
	// of a unit.
	expectNear(orvik::drawnBounds(*drawable, { 0, 0, 50, 50 }, 500), { 10, 20, 5, 5 }, 0.11f);
	// Now both count: from 10 to 101 is 91 wide, and from 20 to 101 is 81 high.
	expectNear(orvik::drawnBounds(*drawable, { 0, 0, 200, 200 }, 2000), { 10, 20, 91, 81 }, 0.11f);
	EXPECT_EQ(orvik::drawnBounds(*drawable, { 30, 30, 10, 10 }, 100), juce::Rectangle<float>()) << "nothing painted there";
	// An area without size must give empty bounds, although no scale can be worked out from it.
	EXPECT_EQ(orvik::drawnBounds(*drawable, { 0, 0, 0, 0 }, 100), juce::Rectangle<float>());
}

// Text that would make JUCE's readers recurse without end, load files, or
// decode images of any size: no picture, no outline, not usable, no crash.
TEST_F(Pictures, HostileSvgTable)
{
	// A real PNG on disk and the same as a data: link; drawn, either would be ink.
	orvik::test::FreshHome fresh;
	const auto pngFile = fresh.scratch("pic.png");
	const auto pngBytes = orvik::test::opaquePng(16, 16);
	orvik::test::putBytes(pngFile, pngBytes.getData(), pngBytes.getSize());
	const auto dataLink = "data:image/png;base64," + juce::Base64::toBase64(pngBytes.getData(), pngBytes.getSize());
	// Shows that these bytes load by themselves, so a null for the image cases below cannot come
	// from a bad PNG.
	ASSERT_NE(load(pngBytes), nullptr);

	// Wraps one named rectangle in the given number of groups. The root and the rectangle add
	// levels of their own, so the tests use maxSvgDepth plus and minus 1 and not the exact edge.
	auto nested = [](int depth) {
		std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
		for (int i = 0; i < depth; ++i)
			s += "<g>";
		s += "<rect id=\"r\" width=\"2\" height=\"2\"/>";
		for (int i = 0; i < depth; ++i)
			s += "</g>";
		return juce::String(s + "</svg>");
	};
	const juce::String xlink = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";

	// Most cases carry a harmless rectangle "r" that would give both ink and an outline, so an
	// empty answer means the whole text was refused and not just the bad part skipped. The image
	// cases have no such rectangle: with the image gone nothing is left. Upper case, a namespace
	// prefix, a style sheet class and an entity inside a comment are there because a check for one
	// exact spelling would miss them.
	const juce::String cases[] = {
		"<!DOCTYPE svg [ <!ENTITY a \"xy&a;\" > ]><svg><text id=\"t\">&a;</text><rect id=\"r\" width=\"2\" height=\"2\"/></svg>",
		"<!DOCTYPE svg [ <!ELEMENT svg ANY> ]><svg><rect id=\"r\" width=\"2\" height=\"2\"/></svg>",
		"<!ENTITY a \"b\"><svg><rect id=\"r\" width=\"2\" height=\"2\"/></svg>",
		"<svg><!-- <!entity a \"b\"> --><rect id=\"r\" width=\"2\" height=\"2\"/></svg>",
		xlink + "<image id=\"maker_mark\" xlink:href=\"" + pngFile.getFullPathName() + "\" width=\"16\" height=\"16\"/></svg>",
		xlink + "<image id=\"maker_mark\" xlink:href=\"" + dataLink + "\" width=\"16\" height=\"16\"/></svg>",
		xlink + "<IMAGE id=\"maker_mark\" xlink:href=\"" + dataLink + "\" width=\"16\" height=\"16\"/></svg>",
		xlink + "<defs><svg:image xmlns:svg=\"http://www.w3.org/2000/svg\" id=\"i\" xlink:href=\"" + dataLink
			+ "\" width=\"16\" height=\"16\"/></defs><use xlink:href=\"#i\"/></svg>",
		xlink + "<use id=\"u\" xlink:href=\"#u\"/><rect id=\"r\" width=\"2\" height=\"2\"/></svg>",
		xlink + "<use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/><rect id=\"r\" width=\"2\" height=\"2\"/></svg>",
		xlink + "<clipPath id=\"c\"><g><rect id=\"x\" width=\"2\" height=\"2\" clip-path=\"url(#c)\"/></g></clipPath>"
				"<rect id=\"r\" width=\"2\" height=\"2\" clip-path=\"url(#c)\"/></svg>",
		xlink + "<clipPath id=\"c\"><g><rect id=\"x\" width=\"2\" height=\"2\" clip-path=\"URL(#c)\"/></g></clipPath>"
				"<rect id=\"r\" width=\"2\" height=\"2\" clip-path=\"URL(#c)\"/></svg>",
		xlink + "<style>.k { clip-path: url(#c) }</style><clipPath id=\"c\"><g><rect class=\"k\" width=\"2\" height=\"2\"/></g></clipPath>"
				"<rect id=\"r\" class=\"k\" width=\"2\" height=\"2\"/></svg>",
		nested(orvik::maxSvgDepth + 1),
		nested(200000),
	};
	for (const auto& text : cases)
	{
		// The deepest case runs to over a million characters, so failure messages show only its
		// start.
		const auto shown = text.substring(0, 160);
		EXPECT_EQ(load(text), nullptr) << shown;
		EXPECT_TRUE(outlines(text).empty()) << shown;
		EXPECT_FALSE(orvik::isUsableSvg(text.toRawUTF8(), text.getNumBytesAsUTF8())) << shown;
	}

	// What stays beside a removed image is still read, and a use chain within the limit is fine.
	const auto beside = load(xlink + "<image xlink:href=\"" + dataLink + "\" x=\"0\" y=\"0\" width=\"16\" height=\"16\"/>"
									 "<rect x=\"20\" y=\"20\" width=\"4\" height=\"4\"/></svg>");
	ASSERT_NE(beside, nullptr);
	// The image covers 0 to 16, so if it were drawn the bounds would begin at 0, 0.
	expectNear(beside->bounds, { 20, 20, 4, 4 }, 0.05f);
	juce::String chain = xlink + "<defs><rect id=\"u0\" width=\"3\" height=\"3\"/>";
	// Each link points to the one before it. With a limit of 4 this makes u1 to u3, and "top" adds
	// the fourth step down to u0, so the chain uses the limit to the full.
	for (int i = 1; i < orvik::maxSvgReferenceDepth; ++i)
		chain << "<use id=\"u" << i << "\" xlink:href=\"#u" << (i - 1) << "\"/>";
	chain << "</defs><use id=\"top\" xlink:href=\"#u" << (orvik::maxSvgReferenceDepth - 1) << "\"/></svg>";
	EXPECT_TRUE(orvik::isUsableSvg(chain.toRawUTF8(), chain.getNumBytesAsUTF8()));
	// The pointer comes from one temporary string and the length from another with the same text;
	// both live until the call has returned.
	EXPECT_NE(orvik::parseSvg(nested(orvik::maxSvgDepth - 1).toRawUTF8(), nested(orvik::maxSvgDepth - 1).getNumBytesAsUTF8()), nullptr);
}

TEST_F(Pictures, OutlinesOfNamedElements)
{
	const auto items = outlines(
		"<svg xmlns=\"http://www.w3.org/2000/svg\">"
		"<g id=\"grp\"><rect id=\"a\" x=\"0\" y=\"0\" width=\"2\" height=\"2\"/><rect x=\"5\" y=\"1\" width=\"2\" height=\"3\"/></g>"
		"<path id=\"moves\" d=\"M 1 1 M 2 2 Z\"/>"
		"<g transform=\"translate(100, 0)\"><rect id=\"inner\" x=\"1\" y=\"1\" width=\"2\" height=\"2\"/></g>"
		"<rect id=\"own\" transform=\"translate(10, 20)\" x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>"
		"<g id=\"eo\"><path fill-rule=\"evenodd\" d=\"M 0 0 L 4 0 L 4 4 Z\"/><rect width=\"1\" height=\"1\"/></g>"
		"<g id=\"empty\"/>"
		"</svg>");
	// Document order, with a group ahead of its children. The rectangle without an id is not
	// listed by itself, and "moves" and "empty" are left out because they enclose nothing.
	EXPECT_EQ(names(items), (std::vector<juce::String>{ "grp", "a", "inner", "own", "eo" }));

	ASSERT_NE(named(items, "grp"), nullptr);
	EXPECT_EQ(named(items, "grp")->outline.getBounds(), juce::Rectangle<float>(0, 0, 7, 4)) << "the group joins its children";
	// JUCE's SVG reader bakes the transforms of the groups around an element
	// into its path; no transform is applied twice.
	EXPECT_EQ(named(items, "inner")->outline.getBounds(), juce::Rectangle<float>(101, 1, 2, 2));
	EXPECT_EQ(named(items, "own")->outline.getBounds(), juce::Rectangle<float>(11, 21, 2, 2)) << "its own transform is";
	// A path has one winding rule for all its parts, so the even-odd child decides for the joined
	// outline even though the rectangle beside it uses the default.
	EXPECT_FALSE(named(items, "eo")->outline.isUsingNonZeroWinding());
	EXPECT_TRUE(named(items, "grp")->outline.isUsingNonZeroWinding());
	for (const auto& item : items)
		EXPECT_EQ(item.picture, nullptr);

	// A missing drawing and an empty one both mean no outlines, so callers need no check of their
	// own.
	EXPECT_TRUE(orvik::loadPanelOutlines(nullptr).empty());
	juce::MemoryBlock none;
	EXPECT_TRUE(orvik::loadPanelOutlines(&none).empty());
}

TEST_F(Pictures, OutlinesIgnoreTheRootsViewport)
{
	const juce::String body = "<rect id=\"r\" x=\"3\" y=\"4\" width=\"10\" height=\"5\"/><circle id=\"c\" cx=\"50\" cy=\"20\" r=\"2\"/></svg>";
	const auto plain = outlines("<svg xmlns=\"http://www.w3.org/2000/svg\">" + body);
	// Applied, this viewport would move everything by 10 units and scale it by 5 mm per unit (300
	// / 60 and 100 / 20). Outlines have to stay in the drawing's own units.
	const auto sized = outlines("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300mm\" height=\"100mm\" viewBox=\"-10 -10 60 20\">" + body);
	ASSERT_EQ(names(plain), (std::vector<juce::String>{ "r", "c" }));
	// Has to stop the test on failure, since the loop indexes both lists by the same number.
	ASSERT_EQ(names(sized), names(plain));
	// The text form holds every point of the path, so a shape that changed inside equal bounds
	// would show too.
	for (size_t i = 0; i < plain.size(); ++i)
		EXPECT_EQ(sized[i].outline.toString(), plain[i].outline.toString()) << plain[i].name;
	EXPECT_EQ(plain[0].outline.getBounds(), juce::Rectangle<float>(3, 4, 10, 5));
}

TEST_F(Pictures, LoadArtworkOrder)
{
	const auto info = orvik::test::placesArtwork();
	// "maker_mark" appears twice, as a rectangle and as a group, to show that a replacement
	// removes more than the first match. "Maker_Mark" stays in the result because names are
	// compared with their case.
	const juce::String base = "<svg xmlns=\"http://www.w3.org/2000/svg\">"
							  "<rect id=\"maker_mark\" width=\"5\" height=\"1\"/><rect id=\"plate\" width=\"9\" height=\"9\"/>"
							  "<g id=\"maker_mark\"><rect width=\"1\" height=\"1\"/></g>"
							  "<rect id=\"virus_c\" width=\"3\" height=\"1\"/><rect id=\"Maker_Mark\" width=\"1\" height=\"1\"/></svg>";
	orvik::RomSet set;
	set.files[info.file] = juce::MemoryBlock(base.toRawUTF8(), base.getNumBytesAsUTF8());
	set.files["artwork/tagline"] = orvik::test::opaquePng(40, 4);
	set.files["artwork/maker"] = orvik::test::opaquePng(20, 10);
	set.files["artwork/name"] = juce::MemoryBlock("not a picture", 13);

	const auto items = orvik::loadArtwork(set, info);
	// Every "maker_mark" outline goes; the unusable name file leaves "virus_c"; pictures last, in place order.
	EXPECT_EQ(names(items), (std::vector<juce::String>{ "plate", "virus_c", "Maker_Mark", "maker_mark", "advanced_simulated_analog_synthesizer" }));
	// Guards the indexing below.
	ASSERT_EQ(items.size(), 5u);
	EXPECT_NE(items[3].picture, nullptr);
	// A replacing item brings only its picture: the outline it displaces is not carried over.
	EXPECT_TRUE(items[3].outline.isEmpty());
	EXPECT_EQ(items[3].picture->bounds, juce::Rectangle<float>(0, 0, 20, 10));
	EXPECT_NE(items[4].picture, nullptr);
	EXPECT_EQ(items[1].picture, nullptr);

	// Without a base drawing only the pictures; without anything nothing.
	set.files.erase(info.file);
	// The name place had nothing but its outline in the base drawing, so without that drawing it
	// is gone from the list.
	EXPECT_EQ(names(orvik::loadArtwork(set, info)), (std::vector<juce::String>{ "maker_mark", "advanced_simulated_analog_synthesizer" }));
	EXPECT_TRUE(orvik::loadArtwork(orvik::RomSet(), info).empty());
}

TEST_F(Pictures, ALoadedSvgPictureFitsItsInkIntoTheBox)
{
	// A mark in the middle of a large viewport: drawn into a box, the mark fills the box's height.
	const auto picture = load(juce::String("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"400\" viewBox=\"0 0 400 400\">"
										   "<rect x=\"100\" y=\"190\" width=\"40\" height=\"20\" fill=\"#ff0000\"/></svg>"));
	ASSERT_NE(picture, nullptr);
	// The mark is 40 x 20 and the box 100 x 50, both 2 to 1, so a scale of 2.5 fills it exactly.
	// Fitting the 400 x 400 viewport instead would scale by 0.125 and leave a mark of 5 x 2.5.
	juce::Image image(juce::Image::ARGB, 100, 50, true, juce::SoftwareImageType());
	{
		// The inner scope ends the drawing context before the pixels are read.
		juce::Graphics g(image);
		picture->draw(g, { 0, 0, 100, 50 });
	}
	EXPECT_EQ(orvik::opaqueBounds(image), juce::Rectangle<int>(0, 0, 100, 50));
}

// Drawings that are small files but would keep JUCE's SVG reader or the
// outline collector busy for minutes (or fill memory): refused before either
// runs, while a drawing just inside each limit still loads.
TEST_F(Pictures, DrawingsOverTheWorkLimitsAreRefused)
{
	const std::string svgOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
	auto rects = [](int count, const std::string& extra = {}) {
		std::string s;
		for (int i = 0; i < count; ++i)
			s += "<rect id=\"r" + std::to_string(i) + "\" x=\"" + std::to_string(i % 64) + "\" width=\"1\" height=\"1\"" + extra + "/>";
		return s;
	};
	// Elements in groups of 64, so that no one group's layout is large.
	auto grouped = [&](int count) {
		std::string s = svgOpen;
		for (int done = 0; done < count; done += 64)
			s += "<g>" + rects(std::min(64, count - done)) + "</g>";
		return s + "</svg>";
	};
	// Each group has an id and therefore an outline of its own that joins all it contains, so the
	// inner content is gathered again at every level.
	auto nestedNamed = [&](int depth, const std::string& inner, const char* attributes) {
		std::string s = svgOpen;
		for (int i = 0; i < depth; ++i)
			s += "<g id=\"g" + std::to_string(i) + "\" " + attributes + ">";
		s += inner;
		for (int i = 0; i < depth; ++i)
			s += "</g>";
		return s + "</svg>";
	};
	// What counts is the two numbers together: 200 on 200 is refused although 400 elements alone
	// are far fewer than the 5,000 that load elsewhere in the table.
	auto clipped = [&](int clipContent, int users) {
		return svgOpen + "<defs><clipPath id=\"c\">" + rects(clipContent) + "</clipPath></defs><g clip-path=\"url(#c)\">" + rects(users)
			 + "</g></svg>";
	};
	// The groups that use this sheet have class "q", which no rule here names, so a lookup finds
	// no match to end on.
	std::string sheet = "<style>";
	for (int i = 0; i < 1000; ++i)
		sheet += ".k" + std::to_string(i) + " { stroke: none }\n";
	sheet += "</style>";
	// Each turn adds 10 characters, so 100,000 turns give the 1 MB. The lambda is called on the
	// spot.
	const std::string longPath = "<path id=\"p\" d=\"M0 0" + [] { std::string d; for (int i = 0; i < 100000; ++i) d += " L1 1 L2 0"; return d; }() + "\"/>";
	// The path is written once, but each use brings its full length in again, so the file size
	// says little about the work.
	auto uses = [&](int count) {
		std::string s = svgOpen + "<defs>" + longPath + "</defs>";
		for (int i = 0; i < count; ++i)
			s += "<use id=\"u" + std::to_string(i) + "\" xlink:href=\"#p\"/>";
		return s + "</svg>";
	};

	auto repeated = [](const std::string& text, size_t times) {
		std::string s;
		for (size_t i = 0; i < times; ++i)
			s += text;
		return s;
	};

	struct Case
	{
		const char* what;
		std::string text;
		bool loads;
	};
	const int elements = static_cast<int>(orvik::maxSvgElements);
	// Limits are tried in pairs, one drawing that loads and a larger one that does not, so a limit
	// that is too strict fails as well as one that is too loose. The first case takes off the root
	// and the groups, which count as elements, and so does not go over. The style sheet cases cut
	// the opening tag from nestedNamed's text, because the sheet must sit inside the same single
	// root.
	const Case cases[] = {
		{ "as many elements as the limit (the root is one)", grouped(elements - 1 - elements / 64 - 1), true },
		{ "one more element than the limit", grouped(elements), false },
		{ "5,000 children of one group", svgOpen + "<g>" + rects(5000) + "</g></svg>", true },
		{ "6,000 children of one group", svgOpen + "<g>" + rects(6000) + "</g></svg>", false },
		{ "1,500 elements under a reference to a missing id", svgOpen + "<g fill=\"url(#none)\">" + rects(1500) + "</g></svg>", true },
		{ "2,100 elements under a reference to a missing id", svgOpen + "<g fill=\"url(#none)\">" + rects(2100) + "</g></svg>", false },
		{ "a clip path of 100 elements on 100", clipped(100, 100), true },
		{ "a clip path of 200 elements on 200", clipped(200, 200), false },
		{ "a style sheet of 25 kB and 100 nested classed groups", svgOpen + sheet + nestedNamed(100, rects(1), "class=\"q\"").substr(svgOpen.size()), false },
		{ "the same sheet and 10 nested classed groups", svgOpen + sheet + nestedNamed(10, rects(1), "class=\"q\"").substr(svgOpen.size()), true },
		{ "a 1 MB path in 3 named groups", nestedNamed(3, longPath, ""), true },
		{ "a 1 MB path in 100 named groups", nestedNamed(100, longPath, ""), false },
		{ "a 1 MB path used 3 times", uses(3), true },
		{ "as many references as the limit", svgOpen + "<rect id=\"r\" width=\"1\" height=\"1\" style=\"" + repeated("fill:url(#x);", orvik::maxSvgReferences) + "\"/></svg>", true },
		{ "one reference more than the limit", svgOpen + "<rect id=\"r\" width=\"1\" height=\"1\" style=\"" + repeated("fill:URL(#x);", orvik::maxSvgReferences) + "\" xlink:href=\"#r\"/></svg>", false },
		{ "a 1 MB path used 100 times", uses(100), false },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		const juce::String text(c.text);
		EXPECT_EQ(orvik::parseSvg(c.text.data(), c.text.size()) != nullptr, c.loads);
		EXPECT_EQ(orvik::isUsableSvg(c.text.data(), c.text.size()), c.loads);
		// Each drawing that should load has a named element with an area, so an empty list can
		// only mean a refusal.
		EXPECT_EQ(outlines(text).empty(), !c.loads);
	}

	// The element limit counts every element, the document's own included.
	const auto eight = svgOpen + rects(7) + "</svg>";
	// Seven rectangles and the root make 8. The third argument replaces the usual element limit,
	// so the exact edge can be tried with a tiny drawing: 8 is allowed, 7 is not.
	EXPECT_NE(orvik::parseSvg(eight.data(), eight.size(), 8), nullptr);
	EXPECT_EQ(orvik::parseSvg(eight.data(), eight.size(), 7), nullptr);
}
