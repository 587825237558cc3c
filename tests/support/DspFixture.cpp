/*
 * Loads an assembled program into the core's memory, steps it to an address and checks registers
 * and memory words by name, while the recording peripherals log reads and writes and can raise an
 * interrupt from inside a write. Loading sets PC to 0, so a test that starts elsewhere sets pc
 * afterwards. get and set try memory names first, then their own special cases, and leave the
 * plain 32-bit registers to named32.
 */
#include "support/DspFixture.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>

using namespace dsp56k;

namespace testsupport
{
	RecordingPeripherals::RecordingPeripherals()
	{
		// The static's initialiser runs once per process, when the first block is built. periphX
		// and periphY are declared ahead of dsp, so both pairs are registered before a fixture's
		// core exists.
		static const bool s_registered = (registerPeripheralPair<RecordingPeripherals, RecordingPeripherals>(),
		                                  registerPeripheralPair<RecordingPeripherals, PeripheralsNop>(), true);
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
		// The write is already in the log here, so writes.size() is its number counted from 1:
		// with write = 3 and count = 2, the third and fourth writes raise the vector. Clearing
		// writes restarts the numbering.
		if (interruptOnWrite.vector && attached && writes.size() >= interruptOnWrite.write &&
		    writes.size() < interruptOnWrite.write + interruptOnWrite.count)
			attached->injectInterrupt(interruptOnWrite.vector);
	}

	DspFixture::DspFixture(std::vector<MemoryMirror> mirrors) : DspFixture(periphX, periphY, std::move(mirrors)) {}

	DspFixture::DspFixture(IPeripherals& x, IPeripherals& y, std::vector<MemoryMirror> mirrors)
		: DspFixture(x, y, std::move(mirrors), JitFactory{})
	{
	}

	DspFixture::DspFixture(const JitFactory& jit, std::vector<MemoryMirror> mirrors)
		: DspFixture(periphX, periphY, std::move(mirrors), jit)
	{
	}

	DspFixture::DspFixture(IPeripherals& x, IPeripherals& y, std::vector<MemoryMirror> mirrors, const JitFactory& jit)
		: memory(validator, PSize, XYSize, BridgeAddress, nullptr, std::move(mirrors))
		, dsp(memory, &x, &y, jit)
	{
		// Only the logs are emptied; the values stay in registers. interruptOnWrite therefore
		// counts from the first write after construction.
		periphX.writes.clear();  // the reset's priority-register writes
		periphY.writes.clear();
	}

