/*
 * Turns one layout element at a time into drawing calls: drawElement branches on the element's
 * type, reads sizes and colour names from its JSON object and hands the harder shapes to helpers.
 * Numbers and points pass through small readers, so a malformed size falls back to a default and a
 * malformed point is dropped. Straight text ends in drawLegend, which stretches the glyphs into a
 * box; arc text places its glyphs itself. Nothing is kept between calls, so an element drawn later
 * covers what lies under it.
 */
#include "virusc/panel/PanelRenderer.h"

#include <cmath>

namespace virusc
{
	namespace
	{
		// Shared by drawElement, which picks the arrow routine when a label holds either
		// character, and drawArrowLegend, which replaces them with filled triangles.
		const juce::juce_wchar leftArrow = 0x25c4;
		const juce::juce_wchar rightArrow = 0x25ba;

		// Strings and booleans are refused, although juce::var would convert them to a number
		// without complaint.
		bool isNumber(const juce::var& v)
		{
			return v.isInt() || v.isInt64() || v.isDouble();
		}

		// A point of the layout is an array of two numbers; anything else is no point.
		bool readPoint(const juce::var& v, juce::Point<float>& p)
		{
			// p is written only on success, so a caller must test the result before using it.
			const juce::Array<juce::var>* a = v.getArray();
			if (a == nullptr || a->size() != 2 || !isNumber((*a)[0]) || !isNumber((*a)[1]))
				return false;
			p = { (float) (*a)[0], (float) (*a)[1] };
			return true;
		}

		// A missing key and a value of the wrong kind both give the fallback; the string "2.0"
		// counts as wrong.
		float number(const juce::var& object, const char* key, float fallback)
		{
			const juce::var v = object[key];
			return isNumber(v) ? (float) v : fallback;
		}

		// Takes the margin off all four sides. The size stops at zero: a box 0.15 wide shrunk by
		// 0.1 gets width 0, which drawLegend then skips.
		juce::Rectangle<float> shrunk(juce::Rectangle<float> r, float by)
		{
			return { r.getX() + by, r.getY() + by,
					 std::max(0.0f, r.getWidth() - 2.0f * by), std::max(0.0f, r.getHeight() - 2.0f * by) };
		}

		// Butt ends stop exactly at the path's end points, and mitred joins keep corners sharp.
		juce::PathStrokeType thinStroke(float width)
		{
			return juce::PathStrokeType(width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
		}

		// Angles are in degrees, with 0 straight up from the centre and positive values clockwise.
		// Without a valid centre nothing is drawn.
		void drawTextArc(juce::Graphics& g, const PanelElement& e, juce::Colour c)
		{
			const juce::var& el = e.element;
			juce::Point<float> centre;
			if (!readPoint(el["centre"], centre))
				return;
			const float r = number(el, "r", 0.0f);
			const float a0 = number(el, "start_deg", 0.0f);
			const float a1 = number(el, "end_deg", 0.0f);
			const juce::Font font = legendFont(number(el, "cap_h", 1.9f));
			const int n = e.label.length();
			g.setColour(c);
			for (int j = 0; j < n; ++j)
			{
				// Each character sits in the middle of an equal share of the arc: four characters
				// from -40 to 40 land at -30, -10, 10 and 30.
				const float a = ((float) j + 0.5f) * (a1 - a0) / (float) n + a0;
				const float rad = a * juce::MathConstants<float>::pi / 180.0f;
				juce::GlyphArrangement glyph;
				glyph.addLineOfText(font, juce::String::charToString(e.label[j]), 0.0f, 0.0f);
				juce::Path outline;
				glyph.createPath(outline);
				const juce::Rectangle<float> b = outline.getBounds();
				// The order matters: the glyph's ink is centred on the origin first, so that it
				// turns about its own middle, and only then moved out to the radius.
				glyph.draw(g, juce::AffineTransform::translation(-(b.getX() + b.getWidth() / 2.0f), -(b.getY() + b.getHeight() / 2.0f))
								  .rotated(rad)
								  .translated(centre.x + r * std::sin(rad), centre.y - r * std::cos(rad)));
			}
		}

		void drawLogo(const std::vector<orvik::Artwork>& artwork, juce::Graphics& g, const PanelElement& e, juce::Colour c)
		{
			const auto place = logoPlaces().find(e.element["logo"].toString());
			if (place == logoPlaces().end())
				return;
			for (const orvik::Artwork& item : artwork)
			{
				if (item.name != place->second)
					continue;
				// A picture wins over an outline and is fitted to bbox; the outline ignores bbox
				// and is filled at its own coordinates.
				if (item.picture != nullptr)
					item.picture->draw(g, e.bbox);
				else if (!item.outline.isEmpty())
				{
					// The base drawing's user units are panel millimetres.
					g.setColour(c);
					g.fillPath(item.outline);
				}
				// The first item with the matching name ends the search, even if it had nothing to
				// draw.
				return;
			}
		}

		void drawKnobScale(juce::Graphics& g, const PanelElement& e)
		{
			const juce::var scale = e.element["scale"];
			const juce::Colour k = panelColour(scale["colour"].toString());
			const float d = number(scale, "dot_d", 0.9f);
			g.setColour(k);
			if (const juce::Array<juce::var>* points = scale["points"].getArray())
				for (const juce::var& v : *points)
				{
					juce::Point<float> p;
					if (readPoint(v, p))
						g.fillEllipse(p.x - d / 2.0f, p.y - d / 2.0f, d, d);
				}
			// Labels share the colour of the dots, and each is fitted to its own box less a 0.1
			// margin.
			if (const juce::Array<juce::var>* labels = scale["labels"].getArray())
				for (const juce::var& l : *labels)
					drawLegend(g, l["text"].toString(), shrunk(readBox(l["bbox"]), 0.1f), number(l, "cap_h", 1.9f), k);
		}
	}

