// The translator against the interpreter on address arithmetic: every
// modifier mode (linear, modulo of sizes 2 to $8000, powers of two and not,
// multiple wrap-around, reverse carry) stepped by +1, -1, +Nn and -Nn and
// read at (Rn+Nn), with address registers at both edges of their buffers and
// outside them, in XY moves (both registers moving after both accesses) and
// in single moves; modifiers written inside a block before and after a use,
// and a block run again after its modifier changed within the same mode, and
// between a power-of-two size and another.
// Each with the host's BMI1/BMI2 forms and with the plain sequences. The
// words were assembled with a56 and checked against its listing.

#include "support/DiffHarness.h"
#include "support/HandProgram.h"

#include "dsp/jit/Jit.h"
#include "dsp/jit/JitDspMode.h"
#include "dsp/jit/JitDspRegAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	constexpr TWord XyUp = 0xF09800;        // move x:(r0)+,x0 y:(r4)+,y0
	constexpr TWord XyDown = 0xE09000;      // move x:(r0)-,x0 y:(r4)-,y0
	constexpr TWord XyUpDown = 0xE09800;    // move x:(r0)+,x0 y:(r4)-,y0
	constexpr TWord XyByN = 0xD0A900;       // move x:(r1)+n1,x0 y:(r5)+n5,y0
	constexpr TWord XyByN0N4 = 0xD08800;    // move x:(r0)+n0,x0 y:(r4)+n4,y0
	constexpr TWord XyStore = 0xB01800;     // move x0,x:(r0)+ y0,y:(r4)+
	constexpr TWord XyStoreDown = 0xA01000; // move x0,x:(r0)- y0,y:(r4)-
	constexpr TWord PlusN1 = 0x44C900;      // move x:(r1)+n1,x0
	constexpr TWord MinusN1 = 0x44C100;     // move x:(r1)-n1,x0
	constexpr TWord AtPlusN1 = 0x44E900;    // move x:(r1+n1),x0
	constexpr TWord Up1 = 0x44D900;         // move x:(r1)+,x0
	constexpr TWord Down1 = 0x44D100;       // move x:(r1)-,x0
	constexpr TWord LuaPlusN1 = 0x044912;   // lua (r1)+n1,r2
	constexpr TWord LuaMinusN1 = 0x044112;  // lua (r1)-n1,r2
	constexpr TWord LuaUp1 = 0x045912;      // lua (r1)+,r2
	constexpr TWord LuaDown1R3 = 0x045113;  // lua (r1)-,r3
	constexpr TWord LuaPlusN1R3 = 0x044913; // lua (r1)+n1,r3
	constexpr TWord LuaMinusN1R6 = 0x044116; // lua (r1)-n1,r6
	constexpr TWord StorePlusN1 = 0x444900; // move x0,x:(r1)+n1
	constexpr TWord StoreMinusN1 = 0x444100; // move x0,x:(r1)-n1
	// lua (r1+3),r2, lua (r1-7),r3, lua (r1+20),r6: encoded by hand from
	// the instruction's table row (a56 leaves these lines out).
	constexpr TWord LuaR1Plus3R2 = 0x040132;
	constexpr TWord LuaR1Minus7R3 = 0x043993;
	constexpr TWord LuaR1Plus20R6 = 0x040946;
	constexpr TWord Store1Up = 0x445900;    // move x0,x:(r1)+
	constexpr TWord Store1Down = 0x445100;  // move x0,x:(r1)-
	constexpr TWord PlusN2 = 0x44CA00;      // move x:(r2)+n2,x0
	constexpr TWord MovecYR7M0 = 0x05DF60;  // movec y:(r7)+,m0
	constexpr TWord MovecM0(TWord m) { return 0x0500A0 | ((m & 0xFF) << 8); }  // movec #m,m0

	struct Regs
	{
		TWord r, n, m;
	};

	// X and Y words $00-$5F all different; R0/R4 and R1/R5 as given (N0/N4
	// unused unless set), R2 and the rest linear.
	std::function<void(InitialState&)> state(Regs r0, Regs r4, Regs r1, Regs r5)
	{
		return [=](InitialState& s)
		{
			for (TWord a = 0; a < 0x60; ++a)
			{
				s.x[a] = (0x010203 * (a + 1)) & 0xFFFFFF;
				s.y[a] = (0x0A0B0C * (a + 7)) & 0xFFFFFF;
			}
			const Regs all[4] = {r0, r4, r1, r5};
			const int index[4] = {0, 4, 1, 5};
			for (int i = 0; i < 4; ++i)
			{
				s.regs.r[index[i]] = all[i].r;
				s.regs.n[index[i]] = all[i].n;
				s.regs.m[index[i]] = all[i].m;
			}
		};
	}

	constexpr Regs Linear{0x20, 0, 0xFFFFFF};

	// The state above with distinct X and Y words in [from, from + count): a
	// buffer beyond the first words, so that a wrong wrap reads another word.
	std::function<void(InitialState&)> withWords(std::function<void(InitialState&)> setup, TWord from, TWord count)
	{
		return [=](InitialState& s)
		{
			setup(s);
			for (TWord a = from; a < from + count; ++a)
			{
				s.x[a] = (0x030507 * (a + 3)) & 0xFFFFFF;
				s.y[a] = (0x0B0D0F * (a + 5)) & 0xFFFFFF;
			}
		};
	}

	std::vector<TWord> times(TWord word, int n, std::vector<TWord> then = {})
	{
		std::vector<TWord> w(static_cast<size_t>(n), word);
		w.insert(w.end(), then.begin(), then.end());
		return w;
	}

	HandProgram program(const char* name, std::vector<TWord> words, std::vector<Instruction> holds, std::function<void(InitialState&)> setup)
	{
		const TWord end = 0x200 + static_cast<TWord>(words.size());
		return {name, {{0x200, std::move(words)}}, end, std::move(holds), std::move(setup)};
	}

	std::vector<HandProgram> addressPrograms()
	{
		// Three steps up over the top edge, then four down over the bottom.
		const std::vector<TWord> upThenDown = times(XyUp, 3, times(XyDown, 4));
		return {
			// ---- modulo, steps of one word, XY moves ----------------------------
			{program("modulo 2: (Rn)+ and (Rn)- over both edges", upThenDown, {Movexy}, state({0x11, 0, 1}, {0x10, 0, 1}, Linear, Linear))},
			{program("modulo 5 (not a power of two): (Rn)+ and (Rn)- over both edges", upThenDown, {Movexy},
			         state({0x13, 0, 4}, {0x14, 0, 4}, Linear, Linear))},
			{program("modulo 8: (Rn)+ and (Rn)- over both edges", upThenDown, {Movexy}, state({0x16, 0, 7}, {0x17, 0, 7}, Linear, Linear))},
			{program("modulo 16 up on X, down on Y from the bottom edge", times(XyUpDown, 3), {Movexy}, state({0x2E, 0, 15}, {0x20, 0, 15}, Linear, Linear))},
			{program("modulo 5 with Rn outside its buffer, above and below its top", upThenDown, {Movexy},
			         state({0x16, 0, 4}, {0x1F, 0, 4}, Linear, Linear))},
			{program("modulo 8 stores: (Rn)+ over the top edge", times(XyStore, 3), {Movexy}, state({0x16, 0, 7}, {0x17, 0, 7}, Linear, Linear))},

			// ---- modulo by Nn ------------------------------------------------------
			// Power-of-two sizes: steps within the block, over either edge, by
			// more than the modulus (one correction leaves Rn outside), from
			// near address 0 (a sum below 0).
			{program("modulo 16 stores by +5 over the top edge and -5 over the bottom", {StorePlusN1, StorePlusN1, StorePlusN1, AtPlusN1, LuaPlusN1R3, LuaMinusN1R6},
			         {Movex_ea, Lua_ea}, withWords(state(Linear, Linear, {0x2B, 5, 15}, Linear), 0x20, 0x20))},
			{program("modulo 16 stores by -5 from near address 0", {StorePlusN1, StorePlusN1, StorePlusN1, AtPlusN1, LuaPlusN1R3, LuaMinusN1R6},
			         {Movex_ea, Lua_ea}, state(Linear, Linear, {0x03, 0xFFFFFB, 15}, Linear))},
			{program("modulo 16 by +20 and -20: more than the modulus", {StorePlusN1, StorePlusN1, StoreMinusN1, StoreMinusN1, StoreMinusN1, AtPlusN1, LuaPlusN1R3, LuaMinusN1R6},
			         {Movex_ea, Lua_ea}, withWords(state(Linear, Linear, {0x2E, 20, 15}, Linear), 0x20, 0x30))},
			{program("modulo 8 XY by +3 and -3 over both edges", times(XyByN, 4), {Movexy},
			         state(Linear, Linear, {0x16, 3, 7}, {0x11, 0xFFFFFD, 7}))},
			{program("modulo 16 LUA by displacements +3 to the top edge, -7 and +20 over it", {LuaR1Plus3R2, LuaR1Minus7R3, LuaR1Plus20R6}, {Lua_Rn},
			         state(Linear, Linear, {0x2C, 0, 15}, Linear))},
			{program("modulo 16 LUA by displacements from the bottom edge", {LuaR1Plus3R2, LuaR1Minus7R3, LuaR1Plus20R6}, {Lua_Rn},
			         state(Linear, Linear, {0x21, 0, 15}, Linear))},
			{program("modulo 5 XY by +3 and -3 over both edges", times(XyByN, 4), {Movexy},
			         state(Linear, Linear, {0x12, 3, 4}, {0x11, 0xFFFFFD, 4}))},
			{program("modulo 16 XY by +5 and -7 over both edges", times(XyByN, 5), {Movexy},
			         state(Linear, Linear, {0x2C, 5, 15}, {0x23, 0xFFFFF9, 15}))},
			{program("modulo 8 XY by the buffer size (+8 and -8: the next and last block)", times(XyByN, 3), {Movexy},
			         state(Linear, Linear, {0x13, 8, 7}, {0x35, 0xFFFFF8, 7}))},
			{program("modulo 5 XY by more than the modulus (+9 and -6)", times(XyByN, 3), {Movexy},
			         state(Linear, Linear, {0x12, 9, 4}, {0x33, 0xFFFFFA, 4}))},
			{program("modulo 2 by +1 and -1 in Nn", times(XyByN, 3), {Movexy}, state(Linear, Linear, {0x11, 1, 1}, {0x10, 0xFFFFFF, 1}))},
			{program("modulo 5 single moves: (Rn)+Nn from the top edge, (Rn)-Nn and (Rn+Nn) from the bottom",
			         {PlusN1, PlusN1, MinusN1, MinusN1, MinusN1, AtPlusN1, MinusN1, AtPlusN1}, {Movex_ea},
			         state(Linear, Linear, {0x14, 3, 4}, Linear))},
			{program("modulo 5 single moves by -3 in Nn", {PlusN1, PlusN1, MinusN1, AtPlusN1, MinusN1, MinusN1}, {Movex_ea},
			         state(Linear, Linear, {0x10, 0xFFFFFD, 4}, Linear))},
			{program("modulo 5 single moves outside the buffer", {PlusN1, Up1, Down1, Down1, MinusN1, AtPlusN1}, {Movex_ea},
			         state(Linear, Linear, {0x17, 2, 4}, Linear))},
			{program("modulo 2 single moves by one word", {Up1, Up1, Up1, Down1, Down1, Down1}, {Movex_ea}, state(Linear, Linear, {0x10, 0, 1}, Linear))},

			// ---- modulo of a power-of-two size, steps of one word ------------------
			// The buffer is Rn's own block of the size, wherever Rn lies: the
			// steps wrap at its edges and keep the address bits above the mask.
			{program("modulo 4: (Rn)+ and (Rn)- over both edges", upThenDown, {Movexy}, state({0x1A, 0, 3}, {0x14, 0, 3}, Linear, Linear))},
			{program("modulo 64: (Rn)+ and (Rn)- over both edges of a buffer away from address 0", upThenDown, {Movexy},
			         withWords(state({0x7FFE, 0, 63}, {0x7FC0, 0, 63}, Linear, Linear), 0x7FC0, 0x40))},
			{program("modulo 256: (Rn)+ and (Rn)- over both edges", upThenDown, {Movexy},
			         withWords(state({0x1FE, 0, 255}, {0x300, 0, 255}, Linear, Linear), 0x100, 0x300))},
			{program("modulo $8000: (Rn)+ and (Rn)- over both edges", upThenDown, {Movexy},
			         withWords(withWords(state({0xFFFE, 0, 0x7FFF}, {0x8000, 0, 0x7FFF}, Linear, Linear), 0xFFFC, 4), 0x8000, 4))},
			// Stores, so that every address stepped to shows in memory.
			{program("modulo 64 single stores by one word down over the bottom edge and up over the top",
			         {Up1, Store1Down, Store1Down, Store1Down, Store1Down, Store1Up, Store1Up, Store1Up}, {Movex_ea},
			         withWords(state(Linear, Linear, {0x441, 0, 63}, Linear), 0x440, 0x40))},
			{program("modulo 16 LUA by one word from the top edge", {LuaUp1, LuaDown1R3}, {Lua_ea}, state(Linear, Linear, {0x2F, 0, 15}, Linear))},
			{program("modulo 16 LUA by one word from the bottom edge", {LuaUp1, LuaDown1R3}, {Lua_ea}, state(Linear, Linear, {0x20, 0, 15}, Linear))},
			{program("modulo 5 LUA by +3 and -3", {LuaPlusN1, LuaMinusN1}, {Lua_ea}, state(Linear, Linear, {0x13, 3, 4}, Linear))},

			// ---- linear, multiple wrap-around, reverse carry ---------------------------
			{program("linear LUA over the 24-bit wrap, up and down", {LuaMinusN1, LuaPlusN1}, {Lua_ea}, state(Linear, Linear, {0x10, 0x20, 0xFFFFFF}, Linear))},
			{program("linear XY and single moves by Nn", {XyByN, XyByN, PlusN1, MinusN1, AtPlusN1}, {Movexy, Movex_ea},
			         state(Linear, Linear, {0x10, 0x11, 0xFFFFFF}, {0x40, 0xFFFFF0, 0xFFFFFF}))},
			{program("multiple wrap-around by Nn over the block edge", times(XyByN, 4), {Movexy},
			         state(Linear, Linear, {0x1D, 2, 0x8007}, {0x12, 0xFFFFFD, 0x8007}))},
			{program("reverse carry (M 0): XY by Nn and by one word", {XyByN0N4, XyByN0N4, XyByN0N4, XyUp, XyUp, XyDown}, {Movexy},
			         state({0x10, 0x08, 0}, {0x20, 0x04, 0}, Linear, Linear))},
			{program("reverse carry single moves", {PlusN2, PlusN2, PlusN2}, {Movex_ea},
			         [](InitialState& s)
			         {
				         state(Linear, Linear, Linear, Linear)(s);
				         s.regs.r[2] = 0x30;
				         s.regs.n[2] = 0x10;
				         s.regs.m[2] = 0;
			         })},

			// ---- the modifier written inside the block --------------------------------
			{program("M0 written before a use, and again after it", {MovecM0(4), XyUp, XyUp, MovecM0(7), XyUp, XyUp, XyDown}, {Movexy, Movec_xx},
			         state({0x13, 0, 0xFFFFFF}, {0x13, 0, 7}, Linear, Linear))},
			// Stores over the edges of each size, M4 a power of two throughout.
			{program("M0 from a power of two to another size before a use, and back after it",
			         {XyStore, MovecM0(4), XyStore, XyStoreDown, XyStoreDown, XyStore, MovecM0(15), XyStoreDown, XyStore, XyStore},
			         {Movexy, Movec_xx}, state({0x17, 0, 7}, {0x16, 0, 7}, Linear, Linear))},
			{program("M0 from linear to modulo and back to linear", {XyUp, MovecM0(2), XyUp, XyUp, MovecYR7M0, XyUp}, {Movexy, Movec_xx, Movec_ea},
			         [](InitialState& s)
			         {
				         state({0x11, 0, 0xFFFFFF}, {0x13, 0, 7}, Linear, Linear)(s);
				         s.regs.r[7] = 0x50;
				         s.y[0x50] = 0xFFFFFF;
			         })},
			// The same block runs with M0 4, then 6, then 2: its code must not keep
			// the modulus it was compiled under.
			{"a block run again after M0 changed within the modulo mode",
			 {{0x200, {doImmediate(3), 0x204, XyUp, XyUp, MovecYR7M0}}},
			 0x205,
			 {Movexy, Do_xxx, Movec_ea},
			 [](InitialState& s)
			 {
				 state({0x13, 0, 4}, {0x13, 0, 7}, Linear, Linear)(s);
				 s.regs.r[7] = 0x50;
				 s.y[0x50] = 6;
				 s.y[0x51] = 2;
				 s.y[0x52] = 0xFFFFFF;
			 }},
			// The same steps run under M0 a power of two less one and not, in
			// turn: the code compiled for one kind must not run under the other.
			{"a block run again after M0 changed between a power-of-two size and another",
			 // R0 runs out of the modulo 5 and 6 buffers and is brought back;
			 // each word read is stored at the next two addresses.
			 {{0x200, {doImmediate(4), 0x205, XyUp, XyStore, XyStore, MovecYR7M0}}},
			 0x206,
			 {Movexy, Do_xxx, Movec_ea},
			 [](InitialState& s)
			 {
				 state({0x13, 0, 7}, {0x16, 0, 7}, Linear, Linear)(s);
				 s.regs.r[7] = 0x50;
				 s.y[0x50] = 4;
				 s.y[0x51] = 15;
				 s.y[0x52] = 5;
				 s.y[0x53] = 0xFFFFFF;
			 }},
		};
	}

	JitFactory translator(bool bmi)
	{
		JitOptions options;
		options.useHostBmi = bmi;
		return [options](DSP& dsp) -> std::unique_ptr<IJit> { return std::make_unique<Jit>(dsp, options); };
	}
}

