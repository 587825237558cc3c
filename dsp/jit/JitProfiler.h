#pragma once
// Hooks for an outside profiler of generated code. No profiler can be attached
// in this system: the detection always answers no, so the Jit never creates a
// JitBlockProfiler and no listing file or folder is ever written. Thread
// naming is kept for whatever thread wants a name in a debugger. Any thread.

#include <string>

namespace dsp56k
{
	struct JitBlockRuntimeData;

	// Whether an outside profiler watches this process: never here.
	bool isProfilerAttached();

	// The writer of per-block listings for an attached profiler; never created
	// here, so it does nothing.
	class JitBlockProfiler
	{
	public:
		void addBlock(JitBlockRuntimeData&) {}
	};

	// Names the calling thread (visible in debuggers and /proc); the name is cut
	// to the 15 characters the system keeps.
	void setCurrentThreadName(std::string name);
}
