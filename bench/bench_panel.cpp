// Prints how long the Virus C panel editor takes to build and paint, over the panel
// tests' fake machine processor, painted into software images as a window's peer
// would: editor construction plus the first paint at display scale 1 (in a fresh
// process, so the layout parse, the fonts and the static layer are all included;
// then again with the process warm); whole paints at display scales 1 and 2 with
// the static layer already cached, with nothing changed since the last paint and
// with every LED changed; and one second of the view's 33 ms refreshes with the
// LEDs blinking as a firmware drives them, each refresh followed by the paint of
// the areas it asked for, as the window's peer would do it (clear them, paint the
// view clipped to them). The goals are under 300 ms for the first paint, under 2 ms
// for a paint at scale 2 and under 50 ms of message-thread time for one second of
// refreshes.
#include "FakeMachine.h"

#include "virusc/panel/VirusCEditor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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

	double median(std::vector<double> v)
	{
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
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

	// Catches the view's repaint requests the way a window's peer would receive them.
	struct RepaintLog : juce::CachedComponentImage
	{
		explicit RepaintLog(juce::Component& c) : view(c) {}
		void paint(juce::Graphics&) override {}
		bool invalidateAll() override
		{
			areas.add(view.getLocalBounds());
			return false;
		}
		bool invalidate(const juce::Rectangle<int>& area) override
		{
			areas.add(area);
			return false;
		}
		void releaseResources() override {}

		juce::Component& view;
		juce::RectangleList<int> areas;
	};

	// A playing machine: text on the LCD and a few LEDs lit, as a patch in use shows
	// them; with all, every LED of the matrix at the given level (the most glows a
	// frame draws).
	void light(paneltest::FakeMachine& machine, bool all, float level = 0.5f)
	{
		std::memcpy(machine.snapshot.lcdLine0, "SINGLE  0 A001  ", 17);
		std::memcpy(machine.snapshot.lcdLine1, "Init Patch    \x7e\xdf", 17);
		machine.snapshot.displayOn = true;
		for (int c = 0; c < 7; ++c)
			for (int i = 0; i < 14; ++i)
				machine.snapshot.leds[c][i] = all || (c + i) % 9 == 0 ? level : 0.0f;
		machine.snapshot.dspLeds[0] = 0.7f;
	}

	void cachedPaints(paneltest::FakeMachine& machine, float scale, bool all)
	{
		light(machine, all);
		VirusCEditor editor(machine);
		editor.view.timerCallback();
		juce::Image image = windowImage(scale);
		paintInto(image, editor.view, scale);
		std::vector<double> times;
		for (int i = 0; i < 100; ++i)
		{
			const auto t0 = Clock::now();
			paintInto(image, editor.view, scale);
			times.push_back(msSince(t0));
		}
		std::printf("paint at scale %.0f, layer cached, %s: median %.2f ms, min %.2f ms (100 paints; goal < 2 ms at scale 2)\n",
			(double) scale, all ? "all LEDs lit" : "a few LEDs lit", median(times), *std::min_element(times.begin(), times.end()));
	}

	// Every paint follows a refresh in which every LED of the matrix changed its level.
	void changingPaints(paneltest::FakeMachine& machine, float scale)
	{
		light(machine, true);
		VirusCEditor editor(machine);
		editor.view.timerCallback();
		juce::Image image = windowImage(scale);
		paintInto(image, editor.view, scale);
		std::vector<double> times;
		for (int i = 0; i < 100; ++i)
		{
			light(machine, true, i % 2 == 0 ? 0.6f : 0.5f);
			editor.view.timerCallback();
			const auto t0 = Clock::now();
			paintInto(image, editor.view, scale);
			times.push_back(msSince(t0));
		}
		std::printf("paint at scale %.0f, layer cached, all LEDs changed since the last paint: median %.2f ms, min %.2f ms "
					"(100 paints)\n",
			(double) scale, median(times), *std::min_element(times.begin(), times.end()));
	}

	// The panel as a firmware playing a patch drives it at time t (seconds): mode LEDs
	// steadily on, three LFO LEDs fading with their LFOs through the firmware's 16-step
	// duty (which the audio blocks sample with a jitter of one step), a beat LED
	// flashing twice a second, the two DSP LEDs following the sound, and once a
	// second a new value on the LCD.
	void firmwareFrame(paneltest::FakeMachine& machine, const virusc::HardwareView& view, double t, int frame)
	{
		auto& snap = machine.snapshot;
		std::memcpy(snap.lcdLine0, "SINGLE  0 A001  ", 17);
		std::memcpy(snap.lcdLine1, "Cutoff      64  ", 17);
		snap.lcdLine1[13] = (char) ('0' + (frame / 30) % 10);
		snap.displayOn = true;
		for (int c = 0; c < 7; ++c)
			for (int i = 0; i < 14; ++i)
				snap.leds[c][i] = (c + i) % 9 == 0 ? 1.0f : 0.0f;

		std::vector<const virusc::HardwareView::Led*> matrix;
		for (const auto& led : view.leds)
			if (led.column >= 0)
				matrix.push_back(&led);
		const auto set = [&](size_t n, float level) {
			const auto* led = matrix[n % matrix.size()];
			snap.leds[led->column][led->index] = level;
		};
		const double rates[3] = { 1.3, 2.1, 4.7 };
		for (int k = 0; k < 3; ++k)
		{
			const double phase = std::fmod(t * rates[k], 1.0);
			const double tri = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
			const double steps = std::floor(tri * 16.0 + (frame % 2 == 0 ? 0.25 : 0.75));
			set((size_t) (5 + 12 * k), (float) (std::min(steps, 16.0) / 16.0));
		}
		const double beat = std::fmod(t, 0.5);
		set(41, beat < 0.1 ? 1.0f : 0.0f);
		snap.dspLeds[0] = (float) std::exp(-6.0 * beat);
		snap.dspLeds[1] = (float) (0.5 + 0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * 0.7 * t));
	}

	void refreshSeconds(paneltest::FakeMachine& machine, float scale)
	{
		VirusCEditor editor(machine);
		virusc::HardwareView& view = editor.view;
		auto* log = new RepaintLog(view);
		view.setCachedComponentImage(log);
		firmwareFrame(machine, view, 0.0, 0);
		view.timerCallback();
		juce::Image image = windowImage(scale);
		paintInto(image, view, scale);

		std::vector<double> seconds;
		double areaSum = 0.0;
		int refreshes = 0, repainted = 0;
		int frame = 1;
		for (int second = 0; second < 11; ++second)
		{
			double total = 0.0;
			for (int i = 0; i < 30; ++i, ++frame)
			{
				firmwareFrame(machine, view, frame * 0.033, frame);
				log->areas.clear();
				const auto t0 = Clock::now();
				view.timerCallback();
				if (!log->areas.isEmpty())
				{
					juce::RectangleList<int> device;
					for (const auto& r : log->areas)
						device.add((r.toFloat() * scale).getSmallestIntegerContainer());
					for (const auto& r : device)
						image.clear(r);
					juce::Graphics g(image);
					g.addTransform(juce::AffineTransform::scale(scale));
					g.reduceClipRegion(log->areas);
					view.paint(g);
				}
				total += msSince(t0);
				if (second > 0)
				{
					++refreshes;
					repainted += log->areas.isEmpty() ? 0 : 1;
					double a = 0.0;
					for (const auto& r : log->areas)
						a += (double) r.getWidth() * (double) r.getHeight();
					areaSum += a / (1224.0 * 511.0);
				}
			}
			if (second > 0)  // the first second warms the caches
				seconds.push_back(total);
		}
		std::printf("one second of refreshes at scale %.0f (30, LEDs blinking as a firmware drives them): median %.2f ms of "
					"message-thread time, min %.2f ms (10 seconds; goal < 50 ms); %d of %d refreshes repainted, on average "
					"%.2f %% of the view\n",
			(double) scale, median(seconds), *std::min_element(seconds.begin(), seconds.end()), repainted, refreshes,
			100.0 * areaSum / (double) refreshes);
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
	for (float scale : { 1.0f, 2.0f })
	{
		cachedPaints(machine, scale, false);
		cachedPaints(machine, scale, true);
		changingPaints(machine, scale);
	}
	for (float scale : { 1.0f, 2.0f })
		refreshSeconds(machine, scale);
	return 0;
}
