// The static layer of the front panel as the panel view caches it: probes at scale 1,
// the layer's size at scale 2, and (under a virtual display) the two layers written
// as PNG files for a reviewer to hold against the layout.
#include "StaticLayer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
	juce::Colour viewPixel(const juce::Image& layer, float x, float y)
	{
		return layer.getPixelAt((int) x, (int) y);
	}
}

TEST(StaticLayer, ProbesAtScaleOne)
{
	const juce::Image layer = paneltest::renderStaticLayer(1.0f);
	ASSERT_EQ(layer.getWidth(), 1224);
	ASSERT_EQ(layer.getHeight(), 471);
	// Inside the LCD window; in the LFO EDIT key's opening, beside its cap.
	EXPECT_EQ(paneltest::hex(viewPixel(layer, 572.6f, 280.6f)), "0xff6d171d");
	EXPECT_EQ(paneltest::hex(viewPixel(layer, 148.2f, 99.3f)), "0xff141518");
	// The plate, away from every print.
	EXPECT_EQ(viewPixel(layer, 20.0f * 2.6f, 160.0f * 2.6f), virusc::panelColour("panel_ground"));

	// No key cap, knob body or LED is part of the layer: the key's centre shows its opening,
	// an LED's hole the plate, a knob's centre whatever lies under it.
	const auto* key = paneltest::findElement("button_lfo_edit");
	ASSERT_NE(key, nullptr);
	EXPECT_EQ(viewPixel(layer, key->position.x * 2.6f, key->position.y * 2.6f), virusc::panelColour("gap_black"));
	const auto* led = paneltest::findElement("led_lfo_edit");
	ASSERT_NE(led, nullptr);
	EXPECT_NE(viewPixel(layer, led->position.x * 2.6f, led->position.y * 2.6f), virusc::panelColour("led_unlit"));
}

TEST(StaticLayer, ScaleTwoDoublesThePixels)
{
	const juce::Image layer = paneltest::renderStaticLayer(2.0f);
	EXPECT_EQ(layer.getWidth(), 2448);
	EXPECT_EQ(layer.getHeight(), 942);
	EXPECT_EQ(paneltest::hex(layer.getPixelAt(1145, 561)), "0xff6d171d");
	EXPECT_EQ(paneltest::hex(layer.getPixelAt(297, 199)), "0xff141518");
}

TEST(StaticLayerPng, WritesScalesOneAndTwo)
{
	const char* dir = std::getenv("PELAGO_PANEL_ARTEFACTS");
	ASSERT_NE(dir, nullptr) << "PELAGO_PANEL_ARTEFACTS names the artefact folder";
	const juce::File folder(juce::String::fromUTF8(dir));
	ASSERT_TRUE(folder.createDirectory());
	for (int scale : { 1, 2 })
	{
		const juce::Image layer = paneltest::renderStaticLayer((float) scale);
		const juce::File file = folder.getChildFile("panel_static_" + juce::String(scale) + "x.png");
		file.deleteFile();
		{
			juce::FileOutputStream out(file);
			ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
			juce::PNGImageFormat png;
			ASSERT_TRUE(png.writeImageToStream(layer, out));
		}
		const juce::Image back = juce::ImageFileFormat::loadFrom(file);
		ASSERT_TRUE(back.isValid()) << file.getFullPathName();
		EXPECT_EQ(back.getWidth(), 1224 * scale);
		EXPECT_EQ(back.getHeight(), 471 * scale);
		if (scale == 1)
		{
			EXPECT_EQ(paneltest::hex(back.getPixelAt(572, 280)), "0xff6d171d");
			EXPECT_EQ(paneltest::hex(back.getPixelAt(148, 99)), "0xff141518");
		}
		std::printf("static layer: %s\n", file.getFullPathName().toRawUTF8());
	}
}
