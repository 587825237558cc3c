#pragma once
// The emulated circuit board of the synthesizer: the firmware's flash chip,
// the microcontroller's external RAM, the C515 core, the LCD controller and one
// DSP56362 in a DspHolder, wired together. The machine is the C515's Bus
// (external memory map, port pins, A/D input, serial line) and the host side
// of the DSP's host port (the bridge: Machine.cpp, MachineHostPort.cpp); the
// panel hardware around the C515 (flash commands, keys, LED statistics, DSP
// timer LEDs, analog inputs, MIDI and the warm-up chord) is MachinePanel.cpp,
// and the idle-loop skip, which lets the DSP's waiting loop pass in one jump of
// its counters, is MachineIdleSkip.cpp.
//
// Its unit of work is the machine step, one sample at 46,875 samples per
// second: the C515 runs its share of machine cycles, the LCD advances, and a
// running DSP runs until its serial audio interface has produced a frame or its
// cycle budget is spent. One thread at a time steps it (the machine
// processor's boot thread, later its audio thread); nothing on that thread
// waits for guest behaviour: the audio and host-port rings are only tried,
// full rings drop and count, and every step ends within its budget.
//
// Calling order: construct, loadRom, optionally overwrite memory and
// restoreFlash, reset, then steps.

#include "virusc/machine/C515.h"
#include "virusc/machine/DspHolder.h"
#include "virusc/machine/Lcd.h"

