#pragma once
// Scope objects through which code generation takes host registers and gives
// them back: the two temporary pools of a block (GP r10, r14, r15; XMM xmm1)
// and their holders, holders of register-pool slots (a pool temporary, a
// mapped DSP register, an accumulator), the reservations of rax and rcx, and
// the save scopes around native calls. Each holder belongs to one JitBlock,
// takes on construction (or on acquire) and gives back on destruction; holders
// move, never copy. Compile time only, on the thread that compiles the block.
//
// Running out of temporaries throws std::runtime_error; the compile path that
// asked catches it (nothing in generated code ever sees it).

#include "dsp/jit/JitHostRegs.h"
#include "dsp/jit/JitDspRegSlot.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace dsp56k
{
	class JitBlock;
	class TempRegPool;

	constexpr const char* NoTempRegsLeft = "DSP JIT: no more temporary registers left";
	constexpr const char* UnableToSpillTemp = "DSP JIT: unable to spill a temporary register";

	// What the pool knows of a holder: it can take a spillable holder's
	// register away.
	class TempRegHolder
	{
	public:
		const JitReg& heldReg() const { return m_reg; }
		bool isSpillable() const { return m_spillable; }
		bool acquired() const { return m_acquired; }
		JitBlock& block() const { return *m_block; }

	protected:
		friend class TempRegPool;

		TempRegHolder(JitBlock& block, TempRegPool& pool, bool spillable) : m_block(&block), m_pool(&pool), m_spillable(spillable) {}
		~TempRegHolder() = default;

		void acquireFromPool();
		void releaseToPool();
		void moveFrom(TempRegHolder& other);
		// Told by the pool that its register was taken (spilled).
		void lose()
		{
			m_reg = JitReg();
			m_acquired = false;
		}

		JitReg m_reg;
		JitBlock* m_block;
		TempRegPool* m_pool;
		bool m_acquired = false;
		bool m_spillable = false;
	};

	class TempRegPool
	{
	public:
		explicit TempRegPool(std::vector<JitReg> regs) { reset(std::move(regs)); }

		void reset(std::vector<JitReg> regs);
		JitReg acquire(TempRegHolder& holder, bool spillable);
		void release(TempRegHolder& holder);
		bool empty() const { return m_free.empty(); }
		// The register is on the free stack.
		bool isFree(const JitReg& r) const;
		// A moved holder keeps its place among the spillable ones.
		void replaceHolder(TempRegHolder& from, TempRegHolder& to);

	private:
		std::vector<JitReg> m_free;  // top = back
		std::vector<TempRegHolder*> m_spillable;  // oldest first
	};

	class TempGpReg : public TempRegHolder
	{
	public:
		explicit TempGpReg(JitBlock& block, bool acquire = true, bool spillable = false);
		~TempGpReg() { release(); }
		TempGpReg(TempGpReg&& other) noexcept;
		TempGpReg& operator=(TempGpReg&& other) noexcept;
		TempGpReg(const TempGpReg&) = delete;
		TempGpReg& operator=(const TempGpReg&) = delete;

		void acquire();
		void release() { releaseToPool(); }

		JitReg64 get() const { return m_acquired ? hostRegs::r64(m_reg) : JitReg64(); }
		JitReg32 get32() const { return m_acquired ? hostRegs::r32(m_reg) : JitReg32(); }
		bool isAcquired() const { return m_acquired; }
		operator JitReg64() const { return get(); }
	};

	class TempXmmReg : public TempRegHolder
	{
	public:
		explicit TempXmmReg(JitBlock& block, bool acquire = true, bool spillable = false);
		~TempXmmReg() { release(); }
		TempXmmReg(TempXmmReg&& other) noexcept;
		TempXmmReg& operator=(TempXmmReg&& other) noexcept;
		TempXmmReg(const TempXmmReg&) = delete;
		TempXmmReg& operator=(const TempXmmReg&) = delete;

		void acquire();
		void release() { releaseToPool(); }

		JitReg128 get() const { return m_acquired ? m_reg.as<JitReg128>() : JitReg128(); }
		bool isAcquired() const { return m_acquired; }
		operator JitReg128() const { return get(); }
	};

	// One of the register pool's eight temporary slots and its host register.
	class PoolTempReg
	{
	public:
		explicit PoolTempReg(JitBlock& block, bool acquire = true);
		~PoolTempReg() { release(); }
		PoolTempReg(PoolTempReg&& other) noexcept;
		PoolTempReg& operator=(PoolTempReg&& other) noexcept;
		PoolTempReg(const PoolTempReg&) = delete;
		PoolTempReg& operator=(const PoolTempReg&) = delete;

		void acquire();
		void release();
		bool isAcquired() const { return m_slot != -1; }
		JitReg64 get() const { return m_reg; }
		int slot() const { return m_slot; }
		// Trades host registers with a DSP register's slot.
		void exchangeWith(DspRegSlot slot);

	private:
		JitBlock* m_block;
		int m_slot = -1;
		JitReg64 m_reg;
	};

	// A DSP register mapped by the register pool, locked while held.
	class DspRegRef
	{
	public:
		DspRegRef(JitBlock& block, DspRegSlot slot, bool read, bool write, bool acquire = true);
		explicit DspRegRef(JitBlock& block) : m_block(&block) {}
		~DspRegRef() { release(); }
		DspRegRef(DspRegRef&& other) noexcept;
		DspRegRef& operator=(DspRegRef&& other) noexcept;
		DspRegRef(const DspRegRef&) = delete;
		DspRegRef& operator=(const DspRegRef&) = delete;

		void acquire();
		void release();
		void setWritten();

		bool isAcquired() const { return m_acquired; }
		bool read() const { return m_read; }
		bool write() const { return m_write; }
		DspRegSlot slot() const { return m_slot; }
		JitReg64 get() const { return m_reg; }

	private:
		JitBlock* m_block;
		bool m_read = false;
		bool m_write = false;
		bool m_acquired = false;
		bool m_locked = false;
		DspRegSlot m_slot = DspRegSlot::None;
		JitReg64 m_reg;
	};

	// Access to accumulator A (0) or B (1). During the move part of a parallel
	// instruction whose arithmetic part uses the accumulator, writes land in
	// its shadow slot.
	class AluRegRef
	{
	public:
		AluRegRef(JitBlock& block, uint32_t ab, bool read = true, bool write = true);
		~AluRegRef();
		AluRegRef(const AluRegRef&) = delete;
		AluRegRef& operator=(const AluRegRef&) = delete;

		JitReg64 get();

	private:
		JitBlock& m_block;
		JitReg64 m_reg;
		bool m_read;
		bool m_write;
		uint32_t m_ab;
		bool m_locked = false;
		DspRegSlot m_lockedSlot = DspRegSlot::None;
	};

	class ReservedRax
	{
	public:
		explicit ReservedRax(JitBlock& block, bool acquire = true) : m_block(block), m_held(acquire) {}
		~ReservedRax() { m_held = false; }
		void acquire() { m_held = true; }
		void release() { m_held = false; }
		bool isHeld() const { return m_held; }
		JitReg64 get() const { return asmjit::x86::rax; }

	private:
		JitBlock& m_block;
		bool m_held;
	};

	class ReservedRcx
	{
	public:
		explicit ReservedRcx(JitBlock& block);
		~ReservedRcx();
		ReservedRcx(const ReservedRcx&) = delete;
		ReservedRcx& operator=(const ReservedRcx&) = delete;
		JitReg64 get() const { return asmjit::x86::rcx; }

	private:
		JitBlock& m_block;
		bool m_pushed = false;
	};

	class OptionalRcx
	{
	public:
		explicit OptionalRcx(JitBlock& block) : m_block(&block) {}
		void acquire()
		{
			if (!m_rcx)
				m_rcx = std::make_unique<ReservedRcx>(*m_block);
		}
		void reset() { m_rcx.reset(); }
		bool isHeld() const { return m_rcx != nullptr; }
		JitReg64 get() const { return asmjit::x86::rcx; }

	private:
		JitBlock* m_block;
		std::unique_ptr<ReservedRcx> m_rcx;
	};

	// A native call's argument register (0 rcx, 1 rdx, 2 r8, 3 r9), saved
	// when the register pool holds a DSP register in it, and claimed so that
	// the call's own save scope leaves it alone.
	class PushedHostReg
	{
	public:
		PushedHostReg(JitBlock& block, uint32_t argIndex);
		~PushedHostReg();
		PushedHostReg(const PushedHostReg&) = delete;
		PushedHostReg& operator=(const PushedHostReg&) = delete;
		JitReg64 get() const { return m_reg; }
		bool pushed() const { return m_pushed; }

	private:
		JitBlock& m_block;
		JitReg64 m_reg;
		bool m_pushed = false;
		uint32_t m_index;
	};

	// Saves, around a native call, the caller-saved host registers that hold
	// live values: the pool's spill homes, the XMM temporary and xmm0, then
	// the pool registers and the GP temporaries.
	class PushAllVolatiles
	{
	public:
		explicit PushAllVolatiles(JitBlock& block);
		~PushAllVolatiles();
		PushAllVolatiles(const PushAllVolatiles&) = delete;
		PushAllVolatiles& operator=(const PushAllVolatiles&) = delete;

		const std::vector<JitReg128>& pushedXmms() const { return m_xmms; }
		const std::vector<JitReg64>& pushedGps() const { return m_gps; }

	private:
		JitBlock& m_block;
		std::vector<JitReg128> m_xmms;
		std::vector<JitReg64> m_gps;
	};
}
