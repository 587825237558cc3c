/*
 * Stores the port's words and runs a callback only when a write changes the data, the direction or
 * the GPIO mask; setEnabled is the shared path for mask changes.
 */
#include "dsp/peripherals/Gpio.h"

namespace dsp56k
{
	void Gpio::setEnabled(uint32_t mask)
	{
		if (mask == m_enabled)
			return;
		m_enabled = mask;
		m_callbackConfigChanged();
	}

	void Gpio::writeDirection(uint32_t value)
	{
		if (value == m_direction)
			return;
		m_direction = value;
		m_callbackConfigChanged();
	}

	void Gpio::writeControl(uint32_t value) { setEnabled(value); }

	void Gpio::writeData(uint32_t value)
	{
		if (value == m_dataWritten)
			return;
		m_dataWritten = value;
		m_callbackDspWrite();
	}

	void EsaiPortC::writeDirection(uint32_t prrc)
	{
		m_direction = prrc;
		// Exclusive or: PRRC 0b0110 with PCRC 0b0011 gives GPIO bits 0b0101.
		setEnabled(m_direction ^ m_pcrc);
	}

	void EsaiPortC::writeControl(uint32_t pcrc)
	{
		m_pcrc = pcrc;
		setEnabled(m_direction ^ m_pcrc);
	}
}
