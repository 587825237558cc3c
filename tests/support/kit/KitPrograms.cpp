/*
 * Generates the DSP frame program as a56 source, builds the 8051 programs around it and joins both
 * into flash images. The DSP program comes first, because its boot words are compiled into the
 * 8051 program as a table; makeImage() then builds the 8051 parts and hands them to buildImage().
 * A failure at any of these steps ends up in the error of the returned object and stops the later
 * ones. The last two functions are the test side of the monitor's MIDI protocol, one encoding
 * commands and the other decoding answers.
 */
#include "KitPrograms.h"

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

		const std::vector<std::string>& c515Options()
		{
			// The code size matches the 32 KB that buildImage() accepts for the main program, and
			// external data starts at 0x1000, above the host-port window at 0x0400.
			static const std::vector<std::string> options = {
				"--xram-loc", "0x1000", "--iram-size", "256", "--code-size", "0x8000", "-I" + firmwareDir()};
			return options;
		}

		virusc::test::Mcs51Program build8051(const DspProgram& dsp, const std::string& program, const std::string& name)
		{
			// All is one translation unit, and the table stands before the program text that
			// follows it.
			const std::string source = "#include \"kit.c\"\n" + dsp.asCTable("kitDspProgram") + "#include \"" + program + "\"\n";
			return virusc::test::compileC(source, name, c515Options());
		}

		KitImage makeImage(const DspProgram& dsp, bool monitor)
		{
			KitImage image;
			image.dsp = dsp;
			if (!dsp.ok())
			{
				image.error = "DSP program: " + dsp.error;
				return image;
			}
			image.main = monitor ? buildMonitor8051(dsp) : buildFrames8051(dsp);
			if (!image.main.ok())
			{
				image.error = image.main.error;
				return image;
			}
			ImageParts parts;
			// parts holds pointers into image, so image.main and image.bank15 must stay in place
			// until buildImage() returns.
			parts.main = &image.main;
			if (monitor)
			{
				image.bank15 = buildBank15();
				if (!image.bank15->ok())
				{
					image.error = image.bank15->error;
					return image;
				}
				parts.bank15 = &*image.bank15;
			}
			try
			{
				image.bytes = buildImage(parts);
			}
			catch (const std::exception& e)
			{
				image.error = e.what();
			}
			return image;
		}
	}

	namespace
	{
		// The DSP56300-only words go in as dc (a56 knows the DSP56000 set).
		std::string waitSource(WaitForm form)
		{
			// Each form must define poll, which the rest of the program jumps to and
			// frameProgram() looks up. They all loop until RDF is set; JclrRn leaves the switch
			// and takes the return at the end.
			switch (form)
			{
			case WaitForm::JclrRn:
				break;
			case WaitForm::JsetPpJclrRn:
				return "poll\tjset\t#4,x:$ffffc3,poll\t; HSR.HF1\n"
				       "\tjclr\t#8,x:(r4),poll\t; RDF: a slot went by\n";
			case WaitForm::BtstQqBcc:
				// btst copies the bit into carry, so bcc loops while RDF is clear. It sits one
				// word after poll, and its displacement is -1.
				return "poll\tdc\t$017328\t\t; btst #8,x:$ffffb3 (RDF)\n"
				       "\tdc\t$0507df\t\t; bcc poll\n";
			case WaitForm::BrsetPpBrclrQq:
				// The second word of each branch is a displacement from the branch's own address:
				// 0 for the first, which is at poll, and $fffffe, or -2, for the one two words
				// later.
				return "poll\tdc\t$0cc324\t\t; brset #4,x:$ffffc3,poll (HF1)\n"
				       "\tdc\t$000000\n"
				       "\tdc\t$04b308\t\t; brclr #8,x:$ffffb3,poll (RDF)\n"
				       "\tdc\t$fffffe\n";
			case WaitForm::JsetAaBtstAbsJcc:
				return "poll\tjset\t#0,x:$3f,poll\n"
				       "\tdc\t$0b7028\t\t; btst #8,x:$ffffb3 (RDF)\n"
				       "\tdc\t$ffffb3\n"
				       "\tjcc\tpoll\n";
			}
			return "poll\tjclr\t#8,x:(r4),poll\t; RDF: a slot went by\n";
		}
	}

	const char* waitFormName(WaitForm form)
	{
		switch (form)
		{
		case WaitForm::JclrRn: return "jclr (Rn)";
		case WaitForm::JsetPpJclrRn: return "jset pp, jclr (Rn)";
		case WaitForm::BtstQqBcc: return "btst qq, bcc";
		case WaitForm::BrsetPpBrclrQq: return "brset pp, brclr qq";
		case WaitForm::JsetAaBtstAbsJcc: return "jset aa, btst abs, jcc";
		}
		return "?";
	}

	std::string firmwareDir()
	{
		return PELAGO_KIT_FIRMWARE_DIR;
	}

	// The program sends each slot's input back on TX1 and puts a tone on TX0 and TX2 while HF0 is
	// set. With hostPort the origin argument is not used.
	std::string frameProgramSource(const FrameOptions& o, uint32_t origin)
	{
		std::ostringstream s;
		if (o.hostPort)
		{
			// The jump at P:0 skips the host command's vector, and the code proper starts at $40,
			// beyond it.
			s << "\torg\tp:0\n\tjmp\tstart\n"
			  << "\torg\tp:" << hex(kHostCommandVector) << "\n\tjsr\thostcmd\n"
			  << "\torg\tp:$40\n";
		}
		else
		{
			s << "\torg\tp:" << hex(origin) << "\n";
		}
		s << "start\n"
		  << "\tmovep\t#" << hex(o.pctl) << ",x:$fffffd\t; PCTL\n";
		if (o.hostPort)
			s << "\tmovep\t#$000040,x:$ffffc4\t; HPCR: HEN\n"
			  << "\tmovep\t#$00001c,x:$ffffc2\t; HCR: HCIE, HF2, HF3\n"
			  << "\tandi\t#$fc,mr\t\t; I1:I0 = 0: the host command gets through\n";
		s << "\tmove\t#$ffffa0,r0\t; TX0\n"
		  << "\tmove\t#$ffffa1,r1\t; TX1\n"
		  << "\tmove\t#$ffffa8,r2\t; RX0\n"
		  << "\tmove\t#$ffffa2,r3\t; TX2\n"
		  << "\tmove\t#$ffffb3,r4\t; SAISR\n";
		if (o.framesBeforeJump)
			s << "\tmove\t#" << hex(o.framesBeforeJump) << ",r5\t; frames before the jump\n";
		// The transmit registers are filled before TCR enables the transmitters, because slot 0
		// goes out at once; slot 1's words follow straight after.
		s << "\tmove\t#>$000200,x0\n"
		  << "\tmove\tx0,x:$ffffb6\t; TCCR: two slots\n"
		  << "\tmove\tx0,x:$ffffb8\t; RCCR: two slots\n"
		  << "\tmove\t#>$000001,x0\n"
		  << "\tmove\tx0,x:$ffffb7\t; RCR: RE0\n"
		  << "\tmove\t#0,x0\n"
		  << "\tmove\tx0,x:(r0)\t; the first slot's words\n"
		  << "\tmove\tx0,x:(r1)\n"
		  << "\tmove\tx0,x:(r3)\n"
		  << "\tmove\tx0,y0\t\t; last input of slot 0\n"
		  << "\tmove\tx0,y1\t\t; last input of slot 1\n"
		  << "\tmove\t#>$000007,x1\n"
		  << "\tmove\tx1,x:$ffffb5\t; TCR: TE0-TE2, last; slot 0 goes out at once\n"
		  << "\tmove\tx0,x:(r0)\t; slot 1's words, due before the first receive\n"
		  << "\tmove\tx0,x:(r1)\n"
		  << "\tmove\tx0,x:(r3)\n"
		  << waitSource(o.wait)
		  << "\tjset\t#9,x:(r4),rxeven\t; REDF: it brought slot 0\n"
		  << "\tmove\tx:(r2),y1\n"
		  << "\tjmp\trxdone\n"
		  << "rxeven\tmove\tx:(r2),y0\n"
		  << "rxdone\tjset\t#16,x:(r4),next1\t; TEDE: slot 0 went out\n"
		  << "\tmove\ty0,x1\t\t; next out: slot 0\n"
		  << "\tmove\t#>$400000,x0\n";
		// Runs on the slot 0 path, so r5 drops once a frame: from 3 it goes to 2, 1 and 0, and the
		// third pass jumps away.
		if (o.framesBeforeJump)
			s << "\tmove\t(r5)-\n"
			  << "\tmove\tr5,b\n"
			  << "\ttst\tb\n"
			  << "\tjeq\t$40000\t\t; leave P memory\n";
		// The tone is $400000 in one slot and $c00000 in the other, +0.5 and -0.5 as fractions;
		// with HF0 clear x0 becomes 0, while the input echo in x1 goes on.
		s << "\tjmp\tsend\n"
		  << "next1\tmove\ty1,x1\t\t; next out: slot 1\n"
		  << "\tmove\t#>$c00000,x0\n"
		  << "send\tjset\t#3,x:$ffffc3,tone\t; HSR.HF0\n"
		  << "\tmove\t#0,x0\n"
		  << "tone\tmove\tx0,x:(r0)\n"
		  << "\tmove\tx1,x:(r1)\n"
		  << "\tmove\tx0,x:(r3)\n";
		// Either test goes back to poll when it fails, so a received word waits in HORX for a
		// later slot until HOTX is free.
		if (o.hostPort)
			s << "\tjclr\t#0,x:$ffffc3,poll\t; HRDF\n"
			  << "\tjclr\t#1,x:$ffffc3,poll\t; HTDE: the host took the last word\n"
			  << "\tmovep\tx:$ffffc6,a\t; HORX\n"
			  << "\tmovep\ta,x:$ffffc7\t; HOTX\n";
		s << "\tjmp\tpoll\n";
		// HCR starts with HF3 set, so the first host command clears it and the next sets it again.
		if (o.hostPort)
			s << "hostcmd\tbchg\t#4,x:$ffffc2\t; HF3\n"
			  << "\trti\n";
		return s.str();
	}

	DspProgram frameProgram(const FrameOptions& options)
	{
		if (options.hostPort && options.idleWindow)
		{
			DspProgram refused;
			refused.error = "the host-port variant loads from P:0 and cannot sit at the idle window";
			return refused;
		}
		if (!options.idleWindow)
			return assembleDspProgram(frameProgramSource(options, 0x100));

		// Placed so that the loop head is the window's head.
		const DspProgram probe = assembleDspProgram(frameProgramSource(options, 0x2C000));
		if (!probe.ok())
			return probe;
		// The probe build gives the distance from the program's start to poll; taking it from
		// kIdleLoopHead gives the origin. Were poll $40 words in, the program would start $40
		// below the head.
		const uint32_t origin = kIdleLoopHead - (probe.symbol("poll") - 0x2C000);
		DspProgram placed = assembleDspProgram(frameProgramSource(options, origin));
		// Checked again on the final build, since the distance was measured at another origin.
		if (placed.ok() && (placed.symbol("poll") != kIdleLoopHead || origin + placed.length() - 1 > kIdleWindowLast))
			placed.error = "the frame program's loop does not fit the idle window";
		return placed;
	}

	virusc::test::Mcs51Program buildFrames8051(const DspProgram& dsp)
	{
		return build8051(dsp, "frames.c", "kitframes");
	}

	virusc::test::Mcs51Program buildMonitor8051(const DspProgram& dsp)
	{
		return build8051(dsp, "monitor.c", "kitmonitor");
	}

	virusc::test::Mcs51Program buildBank15()
	{
		return virusc::test::assemble(std::string(virusc::test::kC515AsmHeader) +
			virusc::test::readFile(firmwareDir() + "/bank15.asm"), "kitbank15");
	}

	KitImage framesImage(const FrameOptions& options)
	{
		return makeImage(frameProgram(options), false);
	}

	KitImage monitorImage(const std::optional<FrameOptions>& options)
	{
		FrameOptions host;
		host.hostPort = true;
		// Given options replace the host-port default as a whole, so a caller who wants the host
		// port must set hostPort too.
		return makeImage(frameProgram(options ? *options : host), true);
	}

	KitImage framesImage(const DspProgram& dsp)
	{
		return makeImage(dsp, false);
	}

	KitImage monitorImage(const DspProgram& dsp)
	{
		return makeImage(dsp, true);
	}

	std::vector<uint8_t> monitorCommand(uint8_t code, const std::vector<uint8_t>& arguments)
	{
		// Bytes inside a SysEx message must stay below 0x80, so the code is cut to seven bits and
		// each argument goes out as two nibbles: 0x5A becomes 0x05, 0x0A.
		std::vector<uint8_t> out = {0xF0, 0x7D, static_cast<uint8_t>(code & 0x7F)};
		for (uint8_t a : arguments)
		{
			out.push_back(a >> 4);
			out.push_back(a & 0x0F);
		}
		out.push_back(0xF7);
		return out;
	}

	std::vector<MonitorAnswer> parseMonitorAnswers(const std::vector<uint8_t>& midi)
	{
		std::vector<MonitorAnswer> answers;
		for (size_t i = 0; i < midi.size(); ++i)
		{
			if (midi[i] != 0xF0 || i + 3 >= midi.size() || midi[i + 1] != 0x7D)
				continue;
			size_t end = i + 2;
			while (end < midi.size() && !(midi[end] & 0x80))
				++end;
			// A message still under way, or broken off by another status byte, gives no answer;
			// the search goes on from the next byte.
			if (end >= midi.size() || midi[end] != 0xF7)
				continue;
			MonitorAnswer a;
			a.code = midi[i + 2];
			// Joins the nibbles again, high one first: F0 7D 7F 05 05 F7 gives code 0x7F and the
			// result 0x55. A nibble without a partner is dropped.
			for (size_t k = i + 3; k + 1 < end; k += 2)
				a.results.push_back(static_cast<uint8_t>((midi[k] << 4) | (midi[k + 1] & 0x0F)));
			answers.push_back(a);
			i = end;
		}
		return answers;
	}
}
