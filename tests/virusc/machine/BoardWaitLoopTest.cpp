// The translator's wait-loop skip on the whole board: the kit's frames
// firmware with its DSP waiting for each slot in each of the wait shapes, run
// twice from reset, once with the skip and once without, must give the same
// outputs at every machine step, the same MIDI out, and end with the same X,
// Y and P memory and the same DSP registers (the two counters aside).

#include "KitPrograms.h"

#include "virusc/machine/Machine.h"

#include "dsp/core/Dsp.h"
#include "dsp/jit/Jit.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace kit = testsupport::kit;
using virusc::Machine;
using virusc::MachineOptions;

namespace
{
	dsp56k::JitFactory translator(bool waitLoopSkip)
	{
		return [waitLoopSkip](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> {
			auto jit = std::make_unique<dsp56k::Jit>(dsp);
			jit->defaultConfig().waitLoopSkip = waitLoopSkip ? 1 : 0;
			return jit;
		};
	}

	std::unique_ptr<Machine> machine(const kit::KitImage& image, bool waitLoopSkip)
	{
		MachineOptions options;
		options.jitFactory = translator(waitLoopSkip);
		auto m = std::make_unique<Machine>(options);
		m->idleSkipEnabled = false;
		EXPECT_TRUE(m->loadRom(image.bytes.data(), image.bytes.size()));
		m->reset();
		return m;
	}

	// Every register the program can see; the counters are left out.
	std::vector<uint64_t> registers(dsp56k::DSP& dsp)
	{
		const dsp56k::DspRegs& r = dsp.regs();
		std::vector<uint64_t> v = {r.x, r.y, static_cast<uint64_t>(r.a), static_cast<uint64_t>(r.b), r.sr, r.omr, r.pc, r.la, r.lc, r.sp, r.sc,
		                           r.sz, r.vba, r.ep, dsp.coreBlock().ccrPending};
		for (int i = 0; i < 8; ++i)
		{
			v.push_back(r.r[i]);
			v.push_back(r.n[i]);
			v.push_back(r.m[i]);
		}
		for (uint64_t s : r.ss)
			v.push_back(s);
		return v;
	}

	class BoardWaitLoop : public testing::TestWithParam<kit::WaitForm>
	{
	};
}

TEST_P(BoardWaitLoop, SkipOnAndOffGiveTheSameMachine)
{
	kit::FrameOptions options;
	options.wait = GetParam();
	const kit::KitImage image = kit::framesImage(options);
	ASSERT_TRUE(image.ok()) << image.error;
	const uint32_t poll = image.dsp.symbol("poll");

	auto with = machine(image, true);
	auto without = machine(image, false);

	// A note on and off on the way: HF0 changes what the frames carry.
	constexpr int Steps = 20000;
	constexpr int Boot = 120000;
	int compared = 0;
	for (int i = -Boot; i < Steps; ++i)
	{
		if (i < 0 && !(with->dspHolder().dspRunning && with->mcu.scon == 0x50))
		{
			with->step();
			without->step();
			continue;
		}
		if (compared == 2000)
			for (uint8_t b : {0x90, 0x3C, 0x64})
			{
				with->midiIn.push_back(b);
				without->midiIn.push_back(b);
			}
		if (compared == 9000)
			for (uint8_t b : {0x80, 0x3C, 0x00})
			{
				with->midiIn.push_back(b);
				without->midiIn.push_back(b);
			}
		with->step();
		without->step();
		for (int o = 0; o < 6; ++o)
			ASSERT_EQ(with->outputs[o], without->outputs[o]) << "output " << o << " at step " << compared;
		ASSERT_EQ(with->takeMidiOut(), without->takeMidiOut()) << "at step " << compared;
		if (++compared == Steps)
			break;
	}
	ASSERT_EQ(compared, Steps) << "the firmware did not boot";
	EXPECT_GT(with->framesSeen, 1000u);

	dsp56k::DSP& a = *with->dspHolder().dsp;
	dsp56k::DSP& b = *without->dspHolder().dsp;
	EXPECT_EQ(registers(a), registers(b));
	for (const dsp56k::EMemArea area : {dsp56k::MemArea_X, dsp56k::MemArea_Y, dsp56k::MemArea_P})
	{
		ASSERT_EQ(a.memory().size(area), b.memory().size(area));
		int differing = 0;
		for (dsp56k::TWord addr = 0; addr < a.memory().size(area) && differing < 5; ++addr)
		{
			if (a.memory().get(area, addr) != b.memory().get(area, addr))
			{
				++differing;
				ADD_FAILURE() << "memory " << area << ":" << std::hex << addr << " differs";
			}
		}
	}

	// The skip was there to be compared: the loop's head block carries it in
	// one run and not in the other.
	auto headHasSkip = [poll](dsp56k::DSP& dsp) {
		const auto* chain = static_cast<dsp56k::Jit&>(dsp.jit()).currentChain();
		const dsp56k::JitBlockRuntimeData* head = chain ? chain->getBlock(poll) : nullptr;
		return head && head->info.pc == poll && head->waitLoop != nullptr;
	};
	EXPECT_TRUE(headHasSkip(a));
	EXPECT_FALSE(headHasSkip(b));
}

INSTANTIATE_TEST_SUITE_P(Forms, BoardWaitLoop,
                         testing::Values(kit::WaitForm::JclrRn, kit::WaitForm::JsetPpJclrRn, kit::WaitForm::BtstQqBcc, kit::WaitForm::BrsetPpBrclrQq,
                                         kit::WaitForm::JsetAaBtstAbsJcc),
                         [](const testing::TestParamInfo<kit::WaitForm>& p) {
	                         std::string name = kit::waitFormName(p.param);
	                         for (char& c : name)
		                         if (!std::isalnum(static_cast<unsigned char>(c)))
			                         c = '_';
	                         return name;
                         });
