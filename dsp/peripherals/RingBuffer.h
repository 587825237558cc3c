#pragma once
// A single-producer, single-consumer queue of N elements (N a power of two)
// between the emulated DSP and the board: the host port's words in both
// directions and the serial audio interface's frames in both directions.
//
// Element c (counting from the first push) lives at index c & (N - 1); the
// two counts only grow. Two semaphores, free slots and used slots, order the
// element copy against the count update, so the producer and the consumer may
// sit on different threads. push and pop block (the board's side, when it runs
// on a thread of its own); tryPush and tryPop never block and are what the
// DSP's side uses, because the board of this system steps the DSP and serves
// the rings on one thread and a blocked DSP could never be released.
//
// Small rings keep their storage inline; large ones (the audio frame rings)
// allocate it once at construction, value-initialised, and never again.

#include "dsp/peripherals/Semaphore.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace dsp56k
{
	template <typename T, size_t N, bool Inline = (sizeof(T) * N <= 64 * 1024)>
	class RingBuffer
	{
		static_assert(N > 0 && (N & (N - 1)) == 0, "capacity must be a power of two");

	public:
		static constexpr size_t Capacity = N;
		static constexpr uint64_t Mask = N - 1;

		RingBuffer() : m_free(static_cast<int32_t>(N))
		{
			if constexpr (!Inline)
				m_storage = std::make_unique<T[]>(N);
		}

		RingBuffer(const RingBuffer&) = delete;
		RingBuffer& operator=(const RingBuffer&) = delete;

		// Producer: blocks while the ring is full.
		void push(const T& element)
		{
			m_free.wait();
			store(element);
		}

		// Producer: false (and nothing stored) when the ring is full.
		bool tryPush(const T& element)
		{
			if (!m_free.tryWait())
				return false;
			store(element);
			return true;
		}

		// Consumer: blocks while the ring is empty.
		void pop(T& out)
		{
			m_used.wait();
			load(out);
		}

		// Consumer: false (and out unchanged) when the ring is empty.
		bool tryPop(T& out)
		{
			if (!m_used.tryWait())
				return false;
			load(out);
			return true;
		}

		// Consumer: the element at the read position without taking it. Only
		// valid while the ring is not empty.
		const T& front() const { return slot(m_readCount.load(std::memory_order_acquire)); }

		// Producer: replaces the element pushed last. Only valid while the ring
		// is not empty and its consumer does not take that element meanwhile
		// (the host port's single-register mode, where both sides run on the
		// DSP's thread).
		void replaceNewest(const T& element) { slot(m_writeCount.load(std::memory_order_acquire) - 1) = element; }

		uint64_t writeCount() const { return m_writeCount.load(std::memory_order_acquire); }
		uint64_t readCount() const { return m_readCount.load(std::memory_order_acquire); }
		size_t size() const { return static_cast<size_t>(writeCount() - readCount()); }
		bool empty() const { return writeCount() == readCount(); }
		bool full() const { return size() >= N; }

	private:
		T& slot(uint64_t count) { return data()[count & Mask]; }
		const T& slot(uint64_t count) const { return data()[count & Mask]; }

		T* data()
		{
			if constexpr (Inline)
				return m_inline.data();
			else
				return m_storage.get();
		}
		const T* data() const
		{
			if constexpr (Inline)
				return m_inline.data();
			else
				return m_storage.get();
		}

		void store(const T& element)
		{
			const uint64_t w = m_writeCount.load(std::memory_order_relaxed);
			slot(w) = element;
			m_writeCount.store(w + 1, std::memory_order_release);
			m_used.notify();
		}

		void load(T& out)
		{
			const uint64_t r = m_readCount.load(std::memory_order_relaxed);
			out = slot(r);
			m_readCount.store(r + 1, std::memory_order_release);
			m_free.notify();
		}

		struct Empty
		{
		};
		std::conditional_t<Inline, std::array<T, N>, Empty> m_inline{};
		std::conditional_t<Inline, Empty, std::unique_ptr<T[]>> m_storage{};

		std::atomic<uint64_t> m_writeCount{0};
		std::atomic<uint64_t> m_readCount{0};
		Semaphore m_used{0};
		Semaphore m_free;
	};
}
