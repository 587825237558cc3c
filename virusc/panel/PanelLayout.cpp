/*
 * Turns the layout JSON and the fonts embedded in the binary into elements, colours, boxes and
 * fonts for drawing the panel. The parsed layout, the element list, the colour table, the rear
 * items and the typefaces are each built on first use in a function-local static and kept from
 * then on, so callers may hold the returned references. The functions that take a var keep no
 * state and convert just what they are given. Missing lists and malformed boxes come back empty.
 */
#include "virusc/panel/PanelLayout.h"

#include "OrvikResources.h"

namespace virusc
{
	namespace
	{
		juce::String embeddedLayoutText()
		{
			if (OrvikResources::panel_layout_json == nullptr || OrvikResources::panel_layout_jsonSize <= 0)
				return {};
			return juce::String::fromUTF8(OrvikResources::panel_layout_json, OrvikResources::panel_layout_jsonSize);
		}

		// Rejects strings and booleans, which a var would otherwise silently convert to a float.
		bool isNumber(const juce::var& v)
		{
			return v.isInt() || v.isInt64() || v.isDouble();
		}

		juce::Typeface::Ptr typefaceFrom(const char* data, int size)
		{
			return juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
		}

		const std::function<juce::Font(float, int)>& monoFunction()
		{
			// The three faces load on the first call of the function, not when it is fetched.
			// Weight 1 is medium, 2 is semi-bold and every other value is regular.
			static const std::function<juce::Font(float, int)> mono = [](float height, int weight) {
				static const juce::Typeface::Ptr regular = typefaceFrom(OrvikResources::JetBrainsMonoRegular_ttf,
					OrvikResources::JetBrainsMonoRegular_ttfSize);
				static const juce::Typeface::Ptr medium = typefaceFrom(OrvikResources::JetBrainsMonoMedium_ttf,
					OrvikResources::JetBrainsMonoMedium_ttfSize);
				static const juce::Typeface::Ptr semiBold = typefaceFrom(OrvikResources::JetBrainsMonoSemiBold_ttf,
					OrvikResources::JetBrainsMonoSemiBold_ttfSize);
				const juce::Typeface::Ptr& face = weight == 1 ? medium : weight == 2 ? semiBold : regular;
				return juce::Font(face).withHeight(height);
			};
			return mono;
		}
	}

	const juce::var& panelLayout()
	{
		static const juce::var layout = juce::JSON::parse(embeddedLayoutText());
		return layout;
	}

	// The JSON holds two corners, the result a corner and a size: [10, 20, 30, 50] becomes x 10, y
	// 20, width 20, height 30. Corners are not reordered, so x1 must not be below x0, nor y1 below
	// y0.
	juce::Rectangle<float> readBox(const juce::var& value)
	{
		const juce::Array<juce::var>* a = value.getArray();
		if (a == nullptr || a->size() != 4)
			return {};
		for (const juce::var& v : *a)
			if (!isNumber(v))
				return {};
		const float x0 = (float) (*a)[0], y0 = (float) (*a)[1];
		const float x1 = (float) (*a)[2], y1 = (float) (*a)[3];
		return { x0, y0, x1 - x0, y1 - y0 };
	}

	std::vector<PanelElement> panelElementsOf(const juce::var& layout)
	{
		std::vector<PanelElement> list;
		const juce::Array<juce::var>* entries = layout["elements"].getArray();
		if (entries == nullptr)
			return list;
		list.reserve((size_t) entries->size());
		for (const juce::var& entry : *entries)
		{
			PanelElement e;
			e.type = entry["type"].toString();
			e.id = entry["id"].toString();
			e.label = entry["label"].toString();
			e.bbox = readBox(entry["bbox"]);
			// An explicit x selects the entry's own position; otherwise the box centre is used,
			// (20, 35) for [10, 20, 30, 50].
			juce::DynamicObject* object = entry.getDynamicObject();
			if (object != nullptr && object->hasProperty("x") && !object->hasMethod("x"))
				e.position = { (float) entry["x"], (float) entry["y"] };
			else
				e.position = { e.bbox.getX() + e.bbox.getWidth() * 0.5f, e.bbox.getY() + e.bbox.getHeight() * 0.5f };
			// Copying the var shares the underlying object, so a change made through it would also
			// show in the layout.
			e.element = entry;
			list.push_back(std::move(e));
		}
		return list;
	}

	const std::vector<PanelElement>& panelElements()
	{
		static const std::vector<PanelElement> list = panelElementsOf(panelLayout());
		return list;
	}

	std::map<juce::String, juce::Colour> panelColoursOf(const juce::var& layout)
	{
		std::map<juce::String, juce::Colour> table;
		if (juce::DynamicObject* colours = layout["colours"].getDynamicObject())
			for (const juce::NamedValueSet::NamedValue& p : colours->getProperties())
				if (p.value.isObject())
				{
					// The prefix supplies full alpha: "#102030" is read as ff102030, opaque.
					const juce::String hex = "ff" + p.value["hex"].toString().removeCharacters("#");
					table[p.name.toString()] = juce::Colour((juce::uint32) hex.getHexValue32());
				}
		return table;
	}

	juce::Colour panelColour(const juce::String& name)
	{
		static const std::map<juce::String, juce::Colour> table = panelColoursOf(panelLayout());
		const auto it = table.find(name);
		// An unknown name draws in magenta, so it stands out.
		return it != table.end() ? it->second : juce::Colours::magenta;
	}

	const juce::var& rearPanelItems()
	{
		static const juce::var items = [] {
			// This parse makes a tree separate from panelLayout(). The returned var holds a
			// reference to its array, which therefore outlives the local layout.
			const juce::var layout = juce::JSON::parse(embeddedLayoutText());
			return layout["rear_panel"]["items"];
		}();
		return items;
	}

	juce::Rectangle<float> rearSwitchBoundsOf(const juce::var& items)
	{
		if (const juce::Array<juce::var>* list = items.getArray())
			for (const juce::var& item : *list)
				if (item["id"].toString() == "rear_switch")
				{
					// The first match wins. The box is centred on the mirrored point: y 20 gives a
					// centre at 60 and a top at 51.
					const float x = (float) item["x"], y = (float) item["y_from_top"];
					// The rear view mirrors the panel and puts the rear face 40 mm below its top.
					return { panelWidthMm - x - 6.4f, y + 40.0f - 9.0f, 12.8f, 18.0f };
				}
		return {};
	}

	juce::Rectangle<float> rearSwitchBounds()
	{
		return rearSwitchBoundsOf(rearPanelItems());
	}

	juce::Font legendFont(float capHeight)
	{
		static const juce::Typeface::Ptr face = typefaceFrom(OrvikResources::LeagueSpartanMedium_otf,
			OrvikResources::LeagueSpartanMedium_otfSize);
		// Legends are sized by capital height, so any face fits the printed boxes.
		static const float ratio = [] {
			// Measures a capital H at height 100 once; the fallback of 0.7 keeps the later
			// division from hitting zero.
			juce::GlyphArrangement glyphs;
			glyphs.addLineOfText(juce::Font(face).withHeight(100.0f), "H", 0.0f, 0.0f);
			juce::Path outline;
			glyphs.createPath(outline);
			const float r = outline.getBounds().getHeight() / 100.0f;
			return r > 0.0f ? r : 0.7f;
		}();
		// With a ratio of 0.7, a capital height of 1.4 needs a font height of 2.
		return juce::Font(face).withHeight(capHeight / ratio);
	}

	const std::function<juce::Font(float, int)>& barMono()
	{
		return monoFunction();
	}
}
