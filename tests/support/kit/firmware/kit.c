/* The kit's 8051 library (see kit.h). Included by each kit program's file. */
#include "kit.h"

#define HP_ICR (*(volatile __xdata unsigned char*)0x0400)
#define HP_CVR (*(volatile __xdata unsigned char*)0x0401)
#define HP_ISR (*(volatile __xdata unsigned char*)0x0402)
#define HP_DATA_HIGH (*(volatile __xdata unsigned char*)0x0405)
#define HP_DATA_MIDDLE (*(volatile __xdata unsigned char*)0x0406)
#define HP_DATA_LOW (*(volatile __xdata unsigned char*)0x0407)

#define LCD_E 0x20
#define LCD_RW 0x40
#define LCD_RS 0x80
#define P1_RUN_FROM_FLASH 0x01

/* P5 at rest: flash bank 15 (where the bank-15 routine lives), latch B not
 * loading, the LED column in bits 2..0. */
static unsigned char kitP5 = 0xF7;

unsigned char hpWord[3];
unsigned char flashStatus;

static __xdata unsigned char serialRing[64];
static volatile unsigned char serialHead;
static volatile unsigned char serialTail;
static volatile __bit serialSending;

static __bit lcdFourBit;

static volatile unsigned char ledColumn = 7;
static volatile unsigned char ledA;
static volatile unsigned char ledB;
static volatile unsigned char ledDuty;
static volatile unsigned char ledPhase;
static volatile __bit ledLit;

void kitInit(void)
{
	P3 = 0xC7;  /* host port selected (P3.3 low), multiplexer 0 */
	P5 = kitP5;
	P1 = P1_RUN_FROM_FLASH;
}

/* Host port ------------------------------------------------------------- */

void hpWriteWord(unsigned char high, unsigned char middle, unsigned char low)
{
	HP_DATA_HIGH = high;
	HP_DATA_MIDDLE = middle;
	HP_DATA_LOW = low;
}

void hpBoot(const __code unsigned char* words, unsigned int count)
{
	while (count--)
	{
		HP_DATA_HIGH = words[0];
		HP_DATA_MIDDLE = words[1];
		HP_DATA_LOW = words[2];
		words += 3;
	}
}

void hpSendWord(unsigned char high, unsigned char middle, unsigned char low, unsigned char wait)
{
	if (wait)
		while (!(HP_ISR & HP_ISR_TXDE))
			;
	hpWriteWord(high, middle, low);
}

unsigned char hpReceiveWord(unsigned int tries)
{
	while (!(HP_ISR & HP_ISR_RXDF))
		if (!tries--)
			return 0;
	hpWord[0] = HP_DATA_HIGH;
	hpWord[1] = HP_DATA_MIDDLE;
	hpWord[2] = HP_DATA_LOW;
	return 1;
}

void hpSetFlags(unsigned char hf0, unsigned char hf1)
{
	unsigned char icr = HP_ICR & ~(HP_ICR_HF0 | HP_ICR_HF1);
	if (hf0)
		icr |= HP_ICR_HF0;
	if (hf1)
		icr |= HP_ICR_HF1;
	HP_ICR = icr;
}

unsigned char hpStatus(void)
{
	return HP_ISR;
}

void hpHostCommand(unsigned char vector)
{
	HP_CVR = 0x80 | (vector >> 1);
}

/* Serial port ----------------------------------------------------------- */

void serialIsr(void) __interrupt(4)
{
	if (RI)
	{
		serialRing[serialHead & 63] = SBUF;
		++serialHead;
		RI = 0;
	}
	if (TI)
	{
		TI = 0;
		serialSending = 0;
	}
}

void serialInit(void)
{
	TMOD = (TMOD & 0x0F) | 0x20;  /* timer 1: 8-bit auto-reload */
	TH1 = 0xFE;                   /* an overflow every 2 machine cycles */
	TL1 = 0xFE;
	PCON |= 0x80;                 /* SMOD: 16 overflows per bit */
	TR1 = 1;
	serialHead = 0;
	serialTail = 0;
	serialSending = 0;
	ES = 1;
	EA = 1;
	SCON = 0x50;                  /* mode 1, receiver on: the boot wait ends here */
}

void serialSend(unsigned char b)
{
	while (serialSending)
		;
	serialSending = 1;
	SBUF = b;
}

int serialReceive(void)
{
	unsigned char b;
	if (serialTail == serialHead)
		return -1;
	b = serialRing[serialTail & 63];
	++serialTail;
	return b;
}

/* LCD ------------------------------------------------------------------- */

static void lcdNibble(unsigned char rs, unsigned char nibble)
{
	unsigned char bits = (rs ? LCD_RS : 0) | ((nibble & 0x0F) << 1) | P1_RUN_FROM_FLASH;
	P1 = bits | LCD_E;
	P1 = bits;  /* the controller takes the nibble on the falling edge */
}

/* Polls the busy flag (bounded, so a board without a display does not hang). */
static void lcdWait(void)
{
	unsigned char tries = 200;
	unsigned char v;
	do
	{
		P1 = LCD_RW | 0x1E | P1_RUN_FROM_FLASH;
		P1 = LCD_RW | 0x1E | P1_RUN_FROM_FLASH | LCD_E;
		v = P1;
		P1 = LCD_RW | 0x1E | P1_RUN_FROM_FLASH;
		if (lcdFourBit)
		{
			P1 = LCD_RW | 0x1E | P1_RUN_FROM_FLASH | LCD_E;
			P1 = LCD_RW | 0x1E | P1_RUN_FROM_FLASH;
		}
		if (!(v & 0x10))
			break;
	} while (--tries);
	P1 = P1_RUN_FROM_FLASH;
}

