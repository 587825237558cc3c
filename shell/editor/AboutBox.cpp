/*
 * Builds the About box and opens it in a call-out. The constructor does the work once: it composes
 * the text, wires each link that has a target to a launcher call, measures the text and sets the
 * size, which in turn lays out the children through resized(). paint() wraps the stored text again
 * at the width it was measured for. The check box reads and writes the "updateCheck" setting that
 * the Bar consults before its daily check.
 */
#include "shell/editor/AboutBox.h"

#include "shell/Settings.h"
#include "shell/editor/Launcher.h"
#include "shell/editor/Paragraph.h"
#include "shell/updates/Release.h"

#ifndef PELAGO_SITE_URL
#define PELAGO_SITE_URL ""
#endif
#ifndef PELAGO_FORUM_URL
#define PELAGO_FORUM_URL ""
#endif
#ifndef PELAGO_SOURCE_URL
#define PELAGO_SOURCE_URL ""
#endif

namespace orvik
{
	namespace site
	{
		juce::String root() { return PELAGO_SITE_URL; }
		juce::String forum() { return PELAGO_FORUM_URL; }
		juce::String source() { return PELAGO_SOURCE_URL; }
	}

	void openAboutBox(OrvikEditor::Bar& bar, juce::Component& anchor)
	{
		juce::StringArray notes;
		for (const auto& note : { bar.processor.missingText, bar.processor.artworkStatus })
			if (note.isNotEmpty())
				notes.add(note);
		// The box takes the machine's info by reference, so without a machine nothing opens.
		if (bar.info == nullptr)
			return;
		showCallout(bar, std::make_unique<AboutBox>(*bar.info, notes.joinIntoString("\n\n")), anchor);
	}

	Check::Check(const juce::String& label) : juce::Button(label)
	{
		// JUCE flips the state before it calls onClick, so a handler that reads getToggleState()
		// gets the new value.
		setClickingTogglesState(true);
		setMouseCursor(juce::MouseCursor::PointingHandCursor);
	}

