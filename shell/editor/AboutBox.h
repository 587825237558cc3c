#pragma once
// The About box, opened from the Bar's About pill in a call-out: the product
// and version, the running machine, its ROM folder, the shell's notes on
// missing optional ROMs and on artwork, the trademark notice, the project's
// links and the switch for the daily update check.
//
// The project's addresses (site root, forum, source page) are build-time
// constants, empty unless the build names them; a link without an address is
// not shown. Every page and folder goes to the desktop through the launcher.
// Message thread; owned by its call-out box.

#include "shell/MachineInfo.h"
#include "shell/editor/Look.h"
#include "shell/editor/OrvikEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace orvik
{
	namespace site
	{
		// https addresses, or empty.
		juce::String root();
		juce::String forum();
		juce::String source();
	}

	// The check box of the update setting.
	class Check : public juce::Button
	{
	public:
		explicit Check(const juce::String& text);
		void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
	};

	class AboutBox : public juce::Component
	{
	public:
		AboutBox(const MachineInfo& info, const juce::String& notes);
		~AboutBox() override;

		void paint(juce::Graphics& g) override;
		void resized() override;

		std::shared_ptr<OrvikLook> look;
		juce::String text;
		juce::HyperlinkButton showFolderLink, guideLink, siteLink, supportLink, forumLink, licencesLink, sourceLink;
		// The shown links in display order, and the address each opens
		// (empty for "Show ROM folder").
		juce::Array<juce::HyperlinkButton*> links;
		juce::StringArray addresses;
		Check check{ "Check for updates once a day" };
		int textHeight = 0;
		juce::File folder;
	};

	// The About pill's action: the notes gathered from the shell, the box
	// in a call-out.
	void openAboutBox(OrvikEditor::Bar& bar, juce::Component& anchor);
}
