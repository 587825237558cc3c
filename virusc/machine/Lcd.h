#pragma once
// The front panel's character LCD: an HD44780-compatible controller (its
// instruction set, busy flag and 4-bit interface) behind a window of 2 lines of
// 16 characters. The board drives it from C515 port 1 on the thread that steps
// the machine: write() on the falling edge of E with R/W low, read() on the
// rising edge of E with R/W high, the data lines D7..D4 always in bits 7..4 of
// the byte. The board also advances the controller's clock, 6 time units per
// machine step (one unit is 1/281,250 s), which is what the busy times count.
//
// The controller owns its display data RAM (128 bytes), its character-generator
// RAM (8 user characters of 8 rows) and its modes. The machine processor reads
// the two visible rows with getRowText() and everything else with getState(),
// between machine steps and on the same thread.

#include <cstdint>

namespace virusc
{
	// Everything the controller holds, as getState() copies it out.
	struct LcdState
	{
		uint8_t ddram[128];
		uint8_t cgram[64];
		uint64_t time;
		uint64_t busyUntil;
		int32_t addressCounter;
		int32_t displayOffset;
		int32_t increment;
		uint8_t pendingDataNibble;
		uint8_t pendingInstructionNibble;
		uint8_t cgramSelected;
		uint8_t displayOn;
		uint8_t cursorOn;
		uint8_t blinkOn;
		uint8_t entryShift;
		uint8_t interfaceWidth;
		uint8_t lines;
		uint8_t fontHeight;
		uint8_t reserved;  // always 0
		uint8_t functionSetAllowed;
		uint8_t nibblePhase;
		uint8_t lastRs;
		uint8_t lastAccessWasRead;
	};

	class Lcd
	{
	public:
		// Busy times in controller time units.
		static constexpr uint64_t shortBusy = 10;
		static constexpr uint64_t longBusy = 410;  // clear display, return home, reset

		Lcd();

		// Power-on state; the clock keeps counting and the busy flag is set for
		// longBusy units.
		void reset();
		void addCycles(uint64_t n) { m_time += n; }

		// rs 0: instruction register (write), busy flag and address (read);
		// rs 1 (any other value): data.
		void write(int rs, uint8_t byte);
		uint8_t read(int rs);

		// The 16 characters that display row 0 or 1 shows, NUL-terminated. Rows
		// the current line count does not show are blank.
		void getRowText(int row, char out[17]) const;
		void getState(LcdState& out) const;

	private:
		bool busy() const { return m_time < m_busyUntil; }
		int ddramTop() const { return m_lines == 1 ? 0x4F : 0x67; }
		int ddramSpan() const { return m_lines == 1 ? 0x50 : 0x68; }

		// Moves the 4-bit transfer on by one access; true when this access
		// carries the high nibble.
		bool nextNibbleIsHigh(int rs, bool isRead);
		void stepAddress(int by);
		void fitAddressToLayout();
		void shiftDisplay(int by);
		uint8_t& selectedCell();
		void execute(uint8_t instruction);
		void functionSet(uint8_t instruction);

		uint64_t m_time = 0;
		uint64_t m_busyUntil = 0;
		uint8_t m_ddram[128];
		uint8_t m_cgram[64];
		int m_addressCounter = 0;
		uint8_t m_pendingDataNibble = 0;
		uint8_t m_pendingInstructionNibble = 0;
		bool m_cgramSelected = false;
		bool m_displayOn = false;
		bool m_cursorOn = false;
		bool m_blinkOn = false;
		bool m_entryShift = false;
		int m_displayOffset = 0;  // first DDRAM column shown, 0..79
		int m_increment = 1;      // +1 or -1
		uint8_t m_interfaceWidth = 8;
		uint8_t m_lines = 1;
		uint8_t m_fontHeight = 8;
		bool m_functionSetAllowed = true;  // the next function set may change lines and font
		uint8_t m_nibblePhase = 0;         // 1: high nibble, 0: low nibble
		int m_lastRs = 0;
		int m_lastAccessWasRead = 0;
	};
}
