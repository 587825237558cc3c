/* The kit's "monitor" program: boots the DSP with kitDspProgram, then takes
 * commands over MIDI in and answers over MIDI out, so a test can drive every
 * part of the board from outside. The encoding is documented with the test
 * side's helpers (KitPrograms.h); in short: F0 7D <command> <argument bytes as
 * high and low nibble> F7, answered by F0 7D <command> <result bytes as
 * nibbles> F7. The build prepends the DSP table and includes kit.c before
 * this file. */

#define MONITOR_ID 0x7D

static __xdata unsigned char command[72];
static unsigned char commandLength;
static __bit inSysex;
static __xdata unsigned char reply[8];
static unsigned char replyLength;
static __xdata char text[33];

static unsigned char arg(unsigned char i)
{
	return (command[2 + 2 * i] << 4) | (command[3 + 2 * i] & 0x0F);
}

static unsigned char argCount(void)
{
	return (commandLength - 2) / 2;
}

static void result(unsigned char b)
{
	reply[replyLength++] = b;
}

static void answer(unsigned char code)
{
	unsigned char i;
	serialSend(0xF0);
	serialSend(MONITOR_ID);
	serialSend(code);
	for (i = 0; i < replyLength; ++i)
	{
		serialSend(reply[i] >> 4);
		serialSend(reply[i] & 0x0F);
	}
	serialSend(0xF7);
}

static unsigned long address24(unsigned char first)
{
	return ((unsigned long)arg(first) << 16) | ((unsigned int)arg(first + 1) << 8) | arg(first + 2);
}

static void execute(void)
{
	unsigned char code;
	unsigned char i, n;
	if (commandLength < 2 || command[0] != MONITOR_ID)
		return;
	code = command[1];
	replyLength = 0;
	switch (code)
	{
	case 0x01:
		result(keyRead(arg(0)));
		break;
	case 0x02:
		result(adcRead(arg(0), arg(1)));
		break;
	case 0x03:
		result(flashRead(address24(0)));
		break;
	case 0x04:
		result(ramRead(arg(0), ((unsigned int)arg(1) << 8) | arg(2)));
		break;
	case 0x05:
		ramWrite(arg(0), ((unsigned int)arg(1) << 8) | arg(2), arg(3));
		break;
	case 0x06:
		result(flashProgram(address24(0), arg(3)));
		result(flashStatus);
		break;
	case 0x07:
		n = argCount() - 2;
		if (n > 32)
			n = 32;
		for (i = 0; i < n; ++i)
			text[i] = arg(2 + i);
		text[n] = 0;
		lcdText(arg(0), arg(1), text);
		break;
	case 0x08:
		ledDrive(arg(0), arg(1), arg(2), arg(3));
		break;
	case 0x09:
		hpSendWord(arg(0), arg(1), arg(2), arg(3));
		break;
	case 0x0A:
		if (hpReceiveWord(2000))
		{
			result(1);
			result(hpWord[0]);
			result(hpWord[1]);
			result(hpWord[2]);
		}
		else
		{
			result(0);
		}
		break;
	case 0x0B:
		hpHostCommand(arg(0));
		break;
	case 0x0C:
		hpSetFlags(arg(0), arg(1));
		break;
	case 0x0D:
		result(hpStatus());
		result(HP_ICR);
		break;
	case 0x0E:
		hpBoot(kitDspProgram, kitDspProgramWords);
		break;
	default:
		result(code);
		code = 0x7F;
		break;
	}
	answer(code);
}

void main(void)
{
	kitInit();
	hpBoot(kitDspProgram, kitDspProgramWords);
	lcdInit();
	lcdText(0, 0, "MONITOR");
	serialInit();
	for (;;)
	{
		int r = serialReceive();
		unsigned char b;
		if (r < 0)
			continue;
		b = (unsigned char)r;
		if (b == 0xF0)
		{
			inSysex = 1;
			commandLength = 0;
		}
		else if (b == 0xF7)
		{
			if (inSysex)
				execute();
			inSysex = 0;
		}
		else if (b & 0x80)
		{
			inSysex = 0;
		}
		else if (inSysex && commandLength < sizeof(command))
		{
			command[commandLength++] = b;
		}
	}
}
