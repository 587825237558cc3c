/*
 * Keeps one machine playing behind a fixed set of host parameters and replaces it without stopping
 * the audio thread for long. A machine is made by createMachine, which scans the ROMs, settles the
 * artwork and calls the factory, and goes live in installMachine, which prepares it and then
 * exchanges pointers under the callback lock. The constructor, a selection, a reload and a state
 * restore take these two steps in this order, and a state to be restored goes in between them. The
 * machine's own changes travel back to the host through the listener callbacks and the slots.
 */
#include "shell/OrvikProcessor.h"

#include "shell/Artwork.h"
#include "shell/ArtworkFiles.h"
#include "shell/FileWalk.h"
#include "shell/Machines.h"
#include "shell/RomScan.h"
#include "shell/Settings.h"
#include "shell/StateReader.h"
#include "shell/editor/OrvikEditor.h"

namespace
{
	// Returns the registry's own entry, not a copy, because machineInfo keeps its address and
	// selectMachine compares addresses. An unknown id gives null.
	const orvik::MachineInfo* registered(const juce::String& id)
	{
		for (const auto& info : orvik::machines())
			if (info.id == id)
				return &info;
		return nullptr;
	}

	// Writes the machine's note file into the ROM folder for a machine without
	// places, unless a file of that name exists anywhere below it. The text
	// goes to a hidden temporary file in the same folder first, which then
	// replaces the target, so a half-written note is never seen.
	void writeArtworkTemplate(const juce::File& folder, const orvik::ArtworkInfo& info)
	{
		// A missing folder is created only when it is the default ROM folder. Another path that
		// does not exist, such as one on an unmounted drive, is left alone and gets no note.
		if (!folder.isDirectory())
		{
			const auto home = orvik::defaultRomFolder();
			if (!folder.getFullPathName().equalsIgnoreCase(home.getFullPathName()) || !folder.createDirectory())
				return;
		}

		bool present = false;
		// Returning false ends the walk at the first match; going on would let the next file
		// overwrite the result.
		orvik::walkFiles(folder, [&](const juce::File& file, int64_t) {
			present = file.getFileName().equalsIgnoreCase(info.file);
			return !present;
		});
		if (present)
			return;

		const auto target = folder.getChildFile(info.file);
		juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
		bool written = false;
		{
			// The stream has its own scope so that the file is closed before it replaces the
			// target. The status is read after the flush because buffered bytes may fail only
			// then. After a failure the target stays as it was, and the temporary file goes with
			// its object.
			juce::FileOutputStream out(temporary.getFile());
			if (out.failedToOpen())
				return;
			const auto text = orvik::artworkTemplate(info);
			written = out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
			out.flush();
			written = written && out.getStatus().wasOk();
		}
		if (written)
			temporary.overwriteTargetFileWithTemporary();
	}

	// These names are the saved format. Renaming the type or the machine key makes existing
	// sessions unreadable, since setStateInformation ignores a tree of another type or without a
	// machine id.
	const juce::Identifier stateType("ORVIK");
	const juce::Identifier versionKey("version");
	const juce::Identifier savedByKey("savedBy");
	const juce::Identifier machineKey("machine");
	const juce::Identifier stateKey("state");
	// A tree of this type right after the shell's state marks it bypassed.
	const juce::Identifier bypassedType("BYPASS");
}

OrvikProcessor::OrvikProcessor()
	: juce::AudioProcessor(makeBuses()),
	  bypass(std::make_unique<juce::AudioParameterBool>(juce::ParameterID("bypass", 1), "Bypass", false))
{
	// addParameter gives the base class ownership, and the array keeps plain pointers for access
	// by index. Index 0 is built with number 1. The slots must exist before installMachine sets
	// their targets.
	for (int i = 0; i < orvik::SlotParameter::count; ++i)
	{
		auto slot = std::make_unique<orvik::SlotParameter>(i + 1);
		slots[static_cast<size_t>(i)] = slot.get();
		addParameter(slot.release());
	}

	if (const auto* info = registered(defaultMachineId))
	{
		// If the machine cannot be built yet, its id alone becomes pending, so a session saved now
		// still names it.
		if (auto built = createMachine(*info))
			installMachine(*info, std::move(built), false);
		else
			pendingMachine = info->id;
	}
}

