/*
 * Runs the editor's bar: it paints the product, machine title and a notice, places the pills and
 * opens their call-outs. resized() hands out the width from the right, pill by pill, and leaves
 * the limit for the painted text in pillsLeft. The constructor also subscribes to the shared
 * update checker and starts its thread when a check is due. The checker's change message then
 * comes back through changeListenerCallback(), which refreshes the update pill and may call
 * onUpdate.
 */
#include "shell/editor/OrvikEditor.h"

#include "shell/Settings.h"
#include "shell/editor/AboutBox.h"
#include "shell/editor/RomsPopover.h"
#include "shell/editor/StatePopover.h"
#include "shell/updates/Site.h"

#include <limits>

namespace orvik
{
	namespace
	{
		constexpr std::int64_t dayMs = 86'400'000;

		// The leading decimal digits (after an optional minus sign) as a
		// 64-bit number that stops at the limits; anything else gives 0.
		std::int64_t leadingInteger(const juce::String& text)
		{
			auto p = text.getCharPointer();
			const bool negative = *p == '-';
			if (negative)
				++p;
			std::int64_t value = 0;
			constexpr auto top = std::numeric_limits<std::int64_t>::max();
			for (; *p >= '0' && *p <= '9'; ++p)
			{
				const int digit = static_cast<int>(*p - '0');
				// Tests before multiplying, so value never overflows. With 922337203685477580 so
				// far, a 7 still fits and gives the maximum, while an 8 makes the right side one
				// smaller and returns the limit.
				if (value > (top - digit) / 10)
					return negative ? std::numeric_limits<std::int64_t>::min() : top;
				value = value * 10 + digit;
			}
			return negative ? -value : value;
		}

		int ceilWidth(const juce::Font& font, const juce::String& text)
		{
			return static_cast<int>(std::ceil(font.getStringWidthFloat(text)));
		}
	}

	// Bars that are open together share one checker and so one thread. The static pointer is weak,
	// so the checker goes with its last holder; the lock keeps two callers from each making one.
	std::shared_ptr<updates::Checker> sharedChecker()
	{
		static juce::SpinLock lock;
		static std::weak_ptr<updates::Checker> current;
		const juce::SpinLock::ScopedLockType hold(lock);
		if (auto live = current.lock())
			return live;
		auto made = std::make_shared<updates::Checker>();
		current = made;
		return made;
	}