	void Check::paintButton(juce::Graphics& g, bool highlighted, bool)
	{
		const float w = static_cast<float>(getWidth());
		const float h = static_cast<float>(getHeight());
		// The 16-pixel box is centred in a square at the left end. At 380 by 26, m is 26, the box
		// sits at (5, 5) and the label starts at x 30.
		const float m = std::min(w, h);
		const float x0 = (m - 16.0f) / 2.0f;
		const float y0 = (h - 16.0f) / 2.0f;
		const bool on = getToggleState();
		g.setColour(on ? palette::accent : highlighted ? palette::raised.brighter(0.12f) : palette::raised);
		g.fillRoundedRectangle(x0, y0, 16.0f, 16.0f, 4.0f);
		if (on)
		{
			juce::Path tick;
			tick.startNewSubPath(x0 + 4.0f, y0 + 8.0f);
			tick.lineTo(x0 + 7.0f, y0 + 11.5f);
			tick.lineTo(x0 + 12.0f, y0 + 4.5f);
			g.setColour(palette::onAccent);
			g.strokePath(tick, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
		}
		g.setColour(palette::textDim);
		g.setFont(uiFont(12.5f));
		g.drawText(getButtonText(), juce::Rectangle<float>(h + 4.0f, 0.0f, std::max(w - h - 4.0f, 0.0f), h), juce::Justification::centredLeft, true);
	}

	AboutBox::AboutBox(const MachineInfo& info, const juce::String& notes) : look(sharedLook())
	{
		setComponentID("aboutBox");
		setLookAndFeel(look.get());
		folder = romFolder(info);

		text = juce::String(updates::productId) + " " + updates::runningVersion + " beta" + "\n" + info.name + " emulation (" + info.description
			+ ")\n\n\n" + "ROM folder: " + displayPath(folder) + "\n\n" + (notes.isNotEmpty() ? notes + "\n\n" : juce::String()) + trademarkNotice;

		const juce::String root = site::root();
		struct Entry
		{
			juce::HyperlinkButton* link;
			juce::String label;
			juce::String address;
			bool shown;
		};
		const Entry entries[] = {
			{ &showFolderLink, "Show ROM folder", {}, true },
			{ &guideLink, "User guide", root + "/" + updates::productId + "/guide", root.isNotEmpty() },
			{ &siteLink, root.fromFirstOccurrenceOf("://", false, false), root, root.isNotEmpty() },
			{ &supportLink, "Help and support", root + "/support", root.isNotEmpty() },
			{ &forumLink, "Forum", site::forum(), site::forum().isNotEmpty() },
			{ &licencesLink, "Credits and licences", root + "/licences", root.isNotEmpty() },
			{ &sourceLink, "Source code", site::source(), site::source().isNotEmpty() },
		};
		for (const auto& e : entries)
		{
			e.link->setButtonText(e.label);
			e.link->setFont(uiFont(13.0f), false, juce::Justification::centredLeft);
			e.link->setColour(juce::HyperlinkButton::textColourId, palette::accent);
			if (!e.shown)
				continue;
			// No URL is given to the button: JUCE would hand it to a shell.
			const juce::String address = e.address;
			if (e.link == &showFolderLink)
			{
				const juce::File shown = folder;
				e.link->onClick = [shown] {
					// The default folder is created on demand; any other folder that does not
					// exist leaves the click without effect.
					if (shown == defaultRomFolder())
						shown.createDirectory();
					if (shown.isDirectory())
						openFolder(shown);
				};
			}
			else
				e.link->onClick = [address] { openPage(address); };
			// Both lists grow together, so an index into one fits the other.
			links.add(e.link);
			addresses.add(address);
			addAndMakeVisible(*e.link);
		}

		// An absent setting counts as on, the same default that Bar::startDailyCheck uses.
		check.setToggleState(openSettings()->getBoolValue("updateCheck", true), juce::dontSendNotification);
		check.onClick = [this] {
			const bool on = check.getToggleState();
			changeSettings([on](juce::PropertiesFile& s) { s.setValue("updateCheck", on); });
		};
		addAndMakeVisible(check);

		// 380 is the final width of 408 less a margin of 14 on each side, so paint() breaks the
		// lines as measured here.
		textHeight = static_cast<int>(std::ceil(layoutParagraph(text, uiFont(13.0f), palette::text, 380.0f).getHeight())) + 12;
		// 62 covers the margins of 14 above and below, the gap of 6, the check box of 26 and 2
		// spare pixels. setSize() runs resized(), so textHeight and links must be complete by now.
		setSize(408, textHeight + 22 * links.size() + 62);
	}

	AboutBox::~AboutBox()
	{
		// The component must let go of the look before the shared pointer does, as the last holder
		// destroys it.
		setLookAndFeel(nullptr);
	}

	void AboutBox::paint(juce::Graphics& g)
	{
		const float w = static_cast<float>(std::max(getWidth() - 28, 0));
		const juce::TextLayout layout = layoutParagraph(text, uiFont(13.0f), palette::text, w);
		layout.draw(g, juce::Rectangle<float>(14.0f, 14.0f, w, std::max(layout.getHeight(), 0.0f)));
	}

	void AboutBox::resized()
	{
		const int H = std::max(getHeight() - 28, 0);
		const int b = std::min(textHeight, H);
		int y = 14 + b;
		int d = H - b;
		for (auto* link : links)
		{
			// d is the height still free: in a box that is too short the lower rows shrink, down
			// to 0, and stay inside the margin.
			const int h = std::min(d, 22);
			link->setBounds(10, y, 244, h);
			y += h;
			d -= h;
		}
		const int gap = std::min(d, 6);
		check.setBounds(14, y + gap, std::max(getWidth() - 28, 0), std::min(d - gap, 26));
	}
}
