// The peripheral register, bit and vector names the DSP56362 block gives the
// disassembler, their registration order (first name of an address stays,
// last name of a bit mask wins), and how they show in disassembled code.
#include "support/LogCapture.h"
#include "PeripheralsTestEnv.h"

#include "dsp/core/Disassembler.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/peripherals/PeripheralNames.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace dsp56k;
using dsp56k::test::PeripheralsEnv;

// The block under test registers its names with a disassembler of the fixture's own, so these
// tests do not depend on the one inside the core.
class PeripheralNames : public ::testing::Test
{
protected:
	void SetUp() override { env->periph.setSymbols(disasm); }

	// Gives an empty string for an address without a name, so that a test can expect "" there and
	// a missing name shows up as a plain mismatch.
	std::string name(uint32_t area, TWord address)
	{
		const auto& m = disasm.symbols(area);
		const auto it = m.find(address);
		return it == m.end() ? std::string() : it->second;
	}
	// The extension is the instruction's second word; one-word instructions leave it at 0. The pc
	// matters for relative branches, whose target is worked out from it.
	std::string disassemble(TWord opcode, TWord extension = 0, TWord pc = 0)
	{
		std::string text;
		disasm.disassemble(text, opcode, extension, pc);
		return text;
	}

	testsupport::LogCapture log;
	std::unique_ptr<PeripheralsEnv> env = std::make_unique<PeripheralsEnv>();
	// Must stay above disasm, which is constructed from it: members are initialised in the order
	// of declaration.
	OpcodeLookup opcodes;
	Disassembler disasm{opcodes};
};

