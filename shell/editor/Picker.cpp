/*
 * Lists the registry's machines with the state of their ROM and artwork files and lets the user
 * load one that is ready. The constructor takes one snapshot of the files into entries; filter()
 * picks the matching ones into visible, and select() turns a row into the highlight, the scroll
 * position and the Load button's text. The list reports clicks through callbacks and keeps no
 * selection logic of its own. Nothing is rescanned in place: a new folder or Rescan goes through
 * onRescan to the window, which builds a new picker. Both paint and resized work from layout(), so
 * drawn text and child components line up.
 */
#include "shell/editor/OrvikEditor.h"

#include "shell/ArtworkFiles.h"
#include "shell/Machines.h"
#include "shell/RomScan.h"
#include "shell/Settings.h"
#include "shell/editor/Launcher.h"

namespace orvik
{
	namespace
	{
		const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");
		// The separator brings its own spaces. It goes through fromUTF8 because a plain char
		// literal passed to juce::String is taken as ASCII.
		const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");

		// Rounded up, so a box of this width does not cut the last character by a fraction of a
		// pixel.
		int ceilWidth(const juce::Font& font, const juce::String& text)
		{
			return static_cast<int>(std::ceil(font.getStringWidthFloat(text)));
		}

		// Whole kilobytes, rounded down: 1023 gives "1023 bytes", 1536 gives "1 KB" and 524288
		// gives "512 KB".
		juce::String sizeText(int64_t bytes)
		{
			if (bytes < 1024)
				return juce::String(bytes) + " bytes";
			return juce::String(bytes / 1024) + " KB";
		}

		// The rectangle slicing of the layout: every take is clipped to what is left.
		juce::Rectangle<int> takeLeft(juce::Rectangle<int>& r, int amount)
		{
			// The slice is cut from r itself, so the order of calls decides who gets room first
			// when space runs short. A negative amount takes nothing.
			return r.removeFromLeft(std::max(0, std::min(amount, r.getWidth())));
		}
		juce::Rectangle<int> takeRight(juce::Rectangle<int>& r, int amount)
		{
			return r.removeFromRight(std::max(0, std::min(amount, r.getWidth())));
		}
		juce::Rectangle<int> takeTop(juce::Rectangle<int>& r, int amount)
		{
			return r.removeFromTop(std::max(0, std::min(amount, r.getHeight())));
		}
		juce::Rectangle<int> takeBottom(juce::Rectangle<int>& r, int amount)
		{
			return r.removeFromBottom(std::max(0, std::min(amount, r.getHeight())));
		}

		// The list's columns for a row width: name, year, status.
		struct Columns
		{
			juce::Rectangle<int> name, year, status;
		};
		// Cuts from the right, so a narrow row shortens the name before the year or status. A
		// 522-pixel row has its status at x 332 to 502, the year at 264 to 320 and the name at 20
		// to 252, with 12 pixels between them. The column heads use the same function and so stay
		// above their columns.
		Columns columnsFor(int width, int y, int height)
		{
			juce::Rectangle<int> inner(20, y, std::max(0, width - 40), height);
			Columns c;
			c.status = takeRight(inner, 170);
			takeRight(inner, 12);
			c.year = takeRight(inner, 56);
			takeRight(inner, 12);
			c.name = inner;
			return c;
		}

		void drawParagraph(juce::Graphics& g, const juce::TextLayout& layout, float x, float y)
		{
			layout.draw(g, juce::Rectangle<float>(x, y, layout.getWidth(), layout.getHeight()));
		}
	}

	bool PickerEntry::ready() const
	{
		// A machine with nothing missing passes as well, since none_of is true for an empty list.
		return std::none_of(missing.begin(), missing.end(), [](const RomInfo& r) { return !r.optional; });
	}

	// ---- the list ----------------------------------------------------------

	int MachineList::rowAt(int y) const
	{
		// Checked before dividing, because integer division rounds towards zero and y = -5 would
		// land in row 0. A y of 70 is row 2, or -1 when there are just two items.
		if (y < 0)
			return -1;
		const int row = y / rowHeight;
		return row < static_cast<int>(items.size()) ? row : -1;
	}

