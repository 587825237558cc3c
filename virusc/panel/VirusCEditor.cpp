#include "virusc/panel/VirusCEditor.h"

#include <cmath>

namespace
{
	const juce::Identifier scaleProperty("scale");
	constexpr int naturalWidth = 1224;
	constexpr int naturalHeight = 511;
}

double VirusCEditor::openingScale(const juce::var& stored)
{
	// Saved state is outside input, and a restored tree holds the zoom as text: an
	// absent or non-finite zoom opens at 1.0, anything else within the resize limits
	// (a huge zoom would ask for a window the host cannot give, a negative one for a
	// negative size).
	if (stored.isVoid())
		return 1.0;
	const double s = (double) stored;
	if (!std::isfinite(s))
		return 1.0;
	return juce::jlimit(0.5, 2.0, s);
}

VirusCEditor::VirusCEditor(virusc::PanelMachine& machine)
	: juce::AudioProcessorEditor(machine.machineProcessor())
	, processor(machine)
	, view(machine)
{
	const double scale = openingScale(processor.knobParameters().state.getProperty(scaleProperty));

	addAndMakeVisible(view);
	setResizable(true, true);
	setResizeLimits(naturalWidth / 2, naturalHeight / 2, naturalWidth * 2, naturalHeight * 2);
	getConstrainer()->setFixedAspectRatio((double) naturalWidth / (double) naturalHeight);
	// Rounded to the nearest integer, ties to even.
	setSize((int) std::nearbyint(naturalWidth * scale), (int) std::nearbyint(naturalHeight * scale));
	view.grabKeyboardFocus();
}

VirusCEditor::~VirusCEditor() = default;

void VirusCEditor::resized()
{
	const int w = getWidth();
	if (w <= 0)
		return;
	const float s = (float) w / (float) naturalWidth;
	view.setBounds(0, 0, naturalWidth, naturalHeight);
	view.setTransform(juce::AffineTransform::scale(s));
	processor.knobParameters().state.setProperty(scaleProperty, (double) s, nullptr);
}
