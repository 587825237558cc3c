#include "support/DiffHarness.h"
#include "support/InterpreterExec.h"

#include "dsp/core/Disassembler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

using namespace dsp56k;

namespace testsupport
{
	namespace
	{
		// X, Y and P words below this are cleared between programs, the rest
		// of the areas after a program that may have reached beyond: most
		// programs' data addresses stay in it (address registers start in
		// $100..$3FF, the largest modulo buffer ends at $7FFF).
		constexpr TWord ClearedWords = 0x8000;

		uint64_t envNumber(const char* name, uint64_t fallback)
		{
			const char* v = std::getenv(name);
			if (!v || !*v)
				return fallback;
			char* end = nullptr;
			const unsigned long long n = std::strtoull(v, &end, 0);
			return end && *end == 0 ? n : fallback;
		}

		std::string hex(uint64_t v, int digits)
		{
			std::ostringstream s;
			s << '$' << std::hex << std::uppercase << std::setw(digits) << std::setfill('0') << v;
			return s.str();
		}

		// Whether the extension word of an instruction of the id may be (part
		// of) a data address: a memory form other than its immediate ea form.
		bool extensionMayBeAddress(Instruction id, TWord word)
		{
			if (id == InstructionNone || !std::strchr(getOpcodeRow(id).syntax, ':'))
				return false;
			return !(hasField(id, Field_MMM) && getFieldValue(id, Field_MMM, word) == 6 && getFieldValue(id, Field_RRR, word) == 4);
		}

		std::string idName(Instruction id) { return id == InstructionNone ? "" : getOpcodeRow(id).syntax; }

		struct Field
		{
			std::string name;
			uint64_t value;
			int digits;
		};

		// Every register-block field, in block order.
		std::vector<Field> registerFields(const DspRegs& r)
		{
			std::vector<Field> f;
			f.push_back({"x", r.x, 12});
			f.push_back({"y", r.y, 12});
			f.push_back({"a", accumulatorValue(r.a), 14});
			f.push_back({"a.low", static_cast<uint64_t>(r.a) & 0xFF, 2});
			f.push_back({"b", accumulatorValue(r.b), 14});
			f.push_back({"b.low", static_cast<uint64_t>(r.b) & 0xFF, 2});
			for (int i = 0; i < 8; ++i)
				f.push_back({"r" + std::to_string(i), r.r[i], 6});
			for (int i = 0; i < 8; ++i)
				f.push_back({"n" + std::to_string(i), r.n[i], 6});
			for (int i = 0; i < 8; ++i)
				f.push_back({"m" + std::to_string(i), r.m[i], 6});
			for (int i = 0; i < 8; ++i)
				f.push_back({"moduloMask" + std::to_string(i), r.moduloMask[i], 6});
			for (int i = 0; i < 8; ++i)
				f.push_back({"modulo" + std::to_string(i), r.modulo[i], 6});
			f.push_back({"sr", r.sr, 6});
			f.push_back({"omr", r.omr, 6});
			f.push_back({"pc", r.pc, 6});
			f.push_back({"la", r.la, 6});
			f.push_back({"lc", r.lc, 6});
			f.push_back({"sp", r.sp, 6});
			f.push_back({"sc", r.sc, 2});
			for (int i = 0; i < 16; ++i)
				f.push_back({"ss" + std::to_string(i), r.ss[i], 12});
			f.push_back({"sz", r.sz, 6});
			f.push_back({"vba", r.vba, 6});
			f.push_back({"ep", r.ep, 6});
			return f;
		}

		std::string accessText(const RecordingPeripherals::Access& a)
		{
			std::ostringstream s;
			s << hex(a.address, 6) << "=" << hex(a.value, 6);
			if (a.inst != InstructionNone)
				s << " (" << getOpcodeRow(a.inst).syntax << ")";
			return s.str();
		}

