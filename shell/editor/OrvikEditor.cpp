/*
 * Builds and rebuilds the window's face around whatever machine the shell processor holds. Change
 * messages and refresh both end in showCurrentMachine, which compares the processor's machine and
 * artwork generation with what is on screen and replaces as little as it can. Sizes flow in two
 * directions: a frame resize goes through the constrainer and resized() down to the machine
 * editor, and a resize the machine editor makes itself comes back up through
 * componentMovedOrResized. The layingOut flag keeps these two from feeding each other. Callbacks
 * handed to children hold SafePointers, and those that end a child's life defer its deletion to
 * the message loop.
 */
#include "shell/editor/OrvikEditor.h"

#include "shell/Machines.h"
#include "shell/editor/RomPrompt.h"
#include "shell/editor/WhatsNew.h"
#include "shell/Settings.h"
#include "shell/updates/Site.h"

namespace orvik
{
	namespace
	{
		// Restores a flag when the scope ends, also when an exception passes.
		struct FlagScope
		{
			// The earlier value is restored rather than false, so scopes may nest: setSize under
			// showCurrentMachine's scope runs resized(), whose own scope must leave the flag true
			// for the outer one.
			FlagScope(bool& f, bool value) : flag(f), saved(f) { flag = value; }
			~FlagScope() { flag = saved; }
			bool& flag;
			bool saved;
		};

		// Null for an id the registry does not list, as when a saved state names an unknown
		// machine.
		const MachineInfo* registered(const juce::String& id)
		{
			for (const auto& info : machines())
				if (info.id == id)
					return &info;
			return nullptr;
		}
	}

	OrvikEditor::OrvikEditor(OrvikProcessor& p) : juce::AudioProcessorEditor(p), processor(p), constrainer(*this)
	{
		setComponentID("editor");
		// Installed before the first face is built, because showCurrentMachine sets the size
		// limits and the size that go with it.
		setConstrainer(&constrainer);
		processor.addChangeListener(this);
		showCurrentMachine();
	}

	OrvikEditor::~OrvikEditor()
	{
		// Unsubscribed first, so no change message can rebuild the face during the teardown.
		processor.removeChangeListener(this);
		closeCallouts();
		detachMachineEditor();
		statusText = {};
		whatsNew.reset();
		romPrompt.reset();
		bar.reset();
		picker.reset();
	}

	void OrvikEditor::keepCallout(juce::CallOutBox& box, std::shared_ptr<OrvikLook> look)
	{
		// Boxes the user has already dismissed leave a null SafePointer behind; dropping them here
		// keeps the list short and releases their hold on the look.
		callouts.erase(std::remove_if(callouts.begin(), callouts.end(), [](const Callout& c) { return c.box == nullptr; }), callouts.end());
		callouts.push_back({ juce::Component::SafePointer<juce::CallOutBox>(&box), std::move(look) });
	}

	void OrvikEditor::closeCallouts()
	{
		bool closed = false;
		for (auto& c : callouts)
			if (auto* box = c.box.getComponent())
			{
				box->setVisible(false);
				box->exitModalState(0);
				closed = true;
			}
		// A box belongs to its modal callback, which JUCE deletes (with the
		// content) when it next handles the modal stack; that is done here and
		// now, so no content outlives the window or reaches its processor.
		// (The manager's updater is a private base: the C-style cast is the
		// standard conversion to it that ignores access.)
		if (closed)
			if (auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating())
				((juce::AsyncUpdater*) modal)->handleUpdateNowIfNeeded();
		// Cleared only after the boxes are deleted: each entry holds the look its box draws with.
		callouts.clear();
	}

	// createEditorIfNeeded would hand back an editor that already exists, and this window would
	// then own and delete one that belongs to someone else. With an active editor elsewhere, or a
	// processor that makes none, the generic editor steps in, so machineEditor is set on return.
	void OrvikEditor::attachMachineEditor(juce::AudioProcessor& m)
	{
		juce::AudioProcessorEditor* made = nullptr;
		// An editor that is already active elsewhere is not taken over.
		if (m.getActiveEditor() == nullptr)
			made = m.createEditorIfNeeded();
		if (made != nullptr)
			machineEditor.reset(made);
		else
			machineEditor = std::make_unique<juce::GenericAudioProcessorEditor>(m);
	}

	// Does nothing without an editor. The machine processor must still be alive here, since the
	// editor's reference to it is used.
	void OrvikEditor::detachMachineEditor()
	{
		if (machineEditor == nullptr)
			return;
		machineEditor->removeComponentListener(this);
		// The processor learns that its editor goes before the editor is destroyed.
		machineEditor->processor.editorBeingDeleted(machineEditor.get());
		machineEditor.reset();
	}

