// Our C515 against the s51 simulator on what s51 models of the MCS-51 core:
// every opcode's cycles and effects (both outcomes of each conditional jump),
// thousands of random straight-line programs, an sdcc-compiled C program,
// timers 0 and 1, the five classic interrupt sources at one level and serial
// transmission. Where s51 differs from the chip, the test says so and avoids it.

#include "Mcs51Rig.h"
#include "S51Runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

	// s51 does the heavy part (about 2 s here, sanitizers or not).
	constexpr int kRandomPrograms = 2000;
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

namespace
{
	// ------------------------------------------------------------------------
	// One program per opcode and outcome: a fixed prologue, the setup of the
	// case, the instruction under test at tN, a stop at fN (next instruction)
	// and, for jumps, one at jN (the target).
	struct OpcodeCase
	{
		std::string name;
		std::vector<std::string> setup;
		std::string instruction;  // "JT" stands for the jump target label
		int expectedOpcode;
		bool jumps = false;     // has a target; the run stops at fN or jN
		bool expectJump = false;  // which of the two it must be
	};

	unsigned parityOf(unsigned v)
	{
		unsigned p = 0;
		for (; v; v >>= 1)
			p ^= v & 1;
		return p;
	}

	// Register values the prologue leaves in R0..R7.
	constexpr unsigned kRegisterValues[8] = {0x40, 0x41, 0x12, 0x34, 0x80, 0xFF, 0x01, 0x99};

	const char* kPrologue =
		"\tmov sp,#0x60\n"
		"\tmov a,#0x5A\n"
		"\tmov b,#0x07\n"
		"\tmov r0,#0x40\n"
		"\tmov r1,#0x41\n"
		"\tmov r2,#0x12\n"
		"\tmov r3,#0x34\n"
		"\tmov r4,#0x80\n"
		"\tmov r5,#0xFF\n"
		"\tmov r6,#0x01\n"
		"\tmov r7,#0x99\n"
		"\tmov 0x40,#0x33\n"
		"\tmov 0x41,#0xC6\n"
		"\tmov 0x30,#0x7E\n"
		"\tmov 0x31,#0x81\n"
		"\tmov 0x24,#0xA5\n"
		"\tmov dptr,#0x0123\n"
		"\tmov 0xA0,#0x01\n";