	void MachineList::paint(juce::Graphics& g)
	{
		const int width = getWidth();
		// filter() keeps the list one row high when nothing matches, which leaves room for this
		// line.
		if (items.empty())
		{
			g.setColour(palette::textFaint);
			g.setFont(uiFont(14.0f));
			g.drawText("No machine matches.", juce::Rectangle<int>(20, 0, std::max(0, width - 20), getHeight()),
				juce::Justification::centredLeft, false);
			return;
		}
		for (int r = 0; r < static_cast<int>(items.size()); ++r)
		{
			const int y = rowHeight * r;
			const PickerEntry& entry = *items[static_cast<size_t>(r)];
			if (r == selected || r == hover)
			{
				// Selection wins over hover when both fall on one row. The cast selects
				// withAlpha's 0 to 255 overload, not the float one that runs from 0 to 1; 0x0f is
				// about 6 per cent.
				g.setColour(r == selected ? palette::selection : palette::text.withAlpha(static_cast<juce::uint8>(0x0f)));
				g.fillRoundedRectangle(juce::Rectangle<float>(8.0f, static_cast<float>(y), static_cast<float>(width - 16), 32.0f), 6.0f);
			}
			const Columns c = columnsFor(width, y, rowHeight);
			const bool ready = entry.ready();

			g.setFont(uiFont(14.0f, r == selected));
			g.setColour(ready ? palette::text : palette::textDim);
			g.drawText(entry.machine->name, c.name, juce::Justification::centredLeft, true);

			g.setFont(uiFont(14.0f));
			g.setColour(ready ? palette::textDim : palette::textFaint);
			g.drawText(OrvikEditor::Picker::yearOf(entry.machine->description), c.year, juce::Justification::centredLeft, false);

			juce::String text;
			juce::Colour colour;
			// The order of the tests matters: in the second branch something is missing but the
			// machine is ready, so every missing ROM is optional and the first can stand for them.
			// Its mode text is shown if it has one, else "without" and its name.
			if (entry.missing.empty())
			{
				text = juce::String::fromUTF8("[\xe2\x9c\x93] ready");
				colour = palette::green;
			}
			else if (ready)
			{
				const RomInfo& first = entry.missing.front();
				text = "[~] " + (first.mode.isNotEmpty() ? first.mode : "without " + first.name);
				colour = palette::amber;
			}
			else
			{
				text = "[ ] needs ROM";
				colour = palette::textFaint;
			}
			g.setColour(colour);
			g.drawText(text, c.status, juce::Justification::centredLeft, true);
		}
	}

	void MachineList::mouseMove(const juce::MouseEvent& e)
	{
		// Moves within a row cost no repaint; below the last row the result is -1, which clears
		// the hover.
		const int row = rowAt(e.y);
		if (row != hover)
		{
			hover = row;
			repaint();
		}
	}

	void MachineList::mouseExit(const juce::MouseEvent&)
	{
		if (hover != -1)
		{
			hover = -1;
			repaint();
		}
	}

	void MachineList::mouseDown(const juce::MouseEvent& e)
	{
		// A click below the rows leaves the selection as it is.
		const int row = rowAt(e.y);
		if (row >= 0 && onSelect)
			onSelect(row);
	}

	// Passes no row: the mouseDown that comes first has already selected the one under the
	// pointer.
	void MachineList::mouseDoubleClick(const juce::MouseEvent& e)
	{
		if (rowAt(e.y) >= 0 && onOpen)
			onOpen();
	}

	bool SearchField::keyPressed(const juce::KeyPress& key)
	{
		// Only bare arrows move the list's selection. With Shift, Ctrl or Alt they go on to the
		// text editor, so selecting text by keyboard still works.
		const auto mods = key.getModifiers();
		const bool plain = !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown();
		if (plain && (key.isKeyCode(juce::KeyPress::upKey) || key.isKeyCode(juce::KeyPress::downKey)))
		{
			if (onMove)
				onMove(key.isKeyCode(juce::KeyPress::upKey) ? -1 : 1);
			// Counted as handled even without a callback, so the caret does not jump to the start
			// or end of the text.
			return true;
		}
		return juce::TextEditor::keyPressed(key);
	}

