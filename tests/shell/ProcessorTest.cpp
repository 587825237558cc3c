// The shell processor with the test machine registered as the default
// machine: construction with and without ROMs, forwarding, slots, machine
// swaps, reloads, and the saved state's exact bytes and hostile inputs.
#include "shell/Machines.h"
#include "shell/OrvikProcessor.h"
#include "shell/Settings.h"
#include "shell/StateReader.h"
#include "support/FreshHome.h"
#include "support/SpawnSelf.h"
#include "support/TestMachine.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using orvik::test::TestMachine;

namespace
{
	// Before anything uses the registry. A child process started with
	// ORVIK_EMPTY_REGISTRY gets a registry without the default machine.
	const bool g_registered = orvik::test::registerTestMachines(std::getenv("ORVIK_EMPTY_REGISTRY") == nullptr);

	// Turns spaced hex text into bytes. JUCE's parser skips characters that are not hex digits, so
	// the spaces in the byte constants below are there only for reading.
	std::vector<uint8_t> hex(const char* text)
	{
		std::vector<uint8_t> bytes;
		juce::MemoryBlock block;
		block.loadFromHexString(text);
		const auto* p = static_cast<const uint8_t*>(block.getData());
		return { p, p + block.getSize() };
	}

	std::vector<uint8_t> bytesOf(const juce::MemoryBlock& block)
	{
		const auto* p = static_cast<const uint8_t*>(block.getData());
		return { p, p + block.getSize() };
	}

	// The shell's saved state as bytes. The block starts with 20 bytes of text, so every exact
	// comparison made through this helper also proves that getStateInformation replaces the
	// block's content instead of appending to it.
	std::vector<uint8_t> saved(OrvikProcessor& shell)
	{
		juce::MemoryBlock block;
		block.append("garbage that must go", 20);
		shell.getStateInformation(block);
		return bytesOf(block);
	}

	void load(OrvikProcessor& shell, const std::vector<uint8_t>& bytes)
	{
		shell.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
	}

	// The installed machine as a TestMachine, or null while the shell is pending. The pointer is
	// borrowed from the shell. Tests compare it before and after an action to tell whether the
	// same instance is still installed.
	TestMachine* running(OrvikProcessor& shell)
	{
		return dynamic_cast<TestMachine*>(shell.machine.get());
	}

	// What the host hears from the shell.
	struct HostEar : juce::AudioProcessorListener
	{
		// The parameter index and value of one notification, kept in order of arrival so that
		// tests can check the order of pushes as well as their number.
		struct Change { int index; float value; };
		std::vector<Change> values;
		int gestureBegins = 0, gestureEnds = 0, processorChanges = 0;
		bool latencyChanged = false;

		void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override { values.push_back({ index, value }); }
		void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestureBegins; }
		void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestureEnds; }
		void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override
		{
			++processorChanges;
			// Stays true once any notification has reported a latency change, so a later
			// notification of another kind does not hide it.
			latencyChanged = latencyChanged || d.latencyChanged;
		}
	};

	struct ChangeCounter : juce::ChangeListener
	{
		int count = 0;
		void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
	};

	// Fixture for tests that need JUCE's message loop and a home folder of their own. Members are
	// destroyed in reverse order and after the test body's locals, so a shell made in a test is
	// gone before the listeners it was given, and the message manager outlives them all.
	class Shell : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ASSERT_TRUE(g_registered || std::getenv("ORVIK_EMPTY_REGISTRY") != nullptr);
			// The options are shared by the whole process. Resetting them here keeps one test's
			// parameterCount or factoryReturnsNull from reaching the next.
			orvik::test::testMachineOptions() = {};
		}

		juce::File romFolder() const { return orvik::defaultRomFolder(); }

		// Builds a shell and then attaches both listeners. The default machine is looked for
		// inside the constructor, so ROM files and test machine options must be in place before
		// this call, and whatever the constructor itself announces is not recorded.
		std::unique_ptr<OrvikProcessor> make()
		{
			auto shell = std::make_unique<OrvikProcessor>();
			shell->addChangeListener(&changes);
			shell->addListener(&ear);
			return shell;
		}

		// Delivers the change messages sent so far; returns how many came.
		int deliver()
		{
			// Change messages arrive asynchronously, so the loop has to run before the count means
			// anything. JUCE merges messages that are still waiting, so a result of 1 means one or
			// more sends since the last delivery. Tests call this once beforehand to drain the
			// queue when they want to count only what follows.
			const int before = changes.count;
			juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
			return changes.count - before;
		}

		juce::ScopedJuceInitialiser_GUI gui;
		orvik::test::FreshHome fresh;
		ChangeCounter changes;
		HostEar ear;
	};

	// JUCE's ValueTree format: a zero-terminated type name, a property count, the properties, then
	// a child count. A count is one byte saying how many little-endian bytes follow, so 01 02 is
	// two and a lone 00 is zero. A property is its name, a length, a type marker and its data. For
	// "savedBy" the length is 07: the marker 05 (string), five characters and the terminator. The
	// whole is 41 bytes.
	constexpr const char* emptyShellBytes =
		"4f 52 56 49 4b 00 01 02 76 65 72 73 69 6f 6e 00 01 05 01 01 00 00 00 73 61 76 65 64 42 79 00 01 07 05 30 2e 31 2e 31 00 00";
	// The same 40 leading bytes with a count of four, then "machine" as a string and "state" as a
	// binary value. The state's length 01 01 covers only the marker 08, so the binary value is
	// empty. 40 + 18 + 9 + 1 makes 68 bytes.
	constexpr const char* pendingViruscBytes =
		"4f 52 56 49 4b 00 01 04 76 65 72 73 69 6f 6e 00 01 05 01 01 00 00 00 73 61 76 65 64 42 79 00 01 07 05 30 2e 31 2e 31 00 "
		"6d 61 63 68 69 6e 65 00 01 08 05 76 69 72 75 73 63 00 73 74 61 74 65 00 01 01 08 00";

	// The saved state of a pending shell, as another shell would write it.
	std::vector<uint8_t> pendingState(const juce::String& id, const juce::MemoryBlock& state)
	{
		// Properties are written in the order in which they were set, so this order gives the same
		// layout as pendingViruscBytes.
		juce::ValueTree tree("ORVIK");
		tree.setProperty("version", 1, nullptr);
		tree.setProperty("savedBy", "0.1.1", nullptr);
		tree.setProperty("machine", id, nullptr);
		tree.setProperty("state", state, nullptr);
		juce::MemoryOutputStream out;
		tree.writeToStream(out);
		return bytesOf(out.getMemoryBlock());
	}
}

// ---- slots --------------------------------------------------------------------

TEST(SlotParameter, Identity)
{
	// The ID pads the number to three digits, while the name shows it plain. The cases cover one,
	// two and three digits, including both sides of the step at 10 and the last slot.
	struct Case { int number; const char* id; const char* name; };
	const Case cases[] = { { 1, "p001", "Slot 1" }, { 10, "p010", "Slot 10" }, { 99, "p099", "Slot 99" }, { 128, "p128", "Slot 128" } };
	for (const auto& c : cases)
	{
		orvik::SlotParameter slot(c.number);
		EXPECT_EQ(slot.getParameterID(), c.id);
		EXPECT_EQ(slot.getName(100), c.name);
		EXPECT_EQ(slot.getVersionHint(), 1);
		EXPECT_TRUE(slot.isAutomatable());
		EXPECT_FALSE(slot.isMetaParameter());
		EXPECT_EQ(slot.getLabel(), "");
	}
}