	std::vector<OpcodeCase> opcodeCases()
	{
		std::vector<OpcodeCase> cases;
		auto add = [&](const std::string& instruction, int opcode, std::vector<std::string> setup = {}, bool jumps = false,
					   const std::string& name = "", bool expectJump = true) {
			cases.push_back({name.empty() ? instruction : name, std::move(setup), instruction, opcode, jumps, jumps && expectJump});
		};
		// Both outcomes of a conditional jump.
		auto branch = [&](const std::string& instruction, int opcode, std::vector<std::string> taken, std::vector<std::string> notTaken) {
			add(instruction, opcode, std::move(taken), true, instruction + " (taken)");
			add(instruction, opcode, std::move(notTaken), true, instruction + " (not taken)", false);
		};
		auto psw = [](unsigned a, unsigned flags) {
			return std::vector<std::string>{"mov a,#" + hex2(a), "mov psw,#" + hex2((flags & 0xFE) | parityOf(a))};
		};

		// Row by row through the opcode map.
		static const char* aluRows[] = {"inc", "dec", "add a,", "addc a,", "orl a,", "anl a,", "xrl a,", "", "", "subb a,"};
		for (int row : {0, 1, 2, 3, 4, 5, 6, 9})
		{
			const std::string m = aluRows[row];
			const bool incdec = row < 2;
			const int base = row << 4;
			if (incdec)
				add(m + " a", base + 4);
			else
				add(m + "#0x3C", base + 4);
			add((incdec ? m + " " : m) + "0x30", base + 5);
			add((incdec ? m + " " : m) + "@r0", base + 6);
			add((incdec ? m + " " : m) + "@r1", base + 7);
			for (int n = 0; n < 8; ++n)
				add((incdec ? m + " " : m) + "r" + std::to_string(n), base + 8 + n);
		}
		// Carry-in and flag cases of the adders.
		add("addc a,#0x3C", 0x34, {"setb c"}, false, "addc a,#0x3C with carry");
		add("subb a,#0x3C", 0x94, {"setb c"}, false, "subb a,#0x3C with borrow");
		add("subb a,#0x7F", 0x94, {"mov a,#0x00", "setb c"}, false, "subb 0x00 - 0x7F - 1");
		add("add a,#0x7F", 0x24, {"mov a,#0x01"}, false, "add overflow to 0x80");
		add("add a,#0x0F", 0x24, {"mov a,#0xF1"}, false, "add carry and half carry");

		add("mov a,#0x3C", 0x74);
		add("mov 0x30,#0x3C", 0x75);
		add("mov @r0,#0x3C", 0x76);
		add("mov @r1,#0x3C", 0x77);
		for (int n = 0; n < 8; ++n)
			add("mov r" + std::to_string(n) + ",#0x3C", 0x78 + n);

		add("div ab", 0x84);
		add("div ab", 0x84, {"mov b,#0"}, false, "div ab by zero");
		add("div ab", 0x84, {"mov a,#0x05", "mov b,#0x09"}, false, "div ab, divisor above dividend");
		add("mov 0x30,0x31", 0x85);
		add("mov 0x30,@r0", 0x86);
		add("mov 0x30,@r1", 0x87);
		for (int n = 0; n < 8; ++n)
			add("mov 0x30,r" + std::to_string(n), 0x88 + n);

		add("mul ab", 0xA4);
		add("mul ab", 0xA4, {"mov a,#32", "mov b,#16"}, false, "mul ab 32 x 16");
		add("mul ab", 0xA4, {"mov a,#15", "mov b,#17"}, false, "mul ab 15 x 17");
		add(".db 0xA5", 0xA5, {}, false, "reserved opcode 0xA5");
		add("mov @r0,0x30", 0xA6);
		add("mov @r1,0x30", 0xA7);
		for (int n = 0; n < 8; ++n)
			add("mov r" + std::to_string(n) + ",0x30", 0xA8 + n);

		// CJNE: equal (falls through), below (jumps, CY set), above (jumps, CY clear).
		auto cjne = [&](unsigned value, int opcode, const std::function<std::string(unsigned)>& form) {
			add(form(value), opcode, {}, true, form(value) + " (equal)", false);
			if (value < 0xFF)
				add(form(value + 1), opcode, {}, true, form(value + 1) + " (below)");
			if (value > 0)
				add(form(value - 1), opcode, {}, true, form(value - 1) + " (above)");
		};
		cjne(0x5A, 0xB4, [](unsigned v) { return "cjne a,#" + hex2(v) + ",JT"; });
		for (unsigned v : {0x5Au, 0x80u, 0x10u})
			add("cjne a,0x30,JT", 0xB5, {"mov 0x30,#" + hex2(v)}, true, "cjne a,0x30 with 0x30 = " + hex2(v), v != 0x5A);
		cjne(0x33, 0xB6, [](unsigned v) { return "cjne @r0,#" + hex2(v) + ",JT"; });
		cjne(0xC6, 0xB7, [](unsigned v) { return "cjne @r1,#" + hex2(v) + ",JT"; });
		for (int n = 0; n < 8; ++n)
			cjne(kRegisterValues[n], 0xB8 + n, [n](unsigned v) { return "cjne r" + std::to_string(n) + ",#" + hex2(v) + ",JT"; });

		add("swap a", 0xC4);
		add("xch a,0x30", 0xC5);
		add("xch a,@r0", 0xC6);
		add("xch a,@r1", 0xC7);
		for (int n = 0; n < 8; ++n)
			add("xch a,r" + std::to_string(n), 0xC8 + n);

		add("da a", 0xD4);
		for (auto [a, flags] : {std::pair{0x9Au, 0x00u}, {0x15u, 0x40u}, {0xA0u, 0x80u}, {0x99u, 0x00u}, {0xFFu, 0xC0u}, {0x3Cu, 0x80u}})
		{
			std::vector<std::string> setup = psw(a, flags);
			add("da a", 0xD4, setup, false, "da a of " + hex2(a) + " with PSW " + hex2(flags));
		}
		branch("djnz 0x30,JT", 0xD5, {"mov 0x30,#2"}, {"mov 0x30,#1"});
		add("xchd a,@r0", 0xD6);
		add("xchd a,@r1", 0xD7);
		for (int n = 0; n < 8; ++n)
		{
			const std::string r = "r" + std::to_string(n);
			branch("djnz " + r + ",JT", 0xD8 + n, {"mov " + r + ",#2"}, {"mov " + r + ",#1"});
		}

		add("clr a", 0xE4);
		add("mov a,0x30", 0xE5);
		add("mov a,@r0", 0xE6);
		add("mov a,@r1", 0xE7);
		for (int n = 0; n < 8; ++n)
			add("mov a,r" + std::to_string(n), 0xE8 + n);
		add("cpl a", 0xF4);
		add("mov 0x30,a", 0xF5);
		add("mov @r0,a", 0xF6);
		add("mov @r1,a", 0xF7);
		for (int n = 0; n < 8; ++n)
			add("mov r" + std::to_string(n) + ",a", 0xF8 + n);

		// Columns 0..3.
		add("nop", 0x00);
		add("ljmp JT", 0x02, {}, true);
		add("rr a", 0x03);
		branch("jbc 0x20,JT", 0x10, {"setb 0x20"}, {"clr 0x20"});
		add("lcall JT", 0x12, {}, true);
		add("rrc a", 0x13);
		add("rrc a", 0x13, {"setb c"}, false, "rrc a with carry");
		branch("jb 0x20,JT", 0x20, {"setb 0x20"}, {"clr 0x20"});
		add("ret", 0x22, {"mov dptr,#JT", "push 0x82", "push 0x83"}, true);
		add("rl a", 0x23);
		branch("jnb 0x20,JT", 0x30, {"clr 0x20"}, {"setb 0x20"});
		add("reti", 0x32, {"mov dptr,#JT", "push 0x82", "push 0x83"}, true);
		add("rlc a", 0x33);
		add("rlc a", 0x33, {"setb c"}, false, "rlc a with carry");
		branch("jc JT", 0x40, {"setb c"}, {"clr c"});
		add("orl 0x30,a", 0x42);
		add("orl 0x30,#0x3C", 0x43);
		branch("jnc JT", 0x50, {"clr c"}, {"setb c"});
		add("anl 0x30,a", 0x52);
		add("anl 0x30,#0x3C", 0x53);
		branch("jz JT", 0x60, {"mov a,#0"}, {"mov a,#1"});
		add("xrl 0x30,a", 0x62);
		add("xrl 0x30,#0x3C", 0x63);
		branch("jnz JT", 0x70, {"mov a,#1"}, {"mov a,#0"});
		add("orl c,0x22", 0x72);
		add("orl c,0x21", 0x72, {"clr c"}, false, "orl c,0x21 (clear bit)");
		add("jmp @a+dptr", 0x73, {"mov dptr,#JT-2", "mov a,#2"}, true);
		add("sjmp JT", 0x80, {}, true);
		add("anl c,0x22", 0x82, {"setb c"});
		add("anl c,0x21", 0x82, {"setb c"}, false, "anl c,0x21 (clear bit)");
		add("movc a,@a+pc", 0x83, {"mov a,#1"});
		add("mov dptr,#0x1234", 0x90);
		add("mov 0x21,c", 0x92, {"setb c"});
		add("mov 0x22,c", 0x92, {"clr c"}, false, "mov 0x22,c (clear)");
		add("movc a,@a+dptr", 0x93, {"mov dptr,#0x0000", "mov a,#3"});
		add("orl c,/0x21", 0xA0, {"clr c"});
		add("mov c,0x22", 0xA2);
		add("inc dptr", 0xA3, {"mov dptr,#0x00FF"});
		add("anl c,/0x21", 0xB0, {"setb c"});
		add("cpl 0x22", 0xB2);
		add("cpl c", 0xB3);
		add("push 0x30", 0xC0);
		add("push 0x81", 0xC0, {}, false, "push sp");
		add("clr 0x22", 0xC2);
		add("clr c", 0xC3, {"setb c"});
		add("pop 0x30", 0xD0, {"push 0x31"});
		add("pop 0x81", 0xD0, {"push 0x30"}, false, "pop sp (SP ends as the popped value)");
		add("setb 0x21", 0xD2);
		add("setb c", 0xD3);
		add("movx a,@dptr", 0xE0);
		add("movx a,@r0", 0xE2, {"mov dptr,#0x0140", "mov a,#0x77", "movx @dptr,a", "clr a"});
		add("movx a,@r1", 0xE3, {"mov dptr,#0x0141", "mov a,#0x66", "movx @dptr,a", "clr a"});
		add("movx @dptr,a", 0xF0);
		add("movx @r0,a", 0xF2);
		add("movx @r1,a", 0xF3);
		return cases;
	}
}

