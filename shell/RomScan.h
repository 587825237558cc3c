#pragma once
// Finds a machine's ROM dumps in a ROM folder by content alone: a file is a
// ROM when its size equals the ROM's size and its SHA-1 equals the ROM's
// digest, whatever its name, loose anywhere below the folder or as an entry of
// a zip (collections of ROM sets work as they are). Loose files are tried
// first; zips are opened only when the walk is over and something is still
// missing. Run on the message thread by the shell processor, the ROM prompt
// and the ROMs popover; it holds nothing between calls.
//
// The folder is untrusted: only regular files are read, every read of a file
// or zip entry stops one byte past the wanted size (a file that grew, or an
// entry that inflates past its declared size, is refused rather than held),
// and a zip entry's stored name is only ever text in the reported source.

#include "shell/MachineInfo.h"

#include <vector>

namespace orvik
{
	// Fills a RomSet with every ROM of `roms` found below `folder`; when
	// `missing` is given, appends a copy of each ROM not found, in list order.
	RomSet scanRoms(const juce::File& folder, const std::vector<RomInfo>& roms, std::vector<RomInfo>* missing = nullptr);

	// The same rules for one chosen file, looked at where it is: a regular
	// file of a wanted ROM's size whose digest matches, or a zip below
	// maxZipSize holding one. Anything else (a FIFO, a device) holds none.
	RomSet scanRomFile(const juce::File& file, const std::vector<RomInfo>& roms, std::vector<RomInfo>* missing = nullptr);

	// The ROMs of `info` that its ROM folder lacks.
	std::vector<RomInfo> missingRoms(const MachineInfo& info);

	// Zips of this size or larger are not looked into.
	constexpr int64_t maxZipSize = 268435456;
}
