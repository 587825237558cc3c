#pragma once
// Files for the emulator's debug dumps, such as the JIT's P-memory listing
// after a dynamic peripheral access. Dumps go to a private folder of the user,
// never the working directory of the host program, and every dump is a new
// file: an existing file or link of the same name is never opened, replaced or
// followed.
//
// The folder is $XDG_STATE_HOME/pelago-vx/debug, else
// ~/.local/state/pelago-vx/debug. Its last component is created with mode
// 0700 and is used only while it is a real directory (no symbolic link) owned
// by the user that no one else may write to. Dump files are created there
// with O_EXCL and O_NOFOLLOW, mode 0600.
//
// Callers write a dump only when a debug option asks for it; the functions
// keep no state and may run on any thread.

#include <string>

namespace dsp56k
{
	// The dump folder, created when missing; empty when it cannot be made safe.
	std::string debugDumpDirectory();

	// Writes the text into a new file of the dump folder. False when the name is
	// empty or holds a path separator, the folder is unsafe, a file or link of
	// that name exists, or writing fails (a partly written file is removed).
	// On success the full path goes to `path` when one is given.
	bool writeNewDebugFile(const std::string& fileName, const std::string& text, std::string* path = nullptr);
}
