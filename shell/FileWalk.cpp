/*
 * Walks a folder tree depth-first and classifies each entry with stat, so a link counts as what it
 * points to. A false from the visitor passes up through each level of recursion and ends the walk.
 */
#include "shell/FileWalk.h"

#include <set>
#include <utility>

#include <sys/stat.h>

namespace orvik
{
	namespace
	{
		using FolderId = std::pair<dev_t, ino_t>;

		class Walk
		{
		public:
			explicit Walk(const std::function<bool(const juce::File&, int64_t)>& visitFile) : visit(visitFile) {}

			// Returns false once the visitor asked to stop.
			bool folder(const juce::File& dir)
			{
				struct stat info {};
				if (::stat(dir.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR(info.st_mode))
					return true;
				// Recorded before the entries are read, so a link back to this folder stops here;
				// true lets the rest of the walk continue.
				if (!seen.insert({ info.st_dev, info.st_ino }).second)
					return true;

				for (const auto& entry : juce::RangedDirectoryIterator(dir, false, "*",
						 juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::noCycles))
				{
					const auto file = entry.getFile();
					struct stat target {};
					// A dangling link or a file that has just vanished is passed over.
					if (::stat(file.getFullPathName().toRawUTF8(), &target) != 0)
						continue;
					if (S_ISDIR(target.st_mode))
					{
						if (!folder(file))
							return false;
					}
					else if (S_ISREG(target.st_mode))
					{
						if (!visit(file, static_cast<int64_t>(target.st_size)))
							return false;
					}
				}
				return true;
			}

		private:
			const std::function<bool(const juce::File&, int64_t)>& visit;
			std::set<FolderId> seen;
		};
	}

	void walkFiles(const juce::File& folder, const std::function<bool(const juce::File& file, int64_t size)>& visit)
	{
		Walk(visit).folder(folder);
	}
}
