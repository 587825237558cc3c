#include "dsp/jit/JitRuntimeHolder.h"

#include "dsp/jit/JitEmitter.h"

#include "dsp/core/Log.h"

namespace dsp56k
{
	namespace
	{
		using namespace asmjit;

		// The callee-saved GP registers of the Windows convention, in push order.
		const x86::Gp& savedRegister(int i)
		{
			static const x86::Gp regs[] = {x86::rbx, x86::r12, x86::r13, x86::rsi, x86::rbp, x86::rdi, x86::r14, x86::r15};
			return regs[i];
		}
		constexpr int SavedRegisterCount = 8;

		// 32 bytes of shadow space; with the eight pushes and the return address
		// the stack is 16-byte aligned at the call.
		constexpr int CallFrameBytes = 40;
	}

	JitRuntimeHolder::JitRuntimeHolder(DSP* dsp)
		: m_dsp(dsp)
		, m_runtime(codeMemoryParams())
	{
	}

	JitRuntimeHolder::~JitRuntimeHolder()
	{
		// Queued block code went with the block runtime, which the Jit deletes
		// first; the trampoline goes with this holder's runtime.
		m_releaseQueue.clear();
	}

	const asmjit::JitAllocator::CreateParams* JitRuntimeHolder::codeMemoryParams()
	{
		static const asmjit::JitAllocator::CreateParams s_params = []
		{
			asmjit::JitAllocator::CreateParams p{};
			p.options = asmjit::JitAllocatorOptions::kUseDualMapping;
			return p;
		}();
		return &s_params;
	}

	void JitRuntimeHolder::emitTrampolineExecOne(JitEmitter& a)
	{
		for (int i = 0; i < SavedRegisterCount; ++i)
			a.push(savedRegister(i));

		a.mov(x86::rbx, x86::rcx);
		a.sub(x86::rsp, CallFrameBytes);
		// rcx and edx still hold the register block and the P address.
		a.call(x86::r8);
		a.add(x86::rsp, CallFrameBytes);

		for (int i = SavedRegisterCount - 1; i >= 0; --i)
			a.pop(savedRegister(i));
		a.ret();
	}

	bool JitRuntimeHolder::createTrampolineExecOne(bool asmjitDiagnostics, bool refuse)
	{
		m_trampolineExecOne = nullptr;

		CodeHolder code;
		if (code.init(m_runtime.environment()) != kErrorOk)
			return false;
		if (asmjitDiagnostics)
			code.setLogger(&m_logger);
		code.setErrorHandler(&m_errorHandler);
		m_errorHandler.clearErrors();

		JitEmitter emitter;
		emitter.addDiagnosticOptions(DiagnosticOptions::kValidateAssembler | DiagnosticOptions::kValidateIntermediate);
		if (code.attach(&emitter) != kErrorOk)
			return false;

		emitTrampolineExecOne(emitter);

		if (emitter.finalize() != kErrorOk || m_errorHandler.errorCount() != 0 || refuse)
			return false;

		TTrampolineExecOne func = nullptr;
		const Error err = m_runtime.add(&func, &code);
		if (err != kErrorOk || !func)
		{
			LOG("Failed to add trampoline: " << err << " - " << DebugUtils::errorAsString(err));
			return false;
		}
		m_trampolineExecOne = func;
		return true;
	}

	void JitRuntimeHolder::releaseFunction(const void* code)
	{
		if (!code || !m_blockRuntime)
			return;
		if (m_runDepth == 0)
			m_blockRuntime->release(code);
		else
			m_releaseQueue.push_back(code);
	}

	void JitRuntimeHolder::flushReleases()
	{
		auto queue = std::move(m_releaseQueue);
		m_releaseQueue.clear();
		if (!m_blockRuntime)
			return;
		for (const void* code : queue)
			m_blockRuntime->release(code);
	}
}
