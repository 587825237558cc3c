#pragma once
// General-purpose I/O ports of the peripheral block. Gpio is a port with a
// direction word, an enabled mask (the bits that work as GPIO), the data the
// DSP wrote and the data driven from outside (nothing drives it here, so it
// stays 0), with callbacks for DSP data writes and configuration changes.
// EsaiPortC is the ESAI's port C: PRRC is its direction, PCRC its control,
// and a bit works as GPIO when exactly one of the two is set.
//
// Owned by the peripheral block; DSP thread only.

#include <cstdint>
#include <functional>

namespace dsp56k
{
	class Gpio
	{
	public:
		using Callback = std::function<void()>;

		virtual ~Gpio() = default;

		virtual void writeDirection(uint32_t value);
		virtual uint32_t* controlPointer() { return &m_enabled; }
		virtual void writeControl(uint32_t value);

		void writeData(uint32_t value);

		// The data word as the DSP reads it: for each enabled bit the
		// DSP-written bit where it is an output, the outside bit where it is an
		// input; 0 for every bit that is not enabled.
		uint32_t readData() const { return m_enabled & ((m_direction & m_dataWritten) | (~m_direction & m_dataExternal)); }

		uint32_t direction() const { return m_direction; }
		uint32_t enabled() const { return m_enabled; }
		uint32_t* directionPointer() { return &m_direction; }

		Callback m_callbackDspWrite = [] {};
		Callback m_callbackConfigChanged = [] {};

	protected:
		void setEnabled(uint32_t mask);

		uint32_t m_direction = 0;
		uint32_t m_enabled = 0;
		uint32_t m_dataWritten = 0;
		uint32_t m_dataExternal = 0;
	};

	class EsaiPortC final : public Gpio
	{
	public:
		void writeDirection(uint32_t prrc) override;
		uint32_t* controlPointer() override { return &m_pcrc; }
		void writeControl(uint32_t pcrc) override;

		uint32_t readPRRC() const { return m_direction; }
		uint32_t readPCRC() const { return m_pcrc; }

	private:
		uint32_t m_pcrc = 0;
	};
}
