#pragma once
// A DSP core with the translator attached, on the DSP holder's memory layout
// and the recording peripheral blocks, plus a few asmjit helpers for tests
// that put hand-written code into the Jit's code memory. Single-threaded like
// the core.

#include "support/DspFixture.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitEmitter.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"
#include "dsp/core/MemoryValidator.h"

#include <asmjit/x86.h>

#include <functional>
#include <vector>

namespace jittest
{
	struct JitEnv
	{
		static constexpr dsp56k::TWord PSize = testsupport::DspFixture::PSize;

		// flatMemory: the memory in flat mode, as on a host without mapping.
		explicit JitEnv(const dsp56k::JitOptions& options = {}, bool flatMemory = false)
			: memory(validator, PSize, testsupport::DspFixture::XYSize, testsupport::DspFixture::BridgeAddress, nullptr, {}, !flatMemory)
			, dsp(memory, &periphX, &periphY, dsp56k::jitFactory(options))
		{
		}

		dsp56k::Jit& jit() { return static_cast<dsp56k::Jit&>(dsp.jit()); }
		dsp56k::DspCoreBlock& block() { return dsp.coreBlock(); }

		dsp56k::DefaultMemoryValidator validator;
		dsp56k::Memory memory;
		testsupport::RecordingPeripherals periphX;
		testsupport::RecordingPeripherals periphY;
		dsp56k::DSP dsp;
	};

	// One core with the given executor, the translator or the interpreter, on
	// the same memory layout: hand-written programs run on two of them side by
	// side.
	struct Core
	{
		explicit Core(const dsp56k::JitFactory& factory)
			: memory(validator, JitEnv::PSize, testsupport::DspFixture::XYSize, testsupport::DspFixture::BridgeAddress, nullptr, {}, true)
			, dsp(memory, &periphX, &periphY, factory)
		{
		}

		void place(dsp56k::TWord at, const std::vector<dsp56k::TWord>& words)
		{
			for (size_t i = 0; i < words.size(); ++i)
				dsp.memWriteP(at + static_cast<dsp56k::TWord>(i), words[i]);
		}

		// From pc until PC is at end (a jump to itself), at most `steps` calls
		// of DSP::exec(); the pending condition codes are made. False when PC
		// did not get there.
		bool runFrom(dsp56k::TWord pc, dsp56k::TWord end, int steps)
		{
			dsp.regs().pc = pc;
			dsp.jit().onModeChanged();
			for (int i = 0; i < steps && dsp.regs().pc != end; ++i)
				dsp.exec();
			dsp.updatePendingCCR();
			return dsp.regs().pc == end;
		}

		dsp56k::DefaultMemoryValidator validator;
		dsp56k::Memory memory;
		testsupport::RecordingPeripherals periphX;
		testsupport::RecordingPeripherals periphY;
		dsp56k::DSP dsp;
	};

	// Emits code with the function and adds it to the runtime; null on failure.
	template <typename Func>
	Func addCode(asmjit::JitRuntime& runtime, const std::function<void(asmjit::x86::Builder&)>& emit)
	{
		asmjit::CodeHolder code;
		code.init(runtime.environment());
		dsp56k::JitEmitter a;
		code.attach(&a);
		emit(a);
		if (a.finalize() != asmjit::kErrorOk)
			return nullptr;
		Func f = nullptr;
		if (runtime.add(&f, &code) != asmjit::kErrorOk)
			return nullptr;
		return f;
	}
}
