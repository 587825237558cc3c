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
