// The board's wiring, direct on the Machine: firmware loading, the external
// memory map and code halves, the port pins, the DSP holder, the sample
// conversions of the machine step, the DSP's cycle budget and a runaway DSP.

#include "BoardTestEnv.h"

#include "dsp/core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using namespace virusc;
using boardtest::patternImage;

TEST(BoardWiring, LoadRomTakesOnlyAWholeImageAndFillsTheRamBanks)
{
	Machine m;
	const std::vector<uint8_t> image = patternImage();
	// One byte either side of the 524,288 a whole image has.
	for (size_t size : {size_t(524287), size_t(524289)})
	{
		std::vector<uint8_t> wrong(size, 0x11);
		EXPECT_FALSE(m.loadRom(wrong.data(), wrong.size())) << size;
	}
	EXPECT_FALSE(m.loadRom(nullptr, Machine::FlashSize));
	EXPECT_TRUE(m.flash.empty());

	ASSERT_TRUE(m.loadRom(image.data(), image.size()));
	m.reset();
	struct Bank
	{
		uint8_t port5;  // flash bank in bits 7..4, RAM bank = bits 5..4
		size_t imageOffset;
	};
	// The RAM banks are filled from the image at 0x40000 + bank * 0x8000. Port 5 = 0x2F selects
	// RAM bank 2, so 0x8000 reads image byte 0x50000. Reading 0x8000 and 0xFFFF covers both ends
	// of the 32K window.
	for (const Bank b : {Bank{0x1F, 0x48000}, Bank{0x2F, 0x50000}, Bank{0x3F, 0x58000}})
	{
		m.writePort(5, b.port5);
		EXPECT_EQ(m.ramBank, (b.port5 >> 4) & 3);
		EXPECT_EQ(m.readExternal(0x8000), image[b.imageOffset]);
		EXPECT_EQ(m.readExternal(0xFFFF), image[b.imageOffset + 0x7FFF]);
	}
}

TEST(BoardWiring, ResetPointsCodeAtTheLastFlashBankAndRamBankThree)
{
	Machine m;
	const std::vector<uint8_t> image = patternImage();
	ASSERT_TRUE(m.loadRom(image.data(), image.size()));
	m.reset();
	// Both banks come from the same high bits of port 5: all ones give flash bank 15 and RAM bank
	// 3. Flash bank 15 starts at 15 * 0x8000 = 0x78000, which is where the upper code half points;
	// the lower half stays on the start of the flash.
	EXPECT_EQ(m.flashBank, 15);
	EXPECT_EQ(m.ramBank, 3);
	EXPECT_EQ(m.mcu.code[1][0], image[0x78000]);
	EXPECT_EQ(m.mcu.code[0][0x1234], image[0x1234]);
	EXPECT_FALSE(m.flashMode);
	EXPECT_FALSE(m.dspHolder().dspRunning);
}

TEST(BoardWiring, PortOneBitZeroSwapsFlashAndRamBetweenCodeAndMovx)
{
	Machine m;
	const std::vector<uint8_t> image = patternImage();
	ASSERT_TRUE(m.loadRom(image.data(), image.size()));
	m.reset();
	// Differs from the image's byte at this address, so the reads below show which memory
	// answered.
	m.memory[0x0123] = 0x5A;
	EXPECT_EQ(m.readExternal(0x0123), 0x5A);

	m.writePort(1, 0xFE);  // bit 0 low: run from RAM, MOVX to the flash chip
	EXPECT_TRUE(m.flashMode);
	EXPECT_EQ(m.readExternal(0x0123), image[0x0123]);
	EXPECT_EQ(m.readExternal(0x8010), image[15 * 0x8000 + 0x10]);
	// Compares pointers: the code half is the RAM itself and not a copy, so code written there
	// through MOVX beforehand is what runs.
	EXPECT_EQ(m.mcu.code[0], m.memory);

	m.writePort(1, 0xFF);
	EXPECT_FALSE(m.flashMode);
	EXPECT_EQ(m.readExternal(0x0123), 0x5A);
	EXPECT_EQ(m.mcu.code[0], m.flash.data());
}

