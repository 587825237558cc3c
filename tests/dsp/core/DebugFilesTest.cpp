// Debug dump files: a private per-user folder, new files only, no link
// followed, nothing in the working directory.

#include "dsp/core/DebugFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
	std::string readFile(const fs::path& p)
	{
		std::ifstream f(p);
		std::stringstream s;
		s << f.rdbuf();
		return s.str();
	}

	// A fresh state folder for the dumps, removed afterwards.
	class DebugFiles : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// mkdtemp replaces the six X in place, so t must be a writable string and holds the
			// real folder name only after the call.
			std::string t = (fs::temp_directory_path() / "pelago-debugfiles-XXXXXX").string();
			ASSERT_NE(mkdtemp(t.data()), nullptr);
			m_root = t;
			// The old value is copied into m_old before setenv runs, because setenv may invalidate
			// the pointer from getenv. m_hadOld keeps an unset variable apart from one set to an
			// empty text.
			const char* old = std::getenv("XDG_STATE_HOME");
			m_hadOld = old != nullptr;
			if (old)
				m_old = old;
			setenv("XDG_STATE_HOME", m_root.c_str(), 1);
			m_dumps = m_root / "pelago-vx" / "debug";
		}
		void TearDown() override
		{
			if (m_hadOld)
				setenv("XDG_STATE_HOME", m_old.c_str(), 1);
			else
				unsetenv("XDG_STATE_HOME");
			std::error_code ec;
			// Gives the owner full access again so that remove_all can empty the folder. Errors go
			// to ec, as a test may never have created it.
			fs::permissions(m_dumps, fs::perms::owner_all, ec);
			fs::remove_all(m_root, ec);
		}

		fs::path m_root, m_dumps;
		std::string m_old;
		bool m_hadOld = false;
	};

	const char* const dumpName = "dsp_dynamicPeripheralAccess_000123.asm";
}

TEST_F(DebugFiles, ADumpIsANewPrivateFileInThePerUserFolder)
{
	const fs::path cwd = fs::current_path();
	std::string path;
	ASSERT_TRUE(dsp56k::writeNewDebugFile(dumpName, "listing\n", &path));
	EXPECT_EQ(fs::path(path), m_dumps / dumpName);
	EXPECT_EQ(readFile(path), "listing\n");
	EXPECT_FALSE(fs::exists(cwd / dumpName)) << "nothing goes to the working directory";

	struct stat st{};
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	// The mask drops the file type bits; 0600 leaves read and write to the owner alone, and the
	// folder's 0700 adds the search bit.
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	ASSERT_EQ(stat(m_dumps.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DebugFiles, AnExistingFileIsNeverOverwritten)
{
	ASSERT_TRUE(dsp56k::writeNewDebugFile(dumpName, "first\n"));
	EXPECT_FALSE(dsp56k::writeNewDebugFile(dumpName, "second\n"));
	EXPECT_EQ(readFile(m_dumps / dumpName), "first\n");
}

TEST_F(DebugFiles, ALinkInThePlaceOfTheFileIsNotFollowed)
{
	// This call also creates the folder, which create_symlink below needs.
	ASSERT_FALSE(dsp56k::debugDumpDirectory().empty());
	const fs::path victim = m_root / "victim.txt";
	{
		std::ofstream(victim) << "keep\n";
	}
	fs::create_symlink(victim, m_dumps / dumpName);
	EXPECT_FALSE(dsp56k::writeNewDebugFile(dumpName, "evil\n"));
	EXPECT_EQ(readFile(victim), "keep\n");

	// The link's target does not exist, so a check that follows links would find no file, and a
	// plain creating open would make missing.txt through the link.
	fs::create_symlink(m_root / "missing.txt", m_dumps / "dangling.asm");
	EXPECT_FALSE(dsp56k::writeNewDebugFile("dangling.asm", "evil\n"));
	EXPECT_FALSE(fs::exists(m_root / "missing.txt"));
}

TEST_F(DebugFiles, AnUnsafeFolderIsNotUsed)
{
	// the folder itself a link to somewhere else
	fs::create_directories(m_root / "pelago-vx");
	fs::create_directories(m_root / "elsewhere");
	fs::create_directory_symlink(m_root / "elsewhere", m_dumps);
	EXPECT_TRUE(dsp56k::debugDumpDirectory().empty());
	EXPECT_FALSE(dsp56k::writeNewDebugFile(dumpName, "x"));
	EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
	// Removes the link itself and not its target, which frees the name for a real folder.
	fs::remove(m_dumps);

	// a folder others may write to
	fs::create_directory(m_dumps);
	// Set in a separate step because the umask would take bits away from the mode at creation.
	fs::permissions(m_dumps, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
	EXPECT_TRUE(dsp56k::debugDumpDirectory().empty());
	EXPECT_FALSE(dsp56k::writeNewDebugFile(dumpName, "x"));
}

TEST_F(DebugFiles, NamesWithAPathAreRefused)
{
	EXPECT_FALSE(dsp56k::writeNewDebugFile("../escape.asm", "x"));
	EXPECT_FALSE(dsp56k::writeNewDebugFile("/tmp/escape.asm", "x"));
	EXPECT_FALSE(dsp56k::writeNewDebugFile("", "x"));
	EXPECT_FALSE(dsp56k::writeNewDebugFile("..", "x"));
	// From the debug folder, ../escape.asm would land one level up, in pelago-vx.
	EXPECT_FALSE(fs::exists(m_root / "pelago-vx" / "escape.asm"));
}
