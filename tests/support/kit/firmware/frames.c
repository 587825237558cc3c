/* The kit's "frames" program: boots the DSP with the program the build put in
 * kitDspProgram, writes "HELLO" on the LCD, turns the serial receiver on, then
 * echoes every MIDI byte it receives and follows Note On / Note Off with the
 * host flag HF0 (ICR bit 3), which the DSP frame program turns into a tone.
 * The build prepends the DSP table and includes kit.c before this file. */

static unsigned char midiStatus;
static unsigned char midiData[2];
static unsigned char midiCount;

static void midiByte(unsigned char b)
{
	if (b & 0x80)
	{
		/* a channel message's status is kept (running status); system
		 * messages end it */
		midiStatus = b < 0xF0 ? b : 0;
		midiCount = 0;
		return;
	}
	if (!midiStatus)
		return;
	midiData[midiCount++] = b;
	if (midiCount < 2)
		return;
	midiCount = 0;
	if ((midiStatus & 0xF0) == 0x90 && midiData[1] != 0)
		hpSetFlags(1, 0);
	else if ((midiStatus & 0xF0) == 0x90 || (midiStatus & 0xF0) == 0x80)
		hpSetFlags(0, 0);
}

void main(void)
{
	kitInit();
	hpBoot(kitDspProgram, kitDspProgramWords);
	lcdInit();
	lcdText(0, 0, "HELLO");
	serialInit();
	for (;;)
	{
		int b = serialReceive();
		if (b < 0)
			continue;
		serialSend((unsigned char)b);
		midiByte((unsigned char)b);
	}
}
