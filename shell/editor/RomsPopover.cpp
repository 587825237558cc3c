/*
 * Shows what a machine's ROM folder holds and lets the user change or rescan it. refresh() scans
 * the folder into rows; render() then runs without a Graphics to measure the height and again on
 * each paint to draw, storing on the way the heading positions where resized() puts the pills.
 * Choosing a folder ends in reload(), as Rescan does, which either reloads the machine and
 * dismisses the call-out, or rereads the artwork and refreshes. The rows come from the disk while
 * the heading comes from the processor's list of missing ROMs, so the two can differ until a
 * reload.
 */
#include "shell/editor/RomsPopover.h"

#include "shell/Artwork.h"
#include "shell/ArtworkFiles.h"
#include "shell/RomScan.h"
#include "shell/Settings.h"
#include "shell/editor/Launcher.h"
#include "shell/editor/Paragraph.h"
#include "shell/editor/RomPrompt.h"

#include <cmath>

namespace orvik
{
	namespace
	{
		const juce::String dot = juce::String::fromUTF8(" \xc2\xb7 ");
		const juce::String tick = juce::String::fromUTF8("\xe2\x9c\x93 ");
		const juce::String times = juce::String::fromUTF8(" \xc3\x97 ");

		// Opens a folder the way "Show" does: an existing one; the default
		// ROM folder is made first; a chosen folder that has gone is never
		// made again.
		void showRomFolder(const juce::File& folder)
		{
			if (folder.isDirectory())
				openFolder(folder);
			else if (folder == defaultRomFolder() && folder.createDirectory().wasOk())
				openFolder(folder);
		}

		// Draws, or with a null `g` only measures, a rule and a heading, and returns the y below
		// them. With `storedTop` the heading shares its line with 28 pixel pills: from y = 100 the
		// pills' top is stored as 112, the text goes at 119 and the result is 150, which leaves 10
		// pixels under the pills.
		float sectionHeading(juce::Graphics* g, float y, const juce::String& name, int* storedTop)
		{
			if (g != nullptr)
			{
				g->setColour(juce::Colour(0x73565f89));
				g->fillRect(16.0f, y, 600.0f, 1.0f);
			}
			y += 12.0f;
			const juce::Font font = uiFont(11.0f, true).withExtraKerningFactor(0.08f);
			if (storedTop != nullptr)
			{
				*storedTop = static_cast<int>(y);
				y += 7.0f;
				paragraph(g, name.toUpperCase(), font, juce::Colour(0xff737aa2), 600.0f, 16.0f, y);
				return y + 31.0f;
			}
			return y + paragraph(g, name.toUpperCase(), font, juce::Colour(0xff737aa2), 600.0f, 16.0f, y) + 10.0f;
		}

		// paragraph() gives the same height with or without a Graphics, so the measuring pass and
		// the drawing pass advance y alike. An empty detail takes no line.
		float rows(juce::Graphics* g, float y, const std::vector<RomsPopover::Row>& list)
		{
			for (const auto& row : list)
			{
				y += paragraph(g, row.title, uiFont(13.0f, true), juce::Colour(0xffc0caf5), 600.0f, 16.0f, y) + 2.0f;
				if (row.detail.isNotEmpty())
					y += paragraph(g, row.detail, uiFont(12.0f), juce::Colour(0xff737aa2), 600.0f, 16.0f, y) + 2.0f;
				y += paragraph(g, row.finding, uiFont(12.0f), row.colour, 600.0f, 16.0f, y) + 12.0f;
			}
			return y;
		}
	}

	// A top-level component 700 high with a bar of 40 gives 600. The 220 floor keeps the cap at
	// 160 or more, even when the window is tiny or the bar is taller than it.
	int RomsPopover::maxHeightFor(int topHeight, int barHeight)
	{
		return std::max(topHeight - barHeight, 220) - 60;
	}

