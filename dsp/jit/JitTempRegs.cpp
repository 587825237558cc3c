/*
 * Hands out host registers at compile time from two sources: the small free stacks of TempRegPool,
 * and the slots of DspRegPool, which their holders keep locked. A TempRegPool holder may be
 * spillable, in which case the pool can take its register away for a request that is not; the pool
 * therefore keeps the holder's address, which has to follow a move. The reservations and save
 * scopes instead push a busy register on the host stack and pop it on destruction, so they must
 * end in the reverse order of their creation.
 */
#include "dsp/jit/JitTempRegs.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitStackHelper.h"

#include <algorithm>
#include <stdexcept>

namespace dsp56k
{
	namespace x86 = asmjit::x86;

	// --- TempRegPool ---------------------------------------------------------

	void TempRegPool::reset(std::vector<JitReg> regs)
	{
		m_spillable.clear();
		m_free.clear();
		// Filled back to front so that the first register given ends on top: {r10, r14, r15} hands
		// out r10 first.
		for (auto it = regs.rbegin(); it != regs.rend(); ++it)
			m_free.push_back(*it);
	}

	// A spillable request takes only a free register and throws when there is none; it does not
	// evict another holder. A request that is not spillable evicts the oldest spillable holder. No
	// code is emitted to keep the victim's value, so the owner of a spillable holder must check
	// that it is still acquired before relying on it.
	JitReg TempRegPool::acquire(TempRegHolder& holder, bool spillable)
	{
		if (spillable)
		{
			if (m_free.empty())
				throw std::runtime_error(NoTempRegsLeft);
			const JitReg r = m_free.back();
			m_free.pop_back();
			m_spillable.push_back(&holder);
			return r;
		}
		if (m_free.empty())
		{
			if (m_spillable.empty())
				throw std::runtime_error(NoTempRegsLeft);
			TempRegHolder* victim = m_spillable.front();
			if (victim->m_acquired)
			{
				release(*victim);
				victim->lose();
			}
			else
			{
				m_spillable.erase(m_spillable.begin());
			}
			if (m_free.empty())
				throw std::runtime_error(UnableToSpillTemp);
		}
		const JitReg r = m_free.back();
		m_free.pop_back();
		return r;
	}

	void TempRegPool::release(TempRegHolder& holder)
	{
		m_free.push_back(holder.m_reg);
		if (holder.m_spillable)
			m_spillable.erase(std::remove(m_spillable.begin(), m_spillable.end(), &holder), m_spillable.end());
	}

	bool TempRegPool::isFree(const JitReg& r) const
	{
		return std::any_of(m_free.begin(), m_free.end(), [&](const JitReg& f) { return hostRegs::same(f, r); });
	}

	void TempRegPool::replaceHolder(TempRegHolder& from, TempRegHolder& to)
	{
		std::replace(m_spillable.begin(), m_spillable.end(), &from, &to);
	}

	// --- Temporary holders -----------------------------------------------------

	void TempRegHolder::acquireFromPool()
	{
		if (m_acquired)
			return;
		m_reg = m_pool->acquire(*this, m_spillable);
		m_acquired = true;
		m_block->stack().setUsed(m_reg);
	}

	void TempRegHolder::releaseToPool()
	{
		// A spilled holder is no longer acquired, so its destructor stops here and the register
		// does not land on the free stack twice.
		if (!m_acquired)
			return;
		m_pool->release(*this);
		m_acquired = false;
		m_reg = JitReg();
	}

	void TempRegHolder::moveFrom(TempRegHolder& other)
	{
		m_block = other.m_block;
		m_pool = other.m_pool;
		m_reg = other.m_reg;
		m_acquired = other.m_acquired;
		m_spillable = other.m_spillable;
		// The pool lists spillable holders by address; without the swap a later eviction would
		// reach through the moved-from object.
		if (m_acquired && m_spillable)
			m_pool->replaceHolder(other, *this);
		other.m_acquired = false;
		other.m_reg = JitReg();
	}