// A slot that no machine parameter stands behind still has to behave as a parameter towards the
// host: it stores what it is given, shows no value text, cuts its name to the requested length and
// reads the leading number of a text, so "0.75 dB" gives 0.75.
TEST(SlotParameter, WithoutTargetKeepsItsOwnValue)
{
	orvik::SlotParameter slot(1);
	slot.setValue(0.3f);
	EXPECT_FLOAT_EQ(slot.getValue(), 0.3f);
	EXPECT_EQ(slot.getText(0.3f, 100), "");
	EXPECT_EQ(slot.getName(3), "Slo");
	EXPECT_FLOAT_EQ(slot.getValueForText("0.25"), 0.25f);
	EXPECT_FLOAT_EQ(slot.getValueForText("0.75 dB"), 0.75f);
	EXPECT_FLOAT_EQ(slot.getDefaultValue(), 0.0f);
}

TEST(SlotParameter, ForwardsToItsTarget)
{
	// The range 0 to 10 makes plain and normalised values easy to tell apart: the default 4.0 is
	// 0.4 for the slot, the text "5" becomes 0.5, and setting the slot to 0.6 puts the target at
	// 6.0.
	juce::AudioParameterFloat target(juce::ParameterID("x", 1), "Cutoff", juce::NormalisableRange<float>(0.0f, 10.0f), 4.0f);
	orvik::SlotParameter slot(7);
	slot.setValue(0.9f);
	slot.target = &target;
	EXPECT_FLOAT_EQ(slot.getValue(), 0.4f) << "a value stored without a target is not handed on";
	EXPECT_FLOAT_EQ(target.get(), 4.0f);
	EXPECT_FLOAT_EQ(slot.getDefaultValue(), 0.4f);
	EXPECT_EQ(slot.getName(100), "Cutoff");
	EXPECT_EQ(slot.getText(0.5f, 100), static_cast<juce::AudioProcessorParameter&>(target).getText(0.5f, 100));
	EXPECT_FLOAT_EQ(slot.getValueForText("5"), 0.5f);

	slot.setValue(0.6f);
	EXPECT_FLOAT_EQ(target.get(), 6.0f);
	// The flag has to be down again once setValue returns, or later changes made by the machine
	// itself would look like ones the host had sent.
	EXPECT_FALSE(orvik::forwardingFromHost);

	// Nested forwarding keeps the outer flag.
	orvik::forwardingFromHost = true;
	// With the flag already up, the slot must put back the value it found. Simply clearing it
	// would end the outer forwarding too early. The test then lowers the flag itself, because it
	// is shared with the tests that follow.
	slot.setValue(0.1f);
	EXPECT_TRUE(orvik::forwardingFromHost);
	orvik::forwardingFromHost = false;
}

// ---- construction and forwarding ---------------------------------------------

TEST_F(Shell, WithoutTheRomItIsPendingSilentAndPassesMidi)
{
	auto shell = make();
	EXPECT_EQ(shell->machine, nullptr);
	EXPECT_EQ(shell->machineInfo, nullptr);
	EXPECT_EQ(shell->pendingMachine, "virusc");
	EXPECT_EQ(shell->pendingState.getSize(), 0u);
	EXPECT_EQ(shell->getTailLengthSeconds(), 0.0);
	// A pending shell saves the machine it is waiting for with an empty state, so a project saved
	// without the ROM still names its machine.
	EXPECT_EQ(saved(*shell), hex(pendingViruscBytes));
	EXPECT_EQ(deliver(), 0);

	// The two further outputs and the input are enabled here. With three stereo outputs the buffer
	// needs 6 channels, which is the size used below.
	for (auto* bus : { shell->getBus(false, 1), shell->getBus(false, 2), shell->getBus(true, 0) })
		ASSERT_TRUE(bus->enable());
	shell->prepareToPlay(48000.0, 512);
	juce::AudioBuffer<float> buffer(6, 512);
	// Every channel starts at 0.5, so the silence checked below has to be written by the shell and
	// cannot be left over from an empty buffer.
	for (int ch = 0; ch < 6; ++ch)
		juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.5f, 512);
	juce::MidiBuffer midi;
	midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)100), 0);
	midi.addEvent(juce::MidiMessage::controllerEvent(2, 7, 99), 100);
	midi.addEvent(juce::MidiMessage::noteOff(1, 60), 511);
	// processBlock works on the MIDI buffer in place, so the events sent are copied first for the
	// comparison.
	const juce::MidiBuffer sent(midi);
	shell->processBlock(buffer, midi);
	for (int ch = 0; ch < 6; ++ch)
		EXPECT_EQ(buffer.getMagnitude(ch, 0, 512), 0.0f) << ch;
	ASSERT_EQ(midi.getNumEvents(), 3);
	auto a = midi.cbegin();
	// Walks both buffers in step and compares position and raw bytes, so an event that was moved
	// or rewritten fails even though the count of three is right.
	for (const auto meta : sent)
	{
		const auto got = (*a).getMessage();
		EXPECT_EQ((*a).samplePosition, meta.samplePosition);
		EXPECT_EQ(juce::MemoryBlock(got.getRawData(), (size_t)got.getRawDataSize()),
			juce::MemoryBlock(meta.data, (size_t)meta.numBytes));
		++a;
	}
}

TEST_F(Shell, WithTheRomTheMachineIsInstalledWithoutPushing)
{
	// The ROM has to exist before make(), because the constructor does the scan that decides
	// between running and pending.
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* m = running(*shell);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(shell->machineInfo, orvik::findMachine("virusc"));
	EXPECT_TRUE(shell->pendingMachine.isEmpty());
	// The constructor's change message finds no listener yet (an editor shows
	// the current machine when it is made); nothing was pushed to the host.
	EXPECT_TRUE(ear.values.empty());
	EXPECT_EQ(ear.gestureBegins, 0);
	EXPECT_EQ(shell->getTailLengthSeconds(), 2.5);
	EXPECT_EQ(m->romKeys, (std::vector<juce::String>{ "test.bin" }));
	// Only the optional ROM is absent. That does not stop the machine from being built: it is
	// reported in missingText and missingRoms, while the required file alone is enough to run.
	EXPECT_EQ(shell->missingText, "Without extra.bin: the extra sound.");
	ASSERT_EQ(shell->missingRoms.size(), 1u);
	EXPECT_EQ(shell->missingRoms[0].name, "extra.bin");

	// The folder in which something was found is pinned for the machine.
	EXPECT_EQ(orvik::openSettings()->getValue("romFolder.virusc"), romFolder().getFullPathName());

	// Prepare, process, the offline flag and release each have to reach the machine through the
	// shell. The buffer is cleared first, so the 0.25 read back can only have been written during
	// processBlock.
	shell->prepareToPlay(44100.0, 128);
	EXPECT_EQ(m->prepares, 1);
	EXPECT_EQ(m->preparedRate, 44100.0);
	EXPECT_EQ(m->preparedBlock, 128);
	juce::AudioBuffer<float> buffer(shell->getTotalNumOutputChannels(), 128);
	buffer.clear();
	juce::MidiBuffer midi;
	shell->processBlock(buffer, midi);
	EXPECT_EQ(m->blocks.load(), 1);
	EXPECT_EQ(buffer.getSample(0, 5), 0.25f);

	shell->setNonRealtime(true);
	EXPECT_TRUE(m->isNonRealtime());
	shell->releaseResources();
	EXPECT_EQ(m->releases, 1);
}

