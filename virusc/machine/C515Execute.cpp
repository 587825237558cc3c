// The C515's run loop, its 256-way opcode switch and the ALU helpers it uses.
// The switch is inlined into the loop, so that an instruction costs one
// indirect jump and no call.

#include "virusc/machine/C515.h"

#include "virusc/machine/C515Tables.h"

#include <algorithm>

namespace virusc
{
	namespace
	{
		constexpr uint8_t kCY = 0x80;
		constexpr uint8_t kAC = 0x40;
		constexpr uint8_t kOV = 0x04;
	}

	// Tests of ACC and PSW bits (compiled sign and carry tests) skip the SFR switch.
	[[gnu::always_inline]] inline bool C515::readBit(uint8_t bit)
	{
		if (bit < 0x80)
			return (iram[0x20 + (bit >> 3)] >> (bit & 7)) & 1;
		const uint8_t address = bit & 0xF8;
		const uint8_t v = address == SfrACC ? acc : address == SfrPSW ? psw : readSfr(address);
		return (v >> (bit & 7)) & 1;
	}

	void C515::writeBit(uint8_t bit, bool value)
	{
		const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
		if (bit < 0x80)
		{
			uint8_t& byte = iram[0x20 + (bit >> 3)];
			byte = static_cast<uint8_t>(value ? (byte | mask) : (byte & ~mask));
			return;
		}
		const uint8_t address = bit & 0xF8;
		const uint8_t old = readSfr(address);
		writeSfr(address, static_cast<uint8_t>(value ? (old | mask) : (old & ~mask)));
	}

	void C515::add(uint8_t v, int carryIn)
	{
		const unsigned a = acc;
		const unsigned r = a + v + static_cast<unsigned>(carryIn);
		uint8_t flags = 0;
		if (r > 0xFF)
			flags |= kCY;
		if ((a & 0x0F) + (v & 0x0F) + static_cast<unsigned>(carryIn) > 0x0F)
			flags |= kAC;
		if ((a ^ r) & (v ^ r) & 0x80)
			flags |= kOV;
		psw = static_cast<uint8_t>((psw & ~(kCY | kAC | kOV)) | flags);
		setAcc(static_cast<uint8_t>(r));
	}

	void C515::subb(uint8_t v)
	{
		const int carryIn = psw >> 7;
		const int a = acc;
		const int r = a - v - carryIn;
		uint8_t flags = 0;
		if (r < 0)
			flags |= kCY;
		if ((a & 0x0F) < (v & 0x0F) + carryIn)
			flags |= kAC;
		if ((a ^ v) & (a ^ r) & 0x80)
			flags |= kOV;
		psw = static_cast<uint8_t>((psw & ~(kCY | kAC | kOV)) | flags);
		setAcc(static_cast<uint8_t>(r));
	}

	[[gnu::always_inline]] inline void C515::compareJump(uint8_t a, uint8_t v)
	{
		const uint8_t rel = fetch();
		psw = static_cast<uint8_t>(a < v ? (psw | kCY) : (psw & ~kCY));
		if (a != v)
			jumpRelative(rel);
	}

#define C515_CASE8(base) \
	case (base): case (base) + 1: case (base) + 2: case (base) + 3: \
	case (base) + 4: case (base) + 5: case (base) + 6: case (base) + 7