TEST(BoardWiring, PortThreeBitThreeSelectsTheHostPortWindow)
{
	Machine m;
	m.reset();
	m.writeExternal(0x0403, 0x77);  // P3 bit 3 high: plain RAM
	EXPECT_EQ(m.memory[0x0403], 0x77);
	// The host port's registers keep their reset values while the window is off.
	EXPECT_EQ(m.ivr, 0x0F);
	EXPECT_EQ(m.hostPortAccesses, 0u);

	m.writePort(3, 0xF7);
	m.writeExternal(0x0403, 0x21);
	EXPECT_EQ(m.ivr, 0x21);
	// A write to the window does not reach the RAM below it.
	EXPECT_EQ(m.memory[0x0403], 0x77);
	EXPECT_EQ(m.readExternal(0x0403), 0x21);
	EXPECT_EQ(m.readExternal(0x0404), 0xFF);
	// Reads and writes both count: one write and two reads since the window opened.
	EXPECT_EQ(m.hostPortAccesses, 3u);
	// The same port write moves the analog multiplexer: bits 5..4 of 0xF7 are 3.
	EXPECT_EQ(m.analogMux, 3);
}

TEST(BoardWiring, PortPins)
{
	Machine m;
	m.reset();
	struct Case
	{
		uint8_t readLatch;
		uint8_t port1;
	};
	// The latch's upper four bits show on port 1 bits 4..1 and the other pins read 1: 0x80 gives
	// 0xE1 | (0x80 >> 3) = 0xF1. The lower four do not show, so 0x08 reads like 0x00.
	for (const Case c : {Case{0x80, 0xF1}, Case{0xFF, 0xFF}, Case{0x00, 0xE1}, Case{0x08, 0xE1}})
	{
		m.lcdReadLatch = c.readLatch;
		EXPECT_EQ(m.readPort(1), c.port1) << int(c.readLatch);
	}
	EXPECT_EQ(m.readPort(0), 0xFF);
	EXPECT_EQ(m.readPort(2), 0xFF);
	EXPECT_EQ(m.readPort(3), 0xFF);
	m.hostRequest = true;
	// The host request pulls bit 2, the INT0 pin, low.
	EXPECT_EQ(m.readPort(3), 0xFB);

	m.keyRows[5] = 0xA5;
	// The low three bits of port 5 choose the key row that port 4 reads, and the LED column with
	// it: 0xF5 & 7 = 5.
	m.writePort(5, 0xF5);
	EXPECT_EQ(m.readPort(4), 0xA5);
	EXPECT_EQ(m.ledColumn, 5);

	// LED latches: A on port 4 bit 7, B while port 5 bit 3 is set.
	m.writePort(4, 0x80 | 0x15);
	EXPECT_EQ(m.ledLatchA, 0x15);
	// Raising bit 3 takes what port 4 already holds, 0x95 & 0x7F = 0x15, without a new write to
	// port 4.
	m.writePort(5, 0x08);
	EXPECT_EQ(m.ledLatchB, 0x15);
	// Bit 7 is low, so latch A keeps its value while latch B follows.
	m.writePort(4, 0x2A);
	EXPECT_EQ(m.ledLatchB, 0x2A);
	EXPECT_EQ(m.ledLatchA, 0x15);
}

TEST(BoardWiring, TheLcdTakesWritesOnTheFallingEdgeOfE)
{
	Machine m;
	m.reset();
	for (int i = 0; i < 100000; ++i)
		m.lcd.addCycles(1);  // past the reset's busy time

	// Port 1: bits 4..1 D7..D4, bit 5 E, bit 6 R/W, bit 7 RS; bit 0 high (flash).
	auto nibble = [&](int rs, uint8_t n) {
		// Bit 0 stays high in both writes so that the strobes do not switch the memory map. For RS
		// 1 and nibble 4 the port goes to 0xA9 and then 0x89.
		const uint8_t base = static_cast<uint8_t>(0x01 | (rs << 7) | (n << 1));
		m.writePort(1, base | 0x20);
		m.writePort(1, base);
	};
	auto byte = [&](int rs, uint8_t b) {
		nibble(rs, b >> 4);
		nibble(rs, b & 0xF);
		// Lets the longest busy time pass, so the controller is ready for the next byte whatever
		// this one was.
		m.lcd.addCycles(Lcd::longBusy);
	};
	// A lone nibble: until this command has run, the controller does not pair nibbles into bytes.
	nibble(0, 0x2);  // 4-bit interface
	m.lcd.addCycles(Lcd::longBusy);
	byte(0, 0x28);
	byte(0, 0x0C);
	byte(0, 0x01);
	for (char ch : std::string("HI"))
		byte(1, static_cast<uint8_t>(ch));
	char row[17];
	m.lcd.getRowText(0, row);
	EXPECT_EQ(std::string(row), "HI              ");

	// A read on the rising edge of E latches the controller's answer.
	m.writePort(1, 0x01 | 0x40 | 0x20);
	EXPECT_EQ(m.lcdReadLatch & 0x80, 0) << "not busy";
}

