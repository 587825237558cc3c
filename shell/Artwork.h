// User artwork as a machine processor draws it: a loaded picture (PNG levels or
// an SVG drawing with the bounds of its ink), one artwork item (a named outline
// of the user's base panel drawing, or the picture of one brand-mark place), and
// the interface through which the shell hands a processor its artwork list.
// Pictures are made once and never changed, so lists share them freely; all of
// this is used on the message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace orvik
{
	class Picture
	{
	public:
		// The parsed drawing of an SVG picture; null for a PNG picture.
		std::unique_ptr<juce::Drawable> drawable;
		// A PNG picture cropped to its visible pixels at level 0, then each level half
		// the size of the one before, so a small place is resampled from a near size.
		std::vector<juce::Image> levels;
		// The content bounds: (0, 0, level 0's size) for a PNG; for an SVG what the
		// drawing paints, in the coordinates its drawable is drawn in.
		juce::Rectangle<float> bounds;

		// Fits the content into box, scaled uniformly and centred.
		void draw(juce::Graphics& g, juce::Rectangle<float> box) const;

		// The level a PNG drawn targetWidth device pixels wide is resampled from: the
		// smallest one still at least that wide, level 0 when even it is narrower.
		size_t levelFor(float targetWidth) const;
	};

	struct Artwork
	{
		juce::String name;                    // an element id of the base drawing, or a place key
		juce::Path outline;                   // empty for a picture item
		std::shared_ptr<Picture> picture;     // null for an outline item
	};

	// Implemented by a machine processor that shows artwork; the shell finds it with a
	// dynamic cast and hands over a whole new list after a rescan.
	class ArtworkUser
	{
	public:
		virtual ~ArtworkUser() = default;
		virtual void setArtwork(std::vector<Artwork>&& items) = 0;
	};
}