OrvikProcessor::~OrvikProcessor()
{
	// The listener goes first, so that a machine being torn down cannot call into a shell that is
	// half destroyed. Retired machines lost theirs when they were replaced.
	if (machine != nullptr)
		machine->removeListener(this);

	missingRoms.clear();
	missingText = {};
	artworkFingerprint = {};
	artworkStatus = {};
	pendingState.reset();
	pendingMachine = {};
	for (auto& old : retired)
		old.reset();
	retired.clear();
	machine.reset();
}

// Runs while the base class is being constructed, before any member exists, so it relies on the
// registry alone. The default machine decides the buses for good, because adding and removing them
// is refused; one chosen later must cope with this layout. Extra outputs and the input start
// disabled.
juce::AudioProcessor::BusesProperties OrvikProcessor::makeBuses()
{
	auto buses = BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true);
	if (const auto* info = registered(defaultMachineId))
	{
		const auto extra = info->extraOutputsStereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
		for (const auto& name : info->extraOutputs)
			buses = buses.withOutput(name, extra, false);
		if (info->input.isNotEmpty())
			buses = buses.withInput(info->input, juce::AudioChannelSet::stereo(), false);
	}
	return buses;
}

juce::AudioProcessorEditor* OrvikProcessor::createEditor()
{
	return new orvik::OrvikEditor(*this);
}

const juce::String OrvikProcessor::getName() const
{
	return "pelago-vx";
}

void OrvikProcessor::prepareToPlay(double rate, int samplesPerBlock)
{
	// Rate and block size are kept even without a machine, so that installMachine can prepare one
	// that arrives while the host is already running.
	sampleRate = rate;
	blockSize = samplesPerBlock;
	prepared = true;
	if (machine != nullptr)
		prepareMachine(*machine);
}

void OrvikProcessor::releaseResources()
{
	prepared = false;
	if (machine != nullptr)
		machine->releaseResources();
}

void OrvikProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
	// A host that finds the shell's own bypass parameter leaves bypassing to
	// the shell: the framework's default bypass processing, machine not called.
	if (bypass->get())
	{
		processBlockBypassed(buffer, midi);
		return;
	}
	if (machine != nullptr)
	{
		// The play head is handed on in each block because the host may change it, and JUCE allows
		// its use only during processBlock.
		machine->setPlayHead(getPlayHead());
		machine->processBlock(buffer, midi);
		return;
	}
	// No machine: silence out, MIDI left as it came in.
	if (!buffer.hasBeenCleared())
		buffer.clear();
}

void OrvikProcessor::setNonRealtime(bool isNonRealtime) noexcept
{
	// The flag is stored before the lock is taken. If a swap comes first, this call reaches the
	// new machine; if it comes later, installMachine reads the new flag. Either way the two agree.
	juce::AudioProcessor::setNonRealtime(isNonRealtime);
	const juce::ScopedLock lock(getCallbackLock());
	if (machine != nullptr)
		machine->setNonRealtime(isNonRealtime);
}

bool OrvikProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
	const auto monoOrStereo = [](const juce::AudioChannelSet& set) {
		return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
	};

	// A disabled main output fails here, as its empty channel set is neither mono nor stereo. The
	// other buses may be disabled.
	if (layouts.outputBuses.isEmpty() || !monoOrStereo(layouts.getMainOutputChannelSet()))
		return false;

	for (const auto& set : layouts.outputBuses)
		if (!set.isDisabled() && !monoOrStereo(set))
			return false;
	for (const auto& set : layouts.inputBuses)
		if (!set.isDisabled() && !monoOrStereo(set))
			return false;
	return true;
}

// ---- listening to the machine ----------------------------------------------

void OrvikProcessor::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
	// Parameters beyond the slots have no counterpart at the host. A change that the host itself
	// is forwarding is dropped too, or it would be echoed back as if the machine had made it.
	if (index < 0 || index >= orvik::SlotParameter::count || orvik::forwardingFromHost)
		return;
	slots[static_cast<size_t>(index)]->sendValueChangedMessageToListeners(newValue);
}

