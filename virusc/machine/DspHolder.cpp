// The DSP holder: the core, its memory object and its words placed in one
// aligned block, built in the order the core needs (memory first, then the
// core on it, then the boot loader) and taken down in the reverse order.

#include "virusc/machine/DspHolder.h"

#include "dsp/core/Log.h"

#include <cstdlib>
#include <new>

namespace virusc
{
	namespace
	{
		constexpr size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

		constexpr size_t DspOffset = 0;
		constexpr size_t MemoryOffset = alignUp(sizeof(dsp56k::DSP), alignof(dsp56k::Memory) > 64 ? alignof(dsp56k::Memory) : 64);
		constexpr size_t WordsOffset = alignUp(MemoryOffset + sizeof(dsp56k::Memory), 64);
		constexpr size_t BlockBytes = WordsOffset + DspHolder::StorageWords * sizeof(dsp56k::TWord);

		static_assert(alignof(dsp56k::DSP) <= DspHolder::BlockAlignment, "the core fits the block's alignment");
	}

	void initDspLogging()
	{
		static const bool s_done = [] {
			if (!std::getenv("VIRUSC_DSP_LOG"))
				dsp56k::setLogSink(&dsp56k::emptyLogSink);
			return true;
		}();
		(void)s_done;
	}

	DspHolder::DspHolder(const dsp56k::JitFactory& jitFactory)
	{
		initDspLogging();
		bootWords.reserve(4);  // a header is two words: the C515's step allocates nothing

		block.assign(BlockBytes + BlockAlignment, 0);
		uint8_t* base = block.data();
		const size_t misalign = reinterpret_cast<uintptr_t>(base) % BlockAlignment;
		if (misalign)
			base += BlockAlignment - misalign;

		auto* words = reinterpret_cast<dsp56k::TWord*>(base + WordsOffset);
		memory = new (base + MemoryOffset) dsp56k::Memory(validator, PSize, XYSize, BridgeAddress, words);
		dsp = new (base + DspOffset) dsp56k::DSP(*memory, &periph, &nop, jitFactory);
		boot = new dsp56k::DspBoot(*dsp);

		// Host-paced transmit: the DSP sees HOTX empty only once the board has
		// taken every word it sent.
		periph.getHDI08().setTransmitQueue(false);
	}

	DspHolder::~DspHolder()
	{
		delete boot;
		dsp->~DSP();
		memory->~Memory();
		block.clear();
		block.shrink_to_fit();
		bootWords.clear();
		periph.destroyMembers();
	}
}