TEST(C515AgainstS51, EveryOpcodeTakesTheSameCyclesAndLeavesTheSameState)
{
	std::vector<OpcodeCase> cases = opcodeCases();
	const size_t general = cases.size();
	// AJMP and ACALL, one per page bit pattern: each in its own 2 KB block with
	// the target in the 256-byte page its opcode encodes.
	for (int k = 0; k < 16; ++k)
	{
		const bool call = k >= 8;
		const int page = k & 7;
		cases.push_back({std::string(call ? "acall" : "ajmp") + " to page " + std::to_string(page), {},
			std::string(call ? "acall" : "ajmp") + " JT", (page << 5) | (call ? 0x11 : 0x01), true, true});
	}

	std::vector<BatchProgram> programs;
	for (size_t i = 0; i < cases.size(); ++i)
	{
		const OpcodeCase& c = cases[i];
		const std::string n = std::to_string(i);
		BatchProgram p;
		p.name = c.name;
		p.startLabel = "p" + n;
		p.stopLabels = {"f" + n};
		if (c.jumps)
			p.stopLabels.push_back("j" + n);
		std::string body = p.startLabel + "::\n" + kPrologue;
		auto withTarget = [&](std::string s) {
			const size_t at = s.find("JT");
			if (at != std::string::npos)
				s.replace(at, 2, "j" + n);
			return s;
		};
		for (const std::string& s : c.setup)
			body += "\t" + withTarget(s) + "\n";
		body += "t" + n + "::\t" + withTarget(c.instruction) + "\n";
		body += "f" + n + "::\tsjmp f" + n + "\n";
		if (i < general)
		{
			p.org = static_cast<uint16_t>(i * 80);
			if (c.jumps)
				body += "j" + n + "::\tsjmp j" + n + "\n";
		}
		else
		{
			const int k = static_cast<int>(i - general);
			const uint16_t block = static_cast<uint16_t>(0x8000 + k * 0x800);
			p.org = block;
			char org[32];
			std::snprintf(org, sizeof(org), "\t.org 0x%04X\n", block + ((k & 7) << 8) + 0xC0);
			body += org + ("j" + n + "::\tsjmp j" + n + "\n");
		}
		p.body = body;
		programs.push_back(std::move(p));
	}
	ASSERT_LT(general * 80, 0x8000u);

	BatchResult batch = runReference(programs, "opcodes");
	ASSERT_TRUE(batch.image.ok()) << batch.image.error;

	std::set<int> covered;
	auto rig = std::make_unique<Mcs51Rig>();
	rig->load(batch.image);
	for (size_t i = 0; i < cases.size(); ++i)
	{
		const uint8_t opcode = batch.image.code[batch.image.symbol("t" + std::to_string(i))];
		EXPECT_EQ(opcode, cases[i].expectedOpcode) << cases[i].name << " assembled to another opcode";
		covered.insert(opcode);

		const S51Result& ref = batch.reference[i];
		ASSERT_TRUE(ref.ok) << cases[i].name << ": " << ref.error << "\n" << listing(programs[i].body);
		const Mcs51State ours = runOurs(*rig, batch.jobs[i]);
		const std::string stop = (cases[i].expectJump ? "j" : "f") + std::to_string(i);
		EXPECT_EQ(ours.pc, batch.image.symbol(stop)) << cases[i].name << " did not stop at " << stop;
		EXPECT_TRUE(sameState(ours, ref.state))
			<< cases[i].name << " differs from s51:\n" << describeDifference(ours, ref.state) << "program:\n" << listing(programs[i].body);
	}
	for (int op = 0; op < 256; ++op)
		EXPECT_TRUE(covered.count(op)) << "no program runs opcode " << hex2(static_cast<unsigned>(op));
}