	const A56Program& DspFixture::load(const std::string& source)
	{
		program = assembleA56(source);
		// ADD_FAILURE does not stop the test, so after a failed assembly whatever words the
		// program holds are still loaded.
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
		// load() passes the member itself, which needs no copy; a program from outside is kept so
		// that symbol() finds its labels.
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

	bool DspFixture::runUntil(TWord pc, uint64_t maxSteps)
	{
		const size_t words = dsp.decodeCache().size();
		for (uint64_t i = 0; i < maxSteps; ++i)
		{
			const TWord at = dsp.regs().pc;
			if (at == pc)
				return true;
			// The target is tested first, so a core already at pc takes no step; an address past
			// the decode cache ends the run before a fetch there.
			if (at >= words)
				return false;
			step();
		}
		// The last allowed step may be the one that arrives: with maxSteps = 1, a single step onto
		// pc still returns true.
		return dsp.regs().pc == pc;
	}

	namespace
	{
		bool memoryName(const std::string& name, EMemArea& area, TWord& address)
		{
			if (name.size() < 3 || name[1] != ':')
				return false;
			switch (name[0])
			{
			case 'x': area = MemArea_X; break;
			case 'y': area = MemArea_Y; break;
			case 'p': area = MemArea_P; break;
			default: return false;
			}
			// The dollar sign is optional and the digits are hexadecimal either way: x:$20 and
			// x:20 both give address 32.
			const size_t digits = name[2] == '$' ? 3 : 2;
			address = static_cast<TWord>(std::stoul(name.substr(digits), nullptr, 16));
			return true;
		}

		bool indexed(const std::string& name, char letter, uint32_t& index)
		{
			if (name.size() != 2 || name[0] != letter || name[1] < '0' || name[1] > '7')
				return false;
			index = static_cast<uint32_t>(name[1] - '0');
			return true;
		}

		uint32_t& named32(DspRegs& r, const std::string& name)
		{
			if (name == "omr") return r.omr;
			if (name == "pc") return r.pc;
			if (name == "la") return r.la;
			if (name == "lc") return r.lc;
			if (name == "sp") return r.sp;
			if (name == "ep") return r.ep;
			if (name == "vba") return r.vba;
			if (name == "sz") return r.sz;
			uint32_t i;
			if (indexed(name, 'r', i)) return r.r[i];
			if (indexed(name, 'n', i)) return r.n[i];
			throw std::invalid_argument("unknown register name " + name);
		}
	}

	uint64_t DspFixture::get(const std::string& name)
	{
		DspRegs& r = dsp.regs();
		EMemArea area;
		TWord address;
		uint32_t i;
		if (memoryName(name, area, address)) return memory.get(area, address);
		if (name == "a") return accumulatorValue(r.a);
		if (name == "b") return accumulatorValue(r.b);
		if (name == "x") return r.x;
		if (name == "y") return r.y;
		if (name == "x0") return r.x & 0xFFFFFF;
		if (name == "x1") return (r.x >> 24) & 0xFFFFFF;
		if (name == "y0") return r.y & 0xFFFFFF;
		if (name == "y1") return (r.y >> 24) & 0xFFFFFF;
		if (name == "a0") return accumulatorValue(r.a) & 0xFFFFFF;
		if (name == "a1") return (accumulatorValue(r.a) >> 24) & 0xFFFFFF;
		// The guard byte comes out unsigned: with a = $FF800000000000, a2 is $FF, a1 is $800000
		// and a0 is 0.
		if (name == "a2") return accumulatorValue(r.a) >> 48;
		if (name == "b0") return accumulatorValue(r.b) & 0xFFFFFF;
		if (name == "b1") return (accumulatorValue(r.b) >> 24) & 0xFFFFFF;
		if (name == "b2") return accumulatorValue(r.b) >> 48;
		if (name == "sr") return sr();
		if (name == "sc") return r.sc;
		// The low four bits of sp pick the entry, whose upper 24 bits are SSH and lower 24 SSL: sp
		// = 17 reads entry 1.
		if (name == "ssh") return (r.ss[r.sp & 15] >> 24) & 0xFFFFFF;
		if (name == "ssl") return r.ss[r.sp & 15] & 0xFFFFFF;
		if (name == "cycles") return dsp.getCycles();
		if (indexed(name, 'm', i)) return r.m[i];
		return named32(r, name);
	}

	void DspFixture::set(const std::string& name, uint64_t value)
	{
		DspRegs& r = dsp.regs();
		EMemArea area;
		TWord address;
		uint32_t i;
		const TWord w = static_cast<TWord>(value) & 0xFFFFFF;
		if (memoryName(name, area, address)) { memory.set(area, address, w); return; }
		if (name == "a") { r.a = accumulator(value); return; }
		if (name == "b") { r.b = accumulator(value); return; }
		if (name == "x") { r.x = value & 0xFFFFFFFFFFFFull; return; }
		if (name == "y") { r.y = value & 0xFFFFFFFFFFFFull; return; }
		if (name == "x0") { r.x = (r.x & 0xFFFFFF000000ull) | w; return; }
		if (name == "x1") { r.x = (r.x & 0xFFFFFFull) | (uint64_t(w) << 24); return; }
		if (name == "y0") { r.y = (r.y & 0xFFFFFF000000ull) | w; return; }
		if (name == "y1") { r.y = (r.y & 0xFFFFFFull) | (uint64_t(w) << 24); return; }
		// Condition codes still pending from an earlier instruction would later be worked into the
		// value set here, so they are dropped.
		if (name == "sr") { r.sr = w; dsp.coreBlock().ccrPending = 0; return; }
		if (name == "sc") { r.sc = static_cast<uint8_t>(value); return; }
		if (name == "ssh") { r.ss[r.sp & 15] = (r.ss[r.sp & 15] & 0xFFFFFF) | (uint64_t(w) << 24); return; }
		if (name == "ssl") { r.ss[r.sp & 15] = (r.ss[r.sp & 15] & 0xFFFFFF000000ull) | w; return; }
		if (indexed(name, 'm', i)) { dsp.set_m(i, w); return; }
		named32(r, name) = w;
	}

	void DspFixture::set(const std::vector<Value>& values)
	{
		// Order counts where one value selects another's place: sp must come before ssh and ssl.
		for (const Value& v : values)
			set(v.name, v.value);
	}

	bool DspFixture::expectState(const std::vector<Value>& expected)
	{
		std::ostringstream diff;
		bool ok = true;
		for (const Value& v : expected)
		{
			// All 64 bits are compared, so a negative a2 is expected as $FF, not as -1.
			const uint64_t actual = get(v.name);
			if (actual == v.value)
				continue;
			ok = false;
			diff << "  " << std::setw(8) << std::left << v.name << " expected $" << std::hex << v.value << "  actual $" << actual
			     << std::dec << "\n";
		}
		if (!ok)
			ADD_FAILURE() << "state differs:\n" << diff.str();
		return ok;
	}
}
