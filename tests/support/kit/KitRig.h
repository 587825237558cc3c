#pragma once
// A kit image on the C515 with the flat test bus: code halves from the image
// (bank 0 and, as after the port reset, bank 15), every external write
// recorded, and port 1 wired to an LCD controller as the board wires it, so a
// kit program's display output can be read back. KitBoardBus adds the board's
// banks, flash chip, host-port window, keys and LED columns for the monitor.
// Single-threaded.

#include "Mcs51Rig.h"

#include "virusc/machine/Lcd.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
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

	// The parts of the board the monitor reaches beyond the flat bus, as the
	// board wires them: flash bank and RAM bank from P5 (code 0x8000-0xFFFF
	// follows the flash bank), flash-programming mode from P1.0 (code
	// 0x0000-0x7FFF from RAM, MOVX to the flash chip with its unlock, program
	// and status-read sequence), the RAM banks with the image's pieces in banks
	// 1-3, the host-port registers while P3.3 is low (reads answer from
	// hostRegisters, writes are recorded), the key rows, and the time each LED
	// column was driven with latch A lit. The host port is not joined to a DSP.
	class KitBoardBus : public KitBus
	{
	public:
		virusc::C515* mcu = nullptr;
		std::vector<uint8_t> flash;
		std::vector<uint8_t> ram = std::vector<uint8_t>(0x28000, 0);
		uint8_t hostRegisters[8] = {};
		std::vector<std::pair<int, uint8_t>> hostWrites;
		uint8_t keyRows[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
		uint8_t port3 = 0xFF, port4 = 0xFF, port5 = 0xFF, latchA = 0, column = 7;
		bool flashMode = false;
		int unlock = 0;
		bool programArmed = false, statusPending = false;
		uint8_t programmedByte = 0, toggle = 0;
		uint64_t lastLedSample = 0;
		uint64_t columnTime[8] = {}, litTime[8] = {};

		void attach(virusc::C515& c, std::vector<uint8_t>& bytes)
		{
			mcu = &c;
			flash = bytes;
			for (int bank = 1; bank <= 3; ++bank)
				std::copy_n(flash.begin() + 0x40000 + bank * 0x8000, 0x8000, ram.begin() + 0x8000 * (bank + 1));
		}

		uint8_t readExternal(uint16_t a) override
		{
			if (!(port3 & 0x08) && a >= 0x0400 && a <= 0x0407)
				return hostRegisters[a & 7];
			if (flashMode)
			{
				if (statusPending)
				{
					statusPending = false;
					toggle ^= 0x40;
					return static_cast<uint8_t>(toggle | (~programmedByte & 0x80));
				}
				return flash[flashAddress(a)];
			}
			return ram[ramAddress(a)];
		}

		void writeExternal(uint16_t a, uint8_t v) override
		{
			externalWrites.emplace_back(a, v);
			if (!(port3 & 0x08) && a >= 0x0400 && a <= 0x0407)
			{
				hostWrites.emplace_back(a & 7, v);
				if ((a & 7) != 2 && (a & 7) < 5)
					hostRegisters[a & 7] = v;
				return;
			}
			if (!flashMode)
			{
				ram[ramAddress(a)] = v;
				return;
			}
			const uint32_t f = flashAddress(a);
			if (programArmed)
			{
				programArmed = false;
				statusPending = true;
				programmedByte = v;
				flash[f] &= v;
				return;
			}
			const uint32_t low = f & 0x7FFF;
			if (unlock == 0)
				unlock = (v == 0xAA && low == 0x5555) ? 1 : 0;
			else if (unlock == 1)
				unlock = (v == 0x55 && low == 0x2AAA) ? 2 : 0;
			else
			{
				unlock = 0;
				programArmed = v == 0xA0 && low == 0x5555;
			}
		}

		void writePort(int port, uint8_t v) override
		{
			if (port == 4 || port == 5)
				sampleLeds();
			KitBus::writePort(port, v);
			switch (port)
			{
			case 1:
				flashMode = !(v & 1);
				repoint();
				break;
			case 3: port3 = v; break;
			case 4:
				port4 = v;
				if (v & 0x80)
					latchA = v & 0x7F;
				break;
			case 5:
				port5 = v;
				column = v & 7;
				repoint();
				break;
			default: break;
			}
		}

		uint8_t readPort(int port) override
		{
			if (port == 4)
				return keyRows[port5 & 7];
			if (port == 3)
				return 0xFF;
			return KitBus::readPort(port);
		}

		void sampleLeds()
		{
			const uint64_t now = mcu ? mcu->totalCycles : 0;
			const uint64_t d = now - lastLedSample;
			lastLedSample = now;
			columnTime[column] += d;
			if (latchA)
				litTime[column] += d;
		}

		// Latch A lit / driven, for the column (up to the last sampleLeds).
		double duty(int c) const { return columnTime[c] ? double(litTime[c]) / double(columnTime[c]) : 0.0; }

	private:
		uint32_t flashAddress(uint16_t a) const
		{
			return a < 0x8000 ? a : ((port5 >> 4) * 0x8000u + (a - 0x8000u)) & 0x7FFFF;
		}
		uint32_t ramAddress(uint16_t a) const { return a < 0x8000 ? a : 0x8000u + ((port5 >> 4) & 3) * 0x8000u + (a - 0x8000u); }
		void repoint()
		{
			if (!mcu || flash.empty())
				return;
			mcu->code[0] = flashMode ? ram.data() : flash.data();
			mcu->code[1] = flash.data() + (port5 >> 4) * 0x8000;
		}
	};

	template <typename Bus = KitBus>
	struct KitRig
	{
		Bus bus;
		virusc::C515 core{bus};
		std::vector<uint8_t> image;

		explicit KitRig(std::vector<uint8_t> bytes) : image(std::move(bytes))
		{
			bus.core = &core;
			if constexpr (std::is_same_v<Bus, KitBoardBus>)
				bus.attach(core, image);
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