	[[gnu::always_inline]] inline void C515::dispatch(uint8_t op)
	{
		switch (op)
		{
		case 0x00: case 0xA5:  // NOP; the reserved opcode does nothing either
			break;

		// --- jumps and calls ---
		case 0x01: case 0x21: case 0x41: case 0x61: case 0x81: case 0xA1: case 0xC1: case 0xE1:  // AJMP
		{
			const uint8_t lo = fetch();
			pc = static_cast<uint16_t>((pc & 0xF800) | ((op & 0xE0) << 3) | lo);
			break;
		}
		case 0x11: case 0x31: case 0x51: case 0x71: case 0x91: case 0xB1: case 0xD1: case 0xF1:  // ACALL
		{
			const uint8_t lo = fetch();
			push(static_cast<uint8_t>(pc));
			push(static_cast<uint8_t>(pc >> 8));
			pc = static_cast<uint16_t>((pc & 0xF800) | ((op & 0xE0) << 3) | lo);
			break;
		}
		case 0x02:  // LJMP
		{
			const uint8_t hi = fetch();
			const uint8_t lo = fetch();
			pc = static_cast<uint16_t>((hi << 8) | lo);
			break;
		}
		case 0x12:  // LCALL
		{
			const uint8_t hi = fetch();
			const uint8_t lo = fetch();
			push(static_cast<uint8_t>(pc));
			push(static_cast<uint8_t>(pc >> 8));
			pc = static_cast<uint16_t>((hi << 8) | lo);
			break;
		}
		case 0x22:  // RET
		{
			const uint8_t hi = pop();
			const uint8_t lo = pop();
			pc = static_cast<uint16_t>((hi << 8) | lo);
			break;
		}
		case 0x32:  // RETI
			returnFromInterrupt();
			break;
		case 0x73:  // JMP @A+DPTR
			pc = static_cast<uint16_t>(acc + dptr);
			break;
		case 0x80:  // SJMP
			jumpRelative(fetch());
			break;
		case 0x40:  // JC
		{
			const uint8_t rel = fetch();
			if (psw & kCY)
				jumpRelative(rel);
			break;
		}
		case 0x50:  // JNC
		{
			const uint8_t rel = fetch();
			if (!(psw & kCY))
				jumpRelative(rel);
			break;
		}
		case 0x60:  // JZ
		{
			const uint8_t rel = fetch();
			if (acc == 0)
				jumpRelative(rel);
			break;
		}
		case 0x70:  // JNZ
		{
			const uint8_t rel = fetch();
			if (acc != 0)
				jumpRelative(rel);
			break;
		}
		case 0x20:  // JB bit,rel
		{
			const uint8_t bit = fetch();
			const uint8_t rel = fetch();
			if (readBit(bit))
				jumpRelative(rel);
			break;
		}
		case 0x30:  // JNB bit,rel
		{
			const uint8_t bit = fetch();
			const uint8_t rel = fetch();
			if (!readBit(bit))
				jumpRelative(rel);
			break;
		}
		case 0x10:  // JBC bit,rel
		{
			const uint8_t bit = fetch();
			const uint8_t rel = fetch();
			readModifyWrite = true;
			if (readBit(bit))
			{
				writeBit(bit, false);
				jumpRelative(rel);
			}
			readModifyWrite = false;
			break;
		}
		case 0xB4:  // CJNE A,#data,rel
		{
			const uint8_t v = fetch();
			compareJump(acc, v);
			break;
		}
		case 0xB5:  // CJNE A,direct,rel
		{
			const uint8_t v = readDirect(fetch());
			compareJump(acc, v);
			break;
		}
		case 0xB6: case 0xB7:  // CJNE @Ri,#data,rel
		{
			const uint8_t v = fetch();
			compareJump(iram[reg(op & 1)], v);
			break;
		}
		C515_CASE8(0xB8):  // CJNE Rn,#data,rel
		{
			const uint8_t v = fetch();
			compareJump(reg(op & 7), v);
			break;
		}
		case 0xD5:  // DJNZ direct,rel
		{
			const uint8_t address = fetch();
			const uint8_t rel = fetch();
			readModifyWrite = true;
			const uint8_t v = static_cast<uint8_t>(readDirect(address) - 1);
			writeDirect(address, v);
			readModifyWrite = false;
			if (v)
				jumpRelative(rel);
			break;
		}
		C515_CASE8(0xD8):  // DJNZ Rn,rel
		{
			const uint8_t rel = fetch();
			uint8_t& r = reg(op & 7);
			if (--r)
				jumpRelative(rel);
			break;
		}

		// --- stack ---
		case 0xC0:  // PUSH direct: SP is incremented before the read (PUSH SP stores the new SP)
		{
			const uint8_t address = fetch();
			++sp;
			iram[sp] = readDirect(address);
			break;
		}
		case 0xD0:  // POP direct: read, decrement SP, then store (so POP SP leaves the popped value)
		{
			const uint8_t address = fetch();
			const uint8_t v = pop();
			writeDirect(address, v);
			break;
		}

		// --- moves ---
		case 0x74: setAcc(fetch()); break;  // MOV A,#data
		case 0x75:  // MOV direct,#data
		{
			const uint8_t address = fetch();
			writeDirect(address, fetch());
			break;
		}
		case 0x76: case 0x77: iram[reg(op & 1)] = fetch(); break;  // MOV @Ri,#data
		C515_CASE8(0x78): reg(op & 7) = fetch(); break;            // MOV Rn,#data
		case 0x85:  // MOV direct,direct (source first)
		{
			const uint8_t src = fetch();
			const uint8_t dst = fetch();
			writeDirect(dst, readDirect(src));
			break;
		}
		case 0x86: case 0x87:  // MOV direct,@Ri
		{
			const uint8_t address = fetch();
			writeDirect(address, iram[reg(op & 1)]);
			break;
		}
		C515_CASE8(0x88):  // MOV direct,Rn
		{
			const uint8_t address = fetch();
			writeDirect(address, reg(op & 7));
			break;
		}
		case 0xA6: case 0xA7: iram[reg(op & 1)] = readDirect(fetch()); break;  // MOV @Ri,direct
		C515_CASE8(0xA8): reg(op & 7) = readDirect(fetch()); break;            // MOV Rn,direct
		case 0xE5: setAcc(readDirect(fetch())); break;                         // MOV A,direct
		case 0xE6: case 0xE7: setAcc(iram[reg(op & 1)]); break;                 // MOV A,@Ri
		C515_CASE8(0xE8): setAcc(reg(op & 7)); break;                          // MOV A,Rn
		case 0xF5: writeDirect(fetch(), acc); break;                           // MOV direct,A
		case 0xF6: case 0xF7: iram[reg(op & 1)] = acc; break;                   // MOV @Ri,A
		C515_CASE8(0xF8): reg(op & 7) = acc; break;                            // MOV Rn,A
		case 0x90:  // MOV DPTR,#data16
		{
			const uint8_t hi = fetch();
			const uint8_t lo = fetch();
			dptr = static_cast<uint16_t>((hi << 8) | lo);
			break;
		}
		case 0x83: setAcc(codeByte(static_cast<uint16_t>(acc + pc))); break;    // MOVC A,@A+PC
		case 0x93: setAcc(codeByte(static_cast<uint16_t>(acc + dptr))); break;  // MOVC A,@A+DPTR
		case 0xE0: setAcc(bus.readExternal(dptr)); break;                       // MOVX A,@DPTR
		case 0xE2: case 0xE3:                                                   // MOVX A,@Ri
			setAcc(bus.readExternal(static_cast<uint16_t>((ports[2] << 8) | reg(op & 1))));
			break;
		case 0xF0: bus.writeExternal(dptr, acc); break;                         // MOVX @DPTR,A
		case 0xF2: case 0xF3:                                                   // MOVX @Ri,A
			bus.writeExternal(static_cast<uint16_t>((ports[2] << 8) | reg(op & 1)), acc);
			break;
		case 0xC5:  // XCH A,direct
		{
			const uint8_t address = fetch();
			const uint8_t v = readDirect(address);
			writeDirect(address, acc);
			setAcc(v);
			break;
		}
		case 0xC6: case 0xC7:  // XCH A,@Ri
		{
			uint8_t& m = iram[reg(op & 1)];
			const uint8_t v = m;
			m = acc;
			setAcc(v);
			break;
		}
		C515_CASE8(0xC8):  // XCH A,Rn
		{
			uint8_t& r = reg(op & 7);
			const uint8_t v = r;
			r = acc;
			setAcc(v);
			break;
		}
		case 0xD6: case 0xD7:  // XCHD A,@Ri
		{
			uint8_t& m = iram[reg(op & 1)];
			const uint8_t v = m;
			m = static_cast<uint8_t>((m & 0xF0) | (acc & 0x0F));
			setAcc(static_cast<uint8_t>((acc & 0xF0) | (v & 0x0F)));
			break;
		}

		// --- arithmetic ---
		case 0x24: add(fetch(), 0); break;
		case 0x25: add(readDirect(fetch()), 0); break;
		case 0x26: case 0x27: add(iram[reg(op & 1)], 0); break;
		C515_CASE8(0x28): add(reg(op & 7), 0); break;
		case 0x34: add(fetch(), psw >> 7); break;
		case 0x35: add(readDirect(fetch()), psw >> 7); break;
		case 0x36: case 0x37: add(iram[reg(op & 1)], psw >> 7); break;
		C515_CASE8(0x38): add(reg(op & 7), psw >> 7); break;
		case 0x94: subb(fetch()); break;
		case 0x95: subb(readDirect(fetch())); break;
		case 0x96: case 0x97: subb(iram[reg(op & 1)]); break;
		C515_CASE8(0x98): subb(reg(op & 7)); break;

		case 0x04: setAcc(static_cast<uint8_t>(acc + 1)); break;  // INC A
		case 0x05:  // INC direct
		{
			const uint8_t address = fetch();
			readModifyWrite = true;
			writeDirect(address, static_cast<uint8_t>(readDirect(address) + 1));
			readModifyWrite = false;
			break;
		}
		case 0x06: case 0x07: ++iram[reg(op & 1)]; break;
		C515_CASE8(0x08): ++reg(op & 7); break;
		case 0x14: setAcc(static_cast<uint8_t>(acc - 1)); break;  // DEC A
		case 0x15:  // DEC direct
		{
			const uint8_t address = fetch();
			readModifyWrite = true;
			writeDirect(address, static_cast<uint8_t>(readDirect(address) - 1));
			readModifyWrite = false;
			break;
		}
		case 0x16: case 0x17: --iram[reg(op & 1)]; break;
		C515_CASE8(0x18): --reg(op & 7); break;
		case 0xA3: ++dptr; break;  // INC DPTR

		case 0xA4:  // MUL AB
		{
			const unsigned product = static_cast<unsigned>(acc) * b;
			b = static_cast<uint8_t>(product >> 8);
			psw = static_cast<uint8_t>((psw & ~(kCY | kOV)) | (product > 0xFF ? kOV : 0));
			setAcc(static_cast<uint8_t>(product));
			break;
		}
		case 0x84:  // DIV AB
			if (b == 0)
			{
				psw = static_cast<uint8_t>((psw & ~kCY) | kOV);
			}
			else
			{
				const uint8_t q = static_cast<uint8_t>(acc / b);
				b = static_cast<uint8_t>(acc % b);
				psw = static_cast<uint8_t>(psw & ~(kCY | kOV));
				setAcc(q);
			}
			break;
		case 0xD4:  // DA A
		{
			unsigned v = acc;
			if ((v & 0x0F) > 9 || (psw & kAC))
				v += 0x06;
			if (v > 0xFF || (psw & kCY) || ((v >> 4) & 0x0F) > 9)
				v += 0x60;
			if (v > 0xFF)
				psw |= kCY;
			setAcc(static_cast<uint8_t>(v));
			break;
		}

		// --- logic on A ---
		case 0x44: setAcc(acc | fetch()); break;
		case 0x45: setAcc(acc | readDirect(fetch())); break;
		case 0x46: case 0x47: setAcc(acc | iram[reg(op & 1)]); break;
		C515_CASE8(0x48): setAcc(acc | reg(op & 7)); break;
		case 0x54: setAcc(acc & fetch()); break;
		case 0x55: setAcc(acc & readDirect(fetch())); break;
		case 0x56: case 0x57: setAcc(acc & iram[reg(op & 1)]); break;
		C515_CASE8(0x58): setAcc(acc & reg(op & 7)); break;
		case 0x64: setAcc(acc ^ fetch()); break;
		case 0x65: setAcc(acc ^ readDirect(fetch())); break;
		case 0x66: case 0x67: setAcc(acc ^ iram[reg(op & 1)]); break;
		C515_CASE8(0x68): setAcc(acc ^ reg(op & 7)); break;

		// --- logic on a direct byte (read-modify-write) ---
		case 0x42: case 0x43: case 0x52: case 0x53: case 0x62: case 0x63:
		{
			const uint8_t address = fetch();
			const uint8_t operand = (op & 1) ? fetch() : acc;
			readModifyWrite = true;
			const uint8_t v = readDirect(address);
			const uint8_t r = op < 0x50 ? (v | operand) : op < 0x60 ? (v & operand) : (v ^ operand);
			writeDirect(address, static_cast<uint8_t>(r));
			readModifyWrite = false;
			break;
		}

		// --- accumulator ---
		case 0xE4: setAcc(0); break;                          // CLR A
		case 0xF4: setAcc(static_cast<uint8_t>(~acc)); break; // CPL A
		case 0xC4: setAcc(static_cast<uint8_t>((acc << 4) | (acc >> 4))); break;  // SWAP A
		case 0x23: setAcc(static_cast<uint8_t>((acc << 1) | (acc >> 7))); break;  // RL A
		case 0x03: setAcc(static_cast<uint8_t>((acc >> 1) | (acc << 7))); break;  // RR A
		case 0x33:  // RLC A
		{
			const uint8_t carryOut = acc & 0x80;
			const uint8_t v = static_cast<uint8_t>((acc << 1) | (psw >> 7));
			psw = static_cast<uint8_t>((psw & ~kCY) | carryOut);
			setAcc(v);
			break;
		}
		case 0x13:  // RRC A
		{
			const uint8_t carryOut = static_cast<uint8_t>((acc & 1) << 7);
			const uint8_t v = static_cast<uint8_t>((acc >> 1) | (psw & kCY));
			psw = static_cast<uint8_t>((psw & ~kCY) | carryOut);
			setAcc(v);
			break;
		}

		// --- bits ---
		case 0xC3: psw &= ~kCY; break;  // CLR C
		case 0xD3: psw |= kCY; break;   // SETB C
		case 0xB3: psw ^= kCY; break;   // CPL C
		case 0xC2: case 0xD2: case 0xB2:  // CLR bit, SETB bit, CPL bit
		{
			const uint8_t bit = fetch();
			readModifyWrite = true;
			const bool v = op == 0xC2 ? false : op == 0xD2 ? true : !readBit(bit);
			writeBit(bit, v);
			readModifyWrite = false;
			break;
		}
		case 0x92:  // MOV bit,C
		{
			const uint8_t bit = fetch();
			readModifyWrite = true;
			writeBit(bit, (psw & kCY) != 0);
			readModifyWrite = false;
			break;
		}
		case 0xA2:  // MOV C,bit
		{
			const bool v = readBit(fetch());
			psw = static_cast<uint8_t>(v ? (psw | kCY) : (psw & ~kCY));
			break;
		}
		case 0x72: if (readBit(fetch())) psw |= kCY; break;     // ORL C,bit
		case 0xA0: if (!readBit(fetch())) psw |= kCY; break;    // ORL C,/bit
		case 0x82: if (!readBit(fetch())) psw &= ~kCY; break;   // ANL C,bit
		case 0xB0: if (readBit(fetch())) psw &= ~kCY; break;    // ANL C,/bit
		}
	}

#undef C515_CASE8

