/*
 * Turns short machine code or compiled kit programs into flash images, files an image in a ROM set
 * under the processor's firmware name and constructs a processor from it. The images are built on
 * first use and then shared by reference, so a failed build stays failed for the whole run and is
 * reported through the image's error text. waitBooted() polls without a lock, while ask() needs a
 * booted processor and holds machineLock for its entire exchange.
 */
#include "ProcessorTestEnv.h"

#include "support/InterpreterExec.h"
#include "Mcs51Build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace proctest
{
	std::vector<uint8_t> codeImage(const std::vector<uint8_t>& code)
	{
		std::vector<uint8_t> image(virusc::Machine::FlashSize, 0xFF);
		std::copy(code.begin(), code.end(), image.begin());
		return image;
	}

	const std::vector<uint8_t>& receiverAtOnceImage()
	{
		// The jump sits at address 3 and ends at 5; its displacement 0xFE is -2, so it lands on 3
		// again and loops.
		static const auto image = codeImage({0x75, 0x98, 0x50, 0x80, 0xFE});
		return image;
	}

	const std::vector<uint8_t>& receiverNeverImage()
	{
		static const auto image = codeImage({0x80, 0xFE});
		return image;
	}

	const testsupport::kit::KitImage& heldToneImage()
	{
		static const testsupport::kit::KitImage image = [] {
			using namespace testsupport::kit;
			KitImage out;
			FrameOptions fast;
			fast.pctl = 0x100000;
			out.dsp = frameProgram(fast);
			// The DSP words go into the C source below as a table, so a failed assembly has to
			// return before anything is compiled.
			if (!out.dsp.ok())
			{
				out.error = out.dsp.error;
				return out;
			}
			// sdcc's startup hook runs before its data initialisation, within
			// the machine's first step.
			const std::string source = "#include \"kit.c\"\n" + out.dsp.asCTable("kitDspProgram") +
				"unsigned char _sdcc_external_startup(void) { SCON = 0x50; return 0; }\n"
				"void main(void)\n{\n\tkitInit();\n\thpBoot(kitDspProgram, kitDspProgramWords);\n"
				"\thpSetFlags(1, 0);\n\tfor (;;)\n\t\t;\n}\n";
			out.main = virusc::test::compileC(source, "proctone",
				{"--xram-loc", "0x1000", "--iram-size", "256", "--code-size", "0x8000", "-I" + firmwareDir()});
			if (!out.main.ok())
			{
				out.error = out.main.error;
				return out;
			}
			ImageParts parts;
			parts.main = &out.main;
			out.bytes = buildImage(parts);
			return out;
		}();
		return image;
	}

	const testsupport::kit::KitImage& fastMonitorImage()
	{
		static const testsupport::kit::KitImage image = [] {
			testsupport::kit::FrameOptions options;
			options.hostPort = true;
			options.pctl = 0x100000;
			return testsupport::kit::monitorImage(options);
		}();
		return image;
	}

	const testsupport::kit::KitImage& fastFramesImage()
	{
		static const testsupport::kit::KitImage image = [] {
			testsupport::kit::FrameOptions fast;
			fast.pctl = 0x100000;
			return testsupport::kit::framesImage(fast);
		}();
		return image;
	}

	orvik::RomSet romSet(const std::vector<uint8_t>& firmware)
	{
		orvik::RomSet set;
		set.files[VirusCProcessor::FirmwareName] = juce::MemoryBlock(firmware.data(), firmware.size());
		return set;
	}

	std::unique_ptr<VirusCProcessor> makeProcessor(const orvik::RomSet& set)
	{
		virusc::MachineOptions options;
		options.jitFactory = testsupport::interpreterExec();
		return std::make_unique<VirusCProcessor>(set, options);
	}

	std::unique_ptr<VirusCProcessor> makeProcessor(const std::vector<uint8_t>& firmware)
	{
		return makeProcessor(romSet(firmware));
	}

	bool waitBooted(VirusCProcessor& p, std::chrono::milliseconds limit)
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while (!p.booted.load(std::memory_order_acquire))
		{
			// The time is tested after the flag, so a boot that is already complete counts even
			// with a limit of zero.
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return true;
	}

	std::optional<testsupport::kit::MonitorAnswer> ask(VirusCProcessor& p, uint8_t code, const std::vector<uint8_t>& arguments)
	{
		const juce::SpinLock::ScopedLockType lock(p.machineLock);
		if (!p.booted.load(std::memory_order_acquire) || !p.machine)
			return std::nullopt;
		virusc::Machine& m = *p.machine;
		// Drops MIDI output left from before the command, which would otherwise be parsed as part
		// of its answer.
		m.takeMidiOut();
		for (uint8_t b : testsupport::kit::monitorCommand(code, arguments))
			m.midiIn.push_back(b);
		std::vector<uint8_t> out;
		for (int i = 0; i < 60000; ++i)
		{
			m.step();
			const auto bytes = m.takeMidiOut();
			if (bytes.empty())
				continue;
			out.insert(out.end(), bytes.begin(), bytes.end());
			// An answer may arrive over several steps, so bytes gather in `out` and are parsed
			// only when a step delivers 0xF7, the SysEx end. If that byte closed no monitor
			// answer, the stepping goes on.
			if (std::find(bytes.begin(), bytes.end(), uint8_t(0xF7)) == bytes.end())
				continue;
			const auto answers = testsupport::kit::parseMonitorAnswers(out);
			if (!answers.empty())
				return answers.front();
		}
		return std::nullopt;
	}

	int threadCount()
	{
		int n = 0;
		// The iterator skips the dot entries, so a process with one thread gives 1.
		for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
			++n;
		return n;
	}
}