TEST(JitAddressArithmeticDiff, EveryModifierModeAtBothBufferEdgesAgrees)
{
	for (const bool bmi : {true, false})
	{
		SCOPED_TRACE(bmi ? "BMI forms as the host has them" : "BMI forms off");
		DiffHarness harness(translator(bmi));
		expectHandProgramsAgree(harness, addressPrograms());
	}
}

// Code compiled for a power-of-two modulus is keyed on the register it was
// compiled for: each register has its own bit, which no SR bit of the key and
// no other register's mode reads, and it follows the words the steps read.
TEST(JitAddressArithmeticModeKey, EachRegisterKeysItsPowerOfTwoModulusAlone)
{
	// Every register modulo 63, no power of two; SR all ones.
	DspRegs others{};
	for (uint32_t n = 0; n < 8; ++n)
	{
		others.m[n] = 62;
		DspRegAccess::deriveModifierWords(62, others.modulo[n], others.moduloMask[n]);
	}
	others.sr = 0xFFFFFF;
	const JitDspMode othersMode(JitDspMode::calc(others));

	struct Size
	{
		TWord m;
		bool powerOfTwo;
	};
	const Size sizes[] = {{1, true}, {2, false}, {3, true}, {62, false}, {63, true}, {0x7FFE, false}, {0x7FFF, true}};
	std::vector<uint32_t> words;
	for (uint32_t n = 0; n < 8; ++n)
	{
		for (const Size& size : sizes)
		{
			SCOPED_TRACE("M" + std::to_string(n) + " = " + std::to_string(size.m));
			DspRegs r = others;
			r.m[n] = size.m;
			DspRegAccess::deriveModifierWords(size.m, r.modulo[n], r.moduloMask[n]);
			const JitDspMode mode(JitDspMode::calc(r));
			EXPECT_EQ(mode.moduloPowerOfTwo(n), size.powerOfTwo);
			for (uint32_t k = 0; k < 8; ++k)
			{
				EXPECT_EQ(mode.aguMode(k), 0u) << k;
				if (k != n)
				{
					EXPECT_FALSE(mode.moduloPowerOfTwo(k)) << k;
				}
			}
			for (uint32_t b = 8; b < 24; ++b)
				EXPECT_EQ(mode.testSrBit(b), othersMode.testSrBit(b)) << "SR bit " << b;
			if (size.m == 63)
				words.push_back(mode.word());

			// An M whose mask does not match is not taken for a power of two.
			r.moduloMask[n] = 0xFFFFFF;
			EXPECT_FALSE(JitDspMode(JitDspMode::calc(r)).moduloPowerOfTwo(n));
		}
	}
	std::sort(words.begin(), words.end());
	EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end()) << "two registers' power-of-two moduli share a key";
}
