// Every instruction id reaches a handler of its own: the dispatch table has no
// hole except the four move forms that only their field variants serve and
// the three ids that execute nothing, and every id, decoded from opcodes with
// random operand fields and run once on random register contents, runs a real
// handler. The same runs check that a peripheral block only ever sees
// addresses of its register range, whatever the addresses in the registers.

#include "HandlerTestEnv.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace dsp56k;
using namespace dsp56k::test;

TEST(InterpreterCoverage, TheTableHasAHandlerForEveryId)
{
	const InterpreterTable& table = getInterpreterTable();
	const std::set<int> variantOnly = {Movex_ea, Movex_aa, Movey_ea, Movey_aa};
	const std::set<int> executeNothing = {Move, Movexy, Nop};

	for (int id = 0; id < InstructionCount; ++id)
	{
		const TInterpreterFunc h = table.handlers[id];
		if (variantOnly.count(id))
		{
			EXPECT_EQ(h, nullptr) << id;
			EXPECT_FALSE(table.variants[id].empty()) << id;
			continue;
		}
		ASSERT_NE(h, nullptr) << "id " << id << " " << getOpcodeRow(Instruction(id)).syntax;
		EXPECT_EQ(h == &emptyHandler, executeNothing.count(id) == 1) << "id " << id << " " << getOpcodeRow(Instruction(id)).syntax;
	}
	for (uint32_t i = InstructionCount; i < table.handlers.size(); ++i)
		EXPECT_NE(table.handlers[i], nullptr) << i;
}

namespace
{
	// An opcode that decodes to the id (as the only or the ALU instruction), or
	// nothing after many tries.
	bool findOpcode(const OpcodeLookup& lookup, Instruction id, std::mt19937& rng, TWord& opcode)
	{
		const OpcodeRow& row = getOpcodeRow(id);
		const uint32_t fixedMask = row.mustBe0 | row.mustBe1;
		for (int attempt = 0; attempt < 20000; ++attempt)
		{
			TWord op = (row.mustBe1 | (rng() & ~fixedMask)) & 0xffffff;
			Instruction first, second;
			lookup.getInstructionTypes(op, first, second);
			if (first == id)
			{
				opcode = op;
				return true;
			}
		}
		return false;
	}

	bool isRep(Instruction id) { return id == Rep_ea || id == Rep_aa || id == Rep_xxx || id == Rep_S; }
}

TEST(InterpreterCoverage, EveryIdRunsARealHandlerAndPeripheralAddressesStayInRange)
{
	HandlerEnv env;
	testsupport::LogCapture log;
	testing::internal::CaptureStderr();  // the not-implemented reports
	std::mt19937 rng(12345);

	constexpr TWord At = 0x100;
	constexpr int RunsPerId = 12;
	std::vector<std::string> missing;

	for (int i = 0; i < ResolveCache; ++i)
	{
		const Instruction id = Instruction(i);
		if (id == Wait)
			continue;  // waits for an interrupt: covered by the core's own tests

		for (int run = 0; run < RunsPerId; ++run)
		{
			TWord op;
			if (!findOpcode(env.dsp.opcodes(), id, rng, op))
			{
				if (run == 0)
					missing.push_back(getOpcodeRow(id).syntax);
				break;
			}

			DspRegs& r = env.regs();
			const bool quiet = isRep(id);  // keep the repeat counts small
			for (int n = 0; n < 8; ++n)
			{
				r.r[n] = quiet ? 0 : rng() & 0xffffff;
				r.n[n] = quiet ? 0 : rng() & 0xffffff;
				env.dsp.set_m(n, (rng() & 3) == 0 ? rng() & 0xffffff : 0xffffff);
			}
			r.x = quiet ? 0 : (uint64_t(rng()) << 24 | rng()) & 0xffffffffffffull;
			r.y = quiet ? 0 : (uint64_t(rng()) << 24 | rng()) & 0xffffffffffffull;
			r.a = quiet ? 0 : int64_t((uint64_t(rng()) << 32 | rng()) & ~0xffull);
			r.b = quiet ? 0 : int64_t((uint64_t(rng()) << 32 | rng()) & ~0xffull);
			r.sr = (rng() & 0x3ff0ff & ~(1u << SR_LF) & ~(1u << SR_FV)) | 0x300;
			r.omr = 0;
			r.sp = rng() & 0xf;
			r.sc = uint8_t(r.sp);
			r.la = 0;
			r.lc = 0;
			env.dsp.coreBlock().ccrPending = 0;
			for (TWord a = 0; a < 64; ++a)
			{
				env.memory.set(MemArea_X, a, quiet ? 0 : rng() & 0xffffff);
				env.memory.set(MemArea_Y, a, quiet ? 0 : rng() & 0xffffff);
			}

			// Loops get a one-word body that leaves them at once; a DOR's
			// displacement of 2 and a DO's address $102 both end there.
			const bool isLoop = (getOpcodeRow(id).flags & OpHardwareDo) != 0;
			const TWord ext = isLoop ? ((getOpcodeRow(id).extensionKind & ExtRelative) ? 2 : At + 2) : (rng() & 0xffffff);
			env.load(At, {op, quiet ? 0u : ext, 0x00008c});
			r.pc = At;

			for (auto* p : {&env.periphX, &env.periphY})
			{
				p->reads.clear();
				p->writes.clear();
			}
			const TWord srBefore = r.sr;
			env.step();

			for (auto* p : {&env.periphX, &env.periphY})
			{
				std::vector<TWord> addresses;
				for (const auto& a : p->reads)
					addresses.push_back(a.address);
				for (const auto& a : p->writes)
					addresses.push_back(a.address);
				for (TWord address : addresses)
					ASSERT_TRUE(address >= 0xffff80 && address <= 0xffffff)
						<< "id " << i << " " << getOpcodeRow(id).syntax << " opcode " << std::hex << op << " reached peripheral address "
						<< address << " with SR " << srBefore;
			}
		}
	}

	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(missing.empty()) << "no opcode found for " << missing.size() << " ids, first: " << missing.front();
	EXPECT_EQ(log.count("not implemented in the interpreter"), 0u) << [&log] {
		std::string s;
		for (const auto& l : log.lines())
			if (l.find("not implemented in the interpreter") != std::string::npos)
				s += l + "\n";
		return s;
	}();
}