		// Two access logs side by side; false when they differ.
		bool compareLog(std::ostringstream& out, const char* name, const std::vector<RecordingPeripherals::Access>& ref,
		                const std::vector<RecordingPeripherals::Access>& sub)
		{
			const bool same = ref == sub;
			out << "  " << name << (same ? "" : "   <<< differs") << "\n";
			const size_t n = std::max(ref.size(), sub.size());
			for (size_t i = 0; i < n && i < 64; ++i)
			{
				const std::string a = i < ref.size() ? accessText(ref[i]) : "-";
				const std::string b = i < sub.size() ? accessText(sub[i]) : "-";
				const bool differs = i >= ref.size() || i >= sub.size() || !(ref[i] == sub[i]);
				out << "    " << std::left << std::setw(44) << a << std::setw(44) << b << std::right << (differs ? "<<" : "")
				    << "\n";
			}
			if (n > 64)
				out << "    ... " << n << " entries\n";
			return same;
		}
	}

	DiffRunSettings diffRunSettings()
	{
		DiffRunSettings s;
		s.count = envNumber("PELAGO_DIFF_COUNT", s.count);
		s.seed = envNumber("PELAGO_DIFF_SEED", s.seed);
		return s;
	}

	DiffHarness::DiffHarness(const JitFactory& subjectJit) : reference(interpreterExec()), subject(subjectJit) {}

	void DiffHarness::prepare(DspFixture& f, const GeneratedProgram& program)
	{
		DSP& dsp = f.dsp;
		// The reset's own register writes raise nothing: a test's interrupt
		// comes from the program's writes.
		const RecordingPeripherals::InterruptOnWrite interrupts[] = {f.periphX.interruptOnWrite, f.periphY.interruptOnWrite};
		f.periphX.interruptOnWrite = {};
		f.periphY.interruptOnWrite = {};
		dsp.reset();
		f.periphX.interruptOnWrite = interrupts[0];
		f.periphY.interruptOnWrite = interrupts[1];
		for (RecordingPeripherals* p : {&f.periphX, &f.periphY})
		{
			p->registers.clear();
			p->reads.clear();
			p->writes.clear();
		}

		const TWord xyWords = m_clearWholeAreas ? f.memory.size(MemArea_X) : ClearedWords;
		std::memset(f.memory.x(), 0, xyWords * sizeof(TWord));
		std::memset(f.memory.y(), 0, std::min(xyWords, f.memory.size(MemArea_Y)) * sizeof(TWord));
		const TWord* p = f.memory.p();
		for (TWord a = 0; a < ClearedWords; ++a)
		{
			if (p[a])
				dsp.memWriteP(a, 0);
			// A decode-cache entry is dropped even where the word stays, so a
			// tampered entry does not outlive its program.
			dsp.resetDecodeCacheAt(a);
		}
		if (m_clearWholeAreas)
		{
			for (TWord a = ClearedWords; a < f.memory.size(MemArea_P); ++a)
				if (p[a])
					dsp.memWriteP(a, 0);
		}

		for (const auto& [address, word] : program.p)
			dsp.memWriteP(address, word);
		for (const auto& [address, word] : program.initial.x)
			f.memory.set(MemArea_X, address, word);
		for (const auto& [address, word] : program.initial.y)
			f.memory.set(MemArea_Y, address, word);
		f.periphX.registers = program.initial.periphX;
		f.periphY.registers = program.initial.periphY;

		dsp.regs() = program.initial.regs;
		for (uint32_t i = 0; i < 8; ++i)
			dsp.set_m(i, program.initial.regs.m[i]);
		dsp.coreBlock().ccrPending = 0;
		// SR and the modifiers changed after the reset: a translator picks its
		// mode again.
		dsp.jit().onModeChanged();
		f.steps = 0;
	}

