#include "shell/SvgInput.h"

#include <cstring>
#include <map>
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

		bool textIsSafe(const char* t, size_t n)
		{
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
					--depth;
					i = endOfMarkup(t, n, i + 2) + 1;
				}
				else
				{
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
		void urlRefs(const juce::String& text, std::vector<juce::String>& into)
		{
			int at = 0;
			while ((at = text.indexOf(at, "url(")) >= 0)
			{
				at += 4;
				const auto rest = text.substring(at);
				const auto inside = rest.upToFirstOccurrenceOf(")", false, false).trim().unquoted().trim();
				if (inside.startsWithChar('#'))
					into.push_back(inside.substring(1).trim());
			}
		}

		// The references the SVG reader may follow, element by element: where a
		// reference leads, the reader parses the element with that id (and, for a
		// clip path, everything inside it), so the references found inside an
		// element with an id are edges from that id. A cycle, or a chain longer
		// than the limit, makes the reader recurse too deep.
		class References
		{
		public:
			explicit References(const juce::XmlElement& root)
			{
				collectIds(root);
				collectStyleRefs(root);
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

			void collectStyleRefs(const juce::XmlElement& e)
			{
				for (auto* child : e.getChildIterator())
				{
					if (child->isTextElement())
						continue;
					if (isTag(*child, "style"))
						urlRefs(child->getAllSubText(), styleRefs);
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
						if (child->getAttributeName(k) == "xlink:href" && value.startsWithChar('#'))
							refs.push_back(value.substring(1));
						urlRefs(value, refs);
					}
					if (child->hasAttribute("class"))
						refs.insert(refs.end(), styleRefs.begin(), styleRefs.end());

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
						if (ids.count(next) != 0)
							longest = std::max(longest, 1 + depthOf(next));
						if (longest > maxSvgReferenceDepth)
							break;
					}
				onPath.erase(id);
				longest = std::min(longest, maxSvgReferenceDepth + 1);
				depth[id] = longest;
				return longest;
			}

			std::map<juce::String, const juce::XmlElement*> ids;
			std::vector<juce::String> styleRefs;
			std::map<juce::String, std::set<juce::String>> edges;
			std::map<juce::String, int> depth;
			std::set<juce::String> onPath;
		};
	}

	bool hasSvgTag(const juce::XmlElement& element, const char* name)
	{
		const auto tag = element.getTagName();
		return tag.equalsIgnoreCase(name) || tag.fromLastOccurrenceOf(":", false, false) == name;
	}

	std::unique_ptr<juce::XmlElement> parseSvg(const void* data, size_t size)
	{
		if (data == nullptr || size == 0 || size > static_cast<size_t>(maxArtworkFileSize))
			return nullptr;
		const auto* bytes = static_cast<const char*>(data);
		if (!textIsSafe(bytes, size))
			return nullptr;

		const auto text = juce::String::fromUTF8(bytes, static_cast<int>(size));
		juce::XmlDocument document(text);
		auto root = document.getDocumentElement();
		if (root == nullptr || !hasSvgTag(*root, "svg"))
			return nullptr;
		removeImages(*root);
		if (!References(*root).bounded())
			return nullptr;
		return root;
	}
}
