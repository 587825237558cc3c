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
//   path and decode data: images of any size;
// - the work the SVG reader and the outline collector will do is bounded
//   before they start: the number of elements, counting the copies clip
//   paths make; the number of references, which also bounds these checks'
//   own work; a group's layout, which goes over all its children again for
//   each child added; style lookups, which walk an element's ancestors and
//   search the whole style sheet for each class on the way; reference
//   lookups, each a walk over the whole tree; and the path text held by the
//   drawables and copied into the outlines of the named elements around
//   them. The limits keep any accepted drawing's load to a small fraction
//   of a second and its memory to a few times its size.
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
	constexpr size_t maxSvgElements = 16384;
	// Occurrences of "url(" and "href" in the text, in any case.
	constexpr size_t maxSvgReferences = 16384;
	// Sum over the elements of the squares of their numbers of children.
	constexpr uint64_t maxSvgLayoutWork = uint64_t(1) << 25;
	// Bytes of attributes (16 each), style attributes and, per class, style
	// sheet, summed over each element's ancestors and itself.
	constexpr uint64_t maxSvgStyleWork = uint64_t(1) << 23;
	// Elements with a reference on themselves or an ancestor, times elements.
	constexpr uint64_t maxSvgLookupWork = uint64_t(1) << 22;
	// Path text bytes, once per drawable and once per named element around it.
	constexpr uint64_t maxSvgPathBytes = uint64_t(1) << 26;

	// Whether the element's tag is `name`: the whole tag ignoring case, or
	// exactly `name` after the last ":" of the tag.
	bool hasSvgTag(const juce::XmlElement& element, const char* name);

	// The document element of SVG bytes, or null when the bytes are over the
	// size limit, fail the checks above, are not XML or have no SVG root.
	// <image> elements are already removed from the returned tree. A smaller
	// element limit can be given (the limits above hold in any case).
	std::unique_ptr<juce::XmlElement> parseSvg(const void* data, size_t size, size_t maxElements = maxSvgElements);
}
