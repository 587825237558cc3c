/*
 * Saves, loads and resets the running machine's state from a small call-out. A load reads the file
 * within a size limit, checks its header and tree, then either restores into the running machine
 * or builds and installs the one the file names. Loading and resetting can destroy the popover, so
 * chosen() and reset() finish the machine work first and reach the popover afterwards only through
 * a SafePointer. relayout() follows each change of text, because render() both measures the height
 * and stores where resized() puts the buttons.
 */
#include "shell/editor/StatePopover.h"

#include "shell/Machines.h"
#include "shell/Settings.h"
#include "shell/StateReader.h"
#include "shell/editor/Paragraph.h"
#include "shell/updates/Release.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace orvik
{
	namespace
	{
		// Tells a file that is the wrong kind or too big (rejected) from one the system couldn't
		// open or read (failed), since the user gets a different message for each.
		enum class ReadOutcome
		{
			ok,
			rejected,
			failed
		};

		// At most maxStateFileSize + 1 bytes of a regular file, opened without
		// blocking: a FIFO or a device (whose size says nothing) is refused
		// before anything is read, and a file that grew past the limit while
		// being read is refused too.
		ReadOutcome readStateBytes(const juce::File& file, juce::MemoryBlock& into)
		{
			// O_NONBLOCK keeps the open from waiting for a writer on a FIFO; O_CLOEXEC keeps the
			// descriptor out of programs the process starts.
			const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
				return ReadOutcome::failed;
			ReadOutcome outcome = ReadOutcome::ok;
			struct stat info {};
			// The descriptor is examined, not the path, so the checks apply to the very file that
			// is read even if the path is replaced meanwhile.
			if (::fstat(fd, &info) != 0)
				outcome = ReadOutcome::failed;
			else if (!S_ISREG(info.st_mode) || info.st_size > maxStateFileSize)
				outcome = ReadOutcome::rejected;
			else
			{
				const size_t limit = static_cast<size_t>(maxStateFileSize) + 1;
				// The spare byte lets the end be seen without growing the buffer: a 1000 byte file
				// gets 1001, the first read can take 1000 and the next, with one byte of room,
				// returns 0.
				into.setSize(static_cast<size_t>(info.st_size) + 1);
				size_t got = 0;
				for (;;)
				{
					if (got == into.getSize())
					{
						// Reaching the limit means one byte more than allowed has been read, which
						// is enough to refuse the file below.
						if (got >= limit)
							break;
						// Reached only when the file grew after its size was taken. A full buffer
						// of 1001 bytes becomes 6098, and it never goes past the limit.
						into.setSize(std::min(limit, got * 2 + 4096));
					}
					const ssize_t n = ::read(fd, static_cast<char*>(into.getData()) + got, into.getSize() - got);
					// A read interrupted by a signal has transferred nothing, so it's simply tried
					// again.
					if (n < 0 && errno == EINTR)
						continue;
					if (n < 0)
					{
						outcome = ReadOutcome::failed;
						break;
					}
					if (n == 0)
						break;
					got += static_cast<size_t>(n);
				}
				// Cuts off the spare room, so that the caller sees exactly the bytes read.
				into.setSize(got);
				if (outcome == ReadOutcome::ok && got > static_cast<size_t>(maxStateFileSize))
					outcome = ReadOutcome::rejected;
			}
			::close(fd);
			return outcome;
		}
	}

	juce::String loadStateFile(OrvikProcessor& processor, const juce::File& file)
	{
		const juce::String rejection = file.getFileName() + " isn't a saved " + juce::String(updates::productId) + " state.";
		juce::MemoryBlock data;
		switch (readStateBytes(file, data))
		{
		case ReadOutcome::rejected:
			return rejection;
		case ReadOutcome::failed:
			return "Couldn't read " + file.getFullPathName() + ".";
		case ReadOutcome::ok:
			break;
		}
		// The sixth byte is the terminating zero of the tree's type name, so a longer name that
		// merely starts with ORVIK is refused. The size test comes first because the comparison
		// reads six bytes.
		if (data.getSize() <= 5 || std::memcmp(data.getData(), "ORVIK\0", 6) != 0)
			return rejection;
		const juce::ValueTree tree = readValueTree(data.getData(), data.getSize());
		if (!tree.isValid() || tree.getType().toString() != "ORVIK" || tree.getProperty("machine").toString().isEmpty())
			return rejection;

		const juce::String id = tree.getProperty("machine").toString();
		const MachineInfo* found = findMachine(id);
		if (found == nullptr)
			return file.getFileName() + " is a state of another machine (" + id + "), which " + juce::String(updates::productId) + " doesn't have.";

		juce::MemoryBlock state;
		// A file without binary "state" data leaves the block empty, and the machine is then given
		// zero bytes.
		if (const auto* block = tree.getProperty("state").getBinaryData())
			state = *block;

		// When the file names the machine that is already running, its state is restored in place
		// and nothing is rebuilt.
		if (found == processor.machineInfo && processor.machine != nullptr)
		{
			// The earlier suspension is put back afterwards, so a processor that was already
			// suspended isn't resumed by a load.
			const bool wasSuspended = processor.isSuspended();
			processor.suspendProcessing(true);
			processor.machine->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
			processor.suspendProcessing(wasSuspended);
			// Tells the host that something other than a parameter changed, so it can treat the
			// session as modified.
			processor.updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged(true));
			return {};
		}

		// The new machine is built and given its state before it's installed. If it can't be
		// built, the running machine stays as it was.
		auto built = processor.createMachine(*found);
		if (built == nullptr)
			return file.getFileName() + " is a state of the " + found->name + ", whose ROMs aren't in your ROM folder.";
		built->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
		processor.installMachine(*found, std::move(built), true);
		return {};
	}

	void openStatePopover(OrvikEditor::Bar& bar, juce::Component& anchor)
	{
		showCallout(bar, std::make_unique<StatePopover>(bar.processor), anchor);
	}

	StatePopover::StatePopover(OrvikProcessor& p) : processor(p), look(sharedLook())
	{
		setComponentID("statePopover");
		setLookAndFeel(look.get());
		addAndMakeVisible(saveButton);
		addAndMakeVisible(loadButton);
		addAndMakeVisible(resetButton);
		addChildComponent(confirmButton);
		addChildComponent(cancelButton);
		saveButton.onClick = [this] {
			// Save and Load withdraw an open reset question and clear the old status before their
			// dialog appears. The Reset button toggles the question instead, so a second press
			// takes it back.
			setConfirming(false);
			repaint();
			choose(true);
		};
		loadButton.onClick = [this] {
			setConfirming(false);
			repaint();
			choose(false);
		};
		resetButton.onClick = [this] {
			setConfirming(!confirming);
			repaint();
		};
		confirmButton.onClick = [this] { reset(); };
		cancelButton.onClick = [this] {
			setConfirming(false);
			repaint();
		};
		relayout();
	}

	StatePopover::~StatePopover()
	{
		setLookAndFeel(nullptr);
		chooser.reset();
	}

	juce::String StatePopover::machineName() const
	{
		return processor.machineInfo != nullptr ? processor.machineInfo->name : juce::String("machine");
	}

	void StatePopover::relayout()
	{
		setSize(408, render(nullptr));
		// render() may move buttonsY or confirmY while the height stays the same, in which case
		// setSize() wouldn't place the buttons again.
		resized();
		repaint();
	}

	void StatePopover::setConfirming(bool on)
	{
		confirming = on;
		// An old result is dropped whenever the question opens or closes, so it can't be read as
		// the answer to it.
		status = {};
		confirmButton.setVisible(on);
		cancelButton.setVisible(on);
		relayout();
	}

	int StatePopover::render(juce::Graphics* g)
	{
		const juce::String name = machineName();
		float y = 14.0f;
		y += paragraph(g, "Save, load or reset the state", uiFont(15.0f, true), palette::text, 380.0f, 14.0f, y) + 8.0f;
		y += paragraph(g,
				 "Everything the session keeps of the " + name + ", its memory included. The standalone app's Options menu saves and loads the same files.",
				 uiFont(13.0f), palette::textDim, 380.0f, 14.0f, y)
			+ 14.0f;
		buttonsY = static_cast<int>(y);
		y += 32.0f;
		if (confirming)
		{
			y += 14.0f;
			y += paragraph(g,
					 "Reset the " + name
						 + " to a new instance? Its memory goes back to what a new one holds, and every control and setting to its default. Save the state first to keep it.",
					 uiFont(13.0f), palette::amber, 380.0f, 14.0f, y)
				+ 10.0f;
			// Stored only while the question is shown; at other times the two buttons it places
			// are hidden and keep the last position.
			confirmY = static_cast<int>(y);
			y += 32.0f;
		}
		if (status.isNotEmpty())
		{
			y += 12.0f;
			y += paragraph(g, status, uiFont(12.0f), statusIsError ? palette::amber : palette::green, 380.0f, 14.0f, y);
		}
		return static_cast<int>(std::ceil(y)) + 14;
	}

	void StatePopover::paint(juce::Graphics& g)
	{
		render(&g);
	}

	void StatePopover::resized()
	{
		// Save and Load fill the row from the left and Reset sits at its right edge, 394. Widths
		// 110, 120 and 70 give x = 14, 132 and 324. Each width is capped by what the earlier ones
		// left of the 380, so none turns negative.
		const int w1 = std::min(saveButton.naturalWidth(), 380);
		saveButton.setBounds(14, buttonsY, w1, 32);
		const int g = std::min(8, 380 - w1);
		const int w2 = std::min(loadButton.naturalWidth(), 380 - w1 - g);
		loadButton.setBounds(14 + w1 + g, buttonsY, w2, 32);
		const int w3 = std::min(resetButton.naturalWidth(), 380 - w1 - g - w2);
		resetButton.setBounds(394 - w3, buttonsY, w3, 32);

		const int w4 = std::min(confirmButton.naturalWidth(), 380);
		confirmButton.setBounds(14, confirmY, w4, 32);
		const int g2 = std::min(8, 380 - w4);
		cancelButton.setBounds(14 + w4 + g2, confirmY, std::min(cancelButton.naturalWidth(), 380 - w4 - g2), 32);
	}

	void StatePopover::choose(bool save)
	{
		const juce::String remembered = openSettings()->getValue("stateFile");
		// juce::File needs an absolute path, so an empty or relative setting falls back to the
		// documents folder.
		const juce::File start = remembered.startsWith("/") ? juce::File(remembered)
															 : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
		chooser = std::make_unique<juce::FileChooser>(save ? "Save the state" : "Load a saved state", start, juce::String(), true);
		juce::Component::SafePointer<StatePopover> safe(this);
		const int flags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
				| juce::FileBrowserComponent::warnAboutOverwriting
							   : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
		chooser->launchAsync(flags, [safe, save](const juce::FileChooser& dialog) {
			if (auto* popover = safe.getComponent())
				popover->chosen(save, dialog.getResult());
		});
	}

	void StatePopover::chosen(bool save, const juce::File& file)
	{
		// A cancelled dialog gives an empty path; the status and the remembered file stay as they
		// are.
		if (file.getFullPathName().isEmpty())
			return;
		juce::Component::SafePointer<StatePopover> safe(this);
		juce::String error;
		if (save)
		{
			juce::MemoryBlock bytes;
			processor.getStateInformation(bytes);
			if (!file.replaceWithData(bytes.getData(), bytes.getSize()))
				error = "Couldn't write " + file.getFullPathName() + ".";
		}
		else
		{
			error = loadStateFile(processor, file);
		}
		if (error.isEmpty())
		{
			const juce::String path = file.getFullPathName();
			// Only a file that was really saved or loaded is remembered as the next dialog's
			// starting point.
			changeSettings([&](juce::PropertiesFile& s) { s.setValue("stateFile", path); });
		}
		if (auto* popover = safe.getComponent())
		{
			popover->statusIsError = error.isNotEmpty();
			popover->status = error.isNotEmpty() ? error
												 : juce::String::fromUTF8("\xe2\x9c\x93 ") + (save ? "Saved " : "Loaded ") + displayPath(file) + ".";
			popover->relayout();
		}
	}

	void StatePopover::reset()
	{
		// The name is copied before the machine is replaced, because the message is put together
		// when this popover may be gone and `this` can't be used.
		const juce::String name = machineName();
		juce::Component::SafePointer<StatePopover> safe(this);
		bool success = false;
		if (const MachineInfo* info = processor.machineInfo)
			if (auto built = processor.createMachine(*info))
			{
				processor.installMachine(*info, std::move(built), true);
				success = true;
			}
		if (auto* popover = safe.getComponent())
		{
			popover->confirming = false;
			popover->status = {};
			popover->confirmButton.setVisible(false);
			popover->cancelButton.setVisible(false);
			popover->relayout();
			popover->statusIsError = !success;
			popover->status = success ? juce::String::fromUTF8("\xe2\x9c\x93 Reset: the ") + name + " as a new instance."
									  : "Couldn't reset: the " + name + "'s ROMs aren't in the ROM folder.";
			// The status line adds to the height, so the popover is measured again once the text
			// is set.
			popover->relayout();
		}
	}
}
