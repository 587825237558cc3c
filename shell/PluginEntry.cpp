// The plug-in entry point that JUCE's standalone application and VST3 wrapper call.
#include "shell/OrvikProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
	return new OrvikProcessor();
}
