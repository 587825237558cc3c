// The C515's run loop and the units that advance with every machine cycle:
// timers 0, 1 and 2, the A/D converter and the serial port.
//
// Everything the loop calls per cycle is defined inline here, ahead of run(),
// so the inner loop makes no calls but the Bus's and execute().

#include "virusc/machine/C515.h"

#include "virusc/machine/C515Tables.h"

#define C515_INLINE [[gnu::always_inline]] inline

namespace virusc
{
	// --- timers and the A/D converter -------------------------------------------

	C515_INLINE void C515::timer0()
	{
		const int mode = tmod & 3;
		if ((tcon & 0x10) && !(tmod & 0x04))
		{
			switch (mode)
			{
			case 0:
			{
				uint32_t v = ((static_cast<uint32_t>(th0) << 5) | (tl0 & 0x1F)) + 1;
				if (v > 0x1FFF)
				{
					v = 0;
					tcon |= 0x20;
				}
				th0 = static_cast<uint8_t>(v >> 5);
				tl0 = static_cast<uint8_t>(v & 0x1F);
				break;
			}
			case 1:
				if (++tl0 == 0 && ++th0 == 0)
					tcon |= 0x20;
				break;
			case 2:
				if (++tl0 == 0)
				{
					tl0 = th0;
					tcon |= 0x20;
				}
				break;
			default:
				if (++tl0 == 0)
					tcon |= 0x20;
				break;
			}
		}
		if (mode == 3 && (tcon & 0x40) && ++th0 == 0)
			tcon |= 0x80;
	}

	C515_INLINE void C515::timer1()
	{
		const bool timer0Split = (tmod & 3) == 3;
		if (!timer0Split && ((tcon & 0x40) == 0 || (tmod & 0x40) != 0))
			return;
		bool overflow = false;
		switch ((tmod >> 4) & 3)
		{
		case 0:
		{
			uint32_t v = ((static_cast<uint32_t>(th1) << 5) | (tl1 & 0x1F)) + 1;
			if (v > 0x1FFF)
			{
				v = 0;
				overflow = true;
			}
			th1 = static_cast<uint8_t>(v >> 5);
			tl1 = static_cast<uint8_t>(v & 0x1F);
			break;
		}
		case 1:
			overflow = ++tl1 == 0 && ++th1 == 0;
			break;
		case 2:
			if (++tl1 == 0)
			{
				tl1 = th1;
				overflow = true;
			}
			break;
		default:
			break;  // mode 3 holds the count
		}
		if (!overflow)
			return;
		if (!timer0Split)
			tcon |= 0x80;
		baudTick();
	}

	C515_INLINE void C515::timer2()
	{
		if ((t2con & 3) != 1)
			return;
		if (t2con & 0x80)
		{
			const uint8_t counts = t2Prescaler;
			t2Prescaler ^= 1;
			if (!counts)
				return;
		}
		if (++tl2 == 0 && ++th2 == 0)
		{
			ircon |= 0x40;
			if ((t2con & 0x18) == 0x10)
			{
				tl2 = crcl;
				th2 = crch;
			}
		}
	}

	C515_INLINE void C515::adConverter()
	{
		if (adCountdown <= 0 || --adCountdown > 0)
			return;
		addat = bus.readAnalog(adcon & 7);
		ircon |= 0x01;
		if (adcon & 0x08)
			adCountdown = 13;
		else
			adcon &= ~0x18;
	}

	// --- serial port -------------------------------------------------------------

	C515_INLINE void C515::baudTick()
	{
		const uint8_t mode = scon >> 6;
		if (mode == 0)
			return;
		if (mode != 2)
		{
			bool count = true;
			if (!(pcon & 0x80))
			{
				baudToggle ^= 1;
				count = baudToggle == 0;
			}
			if (count)
			{
				++txTimer;
				++rxTimer;
			}
		}
		serialStep();
	}

	C515_INLINE void C515::serialStep()
	{
		serialTransmit();
		if (scon & 0x10)
			serialReceive();
		else
			rxTimer &= 15;  // nothing listens; keeps the timer from growing without bound
	}

	C515_INLINE void C515::serialTransmit()
	{
		if (txTimer < 16)
			return;
		txTimer &= 15;  // an idle transmitter's timer runs on, so a frame's first bit may be short
		switch (txState)
		{
		case 0: case 1:
			break;
		case 10:
			txState = (scon >> 6) == 1 ? 12 : 11;
			break;
		case 12:
			bus.writeSerial(txByte);
			scon |= 0x02;
			txState = 0;
			break;
		default:
			++txState;
			break;
		}
	}