	// Climbs from the Bar to the outermost parent, because the cap depends on the whole window's
	// height and not on the Bar's.
	void openRomsPopover(OrvikEditor::Bar& bar, juce::Component& anchor)
	{
		auto popover = std::make_unique<RomsPopover>(bar.processor, bar.onStatus);
		juce::Component* top = &bar;
		while (auto* parent = top->getParentComponent())
			top = parent;
		auto scroller = std::make_unique<Scroller>(std::move(popover), RomsPopover::maxHeightFor(top->getHeight(), bar.getHeight()));
		showCallout(bar, std::move(scroller), anchor);
	}

	RomsPopover::RomsPopover(OrvikProcessor& p, std::function<void(const juce::String&)> statusCallback)
		: processor(p), machine(p.machineInfo), onStatus(std::move(statusCallback)), look(sharedLook())
	{
		setComponentID("romsPopover");
		setLookAndFeel(look.get());
		showButton.onClick = [this] { showFolder(); };
		changeButton.onClick = [this] { chooseFolder(); };
		rescanButton.onClick = [this] { reload(); };
		showArtworkButton.onClick = [this] { showArtworkFolder(); };
		addAndMakeVisible(showButton);
		addAndMakeVisible(changeButton);
		addAndMakeVisible(rescanButton);
		addChildComponent(showArtworkButton);
		// Has to match the test in render(), which stores artworkHeaderY for this pill only when
		// the machine has artwork places.
		showArtworkButton.setVisible(machine != nullptr && !machine->artwork.places.empty());
		// Comes before refresh() so that the processor and the rows read the same files. The
		// result is dropped here; reload() turns it into a status line.
		processor.rescanArtwork();
		refresh();
	}

	RomsPopover::~RomsPopover()
	{
		// The component must let go of the look while the `look` member still holds it, since
		// members are destroyed after this body.
		setLookAndFeel(nullptr);
		chooser.reset();
	}

