/*
 * Finds the base drawing by gathering usable candidates from the whole tree and taking the first
 * by path, and finds each place's picture by trying the sources in turn until one yields bytes.
 * Reads of loose files and zip entries alike end in readCapped, so one size limit governs both.
 * findArtwork returns a plain ArtworkFiles, and addArtwork, artworkStatus and artworkFingerprint
 * work from that result without going back to the disk. A file that cannot be read counts as
 * absent, so a failure shows up as missing artwork and not as an error.
 */
#include "shell/ArtworkFiles.h"

#include "shell/FileWalk.h"
#include "shell/RomScan.h"
#include "shell/Sha1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace orvik
{
	namespace
	{
		// A read-only stream over a descriptor that was opened without blocking
		// and checked to be a regular file, so that a FIFO put in place of a
		// file is never waited on. Reads with pread: the zip reader seeks freely.
		class RegularFileStream : public juce::InputStream
		{
		public:
			static std::unique_ptr<RegularFileStream> open(const juce::File& file)
			{
				// O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer.
				// The type is then checked on the open descriptor, so a path swapped after the
				// directory walk is judged by what was really opened.
				const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
				if (fd < 0)
					return nullptr;
				struct stat info {};
				if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
				{
					::close(fd);
					return nullptr;
				}
				// The stream owns the descriptor from here and closes it in its destructor. The
				// private constructor keeps open() the only way in, and std::make_unique could not
				// call it.
				return std::unique_ptr<RegularFileStream>(new RegularFileStream(fd, static_cast<int64_t>(info.st_size)));
			}

			~RegularFileStream() override { ::close(fd); }

			// The length is the size at opening. read() does not consult it, so a file that grows
			// afterwards can deliver more bytes than this.
			juce::int64 getTotalLength() override { return length; }
			bool isExhausted() override { return position >= length; }
			juce::int64 getPosition() override { return position; }

			bool setPosition(juce::int64 newPosition) override
			{
				// Out-of-range seeks are clamped and still reported as successful: in a 100-byte
				// file, 250 lands on 100 and -5 on 0.
				position = juce::jlimit<juce::int64>(0, length, newPosition);
				return true;
			}

			int read(void* into, int count) override
			{
				if (count <= 0)
					return 0;
				for (;;)
				{
					// A signal that interrupts the read only causes another try. End of file and a
					// real error both come back as 0, so callers see either one as the end of the
					// data. The position moves by the bytes delivered, which may be fewer than
					// asked for.
					const ssize_t n = ::pread(fd, into, static_cast<size_t>(count), static_cast<off_t>(position));
					if (n < 0 && errno == EINTR)
						continue;
					if (n <= 0)
						return 0;
					position += n;
					return static_cast<int>(n);
				}
			}

		private:
			RegularFileStream(int descriptor, int64_t size) : fd(descriptor), length(size) {}

			int fd;
			int64_t length;
			int64_t position = 0;
		};

		// Reads a stream to its end, but never more than one byte past the
		// artwork limit; a source that goes past the limit is not there.
		std::optional<juce::MemoryBlock> readCapped(juce::InputStream& in, int64_t expected)
		{
			// The expected size comes from fstat or the zip directory and serves as a first guess
			// only; the loop below counts what really arrives.
			if (expected < 0 || expected > maxArtworkFileSize)
				return std::nullopt;
			// The spare byte lets a source of the expected size finish without growing the buffer:
			// for 100 bytes the buffer is 101, and the last read asks for 1 byte and gets 0.
			juce::MemoryBlock bytes(static_cast<size_t>(expected) + 1);
			size_t got = 0;
			for (;;)
			{
				if (got == bytes.getSize())
				{
					if (got > static_cast<size_t>(maxArtworkFileSize))
						return std::nullopt;
					// Doubling stops at one byte past the limit, so a buffer filled to that size
					// proves the source too large, and the test above ends the loop.
					bytes.setSize(std::min<size_t>(got * 2, static_cast<size_t>(maxArtworkFileSize) + 1));
				}
				// Chunks of at most 1 MiB keep the count within the int that read() takes.
				const int chunk = static_cast<int>(std::min<size_t>(bytes.getSize() - got, 1 << 20));
				const int n = in.read(static_cast<char*>(bytes.getData()) + got, chunk);
				if (n <= 0)
					break;
				got += static_cast<size_t>(n);
			}
			if (got > static_cast<size_t>(maxArtworkFileSize))
				return std::nullopt;
			// Drops the spare byte and any growth, so the block's size is the number of bytes
			// read, even when the source was shorter than expected.
			bytes.setSize(got);
			return bytes;
		}

		std::optional<juce::MemoryBlock> readFile(const juce::File& file)
		{
			const auto in = RegularFileStream::open(file);
			if (in == nullptr)
				return std::nullopt;
			return readCapped(*in, in->getTotalLength());
		}

		std::optional<juce::MemoryBlock> readEntry(juce::ZipFile& zip, int index)
		{
			const auto* entry = zip.getEntry(index);
			// The declared size is tested before a stream is made, so an entry that admits to
			// being too large is never inflated.
			if (entry == nullptr || entry->uncompressedSize > maxArtworkFileSize)
				return std::nullopt;
			std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(index));
			if (in == nullptr)
				return std::nullopt;
			return readCapped(*in, entry->uncompressedSize);
		}

		// A zip opened over a checked regular file; null when it is not one, or
		// when it is as large as the ROM scan's limit: the zip reader looks for
		// its directory at the end and, finding none, reads the whole file.
		std::unique_ptr<juce::ZipFile> openZip(const juce::File& file)
		{
			auto in = RegularFileStream::open(file);
			if (in == nullptr || in->getTotalLength() >= maxZipSize)
				return nullptr;
			// Passing true gives the ZipFile ownership of the stream, so the descriptor stays open
			// as long as the zip does.
			return std::make_unique<juce::ZipFile>(in.release(), true);
		}

		juce::String entryName(const juce::ZipFile::ZipEntry& entry)
		{
			// Only the last path part counts, so "pack/maker.svg" and "maker.svg" both give
			// "maker.svg"; a name without a slash comes back whole.
			return entry.filename.fromLastOccurrenceOf("/", false, false);
		}

		juce::String stemOf(const ArtworkInfo& info)
		{
			// Only the last extension goes: "panel.front.svg" gives "panel.front".
			return info.file.upToLastOccurrenceOf(".", false, false);
		}

		bool sameOrInside(const juce::String& path, const juce::String& folder)
		{
			// The separator keeps a sibling out: "artwork/panel2" starts with "artwork/panel" but
			// is not inside it.
			return path.equalsIgnoreCase(folder) || path.startsWithIgnoreCase(folder + juce::File::getSeparatorString());
		}

		// The walk over an element tree for isUsableSvg: the first named element
		// that is not an empty group.
		bool hasNamedElement(const juce::XmlElement& parent)
		{
			for (auto* child : parent.getChildIterator())
			{
				if (child->isTextElement())
					continue;
				if (child->getStringAttribute("id").isNotEmpty())
				{
					// A named element other than a group settles the matter at once; a named group
					// needs at least one child element, since text alone draws nothing under that
					// name.
					if (!hasSvgTag(*child, "g"))
						return true;
					for (auto* inner : child->getChildIterator())
						if (!inner->isTextElement())
							return true;
				}
				// Unnamed elements are searched as well, so a named path inside an unnamed group
				// is enough. The root's own id is never looked at.
				if (hasNamedElement(*child))
					return true;
			}
			return false;
		}

		// A list source (the artwork folder, the loose files): the first file of
		// the name that can be read; a zero-byte one ends the source with nothing.
		enum class Outcome { none, ended, found };

		// The extension is the outer loop, so an SVG anywhere in the list beats a PNG, and list
		// order decides only between files of the same name. A zero-byte "maker.svg" therefore
		// hides "maker.png" in the same list, but findPlaces tests for found alone and still goes
		// on to the next source.
		Outcome pickFromList(const juce::Array<juce::File>& list, const juce::String& stem, const juce::File& romFolder, ArtworkFile& record)
		{
			for (const char* extension : { ".svg", ".png" })
			{
				const auto name = stem + extension;
				for (const auto& file : list)
				{
					if (!file.getFileName().equalsIgnoreCase(name))
						continue;
					auto data = readFile(file);
					if (!data)
						continue;
					if (data->isEmpty())
						return Outcome::ended;
					record.data = std::move(*data);
					record.where = file.getRelativePathFrom(romFolder);
					record.file = file;
					return Outcome::found;
				}
			}
			return Outcome::none;
		}

		// Prefers SVG as pickFromList does, but an empty entry is skipped here and does not end
		// the source. Among entries with the same name, the zip's own order decides.
		bool pickFromZip(juce::ZipFile& zip, const juce::String& zipWhere, const juce::String& stem, ArtworkFile& record)
		{
			for (const char* extension : { ".svg", ".png" })
			{
				const auto name = stem + extension;
				for (int i = 0; i < zip.getNumEntries(); ++i)
				{
					const auto* entry = zip.getEntry(i);
					if (entry == nullptr || !entryName(*entry).equalsIgnoreCase(name))
						continue;
					auto data = readEntry(zip, i);
					if (!data || data->isEmpty())
						continue;
					record.data = std::move(*data);
					record.where = zipWhere + "/" + entry->filename;
					// An empty File marks the bytes as coming from a zip; artworkStatus relies on
					// this to word the source.
					record.file = juce::File();
					return true;
				}
			}
			return false;
		}

		void findBase(const juce::File& romFolder, const ArtworkInfo& info, ArtworkFiles& found)
		{
			const auto stem = stemOf(info);
			const auto artFolder = artworkFolder(romFolder, info).getFullPathName();
			const auto artZip = artworkFolder(romFolder, info).withFileExtension("zip").getFullPathName();
			// When the machine has places, its artwork folder and zip hold place pictures, which
			// must not be taken for the base drawing. Without places they are searched like any
			// other location.
			const bool skipArtwork = !info.places.empty();

			struct Candidate
			{
				juce::String where;
				juce::MemoryBlock data;
			};
			std::vector<Candidate> candidates;

			walkFiles(romFolder, [&](const juce::File& file, int64_t) {
				const auto path = file.getFullPathName();
				// Returning true here passes over this one file and lets the walk go on; false
				// would end the whole walk.
				if (skipArtwork && (sameOrInside(path, artFolder) || path.equalsIgnoreCase(artZip)))
					return true;

				const auto name = file.getFileName();
				if (name.equalsIgnoreCase(info.file))
				{
					// Testing usability before adding a candidate keeps a broken copy from winning
					// over a good one further down the tree.
					if (auto data = readFile(file); data && isUsableSvg(data->getData(), data->getSize()))
						candidates.push_back({ file.getRelativePathFrom(romFolder), std::move(*data) });
				}
				else if (file.getFileExtension().equalsIgnoreCase(".zip") && file.getFileNameWithoutExtension().equalsIgnoreCase(stem))
				{
					const auto zip = openZip(file);
					if (zip == nullptr)
						return true;
					// An entry with the drawing's exact name wins wherever it lies in the zip.
					// Failing that, a single SVG under another name is accepted; with two or more
					// the choice would be a guess, so the zip offers nothing.
					int chosen = -1, svgEntry = -1, svgCount = 0;
					for (int i = 0; i < zip->getNumEntries() && chosen < 0; ++i)
					{
						const auto* entry = zip->getEntry(i);
						if (entry == nullptr)
							continue;
						if (entryName(*entry).equalsIgnoreCase(info.file))
							chosen = i;
						else if (entry->filename.endsWithIgnoreCase(".svg"))
						{
							svgEntry = i;
							++svgCount;
						}
					}
					if (chosen < 0 && svgCount == 1)
						chosen = svgEntry;
					if (chosen >= 0)
						if (auto data = readEntry(*zip, chosen); data && isUsableSvg(data->getData(), data->getSize()))
							candidates.push_back({ file.getRelativePathFrom(romFolder) + "/" + zip->getEntry(chosen)->filename, std::move(*data) });
				}
				return true;
			});

			if (candidates.empty())
				return;
			// The smallest relative path wins, so "a/panel.svg" is taken before "b/panel.svg"
			// whichever the walk met first.
			std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.where.compare(b.where) < 0; });
			found.baseData = std::move(candidates.front().data);
			found.baseWhere = candidates.front().where;
		}

		void findPlaces(const juce::File& romFolder, const ArtworkInfo& info, ArtworkFiles& found)
		{
			const auto artFolder = artworkFolder(romFolder, info);
			const auto artZip = artFolder.withFileExtension("zip");

			// Sorted by name: "maker.svg" and "MAKER.SVG" can both be here, and the
			// pick must not follow the directory's order.
			juce::Array<juce::File> folderList;
			if (artFolder.isDirectory())
			{
				for (const auto& entry : juce::RangedDirectoryIterator(artFolder, false, "*", juce::File::findFiles))
					folderList.add(entry.getFile());
				std::sort(folderList.begin(), folderList.end(), [](const juce::File& a, const juce::File& b) {
					return a.getFileName().compare(b.getFileName()) < 0;
				});
			}

			std::unique_ptr<juce::ZipFile> zip;
			if (artZip.exists() && !artZip.isDirectory())
				zip = openZip(artZip);
			const auto zipWhere = artZip.getRelativePathFrom(romFolder);

			// Filled at the first place that neither the folder nor the zip supplies, because it
			// costs a walk of the whole ROM folder; later places reuse it.
			std::optional<juce::Array<juce::File>> looseList;
			const auto loosePrefix = info.prefix + "-";

			for (const auto& place : info.places)
			{
				ArtworkFile record;
				record.id = place.id;

				bool have = pickFromList(folderList, place.id, romFolder, record) == Outcome::found;
				if (!have && zip != nullptr)
					have = pickFromZip(*zip, zipWhere, place.id, record);
				if (!have && info.prefix.isNotEmpty())
				{
					if (!looseList)
					{
						looseList.emplace();
						walkFiles(romFolder, [&](const juce::File& file, int64_t) {
							if (file.getFileName().startsWithIgnoreCase(loosePrefix))
								looseList->add(file);
							return true;
						});
						// Case is ignored in the comparison, and the stable sort leaves paths that
						// differ only in case in walk order.
						std::stable_sort(looseList->begin(), looseList->end(), [](const juce::File& a, const juce::File& b) {
							return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
						});
					}
					have = pickFromList(*looseList, loosePrefix + place.id, romFolder, record) == Outcome::found;
				}
				// A place without a picture leaves no record, so positions here need not match
				// info.places; the id ties a record to its place.
				if (have)
					found.places.push_back(std::move(record));
			}
		}

		juce::String digestLine(const juce::String& where, const juce::MemoryBlock& data)
		{
			return where + " " + sha1Hex(data.getData(), data.getSize());
		}
	}

	juce::File artworkFolder(const juce::File& romFolder, const ArtworkInfo& info)
	{
		return romFolder.getChildFile("artwork").getChildFile(stemOf(info));
	}

	bool isUsableSvg(const void* data, size_t size)
	{
		const auto root = parseSvg(data, size);
		return root != nullptr && hasNamedElement(*root);
	}

	// The two searches are independent: places are looked for even when no base drawing is found.
	// A ROM folder that is missing or not a directory gives an empty result.
	ArtworkFiles findArtwork(const juce::File& romFolder, const ArtworkInfo& info)
	{
		ArtworkFiles found;
		if (!romFolder.isDirectory())
			return found;
		if (info.file.isNotEmpty())
			findBase(romFolder, info, found);
		if (!info.places.empty())
			findPlaces(romFolder, info, found);
		return found;
	}

	// Keys for which nothing was found are left alone, so an entry already in the set under such a
	// key stays there.
	void addArtwork(RomSet& set, const ArtworkInfo& info, const ArtworkFiles& found)
	{
		if (!found.baseData.isEmpty())
		{
			set.files[info.file] = found.baseData;
			set.sources[info.file] = {};
		}
		for (const auto& record : found.places)
		{
			const auto key = "artwork/" + record.id;
			set.files[key] = record.data;
			set.sources[key] = {};
		}
	}

	juce::String artworkTemplate(const ArtworkInfo& info)
	{
		if (info.templateText == nullptr)
			return {};
		juce::String text;
		// Reading through unsigned char keeps bytes above 127 positive: 0xE9 becomes character
		// 233, not a negative value.
		for (const auto* p = reinterpret_cast<const unsigned char*>(info.templateText); *p != 0; ++p)
			text += static_cast<juce::juce_wchar>(*p);
		return text.replace("\r\n", "\n");
	}

	void removeArtworkTemplate(const juce::File& romFolder, const ArtworkInfo& info)
	{
		if (info.file.isEmpty() || info.templateText == nullptr)
			return;
		// The note sits under the same name as the base drawing, so the user's real drawing may be
		// here; only an exact text match allows deletion.
		const auto note = romFolder.getChildFile(info.file);
		if (!note.exists() || note.isDirectory())
			return;
		// Read like loadFileAsString, but only a regular file and never past the limit.
		const auto bytes = readFile(note);
		if (!bytes)
			return;
		const auto actual = juce::String::createStringFromData(bytes->getData(), static_cast<int>(bytes->getSize()));
		// Only the template side has its line endings normalised, so a copy saved with "\r\n"
		// counts as changed and is kept.
		if (actual == artworkTemplate(info))
			note.deleteFile();
	}

	juce::String artworkStatus(const ArtworkInfo& info, const ArtworkFiles& found)
	{
		if (info.file.isEmpty())
			return {};
		const bool base = !found.baseData.isEmpty();
		const auto foundCount = found.places.size();
		const auto placeCount = info.places.size();

		if (placeCount == 0)
			return base ? "Artwork: " + found.baseWhere + "."
						: "No artwork pack: the panel's brand marks come from " + info.file + " in your ROM folder.";
		if (foundCount == 0)
		{
			if (base)
				return "Artwork: " + found.baseWhere + ".";
			if (info.prefix.isNotEmpty())
				return "No artwork: the panel's brand marks come from your own files, named like " + info.prefix + "-"
					 + info.places.front().id + ".svg, in your ROM folder (ROMs on the bar lists them).";
			return "No artwork: the panel's brand marks come from your own files, in artwork/" + stemOf(info)
				 + "/ in your ROM folder (ROMs on the bar lists them).";
		}

		juce::StringArray sources;
		for (const auto& record : found.places)
		{
			juce::String source;
			if (record.file != juce::File())
			{
				// A loose file is credited to its folder: "artwork/panel/maker.svg" gives
				// "artwork/panel/". Without a separator the file lies directly in the ROM folder.
				const int slash = std::max(record.where.lastIndexOfChar('/'), record.where.lastIndexOfChar('\\'));
				source = slash >= 0 ? record.where.substring(0, slash + 1) : juce::String("your ROM folder");
			}
			else
			{
				// Cuts just after ".zip", so "artwork/panel.zip/maker.svg" is credited to
				// "artwork/panel.zip".
				const int zip = record.where.indexOfIgnoreCase(".zip");
				source = zip >= 0 ? record.where.substring(0, zip + 4) : record.where;
			}
			if (!sources.contains(source))
				sources.add(source);
		}
		// The base drawing is mentioned only when it still has places to fill: 3 of 5 adds the
		// clause, 5 of 5 ends with a full stop.
		const auto end = base && foundCount < placeCount ? ", the others from " + found.baseWhere + "." : juce::String(".");
		return "Artwork: " + juce::String(static_cast<int>(foundCount)) + " of " + juce::String(static_cast<int>(placeCount))
			 + " places from " + sources.joinIntoString(" and ") + end;
	}

	juce::String artworkFingerprint(const ArtworkFiles& found)
	{
		juce::StringArray lines;
		// Added even without a base drawing, as a space and the digest of zero bytes, so gaining
		// or losing the drawing changes the fingerprint.
		lines.add(digestLine(found.baseWhere, found.baseData));
		for (const auto& record : found.places)
			lines.add(digestLine(record.where, record.data));
		return lines.joinIntoString("\n");
	}
}