TEST_F(Shell, ACompleteSetReArmsTheRomPrompt)
{
	orvik::test::writeRequiredRom(romFolder());
	// The optional ROM is put in a subfolder, so this also shows that the scan goes below the ROM
	// folder itself.
	orvik::test::writeOptionalRom(romFolder().getChildFile("sub"));
	// The answer is stored as given before the shell exists. Building with a complete set must
	// take it back, so that the prompt can appear again if a ROM goes missing later.
	orvik::setRomPromptAnswered(*orvik::findMachine("virusc"), true);
	auto shell = make();
	ASSERT_NE(running(*shell), nullptr);
	EXPECT_TRUE(shell->missingText.isEmpty());
	EXPECT_TRUE(shell->missingRoms.empty());
	EXPECT_FALSE(orvik::romPromptAnswered(*orvik::findMachine("virusc")));
	EXPECT_EQ(running(*shell)->romKeys, (std::vector<juce::String>{ "extra.bin", "test.bin" }));
}

TEST_F(Shell, AFactoryReturningNullLeavesItPending)
{
	// The ROM is present and the factory is what fails, so a null result must end in the same
	// pending state as a missing ROM and not in an installed null machine.
	orvik::test::writeRequiredRom(romFolder());
	orvik::test::testMachineOptions().factoryReturnsNull = true;
	auto shell = make();
	EXPECT_EQ(shell->machine, nullptr);
	EXPECT_EQ(shell->pendingMachine, "virusc");
}

TEST_F(Shell, BusesComeFromTheDefaultMachine)
{
	// No ROM is written, so the shell is pending, yet it already shows the default machine's three
	// outputs and one input. The host therefore sees the buses before any machine runs.
	auto shell = make();
	ASSERT_EQ(shell->getBusCount(false), 3);
	ASSERT_EQ(shell->getBusCount(true), 1);
	EXPECT_EQ(shell->getBus(false, 1)->getName(), "OUT 2");
	EXPECT_EQ(shell->getBus(true, 0)->getName(), "Input");

	const auto stereo = juce::AudioChannelSet::stereo();
	const auto mono = juce::AudioChannelSet::mono();
	const auto off = juce::AudioChannelSet::disabled();
	const auto three = juce::AudioChannelSet::createLCR();
	struct Case { const char* what; juce::AudioChannelSet main, out2, out3, in; bool ok; };
	// The main output must be on, as mono or stereo. The other outputs and the input may be off,
	// and a bus with more than two channels is refused wherever it is.
	const Case cases[] = {
		{ "main stereo, others off", stereo, off, off, off, true },
		{ "all stereo", stereo, stereo, stereo, stereo, true },
		{ "main mono", mono, off, off, off, true },
		{ "main disabled", off, stereo, off, off, false },
		{ "three channels on OUT 2", stereo, three, off, off, false },
		{ "three channels on the input", stereo, off, off, three, false },
		{ "input mono", stereo, off, off, mono, true },
	};
	for (const auto& c : cases)
	{
		juce::AudioProcessor::BusesLayout layout;
		layout.outputBuses = { c.main, c.out2, c.out3 };
		layout.inputBuses = { c.in };
		EXPECT_EQ(shell->isBusesLayoutSupported(layout), c.ok) << c.what;
	}
	EXPECT_FALSE(shell->getPluginHasMainInput());
}

// ---- slots on a running machine -----------------------------------------------

TEST_F(Shell, SlotsForwardBothWaysWithoutEcho)
{
	// Two parameters more than the 128 slots, so indices 128 and 129 have no slot. The option must
	// be set before make(), which builds the machine.
	orvik::test::testMachineOptions().parameterCount = 130;
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* m = running(*shell);
	ASSERT_NE(m, nullptr);
	auto& params = m->getParameters();

	// The host sets slot 5: parameter 5 takes it, nothing comes back.
	shell->getParameters()[5]->setValue(0.8f);
	EXPECT_FLOAT_EQ(params[5]->getValue(), 0.8f);
	// Nothing may come back for a value the host itself set. Otherwise the host would receive its
	// own automation again as if it were a new change.
	EXPECT_TRUE(ear.values.empty());

	// The machine moves parameter 5 itself: the host hears it once, through slot 5.
	params[5]->beginChangeGesture();
	params[5]->setValueNotifyingHost(0.3f);
	params[5]->endChangeGesture();
	ASSERT_EQ(ear.values.size(), 1u);
	EXPECT_EQ(ear.values[0].index, 5);
	EXPECT_FLOAT_EQ(ear.values[0].value, 0.3f);
	EXPECT_EQ(ear.gestureBegins, 1);
	EXPECT_EQ(ear.gestureEnds, 1);
	EXPECT_FLOAT_EQ(shell->getParameters()[5]->getValue(), 0.3f);

	// Parameters past the 128 slots are not heard.
	params[128]->setValueNotifyingHost(0.9f);
	// Gestures are checked apart from values because they reach the listener through separate
	// callbacks, and both must be dropped for parameters without a slot.
	params[129]->beginChangeGesture();
	params[129]->endChangeGesture();
	EXPECT_EQ(ear.values.size(), 1u);
	EXPECT_EQ(ear.gestureBegins, 1);
}

TEST_F(Shell, SlotsBeyondTheMachinesParametersHaveNoTarget)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* m = running(*shell);
	ASSERT_NE(m, nullptr);
	// The host's parameter list has all 128 slots whatever the machine offers. This one has 100
	// parameters, so slots 0 to 99 point at them in order and slots 100 to 127 have a null target.
	ASSERT_EQ(shell->getParameters().size(), 128);
	for (int i = 0; i < 128; ++i)
	{
		auto* slot = shell->slots[static_cast<size_t>(i)];
		EXPECT_EQ(shell->getParameters()[i], slot);
		if (i < 100)
			EXPECT_EQ(slot->target.load(), m->getParameters()[i]) << i;
		else
			EXPECT_EQ(slot->target.load(), nullptr) << i;
	}
}

// ---- machine management ----------------------------------------------------------

TEST_F(Shell, SelectingTheRunningMachineDoesNothing)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	// Drains the queue first, so that the zero at the end speaks only for the two selections.
	deliver();
	auto* before = shell->machine.get();
	// Selecting the machine that already runs and selecting an unknown id both leave the instance,
	// the retired list and the message queue untouched.
	shell->selectMachine("virusc");
	shell->selectMachine("nosuch");
	EXPECT_EQ(shell->machine.get(), before);
	EXPECT_TRUE(shell->retired.empty());
	EXPECT_EQ(deliver(), 0);
}

