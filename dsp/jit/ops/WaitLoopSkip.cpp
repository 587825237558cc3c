// Wait-loop skip: the analysis of a short bit-test loop at a block's head and
// the call that moves the counters past the passes it would spend waiting for
// the next peripheral event (JitWaitLoop.h). Beside the polling-loop skip,
// which knows only one-instruction loops on SAISR, this one takes any mix of
// bit-test branches, BTST with a branch on C and plain jumps, on any steady
// register or memory word, addressed in every form that does not change an
// address register.

#include "dsp/jit/JitWaitLoop.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitMem.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitTempRegs.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Opcodes.h"
#include "dsp/peripherals/Peripherals.h"

#include <algorithm>

namespace dsp56k
{
	namespace
	{
		using P = Peripherals56362;

		constexpr TWord PeripheralQQ = 0xFFFF80;
		constexpr TWord PeripheralPP = 0xFFFFC0;
		constexpr uint32_t MmmNoUpdate = 4;  // (Rn)
		constexpr uint32_t MmmAbsolute = 6;  // with RRR 0: the extension word
		constexpr uint32_t CarryClear = 0x0;
		constexpr uint32_t CarrySet = 0x8;

		struct BitForm
		{
			Instruction ea, aa, pp, qq;
			bool branchIfSet;
		};

		constexpr BitForm BitBranches[] = {
			{Jclr_ea, Jclr_aa, Jclr_pp, Jclr_qq, false},
			{Jset_ea, Jset_aa, Jset_pp, Jset_qq, true},
			{Brclr_ea, Brclr_aa, Brclr_pp, Brclr_qq, false},
			{Brset_ea, Brset_aa, Brset_pp, Brset_qq, true},
		};

		bool isPeripheral(TWord address, bool sixteenBit)
		{
			return sixteenBit ? (address & 0xFFFF) >= 0xFF80 : (address & 0xFFFFFF) >= 0xFFFF80;
		}

		// A fixed operand as generated code would reach it; false when it is
		// neither a steady register nor plain memory.
		bool setFixedOperand(WaitLoop::Step& s, const DSP& dsp, TWord address, bool yArea, bool memoryForm, bool sixteenBit)
		{
			s.yArea = yArea;
			if (!memoryForm && isPeripheral(address, sixteenBit))
			{
				s.operand = WaitLoop::Operand::Peripheral;
				s.address = address | 0xFF0000;
				return !yArea && isSteadyPeripheralRegister(s.address);
			}
			s.operand = WaitLoop::Operand::Memory;
			s.address = address & 0xFFFFFF;
			return s.address < dsp.memory().size(yArea ? MemArea_Y : MemArea_X);
		}

		// The operand of a bit test in its ea, aa, pp or qq form.
		bool setBitOperand(WaitLoop::Step& s, const DSP& dsp, Instruction inst, const BitForm& f, TWord op, TWord ext, bool isBtst, bool sixteenBit)
		{
			const bool yArea = getFieldValue(inst, Field_S, op) != 0;
			if (inst == f.aa)
				return setFixedOperand(s, dsp, getFieldValue(inst, Field_aaaaaa, op), yArea, true, sixteenBit);
			if (inst == f.pp)
				return setFixedOperand(s, dsp, PeripheralPP + getFieldValue(inst, Field_pppppp, op), yArea, false, sixteenBit);
			if (inst == f.qq)
				return setFixedOperand(s, dsp, PeripheralQQ + getFieldValue(inst, Field_qqqqqq, op), yArea, false, sixteenBit);

			const uint32_t mmm = getFieldValue(inst, Field_MMM, op);
			const uint32_t rrr = getFieldValue(inst, Field_RRR, op);
			if (isBtst && mmm == MmmAbsolute && rrr == 0)
				return setFixedOperand(s, dsp, ext, yArea, false, sixteenBit);
			if (mmm != MmmNoUpdate)
				return false;  // every other mode moves its address register
			s.operand = WaitLoop::Operand::Register;
			s.yArea = yArea;
			s.reg = static_cast<uint8_t>(rrr);
			return true;
		}

