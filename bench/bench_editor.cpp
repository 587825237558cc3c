// Opens the shell editor and paints it once, for both of its faces: the
// machine picker (no ROM in the ROM folder) and the Bar over a machine's
// editor (the test machine, whose editor is sized like the Virus C's). Each
// figure is the time from createEditor to the end of the first paint into
// an image, in a fresh home; the first open of the process includes parsing
// the embedded faces. Prints milliseconds; the goal is below 300 ms.
#include "support/TestMachine.h"

#include "shell/Machines.h"
#include "shell/OrvikProcessor.h"
#include "shell/Settings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
	double openAndPaint(OrvikProcessor& shell)
	{
		const auto start = std::chrono::steady_clock::now();
		std::unique_ptr<juce::AudioProcessorEditor> editor(shell.createEditor());
		const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
		const auto end = std::chrono::steady_clock::now();
		if (!image.isValid())
			std::fprintf(stderr, "no image\n");
		return std::chrono::duration<double, std::milli>(end - start).count();
	}

	void report(const char* face, std::vector<double> ms)
	{
		const double first = ms.front();
		std::vector<double> rest(ms.begin() + 1, ms.end());
		std::sort(rest.begin(), rest.end());
		std::printf("%-8s first open %.1f ms; later opens median %.1f ms (min %.1f, max %.1f) over %zu\n", face, first,
			rest[rest.size() / 2], rest.front(), rest.back(), rest.size());
	}
}

int main()
{
	const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("orvik-bench-editor", "", false);
	home.getChildFile(".config").createDirectory();
	::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
	::setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);

	orvik::test::testMachineOptions().withEditor = true;
	std::vector<orvik::MachineInfo> entries;
	entries.push_back(orvik::test::testMachineInfo("virusc"));
	orvik::testing::setMachines(std::move(entries));

	juce::ScopedJuceInitialiser_GUI gui;
	constexpr int opens = 15;
	{
		OrvikProcessor shell;  // no ROM yet: the picker
		std::vector<double> ms;
		for (int i = 0; i < opens; ++i)
			ms.push_back(openAndPaint(shell));
		report("picker", ms);
	}
	orvik::test::writeRequiredRom(orvik::defaultRomFolder(), "test.bin");
	orvik::test::writeOptionalRom(orvik::defaultRomFolder(), "extra.bin");
	{
		OrvikProcessor shell;
		std::vector<double> ms;
		for (int i = 0; i < opens; ++i)
			ms.push_back(openAndPaint(shell));
		report("machine", ms);
	}
	home.deleteRecursively();
	return 0;
}
