// The core's state dump, the report of an unimplemented instruction, and the
// P-memory listing files of the DSP memory.

#include "dsp/core/DebugFiles.h"
#include "dsp/core/Disassembler.h"
#include "dsp/core/OpcodeLookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DspTestEnv.h"

using namespace dsp56k;
using namespace dsp56k::test;
namespace fs = std::filesystem;

namespace
{
	// An X-side block that names two registers and a bit, as the HDI08 does.
	class NamingPeripherals final : public IPeripherals
	{
	public:
		NamingPeripherals()
		{
			// The comma expression turns the registration into a bool initialiser, so it runs once
			// per process, when the first block is built, however many tests create one.
			static const bool s_registered = (registerPeripheralPair<NamingPeripherals, PeripheralsNop>(), true);
			(void)s_registered;
		}
		void setDSP(DSP*) override {}
		// This is where iprc=$000123 in the expected state dump comes from; every other address
		// reads as 0.
		TWord read(TWord address, Instruction) override { return address == 0xFFFFFF ? 0x000123 : 0; }
		TWord* readAsPtr(TWord, Instruction) override { return nullptr; }
		void write(TWord, TWord) override {}
		void reset() override {}
		void setSymbols(Disassembler& d) const override
		{
			// The address and the bit get separate names: $0A8426 sets bit 6 of X:$FFFFC4 and
			// therefore prints as "bset #HPCR_HEN,x:<<M_HPCR".
			d.addSymbol(Disassembler::SymbolX, 0xFFFFC4, "M_HPCR");
			d.addBitSymbol(Disassembler::SymbolX, 0xFFFFC4, 6, "HPCR_HEN");
			d.addSymbol(Disassembler::SymbolP, 0x0000, "int_reset");
		}
		void terminate() override {}
		uint64_t& nextEvent() { return mark; }
		uint32_t getDelayCycles() { return 0x4000; }
		uint64_t mark = 0;
	};

	// A file that cannot be opened gives an empty string, not an error, so a check that some text
	// is absent would also pass for a missing file. Check the result of the write first.
	std::string readFile(const fs::path& p)
	{
		std::ifstream f(p);
		std::stringstream s;
		s << f.rdbuf();
		return s.str();
	}

	// Gives the data and address registers distinct values, so that one printed under the wrong
	// label changes the dump's text.
	void setRegisters(DSP& dsp)
	{
		DspRegs& r = dsp.regs();
		r.x = 0x111111222222ull;
		r.y = 0x333333444444ull;
		// The 56-bit accumulator sits in the upper bits of the 64-bit container with eight zero
		// bits below it. $00123456789ABC therefore splits into a2=$00, a1=$123456 and a0=$789ABC.
		r.a = static_cast<int64_t>(0x00123456789ABCull << 8);
		r.b = static_cast<int64_t>(0xFF800000000001ull << 8);
		for (uint32_t i = 0; i < 8; ++i)
		{
			r.r[i] = 0x10 + i;
			r.n[i] = 0x20 + i;
			r.m[i] = 0xFFFFFF;
		}
		r.pc = 0x000124;
		r.sr = 0xC00300;
		r.omr = 0x000306;
		r.la = 0x000150;
		r.lc = 0x000004;
		r.sp = 0;
		r.ss[0] = 0;
		r.ep = 0;
		r.sz = 0xBADBAD;
		r.sc = 0;
		r.vba = 0;
		// One bit above 24 is set on purpose: the dump's ictr shows the low 24 bits in decimal,
		// and $1000123 & $FFFFFF = $123 = 291.
		dsp.getCycles() = 0x1000123;
	}
}

