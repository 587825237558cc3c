/*
 * Checks serialised value trees byte by byte before JUCE parses them, and works out how much of a
 * host's state is really there. A Walker moves one cursor forward through the data; its parsing
 * methods consume what they accept, and the first violation is passed up through every caller and
 * ends the walk. readValueTree runs that walk first and hands JUCE just the bytes it covered.
 * boundHostStateSize works apart from the walker, on the raw bytes.
 */
#include "shell/StateReader.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <string.h>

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

			// Reads a type name, a property count, name and value pairs, a child count and then
			// the children by recursion. The root is depth 0, so levels 0 to 7 pass.
			bool tree(int depth)
			{
				if (depth >= maxStateDepth)
					return false;
				size_t typeLength = 0;
				if (!string(typeLength) || typeLength == 0 || !item() || !name(typeLength))
					return false;
				size_t properties = 0;
				if (!count(properties) || properties > maxStateProperties)
					return false;
				for (size_t i = 0; i < properties; ++i)
				{
					size_t nameLength = 0;
					// The framework skips the value of an unnamed property's
					// slot without reading it, which puts the rest out of step.
					if (!string(nameLength) || nameLength == 0 || !item() || !name(nameLength) || !var(0))
						return false;
				}
				size_t children = 0;
				if (!count(children) || children > maxStateChildren)
					return false;
				for (size_t i = 0; i < children; ++i)
					if (!tree(depth + 1))
						return false;
				return true;
			}

			size_t remaining() const { return left; }

		private:
			// Runs over the whole walk and is never reset, so many small trees reach the limit
			// just as one large tree does.
			bool item() { return ++items <= maxStateItems; }

			bool name(size_t length)
			{
				nameBytes += length;
				return nameBytes <= maxStateNameBytes;
			}

			bool take(size_t n)
			{
				// Tested before moving, so that left cannot wrap below zero.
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

			// A head byte gives the number of value bytes, which follow lowest first: 02 2C 01
			// reads as 300, and a head of 0 is the value 0. The head's top bit marks a negative
			// number, which is refused.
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
				// A void value has no marker byte.
				if (length == 0)
					return true;
				const uint8_t marker = *p;
				// The length includes the marker, so an int has length 5. All cases but the array
				// take marker and payload together.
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
						size_t entries = 0;
						if (!count(entries))
							return false;
						for (size_t i = 0; i < entries; ++i)
							if (!item() || !var(depth + 1))
								return false;
						// The entries must end exactly where the declared length does, or whatever
						// follows would be read from the wrong place.
						return before - left == payload;
					}
					default:           return take(length);
				}
			}

			const uint8_t* p;
			size_t left;
			size_t items = 0;        // trees, properties and array items so far
			size_t nameBytes = 0;
		};
	}

	size_t readableValueTreeSize(const void* data, size_t size)
	{
		if (data == nullptr || size == 0)
			return 0;
		Walker walker(data, size);
		if (!walker.tree(0))
			return 0;
		// A readable tree takes up at least a few bytes, so 0 is free to mean failure.
		return size - walker.remaining();
	}

	juce::ValueTree readValueTree(const void* data, size_t size)
	{
		const size_t treeSize = readableValueTreeSize(data, size);
		if (treeSize == 0)
			return {};
		return juce::ValueTree::readFromData(data, treeSize);
	}

	size_t boundHostStateSize(const void* data, int sizeInBytes)
	{
		if (data == nullptr || sizeInBytes <= 0)
			return 0;
		static constexpr char identifier[] = "JUCEPrivateData";
		constexpr size_t identifierSize = sizeof(identifier) - 1;
		constexpr size_t lengthSize = sizeof(uint64_t);

		const auto* bytes = static_cast<const unsigned char*>(data);
		const auto size = static_cast<size_t>(sizeInBytes);
		// Starts at 8 so that the length in front of the text lies inside the buffer.
		for (size_t p = lengthSize; p + identifierSize <= size; ++p)
		{
			const void* next = ::memmem(bytes + p, size - p, identifier, identifierSize);
			if (next == nullptr)
				break;
			p = static_cast<size_t>(static_cast<const unsigned char*>(next) - bytes);
			uint64_t privateSize = 0;
			for (size_t i = 0; i < lengthSize; ++i)
				privateSize |= static_cast<uint64_t>(bytes[p - lengthSize + i]) << (8 * i);
			// The wrapper's own arithmetic (unsigned, then cut to int) for a
			// buffer ending right after this text.
			const uint64_t end = p + identifierSize;
			// With end 200 and a length of 0xFFFFFF00 the subtraction wraps and its low 32 bits
			// are 425, so a passed size of 425 shows that the buffer ends at 200.
			const uint64_t passed = end - (privateSize + identifierSize + lengthSize) - lengthSize;
			if (static_cast<int32_t>(static_cast<uint32_t>(passed)) == sizeInBytes)
				return static_cast<size_t>(end);
		}
		return size;
	}
}
