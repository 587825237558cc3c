#pragma once
// Helpers for the board's tests: a firmware image of the right size with
// recognisable bytes, and the DSP executor the board runs its DSP with in
// tests (each DSP::exec runs one instruction on the interpreter). The board
// fixture takes the executor as its one parameter, so a translator can later
// run the same tests with the same expected values.

#include "virusc/machine/Machine.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/JitInterface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace boardtest
{
	class InterpreterExecutor final : public dsp56k::IJit
	{
	public:
		explicit InterpreterExecutor(dsp56k::DSP& dsp) : m_dsp(dsp) {}
		void exec(dsp56k::TWord, dsp56k::TJitFunc) override { m_dsp.interpretOne(); }
		void onModeChanged() override {}
		void checkModeChange() override {}
		void notifyProgramMemWrite(dsp56k::TWord) override {}

	private:
		dsp56k::DSP& m_dsp;
	};

	inline dsp56k::JitFactory interpreterFactory()
	{
		return [](dsp56k::DSP& dsp) -> std::unique_ptr<dsp56k::IJit> { return std::make_unique<InterpreterExecutor>(dsp); };
	}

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
