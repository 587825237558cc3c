/*
 * Writes debug text to a new file in a folder that is checked before use. The base path comes from
 * the environment or the password database, missing folders are made, and the result is opened and
 * tested through its descriptor. writeNewDebugFile keeps such a descriptor open and creates the
 * file relative to it, so renaming the folder meanwhile does not redirect the dump.
 */
#include "dsp/core/DebugFiles.h"

#include "dsp/core/Log.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp56k
{
	namespace
	{
		// Relative paths count as unset, since they would depend on the working directory; an
		// empty result means no base was found.
		std::string stateHome()
		{
			if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
				return xdg;
			const char* home = std::getenv("HOME");
			if (!home || home[0] != '/')
			{
				const passwd* pw = getpwuid(getuid());
				home = pw ? pw->pw_dir : nullptr;
			}
			if (!home || home[0] != '/')
				return {};
			return std::string(home) + "/.local/state";
		}

		// mkdir -p: every missing component is made private to the user.
		bool makeDirectories(const std::string& path)
		{
			// Starting at 1 skips the leading slash: "/a/b" makes "/a" at position 2 and "/a/b" at
			// position 4.
			for (size_t pos = 1; pos <= path.size(); ++pos)
			{
				if (pos != path.size() && path[pos] != '/')
					continue;
				const std::string part = path.substr(0, pos);
				// EEXIST also covers a plain file of that name, which openSafeDirectory refuses
				// later.
				if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
					return false;
			}
			return true;
		}

		// An open descriptor of the folder when it is a directory of ours that
		// no one else may write to, else -1.
		int openSafeDirectory(const std::string& path)
		{
			const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (fd < 0)
				return -1;
			struct stat st{};
			// The mask 022 holds the write bits of group and others: mode 0755 passes, 0775 does
			// not.
			if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 022) != 0)
			{
				close(fd);
				return -1;
			}
			return fd;
		}
	}

	std::string debugDumpDirectory()
	{
		const std::string base = stateHome();
		if (base.empty())
			return {};
		const std::string dir = base + "/pelago-vx/debug";
		if (!makeDirectories(dir))
			return {};
		const int fd = openSafeDirectory(dir);
		if (fd < 0)
		{
			LOG("debug dump folder " << dir << " is not a private directory of this user, no dump written");
			return {};
		}
		close(fd);
		return dir;
	}

	bool writeNewDebugFile(const std::string& fileName, const std::string& text, std::string* path)
	{
		if (fileName.empty() || fileName.find('/') != std::string::npos || fileName == "." || fileName == "..")
			return false;

		const std::string dir = debugDumpDirectory();
		if (dir.empty())
			return false;
		const int dirFd = openSafeDirectory(dir);
		if (dirFd < 0)
			return false;

		const int fd = openat(dirFd, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0)
		{
			LOG("cannot create debug dump " << dir << "/" << fileName << ": errno " << errno);
			close(dirFd);
			return false;
		}

		bool ok = true;
		size_t done = 0;
		while (done < text.size())
		{
			const ssize_t n = write(fd, text.data() + done, text.size() - done);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
			{
				ok = false;
				break;
			}
			done += static_cast<size_t>(n);
		}
		// close can report a late write error, so its result decides too whether the dump is kept.
		if (close(fd) != 0)
			ok = false;
		if (!ok)
			unlinkat(dirFd, fileName.c_str(), 0);
		close(dirFd);

		if (ok && path)
			*path = dir + "/" + fileName;
		return ok;
	}
}
