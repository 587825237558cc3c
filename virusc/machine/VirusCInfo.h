#pragma once
// The Virus C's description for the shell's machine registry: its id and
// names, the firmware ROM it needs, its artwork places, its buses and the
// factory that builds its processor. One static record, built thread-safely
// on the first call and never changed; the registry copies it.
// This is the JUCE side of the machine: the board library itself knows
// nothing of JUCE.

#include "shell/MachineInfo.h"

namespace orvik::drivers
{
	const MachineInfo& virusc();
}
