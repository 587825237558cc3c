// The bootstrap over the host port: length, address, program words.
#include "dsp/peripherals/DspBoot.h"

#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include <gtest/gtest.h>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

// Feeds a DspBoot word by word through hdiWriteTX and checks P memory, the registers, the log and
// the program-write notes in env->jit->pWrites. The first word is the length, the second the start
// address, the rest the program, and the answer turns true on the last program word. Each DspBoot
// works on the DSP of the current env, so a test that replaces env has to construct its DspBoot
// afterwards.
class Bootstrap : public ::testing::Test
{
protected:
	// Feeds words as the board does; gives the answer to the last one.
	bool feed(DspBoot& boot, const std::vector<TWord>& words)
	{
		// An empty list gives false. Only the last answer survives, so a finish that came too
		// early goes unnoticed here.
		bool done = false;
		for (TWord w : words)
			done = boot.hdiWriteTX(w);
		return done;
	}

	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	testsupport::LogCapture log;
};

TEST_F(Bootstrap, EnablesTheHostPort)
{
	DspBoot boot(env->dsp);
	EXPECT_EQ(env->read(0xffffc4), 0x40u);
	EXPECT_TRUE(log.contains("Write HDI08 HPCR 000040"));
}

TEST_F(Bootstrap, LoadsTheProgramAndSetsTheRegisters)
{
	struct Case
	{
		TWord length, address;
	};
	// The last case ends exactly at the top of P memory: $3fffb + 5 = $40000, so its final word
	// lands on $3ffff.
	for (const Case c : {Case{1, 0x000000}, Case{3, 0x000100}, Case{5, 0x03fffb}})
	{
		env = std::make_unique<PeripheralsEnv>();
		// Sets the low status bits first, so the zero expected after the load proves that the boot
		// cleared them.
		env->dsp.regs().sr |= 0xff;
		DspBoot boot(env->dsp);
		log.clear();

		std::vector<TWord> words = {c.length, c.address};
		for (TWord i = 0; i < c.length; ++i)
			words.push_back(0x0c0000 + i);

		// Stops one word short: with length 1 the length and address must both answer false, and
		// the single program word then answers true.
		for (size_t i = 0; i + 1 < words.size(); ++i)
			ASSERT_FALSE(boot.hdiWriteTX(words[i])) << i;
		EXPECT_NE(env->dsp.regs().pc, c.address + 1);
		ASSERT_TRUE(boot.hdiWriteTX(words.back()));

		EXPECT_EQ(env->dsp.regs().pc, c.address);
		EXPECT_EQ(env->dsp.regs().r[0], c.address + c.length);
		EXPECT_EQ(env->dsp.regs().r[1], c.address);
		EXPECT_EQ(env->dsp.regs().sr & 0xff, 0u);
		EXPECT_EQ(boot.getInitialPC(), c.address);
		for (TWord i = 0; i < c.length; ++i)
			EXPECT_EQ(env->memory.get(MemArea_P, c.address + i), 0x0c0000 + i);

		std::vector<TWord> expectedNotes;
		for (TWord i = 0; i < c.length; ++i)
			expectedNotes.push_back(c.address + i);
		// One note per stored word, in ascending order; a missing or doubled note fails the
		// comparison.
		EXPECT_EQ(env->jit->pWrites, expectedNotes);

		std::stringstream first;
		first << "DSP Boot: " << c.length << " words, initial PC " << std::hex << std::setw(6) << std::setfill('0') << c.address;
		EXPECT_TRUE(log.contains(first.str())) << first.str();
		EXPECT_TRUE(log.contains("hdiWriteTX@"));
		EXPECT_TRUE(log.contains("DSP Boot: finished"));

		// A word after the finish is ignored.
		EXPECT_TRUE(boot.hdiWriteTX(0x123456));
		EXPECT_EQ(env->memory.get(MemArea_P, c.address + c.length), 0u);
	}
}

