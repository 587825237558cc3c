#pragma once
// The shell processor's window, in the plug-in and the standalone program
// alike. While the shell runs a machine it shows the 32-pixel Bar above the
// machine processor's own editor (or a generic editor for it); while there
// is none (a required ROM is missing, or a saved state names a machine that
// cannot be built) it shows the machine picker at a fixed 860 x 520. It
// rebuilds its face on every change message of the shell processor, sizes
// itself after the machine editor, hands the host's resize requests to the
// machine editor's constrainer with the Bar taken out, and keeps the
// transient status text that each new Bar shows for the rest of its life.
//
// Everything here runs on the message thread. The one lock taken is the
// machine processor's active-editor lock (JUCE's own), inside
// getActiveEditor, createEditorIfNeeded and editorBeingDeleted.

#include "shell/MachineInfo.h"
#include "shell/OrvikProcessor.h"
#include "shell/editor/Look.h"
#include "shell/updates/Checker.h"
#include "shell/updates/Release.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvik
{
	class RomPrompt;
	class WhatsNew;

	// One registry machine as the picker lists it.
	struct PickerEntry
	{
		const MachineInfo* machine = nullptr;
		std::vector<RomInfo> missing;  // its ROMs not found in its ROM folder
		bool artworkFound = false;

		// No required ROM is missing (missing optional ones do not count).
		bool ready() const;
	};

	// The picker's list of machines: 32-pixel rows, drawn by hand.
	class MachineList : public juce::Component
	{
	public:
		void paint(juce::Graphics& g) override;
		void mouseMove(const juce::MouseEvent& e) override;
		void mouseExit(const juce::MouseEvent& e) override;
		void mouseDown(const juce::MouseEvent& e) override;
		void mouseDoubleClick(const juce::MouseEvent& e) override;

		// The row under a y position, -1 outside the rows.
		int rowAt(int y) const;

		std::function<void(int)> onSelect;
		std::function<void()> onOpen;
		std::vector<const PickerEntry*> items;
		int selected = -1;
		int hover = -1;

		static constexpr int rowHeight = 32;
	};

	// The picker's search box: Up and Down move the list's selection.
	class SearchField : public juce::TextEditor
	{
	public:
		bool keyPressed(const juce::KeyPress& key) override;

		std::function<void(int)> onMove;
	};

	// The process-wide update checker, shared by every Bar; made when the
	// first Bar asks and destroyed with the last one (which stops its thread).
	std::shared_ptr<updates::Checker> sharedChecker();

	class OrvikEditor : public juce::AudioProcessorEditor, public juce::ChangeListener, public juce::ComponentListener
	{
	public:
		class Bar;
		class Picker;

		// Passes the host's sizes to the machine editor's constrainer with
		// the Bar's 32 pixels taken out, and puts them back afterwards.
		class Constrainer : public juce::ComponentBoundsConstrainer
		{
		public:
			explicit Constrainer(OrvikEditor& e) : owner(&e) {}
			void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
				bool top, bool left, bool bottom, bool right) override;

			OrvikEditor* owner;
		};

		explicit OrvikEditor(OrvikProcessor& p);
		~OrvikEditor() override;

		void showCurrentMachine();
		void refresh();
		// The release notice overlay is shown over a running machine only when
		// the latest release is known and no other overlay is up.
		void showWhatsNew();

		void paint(juce::Graphics& g) override;
		void resized() override;
		void changeListenerCallback(juce::ChangeBroadcaster*) override;
		void componentMovedOrResized(juce::Component& c, bool wasMoved, bool wasResized) override;

		// Keeps a call-out box opened from the Bar, so that the destructor
		// can close it before the window (and, in a plug-in, perhaps the
		// processor) goes: a box outlives the component it points at.
		void keepCallout(juce::CallOutBox& box, std::shared_ptr<OrvikLook> look);

		OrvikProcessor& processor;
		Constrainer constrainer;
		std::unique_ptr<Picker> picker;
		std::unique_ptr<Bar> bar;
		std::unique_ptr<juce::AudioProcessorEditor> machineEditor;
		std::unique_ptr<RomPrompt> romPrompt;
		std::unique_ptr<WhatsNew> whatsNew;
		juce::AudioProcessor* shownProcessor = nullptr;
		int artworkGeneration = -1;
		bool layingOut = false;
		juce::String statusText;
		std::int64_t statusExpiry = 0;

		static constexpr int barHeight = 32;

	private:
		void attachMachineEditor(juce::AudioProcessor& m);
		void detachMachineEditor();
		void closeCallouts();

		struct Callout
		{
			juce::Component::SafePointer<juce::CallOutBox> box;
			std::shared_ptr<OrvikLook> look;
		};
		std::vector<Callout> callouts;

		JUCE_DECLARE_NON_COPYABLE(OrvikEditor)
	};

	class OrvikEditor::Bar : public juce::Component, public juce::ChangeListener, public juce::Timer
	{
	public:
		Bar(OrvikProcessor& p, const juce::String& statusText, int statusMs, std::function<void(const juce::String&)> onStatus,
			std::function<void()> onUpdate);
		~Bar() override;

		void paint(juce::Graphics& g) override;
		void resized() override;
		void refreshUpdatePill();
		void changeListenerCallback(juce::ChangeBroadcaster*) override;
		void timerCallback() override;

		// Whether a check is due by the stored time of the last one.
		static bool checkDue(std::int64_t now, std::int64_t last);

		OrvikProcessor& processor;
		const MachineInfo* info = nullptr;
		std::vector<RomInfo> missing;
		juce::String status;
		std::function<void(const juce::String&)> onStatus;
		std::function<void()> onUpdate;
		Pill aboutButton{ "About" };
		Pill stateButton{ "State" };
		Pill romsButton{ "ROMs" };
		Pill updateButton{ "Update", Pill::tinted };
		int pillsLeft = 0;
		std::shared_ptr<OrvikLook> look;
		std::shared_ptr<updates::Checker> checker;
		updates::Release release;

	private:
		void placePill(juce::Rectangle<int>& area, Pill& pill);
		void startDailyCheck();
	};

	class OrvikEditor::Picker : public juce::Component, public juce::TextEditor::Listener
	{
	public:
		using Entry = PickerEntry;

		Picker(OrvikProcessor& p, std::function<void()> rescan);
		~Picker() override;

		void filter();
		void select(int row);
		void chooseFolder();
		// What the folder dialog does with its result.
		void folderChosen(const juce::File& folder);
		// Load, a double click or Return: the selected machine when it is ready.
		void open();
		void showFolder();

		void paint(juce::Graphics& g) override;
		void resized() override;
		void visibilityChanged() override;
		void textEditorTextChanged(juce::TextEditor&) override;
		void textEditorReturnKeyPressed(juce::TextEditor&) override;

		// "1 machine" / "3 machines · 2 need ROMs".
		juce::String countText() const;
		// A ROM card's detail line: label, size, CRC when known, "optional".
		static juce::String romDetail(const RomInfo& rom);
		// The four digits before a closing ")" of a description, else empty.
		static juce::String yearOf(const juce::String& description);

		// The picker's rectangles for a size; paint and resized share them.
		struct Layout
		{
			juce::Rectangle<int> header, title, count, searchBox, footer, folderLabel, pillsArea, folderPath, notice, details,
				noteBox, columnHeads, listArea;
		};
		Layout layout(int width, int height) const;

		OrvikProcessor& processor;
		std::function<void()> onRescan;
		std::shared_ptr<OrvikLook> look;
		juce::String note;
		std::vector<Entry> entries;
		std::vector<const Entry*> visible;
		int selected = -1;
		juce::String shownFolder;
		SearchField search;
		juce::Viewport viewport;
		MachineList list;
		Pill loadButton{ "Load", Pill::filled, juce::Colour(0xff7aa2f7), 14.0f };
		Pill showButton{ "Show" };
		Pill changeButton{ juce::String::fromUTF8("Change\xe2\x80\xa6") };
		Pill rescanButton{ "Rescan" };
		std::unique_ptr<juce::FileChooser> chooser;

	private:
		void paintDetails(juce::Graphics& g, const Entry& entry, juce::Rectangle<int> details);
	};

	// Opens `content` in a call-out box pointing at `anchor` (a pill of the
	// Bar), over the Bar's top-level component, drawn with the Bar's look.
	juce::CallOutBox& showCallout(OrvikEditor::Bar& bar, std::unique_ptr<juce::Component> content, juce::Component& anchor);

	// A height-capped scrolling frame around one owned component; it follows
	// the content's size.
	class Scroller : public juce::Component, public juce::ComponentListener
	{
	public:
		Scroller(std::unique_ptr<juce::Component> owned, int maxHeight);
		~Scroller() override;

		void componentMovedOrResized(juce::Component& c, bool wasMoved, bool wasResized) override;
		void resized() override;

		juce::Component* content = nullptr;
		juce::Viewport viewport;
		int maxHeight = 0;
	};
}
