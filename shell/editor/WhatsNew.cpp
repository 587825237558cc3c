/*
 * Announces a new release over the dimmed editor and offers to download it, be reminded later or
 * skip it. WhatsNew is the overlay: it dims, fits the body and closes on Escape or a press outside
 * it, while WhatsNewBody holds the text and buttons. The body's render() must run before its
 * resized(), since it measures the height and stores the row the buttons go on. Every way out ends
 * in the onClose callback.
 */
#include "shell/editor/WhatsNew.h"

#include "shell/Settings.h"
#include "shell/editor/Launcher.h"
#include "shell/editor/Paragraph.h"
#include "shell/editor/RomPrompt.h"

namespace orvik
{
	WhatsNewBody::WhatsNewBody(updates::Release r, std::function<void()> close) : release(std::move(r)), onClose(std::move(close))
	{
		setComponentID("whatsNewBody");
		downloadButton.onClick = [this] {
			// The page goes to the desktop as one argument, never through a shell.
			openPage(release.url);
			if (onClose)
				onClose();
		};
		remindButton.onClick = [this] {
			if (onClose)
				onClose();
		};
		skipButton.onClick = [this] {
			const juce::String version = release.version;
			changeSettings([&](juce::PropertiesFile& s) { s.setValue(updates::updateSkippedKey, version); });
			if (onClose)
				onClose();
		};
		addAndMakeVisible(downloadButton);
		addAndMakeVisible(remindButton);
		addAndMakeVisible(skipButton);
	}

	// Returns the height for the fixed 600 pixel width. With a null `g` it only measures, so it
	// can run before the body has a size; getWidth() and getHeight() matter only for the frame
	// that is drawn.
	int WhatsNewBody::render(juce::Graphics* g)
	{
		const float width = static_cast<float>(getWidth());
		const float height = static_cast<float>(getHeight());
		if (g != nullptr)
		{
			g->setColour(palette::panel);
			g->fillRoundedRectangle(0.0f, 0.0f, width, height, 10.0f);
			g->setColour(palette::border);
			g->drawRoundedRectangle(0.5f, 0.5f, std::max(width - 1.0f, 0.0f), std::max(height - 1.0f, 0.0f), 10.0f, 1.0f);
		}
		const float headH = paragraph(g, juce::String(updates::productId) + " " + release.version + " is out", uiFont(16.0f, true), palette::text, 560.0f,
			20.0f, 20.0f);
		const float haveY = 20.0f + headH + 6.0f;
		const float haveH = paragraph(g, "You have " + juce::String(updates::runningVersion) + ".", uiFont(13.0f), palette::textDim, 560.0f, 20.0f, haveY);
		float D = haveY + haveH + 16.0f;

		// At most five versions are listed: with seven, five appear followed by the line about
		// earlier ones; with exactly five that line is left out.
		const size_t shown = std::min<size_t>(release.changes.size(), 5);
		const bool more = release.changes.size() > 5;
		const juce::String earlier = "Earlier versions are on its page.";
		float L = 0.0f;
		if (shown > 0)
		{
			// The panel has to be filled before its text is drawn, so its height L is added up
			// first. The 24 is 12 of padding above and below. The widths, gaps and fonts here must
			// match the drawing loop below, or the text won't fit the panel.
			L = 24.0f;
			for (size_t i = 0; i < shown; ++i)
			{
				L += (i == 0 ? 0.0f : 12.0f) + paragraph(nullptr, release.changes[i].version, uiFont(13.0f, true), {}, 532.0f, 0, 0) + 4.0f;
				for (const auto& n : release.changes[i].notes)
					L += paragraph(nullptr, n, uiFont(13.0f), {}, 514.0f, 0, 0) + 4.0f;
			}
			if (more)
				L += paragraph(nullptr, earlier, uiFont(12.0f), {}, 532.0f, 0, 0) + 12.0f;
			if (g != nullptr)
			{
				g->setColour(palette::raised);
				g->fillRoundedRectangle(20.0f, D, 560.0f, L, 8.0f);
				float y = D + 12.0f;
				for (size_t i = 0; i < shown; ++i)
				{
					if (i != 0)
						y += 12.0f;
					y += paragraph(g, release.changes[i].version, uiFont(13.0f, true), palette::text, 532.0f, 34.0f, y) + 4.0f;
					for (const auto& n : release.changes[i].notes)
					{
						// Colour and font are set again for each bullet, as drawing the paragraph
						// before it may have changed them. The note starts at 52, 18 to the right
						// of the bullet, so its width is 532 - 18 = 514.
						g->setColour(palette::accent);
						g->setFont(uiFont(13.0f));
						g->drawText(juce::String::fromUTF8("\xc2\xb7"), juce::Rectangle<float>(34.0f, y, 18.0f, 18.0f), juce::Justification::centredLeft,
							false);
						y += paragraph(g, n, uiFont(13.0f), palette::textDim, 514.0f, 52.0f, y) + 4.0f;
					}
				}
				if (more)
					paragraph(g, earlier, uiFont(12.0f), palette::textFaint, 532.0f, 34.0f, y + 12.0f);
			}
		}
		else
		{
			L = paragraph(g, "What's new is on its page.", uiFont(13.0f), palette::textDim, 560.0f, 20.0f, D);
		}
		D += L + 16.0f;
		// resized() reads this, and the text below starts at D + 44: 32 for the buttons and 12 of
		// space.
		buttonsY = static_cast<int>(D);
		const float footH = paragraph(g, "Remind me later shows this again in a week. The bar keeps the update until you have it.", uiFont(12.0f),
			palette::textFaint, 560.0f, 20.0f, D + 44.0f);
		return static_cast<int>(std::ceil(D + 44.0f + footH + 20.0f));
	}

