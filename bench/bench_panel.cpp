// Prints how long the Virus C panel editor takes to build and paint, over the panel
// tests' fake machine processor, painted into software images as a window's peer
// would: editor construction plus the first paint at display scale 1 (in a fresh
// process, so the layout parse, the fonts and the static layer are all included;
// then again with the process warm), and one paint at display scale 2 with the
// static layer already cached. The goals are under 300 ms and under 10 ms.
#include "FakeMachine.h"

#include "virusc/panel/VirusCEditor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;

	double msSince(Clock::time_point t0)
	{
		return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
	}

	juce::Image windowImage(float scale)
	{
		return juce::Image(juce::Image::ARGB, juce::roundToInt(1224.0f * scale), juce::roundToInt(511.0f * scale), true,
			juce::SoftwareImageType());
	}

	void paintInto(juce::Image& image, virusc::HardwareView& view, float scale)
	{
		juce::Graphics g(image);
		g.addTransform(juce::AffineTransform::scale(scale));
		view.paint(g);
	}

	// A playing machine: text on the LCD and a few LEDs lit, as a patch in use shows
	// them; with all, every LED of the matrix half on (the most glows a frame draws).
	void light(paneltest::FakeMachine& machine, bool all)
	{
		std::memcpy(machine.snapshot.lcdLine0, "SINGLE  0 A001  ", 17);
		std::memcpy(machine.snapshot.lcdLine1, "Init Patch    \x7e\xdf", 17);
		machine.snapshot.displayOn = true;
		for (int c = 0; c < 7; ++c)
			for (int i = 0; i < 14; ++i)
				machine.snapshot.leds[c][i] = all || (c + i) % 9 == 0 ? 0.5f : 0.0f;
		machine.snapshot.dspLeds[0] = 0.7f;
	}

	void cachedPaints(paneltest::FakeMachine& machine, const char* what)
	{
		VirusCEditor editor(machine);
		editor.view.timerCallback();
		juce::Image image = windowImage(2.0f);
		paintInto(image, editor.view, 2.0f);
		std::vector<double> times;
		for (int i = 0; i < 100; ++i)
		{
			const auto t0 = Clock::now();
			paintInto(image, editor.view, 2.0f);
			times.push_back(msSince(t0));
		}
		std::sort(times.begin(), times.end());
		double sum = 0.0;
		for (double v : times)
			sum += v;
		std::printf("paint at scale 2, layer cached, %s: median %.2f ms, mean %.2f ms, min %.2f ms (100 paints; goal < 10 ms)\n",
			what, times[times.size() / 2], sum / (double) times.size(), times.front());
	}
}

int main()
{
	juce::ScopedJuceInitialiser_GUI gui;

	paneltest::FakeMachine machine;
	light(machine, false);
	{
		const auto t0 = Clock::now();
		VirusCEditor editor(machine);
		editor.view.timerCallback();
		juce::Image image = windowImage(1.0f);
		paintInto(image, editor.view, 1.0f);
		std::printf("editor construction + first paint, cold process: %.1f ms (goal < 300 ms)\n", msSince(t0));
	}

	std::vector<double> warm;
	for (int i = 0; i < 10; ++i)
	{
		const auto t0 = Clock::now();
		VirusCEditor editor(machine);
		editor.view.timerCallback();
		juce::Image image = windowImage(1.0f);
		paintInto(image, editor.view, 1.0f);
		warm.push_back(msSince(t0));
	}
	std::sort(warm.begin(), warm.end());
	std::printf("editor construction + first paint, warm: median %.1f ms, min %.1f ms (10 runs)\n", warm[warm.size() / 2],
		warm.front());

	{
		VirusCEditor editor(machine);
		editor.view.timerCallback();
		juce::Image image = windowImage(2.0f);
		const auto t0 = Clock::now();
		paintInto(image, editor.view, 2.0f);
		std::printf("first paint at scale 2 (builds the 2448 x 942 layer): %.1f ms\n", msSince(t0));
	}
	cachedPaints(machine, "a few LEDs lit");
	light(machine, true);
	cachedPaints(machine, "all LEDs lit");
	return 0;
}
