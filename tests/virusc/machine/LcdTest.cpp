// The LCD controller driven the way the board drives it: one table of scripts,
// each a run of bus accesses, clock advances and expectations on what the
// controller then shows.

#include "virusc/machine/Lcd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using virusc::Lcd;
using virusc::LcdState;

namespace
{
	// The enumerators must stay in the same order as the name table in describe(), which is
	// indexed by the enum's integer value. The first five entries from Write to Reset act on the
	// controller, though Read also checks what it gets. The rest from Busy on compare without
	// touching the bus.
	enum class Op
	{
		Write,      // a = rs, b = bus byte
		Read,       // a = rs, b = expected byte
		Wait,       // a = time units
		Steps,      // a = machine steps of 6 units
		Reset,
		Busy,       // a = expected busy flag (read through the state, no bus access)
		Ac,         // a = expected address counter
		Ddram,      // a = address, b = expected byte
		Cgram,      // a = address, b = expected byte
		Row,        // a = row, text = expected 16 characters
		Lines,      // a = expected
		Width,      // a = expected
		Font,       // a = expected
		Offset,     // a = expected display offset
		Increment,  // a = expected
		Display,    // a = expected D << 2 | C << 1 | B
	};

	// The meaning of a and b depends on op. The defaults let a helper name just the fields its op
	// uses, so {Op::Reset} is a complete step. text must be set for Row, because the runner builds
	// a std::string from it.
	struct Step
	{
		Op op;
		int a = 0;
		int b = 0;
		const char* text = nullptr;
	};

	using Script = std::vector<Step>;

	// Each helper returns a whole Script, even for one step, so that script() can join single
	// steps and longer runs alike. Register select 0 addresses the instruction register and 1 the
	// data register.
	Script instr(int byte) { return {{Op::Write, 0, byte}}; }
	Script data(int byte) { return {{Op::Write, 1, byte}}; }
	// One 4-bit transfer: the nibble travels on D7..D4.
	Script nib(int rs, int nibble) { return {{Op::Write, rs, nibble << 4}}; }
	// The high nibble goes first, each half placed on D7..D4: 0xC5 becomes the writes 0xC0 and
	// 0x50. Use it only once the interface is 4 bits wide. After reset it is 8 bits wide, so the
	// scripts make the switch itself with one plain instr(0x20) or instr(0x28).
	Script instr4(int byte) { return {{Op::Write, 0, byte & 0xF0}, {Op::Write, 0, (byte & 0x0F) << 4}}; }
	// A read is a real bus access and so changes what follows. A data read steps the address
	// counter and starts a busy time, and on the 4-bit interface each read takes one nibble:
	// status 0xC6 is expected as 0xC0, then 0x60.
	Script readIs(int rs, int byte) { return {{Op::Read, rs, byte}}; }
	Script wait(int units) { return {{Op::Wait, units}}; }
	// Advances the clock in many small calls where wait() makes one. 68 steps are 408 units, still
	// inside the 410-unit busy time, and 69 are 414, just past it.
	Script steps(int n) { return {{Op::Steps, n}}; }
	Script reset() { return {{Op::Reset}}; }
	Script busyIs(bool busy) { return {{Op::Busy, busy ? 1 : 0}}; }
	Script acIs(int ac) { return {{Op::Ac, ac}}; }
	Script ddramIs(int address, int byte) { return {{Op::Ddram, address, byte}}; }
	Script cgramIs(int address, int byte) { return {{Op::Cgram, address, byte}}; }
	Script rowIs(int row, const char* text) { return {{Op::Row, row, 0, text}}; }
	Script linesIs(int n) { return {{Op::Lines, n}}; }
	Script widthIs(int n) { return {{Op::Width, n}}; }
	Script fontIs(int n) { return {{Op::Font, n}}; }
	Script offsetIs(int n) { return {{Op::Offset, n}}; }
	Script incrementIs(int n) { return {{Op::Increment, n}}; }
	Script displayIs(int bits) { return {{Op::Display, bits}}; }

