// What the Virus C panel view reaches of its machine processor, and nothing more:
// the knob parameters and their state tree, the key queue, the published panel
// snapshot, the firmware, power, boot, bus and input flags, the artwork list and
// the rear power switch. The machine processor implements it (each member's
// comment names the processor member it stands for); the panel's tests put a fake
// in its place. Every call comes from the message thread.
#pragma once

#include "shell/Artwork.h"
#include "virusc/machine/PanelTypes.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace virusc
{
	class PanelMachine
	{
	public:
		virtual ~PanelMachine() = default;

		// The processor itself, which the editor is built on and which outlives it.
		virtual juce::AudioProcessor& machineProcessor() = 0;

		// VirusCProcessor::parameters: the 32 juce::AudioParameterInt "knob0".."knob31"
		// (0..127) in a value-tree state whose tree has the type "virusc"; the panel keeps
		// its zoom in that tree's property "scale".
		virtual juce::AudioProcessorValueTreeState& knobParameters() = 0;

		// Appends one event to VirusCProcessor::keyEvents while holding
		// VirusCProcessor::keyEventsLock (entered, so it waits for the audio thread's
		// short hold; the audio thread itself only try-locks it).
		virtual void queuePanelKey(const PanelKeyEvent& event) = 0;

		// Copies VirusCProcessor::panel while holding VirusCProcessor::uiLock, entered
		// the same way.
		virtual void copyPanelSnapshot(PanelSnapshot& out) = 0;

		// !VirusCProcessor::rom.isEmpty(); the image never changes after construction.
		virtual bool hasFirmware() const = 0;
		// VirusCProcessor::powerOn, the rear ON/OFF switch (message thread only).
		virtual bool powerIsOn() const = 0;
		// VirusCProcessor::booted, an atomic set by the boot thread.
		virtual bool hasBooted() const = 0;
		// VirusCProcessor::busEnabled [bus] for the output buses 0 ("Output"), 1 ("OUT 2")
		// and 2 ("OUT 3"); false for any other bus.
		virtual bool outputBusEnabled(int bus) const = 0;
		// VirusCProcessor::inputConnected. The audio thread writes it at the start of each
		// block while the panel reads it, so the processor keeps it as an atomic bool.
		virtual bool inputIsConnected() const = 0;

		// VirusCProcessor::artwork, replaced whole by setArtwork on this same thread.
		virtual const std::vector<orvik::Artwork>& panelArtwork() const = 0;

		// VirusCProcessor::togglePower: the rear ON/OFF switch, which keeps the machine's
		// memory images at switch-off and boots a fresh machine from them at switch-on.
		virtual void togglePower() = 0;
	};
}
