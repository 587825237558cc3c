// The machine processor on the interpreter executor: its description, its
// knob parameters, the boot's step counts, the power switch and the knobs
// after a restart, on hand-made images and the firmware kit; and the
// product's own processor, whose DSP runs on the translator.

#include "ProcessorTestEnv.h"

#include "virusc/machine/VirusCInfo.h"
#include "virusc/panel/VirusCEditor.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace proctest;

namespace
{
	// Fixture for tests of what surrounds the audio: description, parameters, boot, power switch,
	// artwork and panel interface. Many of them use an empty set, which gives a processor without
	// a machine or a boot thread and so makes them quick and free of timing.
	class Processor : public ::testing::Test
	{
	protected:
		Runtime runtime;
	};

	constexpr const char* NoFirmwareText = "NO FIRMWARE: add virus_c_660x368.bin to the ROM folder";
	constexpr const char* OffText = "OFF: the ON/OFF switch on the rear panel";
	constexpr const char* StartingText = "STARTING: the firmware is booting";

	// The status the processor's editor shows.
	juce::String editorText(VirusCProcessor& p)
	{
		// A new editor is built for each call and destroyed on return, so the text is the state at
		// that moment; call it again after a change.
		std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
		auto* panel = dynamic_cast<VirusCEditor*>(editor.get());
		if (!panel)
			return "<not the panel editor>";
		EXPECT_EQ(&panel->processor, static_cast<virusc::PanelMachine*>(&p));
		return panel->view.status();
	}
}

// Compares the description with literal values, because the shell finds files, buses and artwork
// by these strings and sizes. The two calls must return the same object, so callers may keep
// references to it.
TEST_F(Processor, DescriptionHoldsTheMachinesTables)
{
	const orvik::MachineInfo& info = orvik::drivers::virusc();
	EXPECT_EQ(&info, &orvik::drivers::virusc());
	EXPECT_EQ(info.id, "virusc");
	EXPECT_EQ(info.name, "Virus C");
	EXPECT_EQ(info.description, "Virtual analog synthesizer (2002)");
	ASSERT_EQ(info.roms.size(), 1u);
	const orvik::RomInfo& firmware = info.roms[0];
	EXPECT_EQ(firmware.name, "virus_c_660x368.bin");
	EXPECT_EQ(firmware.size, 524288);
	EXPECT_TRUE(firmware.sha1.isEmpty());
	EXPECT_TRUE(firmware.crc.isEmpty());
	EXPECT_FALSE(firmware.optional);
	EXPECT_TRUE(firmware.without.isEmpty());
	EXPECT_EQ(firmware.label, "Firmware ROM");
	EXPECT_TRUE(firmware.mode.isEmpty() && firmware.reason.isEmpty() && firmware.keeps.isEmpty() && firmware.loses.isEmpty());

	EXPECT_EQ(info.artwork.file, "virusc.svg");
	EXPECT_EQ(info.artwork.templateText, nullptr);
	EXPECT_FLOAT_EQ(info.artwork.pixelsPerMm, 10.4f);
	EXPECT_TRUE(info.artwork.prefix.isEmpty());
	struct Place { const char* id; const char* key; const char* fallback; float width, height; };
	const Place places[] = {
		{"maker", "maker_mark", "Maker logo", 51.0f, 9.38f},
		{"name", "virus_c", "Virus C", 73.38f, 8.0f},
		{"tagline", "advanced_simulated_analog_synthesizer", "Advanced Simulated Analog Synthesizer", 76.0f, 3.62f},
	};
	ASSERT_EQ(info.artwork.places.size(), 3u);
	for (size_t i = 0; i < 3; ++i)
	{
		SCOPED_TRACE(places[i].id);
		EXPECT_EQ(info.artwork.places[i].id, places[i].id);
		EXPECT_EQ(info.artwork.places[i].key, places[i].key);
		EXPECT_EQ(info.artwork.places[i].fallback, places[i].fallback);
		EXPECT_FLOAT_EQ(info.artwork.places[i].width, places[i].width);
		EXPECT_FLOAT_EQ(info.artwork.places[i].height, places[i].height);
	}
	EXPECT_EQ(info.extraOutputs, (std::vector<juce::String>{"OUT 2", "OUT 3"}));
	EXPECT_TRUE(info.extraOutputsStereo);
	EXPECT_EQ(info.input, "Input");

	// The factory always builds the processor, even from a set without the
	// firmware, and that processor has no machine.
	ASSERT_TRUE(info.factory);
	auto built = info.factory(orvik::RomSet{});
	auto* processor = dynamic_cast<VirusCProcessor*>(built.get());
	ASSERT_NE(processor, nullptr);
	EXPECT_NE(dynamic_cast<orvik::ArtworkUser*>(built.get()), nullptr);
	EXPECT_EQ(processor->machine, nullptr);
	EXPECT_EQ(processor->getName(), "Virus C");
}

