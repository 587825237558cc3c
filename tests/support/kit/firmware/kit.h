/* The kit's 8051 library: what a synthetic board firmware needs to drive the
 * board around the C515. Built by sdcc into every kit program as one
 * translation unit (the program file includes kit.c), small model, 256 bytes
 * of internal RAM, code at 0 (32 KB), external data from 0x1000 up.
 *
 * Board wiring it relies on:
 * - the DSP host port at 0x0400-0x0407 while P3.3 is low (kept low, except
 *   while a RAM byte is read or written for the monitor);
 * - P1: bit 0 high runs from flash (low is flash-programming mode, entered
 *   only by the bank-15 routine), bits 4..1 LCD D7..D4, bit 5 E, bit 6 R/W,
 *   bit 7 RS;
 * - P3 bits 5..4 the analog multiplexer;
 * - P4 bits 6..0 LED data (bit 7 loads latch A), read: the selected key row;
 * - P5 bits 2..0 LED column, bit 3 loads latch B, bits 3..0 the key row,
 *   bits 7..4 the flash bank of code 0x8000-0xFFFF (bits 5..4 the RAM bank);
 * - the serial port at 32 machine cycles per bit (mode 1, timer 1 reload
 *   0xFE, SMOD), received bytes taken by the serial interrupt into a ring.
 */
#ifndef KIT_H
#define KIT_H

#include <sab80515.h>

/* Host-port registers (host side of the DSP's HDI08). */
#define HP_ICR_HF0 0x08
#define HP_ICR_HF1 0x10
#define HP_ISR_RXDF 0x01
#define HP_ISR_TXDE 0x02
#define HP_ISR_HF2 0x08
#define HP_ISR_HF3 0x10

void kitInit(void);

/* Host port. A word is sent high byte first (registers 5, 6, 7; the write of
 * register 7 completes it) and read the same way (reading register 7 frees
 * the latch). */
void hpWriteWord(unsigned char high, unsigned char middle, unsigned char low);
/* Boot: `count` words of three bytes each (length, origin, program), sent
 * without handshake, as the DSP is stopped and takes every word. */
void hpBoot(const __code unsigned char* words, unsigned int count);
/* Waits for TXDE (when `wait` is set), then sends. */
void hpSendWord(unsigned char high, unsigned char middle, unsigned char low, unsigned char wait);
/* Waits for RXDF at most `tries` polls; 1 and the word in hpWord when one came. */
unsigned char hpReceiveWord(unsigned int tries);
extern unsigned char hpWord[3];
void hpSetFlags(unsigned char hf0, unsigned char hf1);
unsigned char hpStatus(void);
/* A host command: CVR = 0x80 | vector / 2. */
void hpHostCommand(unsigned char vector);

/* Serial port (MIDI). */
void serialInit(void);
void serialSend(unsigned char b);
/* The next received byte, or -1 when none is waiting. */
int serialReceive(void);

/* LCD in 4-bit mode, two lines. */
void lcdInit(void);
void lcdText(unsigned char row, unsigned char column, const char* text);
void lcdChar(unsigned char c);
void lcdCommand(unsigned char c);

/* Panel. */
unsigned char keyRead(unsigned char row);
unsigned char adcRead(unsigned char channel, unsigned char mux);
/* Drives LED column `column` with latch patterns a and b, on for duty/16 of
 * the time (timer 0 interrupt every 256 machine cycles, 16 per period). */
void ledDrive(unsigned char column, unsigned char a, unsigned char b, unsigned char duty);

/* Memories. Banks 0..3 of RAM at 0x8000-0xFFFF (below 0x8000 the bank does
 * not matter); flash addresses 0x00000-0x7FFFF. */
unsigned char ramRead(unsigned char bank, unsigned int address);
void ramWrite(unsigned char bank, unsigned int address, unsigned char value);
unsigned char flashRead(unsigned long address);
/* Programs one flash byte through the bank-15 routine at 0x8000; returns the
 * byte read back after the programming completed (flashStatus: the first,
 * status read). Needs an image with the bank-15 code. */
unsigned char flashProgram(unsigned long address, unsigned char value);
extern unsigned char flashStatus;

#endif