	void C515::execute(uint8_t op)
	{
		dispatch(op);
	}

	int C515::run(int cycles)
	{
		const uint64_t start = totalCycles;
		const uint64_t end = start + static_cast<uint64_t>(std::max(cycles, 0));
		syncedCycles = start;  // between runs the units are up to date
		lineKnownIdle = false;
		// An idle receiver would ask about the line in the run's first cycle;
		// nothing the first instruction does can change the answer, and asking
		// now lets that instruction's cycles pass in the lag too.
		if (batchedPeripherals && (scon & 0x10) && (scon & 0xC0) != 0 && (scon & 0xC0) != 0x80 && rxState == RxIdle)
			lineKnownIdle = bus.isSerialIdle();
		measureQuiet();
		updateEnabledRequests();  // the owner may have set IEN0 or IEN1 between runs
		do
		{
			// checkInterrupts' quick answer inline: nothing can be entered without
			// EAL and an enabled request.
			if ((tcon & tconEnabled) | (scon & sconEnabled) | (ircon & irconEnabled))
				checkInterrupts();
			else
				holdOff = 0;
			// instructionCycles holds an interrupt entry's cycles; the switch
			// does not look at it.
			const uint8_t opcode = fetch();
			dispatch(opcode);
			const int n = instructionCycles + c515::kCycles[opcode];
			instructionCycles = 0;
			advance(n);
		} while (totalCycles < end);
		catchUp();
		return static_cast<int>(totalCycles - start);
	}
}