// The main output alone is on by default; the two extra outputs and the input exist but stay off
// until the host enables them.
TEST_F(Processor, BusesAndOverridesAsTheShellExpectsThem)
{
	auto p = makeProcessor(orvik::RomSet{});
	ASSERT_EQ(p->getBusCount(false), 3);
	ASSERT_EQ(p->getBusCount(true), 1);
	const char* names[] = {"Output", "OUT 2", "OUT 3"};
	for (int b = 0; b < 3; ++b)
	{
		EXPECT_EQ(p->getBus(false, b)->getName(), names[b]);
		EXPECT_EQ(p->getBus(false, b)->getDefaultLayout(), juce::AudioChannelSet::stereo());
		EXPECT_EQ(p->getBus(false, b)->isEnabled(), b == 0);
	}
	EXPECT_EQ(p->getBus(true, 0)->getName(), "Input");
	EXPECT_FALSE(p->getBus(true, 0)->isEnabled());
	EXPECT_EQ(p->getTailLengthSeconds(), 8.0);
	EXPECT_TRUE(p->acceptsMidi() && p->producesMidi() && p->hasEditor());
	EXPECT_EQ(p->getNumPrograms(), 1);
	EXPECT_EQ(p->getCurrentProgram(), 0);
	EXPECT_TRUE(p->getProgramName(0).isEmpty());
	EXPECT_TRUE(p->busEnabled[0] && !p->busEnabled[1] && !p->busEnabled[2]);
	EXPECT_TRUE(p->powerOn);
	EXPECT_EQ(p->hostRate, 48000.0);
}

TEST_F(Processor, ThirtyTwoKnobParameters)
{
	const char* names[32] = {
		"LFOs Rate", "Effects Send", "Master Volume", "Osc Shape", "Effects Delay Time", "Effects Intensity",
		"Effects Type Mix", "Effects Feedback", "Mix Osc Bal", "Soft Knob 1", "Soft Knob 2", "Mix Sub Osc",
		"Osc Wave", "Osc Detune", "Osc FM Amount", "Osc Semitone", "Amp Attack", "Filters Attack",
		"Filters Cutoff 2", "Amp Decay", "Mix Osc Vol", "Filters Cutoff", "Mix Noise", "Mix Ring Mod",
		"Filters Release", "Filters Balance", "Amp Sustain", "Amp Release", "Filters Decay", "Filters Sustain",
		"Filters Resonance", "Filters Env Amount"};
	auto p = makeProcessor(orvik::RomSet{});
	const auto& list = p->getParameters();
	ASSERT_EQ(list.size(), 32);
	for (int k = 0; k < 32; ++k)
	{
		SCOPED_TRACE(k);
		auto* knob = dynamic_cast<juce::AudioParameterInt*>(list[k]);
		ASSERT_NE(knob, nullptr);
		EXPECT_EQ(knob->paramID, "knob" + juce::String(k));
		EXPECT_EQ(knob->getVersionHint(), 1);
		EXPECT_EQ(knob->getRange().getStart(), 0);
		EXPECT_EQ(knob->getRange().getEnd(), 127);
		// Knob 2, the master volume, starts fully open and the others start in the middle.
		const int expected = k == 2 ? 127 : 64;
		EXPECT_EQ(knob->get(), expected);
		EXPECT_FLOAT_EQ(static_cast<juce::AudioProcessorParameter*>(knob)->getDefaultValue(), knob->convertTo0to1(static_cast<float>(expected)));
		EXPECT_EQ(knob->getName(100), names[k]);
		EXPECT_EQ(knob->getCurrentValueAsText(), juce::String(expected));
		// knobValues holds pointers to the parameters' live values, not copies, so a change of a
		// parameter is visible through them without a lookup by name.
		EXPECT_EQ(p->knobValues[static_cast<size_t>(k)], p->parameters.getRawParameterValue("knob" + juce::String(k)));
		EXPECT_EQ(p->lastKnobs[static_cast<size_t>(k)].load(), expected);
	}
	EXPECT_EQ(p->parameters.getParameter("knob32"), nullptr);
	EXPECT_EQ(p->parameters.state.getType().toString(), "virusc");
}

