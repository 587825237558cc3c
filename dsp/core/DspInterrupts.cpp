// The core's interrupt machinery: the pending ring, the cross-thread
// host-command queue, pseudo-vectors, the exec hooks, the peripheral step and
// WAIT.

#include "dsp/core/Dsp.h"

#include "dsp/core/Log.h"

#include <mutex>
#include <typeindex>

namespace dsp56k
{
	namespace
	{
		struct PeripheralPair
		{
			std::type_index x;
			std::type_index y;
			PeripheralStep step;
		};

		std::mutex& registryMutex()
		{
			static std::mutex s_mutex;
			return s_mutex;
		}

		std::vector<PeripheralPair>& registry()
		{
			static std::vector<PeripheralPair> s_pairs;
			return s_pairs;
		}
	}

	void registerPeripheralStep(const std::type_info& x, const std::type_info& y, PeripheralStep step)
	{
		std::lock_guard lock(registryMutex());
		for (auto& p : registry())
		{
			if (p.x == std::type_index(x) && p.y == std::type_index(y))
			{
				p.step = step;
				return;
			}
		}
		registry().push_back({std::type_index(x), std::type_index(y), step});
	}

	PeripheralStep DSP::selectPeripheralExec(IPeripherals& x, IPeripherals& y)
	{
		const std::type_index tx(typeid(x));
		const std::type_index ty(typeid(y));

		if (tx == std::type_index(typeid(PeripheralsNop)) && ty == std::type_index(typeid(PeripheralsNop)))
			return {&DSP::execPeripheralsNone, nullptr};

		{
			std::lock_guard lock(registryMutex());
			for (const auto& p : registry())
			{
				if (p.x == tx && p.y == ty)
					return p.step;
			}
		}

		LOG("Unsupported pair of peripheral blocks " << tx.name() << " and " << ty.name() << ", the peripherals are not stepped");
		return {&DSP::execPeripheralsNone, nullptr};
	}

	void DSP::execPeripheralsNone(DSP& dsp)
	{
		uint64_t& mark = *dsp.m_nextEventMark;
		if (dsp.m_block.cycles < mark)
			return;
		mark = dsp.m_block.cycles + IdleStepCycles;
		dsp.drainExternalInterrupts();
	}

	void DSP::drainExternalInterrupts()
	{
		uint64_t read = m_externalRead.load(std::memory_order_relaxed);
		const uint64_t write = m_externalWrite.load(std::memory_order_acquire);

		while (read != write && pendingInterruptCount() < ExternalDrainLimit)
		{
			const TWord vector = m_externalQueue[read & (ExternalQueueSize - 1)];
			m_externalRead.store(++read, std::memory_order_release);

			m_pendingInterrupts[m_pendingWrite & (PendingRingSize - 1)] = vector;
			++m_pendingWrite;
			if (m_block.execHook == m_peripheralExec)
				m_block.execHook = &DSP::execInterrupts;
		}
	}

	bool DSP::injectExternalInterrupt(TWord vector)
	{
		const uint64_t write = m_externalWrite.load(std::memory_order_relaxed);
		if (write - m_externalRead.load(std::memory_order_acquire) >= ExternalQueueSize)
			return false;

		m_externalQueue[write & (ExternalQueueSize - 1)] = vector;
		m_externalWrite.store(write + 1, std::memory_order_release);
		return true;
	}

	uint32_t DSP::externalInterruptQueueSize() const
	{
		const uint64_t read = m_externalRead.load(std::memory_order_acquire);
		const uint64_t write = m_externalWrite.load(std::memory_order_acquire);
		return static_cast<uint32_t>(write - read);
	}

	void DSP::injectInterrupt(TWord vector)
	{
		if (vector >= 16 && vector < FirstPseudoVector && interruptsMasked())
		{
			for (uint64_t i = m_pendingRead; i != m_pendingWrite; ++i)
			{
				if (m_pendingInterrupts[i & (PendingRingSize - 1)] == vector)
					return;
			}
		}

		if (m_pendingWrite - m_pendingRead >= PendingRingSize)
		{
			// Far beyond anything the peripherals raise: keep what is queued.
			LOG("Pending interrupt ring full, vector " << HEX(vector) << " dropped");
			return;
		}

		m_pendingInterrupts[m_pendingWrite & (PendingRingSize - 1)] = vector;
		++m_pendingWrite;

		if (m_block.execHook == m_peripheralExec)
			m_block.execHook = &DSP::execInterrupts;
	}

