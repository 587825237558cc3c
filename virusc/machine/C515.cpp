// The C515's construction and reset, its SFRs, interrupt entry and return,
// and the INT0 pin.

#include "virusc/machine/C515.h"

#include <cstring>

namespace virusc
{
	namespace
	{
		// Code windows before the board points them anywhere: all NOPs.
		const uint8_t g_blankCode[0x8000] = {};

		// Both callers pass only the six port addresses, so they index ports[] without testing for
		// -1.
		int portIndex(uint8_t address)
		{
			switch (address)
			{
			case C515::SfrP0: return 0;
			case C515::SfrP1: return 1;
			case C515::SfrP2: return 2;
			case C515::SfrP3: return 3;
			case C515::SfrP4: return 4;
			case C515::SfrP5: return 5;
			default: return -1;
			}
		}
	}

	C515::C515(Bus& bus_) : bus(bus_), code{g_blankCode, g_blankCode}
	{
		std::memset(iram, 0, sizeof(iram));
		std::memset(sfr, 0, sizeof(sfr));
		std::memset(ports, 0xFF, sizeof(ports));
	}

	// Brings registers, timers and the serial state back to their start and leaves the code
	// windows where they point. updateEnabledRequests() has to follow the clearing of ien0 and
	// ien1, and the closing loop tells the board that all port latches are high.
	void C515::reset()
	{
		std::memset(iram, 0, sizeof(iram));
		std::memset(sfr, 0, sizeof(sfr));
		pc = 0;
		dptr = 0;
		readModifyWrite = false;
		acc = psw = b = 0;
		sp = 7;
		pcon = tcon = tmod = scon = 0;
		ien0 = ien1 = ip0 = ip1 = ircon = t2con = 0;
		tl0 = tl1 = th0 = th1 = tl2 = th2 = crcl = crch = 0;
		adcon = addat = dapr = 0;
		adCountdown = 0;
		t2Prescaler = 0;
		instructionCycles = 0;
		currentLevel = -1;
		levelsInService = 0;
		holdOff = 0;
		int0Level = 1;
		std::memset(ports, 0xFF, sizeof(ports));
		txByte = rxShift = txState = rxState = rxNinthBit = 0;
		baudToggle = 0;
		rxTimer = txTimer = 0;
		updateEnabledRequests();
		totalCycles = 0;
		syncedCycles = 0;
		quietUntil = 0;
		for (int n = 0; n < 6; ++n)
			bus.writePort(n, 0xFF);
	}

	// --- SFRs --------------------------------------------------------------------

	uint8_t C515::readSfr(uint8_t address)
	{
		switch (address)
		{
		case SfrP0: case SfrP1: case SfrP2: case SfrP3: case SfrP4: case SfrP5:
		{
			const int n = portIndex(address);
			// Read-modify-write instructions see the latch alone; other reads see latch and pins
			// combined: latch 0xF0 with pins 0x3C reads 0x30.
			return readModifyWrite ? ports[n] : static_cast<uint8_t>(ports[n] & bus.readPort(n));
		}
		case SfrSP: return sp;
		case SfrDPL: return static_cast<uint8_t>(dptr);
		case SfrDPH: return static_cast<uint8_t>(dptr >> 8);
		case SfrPCON: return pcon;
		case SfrTCON: return tcon;
		case SfrTMOD: return tmod;
		// Timer counts may lag behind the cycle count, so they are brought up to date before a
		// read.
		case SfrTL0: catchUp(); return tl0;
		case SfrTL1: catchUp(); return tl1;
		case SfrTH0: catchUp(); return th0;
		case SfrTH1: catchUp(); return th1;
		case SfrSCON: return scon;
		case SfrSBUF: return sbuf;
		case SfrIEN0: return ien0;
		case SfrIP0: return ip0;
		case SfrIEN1: return ien1;
		case SfrIP1: return ip1;
		case SfrIRCON: return ircon;
		case SfrT2CON: return t2con;
		case SfrCRCL: return crcl;
		case SfrCRCH: return crch;
		case SfrTL2: catchUp(); return tl2;
		case SfrTH2: catchUp(); return th2;
		case SfrPSW: return psw;
		case SfrADCON: return adcon;
		case SfrADDAT: return addat;
		case SfrDAPR: return dapr;
		case SfrACC: return acc;
		case SfrB: return b;
		default: return sfr[address & 0x7F];
		}
	}

	// A write that changes how the units count: the lag passes under the old
	// setting first, and the quiet stretch is measured anew after it.
	void C515::writeSfr(uint8_t address, uint8_t value)
	{
		const bool unitRegister = c515::kUnitRegisters[address & 0x7F] != 0;
		if (unitRegister)
			catchUp();
		writeSfrValue(address, value);
		if (unitRegister)
			measureQuiet();
	}

