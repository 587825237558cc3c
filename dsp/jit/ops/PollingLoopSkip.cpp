// Polling-loop skip: a loop that spins on a serial-interface status bit gets
// a call in front of it that moves the DSP's time to the interface's next
// frame, so the loop runs a few passes per frame instead of thousands.

#include "dsp/jit/JitOps.h"

namespace dsp56k
{
	void JitOps::emitPollingLoopSkip(uint32_t, uint32_t, bool)
	{
		// No status bit is known yet: the loop runs as written.
	}
}
