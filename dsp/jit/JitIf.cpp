/*
 * Lays down the host code of a two-way branch in one pass by running the caller's callables in
 * order, with the compile-time state settled around them. The short constructor forwards to the
 * long one with an empty false part. On both layouts the paths meet at one end label.
 */
#include "dsp/jit/JitIf.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitOps.h"

namespace dsp56k
{
	namespace
	{
		void flushCcr(JitBlock& block, JitBlockRuntimeData& runtimeData)
		{
			JitOps ops(block, runtimeData, 0);
			ops.updateDirtyCCR();
		}
	}

	If::If(JitBlock& block, JitBlockRuntimeData& runtimeData, const JumpToFalse& jumpToFalse, const Body& ifTrue, bool updateDirtyCCR)
		: If(block, runtimeData, jumpToFalse, ifTrue, [] {}, false, updateDirtyCCR, true)
	{
	}

	If::If(JitBlock& block, JitBlockRuntimeData& runtimeData, const JumpToFalse& jumpToFalse, const Body& ifTrue, const Body& ifFalse, bool hasFalse, bool updateDirtyCCR, bool releaseRegs,
	       bool falseIsCold)
	{
		JitEmitter& a = block.asm_();
		const asmjit::Label falseLabel = a.newLabel();
		const asmjit::Label endLabel = a.newLabel();
		struct ConditionalScope
		{
			JitBlock& block;
			explicit ConditionalScope(JitBlock& b) : block(b) { block.enterConditional(); }
			~ConditionalScope() { block.leaveConditional(); }
		};

		auto settle = [&]
		{
			if (updateDirtyCCR)
				flushCcr(block, runtimeData);
			if (releaseRegs)
				block.dspRegPool().releaseAll();
		};

		settle();
		jumpToFalse(falseLabel);
		{
			// The scope closes before the settle() that follows, so the flush and the release are
			// emitted outside the conditional state.
			const ConditionalScope conditional(block);
			ifTrue();
		}
		settle();
		if (hasFalse && falseIsCold && block.hasColdCode())
		{
			// Both parts end in the same compile-time state, so the false part
			// can be emitted here and moved away.
			asmjit::BaseNode* const mainEnd = a.cursor();
			a.bind(falseLabel);
			{
				const ConditionalScope conditional(block);
				ifFalse();
			}
			settle();
			a.jmp(endLabel);
			// Everything emitted after mainEnd is what moves: the label, the false part, its
			// settling and the jump back.
			block.moveToColdCodeOrSkip(mainEnd, endLabel);
		}
		else if (hasFalse)
		{
			// Emitted after settle(), so the true path does its own settling before it jumps over
			// the false part.
			a.jmp(endLabel);
			a.bind(falseLabel);
			{
				const ConditionalScope conditional(block);
				ifFalse();
			}
			settle();
		}
		else
		{
			a.bind(falseLabel);
		}
		a.bind(endLabel);
	}

	LabelBindScope::LabelBindScope(JitEmitter& emitter) : m_emitter(emitter), m_label(emitter.newLabel()) {}

	LabelBindScope::~LabelBindScope() { m_emitter.bind(m_label); }
}