#include "dsp/core/JitInterface.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace virusc
{
	// How the machine builds its DSPs.
	struct MachineOptions
	{
		// Handed to every new DSP core (each holder builds one). Empty: the
		// core's inert stand-in, which runs no DSP code.
		dsp56k::JitFactory jitFactory;

		// Idle-loop skip: the expected hash of the loop window, in place of the
		// supported firmware's, so synthetic firmware can exercise the skip.
		std::optional<uint64_t> idleLoopHash;
	};

	// The bytes of MIDI on their way to the C515's serial receiver: a ring of
	// fixed size, allocated once. Bytes that find it full are dropped and
	// counted, with one log line per run of drops.
	class MidiInQueue
	{
	public:
		static constexpr size_t Capacity = 65536;

		MidiInQueue() : m_bytes(Capacity) {}

		void push_back(uint8_t byte);
		bool empty() const { return m_size == 0; }
		size_t size() const { return m_size; }
		uint8_t front() const { return m_bytes[m_head]; }
		void pop_front()
		{
			m_head = (m_head + 1) % Capacity;
			--m_size;
		}
		void clear()
		{
			m_head = 0;
			m_size = 0;
		}
		uint64_t dropped() const { return m_dropped; }

	private:
		std::vector<uint8_t> m_bytes;
		size_t m_head = 0;
		size_t m_size = 0;
		uint64_t m_dropped = 0;
		bool m_dropping = false;
	};

	class Machine final : public C515::Bus
	{
	public:
		static constexpr size_t FlashSize = 524288;
		static constexpr size_t MemorySize = 0x28000;
		static constexpr size_t FlashSectorSize = 65536;
		static constexpr size_t FlashSectors = 8;
		static constexpr double McuCyclesPerStep = 21.333333333333332;
		static constexpr int LcdUnitsPerStep = 6;
		static constexpr uint32_t SerialCyclesPerBit = 32;
		static constexpr size_t InputRingLimit = 64;     // input frames queued ahead at most
		static constexpr size_t EmptyInputFrames = 32;   // pushed after each DSP build
		static constexpr size_t MidiOutCapacity = 65536; // bytes kept until takeMidiOut
		static constexpr size_t ByteStoreCapacity = 131072;
		static constexpr uint64_t LedMinimumColumnCycles = 4000;

		// The DSP's share of one machine step, in DSP cycles, bounded so that no
		// DSP program (nor PLL or ESAI setting) makes a step dear in host time.
		// A sample counts at most MaxDspCyclesPerSample cycles: a DSP56362 at
		// its highest rated clock, 100 MHz, runs 2,133 cycles per 46,875 Hz
		// sample (the ESAI clock's rate before PCTL is written). A step gives
		// BaseBudgetSamples of them; once frames come, a reserve of up to
		// ReserveSamples more lets a late DSP catch up (the 32 samples of a
		// step after a frame). What a step runs beyond its base comes out of the
		// reserve, which refills by a quarter sample per step: a DSP that keeps
		// missing its frames runs 2.25 samples a step, not 32.
		static constexpr uint64_t MaxDspCyclesPerSample = 2133;
		static constexpr uint64_t BaseBudgetSamples = 2;
		static constexpr uint64_t ReserveSamples = 30;
		static constexpr uint64_t FullDspReserve = UINT64_MAX;

		explicit Machine(MachineOptions options = {});
		~Machine() override;

		Machine(const Machine&) = delete;
		Machine& operator=(const Machine&) = delete;

		bool loadRom(const uint8_t* data, size_t size);
		void reset();

		void step();
		void stepWithoutDsp();
		void stepMcu();
		void rebuildDsp();

		// Idle-loop skip. The supported firmware's DSP waits for its next audio
		// event in one loop at IdleLoopHead; when two consecutive visits of the
		// head find the same state, the counters advance by whole passes up to
		// the next point where something can happen. Called after each DSP
		// execution with the end of the step's cycle budget.
		static constexpr dsp56k::TWord IdleWindowFirst = 0x2C087;
		static constexpr dsp56k::TWord IdleWindowLast = 0x2C0A7;
		static constexpr dsp56k::TWord IdleLoopHead = 0x2C089;
		static constexpr dsp56k::TWord IdleStateWordA = 0x2C082;  // Y memory
		static constexpr dsp56k::TWord IdleStateWordB = 0x2C084;  // Y memory
		static constexpr uint64_t IdleHashStart = 0xCBF29CE484222325ull;  // FNV-1a 64-bit offset basis
		static constexpr uint64_t IdleHashPrime = 0x100000001B3ull;       // FNV-1a 64-bit prime

		// The hash of the supported firmware's loop window. Only that
		// firmware's 33 words at IdleWindowFirst..IdleWindowLast give it, and no
		// such image is at hand, so it is not known: no window matches it and the
		// skip never engages unless MachineOptions::idleLoopHash names a hash.
		static constexpr std::optional<uint64_t> SupportedIdleLoopHash = std::nullopt;

		// Inline: the step calls it after every DSP execution, and only the
		// loop head needs more than a look at PC.
		void idleSkip(uint64_t budgetEnd)
		{
			const dsp56k::TWord pc = dsp->dsp->getPC();
			if (pc == IdleLoopHead)
				visitIdleLoopHead(budgetEnd);
			else if (pc < IdleWindowFirst || pc > IdleWindowLast)
				dsp->idleSnapshotValid = false;
		}
		uint64_t hashIdleLoop() const;

		// C515::Bus
		uint8_t readExternal(uint16_t address) override;
		void writeExternal(uint16_t address, uint8_t value) override;
		uint8_t readPort(int port) override;
		void writePort(int port, uint8_t value) override;
		uint8_t readAnalog(int channel) override;
		int readSerialBit() override;
		bool isSerialIdle() override;
		void writeSerial(uint8_t value) override;

		// Flash chip.
		uint8_t readFlash(uint32_t flashAddress, uint16_t mcuAddress);
		void writeFlash(uint32_t flashAddress, uint8_t value);
		std::vector<uint8_t> saveFlash() const;
		void restoreFlash(const std::vector<uint8_t>& records);

		// Panel hardware.
		void setKey(int row, int bit, bool pressed);
		void sampleLeds();
		void getLeds(float out[7][14]);
		float getDspLed(int index);
		std::vector<uint8_t> takeMidiOut();
		// The warm-up chord. A set *stop ends it between two steps, so whoever
		// replaces the machine waits one step, not the whole warm-up.
		void warmUp(const std::atomic<bool>* stop = nullptr);

		// Host-port bridge.
		uint8_t readHostPort(int reg);
		void writeHostPort(int reg, uint8_t value);
		void writeBootWord(uint32_t word);
		void writeByteChannelWord(uint32_t word, uint8_t lastByte);
		uint8_t readIsr();
		// Latches a DSP word for the C515 when none is latched (DSP running).
		void latchHostWord();
		// Latch, host request and the C515's INT0 pin (DSP running).
		void refreshHostRequest();
		void deliverHostCommand();

		DspHolder& dspHolder() { return *dsp; }
		const MachineOptions& options() const { return m_options; }

		// Input frames the step did not push because the DSP's input ring held
		// InputRingLimit frames; MIDI out bytes dropped because nobody took them.
		uint64_t droppedInputFrames = 0;
		uint64_t droppedMidiOut = 0;

		std::vector<uint8_t> flash;
		uint8_t* memory = nullptr;  // MemorySize bytes, 32-byte aligned (m_memoryStorage)
		C515 mcu;
		Lcd lcd;
		std::unique_ptr<DspHolder> dsp;

		int flashBank = 0;
		int ramBank = 0;
		int keyRowSelect = 0;
		int analogMux = 0;
		uint8_t port4Value = 0xFF;
		uint8_t ledLatchA = 0;
		uint8_t ledLatchB = 0;
		int ledColumn = 7;

		uint64_t ledLastSample = 0;
		uint64_t ledOnTime[8][14] = {};
		uint64_t ledColumnTime[8] = {};
		float ledLevels[7][14] = {};
		uint8_t keyRows[8];
		uint8_t analogInputs[32];

		uint8_t lcdBusByte = 0;
		uint8_t lcdLastE = 0;
		uint8_t lcdReadLatch = 0xFF;

		uint8_t icr = 0x00;
		uint8_t cvr = 0x32;
		uint8_t ivr = 0x0F;
		uint8_t txBytes[3] = {};
		uint32_t hostWord = 0;
		bool hostWordLatched = false;

		uint8_t port3Value = 0xFF;
		bool idleSkipEnabled = true;

		bool flashMode = false;
		int flashUnlock = 0;
		bool flashProgramArmed = false;
		bool flashEraseArmed = false;
		bool flashAutoselect = false;
		bool flashStatusPending = false;
		uint8_t flashProgrammedByte = 0;
		uint8_t flashToggle = 0;
		uint8_t flashDirty[FlashSectors] = {};

		bool byteChannelOn = false;
		std::vector<uint8_t> byteStore;
		size_t byteReadPos = 0;
		bool hostRequest = false;
		uint64_t hostPortAccesses = 0;

		MidiInQueue midiIn;
		uint64_t serialInStart = 0;
		bool serialInBusy = false;
		uint8_t serialInByte = 0;
		bool serialInFramed = false;  // the receiver has sampled the current byte's stop bit
		bool serialInHeld = false;    // serialInByte waits to go out again from its start bit
		std::vector<uint8_t> midiOut;

		uint8_t port5Value = 0xFF;

		double mcuCycleDebt = 0;
		uint64_t stepCount = 0;
		uint64_t framesSeen = 0;
		uint64_t dspCycleReserve = FullDspReserve;  // DSP cycles; full after every DSP build

		float outputs[6] = {};
		float inputs[2] = {};

	private:
		void pointCodeHalves();
		void resetHostPort();
		void pushEmptyInputFrames();
		void runDsp();
		void visitIdleLoopHead(uint64_t budgetEnd);

		MachineOptions m_options;
		std::vector<uint8_t> m_memoryStorage;

		// The frames a step takes from and gives to the rings. Each is nearly
		// 1 KB and a copy touches only its valid slots, so they live here rather
		// than being cleared on every step; the input frame's words other than
		// each slot's first are never written and stay zero.
		dsp56k::Audio::OutputFrame m_stepOutput;
		dsp56k::Audio::InputFrame m_stepInput;
	};
}
