// User artwork as a machine processor draws it: a loaded picture (PNG levels or
// an SVG drawing with the bounds of its ink), one artwork item (a named outline
// of the user's base panel drawing, or the picture of one brand-mark place), and
// the interface through which the shell hands a processor its artwork list.
// Pictures are made once and never changed, so lists share them freely; all of
// this is used on the message thread.
//
// The loaders turn the bytes the artwork finder (shell/ArtworkFiles.h) left in
// a RomSet into the list a machine processor draws. SVG bytes pass through
// shell/SvgInput.h before JUCE parses them; a PNG's size is read from its
// header and checked before anything is decoded.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace orvik
{
	class RomSet;
	struct ArtworkInfo;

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

	// PNG sides above this (or 0) give no picture, tested before decoding.
	constexpr int maxPictureSide = 8192;

	// The outlines of the base drawing under info.file, then one picture item
	// per place with a usable picture, which replaces the outlines of its key.
	std::vector<Artwork> loadArtwork(const RomSet& set, const ArtworkInfo& info);

	// Every named element of a base drawing with a drawn outline, depth-first,
	// in the drawing's own user units (its width, height and viewBox dropped).
	std::vector<Artwork> loadPanelOutlines(const juce::MemoryBlock* data);

	// A PNG (cropped, with its smaller levels) or an SVG (with the bounds of its
	// ink); null when the bytes give no usable picture.
	std::shared_ptr<Picture> loadPicture(const void* data, size_t size);

	// The box around the pixels with any opacity; empty when there are none.
	juce::Rectangle<int> opaqueBounds(const juce::Image& image);

	// What the drawable paints inside `area`, measured on an image whose
	// larger side is `resolution` pixels; empty when it paints nothing there.
	juce::Rectangle<float> drawnBounds(const juce::Drawable& drawable, juce::Rectangle<float> area, int resolution);
}
