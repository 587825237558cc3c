#pragma once
// A kit image on the C515 with the flat test bus: code halves from the image
// (bank 0 and, as after the port reset, bank 15), every external write
// recorded, and port 1 wired to an LCD controller as the board wires it, so a
// kit program's display output can be read back. Single-threaded.

#include "Mcs51Rig.h"

#include "virusc/machine/Lcd.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport::kit
{
	class KitBus : public virusc::test::FlatBus
	{
	public:
		std::vector<std::pair<uint16_t, uint8_t>> externalWrites;
		virusc::Lcd lcd;
		uint8_t lcdLatch = 0xFF;
		bool lcdLastE = false;

		void writeExternal(uint16_t address, uint8_t value) override
		{
			externalWrites.emplace_back(address, value);
			FlatBus::writeExternal(address, value);
		}

		void writePort(int port, uint8_t value) override
		{
			FlatBus::writePort(port, value);
			if (port != 1)
				return;
			const uint8_t bus = static_cast<uint8_t>((value << 3) | 0x08);
			const bool e = value & 0x20, read = value & 0x40;
			const int rs = (value >> 7) & 1;
			if (e && read && !lcdLastE)
				lcdLatch = lcd.read(rs);
			else if (!e && !read && lcdLastE)
			{
				lcd.write(rs, bus);
				lcdLatch = 0xFF;
			}
			else if (!read)
				lcdLatch = 0xFF;
			lcdLastE = e;
		}

		uint8_t readPort(int port) override
		{
			if (port == 1)
				return static_cast<uint8_t>(((lcdLatch >> 3) & 0x1F) | 0xE1);
			return FlatBus::readPort(port);
		}
	};

	struct KitRig
	{
		KitBus bus;
		virusc::C515 core{bus};
		std::vector<uint8_t> image;

		explicit KitRig(std::vector<uint8_t> bytes) : image(std::move(bytes))
		{
			bus.core = &core;
			core.code[0] = image.data();
			core.code[1] = image.data() + 0x78000;
			bus.lcd.reset();
			core.reset();
		}
		KitRig(const KitRig&) = delete;
		KitRig& operator=(const KitRig&) = delete;

		// Runs in slices of 64 machine cycles (the LCD clock advancing with them,
		// 6 units per 21 1/3 cycles) until `done` holds; false when maxCycles pass first.
		template <typename Done>
		bool runUntil(Done done, uint64_t maxCycles)
		{
			const uint64_t end = core.totalCycles + maxCycles;
			while (!done())
			{
				if (core.totalCycles >= end)
					return false;
				core.run(64);
				bus.lcd.addCycles(18);
			}
			return true;
		}

		void runFor(uint64_t cycles)
		{
			const uint64_t end = core.totalCycles + cycles;
			runUntil([&] { return core.totalCycles >= end; }, cycles + 64);
		}

		std::string lcdRow(int row) const
		{
			char text[17];
			bus.lcd.getRowText(row, text);
			return text;
		}
	};
}
