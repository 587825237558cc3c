#pragma once
// Helpers for the board's tests: a firmware image of the right size with
// recognisable bytes, host-port shorthands, and the DSP executor the board
// runs its DSP with in tests (each DSP::exec runs one instruction on the
// interpreter).

#include "virusc/machine/Machine.h"

#include "dsp/core/JitInterface.h"
#include "support/InterpreterExec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace boardtest
{
	// The DSP executor of the board tests until a translator runs them too.
	inline dsp56k::JitFactory interpreterFactory() { return testsupport::interpreterExec(); }

	// Byte i of the image is (i * 7 + (i >> 16)) & 0xFF: every bank and sector
	// reads differently.
	inline std::vector<uint8_t> patternImage()
	{
		std::vector<uint8_t> image(virusc::Machine::FlashSize);
		for (size_t i = 0; i < image.size(); ++i)
			image[i] = static_cast<uint8_t>((i * 7 + (i >> 16)) & 0xFF);
		return image;
	}

	// Writes a 24-bit word through host-port registers 5, 6, 7 (ICR bit 5 clear).
	inline void writeHostWord(virusc::Machine& m, uint32_t w)
	{
		m.writeExternal(0x0405, static_cast<uint8_t>(w >> 16));
		m.writeExternal(0x0406, static_cast<uint8_t>(w >> 8));
		m.writeExternal(0x0407, static_cast<uint8_t>(w));
	}

	// Selects the host port (P3 bit 3 low).
	inline void selectHostPort(virusc::Machine& m) { m.writePort(3, 0xF7); }
}