namespace
{
	// A running DSP that executes nothing (no translator): the step then only
	// moves the frames the test puts into the ESAI's rings.
	void startDspAt(Machine& m, uint32_t pc)
	{
		boardtest::selectHostPort(m);
		// The boot loader takes a word count and then a start address. A count of 0 loads nothing,
		// so the DSP starts once the address is in, and a test must put its program into P memory
		// before calling this.
		boardtest::writeHostWord(m, 0);
		boardtest::writeHostWord(m, pc);
		ASSERT_TRUE(m.dspHolder().dspRunning);
	}
}

TEST(BoardWiring, TheStepConvertsSamplesBothWays)
{
	Machine m;
	m.reset();
	startDspAt(m, 0x100);
	DspHolder& h = m.dspHolder();
	auto& in = h.esai().getAudioInputs();
	auto& out = h.esai().getAudioOutputs();
	dsp56k::Audio::InputFrame frame;
	// The input ring starts with these empty frames. They are taken out first so that the frame
	// popped after a step is the one that step made.
	for (size_t i = 0; i < Machine::EmptyInputFrames; ++i)
	{
		ASSERT_TRUE(in.tryPop(frame));
		EXPECT_EQ(frame.slotCount, 0u);
	}

	struct Case
	{
		float input;
		uint32_t word;
		uint32_t output;
		float value;
	};
	// Input is scaled by 2^23 and clamped to 24 bits: 1.0 and 2.0 both give 0x7FFFFF, while -0.25
	// gives -2,097,152, or 0xE00000. Output is sign-extended: 0xC00000 is -4,194,304 / 8,388,608 =
	// -0.5.
	const Case cases[] = {
		{1.0f, 0x7FFFFF, 0x7FFFFF, 8388607.0f / 8388608.0f},
		{-1.0f, 0x800000, 0x800000, -1.0f},
		{0.5f, 0x400000, 0x400000, 0.5f},
		{2.0f, 0x7FFFFF, 0xC00000, -0.5f},
		{-0.25f, 0xE00000, 0x000001, 1.0f / 8388608.0f},
	};
	for (const Case& c : cases)
	{
		dsp56k::Audio::OutputFrame o;
		o.slotCount = 2;
		for (int w = 0; w < 3; ++w)
		{
			o.slots[0][w] = c.output;
			o.slots[1][w] = 0x400000;
		}
		ASSERT_TRUE(out.tryPush(o));
		m.inputs[0] = c.input;
		m.inputs[1] = -c.input;
		m.step();
		for (int w = 0; w < 3; ++w)
		{
			// Slot 0 feeds the even outputs and slot 1 the odd ones, one pair for each of the
			// three words.
			EXPECT_EQ(m.outputs[2 * w], c.value) << c.input;
			EXPECT_EQ(m.outputs[2 * w + 1], 0.5f);
		}
		ASSERT_TRUE(in.tryPop(frame));
		EXPECT_EQ(frame.slotCount, 2u);
		EXPECT_EQ(frame.slots[0][0], c.word) << c.input;
		EXPECT_EQ(frame.slots[1][0], (static_cast<uint32_t>(static_cast<int32_t>(std::clamp(-c.input * 8388608.0, -8388608.0, 8388607.0))) & 0xFFFFFF));
		EXPECT_EQ(frame.slots[0][1], 0u);
	}

	// A frame of one slot leaves the outputs alone.
	dsp56k::Audio::OutputFrame one;
	one.slotCount = 1;
	ASSERT_TRUE(out.tryPush(one));
	const float before = m.outputs[0];
	m.step();
	EXPECT_EQ(m.outputs[0], before);
	// Five cases and the one-slot frame: a frame too short to give outputs still counts as seen.
	EXPECT_EQ(m.framesSeen, 6u);
}

