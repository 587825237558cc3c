#pragma once
// The records by which the shell knows a machine. The shell knows nothing of
// any particular synthesizer: everything it needs to find a machine's files,
// build its processor and show it to the user comes from one MachineInfo.
// A machine's own code fills one static record (orvik::drivers::...); the
// registry (shell/Machines.h) keeps copies that live until the program ends.
// Plain values: no thread owns them, and once built they are only read.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvik
{
	// One ROM dump a machine uses. Files are recognised by size and digest,
	// never by name: the name is a label and the key of the bytes in a RomSet.
	struct RomInfo
	{
		juce::String name;
		int64_t size = 0;
		// 40 lower-case hexadecimal digits, compared exactly. Empty when no
		// digest is known: such a dump is then recognised by its size alone.
		juce::String sha1;
		juce::String crc;             // shown to the user only, never computed
		bool optional = false;
		juce::String without;         // what the machine lacks without this dump
		juce::String label;
		juce::String mode;            // name of the reduced mode without this optional dump
		juce::String reason;          // the ROM prompt's paragraph; empty: the prompt builds one
		juce::StringArray keeps;
		juce::StringArray loses;
	};

	// One place on the panel that takes a user picture.
	struct ArtworkPlace
	{
		juce::String id;              // picture file stem; "artwork/" + id is its RomSet key
		juce::String key;             // element of the panel drawing that the picture replaces
		juce::String fallback;        // text naming the place while it has no picture
		float width = 0.0f;           // millimetres
		float height = 0.0f;
	};

	struct ArtworkInfo
	{
		juce::String file;            // base panel drawing; empty: no artwork
		const char* templateText = nullptr;
		std::vector<ArtworkPlace> places;
		float pixelsPerMm = 0.0f;     // sharpness of place pictures in the largest window
		juce::String prefix;          // of loose picture files; set by the registry
	};

	// The files found for one machine: bytes and where they came from, by key
	// (RomInfo::name, ArtworkInfo::file, "artwork/" + place id). Short-lived:
	// built for one machine creation or one look at the ROM folder.
	class RomSet
	{
	public:
		std::map<juce::String, juce::MemoryBlock> files;
		std::map<juce::String, juce::String> sources;
	};

	struct MachineInfo
	{
		juce::String id;              // registry key, exact and case-sensitive
		juce::String name;
		juce::String description;
		std::vector<RomInfo> roms;
		ArtworkInfo artwork;
		// May return null; the processor may also be an ArtworkUser.
		std::function<std::unique_ptr<juce::AudioProcessor>(const RomSet&)> factory;
		std::vector<juce::String> extraOutputs;
		bool extraOutputsStereo = false;
		juce::String input;           // empty: the machine takes no input
	};
}
