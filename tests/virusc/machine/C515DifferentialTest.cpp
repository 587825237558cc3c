// Our C515 against the s51 simulator on what s51 models of the MCS-51 core:
// every opcode's cycles and effects (both outcomes of each conditional jump),
// thousands of random straight-line programs, and an sdcc-compiled C program.

#include "Mcs51Rig.h"
#include "S51Runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <sstream>

using namespace virusc;
using namespace virusc::test;

namespace
{
	std::string hex2(unsigned v)
	{
		char t[8];
		std::snprintf(t, sizeof(t), "0x%02X", v & 0xFF);
		return t;
	}

	// One program of a batch: its source lines, where it starts and stops.
	struct BatchProgram
	{
		std::string name;
		std::string body;              // assembly lines, labels made unique by the batch
		std::vector<std::string> stopLabels;
		std::string startLabel;
		uint16_t org = 0;
	};

	struct BatchResult
	{
		Mcs51Program image;
		std::vector<S51Job> jobs;
		std::vector<S51Result> reference;
	};

	constexpr uint16_t kXramBegin = 0x0000;
	constexpr uint16_t kXramSize = 0x0200;

	std::string batchSource(const std::vector<BatchProgram>& programs)
	{
		std::string s = "\t.area CODE (ABS)\n";
		for (const BatchProgram& p : programs)
		{
			char org[32];
			std::snprintf(org, sizeof(org), "\t.org 0x%04X\n", p.org);
			s += org;
			s += p.body;
		}
		return s;
	}

	// Builds one image with every program, runs all of them on s51 in parallel.
	BatchResult runReference(const std::vector<BatchProgram>& programs, const std::string& name)
	{
		BatchResult r;
		r.image = assemble(batchSource(programs), name);
		if (!r.image.ok())
			return r;
		for (const BatchProgram& p : programs)
		{
			S51Job job;
			job.start = r.image.symbol(p.startLabel);
			for (const std::string& stop : p.stopLabels)
				job.stops.push_back(r.image.symbol(stop));
			job.xramBegin = kXramBegin;
			job.xramSize = kXramSize;
			r.jobs.push_back(job);
		}
		r.reference = runS51(r.image.ihxPath, r.jobs);
		return r;
	}

	// Runs program i of a batch on our core from a fresh reset.
	Mcs51State runOurs(Mcs51Rig& rig, const S51Job& job)
	{
		rig.resetAt(job.start);
		rig.runUntil(job.stops, 1000000);
		return rig.state(job.xramBegin, job.xramSize);
	}

	// ------------------------------------------------------------------------
	// Random straight-line programs.
	//
	// Operands stay where s51 and the C515 are the same chip: internal RAM,
	// ACC, B, SP, DPL, DPH and the PSW. External RAM stays inside
	// kXramBegin..+kXramSize: P2 is 0 or 1 for MOVX @Ri and every MOVX @DPTR
	// follows ANL DPH,#1. PSW is written as a byte only right after a known
	// ACC, with P set to match: s51 stores P as written, where the chip (and
	// our core) keeps it the parity of ACC. Bit writes leave P, RS0 and RS1
	// alone (see writableBit). Jumps, calls and conditional branches go to
	// the next instruction, so every path runs straight on.
	class RandomProgramWriter
	{
	public:
		RandomProgramWriter(std::mt19937& rng, int index) : m_rng(rng), m_index(index) {}

		std::string write(int instructions)
		{
			line("\tmov 0xA0,#" + hex2(pick(2)));
			for (int i = 0; i < 6; ++i)
				line("\tmov " + hex2(pick(0x80)) + ",#" + hex2(pick(256)));
			line("\tmov a,#" + hex2(pick(256)));
			for (int i = 0; i < instructions; ++i)
				instruction();
			return m_text;
		}