	// States 0 and 1 sample the line at every call; the others only when the bit
	// timer comes round (receiveBit).
	C515_INLINE void C515::serialReceive()
	{
		switch (rxState)
		{
		case 0:
			rxTimer &= 15;
			lineKnownIdle = false;
			if (bus.readSerialBit())
				rxState = 1;
			return;
		case 1:
			rxTimer &= 15;
			if (lineKnownIdle)
				return;
			if (bus.isSerialIdle())
			{
				lineKnownIdle = true;
				return;
			}
			if (!bus.readSerialBit())
			{
				rxState = 2;
				rxTimer = 8;
			}
			return;
		default:
			if (rxTimer >= 16)
				receiveBit();
			return;
		}
	}

	void C515::receiveBit()
	{
		rxTimer &= 15;
		lineKnownIdle = false;
		const int level = bus.readSerialBit() ? 1 : 0;
		const uint8_t mode = scon >> 6;
		switch (rxState)
		{
		case 2:
			if (level)
			{
				rxState = 1;
			}
			else
			{
				rxShift = 0;
				rxState = 3;
			}
			break;
		case 11:
			rxNinthBit = static_cast<uint8_t>(level);
			rxState = 12;
			break;
		case 12:
		{
			if (!(scon & 0x01))
			{
				sbuf = rxShift;
				const bool sm2 = (scon & 0x20) != 0;
				if (mode == 1)
				{
					if (!sm2)
						scon = static_cast<uint8_t>((scon & ~0x04) | (level << 2) | 0x01);
					else if (level)
						scon |= 0x01;
				}
				else
				{
					scon = static_cast<uint8_t>((scon & ~0x04) | (rxNinthBit << 2));
					if (!sm2 || rxNinthBit)
						scon |= 0x01;
				}
			}
			rxState = static_cast<uint8_t>(level);
			break;
		}
		default:  // data bits 0..7
			if (level)
				rxShift = static_cast<uint8_t>(rxShift | (1u << (rxState - 3)));
			rxState = rxState == 10 ? (mode == 1 ? 12 : 11) : static_cast<uint8_t>(rxState + 1);
			break;
		}
	}

	// --- time --------------------------------------------------------------------

	C515_INLINE bool C515::peripheralsActive() const
	{
		return (tcon & 0x50) || (tmod & 3) == 3 || (t2con & 3) == 1 || adCountdown > 0 || (scon & 0xC0);
	}

	C515_INLINE void C515::cycle()
	{
		timer0();
		timer1();
		timer2();
		adConverter();
		switch (scon >> 6)
		{
		case 0:
			return;
		case 2:
		{
			const int32_t step = (pcon & 0x80) ? 6 : 3;
			txTimer += step;
			rxTimer += step;
			serialStep();
			return;
		}
		default:
			// In modes 1 and 3 the bit timers move only on baud ticks, which run
			// the transmitter themselves; its per-cycle step could not change
			// anything. The receiver samples an idle line every cycle.
			if (scon & 0x10)
				serialReceive();
			return;
		}
	}

	C515_INLINE void C515::advance(int n)
	{
		remainingCycles -= n;
		totalCycles += static_cast<uint64_t>(n);
		if (n <= 0 || !peripheralsActive())
			return;
		for (int i = 1; i < n; ++i)
			cycle();
		// A request raised in the last cycle of an instruction waits one
		// instruction more. Every request flag lives in TCON, SCON or IRCON.
		const uint8_t tconBefore = tcon, sconBefore = scon, irconBefore = ircon;
		cycle();
		if (tcon != tconBefore || scon != sconBefore || ircon != irconBefore)
			holdOff |= pendingSources() & ~pendingSources(tconBefore, sconBefore, irconBefore);
	}

	void C515::tick()
	{
		lineKnownIdle = false;
		cycle();
	}

	void C515::addCycles(int n)
	{
		lineKnownIdle = false;
		advance(n);
	}

	int C515::run(int cycles)
	{
		remainingCycles = cycles;
		lineKnownIdle = false;
		const uint64_t start = totalCycles;
		do
		{
			// checkInterrupts' quick answer inline: nothing can be entered without
			// EAL and an enabled request.
			if ((ien0 & 0x80)
				&& ((tcon & c515::kTconRequests[ien0 & 0x0F]) | (scon & ((ien0 & 0x10) ? 0x03 : 0x00))
					| (ircon & ((ien1 & 0x3F) | ((ien0 & 0x20) ? 0xC0 : 0x00)))))
				checkInterrupts();
			else
				holdOff = 0;
			const uint8_t opcode = fetch();
			instructionCycles += c515::kCycles[opcode];
			execute(opcode);
			const int n = instructionCycles;
			instructionCycles = 0;
			advance(n);
		} while (remainingCycles > 0);
		return static_cast<int>(totalCycles - start);
	}
}

#undef C515_INLINE
