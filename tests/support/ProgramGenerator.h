#pragma once
// Random DSP programs for the differential tests: instruction words built
// from the rows of the instruction table (dsp/core/OpcodeTable.inc), laid
// out as a small program at P:$200 that always ends on a one-word jump to
// itself, together with the random register and memory state it starts
// from. The same seed gives the same program.
//
// Each row's fields are filled by policy (effective-address modes, register
// codes the decoder accepts, bit numbers 0..23, conditions, immediates
// weighted to boundary values, random ignored bits), and a word is kept only
// when the core's lookup gives the intended ids back; its length comes from
// the lookup too. Structure: 1..16 instructions, forward branches only, DO
// loops of 1..4 rounds nested at most two deep, REP of 1..5 before a one-word
// instruction, subroutines placed after the final jump; the classes of
// GeneratorConfig widen it (scaling-mode writes, far addresses, programs
// below P:$100, REP before anything).
//
// Instruction classes are enabled one by one (the default enables all), so
// a test of a partial translator widens the set as it grows. Some ids are
// never generated, whatever is enabled; excludedReason() says why for each
// (WAIT, STOP, DEBUG(cc), TRAP(cc), ILLEGAL, RESET, the ids the core does not
// implement, loops and REPs with run-time counts, ...). Further forms are
// kept out by the word rules in the source (data in address registers, mode
// and stack registers, one register written by both halves of a parallel
// instruction, loop-end hazards). JSCLR and JSSET
// always call a subroutine after the end, never their own address.
// The generator is immutable after construction; generate() may be called
// from any thread.

#include "dsp/core/DspRegs.h"
#include "dsp/core/Opcodes.h"
#include "dsp/core/OpcodeLookup.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace testsupport
{
	enum class InstructionClass : uint32_t
	{
		ParallelMove,     // data moves with or without an ALU operation, IFcc
		Arithmetic,       // add, subtract, compare, transfer, normalise, Tcc
		Multiply,         // multiply, divide, extract, insert
		LogicShift,       // logic operations, shifts, rotations
		BitManipulation,  // BSET, BCLR, BCHG, BTST
		Branch,           // branches, jumps and calls
		Loop,             // DO, DOR, REP
		ControlMove,      // MOVEC, MOVEM, MOVEP, relative moves, LUA, LRA, cache control
		Count
	};

	constexpr size_t InstructionClassCount = static_cast<size_t>(InstructionClass::Count);
	using InstructionClasses = std::bitset<InstructionClassCount>;

	const char* className(InstructionClass c);
	InstructionClass classOf(dsp56k::Instruction id);

	// Null when the id may be generated, else why it never is.
	const char* excludedReason(dsp56k::Instruction id);

	struct GeneratorConfig
	{
		InstructionClasses classes = InstructionClasses().set();
		std::vector<dsp56k::Instruction> disabledIds;  // further ids kept out
		uint32_t minInstructions = 1;
		uint32_t maxInstructions = 16;

		// Program classes beyond the structure above, each on by default.
		// ANDI/ORI on MR right after ALU operations, from every scaling mode to
		// another (with ANDI, ORI and an ALU operation enabled):
		bool scalingWrites = true;
		// Absolute addresses at and beyond the X/Y area
		// (GeneratedProgram::AreaSize), short of the peripherals:
		bool farAddresses = true;
		// Address registers starting beyond the area. Off by default: there
		// generated code reaches the words the host mapping gives every 24-bit
		// address (and flat memory wraps), where the interpreter reads 0 and
		// drops writes, so such programs differ by design.
		bool farAddressRegisters = false;
		// One program in eight placed below P:$100, entered by ordinary flow:
		bool lowPlacement = true;
		// REP (with REP enabled) before any instruction of the structure:
		// two-word ones, DO and DOR loops, branches, calls, REP itself, and
		// inside loops BRKcc and ENDDO, which the manual does not allow there:
		bool repOfAnything = true;

		static GeneratorConfig only(std::initializer_list<InstructionClass> classes);
	};

	struct GeneratedInstruction
	{
		dsp56k::TWord address = 0;
		dsp56k::TWord word = 0;
		dsp56k::TWord extension = 0;
		uint32_t length = 1;
		dsp56k::Instruction first = dsp56k::InstructionNone;   // the ALU id of a parallel pair
		dsp56k::Instruction second = dsp56k::InstructionNone;  // its move id
	};

	// The state a program starts from. M registers go through DSP::set_m.
	struct InitialState
	{
		dsp56k::DspRegs regs{};
		std::map<dsp56k::TWord, dsp56k::TWord> x, y;                 // memory words
		std::map<dsp56k::TWord, dsp56k::TWord> periphX, periphY;     // peripheral register values
	};

	struct GeneratedProgram
	{
		static constexpr dsp56k::TWord Start = 0x200;
		// The X and Y area of the test fixtures (DspFixture::XYSize).
		static constexpr dsp56k::TWord AreaSize = 0x40000;

		uint64_t seed = 0;
		dsp56k::TWord start = Start;  // the first instruction, where PC starts
		dsp56k::TWord end = Start;  // the jump to itself
		std::vector<GeneratedInstruction> instructions;  // every instruction, subroutines included
		std::map<dsp56k::TWord, dsp56k::TWord> p;        // P words
		InitialState initial;
	};

	class ProgramGenerator
	{
	public:
		explicit ProgramGenerator(GeneratorConfig config = {});

		GeneratedProgram generate(uint64_t seed) const;

		// The ids generate() draws from (enabled, not excluded).
		const std::vector<dsp56k::Instruction>& enabledIds() const { return m_enabled; }
		bool isEnabled(dsp56k::Instruction id) const;

		const dsp56k::OpcodeLookup& lookup() const { return m_lookup; }

	private:
		friend struct GeneratorRun;

		GeneratorConfig m_config;
		dsp56k::OpcodeLookup m_lookup;
		std::vector<dsp56k::Instruction> m_enabled;
		std::vector<dsp56k::Instruction> m_data;       // ids of single data instructions (no branch or loop)
		std::vector<dsp56k::Instruction> m_moves;      // enabled move forms that take an ALU byte
		std::vector<dsp56k::Instruction> m_alu;        // enabled ALU operations
		std::vector<dsp56k::Instruction> m_branches;   // forward branches and jumps
		std::vector<dsp56k::Instruction> m_calls;      // subroutine calls
		std::vector<dsp56k::Instruction> m_loops;      // DO and DOR with an immediate count
		bool m_rep = false;
		bool m_scalingWrites = false;                  // the class is on and its ids are enabled
	};

	// Occurrences of every id in generated programs; the table prints one line
	// per id of the instruction table.
	class CoverageTable
	{
	public:
		void add(const GeneratedProgram& program);
		uint64_t count(dsp56k::Instruction id) const { return m_counts[id]; }
		uint64_t programs() const { return m_programs; }

		// The enabled ids that never occurred.
		std::vector<dsp56k::Instruction> missing(const ProgramGenerator& generator) const;
		std::string print(const ProgramGenerator& generator) const;

	private:
		std::array<uint64_t, dsp56k::InstructionCount> m_counts{};
		uint64_t m_programs = 0;
	};
}
