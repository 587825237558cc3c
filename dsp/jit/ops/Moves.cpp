// Register moves: the 8-bit immediate move and the register-to-register move
// of the parallel-move field.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspValue.h"

namespace dsp56k
{
	void JitOps::op_Movei(TWord op)
	{
		const uint32_t d = getFieldValue<Movei, Field_ddddd>(op);
		const uint32_t imm = getFieldValue<Movei, Field_iiiiiiii>(op);
		const DspValue value(m_block, imm, DspValue::Immediate8);
		decode_dddddd_write(d, value, true);
	}

	void JitOps::op_Mover(TWord op)
	{
		const uint32_t e = getFieldValue<Mover, Field_eeeee>(op);
		const uint32_t d = getFieldValue<Mover, Field_ddddd>(op);
		const bool destinationAlsoRead = (m_registersRead & registerMask(registerIdFromCode(d))) != 0;
		readIntoRegister(d, false, [&](DspValue& v) { decode_dddddd_read(v, e); }, destinationAlsoRead);
	}
}

namespace dsp56k
{
	// MOVEC between a register and a control register (bit 15: to the control
	// register), and an 8-bit immediate into one, as plain register moves.
	void JitOps::op_Movec_S1D2(TWord op)
	{
		const uint32_t reg = (op >> 8) & 0x3F;
		const uint32_t control = 0x20 | (op & 0x1F);
		const bool toControl = (op >> 15) & 1;
		const uint32_t from = toControl ? reg : control;
		const uint32_t to = toControl ? control : reg;
		readIntoRegister(to, false, [&](DspValue& v) { decode_dddddd_read(v, from); }, false);
	}

	void JitOps::op_Movec_xx(TWord op)
	{
		const DspValue value(m_block, (op >> 8) & 0xFF, DspValue::Immediate24);
		decode_dddddd_write(0x20 | (op & 0x1F), value);
	}
}