TEST_F(Shell, SwapsRetireReleasedMachinesThatAreNoLongerHeard)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	// Prepared before the first swap, so that each machine installed below must be prepared by the
	// shell itself.
	shell->prepareToPlay(48000.0, 256);
	deliver();
	// The shell starts with "virusc", so each id differs from the one running and each pass is a
	// real swap. The return to "virusc" must build a new instance rather than bring the retired
	// one back.
	const char* ids[] = { "other", "virusc", "other" };
	std::vector<TestMachine*> replaced;
	for (const char* id : ids)
	{
		// The outgoing machine is noted before the swap, for the comparison with the retired list
		// below.
		replaced.push_back(running(*shell));
		ear.values.clear();
		ear.gestureBegins = ear.gestureEnds = 0;
		shell->selectMachine(id);
		EXPECT_EQ(shell->machineInfo->id, id);
		EXPECT_EQ(deliver(), 1) << id;
		// The new machine's values are pushed to the host, in slot order.
		ASSERT_EQ(ear.values.size(), 100u);
		EXPECT_EQ(ear.values[0].index, 0);
		EXPECT_EQ(ear.values[99].index, 99);
		EXPECT_FLOAT_EQ(ear.values[0].value, 0.25f);
		// Each of the 100 pushed values comes inside a gesture of its own, so begins and ends both
		// match the number of values.
		EXPECT_EQ(ear.gestureBegins, 100);
		EXPECT_EQ(ear.gestureEnds, 100);
		EXPECT_EQ(running(*shell)->prepares, 1) << "a prepared shell prepares the new machine";
	}
	ASSERT_EQ(shell->retired.size(), 3u);
	// Machines are retired in the order in which they were replaced, and each has been released at
	// least once by then. The shell still owns them: three retired and one running make the four
	// live instances checked below.
	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_EQ(shell->retired[i].get(), replaced[i]);
		EXPECT_GE(replaced[i]->releases, 1);
	}
	EXPECT_EQ(TestMachine::live().size(), 4u) << "retired machines stay alive";

	ear.values.clear();
	replaced[0]->getParameters()[3]->setValueNotifyingHost(0.7f);
	EXPECT_TRUE(ear.values.empty()) << "a retired machine is no longer heard";

	// Retired machines are freed only with the shell, after which no instance may be left.
	shell.reset();
	EXPECT_TRUE(TestMachine::live().empty());
}

TEST_F(Shell, ReloadAfterTheOptionalRomAppears)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* first = running(*shell);
	ASSERT_NE(first, nullptr);
	ASSERT_EQ(shell->missingRoms.size(), 1u);
	// Without a newly found ROM a reload must refuse and keep the running instance, since
	// rebuilding would cost a swap and gain nothing.
	EXPECT_FALSE(shell->reloadMachine()) << "the optional ROM is still missing";
	EXPECT_EQ(shell->machine.get(), first);

	// A changed parameter and some blob bytes give the machine a state that differs from a fresh
	// one, so the checks on the second machine can show that the state was carried across.
	first->getParameters()[2]->setValueNotifyingHost(0.9f);
	first->blob.append("kept", 4);
	// Taken before the reload, to compare with exactly what the new instance was given.
	juce::MemoryBlock oldState;
	first->getStateInformation(oldState);

	orvik::test::writeOptionalRom(romFolder());
	deliver();
	EXPECT_TRUE(shell->reloadMachine());
	auto* second = running(*shell);
	ASSERT_NE(second, first);
	// The state is handed over once and byte for byte. A second load would show up as an extra
	// entry.
	ASSERT_EQ(second->loadedStates.size(), 1u);
	EXPECT_EQ(second->loadedStates[0], oldState);
	EXPECT_FLOAT_EQ(second->getParameters()[2]->getValue(), 0.9f);
	EXPECT_TRUE(shell->missingRoms.empty());
	EXPECT_EQ(shell->retired.size(), 1u);
	EXPECT_EQ(deliver(), 1);

	EXPECT_FALSE(shell->reloadMachine()) << "nothing is missing any more";
	EXPECT_EQ(running(*shell), second);
}

TEST_F(Shell, EveryMachineItInstallsRendersOfflineWhenTheShellDoes)
{
	// However a machine comes in, prepared or not, it learns that the host
	// renders offline at once, and later changes of the flag reach it.
	enum class Arrival { Built, Selected, Reloaded, LoadedIntoPending, SelectedWhilePending };
	// One way for a machine to come in, and whether the shell was prepared beforehand. `what`
	// names the case in failure messages.
	struct Case { const char* what; Arrival arrival; bool prepared; };
	const Case cases[] = {
		{ "built by the constructor, flag set before the first prepare", Arrival::Built, false },
		{ "built by the constructor, flag set after the prepare", Arrival::Built, true },
		{ "another machine selected", Arrival::Selected, false },
		{ "another machine selected, prepared", Arrival::Selected, true },
		{ "rebuilt when the optional ROM appeared", Arrival::Reloaded, false },
		{ "rebuilt when the optional ROM appeared, prepared", Arrival::Reloaded, true },
		{ "built later by a state load", Arrival::LoadedIntoPending, false },
		{ "built later by a state load, prepared", Arrival::LoadedIntoPending, true },
		{ "built later when picked", Arrival::SelectedWhilePending, false },
		{ "built later when picked, prepared", Arrival::SelectedWhilePending, true },
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The cases share one home folder, so the ROMs of the previous case must go first.
		// Otherwise a case meant to start pending would find a machine.
		romFolder().deleteRecursively();
		const bool pending = c.arrival == Arrival::LoadedIntoPending || c.arrival == Arrival::SelectedWhilePending;
		if (!pending)
			orvik::test::writeRequiredRom(romFolder());
		auto shell = make();
		deliver();
		ASSERT_EQ(shell->machine == nullptr, pending);
		if (c.prepared)
			shell->prepareToPlay(48000.0, 256);
		// The flag is raised before the machine of most cases exists, so it cannot simply be
		// passed on at this moment. The shell has to hand it to the new machine on arrival.
		shell->setNonRealtime(true);

		switch (c.arrival)
		{
		case Arrival::Built:
			break;
		case Arrival::Selected:
			shell->selectMachine("other");
			break;
		case Arrival::Reloaded:
			orvik::test::writeOptionalRom(romFolder());
			deliver();
			ASSERT_TRUE(shell->reloadMachine());
			break;
		case Arrival::LoadedIntoPending:
			orvik::test::writeRequiredRom(romFolder());
			load(*shell, pendingState("virusc", juce::MemoryBlock()));
			break;
		case Arrival::SelectedWhilePending:
			orvik::test::writeRequiredRom(romFolder());
			shell->selectMachine("virusc");
			break;
		}
		auto* m = running(*shell);
		ASSERT_NE(m, nullptr);
		// Only a machine that replaces a running one leaves something behind. In the two pending
		// cases there was nothing to retire, and in the first two the constructor's machine is
		// still the one in place.
		EXPECT_EQ(shell->retired.size(), c.arrival == Arrival::Selected || c.arrival == Arrival::Reloaded ? 1u : 0u);
		EXPECT_TRUE(m->isNonRealtime());
		// A new prepare must not lose the flag, and the two changes after it show that the machine
		// still follows the shell in both directions.
		shell->prepareToPlay(44100.0, 128);
		EXPECT_TRUE(m->isNonRealtime());
		shell->setNonRealtime(false);
		EXPECT_FALSE(m->isNonRealtime());
		shell->setNonRealtime(true);
		EXPECT_TRUE(m->isNonRealtime());
		shell.reset();
		deliver();
	}
}

// ---- saved state ---------------------------------------------------------------

TEST_F(Shell, PendingStateBytes)
{
	auto shell = make();
	juce::MemoryBlock abc("abc", 3);
	load(*shell, pendingState("virusc", abc));
	EXPECT_EQ(deliver(), 1);
	const auto bytes = saved(*shell);
	// The 68 bytes of an empty pending state plus the three of "abc". In the tail below, the
	// length 04 counts the marker 08 and those three bytes, and the last 00 is the child count.
	ASSERT_EQ(bytes.size(), 71u);
	const auto tail = hex("73 74 61 74 65 00 01 04 08 61 62 63 00");
	EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - (long)tail.size()));
	EXPECT_EQ(shell->pendingState, abc);
}