// A file of the wrong size is kept in rom but gives no machine, so the status is the starting
// text, not the missing-firmware text. All the ways to start are tried, and none may create a
// machine or a thread.
TEST_F(Processor, NoMachineWithoutAWholeFirmware)
{
	struct Case { const char* what; std::optional<size_t> size; const char* status; };
	const Case cases[] = {
		{"no firmware in the set", std::nullopt, NoFirmwareText},
		{"one byte short", 524287, StartingText},
		{"one byte long", 524289, StartingText},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		orvik::RomSet set;
		if (c.size)
		{
			auto image = receiverAtOnceImage();
			// Cuts the last byte off or adds one 0xFF, so the image differs from a good one in
			// nothing but its size.
			image.resize(*c.size, 0xFF);
			set = romSet(image);
		}
		auto p = makeProcessor(set);
		EXPECT_EQ(p->machine, nullptr);
		EXPECT_FALSE(p->thread.joinable());
		// Gives a boot thread started by mistake time to show itself before the flag is checked.
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		EXPECT_FALSE(p->booted.load());
		EXPECT_EQ(p->rom.getSize(), c.size.value_or(0));
		EXPECT_EQ(editorText(*p), c.status);

		// A restart or a power cycle builds nothing either.
		p->startMachine({}, {});
		p->togglePower();
		// Missing firmware takes precedence over the power switch: with no file the text stays the
		// same even when switched off.
		EXPECT_EQ(editorText(*p), c.size ? OffText : NoFirmwareText);
		p->togglePower();
		EXPECT_EQ(p->machine, nullptr);
		EXPECT_FALSE(p->thread.joinable());
		EXPECT_FALSE(p->booted.load());

		juce::AudioBuffer<float> buffer(2, 64);
		buffer.clear();
		buffer.setSample(0, 3, 1.0f);
		juce::MidiBuffer midi;
		midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
		p->processBlock(buffer, midi);
		EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
		EXPECT_TRUE(midi.isEmpty());
	}
}

// The scale is read from the state tree when an editor is created, so it is set between the two
// editors. One pixel of tolerance covers rounding to whole sizes.
TEST_F(Processor, EditorSizeFollowsTheSavedScale)
{
	auto p = makeProcessor(orvik::RomSet{});
	std::unique_ptr<juce::AudioProcessorEditor> natural(p->createEditor());
	EXPECT_TRUE(natural->isResizable());
	const int w = natural->getWidth(), h = natural->getHeight();
	EXPECT_GT(w, 0);
	natural.reset();
	p->parameters.state.setProperty("scale", 1.5, nullptr);
	std::unique_ptr<juce::AudioProcessorEditor> zoomed(p->createEditor());
	EXPECT_NEAR(zoomed->getWidth(), w * 1.5, 1.0);
	EXPECT_NEAR(zoomed->getHeight(), h * 1.5, 1.0);
}

TEST_F(Processor, TheProductsMachineRunsItsDspOnTheTranslator)
{
	// The description's factory builds what the shell loads: its DSP program
	// runs translated, and the boot ends at the interpreter's step.
	ASSERT_TRUE(heldToneImage().ok()) << heldToneImage().error;
	auto made = orvik::drivers::virusc().factory(romSet(heldToneImage().bytes));
	auto* p = dynamic_cast<VirusCProcessor*>(made.get());
	ASSERT_NE(p, nullptr);
	ASSERT_NE(p->machine, nullptr);
	ASSERT_TRUE(waitBooted(*p));
	p->thread.join();
	dsp56k::DSP& dsp = *p->machine->dsp->dsp;
	auto* jit = dynamic_cast<dsp56k::Jit*>(&dsp.jit());
	ASSERT_NE(jit, nullptr);
	EXPECT_FALSE(jit->isFaulted());
	EXPECT_GT(dsp.getCycles(), 0u);  // one per instruction run

	auto reference = makeProcessor(heldToneImage().bytes);
	ASSERT_TRUE(waitBooted(*reference));
	reference->thread.join();
	// Translated or interpreted, the same image must boot in the same number of steps, as the step
	// count is the time base for MIDI and audio.
	EXPECT_EQ(p->machine->stepCount, reference->machine->stepCount);
	EXPECT_GT(reference->machine->dsp->dsp->getCycles(), 0u);
}