	bool OrvikEditor::Bar::checkDue(std::int64_t now, std::int64_t last)
	{
		// A stored time after now (the clock went back) makes it due at once.
		if (now < last)
			return true;
		// now - last without overflow: both signs are possible.
		const auto gap = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last);
		// Unsigned subtraction wraps, and as now is not below last the result is the true
		// distance. A gap of 86,400,000 ms is due, one of 86,399,999 is not. A time never stored
		// reads as 0 and is thus long past.
		return gap >= static_cast<std::uint64_t>(dayMs);
	}

	OrvikEditor::Bar::Bar(OrvikProcessor& p, const juce::String& statusText, int statusMs,
		std::function<void(const juce::String&)> statusCallback, std::function<void()> updateCallback)
		: processor(p), info(p.machineInfo), missing(p.missingRoms), status(statusText), onStatus(std::move(statusCallback)),
		  onUpdate(std::move(updateCallback))
	{
		setComponentID("bar");
		aboutButton.setComponentID("about");
		stateButton.setComponentID("state");
		romsButton.setComponentID("roms");
		updateButton.setComponentID("update");

		look = sharedLook();
		checker = sharedChecker();

		addAndMakeVisible(aboutButton);
		addAndMakeVisible(stateButton);
		addChildComponent(romsButton);
		// The pill has a use when the machine lists ROMs or names an artwork file; otherwise it
		// stays hidden and placePill() gives it no room.
		romsButton.setVisible(info != nullptr && (!info->roms.empty() || info->artwork.file.isNotEmpty()));
		if (!missing.empty())
		{
			romsButton.setButtonText("Add " + missing.front().label + juce::String::fromUTF8("\xe2\x80\xa6"));
			romsButton.style = Pill::tinted;
			romsButton.colour = palette::amber;
		}

		aboutButton.onClick = [this] { openAboutBox(*this, aboutButton); };
		stateButton.onClick = [this] { openStatePopover(*this, stateButton); };
		romsButton.onClick = [this] { openRomsPopover(*this, romsButton); };
		updateButton.onClick = [this] {
			if (onUpdate)
				onUpdate();
		};
		addChildComponent(updateButton);

		refreshUpdatePill();
		// Subscribed before the thread can start, so that a quick result still reaches this bar.
		checker->addChangeListener(this);
		startDailyCheck();

		if (status.isNotEmpty())
			startTimer(std::max(statusMs, 1));
	}

	OrvikEditor::Bar::~Bar()
	{
		// Another bar can keep the checker alive after this one, and the broadcaster holds a plain
		// pointer to its listener.
		checker->removeChangeListener(this);
		stopTimer();
	}

	void OrvikEditor::Bar::startDailyCheck()
	{
		// A build without an update host never checks and stores nothing.
		if (updates::webHost().isEmpty())
			return;
		// A running thread means that another bar has already started the check.
		if (!openSettings()->getBoolValue("updateCheck", true) || checker->isThreadRunning())
			return;

		const std::int64_t now = updates::nowMillis();
		bool due = false;
		// Reading and replacing the time in one call keeps the decision and the write together.
		// due is used right after, so changeSettings() must have run the function when it returns.
		// The time is stored before the thread starts, so a bar opened a moment later finds
		// nothing due.
		changeSettings([&](juce::PropertiesFile& settings) {
			due = checkDue(now, leadingInteger(settings.getValue("updateCheckedAt")));
			if (due)
				settings.setValue("updateCheckedAt", juce::String(static_cast<juce::int64>(now)));
		});
		if (due)
			checker->startThread();
	}

	void OrvikEditor::Bar::refreshUpdatePill()
	{
		release = updates::latestRelease();
		const juce::String text = juce::String(updates::productId) + " " + release.version + " is out";
		if (text != updateButton.getButtonText())
		{
			updateButton.setButtonText(text);
			updateButton.repaint();
		}
		updateButton.setVisible(release.version.isNotEmpty());
		// The bar's own size has not changed, so JUCE would not call this by itself; a pill that
		// appears or changes its width moves the others and pillsLeft, on which paint() depends.
		resized();
		repaint();
	}

	void OrvikEditor::Bar::changeListenerCallback(juce::ChangeBroadcaster*)
	{
		refreshUpdatePill();
		// refreshUpdatePill() has just renewed release, so the question is asked about the newest
		// one.
		if (updates::shouldPopUp(release) && onUpdate)
			onUpdate();
	}

	void OrvikEditor::Bar::timerCallback()
	{
		// The timer serves once: with status cleared, paint() gives the space back to the notice
		// about missing ROMs.
		stopTimer();
		status = {};
		repaint();
	}

	// Cuts the pill's width and a gap of 8 off the right end of area. With x 6, width 300 and a
	// pill of 80, the pill lands at x 226 and area keeps a width of 212. When just 50 are left,
	// the pill keeps its 80 and is centred over those 50, 15 over on each side.
	void OrvikEditor::Bar::placePill(juce::Rectangle<int>& area, Pill& pill)
	{
		if (!pill.isVisible())
			return;
		const int w = pill.naturalWidth();
		const int take = std::min(area.getWidth(), w);
		area.setWidth(area.getWidth() - take);
		pill.setBounds(area.getX() + area.getWidth() + (take - w) / 2, area.getY() + (area.getHeight() - 24) / 2, w, 24);
		area.setWidth(area.getWidth() - std::min(area.getWidth(), 8));
	}

	void OrvikEditor::Bar::resized()
	{
		juce::Rectangle<int> area(6, 0, std::max(getWidth() - 12, 0), std::max(getHeight(), 0));
		// The first pill placed is the rightmost, and the later ones are the first to run short of
		// room.
		placePill(area, aboutButton);
		placePill(area, stateButton);
		placePill(area, romsButton);
		placePill(area, updateButton);
		pillsLeft = area.getX() + area.getWidth();
	}

	void OrvikEditor::Bar::paint(juce::Graphics& g)
	{
		const int W = getWidth();
		const int H = getHeight();
		const int Hc = std::max(H, 0);
		const int P = pillsLeft;

		g.fillAll(palette::panel);
		g.setColour(palette::border);
		g.fillRect(0, H - std::min(H, 1), W, std::min(H, 1));

		// Leaves 12 pixels on each side of the text: with P at 500, x0 is 12 and avail 476. Below
		// 24 the start moves left and avail stays at 0, not negative.
		const int x0 = std::min(P, 24) - 12;
		int avail = std::max(P, 24) - 24;

		const juce::String product(updates::productId);
		const juce::Font productFont = uiFont(13.0f, true);
		const int lead = ceilWidth(productFont, product) + 8;

		const juce::String badge = juce::String("beta").toUpperCase();
		const juce::Font badgeFont = uiFont(10.0f, true).withExtraKerningFactor(0.08f);
		const int bt = ceilWidth(badgeFont, badge);
		const int bw = bt + 14;
		// The badge's width of bt + 14 plus a gap of 12 before the title.
		const int badgeBlock = badge.isEmpty() ? 4 : bt + 26;

		const juce::String name = info != nullptr ? info->name : juce::String();
		const juce::Font titleFont = uiFont(13.0f);
		juce::String title = name + " emulation";
		int block = badgeBlock + lead;
		// Room is saved in steps: first the word "emulation" goes, then product and badge, then
		// the font shrinks. With avail 300, block 120 and a title of 180, 314 is too wide; a bare
		// name of 90 needs 224, so product and badge stay.
		if (block + ceilWidth(titleFont, title) + 14 > avail)
			title = name;
		const int titleWidth = ceilWidth(titleFont, title);

		int x = x0;
		juce::Font drawFont = titleFont;
		int drawnWidth = titleWidth;
		if (block + 14 + titleWidth > avail)
		{
			if (titleWidth + 14 > avail)
			{
				drawFont = uiFont(11.0f);
				drawnWidth = ceilWidth(drawFont, title);
			}
		}
		else
		{
			block = std::min(block, avail);
			g.setColour(palette::accentLight);
			g.setFont(productFont);
			g.drawText(product, juce::Rectangle<int>(x0, 0, std::min(lead, block), Hc), juce::Justification::centredLeft, false);
			if (badge.isNotEmpty())
			{
				const int bx = x0 + std::min(lead, block);
				const int by = Hc / 2 - 9;
				// The cast selects the 8-bit overload of withAlpha(), as a plain int would be
				// ambiguous with the float one. 0x1f is about 12 % opacity.
				g.setColour(palette::accent.withAlpha(static_cast<juce::uint8>(0x1f)));
				g.fillRoundedRectangle(juce::Rectangle<float>(static_cast<float>(bx), static_cast<float>(by), static_cast<float>(bw), 18.0f), 9.0f);
				g.setColour(palette::accent.withAlpha(static_cast<juce::uint8>(0x99)));
				// A stroke is centred on its path, so half a pixel inwards makes the 1-pixel line
				// end flush with the fill.
				g.drawRoundedRectangle(juce::Rectangle<float>(static_cast<float>(bx) + 0.5f, static_cast<float>(by) + 0.5f,
										   static_cast<float>(std::max(bw - 1, 0)), 17.0f),
					9.0f, 1.0f);
				g.setColour(palette::accent);
				g.setFont(badgeFont);
				g.drawText(badge, juce::Rectangle<int>(bx, by, bw, 18), juce::Justification::centred, false);
			}
			x = x0 + block;
			avail -= block;
		}

		const int tw = std::min(drawnWidth + 14, avail);
		g.setColour(palette::text);
		g.setFont(drawFont);
		g.drawText(title, juce::Rectangle<int>(x, 0, std::max(tw, 0), Hc), juce::Justification::centredLeft, true);
		x += tw;
		avail -= tw;

		// While it lasts, the status message replaces the notice about missing ROMs, as both use
		// the space after the title.
		if (status.isNotEmpty())
		{
			g.setColour(palette::green);
			g.setFont(uiFont(12.0f));
			g.drawText(juce::String::fromUTF8("\xe2\x9c\x93 ") + status, juce::Rectangle<int>(x, 0, std::max(avail, 0), Hc),
				juce::Justification::centredLeft, true);
			return;
		}
		if (missing.empty())
			return;

		const RomInfo& r = missing.front();
		const juce::String chip = (r.mode.isNotEmpty() ? r.mode : "Without " + r.name).toUpperCase();
		const juce::Font chipFont = uiFont(11.0f, true).withExtraKerningFactor(0.08f);
		const int cw = ceilWidth(chipFont, chip) + 18;
		const int y = Hc / 2 - 11;
		g.setColour(palette::amber.withAlpha(static_cast<juce::uint8>(0x1f)));
		g.fillRoundedRectangle(juce::Rectangle<float>(static_cast<float>(x), static_cast<float>(y), static_cast<float>(cw), 22.0f), 11.0f);
		g.setColour(palette::amber.withAlpha(static_cast<juce::uint8>(0x99)));
		g.drawRoundedRectangle(juce::Rectangle<float>(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f,
								   static_cast<float>(std::max(cw - 1, 0)), 21.0f),
			11.0f, 1.0f);
		g.setColour(palette::amber);
		g.setFont(chipFont);
		g.drawText(chip, juce::Rectangle<int>(x, y, cw, 22), juce::Justification::centred, false);

		// Capped at avail, so the explanation gets a width of 0 when the chip has used up the
		// room.
		const int step = std::min(avail, cw + 12);
		g.setColour(palette::textFaint);
		g.setFont(uiFont(12.0f));
		g.drawText("Without its " + r.label + ": " + r.without, juce::Rectangle<int>(x + step, 0, std::max(avail - step, 0), Hc),
			juce::Justification::centredLeft, true);
	}
}
