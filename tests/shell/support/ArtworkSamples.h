#pragma once
// Small artwork files the artwork tests write for themselves: text and byte
// files at a path below a folder (parents created), PNGs drawn by a function
// of the pixel position, and named SVG marks. The project ships no artwork;
// every picture a test uses is made here.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvik::test
{
	inline void putBytes(const juce::File& file, const void* data, size_t size)
	{
		file.getParentDirectory().createDirectory();
		// replaceWithData deletes the file for zero bytes; an empty file is wanted.
		juce::FileOutputStream out(file);
		out.setPosition(0);
		out.truncate();
		out.write(data, size);
	}

	inline void putText(const juce::File& file, const juce::String& text)
	{
		putBytes(file, text.toRawUTF8(), text.getNumBytesAsUTF8());
	}

	inline std::vector<uint8_t> bytesOf(const juce::String& text)
	{
		const auto* p = reinterpret_cast<const uint8_t*>(text.toRawUTF8());
		return { p, p + text.getNumBytesAsUTF8() };
	}

	inline std::vector<uint8_t> bytesOf(const juce::MemoryBlock& block)
	{
		const auto* p = static_cast<const uint8_t*>(block.getData());
		return { p, p + block.getSize() };
	}

	// A PNG of w by h whose pixel (x, y) is colourAt(x, y).
	inline juce::MemoryBlock png(int w, int h, const std::function<juce::Colour(int, int)>& colourAt)
	{
		juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				image.setPixelAt(x, y, colourAt(x, y));
		juce::MemoryOutputStream out;
		juce::PNGImageFormat().writeImageToStream(image, out);
		return out.getMemoryBlock();
	}

	inline juce::MemoryBlock opaquePng(int w, int h)
	{
		return png(w, h, [](int x, int y) { return juce::Colour(uint8_t(x), uint8_t(y), 0x80); });
	}

	// An SVG with one filled rectangle whose id is `id`.
	inline juce::String svgMark(const juce::String& id, const juce::String& rootAttributes = {})
	{
		return "<svg xmlns=\"http://www.w3.org/2000/svg\"" + (rootAttributes.isEmpty() ? juce::String() : " " + rootAttributes)
			 + "><rect id=\"" + id + "\" x=\"1\" y=\"1\" width=\"4\" height=\"2\" fill=\"#000\"/></svg>";
	}
}