// The first row checks the order of registration. Two names are registered for vector 0x4c and the
// first one stays, so the SHI has to register before the core's reserved vectors.
TEST_F(PeripheralNames, RegistersAndVectors)
{
	struct Case
	{
		uint32_t area;
		TWord address;
		const char* name;
	};
	constexpr uint32_t X = Disassembler::SymbolX, Y = Disassembler::SymbolY, P = Disassembler::SymbolP;
	const Case cases[] = {
	    {P, 0x4c, "int_shi_busError"},  // the SHI registers before the core's "reserved4c"
	    {X, 0xfffff6, "M_AAR3"},
	    {P, 0x00, "int_reset"},
	    {P, 0x0c, "int_reserved0C"},
	    {P, 0x4e, "int_reserved4e"},
	    {P, 0x66, "int_reserved66"},
	    {P, 0x10, "int_irqA"},
	    {P, 0x22, "int_dma5"},
	    {P, 0x28, "int_dax_underrunError"},
	    {P, 0x2e, "int_dax_audioDataEmpty"},
	    {P, 0x30, "int_ESAI_ReceiveData"},
	    {P, 0x3e, "int_ESAI_TransmitLastSlot"},
	    {P, 0x40, "int_shi_transmitData"},
	    {P, 0x48, "int_shi_receiveFifoFull"},
	    {P, 0x54, "int_timer0_compare"},
	    {P, 0x5a, "int_timer1_overflow"},
	    {P, 0x5e, "int_timer2_overflow"},
	    {P, 0x60, "int_hdi08_receiveDataFull"},
	    {P, 0x64, "int_hdi08_hostCommand"},
	    {X, 0xffff82, "M_TPCR"},
	    {X, 0xffff8c, "M_TCR0"},
	    {X, 0xffff87, "M_TCSR2"},
	    {X, 0xffff94, "M_HRX"},
	    {X, 0xffffa0, "M_TX0"},
	    {X, 0xffffa6, "M_TSR"},
	    {X, 0xffffb3, "M_SAISR"},
	    {X, 0xffffbf, "M_PCRC"},
	    {X, 0xffffc5, "M_HBAR"},
	    {X, 0xffffd3, "M_XADRB"},
	    {X, 0xffffd8, "M_DCR5"},
	    {X, 0xffffef, "M_DSR0"},
	    {X, 0xffffec, "M_DCR0"},
	    {X, 0xfffff0, "M_DOR3"},
	    {X, 0xfffff3, "M_DOR0"},
	    {X, 0xfffff5, "M_IDR"},
	    {X, 0xfffffa, "M_DCR"},
	    {X, 0xfffffd, "M_PCTL"},
	    {X, 0xffffff, "M_IPRC"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(name(c.area, c.address), c.name) << std::hex << c.area << ":" << c.address;

	// Nothing on the Y side, and no name where the chip has no register.
	EXPECT_TRUE(disasm.symbols(Y).empty());
	// These are gaps next to named addresses: 0xffffa7 follows M_TSR at 0xffffa6, and vector 0x46
	// lies between SHI vectors. A range filled in without regard to gaps would name them.
	EXPECT_EQ(name(X, 0xffff80), "");
	EXPECT_EQ(name(X, 0xffffa7), "");
	EXPECT_EQ(name(P, 0x46), "");

	// Every register address with a name: 14 timers, 5 SHI, 24 ESAI, 8 HDI08,
	// 8 DAX, 40 of the core's (its four AAR rows repeat).
	EXPECT_EQ(disasm.symbols(X).size(), 14u + 5 + 24 + 8 + 8 + 40);
}

// Bit names depend on the register: the disassembler looks up the address first, then the mask of
// the tested bit. Bit 6 is mask 0x40, which is HPCR_HEN at 0xffffc4.
TEST_F(PeripheralNames, RegisterBitsInDisassembledCode)
{
	// bset #6,x:$ffffc4 sets HEN in the host port's HPCR.
	EXPECT_EQ(disassemble(0x0A8426), "bset    #HPCR_HEN,x:<<M_HPCR");
	// The second word is a displacement from the instruction's own address: 0x100 + 0x10 gives
	// func_000110.
	EXPECT_EQ(disassemble(0x0CC406, 0x000010, 0x100), "brclr   #HPCR_HEN,x:<<M_HPCR,func_000110");
	// movep #>$41,x:$ffffc2: the immediate's bits named in the comment.
	DisassemblyLine line;
	// The immediate 0x41 is 0x40 + 0x01, so two names are listed, the higher bit first. They go
	// into the line's comment and are not part of lineText.
	disasm.disassembleLine(line, 0x08F482, 0x000041, 0);
	EXPECT_EQ(Disassembler::lineText(line), "movep   #>$41,x:<<M_HCR");
	EXPECT_EQ(line.comment, "(bits: HCR_HDM1 HCR_HRIE)");
}

// Building the environment is enough for the core's disassembler to know the names; the test makes
// no setSymbols call for it.
TEST(PeripheralNamesInTheCore, TheCoresOwnDisassemblerKnowsTheNamesOnceTheCoreIsBuilt)
{
	testsupport::LogCapture log;
	PeripheralsEnv env;
	Disassembler& d = env.dsp.disassembler();
	EXPECT_EQ(d.symbols(Disassembler::SymbolP).at(0x4c), "int_shi_busError");
	EXPECT_EQ(d.symbols(Disassembler::SymbolX).at(0xfffff6), "M_AAR3");
	EXPECT_TRUE(d.symbols(Disassembler::SymbolY).empty());

	// Exactly the block's names, as a disassembler of its own gets them.
	const OpcodeLookup opcodes;
	Disassembler own(opcodes);
	env.periph.setSymbols(own);
	// Comparing whole tables area by area also catches names that the core's disassembler has and
	// the block did not give.
	for (uint32_t area = 0; area < Disassembler::SymbolAreaCount; ++area)
		EXPECT_EQ(d.symbols(area), own.symbols(area)) << area;

	std::string text;
	// The return value 1 matches an instruction of one word.
	EXPECT_EQ(d.disassemble(text, 0x0A8426, 0, 0), 1u);  // bset #6,x:$ffffc4
	EXPECT_EQ(text, "bset    #HPCR_HEN,x:<<M_HPCR");
}

TEST_F(PeripheralNames, BitMaskTables)
{
	const PeripheralSymbols all = peripherals56362Symbols();
	// Assigning through operator[] overwrites an earlier name for the same mask, which gives the
	// "last wins" rule. It also means that a mask registered twice counts once in the sizes below.
	std::map<TWord, std::map<TWord, std::string>> masks;  // last registration wins
	for (const PeripheralSymbol& s : all)
		if (s.kind == PeripheralSymbol::BitMask)
			masks[s.address][s.mask] = s.name;

	// A mask can cover a whole field and not just one bit: 0x3e00 is the five bits of M_RDC, and
	// 0x3f the six of M_TEM.
	struct Case
	{
		TWord address;
		size_t count;
		TWord mask;
		const char* name;
	};
	const Case cases[] = {
	    {0xffffb8, 27, 0x3e00, "M_RDC"},    {0xffffb6, 27, 0x800000, "M_THCKD"}, {0xffffb6, 27, 0x1, "M_TPM0"},
	    {0xffffb7, 23, 0x300, "M_RMOD"},    {0xffffb5, 26, 0x20000, "M_PADC"},   {0xffffb5, 26, 0x3f, "M_TEM"},
	    {0xffffb3, 13, 0x8000, "M_TDE"},    {0xfffff6, 27, 0x800000, "M_BAC11"}, {0xfffff9, 27, 0xf00, "M_BNC"},
	    {0xffffc3, 6, 0x80, "HSR_DMA"},     {0xffffc4, 1, 0x40, "HPCR_HEN"},    {0xffffc2, 8, 0x20, "HCR_HDM0"},
	};
	for (const Case& c : cases)
	{
		// The count has to be checked before the name. Looking up a missing mask with operator[]
		// inserts an empty entry, which would raise the size by one.
		EXPECT_EQ(masks[c.address].size(), c.count) << std::hex << c.address;
		EXPECT_EQ(masks[c.address][c.mask], c.name) << std::hex << c.address;
	}
	// Checked after the loop on purpose or not, this also covers the table: a row with an address
	// that has no masks would have added an entry and made the count 13.
	EXPECT_EQ(masks.size(), 12u);  // 5 ESAI, 4 AAR, 3 HDI08 registers
}

// The second ESAI's registers lie 0x20 below the first one's, on the Y side: M_TX0 at 0xffffa0
// becomes M_TX0_1 at 0xffff80. Its vectors lie 0x40 higher, so 0x30 becomes 0x70.
TEST_F(PeripheralNames, SecondEsaiOfADsp56367)
{
	using Names = std::map<std::pair<uint32_t, TWord>, std::string>;
	const auto nameAt = [](const Names& n, uint32_t area, TWord address) {
		const auto it = n.find({area, address});
		return it == n.end() ? std::string() : it->second;
	};
	const PeripheralSymbols s = esaiSymbols(2);
	Names names;
	// Collects the areas of the bit masks alone, to check that they moved to the Y side together
	// with the registers.
	std::set<uint32_t> areas;
	for (const PeripheralSymbol& e : s)
	{
		if (e.kind == PeripheralSymbol::Name)
			names.emplace(std::pair{uint32_t(e.area), e.address}, e.name);
		else
			areas.insert(e.area);
	}
	EXPECT_EQ(nameAt(names, Disassembler::SymbolY, 0xffff9f), "M_PCRE");
	EXPECT_EQ(nameAt(names, Disassembler::SymbolY, 0xffff9c), "M_RSMB_1");
	EXPECT_EQ(nameAt(names, Disassembler::SymbolY, 0xffff80), "M_TX0_1");
	EXPECT_EQ(nameAt(names, Disassembler::SymbolY, 0xffff93), "M_SAISR_1");
	EXPECT_EQ(nameAt(names, Disassembler::SymbolP, 0x70), "int_ESAI1_ReceiveData");
	EXPECT_EQ(nameAt(names, Disassembler::SymbolP, 0x7e), "int_ESAI1_TransmitLastSlot");
	EXPECT_EQ(areas, std::set<uint32_t>{Disassembler::SymbolY});
	// 24 registers and 8 vectors make 32 different addresses, so no name may land on an address
	// already taken.
	EXPECT_EQ(names.size(), 24u + 8);
}

// The empty block must leave every area without names, or a core with nothing on one side would
// show registers that are not there.
TEST_F(PeripheralNames, NopBlockNamesNothing)
{
	OpcodeLookup o;
	Disassembler d{o};
	PeripheralsNop().setSymbols(d);
	for (uint32_t area = 0; area < Disassembler::SymbolAreaCount; ++area)
		EXPECT_TRUE(d.symbols(area).empty());
}
