#include "virusc/machine/VirusCInfo.h"

#include "virusc/machine/VirusCProcessor.h"

#include "dsp/jit/Jit.h"

namespace orvik::drivers
{
	namespace
	{
		MachineInfo makeVirusC()
		{
			MachineInfo info;
			info.id = "virusc";
			info.name = "Virus C";
			info.description = "Virtual analog synthesizer (2002)";

			RomInfo firmware;
			firmware.name = "virus_c_660x368.bin";
			firmware.size = 524288;
			// No digest of the firmware is known to this build: an empty one
			// makes the ROM scan take the first file of the firmware's size.
			firmware.sha1 = {};
			firmware.crc = {};
			firmware.optional = false;
			firmware.label = "Firmware ROM";
			info.roms.push_back(firmware);

			info.artwork.file = "virusc.svg";
			info.artwork.templateText = nullptr;
			info.artwork.places = {
				{ "maker", "maker_mark", "Maker logo", 51.0f, 9.38f },
				{ "name", "virus_c", "Virus C", 73.38f, 8.0f },
				{ "tagline", "advanced_simulated_analog_synthesizer", "Advanced Simulated Analog Synthesizer", 76.0f, 3.62f },
			};
			info.artwork.pixelsPerMm = 10.4f;

			// The product's machines run their DSP program translated to host
			// code and look for the firmware's idle loop by its own hash.
			info.factory = [](const RomSet& set) -> std::unique_ptr<juce::AudioProcessor> {
				virusc::MachineOptions options;
				options.jitFactory = dsp56k::jitFactory();
				return std::make_unique<VirusCProcessor>(set, options);
			};

			info.extraOutputs = { "OUT 2", "OUT 3" };
			info.extraOutputsStereo = true;
			info.input = "Input";
			return info;
		}
	}

	const MachineInfo& virusc()
	{
		static const MachineInfo info = makeVirusC();
		return info;
	}
}