	// Sends one full data byte per character, so it suits the 8-bit interface. No waits come
	// between the writes: the scripts expect bytes sent while the controller is busy to be stored
	// all the same. The cast keeps characters above 0x7F from becoming negative.
	Script text(const char* s)
	{
		Script out;
		for (; *s; ++s)
			out.push_back({Op::Write, 1, static_cast<unsigned char>(*s)});
		return out;
	}

	// Joins the parts in the order given, which is the order they run in. Nothing is inserted
	// between them, so any delay must be written as a wait() or steps() part.
	Script script(std::initializer_list<Script> parts)
	{
		Script out;
		for (const Script& part : parts)
			out.insert(out.end(), part.begin(), part.end());
		return out;
	}

	constexpr const char* blank = "                ";
	// 40 characters for each line of a two-line display; from AC 0 the 80
	// together fill DDRAM 0x00-0x27 and 0x40-0x67.
	constexpr const char* line1 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";
	// The last characters, d and >, make wrapping visible. At display offset 79 a two-line row is
	// expected to start at column 79 % 40 = 39, so the rows begin with d and > and continue from
	// column 0.
	constexpr const char* line2 = "efghijklmnopqrstuvwxyz!#$%&()*+,-./:;<=>";

	// The name becomes part of the test's name, so it must be unique in the table and use only
	// letters and digits, with no spaces or punctuation.
	struct LcdCase
	{
		const char* name;
		Script steps;
	};