		// The word a step reads, as generated code would read it now; false
		// when it is not a steady one.
		bool readOperand(const DSP& dsp, const WaitLoop& loop, const WaitLoop::Step& s, TWord& value)
		{
			TWord address = s.address;
			bool peripheral = s.operand == WaitLoop::Operand::Peripheral;
			if (s.operand == WaitLoop::Operand::Register)
			{
				address = dsp.regs().r[s.reg & 7] & 0xFFFFFF;
				peripheral = isPeripheral(address, loop.sixteenBitPeripherals);
				if (peripheral)
					address |= 0xFF0000;
			}
			if (peripheral)
			{
				if (s.yArea || !isSteadyPeripheralRegister(address))
					return false;
				// The steady registers' reads have no effect (the host status
				// only brings its receive flag in line with the receive queue).
				// The two that loops poll most are read without the register map.
				auto& periph = *static_cast<Peripherals56362*>(const_cast<DSP&>(dsp).getPeriph(0));
				if (address == Peripherals56362::M_SAISR)
					value = *periph.getEsai().statusRegisterPointer();
				else if (address == Peripherals56362::M_HSR)
					value = periph.getHDI08().readStatusRegister();
				else
					value = periph.read(address, InstructionNone);
				value &= 0xFFFFFF;
				return true;
			}
			const EMemArea area = s.yArea ? MemArea_Y : MemArea_X;
			if (address >= dsp.memory().size(area))
				return false;
			value = dsp.memory().get(area, address);
			return true;
		}
	}

	bool isSteadyPeripheralRegister(TWord address)
	{
		switch (address)
		{
		case P::M_TPCR: case P::M_TPLR:
		case P::M_TCR2: case P::M_TCPR2: case P::M_TLR2: case P::M_TCSR2:
		case P::M_TCR1: case P::M_TCPR1: case P::M_TLR1: case P::M_TCSR1:
		case P::M_TCR0: case P::M_TCPR0: case P::M_TLR0: case P::M_TCSR0:
		case P::M_SAISR: case P::M_SAICR: case P::M_TCR: case P::M_TCCR: case P::M_RCR: case P::M_RCCR:
		case P::M_TSMA: case P::M_TSMB: case P::M_RSMA: case P::M_RSMB:
		case P::M_HCR: case P::M_HSR: case P::M_HPCR:
			return true;
		default:
			return false;
		}
	}

