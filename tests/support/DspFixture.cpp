#include "support/DspFixture.h"

#include <gtest/gtest.h>

using namespace dsp56k;

namespace testsupport
{
	RecordingPeripherals::RecordingPeripherals()
	{
		static const bool s_registered = (registerPeripheralPair<RecordingPeripherals, RecordingPeripherals>(), true);
		(void)s_registered;
	}

	TWord RecordingPeripherals::read(TWord address, Instruction inst)
	{
		const auto it = registers.find(address);
		const TWord v = it != registers.end() ? it->second : 0;
		reads.push_back({address, v, inst});
		return v;
	}

	void RecordingPeripherals::write(TWord address, TWord value)
	{
		registers[address] = value;
		writes.push_back({address, value, InstructionNone});
	}

	DspFixture::DspFixture(std::vector<MemoryMirror> mirrors)
		: memory(validator, PSize, XYSize, BridgeAddress, nullptr, std::move(mirrors))
		, dsp(memory, &periphX, &periphY)
	{
		periphX.writes.clear();  // the reset's priority-register writes
		periphY.writes.clear();
	}

	const A56Program& DspFixture::load(const std::string& source)
	{
		program = assembleA56(source);
		if (!program.ok)
			ADD_FAILURE() << "a56 failed (exit " << program.exitCode << "):\n" << program.output << "\nsource:\n" << source;
		loadProgram(program);
		return program;
	}

	void DspFixture::loadProgram(const A56Program& prog)
	{
		for (const auto& [address, word] : prog.p)
			dsp.memWriteP(address, word);
		for (const auto& [address, word] : prog.x)
			memory.set(MemArea_X, address, word);
		for (const auto& [address, word] : prog.y)
			memory.set(MemArea_Y, address, word);
		if (&prog != &program)
			program = prog;
		dsp.regs().pc = 0;
	}

	TWord DspFixture::symbol(const std::string& name) const
	{
		const auto it = program.symbols.find(name);
		if (it == program.symbols.end())
		{
			ADD_FAILURE() << "the program has no label " << name;
			return 0xFFFFFFFF;
		}
		return it->second;
	}

	void DspFixture::step()
	{
		// The fetch loop of the interpreter's calling convention.
		DspRegs& r = dsp.regs();
		dsp.getExecHook()(dsp);

		const TWord address = r.pc;
		TWord opcode, extension;
		memory.getOpcode(address, opcode, extension);
		dsp.setCurrentInstruction(address, extension, 1);
		r.pc = address + 1;
		dsp.decodeCache()[address].run(dsp, opcode);

		if (dsp.getCurrentInstructionAddress() == address)
			++dsp.getCycles();
		++steps;
	}

	bool DspFixture::runUntil(TWord pc, uint64_t maxSteps)
	{
		for (uint64_t i = 0; i < maxSteps; ++i)
		{
			if (dsp.regs().pc == pc)
				return true;
			if (dsp.regs().pc >= dsp.decodeCache().size())
				return false;
			step();
		}
		return dsp.regs().pc == pc;
	}
}