	void WhatsNewBody::paint(juce::Graphics& g)
	{
		render(&g);
	}

	void WhatsNewBody::resized()
	{
		// Download ends at 580, the right margin, and gets 8 pixels more than its natural width.
		// Skip starts at 20 and Remind follows it after a gap. A natural width of 152 puts
		// Download at x = 420 and leaves 400 for the other two, which shrink to fit.
		const int w = std::min(downloadButton.naturalWidth(), 552);
		downloadButton.setBounds(572 - w, buttonsY, w + 8, 32);
		int r = 552 - w;
		const int s = std::min(skipButton.naturalWidth(), r);
		skipButton.setBounds(20, buttonsY, s, 32);
		r -= s;
		const int gap = std::min(r, 8);
		remindButton.setBounds(20 + s + gap, buttonsY, std::min(remindButton.naturalWidth(), r - gap), 32);
	}

	// Members are initialised in the order the class declares them, so the body has to come before
	// onClose there: it copies `close`, which is then moved from.
	WhatsNew::WhatsNew(updates::Release r, std::function<void()> close) : body(std::move(r), close), onClose(std::move(close))
	{
		setComponentID("whatsNew");
		setWantsKeyboardFocus(true);
		// The height is measured before the size is set, so buttonsY is already valid when
		// setSize() triggers the body's resized().
		body.setSize(600, body.render(nullptr));
	}

	void WhatsNew::mouseDown(const juce::MouseEvent& e)
	{
		// Presses on the body go to the body; this is the dimmed area.
		if (e.eventComponent == this && onClose)
			onClose();
	}

	bool WhatsNew::keyPressed(const juce::KeyPress& key)
	{
		const auto mods = key.getModifiers();
		// Only a plain Escape closes the notice. It counts as handled even without a callback;
		// other keys are passed on.
		if (key.getKeyCode() == juce::KeyPress::escapeKey && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown())
		{
			if (onClose)
				onClose();
			return true;
		}
		return false;
	}

	// A component can take the keyboard focus only once it's on screen. That can come about by
	// being made visible or by being added to a shown parent, so both callbacks below try.
	void WhatsNew::grabFocusWhenShowing()
	{
		if (isShowing())
			grabKeyboardFocus();
	}

	void WhatsNew::visibilityChanged() { grabFocusWhenShowing(); }
	void WhatsNew::parentHierarchyChanged() { grabFocusWhenShowing(); }
	void WhatsNew::paint(juce::Graphics& g) { paintOverlay(g); }
	void WhatsNew::resized() { fitOverlayBody(*this, body); }
}