	std::optional<WaitLoop> findWaitLoop(const DSP& dsp, TWord head, bool sixteenBitPeripherals, const std::map<TWord, uint32_t>& loopEnds,
	                                     const std::set<TWord>& volatileP)
	{
		if (!dynamic_cast<const Peripherals56362*>(dsp.getPeriph(0)))
			return std::nullopt;

		const Memory& mem = dsp.memory();
		const OpcodeLookup& opcodes = dsp.opcodes();
		WaitLoop loop;
		loop.head = head;
		loop.sixteenBitPeripherals = sixteenBitPeripherals;
		std::array<TWord, WaitLoop::MaxSteps> addresses{};
		std::array<TWord, WaitLoop::MaxSteps> targets{};

		TWord a = head;
		while (loop.stepCount < WaitLoop::MaxSteps && a < mem.size(MemArea_P))
		{
			TWord op, ext;
			mem.getOpcode(a, op, ext);
			Instruction first = InstructionNone, second = InstructionNone;
			opcodes.getInstructionTypes(op, first, second);
			if (first == InstructionNone || second != InstructionNone)
				break;
			const uint32_t length = getInstructionLength(op, first, second);
			if (a + length - head > WaitLoop::MaxWords)
				break;

			WaitLoop::Step s;
			s.cycles = getCyclesPair(first, second, op);
			TWord target = BranchTargetNone;
			bool known = false;

			for (const BitForm& f : BitBranches)
			{
				if (first == f.ea || first == f.aa || first == f.pp || first == f.qq)
				{
					if (!setBitOperand(s, dsp, first, f, op, ext, false, sixteenBitPeripherals))
						break;
					s.kind = WaitLoop::Kind::BitBranch;
					s.bit = static_cast<uint8_t>(getFieldValue(first, Field_bbbbb, op));
					s.branchIfSet = f.branchIfSet;
					target = getBranchTarget(first, op, ext, a);
					known = true;
				}
			}
			if (!known)
			{
				static constexpr BitForm Btst = {Btst_ea, Btst_aa, Btst_pp, Btst_qq, false};
				switch (first)
				{
				case Btst_ea: case Btst_aa: case Btst_pp: case Btst_qq:
					if (setBitOperand(s, dsp, first, Btst, op, ext, true, sixteenBitPeripherals))
					{
						s.kind = WaitLoop::Kind::BitTest;
						s.bit = static_cast<uint8_t>(getFieldValue(first, Field_bbbbb, op));
						known = true;
					}
					break;
				case Bcc_xxxx: case Bcc_xxx: case Jcc_xxx: case Jcc_ea:
				{
					const uint32_t cccc = getFieldValue(first, Field_CCCC, op);
					target = getBranchTarget(first, op, ext, a);
					if ((cccc == CarryClear || cccc == CarrySet) && target != BranchTargetRegister && target != BranchTargetNone)
					{
						s.kind = WaitLoop::Kind::CarryBranch;
						s.branchIfSet = cccc == CarrySet;
						known = true;
					}
					break;
				}
				case Jmp_xxx: case Jmp_ea: case Bra_xxx: case Bra_xxxx:
					target = getBranchTarget(first, op, ext, a);
					if (target != BranchTargetRegister && target != BranchTargetNone)
					{
						s.kind = WaitLoop::Kind::Jump;
						known = true;
					}
					break;
				case Nop:
					s.kind = WaitLoop::Kind::Nop;
					known = true;
					break;
				default:
					break;
				}
			}
			if (!known)
				break;

			for (TWord w = a; w < a + length; ++w)
			{
				if (volatileP.count(w) || loopEnds.count(w))
					return std::nullopt;
			}
			addresses[loop.stepCount] = a;
			targets[loop.stepCount] = target & 0xFFFFFF;
			loop.steps[loop.stepCount++] = s;
			a += length;
			// A loop end right behind the last instruction would take effect on it.
			if (loopEnds.count(a))
				return std::nullopt;
		}
		loop.words = a - head;
		if (loop.stepCount == 0)
			return std::nullopt;

		auto indexOf = [&](TWord address) -> int8_t
		{
			for (uint32_t i = 0; i < loop.stepCount; ++i)
			{
				if (addresses[i] == address)
					return static_cast<int8_t>(i);
			}
			return WaitLoop::Exit;
		};

		bool goesBack = false;
		for (uint32_t i = 0; i < loop.stepCount; ++i)
		{
			WaitLoop::Step& s = loop.steps[i];
			const TWord after = i + 1 < loop.stepCount ? addresses[i + 1] : a;
			if (s.kind != WaitLoop::Kind::Jump)
				s.next = indexOf(after);
			if (s.kind == WaitLoop::Kind::BitBranch || s.kind == WaitLoop::Kind::CarryBranch || s.kind == WaitLoop::Kind::Jump)
				s.taken = indexOf(targets[i]);
			goesBack |= s.next == 0 || s.taken == 0;
		}
		if (!goesBack)
			return std::nullopt;
		return loop;
	}