	std::string DiffHarness::listing(const GeneratedProgram& program)
	{
		std::ostringstream s;
		Disassembler& dis = reference.dsp.disassembler();
		for (const GeneratedInstruction& in : program.instructions)
		{
			std::string text;
			dis.disassemble(text, in.word, in.extension, in.address);
			s << "  P:" << hex(in.address, 4) << "  " << hex(in.word, 6) << " "
			  << (in.length == 2 ? hex(in.extension, 6) : std::string(7, ' ')) << "  " << std::left << std::setw(40) << text
			  << std::right << "[" << idName(in.first) << (in.second != InstructionNone ? " | " + idName(in.second) : "")
			  << "]" << (in.address == program.end ? "  <- end" : "") << "\n";
		}
		return s.str();
	}

	std::string DiffHarness::compare(const GeneratedProgram& program, bool referenceDone, bool subjectDone)
	{
		reference.dsp.updatePendingCCR();
		subject.dsp.updatePendingCCR();

		std::ostringstream diff;
		bool differ = referenceDone != subjectDone;

		const std::vector<Field> ref = registerFields(reference.dsp.regs());
		const std::vector<Field> sub = registerFields(subject.dsp.regs());
		std::ostringstream regs;
		regs << "final state" << std::setw(30) << "reference" << std::setw(20) << "subject" << "\n";
		for (size_t i = 0; i < ref.size(); ++i)
		{
			const bool d = ref[i].value != sub[i].value;
			differ |= d;
			regs << "  " << std::left << std::setw(12) << ref[i].name << std::right << std::setw(24) << hex(ref[i].value, ref[i].digits)
			     << std::setw(20) << hex(sub[i].value, sub[i].digits) << (d ? "   <<<" : "") << "\n";
		}
		regs << "  reached the end: " << (referenceDone ? "yes" : "no") << " / " << (subjectDone ? "yes" : "no")
		     << (referenceDone != subjectDone ? "   <<<" : "") << " (steps " << reference.steps << " / " << subject.steps << ")\n";

		std::ostringstream mem;
		const struct
		{
			const char* name;
			const TWord* a;
			const TWord* b;
			TWord size;
		} areas[] = {
			{"X", reference.memory.x(), subject.memory.x(), reference.memory.size(MemArea_X)},
			{"Y", reference.memory.y(), subject.memory.y(), reference.memory.size(MemArea_Y)},
			{"P", reference.memory.p(), subject.memory.p(), reference.memory.size(MemArea_P)},
		};
		for (const auto& area : areas)
		{
			if (std::memcmp(area.a, area.b, area.size * sizeof(TWord)) == 0)
				continue;
			differ = true;
			size_t shown = 0, total = 0;
			for (TWord addr = 0; addr < area.size; ++addr)
			{
				if (area.a[addr] == area.b[addr])
					continue;
				++total;
				if (shown++ < 64)
					mem << "  " << area.name << ":" << hex(addr, 5) << std::setw(18) << hex(area.a[addr], 6) << std::setw(20)
					    << hex(area.b[addr], 6) << "   <<<\n";
			}
			mem << "  " << area.name << ": " << total << " words differ\n";
		}

		std::ostringstream logs;
		bool logsSame = compareLog(logs, "X peripheral reads", reference.periphX.reads, subject.periphX.reads);
		logsSame &= compareLog(logs, "X peripheral writes", reference.periphX.writes, subject.periphX.writes);
		logsSame &= compareLog(logs, "Y peripheral reads", reference.periphY.reads, subject.periphY.reads);
		logsSame &= compareLog(logs, "Y peripheral writes", reference.periphY.writes, subject.periphY.writes);
		differ |= !logsSame;

		if (!differ)
			return {};

		std::ostringstream out;
		out << "the executors differ; seed " << program.seed << " (replay: PELAGO_DIFF_SEED=" << program.seed
		    << " PELAGO_DIFF_COUNT=1)\n";
		out << "program:\n" << listing(program);
		out << "initial state:\n";
		for (const Field& f : registerFields(program.initial.regs))
			if (f.name.rfind("modulo", 0) != 0)  // set from m by the core
				out << "  " << std::left << std::setw(12) << f.name << std::right << std::setw(24) << hex(f.value, f.digits) << "\n";
		for (const auto& [name, words] : {std::pair{"X", &program.initial.x}, std::pair{"Y", &program.initial.y}})
		{
			out << "  " << name << " memory:";
			int col = 0;
			for (const auto& [a, w] : *words)
			{
				if (col++ % 8 == 0)
					out << "\n   ";
				out << " " << hex(a, 4) << "=" << hex(w, 6);
			}
			out << "\n";
		}
		for (const auto& [name, regsMap] : {std::pair{"X", &program.initial.periphX}, std::pair{"Y", &program.initial.periphY}})
		{
			out << "  " << name << " peripheral registers:";
			for (const auto& [a, w] : *regsMap)
				out << " " << hex(a, 6) << "=" << hex(w, 6);
			out << "\n";
		}
		out << regs.str();
		out << "memory differences (address, reference, subject):\n" << mem.str();
		out << "peripheral logs (reference, subject):\n" << logs.str();
		return out.str();
	}

