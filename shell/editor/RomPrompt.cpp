/*
 * Tells the user which ROMs a machine lacks and lets them either pick a file or folder that holds
 * one, or go on without. A dimmed overlay carries a fixed-width body and scales it to fit the
 * window. One function both measures and paints the body, and also records the card and button
 * rectangles that the mouse handlers and child buttons use, so a text change must be followed by a
 * new layout. A picked item is scanned first, then adopted as the ROM folder or copied into it,
 * and only then is the processor asked to reload.
 */
#include "shell/editor/RomPrompt.h"

#include "shell/ArtworkFiles.h"
#include "shell/RomScan.h"
#include "shell/Settings.h"
#include "shell/editor/Paragraph.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvik
{
	namespace
	{
		const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");

		juce::String capitalised(const juce::String& text)
		{
			// Only the first character changes, so names or acronyms later in the text keep their
			// case.
			if (text.isEmpty())
				return text;
			return text.substring(0, 1).toUpperCase() + text.substring(1);
		}

		bool inside(const juce::Rectangle<float>& r, juce::Point<float> p)
		{
			// Left and top edges count as inside, right and bottom edges don't.
			return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
		}

		// One entry of the list box. The status is drawn at the right of the title's line, and an
		// empty note takes no height.
		struct PromptRow
		{
			juce::String title, status, detail, note;
		};

		// Copies a checked regular file to `target` through a temporary file
		// beside it, so that a failed or cut-short copy never leaves a partial
		// file under the target's name. The source is opened without blocking
		// and must still be a regular file; at most the zip limit is copied.
		bool copyInto(const juce::File& source, const juce::File& target)
		{
			// O_NONBLOCK keeps the open from hanging if the path has become a FIFO since it was
			// scanned. The checks that follow use the descriptor, not the path, so they apply to
			// the very file that is read.
			const int fd = ::open(source.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
				return false;
			bool ok = false;
			struct stat info {};
			if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxZipSize)
			{
				juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
				{
					// The inner scope closes this stream before the temporary file is moved over
					// the target. On any failure the move is skipped and the TemporaryFile
					// destructor deletes what was written.
					juce::FileOutputStream out(temp.getFile());
					ok = out.openedOk();
					std::vector<char> buffer(1 << 16);
					int64_t total = 0;
					while (ok)
					{
						// A read interrupted by a signal is tried again, a negative result fails
						// the copy, and zero is the normal end with ok still true.
						const ssize_t n = ::read(fd, buffer.data(), buffer.size());
						if (n < 0 && errno == EINTR)
							continue;
						if (n < 0)
							ok = false;
						if (n <= 0)
							break;
						// The size is counted again here because the file can grow after fstat.
						// The chunk that would pass the limit is not written, and ok then ends the
						// loop.
						total += n;
						ok = total <= maxZipSize && out.write(buffer.data(), static_cast<size_t>(n));
					}
					if (ok)
					{
						// Buffered data can still fail to reach the disk, so the status is read
						// only after the flush.
						out.flush();
						ok = out.getStatus().wasOk();
					}
				}
				ok = ok && temp.overwriteTargetFileWithTemporary();
			}
			::close(fd);
			return ok;
		}
	}

	juce::String joinRomNames(const std::vector<RomInfo>& roms)
	{
		juce::StringArray names;
		for (const auto& rom : roms)
			names.add(rom.name);
		return names.joinIntoString(", ");
	}

	void paintOverlay(juce::Graphics& g)
	{
		g.fillAll(juce::Colour(0xbc0d0e14));
	}

	// Centres the body in the overlay with a 16 pixel margin, shrinking it when needed but never
	// enlarging it. A 760 by 600 body in a 600 by 400 overlay gets the smaller of 568/760 and
	// 368/600, about 0.613, and is moved by about 67 and 16. The body keeps its own unscaled
	// coordinates, so its layout and hit tests needn't know the scale.
	void fitOverlayBody(juce::Component& overlay, juce::Component& body)
	{
		const float bw = static_cast<float>(body.getWidth());
		const float bh = static_cast<float>(body.getHeight());
		if (bw <= 0.0f || bh <= 0.0f)
			return;
		const float W = static_cast<float>(overlay.getWidth());
		const float H = static_cast<float>(overlay.getHeight());
		const float s = std::min({ 1.0f, (W - 32.0f) / bw, (H - 32.0f) / bh });
		// An overlay 32 pixels or less in width or height leaves no room, and a zero or negative
		// scale would collapse or mirror the body. It is hidden until a later resize gives a
		// usable scale.
		if (!(s > 0.0f))
		{
			body.setVisible(false);
			return;
		}
		body.setVisible(true);
		body.setTransform(juce::AffineTransform::scale(s).translated((W - s * bw) / 2.0f, (H - s * bh) / 2.0f));
	}

	// ---- the overlay -------------------------------------------------------

	RomPrompt::RomPrompt(OrvikProcessor& p, std::function<void(const juce::String&)> status, std::function<void()> onDone)
		: body(p, std::move(status), std::move(onDone))
	{
		addAndMakeVisible(body);
	}

	RomPrompt::~RomPrompt() = default;

	void RomPrompt::paint(juce::Graphics& g) { paintOverlay(g); }

	void RomPrompt::resized() { fitOverlayBody(*this, body); }

	// ---- the body ----------------------------------------------------------

	RomPromptBody::RomPromptBody(OrvikProcessor& p, std::function<void(const juce::String&)> status, std::function<void()> onDone)
		: processor(p), machine(p.machineInfo), missing(p.missingRoms), onStatus(std::move(status)), onContinue(std::move(onDone)),
		  locateButton("Locate ROM" + ellipsis, Pill::plain, juce::Colour(0xff7aa2f7), 12.0f),
		  useButton("", Pill::filled, juce::Colour(0xff7aa2f7), 12.0f)
	{
		setComponentID("romPrompt");
		useButton.setButtonText("Use " + mode());
		if (machine != nullptr)
		{
			romFolder = orvik::romFolder(*machine);
			if (machine->artwork.file.isNotEmpty())
			{
				// Artwork counts as missing only if neither the base data nor a single place was
				// found. This is looked up once, here, and render() reads the result.
				const ArtworkFiles found = findArtwork(romFolder, machine->artwork);
				artworkMissing = found.baseData.getSize() == 0 && found.places.empty();
			}
		}
		locateButton.onClick = [this] { locate(); };
		useButton.onClick = [this] { answer(); };
		addAndMakeVisible(locateButton);
		addAndMakeVisible(useButton);
		// Has to come last: the layout measures the button texts and depends on artworkMissing and
		// romFolder.
		relayout();
	}

	RomPromptBody::~RomPromptBody()
	{
		// Drops the dialog while the other members still exist.
		chooser.reset();
	}

	// Gives the lower-case phrase used in the button, the card heading and its text. It comes from
	// the first missing ROM alone: with no mode set and the name "ABC" it is "without abc". An
	// empty list gives an empty string.
	juce::String RomPromptBody::mode() const
	{
		if (missing.empty())
			return {};
		const RomInfo& first = missing.front();
		return (first.mode.isNotEmpty() ? first.mode : "Without " + first.name).toLowerCase();
	}

	// Builds the items of the second card, where true means ticked. What is kept is taken from the
	// first missing ROM only, since a further missing ROM only adds losses.
	std::vector<std::pair<juce::String, bool>> RomPromptBody::checklist() const
	{
		std::vector<std::pair<juce::String, bool>> items;
		if (missing.empty())
			return items;
		const RomInfo& first = missing.front();
		for (const auto& k : first.keeps)
			items.emplace_back(k, true);
		// The general sentence stands in only when the first ROM has neither list. If it has keeps
		// but no loses, just the ticked items appear.
		if (first.keeps.isEmpty() && first.loses.isEmpty())
			items.emplace_back(capitalised(first.without), false);
		else
			for (const auto& l : first.loses)
				items.emplace_back(l, false);
		for (size_t i = 1; i < missing.size(); ++i)
		{
			if (!missing[i].loses.isEmpty())
				for (const auto& l : missing[i].loses)
					items.emplace_back(l, false);
			else if (missing[i].without.isNotEmpty())
				items.emplace_back(capitalised(missing[i].without), false);
		}
		return items;
	}

	// Measures the content, then sizes the body to it. Call it after changing anything that
	// render() lays out.
	void RomPromptBody::relayout()
	{
		setSize(760, render(nullptr));
		// setSize() calls resized() only when the size really changes, so the buttons are placed
		// here too for the case where the height came out the same.
		locateButton.setBounds(locateButtonBounds);
		useButton.setBounds(useButtonBounds);
		repaint();
		// Makes the overlay fit the body again, as a new height can change scale and position.
		// During construction there is no parent yet.
		if (auto* parent = getParentComponent())
			parent->resized();
	}

	void RomPromptBody::setNote(const juce::String& text)
	{
		note = text;
		relayout();
	}

	void RomPromptBody::answer()
	{
		// The answer is stored before the callback runs, because the callback may take the prompt
		// down.
		if (machine != nullptr)
			setRomPromptAnswered(*machine, true);
		if (onContinue)
			onContinue();
	}

	void RomPromptBody::resized()
	{
		locateButton.setBounds(locateButtonBounds);
		useButton.setBounds(useButtonBounds);
	}

	void RomPromptBody::paint(juce::Graphics& g)
	{
		render(&g);
	}

	void RomPromptBody::setHover(int state)
	{
		// Mouse moves arrive constantly, so a repaint is requested only when the state changes: 0
		// for neither card, 1 for the locate card, 2 for the use card.
		if (state == hover)
			return;
		hover = state;
		setMouseCursor(state != 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
		repaint();
	}

	void RomPromptBody::mouseMove(const juce::MouseEvent& e)
	{
		const auto p = e.position;
		setHover(inside(locateCard, p) ? 1 : inside(useCard, p) ? 2 : 0);
	}

	void RomPromptBody::mouseExit(const juce::MouseEvent&)
	{
		setHover(0);
	}

	// The whole card acts like its button. A press that turned into a drag is ignored.
	void RomPromptBody::mouseUp(const juce::MouseEvent& e)
	{
		if (e.mouseWasDraggedSinceMouseDown())
			return;
		if (inside(locateCard, e.position))
			locate();
		else if (inside(useCard, e.position))
			answer();
	}

	// Draws one checklist entry and returns the y of the next. The 3 pixel gap, the 290 pixel text
	// width and the font must match the sum render() makes for the card height, or the entries
	// drift from the space reserved.
	float RomPromptBody::listItem(juce::Graphics* g, float y, const juce::String& text, bool ticked)
	{
		if (g != nullptr)
		{
			g->setFont(uiFont(12.0f));
			g->setColour(ticked ? juce::Colour(0xff9ece6a) : juce::Colour(0xff737aa2));
			g->drawText(ticked ? juce::String::fromUTF8("[\xe2\x9c\x93]") : juce::String("[ ]"), juce::Rectangle<float>(400.0f, y, 36.0f, 16.0f),
				juce::Justification::centredLeft, false);
		}
		const float h = paragraph(g, text, uiFont(12.0f), ticked ? juce::Colour(0xffc0caf5) : juce::Colour(0xffa9b1d6), 290.0f, 436.0f, y);
		return y + h + 3.0f;
	}

	// Returns the height the content needs; with a null g it only measures. Each paragraph() call
	// yields a text height in both modes, so painting lands where measuring put it. The card and
	// button rectangles are set on either pass.
	int RomPromptBody::render(juce::Graphics* g)
	{
		// With nothing to report, the height is a fixed 40 and the card and button rectangles are
		// left as they were.
		if (missing.empty() || machine == nullptr)
			return 40;
		const RomInfo& first = missing.front();
		const juce::String name = machine->name;
		const float width = static_cast<float>(getWidth());
		const float height = static_cast<float>(getHeight());

		if (g != nullptr)
		{
			g->setColour(juce::Colour(0xff16161e));
			g->fillRoundedRectangle(0.0f, 0.0f, width, height, 10.0f);
			g->setColour(juce::Colour(0x73565f89));
			g->drawRoundedRectangle(0.5f, 0.5f, std::max(width - 1.0f, 0.0f), std::max(height - 1.0f, 0.0f), 10.0f, 1.0f);
		}

		const float titleH = paragraph(g, "No " + first.label + " found for the " + name, uiFont(16.0f, true), juce::Colour(0xffc0caf5), 720.0f, 20.0f, 20.0f);
		const float explainY = 20.0f + titleH + 6.0f;
		const juce::String explanation = first.reason.isNotEmpty()
			? first.reason
			: "The " + first.label + " holds the " + name + "'s own program. It's copyrighted, so Orvik doesn't include it: it uses your own dump.";
		const float explainH = paragraph(g, explanation, uiFont(13.0f), juce::Colour(0xffa9b1d6), 720.0f, 20.0f, explainY);

		// The list box.
		std::vector<PromptRow> rows;
		for (const auto& rom : missing)
			rows.push_back({ rom.name, "not found",
				rom.label + juce::String::fromUTF8(" \xc2\xb7 ") + romSizeText(rom.size) + juce::String::fromUTF8(" \xc2\xb7 CRC ") + rom.crc
					+ juce::String::fromUTF8(" \xc2\xb7 SHA1 ") + rom.sha1,
				{} });
		if (artworkMissing)
		{
			const auto& art = machine->artwork;
			// The first word of the machine's name, or the whole name if it has no space.
			const juce::String maker = name.upToFirstOccurrenceOf(" ", false, false);
			juce::String hint;
			// Which hint appears depends on how the machine names its artwork. With prefix "ab"
			// and a first place "logo" the example file is "ab-logo.svg"; without a prefix, a file
			// "panel.svg" leads to the folder "artwork/panel/"; without places, the single file
			// itself is named.
			if (!art.places.empty() && art.prefix.isNotEmpty())
				hint = "Your own go in the ROM folder, named like " + art.prefix + "-" + art.places.front().id + ".svg: ROMs on the bar lists them.";
			else if (!art.places.empty())
				hint = "Your own go in artwork/" + art.file.upToLastOccurrenceOf(".", false, false) + "/ in the ROM folder: ROMs on the bar lists them.";
			else
				hint = "Put your own artwork in " + art.file + " in the ROM folder to fill them.";
			rows.push_back({ art.places.empty() ? art.file : juce::String("Artwork"), "not found", juce::String::fromUTF8("Artwork \xc2\xb7 optional"),
				maker + "'s logo and model names aren't included, so their places on the panel are blank. " + hint });
		}

		const float y0 = explainY + explainH + 14.0f;
		// Starts with 10 pixels of padding above and below. Each further row adds 21 for the
		// divider: 10, a 1 pixel line, 10. Two rows with 16 pixel titles, 15 pixel details and no
		// notes give 20 + 33 + 21 + 33 = 107. The painting loop below must use the same fonts,
		// widths and gaps.
		float boxH = 20.0f;
		for (size_t i = 0; i < rows.size(); ++i)
		{
			boxH += (i == 0 ? 0.0f : 21.0f) + paragraph(nullptr, rows[i].title, uiFont(13.0f, true), {}, 696.0f, 0, 0) + 2.0f
				+ paragraph(nullptr, rows[i].detail, uiFont(12.0f), {}, 696.0f, 0, 0);
			if (rows[i].note.isNotEmpty())
				boxH += paragraph(nullptr, rows[i].note, uiFont(12.0f), {}, 696.0f, 0, 0) + 4.0f;
		}
		if (g != nullptr)
		{
			g->setColour(juce::Colour(0xff292e42));
			g->fillRoundedRectangle(20.0f, y0, 720.0f, boxH, 8.0f);
			float y = y0 + 10.0f;
			for (size_t i = 0; i < rows.size(); ++i)
			{
				if (i != 0)
				{
					g->setColour(juce::Colour(0xff16161e));
					g->fillRect(32.0f, y + 10.0f, 696.0f, 1.0f);
					y += 21.0f;
				}
				const float th = paragraph(g, rows[i].title, uiFont(13.0f, true), juce::Colour(0xffc0caf5), 696.0f, 32.0f, y);
				g->setFont(uiFont(12.0f));
				g->setColour(juce::Colour(0xffe0af68));
				g->drawText(rows[i].status, juce::Rectangle<float>(32.0f, y, 696.0f, th), juce::Justification::centredRight, false);
				y += th + 2.0f;
				y += paragraph(g, rows[i].detail, uiFont(12.0f), juce::Colour(0xff737aa2), 696.0f, 32.0f, y);
				if (rows[i].note.isNotEmpty())
					y += paragraph(g, rows[i].note, uiFont(12.0f), juce::Colour(0xffa9b1d6), 696.0f, 32.0f, y + 4.0f) + 4.0f;
			}
		}

		const float lookedY = y0 + boxH + 6.0f;
		const float lookedH = paragraph(g, "Looked in " + displayPath(romFolder), uiFont(12.0f), juce::Colour(0xff737aa2), 708.0f, 32.0f, lookedY);
		const float questionY = lookedY + lookedH + 16.0f;
		const float questionH = paragraph(g, "How do you want to continue?", uiFont(14.0f, true), juce::Colour(0xffc0caf5), 720.0f, 20.0f, questionY);

		// The choice cards.
		const float top = questionY + questionH + 10.0f;
		const juce::String m = mode();
		const juce::String heading1 = "I have the ROM";
		const juce::String text1 = "Pick the file, a zip with it in (ROM sets with other files in them work as they are), or the folder you keep your ROMs in. Orvik checks it and starts the full "
			+ name + ".";
		const juce::String heading2 = "Use " + m;
		const juce::String text2 = "Without it, the " + name + " runs in " + m + ":";
		const juce::String later = "You can add the " + first.label + " later from the bar.";
		const auto items = checklist();

		// Text width is the 354 pixel card less 14 on each side. The 28 allows for the heading and
		// the gap under it.
		const float c1 = paragraph(nullptr, text1, uiFont(13.0f), {}, 326.0f, 0, 0) + 28.0f;
		float c2 = paragraph(nullptr, text2, uiFont(13.0f), {}, 326.0f, 0, 0) + 28.0f + 8.0f;
		for (const auto& item : items)
			c2 += paragraph(nullptr, item.first, uiFont(12.0f), {}, 290.0f, 0, 0) + 3.0f;
		c2 += paragraph(nullptr, later, uiFont(12.0f), {}, 326.0f, 0, 0) + 5.0f;
		// Both cards take the height of the taller one. The rest is 14 above the heading, 14 above
		// the button, 32 for the button and 14 below it, so contents of 100 and 140 make both
		// cards 214 high.
		const float cardH = std::max(c1, c2) + 14.0f + 14.0f + 32.0f + 14.0f;
		// The cards span x 20 to 374 and 386 to 740, which leaves a 12 pixel gap and equal margins
		// in the 760 pixel body.
		locateCard = { 20.0f, top, 354.0f, cardH };
		useCard = { 386.0f, top, 354.0f, cardH };

		if (g != nullptr)
		{
			const auto card = [g](juce::Rectangle<float> r, juce::Colour fill, juce::Colour outline) {
				g->setColour(fill);
				g->fillRoundedRectangle(r, 8.0f);
				g->setColour(outline);
				g->drawRoundedRectangle(r.getX() + 0.5f, r.getY() + 0.5f, std::max(r.getWidth() - 1.0f, 0.0f), std::max(r.getHeight() - 1.0f, 0.0f), 8.0f,
					1.0f);
			};
			card(locateCard, hover == 1 ? juce::Colour(0x80292e42) : juce::Colour(0xff1a1b26), hover == 1 ? juce::Colour(0xff7aa2f7) : juce::Colour(0x73565f89));
			card(useCard, hover == 2 ? juce::Colour(0x80292e42) : juce::Colour(0xff1a1b26), hover == 2 ? juce::Colour(0xff7aa2f7) : juce::Colour(0xff33467c));

			const float h1 = paragraph(g, heading1, uiFont(14.0f, true), juce::Colour(0xffc0caf5), 326.0f, 34.0f, top + 14.0f);
			paragraph(g, text1, uiFont(13.0f), juce::Colour(0xffa9b1d6), 326.0f, 34.0f, top + 14.0f + h1 + 8.0f);

			const float h2 = paragraph(g, heading2, uiFont(14.0f, true), juce::Colour(0xffc0caf5), 326.0f, 400.0f, top + 14.0f);
			const float d2y = top + 14.0f + h2 + 8.0f;
			float y = d2y + paragraph(g, text2, uiFont(13.0f), juce::Colour(0xffa9b1d6), 326.0f, 400.0f, d2y) + 8.0f;
			for (const auto& item : items)
				y = listItem(g, y, item.first, item.second);
			paragraph(g, later, uiFont(12.0f), juce::Colour(0xff737aa2), 326.0f, 400.0f, y + 5.0f);
		}

		// The buttons, 14 pixels inside the cards' bottoms.
		const int buttonY = juce::roundToInt(top + cardH - 46.0f);
		const int locateW = pillWidth(locateButton.getButtonText(), 12.0f, false);
		const int useW = pillWidth(useButton.getButtonText(), 12.0f, true) + 8;
		locateButtonBounds = { 34, buttonY, locateW, 32 };
		// Aligned from the right: 726 is the card's right edge, 740, less 14. A longer mode text
		// therefore grows the button to the left.
		useButtonBounds = { 726 - useW, buttonY, useW, 32 };

		float bottom = top + cardH;
		// The note sits below the cards, so showing or changing it alters the height but moves
		// nothing above it.
		if (note.isNotEmpty())
			bottom = top + cardH + 12.0f + paragraph(g, note, uiFont(12.0f), juce::Colour(0xffe0af68), 720.0f, 20.0f, top + cardH + 12.0f);
		return static_cast<int>(std::ceil(bottom + 20.0f));
	}

	// ---- locating a ROM ----------------------------------------------------

	void RomPromptBody::locate()
	{
		// JUCE's own dialog: the desktop helpers it would otherwise run offer a
		// file or a folder, never both at once.
		chooser = std::make_unique<juce::FileChooser>("Locate " + joinRomNames(missing),
			juce::File::getSpecialLocation(juce::File::userHomeDirectory), juce::String(), false);
		// The dialog answers later, when this component may already be gone. The safe pointer is
		// then null and the result is dropped. The chooser is a member because it has to outlive
		// this call.
		juce::Component::SafePointer<RomPromptBody> safe(this);
		chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
								 | juce::FileBrowserComponent::canSelectDirectories,
			[safe](const juce::FileChooser& dialog) {
				if (auto* body = safe.getComponent())
					body->chosen(dialog.getResult());
			});
	}

	// True if the folder has at least one of the missing ROMs, not necessarily all: with two
	// missing and one found, 1 < 2 holds.
	bool RomPromptBody::holdsMissingRom(const juce::File& folder) const
	{
		std::vector<RomInfo> still;
		scanRoms(folder, missing, &still);
		return still.size() < missing.size();
	}

	// Returns false without reporting anything if the machine didn't reload, which leaves the
	// caller to show its own note. On success the message goes to the status callback.
	bool RomPromptBody::reload(const juce::String& message)
	{
		if (!processor.reloadMachine())
			return false;
		juce::String text = message;
		// Some ROMs can still be missing, for instance when one of two was found. The user has
		// dealt with the prompt, so it is marked as answered, and the message adds that the
		// machine has reloaded.
		if (!processor.missingRoms.empty())
		{
			if (machine != nullptr)
				setRomPromptAnswered(*machine, true);
			text += " " + (machine != nullptr ? machine->name : juce::String()) + " has reloaded.";
		}
		if (onStatus)
			onStatus(text);
		return true;
	}

	void RomPromptBody::chosen(const juce::File& item)
	{
		if (machine == nullptr)
			return;
		const juce::String names = joinRomNames(missing);

		if (item.isDirectory())
		{
			if (!holdsMissingRom(item))
			{
				setNote(names + " isn't in " + displayPath(item) + ". Your ROM folder is unchanged.");
				return;
			}
			// Read before the setting is overwritten, as the old folder is needed for the artwork
			// template below.
			const juce::File old = orvik::romFolder(*machine);
			setRomFolder(*machine, item);
			// Skipped when the current folder was picked again, since its template is still
			// wanted.
			if (old.getFullPathName() != item.getFullPathName())
				removeArtworkTemplate(old, machine->artwork);
			romFolder = item;
			// If this fails the new folder stays set, which is why the note points to Rescan.
			if (reload("Your ROM folder is " + displayPath(item) + "."))
				return;
			setNote("Found in " + displayPath(item) + ", but it didn't load. Try Rescan from the bar.");
			return;
		}

		// An empty result, such as from a cancelled dialog, changes nothing and shows no note.
		if (item.getFullPathName().isEmpty() || !item.existsAsFile())
			return;

		// Checked where it is, by the ROM scan's own rules: only a regular
		// file is read, and only up to a wanted size or as a zip below the
		// limit. Nothing is copied anywhere before it passed.
		std::vector<RomInfo> still;
		scanRomFile(item, missing, &still);
		// The list has to shrink by at least one ROM; a file that supplies just one of several is
		// accepted.
		if (still.size() >= missing.size())
		{
			setNote(item.getFileName() + " isn't " + names + ": its checksum doesn't match.");
			return;
		}

		juce::File target = romFolder.getChildFile(item.getFileName());
		// A file of the same name is never overwritten. If its content differs, the first free
		// number is used: with "x.zip" and "x (2).zip" taken, the copy becomes "x (3).zip".
		if (target.exists() && !target.hasIdenticalContentTo(item))
			for (int n = 2; target.exists(); ++n)  // "name (2).ext", as JUCE's own helper would not space it
				target = romFolder.getChildFile(item.getFileNameWithoutExtension() + " (" + juce::String(n) + ")" + item.getFileExtension());
		// The target still exists only if it has identical content, which includes picking a file
		// already in the ROM folder. Then no copy is needed and the reload follows directly.
		if (!target.exists())
		{
			// createDirectory() also succeeds when the folder is already there, so this only
			// creates it when needed.
			if (!romFolder.createDirectory().wasOk() || !copyInto(item, target))
			{
				setNote("Couldn't copy " + item.getFileName() + " into " + displayPath(romFolder) + ".");
				return;
			}
		}
		if (!reload(missing.front().label + " copied into your ROM folder, " + displayPath(romFolder) + "."))
			setNote("Copied into " + displayPath(romFolder) + ", but it didn't load. Try Rescan from the bar.");
	}
}
