// Loads pelago-vx.vst3 twenty times through JUCE's VST3 hosting, as a host
// opening a project would, with a fresh empty home (no settings, no ROM), and
// prints the median time to create one instance after the first and the
// resident memory each instance adds.
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
	long residentKiB()
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		while (std::getline(status, line))
			if (line.rfind("VmRSS:", 0) == 0)
				return std::stol(line.substr(6));
		return -1;
	}
}

int main(int argc, char** argv)
{
	const juce::String bundle = argc > 1 ? juce::String(argv[1]) : juce::String(PELAGO_VST3_BUNDLE);
	const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("orvik-bench-home", "", false);
	home.getChildFile(".config").createDirectory();
	::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
	::setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);

	juce::ScopedJuceInitialiser_GUI gui;
	juce::VST3PluginFormat format;
	juce::OwnedArray<juce::PluginDescription> found;
	format.findAllTypesForFile(found, bundle);
	if (found.size() != 1)
	{
		std::fprintf(stderr, "no plug-in in %s\n", bundle.toRawUTF8());
		return 1;
	}

	constexpr int instances = 20;
	std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
	std::vector<double> millis;
	std::vector<long> addedKiB;
	for (int i = 0; i < instances; ++i)
	{
		const long before = residentKiB();
		const auto start = std::chrono::steady_clock::now();
		juce::String error;
		auto plugin = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
		const auto end = std::chrono::steady_clock::now();
		if (plugin == nullptr)
		{
			std::fprintf(stderr, "instance %d: %s\n", i, error.toRawUTF8());
			return 1;
		}
		plugins.push_back(std::move(plugin));
		millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
		addedKiB.push_back(residentKiB() - before);
	}

	std::vector<double> later(millis.begin() + 1, millis.end());
	std::sort(later.begin(), later.end());
	std::vector<long> laterKiB(addedKiB.begin() + 1, addedKiB.end());
	std::sort(laterKiB.begin(), laterKiB.end());
	std::printf("instances: %d without ROM\n", instances);
	std::printf("first instance: %.2f ms, %+ld KiB\n", millis[0], addedKiB[0]);
	std::printf("median per instance after the first: %.2f ms (min %.2f, max %.2f)\n",
		later[later.size() / 2], later.front(), later.back());
	std::printf("resident memory added per instance after the first: median %ld KiB, max %ld KiB\n",
		laterKiB[laterKiB.size() / 2], laterKiB.back());

	plugins.clear();
	home.deleteRecursively();
	return 0;
}