TEST(BoardWiring, TheInputRingIsNeverFilledBeyondItsLimit)
{
	Machine m;
	m.reset();
	startDspAt(m, 0x100);
	auto& out = m.dspHolder().esai().getAudioOutputs();
	auto& in = m.dspHolder().esai().getAudioInputs();
	dsp56k::Audio::OutputFrame o;
	o.slotCount = 2;
	for (int i = 0; i < 100; ++i)
	{
		ASSERT_TRUE(out.tryPush(o));
		m.step();
	}
	EXPECT_EQ(in.size(), Machine::InputRingLimit);
	// Nothing drains the ring here. It starts with the empty frames, takes new ones up to the
	// limit, and the rest of the 100 are dropped and counted.
	EXPECT_EQ(m.droppedInputFrames, 100u - (Machine::InputRingLimit - Machine::EmptyInputFrames));
}

TEST(BoardWiring, TheDspRunsTwoSamplesOfCyclesBeforeItsFirstFrameAnd32After)
{
	// jmp $100 at P:$100, on the interpreter.
	MachineOptions options;
	options.jitFactory = boardtest::interpreterFactory();
	Machine m(options);
	m.reset();
	// Written before the start, because the DSP is running as soon as startDspAt returns.
	m.dspHolder().dsp->memWriteP(0x100, 0x0C0100);
	startDspAt(m, 0x100);
	dsp56k::DSP& dsp = *m.dspHolder().dsp;
	const uint64_t perSample = m.dspHolder().periph.getEsaiClock().getCyclesPerSample();
	ASSERT_GT(perSample, 0u);

	uint64_t before = dsp.getCycles();
	m.step();
	EXPECT_EQ(dsp.getCycles() - before, 2 * perSample);
	EXPECT_EQ(m.framesSeen, 0u);

	dsp56k::Audio::OutputFrame o;
	o.slotCount = 2;
	// Pushed by hand, since the jump loop produces no frames of its own. Seeing it is what raises
	// the budget from 2 samples to 32 for the step after.
	ASSERT_TRUE(m.dspHolder().esai().getAudioOutputs().tryPush(o));
	before = dsp.getCycles();
	m.step();
	EXPECT_EQ(dsp.getCycles(), before) << "a frame already there: the DSP does not run";
	EXPECT_EQ(m.framesSeen, 1u);

	before = dsp.getCycles();
	m.step();
	EXPECT_EQ(dsp.getCycles() - before, 32 * perSample);
	EXPECT_EQ(m.stepCount, 3u);
}

namespace
{
	// The interpreter, counting the DSP executions it is asked for.
	class CountingExec final : public dsp56k::IJit
	{
	public:
		// Owns the wrapped executor but only refers to the counter, which therefore has to outlive
		// the machine; the test declares it first.
		CountingExec(std::unique_ptr<dsp56k::IJit> inner, uint64_t& count) : m_inner(std::move(inner)), m_count(count) {}
		void exec(dsp56k::TWord pc, dsp56k::TJitFunc entry) override
		{
			// The interpreter runs one instruction per call, so this counts instructions.
			++m_count;
			m_inner->exec(pc, entry);
		}
		void onModeChanged() override { m_inner->onModeChanged(); }
		void checkModeChange() override { m_inner->checkModeChange(); }
		void notifyProgramMemWrite(dsp56k::TWord a) override { m_inner->notifyProgramMemWrite(a); }

	private:
		std::unique_ptr<dsp56k::IJit> m_inner;
		uint64_t& m_count;
	};

