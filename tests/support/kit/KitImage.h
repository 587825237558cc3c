#pragma once
// The synthetic firmware image: the 524,288 bytes of the board's flash chip as
// the board reads them at load time. Test code, any thread.
//
// Layout (0xFF wherever nothing is placed):
// - 0x00000-0x07FFF: the main 8051 program, code 0x0000-0x7FFF (code half 0
//   after reset);
// - 0x48000, 0x50000, 0x58000: the 32 KB pieces the board copies into RAM
//   banks 1, 2 and 3 at load time (by default each starts with a marker of its
//   own, kBankMarkers);
// - 0x78000-0x7FFFF: an optional program linked at 0x8000, the flash's last
//   bank, which is code half 1 after the C515's port reset (the flash
//   programming routine runs there).

#include "Mcs51Build.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport::kit
{
	constexpr size_t kImageSize = 0x80000;
	constexpr std::array<uint32_t, 3> kRamPieceOffsets = {0x48000, 0x50000, 0x58000};
	constexpr uint32_t kBank15Offset = 0x78000;

	// The default start of the pieces of RAM banks 1, 2 and 3.
	extern const std::array<std::string, 3> kBankMarkers;

	struct ImageParts
	{
		const virusc::test::Mcs51Program* main = nullptr;   // its code 0x0000-0x7FFF
		const virusc::test::Mcs51Program* bank15 = nullptr; // its code 0x8000-0xFFFF, optional
		// Bytes for RAM banks 1-3 (at most 32 KB each); unset: the marker.
		std::array<std::optional<std::vector<uint8_t>>, 3> ramPieces;
	};

	// The image; throws std::invalid_argument when a part does not fit or the
	// main program is missing.
	std::vector<uint8_t> buildImage(const ImageParts& parts);
}
