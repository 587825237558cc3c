// The Virus C machine processor's own editor: one panel view shown through a
// uniform zoom, resizable by the host and by a bottom-right corner between half
// and twice the view's natural 1224 x 511, with the aspect ratio fixed. The zoom
// lives in the property "scale" of the processor's parameter state tree, so it is
// saved with the machine's state and the next editor opens at it. Built by the
// processor's createEditor on the message thread; the processor outlives it.
#pragma once

#include "virusc/panel/HardwareView.h"

#include <juce_audio_processors/juce_audio_processors.h>

class VirusCEditor : public juce::AudioProcessorEditor
{
public:
	explicit VirusCEditor(virusc::PanelMachine& machine);
	~VirusCEditor() override;

	void resized() override;

	// The zoom an editor opens at, from the stored "scale": a value that is not a finite
	// number counts as 1.0, and it is kept within 0.5 to 2.0, the window's own limits.
	static double openingScale(const juce::var& stored);

	virusc::PanelMachine& processor;
	virusc::HardwareView view;

private:
	JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VirusCEditor)
};