	uint32_t waitLoopSkip(DSP* dsp, const WaitLoop* loop) noexcept
	{
		// What the DSP step would look at first: anything but the plain
		// peripheral step (an interrupt, a long interrupt) goes there.
		const TExecHook step = dsp->getPeripheralExec();
		if (!step || dsp->getExecHook() != step)
			return 0;

		// Not a whole pass before the event: nothing to skip, nothing to read.
		const uint64_t now = dsp->getCycles();
		const uint64_t mark = dsp->nextEventMark();
		if (mark <= now + 1)
			return 0;

		const DspRegs& regs = dsp->regs();
		// A DO loop whose end lies in the loop changes where a pass goes.
		if ((regs.sr & SR_LF_MASK) && (regs.la & 0xFFFFFF) - loop->head < loop->words)
			return 0;

		// One pass, with the words as they are: they stay so until the next
		// peripheral step.
		uint64_t passCycles = 0, passInstructions = 0;
		int carry = -1;
		uint32_t visited = 0;
		int8_t i = 0;
		do
		{
			if (visited & (1u << i))
				return 0;  // a loop inside the loop, not through its head
			visited |= 1u << i;
			const WaitLoop::Step& s = loop->steps[static_cast<size_t>(i)];
			// The cycle counter counts instructions, the other one cycles.
			++passCycles;
			passInstructions += s.cycles;

			int8_t next = s.next;
			switch (s.kind)
			{
			case WaitLoop::Kind::BitBranch:
			case WaitLoop::Kind::BitTest:
			{
				TWord value;
				if (!readOperand(*dsp, *loop, s, value))
					return 0;
				const bool set = s.bit < 24 && ((value >> s.bit) & 1);
				if (s.kind == WaitLoop::Kind::BitTest)
					carry = set ? 1 : 0;
				else if (set == s.branchIfSet)
					next = s.taken;
				break;
			}
			case WaitLoop::Kind::CarryBranch:
				if (carry < 0)
					return 0;  // C from before the loop
				if ((carry == 1) == s.branchIfSet)
					next = s.taken;
				break;
			case WaitLoop::Kind::Jump:
				next = s.taken;
				break;
			case WaitLoop::Kind::Nop:
				break;
			}
			if (next == WaitLoop::Exit)
				return 0;
			i = next;
		} while (i != 0);

		// The passes that end before the event: each of them would have come
		// back here without the peripheral step. The one that meets it runs.
		const uint64_t passes = (mark - now - 1) / passCycles;
		if (!passes)
			return 0;
		dsp->getCycles() += passes * passCycles;
		dsp->getInstructions() += passes * passInstructions;
		return static_cast<uint32_t>(std::min<uint64_t>(passes * passCycles, 0xFFFFFFFF));
	}

	void JitBlock::emitWaitLoopSkip(JitBlockRuntimeData& rt, TWord pc, const std::map<TWord, uint32_t>& loopEnds, const std::set<TWord>& volatileP)
	{
		rt.waitLoop.reset();
		if (!m_config.waitLoopSkip || !m_dsp.getPeripheralExec())
			return;
		const JitDspMode* mode = getMode();
		std::optional<WaitLoop> loop = findWaitLoop(m_dsp, pc, mode && mode->testSrBit(SR_SC), loopEnds, volatileP);
		if (!loop)
			return;
		// Off, a run-time address in the peripheral range reads memory.
		if (!m_config.dynamicPeripheralAddressing)
		{
			for (uint32_t i = 0; i < loop->stepCount; ++i)
			{
				if (loop->steps[i].operand == WaitLoop::Operand::Register)
					return;
			}
		}
		rt.waitLoop = std::make_unique<WaitLoop>(*loop);

		// Ahead of the block's counters, so the call sees those of the pass
		// about to start; nothing is mapped yet.
		setCallsOut(true);
		const PushedHostReg arg0(*this, 0), arg1(*this, 1);
		m_mem.loadDspAddress(arg0.get());
		m_asm.mov(arg1.get(), reinterpret_cast<uint64_t>(rt.waitLoop.get()));
		m_stack.call(&waitLoopSkip);
	}
}