	// Rebuilds both row lists from the disk and lays the popover out again. paint() only draws
	// these cached rows, so a change in the folder doesn't show until this runs.
	void RomsPopover::refresh()
	{
		romRows.clear();
		artworkRows.clear();
		romMissing = false;
		if (machine != nullptr)
		{
			const juce::File folder = romFolder(*machine);
			const RomSet set = scanRoms(folder, machine->roms);
			for (const auto& r : machine->roms)
			{
				Row row;
				row.title = r.name;
				row.detail = r.label + dot + romSizeText(r.size) + (r.optional ? dot + "optional" : juce::String());
				if (set.files.count(r.name) != 0)
				{
					const auto source = set.sources.find(r.name);
					// A ROM that was found but has no recorded source gets an empty path instead
					// of reading past the map's end.
					row.finding = tick + displayPath(juce::File(source != set.sources.end() ? source->second : juce::String()));
					row.colour = juce::Colour(0xff9ece6a);
				}
				else
				{
					row.finding = "not found" + dot + "CRC " + r.crc + dot + "SHA1 " + r.sha1;
					row.colour = juce::Colour(0xffe0af68);
					romMissing = true;
				}
				romRows.push_back(row);
			}

			const ArtworkInfo& art = machine->artwork;
			const ArtworkFiles found = findArtwork(folder, art);
			// A machine without places has a single artwork file and gets one row for it; a
			// machine with places gets one row per place below.
			if (art.places.empty() && art.file.isNotEmpty())
			{
				Row row{ art.file, "Artwork pack" + dot + "optional", {}, {} };
				if (found.baseData.getSize() != 0)
				{
					row.finding = tick + displayPath(folder.getChildFile(found.baseWhere));
					row.colour = juce::Colour(0xff9ece6a);
				}
				else
				{
					row.finding = "not found";
					row.colour = juce::Colour(0xff737aa2);
				}
				artworkRows.push_back(row);
			}
			if (!art.places.empty())
			{
				// A null pointer stands for "no base file", so the outline loader is still asked
				// when the folder has none.
				const auto outlines = loadPanelOutlines(found.baseData.getSize() != 0 ? &found.baseData : nullptr);
				for (const auto& p : art.places)
				{
					Row row;
					// With a prefix "abc", the place "logo" is titled "abc-logo.svg or .png";
					// without one, "logo.svg or .png".
					row.title = (art.prefix.isNotEmpty() ? art.prefix + "-" + p.id : p.id) + ".svg or .png";
					row.detail = p.fallback + dot + juce::String(p.width, 1) + times + juce::String(p.height, 1) + " mm";
					if (art.pixelsPerMm > 0.0f)
					{
						// A place 42.5 mm wide at 10 pixels per mm is listed as 425 px. The size
						// is rounded to whole pixels, and left out when the machine gives no
						// scale.
						const float w = p.width * art.pixelsPerMm;
						const float h = p.height * art.pixelsPerMm;
						row.detail += dot + juce::String(static_cast<juce::int64>(std::nearbyint(w))) + times
							+ juce::String(static_cast<juce::int64>(std::nearbyint(h))) + " px";
					}
					// The user's files are matched by the place's id, the outlines by its key.
					// Neither loop stops early, so the last file with the id is the one shown.
					const ArtworkFile* record = nullptr;
					for (const auto& f : found.places)
						if (f.id == p.id)
							record = &f;
					bool outlined = false;
					for (const auto& o : outlines)
						if (o.name == p.key)
							outlined = true;
					if (record != nullptr)
					{
						const auto where = displayPath(folder.getChildFile(record->where));
						// The picture is really decoded, so a file that exists but can't be drawn
						// gets a warning instead of a tick. Such a file also wins over the outline
						// branch, which tells the user why their own picture isn't the one in use.
						if (loadPicture(record->data.getData(), record->data.getSize()) != nullptr)
						{
							row.finding = tick + where;
							row.colour = juce::Colour(0xff9ece6a);
						}
						else
						{
							row.finding = where + ": not an SVG or PNG Orvik can read (or it draws nothing, or it's over " + juce::String(maxPictureSide)
								+ " pixels a side)";
							row.colour = juce::Colour(0xffe0af68);
						}
					}
					else if (outlined)
					{
						row.finding = "the outline from " + displayPath(folder.getChildFile(found.baseWhere)) + ", in the print colour";
						row.colour = juce::Colour(0xffa9b1d6);
					}
					else
					{
						row.finding = "none" + dot + "goes in " + displayPath(art.prefix.isNotEmpty() ? folder : artworkFolder(folder, art));
						row.colour = juce::Colour(0xff737aa2);
					}
					artworkRows.push_back(row);
				}
			}
		}
		setSize(632, render(nullptr));
		// setSize() calls resized() only when the size changes, but render() may have moved the
		// heading positions at an unchanged height, so the pills are placed again explicitly.
		resized();
		repaint();
	}

