#pragma once
// The what's-new notice: an overlay over the whole shell editor that names a
// newer release, its changes since the running version and three choices
// (open its page, remind later, skip the version). The editor builds it in
// showWhatsNew; it shares the ROM prompt's overlay frame. Closing only posts
// the editor's removal of the overlay: the close runs inside the overlay's
// own handlers. Message thread.

#include "shell/editor/Look.h"
#include "shell/updates/Release.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace orvik
{
	class WhatsNewBody : public juce::Component
	{
	public:
		WhatsNewBody(updates::Release r, std::function<void()> close);

		int render(juce::Graphics* g);
		void paint(juce::Graphics& g) override;
		void resized() override;

		updates::Release release;
		std::function<void()> onClose;
		Pill downloadButton{ "Download", Pill::filled, palette::accent, 12.0f };
		Pill remindButton{ "Remind me later", Pill::plain, palette::accent, 12.0f };
		Pill skipButton{ "Skip this version", Pill::plain, palette::accent, 12.0f };
		int buttonsY = 0;
	};

	class WhatsNew : public juce::Component
	{
	public:
		WhatsNew(updates::Release r, std::function<void()> close);

		void mouseDown(const juce::MouseEvent& e) override;
		bool keyPressed(const juce::KeyPress& key) override;
		void visibilityChanged() override;
		void parentHierarchyChanged() override;
		void paint(juce::Graphics& g) override;
		void resized() override;

		WhatsNewBody body;
		std::function<void()> onClose;

	private:
		void grabFocusWhenShowing();
	};
}