	const std::vector<LcdCase>& lcdCases()
	{
		// Each script starts from a new controller: busy, 8 bits wide, one line, address 0. The
		// address cases fold by line length. With two lines, 0x30 is 8 past the 0x28 columns of
		// the first line and becomes 0x48, while 0x70 is 8 past the end of the second and becomes
		// 0x08. With one line of 0x50 columns, 0x7F becomes 0x2F and 0x67 becomes 0x17.
		static const std::vector<LcdCase> cases = {
			// Busy times
			{"BusyAfterResetLasts410Units", script({busyIs(true), readIs(0, 0x80), steps(68), readIs(0, 0x80), steps(1), readIs(0, 0x00),
				wait(1000), reset(), readIs(0, 0x80), wait(409), busyIs(true), wait(1), busyIs(false)})},
			{"ShortInstructionsAndDataAccessesAreBusyFor10Units", script({wait(410),
				instr(0x0C), wait(9), readIs(0, 0x80), wait(1), readIs(0, 0x00),
				data('A'), wait(9), readIs(0, 0x81), wait(1), readIs(0, 0x01),
				instr(0x80), wait(10), readIs(1, 'A'), busyIs(true), wait(10), busyIs(false),
				instr(0x30), busyIs(true), wait(10), instr(0x14), busyIs(true), wait(10), instr(0x06), busyIs(true), wait(10),
				instr(0x40), busyIs(true)})},
			{"ClearAndReturnHomeAreBusyFor410Units", script({wait(410),
				instr(0x01), wait(409), busyIs(true), wait(1), busyIs(false),
				instr(0x02), wait(409), busyIs(true), wait(1), busyIs(false),
				instr(0x03), wait(409), busyIs(true), wait(1), busyIs(false)})},
			{"NullInstructionIsNotBusy", script({wait(410), instr(0x00), busyIs(false)})},

			// 4-bit interface
			{"FourBitInstructionFromNibbles2And8IsTwoLineFunctionSet", script({instr(0x20), widthIs(4), linesIs(1),
				nib(0, 0x2), nib(0, 0x8), widthIs(4), linesIs(2), fontIs(8)})},
			{"DataWriteAfterIncompleteInstructionPairStartsNewPair", script({instr(0x28),
				nib(0, 0x8), nib(1, 0x4), nib(1, 0x1), ddramIs(0x00, 'A'), acIs(1),
				nib(0, 0xC), nib(0, 0x0), acIs(0x40)})},
			{"FourBitReadsComeInNibblePairs", script({instr(0x28), instr4(0xC5), nib(1, 0x5), nib(1, 0xA), ddramIs(0x45, 0x5A),
				wait(9), readIs(0, 0xC0), readIs(0, 0x60), wait(1), readIs(0, 0x40), readIs(0, 0x60),
				instr4(0xC5), wait(10), readIs(1, 0x50), acIs(0x45), busyIs(false), readIs(1, 0xA0), acIs(0x46), busyIs(true)})},
			{"EightBitReadsGiveAddressAndData", script({instr(0x38), instr(0xC5), data('Q'), wait(9), readIs(0, 0xC6), wait(1), readIs(0, 0x46),
				instr(0xC5), readIs(1, 'Q'), acIs(0x46), busyIs(true), instr(0x7F), readIs(0, 0xBF)})},

			// Function-set rule
			{"FunctionSetThatChangesWidthIsTakenOnlyChangingLinesIsNot", script({instr(0x38), linesIs(2), instr(0x28), widthIs(4), linesIs(2),
				instr4(0x0C), instr4(0x20), widthIs(4), linesIs(2), wait(410), instr4(0x20), busyIs(false),
				instr4(0x30), widthIs(8), linesIs(1)})},
			{"FunctionSetRightAfterFunctionSetMayChangeLines", script({instr(0x38), instr(0x30), linesIs(1), instr(0x38), linesIs(2)})},
			{"FunctionSetRepeatingLinesAndFontIsTakenAndReopensTheRule", script({instr(0x38), instr(0x0C), instr(0x38), linesIs(2),
				instr(0x30), linesIs(1)})},
			{"TwoLinesForceTheEightDotFont", script({instr(0x3C), linesIs(2), fontIs(8), instr(0x34), linesIs(1), fontIs(10),
				instr(0x08), instr(0x3C), linesIs(1), fontIs(10), instr(0x38), linesIs(1)})},
			{"InstructionsThatCloseOrKeepTheFunctionSetRule", script({instr(0x38), instr(0x00), instr(0x30), linesIs(2),
				instr(0x38), instr(0x06), instr(0x30), linesIs(2), instr(0x38), instr(0x02), instr(0x30), linesIs(2),
				instr(0x38), instr(0x18), instr(0x30), linesIs(2),
				instr(0x38), instr(0x80), instr(0x40), instr(0x01), data('x'), readIs(1, ' '), instr(0x30), linesIs(1)})},

			// Address counter
			{"TwoLineWritesWrapFrom27To40AndFrom67To00", script({instr(0x38), text(line1), ddramIs(0x27, 'd'), acIs(0x40), text("e"),
				ddramIs(0x40, 'e'), acIs(0x41), instr(0xE7), data('z'), ddramIs(0x67, 'z'), acIs(0x00)})},
			{"OneLineWritesWrapFrom4FTo00AndDecrementWrapsToTop", script({instr(0xCF), acIs(0x4F), data('a'), acIs(0x00),
				instr(0x04), data('b'), acIs(0x4F), ddramIs(0x00, 'b')})},
			{"TwoLineDecrementFrom40Gives27AndFrom00Gives67", script({instr(0x38), instr(0x04), instr(0xC0), data('a'), acIs(0x27),
				instr(0x80), data('b'), acIs(0x67)})},
			{"SetDdramAddressFoldsIntoTheLineLayout", script({instr(0x38), instr(0xB0), acIs(0x48), instr(0xF0), acIs(0x08),
				instr(0xE8), acIs(0x00), instr(0x30), instr(0xD0), acIs(0x00), instr(0xFF), acIs(0x2F), instr(0xB0), acIs(0x30)})},
			{"FunctionSetFoldsTheAddressIntoTheNewLayout", script({instr(0xB0), instr(0x38), acIs(0x48), instr(0x30), acIs(0x48),
				instr(0x38), instr(0xE7), instr(0x30), acIs(0x17), instr(0x7A), instr(0x38), acIs(0x3A)})},
			{"CursorShiftStepsTheAddressByTheWrapRules", script({instr(0x38), instr(0xA7), instr(0x14), acIs(0x40), instr(0x10), acIs(0x27),
				instr(0x80), instr(0x10), acIs(0x67), offsetIs(0)})},
			{"CgramAddressWrapsModulo64AndNeverShiftsTheDisplay", script({instr(0x07), instr(0x7F), acIs(0x3F), data(0x1F), cgramIs(0x3F, 0x1F),
				acIs(0x00), offsetIs(0), instr(0x05), data(0x11), cgramIs(0x00, 0x11), acIs(0x3F), offsetIs(0), rowIs(0, blank)})},

			// Visible rows
			{"DisplayOffsetOneShowsColumns01To10OfBothLines", script({instr(0x38), text(line1), text(line2), acIs(0x00), instr(0x18), offsetIs(1),
				rowIs(0, "123456789ABCDEFG"), rowIs(1, "fghijklmnopqrstu"), instr(0x1C), instr(0x1C), offsetIs(79),
				rowIs(0, "d0123456789ABCDE"), rowIs(1, ">efghijklmnopqrs")})},
			{"OneLineShowsEightyColumnsAndNoSecondRow", script({text("HELLO"), rowIs(0, "HELLO           "), rowIs(1, blank),
				instr(0xCF), data('Z'), instr(0x1C), offsetIs(79), rowIs(0, "ZHELLO          "), rowIs(-1, blank), rowIs(2, blank)})},
			{"EntryShiftMovesTheDisplayWithEachWrite", script({instr(0x38), instr(0x07), text("ab"), offsetIs(2), incrementIs(1),
				instr(0x05), text("cde"), offsetIs(79), incrementIs(-1), instr(0x80), readIs(1, 'e'), offsetIs(79)})},

			// Return home, clear, reset
			{"ReturnHomeKeepsTheEntryMode", script({instr(0x38), instr(0x04), instr(0x18), instr(0xC5), instr(0x02), acIs(0x00),
				offsetIs(0), incrementIs(-1), data('X'), ddramIs(0x00, 'X'), acIs(0x67), instr(0x48), instr(0x03), data('Y'),
				ddramIs(0x00, 'Y'), acIs(0x67)})},
			{"ClearDisplayBlanksAndRestoresIncrement", script({instr(0x38), text("abc"), instr(0x04), instr(0x18), instr(0x01),
				ddramIs(0x00, ' '), acIs(0x00), offsetIs(0), incrementIs(1), rowIs(0, blank), linesIs(2)})},
			{"DisplayControlSetsDisplayCursorAndBlink", script({displayIs(0), instr(0x0F), displayIs(7), instr(0x0C), displayIs(4),
				instr(0x0A), displayIs(2)})},
			{"ResetRestoresPowerOnState", script({instr(0x28), instr4(0x0F), instr4(0x05), nib(1, 0x7), nib(1, 0x8), instr4(0x41),
				nib(1, 0xF), nib(1, 0x0), cgramIs(0x01, 0xF0), nib(1, 0xF), nib(0, 0x4),
				reset(), widthIs(8), linesIs(1), fontIs(8), acIs(0), incrementIs(1), offsetIs(0), displayIs(0), rowIs(0, blank),
				cgramIs(0x01, 0x00), instr(0x20), instr4(0x83), acIs(0x03), nib(1, 0x4), nib(1, 0x1), ddramIs(0x03, 'A')})},
		};
		return cases;
	}

