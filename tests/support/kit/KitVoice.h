#pragma once
// The kit's "voice" DSP program: the shape of a synthesizer voice's sample
// loop for the speed figures, MAC/MPY filters over modulo X and Y delay lines
// with parallel moves, nested DO loops, a few branches, ESAI slots in and out.
// Test and bench code, any thread.
//
// It sets up the ESAI as the frame program does (two slots per frame, TX0-TX2
// and RX0 on; PCTL as given), fills its tables and clears its lines, then per
// slot: waits for SAISR.RDF (unless `poll` is off), reads RX0, and runs four
// voices, each eight phase oscillators (Y:$080-$08F, modulo 16), a 64-tap FIR
// over an X line (X:$000-$03F, coefficients Y:$000-$03F, modulo 64), eight
// second-order sections (states X:$040-$04F, modulo 16; coefficients
// Y:$040-$05F, modulo 32) and a 64-tap FIR over a Y line (Y:$0C0-$0FF,
// coefficients X:$0C0-$0FF, modulo 64). A triangle LFO (two compare-and-branch
// turns) scales the voices' sum, an echo over X:$100-$1FF (modulo 256) is
// mixed in, and TX0 = the mix, TX1 = the echo tap, TX2 = the input go out.
// About 995 instructions per slot, so at PCTL $000007 (1,024 cycles per slot)
// a two-slot frame takes some 1,990 of its 2,048 cycles.
//
// Data words: LFO X:$090 (value) and X:$091 (step), the voices' sum X:$095,
// the slot's input X:$096, R3 while it waits X:$098.

#include "KitDsp.h"

#include <cstdint>
#include <string>

namespace testsupport::kit
{
	struct VoiceOptions
	{
		uint32_t origin = 0x100;
		uint32_t pctl = 0x000007;
		bool poll = true;             // wait for RDF before each slot
		uint32_t slotsBeforeDone = 0; // 0: runs for ever; 1-4095: a DO loop of that many slots, then a jump to `done`, P:$f0, where a run stops
	};

	std::string voiceProgramSource(const VoiceOptions& options = {});
	// Built and checked for a56's peripheral mis-encodings (KitDsp.h).
	DspProgram voiceProgram(const VoiceOptions& options = {});
}