TEST(ShellEmptyRegistry, Bytes)
{
	// Does its work only in the child process. In a normal run the registry already holds the
	// default machine, and the test is skipped.
	if (std::getenv("ORVIK_EMPTY_REGISTRY") == nullptr)
		GTEST_SKIP() << "started by Shell.EmptyShellSavesFortyOneBytes";
	juce::ScopedJuceInitialiser_GUI gui;
	OrvikProcessor shell;
	EXPECT_EQ(shell.pendingMachine, "");
	EXPECT_EQ(saved(shell), hex(emptyShellBytes));
	// With no default machine to take buses from, the shell falls back to a single output and no
	// input.
	EXPECT_EQ(shell.getBusCount(false), 1);
	EXPECT_EQ(shell.getBusCount(true), 0);
}

TEST_F(Shell, EmptyShellSavesFortyOneBytes)
{
	// The registry is filled during static initialisation, before any test body runs, so an empty
	// one needs a process that starts with the variable already set.
	EXPECT_TRUE(orvik::test::childSucceeded(orvik::test::spawnSelf("ShellEmptyRegistry.Bytes", { "ORVIK_EMPTY_REGISTRY=1" })));
}

TEST_F(Shell, RunningStateSurvivesAShellWithoutTheRom)
{
	std::vector<uint8_t> bytes;
	juce::MemoryBlock machineState;
	{
		orvik::test::writeRequiredRom(romFolder());
		auto shell = make();
		running(*shell)->blob.append("session", 7);
		running(*shell)->getParameters()[1]->setValueNotifyingHost(0.5f);
		running(*shell)->getStateInformation(machineState);
		bytes = saved(*shell);
		// The ROM goes while the saved bytes stay, as when a project is opened on a computer
		// without it.
		romFolder().deleteRecursively();
	}
	auto shell = make();
	ASSERT_EQ(shell->machine, nullptr);
	deliver();
	load(*shell, bytes);
	EXPECT_EQ(shell->pendingMachine, "virusc");
	EXPECT_EQ(shell->pendingState, machineState);
	EXPECT_EQ(deliver(), 1);
	// The shell that cannot run the machine writes back the very bytes it was given, so opening
	// and saving a project without the ROM loses nothing of the session.
	EXPECT_EQ(saved(*shell), bytes);

	// Once the ROM is there, selecting the pending machine keeps the session.
	orvik::test::writeRequiredRom(romFolder());
	// Selecting the pending id builds the machine and hands it the held state. Once it is
	// installed, the pending pair is cleared, so that it cannot be saved or applied again.
	shell->selectMachine("virusc");
	auto* m = running(*shell);
	ASSERT_NE(m, nullptr);
	ASSERT_EQ(m->loadedStates.size(), 1u);
	EXPECT_EQ(m->loadedStates[0], machineState);
	EXPECT_EQ(m->blob, juce::MemoryBlock("session", 7));
	EXPECT_TRUE(shell->pendingMachine.isEmpty());
	EXPECT_EQ(shell->pendingState.getSize(), 0u);
}

TEST_F(Shell, LoadingIntoARunningShell)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* m = running(*shell);
	deliver();
	juce::MemoryBlock own;
	m->getStateInformation(own);

	// Same id: restored into the running machine, nothing built, no message.
	load(*shell, pendingState("virusc", own));
	EXPECT_EQ(running(*shell), m);
	ASSERT_EQ(m->loadedStates.size(), 1u);
	EXPECT_EQ(m->loadedStates[0], own);
	EXPECT_TRUE(shell->retired.empty());
	EXPECT_EQ(deliver(), 0);

	// A machine id but no state: the machine gets empty bytes.
	juce::ValueTree noState("ORVIK");
	// This tree has no version and no savedBy either, so the machine id alone is enough for the
	// state to be accepted.
	noState.setProperty("machine", "virusc", nullptr);
	juce::MemoryOutputStream out;
	noState.writeToStream(out);
	load(*shell, bytesOf(out.getMemoryBlock()));
	ASSERT_EQ(m->loadedStates.size(), 2u);
	EXPECT_EQ(m->loadedStates[1].getSize(), 0u);

	// Unknown id: the running machine stays.
	const auto before = saved(*shell);
	load(*shell, pendingState("nosuch", juce::MemoryBlock("x", 1)));
	EXPECT_EQ(running(*shell), m);
	EXPECT_EQ(saved(*shell), before);
	EXPECT_EQ(deliver(), 0);

	// Another buildable machine: built, given the state, installed.
	load(*shell, pendingState("other", own));
	ASSERT_NE(running(*shell), m);
	EXPECT_EQ(shell->machineInfo->id, "other");
	ASSERT_EQ(running(*shell)->loadedStates.size(), 1u);
	EXPECT_EQ(running(*shell)->loadedStates[0], own);
	EXPECT_EQ(deliver(), 1);
}

TEST_F(Shell, LoadingIntoAPendingShell)
{
	auto shell = make();
	deliver();
	// An unregistered id is kept with its state, so a project made with a machine unknown here can
	// be saved again without losing it.
	load(*shell, pendingState("nosuch", juce::MemoryBlock("x", 1)));
	EXPECT_EQ(shell->pendingMachine, "nosuch");
	EXPECT_EQ(shell->pendingState, juce::MemoryBlock("x", 1));
	EXPECT_EQ(deliver(), 1);

	// Not a state of this shell: nothing changes.
	const auto before = saved(*shell);
	// Four inputs that must leave the pending pair alone: a wrong root type although the machine
	// id is valid, a null pointer, a size of zero, and an ORVIK tree that names no machine.
	juce::ValueTree other("OTHER");
	other.setProperty("machine", "virusc", nullptr);
	juce::MemoryOutputStream out;
	other.writeToStream(out);
	load(*shell, bytesOf(out.getMemoryBlock()));
	shell->setStateInformation(nullptr, 0);
	shell->setStateInformation("", 0);
	juce::ValueTree noMachine("ORVIK");
	noMachine.setProperty("version", 1, nullptr);
	juce::MemoryOutputStream out2;
	noMachine.writeToStream(out2);
	load(*shell, bytesOf(out2.getMemoryBlock()));
	EXPECT_EQ(saved(*shell), before);
	EXPECT_EQ(deliver(), 0);
}

// ---- hostile state bytes -------------------------------------------------------------

namespace
{
	struct Hostile { std::string what; std::vector<uint8_t> bytes; };

	// An "ORVIK" tree naming a machine, with `properties` more properties
	// named by `name`, `children` children and an array of `items` items.
	juce::ValueTree bigTree(int properties, const std::function<juce::String(int)>& name, int children, int items)
	{
		// "machine" is always set and counts as a property itself. `properties` equal to the limit
		// therefore goes one over it, and one less lands exactly on it.
		juce::ValueTree tree("ORVIK");
		tree.setProperty("machine", "other", nullptr);
		for (int i = 0; i < properties; ++i)
			tree.setProperty(name(i), i, nullptr);
		for (int i = 0; i < children; ++i)
			tree.appendChild(juce::ValueTree("c"), nullptr);
		if (items > 0)
		{
			// resize fills the array with void values, so a large item count costs very few bytes
			// each.
			juce::Array<juce::var> array;
			array.resize(items);
			tree.setProperty("a", array, nullptr);
		}
		return tree;
	}

	juce::String numbered(int i) { return "p" + juce::String(i); }