	TempGpReg::TempGpReg(JitBlock& block, bool acquire, bool spillable) : TempRegHolder(block, block.gpPool(), spillable)
	{
		if (acquire)
			acquireFromPool();
	}

	TempGpReg::TempGpReg(TempGpReg&& other) noexcept : TempRegHolder(*other.m_block, *other.m_pool, other.m_spillable)
	{
		moveFrom(other);
	}

	TempGpReg& TempGpReg::operator=(TempGpReg&& other) noexcept
	{
		if (this != &other)
		{
			release();
			moveFrom(other);
		}
		return *this;
	}

	void TempGpReg::acquire() { acquireFromPool(); }

	TempXmmReg::TempXmmReg(JitBlock& block, bool acquire, bool spillable) : TempRegHolder(block, block.xmmPool(), spillable)
	{
		if (acquire)
			acquireFromPool();
	}

	TempXmmReg::TempXmmReg(TempXmmReg&& other) noexcept : TempRegHolder(*other.m_block, *other.m_pool, other.m_spillable)
	{
		moveFrom(other);
	}

	TempXmmReg& TempXmmReg::operator=(TempXmmReg&& other) noexcept
	{
		if (this != &other)
		{
			release();
			moveFrom(other);
		}
		return *this;
	}

	void TempXmmReg::acquire() { acquireFromPool(); }

	// --- PoolTempReg -----------------------------------------------------------

	PoolTempReg::PoolTempReg(JitBlock& block, bool acquire) : m_block(&block)
	{
		if (acquire)
			this->acquire();
	}

	PoolTempReg::PoolTempReg(PoolTempReg&& other) noexcept : m_block(other.m_block), m_slot(other.m_slot), m_reg(other.m_reg)
	{
		other.m_slot = -1;
		other.m_reg = JitReg64();
	}

	PoolTempReg& PoolTempReg::operator=(PoolTempReg&& other) noexcept
	{
		if (this != &other)
		{
			release();
			m_block = other.m_block;
			m_slot = other.m_slot;
			m_reg = other.m_reg;
			other.m_slot = -1;
			other.m_reg = JitReg64();
		}
		return *this;
	}

	void PoolTempReg::acquire()
	{
		if (m_slot != -1)
			return;
		DspRegPool& pool = m_block->dspRegPool();
		const DspRegSlot s = pool.allocTemp();
		// When get throws, the slot has to be freed here, because m_slot is still -1 and the
		// destructor would leave it allocated.
		try
		{
			m_reg = pool.get(s, false, false);
		}
		catch (...)
		{
			pool.freeTemp(s);
			throw;
		}
		pool.lock(s);
		m_slot = indexOf(s);
	}

	// Needs an acquired holder. The slot stays the same and only its host register changes, so a
	// register fetched through get() before the exchange is out of date.
	void PoolTempReg::exchangeWith(DspRegSlot slot)
	{
		DspRegPool& pool = m_block->dspRegPool();
		pool.exchangeGp(slotOf(m_slot), slot);
		m_reg = pool.gpOf(slotOf(m_slot));
	}

	void PoolTempReg::release()
	{
		if (m_slot == -1)
			return;
		DspRegPool& pool = m_block->dspRegPool();
		pool.unlock(slotOf(m_slot));
		pool.freeTemp(slotOf(m_slot));
		m_slot = -1;
		m_reg = JitReg64();
	}

	// --- DspRegRef ---------------------------------------------------------------

	DspRegRef::DspRegRef(JitBlock& block, DspRegSlot slot, bool read, bool write, bool acquire)
		: m_block(&block), m_read(read), m_write(write), m_slot(slot)
	{
		if (acquire)
			this->acquire();
	}

	DspRegRef::DspRegRef(DspRegRef&& other) noexcept
		: m_block(other.m_block), m_read(other.m_read), m_write(other.m_write), m_acquired(other.m_acquired), m_locked(other.m_locked), m_slot(other.m_slot), m_reg(other.m_reg)
	{
		other.m_acquired = false;
		other.m_locked = false;
		other.m_reg = JitReg64();
	}

