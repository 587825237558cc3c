#include "shell/SvgInput.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvik
{
	namespace
	{
		bool startsWith(const char* text, size_t size, size_t at, const char* prefix, bool ignoreCase = false)
		{
			const size_t n = std::strlen(prefix);
			if (at + n > size)
				return false;
			for (size_t k = 0; k < n; ++k)
			{
				char c = text[at + k];
				if (ignoreCase && c >= 'a' && c <= 'z')
					c = static_cast<char>(c - 'a' + 'A');
				if (c != prefix[k])
					return false;
			}
			return true;
		}

		size_t find(const char* text, size_t size, size_t from, const char* what)
		{
			for (size_t i = from; i < size; ++i)
				if (startsWith(text, size, i, what))
					return i;
			return size;
		}

		// The end of a markup construct starting at `from`: the first '>' not
		// inside quotes. Sets `bracket` when a '[' comes first outside quotes.
		size_t endOfMarkup(const char* text, size_t size, size_t from, bool* bracket = nullptr)
		{
			char quote = 0;
			for (size_t j = from; j < size; ++j)
			{
				const char c = text[j];
				if (quote != 0)
				{
					if (c == quote)
						quote = 0;
				}
				else if (c == '"' || c == '\'')
					quote = c;
				else if (c == '>')
					return j;
				else if (c == '[' && bracket != nullptr)
					*bracket = true;
			}
			return size;
		}

		bool textIsSafe(const char* t, size_t n, size_t maxElements)
		{
			// Elements so far, and the children met so far at each open level:
			// a group lays itself out again over all its children each time
			// one is added, so its work grows with the square of their number.
			size_t elements = 0;
			uint64_t layout = 0;
			std::vector<uint64_t> children(maxSvgDepth + 2, 0);

			for (size_t i = 0; i + 8 <= n; ++i)
				if (t[i] == '<' && startsWith(t, n, i, "<!ENTITY", true))
					return false;

			int depth = 0;
			size_t i = 0;
			while (i < n)
			{
				if (t[i] != '<')
				{
					++i;
					continue;
				}
				if (startsWith(t, n, i, "<!--"))
					i = find(t, n, i + 4, "-->") + 3;
				else if (startsWith(t, n, i, "<![CDATA["))
					i = find(t, n, i + 9, "]]>") + 3;
				else if (startsWith(t, n, i, "<?"))
					i = find(t, n, i + 2, "?>") + 2;
				else if (startsWith(t, n, i, "<!DOCTYPE", true))
				{
					bool subset = false;
					i = endOfMarkup(t, n, i + 9, &subset) + 1;
					if (subset)
						return false;
				}
				else if (startsWith(t, n, i, "<!"))
					return false;     // a declaration outside any DOCTYPE
				else if (startsWith(t, n, i, "</"))
				{
					if (depth > 0)
						children[static_cast<size_t>(depth)] = 0;
					--depth;
					i = endOfMarkup(t, n, i + 2) + 1;
				}
				else
				{
					if (++elements > maxElements)
						return false;
					if (depth >= 0)
					{
						auto& count = children[static_cast<size_t>(depth)];
						layout += 2 * count + 1;
						++count;
						if (layout > maxSvgLayoutWork)
							return false;
					}
					const size_t end = endOfMarkup(t, n, i + 1);
					if (end >= n || t[end - 1] != '/')
						if (++depth > maxSvgDepth)
							return false;
					i = end + 1;
				}
			}
			return true;
		}

		bool isTag(const juce::XmlElement& e, const char* name)
		{
			return hasSvgTag(e, name);
		}

		void removeImages(juce::XmlElement& parent)
		{
			for (auto* child = parent.getFirstChildElement(); child != nullptr;)
			{
				auto* next = child->getNextElement();
				if (!child->isTextElement() && child->getTagName().fromLastOccurrenceOf(":", false, false).equalsIgnoreCase("image"))
					parent.removeChildElement(child, true);
				else
					removeImages(*child);
				child = next;
			}
		}

		// The ids named by url(#...) in a text.
		// Walks the text's bytes: juce::String finds a character index by
		// counting from the start, which over many references is quadratic.
		// The reader takes "url(" in any case.
		void urlRefs(const juce::String& text, std::vector<juce::String>& into)
		{
			const char* t = text.toRawUTF8();
			const size_t n = std::strlen(t);
			for (size_t i = 0; i + 4 <= n; ++i)
			{
				if (!startsWith(t, n, i, "URL(", true))
					continue;
				const size_t from = i + 4;
				const char* close = static_cast<const char*>(std::memchr(t + from, ')', n - from));
				const size_t end = close != nullptr ? static_cast<size_t>(close - t) : n;
				const auto inside = juce::String::fromUTF8(t + from, static_cast<int>(end - from)).trim().unquoted().trim();
				if (inside.startsWithChar('#'))
					if (const auto id = inside.substring(1).trim(); id.isNotEmpty())
						into.push_back(id);
				i = end;
			}
		}

		// Occurrences of "url(" and "href" in any case: each reference is a walk
		// over the whole tree for the reader and an edge for the checks here.
		size_t referencesIn(const char* t, size_t n)
		{
			size_t count = 0;
			for (size_t i = 0; i + 4 <= n; ++i)
			{
				const char c = static_cast<char>(t[i] | 0x20);
				if ((c == 'u' && startsWith(t, n, i, "URL(", true)) || (c == 'h' && startsWith(t, n, i, "HREF", true)))
					++count;
			}
			return count;
		}

		// The references the SVG reader may follow, element by element: where a
		// reference leads, the reader parses the element with that id (and, for a
		// clip path, everything inside it), so the references found inside an
		// element with an id are edges from that id. A cycle, or a chain longer
		// than the limit, makes the reader recurse too deep. The style sheet's
		// references apply to every element with a class: they are one node,
		// the empty id (no element has it), which every such element leads to.
		class References
		{
		public:
			explicit References(const juce::XmlElement& root)
			{
				collectIds(root);
				collectStyleRefs(root);
				std::sort(styleRefs.begin(), styleRefs.end());
				styleRefs.erase(std::unique(styleRefs.begin(), styleRefs.end()), styleRefs.end());
				edges[styleSheet].insert(styleRefs.begin(), styleRefs.end());
				std::vector<const juce::XmlElement*> owners;
				collectEdges(root, owners);
			}

			bool bounded()
			{
				for (const auto& [id, element] : ids)
					if (depthOf(id) > maxSvgReferenceDepth)
						return false;
				return true;
			}

			// The element the reader finds for an id; null when there is none.
			const juce::XmlElement* find(const juce::String& id) const
			{
				const auto at = ids.find(id);
				return at != ids.end() ? at->second : nullptr;
			}

			const std::vector<juce::String>& urlsInStyles() const { return styleRefs; }

		private:
			void collectIds(const juce::XmlElement& e)
			{
				for (auto* child : e.getChildIterator())
				{
					if (child->isTextElement())
						continue;
					const auto id = child->getStringAttribute("id");
					// The reader's search skips a "defs" element that carries the id.
					if (id.isNotEmpty() && !child->hasTagName("defs") && ids.count(id) == 0)
						ids[id] = child;
					collectIds(*child);
				}
			}

			// The text of a style element is all its sub-text: what is inside
			// it is not looked at again.
			void collectStyleRefs(const juce::XmlElement& e)
			{
				for (auto* child : e.getChildIterator())
				{
					if (child->isTextElement())
						continue;
					if (isTag(*child, "style"))
						urlRefs(child->getAllSubText(), styleRefs);
					else
						collectStyleRefs(*child);
				}
			}

			void collectEdges(const juce::XmlElement& e, std::vector<const juce::XmlElement*>& owners)
			{
				for (auto* child : e.getChildIterator())
				{
					if (child->isTextElement())
						continue;
					const auto id = child->getStringAttribute("id");
					const bool owner = id.isNotEmpty() && ids.count(id) != 0 && ids[id] == child;
					if (owner)
						owners.push_back(child);

					std::vector<juce::String> refs;
					for (int k = 0; k < child->getNumAttributes(); ++k)
					{
						const auto value = child->getAttributeValue(k);
						if (child->getAttributeName(k) == "xlink:href" && value.startsWithChar('#') && value.length() > 1)
							refs.push_back(value.substring(1));
						urlRefs(value, refs);
					}
					if (child->hasAttribute("class") && !styleRefs.empty())
						refs.push_back(styleSheet);

					for (const auto& ref : refs)
						for (const auto* o : owners)
							edges[o->getStringAttribute("id")].insert(ref);

					collectEdges(*child, owners);
					if (owner)
						owners.pop_back();
				}
			}

			// How many references the reader follows from the element with this
			// id, at most; a cycle counts as more than the limit.
			int depthOf(const juce::String& id)
			{
				if (const auto known = depth.find(id); known != depth.end())
					return known->second;
				if (!onPath.insert(id).second)
					return maxSvgReferenceDepth + 1;
				int longest = 0;
				if (const auto out = edges.find(id); out != edges.end())
					for (const auto& next : out->second)
					{
						// Through the style sheet is no hop of its own.
						if (next == styleSheet)
							longest = std::max(longest, depthOf(next));
						else if (ids.count(next) != 0)
							longest = std::max(longest, 1 + depthOf(next));
						if (longest > maxSvgReferenceDepth)
							break;
					}
				onPath.erase(id);
				longest = std::min(longest, maxSvgReferenceDepth + 1);
				depth[id] = longest;
				return longest;
			}

			inline static const juce::String styleSheet;
			std::map<juce::String, const juce::XmlElement*> ids;
			std::vector<juce::String> styleRefs;     // sorted, each once
			std::map<juce::String, std::set<juce::String>> edges;
			std::map<juce::String, int> depth;
			std::set<juce::String> onPath;
		};

		// What the SVG reader and the outline collector will do with a tree,
		// counted before they run, for a tree whose references are bounded:
		// - every element and every copy a clip path makes of its content (a
		//   clip path is made anew for each element it applies to, and the
		//   reader looks a clip path up on every ancestor);
		// - style lookups: about twenty per element, each walking the element's
		//   ancestors and reading their attributes and style text, and for each
		//   one with a class, the whole style sheet;
		// - reference lookups: an element with a reference on itself or an
		//   ancestor has its ids looked up by a walk over the whole tree;
		// - path text: an element's path is held by its drawable and copied
		//   into the outline of every named element around it.
		class Cost
		{
		public:
			Cost(const juce::XmlElement& root, References& references) : refs(references)
			{
				styleBytes = styleTextBytes(root);
				styleHasUrl = !refs.urlsInStyles().empty();
				walk(root, {});
			}

			bool bounded() const
			{
				return elements <= maxSvgElements && styleWork <= maxSvgStyleWork
					&& referencing * elements <= maxSvgLookupWork && pathBytes <= maxSvgPathBytes;
			}

		private:
			struct Inherited
			{
				uint64_t styleScan = 0;
				uint64_t clip = 0;
				uint64_t named = 0;
				bool referencing = false;
			};

			static bool hasReference(const juce::XmlElement& e)
			{
				for (int k = 0; k < e.getNumAttributes(); ++k)
					if (e.getAttributeName(k).endsWithIgnoreCase("href") || e.getAttributeValue(k).containsIgnoreCase("url("))
						return true;
				return false;
			}

			static uint64_t styleTextBytes(const juce::XmlElement& e)
			{
				uint64_t bytes = 0;
				for (auto* child : e.getChildIterator())
				{
					if (child->isTextElement())
						continue;
					if (isTag(*child, "style"))
						bytes += static_cast<uint64_t>(child->getAllSubText().getNumBytesAsUTF8());
					else
						bytes += styleTextBytes(*child);
				}
				return bytes;
			}

			// The copies a clip-path value makes: the largest clip path it names.
			uint64_t clipOf(const juce::String& value)
			{
				std::vector<juce::String> ids;
				urlRefs(value, ids);
				uint64_t largest = 0;
				for (const auto& id : ids)
					largest = std::max(largest, clipSize(id));
				return largest;
			}

			uint64_t clipSize(const juce::String& id)
			{
				if (const auto known = clips.find(id); known != clips.end())
					return known->second;
				const auto* target = refs.find(id);
				clips[id] = 0;     // the references are known to be acyclic
				const uint64_t size = target != nullptr && isTag(*target, "clipPath") ? contentSize(*target) : 0;
				clips[id] = size;
				return size;
			}

			uint64_t contentSize(const juce::XmlElement& e)
			{
				uint64_t size = 0;
				for (auto* child : e.getChildIterator())
				{
					if (child->isTextElement())
						continue;
					size = std::min<uint64_t>(size + 1 + clipOf(child->getStringAttribute("clip-path")) + contentSize(*child), maxSvgElements + 1);
				}
				return size;
			}

			// The bytes of path text the element's drawable holds.
			uint64_t pathTextOf(const juce::XmlElement& e, int hops = 0)
			{
				if (isTag(e, "use"))
				{
					const auto link = e.getStringAttribute("xlink:href");
					const auto* target = link.startsWithChar('#') ? refs.find(link.substring(1)) : nullptr;
					return target != nullptr && hops <= maxSvgReferenceDepth ? pathTextOf(*target, hops + 1) : 0;
				}
				return static_cast<uint64_t>(e.getStringAttribute("d").getNumBytesAsUTF8() + e.getStringAttribute("points").getNumBytesAsUTF8());
			}

			void walk(const juce::XmlElement& e, Inherited from)
			{
				from.styleScan += 16 * static_cast<uint64_t>(e.getNumAttributes())
								+ static_cast<uint64_t>(e.getStringAttribute("style").getNumBytesAsUTF8())
								+ (e.hasAttribute("class") ? styleBytes : 0);
				from.referencing = from.referencing || hasReference(e) || (styleHasUrl && e.hasAttribute("class"));
				if (e.getStringAttribute("id").isNotEmpty())
					++from.named;
				const auto clipValue = e.getStringAttribute("clip-path") + " " + e.getStringAttribute("style");
				if (clipValue.containsIgnoreCase("url("))
					from.clip = clipOf(clipValue);
				else if (styleHasUrl && e.hasAttribute("class"))
					from.clip = std::max(from.clip, styleClip());

				elements += 1 + from.clip;
				styleWork += from.styleScan;
				if (from.referencing)
					++referencing;
				pathBytes += pathTextOf(e) * (1 + from.named);
				if (elements > maxSvgElements || styleWork > maxSvgStyleWork || pathBytes > maxSvgPathBytes)
					return;     // already refused; no need to count on

				for (auto* child : e.getChildIterator())
					if (!child->isTextElement())
						walk(*child, from);
			}

			// The largest clip path the style sheet names.
			uint64_t styleClip()
			{
				if (!styleClipSize)
				{
					styleClipSize = 0;
					for (const auto& id : refs.urlsInStyles())
						styleClipSize = std::max(*styleClipSize, clipSize(id));
				}
				return *styleClipSize;
			}

			References& refs;
			std::optional<uint64_t> styleClipSize;
			uint64_t styleBytes = 0;
			bool styleHasUrl = false;
			std::map<juce::String, uint64_t> clips;
			uint64_t elements = 0, styleWork = 0, referencing = 0, pathBytes = 0;
		};
	}

	bool hasSvgTag(const juce::XmlElement& element, const char* name)
	{
		const auto tag = element.getTagName();
		return tag.equalsIgnoreCase(name) || tag.fromLastOccurrenceOf(":", false, false) == name;
	}

	std::unique_ptr<juce::XmlElement> parseSvg(const void* data, size_t size, size_t maxElements)
	{
		if (data == nullptr || size == 0 || size > static_cast<size_t>(maxArtworkFileSize))
			return nullptr;
		const auto* bytes = static_cast<const char*>(data);
		if (!textIsSafe(bytes, size, std::min(maxElements, maxSvgElements)) || referencesIn(bytes, size) > maxSvgReferences)
			return nullptr;

		const auto text = juce::String::fromUTF8(bytes, static_cast<int>(size));
		juce::XmlDocument document(text);
		auto root = document.getDocumentElement();
		if (root == nullptr || !hasSvgTag(*root, "svg"))
			return nullptr;
		removeImages(*root);
		References references(*root);
		if (!references.bounded() || !Cost(*root, references).bounded())
			return nullptr;
		return root;
	}
}