	MachineOptions countingInterpreter(uint64_t& count)
	{
		MachineOptions options;
		const dsp56k::JitFactory inner = boardtest::interpreterFactory();
		// The inner factory is copied into the lambda because the local is gone by the time the
		// Machine calls it; the count is captured by reference so the test sees it change.
		options.jitFactory = [inner, &count](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> {
			return std::make_unique<CountingExec>(inner(dsp), count);
		};
		return options;
	}

	void pushOutputFrame(Machine& m)
	{
		dsp56k::Audio::OutputFrame o;
		o.slotCount = 2;
		ASSERT_TRUE(m.dspHolder().esai().getAudioOutputs().tryPush(o));
	}
}

TEST(BoardWiring, ADspStoppedBySTOPCostsTheStepNoDspWorkUntilTheBoardRestartsIt)
{
	uint64_t execs = 0;
	Machine m(countingInterpreter(execs));
	m.reset();
	// Must be in place before the start: it is the first instruction the DSP runs.
	m.dspHolder().dsp->memWriteP(0x100, 0x000087);  // stop
	startDspAt(m, 0x100);
	dsp56k::DSP& dsp = *m.dspHolder().dsp;

	m.step();
	ASSERT_TRUE(dsp.isStopped());
	pushOutputFrame(m);
	m.step();  // with the frame seen, the step's budget is its largest
	const uint64_t cycles = dsp.getCycles();
	const uint64_t execsBefore = execs;
	for (int i = 0; i < 100; ++i)
		m.step();
	EXPECT_EQ(execs, execsBefore) << "the stopped DSP runs nothing";
	EXPECT_EQ(dsp.getCycles(), cycles) << "its clock stands";
	EXPECT_EQ(dsp.getPC(), 0x100u);
	// The two steps above and the 100 of the loop: a stopped DSP does not keep the machine from
	// stepping.
	EXPECT_EQ(m.stepCount, 102u);

	m.reset();
	EXPECT_FALSE(m.dspHolder().dsp->isStopped()) << "the board's restart builds a running core";
}

namespace
{
	// The expected cycles follow 128 * (MF + 1) / (PD + 1), held to the machine's limit: 0x000007
	// gives 128 * 8 = 1,024, 0x100000 gives 128 / 2 = 64, and 0xFFFFFF would give 128 * 4,096 / 16
	// = 32,768.
	struct PllCase
	{
		uint32_t pctl;
		uint64_t samplesCycles;  // the cycles a sample counts for the budget
	};

