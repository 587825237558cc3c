#pragma once
// JitBlockChain: the compiled blocks of one DSP mode and, per P address, the
// entry function the DSP calls there. The Jit keeps one chain per mode that
// has occurred; the current chain's entry-function table is the DSP's entry
// table. Used on the thread that steps the DSP.

#include "dsp/jit/JitDspMode.h"

#include "dsp/core/JitInterface.h"
#include "dsp/core/Types.h"

#include <vector>

namespace dsp56k
{
	class Jit;

	class JitBlockChain
	{
	public:
		JitBlockChain(Jit& jit, const JitDspMode& mode, TWord highestWrittenPAddress);
		~JitBlockChain();

		JitBlockChain(const JitBlockChain&) = delete;
		JitBlockChain& operator=(const JitBlockChain&) = delete;

		const JitDspMode& getMode() const { return m_mode; }

		// Compiles at the address when needed, then runs it when run is set. An
		// address beyond P memory only sets PC.
		void exec(TWord pc, bool run);

		// Destroys the block that covers the address without starting there in
		// every chain, then compiles and runs at the address.
		void jumpIntoBlock(TWord pc);

		// The code of the block that starts at the address, null without one.
		TJitFunc getBlockCode(TWord pc) const;

		// Makes the entry-function table cover the address.
		void reserveFuncs(TWord pc);

		TJitFunc* getFuncs() { return m_funcs.data(); }
		TWord getFuncCount() const { return static_cast<TWord>(m_funcs.size()); }

	private:
		Jit& m_jit;
		JitDspMode m_mode;
		std::vector<TJitFunc> m_funcs;
	};
}
