#pragma once
// A stand-in translator that interprets: the core's IJit whose exec runs the
// one instruction at PC through the decode cache (DSP::interpretOne), so
// DSP::exec() steps the interpreter the way it will later step generated
// blocks. Board and harness tests hand interpreterExec() to the core (or the
// board) as its JitFactory. Nothing runs at a PC at or beyond the P size; the
// mode and program-memory notices need no work, since the decode cache drops
// its own entries on P writes.
//
// The code of an interrupt vector runs as the core's interrupt processing
// expects of its translator: the two words at the vector with PC still
// holding the interrupted address, and a subroutine call among them turns
// the interrupt into a long one. Used on the thread that steps the core.

#include "dsp/core/JitInterface.h"

namespace testsupport
{
	dsp56k::JitFactory interpreterExec();
}
