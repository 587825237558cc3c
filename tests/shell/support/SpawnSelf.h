#pragma once
// Runs one test of the current test binary in a new process, with extra
// environment entries: for behaviour that needs a second process (two
// writers at once) or a process in which nothing has run yet (first use of
// the registry). The child test skips itself unless its variable is set.

#include <juce_core/juce_core.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace orvik::test
{
	// Starts the child; returns its pid, or -1.
	inline pid_t spawnSelf(const std::string& testName, const std::vector<std::string>& extraEnv)
	{
		std::vector<std::string> env;
		for (char** e = environ; *e != nullptr; ++e)
			env.emplace_back(*e);
		env.insert(env.end(), extraEnv.begin(), extraEnv.end());
		std::vector<char*> envp;
		for (auto& e : env)
			envp.push_back(e.data());
		envp.push_back(nullptr);

		std::string path = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
		std::string filter = "--gtest_filter=" + testName;
		char* argv[] = { path.data(), filter.data(), nullptr };
		pid_t pid = -1;
		if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
			return -1;
		return pid;
	}

	// True when the child ran and exited with status 0.
	inline bool childSucceeded(pid_t pid)
	{
		int status = 0;
		if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
			return false;
		return WIFEXITED(status) && WEXITSTATUS(status) == 0;
	}
}