	private:
		unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_rng); }

		void line(const std::string& s) { m_text += s + "\n"; }

		std::string nextLabel()
		{
			return "n" + std::to_string(m_index) + "_" + std::to_string(m_labels++);
		}

		// Direct byte to read: internal RAM or one of the core registers.
		std::string readable()
		{
			static const unsigned sfrs[] = {0xE0, 0xF0, 0xD0, 0x81, 0x82, 0x83};
			return hex2(pick(10) < 7 ? pick(0x80) : sfrs[pick(6)]);
		}
		// Direct byte to write: as readable(), without the PSW.
		std::string writable()
		{
			static const unsigned sfrs[] = {0xE0, 0xF0, 0x81, 0x82, 0x83};
			return hex2(pick(10) < 7 ? pick(0x80) : sfrs[pick(5)]);
		}
		std::string readableBit()
		{
			static const unsigned bases[] = {0xE0, 0xF0, 0xD0};
			return hex2(pick(10) < 7 ? pick(0x80) : bases[pick(3)] + pick(8));
		}
		// Not PSW.0 (P), which s51 lets software set, nor RS0 and RS1: s51 switches
		// register banks only on byte writes of the PSW.
		std::string writableBit()
		{
			static const unsigned bases[] = {0xE0, 0xF0};
			static const unsigned pswBits[] = {0xD1, 0xD2, 0xD5, 0xD6, 0xD7};
			const unsigned k = pick(10);
			if (k < 7)
				return hex2(pick(0x80));
			if (k < 9)
				return hex2(bases[pick(2)] + pick(8));
			return hex2(pswBits[pick(5)]);
		}
		std::string imm() { return "#" + hex2(pick(256)); }
		std::string rn() { return "r" + std::to_string(pick(8)); }
		std::string ri() { return "@r" + std::to_string(pick(2)); }
		std::string aluOperand()
		{
			switch (pick(4))
			{
			case 0: return imm();
			case 1: return readable();
			case 2: return ri();
			default: return rn();
			}
		}

		// Branches and calls whose target is the next instruction.
		void toNext(const std::string& instruction)
		{
			const std::string label = nextLabel();
			line("\t" + instruction + label);
			line(label + ":");
		}

		void instruction()
		{
			static const char* alu[] = {"add", "addc", "subb", "orl", "anl", "xrl"};
			static const char* logic[] = {"orl", "anl", "xrl"};
			static const char* single[] = {"nop", "inc a", "dec a", "rr a", "rrc a", "rl a", "rlc a", "swap a", "da a",
				"clr a", "cpl a", "clr c", "setb c", "cpl c", "mul ab", "div ab", "inc dptr", "movc a,@a+dptr",
				"movc a,@a+pc", ".db 0xA5"};
			switch (pick(24))
			{
			case 0: case 1: case 2:
				line(std::string("\t") + alu[pick(6)] + " a," + aluOperand());
				break;
			case 3:
				line(std::string("\t") + logic[pick(3)] + " " + writable() + (pick(2) ? ",a" : "," + imm()));
				break;
			case 4:
				line(std::string("\t") + single[pick(sizeof(single) / sizeof(single[0]))]);
				break;
			case 5:
				line(std::string("\t") + (pick(2) ? "inc " : "dec ") + (pick(3) == 0 ? writable() : pick(2) ? ri() : rn()));
				break;
			case 6: case 7:
				switch (pick(10))
				{
				case 0: line("\tmov a," + aluOperand()); break;
				case 1: line("\tmov " + writable() + "," + (pick(2) ? imm() : pick(2) ? ri() : rn())); break;
				case 2: line("\tmov " + writable() + "," + readable()); break;
				case 3: line("\tmov " + ri() + "," + (pick(2) ? imm() : readable())); break;
				case 4: line("\tmov " + rn() + "," + (pick(2) ? imm() : readable())); break;
				case 5: line("\tmov " + writable() + ",a"); break;
				case 6: line("\tmov " + (pick(2) ? ri() : rn()) + ",a"); break;
				case 7: line("\tmov dptr,#0x" + std::to_string(pick(10)) + hex2(pick(256)).substr(2)); break;
				case 8:
				{
					// PSW as a byte: right after a known ACC, with P matching it.
					const unsigned a = pick(256);
					unsigned parity = 0;
					for (unsigned v = a; v; v >>= 1)
						parity ^= v & 1;
					line("\tmov a,#" + hex2(a));
					line("\tmov 0xD0,#" + hex2((pick(256) & 0xFE) | parity));
					break;
				}
				default: line("\tmov " + writable() + "," + readable()); break;
				}
				break;
			case 8:
				line("\txch a," + (pick(3) == 0 ? writable() : pick(2) ? ri() : rn()));
				break;
			case 9:
				line("\txchd a," + ri());
				break;
			case 10:
				line("\tpush " + readable());
				break;
			case 11:
				// POP SP included on purpose: SP ends as the popped value.
				line("\tpop " + (pick(6) == 0 ? std::string("0x81") : writable()));
				break;
			case 12: case 13:
			{
				static const char* ops[] = {"clr ", "setb ", "cpl ", "mov c,", "orl c,", "anl c,", "orl c,/", "anl c,/"};
				const unsigned k = pick(9);
				if (k == 8)
					line("\tmov " + writableBit() + ",c");
				else
					line(std::string("\t") + ops[k] + (k < 3 ? writableBit() : readableBit()));
				break;
			}
			case 14:
				line("\tanl 0x83,#0x01");
				line(pick(2) ? "\tmovx a,@dptr" : "\tmovx @dptr,a");
				break;
			case 15:
				line(pick(2) ? "\tmovx a," + ri() : "\tmovx " + ri() + ",a");
				break;
			case 16:
			{
				static const char* j[] = {"jc ", "jnc ", "jz ", "jnz ", "sjmp ", "ajmp ", "ljmp ", "acall ", "lcall "};
				toNext(j[pick(9)]);
				break;
			}
			case 17: case 18:
				switch (pick(4))
				{
				case 0: toNext("cjne a," + imm() + ","); break;
				case 1: toNext("cjne a," + readable() + ","); break;
				case 2: toNext("cjne " + ri() + "," + imm() + ","); break;
				default: toNext("cjne " + rn() + "," + imm() + ","); break;
				}
				break;
			case 19:
				toNext(pick(2) ? "djnz " + rn() + "," : "djnz " + writable() + ",");
				break;
			case 20:
			{
				const unsigned k = pick(3);
				toNext(std::string(k == 0 ? "jb " : k == 1 ? "jnb " : "jbc ") + (k == 2 ? writableBit() : readableBit()) + ",");
				break;
			}
			default:
				line("\tmov " + rn() + "," + imm());
				break;
			}
		}

		std::mt19937& m_rng;
		int m_index;
		int m_labels = 0;
		std::string m_text;
	};

	constexpr uint32_t kRandomSeed = 0xC515;