TEST(DspDump, ErrNotImplementedReportsOnStandardErrorAndStepsOver)
{
	LogCapture log;
	DspEnv<RecordingPeripherals> env;
	log.clear();  // the memory's set-up line
	env.memory.set(MemArea_P, 0x123, 0x0AD8D0);  // vsl a,1,l:(r0)+
	env.memory.set(MemArea_P, 0x200, 0x0BF081);  // plock p:>$1234 (two words)
	env.memory.set(MemArea_P, 0x201, 0x001234);

	// The arguments are address, second word and length in words. The report steps the PC by that
	// length, to $124 here and from $200 to $202 for the two-word PLOCK below.
	env.dsp.setCurrentInstruction(0x123, 0, 1);
	testing::internal::CaptureStderr();
	env.dsp.errNotImplemented("VSL");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** DSP errNotImplemented: VSL at PC $000123\n");
	EXPECT_EQ(env.dsp.regs().pc, 0x124u);

	// The report contains line breaks but is a single log entry, hence the size of 1.
	const auto lines = log.lines();
	ASSERT_EQ(lines.size(), 1u);
	const std::string& line = lines[0];
	// rfind with position 0 can match only at the start, so this is a prefix test; the text
	// between the @ and the colon is left free.
	EXPECT_EQ(line.rfind("errNotImplemented@", 0), 0u) << line;
	EXPECT_NE(line.find(": \nNot Implemented: VSL\nCurrent Instruction: vsl     a,1,l:(r0)+\n"), std::string::npos) << line;

	env.dsp.setCurrentInstruction(0x200, 0x1234, 2);
	// Reading the captured text ended the first capture, so a new one has to start before the
	// second report.
	testing::internal::CaptureStderr();
	env.dsp.errNotImplemented("PLOCK");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** DSP errNotImplemented: PLOCK at PC $000200\n");
	EXPECT_EQ(env.dsp.regs().pc, 0x202u);
}

TEST(DspDump, StateDumpOfAKnownState)
{
	LogCapture log;
	DspEnv<NamingPeripherals> env;
	log.clear();
	env.memory.set(MemArea_P, 0x123, 0x0A8426);  // bset #6,x:<<$ffffc4
	env.memory.set(MemArea_P, 0x0FF, 0x0D0123);  // jsr <$123 (the caller below the stacked address)
	// This sets sp to 0 and the PC to $124, so the stack entry must be written after it. The dump
	// takes its instruction from setCurrentInstruction, $123, and not from the PC.
	setRegisters(env.dsp);
	env.dsp.regs().sp = 1;
	// A stack entry packs SSH into bits 24 to 47 and SSL into the low 24. Without the 64-bit cast,
	// $100 << 24 would not fit in 32 bits.
	env.dsp.regs().ss[1] = (uint64_t(0x000100) << 24) | 0xC00300;
	env.dsp.setCurrentInstruction(0x123, 0, 1);

	std::stringstream out;
	env.dsp.dumpState(out);
	// Entries run from sp down to 0. The stacked $000100 is a return address, so the dump steps
	// back one word to show the call at $0000FF; ssh and ssl repeat the entry that sp selects.
	const std::string expected =
	    "Current Instruction: bset    #HPCR_HEN,x:<<M_HPCR\n"
	    "Current Opcode: $0a8426 ($0)\n"
	    "\n"
	    "Stack:\n"
	    "$01: $000100:$c00300 - pc:$0000ff - jsr     func_000123\n"
	    "$00: $000000:$000000 - pc:$000000 - nop  \n"
	    "\n"
	    "Registers:\n"
	    "   x=       $111111222222    y=       $333333444444\n"
	    "   a=     $00123456789abc    b=     $ff800000000001\n"
	    "               x1=$111111   x0=$222222   r7=$000017 n7=$000027 m7=$ffffff\n"
	    "               y1=$333333   y0=$444444   r6=$000016 n6=$000026 m6=$ffffff\n"
	    "  a2=    $00   a1=$123456   a0=$789abc   r5=$000015 n5=$000025 m5=$ffffff\n"
	    "  b2=    $ff   b1=$800000   b0=$000001   r4=$000014 n4=$000024 m4=$ffffff\n"
	    "                                         r3=$000013 n3=$000023 m3=$ffffff\n"
	    "  pc=$000124   sr=$c00300  omr=$000306   r2=$000012 n2=$000022 m2=$ffffff\n"
	    "  la=$000150   lc=$000004                r1=$000011 n1=$000021 m1=$ffffff\n"
	    " ssh=$000100  ssl=$c00300   sp=$000001   r0=$000010 n0=$000020 m0=$ffffff\n"
	    "  ep=$000000   sz=$badbad   sc=$000000  vba=$000000\n"
	    "iprc=$000123 iprp=$000000  bcr=$000000  dcr=$000000\n"
	    "aar0=$000000 aar1=$000000 aar2=$000000 aar3=$000000\n"
	    "  hit=   000000   miss=   000000 replace=000000\n"
	    "  cyc=   000000   ictr=   000291\n"
	    " cnt1=   000000   cnt2=   000000 cnt3=   000000  cnt4=   000000\n";
	EXPECT_EQ(out.str(), expected);
	// The message is evaluated only when the check fails, and then the log has at least one line
	// to index.
	EXPECT_TRUE(log.lines().empty()) << log.lines()[0];

	// A later register dump marks only what changed since the snapshot.
	env.dsp.regs().r[3] = 0x999;
	// Only the low half of x differs from before, so x and x0 get braces while x1, still $111111,
	// must not.
	env.dsp.regs().x = 0x111111222223ull;
	std::stringstream regs;
	env.dsp.dumpRegisters(regs);
	EXPECT_NE(regs.str().find("   x=       {$111111222223}    y=       $333333444444\n"), std::string::npos) << regs.str();
	EXPECT_NE(regs.str().find("   x0={$222223}"), std::string::npos) << regs.str();
	EXPECT_NE(regs.str().find("r3={$000999} n3=$000023"), std::string::npos) << regs.str();
	EXPECT_EQ(regs.str().find("{$111111}"), std::string::npos);
}

