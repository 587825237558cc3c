#pragma once
// The State popover, opened from the Bar's State pill in a call-out: save
// the whole plug-in state to a file, load a state file (restored into the
// running machine, or switching to the machine it names), or reset the
// running machine to a new instance. Every outcome is one status line in the
// popover.
//
// A state file is untrusted: only a regular file is read, never more than
// maxStateFileSize + 1 bytes, and its tree goes through the shell's
// validating reader before the framework parses it.
//
// Message thread; owned by its call-out box. The dialog callback and the
// reset may replace the machine (and so the editor's face) and check that
// the popover still exists before touching it again.

#include "shell/OrvikProcessor.h"
#include "shell/editor/Look.h"
#include "shell/editor/OrvikEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace orvik
{
	constexpr int64_t maxStateFileSize = 268435456;

	class StatePopover : public juce::Component
	{
	public:
		explicit StatePopover(OrvikProcessor& p);
		~StatePopover() override;

		int render(juce::Graphics* g);
		void paint(juce::Graphics& g) override;
		void resized() override;

		void setConfirming(bool on);
		void choose(bool save);
		// What the dialog's result does (also the seam the tests use).
		void chosen(bool save, const juce::File& file);
		void reset();

		// The machine's name as the texts use it.
		juce::String machineName() const;

		OrvikProcessor& processor;
		std::shared_ptr<OrvikLook> look;
		juce::String status;
		bool statusIsError = false;
		Pill saveButton{ juce::String::fromUTF8("Save to file\xe2\x80\xa6"), Pill::plain, palette::accent, 12.0f };
		Pill loadButton{ juce::String::fromUTF8("Load from file\xe2\x80\xa6"), Pill::filled, palette::accent, 12.0f };
		Pill resetButton{ juce::String::fromUTF8("Reset\xe2\x80\xa6"), Pill::plain, palette::accent, 12.0f };
		Pill confirmButton{ "Reset", Pill::tinted, palette::amber, 12.0f };
		Pill cancelButton{ "Cancel", Pill::plain, palette::accent, 12.0f };
		std::unique_ptr<juce::FileChooser> chooser;
		bool confirming = false;
		int buttonsY = 0;
		int confirmY = 0;

	private:
		void relayout();
	};

	// Loads a state file into the shell: the error text, empty on success.
	// Free of the popover so that the machine work finishes without it.
	juce::String loadStateFile(OrvikProcessor& processor, const juce::File& file);

	// The State pill's action.
	void openStatePopover(OrvikEditor::Bar& bar, juce::Component& anchor);
}