void OrvikProcessor::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
	if (index >= 0 && index < orvik::SlotParameter::count)
		slots[static_cast<size_t>(index)]->beginChangeGesture();
}

void OrvikProcessor::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
	if (index >= 0 && index < orvik::SlotParameter::count)
		slots[static_cast<size_t>(index)]->endChangeGesture();
}

void OrvikProcessor::audioProcessorChanged(juce::AudioProcessor* processor, const juce::AudioProcessorListener::ChangeDetails& details)
{
	// A new machine is listened to before it is installed, so its calls during preparation end
	// here. installMachine catches up on the latency afterwards.
	if (processor == nullptr || processor != machine.get())
		return;
	if (details.latencyChanged && processor->getLatencySamples() != getLatencySamples())
		setLatencySamples(processor->getLatencySamples());
	// setLatencySamples has already told the host about a new latency, so that flag is cleared
	// here to avoid a second notice.
	updateHostDisplay(juce::AudioProcessorListener::ChangeDetails()
						  .withLatencyChanged(false)
						  .withParameterInfoChanged(details.parameterInfoChanged)
						  .withProgramChanged(details.programChanged)
						  .withNonParameterStateChanged(details.nonParameterStateChanged));
}

// ---- machine management -----------------------------------------------------

std::unique_ptr<juce::AudioProcessor> OrvikProcessor::createMachine(const orvik::MachineInfo& info)
{
	const auto folder = orvik::romFolder(info);
	std::vector<orvik::RomInfo> missing;
	auto set = orvik::scanRoms(folder, info.roms, &missing);

	// One ROM found is enough to tie the machine to this folder: with 2 of 3 missing it is pinned,
	// with 3 of 3 it is not. pinRomFolder keeps a folder that is already set.
	if (missing.size() < info.roms.size())
		orvik::pinRomFolder(info, folder);

	// Leaves before missingRoms, missingText and the artwork fields are touched, so they go on
	// describing the installed machine.
	for (const auto& rom : missing)
		if (!rom.optional)
			return nullptr;

	// The flag is read first to spare a locked settings write on each build when it is already
	// clear.
	if (missing.empty() && !info.roms.empty() && orvik::romPromptAnswered(info))
		orvik::setRomPromptAnswered(info, false);

	// Must come before the factory, which receives the artwork in the same set as the ROMs.
	addMachineArtwork(info, folder, set);

	auto built = info.factory ? info.factory(set) : nullptr;

	juce::StringArray lines;
	for (const auto& rom : missing)
		lines.add("Without " + rom.name + ": " + rom.without + ".");
	missingText = lines.joinIntoString("\n");
	missingRoms = std::move(missing);
	return built;
}

void OrvikProcessor::addMachineArtwork(const orvik::MachineInfo& info, const juce::File& folder, orvik::RomSet& set)
{
	const auto found = orvik::findArtwork(folder, info.artwork);
	if (!found.baseData.isEmpty() || !found.places.empty())
		orvik::pinRomFolder(info, folder);
	orvik::addArtwork(set, info.artwork, found);

	// A machine with known places needs no note, so one left behind is removed. Otherwise a note
	// is written only while no base image is found and the entry has both a file name and a text.
	if (!info.artwork.places.empty())
		orvik::removeArtworkTemplate(folder, info.artwork);
	else if (found.baseData.isEmpty() && info.artwork.file.isNotEmpty() && info.artwork.templateText != nullptr)
		writeArtworkTemplate(folder, info.artwork);

	artworkStatus = orvik::artworkStatus(info.artwork, found);
	artworkFingerprint = orvik::artworkFingerprint(found);
}