// A compiled C program exercises what sdcc's code generator and library use
// (calls, jump tables, long arithmetic, bit variables, external RAM).
TEST(C515AgainstS51, CompiledCProgramEndsInTheSameState)
{
	const char* source = R"(
#include <sab80515.h>

__xdata unsigned char table[256];
__xdata unsigned long sums[16];
__bit flag;
unsigned char counter;

static unsigned long collatzSteps(unsigned long n)
{
	unsigned long steps = 0;
	while (n != 1) {
		n = (n & 1) ? 3 * n + 1 : n / 2;
		++steps;
	}
	return steps;
}

static unsigned char classify(unsigned char v)
{
	switch (v & 7) {
	case 0: return 11;
	case 1: return 23;
	case 2: return 37;
	case 3: return 41;
	case 4: return 53;
	case 5: return 67;
	case 6: return 71;
	default: return 89;
	}
}

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

void stop_here(void) {}

void main(void)
{
	unsigned int i;
	for (i = 0; i < 256; ++i)
		table[i] = (unsigned char)(i * 37 + 11);
	for (i = 0; i < 255; ++i) {
		unsigned int j;
		for (j = 0; j < 255 - i && j < 12; ++j) {
			if (table[j] > table[j + 1]) {
				unsigned char t = table[j];
				table[j] = table[j + 1];
				table[j + 1] = t;
			}
		}
	}
	for (i = 0; i < 16; ++i) {
		sums[i] = collatzSteps(27 + i) * 1000UL / (i + 3) + classify((unsigned char)i);
		flag = !flag;
		if (flag)
			++counter;
	}
	sums[0] ^= (unsigned long)fib(12);
	stop_here();
	while (1)
		;
}
)";
	const Mcs51Program program = compileC(source, "cprog");
	ASSERT_TRUE(program.ok()) << program.error;

	S51Job job;
	job.start = 0;
	job.stops = {program.symbol("_stop_here")};
	job.xramBegin = kXramBegin;
	job.xramSize = kXramSize;
	const std::vector<S51Result> ref = runS51(program.ihxPath, {job}, 1);
	ASSERT_TRUE(ref[0].ok) << ref[0].error;

	Mcs51Rig rig;
	rig.load(program);
	const Mcs51State ours = runOurs(rig, job);
	EXPECT_GT(ours.cycles, 10000u);
	EXPECT_TRUE(sameState(ours, ref[0].state)) << "the C program differs from s51:\n" << describeDifference(ours, ref[0].state);
}