	TWord DSP::registerInterruptFunc(std::function<void()> func)
	{
		m_interruptFuncs.push_back(std::move(func));
		return FirstPseudoVector + static_cast<TWord>(m_interruptFuncs.size() - 1);
	}

	bool DSP::hasPendingInterruptInRange(TWord first, TWord last) const
	{
		for (uint64_t i = m_pendingRead; i != m_pendingWrite; ++i)
		{
			const TWord v = m_pendingInterrupts[i & (PendingRingSize - 1)];
			if (v >= first && v <= last)
				return true;
		}
		return false;
	}

	void DSP::execInterrupts(DSP& dsp)
	{
		dsp.serveInterrupt();
	}

	void DSP::serveInterrupt()
	{
		// The hook may be called with nothing pending (by a step nested in a
		// vector's code, or left installed after the ring was served): taking an
		// entry then would move the read index past the write index, and the
		// ring would look full for ever. Nothing to serve: back to the
		// peripheral step.
		if (!hasPendingInterrupts())
		{
			m_block.execHook = m_peripheralExec;
			m_peripheralExec(*this);
			return;
		}

		const TWord vector = m_pendingInterrupts[m_pendingRead & (PendingRingSize - 1)];

		if (vector >= FirstPseudoVector)
		{
			const size_t index = vector - FirstPseudoVector;
			if (index < m_interruptFuncs.size() && m_interruptFuncs[index])
				m_interruptFuncs[index]();
			else
				LOG("Pseudo-vector " << HEX(vector) << " has no interrupt function, dropped");

			m_block.processingMode = ProcessingMode_Default;
			++m_pendingRead;
			m_block.execHook = hasPendingInterrupts() ? &DSP::execInterrupts : m_peripheralExec;
			return;
		}

		if (vector >= 16 && interruptsMasked())
		{
			m_peripheralExec(*this);
			return;
		}

		m_block.processingMode = ProcessingMode_FastInterrupt;
		++m_pendingRead;
		m_currentOpAddress = vector;

		const TWord pc = m_block.regs.pc;
		runCodeAt(vector);

		if (m_block.processingMode == ProcessingMode_LongInterrupt)
		{
			m_jit->checkModeChange();
			return;
		}

		m_block.processingMode = ProcessingMode_FastInterruptDone;
		m_block.execHook = &DSP::execInterruptDone;
		m_pendingWriteAtFastReturn = m_pendingWrite;
		m_block.regs.pc = pc;
	}

	void DSP::execInterruptDone(DSP& dsp)
	{
		dsp.m_block.processingMode = ProcessingMode_Default;
		// One raised by the code run since a fast interrupt returned (the
		// instruction after it, or the whole pass a translated block ran) is
		// due at this boundary: leaving it to the next step would run another
		// instruction, or another whole block, before it.
		const bool raisedSinceFastReturn = dsp.m_pendingWriteAtFastReturn != NoFastReturn && dsp.m_pendingWrite != dsp.m_pendingWriteAtFastReturn;
		dsp.m_pendingWriteAtFastReturn = NoFastReturn;
		if (raisedSinceFastReturn)
		{
			dsp.m_block.execHook = &DSP::execInterrupts;
			dsp.serveInterrupt();
			return;
		}
		dsp.m_block.execHook = dsp.hasPendingInterrupts() ? &DSP::execInterrupts : dsp.m_peripheralExec;
	}

	void DSP::execNothing(DSP&)
	{
	}

	void DSP::op_Wait(DSP& dsp, TWord)
	{
		DspCoreBlock& b = dsp.m_block;

		// One round per call, so the stepping thread gets control back at least
		// every WaitSlice cycles; the distance is signed so that a mark already
		// behind gives the minimum step.
		if (!dsp.hasPendingInterrupts())
		{
			const int64_t distance = static_cast<int64_t>(*dsp.m_nextEventMark - b.cycles);
			uint64_t step = distance > static_cast<int64_t>(WaitMinimumStep) ? static_cast<uint64_t>(distance) : WaitMinimumStep;
			if (step > WaitSlice)
				step = WaitSlice;
			b.cycles += step;
			b.instructions += step;
			dsp.m_peripheralExec(dsp);
		}

		if (dsp.hasPendingInterrupts())
			b.execHook = &DSP::execInterrupts;
		else
			b.regs.pc = dsp.m_currentOpAddress;  // wait again on the next step
	}
}
