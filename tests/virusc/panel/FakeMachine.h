// A stand-in for the Virus C machine processor as the panel view sees it: the 32
// knob parameters "knob0".."knob31" (0..127, default 64, knob 2 127) in a value-tree
// state "virusc", a snapshot the test sets, the key events and power-switch calls
// it records, and flags the test sets. Message thread only, like the panel.
#pragma once

#include "virusc/panel/PanelMachine.h"

#include <atomic>

namespace paneltest
{
	// The panel's calls read and write the public members directly: a test changes a flag or the
	// snapshot and the view sees it the next time it asks. Nothing here notifies the view of a
	// change.
	class FakeMachine : public juce::AudioProcessor, public virusc::PanelMachine
	{
	public:
		// The value-tree state registers the 32 knobs with this processor while it is being
		// constructed.
		FakeMachine()
			: juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
			, parameters(*this, nullptr, "virusc", makeKnobs())
		{
		}

		// virusc::PanelMachine
		juce::AudioProcessor& machineProcessor() override { return *this; }
		juce::AudioProcessorValueTreeState& knobParameters() override { return parameters; }
		void queuePanelKey(const virusc::PanelKeyEvent& event) override { keyEvents.push_back(event); }
		void copyPanelSnapshot(virusc::PanelSnapshot& out) override
		{
			// The count tells a test how many times the view has fetched the snapshot, for example
			// that a refresh ran at all.
			out = snapshot;
			++snapshotCopies;
		}
		bool hasFirmware() const override { return firmware; }
		bool powerIsOn() const override { return powerOn; }
		bool hasBooted() const override { return booted.load(); }
		// Answers from the test's flags, not from the JUCE bus layout, which has a single stereo
		// output. Bus numbers outside 0 to 2 count as disabled.
		bool outputBusEnabled(int bus) const override { return bus >= 0 && bus < 3 && busEnabled[bus]; }
		bool inputIsConnected() const override { return inputConnected.load(); }
		const std::vector<orvik::Artwork>& panelArtwork() const override { return artwork; }
		void togglePower() override
		{
			++powerToggles;
			// Switching off also clears booted. Switching on again does not set it, so a test that
			// needs a running machine after two toggles must set booted itself.
			powerOn = !powerOn;
			if (!powerOn)
				booted = false;
		}

		// juce::AudioProcessor
		const juce::String getName() const override { return "Fake"; }
		void prepareToPlay(double, int) override {}
		void releaseResources() override {}
		void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
		double getTailLengthSeconds() const override { return 0.0; }
		bool acceptsMidi() const override { return true; }
		bool producesMidi() const override { return true; }
		// Tests construct the editor themselves, with this object as its machine.
		juce::AudioProcessorEditor* createEditor() override { return nullptr; }
		bool hasEditor() const override { return false; }
		int getNumPrograms() override { return 1; }
		int getCurrentProgram() override { return 0; }
		void setCurrentProgram(int) override {}
		const juce::String getProgramName(int) override { return {}; }
		void changeProgramName(int, const juce::String&) override {}
		void getStateInformation(juce::MemoryBlock&) override {}
		void setStateInformation(const void*, int) override {}

		juce::AudioProcessorValueTreeState parameters;
		virusc::PanelSnapshot snapshot;
		std::vector<virusc::PanelKeyEvent> keyEvents;
		std::vector<orvik::Artwork> artwork;
		int snapshotCopies = 0;
		int powerToggles = 0;
		bool firmware = true;
		bool powerOn = true;
		std::atomic<bool> booted { true };
		bool busEnabled[3] = { true, false, false };
		std::atomic<bool> inputConnected { false };

	private:
		static juce::AudioProcessorValueTreeState::ParameterLayout makeKnobs()
		{
			juce::AudioProcessorValueTreeState::ParameterLayout layout;
			// Defaults are stored normalised, so 64 reads back from getDefaultValue() as 64 / 127,
			// about 0.504.
			for (int k = 0; k < 32; ++k)
				layout.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID("knob" + juce::String(k), 1),
					"Knob " + juce::String(k), 0, 127, k == 2 ? 127 : 64));
			return layout;
		}
	};
}