namespace
{
	// A small program around the case's setup: interrupt handlers at the five
	// classic vectors log (id, count of main's INCs so far) through R1, main
	// runs `body`, then copies the timer and port registers into RAM at 0x50.
	std::string peripheralProgram(const std::string& setup, const std::string& body)
	{
		std::string s = "\t.area CODE (ABS)\n\t.org 0\n\tljmp main\n";
		const int vectors[] = {0x03, 0x0B, 0x13, 0x1B, 0x23};
		for (int id = 0; id < 5; ++id)
		{
			char h[200];
			std::snprintf(h, sizeof(h), "\t.org 0x%02X\n%s\tmov @r1,#%d\n\tinc r1\n\tmov @r1,0x40\n\tinc r1\n\treti\n", vectors[id],
				id == 4 ? "\tclr 0x99\n\tclr 0x98\n" : "", id + 1);
			s += h;
		}
		s += "\t.org 0x100\nmain::\tmov r1,#0x60\n" + setup + body;
		s += "\tmov 0x50,0x8A\n\tmov 0x51,0x8B\n\tmov 0x52,0x8C\n\tmov 0x53,0x8D\n\tmov 0x54,0x88\n\tmov 0x55,0x98\n";
		s += "done::\tsjmp done\n";
		return s;
	}

	const char* kBusyLoop =
		"\tmov r7,#40\n"
		"loop:\tmov r6,#25\n"
		"inner:\tnop\n"
		"\tinc 0x40\n"
		"\tmov a,0x40\n"
		"\tadd a,#3\n"
		"\tdjnz r6,inner\n"
		"\tdjnz r7,loop\n";

