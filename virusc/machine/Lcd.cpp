/*
 * Models a character display controller as a small state machine. Instructions and data share one
 * address counter, which points into display RAM or character RAM and moves after each complete
 * data access. On a 4-bit interface two accesses make one byte, and status reads take part in the
 * same pairing. Busy time is reported to the reader but does not hold back a write.
 */
#include "virusc/machine/Lcd.h"

#include <cstring>

namespace virusc
{
	Lcd::Lcd()
	{
		reset();
	}

	void Lcd::reset()
	{
		std::memset(m_ddram, 0x20, sizeof(m_ddram));
		std::memset(m_cgram, 0, sizeof(m_cgram));
		m_addressCounter = 0;
		m_pendingDataNibble = 0;
		m_pendingInstructionNibble = 0;
		m_cgramSelected = false;
		m_displayOn = false;
		m_cursorOn = false;
		m_blinkOn = false;
		m_entryShift = false;
		m_interfaceWidth = 8;
		m_lines = 1;
		m_fontHeight = 8;
		m_displayOffset = 0;
		m_increment = 1;
		// Phase 0 makes the first instruction write in 4-bit mode flip to 1, the high half.
		m_nibblePhase = 0;
		m_functionSetAllowed = true;
		m_lastRs = 0;
		m_lastAccessWasRead = 0;
		m_busyUntil = m_time + longBusy;
	}

	bool Lcd::nextNibbleIsHigh(int rs, bool isRead)
	{
		// The controller pairs nibbles by access kind: a change of RS or of
		// direction always starts a new pair, whatever the previous pair lacked.
		const int read = isRead ? 1 : 0;
		if (rs == m_lastRs && read == m_lastAccessWasRead)
		{
			m_nibblePhase ^= 1;
		}
		else
		{
			m_nibblePhase = 1;
			m_lastRs = rs;
			m_lastAccessWasRead = read;
		}
		return m_nibblePhase == 1;
	}

	// Keeps the counter inside the RAM it addresses. With two lines, display RAM has a hole from
	// 0x28 to 0x3F: 0x27 plus 1 becomes 0x40, and 0x40 minus 1 goes back to 0x27. The ends join as
	// well, 0x67 plus 1 giving 0 and 0 minus 1 giving 0x67.
	void Lcd::stepAddress(int by)
	{
		if (m_cgramSelected)
		{
			m_addressCounter = (m_addressCounter + by) & 0x3F;
			return;
		}
		int next = m_addressCounter + by;
		if (next > ddramTop())
			next -= ddramSpan();
		else if (next < 0)
			next = ddramTop();
		else if (m_lines == 2 && next >= 0x28 && next <= 0x3F)
			next = (m_addressCounter == 0x40 && by < 0) ? 0x27 : next + 0x18;
		m_addressCounter = next;
	}

	// Folds an address that was set outright, or left over from another layout, into the current
	// one. One subtraction is enough because a 7-bit address is below two spans: 0x7F becomes 0x17
	// with two lines and 0x2F with one.
	void Lcd::fitAddressToLayout()
	{
		if (m_cgramSelected)
		{
			m_addressCounter &= 0x3F;
			return;
		}
		if (m_addressCounter > ddramTop())
			m_addressCounter -= ddramSpan();
		else if (m_addressCounter < 0)
			m_addressCounter = ddramTop();
		else if (m_lines == 2 && m_addressCounter >= 0x28 && m_addressCounter <= 0x3F)
			m_addressCounter += 0x18;
	}

	void Lcd::shiftDisplay(int by)
	{
		// Adding 80 keeps the operand of % from going negative: offset 0 moved by -1 gives 79.
		m_displayOffset = (m_displayOffset + by + 80) % 80;
	}

	uint8_t& Lcd::selectedCell()
	{
		// The address counter always lies inside the selected RAM: every path
		// that sets it masks or folds it into the current layout.
		return m_cgramSelected ? m_cgram[m_addressCounter & 0x3F] : m_ddram[m_addressCounter & 0x7F];
	}

	void Lcd::write(int rs, uint8_t byte)
	{
		const int port = rs != 0 ? 1 : 0;
		uint8_t value = byte;

		if (port == 1)
		{
			if (m_interfaceWidth == 4)
			{
				if (nextNibbleIsHigh(port, false))
				{
					m_pendingDataNibble = byte & 0xF0;
					return;
				}
				// The low half also arrives in bits 7..4: 0x40 followed by 0x10 stores 0x41.
				value = static_cast<uint8_t>(m_pendingDataNibble | (byte >> 4));
			}
			selectedCell() = value;
			m_busyUntil = m_time + shortBusy;
			stepAddress(m_increment);
			if (m_entryShift && !m_cgramSelected)
				shiftDisplay(m_increment);
			return;
		}

		if (m_interfaceWidth == 4)
		{
			if (nextNibbleIsHigh(port, false))
			{
				m_pendingInstructionNibble = byte & 0xF0;
				return;
			}
			value = static_cast<uint8_t>(m_pendingInstructionNibble | (byte >> 4));
		}
		execute(value);
	}