	std::vector<std::pair<std::string, juce::ValueTree>> overLimitTrees()
	{
		// The sizes come from the reader's own limits, so the cases stay just over them when a
		// limit changes. For the names, each has 200 letters and at least one digit, and one more
		// than a two-hundredth of the limit passes it.
		const int properties = static_cast<int>(orvik::maxStateProperties);
		const int children = static_cast<int>(orvik::maxStateChildren);
		const int items = static_cast<int>(orvik::maxStateItems);
		const auto longName = [](int i) { return juce::String(i) + juce::String::repeatedString("n", 200); };
		return {
			{ "one property more than a tree may hold", bigTree(properties, numbered, 0, 0) },
			{ "one child more than a tree may hold", bigTree(0, numbered, children + 1, 0) },
			{ "names of more bytes than a state may hold", bigTree(static_cast<int>(orvik::maxStateNameBytes) / 200 + 1, longName, 0, 0) },
			{ "more items than a state may hold", bigTree(0, numbered, 0, items) },
		};
	}

	// States that the reader must refuse: counts and lengths far larger than the data, malformed
	// fields, deep nesting, trees over the limits, and a valid state cut short. The list serves
	// both the reader's own test and the child process that loads each entry into a shell.
	std::vector<Hostile> hostileStates()
	{
		std::vector<Hostile> cases;
		const auto head = hex("4f 52 56 49 4b 00");   // "ORVIK"
		// Appends a tail to the type name, so each case starts validly and the damage lies in the
		// counts or properties after it.
		auto with = [&](const char* tailHex) {
			auto b = head;
			const auto t = hex(tailHex);
			b.insert(b.end(), t.begin(), t.end());
			return b;
		};
		// 04 announces four bytes, and ff ff ff 7f in little-endian order is 2,147,483,647.
		// Believing such a count would mean a huge allocation or a very long loop for a few bytes
		// of input.
		cases.push_back({ "property count 2^31-1", with("04 ff ff ff 7f") });
		cases.push_back({ "child count 2^31-1", with("00 04 ff ff ff 7f") });
		cases.push_back({ "binary length 2^31-1", with("01 05 73 74 61 74 65 00 04 ff ff ff 7f 08 61") });
		cases.push_back({ "string length 2^31-1", with("01 07 6d 61 63 68 69 6e 65 00 04 ff ff ff 7f 05 76 00") });
		cases.push_back({ "array count 2^31-1", with("01 01 61 00 06 07 04 ff ff ff 7f") });
		// The leading 05 claims an integer of five bytes, which is wider than the four a count can
		// have.
		cases.push_back({ "five-byte integer", with("05 01 00 00 00 00") });
		// The top bit of the first byte is the sign, so 81 01 reads as minus one.
		cases.push_back({ "negative count", with("81 01") });
		cases.push_back({ "unterminated type", hex("4f 52 56 49 4b") });
		// The length 02 leaves one byte after the int marker, where the value needs four.
		cases.push_back({ "an int value of the wrong length", with("01 07 6d 61 63 68 69 6e 65 00 01 02 01 01 00") });
		cases.push_back({ "unnamed property", with("01 00 01 05 76 00 00") });

		// 10,000 nested children.
		std::vector<uint8_t> deep;
		// Nine bytes a level make only 90,000 bytes in all, but a reader that calls itself for
		// each child would go 10,000 calls deep. The last level also announces a child that never
		// comes.
		for (int i = 0; i < 10000; ++i)
		{
			const auto level = hex("4f 52 56 49 4b 00 00 01 01");   // "ORVIK", no properties, one child
			deep.insert(deep.end(), level.begin(), level.end());
		}
		cases.push_back({ "10,000-deep nesting", deep });

		// Nine levels: one more than readable state may nest.
		std::vector<uint8_t> nine;
		for (int i = 0; i < 9; ++i)
		{
			// "ORVIK", "machine" = "x", then one child (none on the last level).
			const auto level = hex(i < 8 ? "4f 52 56 49 4b 00 01 01 6d 61 63 68 69 6e 65 00 01 03 05 78 00 01 01"
										 : "4f 52 56 49 4b 00 01 01 6d 61 63 68 69 6e 65 00 01 03 05 78 00 00");
			nine.insert(nine.end(), level.begin(), level.end());
		}
		cases.push_back({ "nine levels", nine });
		// Each outer level takes 23 bytes, so dropping the first 23 removes one level and leaves
		// eight. That these are readable shows that the depth alone makes the nine unreadable.
		const std::vector<uint8_t> eight(nine.begin() + 23, nine.end());
		EXPECT_TRUE(orvik::isReadableValueTree(eight.data(), eight.size())) << "eight levels are readable";

		// Readable in structure, but more than the framework reads quickly:
		// it searches a tree's property list for each name it sets.
		for (const auto& [what, tree] : overLimitTrees())
		{
			juce::MemoryOutputStream out;
			tree.writeToStream(out);
			cases.push_back({ what, bytesOf(out.getMemoryBlock()) });
		}

		const auto full = hex(pendingViruscBytes);
		// Every proper prefix from 1 to 67 bytes, so the data ends once inside each field and on
		// each boundary between fields.
		for (size_t n = 1; n < full.size(); ++n)
			cases.push_back({ "the 68 bytes cut to " + std::to_string(n), std::vector<uint8_t>(full.begin(), full.begin() + (long)n) });
		return cases;
	}
}

TEST(StateReader, OwnStatesAreReadable)
{
	const auto full = hex(pendingViruscBytes);
	EXPECT_TRUE(orvik::isReadableValueTree(full.data(), full.size()));
	const auto empty = hex(emptyShellBytes);
	EXPECT_TRUE(orvik::isReadableValueTree(empty.data(), empty.size()));

	// Every marker the framework writes, eight levels of children, arrays.
	juce::ValueTree root("ORVIK");
	juce::ValueTree at = root;
	// The root is the first level and the loop adds maxStateDepth - 1 below it, so the tree
	// reaches the limit exactly.
	for (int depth = 1; depth < orvik::maxStateDepth; ++depth)
	{
		juce::ValueTree child("level" + juce::String(depth));
		child.setProperty("i", depth, nullptr);
		// True and false have markers of their own, and the alternating depth produces both.
		child.setProperty("b", depth % 2 == 0, nullptr);
		child.setProperty("d", 1.5 * depth, nullptr);
		// 2^40 does not fit into 32 bits, which calls for the 64-bit marker.
		child.setProperty("l", (juce::int64)1 << 40, nullptr);
		child.setProperty("s", "text", nullptr);
		child.setProperty("m", juce::MemoryBlock("bin", 3), nullptr);
		child.setProperty("a", juce::Array<juce::var>{ 1, "two", juce::Array<juce::var>{ 3.0 } }, nullptr);
		at.appendChild(child, nullptr);
		at = child;
	}
	juce::MemoryOutputStream out;
	root.writeToStream(out);
	const auto tree = orvik::readValueTree(out.getData(), out.getDataSize());
	ASSERT_TRUE(tree.isValid());
	// Compares the whole tree after the round trip. Being accepted is not enough: every value must
	// come back with its content.
	EXPECT_TRUE(tree.isEquivalentTo(root));

	// Trees at each of the limits on counts and names.
	const int properties = static_cast<int>(orvik::maxStateProperties);
	const int children = static_cast<int>(orvik::maxStateChildren);
	// 1000 + i always has four digits here, so each name is 200 characters long and the 80 names
	// below make 16,000 bytes.
	const auto longName = [](int i) { return juce::String(1000 + i) + juce::String::repeatedString("n", 196); };
	// Counterparts of overLimitTrees that must still be read. The property count is one less than
	// the limit because bigTree adds "machine" itself.
	const std::pair<const char*, juce::ValueTree> atLimits[] = {
		{ "as many properties as a tree may hold", bigTree(properties - 1, numbered, 0, 0) },
		{ "as many children as a tree may hold", bigTree(0, numbered, children, 0) },
		{ "names of nearly as many bytes as a state may hold", bigTree(80, longName, 0, 0) },
		{ "as many items as a state may hold", bigTree(0, numbered, 0, static_cast<int>(orvik::maxStateItems) - 3) },
	};
	for (const auto& [what, limit] : atLimits)
	{
		juce::MemoryOutputStream bytes;
		limit.writeToStream(bytes);
		EXPECT_TRUE(orvik::readValueTree(bytes.getData(), bytes.getDataSize()).isEquivalentTo(limit)) << what;
	}
}

