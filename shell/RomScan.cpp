/*
 * Matches file contents against a list of wanted ROMs, with a Scan object that tracks what is
 * still open. Sizes are compared first, so a file is read and hashed only if it could still fill a
 * gap. scanRoms offers loose files during the walk and sets zips aside for afterwards, while
 * scanRomFile applies the same steps to one file. Both stop once nothing is wanted.
 */
#include "shell/RomScan.h"

#include "shell/FileWalk.h"
#include "shell/Settings.h"
#include "shell/Sha1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace orvik
{
	namespace
	{
		// Reads up to size + 1 bytes from `in` and keeps them only when
		// exactly `size` came: a source that runs short or goes on is refused.
		template <typename ReadFn>
		std::optional<juce::MemoryBlock> readExactly(int64_t size, ReadFn&& read)
		{
			if (size < 0)
				return std::nullopt;
			// The spare byte exposes a source that goes on. For size 100 up to 101 bytes are asked
			// for: 100 followed by an end is accepted, 99 or 101 is refused.
			juce::MemoryBlock bytes(static_cast<size_t>(size) + 1);
			auto* p = static_cast<char*>(bytes.getData());
			int64_t got = 0;
			while (got <= size)
			{
				// Pieces of at most 1 MiB keep the count within the int that the readers take.
				const int64_t chunk = std::min<int64_t>(size + 1 - got, 1 << 20);
				const int64_t n = read(p + got, static_cast<int>(chunk));
				// An end and an error both stop the loop; the count below decides.
				if (n <= 0)
					break;
				got += n;
			}
			if (got != size)
				return std::nullopt;
			bytes.setSize(static_cast<size_t>(size));
			return bytes;
		}

		std::optional<juce::MemoryBlock> readLooseFile(const juce::File& file, int64_t size)
		{
			// Opened without blocking and checked again on the descriptor: the
			// walk saw a regular file, but the name may meanwhile stand for a
			// FIFO.
			const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
				return std::nullopt;
			struct stat info {};
			std::optional<juce::MemoryBlock> bytes;
			if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
				bytes = readExactly(size, [fd](char* into, int count) -> int64_t {
					for (;;)
					{
						const ssize_t n = ::read(fd, into, static_cast<size_t>(count));
						// A signal can interrupt a read before any byte arrives. Without the
						// retry, readExactly would take that for the end of the file.
						if (n < 0 && errno == EINTR)
							continue;
						return n;
					}
				});
			::close(fd);
			return bytes;
		}

		class Scan
		{
		public:
			explicit Scan(const std::vector<RomInfo>& wantedRoms) : roms(wantedRoms), wanted(static_cast<int>(wantedRoms.size())) {}

			// ROMs already found no longer count, so a second copy of one is not read.
			bool wantsSize(int64_t size) const
			{
				for (const auto& rom : roms)
					if (rom.size == size && set.files.count(rom.name) == 0)
						return true;
				return false;
			}

			bool done() const { return wanted == 0; }

			// Hands the bytes to every ROM not yet found that they match.
			void offer(const juce::MemoryBlock& bytes, const juce::String& source)
			{
				juce::String digest;
				// The loop does not stop at a match, because one dump may serve several entries.
				// The digest is computed at most once, and not at all if no entry needs it.
				for (const auto& rom : roms)
				{
					if (rom.size != static_cast<int64_t>(bytes.getSize()) || set.files.count(rom.name) != 0)
						continue;
					// An entry without a digest is matched by size alone. Otherwise the comparison
					// is case-sensitive, so listed digests must be written the way sha1Hex writes
					// them.
					if (rom.sha1.isNotEmpty())
					{
						if (digest.isEmpty())
							digest = sha1Hex(bytes.getData(), bytes.getSize());
						if (digest != rom.sha1)
							continue;
					}
					set.files[rom.name] = bytes;
					set.sources[rom.name] = source;
					--wanted;
				}
			}

			void lookInto(const juce::File& zipFile)
			{
				juce::ZipFile zip(zipFile);
				for (int i = 0; i < zip.getNumEntries() && !done(); ++i)
				{
					const auto* entry = zip.getEntry(i);
					// The declared size only selects candidates; readExactly checks what really
					// comes out.
					if (entry == nullptr || entry->isSymbolicLink || !wantsSize(entry->uncompressedSize))
						continue;
					std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
					if (stream == nullptr)
						continue;
					const auto bytes = readExactly(entry->uncompressedSize, [&](char* into, int count) -> int64_t {
						return stream->read(into, count);
					});
					if (bytes)
						offer(*bytes, zipFile.getFullPathName() + "/" + entry->filename);
				}
			}

			const std::vector<RomInfo>& roms;
			int wanted;
			RomSet set;
		};
	}

	RomSet scanRoms(const juce::File& folder, const std::vector<RomInfo>& roms, std::vector<RomInfo>* missing)
	{
		Scan scan(roms);
		if (!roms.empty() && folder.isDirectory())
		{
			juce::Array<juce::File> zips;
			walkFiles(folder, [&](const juce::File& file, int64_t size) {
				if (scan.wantsSize(size))
				{
					if (const auto bytes = readLooseFile(file, size))
						scan.offer(*bytes, file.getFullPathName());
				}
				else if (file.getFileExtension().equalsIgnoreCase(".zip") && size < maxZipSize)
				{
					// Collected rather than opened, so that a loose copy found later in the walk
					// still comes first.
					zips.add(file);
				}
				return !scan.done();
			});

			for (const auto& zip : zips)
			{
				if (scan.done())
					break;
				scan.lookInto(zip);
			}
		}

		if (missing != nullptr)
			for (const auto& rom : roms)
				if (scan.set.files.count(rom.name) == 0)
					missing->push_back(rom);
		// The set is a member, so a plain return would copy all the ROM bytes.
		return std::move(scan.set);
	}

	RomSet scanRomFile(const juce::File& file, const std::vector<RomInfo>& roms, std::vector<RomInfo>* missing)
	{
		Scan scan(roms);
		struct stat info {};
		// The type is checked before anything is opened, since opening a FIFO as a zip could
		// block.
		if (!roms.empty() && ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode))
		{
			const int64_t size = static_cast<int64_t>(info.st_size);
			if (scan.wantsSize(size))
			{
				if (const auto bytes = readLooseFile(file, size))
					scan.offer(*bytes, file.getFullPathName());
			}
			else if (file.getFileExtension().equalsIgnoreCase(".zip") && size < maxZipSize)
			{
				scan.lookInto(file);
			}
		}
		if (missing != nullptr)
			for (const auto& rom : roms)
				if (scan.set.files.count(rom.name) == 0)
					missing->push_back(rom);
		return std::move(scan.set);
	}

	// Each call walks the folder and reads and hashes the candidates again, then drops the bytes,
	// so it costs as much as a full scan.
	std::vector<RomInfo> missingRoms(const MachineInfo& info)
	{
		std::vector<RomInfo> missing;
		scanRoms(romFolder(info), info.roms, &missing);
		return missing;
	}
}
