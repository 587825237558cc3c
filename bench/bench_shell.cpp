// Loads pelago-vx.vst3 twenty times through JUCE's VST3 hosting, as a host
// opening a project would, with a fresh empty home (no settings, no ROM), and
// prints the median time to create one instance after the first and the
// resident memory each instance adds. Then the user's files turned hostile:
// the time and peak memory of creating an instance whose ROM folder holds a
// firmware-sized file beside a 2 GB sparse virusc.zip, or beside a 31 MB
// panel drawing of about 600,000 small elements; and the time an instance
// takes to read or refuse damaged or huge saved states. Every file is made
// here, in a temporary home, and deleted afterwards.
#include <juce_audio_processors/juce_audio_processors.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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

	long statusKiB(const char* key)
	{
		std::ifstream status("/proc/self/status");
		std::string line;
		const std::string prefix(key);
		while (std::getline(status, line))
			if (line.rfind(prefix, 0) == 0)
				return std::stol(line.substr(prefix.size()));
		return -1;
	}

	// Lets VmHWM start again from the present resident size.
	bool resetPeak()
	{
		std::ofstream clear("/proc/self/clear_refs");
		clear << "5";
		clear.flush();
		return static_cast<bool>(clear);
	}

	double millisSince(std::chrono::steady_clock::time_point start)
	{
		return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	}

	bool writeSparse(const juce::File& file, int64_t size)
	{
		const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0)
			return false;
		const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
		::close(fd);
		return ok;
	}

	// One instance created in a ROM folder prepared by `make`: its time and
	// the peak resident memory it added; the folder is emptied afterwards.
	void hostileArtworkRow(juce::VST3PluginFormat& format, const juce::PluginDescription& description, const juce::File& roms,
		const char* what, const std::function<bool()>& make)
	{
		roms.deleteRecursively();
		roms.createDirectory();
		if (!writeSparse(roms.getChildFile("firmware.bin"), 524288) || !make())
		{
			std::printf("%s: could not make the files\n", what);
			return;
		}
		const long before = residentKiB();
		const bool peakKnown = resetPeak();
		const auto start = std::chrono::steady_clock::now();
		juce::String error;
		auto plugin = format.createInstanceFromDescription(description, 48000.0, 512, error);
		const double millis = millisSince(start);
		const long peak = statusKiB("VmHWM:");
		if (plugin == nullptr)
			std::printf("%s: no instance (%s)\n", what, error.toRawUTF8());
		else if (peakKnown)
			std::printf("%s: construction %.0f ms, peak memory added %ld MiB\n", what, millis, (peak - before) / 1024);
		else
			std::printf("%s: construction %.0f ms (peak memory unknown here)\n", what, millis);
		plugin.reset();
		roms.deleteRecursively();
	}

	// The bytes a host keeps for the shell's state: JUCE's VST3 wrapper puts
	// an empty private section, its length and its identifier after them.
	juce::MemoryBlock componentState(const juce::MemoryBlock& own)
	{
		juce::MemoryBlock bytes(own);
		const char tail[16] = {};
		bytes.append(tail, sizeof(tail));
		bytes.append("JUCEPrivateData", 15);
		return bytes;
	}

	// What the host hands its VST3 plug-in instance to restore `own`.
	juce::MemoryBlock hostState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& own)
	{
		juce::MemoryBlock saved;
		plugin.getStateInformation(saved);
		auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
		if (xml == nullptr)
			xml = std::make_unique<juce::XmlElement>("VST3PluginState");
		xml->deleteAllChildElementsWithTagName("IComponent");
		xml->createNewChildElement("IComponent")->addTextElement(componentState(own).toBase64Encoding());
		juce::MemoryBlock out;
		juce::AudioProcessor::copyXmlToBinary(*xml, out);
		return out;
	}

	void putCompressed(juce::MemoryOutputStream& out, uint32_t value)
	{
		int n = 0;
		for (uint32_t v = value; v != 0; v >>= 8)
			++n;
		out.writeByte(static_cast<char>(n));
		for (int i = 0; i < n; ++i)
			out.writeByte(static_cast<char>(value >> (8 * i)));
	}

	void hostileStateRows(juce::AudioPluginInstance& plugin)
	{
		struct Row
		{
			const char* what;
			juce::MemoryBlock bytes;
		};
		std::vector<Row> rows;
		{
			// 300,000 distinct property names, each with an empty value.
			juce::MemoryOutputStream out;
			out.write("ORVIK", 6);
			putCompressed(out, 300000);
			for (int i = 0; i < 300000; ++i)
			{
				const auto name = "p" + std::to_string(i);
				out.write(name.c_str(), name.size() + 1);
				out.writeByte(0);
			}
			out.writeByte(0);
			rows.push_back({ "300,000 distinct properties", out.getMemoryBlock() });
		}
		{
			juce::MemoryOutputStream out;
			out.write("ORVIK", 6);
			out.writeByte(0);
			putCompressed(out, 16000000);
			for (int i = 0; i < 16000000; ++i)
				out.write("c\0\0\0", 4);
			rows.push_back({ "16,000,000 children", out.getMemoryBlock() });
		}
		{
			juce::ValueTree tree("ORVIK");
			tree.setProperty("machine", "nosuch", nullptr);
			tree.setProperty("state", juce::MemoryBlock(64 << 20, true), nullptr);
			juce::MemoryOutputStream out;
			tree.writeToStream(out);
			rows.push_back({ "a 64 MB state of an unknown machine", out.getMemoryBlock() });
		}
		for (const auto& row : rows)
		{
			const auto bytes = hostState(plugin, row.bytes);
			const auto start = std::chrono::steady_clock::now();
			plugin.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
			const double total = millisSince(start);

			// The host's own part of that call, done again here: reading its
			// XML and decoding the component state's Base64 text.
			const auto decodeStart = std::chrono::steady_clock::now();
			juce::MemoryBlock component;
			if (const auto xml = juce::AudioProcessor::getXmlFromBinary(bytes.getData(), static_cast<int>(bytes.getSize())))
				if (const auto* child = xml->getChildByName("IComponent"))
					component.fromBase64Encoding(child->getAllSubText());
			const double decode = millisSince(decodeStart);
			std::printf("setStateInformation, %s (%.1f MB): %.0f ms through the host, of which the host's decoding %.0f ms: "
						"the plug-in's part about %.0f ms\n",
				row.what, static_cast<double>(row.bytes.getSize()) / 1e6, total, decode, std::max(0.0, total - decode));
		}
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

	// The user's files turned hostile, each in a ROM folder of its own.
	const auto roms = home.getChildFile(".config/Orvik/ROMs");
	hostileArtworkRow(format, *found[0], roms, "2 GB sparse virusc.zip beside the firmware", [&] {
		return writeSparse(roms.getChildFile("virusc.zip"), int64_t(2) << 30);
	});
	hostileArtworkRow(format, *found[0], roms, "31 MiB virusc.svg of 600,000 elements beside the firmware", [&] {
		juce::FileOutputStream out(roms.getChildFile("virusc.svg"));
		if (out.failedToOpen())
			return false;
		out << "<svg xmlns=\"http://www.w3.org/2000/svg\"><g id=\"panel\">";
		for (int i = 0; i < 600000; ++i)
			out << "<rect id=\"r" << i << "\" x=\"" << (i % 100) << "\" y=\"" << (i / 1000) << "\" width=\"1\" height=\"1\"/>";
		out << "</g></svg>";
		out.flush();
		return out.getStatus().wasOk();
	});
	{
		juce::String error;
		auto plugin = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
		if (plugin != nullptr)
			hostileStateRows(*plugin);
	}

	plugins.clear();
	home.deleteRecursively();
	return 0;
}
