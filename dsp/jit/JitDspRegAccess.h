#pragma once
// DspRegAccess: the one place where instruction emitters read and write DSP
// registers by name while a block is compiled. Registers the register pool
// keeps (R, N, M, A, B, X, Y and halves, PC, SR, LA, LC) go through the pool;
// OMR, SP, SC, SZ, VBA, EP and the system stack are read and written in the
// register block by the emitted code. Writing Mn also derives the modulo and
// modulo-mask words: at compile time for a constant, in emitted code
// otherwise, by the same rule as the interpreter (DSP::set_m). Also holds
// the block's dirty-CCR mask. A member of JitBlock, reset with it; compile
// time only.
//
// AluRegCopy (a working copy of A or B written back on destruction) lives
// here because it writes through setALU.

#include "dsp/jit/JitDspRegSlot.h"
#include "dsp/jit/JitDspValue.h"
#include "dsp/jit/JitHostRegs.h"
#include "dsp/jit/JitTempRegs.h"

#include <cstdint>
#include <functional>

namespace dsp56k
{
	class DSP;
	class JitBlock;
	class JitEmitter;

	class DspRegAccess
	{
	public:
		enum Flags : uint32_t
		{
			Read = 1,
			Write = 2,
			ReadWrite = 3
		};

		explicit DspRegAccess(JitBlock& block);

		void reset()
		{
			m_ccrDirty = 0;
			m_unreadCcrSave = nullptr;
		}

		void getR(DspValue& dst, uint32_t n);
		void getN(DspValue& dst, uint32_t n);
		void getM(DspValue& dst, uint32_t n);
		void setR(uint32_t n, const DspValue& value);
		void setN(uint32_t n, const DspValue& value);
		void setM(uint32_t n, const DspValue& value);

		// The words that writing M = value gives, by the interpreter's rule;
		// modulo keeps its old value for the bit-reverse form. True when the
		// multiple-wrap-around size is not a power of two.
		static bool deriveModifierWords(uint32_t value, uint32_t& modulo, uint32_t& moduloMask);

		void getALU(DspValue& dst, uint32_t ab);
		void getALU(const JitReg64& dst, uint32_t ab);
		void setALU(uint32_t ab, const DspValue& value, bool clearLow8 = true);
		void clrALU(uint32_t ab);
		// The accumulator slot a write goes to: the shadow during the move part
		// of a parallel instruction whose arithmetic part uses it.
		DspRegSlot aluWriteTarget(uint32_t ab) const;

		void mask56(const JitReg64& r);
		void mask48(const JitReg64& r);
		JitReg32 mask24or16(const JitReg32& r, bool mask24 = true);

		void getXY(const JitReg64& dst, bool y);

		JitReg64 getSR(uint32_t flags);
		JitReg64 getLA(uint32_t flags);
		JitReg64 getLC(uint32_t flags);
		void getSR(DspValue& dst);
		void getLA(DspValue& dst);
		void getLC(DspValue& dst);
		void setSR(const DspValue& value);
		void setLA(const DspValue& value);
		void setLC(const DspValue& value);
		void setPC(const DspValue& value);

		void getOMR(DspValue& dst);
		void setOMR(const DspValue& value);
		void getSP(DspValue& dst);
		void setSP(const DspValue& value);
		void getSC(DspValue& dst);
		void setSC(const DspValue& value);
		void getSZ(DspValue& dst);
		void setSZ(const DspValue& value);
		void getVBA(DspValue& dst);
		void setVBA(const DspValue& value);
		void getEP(DspValue& dst);
		void setEP(const DspValue& value);

		// The top system-stack entry SS[SP & 15] into dst.
		void getSS(const JitReg64& dst);
		// Its SSH into dst (bytes 3 to 6 of the entry: entries hold 48 bits).
		void getSSH(const JitReg32& dst);
		// eax := (SP - below) & 15, the index of a stack entry; and the entry at
		// that index as an operand of the size, from the byte offset in it. The
		// caller holds rax.
		void loadStackIndex(int32_t below);
		asmjit::x86::Mem stackEntryAtRax(uint32_t size, int32_t byteOffset = 0) const;
		// The entry in a temporary handed to the callback (read: loaded first;
		// write: stored after).
		void modifySS(const std::function<void(const JitReg64&)>& modify, bool read, bool write);

		uint32_t& ccrDirty() { return m_ccrDirty; }
		uint32_t ccrDirty() const { return m_ccrDirty; }
		// The last save of a result for the pending bits while nothing has read
		// it since (the next save that overwrites it unconditionally makes it
		// dead code), or null.
		asmjit::BaseNode*& unreadCcrSave() { return m_unreadCcrSave; }

	private:
		bool sixteenBitMode() const;
		void setMRuntime(uint32_t n, const DspValue& value);

		JitBlock& m_block;
		uint32_t m_ccrDirty = 0;
		asmjit::BaseNode* m_unreadCcrSave = nullptr;
	};

	class AluRegCopy
	{
	public:
		AluRegCopy(JitBlock& block, uint32_t ab, bool readOnly = false, bool writeOnly = false);
		~AluRegCopy();
		AluRegCopy(const AluRegCopy&) = delete;
		AluRegCopy& operator=(const AluRegCopy&) = delete;

		JitReg64 get() const { return m_copy.get(); }
		// Gives the register back without writing.
		void release() { m_copy.release(); }

	private:
		JitBlock& m_block;
		TempGpReg m_copy;
		bool m_readOnly;
		bool m_writeOnly;
		uint32_t m_ab;
	};
}
