// The character shapes of the panel's LCD that do not live in the controller's
// character-generator RAM: the usual 5 x 7 font of a character LCD for the codes
// 32 to 125 with ASCII shapes, and the arrows and the degree sign at 126, 127 and
// 223. A glyph is 8 row bytes, row 0 first; bit 4 of a row is its leftmost dot.
// A constant table, read by the panel view's paint on the message thread.
#pragma once

#include <cstdint>

namespace virusc
{
	// Row k of the glyph is (result >> (8 * k)) & 0xff. Codes without a built-in
	// shape (below 32, 128 to 255 except 223) are blank.
	uint64_t builtInGlyph(uint8_t code);
}
