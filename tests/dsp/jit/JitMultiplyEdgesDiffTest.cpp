// The translator against the interpreter on the edges of rounding and
// limiting: MACR, MPYR and RND on exact ties (kept bit even and odd, both
// signs), one LSB either side of a tie and a round up into the extension, in
// each scaling mode and with two's-complement rounding; products that land
// on a tie; and moves out of A and B (single, XY, parallel to a multiply,
// into X0 and Y1) at the limits of 48 bits, in each scaling mode. Each with
// the host's BMI1/BMI2 forms and with the plain sequences. The words were
// assembled with a56 and checked against its listing.

#include "support/DiffHarness.h"
#include "support/HandProgram.h"

#include "dsp/jit/Jit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using namespace dsp56k;

namespace
{
	constexpr TWord MacrXY = 0xF098D3;       // macr x0,y0,a x:(r0)+,x0 y:(r4)+,y0
	constexpr TWord MpyrX0Y0A = 0x2000D1;    // mpyr x0,y0,a
	constexpr TWord MacrX0Y0A = 0x2000D3;    // macr x0,y0,a
	constexpr TWord MacrNegX0Y0B = 0x2000DF; // macr -x0,y0,b
	constexpr TWord MpyrNegX1Y1B = 0x2000FD; // mpyr -x1,y1,b
	constexpr TWord RndA = 0x200011;         // rnd a
	constexpr TWord RndB = 0x200019;         // rnd b
	constexpr TWord MoveAToX = 0x565A00;     // move a,x:(r2)+
	constexpr TWord MoveBToY = 0x5F5600;     // move b,y:(r6)-
	constexpr TWord MpyMovingA = 0x565AD8;   // mpy x0,y0,b a,x:(r2)+
	constexpr TWord MacrMovingB = 0x5F5EDF;  // macr -x0,y0,b b,y:(r6)+
	constexpr TWord MoveABToXY = 0xBB5A00;   // move a,x:(r2)+ b,y:(r6)+
	constexpr TWord MoveAToX0 = 0x21C400;    // move a,x0
	constexpr TWord MoveBToY1 = 0x21E700;    // move b,y1

	// SR: no scaling, scale down (S0), scale up (S1), two's-complement
	// rounding (RM); V set before, for the multiplies to clear.
	struct Mode
	{
		const char* name;
		TWord sr;
	};
	constexpr Mode Modes[] = {{"no scaling", 0x000302}, {"scale down", 0x000702}, {"scale up", 0x000B02}, {"RM", 0x200302}};

	struct Operands
	{
		int64_t a, b;
		TWord x0, x1, y0, y1;
	};

	HandProgram program(std::string name, std::vector<TWord> words, std::vector<Instruction> holds, TWord sr, Operands v)
	{
		// The names live as long as the table.
		static std::vector<std::unique_ptr<std::string>> names;
		names.push_back(std::make_unique<std::string>(std::move(name)));
		const TWord end = 0x200 + static_cast<TWord>(words.size());
		return {names.back()->c_str(), {{0x200, std::move(words)}}, end, std::move(holds), [=](InitialState& s)
		        {
			        s.regs.sr = sr;
			        setAcc(s.regs.a, v.a);
			        setAcc(s.regs.b, v.b);
			        s.regs.x = (uint64_t(v.x1) << 24) | v.x0;
			        s.regs.y = (uint64_t(v.y1) << 24) | v.y0;
			        s.regs.r[0] = 0x10;
			        s.regs.r[4] = 0x10;
			        s.regs.r[2] = 0x20;
			        s.regs.r[6] = 0x30;
			        for (TWord a = 0x10; a < 0x40; ++a)
			        {
				        s.x[a] = 0;
				        s.y[a] = 0;
			        }
		        }};
	}

	std::string hex56(int64_t v)
	{
		char text[32];
		std::snprintf(text, sizeof text, "$%014llx", static_cast<unsigned long long>(v) & 0xFFFFFFFFFFFFFFull);
		return text;
	}

	// 56-bit accumulator values as A2:A1:A0.
	constexpr int64_t acc(int64_t a2, int64_t a1, int64_t a0) { return static_cast<int64_t>(static_cast<uint64_t>(a2) << 48 | static_cast<uint64_t>(a1) << 24 | static_cast<uint64_t>(a0)); }
	constexpr int64_t negative(int64_t a1, int64_t a0) { return acc(0xFF, a1, a0) - (int64_t(1) << 56); }