	// MF is PCTL's bits 0-11 and PD bits 20-23: 000FFF is the largest
	// multiplier with the smallest divider, 524,288 DSP cycles per ESAI slot.
	const PllCase pllCases[] = {
		{0x000007, 1024},
		{0x000FFF, Machine::MaxDspCyclesPerSample},
		{0xFFFFFF, Machine::MaxDspCyclesPerSample},
		{0x100000, 64},
	};
}

TEST(BoardWiring, TheDspBudgetOfAStepIsBoundedWhateverThePllSetting)
{
	// movep #pctl,x:$fffffd; jmp $102: the DSP spins and its ESAI stays off,
	// so no step brings a frame.
	for (const PllCase& c : pllCases)
	{
		SCOPED_TRACE(testing::Message() << "PCTL " << std::hex << c.pctl);
		MachineOptions options;
		options.jitFactory = boardtest::interpreterFactory();
		Machine m(options);
		m.reset();
		dsp56k::DSP& dsp = *m.dspHolder().dsp;
		dsp.memWriteP(0x100, 0x08F4BD);
		dsp.memWriteP(0x101, c.pctl);
		dsp.memWriteP(0x102, 0x0C0102);
		startDspAt(m, 0x100);
		m.step();
		// The DSP has passed the movep and sits in its loop, so the new PLL setting is in force
		// before anything is measured.
		ASSERT_EQ(dsp.getPC(), 0x102u);
		ASSERT_EQ(m.framesSeen, 0u);
		// One seen frame is needed for the 32-sample budget; until then a step gets two.
		pushOutputFrame(m);
		m.step();
		ASSERT_EQ(m.framesSeen, 1u);

		const uint64_t perSample = c.samplesCycles;
		uint64_t before = dsp.getCycles();
		m.step();
		EXPECT_EQ(dsp.getCycles() - before, 32 * perSample) << "the first step without a frame may catch up";

		// The steps after it: a frameless step leaves the next one no dearer.
		uint64_t most = 0;
		// With 1,024 cycles per sample, the dearest of these steps must lie between 2,048 and
		// 2,304 cycles, far from the 32,768 of the catch-up step.
		for (int i = 0; i < 200; ++i)
		{
			before = dsp.getCycles();
			m.step();
			most = std::max(most, dsp.getCycles() - before);
		}
		EXPECT_LE(most, 2 * perSample + perSample / 4);
		EXPECT_GE(most, 2 * perSample) << "every step still gives the DSP two samples";
		EXPECT_EQ(m.framesSeen, 1u);
	}
}

TEST(BoardWiring, ADspWithoutTranslatorNeverHoldsTheStepUp)
{
	Machine m;  // the core's inert stand-in runs no DSP code
	m.reset();
	startDspAt(m, 0x100);
	// No frame can arrive, so a step that waited for one without a bound would not return.
	for (int i = 0; i < 1000; ++i)
		m.step();
	EXPECT_EQ(m.stepCount, 1000u);
	EXPECT_EQ(m.framesSeen, 0u);
}

TEST(BoardWiring, ADspThatLeavesProgramMemoryIsReplacedAndStopped)
{
	MachineOptions options;
	options.jitFactory = boardtest::interpreterFactory();
	Machine m(options);
	m.reset();
	// P memory has 0x40000 words, so this target is the first address past its end.
	m.dspHolder().dsp->memWriteP(0x100, 0x0AF080);  // jmp $40000
	m.dspHolder().dsp->memWriteP(0x101, 0x040000);
	startDspAt(m, 0x100);
	// These values differ from those a reset leaves, so the checks below show that replacing the
	// DSP also silences the outputs and resets the host port.
	m.outputs[0] = 0.25f;
	m.icr = 0x03;
	m.cvr = 0x80;
	m.ivr = 0x44;
	// Kept for comparing addresses and not to be dereferenced after the step, which replaces the
	// holder.
	const DspHolder* old = &m.dspHolder();

	m.step();
	EXPECT_NE(&m.dspHolder(), old);
	EXPECT_FALSE(m.dspHolder().dspRunning);
	EXPECT_EQ(m.outputs[0], 0.0f);
	EXPECT_EQ(m.stepCount, 1u);
	EXPECT_EQ(m.icr, 0x00);
	EXPECT_EQ(m.cvr, 0x32);
	EXPECT_EQ(m.ivr, 0x0F);
	EXPECT_FALSE(m.hostRequest);
	EXPECT_EQ(m.mcu.int0Level, 1) << "INT0 released";
	EXPECT_EQ(m.dspHolder().esai().getAudioInputs().size(), Machine::EmptyInputFrames);

	// Stopped until the firmware boots it again.
	const uint64_t cycles = m.dspHolder().dsp->getCycles();
	// The new DSP has had no boot words, so a further step leaves its clock where it was.
	m.step();
	EXPECT_EQ(m.dspHolder().dsp->getCycles(), cycles);
}

TEST(BoardWiring, TheDspHolderBuildsTheCoreInOneAlignedBlock)
{
	DspHolder h(boardtest::interpreterFactory());
	const auto core = reinterpret_cast<uintptr_t>(h.dsp);
	const auto mem = reinterpret_cast<uintptr_t>(h.memory);
	const auto words = reinterpret_cast<uintptr_t>(h.memory->p());
	const auto begin = reinterpret_cast<uintptr_t>(h.block.data());
	const auto end = begin + h.block.size();
	EXPECT_EQ(core % DspHolder::BlockAlignment, 0u);
	EXPECT_GT(mem, core);
	for (uintptr_t p : {core, mem})
	{
		EXPECT_GE(p, begin);
		EXPECT_LT(p, end);
	}
	// With MMU support the memory words may be mapped elsewhere, so they are expected inside the
	// block only without it.
	if (!h.memory->hasMmuSupport())
	{
		EXPECT_GE(words, begin);
		EXPECT_LT(words, end);
	}
	EXPECT_EQ(h.memory->size(dsp56k::MemArea_P), 0x40000u);
	EXPECT_EQ(h.memory->size(dsp56k::MemArea_X), 0x40000u);
	EXPECT_EQ(h.memory->getBridgedMemoryAddress(), 0x20000u);
	EXPECT_EQ(h.dsp->getPeriph(0), &h.periph);
	EXPECT_EQ(h.dsp->getPC(), 0u);
	EXPECT_EQ(h.periph.getHDI08().readPortControlRegister(), 1u << dsp56k::HDI08::HPCR_HEN) << "the boot loader's HPCR";
	EXPECT_FALSE(h.dspRunning);
	EXPECT_FALSE(h.bootInProgress);
}
