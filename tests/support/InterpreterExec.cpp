#include "support/InterpreterExec.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/interpreter/Interpreter.h"

#include <memory>

using namespace dsp56k;

namespace testsupport
{
	namespace
	{
		class InterpreterJit final : public IJit
		{
		public:
			explicit InterpreterJit(DSP& dsp) : m_dsp(dsp) {}

			// The entry table is ignored: outside a vector the core's PC is the
			// instruction to run.
			void exec(TWord pc, TJitFunc) override
			{
				if (m_dsp.getProcessingMode() == ProcessingMode_FastInterrupt)
					runVector(pc);
				else
					m_dsp.interpretOne();
			}
			void onModeChanged() override {}
			void checkModeChange() override {}
			void notifyProgramMemWrite(TWord) override {}

		private:
			// A fast interrupt: the handlers leave PC alone (an extension word
			// does not move it in this state), so a one-word first instruction is
			// followed by the vector's second word.
			void runVector(TWord vector)
			{
				DSP& dsp = m_dsp;
				DspRegs& r = dsp.regs();
				auto& cache = dsp.decodeCache();
				const TWord* p = dsp.memory().p();
				const TWord end = vector + 2;
				for (TWord address = vector; address < end && address < cache.size();)
				{
					const TWord sp = r.sp;
					dsp.setCurrentInstruction(address, address + 1 < cache.size() ? p[address + 1] : 0, 1);
					cache[address].run(dsp, p[address]);
					if (r.sp > sp)
					{
						// A subroutine call: the interrupt goes on as a long one with
						// the interrupted address on the stack.
						r.sr &= ~((1u << SR_S0) | (1u << SR_S1) | (1u << SR_LF) | (1u << SR_FV) | (1u << SR_SA));
						dsp.coreBlock().processingMode = ProcessingMode_LongInterrupt;
						dsp.coreBlock().execHook = &DSP::execNothing;
						return;
					}
					address += dsp.getCurrentInstructionLength();
				}
			}

			DSP& m_dsp;
		};
	}

	JitFactory interpreterExec()
	{
		return [](DSP& dsp) -> std::unique_ptr<IJit> { return std::make_unique<InterpreterJit>(dsp); };
	}
}