	std::vector<HandProgram> roundingPrograms()
	{
		// Ties and their neighbours at each rounding position: bit 23 (no
		// scaling), 24 (scale down) and 22 (scale up).
		const int64_t accumulators[] = {
			acc(0, 2, 0x800000), acc(0, 3, 0x800000), acc(0, 2, 0x800001), acc(0, 3, 0x7FFFFF), acc(0, 0x7FFFFF, 0x800000), acc(0, 0xFFFFFF, 0xFFFFFF),
			negative(0xFFFFFE, 0x800000), negative(0xFFFFFF, 0x800000), negative(0x800000, 0x7FFFFF),
			acc(0, 1, 0), acc(0, 3, 0), acc(0, 2, 0), acc(0, 2, 0x400000), acc(0, 2, 0xC00000), acc(0, 3, 0xC00000), negative(0xFFFFFD, 0),
		};
		std::vector<HandProgram> programs;
		for (const Mode& m : Modes)
		{
			for (const int64_t v : accumulators)
			{
				// x0 = 0: the MACRs add nothing and round A and B as they are.
				const Operands o{v, v, 0, 0, 0x123456, 0};
				programs.push_back(program(std::string(m.name) + ": MACR and RND of " + hex56(v), {MacrX0Y0A, RndB}, {Macr_S1S2, Rnd}, m.sr, o));
				programs.push_back(program(std::string(m.name) + ": parallel MACR and -MACR of " + hex56(v), {MacrXY, MacrNegX0Y0B}, {Macr_S1S2}, m.sr, o));
				programs.push_back(program(std::string(m.name) + ": RND A of " + hex56(v), {RndA}, {Rnd}, m.sr, o));
			}
			// Products on a tie: 2 * 1 * $400000 = $800000 below A1, and three
			// times that; negated into B.
			for (const TWord x : {TWord(1), TWord(3), TWord(0x800001), TWord(0x7FFFFF)})
			{
				const Operands o{0, 0, x, x, 0x400000, 0x400000};
				programs.push_back(program(std::string(m.name) + ": MPYR of x $" + std::to_string(x) + " by $400000", {MpyrX0Y0A, MpyrNegX1Y1B}, {Mpyr_S1S2}, m.sr, o));
			}
		}
		return programs;
	}

	std::vector<HandProgram> limitingPrograms()
	{
		// A and B at and beyond the edges of 48 bits, pairwise.
		const int64_t values[][2] = {
			{acc(0, 0x7FFFFF, 0xFFFFFF), acc(0, 0x800000, 0)},
			{negative(0x800000, 0), negative(0x7FFFFF, 0xFFFFFF)},
			{acc(0x7F, 0xFFFFFF, 0xFFFFFF), acc(0x80, 0, 0) - (int64_t(1) << 56)},
			{acc(0, 0x3FFFFF, 0xFFFFFF), negative(0xC00000, 0)},
			{acc(0, 0x400000, 0), negative(0xBFFFFF, 0xFFFFFF)},
			{acc(1, 0, 0), negative(0, 0)},
		};
		std::vector<HandProgram> programs;
		for (const Mode& m : Modes)
		{
			if (m.sr & 0x200000)
				continue;  // RM does not change a move
			for (const auto& v : values)
			{
				const Operands o{v[0], v[1], 0x400000, 0x200000, 0x300000, 0x100000};
				const std::string pair = hex56(v[0]) + " and " + hex56(v[1]);
				programs.push_back(program(std::string(m.name) + ": single and XY moves of " + pair, {MoveAToX, MoveBToY, MoveABToXY}, {Movex_ea, Movey_ea, Movexy}, m.sr, o));
				programs.push_back(program(std::string(m.name) + ": moves beside MPY and MACR of " + pair, {MpyMovingA, MacrMovingB}, {Mpy_S1S2, Macr_S1S2}, m.sr, o));
				programs.push_back(program(std::string(m.name) + ": moves into X0 and Y1 of " + pair, {MoveAToX0, MoveBToY1}, {}, m.sr, o));
			}
		}
		return programs;
	}

	JitFactory translator(bool bmi)
	{
		JitOptions options;
		options.useHostBmi = bmi;
		return [options](DSP& dsp) -> std::unique_ptr<IJit> { return std::make_unique<Jit>(dsp, options); };
	}
}

TEST(JitMultiplyEdgesDiff, RoundingAtTiesAndTheirNeighboursAgrees)
{
	for (const bool bmi : {true, false})
	{
		SCOPED_TRACE(bmi ? "BMI forms as the host has them" : "BMI forms off");
		DiffHarness harness(translator(bmi));
		expectHandProgramsAgree(harness, roundingPrograms());
	}
}

TEST(JitMultiplyEdgesDiff, MovesOutOfTheAccumulatorsAtTheLimitsAgree)
{
	for (const bool bmi : {true, false})
	{
		SCOPED_TRACE(bmi ? "BMI forms as the host has them" : "BMI forms off");
		DiffHarness harness(translator(bmi));
		expectHandProgramsAgree(harness, limitingPrograms());
	}
}
