// Polling-loop skip: a loop that spins on a serial-interface status bit gets
// a call in front of it that moves the DSP's time to just before the
// interface's next frame or the peripherals' next event, so the loop runs a
// few passes per frame instead of thousands. The loop instruction itself
// still runs as written; the call only adds cycles while the awaited bit is
// not in its awaited state.
//
// Only the DSP56362's ESAI is known here (its status register SAISR with RFS,
// RDF, TFS and TDE); no other peripheral block gets a skip. Detection happens
// once per compiled block; the callbacks run inside generated code on the
// thread that steps the DSP and touch only that thread's state.

#include "dsp/jit/JitOps.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspMode.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitTempRegs.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/peripherals/Esai.h"
#include "dsp/peripherals/EsaiClock.h"
#include "dsp/peripherals/Peripherals.h"

#include <array>

namespace dsp56k
{
	namespace
	{
		constexpr uint32_t EsaiStatusRegister = Peripherals56362::M_SAISR;

		// Waits on bit Bit of SAISR until it is set (WaitForSet) or clear.
		template <uint32_t Bit, bool WaitForSet>
		uint32_t DSP56K_MSABI esaiPollingSkip(DSP* dsp) noexcept
		{
			auto* periph = dynamic_cast<Peripherals56362*>(dsp->getPeriph(0));
			if (!periph)
				return 0;
			const bool set = (*periph->getEsai().statusRegisterPointer() >> Bit) & 1;
			if (set == WaitForSet)
				return 0;
			const uint32_t skip = periph->getEsaiClock().remainingCycles();
			dsp->getCycles() += skip;
			dsp->getInstructions() += skip;
			return skip;
		}

		// Indexed by bit - 6: RFS 6, RDF 8, TFS 13, TDE 15.
		using Table = std::array<JitOps::PollingSkipCallback, 10>;

		constexpr Table esaiTable(bool waitForSet)
		{
			Table t{};
			if (waitForSet)
			{
				t[6 - 6] = &esaiPollingSkip<6, true>;
				t[8 - 6] = &esaiPollingSkip<8, true>;
				t[13 - 6] = &esaiPollingSkip<13, true>;
				t[15 - 6] = &esaiPollingSkip<15, true>;
			}
			else
			{
				t[6 - 6] = &esaiPollingSkip<6, false>;
				t[8 - 6] = &esaiPollingSkip<8, false>;
				t[13 - 6] = &esaiPollingSkip<13, false>;
				t[15 - 6] = &esaiPollingSkip<15, false>;
			}
			return t;
		}

		constexpr Table EsaiWaitForSet = esaiTable(true);
		constexpr Table EsaiWaitForClear = esaiTable(false);

		int32_t signExtendBits(uint32_t value, uint32_t bits)
		{
			const uint32_t shift = 32 - bits;
			return static_cast<int32_t>(value << shift) >> shift;
		}
	}

	JitOps::PollingSkipCallback JitOps::pollingSkipCallback(const DSP& dsp, uint32_t address, uint32_t bit, bool waitForSet)
	{
		if (!dynamic_cast<const Peripherals56362*>(dsp.getPeriph(0)))
			return nullptr;
		if (address != EsaiStatusRegister || bit < 6 || bit - 6 >= EsaiWaitForSet.size())
			return nullptr;
		return (waitForSet ? EsaiWaitForSet : EsaiWaitForClear)[bit - 6];
	}

	void JitOps::emitPollingLoopSkip(uint32_t address, uint32_t bit, bool waitForSet)
	{
		const PollingSkipCallback callback = pollingSkipCallback(m_block.dsp(), address, bit, waitForSet);
		if (!callback)
			return;
		// The counters are brought up to date before this instruction, so the
		// callback measures from the right cycle.
		m_block.setCallsOut(true);
		const PushedHostReg arg(m_block, 0);
		m_block.mem().loadDspAddress(arg.get());
		m_block.stack().call(callback);
	}

	void JitOps::detectBtstPollingLoop(EMemArea area, uint32_t address, uint32_t bit)
	{
		if (area != MemArea_X)
			return;

		// With SC the peripherals answer at sixteen-bit addresses too.
		const JitDspMode* mode = m_block.getMode();
		if (address <= 0xFFFF && address >= 0xFF80 && mode && mode->testSrBit(SR_SC))
			address |= 0xFF0000;

		const int wait = btstLoopWait(m_opcodes, m_block.dsp().memory(), m_pc, m_opcodes.getInstructionLength(m_opcode));
		if (wait >= 0)
			emitPollingLoopSkip(address, bit, wait == 1);
	}

	int JitOps::btstLoopWait(const OpcodeLookup& opcodes, const Memory& mem, TWord btstPc, uint32_t btstLength)
	{
		const TWord next = (btstPc + btstLength) & 0xFFFFFF;
		const TWord op = mem.get(MemArea_P, next);
		const TWord ext = mem.get(MemArea_P, (next + 1) & 0xFFFFFF);

		Instruction first = InstructionNone, second = InstructionNone;
		opcodes.getInstructionTypes(op, first, second);

		TWord target;
		uint32_t condition;
		switch (first)
		{
		case Bcc_xxxx:
			target = static_cast<TWord>(next + static_cast<uint32_t>(signExtendBits(ext, 24))) & 0xFFFFFF;
			condition = op & 0xF;
			break;
		case Bcc_xxx:
		{
			const uint32_t displacement = ((op >> 6) & 0xF) << 5 | (op & 0x1F);
			target = static_cast<TWord>(next + static_cast<uint32_t>(signExtendBits(displacement, 9))) & 0xFFFFFF;
			condition = (op >> 12) & 0xF;
			break;
		}
		case Jcc_xxx:
			target = op & 0xFFF;
			condition = (op >> 12) & 0xF;
			break;
		case Jcc_ea:
			if (((op >> 8) & 0x3F) != 0x30)
				return -1;
			target = ext & 0xFFFFFF;
			condition = op & 0xF;
			break;
		default:
			return -1;
		}

		constexpr uint32_t CarryClear = 0x0, CarrySet = 0x8;
		if (target != btstPc || (condition != CarryClear && condition != CarrySet))
			return -1;
		// BTST puts the bit into C: CC loops until it is set, CS until clear.
		return condition == CarryClear ? 1 : 0;
	}

	void JitOps::detectBtstPollingLoopQQ(TWord op)
	{
		detectBtstPollingLoop((op >> 6) & 1 ? MemArea_Y : MemArea_X, 0xFFFF80 | ((op >> 8) & 0x3F), op & 0x1F);
	}

	void JitOps::detectBtstPollingLoopAbs(TWord op)
	{
		if (((op >> 8) & 0x3F) != 0x30)
			return;
		detectBtstPollingLoop((op >> 6) & 1 ? MemArea_Y : MemArea_X, m_opB & 0xFFFFFF, op & 0x1F);
	}
}
