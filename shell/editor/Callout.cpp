/*
 * Shows a component in a JUCE call-out next to its anchor, and lets tall content scroll. Scroller
 * follows its content's size through a component listener and resizes itself to match.
 */
#include "shell/editor/OrvikEditor.h"

namespace orvik
{
	juce::CallOutBox& showCallout(OrvikEditor::Bar& bar, std::unique_ptr<juce::Component> content, juce::Component& anchor)
	{
		juce::Component* top = &bar;
		while (auto* parent = top->getParentComponent())
			top = parent;
		// The box becomes a child of top, so the anchor's area must be in top's coordinates.
		const auto area = top->getLocalArea(&anchor, anchor.getLocalBounds());
		auto& box = juce::CallOutBox::launchAsynchronously(std::move(content), area, top);
		box.setLookAndFeel(bar.look.get());
		// The box does not own its look, so the editor is handed both together.
		if (auto* editor = bar.findParentComponentOfClass<OrvikEditor>())
			editor->keepCallout(box, bar.look);
		return box;
	}

	Scroller::Scroller(std::unique_ptr<juce::Component> owned, int cap) : content(owned.release()), maxHeight(cap)
	{
		viewport.setViewedComponent(content, false);
		viewport.setScrollBarsShown(true, false, false, false);
		viewport.setScrollBarThickness(8);
		addAndMakeVisible(viewport);
		content->addComponentListener(this);
		componentMovedOrResized(*content, false, true);
	}

	Scroller::~Scroller()
	{
		// The order matters: the listener and the viewport must drop the content before it is
		// deleted.
		content->removeComponentListener(this);
		viewport.setViewedComponent(nullptr, false);
		delete content;
	}

	void Scroller::componentMovedOrResized(juce::Component& c, bool, bool wasResized)
	{
		if (!wasResized || &c != content)
			return;
		// With a cap of 400, content of 300 by 500 gives 308 by 400, so the scroll bar covers
		// nothing.
		const int w = content->getWidth() + (content->getHeight() > maxHeight ? viewport.getScrollBarThickness() : 0);
		setBounds(getX(), getY(), w, std::min(maxHeight, content->getHeight()));
	}

	void Scroller::resized()
	{
		viewport.setBounds(getLocalBounds());
	}
}
