#pragma once
// Structured conditional code and label scopes for the instruction
// emitters. If emits a condition jump, a true part and an optional false
// part around callables, and keeps the lazily kept condition codes and the
// register pool in the same compile-time state on both paths (flush before
// the jump and after each part; release every unlocked DSP register).
// LabelBindScope binds its label where the scope ends. Compile time only.

#include <asmjit/x86.h>

#include <functional>

namespace dsp56k
{
	class JitBlock;
	class JitEmitter;
	struct JitBlockRuntimeData;

	class If
	{
	public:
		using JumpToFalse = std::function<void(const asmjit::Label&)>;
		using Body = std::function<void()>;

		If(JitBlock& block, JitBlockRuntimeData& runtimeData, const JumpToFalse& jumpToFalse, const Body& ifTrue, bool updateDirtyCCR = true);
		// With falseIsCold the false part is a slow path: it is moved behind the
		// block's main code and jumps back, so the true part runs straight on.
		If(JitBlock& block, JitBlockRuntimeData& runtimeData, const JumpToFalse& jumpToFalse, const Body& ifTrue, const Body& ifFalse, bool hasFalse, bool updateDirtyCCR, bool releaseRegs,
		   bool falseIsCold = false);
	};

	class LabelBindScope
	{
	public:
		explicit LabelBindScope(JitEmitter& emitter);
		~LabelBindScope();
		LabelBindScope(const LabelBindScope&) = delete;
		LabelBindScope& operator=(const LabelBindScope&) = delete;

		const asmjit::Label& label() const { return m_label; }
		operator const asmjit::Label&() const { return m_label; }

	private:
		JitEmitter& m_emitter;
		asmjit::Label m_label;
	};
}