	// ---- the picker --------------------------------------------------------

	OrvikEditor::Picker::Picker(OrvikProcessor& p, std::function<void()> rescan) : processor(p), onRescan(std::move(rescan))
	{
		setComponentID("picker");
		// setLookAndFeel stores a bare pointer; the shared pointer held in the member keeps the
		// look alive until the destructor has unset it.
		look = sharedLook();
		setLookAndFeel(look.get());

		// Read once. After a change of folder, the picker that replaces this one shows the new
		// path.
		shownFolder = globalRomFolder(*openSettings()).getFullPathName();

		juce::String preselect;
		// A pending machine means a saved session could not be restored. The note says whether its
		// ROMs or the machine itself is lacking, and its id becomes the preferred row.
		if (processor.pendingMachine.isNotEmpty())
		{
			preselect = processor.pendingMachine;
			const MachineInfo* known = nullptr;
			for (const auto& info : machines())
				if (info.id == preselect)
					known = &info;
			if (known != nullptr)
				note = "This session uses the " + known->name + ", but its ROMs aren't in your ROM folder. Its settings are kept: add them and Rescan.";
			else
				note = "This session uses a machine this build doesn't have (\"" + preselect + "\"). Its settings are kept until you pick another.";
		}

		// Entries must be complete before filter() runs and must not grow afterwards: visible and
		// the list keep pointers into this vector, which a reallocation would leave dangling.
		for (const auto& info : machines())
		{
			Entry entry;
			entry.machine = &info;
			entry.missing = missingRoms(info);
			if (info.artwork.file.isNotEmpty())
			{
				// Either the base data or one found place counts as artwork. Machines that name no
				// artwork file skip the search.
				const auto found = findArtwork(romFolder(info), info.artwork);
				entry.artworkFound = !found.baseData.isEmpty() || !found.places.empty();
			}
			entries.push_back(std::move(entry));
		}

		search.setComponentID("search");
		search.setFont(uiFont(14.0f));
		search.setIndents(14, 0);
		search.setJustification(juce::Justification::centredLeft);
		search.setTextToShowWhenEmpty("Search machines", palette::textFaint);
		search.addListener(this);
		// The step may run past either end, since select() clamps it: Up on the first row stays
		// there.
		search.onMove = [this](int step) {
			if (!visible.empty())
				select(selected + step);
		};
		addAndMakeVisible(search);

		list.setComponentID("list");
		list.onSelect = [this](int row) { select(row); };
		list.onOpen = [this] { open(); };
		viewport.setComponentID("viewport");
		// False leaves ownership here, as the list is a member and the viewport must not delete
		// it.
		viewport.setViewedComponent(&list, false);
		viewport.setScrollBarsShown(true, false, false, false);
		// The same 8 pixels are taken off the list's width in resized() and off the column heads
		// in paint().
		viewport.setScrollBarThickness(8);
		addAndMakeVisible(viewport);

		loadButton.setComponentID("load");
		showButton.setComponentID("show");
		changeButton.setComponentID("change");
		rescanButton.setComponentID("rescan");
		loadButton.onClick = [this] { open(); };
		showButton.onClick = [this] { showFolder(); };
		changeButton.onClick = [this] { chooseFolder(); };
		rescanButton.onClick = [this] {
			if (onRescan)
				onRescan();
		};
		addAndMakeVisible(loadButton);
		addAndMakeVisible(showButton);
		addAndMakeVisible(changeButton);
		addAndMakeVisible(rescanButton);

		// Fills visible, which the search for the first row below and select() depend on.
		filter();

		// A pending machine's row comes first, otherwise the first machine that is ready. Row 0
		// remains when neither is found, for instance when the pending id is not in the registry.
		int row = 0;
		if (preselect.isNotEmpty())
		{
			for (size_t i = 0; i < visible.size(); ++i)
				if (visible[i]->machine->id == preselect)
				{
					row = static_cast<int>(i);
					break;
				}
		}
		else
		{
			for (size_t i = 0; i < visible.size(); ++i)
				if (visible[i]->ready())
				{
					row = static_cast<int>(i);
					break;
				}
		}
		select(row);
	}

