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

			// The entry table is ignored: the core's one fetch runs the
			// instruction at PC, or a vector's two words while it serves a fast
			// interrupt.
			void exec(TWord, TJitFunc) override { m_dsp.interpretOne(); }
			void onModeChanged() override {}
			void checkModeChange() override {}
			void notifyProgramMemWrite(TWord) override {}

		private:
			DSP& m_dsp;
		};
	}

	JitFactory interpreterExec()
	{
		return [](DSP& dsp) -> std::unique_ptr<IJit> { return std::make_unique<InterpreterJit>(dsp); };
	}
}
