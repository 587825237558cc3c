/*
 * Lays the program parts out in a flash-sized buffer that starts as 0xFF, the erased state. A part
 * that is missing or does not fit throws, so the caller gets a complete image or none.
 */
#include "KitImage.h"

#include <algorithm>
#include <stdexcept>

namespace testsupport::kit
{
	const std::array<std::string, 3> kBankMarkers = {"KIT RAM BANK 1", "KIT RAM BANK 2", "KIT RAM BANK 3"};

	std::vector<uint8_t> buildImage(const ImageParts& parts)
	{
		if (!parts.main || parts.main->code.size() != 0x10000)
			throw std::invalid_argument("the image needs a main 8051 program");

		std::vector<uint8_t> image(kImageSize, 0xFF);
		std::copy_n(parts.main->code.begin(), 0x8000, image.begin());
		// Unused code bytes are 0xFF, so any other value in the upper half means something was
		// linked there.
		if (std::any_of(parts.main->code.begin() + 0x8000, parts.main->code.end(), [](uint8_t b) { return b != 0xFF; }))
			throw std::invalid_argument("the main 8051 program reaches beyond code 0x7FFF");

		for (size_t i = 0; i < 3; ++i)
		{
			const auto offset = image.begin() + kRamPieceOffsets[i];
			if (!parts.ramPieces[i])
			{
				std::copy(kBankMarkers[i].begin(), kBankMarkers[i].end(), offset);
				continue;
			}
			if (parts.ramPieces[i]->size() > 0x8000)
				throw std::invalid_argument("a RAM bank piece is larger than 32 KB");
			std::copy(parts.ramPieces[i]->begin(), parts.ramPieces[i]->end(), offset);
		}

		if (parts.bank15)
		{
			// A program linked at 0 has bytes below 0x8000 and is refused here.
			if (parts.bank15->code.size() != 0x10000 ||
			    std::any_of(parts.bank15->code.begin(), parts.bank15->code.begin() + 0x8000, [](uint8_t b) { return b != 0xFF; }))
				throw std::invalid_argument("the bank-15 program must lie in code 0x8000-0xFFFF");
			std::copy_n(parts.bank15->code.begin() + 0x8000, 0x8000, image.begin() + kBank15Offset);
		}
		return image;
	}
}
