#include "KitVoice.h"

#include <cstdio>
#include <sstream>

namespace testsupport::kit
{
	namespace
	{
		std::string hex(uint32_t v)
		{
			char text[16];
			std::snprintf(text, sizeof text, "$%06x", v & 0xFFFFFF);
			return text;
		}

		// Set-up: the ESAI as the frame program sets it (absolute forms below
		// $FFFFC0), the address registers, the tables and the cleared lines.
		const char* const setup = R"(	move	#>$000200,x0
	move	x0,x:$ffffb6	; TCCR: two slots
	move	x0,x:$ffffb8	; RCCR: two slots
	move	#>$000001,x0
	move	x0,x:$ffffb7	; RCR: RE0
	clr	a
	move	a,x:$ffffa0	; TX0-TX2: the first slot's words
	move	a,x:$ffffa1
	move	a,x:$ffffa2
	move	#>$000007,x1
	move	x1,x:$ffffb5	; TCR: TE0-TE2, last
	move	a,x:$ffffa0	; the next slot's words
	move	a,x:$ffffa1
	move	a,x:$ffffa2
	move	#$0,r0		; FIR A line, X
	movec	#63,m0
	move	#$40,r1		; section states, X
	movec	#15,m1
	move	#$100,r2	; echo line, X
	movec	#255,m2
	move	#$c0,r3		; FIR B coefficients, X
	movec	#63,m3
	move	#$0,r4		; FIR A coefficients, Y
	movec	#63,m4
	move	#$40,r5		; section coefficients, Y
	movec	#31,m5
	move	#$c0,r6		; FIR B line, Y
	movec	#63,m6
	move	#$80,r7		; oscillators, Y
	movec	#15,m7
	move	#>$000800,x1
	do	#64,fir_tables
	add	x1,a
	move	a,y:(r4)+
	move	a,x:(r3)+
fir_tables
	move	#>$200000,y0
	move	#>$f00000,y1
	move	#>$400000,x0
	do	#8,section_table
	move	y0,y:(r5)+
	move	y1,y:(r5)+
	move	x0,y:(r5)+
	move	y0,y:(r5)+
section_table
	move	#>$012345,a
	move	#>$00f00d,x1
	clr	b
	do	#8,osc_table
	move	a,y:(r7)+
	move	b,y:(r7)+
	add	x1,a
osc_table
	do	#64,clear_firs
	move	b,x:(r0)+
	move	b,y:(r6)+
clear_firs
	do	#16,clear_sections
	move	b,x:(r1)+
clear_sections
	do	#256,clear_echo
	move	b,x:(r2)+
clear_echo
	move	b,x:$0095	; the voices' sum
	move	#>$400000,a
	move	a,x:$0090	; LFO
	move	#>$001000,a
	move	a,x:$0091	; LFO step
)";

		// One voice: oscillators, FIR over X, sections, FIR over Y, summed.
		const char* const voice = R"(	do	#4,voices
	move	#>$7fffff,x0
	clr	b
	do	#8,oscillators
	move	y:(r7)+,y0	; step
	move	y:(r7),a	; phase
	add	y0,a
	and	x0,a
	add	a,b	a,y:(r7)+
oscillators
	asr	b
	asr	b
	asr	b
	move	b,x:(r0)+
	clr	a	x:(r0)+,x0	y:(r4)+,y0
	do	#31,fir_x
	mac	x0,y0,a	x:(r0)+,x0	y:(r4)+,y0
	mac	x0,y0,a	x:(r0)+,x0	y:(r4)+,y0
fir_x
	mac	x0,y0,a	x:(r0)+,x0	y:(r4)+,y0
	macr	x0,y0,a
	do	#8,sections
	move	x:(r1)+,x0	y:(r5)+,y0
	mac	x0,y0,a	x:(r1)-,x1	y:(r5)+,y0
	macr	x1,y0,a	y:(r5)+,y0
	move	a,x:(r1)+
	move	x0,x:(r1)+
	mac	x0,y0,a	y:(r5)+,y0
	macr	x1,y0,a
sections
	move	a,y:(r6)+
	clr	a	x:(r3)+,x0	y:(r6)+,y0
	do	#31,fir_y
	mac	x0,y0,a	x:(r3)+,x0	y:(r6)+,y0
	mac	x0,y0,a	x:(r3)+,x0	y:(r6)+,y0
fir_y
	mac	x0,y0,a	x:(r3)+,x0	y:(r6)+,y0
	macr	x0,y0,a
	asr	a
	move	x:$0095,b
	add	a,b
	move	b,x:$0095
voices
)";

		// The LFO's two turns, the echo and the slot's words.
		const char* const mix = R"(	move	x:$0090,a
	move	x:$0091,b
	add	b,a
	move	#>$600000,x0
	cmp	x0,a
	jlt	lfo_top
	neg	b
	move	b,x:$0091
lfo_top
	move	#>$200000,x0
	cmp	x0,a
	jgt	lfo_bottom
	neg	b
	move	b,x:$0091
lfo_bottom
	move	a,x:$0090
	move	a,y1
	move	x:$0095,x1
	mpy	x1,y1,a	x:(r2),x0
	move	#>$300000,y0
	macr	x0,y0,a
	move	a,x:(r2)+
	move	a,x:$ffffa0	; TX0
	move	x0,x:$ffffa1	; TX1
	move	x:$0096,x1
	move	x1,x:$ffffa2	; TX2
	clr	a
	move	a,x:$0095
)";
	}

	std::string voiceProgramSource(const VoiceOptions& o)
	{
		std::ostringstream s;
		s << "\torg\tp:" << hex(o.origin) << "\n"
		  << "start\n"
		  << "\tmovep\t#" << hex(o.pctl) << ",x:$fffffd\t; PCTL\n"
		  << setup;
		// A counted run is a DO loop over its slots, then a jump to `done`.
		if (o.slotsBeforeDone)
			s << "\tdo\t#" << o.slotsBeforeDone << ",slots\n";
		s << "slot\n";
		if (o.poll)
			// Every address register is taken: R3 points at SAISR while it waits.
			s << "\tmove\tr3,x:$0098\n"
			  << "\tmove\t#$ffffb3,r3\n"
			  << "\tnop\t\t\t; R3 is not used the instruction after its load\n"
			  << "poll\tjclr\t#8,x:(r3),poll\t; RDF\n"
			  << "\tmove\tx:$0098,r3\n";
		s << "\tmove\tx:$ffffa8,x1\t; RX0\n"
		  << "\tmove\tx1,x:$0096\n"
		  << voice << mix;
		// A counted run's `done` lies below P:$100, which the translator never
		// links ordinary code to: it gives way where a run that stops at `done`
		// on the interpreter stops, instead of going round `done`.
		if (o.slotsBeforeDone)
			s << "slots\n"
			  << "\tjmp\tdone\n"
			  << "done\tequ\t$0000f0\n";
		else
			s << "\tjmp\tslot\n"
			  << "done\tjmp\tdone\n";
		return s.str();
	}

	DspProgram voiceProgram(const VoiceOptions& options)
	{
		return assembleDspProgram(voiceProgramSource(options));
	}
}
