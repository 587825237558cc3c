#pragma once
// The kit's programs for the synthetic board: the DSP "frame" program with its
// variants, and the 8051 programs "frames" and "monitor" built with the kit's
// 8051 library (firmware/kit.h) around a DSP program, as whole firmware images.
// Test code, any thread; every build runs a56, sdcc and sdas8051 afresh.
//
// DSP "frame": two-slot ESAI frames. It sets PCTL, TCCR = RCCR = $000200,
// RCR = $000001 and TCR = $000007 last (TX0-TX2 written before it for the
// slot that goes out at once, and after it for the next, so no slot
// underruns), then per slot: TX0 = +0.5 ($400000) in slot 0 and -0.5
// ($C00000) in slot 1 while HSR.HF0 is set, else 0; TX1 = the last word RX0
// brought in that slot; TX2 = TX0. Its main loop is a plain jump loop whose head,
// label `poll`, polls SAISR.RDF (in one of the WaitForm shapes). Variants
// (FrameOptions):
// - idle window: the program is placed so that `poll` is at P:$2C089 and the
//   loop lies in P:$2C087-$2C0A7;
// - a jump to P:$40000 (outside P memory) after a set number of frames;
// - host port: loaded from P:0 with its vectors (P:0 jumps to the start, the
//   host command at P:$24 calls a handler that toggles HF3 and returns with
//   RTI); it sets HPCR.HEN, HCR = HCIE | HF2 | HF3, lowers I1:I0 (the reset
//   leaves SR = $C00300, which masks the host command), and each slot echoes a
//   word waiting in HORX to HOTX once the host has taken the last one.
//
// 8051 "frames": boots the DSP without handshake, writes "HELLO" on the LCD,
// sets SCON = 0x50 (mode 1, receiver on), then echoes every received MIDI byte
// and sets ICR.3 (HF0) on a Note On with velocity above 0, clears it on a Note
// Off (or a Note On with velocity 0). Bytes arrive through the serial
// interrupt into a ring, so back-to-back input is never overrun.
//
// 8051 "monitor": boots the DSP, writes "MONITOR", sets SCON = 0x50 and then
// serves commands. Every command is a system-exclusive message and every one
// is answered, so replies survive a MIDI parser:
//     command:  F0 7D <code> <argument bytes> F7
//     answer:   F0 7D <code> <result bytes> F7
// where each argument or result byte travels as two data bytes, its high
// nibble and its low nibble. Codes (arguments -> results):
//     01 key row: row -> the row's byte (P5 selects it, read through P4)
//     02 A/D: channel, multiplexer -> the converted byte
//     03 flash read: address bits 23..16, 15..8, 7..0 -> the byte
//     04 RAM read: bank (0..3), address high, low -> the byte (0x0000-0x7FFF is
//        the fixed RAM whatever the bank; 0x0400-0x0407 are RAM here, not the
//        host port; the monitor's own variables live from 0x1000 up)
//     05 RAM write: bank, address high, low, byte -> nothing
//     06 flash program: address (3 bytes), byte -> the byte read back, the
//        status read (through the bank-15 routine: unlock 0xAA/0x55 at
//        0x5555/0x2AAA, 0xA0, the byte, then data polling)
//     07 LCD text: row, column, characters (up to 32) -> nothing
//     08 LED: column, latch A, latch B (7 bits each), duty 0..16 -> nothing;
//        the column is then driven by the timer-0 interrupt: both latches on
//        for duty x 256 machine cycles of every 4,096
//     09 host-port word: high, middle, low, wait -> nothing (wait 1: first
//        polls ISR.TXDE; 0: writes at once)
//     0A host-port receive -> 1, high, middle, low; or 0 when no word came
//        within 2,000 polls of ISR.RXDF
//     0B host command: DSP vector address (even) -> nothing (CVR = 0x80 |
//        vector / 2)
//     0C host flags: HF0, HF1 -> nothing (ICR bits 3 and 4)
//     0D host status -> ISR (HF2 bit 3, HF3 bit 4, TXDE bit 1, RXDF bit 0), ICR
//     0E boot the DSP again with the program built in -> nothing
// An unknown code is answered with code 7F and the unknown code as result.

#include "KitDsp.h"
#include "KitImage.h"

#include "Mcs51Build.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport::kit
{
	// The shape of the frame program's wait for a slot: every one waits for
	// SAISR.RDF, some also pass over a host-port flag (HSR.HF1, which the kit's
	// firmware never raises) or a low X word (X:$3F, never written) on the way.
	enum class WaitForm
	{
		JclrRn,             // jclr #8,x:(r4),poll
		JsetPpJclrRn,       // jset #4,x:HSR,poll (pp); jclr #8,x:(r4),poll
		BtstQqBcc,          // btst #8,x:SAISR (qq); bcc poll
		BrsetPpBrclrQq,     // brset #4,x:HSR,poll (pp); brclr #8,x:SAISR,poll (qq)
		JsetAaBtstAbsJcc,   // jset #0,x:$3f,poll (aa); btst #8,x:$ffffb3 (absolute); jcc poll
	};
	const char* waitFormName(WaitForm form);

	struct FrameOptions
	{
		uint32_t pctl = 0x000007;       // $000007: 1,024 cycles per slot; $100000: 64
		bool idleWindow = false;        // `poll` at P:$2C089
		uint32_t framesBeforeJump = 0;  // 0: never leaves; n: jumps to P:$40000 after n frames
		bool hostPort = false;          // HEN, echo, HF2/HF3, host command at P:$24
		WaitForm wait = WaitForm::JclrRn;
	};

	constexpr uint32_t kIdleLoopHead = 0x2C089;
	constexpr uint32_t kIdleWindowFirst = 0x2C087;
	constexpr uint32_t kIdleWindowLast = 0x2C0A7;
	constexpr uint32_t kHostCommandVector = 0x24;

	std::string frameProgramSource(const FrameOptions& options, uint32_t origin);
	// Built and checked; the idle variant placed at its window. An error in
	// DspProgram::error when the options do not go together.
	DspProgram frameProgram(const FrameOptions& options = {});

	// The kit's 8051 programs with a DSP program as boot data.
	virusc::test::Mcs51Program buildFrames8051(const DspProgram& dsp);
	virusc::test::Mcs51Program buildMonitor8051(const DspProgram& dsp);
	// The flash-programming routine linked at 0x8000.
	virusc::test::Mcs51Program buildBank15();

	struct KitImage
	{
		std::vector<uint8_t> bytes;  // empty when a build failed
		virusc::test::Mcs51Program main;
		std::optional<virusc::test::Mcs51Program> bank15;
		DspProgram dsp;
		std::string error;
		bool ok() const { return error.empty(); }
	};

	KitImage framesImage(const FrameOptions& options = {});
	// The monitor with the host-port frame program unless another is given.
	KitImage monitorImage(const std::optional<FrameOptions>& options = std::nullopt);
	// The same around any DSP program.
	KitImage framesImage(const DspProgram& dsp);
	KitImage monitorImage(const DspProgram& dsp);

	// The monitor's messages.
	std::vector<uint8_t> monitorCommand(uint8_t code, const std::vector<uint8_t>& arguments);
	struct MonitorAnswer
	{
		uint8_t code = 0;
		std::vector<uint8_t> results;
	};
	// Every complete answer in a MIDI byte stream, in order; bytes outside the
	// monitor's messages are skipped.
	std::vector<MonitorAnswer> parseMonitorAnswers(const std::vector<uint8_t>& midi);

	// The folder of the kit's 8051 sources.
	std::string firmwareDir();
}