	// Lays out the whole popover from top to bottom and returns its height; a null `g` measures
	// only. Anything added here has to advance y the same way in both passes, or the drawing no
	// longer fits the size refresh() set.
	int RomsPopover::render(juce::Graphics* g)
	{
		// Everything below dereferences `machine`, so an empty popover of fixed height is returned
		// first.
		if (machine == nullptr)
			return 40;
		const juce::String name = machine->name;
		float y = 16.0f;
		if (processor.missingRoms.empty())
		{
			y += paragraph(g, "ROMs", uiFont(15.0f, true), juce::Colour(0xffc0caf5), 600.0f, 16.0f, y) + 6.0f;
			y += paragraph(g, "Orvik ships no ROMs and no brand artwork: the " + name + " uses yours, from your ROM folder.", uiFont(13.0f),
					 juce::Colour(0xffa9b1d6), 600.0f, 16.0f, y)
				+ 14.0f;
		}
		else
		{
			// Only the first missing ROM is described, with its own mode and consequence; the rows
			// further down cover the others.
			const RomInfo& m = processor.missingRoms.front();
			y += paragraph(g, name + " is in " + (m.mode.isNotEmpty() ? m.mode : juce::String("a reduced mode")), uiFont(15.0f, true),
					 juce::Colour(0xffc0caf5), 600.0f, 16.0f, y)
				+ 6.0f;
			y += paragraph(g, "It's running without its " + m.label + ": " + m.without + ". Orvik ships no ROMs; it uses your own dump.", uiFont(13.0f),
					 juce::Colour(0xffa9b1d6), 600.0f, 16.0f, y)
				+ 14.0f;
		}

		y = sectionHeading(g, y, "ROM folder", &folderHeaderY);
		{
			// The path wraps inside the box: 576 is the 600 width less 12 on each side, and the
			// box grows with the wrapped height plus 7 above and below.
			const juce::TextLayout layout = layoutParagraph(displayPath(romFolder(*machine)), uiFont(12.0f), juce::Colour(0xffc0caf5), 576.0f);
			const float h = layout.getHeight();
			if (g != nullptr)
			{
				g->setColour(juce::Colour(0xff292e42));
				g->fillRoundedRectangle(16.0f, y, 600.0f, h + 14.0f, 8.0f);
				layout.draw(*g, juce::Rectangle<float>(28.0f, y + 7.0f, 576.0f, h));
			}
			y += h + 14.0f + 16.0f;
		}

		if (!romRows.empty())
		{
			y = sectionHeading(g, y, "ROMs", nullptr);
			y = rows(g, y, romRows);
			if (romMissing)
				y += paragraph(g, "Put it in your ROM folder, loose or in a zip (ROM sets with other files in them work as they are). Any file name will do.",
						 uiFont(12.0f), juce::Colour(0xffa9b1d6), 600.0f, 16.0f, y)
					+ 14.0f;
		}

		const ArtworkInfo& art = machine->artwork;
		if (art.file.isNotEmpty())
		{
			// The maker is the first word of the machine's name, so "Acme One" gives "Acme"; a
			// name without a space is used whole.
			const juce::String maker = name.upToFirstOccurrenceOf(" ", false, false);
			y = sectionHeading(g, y, "Artwork", art.places.empty() ? nullptr : &artworkHeaderY);
			juce::String text;
			if (art.places.empty())
				text = maker + "'s logo and model names aren't included: they come from " + art.file + " in your ROM folder, if you have one.";
			else
			{
				// With a prefix the files may lie anywhere in the ROM folder, because the prefix
				// tells them apart. Without one the text names a zip after the artwork file:
				// "logos.svg" becomes "artwork/logos.zip".
				const juce::String where = art.prefix.isNotEmpty()
					? juce::String("anywhere in your ROM folder, named as below.")
					: "where it says (artwork/" + art.file.upToLastOccurrenceOf(".", false, false) + ".zip with the same files works too).";
				text = maker + "'s logo and model names aren't included. Put an SVG or PNG of your own for each place " + where
					+ " It's drawn as it looks, fitted to the place; transparent parts show the panel."
					+ (art.pixelsPerMm > 0.0f ? " The pixel sizes keep a PNG sharp in the largest window." : "");
			}
			y += paragraph(g, text, uiFont(12.0f), juce::Colour(0xffa9b1d6), 600.0f, 16.0f, y) + 12.0f;
			y = rows(g, y, artworkRows);
		}

		if (status.isNotEmpty())
			y += paragraph(g, status, uiFont(12.0f), statusIsError ? juce::Colour(0xffe0af68) : juce::Colour(0xff9ece6a), 600.0f, 16.0f, y) + 4.0f;
		return static_cast<int>(std::ceil(y)) + 8;
	}

	void RomsPopover::paint(juce::Graphics& g)
	{
		render(&g);
	}

