#pragma once
// JitStackHelper: pushes, pops and native calls of one block. It keeps rsp
// 16-byte aligned with the 32 bytes of shadow space at every call (the block
// is entered at rsp = 8 mod 16, as after any call), saves around a call the
// caller-saved registers that hold live values, records every host register
// the block uses and what it pushed and has not popped, and puts saves of
// used callee-saved registers the trampoline does not save at the start of
// the block. A member of JitBlock; compile time only, on the thread that
// compiles the block.
//
// Only ms_abi functions can be called (JitAbi.h): call() takes nothing else.

#include "dsp/jit/JitAbi.h"
#include "dsp/jit/JitHostRegs.h"

#include <asmjit/x86.h>

#include <cstdint>
#include <vector>

namespace dsp56k
{
	class JitBlock;

	class JitStackHelper
	{
	public:
		struct PushedReg
		{
			uint32_t offset;  // pushedBytes right after the push
			JitReg reg;
		};

		explicit JitStackHelper(JitBlock& block);
		~JitStackHelper();

		JitStackHelper(const JitStackHelper&) = delete;
		JitStackHelper& operator=(const JitStackHelper&) = delete;

		void push(const JitReg64& r);
		void pushXmm(const JitReg128& r);
		void pop(const JitReg64& r);
		void popXmm(const JitReg128& r);
		void popAll();

		// Calls a native function; its pointer type carries ms_abi or this does
		// not compile.
		template <typename R, typename... Args>
		void call(R (DSP56K_MSABI* func)(Args...))
		{
			callAddress(nativeCallTarget(func));
		}

		// (pushedBytes + 23) & ~15) - pushedBytes + 24: 32 or 40.
		static uint32_t shadowSpaceSize(uint32_t pushedBytes) { return ((pushedBytes + 23) & ~15u) - pushedBytes + 24; }

		void setUsed(const JitReg& r);
		bool isUsed(const JitReg& r) const;
		void unsetUsed(const JitReg& r);
		const std::vector<JitReg>& used() const { return m_used; }

		void claimFuncArg(uint32_t index);
		void releaseFuncArg(uint32_t index);
		bool isFuncArgClaimed(const JitReg& r) const;
		static bool isFuncArg(const JitReg& r, uint32_t argCount);
		static bool isNonVolatile(const JitReg& r);

		void reset();
		void insertSaves(asmjit::BaseNode* position);

		uint32_t pushedBytes() const { return m_pushedBytes; }
		uint32_t callCount() const { return m_callCount; }
		const std::vector<PushedReg>& records() const { return m_records; }

	private:
		void callAddress(const void* func);
		// The saves of the callee-saved registers used, at the cursor.
		void emitSaves();

		JitBlock& m_block;
		uint32_t m_pushedBytes = 0;
		uint32_t m_callCount = 0;
		std::vector<PushedReg> m_records;
		std::vector<JitReg> m_used;
		uint32_t m_claimedArgs = 0;  // bit i: argument index i
	};

	// Remembers the start of a block and, when committed (or destroyed
	// uncommitted), inserts the stack helper's prologue saves there.
	class BlockPrologueScope
	{
	public:
		BlockPrologueScope(JitBlock& block, bool remember);
		~BlockPrologueScope();
		BlockPrologueScope(const BlockPrologueScope&) = delete;
		BlockPrologueScope& operator=(const BlockPrologueScope&) = delete;

		void commit();

	private:
		JitBlock& m_block;
		asmjit::BaseNode* m_position = nullptr;
		bool m_remember;
		bool m_committed = false;
	};
}
