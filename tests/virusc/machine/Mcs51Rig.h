#pragma once
// The 8051 test environment: our C515 core on a flat-memory Bus (64 KB code,
// 64 KB external RAM, settable port pins and analog inputs, a record of port
// writes, A/D reads and transmitted bytes) plus the board's serial receive line
// (each queued byte a 10-bit frame of 320 machine cycles, LSB first). Tests
// load a built program, run it to a stop address and look at the state.
// Single-threaded, like the core.

#include "Mcs51Build.h"
#include "Mcs51State.h"

#include "virusc/machine/C515.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace virusc::test
{
	class FlatBus : public C515::Bus
	{
	public:
		std::vector<uint8_t> code = std::vector<uint8_t>(0x10000, 0xFF);
		std::vector<uint8_t> xram = std::vector<uint8_t>(0x10000, 0);
		uint8_t pins[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
		uint8_t analog[8] = {};

		std::vector<std::pair<int, uint8_t>> portWrites;
		std::vector<int> analogReads;
		std::vector<uint8_t> serialOut;
		std::vector<uint64_t> serialOutCycles;  // the core's total cycles at each writeSerial

		// Receive line: bytes wait here and go out one frame after another.
		std::deque<uint8_t> serialIn;
		bool serialInBusy = false;
		uint64_t serialInStart = 0;
		uint8_t serialInByte = 0;

		const C515* core = nullptr;

		uint8_t readExternal(uint16_t address) override { return xram[address]; }
		void writeExternal(uint16_t address, uint8_t value) override { xram[address] = value; }
		uint8_t readPort(int port) override { return pins[port]; }
		void writePort(int port, uint8_t value) override { portWrites.emplace_back(port, value); }
		uint8_t readAnalog(int channel) override
		{
			analogReads.push_back(channel);
			return analog[channel & 7];
		}

		int readSerialBit() override
		{
			const uint64_t t = core ? core->totalCycles : 0;
			uint64_t e = 0;
			if (serialInBusy)
			{
				e = t - serialInStart;
				if (e >= 320)
				{
					serialInBusy = false;
					return 1;
				}
			}
			else
			{
				if (serialIn.empty())
					return 1;
				serialInByte = serialIn.front();
				serialIn.pop_front();
				serialInStart = t;
				serialInBusy = true;
			}
			if (e < 32)
				return 0;
			if (e / 32 == 9)
				return 1;
			return (serialInByte >> (e / 32 - 1)) & 1;
		}

		bool isSerialIdle() override { return !serialInBusy && serialIn.empty(); }

		void writeSerial(uint8_t value) override
		{
			serialOut.push_back(value);
			serialOutCycles.push_back(core ? core->totalCycles : 0);
		}
	};

	struct Mcs51Rig
	{
		FlatBus bus;
		C515 core{bus};

		Mcs51Rig()
		{
			bus.core = &core;
			core.code[0] = bus.code.data();
			core.code[1] = bus.code.data() + 0x8000;
		}
		Mcs51Rig(const Mcs51Rig&) = delete;
		Mcs51Rig& operator=(const Mcs51Rig&) = delete;

		void load(const Mcs51Program& program) { bus.code = program.code; core.code[0] = bus.code.data(); core.code[1] = bus.code.data() + 0x8000; }

		// Reset as a test starts a program: the core's reset, zeroed external RAM, PC at `start`.
		void resetAt(uint16_t start)
		{
			core.reset();
			std::fill(bus.xram.begin(), bus.xram.end(), 0);
			bus.portWrites.clear();
			core.pc = start;
		}

		// Runs instruction by instruction until PC is one of `stops`; false when
		// maxCycles pass first.
		bool runUntil(const std::vector<uint16_t>& stops, uint64_t maxCycles = 10000000)
		{
			const uint64_t end = core.totalCycles + maxCycles;
			while (std::find(stops.begin(), stops.end(), core.pc) == stops.end())
			{
				if (core.totalCycles >= end)
					return false;
				core.run(1);
			}
			return true;
		}

		Mcs51State state(uint16_t xramBegin = 0, size_t xramSize = 0) const
		{
			return captureState(core, bus.xram.data(), xramBegin, xramSize);
		}
	};
}
