// The panel tests run with JUCE's GUI classes initialised (fonts, images), without a window.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
	::testing::InitGoogleTest(&argc, argv);
	juce::ScopedJuceInitialiser_GUI gui;
	return RUN_ALL_TESTS();
}