bool OrvikProcessor::rescanArtwork()
{
	if (machine == nullptr || machineInfo == nullptr)
		return false;
	const auto& info = *machineInfo;
	const auto folder = orvik::romFolder(info);
	const auto found = orvik::findArtwork(folder, info.artwork);
	if (!found.baseData.isEmpty() || !found.places.empty())
		orvik::pinRomFolder(info, folder);

	// Compared with what createMachine or the last rescan recorded, so unchanged artwork costs no
	// reload and no message.
	auto fingerprint = orvik::artworkFingerprint(found);
	if (fingerprint == artworkFingerprint)
		return false;
	artworkFingerprint = std::move(fingerprint);

	// A machine that takes no artwork is skipped, yet the fingerprint, status and generation still
	// move on, so the same files do not count as a change again.
	if (auto* user = dynamic_cast<orvik::ArtworkUser*>(machine.get()))
	{
		orvik::RomSet set;
		orvik::addArtwork(set, info.artwork, found);
		user->setArtwork(orvik::loadArtwork(set, info.artwork));
	}
	artworkStatus = orvik::artworkStatus(info.artwork, found);
	++artworkGeneration;
	sendChangeMessage();
	return true;
}

// Takes ownership of the machine. `info` must be a registry entry, since its address is kept.
// `push` makes the slots report their values to the host, as a selection or reload does; the
// constructor and a state restore pass false.
void OrvikProcessor::installMachine(const orvik::MachineInfo& info, std::unique_ptr<juce::AudioProcessor> newMachine, bool push)
{
	jassert(newMachine != nullptr);
	if (newMachine == nullptr)
		return;

	newMachine->addListener(this);
	// Done outside the lock, so the old machine goes on playing during a slow preparation.
	if (prepared)
		prepareMachine(*newMachine);

	std::unique_ptr<juce::AudioProcessor> old;
	{
		const auto& parameters = newMachine->getParameters();
		const juce::ScopedLock lock(getCallbackLock());
		// Under the lock that setNonRealtime passes the flag on under, so the
		// new machine renders offline whenever the shell does, prepared or not.
		newMachine->setNonRealtime(isNonRealtime());
		// Slots past the machine's last parameter get null: with 40 parameters, indices 0 to 39
		// have targets and the rest have none.
		for (int i = 0; i < orvik::SlotParameter::count; ++i)
			slots[static_cast<size_t>(i)]->target.store(i < parameters.size() ? parameters[i] : nullptr);
		old = std::move(machine);
		machine = std::move(newMachine);
		machineInfo = &info;
		pendingMachine = {};
		pendingState.reset();
	}

	// The old machine is released after the lock is dropped, so the audio thread does not wait for
	// it.
	if (old != nullptr)
	{
		old->removeListener(this);
		old->releaseResources();
		retired.push_back(std::move(old));
	}

	// Cached in an atomic, so that a tail query need not touch the machine pointer during a swap.
	// It is read after preparation, which may change it.
	tailSeconds.store(machine->getTailLengthSeconds());
	if (machine->getLatencySamples() != getLatencySamples())
		setLatencySamples(machine->getLatencySamples());
	updateHostDisplay(juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged(true).withNonParameterStateChanged(true));

	if (push)
		for (auto* slot : slots)
			if (auto* target = slot->target.load())
			{
				// Each report is wrapped in a gesture, so the host sees a complete edit.
				slot->beginChangeGesture();
				slot->sendValueChangedMessageToListeners(target->getValue());
				slot->endChangeGesture();
			}

	sendChangeMessage();
}

void OrvikProcessor::prepareMachine(juce::AudioProcessor& target)
{
	target.setNonRealtime(isNonRealtime());
	// A machine that refuses the shell's layout gets the total channel counts instead. Either way
	// the rate and block size are set before prepareToPlay.
	if (!target.setBusesLayout(getBusesLayout()))
		target.setPlayConfigDetails(getTotalNumInputChannels(), getTotalNumOutputChannels(), sampleRate, blockSize);
	target.setRateAndBufferSizeDetails(sampleRate, blockSize);
	target.prepareToPlay(sampleRate, blockSize);
}

void OrvikProcessor::selectMachine(const juce::String& id)
{
	const auto* info = registered(id);
	if (info == nullptr || info == machineInfo)
		return;
	auto built = createMachine(*info);
	// A failed build leaves the current machine playing.
	if (built == nullptr)
		return;
	// Loading the machine that a state left pending keeps that session's
	// state: installing clears the pending pair.
	if (pendingMachine.isNotEmpty() && pendingMachine == info->id)
		built->setStateInformation(pendingState.getData(), static_cast<int>(pendingState.getSize()));
	installMachine(*info, std::move(built), true);
}

