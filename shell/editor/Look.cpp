/*
 * Supplies the shell editor's shared drawing: fonts from the embedded typefaces, text measuring
 * and layout, the JUCE look and the pill button. Text sizes are given as em sizes, and uiFont()
 * converts them with a factor read from the font data itself. Measuring and painting both go
 * through uiFont(), so widths computed beforehand match what is drawn.
 */
#include "shell/editor/Look.h"

#include "OrvikResources.h"

namespace orvik
{
	const juce::String trademarkNotice("Machine names identify the original equipment and are trademarks of their owners. "
									   "Orvik is not affiliated with or endorsed by them.");

	namespace
	{
		struct Face
		{
			juce::Typeface::Ptr typeface;
			float heightPerEm = 1.0f;  // JUCE font height (ascender - descender) for an em of 1
		};

		// Font files store numbers with the high byte first: 0x01 0x2C gives 300.
		uint32_t readBig(const uint8_t* p, int bytes)
		{
			uint32_t v = 0;
			for (int i = 0; i < bytes; ++i)
				v = (v << 8) | p[i];
			return v;
		}

		// The font height JUCE's FreeType faces use is ascender - descender
		// (hhea) in font units; the em is the head table's unitsPerEm.
		float heightPerEmOf(const char* data, int size)
		{
			const auto* bytes = reinterpret_cast<const uint8_t*>(data);
			if (size < 12)
				return 1.0f;
			const uint32_t tables = readBig(bytes + 4, 2);
			uint32_t unitsPerEm = 0;
			int ascender = 0, descender = 0;
			// The table records start at byte 12 and take 16 bytes each; the second condition
			// stops at the last record that lies wholly inside the data.
			for (uint32_t i = 0; i < tables && 12 + 16 * (i + 1) <= static_cast<uint32_t>(size); ++i)
			{
				const uint8_t* record = bytes + 12 + 16 * i;
				const uint32_t offset = readBig(record + 8, 4);
				if (std::memcmp(record, "head", 4) == 0 && offset + 20 <= static_cast<uint32_t>(size))
					unitsPerEm = readBig(bytes + offset + 18, 2);
				if (std::memcmp(record, "hhea", 4) == 0 && offset + 8 <= static_cast<uint32_t>(size))
				{
					// The values are signed 16-bit numbers, and the descender is usually negative:
					// 0xFED4 must become -300, not 65236. An ascender of 1000 with that descender
					// and an em of 1000 gives a factor of 1.3.
					ascender = static_cast<int16_t>(readBig(bytes + offset + 4, 2));
					descender = static_cast<int16_t>(readBig(bytes + offset + 6, 2));
				}
			}
			// Without usable tables the factor is 1, which also avoids a division by zero;
			// uiFont() then passes its height on unchanged.
			if (unitsPerEm == 0 || ascender - descender <= 0)
				return 1.0f;
			return static_cast<float>(ascender - descender) / static_cast<float>(unitsPerEm);
		}

		Face makeFace(const char* data, int size)
		{
			Face face;
			face.typeface = juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
			face.heightPerEm = heightPerEmOf(data, size);
			return face;
		}

		const Face& regularFace()
		{
			// Built at the first call and kept, so the font data is parsed once.
			static const Face face = makeFace(OrvikResources::JetBrainsMonoRegular_ttf, OrvikResources::JetBrainsMonoRegular_ttfSize);
			return face;
		}

		const Face& boldFace()
		{
			static const Face face = makeFace(OrvikResources::JetBrainsMonoBold_ttf, OrvikResources::JetBrainsMonoBold_ttfSize);
			return face;
		}
	}

	juce::Font uiFont(float height, bool bold)
	{
		const Face& face = bold ? boldFace() : regularFace();
		juce::Font font(face.typeface);
		// JUCE measures a font from ascender to descender, not by the em. With a factor of 1.3, a
		// height of 13 becomes 16.9.
		font.setHeight(height * face.heightPerEm);
		return font;
	}

	float textWidth(const juce::Font& font, const juce::String& text)
	{
		return font.getStringWidthFloat(text);
	}

	int pillWidth(const juce::String& text, float fontHeight, bool bold)
	{
		// The padding grows with the font: 13 gives 31 pixels for both sides together. bold must
		// match the way the text is drawn, as bold text can differ in width.
		return static_cast<int>(std::ceil(textWidth(uiFont(fontHeight, bold), text))) + static_cast<int>(fontHeight * 2.4f);
	}