	// There are three outcomes: nothing changed and the call returns, new artwork swaps the
	// machine editor alone, and another machine or none rebuilds everything. Repeated calls are
	// therefore harmless while a machine runs. With no machine the shortcut never applies, so the
	// picker is made afresh and looks for the ROMs again.
	void OrvikEditor::showCurrentMachine()
	{
		juce::AudioProcessor* m = processor.machine.get();

		if (m != nullptr && m == shownProcessor)
		{
			if (processor.artworkGeneration == artworkGeneration)
				return;
			artworkGeneration = processor.artworkGeneration;
			detachMachineEditor();
			attachMachineEditor(*m);
			// Z-order 0 puts the new editor at the back, below the Bar and overlays that stay in
			// place.
			addAndMakeVisible(*machineEditor, 0);
			machineEditor->addComponentListener(this);
			// The frame keeps its size here, so nothing else would give the new editor its bounds.
			resized();
			return;
		}

		detachMachineEditor();
		whatsNew.reset();
		romPrompt.reset();
		bar.reset();
		picker.reset();
		shownProcessor = m;

		if (m != nullptr)
		{
			artworkGeneration = processor.artworkGeneration;
			attachMachineEditor(*m);

			// What is left of the last status text's 8 seconds. A text set at 1,000,000 ms expires
			// at 1,008,000; a rebuild at 1,005,000 gives the new Bar the text for 3000 ms more.
			// The initial expiry of 0 yields a negative rest, so no text is passed.
			const std::int64_t remaining = statusExpiry - updates::nowMillis();
			juce::Component::SafePointer<OrvikEditor> safe(this);
			auto onStatus = [safe](const juce::String& text) {
				if (auto* editor = safe.getComponent())
				{
					editor->statusText = text;
					editor->statusExpiry = updates::nowMillis() + 8000;
				}
			};
			auto onUpdate = [safe] {
				if (auto* editor = safe.getComponent())
					editor->showWhatsNew();
			};
			const bool live = remaining >= 1;
			bar = std::make_unique<Bar>(processor, live ? statusText : juce::String(),
				live ? static_cast<int>(std::min<std::int64_t>(remaining, 8000)) : 0, onStatus, onUpdate);
			addAndMakeVisible(*bar);
			addAndMakeVisible(*machineEditor);
			machineEditor->addComponentListener(this);

			if (!processor.missingRoms.empty() && processor.machineInfo != nullptr && !romPromptAnswered(*processor.machineInfo))
			{
				// Deferred, so the prompt is not destroyed inside the callback it is still
				// running.
				auto onContinue = [safe] {
					juce::MessageManager::callAsync([safe] {
						if (auto* editor = safe.getComponent())
							editor->romPrompt.reset();
					});
				};
				romPrompt = std::make_unique<RomPrompt>(processor, onStatus, onContinue);
				addAndMakeVisible(*romPrompt);
			}

			// The frame's limits are the machine editor's with the Bar added: a minimum of 400 x
			// 300 becomes 400 x 332.
			if (auto* limits = machineEditor->getConstrainer())
				constrainer.setSizeLimits(limits->getMinimumWidth(), limits->getMinimumHeight() + barHeight, limits->getMaximumWidth(),
					limits->getMaximumHeight() + barHeight);
			setResizable(machineEditor->isResizable(), false);
			{
				// The frame's own size follows; the machine editor's bounds are set by resized().
				const FlagScope scope(layingOut, true);
				setSize(machineEditor->getWidth(), machineEditor->getHeight() + barHeight);
			}
			// setSize does not call resized() when the size is unchanged, yet the new children
			// still need their bounds.
			resized();

			// showWhatsNew refuses while the ROM prompt is up, so the prompt takes precedence.
			if (updates::shouldPopUp(updates::latestRelease()))
				showWhatsNew();
			return;
		}

		picker = std::make_unique<Picker>(processor, [safe = juce::Component::SafePointer<OrvikEditor>(this)] {
			if (auto* editor = safe.getComponent())
				editor->refresh();
		});
		addAndMakeVisible(*picker);
		setResizable(false, false);
		// Equal minimum and maximum pin the picker's size.
		constrainer.setSizeLimits(860, 520, 860, 520);
		setSize(860, 520);
		resized();
	}