TEST(DspDump, TheStackIsNeverFollowedOutsideMemory)
{
	LogCapture log;
	DspEnv<RecordingPeripherals> env;
	setRegisters(env.dsp);
	env.dsp.regs().sp = 2;
	// The three entries cover an address far outside P memory, the first one past its end, and one
	// near zero. The expected text steps $040000 back to $03FFFF, the last word, but prints
	// $FFFFFF and $000001 as stacked.
	env.dsp.regs().ss[2] = (uint64_t(0xFFFFFF) << 24) | 0xFFFFFF;
	env.dsp.regs().ss[1] = (uint64_t(0x040000) << 24) | 0x000300;
	env.dsp.regs().ss[0] = (uint64_t(0x000001) << 24);
	env.dsp.setCurrentInstruction(0xFFFFFF, 0, 0);

	std::stringstream out;
	env.dsp.dumpState(out);
	const std::string s = out.str();
	EXPECT_EQ(s.rfind("Current Instruction: (outside P memory)\nCurrent Opcode: $000000 ($0)\n\nStack:\n"
	                  "$02: $ffffff:$ffffff - pc:$ffffff - (outside P memory)\n"
	                  "$01: $040000:$000300 - pc:$03ffff - nop  \n"
	                  "$00: $000001:$000000 - pc:$000001 - nop  \n", 0),
	          0u)
	    << s;
	// The log was not cleared after construction, so it cannot be required to be empty. What must
	// be absent is the line that an out-of-range read would leave.
	for (const std::string& l : log.lines())
		EXPECT_EQ(l.find("Memory Read"), std::string::npos) << l;

	testing::internal::CaptureStderr();
	env.dsp.errNotImplemented("PFLUSH");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "*** DSP errNotImplemented: PFLUSH at PC $FFFFFF\n");
	// The length was given as 0, yet the PC moves on by one word: $FFFFFF + 1 wraps to 0 in 24
	// bits.
	EXPECT_EQ(env.dsp.regs().pc, 0u) << "the PC stays a 24-bit address";
}

namespace
{
	class ListingFiles : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// mkdtemp overwrites the X characters in place, so the path has to live in a writable
			// string.
			std::string t = (fs::temp_directory_path() / "pelago-listing-XXXXXX").string();
			ASSERT_NE(mkdtemp(t.data()), nullptr);
			// Set only once the folder exists. TearDown runs even after a failed SetUp and then
			// has just an empty path to remove.
			m_dir = t;
			setenv("XDG_STATE_HOME", t.c_str(), 1);
		}
		void TearDown() override
		{
			unsetenv("XDG_STATE_HOME");
			std::error_code ec;
			// The error_code overload keeps a failed removal from throwing out of TearDown.
			fs::remove_all(m_dir, ec);
		}
		fs::path m_dir;
	};
}