	DspRegRef& DspRegRef::operator=(DspRegRef&& other) noexcept
	{
		if (this == &other)
			return *this;
		// When both refs hold the same slot, the lock may belong to this one. Releasing it would
		// unlock the slot that the other still relies on, so the two holds are merged: with
		// m_locked true here and false in other, the result is true, and the slot is unlocked
		// once, by this ref.
		const bool sameHeld = m_acquired && other.m_acquired && m_slot == other.m_slot;
		const bool keepLock = sameHeld && m_locked;
		if (m_acquired && !sameHeld)
			release();
		m_block = other.m_block;
		m_read = other.m_read;
		m_write = other.m_write;
		m_acquired = other.m_acquired;
		m_slot = other.m_slot;
		m_reg = other.m_reg;
		m_locked = other.m_locked || keepLock;
		other.m_acquired = false;
		other.m_locked = false;
		other.m_reg = JitReg64();
		return *this;
	}

	void DspRegRef::acquire()
	{
		if (m_acquired || m_slot == DspRegSlot::None)
			return;
		DspRegPool& pool = m_block->dspRegPool();
		m_reg = pool.get(m_slot, m_read, m_write);
		m_acquired = true;
		// Only a ref that finds the slot unlocked takes the lock and later drops it, so a second
		// ref to the same slot should end before the first.
		if (!pool.isLocked(m_slot))
		{
			pool.lock(m_slot);
			m_locked = true;
		}
	}

	void DspRegRef::release()
	{
		if (!m_acquired)
			return;
		if (m_locked)
			m_block->dspRegPool().unlock(m_slot);
		m_locked = false;
		m_acquired = false;
		m_reg = JitReg64();
	}

	void DspRegRef::setWritten()
	{
		m_write = true;
		m_block->dspRegPool().get(m_slot, m_read, true);
	}

	// --- AluRegRef ---------------------------------------------------------------

	AluRegRef::AluRegRef(JitBlock& block, uint32_t ab, bool read, bool write) : m_block(block), m_read(read), m_write(write), m_ab(ab & 1)
	{
	}

	AluRegRef::~AluRegRef()
	{
		// A shadow written during a parallel move is committed and unlocked by
		// the pool's epilog.
		if (m_locked && m_lockedSlot != DspRegSlot::None)
			m_block.dspRegPool().unlock(m_lockedSlot);
	}

	JitReg64 AluRegRef::get()
	{
		if (m_reg.isValid())
			return m_reg;
		DspRegPool& pool = m_block.dspRegPool();
		const DspRegSlot acc = slotAlu(m_ab);
		const DspRegSlot shadow = slotAluShadow(m_ab);
		// The mask has three bits per accumulator, 0 to 2 for A and 3 to 5 for B, and one set bit
		// is enough to redirect a write to the shadow.
		const uint64_t accBits = m_ab ? 0x38 : 0x7;

		if (pool.isParallelOp() && (pool.aluMask() & accBits) && m_write)
		{
			// Sampled before the shadow is locked below. A shadow that is already locked holds an
			// earlier write of this move, which copying the accumulator again would overwrite.
			const bool shadowWasLocked = pool.isLocked(shadow);
			bool lockedAcc = false;
			JitReg64 accReg;
			if (m_read)
			{
				accReg = pool.get(acc, true, false);
				if (!pool.isLocked(acc))
				{
					// Holds the accumulator in its host register while the shadow is mapped,
					// because the mov below reads it.
					pool.lock(acc);
					lockedAcc = true;
				}
			}
			const JitReg64 shadowReg = pool.get(shadow, false, true);
			if (!pool.isLocked(shadow))
				pool.lock(shadow);
			if (m_read && !shadowWasLocked)
				m_block.asm_().mov(shadowReg, accReg);
			if (lockedAcc)
				pool.unlock(acc);
			m_reg = shadowReg;
			return m_reg;
		}

		m_reg = pool.get(acc, m_read, m_write);
		if (!pool.isLocked(acc))
		{
			pool.lock(acc);
			m_locked = true;
			m_lockedSlot = acc;
		}
		return m_reg;
	}

