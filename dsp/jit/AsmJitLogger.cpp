#include "dsp/jit/AsmJitLogger.h"

#include "dsp/jit/JitBlockRuntimeData.h"

#include "dsp/core/Log.h"

#include <cstring>
#include <string>

namespace dsp56k
{
	asmjit::Error AsmJitLogger::_log(const char* data, size_t size) noexcept
	{
		try
		{
			// asmjit passes SIZE_MAX for a zero-terminated text.
			const size_t len = size == SIZE_MAX ? std::strlen(data) : strnlen(data, size);
			if (!isLogLive() || isLogMutedOnThisThread())
				return asmjit::kErrorOk;
			std::string text(data, len);
			if (!text.empty() && text.back() == '\n')
				text.pop_back();
			// A listing repeats lines (the same move in each unrolled step, the
			// same spill in each path), which the log's repeat rule would hold
			// back: the code would read wrong. Its lines go to the sink as they are.
			dspLog("asmjit: " + text);
		}
		catch (...)
		{
			// Logging is best effort; asmjit must never see an exception.
		}
		return asmjit::kErrorOk;
	}

	void AsmJitErrorHandler::handleError(asmjit::Error err, const char* message, asmjit::BaseEmitter*)
	{
		++m_errorCount;
		try
		{
			if (m_block)
			{
				LOG("Error: " << err << " - " << message << ", block at PC " << HEX(m_block->info.pc) << ", P mem size " << m_block->info.memSize
				              << ", disasm = " << m_block->disasm);
			}
			else
			{
				LOG("Error: " << err << " - " << message);
			}
		}
		catch (...)
		{
			// The count above is what makes the compile fail; the line is best effort.
		}
	}
}
