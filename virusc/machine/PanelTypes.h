#pragma once
// What the machine processor and its panel view exchange. The audio thread
// publishes a PanelSnapshot at the end of each block (under the processor's
// panel lock) and the panel's timer copies it out; the panel appends
// PanelKeyEvents to the processor's key queue (under the key lock) and the
// audio thread applies them, in order, at the start of its next block. Both are
// plain values, copied whole, so neither side holds a lock for longer than one
// copy or one append.

#include <cstdint>
#include <type_traits>

namespace virusc
{
	struct PanelSnapshot
	{
		// The LCD rows as shown: 16 character codes and a NUL. The codes are
		// the controller's, 0 to 255; read them as unsigned char.
		char lcdLine0[17] = {};
		char lcdLine1[17] = {};
		// The character-generator RAM: 8 user characters of 8 rows, low 5 bits.
		uint8_t cgram[64] = {};
		// The display-on bit: while it is clear the panel draws a dark LCD.
		bool displayOn = false;
		// LED brightness 0..1 by column 0..6; within a column indices 0..6 are
		// latch A bits 0..6 and 7..13 latch B bits 0..6.
		float leds[7][14] = {};
		// The two DSP-driven LEDs: index 0 follows timer 2, index 1 timer 1.
		float dspLeds[2] = {};
	};

	struct PanelKeyEvent
	{
		int32_t row = 0;  // key-matrix row, taken modulo 8 by the machine
		int32_t bit = 0;  // bit in the row; a pressed key clears it (active low)
		bool down = false;
	};

	static_assert(std::is_trivially_copyable_v<PanelSnapshot>);
	static_assert(std::is_trivially_copyable_v<PanelKeyEvent>);
}
