// The Virus C machine processor: construction time and resident memory added
// per processor built from a set without the firmware (what the shell pays
// per instance before any ROM is found), and the host time from construction
// to `booted` with the firmware kit's images, on the interpreter executor and
// on the product's executor (the translator, as the machine description
// gives it), and processBlock against real time on the frames images, whose
// DSP waits for each slot in a one-instruction loop or in a loop of two bit
// tests.

#include "KitPrograms.h"
#include "support/InterpreterExec.h"
#include "virusc/machine/VirusCProcessor.h"

#include "dsp/jit/Jit.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using Clock = std::chrono::steady_clock;

	long residentKiB()
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		while (std::getline(status, line))
			if (line.rfind("VmRSS:", 0) == 0)
				return std::stol(line.substr(6));
		return -1;
	}

	double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

	double median(std::vector<double> v)
	{
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	}

	void bootTime(const char* what, const std::vector<uint8_t>& image, const virusc::MachineOptions& options)
	{
		orvik::RomSet set;
		set.files[VirusCProcessor::FirmwareName] = juce::MemoryBlock(image.data(), image.size());
		std::vector<double> times;
		uint64_t steps = 0;
		for (int i = 0; i < 3; ++i)
		{
			const auto start = Clock::now();
			VirusCProcessor p(set, options);
			while (!p.booted.load(std::memory_order_acquire))
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			times.push_back(ms(Clock::now() - start));
			steps = p.machine->stepCount;
		}
		std::printf("boot %-40s %9.1f ms to booted (median of 3), %llu steps\n", what, median(times),
					static_cast<unsigned long long>(steps));
	}
}

int main()
{
	juce::ScopedJuceInitialiser_GUI gui;

	{
		constexpr int Instances = 20;
		std::vector<std::unique_ptr<VirusCProcessor>> kept;
		std::vector<double> times;
		std::vector<long> growth;
		long before = residentKiB();
		for (int i = 0; i < Instances; ++i)
		{
			const auto start = Clock::now();
			kept.push_back(std::make_unique<VirusCProcessor>(orvik::RomSet{}));
			times.push_back(ms(Clock::now() - start));
			const long after = residentKiB();
			growth.push_back(after - before);
			before = after;
		}
		std::printf("construction without firmware: first %.2f ms, +%ld KiB; median of the rest %.2f ms, max %.2f ms\n",
					times[0], growth[0], median({times.begin() + 1, times.end()}),
					*std::max_element(times.begin() + 1, times.end()));
		std::printf("resident memory added by each:");
		for (long g : growth)
			std::printf(" %ld", g);
		std::printf(" KiB\n");
		std::sort(growth.begin() + 1, growth.end());
		std::printf("resident memory per processor after the first: median %ld KiB, max %ld KiB (goal: under 50 ms, under 20 MB)\n",
					growth[growth.size() / 2], growth.back());
	}

	const auto frames = testsupport::kit::framesImage();
	testsupport::kit::FrameOptions twoTests;
	twoTests.wait = testsupport::kit::WaitForm::JsetPpJclrRn;
	const auto waiting = testsupport::kit::framesImage(twoTests);
	const auto monitor = testsupport::kit::monitorImage();
	if (!frames.ok() || !waiting.ok() || !monitor.ok())
	{
		std::printf("kit build failed: %s%s%s\n", frames.error.c_str(), waiting.error.c_str(), monitor.error.c_str());
		return 1;
	}
	virusc::MachineOptions interpreter;
	interpreter.jitFactory = testsupport::interpreterExec();
	virusc::MachineOptions product;
	product.jitFactory = dsp56k::jitFactory();
	bootTime("kit frames, interpreter executor", frames.bytes, interpreter);
	bootTime("kit monitor, interpreter executor", monitor.bytes, interpreter);
	bootTime("kit frames, product executor", frames.bytes, product);
	bootTime("kit frames wait 2 tests, product executor", waiting.bytes, product);

	// processBlock against real time: 48 kHz, 128-sample blocks, the frames
	// images awake (idle, the machine stepping every sample) and asleep.
	struct Image
	{
		const char* name;
		const std::vector<uint8_t>& bytes;
	};
	for (const Image& image : {Image{"frames", frames.bytes}, Image{"frames wait 2 tests", waiting.bytes}})
	{
		orvik::RomSet set;
		set.files[VirusCProcessor::FirmwareName] = juce::MemoryBlock(image.bytes.data(), image.bytes.size());
		for (const bool isProduct : {false, true})
		{
			VirusCProcessor p(set, isProduct ? product : interpreter);
			p.prepareToPlay(48000.0, 128);
			while (!p.booted.load(std::memory_order_acquire))
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			juce::AudioBuffer<float> buffer(2, 128);
			juce::MidiBuffer midi;
			auto measure = [&](int blocks) {
				const auto start = Clock::now();
				for (int i = 0; i < blocks; ++i)
					p.processBlock(buffer, midi);
				const double host = std::chrono::duration<double>(Clock::now() - start).count();
				return blocks * 128 / 48000.0 / host;
			};
			// Awake: held notes keep the DSP from sleeping.
			p.heldNotes = 1;
			const double awake = measure(750);
			p.heldNotes = 0;
			while (!p.asleep)
				p.processBlock(buffer, midi);
			const double asleep = measure(3750);
			std::printf("processBlock %-20s %-11s executor: awake %.1f x real time, asleep %.1f x real time\n", image.name,
						isProduct ? "product" : "interpreter", awake, asleep);
		}
	}
	return 0;
}
