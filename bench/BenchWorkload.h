#pragma once
// The DSP workload that the interpreter and translator benchmarks share:
// multiply-accumulate loops with parallel X:Y moves under modulo addressing,
// inside nested DO loops, with ALU operations and single X or Y moves between
// them, at P:$200 (code below $100 is fast-interrupt code to the
// translator). A run ends when PC reaches `done`, whose jump to itself is
// never executed: `done` lies below P:$100, which the translator never links
// ordinary code to, so it gives way to the fixture where the interpreter's run
// stops instead of going round `done`. prepare() loads it into a fixture with its data and address
// registers; endStateHash() condenses what a run leaves (registers, system
// stack, the data words the workload touches, the cycle count), with program
// addresses taken relative to the origin so that the hash does not depend on
// where the program sits. The FIR (firSource, prepareFir) is the same kind of
// run around a REP'd MAC. Header only, for bench programs.

#include "support/DspFixture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace benchWorkload
{
	constexpr dsp56k::TWord Origin = 0x200;

	inline const char* const source = R"(
	org p:$200
	do #2000,outer_end
	clr a
	do #32,inner1
	mac x0,y0,a x:(r0)+,x0 y:(r4)+,y0
	macr x1,y1,a x:(r0)+,x1 y:(r4)+,y1
	mac -x0,y1,a x:(r1)+n1,x0
	mpy x1,y0,b a,x:(r2)+
	add b,a b,y:(r5)+
inner1
	do #16,inner2
	asl a x:(r0)+,y1
	sub y1,b
	tfr a,b
inner2
	nop
outer_end
	jmp done
	org p:$f0
done
	jmp done
)";

	// The program, its data words and its address registers; PC at the start.
	inline bool prepare(testsupport::DspFixture& f)
	{
		f.load(source);
		if (!f.program.ok)
		{
			std::fprintf(stderr, "a56 failed:\n%s\n", f.program.output.c_str());
			return false;
		}
		for (dsp56k::TWord a = 0; a < 0x100; ++a)
		{
			f.setX(a, (a * 0x010203) & 0xFFFFFF);
			f.setY(a, (a * 0x030201) & 0xFFFFFF);
		}
		f.set({{"m0", 0xFF}, {"m1", 0xFF}, {"m2", 0xFF}, {"m4", 0xFF}, {"m5", 0xFF}, {"n1", 3}, {"r2", 0x80}, {"r5", 0x80}});
		f.regs().pc = Origin;
		return true;
	}

	// A FIR's inner loop: a REP'd MAC with parallel X:Y moves over a 64-word
	// modulo line in X and 64 modulo coefficients in Y, one new input from a
	// 256-word modulo X ring per output into a 256-word modulo Y ring, run
	// 4,000 times by a DO loop.
	inline const char* const firSource = R"(
	org p:$200
	do #4000,fir_end
	move x:(r2)+,x0
	move x0,x:(r0)+
	clr a x:(r0)+,x0 y:(r4)+,y0
	rep #63
	mac x0,y0,a x:(r0)+,x0 y:(r4)+,y0
	macr x0,y0,a
	move a,y:(r5)+
fir_end
	jmp done
	org p:$f0
done
	jmp done
)";

	// The FIR, its line and coefficients (small, so the sums stay in range),
	// its input ring and its address registers; PC at the start.
	inline bool prepareFir(testsupport::DspFixture& f)
	{
		f.load(firSource);
		if (!f.program.ok)
		{
			std::fprintf(stderr, "a56 failed:\n%s\n", f.program.output.c_str());
			return false;
		}
		for (dsp56k::TWord a = 0; a < 0x200; ++a)
		{
			f.setX(a, (a * 0x010203) & 0xFFFFFF);
			f.setY(a, a < 0x40 ? (a * 0x000731) & 0x03FFFF : 0);
		}
		f.set({{"r0", 0x000}, {"m0", 63}, {"r4", 0x000}, {"m4", 63}, {"r2", 0x100}, {"m2", 255}, {"r5", 0x100}, {"m5", 255}});
		f.regs().pc = Origin;
		return true;
	}

	// FNV-1a over the bytes of the value.
	template <typename T>
	void mix(uint64_t& h, const T& v)
	{
		unsigned char bytes[sizeof(T)];
		std::memcpy(bytes, &v, sizeof(T));
		for (unsigned char c : bytes)
			h = (h ^ c) * 0x100000001B3ull;
	}

	// A program address as an offset from the origin; other values as they are.
	inline uint32_t relative(uint32_t v) { return v >= Origin ? v - Origin : v; }

	// `words`: the X and Y data words from address 0 that the hash covers.
	inline uint64_t endStateHash(testsupport::DspFixture& f, dsp56k::TWord words = 0x100)
	{
		const dsp56k::DspRegs& r = f.regs();
		uint64_t h = 0xCBF29CE484222325ull;
		mix(h, r.x); mix(h, r.y); mix(h, r.a); mix(h, r.b);
		for (int i = 0; i < 8; ++i) { mix(h, r.r[i]); mix(h, r.n[i]); mix(h, r.m[i]); }
		mix(h, f.sr()); mix(h, r.omr); mix(h, relative(r.pc)); mix(h, relative(r.la)); mix(h, r.lc); mix(h, r.sp); mix(h, r.sc);
		// SSH holds the loops' addresses (LA and PC), SSL their LC and SR.
		for (uint64_t e : r.ss)
		{
			const uint64_t ssh = relative(static_cast<uint32_t>(e >> 24));
			mix(h, (ssh << 24) | (e & 0xFFFFFF));
		}
		for (dsp56k::TWord a = 0; a < words; ++a) { mix(h, f.x(a)); mix(h, f.y(a)); }
		mix(h, f.dsp.getCycles());
		return h;
	}
}