	const std::map<juce::String, juce::String>& logoPlaces()
	{
		static const std::map<juce::String, juce::String> places {
			{ "maker", "maker_mark" },
			{ "name", "virus_c" },
			{ "tagline", "advanced_simulated_analog_synthesizer" },
		};
		return places;
	}

	juce::Path pathFromPoints(const juce::var& points, bool closed)
	{
		juce::Path path;
		if (const juce::Array<juce::var>* a = points.getArray())
		{
			bool started = false;
			for (const juce::var& v : *a)
			{
				juce::Point<float> p;
				// A bad point is skipped and its neighbours are joined directly. The started flag
				// makes the first valid point, not the first array entry, open the path.
				if (!readPoint(v, p))
					continue;
				if (!started)
					path.startNewSubPath(p);
				else
					path.lineTo(p);
				started = true;
			}
		}
		if (closed && !path.isEmpty())
			path.closeSubPath();
		return path;
	}

	void drawLegend(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float cap, juce::Colour colour)
	{
		if (text.isEmpty() || box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
			return;
		juce::GlyphArrangement glyphs;
		glyphs.addLineOfText(legendFont(cap), text, 0.0f, 0.0f);
		juce::Path outline;
		glyphs.createPath(outline);
		// Measured from the glyph outlines rather than the font's metrics, so side bearings and
		// line height do not affect the fit.
		const juce::Rectangle<float> ink = outline.getBounds();
		if (ink.getWidth() <= 0.0f || ink.getHeight() <= 0.0f)
			return;
		// The clamps keep letters recognisable when a measured box and the face disagree.
		const float sx = juce::jlimit(0.55f, 1.6f, box.getWidth() / ink.getWidth());
		// Width and height scale separately. Ink 10 wide in a box 4 wide asks for 0.4, is held at
		// 0.55 and comes out 5.5 wide, overhanging 0.75 on either side; surplus height runs out at
		// the bottom.
		const float sy = juce::jlimit(0.8f, 1.25f, box.getHeight() / ink.getHeight());
		g.setColour(colour);
		glyphs.draw(g, juce::AffineTransform::translation(-ink.getX(), -ink.getY())
						   .scaled(sx, sy)
						   .translated(box.getX() + (box.getWidth() - ink.getWidth() * sx) / 2.0f, box.getY()));
	}

	void drawArrowLegend(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float cap, juce::Colour colour)
	{
		const bool left = text.containsChar(leftArrow);
		const bool right = text.containsChar(rightArrow);
		const juce::String rest = text.removeCharacters(juce::String::charToString(leftArrow) + juce::String::charToString(rightArrow)).trim();

		g.setColour(colour);
		const float cy = box.getY() + box.getHeight() / 2.0f;
		// For cap 2 a triangle is 1.8 high and 1.62 wide.
		const float ah = 0.9f * cap;
		const float aw = 0.9f * cap * 0.9f;
		float x = box.getX(), w = box.getWidth();
		if (left)
		{
			const float m = std::min(w, aw);
			juce::Path t;
			t.addTriangle(x + m, cy - ah / 2.0f, x + m, cy + ah / 2.0f, x, cy);
			g.fillPath(t);
			// Each arrow takes its width off the remaining strip, so the text is centred between
			// the arrows, not in the whole box.
			x += m;
			w -= m;
		}
		if (right)
		{
			const float m = std::min(w, aw);
			juce::Path t;
			t.addTriangle(x + w - m, cy - ah / 2.0f, x + w - m, cy + ah / 2.0f, x + w, cy);
			g.fillPath(t);
			w -= m;
		}
		// An estimated width per character, capped by the space left: three characters at cap 2
		// give 7.125. If no space is left, drawLegend draws nothing.
		const float tw = std::min((float) rest.length() * 0.95f * cap * 1.25f, w);
		drawLegend(g, rest, { x + (w - tw) / 2.0f, box.getY() + (box.getHeight() - cap) / 2.0f, tw, cap }, cap, colour);
	}

	void drawSymbol(juce::Graphics& g, const juce::String& label, juce::Rectangle<float> box, float stroke, juce::Colour colour)
	{
		const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
		const float cy = y + h / 2.0f, bottom = y + h, right = x + w;
		juce::Path p;
		// Labels are matched by prefix, so trailing words do not matter; an unknown label leaves
		// the path empty and draws nothing.
		if (label.startsWith("sine"))
		{
			p.startNewSubPath(x, cy);
			// One cycle in 40 straight pieces. Y grows downwards, so the sine is subtracted to
			// make the wave rise first; it touches the top of the box at i = 10.
			for (int i = 1; i <= 40; ++i)
				p.lineTo(x + w * (float) i / 40.0f,
					cy - std::sin(2.0f * juce::MathConstants<float>::pi * (float) i / 40.0f) * h / 2.0f);
		}
		else if (label.startsWith("triangle"))
		{
			p.startNewSubPath(x, cy);
			p.lineTo(x + w / 4.0f, y);
			p.lineTo(x + 3.0f * w / 4.0f, bottom);
			p.lineTo(right, cy);
		}
		else if (label.startsWith("saw"))
		{
			p.startNewSubPath(x, bottom);
			p.lineTo(right, y);
			p.lineTo(right, bottom);
		}
		else if (label.startsWith("square") || label.startsWith("pulse"))
		{
			// The high part of a box 4 wide is 1.2 for a pulse and 2 for a square.
			const float high = w * (label.startsWith("pulse") ? 0.3f : 0.5f);
			p.startNewSubPath(x, bottom);
			p.lineTo(x, y);
			p.lineTo(x + high, y);
			p.lineTo(x + high, bottom);
			p.lineTo(right, bottom);
			p.lineTo(right, y);
		}
		if (p.isEmpty())
			return;
		g.setColour(colour);
		g.strokePath(p, thinStroke(stroke));
	}

	void drawElement(const std::vector<orvik::Artwork>& artwork, juce::Graphics& g, const PanelElement& e)
	{
		const juce::var& el = e.element;
		const juce::Colour c = panelColour(el["colour"].toString());
		const juce::Rectangle<float> bbox = e.bbox;

		if (e.type == "case")
		{
			g.setColour(panelColour("case_black"));
			g.fillPath(pathFromPoints(el["points"], true));
		}
		else if (e.type == "region")
		{
			g.setColour(c);
			g.fillRoundedRectangle(bbox, number(el, "corner_r", 0.0f));
		}
		else if (e.type == "fill")
		{
			g.setColour(c);
			g.fillRect(bbox);
		}
		else if (e.type == "line")
		{
			g.setColour(c);
			g.strokePath(pathFromPoints(el["points"], false), thinStroke(number(el, "stroke", 0.3f)));
		}
		else if (e.type == "outline_box")
		{
			g.setColour(c);
			g.drawRoundedRectangle(bbox, number(el, "corner_r", 0.0f), number(el, "stroke", 0.3f));
		}
		else if (e.type == "label_box")
		{
			g.setColour(c);
			g.fillRoundedRectangle(bbox, number(el, "corner_r", 0.0f));
			const float cap = number(el, "cap_h", 2.0f);
			// Keeps at least 0.3 clear at either side: at cap 2 three characters want 5.7, but a
			// box 5 wide allows 4.4.
			const float w = std::min((float) e.label.length() * 0.95f * cap, bbox.getWidth() - 0.6f);
			drawLegend(g, e.label, { bbox.getX() + (bbox.getWidth() - w) / 2.0f, bbox.getY() + (bbox.getHeight() - cap) / 2.0f, w, cap },
				cap, panelColour(el["text_colour"].toString()));
		}
		else if (e.type == "text")
		{
			const float cap = number(el, "cap_h", 2.0f);
			const juce::Rectangle<float> box = shrunk(bbox, 0.1f);
			if (e.label.containsChar(leftArrow) || e.label.containsChar(rightArrow))
				drawArrowLegend(g, e.label, box, cap, c);
			else
				drawLegend(g, e.label, box, cap, c);
		}
		else if (e.type == "text_arc")
			drawTextArc(g, e, c);
		else if (e.type == "symbol")
			drawSymbol(g, e.label, bbox, number(el, "stroke", 0.4f), c);
		else if (e.type == "logo")
			drawLogo(artwork, g, e, c);
		else if (e.type == "knob")
			drawKnobScale(g, e);
		else if (e.type == "button")
		{
			// The hole has its own box, separate from the element's bbox; one without area is
			// skipped.
			const juce::Rectangle<float> opening = readBox(el["cutout_bbox"]);
			if (opening.getWidth() <= 0.0f || opening.getHeight() <= 0.0f)
				return;
			g.setColour(panelColour("gap_black"));
			g.fillRoundedRectangle(opening, 0.5f);
		}
		else if (e.type == "lcd")
		{
			g.setColour(panelColour("lcd_bezel").darker(0.6f));
			// The bezel is a larger rectangle, 0.6 beyond bbox on each side, so it must be painted
			// before the background that covers its middle.
			g.fillRect(bbox.getX() - 0.6f, bbox.getY() - 0.6f, std::max(0.0f, bbox.getWidth() + 1.2f), std::max(0.0f, bbox.getHeight() + 1.2f));
			g.setColour(panelColour("lcd_bg"));
			g.fillRect(bbox);
		}
	}
}