void lcdCommand(unsigned char c)
{
	lcdWait();
	lcdNibble(0, c >> 4);
	if (lcdFourBit)
		lcdNibble(0, c);
}

void lcdChar(unsigned char c)
{
	lcdWait();
	lcdNibble(1, c >> 4);
	lcdNibble(1, c);
}

void lcdInit(void)
{
	lcdFourBit = 0;
	lcdCommand(0x30);
	lcdCommand(0x30);
	lcdCommand(0x30);
	lcdCommand(0x20);  /* 4-bit interface from here on */
	lcdFourBit = 1;
	lcdCommand(0x28);  /* two lines, 5x8 */
	lcdCommand(0x0C);  /* display on, no cursor */
	lcdCommand(0x06);  /* increment, no shift */
	lcdCommand(0x01);  /* clear */
}

void lcdText(unsigned char row, unsigned char column, const char* text)
{
	lcdCommand(0x80 | (row ? 0x40 : 0x00) | (column & 0x3F));
	while (*text)
		lcdChar(*text++);
}

/* Panel ----------------------------------------------------------------- */

/* The two latches and the column; the same instruction sequence whether the
 * LEDs go on or off, so the on-time is exactly duty x 256 machine cycles. */
static void ledApply(unsigned char a, unsigned char b)
{
	P4 = b & 0x7F;
	P5 = (kitP5 & 0xF0) | 0x08 | ledColumn;  /* latch B = P4 */
	P5 = (kitP5 & 0xF0) | ledColumn;
	P4 = 0x80 | a;                           /* latch A */
}

void ledIsr(void) __interrupt(1)
{
	unsigned char lit;
	ledPhase = (ledPhase + 1) & 15;
	lit = ledPhase < ledDuty;
	if (lit != ledLit)
	{
		ledLit = lit;
		ledApply(lit ? ledA : 0, lit ? ledB : 0);
	}
}

void ledDrive(unsigned char column, unsigned char a, unsigned char b, unsigned char duty)
{
	EA = 0;
	ledColumn = column & 7;
	kitP5 = 0xF0 | ledColumn;
	ledA = a;
	ledB = b;
	ledDuty = duty > 16 ? 16 : duty;
	ledPhase = 15;
	ledLit = 0;
	ledApply(0, 0);
	TMOD = (TMOD & 0xF0) | 0x02;  /* timer 0: 8-bit auto-reload, 256 cycles */
	TH0 = 0;
	TL0 = 0;
	TR0 = 1;
	ET0 = 1;
	EA = 1;
}

unsigned char keyRead(unsigned char row)
{
	unsigned char v;
	EA = 0;
	P5 = (kitP5 & 0xF0) | (row & 0x07);
	P4 = 0xFF;  /* all eight lines released to read the row (latch A briefly 0x7F) */
	v = P4;
	P4 = 0x80 | (ledLit ? ledA : 0);
	P5 = kitP5;
	EA = 1;
	return v;
}

unsigned char adcRead(unsigned char channel, unsigned char mux)
{
	P3 = (P3 & 0xCF) | ((mux & 3) << 4);
	ADCON = (ADCON & 0xF0) | (channel & 7);  /* single conversion */
	IADC = 0;
	DAPR = 0;  /* starts the conversion */
	while (BSY)
		;
	IADC = 0;
	return ADDAT;
}

/* Memories -------------------------------------------------------------- */

unsigned char ramRead(unsigned char bank, unsigned int address)
{
	unsigned char v;
	EA = 0;
	P5 = ((bank & 3) << 4) | (kitP5 & 0x07);
	P3 |= 0x08;  /* 0x0400-0x0407 are RAM */
	v = *(volatile __xdata unsigned char*)address;
	P3 &= ~0x08;
	P5 = kitP5;
	EA = 1;
	return v;
}

void ramWrite(unsigned char bank, unsigned int address, unsigned char value)
{
	EA = 0;
	P5 = ((bank & 3) << 4) | (kitP5 & 0x07);
	P3 |= 0x08;
	*(volatile __xdata unsigned char*)address = value;
	P3 &= ~0x08;
	P5 = kitP5;
	EA = 1;
}

unsigned char flashRead(unsigned long address)
{
	unsigned char v;
	EA = 0;
	P5 = ((unsigned char)(address >> 15) << 4) | (kitP5 & 0x07);
	v = *(const __code unsigned char*)(0x8000 | ((unsigned int)address & 0x7FFF));
	P5 = kitP5;
	EA = 1;
	return v;
}

static unsigned char flashArgBank;
static unsigned int flashArgOffset;
static unsigned char flashArgValue;
static unsigned char flashResult;

/* The bank-15 routine: R7 bank, DPTR offset in the bank, A the byte; returns
 * the byte read back in A and the status read in B. */
static void flashCall(void) __naked
{
	__asm
	mov	r7,_flashArgBank
	mov	dpl,_flashArgOffset
	mov	dph,(_flashArgOffset + 1)
	mov	a,_flashArgValue
	lcall	0x8000
	mov	_flashResult,a
	mov	_flashStatus,b
	ret
	__endasm;
}

unsigned char flashProgram(unsigned long address, unsigned char value)
{
	flashArgBank = (unsigned char)(address >> 15) & 15;
	flashArgOffset = (unsigned int)address & 0x7FFF;
	flashArgValue = value;
	flashCall();
	return flashResult;
}