	struct PeripheralRun
	{
		Mcs51State ours;
		S51Result reference;
		std::vector<uint8_t> serialOut;
		std::string source;
	};

	PeripheralRun runBoth(const std::string& source)
	{
		PeripheralRun r;
		r.source = source;
		const Mcs51Program program = assemble(source, "peripheral");
		if (!program.ok())
		{
			r.reference.error = program.error;
			return r;
		}
		S51Job job;
		job.start = 0;
		job.stops = {program.symbol("done")};
		r.reference = runS51(program.ihxPath, {job}, 1)[0];
		Mcs51Rig rig;
		rig.load(program);
		rig.resetAt(0);
		rig.runUntil(job.stops);
		r.ours = rig.state();
		r.serialOut = rig.bus.serialOut;
		return r;
	}

	struct PeripheralCase
	{
		const char* name;
		const char* setup;
	};
}

// Timers 0 and 1 in modes 0 to 3, free-running beside a busy loop (no
// interrupts: see the next test for those).
TEST(C515AgainstS51, TimersCountAndOverflowAlike)
{
	static const PeripheralCase cases[] = {
		{"timer 0 mode 0", "\tmov tmod,#0x00\n\tmov th0,#0xFC\n\tmov tl0,#0xFE\n\tsetb 0x8C\n"},
		{"timer 0 mode 1", "\tmov tmod,#0x01\n\tmov th0,#0xFF\n\tmov tl0,#0x00\n\tsetb 0x8C\n"},
		{"timer 0 mode 2", "\tmov tmod,#0x02\n\tmov th0,#0x9C\n\tmov tl0,#0x9C\n\tsetb 0x8C\n"},
		// s51 gates timer 1 with TR1 even while timer 0 is in mode 3 (the chip
		// does not), so TR1 is set before timer 0 enters mode 3.
		{"timer 0 mode 3 (TL0, TH0 and timer 1)", "\tmov tcon,#0x50\n\tmov tmod,#0x03\n"},
		{"timer 1 mode 0", "\tmov tmod,#0x00\n\tmov th1,#0xFF\n\tmov tl1,#0x00\n\tsetb 0x8E\n"},
		{"timer 1 mode 1", "\tmov tmod,#0x10\n\tmov th1,#0xFE\n\tmov tl1,#0x00\n\tsetb 0x8E\n"},
		{"timer 1 mode 2", "\tmov tmod,#0x20\n\tmov th1,#0x80\n\tmov tl1,#0x80\n\tsetb 0x8E\n"},
		{"timer 1 mode 3 holds", "\tmov tmod,#0x30\n\tmov tl1,#0x12\n\tsetb 0x8E\n"},
		{"both timers mode 2", "\tmov tmod,#0x22\n\tmov th0,#0xC0\n\tmov th1,#0xA0\n\tmov tcon,#0x50\n"},
		{"counter mode does not count", "\tmov tmod,#0x55\n\tmov tcon,#0x50\n"},
		{"timer stopped half-way", "\tmov tmod,#0x01\n\tsetb 0x8C\n\tmov r5,#200\nhalf:\tdjnz r5,half\n\tclr 0x8C\n"},
	};
	for (const PeripheralCase& c : cases)
	{
		const PeripheralRun r = runBoth(peripheralProgram(c.setup, kBusyLoop));
		ASSERT_TRUE(r.reference.ok) << c.name << ": " << r.reference.error;
		EXPECT_TRUE(sameState(r.ours, r.reference.state)) << c.name << " differs from s51:\n"
			<< describeDifference(r.ours, r.reference.state) << "program:\n" << listing(r.source);
	}
}

