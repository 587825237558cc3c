#pragma once
// The ROM prompt: the overlay the shell editor lays over a running machine
// that was built without some of its optional ROMs, until the user answers
// it once per machine. The body lists the missing files with their sizes and
// digests, says where the shell looked, and offers two choices: locate the
// ROM now (a file, a zip holding it, or a folder, checked where it is with
// the ROM scan's rules and copied into the ROM folder), or go on without it.
//
// The overlay frame (dim the whole editor, fit one body scaled down, never
// up, with 16 pixels to each edge, centred) is shared with the what's-new
// notice through fitOverlayBody and paintOverlay.
//
// Message thread. The editor owns the overlay; the overlay owns its body;
// the body owns its last file dialog, whose result is dropped once the body
// is gone.

#include "shell/MachineInfo.h"
#include "shell/OrvikProcessor.h"
#include "shell/editor/Look.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace orvik
{
	// The ROMs' names joined with ", ".
	juce::String joinRomNames(const std::vector<RomInfo>& roms);

	// The overlay frame: fills the overlay with the dimming colour.
	void paintOverlay(juce::Graphics& g);
	// Scales and centres `body` inside `overlay` by a transform. A body (or
	// an overlay) too small to give a positive scale is hidden: a negative
	// scale would draw it mirrored.
	void fitOverlayBody(juce::Component& overlay, juce::Component& body);

	class RomPromptBody : public juce::Component
	{
	public:
		RomPromptBody(OrvikProcessor& p, std::function<void(const juce::String&)> status, std::function<void()> onDone);
		~RomPromptBody() override;

		void mouseMove(const juce::MouseEvent& e) override;
		void mouseExit(const juce::MouseEvent& e) override;
		void mouseUp(const juce::MouseEvent& e) override;
		void paint(juce::Graphics& g) override;
		void resized() override;

		int render(juce::Graphics* g);
		void setNote(const juce::String& text);
		void answer();

		// Opens the file-or-folder dialog.
		void locate();
		// What the dialog's result does (also the seam the tests use).
		void chosen(const juce::File& item);
		bool holdsMissingRom(const juce::File& folder) const;
		bool reload(const juce::String& message);

		// "Use " + this is the second choice.
		juce::String mode() const;
		// The second card's checklist: ticked items, then open ones.
		std::vector<std::pair<juce::String, bool>> checklist() const;

		OrvikProcessor& processor;
		const MachineInfo* machine = nullptr;
		std::vector<RomInfo> missing;
		std::function<void(const juce::String&)> onStatus;
		std::function<void()> onContinue;
		juce::File romFolder;
		bool artworkMissing = false;
		juce::Rectangle<float> locateCard;
		juce::Rectangle<float> useCard;
		int hover = 0;
		juce::String note;
		Pill locateButton;
		Pill useButton;
		juce::Rectangle<int> locateButtonBounds;
		juce::Rectangle<int> useButtonBounds;
		std::unique_ptr<juce::FileChooser> chooser;

	private:
		void relayout();
		void setHover(int state);
		float listItem(juce::Graphics* g, float y, const juce::String& text, bool ticked);
	};

	class RomPrompt : public juce::Component
	{
	public:
		RomPrompt(OrvikProcessor& p, std::function<void(const juce::String&)> status, std::function<void()> onDone);
		~RomPrompt() override;

		void paint(juce::Graphics& g) override;
		void resized() override;

		RomPromptBody body;
	};
}
