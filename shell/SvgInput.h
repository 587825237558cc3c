#pragma once
// The one door through which the user's SVG files reach JUCE's XML and SVG
// readers (the artwork finder's check of a base drawing, the panel outlines
// and the place pictures). The bytes come from the user's ROM folder and are
// untrusted, and both readers recurse without bound on some inputs, so the
// text is checked before juce::XmlDocument sees it and the tree is pruned
// before juce::Drawable::createFromSVG sees it:
// - no DTD internal subset and no entity declarations (entity expansion
//   recurses, "a" -> "xy&a;" never ends);
// - at most maxSvgDepth levels of nested elements (the XML reader and the
//   SVG reader both recurse per level);
// - no chain of references (<use> links, clip paths) that leads back to
//   itself or runs deeper than maxSvgReferenceDepth: the SVG reader follows
//   them by recursion and a cycle overflows the stack;
// - <image> elements are removed: the SVG reader would load local files by
//   path and decode data: images of any size.
// Stateless; callable from any thread, used on the message thread.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvik
{
	// A base drawing or place file larger than this is taken as not there.
	constexpr int64_t maxArtworkFileSize = 32 * 1024 * 1024;

	constexpr int maxSvgDepth = 128;
	constexpr int maxSvgReferenceDepth = 16;

	// Whether the element's tag is `name`: the whole tag ignoring case, or
	// exactly `name` after the last ":" of the tag.
	bool hasSvgTag(const juce::XmlElement& element, const char* name);

	// The document element of SVG bytes, or null when the bytes are over the
	// size limit, fail the checks above, are not XML or have no SVG root.
	// <image> elements are already removed from the returned tree.
	std::unique_ptr<juce::XmlElement> parseSvg(const void* data, size_t size);
}
