#pragma once
// The audio frame rings between the serial audio interface (ESAI) and the
// board. The ESAI works slot by slot; the board works in whole frames: it
// pushes one input frame and pops one output frame per machine step. Audio is
// a base of Esai and owns the two rings of 32,768 frames, the source the ESAI
// reads an input frame from at receive slot 0, the sink it hands a finished
// output frame to, and the callback that follows every output frame.
//
// The ESAI side runs on the DSP's thread and never blocks: with the input ring
// empty the ring source hands out a frame of zeros (every slot, all 32) and
// counts it; with the output ring full the ring sink drops the new frame and
// counts it (dropping the oldest would make the producer a second consumer of
// the ring). The board's side, push on the input ring and pop on the output
// ring, may run on another thread. terminate may run on any thread.

#include "dsp/peripherals/RingBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dsp56k
{
	class Audio
	{
	public:
		static constexpr uint32_t MaxSlots = 32;
		static constexpr size_t RingSize = 32768;

		// One ESAI frame: up to 32 slots of W words (one per receiver or
		// transmitter) and the number of valid slots. Copies move only the valid
		// slots and the count; a count above 32 is clamped to 32.
		template <size_t W>
		struct Frame
		{
			static constexpr size_t WordsPerSlot = W;

			std::array<std::array<uint32_t, W>, MaxSlots> slots{};
			uint32_t slotCount = 0;

			Frame() = default;
			Frame(const Frame& other) { copyFrom(other); }
			Frame& operator=(const Frame& other)
			{
				if (this != &other)
					copyFrom(other);
				return *this;
			}

			uint32_t validSlots() const { return slotCount < MaxSlots ? slotCount : MaxSlots; }

		private:
			void copyFrom(const Frame& other)
			{
				const uint32_t n = other.validSlots();
				for (uint32_t s = 0; s < n; ++s)
					slots[s] = other.slots[s];
				slotCount = n;
			}
		};

		using InputFrame = Frame<4>;
		using OutputFrame = Frame<6>;

		using Callback = std::function<void(Audio&)>;
		using InputSource = std::function<void(uint64_t& counter, InputFrame& frame)>;
		using OutputSink = std::function<void(uint64_t& counter, const OutputFrame& frame)>;

		using InputRing = RingBuffer<InputFrame, RingSize>;
		using OutputRing = RingBuffer<OutputFrame, RingSize>;

		explicit Audio(bool useRings);
		virtual ~Audio();

		Audio(const Audio&) = delete;
		Audio& operator=(const Audio&) = delete;

		// Makes a copy of the callable current (an empty one does nothing). Every
		// callback ever installed stays alive until this object is destroyed.
		void setCallback(const Callback& callback);

		void setInputSource(InputSource source);
		void setOutputSink(OutputSink sink);

		// The ESAI's side: fill one input frame / hand over one output frame.
		// Both do nothing after terminate or without a source / sink.
		void readInputFrame(InputFrame& frame);
		void writeOutputFrame(const OutputFrame& frame);

		// Stops frame exchange and leaves both rings so that neither side of
		// either ring can block any more.
		void terminate();
		bool isTerminated() const { return m_terminated.load(std::memory_order_acquire); }

		// The board's side.
		InputRing& getAudioInputs() { return m_audioInputs; }
		OutputRing& getAudioOutputs() { return m_audioOutputs; }

		uint64_t inputFrameCounter() const { return m_inputFrameCounter; }
		uint64_t outputFrameCounter() const { return m_outputFrameCounter; }

		// Input frames replaced by zeros because the input ring was empty, and
		// output frames dropped because the output ring was full.
		uint64_t inputUnderruns() const { return m_inputUnderruns.load(std::memory_order_relaxed); }
		uint64_t droppedOutputFrames() const { return m_droppedOutputFrames.load(std::memory_order_relaxed); }

	private:
		void ringSource(uint64_t& counter, InputFrame& frame);
		void ringSink(uint64_t& counter, const OutputFrame& frame);

		std::atomic<const Callback*> m_callback{nullptr};
		std::vector<std::unique_ptr<Callback>> m_callbacks;
		std::mutex m_callbacksMutex;

		const bool m_useRings;
		InputRing m_audioInputs;
		OutputRing m_audioOutputs;
		std::atomic<bool> m_terminated{false};

		const InputSource* m_inputSource = nullptr;
		const OutputSink* m_outputSink = nullptr;
		std::vector<std::unique_ptr<InputSource>> m_inputSources;
		std::vector<std::unique_ptr<OutputSink>> m_outputSinks;

		uint64_t m_inputFrameCounter = 0;
		uint64_t m_outputFrameCounter = 0;

		std::atomic<uint64_t> m_inputUnderruns{0};
		std::atomic<uint64_t> m_droppedOutputFrames{0};
		bool m_dropping = false;  // the last output frame was dropped (logs runs once)
	};
}