// At 46,875 steps a second the numbers are times: 23,437 is half a second, 11,718 a quarter, 4,687
// a tenth, 187,500 four seconds and 2,812,500 a full minute. The first case adds up as 1 + 23437 +
// 11718 + 4687 = 39843; the third swaps the tenth for the four-second limit.
TEST_F(Processor, BootEndsAtTheExpectedStep)
{
	ASSERT_TRUE(heldToneImage().ok()) << heldToneImage().error;
	struct Case { const char* what; const std::vector<uint8_t>* image; uint64_t steps; };
	const Case cases[] = {
		// 1 step to the receiver, 23,437 more, the warm-up's 11,718 + 4,687.
		{"receiver at once, DSP never booted", &receiverAtOnceImage(), 39843},
		// 2,812,500 steps of waiting in place of 1.
		{"receiver never enabled", &receiverNeverImage(), 2852342},
		// The warm-up never finds 4,687 quiet steps: 11,718 + 187,500.
		{"receiver at once, tone held", &heldToneImage().bytes, 222656},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		auto p = makeProcessor(*c.image);
		ASSERT_NE(p->machine, nullptr);
		// The status is read live: a short boot on a busy machine may be over
		// before the editor is made.
		const juce::String early = editorText(*p);
		EXPECT_TRUE(early == StartingText || (early.isEmpty() && p->booted.load())) << early;
		ASSERT_TRUE(waitBooted(*p));
		EXPECT_EQ(p->machine->stepCount, c.steps);
		EXPECT_TRUE(editorText(*p).isEmpty());
		p->thread.join();
	}
}

// Memory in the middle of a boot is of no use to save, so switching off at that point keeps the
// images the boot started from, and the next power-on starts from them again.
TEST_F(Processor, PowerOffDuringTheBootKeepsTheStartImages)
{
	auto p = makeProcessor(receiverNeverImage());
	std::vector<uint8_t> ram(virusc::Machine::MemorySize);
	for (size_t i = 0; i < ram.size(); ++i)
		ram[i] = static_cast<uint8_t>(i * 7 + 1);
	std::vector<uint8_t> flash(virusc::Machine::FlashSectorSize + 1, 0x3C);
	// A single record for sector 5, filled with 0x3C. The check at the end finds that value in the
	// machine's flash at sector 5, offset 100.
	flash[0] = 5;
	p->startMachine(ram, flash);
	ASSERT_NE(p->machine, nullptr);
	EXPECT_TRUE(std::equal(ram.begin(), ram.end(), p->machine->memory));

	p->togglePower();
	EXPECT_FALSE(p->powerOn);
	EXPECT_FALSE(p->booted.load());
	EXPECT_FALSE(p->thread.joinable());
	EXPECT_EQ(p->keptRam, ram);
	EXPECT_EQ(p->keptFlash, flash);
	EXPECT_NE(p->machine, nullptr);  // idle until the next start

	p->togglePower();
	EXPECT_TRUE(p->powerOn);
	EXPECT_TRUE(p->thread.joinable());
	EXPECT_EQ(p->startRam, ram);
	EXPECT_EQ(p->startFlash, flash);
	EXPECT_EQ(p->machine->flash[5 * virusc::Machine::FlashSectorSize + 100], 0x3C);
}

// Once the boot is over, switching off keeps what the machine has in memory by then. Bytes are
// written through the monitor before the power cycle and read back the same way after it.
TEST_F(Processor, PowerCycleAfterTheBootKeepsRamAndWrittenFlash)
{
	const auto& kit = fastMonitorImage();
	ASSERT_TRUE(kit.ok()) << kit.error;
	auto p = makeProcessor(kit.bytes);
	ASSERT_TRUE(waitBooted(*p));

	// RAM bank 2 at 0x9234, flash sector 2 at 0x021234 (erased in the image).
	ASSERT_TRUE(ask(*p, 0x05, {2, 0x92, 0x34, 0x5A}));
	const auto programmed = ask(*p, 0x06, {0x02, 0x12, 0x34, 0xA5});
	ASSERT_TRUE(programmed);
	ASSERT_FALSE(programmed->results.empty());
	EXPECT_EQ(programmed->results[0], 0xA5);

	p->togglePower();
	EXPECT_FALSE(p->booted.load());
	EXPECT_EQ(editorText(*p), OffText);
	ASSERT_EQ(p->keptRam.size(), 163840u);
	ASSERT_EQ(p->keptFlash.size(), 65537u);
	EXPECT_EQ(p->keptFlash[0], 2);
	// The record's first byte is the sector number, so offset 0x1234 within sector 2 sits one
	// further on. Nothing else was written, hence the size of exactly one record.
	EXPECT_EQ(p->keptFlash[1 + 0x1234], 0xA5);

	p->togglePower();
	EXPECT_EQ(p->startRam, p->keptRam);
	ASSERT_TRUE(waitBooted(*p));
	const auto ramByte = ask(*p, 0x04, {2, 0x92, 0x34});
	ASSERT_TRUE(ramByte);
	ASSERT_FALSE(ramByte->results.empty());
	EXPECT_EQ(ramByte->results[0], 0x5A);
	const auto flashByte = ask(*p, 0x03, {0x02, 0x12, 0x34});
	ASSERT_TRUE(flashByte);
	ASSERT_FALSE(flashByte->results.empty());
	EXPECT_EQ(flashByte->results[0], 0xA5);
}