	bool DiffHarness::mayHaveWrittenBeyondWindow(const GeneratedProgram& program) const
	{
		// Addresses come from the address registers and the extension words
		// of the memory forms; a program's own P writes stay in the window
		// unless an address does not.
		for (const DspFixture* f : {static_cast<const DspFixture*>(&reference), static_cast<const DspFixture*>(&subject)})
			for (const TWord r : f->dsp.regs().r)
				if (r >= ClearedWords)
					return true;
		for (const TWord r : program.initial.regs.r)
			if (r >= ClearedWords)
				return true;
		for (const GeneratedInstruction& in : program.instructions)
			if (in.length == 2 && in.extension >= ClearedWords && (extensionMayBeAddress(in.first, in.word) || extensionMayBeAddress(in.second, in.word)))
				return true;
		for (const auto* words : {&program.initial.x, &program.initial.y})
			if (!words->empty() && words->rbegin()->first >= ClearedWords)
				return true;
		return false;
	}

	DiffHarness::Outcome DiffHarness::run(const GeneratedProgram& program, const std::function<void(DspFixture&)>& tamper)
	{
		prepare(reference, program);
		prepare(subject, program);
		// However this run ends, the next program's prepare() knows whether
		// this one may have left words beyond the window.
		struct DecideClearing
		{
			DiffHarness& harness;
			const GeneratedProgram& program;
			~DecideClearing() { harness.m_clearWholeAreas = harness.mayHaveWrittenBeyondWindow(program); }
		} decideClearing{*this, program};
		if (tamper)
			tamper(subject);

		// The reference runs step by step so that a program whose own P writes
		// made an instruction the core does not implement (cache locking, VSL)
		// is set aside: the interpreter only reports those, with a state dump
		// that reads peripheral registers, and the translator emits nothing.
		// Neither says what the chip does, so there is nothing to compare.
		bool referenceDone = false;
		const char* unimplemented = nullptr;
		TWord unimplementedAt = 0;
		{
			const size_t words = reference.dsp.decodeCache().size();
			const TWord* p = reference.memory.p();
			for (uint64_t i = 0; i <= MaxSteps; ++i)
			{
				const TWord at = reference.dsp.regs().pc;
				if (at == program.end)
				{
					referenceDone = true;
					break;
				}
				if (at >= words || i == MaxSteps)
					break;
				Instruction first = InstructionNone, second = InstructionNone;
				reference.dsp.opcodes().getInstructionTypes(p[at], first, second);
				if (first == Pflush || first == Plockr || first == Punlock || first == Punlockr || first == Vsl)
				{
					unimplemented = getOpcodeRow(first).syntax;
					unimplementedAt = at;
					break;
				}
				reference.step();
				if (afterReferenceStep)
					afterReferenceStep(reference);
			}
		}
		if (unimplemented)
			return {Result::Discarded, std::string("the reference reached ") + unimplemented + " at " + hex(unimplementedAt, 4) +
			                               ", which the core does not implement"};
		bool subjectDone = false;
		std::string stepFault;
		if (!afterSubjectStep)
			subjectDone = subject.runUntil(program.end, MaxSteps);
		else
		{
			const size_t words = subject.dsp.decodeCache().size();
			for (uint64_t i = 0; i < MaxSteps && stepFault.empty(); ++i)
			{
				const dsp56k::TWord at = subject.dsp.regs().pc;
				if (at == program.end || at >= words)
					break;
				subject.step();
				stepFault = afterSubjectStep(subject.dsp);
			}
			subjectDone = subject.dsp.regs().pc == program.end;
		}
		if (!stepFault.empty())
			return {Result::Differ, "seed " + std::to_string(program.seed) + " (replay: PELAGO_DIFF_SEED=" + std::to_string(program.seed) +
			                            " PELAGO_DIFF_COUNT=1), after step " + std::to_string(subject.steps) + " of the subject at PC " +
			                            std::to_string(subject.dsp.regs().pc) + ": " + stepFault + "\n" + listing(program)};

		// Programs that leave the rules on the reference core (a program that
		// overwrote its own code, an address register that wandered off) are
		// not compared; the caller counts them.
		if (!referenceDone)
			return {Result::Discarded, "the reference run did not reach the end"};
		// With its final jump overwritten a program has no end the two can stop
		// at alike: the reference stops as PC reaches the address, the subject's
		// blocks run on through whatever the word now holds.
		if (const auto jump = program.p.find(program.end); jump != program.p.end() && reference.memory.p()[program.end] != jump->second)
			return {Result::Discarded, "the program overwrote its final jump"};
		// Through the bridge an address register reaches P, where the
		// translator settles per address at translation time.
		const TWord bridge = reference.memory.getBridgedMemoryAddress();
		for (uint32_t i = 0; i < 8; ++i)
		{
			const TWord r = reference.dsp.regs().r[i];
			if (bridge && r >= bridge && r < reference.memory.size(MemArea_P))
				return {Result::Discarded, "r" + std::to_string(i) + " reached the X/Y-to-P bridge"};
		}

		std::string report = compare(program, referenceDone, subjectDone);
		if (report.empty())
			return {Result::Agree, {}};
		return {Result::Differ, std::move(report)};
	}