TEST(StateReader, HostileBytesAreRefused)
{
	for (const auto& c : hostileStates())
		EXPECT_FALSE(orvik::isReadableValueTree(c.bytes.data(), c.bytes.size())) << c.what;
}

// The child half: a shell under a 2 GB address-space limit meets every
// hostile state and must come out unchanged.
TEST(ShellHostileChild, NothingChanges)
{
	if (std::getenv("ORVIK_HOSTILE_CHILD") == nullptr)
		GTEST_SKIP() << "started by Shell.HostileStatesChangeNothing";
	// 2,000,000 KiB is 2,048,000,000 bytes, less than the 2,147,483,647 that the largest lengths
	// claim. Allocating such a length would therefore fail in this process instead of passing
	// unnoticed.
	const rlimit limit{ 2000000ull * 1024, 2000000ull * 1024 };
	ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
	juce::ScopedJuceInitialiser_GUI gui;
	OrvikProcessor shell;
	// Gives the shell a pending pair of its own, so that a state wrongly accepted, or one that
	// clears the pair, shows in the saved bytes.
	load(shell, pendingState("other", juce::MemoryBlock("kept", 4)));
	const auto before = saved(shell);
	for (const auto& c : hostileStates())
	{
		load(shell, c.bytes);
		EXPECT_EQ(saved(shell), before) << c.what;
	}
}

// The address-space limit holds for the whole process, and a lowered hard limit cannot normally be
// raised again, so the work is done in a child and the other tests keep their memory.
TEST_F(Shell, HostileStatesChangeNothing)
{
	// The ROM-less child shell would take a readable state as its new pending pair.
	EXPECT_TRUE(orvik::test::childSucceeded(orvik::test::spawnSelf("ShellHostileChild.NothingChanges", { "ORVIK_HOSTILE_CHILD=1" })));
}

TEST_F(Shell, TakesOverTheMachinesLatencyAndPassesChangesOn)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* m = running(*shell);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(shell->getLatencySamples(), 0);

	m->setLatencySamples(64);
	EXPECT_EQ(shell->getLatencySamples(), 64);
	EXPECT_TRUE(ear.latencyChanged);

	ear.processorChanges = 0;
	// A change other than latency must be passed on too, and exactly once. The counter was reset
	// because the latency change above had already raised it.
	m->updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withProgramChanged(true));
	EXPECT_EQ(ear.processorChanges, 1);

	// A retired machine's changes are not passed on.
	shell->selectMachine("other");
	// Reset after the swap, since the swap may notify the host itself. Only the old machine's
	// change is to be counted.
	ear.processorChanges = 0;
	m->setLatencySamples(8);
	EXPECT_EQ(ear.processorChanges, 0);
	EXPECT_EQ(shell->getLatencySamples(), 0) << "the new machine's latency";
}

TEST_F(Shell, OwnBypassSwitchKeepsTheDefaultBypassAndTravelsInTheState)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* m = running(*shell);
	ASSERT_NE(m, nullptr);
	auto* bypass = shell->getBypassParameter();
	ASSERT_NE(bypass, nullptr);
	EXPECT_EQ(bypass->getName(100), "Bypass");
	EXPECT_EQ(shell->getParameters().size(), 128) << "the switch is not one of the slots";

	// Saved with bypass off, as the reference for the size and leading bytes of the bypassed
	// state.
	const auto playing = saved(*shell);
	bypass->setValueNotifyingHost(1.0f);
	shell->prepareToPlay(48000.0, 64);
	juce::AudioBuffer<float> buffer(shell->getTotalNumOutputChannels(), 64);
	// The output starts at 0.5, so the silence below has to be written even though the machine is
	// not called.
	juce::FloatVectorOperations::fill(buffer.getWritePointer(0), 0.5f, 64);
	juce::MidiBuffer midi;
	midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8)1), 3);
	shell->processBlock(buffer, midi);
	EXPECT_EQ(m->blocks.load(), 0) << "a bypassed block does not reach the machine";
	EXPECT_EQ(buffer.getMagnitude(0, 0, 64), 0.0f) << "no main input: every output cleared";
	EXPECT_EQ(midi.getNumEvents(), 1);

	// Bypassed, the state is the shell's tree followed by the bypass mark.
	const auto bypassed = saved(*shell);
	// The mark is an empty tree of its own behind the first one: the six letters of "BYPASS",
	// their terminator, no properties and no children, 6 + 1 + 1 + 1 = 9 bytes. The part in front
	// is the same with and without bypass.
	ASSERT_EQ(bypassed.size(), playing.size() + 9);
	EXPECT_TRUE(std::equal(playing.begin(), playing.end(), bypassed.begin()));
	EXPECT_EQ(std::vector<uint8_t>(bypassed.end() - 9, bypassed.end()), hex("42 59 50 41 53 53 00 00 00"));

	// An accepted state without the mark switches bypass off, and one with it switches bypass on.
	// The absence of the mark therefore carries meaning and must be honoured only for states that
	// are really taken over.
	load(*shell, playing);
	EXPECT_LT(bypass->getValue(), 0.5f);
	load(*shell, bypassed);
	EXPECT_GE(bypass->getValue(), 0.5f);
	EXPECT_EQ(saved(*shell), bypassed);
	EXPECT_EQ(running(*shell), m) << "the same machine, its state restored";
}

// A state that is ignored changes nothing at all: the bypass mark it lacks
// must not switch bypass off, since the state is known to be ignored only
// once it has been read whole.
TEST_F(Shell, IgnoredStatesLeaveBypassMachineAndStateAsTheyWere)
{
	orvik::test::writeRequiredRom(romFolder());
	auto shell = make();
	auto* m = running(*shell);
	ASSERT_NE(m, nullptr);
	auto* bypass = shell->getBypassParameter();
	m->blob.append("session", 7);
	bypass->setValueNotifyingHost(1.0f);
	const auto before = saved(*shell);

	auto manyChildren = juce::ValueTree("ORVIK");
	for (int i = 0; i < 5000; ++i)
		manyChildren.appendChild(juce::ValueTree("c"), nullptr);
	juce::MemoryOutputStream childrenOut;
	manyChildren.writeToStream(childrenOut);

	// 5,000 properties all named "x", each without a value.
	auto equalProperties = hex("4f 52 56 49 4b 00 02 88 13");
	for (int i = 0; i < 5000; ++i)
		equalProperties.insert(equalProperties.end(), { 'x', 0, 0 });
	equalProperties.push_back(0);

	const Hostile cases[] = {
		{ "ORVIK and an empty tree", hex("4f 52 56 49 4b 00 00 00") },
		{ "very many children", bytesOf(childrenOut.getMemoryBlock()) },
		{ "many equal properties", equalProperties },
		{ "a string length past the end", hex("4f 52 56 49 4b 00 01 07 6d 61 63 68 69 6e 65 00 01 ff 05 6f 74 68 65 72 00 00") },
		{ "a machine that is not registered, while one runs", pendingState("nosuch", juce::MemoryBlock("x", 1)) },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		// Each case from a bypassed good state just set.
		load(*shell, before);
		ASSERT_GE(bypass->getValue(), 0.5f);
		const auto loaded = m->loadedStates.size();
		deliver();

		load(*shell, c.bytes);
		EXPECT_GE(bypass->getValue(), 0.5f) << "still bypassed";
		EXPECT_EQ(running(*shell), m);
		EXPECT_EQ(m->loadedStates.size(), loaded) << "the machine's state untouched";
		EXPECT_EQ(saved(*shell), before);
		EXPECT_EQ(deliver(), 0);
	}
}