// A new machine must begin with the present knob positions instead of waiting for the next change.
// The monitor then reads them back as the firmware sees them.
TEST_F(Processor, KnobsReachTheNewMachineAtItsStart)
{
	const auto& kit = fastMonitorImage();
	ASSERT_TRUE(kit.ok()) << kit.error;
	auto p = makeProcessor(kit.bytes);
	auto* master = p->parameters.getParameter("knob2");
	master->setValueNotifyingHost(master->convertTo0to1(50.0f));
	auto* cutoff = p->parameters.getParameter("knob21");
	cutoff->setValueNotifyingHost(cutoff->convertTo0to1(3.0f));

	p->startMachine({}, {});
	EXPECT_EQ(p->lastKnobs[2].load(), 50);
	EXPECT_EQ(p->lastKnobs[21].load(), 3);
	EXPECT_EQ(p->lastKnobs[0].load(), 64);
	ASSERT_TRUE(waitBooted(*p));

	// Knob k is read at channel k / 4 and mux k % 4, and the reading is twice its position: knob
	// 21 at 3 gives 6 on channel 5, mux 1; knob 2 at 50 gives 100. The untouched knob 0 reads 128
	// from its default of 64.
	struct Case { uint8_t channel, mux, value; };
	const Case cases[] = {{0, 2, 100}, {5, 1, 6}, {0, 0, 128}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(int(c.channel) * 4 + c.mux);
		const auto answer = ask(*p, 0x02, {c.channel, c.mux});
		ASSERT_TRUE(answer);
		ASSERT_FALSE(answer->results.empty());
		EXPECT_EQ(answer->results[0], c.value);
	}
}

TEST_F(Processor, ArtworkIsReplacedWhole)
{
	auto p = makeProcessor(orvik::RomSet{});
	EXPECT_TRUE(p->artwork.empty());
	auto picture = std::make_shared<orvik::Picture>();
	std::vector<orvik::Artwork> items(2);
	items[0].name = "virus_c";
	items[1].name = "maker_mark";
	items[1].picture = picture;
	p->setArtwork(std::move(items));
	ASSERT_EQ(p->artwork.size(), 2u);
	EXPECT_EQ(p->artwork[1].picture, picture);
	// The weak pointer tells whether the picture is really freed. The test gives up its own
	// reference first, so the processor's list is the last owner and emptying it must release the
	// picture.
	std::weak_ptr<orvik::Picture> old = picture;
	picture.reset();
	p->setArtwork({});
	EXPECT_TRUE(p->artwork.empty());
	EXPECT_TRUE(old.expired());
}

TEST_F(Processor, ArtworkComesFromTheSetItIsBuiltWith)
{
	// The base drawing's named outlines, then the maker's picture in place
	// of the maker outline.
	const auto bytes = [](const char* text) { return juce::MemoryBlock(text, std::strlen(text)); };
	orvik::RomSet set;
	set.files["virusc.svg"] = bytes("<svg xmlns=\"http://www.w3.org/2000/svg\">"
									"<rect id=\"maker_mark\" x=\"1\" y=\"1\" width=\"5\" height=\"2\"/>"
									"<rect id=\"virus_c\" x=\"10\" y=\"1\" width=\"7\" height=\"2\"/></svg>");
	// Pictures are filed under the place's id, "maker", while the drawing's outline carries its
	// key, "maker_mark". The new item takes the key as its name and stands after the outline that
	// stays.
	set.files["artwork/maker"] = bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"10\" height=\"2\" fill=\"#123456\"/></svg>");
	auto p = makeProcessor(set);
	ASSERT_EQ(p->artwork.size(), 2u);
	EXPECT_EQ(p->artwork[0].name, "virus_c");
	EXPECT_EQ(p->artwork[0].picture, nullptr);
	EXPECT_EQ(p->artwork[1].name, "maker_mark");
	EXPECT_NE(p->artwork[1].picture, nullptr);
}

