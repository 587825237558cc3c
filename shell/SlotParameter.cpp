/*
 * Answers each parameter call from the target or, without one, from the slot itself, loading the
 * pointer into a local first so that a retarget between the null test and the call cannot change
 * which parameter is used.
 */
#include "shell/SlotParameter.h"

namespace orvik
{
	thread_local bool forwardingFromHost = false;

	juce::String SlotParameter::idFor(int number)
	{
		// Slot 7 becomes "p007".
		return "p" + juce::String(number).paddedLeft('0', 3);
	}

	SlotParameter::SlotParameter(int number)
		: juce::AudioProcessorParameterWithID(juce::ParameterID(idFor(number), 1), "Slot " + juce::String(number))
	{
	}

	float SlotParameter::getValue() const
	{
		if (auto* t = target.load())
			return t->getValue();
		return value.load();
	}

	void SlotParameter::setValue(float newValue)
	{
		if (auto* t = target.load())
		{
			// Saved and restored rather than cleared, so that a forwarding
			// nested inside another keeps the outer one's flag.
			const bool outer = forwardingFromHost;
			forwardingFromHost = true;
			// Listeners run on this thread before the call returns, so they find the flag set.
			t->setValueNotifyingHost(newValue);
			forwardingFromHost = outer;
			return;
		}
		// A forwarded value is not kept here, so once the target is gone getValue returns the last
		// value set while there was none.
		value.store(newValue);
	}

	float SlotParameter::getDefaultValue() const
	{
		if (auto* t = target.load())
			return t->getDefaultValue();
		return 0.0f;
	}

	juce::String SlotParameter::getName(int maximumStringLength) const
	{
		if (auto* t = target.load())
			return t->getName(maximumStringLength);
		return name.substring(0, maximumStringLength);
	}

	juce::String SlotParameter::getLabel() const
	{
		if (auto* t = target.load())
			return t->getLabel();
		return {};
	}

	juce::String SlotParameter::getText(float normalisedValue, int maximumStringLength) const
	{
		if (auto* t = target.load())
			return t->getText(normalisedValue, maximumStringLength);
		return {};
	}

	float SlotParameter::getValueForText(const juce::String& text) const
	{
		if (auto* t = target.load())
			return t->getValueForText(text);
		return text.getFloatValue();
	}
}
