#pragma once
// What the machine processor's tests share: ROM sets around kit images and
// two hand-made ones, the processor on the interpreter executor, waiting for a
// boot, and a conversation with the kit's monitor on a booted machine (run on
// the test's thread under the machine lock, the way an audio block would).

#include "KitPrograms.h"
#include "virusc/machine/VirusCProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace proctest
{
	// A 524,288-byte image, 0xFF but for `code` at 0.
	std::vector<uint8_t> codeImage(const std::vector<uint8_t>& code);
	// mov SCON,#0x50 then sjmp $: the receiver is on after the first step and
	// the DSP is never booted.
	const std::vector<uint8_t>& receiverAtOnceImage();
	// sjmp $ alone: the receiver is never enabled.
	const std::vector<uint8_t>& receiverNeverImage();
	// Receiver on at once (from the startup hook), then the fast frame program
	// booted and HF0 held: the machine never falls silent.
	const testsupport::kit::KitImage& heldToneImage();
	// The monitor around the host-port frame program at 64 cycles per slot.
	const testsupport::kit::KitImage& fastMonitorImage();
	// The frames program (echoes MIDI, tone while a note is held) at 64 cycles
	// per slot.
	const testsupport::kit::KitImage& fastFramesImage();

	orvik::RomSet romSet(const std::vector<uint8_t>& firmware);
	std::unique_ptr<VirusCProcessor> makeProcessor(const std::vector<uint8_t>& firmware);
	std::unique_ptr<VirusCProcessor> makeProcessor(const orvik::RomSet& set);

	// Polls `booted` (acquire) until it is set or the time is up.
	bool waitBooted(VirusCProcessor& p, std::chrono::milliseconds limit = std::chrono::minutes(3));

	// Sends one monitor command to the booted machine and steps it until an
	// answer is complete (at most 60,000 steps); nullopt without one.
	std::optional<testsupport::kit::MonitorAnswer> ask(VirusCProcessor& p, uint8_t code, const std::vector<uint8_t>& arguments);

	// The framework's runtime for the duration of a test.
	struct Runtime
	{
		juce::ScopedJuceInitialiser_GUI gui;
	};

	// Entries of /proc/self/task.
	int threadCount();
}