TEST_F(ListingFiles, TheListingFileHoldsTheWordsWithTheNamesOfMemoryAndPeripherals)
{
	LogCapture log;
	DspEnv<NamingPeripherals> env;
	// This word lies below the first listing's start, so that listing must show a nop at 0; the
	// second one starts at 0 and shows the jump.
	env.memory.set(MemArea_P, 0x00, 0x0C0040);  // jmp <$40
	env.memory.set(MemArea_P, 0x40, 0x0A8426);  // bset #6,x:<<$ffffc4
	env.memory.set(MemArea_P, 0x41, 0x00000C);  // rts

	const fs::path file = m_dir / "listing.asm";
	ASSERT_TRUE(env.memory.disassembleMemoryToFile(file.string(), 0x40, 2, true, &env.x, &env.y));

	// the words below the first address are listed as 0
	const OpcodeLookup opcodes;
	Disassembler d(opcodes);
	env.x.setSymbols(d);
	// The listing starts at address 0 whatever range was asked for: start $40 plus 2 words makes
	// $42 entries.
	std::vector<uint32_t> words(0x42, 0);
	words[0x40] = 0x0A8426;
	words[0x41] = 0x00000C;
	std::string expected;
	d.disassembleMemoryBlock(expected, words, 0, true, true, true);
	EXPECT_EQ(readFile(file), expected);
	EXPECT_NE(expected.find("bset    #HPCR_HEN,x:<<M_HPCR"), std::string::npos);
	EXPECT_NE(expected.find("\nint_reset:\n000000: nop  "), std::string::npos) << expected;

	// the file is replaced
	ASSERT_TRUE(env.memory.disassembleMemoryToFile(file.string(), 0, 1, true, nullptr, nullptr));
	EXPECT_EQ(readFile(file).find("bset"), std::string::npos);
	EXPECT_NE(readFile(file).find("jmp     int_000040"), std::string::npos);
}

TEST_F(ListingFiles, ARangeBeyondPMemoryOrAnUnopenableFileWritesNothing)
{
	LogCapture log;
	DspEnv<RecordingPeripherals> env;
	const fs::path file = m_dir / "beyond.asm";
	EXPECT_FALSE(env.memory.disassembleMemoryToFile(file.string(), 0x3FFFF, 2, true, nullptr, nullptr));
	// Here and in the next call the end wraps in 32 bits: $FFFFFFFF + 2 becomes 1, and $10 +
	// $FFFFFFFF becomes $F. Comparing such a sum with the memory size would let both through.
	EXPECT_FALSE(env.memory.disassembleMemoryToFile(file.string(), 0xFFFFFFFF, 2, true, nullptr, nullptr));
	EXPECT_FALSE(env.memory.disassembleMemoryToFile(file.string(), 0x10, 0xFFFFFFFF, true, nullptr, nullptr));
	EXPECT_FALSE(fs::exists(file));
	EXPECT_TRUE(log.contains("reaches beyond P memory"));

	// $3FFFF is the last word of P memory, so a count of 1 fits exactly where 2 did not.
	EXPECT_TRUE(env.memory.disassembleMemoryToFile(file.string(), 0x3FFFF, 1, true, nullptr, nullptr));
	EXPECT_FALSE(env.memory.disassembleMemoryToFile((m_dir / "no" / "such" / "dir.asm").string(), 0, 1, true, nullptr, nullptr));
}

TEST_F(ListingFiles, TheDebugListingGoesToANewFileOfTheDebugFolder)
{
	LogCapture log;
	DspEnv<RecordingPeripherals> env;
	env.memory.set(MemArea_P, 0x100, 0x00000C);
	const std::string name = "dsp_dynamicPeripheralAccess_000100.asm";
	ASSERT_TRUE(env.memory.disassembleMemoryToDebugFile(name, 0x100, 1, true, &env.x, &env.y));
	const fs::path file = m_dir / "pelago-vx" / "debug" / name;
	EXPECT_NE(readFile(file).find("000100: rts"), std::string::npos);
	// A listing of word 0 alone would not contain $000100, so finding the rts again below proves
	// that the first file's content survived.
	EXPECT_FALSE(env.memory.disassembleMemoryToDebugFile(name, 0, 1, true, nullptr, nullptr)) << "never replaced";
	EXPECT_NE(readFile(file).find("000100: rts"), std::string::npos);
	EXPECT_FALSE(fs::exists(fs::current_path() / name));
}