	// The highest set bit picks the instruction, so the tests must run from bit 7 down. 0x38 also
	// has bits 4 and 3 set, yet it is a function set.
	void Lcd::execute(uint8_t instruction)
	{
		if (instruction & 0x80)  // set DDRAM address
		{
			m_cgramSelected = false;
			m_addressCounter = instruction & 0x7F;
			fitAddressToLayout();
			m_busyUntil = m_time + shortBusy;
		}
		else if (instruction & 0x40)  // set CGRAM address
		{
			m_cgramSelected = true;
			m_addressCounter = instruction & 0x3F;
			m_busyUntil = m_time + shortBusy;
		}
		else if (instruction & 0x20)
		{
			functionSet(instruction);
		}
		else if (instruction & 0x10)  // cursor or display shift
		{
			const bool right = (instruction & 0x04) != 0;
			// The offset names the first column shown, so moving the picture right lowers it.
			if (instruction & 0x08)
				shiftDisplay(right ? -1 : 1);
			else
				stepAddress(right ? 1 : -1);
			m_busyUntil = m_time + shortBusy;
			m_functionSetAllowed = false;
		}
		else if (instruction & 0x08)  // display control
		{
			m_displayOn = (instruction & 0x04) != 0;
			m_cursorOn = (instruction & 0x02) != 0;
			m_blinkOn = (instruction & 0x01) != 0;
			m_busyUntil = m_time + shortBusy;
			m_functionSetAllowed = false;
		}
		else if (instruction & 0x04)  // entry mode
		{
			m_increment = (instruction & 0x02) ? 1 : -1;
			m_entryShift = (instruction & 0x01) != 0;
			m_busyUntil = m_time + shortBusy;
			m_functionSetAllowed = false;
		}
		else if (instruction & 0x02)  // return home: the entry mode stays
		{
			m_addressCounter = 0;
			m_cgramSelected = false;
			m_displayOffset = 0;
			m_busyUntil = m_time + longBusy;
			m_functionSetAllowed = false;
		}
		else if (instruction & 0x01)  // clear display
		{
			std::memset(m_ddram, 0x20, sizeof(m_ddram));
			m_addressCounter = 0;
			m_cgramSelected = false;
			m_displayOffset = 0;
			m_increment = 1;
			m_busyUntil = m_time + longBusy;
		}
		else
		{
			m_functionSetAllowed = false;
		}
	}

	void Lcd::functionSet(uint8_t instruction)
	{
		const uint8_t width = (instruction & 0x10) ? 8 : 4;
		const bool twoLines = (instruction & 0x08) != 0;
		const uint8_t lines = twoLines ? 2 : 1;
		const uint8_t namedFont = (instruction & 0x04) ? 10 : 8;

		// Once another instruction has come in between, the controller only
		// takes a function set that changes the interface width or repeats the
		// current lines and font.
		if (width == m_interfaceWidth && !m_functionSetAllowed && (namedFont != m_fontHeight || lines != m_lines))
			return;

		m_functionSetAllowed = true;
		m_lines = lines;
		m_fontHeight = twoLines ? 8 : namedFont;
		m_interfaceWidth = width;
		// Going from one line to two can leave the counter in the hole: 0x30 moves to 0x48.
		fitAddressToLayout();
		m_busyUntil = m_time + shortBusy;
	}

	// A status read leaves the address alone; a data read moves it once the whole byte is out. In
	// 4-bit mode, address 0x45 on an idle controller reads as 0x40, then 0x50.
	uint8_t Lcd::read(int rs)
	{
		if (rs == 0)
		{
			const uint8_t busyBit = busy() ? 0x80 : 0x00;
			if (m_interfaceWidth == 8)
				return static_cast<uint8_t>((m_addressCounter & 0x7F) | busyBit);
			if (nextNibbleIsHigh(0, true))
				return static_cast<uint8_t>((m_addressCounter & 0x70) | busyBit);
			return static_cast<uint8_t>((m_addressCounter << 4) & 0xFF);
		}

		uint8_t value = selectedCell();
		if (m_interfaceWidth == 4)
		{
			if (nextNibbleIsHigh(1, true))
				return value & 0xF0;
			value = static_cast<uint8_t>((value << 4) & 0xFF);
		}
		m_busyUntil = m_time + shortBusy;
		stepAddress(m_increment);
		return value;
	}

	// A line is a ring of 80 columns, or 40 with two lines, so the window wraps: offset 39 on row
	// 1 shows cell 0x67, then 0x40. The display-on flag is not consulted; a caller that needs it
	// takes it from getState().
	void Lcd::getRowText(int row, char out[17]) const
	{
		const bool shown = row >= 0 && row < m_lines;
		const int columns = 80 / m_lines;
		for (int i = 0; i < 16; ++i)
			out[i] = shown ? static_cast<char>(m_ddram[row * 0x40 + (m_displayOffset + i) % columns]) : ' ';
		out[16] = 0;
	}

	void Lcd::getState(LcdState& out) const
	{
		std::memcpy(out.ddram, m_ddram, sizeof(m_ddram));
		std::memcpy(out.cgram, m_cgram, sizeof(m_cgram));
		out.time = m_time;
		out.busyUntil = m_busyUntil;
		out.addressCounter = m_addressCounter;
		out.displayOffset = m_displayOffset;
		out.increment = m_increment;
		out.pendingDataNibble = m_pendingDataNibble;
		out.pendingInstructionNibble = m_pendingInstructionNibble;
		out.cgramSelected = m_cgramSelected;
		out.displayOn = m_displayOn;
		out.cursorOn = m_cursorOn;
		out.blinkOn = m_blinkOn;
		out.entryShift = m_entryShift;
		out.interfaceWidth = m_interfaceWidth;
		out.lines = m_lines;
		out.fontHeight = m_fontHeight;
		out.reserved = 0;
		out.functionSetAllowed = m_functionSetAllowed;
		out.nibblePhase = m_nibblePhase;
		out.lastRs = static_cast<uint8_t>(m_lastRs);
		out.lastAccessWasRead = static_cast<uint8_t>(m_lastAccessWasRead);
	}
}