	OrvikEditor::Picker::~Picker()
	{
		// The look must no longer be in use when the shared pointer lets go of it, as this may be
		// its last holder.
		setLookAndFeel(nullptr);
		chooser.reset();
	}

	// Matches the trimmed text without regard to case in the name, description or id, so a year in
	// the description is found too; empty text matches everything. The picker's own selected index
	// is left stale, because it counted rows of the old list: the caller has to follow with
	// select().
	void OrvikEditor::Picker::filter()
	{
		const juce::String needle = search.getText().trim();
		visible.clear();
		for (const auto& entry : entries)
		{
			const auto& m = *entry.machine;
			if (needle.isEmpty() || m.name.containsIgnoreCase(needle) || m.description.containsIgnoreCase(needle) || m.id.containsIgnoreCase(needle))
				visible.push_back(&entry);
		}
		list.items = visible;
		list.selected = -1;
		// At least one row high, for the message of an empty list. The width is left to resized().
		list.setBounds(list.getX(), list.getY(), list.getWidth(), MachineList::rowHeight * std::max<int>(1, static_cast<int>(visible.size())));
		list.repaint();
	}

	void OrvikEditor::Picker::textEditorTextChanged(juce::TextEditor&)
	{
		// Remembered as a pointer to the entry, since row numbers change with the filter. If row 4
		// is selected and just rows 1 and 4 still match, the selection moves to row 1 of the new
		// list. An entry that was filtered out gives way to row 0.
		const Entry* remembered = selected >= 0 && selected < static_cast<int>(visible.size()) ? visible[static_cast<size_t>(selected)] : nullptr;
		filter();
		if (visible.empty())
		{
			// Hides the Load button and clears the details.
			select(-1);
			return;
		}
		int row = 0;
		for (size_t i = 0; i < visible.size(); ++i)
			if (visible[i] == remembered)
				row = static_cast<int>(i);
		select(row);
	}

	void OrvikEditor::Picker::textEditorReturnKeyPressed(juce::TextEditor&)
	{
		open();
	}

	// The single place where the selection changes. It accepts an out-of-range row and clamps it
	// to the visible ones, or to -1 when there are none, then brings the list, scroll position,
	// Load button and details panel into step.
	void OrvikEditor::Picker::select(int row)
	{
		if (visible.empty())
			selected = -1;
		else
			selected = juce::jlimit(0, static_cast<int>(visible.size()) - 1, row);
		list.selected = selected;
		list.repaint();

		if (selected >= 0)
		{
			if (auto* view = list.findParentComponentOfClass<juce::Viewport>())
			{
				// Scrolls by the least that shows the whole row. With a view 320 high at the top,
				// row 12 covers y 384 to 416 and the view moves to 96; a row already in full view
				// moves nothing.
				const int top = MachineList::rowHeight * selected;
				const int bottom = top + MachineList::rowHeight;
				const int viewTop = view->getViewPositionY();
				const int viewHeight = view->getViewHeight();
				if (top < viewTop)
					view->setViewPosition(view->getViewPositionX(), top);
				else if (bottom > viewTop + viewHeight)
					view->setViewPosition(view->getViewPositionX(), bottom - viewHeight);
			}
		}

		if (selected < 0)
			loadButton.setVisible(false);
		else
		{
			const Entry& entry = *visible[static_cast<size_t>(selected)];
			loadButton.setVisible(true);
			juce::String text;
			if (entry.ready())
			{
				loadButton.setEnabled(true);
				text = "Load " + entry.machine->name;
			}
			else
			{
				loadButton.setEnabled(false);
				// An entry that is not ready lacks at least one required ROM, so the loop finds a
				// label. Optional ROMs are skipped, as they do not hold up loading.
				for (const auto& r : entry.missing)
					if (!r.optional)
					{
						text = "Needs its " + r.label;
						break;
					}
			}
			if (text != loadButton.getButtonText())
			{
				loadButton.setButtonText(text);
				loadButton.repaint();
			}
		}
		// The picker paints the details panel itself, so repainting the list is not enough.
		repaint();
	}

