// The interpreting stand-in translator on a core stepped by DSP::exec():
// one instruction per step, nothing outside program memory, and the code of
// interrupt vectors run as fast and long interrupts.

#include "support/DspFixture.h"
#include "support/InterpreterExec.h"

#include <gtest/gtest.h>

#include <memory>

using namespace dsp56k;
using namespace testsupport;

namespace
{
	constexpr TWord MainPc = 0x200;

	struct ExecCore
	{
		explicit ExecCore(const std::string& source)
			: memory(validator, DspFixture::PSize, DspFixture::XYSize, DspFixture::BridgeAddress)
			, dsp(memory, &x, &y, interpreterExec())
		{
			program = assembleA56(source);
			EXPECT_TRUE(program.ok) << program.output;
			for (const auto& [address, word] : program.p)
				dsp.memWriteP(address, word);
			dsp.regs().pc = MainPc;
			dsp.regs().sr &= ~(3u << SR_I0);  // vectors at and above $10 are taken
		}

		TWord symbol(const std::string& name) const { return program.symbols.at(name); }

		DefaultMemoryValidator validator;
		Memory memory;
		RecordingPeripherals x, y;
		DSP dsp;
		A56Program program;
	};

	TWord x0(const DSP& dsp) { return static_cast<TWord>(dsp.regs().x & 0xFFFFFF); }
}

TEST(InterpreterExec, EachStepRunsOneInstructionAtPc)
{
	ExecCore c("\torg p:$200\n"
	           "\tmove #$123456,x0\n"   // two words
	           "\tmove #$21,r1\n"
	           "\tjmp <back\n"
	           "\tnop\n"
	           "back\n"
	           "\tmove #$22,r2\n");
	struct Step
	{
		TWord pcAfter;
		TWord x0, r1, r2;
	};
	const TWord back = c.symbol("back");
	const Step steps[] = {
		{0x202, 0x123456, 0, 0},
		{0x203, 0x123456, 0x21, 0},
		{back, 0x123456, 0x21, 0},
		{back + 1, 0x123456, 0x21, 0x22},
	};
	for (const Step& s : steps)
	{
		const TWord pc = c.dsp.regs().pc;
		c.dsp.exec();
		EXPECT_EQ(c.dsp.regs().pc, s.pcAfter) << "step at $" << std::hex << pc;
		EXPECT_EQ(x0(c.dsp), s.x0);
		EXPECT_EQ(c.dsp.regs().r[1], s.r1);
		EXPECT_EQ(c.dsp.regs().r[2], s.r2);
	}
}

TEST(InterpreterExec, NothingRunsAtOrBeyondTheProgramMemorySize)
{
	ExecCore c("\torg p:$200\n\tnop\n");
	for (const TWord pc : {DspFixture::PSize, DspFixture::PSize + 1, 0xFFFFFFu})
	{
		c.dsp.regs().pc = pc;
		const DspRegs before = c.dsp.regs();
		c.dsp.exec();
		EXPECT_EQ(c.dsp.regs().pc, pc);
		EXPECT_EQ(c.dsp.regs().r[0], before.r[0]);
		EXPECT_EQ(c.dsp.regs().sp, before.sp);
	}
}

TEST(InterpreterExec, FastInterruptRunsTheVectorsTwoWordsAndReturns)
{
	struct Case
	{
		const char* name;
		const char* vector;  // the code at P:$60
		TWord r1, r2, x0;
	};
	const Case cases[] = {
		{"two one-word instructions", "\tmove #$31,r1\n\tmove #$32,r2\n", 0x31, 0x32, 0},
		{"one two-word instruction", "\tmove #$654321,x0\n\tmove #$33,r2\n", 0, 0, 0x654321},
	};
	for (const Case& k : cases)
	{
		SCOPED_TRACE(k.name);
		ExecCore c(std::string("\torg p:$60\n") + k.vector + "\torg p:$200\nmain\n\tnop\n\tnop\n");
		c.dsp.injectInterrupt(0x60);
		c.dsp.exec();  // the interrupt processing runs the vector, then the step the instruction at PC
		EXPECT_EQ(c.dsp.regs().pc, MainPc + 1);
		EXPECT_EQ(c.dsp.regs().r[1], k.r1);
		EXPECT_EQ(c.dsp.regs().r[2], k.r2);
		EXPECT_EQ(x0(c.dsp), k.x0);
		EXPECT_EQ(c.dsp.getExecHook(), &DSP::execInterruptDone);
		c.dsp.exec();  // the epilogue, then the interrupted program goes on
		EXPECT_EQ(c.dsp.getProcessingMode(), static_cast<uint32_t>(ProcessingMode_Default));
		EXPECT_EQ(c.dsp.regs().pc, MainPc + 2);
	}
}

TEST(InterpreterExec, SubroutineCallInAVectorTurnsTheInterruptLong)
{
	ExecCore c("\torg p:$62\n"
	           "\tjsr <$300\n"
	           "\tmove #$41,r1\n"  // not run: the call leaves the vector
	           "\torg p:$200\n"
	           "\tnop\n"
	           "\tnop\n"
	           "\torg p:$300\n"
	           "\tmove #$42,r2\n"
	           "\trti\n");
	c.dsp.regs().sr |= (1u << SR_S0);
	c.dsp.injectInterrupt(0x62);
	c.dsp.exec();  // the vector's call, then the step the subroutine's first instruction
	EXPECT_EQ(c.dsp.getProcessingMode(), static_cast<uint32_t>(ProcessingMode_LongInterrupt));
	EXPECT_EQ(c.dsp.getExecHook(), &DSP::execNothing);
	EXPECT_EQ(c.dsp.regs().pc, 0x301u);
	EXPECT_EQ(c.dsp.regs().r[2], 0x42u);
	EXPECT_EQ(c.dsp.regs().sr & (1u << SR_S0), 0u);
	EXPECT_EQ(c.dsp.regs().r[1], 0u);
	EXPECT_EQ((c.dsp.regs().ss[c.dsp.regs().sp & 15] >> 24) & 0xFFFFFF, MainPc);  // the interrupted address

	c.dsp.exec();  // rti
	EXPECT_EQ(c.dsp.regs().pc, MainPc);
	EXPECT_NE(c.dsp.regs().sr & (1u << SR_S0), 0u);  // the interrupted SR is back
	c.dsp.exec();  // the epilogue and the first instruction of the program
	EXPECT_EQ(c.dsp.getProcessingMode(), static_cast<uint32_t>(ProcessingMode_Default));
	EXPECT_EQ(c.dsp.regs().pc, MainPc + 1);
}