	// --- rax, rcx and argument registers ---------------------------------------

	ReservedRcx::ReservedRcx(JitBlock& block) : m_block(block)
	{
		// The pool is not told of the reservation and still counts rcx as holding its DSP
		// register, so that register must not be used until the pop brings it back.
		if (block.dspRegPool().isInUse(x86::rcx))
		{
			block.stack().push(x86::rcx);
			m_pushed = true;
		}
	}

	ReservedRcx::~ReservedRcx()
	{
		if (m_pushed)
			m_block.stack().pop(x86::rcx);
	}

	PushedHostReg::PushedHostReg(JitBlock& block, uint32_t argIndex) : m_block(block), m_reg(hostRegs::funcArgs[argIndex & 3]), m_index(argIndex & 3)
	{
		if (block.dspRegPool().isInUse(m_reg))
		{
			block.stack().push(m_reg);
			m_pushed = true;
		}
		// A native call in this scope does not save a claimed register, so its value must be taken
		// as lost afterwards, whether or not it was pushed here.
		block.stack().claimFuncArg(m_index);
	}

	PushedHostReg::~PushedHostReg()
	{
		m_block.stack().releaseFuncArg(m_index);
		if (m_pushed)
			m_block.stack().pop(m_reg);
	}

	// --- PushAllVolatiles --------------------------------------------------------

	PushAllVolatiles::PushAllVolatiles(JitBlock& block) : m_block(block)
	{
		JitStackHelper& stack = block.stack();
		DspRegPool& pool = block.dspRegPool();

		// xmm0 and xmm1 are left out here and decided by other state below. As xmm6 and up are
		// callee-saved, this loop can pick only xmm2 to xmm5.
		for (uint32_t i = 2; i < 16; ++i)
		{
			const JitReg128 x = x86::xmm(i);
			if (pool.isXmmInUse(x) && !JitStackHelper::isNonVolatile(x))
				m_xmms.push_back(x);
		}
		for (const JitReg128& x : hostRegs::tempXmms)
			if (!block.xmmPool().isFree(x) && !JitStackHelper::isNonVolatile(x))
				m_xmms.push_back(x);
		// Saved as soon as it is marked used, whether or not its value is still needed.
		if (stack.isUsed(hostRegs::regLastCcrResult) && !JitStackHelper::isNonVolatile(hostRegs::regLastCcrResult))
			m_xmms.push_back(hostRegs::regLastCcrResult);

		std::vector<JitReg64> gps;
		for (const JitReg64& r : hostRegs::poolGps)
			if (pool.isInUse(r))
				gps.push_back(r);
		for (const JitReg64& r : hostRegs::tempGps)
			if (!block.gpPool().isFree(r))
				gps.push_back(r);
		for (const JitReg64& r : gps)
			if (r.isValid() && !JitStackHelper::isNonVolatile(r) && !stack.isFuncArgClaimed(r))
				m_gps.push_back(r);

		// The lists are kept so that the destructor pops exactly these registers in reverse, even
		// if the pools have changed in between. With xmm2 and r10 live, the saves take 16 + 8 = 24
		// bytes.
		for (const JitReg128& x : m_xmms)
			stack.pushXmm(x);
		for (const JitReg64& r : m_gps)
			stack.push(r);
	}

	PushAllVolatiles::~PushAllVolatiles()
	{
		JitStackHelper& stack = m_block.stack();
		for (auto it = m_gps.rbegin(); it != m_gps.rend(); ++it)
			stack.pop(*it);
		for (auto it = m_xmms.rbegin(); it != m_xmms.rend(); ++it)
			stack.popXmm(*it);
	}
}
