// The State popover: saving the shell's state to a file and loading it back,
// state files that are not ours (each refused with one text, the running
// machine untouched), a state for the running machine restored in place
// with processing suspended, a state of another machine, and the reset.
#include "support/PopoverFixture.h"

#include "shell/editor/StatePopover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
	// Registered during static initialisation, in time for RUN_ALL_TESTS; GoogleTest takes over
	// the object and deletes it.
	[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new orvik::test::PopoverEnvironment);

	using orvik::StatePopover;
	using namespace orvik::test;

	// Takes ints so that values such as 0xff can be listed without a narrowing error. Each is
	// appended as one byte, NULs included.
	juce::MemoryBlock bytesOf(std::initializer_list<int> values)
	{
		juce::MemoryBlock b;
		for (int v : values)
		{
			const char c = static_cast<char>(v);
			b.append(&c, 1);
		}
		return b;
	}

	// Builds a state file as the shell reads it. A ValueTree stream opens with the type name and a
	// NUL, then a property count, the properties, a child count and the children; the hand-made
	// bytes in the tests below imitate that layout.
	juce::MemoryBlock stateOf(const juce::String& id, const juce::MemoryBlock& machineState)
	{
		juce::ValueTree tree("ORVIK");
		tree.setProperty("machine", id, nullptr);
		tree.setProperty("state", juce::var(machineState), nullptr);
		juce::MemoryOutputStream out;
		tree.writeToStream(out);
		return out.getMemoryBlock();
	}

	class StatePopoverTest : public PopoverTest
	{
	protected:
		juce::File file(const juce::String& name) const
		{
			auto f = fresh.scratch("states").getChildFile(name);
			f.getParentDirectory().createDirectory();
			return f;
		}
		juce::File put(const juce::String& name, const juce::MemoryBlock& bytes) const
		{
			auto f = file(name);
			// JUCE's replaceWithData deletes the file for no bytes.
			EXPECT_TRUE(bytes.getSize() == 0 ? f.create().wasOk() : f.replaceWithData(bytes.getData(), bytes.getSize()));
			return f;
		}
	};
}

TEST_F(StatePopoverTest, SavedFileIsTheStateAndLoadsBackToTheSameBytes)
{
	writePromptRoms(true, true);
	OrvikProcessor shell;
	ASSERT_NE(shell.machine, nullptr);
	auto* running = dynamic_cast<TestMachine*>(shell.machine.get());
	// The blob and the parameter move the state away from that of a new machine; otherwise the
	// second shell would match without having loaded anything.
	running->blob.append("kept", 4);
	running->getParameters()[3]->setValue(0.75f);
	juce::MemoryBlock expected;
	shell.getStateInformation(expected);

	StatePopover popover(shell);
	const auto target = file("session.state");
	// The first argument is the direction: true saves, false loads.
	popover.chosen(true, target);
	EXPECT_FALSE(popover.statusIsError);
	EXPECT_EQ(popover.status, juce::String::fromUTF8("\xe2\x9c\x93 Saved ") + orvik::displayPath(target) + ".");
	EXPECT_EQ(setting("stateFile"), target.getFullPathName());
	juce::MemoryBlock saved;
	ASSERT_TRUE(target.loadFileAsData(saved));
	EXPECT_EQ(saved, expected);

	// A separate shell with its own machine, so equal bytes can only have come through the file.
	OrvikProcessor second;
	StatePopover other(second);
	other.chosen(false, target);
	EXPECT_EQ(other.status, juce::String::fromUTF8("\xe2\x9c\x93 Loaded ") + orvik::displayPath(target) + ".");
	juce::MemoryBlock again;
	second.getStateInformation(again);
	EXPECT_EQ(again, expected);

	// A write that fails: the folder is a file.
	const auto blocked = file("plain").getChildFile("x.state");
	file("plain").replaceWithText("a file");
	popover.chosen(true, blocked);
	EXPECT_TRUE(popover.statusIsError);
	EXPECT_EQ(popover.status, "Couldn't write " + blocked.getFullPathName() + ".");
	EXPECT_EQ(setting("stateFile"), target.getFullPathName()) << "only a success stores it";
}

