// The kit's firmware images: size and layout, the same bytes on every build,
// the 8051 builds' memory map, and the refusal of a56's silent peripheral
// mis-encodings.
#include "KitPrograms.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport::kit;

namespace
{
	const KitImage& monitor()
	{
		static const KitImage image = monitorImage();
		return image;
	}
}

TEST(KitImage, MonitorImageIsTheSameOnEveryBuildWithItsLayout)
{
	const KitImage& first = monitor();
	ASSERT_TRUE(first.ok()) << first.error;
	const KitImage second = monitorImage();
	ASSERT_TRUE(second.ok()) << second.error;

	ASSERT_EQ(first.bytes.size(), 524288u);
	EXPECT_TRUE(first.bytes == second.bytes) << "two builds of the monitor image differ";

	for (size_t i = 0; i < 3; ++i)
	{
		const std::string marker(first.bytes.begin() + kRamPieceOffsets[i],
			first.bytes.begin() + kRamPieceOffsets[i] + kBankMarkers[i].size());
		EXPECT_EQ(marker, kBankMarkers[i]) << "RAM bank " << i + 1;
	}
	ASSERT_TRUE(first.bank15);
	EXPECT_EQ(first.bytes[kBank15Offset], first.bank15->code[0x8000]);
	EXPECT_EQ(first.bank15->symbol("kitFlashProgram"), 0x8000);
	EXPECT_EQ(first.bytes[kBank15Offset], 0xC0) << "PUSH IEN0 opens the bank-15 routine";

	// The main program sits in bank 0 and leaves 0xFF everywhere else.
	EXPECT_EQ(first.bytes[0], first.main.code[0]);
	EXPECT_EQ(first.bytes[0], 0x02) << "LJMP to the C start-up";
	EXPECT_EQ(first.bytes[0x8000], 0xFF);
	EXPECT_EQ(first.bytes[kBank15Offset - 1], 0xFF);
}

TEST(KitImage, EightyFiftyOneBuildsPlaceExternalDataFrom0x1000)
{
	ASSERT_TRUE(monitor().ok()) << monitor().error;
	const std::string hex = monitor().main.ihxPath;
	const std::string map = virusc::test::readFile(hex.substr(0, hex.size() - 4) + ".map");
	ASSERT_FALSE(map.empty());
	// The XSEG area (the monitor's ring and buffers) starts at 0x1000 or above.
	const size_t area = map.find("\nXSEG ");
	ASSERT_NE(area, std::string::npos) << map;
	const size_t start = map.find_first_not_of(' ', area + 6);
	ASSERT_NE(start, std::string::npos);
	EXPECT_GE(std::stoul(map.substr(start, 8), nullptr, 16), 0x1000u) << map.substr(area, 60);
}

TEST(KitImage, PartsThatDoNotFitAreRefused)
{
	ASSERT_TRUE(monitor().ok()) << monitor().error;
	ImageParts parts;
	EXPECT_THROW(buildImage(parts), std::invalid_argument);
	parts.main = &monitor().main;
	parts.bank15 = &monitor().main;  // linked at 0, not 0x8000
	EXPECT_THROW(buildImage(parts), std::invalid_argument);
	parts.bank15 = nullptr;
	parts.ramPieces[1] = std::vector<uint8_t>(0x8001, 0);
	EXPECT_THROW(buildImage(parts), std::invalid_argument);
	parts.ramPieces[1] = std::vector<uint8_t>{1, 2, 3};
	const std::vector<uint8_t> image = buildImage(parts);
	EXPECT_EQ(image[0x50000], 1);
	EXPECT_EQ(image[0x50002], 3);
	EXPECT_EQ(image[0x50003], 0xFF);
	EXPECT_EQ(image[0x48000], 'K');
	EXPECT_EQ(image[kBank15Offset], 0xFF) << "no bank-15 code: the flash stays erased there";
}
