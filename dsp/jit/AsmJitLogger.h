#pragma once
// The asmjit logger and error handler of the translator: both forward to the
// emulator log. A logger is attached to a code holder only when asmjit
// diagnostics are on; the error handler is attached to every code holder and
// knows the block being compiled (if any) so its line names the block.
// Owned by the runtime holder (trampolines) and by each block chain; used on
// the thread that steps the DSP.

#include <asmjit/core.h>

namespace dsp56k
{
	struct JitBlockRuntimeData;

	class AsmJitLogger final : public asmjit::Logger
	{
	public:
		~AsmJitLogger() noexcept override = default;

		asmjit::Error _log(const char* data, size_t size) noexcept override;
	};

	class AsmJitErrorHandler final : public asmjit::ErrorHandler
	{
	public:
		~AsmJitErrorHandler() noexcept override = default;

		void handleError(asmjit::Error err, const char* message, asmjit::BaseEmitter* origin) override;

		void setBlock(JitBlockRuntimeData* block) { m_block = block; }
		JitBlockRuntimeData* block() const { return m_block; }

		// Errors reported since the last clear: a compile that saw one is not
		// installed, whatever the emitting call made of the error.
		uint32_t errorCount() const { return m_errorCount; }
		void clearErrors() { m_errorCount = 0; }

	private:
		JitBlockRuntimeData* m_block = nullptr;
		uint32_t m_errorCount = 0;
	};
}