	// GoogleTest finds this overload through the argument's namespace and prints the case name
	// where it would otherwise dump the raw bytes of the struct.
	void PrintTo(const LcdCase& c, std::ostream* out) { *out << c.name; }

	class LcdScript : public ::testing::TestWithParam<LcdCase>
	{
	};

	// Builds the label that a failure message shows for a step, such as Ddram(69, 0x5a): a in
	// decimal, b in hex. The expected text of a Row step is left out, since the failed comparison
	// prints it.
	std::string describe(const Step& s)
	{
		static const char* const names[] = {"Write", "Read", "Wait", "Steps", "Reset", "Busy", "Ac", "Ddram", "Cgram", "Row",
			"Lines", "Width", "Font", "Offset", "Increment", "Display"};
		return std::string(names[static_cast<int>(s.op)]) + "(" + std::to_string(s.a) + ", 0x" +
			[](int v) { char buf[8]; std::snprintf(buf, sizeof(buf), "%02x", v); return std::string(buf); }(s.b) + ")";
	}
}

// One controller lives through the whole script, so each step builds on the state left by the ones
// before it. The checks are EXPECT and not ASSERT: after a mismatch the remaining steps still run,
// and later failures may only be consequences of the first.
TEST_P(LcdScript, Runs)
{
	Lcd lcd;
	const Script& steps = GetParam().steps;
	for (size_t i = 0; i < steps.size(); ++i)
	{
		const Step& s = steps[i];
		SCOPED_TRACE("step " + std::to_string(i) + ": " + describe(s));
		// The snapshot is taken before the step acts. That is enough for the expectation steps,
		// which change nothing themselves and so see the result of all earlier steps.
		LcdState state{};
		lcd.getState(state);
		switch (s.op)
		{
		case Op::Write: lcd.write(s.a, static_cast<uint8_t>(s.b)); break;
		case Op::Read: EXPECT_EQ(lcd.read(s.a), s.b); break;
		case Op::Wait: lcd.addCycles(static_cast<uint64_t>(s.a)); break;
		case Op::Steps:
			for (int n = 0; n < s.a; ++n)
				lcd.addCycles(6);
			break;
		case Op::Reset: lcd.reset(); break;
		// The end of the busy time is exclusive: with 410 units set at time 0, the flag is
		// expected at 409 and gone at 410.
		case Op::Busy: EXPECT_EQ(state.time < state.busyUntil, s.a != 0); break;
		case Op::Ac: EXPECT_EQ(state.addressCounter, s.a); break;
		// The address indexes the snapshot array directly, without folding, so a script must give
		// a real DDRAM address such as 0x67 and not one past the layout.
		case Op::Ddram: EXPECT_EQ(state.ddram[s.a], s.b); break;
		case Op::Cgram: EXPECT_EQ(state.cgram[s.a], s.b); break;
		case Op::Row:
		{
			char row[17];
			// Filling with '?' exposes any of the 17 bytes that getRowText leaves unwritten,
			// including for rows -1 and 2, where 16 spaces are still expected.
			std::fill(std::begin(row), std::end(row), '?');
			lcd.getRowText(s.a, row);
			EXPECT_EQ(row[16], 0);
			// Ends the string even when the check above has failed, so that building the
			// std::string cannot run past the array.
			row[16] = 0;
			EXPECT_EQ(std::string(row), s.text);
			break;
		}
		case Op::Lines: EXPECT_EQ(state.lines, s.a); break;
		case Op::Width: EXPECT_EQ(state.interfaceWidth, s.a); break;
		case Op::Font: EXPECT_EQ(state.fontHeight, s.a); break;
		case Op::Offset: EXPECT_EQ(state.displayOffset, s.a); break;
		case Op::Increment: EXPECT_EQ(state.increment, s.a); break;
		// Packs the flags in the bit order of the display control instruction, which relies on
		// each being 0 or 1. For example, 0x0A turns on only the cursor and gives 2.
		case Op::Display: EXPECT_EQ(state.displayOn << 2 | state.cursorOn << 1 | state.blinkOn, s.a); break;
		}
	}
}

// The lambda names each test after its case. Without it the tests would be numbered, and inserting
// a case would rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, LcdScript, ::testing::ValuesIn(lcdCases()),
	[](const ::testing::TestParamInfo<LcdCase>& param) { return std::string(param.param.name); });

TEST(Lcd, StateSnapshotCarriesTheReservedZeroByte)
{
	Lcd lcd;
	LcdState state;
	// Starting from 0xAA bytes proves that getState writes the checked fields: one it skipped
	// would read as 0xAA and not as the expected 0 or 1.
	std::memset(&state, 0xAA, sizeof(state));
	lcd.getState(state);
	EXPECT_EQ(state.reserved, 0);
	EXPECT_EQ(state.time, 0u);
	// A new controller counts as just reset, so at time 0 it already has the long busy time ahead
	// of it.
	EXPECT_EQ(state.busyUntil, Lcd::longBusy);
	EXPECT_EQ(state.functionSetAllowed, 1);
	EXPECT_EQ(state.cgramSelected, 0);
}
