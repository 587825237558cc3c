#pragma once
// Writes small zip files for the tests byte by byte, so that a test can make
// exactly the zip it needs, including ones no zip tool would write: an entry
// whose declared size is not what its data inflates to, a zip of an exact
// total size, or a sparse gap before the central directory.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orvik::test
{
	struct ZipEntrySpec
	{
		std::string name;
		std::vector<uint8_t> data;     // what the entry inflates to
		bool deflate = true;
		int64_t declaredSize = -1;     // the uncompressed size in the headers; -1: data's size
	};

	inline uint32_t crc32(const std::vector<uint8_t>& bytes)
	{
		uint32_t crc = 0xffffffffu;
		for (const uint8_t b : bytes)
		{
			crc ^= b;
			for (int k = 0; k < 8; ++k)
				crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
		}
		return ~crc;
	}

	inline std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& data)
	{
		juce::MemoryOutputStream out;
		{
			juce::GZIPCompressorOutputStream z(out, 9, juce::GZIPCompressorOutputStream::windowBitsRaw);
			z.write(data.data(), data.size());
			z.flush();
		}
		const auto* p = static_cast<const uint8_t*>(out.getData());
		return { p, p + out.getDataSize() };
	}

	class ZipImage
	{
	public:
		explicit ZipImage(const std::vector<ZipEntrySpec>& entries)
		{
			for (const auto& e : entries)
				add(e);
		}

		// Adds an entry with data already compressed the way the headers say.
		void addRaw(const std::string& name, const std::vector<uint8_t>& stored, uint16_t method, uint32_t crc, uint32_t declaredSize)
		{
			Central c{ name, method, crc, static_cast<uint32_t>(stored.size()), declaredSize, static_cast<uint32_t>(local.size()) };
			put32(local, 0x04034b50);
			put16(local, 20); put16(local, 0); put16(local, method);
			put16(local, 0); put16(local, 0x21);                   // time, date
			put32(local, crc); put32(local, c.compressed); put32(local, declaredSize);
			put16(local, static_cast<uint16_t>(name.size())); put16(local, 0);
			local.insert(local.end(), name.begin(), name.end());
			local.insert(local.end(), stored.begin(), stored.end());
			central.push_back(c);
		}

		void add(const ZipEntrySpec& e)
		{
			const auto stored = e.deflate ? rawDeflate(e.data) : e.data;
			const auto declared = e.declaredSize >= 0 ? e.declaredSize : static_cast<int64_t>(e.data.size());
			addRaw(e.name, stored, e.deflate ? 8 : 0, crc32(e.data), static_cast<uint32_t>(declared));
		}

		// The size of the whole file with no gap.
		size_t size() const { return local.size() + directory(0).size(); }

		// Writes the file; `gap` zero bytes (a sparse hole) lie between the
		// entries and the central directory.
		bool write(const juce::File& file, uint64_t gap = 0) const
		{
			const auto dir = directory(static_cast<uint32_t>(local.size() + gap));
			const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if (fd < 0)
				return false;
			bool ok = ::write(fd, local.data(), local.size()) == static_cast<ssize_t>(local.size());
			ok = ok && ::lseek(fd, static_cast<off_t>(local.size() + gap), SEEK_SET) >= 0;
			ok = ok && ::write(fd, dir.data(), dir.size()) == static_cast<ssize_t>(dir.size());
			::close(fd);
			return ok;
		}

	private:
		struct Central
		{
			std::string name;
			uint16_t method;
			uint32_t crc, compressed, declared, offset;
		};

		static void put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
		static void put32(std::vector<uint8_t>& v, uint32_t x) { put16(v, x & 0xffff); put16(v, x >> 16); }

		std::vector<uint8_t> directory(uint32_t at) const
		{
			std::vector<uint8_t> d;
			for (const auto& c : central)
			{
				put32(d, 0x02014b50);
				put16(d, 20); put16(d, 20); put16(d, 0); put16(d, c.method);
				put16(d, 0); put16(d, 0x21);
				put32(d, c.crc); put32(d, c.compressed); put32(d, c.declared);
				put16(d, static_cast<uint16_t>(c.name.size())); put16(d, 0); put16(d, 0);
				put16(d, 0); put16(d, 0); put32(d, 0);
				put32(d, c.offset);
				d.insert(d.end(), c.name.begin(), c.name.end());
			}
			const auto dirSize = static_cast<uint32_t>(d.size());
			put32(d, 0x06054b50);
			put16(d, 0); put16(d, 0);
			put16(d, static_cast<uint32_t>(central.size())); put16(d, static_cast<uint32_t>(central.size()));
			put32(d, dirSize); put32(d, at);
			put16(d, 0);
			return d;
		}

		std::vector<uint8_t> local;
		std::vector<Central> central;
	};
}
