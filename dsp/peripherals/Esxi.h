#pragma once
// The interface through which the ESAI clock drives a serial audio interface:
// one transmit slot step, one receive slot step, the enabled transmitters and
// receivers, and whether one of the interface's interrupts still waits in the
// core's pending-interrupt ring. DSP thread only.

#include <cstdint>

namespace dsp56k
{
	class Esxi
	{
	public:
		virtual ~Esxi() = default;

		virtual void execTX() = 0;
		virtual void execRX() = 0;
		virtual uint32_t enabledTransmitters() const = 0;
		virtual uint32_t enabledReceivers() const = 0;
		virtual bool hasPendingInterrupt() const = 0;
	};
}