TEST_F(Shell, StateSizeIsOnlyAnUpperBound)
{
	// JUCE's VST3 wrapper may pass a size computed from a damaged length in
	// the bytes; the shell reads only what its tree holds.
	auto shell = make();
	auto bytes = pendingState("other", juce::MemoryBlock("kept", 4));
	const auto treeSize = bytes.size();
	// The padding is 0xff and not zero, so anything read behind the tree as part of the state
	// would be noticeable. The size passed is 969 bytes too large but still inside the buffer.
	bytes.resize(treeSize + 1000, 0xff);
	shell->setStateInformation(bytes.data(), static_cast<int>(treeSize + 969));
	EXPECT_EQ(shell->pendingMachine, "other");
	EXPECT_EQ(shell->pendingState, juce::MemoryBlock("kept", 4));
	EXPECT_EQ(orvik::readableValueTreeSize(bytes.data(), bytes.size()), treeSize);
}

namespace
{
	// Bytes at the very end of a readable page with an inaccessible page
	// after it: a read past their end faults.
	class GuardedBytes
	{
	public:
		explicit GuardedBytes(const std::vector<uint8_t>& bytes)
		{
			const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
			// The data rounded up to whole pages, plus one guard page; despite its name the member
			// holds bytes. With 4,096-byte pages, 399 bytes need 8,192: the guard begins at 4,096,
			// and the data starts at 3,697 so that it ends right there.
			m_pages = ((bytes.size() + page - 1) / page + 1) * page;
			m_base = static_cast<uint8_t*>(mmap(nullptr, m_pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
			// Only the last page is closed, so the copy below can still write to the pages in
			// front of it.
			mprotect(m_base + m_pages - page, page, PROT_NONE);
			m_data = m_base + m_pages - page - bytes.size();
			std::copy(bytes.begin(), bytes.end(), m_data);
		}
		~GuardedBytes() { munmap(m_base, m_pages); }
		const uint8_t* data() const { return m_data; }

	private:
		uint8_t* m_base = nullptr;
		uint8_t* m_data = nullptr;
		size_t m_pages = 0;
	};

	// The size JUCE 7's VST3 wrapper hands to setStateInformation for a
	// component state whose private section's length field reads `length`.
	int wrapperSize(size_t stateSize, uint64_t length)
	{
		// The arithmetic is unsigned and is then cut to 32 bits. Applied to componentState, which
		// adds 8 + 8 + 15 = 31 bytes, it gives the shell's own size minus `length`. A length of 0
		// gives exactly that size, and one that stands for -1000 gives 1,000 bytes more.
		uint64_t size = stateSize;
		size -= length + 15 + 8;
		size -= 8;
		return static_cast<int>(static_cast<uint32_t>(size));
	}

	// A state as the wrapper writes it: the shell's bytes, an empty private
	// section, its length, and the identifier.
	std::vector<uint8_t> componentState(const std::vector<uint8_t>& own, uint64_t length)
	{
		auto bytes = own;
		bytes.insert(bytes.end(), 8, 0);
		// The length is stored least significant byte first.
		for (int i = 0; i < 8; ++i)
			bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
		// Going through a std::string leaves out the terminator, so the identifier takes the 15
		// bytes that wrapperSize subtracts.
		for (char c : std::string("JUCEPrivateData"))
			bytes.push_back(static_cast<uint8_t>(c));
		return bytes;
	}
}

TEST_F(Shell, DamagedPrivateLengthsNeverReadPastTheHostsBuffer)
{
	// The wrapper subtracts the damaged length unchecked and may pass a size
	// beyond the host's buffer. The bytes sit right in front of an
	// inaccessible page, so a read past their end faults.
	const auto own = pendingState("other", juce::MemoryBlock(300, true));

	// The same tree, crafted to claim 1,024 bytes more state than it holds.
	auto crafted = own;
	// The length field of the 300-byte state: two bytes follow, 2d 01 is 301 (the marker and the
	// data), and 08 is the binary marker. Changing 01 to 05 gives 0x052d = 1,325, which is 1,024
	// more.
	const uint8_t length301[] = {0x02, 0x2d, 0x01, 0x08};
	const auto at = std::search(crafted.begin(), crafted.end(), std::begin(length301), std::end(length301));
	ASSERT_NE(at, crafted.end());
	at[2] = 0x05;

	struct Case
	{
		const char* name;
		uint64_t length;
	};
	// The state has 368 bytes and the buffer 399. Both -1000 and 2^32 - 1000 lead to a passed size
	// of 1,368, and -3000 leads to 3,368, enough to cover the 1,392 bytes the crafted tree claims.
	// The first case and the state's size + 1 come out negative, and 0 gives the exact size.
	const Case cases[] = {
		{"0x7FFFFFFF", 0x7FFFFFFFull},
		{"2^32 - 1000", (1ull << 32) - 1000},
		{"-1000", static_cast<uint64_t>(-1000)},
		{"-3000", static_cast<uint64_t>(-3000)},
		{"the state's size + 1", own.size() + 32},
		{"0", 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::vector<uint8_t>* const states[] = {&own, &crafted};
		for (const auto* state : states)
		{
			const auto bytes = componentState(*state, c.length);
			const int passed = wrapperSize(bytes.size(), c.length);
			if (passed <= 0)
				continue;  // the wrapper calls nothing
			const GuardedBytes guarded(bytes);
			// Whatever the wrapper passes, the bounded size must stay within the bytes the host
			// really holds.
			EXPECT_LE(orvik::boundHostStateSize(guarded.data(), passed), bytes.size());

			// A new shell for each case, so a pending machine taken from one state cannot make the
			// next one appear to succeed.
			auto shell = make();
			const auto before = saved(*shell);
			shell->setStateInformation(guarded.data(), passed);
			if (state == &crafted)
			{
				EXPECT_EQ(saved(*shell), before) << "a tree running past the buffer changes nothing";
			}
			else if (static_cast<size_t>(passed) >= own.size())
			{
				EXPECT_EQ(shell->pendingMachine, "other");
			}
		}
	}

	// A legitimate length keeps the wrapper's size; so does an exact size
	// from any other caller.
	const auto bytes = componentState(own, 0);
	// With a length of 0 the wrapper passes the exact 368 bytes, and bounding must not shorten
	// them. The second check has no identifier behind the state at all, and a null pointer or a
	// size of zero gives zero.
	EXPECT_EQ(orvik::boundHostStateSize(bytes.data(), wrapperSize(bytes.size(), 0)), own.size());
	EXPECT_EQ(orvik::boundHostStateSize(own.data(), static_cast<int>(own.size())), own.size());
	EXPECT_EQ(orvik::boundHostStateSize(nullptr, 10), 0u);
	EXPECT_EQ(orvik::boundHostStateSize(own.data(), 0), 0u);
}
