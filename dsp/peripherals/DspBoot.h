#pragma once
// The DSP's bootstrap over the host port, in place of the DSP56362's boot ROM
// in host-port boot mode: the first word is the program length, the second
// the load address (also the start address), then come the program words,
// which are stored in P memory one after the other. The board creates one per
// DSP it builds and hands it every word the microcontroller writes to the host
// port before the DSP runs; hdiWriteTX answers true once the last word is in.
//
// The length and address are the firmware's data: words are stored (and the
// program-memory write notified) only inside P memory; a word for an address
// at or beyond the P size is dropped and logged.
//
// Runs on the thread that steps the DSP.

#include <cstdint>

namespace dsp56k
{
	class DSP;

	class DspBoot
	{
	public:
		enum class State : uint32_t
		{
			Length = 0,
			Address = 1,
			Loading = 2,
			Finished = 3,
		};

		explicit DspBoot(DSP& dsp);

		bool hdiWriteTX(uint32_t word);

		State getState() const { return m_state; }
		bool finished() const { return m_state == State::Finished; }
		uint32_t getLength() const { return m_length; }
		uint32_t getInitialPC() const { return m_address; }
		uint32_t getDroppedWords() const { return m_droppedWords; }

	private:
		DSP& m_dsp;
		State m_state = State::Length;
		uint32_t m_length = 0;
		uint32_t m_address = 0;
		uint32_t m_remaining = 0;
		uint32_t m_nextAddress = 0;
		uint32_t m_droppedWords = 0;
	};
}
