#pragma once
// The ROMs popover, opened from the Bar's ROMs pill in a height-capped
// scrolling call-out: whether the running machine runs in full, its ROM
// folder, each ROM with where it was found (or its size and digests), and
// each artwork place with the file that fills it and what fills it now. Its
// pills show the ROM folder, choose another one, read everything again, and
// show the artwork folder. Folders go to the desktop through the launcher.
// Message thread; owned by its Scroller, which its call-out box owns.

#include "shell/MachineInfo.h"
#include "shell/OrvikProcessor.h"
#include "shell/editor/Look.h"
#include "shell/editor/OrvikEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace orvik
{
	class RomsPopover : public juce::Component
	{
	public:
		struct Row
		{
			juce::String title;
			juce::String detail;
			juce::String finding;
			juce::Colour colour;
		};

		RomsPopover(OrvikProcessor& p, std::function<void(const juce::String&)> status);
		~RomsPopover() override;

		void refresh();
		int render(juce::Graphics* g);
		void reload();
		void chooseFolder();
		// What the folder dialog does with its result.
		void folderChosen(const juce::File& folder);
		void showFolder();
		void showArtworkFolder();

		void paint(juce::Graphics& g) override;
		void resized() override;

		// The scroller's cap in a top-level component `topHeight` high above a
		// Bar `barHeight` high.
		static int maxHeightFor(int topHeight, int barHeight);

		OrvikProcessor& processor;
		const MachineInfo* machine = nullptr;
		std::function<void(const juce::String&)> onStatus;
		std::shared_ptr<OrvikLook> look;
		std::vector<Row> romRows;
		std::vector<Row> artworkRows;
		bool romMissing = false;
		Pill showButton{ "Show", Pill::plain, juce::Colour(0xff7aa2f7), 12.0f };
		Pill changeButton{ juce::String::fromUTF8("Change\xe2\x80\xa6"), Pill::plain, juce::Colour(0xff7aa2f7), 12.0f };
		Pill rescanButton{ "Rescan", Pill::filled, juce::Colour(0xff7aa2f7), 12.0f };
		Pill showArtworkButton{ "Show its folder", Pill::plain, juce::Colour(0xff7aa2f7), 12.0f };
		int folderHeaderY = 0;
		int artworkHeaderY = 0;
		juce::String status;
		bool statusIsError = false;
		std::unique_ptr<juce::FileChooser> chooser;
	};

	// The ROMs pill's action: the popover in a Scroller in a call-out.
	void openRomsPopover(OrvikEditor::Bar& bar, juce::Component& anchor);
}