	void RomsPopover::resized()
	{
		// Fills the heading line from the right edge, 616, leftwards. Pills 70, 80 and 60 wide
		// land at x = 546, 458 and 390, with gaps of 8. `room` shrinks along with `right`, so
		// pills that don't fit are cut down to zero width and never get a negative one.
		int right = 616;
		int room = 600;
		for (auto* pill : { &rescanButton, &changeButton, &showButton })
		{
			const int w = std::min(pill->naturalWidth(), room);
			pill->setBounds(right - w, folderHeaderY, w, 28);
			right -= w;
			room -= w;
			const int gap = std::min(8, room);
			right -= gap;
			room -= gap;
		}
		const int w = showArtworkButton.naturalWidth();
		showArtworkButton.setBounds(616 - w, artworkHeaderY, w, 28);
	}

	// Reloads the machine only when it lacks a ROM and the reload succeeds; a machine running in
	// full is left alone and just has its artwork read again.
	void RomsPopover::reload()
	{
		if (machine == nullptr)
			return;
		// Copied because the reload may change the processor's list, and both messages need the
		// ROMs that were missing before it.
		const std::vector<RomInfo> copy = processor.missingRoms;
		if (!copy.empty() && processor.reloadMachine())
		{
			juce::String text = copy.front().label + " found. ";
			if (processor.missingRoms.empty())
				text += "The full " + machine->name + " is running";
			else
				text += machine->name + " has reloaded";
			text += "; your settings are kept.";
			if (onStatus)
				onStatus(text);
			// The call-out owns this popover through the Scroller, so nothing may follow the
			// dismissal but the return.
			if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
				box->dismiss();
			return;
		}
		const bool changed = processor.rescanArtwork();
		statusIsError = false;
		if (copy.empty())
			status = tick + (changed ? "Read again: the panel has the artwork above." : "Read again: nothing has changed.");
		else
		{
			status = "Not found yet: " + joinRomNames(copy) + " isn't in that folder." + (changed ? " The artwork is read again." : "");
			statusIsError = true;
		}
		refresh();
	}

	void RomsPopover::chooseFolder()
	{
		if (machine == nullptr)
			return;
		const juce::File current = romFolder(*machine);
		// A remembered folder that has gone can't be opened in the dialog, so it starts in the
		// home folder.
		const juce::File start = current.isDirectory() ? current : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
		chooser = std::make_unique<juce::FileChooser>("Choose your ROM folder", start, juce::String(), true);
		juce::Component::SafePointer<RomsPopover> safe(this);
		chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
			[safe](const juce::FileChooser& dialog) {
				if (auto* popover = safe.getComponent())
					popover->folderChosen(dialog.getResult());
			});
	}

	void RomsPopover::folderChosen(const juce::File& folder)
	{
		// A cancelled dialog gives an empty file, which isn't a directory, so it ends here with
		// the setting unchanged.
		if (machine == nullptr || !folder.isDirectory())
			return;
		// Has to be read before setRomFolder(), after which romFolder() would no longer give the
		// old folder.
		const juce::File old = romFolder(*machine);
		setRomFolder(*machine, folder);
		// Choosing the same folder again keeps its artwork template; only a folder that is being
		// left has it removed.
		if (old.getFullPathName() != folder.getFullPathName())
			removeArtworkTemplate(old, machine->artwork);
		reload();
	}

	void RomsPopover::showFolder()
	{
		if (machine != nullptr)
			showRomFolder(romFolder(*machine));
	}

	void RomsPopover::showArtworkFolder()
	{
		if (machine == nullptr)
			return;
		const juce::File folder = romFolder(*machine);
		const juce::File art = artworkFolder(folder, machine->artwork);
		// Files with a prefix don't need an artwork folder, so none is created for them: the ROM
		// folder is shown unless the artwork folder already exists.
		if (machine->artwork.prefix.isNotEmpty() && !art.isDirectory())
		{
			showRomFolder(folder);
			return;
		}
		// createDirectory() also makes missing parents, so without this check it would bring back
		// a chosen ROM folder that has gone. Only the default one may be made this way.
		if (!folder.isDirectory() && folder != defaultRomFolder())
			return;
		if (art.createDirectory().wasOk())
			openFolder(art);
	}
}
