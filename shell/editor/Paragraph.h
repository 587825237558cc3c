#pragma once
// The one way the shell editor's popovers and overlays place a paragraph:
// laid out by layoutParagraph at a width, drawn (when a context is given)
// at a position in a rectangle of the layout's own size. Their render
// functions measure with a null context and paint with a real one, so both
// passes go through here and cannot drift apart. Message thread.

#include "shell/editor/Look.h"

namespace orvik
{
	// When set, every drawn paragraph's text is appended here: a check of
	// what a piece shows reads it after painting into an image.
	inline juce::StringArray*& paragraphSink()
	{
		static juce::StringArray* sink = nullptr;
		return sink;
	}

	// The paragraph's height; drawn only when `g` is not null.
	inline float paragraph(juce::Graphics* g, const juce::String& text, const juce::Font& font, juce::Colour colour, float width, float x,
		float y)
	{
		const juce::TextLayout layout = layoutParagraph(text, font, colour, width);
		const float h = layout.getHeight();
		if (g != nullptr)
		{
			layout.draw(*g, juce::Rectangle<float>(x, y, width, h));
			if (auto* sink = paragraphSink())
				sink->add(text);
		}
		return h;
	}

	// "1000 bytes" below 1024 bytes, else whole kilobytes ("512 KB").
	inline juce::String romSizeText(int64_t size)
	{
		if (size < 1024)
			return juce::String(static_cast<juce::int64>(size)) + " bytes";
		return juce::String(static_cast<juce::int64>(size / 1024)) + " KB";
	}
}