// The warm-up must notice a stop request between two steps instead of running to its end. The test
// has no hook into the boot, so it aims by time and uses the step count afterwards to tell where
// the stop landed.
TEST_F(Processor, AStopInsideTheWarmUpEndsItBetweenTwoSteps)
{
	// Power-off at moments that follow where the last one landed, until three
	// have landed inside the warm-up (steps 23,438 to 39,842 of this image).
	constexpr uint64_t WarmUpFirstStep = 23438, BootSteps = 39843;
	auto p = makeProcessor(receiverAtOnceImage());
	ASSERT_TRUE(waitBooted(*p));
	auto bootTime = std::chrono::steady_clock::duration::max();
	for (int i = 0; i < 3; ++i)
	{
		const auto start = std::chrono::steady_clock::now();
		p->startMachine({}, {});
		while (!p->booted.load(std::memory_order_acquire))
			std::this_thread::yield();
		// The shortest of three boots is taken as the measure, as it is the one least disturbed by
		// other load.
		bootTime = std::min(bootTime, std::chrono::steady_clock::now() - start);
	}

	int landed = 0;
	// The warm-up starts at 23438 / 39843, about 59 percent of the boot, so 75 percent aims inside
	// it. A stop that comes too early moves the aim later by a tenth, and one after the boot's end
	// moves it earlier.
	double part = 0.75;
	for (int attempt = 0; attempt < 400 && landed < 3; ++attempt)
	{
		p->startMachine({}, {});
		const auto end = std::chrono::steady_clock::now() +
			std::chrono::duration_cast<std::chrono::steady_clock::duration>(bootTime * part);
		while (std::chrono::steady_clock::now() < end)
			std::this_thread::yield();
		p->togglePower();
		const uint64_t steps = p->machine->stepCount;  // after the join
		ASSERT_LE(steps, BootSteps);
		if (steps >= WarmUpFirstStep && steps < BootSteps)
		{
			++landed;
			EXPECT_FALSE(p->booted.load());
			// The boot was started with empty images and never ended, so there is nothing to keep.
			EXPECT_TRUE(p->keptRam.empty());
		}
		else
			part *= steps < WarmUpFirstStep ? 1.1 : 0.9;
		// Switches the power back on, so that the next attempt starts from the same state.
		p->togglePower();
	}
	EXPECT_EQ(landed, 3);
}

// The panel sees the processor only through this interface, so each call is compared with the
// member behind it. The snapshot is written straight into the processor's panel and must arrive in
// the copy.
TEST_F(Processor, PanelInterfaceStandsForTheMembers)
{
	auto p = makeProcessor(orvik::RomSet{});
	virusc::PanelMachine& panel = *p;
	EXPECT_EQ(&panel.machineProcessor(), static_cast<juce::AudioProcessor*>(p.get()));
	EXPECT_EQ(&panel.knobParameters(), &p->parameters);
	EXPECT_FALSE(panel.hasFirmware());
	EXPECT_TRUE(panel.powerIsOn());
	EXPECT_FALSE(panel.hasBooted());
	EXPECT_FALSE(panel.inputIsConnected());
	struct Bus { int bus; bool enabled; };
	// Bus numbers outside 0 to 2 must answer false rather than read past the array, which -1 and 3
	// check at both ends.
	for (const Bus b : {Bus{-1, false}, Bus{0, true}, Bus{1, false}, Bus{2, false}, Bus{3, false}})
		EXPECT_EQ(panel.outputBusEnabled(b.bus), b.enabled) << b.bus;
	panel.queuePanelKey({3, 5, true});
	panel.queuePanelKey({3, 5, false});
	ASSERT_EQ(p->keyEvents.size(), 2u);
	EXPECT_TRUE(p->keyEvents[0].down && !p->keyEvents[1].down && p->keyEvents[1].bit == 5);
	std::strcpy(p->panel.lcdLine0, "SINGLE");
	p->panel.leds[6][13] = 0.25f;
	virusc::PanelSnapshot copy;
	panel.copyPanelSnapshot(copy);
	EXPECT_STREQ(copy.lcdLine0, "SINGLE");
	EXPECT_EQ(copy.leds[6][13], 0.25f);
	EXPECT_EQ(&panel.panelArtwork(), &p->artwork);
	panel.togglePower();
	EXPECT_FALSE(panel.powerIsOn());
}
