/*
 * Hands folders and addresses to xdg-open. openFolder() and openPage() reject unusable targets,
 * and launch() starts the helper and keeps it in a list that the next launch clears of ended ones.
 */
#include "shell/editor/Launcher.h"

#include <memory>
#include <vector>

namespace orvik
{
	namespace
	{
		std::vector<std::unique_ptr<juce::ChildProcess>>& started()
		{
			static std::vector<std::unique_ptr<juce::ChildProcess>> children;
			return children;
		}
	}

	bool launch(const juce::String& target)
	{
		auto& children = started();
		// isRunning() reaps a child that has ended.
		children.erase(std::remove_if(children.begin(), children.end(), [](const auto& c) { return !c->isRunning(); }), children.end());

		auto child = std::make_unique<juce::ChildProcess>();
		juce::StringArray arguments;
		arguments.add("xdg-open");
		arguments.add(target);
		// No output is read: the helper's streams go to /dev/null.
		if (!child->start(arguments, 0))
			return false;
		// Stored after a successful start; true therefore says that the helper runs, not that
		// anything was opened.
		children.push_back(std::move(child));
		return true;
	}

	bool openFolder(const juce::File& folder)
	{
		if (!folder.isDirectory())
			return false;
		return launch(folder.getFullPathName());
	}

	bool openPage(const juce::String& url)
	{
		if (url.isEmpty())
			return false;
		return launch(url);
	}
}