	void OrvikEditor::showWhatsNew()
	{
		updates::Release release = updates::latestRelease();
		if (release.version.isEmpty() || romPrompt != nullptr || whatsNew != nullptr)
			return;
		juce::Component::SafePointer<OrvikEditor> safe(this);
		// The close runs inside one of the overlay's own handlers: the overlay
		// is deleted on the next pass of the message loop.
		auto onClose = [safe] {
			if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
				return;
			juce::MessageManager::callAsync([safe] {
				if (auto* editor = safe.getComponent())
					editor->whatsNew.reset();
			});
		};
		auto overlay = std::make_unique<WhatsNew>(release, onClose);
		const juce::String shown = release.version + " " + juce::String(static_cast<juce::int64>(updates::nowMillis()));
		// Recorded as soon as the overlay is made, not when it is closed, whether it came up by
		// itself or from the Bar.
		changeSettings([&](juce::PropertiesFile& s) { s.setValue(updates::updatePoppedUpKey, shown); });
		overlay->addAndMakeVisible(overlay->body);
		whatsNew = std::move(overlay);
		addAndMakeVisible(*whatsNew);
		resized();
	}

	// Rescan calls this from inside the picker's own button handler, and the rebuild deletes the
	// picker, so the work waits for the message loop. A pending machine that can now be built is
	// installed with its saved state; otherwise the current face is shown anew.
	void OrvikEditor::refresh()
	{
		juce::MessageManager::callAsync([safe = juce::Component::SafePointer<OrvikEditor>(this)] {
			auto* editor = safe.getComponent();
			if (editor == nullptr)
				return;
			auto& shell = editor->processor;
			if (shell.pendingMachine.isNotEmpty())
				if (const auto* info = registered(shell.pendingMachine))
					if (auto built = shell.createMachine(*info))
					{
						// The saved state goes in before the machine is installed, so it never
						// runs with default settings first.
						built->setStateInformation(shell.pendingState.getData(), static_cast<int>(shell.pendingState.getSize()));
						// Installing sends the change message that rebuilds the face.
						shell.installMachine(*info, std::move(built), true);
						return;
					}
			editor->showCurrentMachine();
		});
	}

	void OrvikEditor::paint(juce::Graphics& g)
	{
		g.fillAll(palette::background);
	}

	void OrvikEditor::resized()
	{
		const FlagScope scope(layingOut, true);
		const int w = getWidth();
		const int h = getHeight();
		if (picker != nullptr)
			picker->setBounds(0, 0, w, h);
		// A frame lower than the Bar gives the Bar what there is and the machine editor a height
		// of 0. The overlays below cover the Bar too.
		const int b = bar != nullptr ? std::min(h, barHeight) : 0;
		if (bar != nullptr)
			bar->setBounds(0, 0, w, b);
		if (machineEditor != nullptr)
			machineEditor->setBounds(0, b, w, h - b);
		if (romPrompt != nullptr)
			romPrompt->setBounds(0, 0, w, h);
		if (whatsNew != nullptr)
			whatsNew->setBounds(0, 0, w, h);
	}

	void OrvikEditor::changeListenerCallback(juce::ChangeBroadcaster*)
	{
		showCurrentMachine();
	}

	// Follows a machine editor that resized itself: 1000 x 700 makes the frame 1000 x 732. Pure
	// moves are ignored, and so are sizes that this class is setting at the time, which would
	// otherwise loop back through setSize.
	void OrvikEditor::componentMovedOrResized(juce::Component& c, bool, bool wasResized)
	{
		if (!wasResized || layingOut || &c != machineEditor.get())
			return;
		setSize(c.getWidth(), c.getHeight() + barHeight);
	}

	void OrvikEditor::Constrainer::checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
		const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right)
	{
		juce::ComponentBoundsConstrainer* inner = nullptr;
		if (owner->machineEditor != nullptr)
			inner = owner->machineEditor->getConstrainer();
		// The picker, or an editor without a constrainer, falls back on the limits set in
		// showCurrentMachine; the path below does not consult them.
		if (inner == nullptr)
		{
			juce::ComponentBoundsConstrainer::checkBounds(bounds, previous, limits, top, left, bottom, right);
			return;
		}
		// Frame to machine editor: y 100 and height 632 become y 132 and height 600. If the inner
		// constrainer then cuts the height to 580, the last line returns y 100 and height 612.
		const auto lower = [](const juce::Rectangle<int>& r) {
			return juce::Rectangle<int>(r.getX(), r.getY() + barHeight, r.getWidth(), std::max(r.getHeight() - barHeight, 0));
		};
		juce::Rectangle<int> b = lower(bounds);
		const juce::Rectangle<int> p = lower(previous);
		// Empty limits pass through unchanged, so the shift does not turn them into a real area.
		const juce::Rectangle<int> l = limits.getWidth() <= 0 || limits.getHeight() <= 0
			? limits
			: juce::Rectangle<int>(limits.getX(), limits.getY() + barHeight, limits.getWidth(), std::max(limits.getHeight(), barHeight) - barHeight);
		inner->checkBounds(b, p, l, top, left, bottom, right);
		bounds = juce::Rectangle<int>(b.getX(), b.getY() - barHeight, b.getWidth(), std::max(b.getHeight() + barHeight, 0));
	}
}
