/*
 * Draws parts of the panel into software images and reads the pixels back. A test renders first,
 * then asks for the bounds or the number of pixels that meet a condition; the bounds searches
 * share one scan, and their results are in image pixels, not millimetres.
 */
#include "StaticLayer.h"

#include "virusc/panel/HardwareView.h"

#include <cmath>

namespace paneltest
{
	juce::Image renderStaticLayer(float scale, const std::vector<orvik::Artwork>& artwork)
	{
		return virusc::HardwareView::renderPanelLayer(scale, artwork);
	}

	juce::Image renderArea(juce::Rectangle<float> areaMm, float pxPerMmScale, juce::Colour background,
		const std::function<void(juce::Graphics&)>& draw)
	{
		// Rounded up, so a fraction of a pixel at the right or bottom edge still gets a pixel of
		// its own.
		juce::Image image(juce::Image::ARGB, (int) std::ceil(areaMm.getWidth() * pxPerMmScale),
			(int) std::ceil(areaMm.getHeight() * pxPerMmScale), true, juce::SoftwareImageType());
		juce::Graphics g(image);
		g.fillAll(background);
		// Moves first, then scales: with the area at 10 mm and scale 10, x 12 lands on column 20.
		g.addTransform(juce::AffineTransform::translation(-areaMm.getX(), -areaMm.getY()).scaled(pxPerMmScale));
		draw(g);
		return image;
	}

	const virusc::PanelElement* findElement(const juce::String& id)
	{
		for (const auto& e : virusc::panelElements())
			if (e.id == id)
				return &e;
		return nullptr;
	}

	juce::Rectangle<int> boundsWhere(const juce::Image& image, const std::function<bool(juce::Colour)>& test)
	{
		// Starts inside out, so the first match sets all four edges and x1 stays -1 without one.
		int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
		const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
		for (int y = 0; y < image.getHeight(); ++y)
			for (int x = 0; x < image.getWidth(); ++x)
				if (test(data.getPixelColour(x, y)))
				{
					x0 = std::min(x0, x);
					y0 = std::min(y0, y);
					x1 = std::max(x1, x);
					y1 = std::max(y1, y);
				}
		if (x1 < 0)
			return {};
		// Both end pixels belong to the bounds, hence the + 1.
		return { x0, y0, x1 - x0 + 1, y1 - y0 + 1 };
	}

	juce::Rectangle<int> changedPixels(const juce::Image& image, juce::Colour background)
	{
		return boundsWhere(image, [background](juce::Colour c) { return c.getARGB() != background.getARGB(); });
	}

	juce::Rectangle<int> pixelsOf(const juce::Image& image, juce::Colour colour)
	{
		return boundsWhere(image, [colour](juce::Colour c) { return c.getARGB() == colour.getARGB(); });
	}

	int countPixels(const juce::Image& image, const std::function<bool(juce::Colour)>& test)
	{
		int n = 0;
		const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
		for (int y = 0; y < image.getHeight(); ++y)
			for (int x = 0; x < image.getWidth(); ++x)
				n += test(data.getPixelColour(x, y)) ? 1 : 0;
		return n;
	}

	juce::String hex(juce::Colour c)
	{
		// Padding keeps leading zeros, so the text has eight digits even when the alpha is small.
		return "0x" + juce::String::toHexString((juce::int64) c.getARGB()).paddedLeft('0', 8);
	}
}