// The five classic sources at one level, raised by software: vectors, the
// order of simultaneous requests, which flags vectoring clears, and the one
// instruction that runs after RETI and after a byte write of IE. s51 charges
// one machine cycle for the interrupt's call where the C515 (like the MCS-51
// manual) takes two, so our count is one higher per interrupt entered.
// (s51 also skips the hold-off after a bit write of IE, so no case uses SETB EA.)
TEST(C515AgainstS51, ClassicInterruptSourcesAreServedAlike)
{
	static const struct
	{
		const char* name;
		const char* setup;
		int entries;
	} cases[] = {
		{"all five at once, served in polling order", "\tmov tcon,#0x05\n\tmov ie,#0x9F\n\torl tcon,#0xAA\n\tsetb 0x99\n", 5},
		{"enabled last: one instruction after the IE write", "\tmov tcon,#0x05\n\tsetb 0x99\n\torl tcon,#0xAA\n\tmov ie,#0x9F\n", 5},
		{"receive flag", "\tmov ie,#0x90\n\tsetb 0x98\n", 1},
		{"disabled source stays pending", "\tmov tcon,#0x05\n\tmov ie,#0x85\n\torl tcon,#0xAA\n", 2},
		{"EA clear blocks all", "\tmov tcon,#0x05\n\tmov ie,#0x1F\n\torl tcon,#0xAA\n", 0},
	};
	for (const auto& c : cases)
	{
		std::string body;
		for (int i = 0; i < 40; ++i)
			body += "\tinc 0x40\n";
		PeripheralRun r = runBoth(peripheralProgram(c.setup, body));
		ASSERT_TRUE(r.reference.ok) << c.name << ": " << r.reference.error;
		EXPECT_EQ(r.ours.iram[0x01], 0x60 + 2 * c.entries) << c.name << ": interrupts entered (each logs two bytes through R1)";
		EXPECT_EQ(r.ours.cycles, r.reference.state.cycles + static_cast<uint64_t>(c.entries)) << c.name;
		r.ours.cycles = r.reference.state.cycles;
		EXPECT_TRUE(sameState(r.ours, r.reference.state)) << c.name << " differs from s51 (cycles aside):\n"
			<< describeDifference(r.ours, r.reference.state) << "program:\n" << listing(r.source);
	}
}

// Serial transmission in mode 1 with SMOD set (s51's serial timing ignores
// SMOD and runs mode 2 at another rate, so only this mode is compared): three
// bytes, each waited for by polling TI. Both deliver every byte and set TI
// within one bit time of each other.
TEST(C515AgainstS51, SerialTransmitFinishesWithinABitOfS51)
{
	static const struct
	{
		const char* name;
		const char* setup;
		int bitTime;  // machine cycles
	} cases[] = {
		{"mode 1, timer 1 reload 0xFE, SMOD", "\tmov tmod,#0x20\n\tmov th1,#0xFE\n\tmov tl1,#0xFE\n\torl 0x87,#0x80\n\tmov scon,#0x40\n\tsetb 0x8E\n", 32},
		{"mode 1, timer 1 reload 0xFF, SMOD", "\tmov tmod,#0x20\n\tmov th1,#0xFF\n\tmov tl1,#0xFF\n\torl 0x87,#0x80\n\tmov scon,#0x40\n\tsetb 0x8E\n", 16},
		{"mode 3, timer 1 reload 0xFE, SMOD", "\tmov tmod,#0x20\n\tmov th1,#0xFE\n\tmov tl1,#0xFE\n\torl 0x87,#0x80\n\tmov scon,#0xC0\n\tsetb 0x8E\n", 32},
	};
	for (const auto& c : cases)
	{
		// Polling loops count 3 machine cycles per pass in 0x40..0x42.
		std::string body;
		for (int k = 0; k < 3; ++k)
		{
			char b[200];
			std::snprintf(b, sizeof(b), "\tmov sbuf,#0x%02X\nw%d:\tinc 0x%02X\n\tjnb 0x99,w%d\n\tclr 0x99\n", 0x55 + k, k, 0x40 + k, k);
			body += b;
		}
		PeripheralRun r = runBoth(peripheralProgram(c.setup, body));
		ASSERT_TRUE(r.reference.ok) << c.name << ": " << r.reference.error;
		EXPECT_EQ(r.serialOut, (std::vector<uint8_t>{0x55, 0x56, 0x57})) << c.name;
		for (int k = 0; k < 3; ++k)
		{
			const int ours = r.ours.iram[0x40 + k] * 3;
			const int theirs = r.reference.state.iram[0x40 + k] * 3;
			EXPECT_LE(std::abs(ours - theirs), c.bitTime) << c.name << ", byte " << k << ": " << ours << " cycles, s51 " << theirs;
		}
	}
}