	// Return and a double click arrive here without passing the Load button, so its disabled state
	// does not stop them and readiness is checked again. Selecting comes last, because the window
	// drops the picker once it shows a machine.
	void OrvikEditor::Picker::open()
	{
		if (selected < 0 || selected >= static_cast<int>(visible.size()))
			return;
		const Entry& entry = *visible[static_cast<size_t>(selected)];
		if (!entry.ready())
			return;
		processor.selectMachine(entry.machine->id);
	}

	void OrvikEditor::Picker::showFolder()
	{
		const juce::File folder(shownFolder);
		// A configured folder may not exist yet, and the file manager needs one to open. An
		// existing folder is left as it is.
		folder.createDirectory();
		openFolder(folder);
	}

	void OrvikEditor::Picker::chooseFolder()
	{
		const juce::File shown(shownFolder);
		// A folder that is gone would be no place to start, so the dialog opens in the home
		// folder.
		const juce::File start = shown.isDirectory() ? shown : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
		// Kept in a member because launchAsync returns at once and the chooser has to live until
		// the dialog ends.
		chooser = std::make_unique<juce::FileChooser>("Choose your ROM folder", start, juce::String(), true);
		// The window may replace the picker while the dialog is open; the result is then dropped.
		juce::Component::SafePointer<Picker> safe(this);
		chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
			[safe](const juce::FileChooser& c) {
				if (auto* picker = safe.getComponent())
					picker->folderChosen(c.getResult());
			});
	}

	void OrvikEditor::Picker::folderChosen(const juce::File& folder)
	{
		// A cancelled dialog yields an empty File, which changes nothing.
		if (folder == juce::File() || !folder.isDirectory())
			return;
		// One choice applies to every machine in the registry, replacing folders that differed
		// before.
		for (const auto& info : machines())
		{
			// Read before setRomFolder overwrites it, since the artwork template is removed from
			// the old folder. When a machine's folder stays the same, its template stays too.
			const juce::File before = romFolder(info);
			setRomFolder(info, folder);
			if (before.getFullPathName() != folder.getFullPathName())
				removeArtworkTemplate(before, info.artwork);
		}
		// The new paths are stored by now, so the picker built in answer looks in the right place.
		if (onRescan)
			onRescan();
	}

	void OrvikEditor::Picker::visibilityChanged()
	{
		// A component can take the keyboard focus only while it is on screen, and visibility may
		// change before the window is shown.
		if (isShowing())
			search.grabKeyboardFocus();
	}

	// Counts entries, not visible rows, so typing in the search box alters neither the text nor
	// the header width that layout() measures from it.
	juce::String OrvikEditor::Picker::countText() const
	{
		const auto n = entries.size();
		juce::String text = n == 1 ? juce::String("1 machine") : juce::String(static_cast<int>(n)) + " machines";
		const auto k = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.ready(); });
		if (k == 1)
			text << dot << "1 needs a ROM";
		else if (k > 1)
			text << dot << juce::String(static_cast<int>(k)) << " need ROMs";
		return text;
	}

	juce::String OrvikEditor::Picker::romDetail(const RomInfo& rom)
	{
		// A ROM of 524288 bytes with no known CRC reads as its label, a dot and "512 KB", with
		// "optional" added if it applies.
		juce::String detail = rom.label + dot + sizeText(rom.size);
		// A digest the description does not know is left out, not shown empty.
		if (rom.crc.isNotEmpty())
			detail << dot << "CRC " << rom.crc;
		if (rom.optional)
			detail << dot << "optional";
		return detail;
	}

	// "Synth (1986)" has 12 characters, and characters 7 to 10 are "1986". A range such as
	// "(1986-88)" gives "6-88", which is not all digits, so the column stays empty. The length
	// test ensures four characters and something before them.
	juce::String OrvikEditor::Picker::yearOf(const juce::String& description)
	{
		const juce::String d = description.trim();
		if (!d.endsWith(")") || d.length() < 6)
			return {};
		const juce::String year = d.substring(d.length() - 5, d.length() - 1);
		return year.containsOnly("0123456789") ? year : juce::String();
	}

	// Slices the area from the outside in, clamping at each step so that a tiny size gives empty
	// rectangles and not negative ones. At 860 x 520 the header takes y 0 to 64, the footer 440 to
	// 520 and the details x 530 to 860; without a note the column heads start at y 72 and the list
	// fills 104 to 432.
	OrvikEditor::Picker::Layout OrvikEditor::Picker::layout(int W, int H) const
	{
		Layout l;
		const int headerHeight = std::min(H, 64);
		l.header = { 0, 0, W, headerHeight };
		juce::Rectangle<int> row(20, 16, std::max(0, W - 40), std::max(0, headerHeight - 32));
		// Title and count are measured and taken first; the search box gets what remains between
		// them.
		l.title = takeLeft(row, ceilWidth(uiFont(16.0f, true), "pelago-vx") + 4);
		takeLeft(row, 16);
		l.count = takeRight(row, ceilWidth(uiFont(12.0f), countText()) + 4);
		takeRight(row, 16);
		l.searchBox = row;

		juce::Rectangle<int> rest(0, headerHeight, W, std::max(0, H - headerHeight));
		l.footer = takeBottom(rest, std::min(80, H - headerHeight));
		juce::Rectangle<int> inner(20, l.footer.getY(), std::max(0, W - 40), l.footer.getHeight());
		juce::Rectangle<int> folderRow = takeTop(inner, 44);
		l.folderLabel = takeLeft(folderRow, 90);
		// Measured from the pills' current texts. The 24 pixels cover the two gaps of 8 that
		// resized() puts between them, with 8 to spare.
		const int pills = showButton.naturalWidth() + changeButton.naturalWidth() + rescanButton.naturalWidth() + 24;
		l.pillsArea = takeRight(folderRow, pills);
		l.folderPath = folderRow.withWidth(std::max(0, folderRow.getWidth() - 12));
		l.notice = { 20, inner.getY(), std::max(0, W - 40), std::min(30, inner.getHeight()) };

		juce::Rectangle<int> body = rest;
		l.details = takeRight(body, std::min(W, 330));
		// Below a width of 330 this is negative until the next line sets it to 0.
		juce::Rectangle<int> left(0, body.getY(), W - 330, body.getHeight());
		left.setWidth(std::max(0, left.getWidth()));
		// The note takes 44 pixels from the list's side. Without one, noteBox stays empty, which
		// paint() tests before drawing it.
		if (note.isNotEmpty())
		{
			const auto top = takeTop(left, 44);
			l.noteBox = { 20, top.getY(), std::max(0, left.getWidth() - 40), top.getHeight() };
		}
		takeTop(left, 8);
		l.columnHeads = takeTop(left, 32);
		l.listArea = left.withHeight(std::max(0, left.getHeight() - 8));
		return l;
	}

	void OrvikEditor::Picker::resized()
	{
		const Layout l = layout(getWidth(), getHeight());
		search.setBounds(l.searchBox);
		viewport.setBounds(l.listArea);
		// Only the width is set here; the height follows the number of rows and belongs to
		// filter().
		list.setBounds(list.getX(), list.getY(), std::max(0, viewport.getWidth() - 8), list.getHeight());

		const auto& d = l.details;
		// 40 pixels with 20 below, shrinking once the panel is less than 80 high and never below
		// 0.
		const int loadHeight = std::min(40, std::max(0, d.getHeight() - 40));
		loadButton.setBounds(d.getX() + 20, d.getBottom() - 20 - loadHeight, std::max(0, d.getWidth() - 40), loadHeight);

		juce::Rectangle<int> area = l.pillsArea;
		const int y = area.getY() + (area.getHeight() - 26) / 2;
		// Placed from the right edge inwards, so the order on screen is Show, Change, Rescan. The
		// 26-pixel pills sit in the middle of the 44-pixel folder row, at y 449 in the normal
		// size.
		for (Pill* pill : { &rescanButton, &changeButton, &showButton })
		{
			const int natural = pill->naturalWidth();
			const auto slot = takeRight(area, natural);
			pill->setBounds(slot.getX() + (slot.getWidth() - natural) / 2, y, natural, 26);
			if (pill != &showButton)
				takeRight(area, 8);
		}
	}

	void OrvikEditor::Picker::paint(juce::Graphics& g)
	{
		const Layout l = layout(getWidth(), getHeight());
		g.fillAll(palette::background);

		g.setColour(palette::accentLight);
		g.setFont(uiFont(16.0f, true));
		g.drawText("pelago-vx", l.title, juce::Justification::centredLeft, false);
		g.setColour(palette::textFaint);
		g.setFont(uiFont(12.0f));
		g.drawText(countText(), l.count, juce::Justification::centredRight, false);
		g.setColour(palette::border);
		// The last pixel row of the 64-pixel header.
		g.fillRect(0, 63, getWidth(), 1);

		if (!l.noteBox.isEmpty())
			drawParagraph(g, layoutParagraph(note, uiFont(12.0f), palette::amber, static_cast<float>(l.noteBox.getWidth())),
				static_cast<float>(l.noteBox.getX()), static_cast<float>(l.noteBox.getY() + 6));

		// columnsFor knows nothing of the scroll bar or of where the column starts: the bar's 8
		// pixels come off the width, and the shift moves the result into place.
		const Columns heads = columnsFor(l.columnHeads.getWidth() - 8, l.columnHeads.getY(), l.columnHeads.getHeight());
		const int shift = l.columnHeads.getX();
		drawLabel(g, "Machine", heads.name.translated(shift, 0).toFloat(), palette::textFaint);
		drawLabel(g, "Year", heads.year.translated(shift, 0).toFloat(), palette::textFaint);
		drawLabel(g, "ROMs", heads.status.translated(shift, 0).toFloat(), palette::textFaint);

		g.setColour(palette::panel);
		g.fillRect(l.details);
		// With no selection the panel stays filled but empty.
		if (selected >= 0 && selected < static_cast<int>(visible.size()))
			paintDetails(g, *visible[static_cast<size_t>(selected)], l.details);

		g.setColour(palette::panel);
		g.fillRect(l.footer);
		g.setColour(palette::border);
		g.fillRect(l.footer.getX(), l.footer.getY(), l.footer.getWidth(), 1);

		g.setColour(palette::textFaint);
		g.setFont(uiFont(12.0f));
		g.drawText("ROM folder", l.folderLabel, juce::Justification::centredLeft, false);
		g.setColour(palette::textDim);
		g.drawText(shownFolder, l.folderPath, juce::Justification::centredLeft, true);

		g.setColour(palette::textFaint);
		g.setFont(uiFont(11.0f));
		// At most two lines; a minimum scale of 1 means the letters are not squeezed to fit.
		g.drawFittedText(trademarkNotice, l.notice, juce::Justification::topLeft, 2, 1.0f);
	}

	// Works down the panel with y as a running position. The card lambda captures y by reference
	// and moves it on, so the order of the calls is the order on screen.
	void OrvikEditor::Picker::paintDetails(juce::Graphics& g, const Entry& entry, juce::Rectangle<int> details)
	{
		const MachineInfo& m = *entry.machine;
		const float x = static_cast<float>(details.getX() + 20);
		const float w = static_cast<float>(std::max(0, details.getWidth() - 40));
		float y = static_cast<float>(details.getY() + 20);

		const auto name = layoutParagraph(m.name, uiFont(16.0f, true), palette::text, w);
		drawParagraph(g, name, x, y);
		y += name.getHeight() + 4.0f;
		const auto description = layoutParagraph(m.description, uiFont(13.0f), palette::textDim, w);
		drawParagraph(g, description, x, y);
		y += description.getHeight() + 18.0f;
		drawLabel(g, "Files", { x, y, w, 16.0f }, palette::textFaint);
		y += 24.0f;

		const auto card = [&](const juce::String& title, const juce::String& statusText, juce::Colour statusColour,
							  const juce::String& detail, const juce::String& cardNote) {
			// Text is laid out before the background is drawn, because the wrapped heights decide
			// the card's height.
			const auto detailLayout = layoutParagraph(detail, uiFont(12.0f), palette::textFaint, w - 24.0f);
			const auto noteLayout = layoutParagraph(cardNote, uiFont(12.5f), palette::textDim, w - 24.0f);
			const float L = detailLayout.getHeight();
			const float n = cardNote.isNotEmpty() ? noteLayout.getHeight() + 6.0f : 0.0f;
			// 32 pixels for the title row, the detail text, an optional note with 6 above it, and
			// 10 at the bottom. A 16-pixel detail alone makes a card of 58, and a 16-pixel note
			// makes it 80.
			const float height = L + 32.0f + n + 10.0f;
			g.setColour(palette::raised);
			g.fillRoundedRectangle({ x, y, w, height }, 8.0f);

			const juce::Font statusFont = uiFont(13.0f);
			// The status is measured first and keeps its full width; the title gets the rest less
			// a gap of 8 and ends in an ellipsis if too long.
			const float statusWidth = std::ceil(statusFont.getStringWidthFloat(statusText)) + 2.0f;
			g.setFont(statusFont);
			g.setColour(statusColour);
			g.drawText(statusText, juce::Rectangle<float>(x + w - 12.0f - statusWidth, y + 10.0f, statusWidth, 20.0f),
				juce::Justification::centredRight, false);
			g.setColour(palette::text);
			g.drawText(title, juce::Rectangle<float>(x + 12.0f, y + 10.0f, std::max(0.0f, (w - 24.0f) - statusWidth - 8.0f), 20.0f),
				juce::Justification::centredLeft, true);
			drawParagraph(g, detailLayout, x + 12.0f, y + 32.0f);
			if (cardNote.isNotEmpty())
				drawParagraph(g, noteLayout, x + 12.0f, y + 32.0f + L + 6.0f);
			y += height + 8.0f;
		};

		for (const auto& rom : m.roms)
		{
			// Missing ROMs are matched by name, so two ROMs of one machine must not share a name,
			// or they would show the same state.
			const bool found = std::none_of(entry.missing.begin(), entry.missing.end(), [&](const RomInfo& r) { return r.name == rom.name; });
			const juce::String detail = romDetail(rom);
			juce::String cardNote;
			// A missing ROM explains its effect: what is lost without an optional one, or that the
			// machine needs it.
			if (!found)
				cardNote = rom.optional ? "Without it: " + rom.without + "." : "Needed to load the " + m.name + ".";
			card(rom.name, found ? "found" : "not found", found ? palette::green : palette::amber, detail, cardNote);
		}

		// The artwork card is for information: ready() looks only at ROMs, so missing artwork does
		// not hold up loading and is drawn faint, not amber. Artwork made up of places gets a
		// general title, a single pack its file name.
		if (m.artwork.file.isNotEmpty())
		{
			const bool places = !m.artwork.places.empty();
			card(places ? juce::String("Artwork") : m.artwork.file, entry.artworkFound ? "found" : "not found",
				entry.artworkFound ? palette::green : palette::textFaint,
				places ? "Your own, per place" + dot + "optional" : "Artwork pack" + dot + "optional", {});
		}

		// Reached with y still under the "Files" label, since neither kind of card was drawn.
		if (m.roms.empty() && m.artwork.file.isEmpty())
			drawParagraph(g, layoutParagraph("No ROMs needed.", uiFont(13.0f), palette::textDim, w), x, y);
	}
}
