// The Virus C panel layout model: the embedded layout document (millimetres on the
// top view of the instrument), the flat list of panel elements built from it, the
// table of named colours, the rear connectors and the rear ON/OFF switch rectangle,
// the panel view's two faces (legends and the mono face of the strip and overlays)
// and the fixed colours of the view's own chrome.
// Everything is built once on first use into function-local statics and never
// changes; the panel view, its renderer and its interaction read them on the
// message thread. The *Of functions build the same things from any parsed layout.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

namespace virusc
{
	// Panel size in millimetres, end caps included.
	constexpr float panelWidthMm = 470.86f;
	constexpr float panelHeightMm = 181.06f;

	struct PanelElement
	{
		juce::String type;
		juce::String id;
		juce::String label;                  // empty on pure shapes
		juce::Rectangle<float> bbox;         // mm
		juce::Point<float> position;         // "x", "y", else the centre of bbox
		juce::var element;                   // the whole object, for the type-specific keys
	};

	const juce::var& panelLayout();
	const std::vector<PanelElement>& panelElements();
	juce::Rectangle<float> readBox(const juce::var& value);
	juce::Colour panelColour(const juce::String& name);
	const juce::var& rearPanelItems();
	juce::Rectangle<float> rearSwitchBounds();    // rear-view millimetres

	// Sized so that a capital is capHeight tall.
	juce::Font legendFont(float capHeight);
	// (height, weight): weight 0 Regular, 1 Medium, 2 SemiBold, anything else Regular.
	const std::function<juce::Font(float, int)>& barMono();

	// The layout's pieces taken from a parsed document.
	std::vector<PanelElement> panelElementsOf(const juce::var& layout);
	std::map<juce::String, juce::Colour> panelColoursOf(const juce::var& layout);
	juce::Rectangle<float> rearSwitchBoundsOf(const juce::var& items);

	// Chrome of the panel view, not part of the layout.
	inline const juce::Colour stripFill { 0xff1b1d21 };
	inline const juce::Colour stripRule { 0xff2a2f37 };
	inline const juce::Colour tabFill { 0xff232830 };
	inline const juce::Colour tabFillHover { 0xff2c323b };
	inline const juce::Colour tabFillOn { 0xff2a1e12 };
	inline const juce::Colour tabBorder { 0xff2e343d };
	inline const juce::Colour accent { 0xffff8c1a };
	inline const juce::Colour tabText { 0xffe9ecf1 };
	inline const juce::Colour accentText { 0xffffb866 };
	inline const juce::Colour statusText { 0xff9aa4b1 };
	inline const juce::Colour overlayFill { 0xf01b1f25 };
	inline const juce::Colour overlayText { 0xffc8ced6 };
	inline const juce::Colour tipFill { 0xe8101317 };
}
