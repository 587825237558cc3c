// Test helpers for the panel renderer: the static layer of the front panel drawn
// into a software image by the panel view's own layer renderer, single elements
// drawn at a chosen resolution, and a small pixel-probe toolkit.
#pragma once

#include "virusc/panel/PanelRenderer.h"

#include <functional>

namespace paneltest
{
	constexpr float pxPerMm = 2.6f;

	// 1224 x 471 view pixels times scale.
	juce::Image renderStaticLayer(float scale, const std::vector<orvik::Artwork>& artwork = {});

	// An ARGB image of the given panel area at pxPerMmScale, cleared to background,
	// with draw called under a millimetre transform whose origin is area's top-left.
	juce::Image renderArea(juce::Rectangle<float> areaMm, float pxPerMmScale, juce::Colour background,
		const std::function<void(juce::Graphics&)>& draw);

	const virusc::PanelElement* findElement(const juce::String& id);

	juce::Rectangle<int> boundsWhere(const juce::Image& image, const std::function<bool(juce::Colour)>& test);
	// Bounds, in image pixels, of the pixels that differ from background.
	juce::Rectangle<int> changedPixels(const juce::Image& image, juce::Colour background);
	// Bounds of the pixels whose colour is exactly colour.
	juce::Rectangle<int> pixelsOf(const juce::Image& image, juce::Colour colour);
	int countPixels(const juce::Image& image, const std::function<bool(juce::Colour)>& test);

	juce::String hex(juce::Colour c);
}
