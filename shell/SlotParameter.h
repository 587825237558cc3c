#pragma once
// One of the 128 host parameters that the shell shows whatever machine runs:
// a proxy that forwards to one parameter of the installed machine processor
// (its target) and keeps a value of its own while it has none. The shell
// processor creates the slots once and retargets them on every install, so
// host automation and saved projects stay valid across machine swaps.
//
// Any thread may call the parameter operations while the message thread
// retargets: `target` is read once per call, atomically, and every machine a
// slot ever pointed to outlives the slots. The slot never owns its target.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace orvik
{
	// True on a thread while it forwards a host value into a machine
	// parameter, so that the machine's resulting notification is not echoed
	// back to the host.
	extern thread_local bool forwardingFromHost;

	class SlotParameter : public juce::AudioProcessorParameterWithID
	{
	public:
		static constexpr int count = 128;

		// number: 1 to 128.
		explicit SlotParameter(int number);

		static juce::String idFor(int number);

		float getValue() const override;
		void setValue(float newValue) override;
		float getDefaultValue() const override;
		juce::String getName(int maximumStringLength) const override;
		juce::String getLabel() const override;
		juce::String getText(float normalisedValue, int maximumStringLength) const override;
		float getValueForText(const juce::String& text) const override;

		std::atomic<juce::AudioProcessorParameter*> target{ nullptr };
		std::atomic<float> value{ 0.0f };
	};
}