bool OrvikProcessor::reloadMachine()
{
	if (machine == nullptr || machineInfo == nullptr || missingRoms.empty())
		return false;
	// Counts decide: with 2 ROMs recorded as missing, finding 2 still missing changes nothing,
	// while 1 leads to a rebuild.
	if (orvik::missingRoms(*machineInfo).size() >= missingRoms.size())
		return false;

	juce::MemoryBlock state;
	machine->getStateInformation(state);
	const auto* info = machineInfo;
	auto built = createMachine(*info);
	if (built == nullptr)
		return false;
	// The state goes in before installation, so the values pushed to the host are the restored
	// ones and the audio thread does not play the defaults.
	built->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
	installMachine(*info, std::move(built), true);
	return true;
}

// ---- saved state --------------------------------------------------------------

void OrvikProcessor::getStateInformation(juce::MemoryBlock& destData)
{
	juce::ValueTree tree(stateType);
	tree.setProperty(versionKey, 1, nullptr);
	tree.setProperty(savedByKey, PELAGO_VERSION, nullptr);

	if (machine != nullptr)
	{
		juce::MemoryBlock own;
		machine->getStateInformation(own);
		tree.setProperty(machineKey, machineInfo->id, nullptr);
		tree.setProperty(stateKey, own, nullptr);
	}
	else if (pendingMachine.isNotEmpty())
	{
		// The pending pair is written back unchanged, so saving a session while ROMs are missing
		// loses nothing.
		tree.setProperty(machineKey, pendingMachine, nullptr);
		tree.setProperty(stateKey, pendingState, nullptr);
	}

	destData.reset();
	juce::MemoryOutputStream out(destData, false);
	tree.writeToStream(out);
	// The mark is written only when bypass is on; on restore, its absence means off.
	if (bypass->get())
		juce::ValueTree(bypassedType).writeToStream(out);
}

void OrvikProcessor::setStateInformation(const void* data, int sizeInBytes)
{
	// The size may come from JUCE's VST3 wrapper, computed from a length
	// field in the bytes themselves: it is first bounded by the buffer's real
	// end, and then only an upper bound. Nothing is read past what the tree's
	// own structure says it holds.
	if (data == nullptr || sizeInBytes <= 0)
		return;
	const auto* bytesIn = static_cast<const char*>(data);
	const auto size = orvik::boundHostStateSize(data, sizeInBytes);
	// Also the offset at which a bypass mark may follow. Zero means that no complete tree can be
	// read, and the current state stays.
	const size_t treeSize = orvik::readableValueTreeSize(bytesIn, size);
	if (treeSize == 0)
		return;
	const auto tree = juce::ValueTree::readFromData(bytesIn, treeSize);
	if (!tree.isValid() || tree.getType() != stateType)
		return;

	const juce::String id = tree.getProperty(machineKey).toString();
	if (id.isEmpty())
		return;
	juce::MemoryBlock bytes;
	if (const auto* block = tree.getProperty(stateKey).getBinaryData())
		bytes = *block;

	// The bypass mark travels with the state it follows: it is applied only
	// once the state is known to be taken, so an ignored one changes nothing.
	const auto mark = orvik::readValueTree(bytesIn + treeSize, size - treeSize);
	const bool bypassed = mark.isValid() && mark.getType() == bypassedType;
	const auto applyBypass = [&] {
		if (bypassed != bypass->get())
			bypass->setValueNotifyingHost(bypassed ? 1.0f : 0.0f);
	};

	// The same machine takes its state in place, which avoids a rebuild and keeps the slot
	// targets.
	if (machine != nullptr && machineInfo->id == id)
	{
		applyBypass();
		machine->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
		return;
	}

	if (const auto* info = registered(id))
	{
		if (auto built = createMachine(*info))
		{
			applyBypass();
			built->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
			installMachine(*info, std::move(built), false);
			return;
		}
	}

	// The state waits only when nothing is playing. A running machine is not silenced by a session
	// whose machine is unknown or cannot be built.
	if (machine == nullptr)
	{
		applyBypass();
		pendingMachine = id;
		pendingState = std::move(bytes);
		sendChangeMessage();
	}
}