	void C515::writeSfrValue(uint8_t address, uint8_t value)
	{
		switch (address)
		{
		case SfrP0: case SfrP1: case SfrP2: case SfrP3: case SfrP4: case SfrP5:
		{
			const int n = portIndex(address);
			ports[n] = value;
			bus.writePort(n, value);
			break;
		}
		case SfrSP: sp = value; break;
		case SfrDPL: dptr = static_cast<uint16_t>((dptr & 0xFF00) | value); break;
		case SfrDPH: dptr = static_cast<uint16_t>((dptr & 0x00FF) | (value << 8)); break;
		case SfrPCON: pcon = value; break;
		case SfrTCON: tcon = value; break;
		case SfrTMOD: tmod = value; break;
		case SfrTL0: tl0 = value; break;
		case SfrTL1: tl1 = value; break;
		case SfrTH0: th0 = value; break;
		case SfrTH1: th1 = value; break;
		case SfrSCON:
			// Only a 0 to 1 change of the receiver enable bit restarts the receiver; writing SCON
			// with the bit already set leaves rxState alone.
			if ((value & 0x10) && !(scon & 0x10))
				rxState = 0;
			scon = value;
			break;
		case SfrSBUF:
			txByte = value;
			txState = 2;
			break;
		// The hold-off makes the next checkInterrupts() take nothing, after which it is cleared.
		// The priority registers do the same but leave the set of enabled requests unchanged.
		case SfrIEN0: ien0 = value; holdOff = kAllSources; updateEnabledRequests(); break;
		case SfrIP0: ip0 = value; holdOff = kAllSources; break;
		case SfrIEN1: ien1 = value; holdOff = kAllSources; updateEnabledRequests(); break;
		case SfrIP1: ip1 = value; holdOff = kAllSources; break;
		case SfrIRCON: ircon = value; break;
		case SfrT2CON: t2con = value; break;
		case SfrCRCL: crcl = value; break;
		case SfrCRCH: crch = value; break;
		case SfrTL2: tl2 = value; break;
		case SfrTH2: th2 = value; break;
		// Bit 0 is the accumulator's parity and ignores the written value: with acc at 0x03,
		// writing 0xFF stores 0xFE.
		case SfrPSW: psw = static_cast<uint8_t>((value & 0xFE) | c515::kParity[acc]); break;
		// Bit 4 is the converter's busy flag, set by a DAPR write, so software cannot change it
		// here: 0x10 with 0x07 written becomes 0x17.
		case SfrADCON: adcon = static_cast<uint8_t>((adcon & 0x10) | (value & ~0x10)); break;
		case SfrADDAT: addat = value; break;
		case SfrDAPR:
			dapr = value;
			adCountdown = 13;
			adcon |= 0x10;
			break;
		case SfrACC: setAcc(value); break;
		case SfrB: b = value; break;
		default: sfr[address & 0x7F] = value; break;
		}
	}

	// --- interrupts --------------------------------------------------------------

	void C515::checkInterrupts()
	{
		if (!(ien0 & 0x80))
		{
			holdOff = 0;
			return;
		}
		// Even sources take their enable from ien0, odd ones from ien1: bit 3 of each enables
		// sources 6 and 7.
		const uint32_t enabled = c515::kSpreadEven[ien0 & 0x3F] | (c515::kSpreadEven[ien1 & 0x3F] << 1);
		const uint32_t candidates = pendingSources() & enabled & ~holdOff;
		holdOff = 0;
		if (!candidates)
			return;

		int picked = -1;
		int pickedLevel = -1;
		for (int s = 0; s < kSourceCount; ++s)
		{
			if (!(candidates & (1u << s)))
				continue;
			const int g = c515::kSources[s].group;
			// ip1 gives the high bit and ip0 the low one, for levels 0 to 3. The strict comparison
			// below lets the lowest-numbered source win among equals.
			const int level = ((ip0 >> g) & 1) | (((ip1 >> g) & 1) << 1);
			if (level > pickedLevel)
			{
				picked = s;
				pickedLevel = level;
			}
		}

		// A handler yields only to a higher level. The refused request keeps its flag and is
		// considered again at a later check.
		if (levelsInService && currentLevel >= pickedLevel)
			return;

		// Low byte first, as returnFromInterrupt() pops the high byte first.
		push(static_cast<uint8_t>(pc));
		push(static_cast<uint8_t>(pc >> 8));
		// Clearing TF1 makes timer 1's next overflow matter again.
		quietUntil = totalCycles;
		const c515::Source& src = c515::kSources[picked];
		pc = src.vector;
		currentLevel = pickedLevel;
		levelsInService = static_cast<uint8_t>(levelsInService | (1u << pickedLevel));

		switch (picked)
		{
		// An edge-triggered request is used up on entry; a level-triggered one keeps following the
		// pin through setInt0().
		case 0: if (tcon & 0x01) tcon &= ~0x02; break;
		case 2: tcon &= ~0x20; break;
		case 3: ircon &= ~0x02; break;
		case 4: if (tcon & 0x04) tcon &= ~0x08; break;
		case 5: ircon &= ~0x04; break;
		case 6: tcon &= ~0x80; break;
		case 7: ircon &= ~0x08; break;
		case 9: ircon &= ~0x10; break;
		case 11: ircon &= ~0x20; break;
		default: break;  // A/D, serial port and timer 2 flags stay for the handler
		}
		instructionCycles += 2;
	}

	void C515::returnFromInterrupt()
	{
		const uint8_t hi = pop();
		const uint8_t lo = pop();
		pc = static_cast<uint16_t>((hi << 8) | lo);
		// Ends the current level and resumes the highest one still in service: with levels 1 and 3
		// active (0x0A), clearing 3 leaves 0x02 and currentLevel becomes 1.
		if (currentLevel >= 0)
			levelsInService = static_cast<uint8_t>(levelsInService & ~(1u << currentLevel));
		currentLevel = -1;
		for (int level = 3; level >= 0; --level)
		{
			if (levelsInService & (1u << level))
			{
				currentLevel = level;
				break;
			}
		}
		holdOff = kAllSources;
	}

	void C515::setInt0(bool level)
	{
		// In level mode the request flag is the inverse of the pin, in both directions. In edge
		// mode only a fall sets it, and a rise does not withdraw it.
		if (!(tcon & 0x01))
		{
			if (level)
				tcon &= ~0x02;
			else
				tcon |= 0x02;
		}
		else if (int0Level && !level)
		{
			tcon |= 0x02;
		}
		// Stored last, since the edge test needs the previous level, and in both modes, so that a
		// later switch to edge mode compares with the real pin.
		int0Level = level ? 1 : 0;
	}
}
