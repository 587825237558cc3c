#include "shell/StateReader.h"

#include <cstdint>
#include <limits>

namespace orvik
{
	namespace
	{
		// The value markers of the framework's var stream format.
		enum : uint8_t { markerInt = 1, markerTrue = 2, markerFalse = 3, markerDouble = 4, markerString = 5, markerInt64 = 6, markerArray = 7, markerBinary = 8 };

		class Walker
		{
		public:
			Walker(const void* data, size_t size) : p(static_cast<const uint8_t*>(data)), left(size) {}

			bool tree(int depth)
			{
				if (depth >= maxStateDepth)
					return false;
				size_t typeLength = 0;
				if (!string(typeLength) || typeLength == 0)
					return false;
				size_t properties = 0;
				if (!count(properties))
					return false;
				for (size_t i = 0; i < properties; ++i)
				{
					size_t nameLength = 0;
					// The framework skips the value of an unnamed property's
					// slot without reading it, which puts the rest out of step.
					if (!string(nameLength) || nameLength == 0 || !var(0))
						return false;
				}
				size_t children = 0;
				if (!count(children))
					return false;
				for (size_t i = 0; i < children; ++i)
					if (!tree(depth + 1))
						return false;
				return true;
			}

		private:
			bool take(size_t n)
			{
				if (n > left)
					return false;
				p += n;
				left -= n;
				return true;
			}

			// A zero-terminated text; its length without the zero.
			bool string(size_t& length)
			{
				for (size_t i = 0; i < left; ++i)
					if (p[i] == 0)
					{
						length = i;
						return take(i + 1);
					}
				return false;
			}

			bool compressed(size_t& out)
			{
				if (left == 0)
					return false;
				const uint8_t head = *p;
				take(1);
				if (head & 0x80)
					return false;
				if (head > 4 || head > left)
					return false;
				uint32_t v = 0;
				for (int i = 0; i < head; ++i)
					v |= uint32_t(p[i]) << (8 * i);
				take(head);
				if (v > uint32_t(std::numeric_limits<int32_t>::max()))
					return false;
				out = v;
				return true;
			}

			// A count of things still to come: each takes at least one byte.
			bool count(size_t& out) { return compressed(out) && out <= left; }

			// Arrays count their own nesting, apart from the tree's.
			bool var(int depth)
			{
				size_t length = 0;
				if (!compressed(length) || length > left)
					return false;
				if (length == 0)
					return true;
				const uint8_t marker = *p;
				const size_t payload = length - 1;
				switch (marker)
				{
					case markerInt:    return payload == 4 && take(length);
					case markerInt64:
					case markerDouble: return payload == 8 && take(length);
					case markerTrue:
					case markerFalse:  return payload == 0 && take(length);
					case markerString:
					case markerBinary: return take(length);
					case markerArray:
					{
						if (depth + 1 >= maxStateDepth)
							return false;
						take(1);
						const size_t before = left;
						size_t items = 0;
						if (!count(items))
							return false;
						for (size_t i = 0; i < items; ++i)
							if (!var(depth + 1))
								return false;
						return before - left == payload;
					}
					default:           return take(length);
				}
			}

			const uint8_t* p;
			size_t left;
		};
	}

	bool isReadableValueTree(const void* data, size_t size)
	{
		if (data == nullptr || size == 0)
			return false;
		return Walker(data, size).tree(0);
	}

	juce::ValueTree readValueTree(const void* data, size_t size)
	{
		if (!isReadableValueTree(data, size))
			return {};
		return juce::ValueTree::readFromData(data, size);
	}
}
