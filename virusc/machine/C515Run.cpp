// The units that advance with every machine cycle: timers 0, 1 and 2, the A/D
// converter and the serial port, stepped one cycle at a time when an
// instruction's cycles reach an event and otherwise passed in one sum.
//
// Everything the per-cycle step calls is defined inline here, so it makes no
// calls but the Bus's.

#include "virusc/machine/C515.h"

#include "virusc/machine/C515Tables.h"

#include <algorithm>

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

	// --- batching -----------------------------------------------------------------

	namespace
	{
		constexpr int32_t kQuietForever = 1 << 30;

		// Increments a timer takes to its next overflow from value v in mode
		// 0 (13 bits), 1 (16 bits) or 2 (the low byte, 8 bits).
		int32_t incrementsToOverflow(int mode, uint8_t tl, uint8_t th)
		{
			switch (mode)
			{
			case 0: return 0x2000 - ((static_cast<int32_t>(th) << 5) | (tl & 0x1F));
			case 1: return 0x10000 - ((static_cast<int32_t>(th) << 8) | tl);
			default: return 0x100 - tl;
			}
		}

		// m increments of a timer in mode 0, 1 or 2 that do not overflow.
		void countWithoutOverflow(int mode, uint8_t& tl, uint8_t& th, int32_t m)
		{
			switch (mode)
			{
			case 0:
			{
				const uint32_t v = ((static_cast<uint32_t>(th) << 5) | (tl & 0x1F)) + static_cast<uint32_t>(m);
				th = static_cast<uint8_t>(v >> 5);
				tl = static_cast<uint8_t>(v & 0x1F);
				break;
			}
			case 1:
			{
				const uint32_t v = ((static_cast<uint32_t>(th) << 8) | tl) + static_cast<uint32_t>(m);
				th = static_cast<uint8_t>(v >> 8);
				tl = static_cast<uint8_t>(v);
				break;
			}
			default:
				tl = static_cast<uint8_t>(tl + m);
				break;
			}
		}
	}

	// Timer 0's split mode and serial mode 2 are left to the per-cycle form.
	int32_t C515::quietCycles() const
	{
		if (!batchedPeripherals || (tmod & 3) == 3)
			return 0;
		int32_t quiet = kQuietForever;

		if ((tcon & 0x10) && !(tmod & 0x04))
			quiet = std::min(quiet, incrementsToOverflow(tmod & 3, tl0, th0) - 1);

		const uint8_t serialMode = scon >> 6;
		if (serialMode == 2)
			return 0;
		// Counts of the bit timers the serial port can take without a state
		// change or a bus call. In modes 1 and 3 an idle receiver samples the
		// line every cycle, so it must know the line idle.
		int32_t serialCounts = kQuietForever;
		if (serialMode != 0)
		{
			if (txState > 1)
				serialCounts = 15 - txTimer;
			if (scon & 0x10)
			{
				if (rxState == RxWaitHigh || (rxState == RxIdle && !lineKnownIdle))
					return 0;
				if (rxState != RxIdle)
					serialCounts = std::min(serialCounts, 15 - rxTimer);
			}
		}

		const int timer1Mode = (tmod >> 4) & 3;
		if ((tcon & 0x40) && !(tmod & 0x40) && timer1Mode != 3)
		{
			const int32_t first = incrementsToOverflow(timer1Mode, tl1, th1);
			int32_t limit = kQuietForever;
			if (!(tcon & 0x80) || timer1Mode != 2)
			{
				// A first overflow raises TF1, or wraps a timer whose periods are too long to batch.
				limit = first - 1;
			}
			else if (serialMode != 0 && serialCounts < kQuietForever)
			{
				// Baud ticks the serial port can take, then the cycles that hold
				// no more overflows than that.
				const int64_t ticks = (pcon & 0x80) ? serialCounts : 2 * static_cast<int64_t>(serialCounts) + 1 - static_cast<int64_t>(baudToggle);
				const int64_t period = 0x100 - th1;
				limit = static_cast<int32_t>(std::min<int64_t>(kQuietForever, first - 1 + ticks * period));
			}
			quiet = std::min(quiet, limit);
		}

		if ((t2con & 3) == 1)
		{
			const int32_t increments = 0x10000 - ((static_cast<int32_t>(th2) << 8) | tl2);
			quiet = std::min(quiet, (t2con & 0x80) ? 2 * increments - 1 - t2Prescaler : increments - 1);
		}

		if (adCountdown > 0)
			quiet = std::min(quiet, adCountdown - 1);

		return std::max(quiet, 0);
	}

	// Brings the units through m cycles that quietCycles() found quiet: only
	// counters move. Flags are left alone, since any a counter could raise in
	// a quiet stretch is already set, and the core may have cleared it since.
	void C515::passQuietCycles(int32_t m)
	{
		if ((tcon & 0x10) && !(tmod & 0x04))
			countWithoutOverflow(tmod & 3, tl0, th0, m);

		const int timer1Mode = (tmod >> 4) & 3;
		if ((tcon & 0x40) && !(tmod & 0x40) && timer1Mode != 3)
		{
			const int32_t first = incrementsToOverflow(timer1Mode, tl1, th1);
			if (m < first)
			{
				countWithoutOverflow(timer1Mode, tl1, th1, m);
			}
			else
			{
				// Mode 2 only: auto-reloads that fed the serial port's baud clock.
				// A baud clock's period is mostly a power of two (2 for 31,250 baud
				// at 12 MHz); those are spared the division.
				const uint32_t period = 0x100u - th1;
				const uint32_t after = static_cast<uint32_t>(m - first);
				uint32_t wraps, into;
				if ((period & (period - 1)) == 0)
				{
					wraps = after >> __builtin_ctz(period);
					into = after & (period - 1);
				}
				else
				{
					wraps = after / period;
					into = after % period;
				}
				const int32_t ticks = 1 + static_cast<int32_t>(wraps);
				tl1 = static_cast<uint8_t>(th1 + into);
				if ((scon >> 6) != 0)
				{
					int32_t counts = ticks;
					if (!(pcon & 0x80))
					{
						counts = (ticks + static_cast<int32_t>(baudToggle)) / 2;
						baudToggle = (baudToggle + static_cast<uint32_t>(ticks)) & 1;
					}
					txTimer = (txTimer + counts) & 15;
					rxTimer = (rxTimer + counts) & 15;
				}
			}
		}

		if ((t2con & 3) == 1)
		{
			int32_t counts = m;
			if (t2con & 0x80)
			{
				counts = (m + t2Prescaler) / 2;
				t2Prescaler = static_cast<uint8_t>(t2Prescaler ^ (m & 1));
			}
			const uint32_t v = ((static_cast<uint32_t>(th2) << 8) | tl2) + static_cast<uint32_t>(counts);
			th2 = static_cast<uint8_t>(v >> 8);
			tl2 = static_cast<uint8_t>(v);
		}

		if (adCountdown > 0)
			adCountdown -= m;
	}

	// The instruction's cycles reach an event: everything up to date first,
	// then these cycles one by one as the units run them.
	void C515::passCycles(int n)
	{
		const uint64_t now = totalCycles;
		totalCycles -= static_cast<uint64_t>(n);
		catchUp();
		totalCycles = now;
		syncedCycles = now;
		if (peripheralsActive())
		{
			for (int i = 1; i < n; ++i)
				cycle();
			// A request raised in the last cycle of an instruction waits one
			// instruction more. Every request flag lives in TCON, SCON or IRCON.
			const uint8_t tconBefore = tcon, sconBefore = scon, irconBefore = ircon;
			cycle();
			if (tcon != tconBefore || scon != sconBefore || ircon != irconBefore)
				holdOff |= pendingSources() & ~pendingSources(tconBefore, sconBefore, irconBefore);
		}
		measureQuiet();
	}

	void C515::tick()
	{
		lineKnownIdle = false;
		cycle();
	}

	void C515::addCycles(int n)
	{
		lineKnownIdle = false;
		if (n <= 0)
		{
			totalCycles += static_cast<uint64_t>(n);
			syncedCycles = totalCycles;
			return;
		}
		syncedCycles = totalCycles;
		measureQuiet();
		advance(n);
		catchUp();
	}
}

#undef C515_INLINE