TEST_F(StatePopoverTest, FilesThatAreNotOursAreRefusedAndChangeNothing)
{
	writePromptRoms(true, true);
	OrvikProcessor shell;
	auto* running = dynamic_cast<TestMachine*>(shell.machine.get());
	ASSERT_NE(running, nullptr);
	juce::MemoryBlock before;
	shell.getStateInformation(before);
	// A marker value: a refused load must not replace the remembered path.
	store("stateFile", "/kept");

	// The name with its NUL, no properties, and one child, the count being written as a length
	// byte and a value byte. Each pass adds a 5-byte node "a" that again holds one child, and the
	// last 4 bytes close the chain with a childless one. About 1 MB thus describes 200,000 nested
	// levels, enough to exhaust the stack of a reader that recurses per level.
	juce::MemoryBlock deep = bytesOf({ 'O', 'R', 'V', 'I', 'K', 0, 0, 1, 1 });
	for (int i = 0; i < 200000; ++i)
		deep.append("a\0\x00\x01\x01", 5);
	deep.append("a\0\x00\x00", 4);

	const auto sparse = file("huge.state");
	{
		const int fd = ::open(sparse.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		// Six bytes take in the literal's NUL, so the file opens with the right type name.
		ASSERT_EQ(::write(fd, "ORVIK", 6), 6);
		// One byte over 256 MiB (268,435,456). Extending by ftruncate leaves a hole, so the file
		// takes up next to no disk space.
		ASSERT_EQ(::ftruncate(fd, 268435457), 0);
		::close(fd);
	}
	const auto fifo = file("pipe.state");
	// Opening a FIFO for reading normally blocks until someone opens it for writing, which would
	// hang the load.
	ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);

	struct Case
	{
		const char* what;
		juce::File file;
	};
	// In the huge property count, the 4 is the number of bytes that follow, and those give
	// 0x7fffffff in little-endian order: 2,147,483,647 properties announced, with none present.
	const Case cases[] = {
		{ "0 bytes", put("empty.state", {}) },
		{ "plain text", put("notes.txt", juce::MemoryBlock("just some text", 14)) },
		{ "ORVIK without NUL", put("orvik.state", juce::MemoryBlock("ORVIK", 5)) },
		{ "ORVIK and a NUL only", put("six.state", bytesOf({ 'O', 'R', 'V', 'I', 'K', 0 })) },
		{ "a sparse file over 256 MiB", sparse },
		{ "/dev/zero", juce::File("/dev/zero") },
		{ "a FIFO", fifo },
		{ "a huge property count", put("count.state", bytesOf({ 'O', 'R', 'V', 'I', 'K', 0, 4, 0xff, 0xff, 0xff, 0x7f })) },
		{ "200,000 levels", put("deep.state", deep) },
		{ "no machine", put("nomachine.state", stateOf("", {})) },
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::atomic<bool> done{ false };
		// Keeps a blocked load from hanging the whole run. After about 5 seconds (500 waits of 10
		// ms) it opens the FIFO's writing end, which lets a waiting reader continue. With
		// O_NONBLOCK that open fails at once when nobody is reading, so this thread can't get
		// stuck itself.
		std::thread releaser([&] {
			for (int i = 0; i < 500 && !done; ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			if (!done)
			{
				const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
				if (fd >= 0)
					::close(fd);
			}
		});
		StatePopover popover(shell);
		popover.chosen(false, c.file);
		EXPECT_FALSE(done.exchange(true)) << "answered at once";
		// Must come before the end of the pass: the thread refers to the local flag, and
		// destroying an unjoined std::thread terminates the program.
		releaser.join();
		EXPECT_TRUE(popover.statusIsError);
		EXPECT_EQ(popover.status, c.file.getFileName() + " isn't a saved pelago-vx state.");
		// The same object by address: a refusal must not rebuild the machine, hand it a state or
		// alter the shell's own.
		EXPECT_EQ(shell.machine.get(), running);
		EXPECT_TRUE(running->loadedStates.empty());
		juce::MemoryBlock after;
		shell.getStateInformation(after);
		EXPECT_EQ(after, before);
		EXPECT_EQ(setting("stateFile"), "/kept");
	}

	StatePopover popover(shell);
	const auto gone = file("gone.state");
	// A file that doesn't exist gets a different text from one that was read and refused.
	popover.chosen(false, gone);
	EXPECT_EQ(popover.status, "Couldn't read " + gone.getFullPathName() + ".");
	// An empty File stands for a cancelled dialog. The same popover is used again, so the earlier
	// message must still be there.
	popover.chosen(false, juce::File());
	EXPECT_EQ(popover.status, "Couldn't read " + gone.getFullPathName() + ".") << "a cancelled dialog changes nothing";
}

TEST_F(StatePopoverTest, TheRunningMachinesStateIsRestoredInPlace)
{
	writePromptRoms(true, true);
	OrvikProcessor shell;
	auto* running = dynamic_cast<TestMachine*>(shell.machine.get());
	int calls = 0;
	bool suspendedInside = false;
	// Looks at the suspension from inside the machine's own state call, since it is lifted again
	// by the time chosen returns.
	testMachineOptions().onSetState = [&](TestMachine&) {
		++calls;
		suspendedInside = shell.isSuspended();
	};
	ChangeCounter changes(shell);
	// Arbitrary bytes: the shell must take them out of the tree and hand them to the machine
	// unchanged.
	const juce::MemoryBlock machineState("TMS1 not really", 15);
	const auto f = put("mine.state", stateOf("virusc", machineState));

	StatePopover popover(shell);
	popover.chosen(false, f);
	pump();
	EXPECT_FALSE(popover.statusIsError) << popover.status;
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE(suspendedInside);
	EXPECT_FALSE(shell.isSuspended()) << "the suspension is put back";
	EXPECT_EQ(shell.machine.get(), running) << "no new processor";
	ASSERT_EQ(running->loadedStates.size(), 1u);
	EXPECT_EQ(running->loadedStates[0], machineState);
	EXPECT_EQ(changes.count, 0);
	EXPECT_EQ(setting("stateFile"), f.getFullPathName());

	// A state without "state": an empty machine state.
	juce::ValueTree bare("ORVIK");
	bare.setProperty("machine", "virusc", nullptr);
	juce::MemoryOutputStream out;
	bare.writeToStream(out);
	popover.chosen(false, put("bare.state", out.getMemoryBlock()));
	ASSERT_EQ(running->loadedStates.size(), 2u);
	// The machine is still called, with zero bytes, when the property is missing.
	EXPECT_EQ(running->loadedStates[1].getSize(), 0u);
}

TEST_F(StatePopoverTest, AnotherMachinesState)
{
	writePromptRoms(true, true);
	// Gives the machine "other" its ROMs too, so that only the unknown id can stop the first load.
	writeRequiredRom(roms(), "test.bin");
	writeOptionalRom(roms(), "extra.bin");
	OrvikProcessor shell;
	const auto f = put("other.state", stateOf("other", juce::MemoryBlock("blob", 4)));
	{
		StatePopover popover(shell);
		popover.chosen(false, put("foo.state", stateOf("foo", {})));
		EXPECT_EQ(popover.status, "foo.state is a state of another machine (foo), which pelago-vx doesn't have.");
		EXPECT_EQ(shell.machineInfo->id, "virusc");
	}
	// The optional extra.bin stays behind, so it is the required ROM alone that makes the load
	// fail.
	roms().getChildFile("test.bin").deleteFile();
	{
		StatePopover popover(shell);
		popover.chosen(false, f);
		EXPECT_EQ(popover.status, "other.state is a state of the Test other, whose ROMs aren't in your ROM folder.");
		EXPECT_EQ(shell.machineInfo->id, "virusc");
		// Neither of the failed loads may have stored a path.
		EXPECT_EQ(setting("stateFile"), "(absent)");
	}
	// With the ROM back, the very file refused above must load.
	writeRequiredRom(roms(), "test.bin");
	{
		StatePopover popover(shell);
		popover.chosen(false, f);
		EXPECT_FALSE(popover.statusIsError) << popover.status;
		EXPECT_EQ(shell.machineInfo->id, "other");
		// Fetched after the load, because switching machines replaces the processor object.
		auto* switched = dynamic_cast<TestMachine*>(shell.machine.get());
		ASSERT_NE(switched, nullptr);
		ASSERT_EQ(switched->loadedStates.size(), 1u);
		EXPECT_EQ(switched->loadedStates[0], juce::MemoryBlock("blob", 4));
	}
}

TEST_F(StatePopoverTest, ResetAndItsQuestion)
{
	writePromptRoms(true, true);
	OrvikProcessor shell;
	StatePopover popover(shell);
	// The height without the question, to which the popover must return after Cancel.
	const int closed = popover.getHeight();
	EXPECT_EQ(popover.getWidth(), 408);
	popover.resetButton.triggerClick();
	pump();
	EXPECT_TRUE(popover.confirming);
	EXPECT_TRUE(popover.confirmButton.isVisible());
	EXPECT_TRUE(popover.cancelButton.isVisible());
	EXPECT_GT(popover.getHeight(), closed);
	EXPECT_TRUE(drawnTexts(popover).contains("Reset the Test virusc to a new instance? Its memory goes back to what a new one holds, and every control and "
											 "setting to its default. Save the state first to keep it."));
	popover.cancelButton.triggerClick();
	pump();
	EXPECT_FALSE(popover.confirming);
	EXPECT_EQ(popover.getHeight(), closed);

	// Used only for comparing addresses; the machine it points to may be gone after the reset, so
	// it must not be dereferenced.
	const auto* before = shell.machine.get();
	popover.setConfirming(true);
	popover.confirmButton.triggerClick();
	pump();
	EXPECT_NE(shell.machine.get(), before);
	EXPECT_FALSE(popover.confirming);
	EXPECT_FALSE(popover.confirmButton.isVisible());
	EXPECT_EQ(popover.status, juce::String::fromUTF8("\xe2\x9c\x93 Reset: the Test virusc as a new instance."));

	// Without its main ROM a new instance can't be built, so the reset has to fail before it gives
	// up the running one.
	roms().getChildFile("main.bin").deleteFile();
	const auto* kept = shell.machine.get();
	// Called directly, without going through the question.
	popover.reset();
	EXPECT_EQ(shell.machine.get(), kept);
	EXPECT_TRUE(popover.statusIsError);
	EXPECT_EQ(popover.status, "Couldn't reset: the Test virusc's ROMs aren't in the ROM folder.");
}