TEST_F(Bootstrap, ThroughTheHostSideOfTheBoard)
{
	// The board collects the host's words and feeds them to the bootstrap
	// until it answers true, then lets the DSP run.
	DspBoot boot(env->dsp);
	const std::vector<TWord> program = {0x0af080, 0x000040, 0x000000, 0x000000};  // jmp $40, nop, nop
	std::vector<TWord> hostWords = {static_cast<TWord>(program.size()), 0x000040};
	hostWords.insert(hostWords.end(), program.begin(), program.end());

	bool running = false;
	for (TWord w : hostWords)
	{
		// Fails if the answer turned true while host words were still left.
		ASSERT_FALSE(running);
		running = boot.hdiWriteTX(w & 0xffffff);
	}
	EXPECT_TRUE(running);
	EXPECT_EQ(env->dsp.regs().pc, 0x40u);
	EXPECT_EQ(env->dsp.regs().r[0], 0x44u);
	EXPECT_EQ(env->dsp.regs().r[1], 0x40u);
	for (size_t i = 0; i < program.size(); ++i)
		EXPECT_EQ(env->memory.get(MemArea_P, 0x40 + static_cast<TWord>(i)), program[i]);
}

TEST_F(Bootstrap, LengthZeroKeepsLoading)
{
	DspBoot boot(env->dsp);
	// The count of zero never ends the load: three words go to $200 to $202 and the answer stays
	// false.
	EXPECT_FALSE(feed(boot, {0, 0x200, 0x111111, 0x222222, 0x333333}));
	EXPECT_EQ(env->memory.get(MemArea_P, 0x200), 0x111111u);
	EXPECT_EQ(env->memory.get(MemArea_P, 0x202), 0x333333u);
	EXPECT_EQ(boot.getState(), DspBoot::State::Loading);
}

TEST_F(Bootstrap, ReplacesExistingCode)
{
	// A nonzero word beforehand makes the loaded zero visible.
	env->memory.set(MemArea_P, 0x10, 0x0c0000);
	DspBoot boot(env->dsp);
	EXPECT_TRUE(feed(boot, {1, 0x10, 0x000000}));
	EXPECT_EQ(env->memory.get(MemArea_P, 0x10), 0u);
	EXPECT_EQ(env->jit->pWrites, std::vector<TWord>{0x10});
}

TEST_F(Bootstrap, WordsBeyondProgramMemoryAreDroppedAndLogged)
{
	// Length and address are the firmware's data: a program that runs off the
	// end of P memory, and one that starts beyond it.
	struct Case
	{
		TWord length, address;
		TWord stored, dropped;
	};
	// Four words from $3fffe store two and drop those for $40000 and $40001. From $fffffe the
	// third address would pass 24 bits, and the expected three drops rule out a wrap to address 0.
	for (const Case c : {Case{4, 0x03fffe, 2, 2}, Case{3, 0xfffffe, 0, 3}, Case{2, 0x040000, 0, 2}})
	{
		env = std::make_unique<PeripheralsEnv>();
		DspBoot boot(env->dsp);
		log.clear();
		std::vector<TWord> words = {c.length, c.address};
		for (TWord i = 0; i < c.length; ++i)
			words.push_back(0x0a0000 + i);
		// Dropped words still count towards the length, so the load finishes.
		EXPECT_TRUE(feed(boot, words));
		EXPECT_EQ(boot.getDroppedWords(), c.dropped);
		EXPECT_EQ(env->jit->pWrites.size(), c.stored);
		for (TWord a : env->jit->pWrites)
			EXPECT_LT(a, env->memory.size(MemArea_P));
		EXPECT_TRUE(log.contains("is beyond P memory, dropping the word"));
		EXPECT_TRUE(log.contains("DSP Boot: finished"));
		EXPECT_EQ(env->dsp.regs().pc, c.address);
	}
}

TEST_F(Bootstrap, ProgramWriteNotificationIsRangeGuarded)
{
	// Like memWriteP, the notification ignores addresses outside P memory.
	env->dsp.notifyProgramMemWrite(0x040000);
	env->dsp.notifyProgramMemWrite(0xffffff);
	EXPECT_TRUE(env->jit->pWrites.empty());
	// $3ffff is the last P address, so the guard must let it through.
	env->dsp.notifyProgramMemWrite(0x03ffff);
	EXPECT_EQ(env->jit->pWrites, std::vector<TWord>{0x03ffff});
}