	void drawLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour)
	{
		g.setColour(colour);
		g.setFont(uiFont(12.0f, true).withExtraKerningFactor(0.06f));
		g.drawText(text.toUpperCase(), area, juce::Justification::centredLeft, false);
	}

	juce::TextLayout layoutParagraph(const juce::String& text, const juce::Font& font, juce::Colour colour, float width)
	{
		juce::AttributedString string;
		string.append(text, font, colour);
		juce::TextLayout layout;
		layout.createLayout(string, width);
		return layout;
	}

	juce::String displayPath(const juce::File& file)
	{
		const juce::String home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
		const juce::String path = file.getFullPathName();
		// The slash in the comparison keeps a sibling out: with the home "/home/a", "/home/a/roms"
		// becomes "~/roms" but "/home/ab" stays whole, as does the home folder itself.
		if (path.startsWith(home + "/"))
			return "~" + path.substring(home.length());
		return path;
	}

	// ---- the look ----------------------------------------------------------

	OrvikLook::OrvikLook()
	{
		setColour(juce::TextEditor::backgroundColourId, palette::raised);
		setColour(juce::TextEditor::textColourId, palette::text);
		setColour(juce::TextEditor::highlightColourId, palette::selection);
		setColour(juce::TextEditor::highlightedTextColourId, palette::text);
		// Transparent, so that no outline is drawn around the rounded background.
		setColour(juce::TextEditor::outlineColourId, juce::Colour(0x00000000));
		setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0x00000000));
		setColour(juce::CaretComponent::caretColourId, palette::accent);
		setColour(juce::ScrollBar::thumbColourId, palette::raised);
		setColour(juce::ToggleButton::textColourId, palette::textDim);
		setColour(juce::ToggleButton::tickColourId, palette::accent);
		setColour(juce::ToggleButton::tickDisabledColourId, palette::textFaint);
		setColour(juce::HyperlinkButton::textColourId, palette::accent);
		setColour(juce::Label::textColourId, palette::text);
	}

	juce::Typeface::Ptr OrvikLook::getTypefaceForFont(const juce::Font& font)
	{
		// Gives JUCE's own widgets the embedded faces whatever font they ask for. "Bold" counts as
		// a whole word, so "Bold Italic" is bold and "Semibold" is not. The height has no
		// influence, as just the typeface is returned.
		const bool bold = font.getTypefaceStyle().containsWholeWordIgnoreCase("Bold");
		return uiFont(font.getHeight(), bold).getTypefacePtr();
	}

	void OrvikLook::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&)
	{
		g.setColour(palette::raised);
		g.fillRoundedRectangle(juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)),
			static_cast<float>(height) * 0.5f);
	}

	void OrvikLook::drawCallOutBoxBackground(juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
	{
		g.setColour(palette::panel);
		g.fillPath(path);
		g.setColour(palette::border);
		g.strokePath(path, juce::PathStrokeType(1.0f), juce::AffineTransform());
	}

	// Components keep a plain pointer to their look, so whoever sets it must hold this shared
	// pointer for as long. The static one is weak and lets the look go with its last user.
	std::shared_ptr<OrvikLook> sharedLook()
	{
		static juce::SpinLock lock;
		static std::weak_ptr<OrvikLook> current;
		const juce::SpinLock::ScopedLockType hold(lock);
		if (auto live = current.lock())
			return live;
		auto made = std::make_shared<OrvikLook>();
		current = made;
		return made;
	}

	// ---- pills -------------------------------------------------------------

	Pill::Pill(const juce::String& label, int pillStyle, juce::Colour pillColour, float height)
		: juce::Button(label), style(pillStyle), colour(pillColour), fontHeight(height)
	{
		setMouseCursor(juce::MouseCursor::PointingHandCursor);
	}

	void Pill::paintButton(juce::Graphics& g, bool highlighted, bool down)
	{
		const int w = getWidth();
		const int h = getHeight();
		// isEnabled() is false too when any parent is disabled.
		const bool disabled = !isEnabled();
		// Inset by half a pixel, so that the 1-pixel outline stays within the component and is not
		// clipped.
		const juce::Rectangle<float> r(0.5f, 0.5f, static_cast<float>(std::max(w - 1, 0)), static_cast<float>(std::max(h - 1, 0)));
		const float corner = static_cast<float>(std::max(h - 1, 0)) * 0.5f;

		juce::Colour textColour;
		if (style == tinted)
		{
			// The fill deepens from about 10 % opacity to 18 % under the mouse and 28 % while
			// pressed.
			g.setColour(colour.withAlpha(static_cast<juce::uint8>(down ? 0x47 : highlighted ? 0x2e : 0x1a)));
			g.fillRoundedRectangle(r, corner);
			g.setColour(colour.withAlpha(static_cast<juce::uint8>(disabled ? 0x4c : 0xbf)));
			g.drawRoundedRectangle(r, corner, 1.0f);
			textColour = colour;
		}
		else
		{
			// A disabled filled pill gives up its colour for the neutral one, and the mouse states
			// no longer change it.
			juce::Colour base = style == filled && !disabled ? colour : palette::raised;
			if (!disabled && down)
				base = base.darker(0.2f);
			else if (!disabled && highlighted)
				base = base.brighter(0.12f);
			g.setColour(base);
			g.fillRoundedRectangle(r, corner);
			textColour = style == filled ? palette::onAccent : palette::text;
		}
		// Comes after both branches, so the faint text applies to every style.
		if (disabled)
			textColour = palette::textFaint;

		g.setColour(textColour);
		g.setFont(uiFont(fontHeight, style == filled));
		g.drawText(getButtonText(), juce::Rectangle<int>(0, 0, w, h), juce::Justification::centred, false);
	}
}