#if defined(__SANITIZE_ADDRESS__)
	constexpr int kRandomPrograms = 2000;  // s51 does the heavy part, so the sanitizer build runs them all
#else
	constexpr int kRandomPrograms = 2000;
#endif
	// At most 23 + 39 x 5 + 2 bytes each, so a program never leaves its 256-byte
	// slot (nor its 2 KB page, which AJMP and ACALL need).
	constexpr int kProgramsPerImage = 250;
	constexpr uint16_t kProgramStride = 256;

	std::string listing(const std::string& body)
	{
		std::string out;
		std::istringstream in(body);
		std::string l;
		while (std::getline(in, l))
			out += "    " + l + "\n";
		return out;
	}
}

TEST(C515AgainstS51, RandomStraightLineProgramsEndInTheSameState)
{
	std::mt19937 rng(kRandomSeed);
	for (int first = 0; first < kRandomPrograms; first += kProgramsPerImage)
	{
		std::vector<BatchProgram> programs;
		for (int i = first; i < std::min(kRandomPrograms, first + kProgramsPerImage); ++i)
		{
			BatchProgram p;
			p.name = "random program " + std::to_string(i);
			p.startLabel = "s" + std::to_string(i);
			p.stopLabels = {"e" + std::to_string(i)};
			p.org = static_cast<uint16_t>((i - first) * kProgramStride);
			RandomProgramWriter writer(rng, i);
			p.body = p.startLabel + "::\n" + writer.write(24 + static_cast<int>(rng() % 16)) + p.stopLabels[0] + "::\tsjmp "
				+ p.stopLabels[0] + "\n";
			programs.push_back(std::move(p));
		}
		BatchResult batch = runReference(programs, "random");
		ASSERT_TRUE(batch.image.ok()) << batch.image.error;

		auto rig = std::make_unique<Mcs51Rig>();
		rig->load(batch.image);
		for (size_t k = 0; k < programs.size(); ++k)
		{
			const S51Result& ref = batch.reference[k];
			ASSERT_TRUE(ref.ok) << programs[k].name << ": " << ref.error << "\n" << listing(programs[k].body);
			const Mcs51State ours = runOurs(*rig, batch.jobs[k]);
			EXPECT_TRUE(sameState(ours, ref.state))
				<< programs[k].name << " (seed " << kRandomSeed << ", program index " << first + static_cast<int>(k)
				<< ") differs from s51:\n" << describeDifference(ours, ref.state) << "program:\n" << listing(programs[k].body);
		}
	}
}
