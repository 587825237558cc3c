// The static panel renderer: draws everything printed on the Virus C panel that does
// not move (case, plate, section boxes, rules, legends, the arc legend, waveform
// symbols, brand marks, knob scales, key openings, the LCD bezel) from one layout
// element at a time, plus the drawing helpers it uses. The live drawing calls it while
// it renders its cached static layer, with the graphics' unit set to one panel
// millimetre; knob bodies, key caps, LEDs and LCD dots are not drawn here.
// Stateless apart from the logo place table; message thread only.
#pragma once

#include "shell/Artwork.h"
#include "virusc/panel/PanelLayout.h"

#include <map>
#include <vector>

namespace virusc
{
	// "logo" slot of a logo element -> key of the artwork place that fills it.
	const std::map<juce::String, juce::String>& logoPlaces();

	// Draws e; artwork is the machine processor's artwork list, read for the brand marks.
	void drawElement(const std::vector<orvik::Artwork>& artwork, juce::Graphics& g, const PanelElement& e);

	juce::Path pathFromPoints(const juce::var& points, bool closed);
	// One line of text whose ink is fitted to box (within clamps), centred, top aligned.
	void drawLegend(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float cap, juce::Colour colour);
	// A legend holding the printed solid triangles "◄" and "►".
	void drawArrowLegend(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float cap, juce::Colour colour);
	void drawSymbol(juce::Graphics& g, const juce::String& label, juce::Rectangle<float> box, float stroke, juce::Colour colour);
}