	DiffBatch runRandomPrograms(DiffHarness& harness, const ProgramGenerator& generator, uint64_t first, uint64_t count,
	                            CoverageTable* coverage)
	{
		DiffBatch batch;
		for (uint64_t i = 0; i < count; ++i)
		{
			const GeneratedProgram program = generator.generate(first + i);
			if (coverage)
				coverage->add(program);
			DiffHarness::Outcome o = harness.run(program);
			switch (o.result)
			{
			case DiffHarness::Result::Agree: ++batch.agreed; break;
			case DiffHarness::Result::Discarded:
				if (batch.discarded++ < 8)
					batch.discardReasons += "  seed " + std::to_string(program.seed) + ": " + o.report + "\n";
				break;
			case DiffHarness::Result::Differ:
				batch.differ = true;
				batch.report = std::move(o.report);
				return batch;
			}
		}
		return batch;
	}

	void forEachSubjectRun(uint64_t first, uint64_t count, const std::function<bool(uint64_t runFirst, uint64_t runCount)>& run)
	{
		for (uint64_t done = 0; done < count; done += DiffProgramsPerSubject)
			if (!run(first + done, std::min(DiffProgramsPerSubject, count - done)))
				return;
	}

	DiffBatch runRandomProgramsRenewingSubject(const JitFactory& subject, const ProgramGenerator& generator, uint64_t first, uint64_t count,
	                                           CoverageTable* coverage)
	{
		DiffBatch batch;
		forEachSubjectRun(first, count, [&](uint64_t runFirst, uint64_t runCount) {
			DiffHarness harness(subject);
			const DiffBatch part = runRandomPrograms(harness, generator, runFirst, runCount, coverage);
			batch.agreed += part.agreed;
			batch.discarded += part.discarded;
			batch.differ = part.differ;
			batch.report = part.report;
			batch.discardReasons += part.discardReasons;
			return !batch.differ;
		});
		return batch;
	}
}
