/*
 * Moves audio frames between the DSP side and a host through one replaceable input source and one
 * output sink. With rings enabled, the constructor installs handlers that pop input frames and
 * push output frames without waiting, then run the host callback after each output frame. After
 * termination, reads and writes return early, leaving the frame and its counter untouched.
 */
#include "dsp/peripherals/Audio.h"

#include "dsp/core/Log.h"

namespace dsp56k
{
	Audio::Audio(bool useRings) : m_useRings(useRings)
	{
		setCallback({});
		if (m_useRings)
		{
			setInputSource([this](uint64_t& counter, InputFrame& frame) { ringSource(counter, frame); });
			setOutputSink([this](uint64_t& counter, const OutputFrame& frame) { ringSink(counter, frame); });
		}
	}

	Audio::~Audio() = default;

	void Audio::setCallback(const Callback& callback)
	{
		// An empty callback becomes a no-op, so ringSink can call through the pointer without a
		// null check.
		auto stored = std::make_unique<Callback>(callback ? callback : Callback([](Audio&) {}));
		std::lock_guard lock(m_callbacksMutex);
		m_callback.store(stored.get(), std::memory_order_release);
		// Replaced callbacks stay owned here, because ringSink may still be running one it loaded
		// earlier.
		m_callbacks.push_back(std::move(stored));
	}

	void Audio::setInputSource(InputSource source)
	{
		m_inputSources.push_back(std::make_unique<InputSource>(std::move(source)));
		m_inputSource = m_inputSources.back().get();
	}

	void Audio::setOutputSink(OutputSink sink)
	{
		m_outputSinks.push_back(std::make_unique<OutputSink>(std::move(sink)));
		m_outputSink = m_outputSinks.back().get();
	}

	void Audio::readInputFrame(InputFrame& frame)
	{
		if (isTerminated() || !m_inputSource || !*m_inputSource)
			return;
		(*m_inputSource)(m_inputFrameCounter, frame);
	}

	void Audio::writeOutputFrame(const OutputFrame& frame)
	{
		if (isTerminated() || !m_outputSink || !*m_outputSink)
			return;
		(*m_outputSink)(m_outputFrameCounter, frame);
	}

	void Audio::ringSource(uint64_t& counter, InputFrame& frame)
	{
		if (!m_audioInputs.tryPop(frame))
		{
			// Nothing queued: the interface reads silence in every slot.
			for (auto& slot : frame.slots)
				slot.fill(0);
			frame.slotCount = MaxSlots;
			m_inputUnderruns.fetch_add(1, std::memory_order_relaxed);
		}
		// Advances on an underrun too, so the counter follows frames requested, not frames
		// received.
		++counter;
	}

	void Audio::ringSink(uint64_t& counter, const OutputFrame& frame)
	{
		if (m_audioOutputs.tryPush(frame))
		{
			if (m_dropping)
			{
				LOG("Audio output ring has room again, " << droppedOutputFrames() << " frames dropped so far");
				m_dropping = false;
			}
		}
		else
		{
			m_droppedOutputFrames.fetch_add(1, std::memory_order_relaxed);
			// Logs only when dropping starts or ends, not per lost frame.
			if (!m_dropping)
			{
				LOG("Audio output ring full, dropping output frame " << counter);
				m_dropping = true;
			}
		}
		++counter;
		(*m_callback.load(std::memory_order_acquire))(*this);
	}

	void Audio::terminate()
	{
		m_terminated.store(true, std::memory_order_release);
		setCallback({});

		if (!m_useRings)
			return;

		OutputFrame drop;
		const InputFrame silence;  // slot count 0
		while (true)
		{
			// Were RingSize 8, output would be trimmed to 4 frames and input topped up to 4.
			while (m_audioOutputs.size() > RingSize / 2)
			{
				if (!m_audioOutputs.tryPop(drop))
					break;
			}
			if (m_audioInputs.size() >= RingSize / 2)
				break;
			if (!m_audioInputs.tryPush(silence))
				break;
		}
	}
}
