// The block clean-up pass on hand-built asmjit node lists: each case builds an
// input list and the list the pass must leave, runs one pass (or all of them
// to the end) and compares the two listings. The counter-examples are lists
// that a looser pass rewrites into wrong code: each must come out as it went
// in. Every result is also assembled, so a rewrite that asmjit cannot encode
// fails here too.

#include "dsp/jit/JitOptimizer.h"

#include <gtest/gtest.h>

#include <asmjit/x86.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace asmjit;
using namespace asmjit::x86;
using dsp56k::JitOptimizer;

namespace
{
	enum class Run
	{
		Fold,
		Reload,
		DeadWrites,
		All,
	};

	using Build = std::function<void(Builder&)>;

	struct Case
	{
		const char* name;
		Run run;
		Build input;
		Build expected;  // empty: the input unchanged
	};

	struct NodeList
	{
		CodeHolder code;
		Builder a;

		explicit NodeList(const Build& build)
		{
			code.init(Environment::host());
			code.attach(&a);
			build(a);
		}

		std::string text() const
		{
			String s;
			Formatter::formatNodeList(s, FormatOptions(), &a);
			return s.data();
		}
	};

	uint32_t runPass(Builder& a, Run run)
	{
		JitOptimizer opt(a);
		switch (run)
		{
		case Run::Fold: return opt.foldConstants();
		case Run::Reload: return opt.replaceVectorReloads();
		case Run::DeadWrites: return opt.removeDeadWrites();
		case Run::All: return opt.optimize();
		}
		return 0;
	}

	// Labels in creation order; input and expected lists create them alike.
	std::vector<Label> labels(Builder& a, int n)
	{
		std::vector<Label> l;
		for (int i = 0; i < n; ++i)
			l.push_back(a.newLabel());
		return l;
	}

	// The address register of a repeated move: r0 in edx, the repeat count in
	// ecx, the loop label bound after both are set and jumped to from below.
	void repeatedStore(Builder& a)
	{
		const Label loop = a.newLabel();
		a.mov(edx, imm(0x10));
		a.mov(ecx, imm(4));
		a.bind(loop);
		a.mov(dword_ptr(rbx, rdx, 2, 0x100), eax);
		a.add(edx, imm(1));
		a.and_(edx, imm(0xFFFFFF));
		a.dec(ecx);
		a.jnz(loop);
		a.ret();
	}

	// The same store in deferred code behind the block's return, which jumps
	// back into the block.
	void deferredJumpBack(Builder& a)
	{
		const Label again = a.newLabel();
		const Label deferred = a.newLabel();
		a.mov(edx, imm(0x10));
		a.bind(again);
		a.add(edx, imm(1));
		a.cmp(ecx, edx);
		a.jo(deferred);
		a.ret();
		a.bind(deferred);
		a.mov(edx, imm(0x20));
		a.jmp(again);
	}

	// 33 pending labels: the last jump takes over the 32nd entry, whose label
	// then lies after code that changed eax.
	void droppedLabel(Builder& a)
	{
		std::vector<Label> l = labels(a, 33);
		a.mov(eax, imm(5));
		for (int i = 0; i < 32; ++i)
			a.jz(l[i]);
		a.jc(l[32]);
		a.mov(eax, imm(9));
		a.bind(l[31]);
		a.add(eax, imm(1));
		a.cmp(ecx, edx);
		for (int i = 0; i < 31; ++i)
			a.bind(l[i]);
		a.bind(l[32]);
		a.ret();
	}

	const std::vector<Case>& cases()
	{
		static const std::vector<Case> c = {
			// ---- folding ----
			{"AddFoldsWhenTheFlagsAreOverwritten", Run::Fold,
			 [](Builder& a) { a.mov(eax, imm(5)); a.add(eax, imm(3)); a.cmp(ecx, edx); },
			 [](Builder& a) { a.mov(eax, imm(5)); a.mov(eax, imm(8)); a.cmp(ecx, edx); }},
			{"AddBeforeAConditionalJumpStays", Run::Fold,
			 [](Builder& a) { auto l = labels(a, 1); a.mov(eax, imm(5)); a.add(eax, imm(3)); a.jz(l[0]); a.bind(l[0]); }, {}},
			{"RorOfOneByOne", Run::Fold,
			 [](Builder& a) { a.mov(eax, imm(1)); a.ror(eax, imm(1)); a.cmp(ecx, edx); },
			 [](Builder& a) { a.mov(eax, imm(1)); a.mov(eax, imm(0x80000000u)); a.cmp(ecx, edx); }},
			{"SarReplicatesTheSignBit", Run::Fold,
			 [](Builder& a) { a.mov(eax, imm(0x80000000u)); a.sar(eax, imm(4)); a.cmp(ecx, edx); },
			 [](Builder& a) { a.mov(eax, imm(0x80000000u)); a.mov(eax, imm(0xF8000000u)); a.cmp(ecx, edx); }},
			{"ByteAndWordOperationsAtTheirWidth", Run::Fold,
			 [](Builder& a) {
				 a.mov(eax, imm(0xFF)); a.add(al, imm(1));
				 a.mov(ecx, imm(1)); a.ror(cx, imm(1));
				 a.mov(edx, imm(0x80)); a.sar(dl, imm(3));
				 a.mov(esi, imm(0x81)); a.rol(sil, imm(9));
				 a.mov(rdi, imm(1)); a.shl(rdi, imm(40));
				 a.cmp(r8, r9);
			 },
			 [](Builder& a) {
				 a.mov(eax, imm(0xFF)); a.mov(al, imm(0));
				 a.mov(ecx, imm(1)); a.mov(cx, imm(0x8000));
				 a.mov(edx, imm(0x80)); a.mov(dl, imm(0xF0));
				 a.mov(esi, imm(0x81)); a.mov(sil, imm(0x03));
				 a.mov(rdi, imm(1)); a.mov(rdi, imm(int64_t(1) << 40));
				 a.cmp(r8, r9);
			 }},
			{"ThirtyTwoBitWriteZeroExtendsAByteWriteKeepsTheRest", Run::Fold,
			 [](Builder& a) {
				 a.mov(rax, imm(-1)); a.mov(eax, imm(2)); a.add(rax, imm(1));
				 a.mov(ecx, imm(0x1200)); a.mov(cl, imm(0x34)); a.add(ecx, imm(1));
				 a.mov(dl, imm(7)); a.add(edx, imm(1));
				 a.cmp(r8, r9);
			 },
			 [](Builder& a) {
				 a.mov(rax, imm(-1)); a.mov(eax, imm(2)); a.mov(rax, imm(3));
				 a.mov(ecx, imm(0x1200)); a.mov(cl, imm(0x34)); a.mov(ecx, imm(0x1235));
				 a.mov(dl, imm(7)); a.add(edx, imm(1));
				 a.cmp(r8, r9);
			 }},
			{"RegisterOperandsMovesAndRorx", Run::Fold,
			 [](Builder& a) {
				 a.mov(eax, imm(6)); a.mov(ecx, imm(3)); a.sub(eax, ecx); a.mov(edx, eax);
				 a.rorx(esi, ecx, imm(1)); a.neg(ecx); a.not_(edx);
				 a.cmp(r8, r9);
			 },
			 [](Builder& a) {
				 a.mov(eax, imm(6)); a.mov(ecx, imm(3)); a.mov(eax, imm(3)); a.mov(edx, imm(3));
				 a.mov(esi, imm(0x80000001u)); a.mov(ecx, imm(0xFFFFFFFDu)); a.mov(edx, imm(0xFFFFFFFCu));
				 a.cmp(r8, r9);
			 }},
			{"XorWithItselfIsKnownZero", Run::Fold,
			 [](Builder& a) { a.xor_(eax, eax); a.add(eax, imm(7)); a.cmp(ecx, edx); },
			 [](Builder& a) { a.xor_(eax, eax); a.mov(eax, imm(7)); a.cmp(ecx, edx); }},
			{"ForwardJumpKeepsWhatBothPathsAgreeOn", Run::Fold,
			 [](Builder& a) {
				 auto l = labels(a, 1);
				 a.mov(eax, imm(5)); a.mov(ecx, imm(1)); a.jz(l[0]); a.mov(ecx, imm(2)); a.bind(l[0]);
				 a.add(eax, imm(1)); a.add(ecx, imm(1)); a.cmp(edx, esi);
			 },
			 [](Builder& a) {
				 auto l = labels(a, 1);
				 a.mov(eax, imm(5)); a.mov(ecx, imm(1)); a.jz(l[0]); a.mov(ecx, imm(2)); a.bind(l[0]);
				 a.mov(eax, imm(6)); a.add(ecx, imm(1)); a.cmp(edx, esi);
			 }},
			{"NothingIsKnownAfterACall", Run::Fold,
			 [](Builder& a) { a.mov(eax, imm(5)); a.call(r10); a.add(eax, imm(1)); a.cmp(ecx, edx); }, {}},
			{"ValueStaysKnownThroughAnAddWhoseFlagsAreRead", Run::Fold,
			 [](Builder& a) {
				 auto l = labels(a, 1);
				 a.mov(eax, imm(5)); a.add(eax, imm(1)); a.setc(cl); a.add(eax, imm(1)); a.cmp(ecx, edx); a.bind(l[0]);
			 },
			 [](Builder& a) {
				 auto l = labels(a, 1);
				 a.mov(eax, imm(5)); a.add(eax, imm(1)); a.setc(cl); a.mov(eax, imm(7)); a.cmp(ecx, edx); a.bind(l[0]);
			 }},

			// ---- folding: labels entered from where the pass has not been ----
			{"RepeatedStoreKeepsItsAddressAdd", Run::All, repeatedStore, {}},
			{"DeferredCodeJumpingBackKeepsTheAdd", Run::Fold, deferredJumpBack, {}},
			{"LabelWhosePendingEntryWasDroppedKnowsNothing", Run::Fold, droppedLabel, {}},

			// ---- folding: flags one at a time ----
			{"AddBeforeIncAndJcStays", Run::All,
			 [](Builder& a) { auto l = labels(a, 1); a.mov(eax, imm(5)); a.add(eax, imm(3)); a.inc(ecx); a.jc(l[0]); a.bind(l[0]); }, {}},
			{"AddBeforeAShiftByClStays", Run::All,
			 [](Builder& a) { auto l = labels(a, 1); a.mov(eax, imm(5)); a.add(eax, imm(3)); a.shl(edx, cl); a.jz(l[0]); a.bind(l[0]); }, {}},
			{"AddBeforeARotateAndJzStays", Run::All,
			 [](Builder& a) { auto l = labels(a, 1); a.mov(eax, imm(5)); a.add(eax, imm(3)); a.ror(edx, imm(1)); a.jz(l[0]); a.bind(l[0]); }, {}},
			{"AddBeforeBtAndSetsStays", Run::All,
			 [](Builder& a) { a.mov(eax, imm(5)); a.add(eax, imm(3)); a.bt(edx, imm(2)); a.sets(cl); a.mov(dword_ptr(rbx), ecx); }, {}},
			{"AddFoldsWhenEachFlagIsDefinedAgain", Run::Fold,
			 [](Builder& a) { auto l = labels(a, 1); a.mov(eax, imm(5)); a.add(eax, imm(3)); a.inc(ecx); a.bt(edx, imm(1)); a.jc(l[0]); a.bind(l[0]); },
			 [](Builder& a) { auto l = labels(a, 1); a.mov(eax, imm(5)); a.mov(eax, imm(8)); a.inc(ecx); a.bt(edx, imm(1)); a.jc(l[0]); a.bind(l[0]); }},

			// ---- vector reloads ----
			{"ReloadIntoTheSameRegisterIsDropped", Run::Reload,
			 [](Builder& a) { a.movq(xmm2, rdx); a.movq(rdx, xmm2); },
			 [](Builder& a) { a.movq(xmm2, rdx); }},
			{"ReloadIntoAnotherRegisterBecomesAMove", Run::Reload,
			 [](Builder& a) { a.movq(xmm2, rdx); a.movq(r8, xmm2); },
			 [](Builder& a) { a.movq(xmm2, rdx); a.mov(r8, rdx); }},
			{"ThirtyTwoBitReloadOfAWideCopyStaysThirtyTwoBit", Run::Reload,
			 [](Builder& a) { a.movq(xmm2, rdx); a.movd(eax, xmm2); a.movq(xmm3, rsi); a.movd(esi, xmm3); },
			 [](Builder& a) { a.movq(xmm2, rdx); a.mov(eax, edx); a.movq(xmm3, rsi); a.mov(esi, esi); }},
			{"WideReloadOfANarrowCopyZeroExtends", Run::Reload,
			 [](Builder& a) { a.movd(xmm2, edx); a.movq(rdx, xmm2); },
			 [](Builder& a) { a.movd(xmm2, edx); a.mov(edx, edx); }},
			{"CopyIsLostWhenEitherRegisterIsNamed", Run::Reload,
			 [](Builder& a) {
				 auto l = labels(a, 1);
				 a.movq(xmm2, rdx); a.add(rdx, imm(1)); a.movq(rdx, xmm2);
				 a.movq(xmm3, rsi); a.paddq(xmm3, xmm1); a.movq(rsi, xmm3);
				 a.movq(xmm4, rdi); a.bind(l[0]); a.movq(rdi, xmm4);
			 }, {}},

			// ---- dead writes ----
			{"OverwrittenWriteIsRemovedPopIsNot", Run::DeadWrites,
			 [](Builder& a) { a.mov(eax, imm(5)); a.mov(eax, imm(6)); a.pop(rcx); a.mov(ecx, imm(1)); },
			 [](Builder& a) { a.mov(eax, imm(6)); a.pop(rcx); a.mov(ecx, imm(1)); }},
			{"WriteWhoseFlagsAreReadStays", Run::DeadWrites,
			 [](Builder& a) { a.add(eax, imm(5)); a.setc(cl); a.mov(eax, imm(6)); },
			 nullptr},
			{"XorBeforeSetnzAndShlStays", Run::All,
			 [](Builder& a) { a.xor_(eax, eax); a.test(ecx, imm(4)); a.setnz(al); a.shl(eax, imm(3)); }, {}},
			{"ByteAndWordWritesKeepTheRest", Run::DeadWrites,
			 [](Builder& a) { a.mov(eax, imm(0x1234)); a.mov(al, imm(1)); a.mov(ecx, imm(0x1234)); a.mov(cx, imm(1)); a.mov(dword_ptr(rbx), eax); a.mov(dword_ptr(rbx, 4), ecx); }, {}},
			{"LowLaneVectorWriteKeepsTheRest", Run::DeadWrites,
			 [](Builder& a) { a.movq(xmm3, rdx); a.movss(xmm3, xmm4); a.movdqa(xmm5, xmm3); }, {}},
			{"FullVectorWriteEndsTheOldValue", Run::DeadWrites,
			 [](Builder& a) { a.movq(xmm3, rdx); a.movq(xmm3, rsi); a.movdqa(xmm5, xmm3); },
			 [](Builder& a) { a.movq(xmm3, rsi); a.movdqa(xmm5, xmm3); }},
			{"ThirtyTwoBitWriteEndsTheWholeRegister", Run::DeadWrites,
			 [](Builder& a) { a.mov(rax, imm(-1)); a.mov(eax, imm(1)); a.mov(qword_ptr(rbx), rax); },
			 [](Builder& a) { a.mov(eax, imm(1)); a.mov(qword_ptr(rbx), rax); }},
		};
		return c;
	}

	void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

	class JitOptimizerCase : public ::testing::TestWithParam<Case>
	{
	};
}

TEST_P(JitOptimizerCase, LeavesTheExpectedList)
{
	const Case& c = GetParam();
	NodeList actual(c.input);
	NodeList expected(c.expected ? c.expected : c.input);

	const uint32_t changes = runPass(actual.a, c.run);
	EXPECT_EQ(actual.text(), expected.text()) << "input:\n" << NodeList(c.input).text();
	if (!c.expected)
		EXPECT_EQ(changes, 0u);
	else
		EXPECT_GT(changes, 0u);
	EXPECT_EQ(actual.a.finalize(), kErrorOk);
}

INSTANTIATE_TEST_SUITE_P(Lists, JitOptimizerCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Folding leaves a definition that only the next round finds dead; the
// round after that changes nothing, and the total counts both.
TEST(JitOptimizer, RoundsRepeatUntilNothingChangesAndAddUp)
{
	NodeList list([](Builder& a) { a.mov(eax, imm(5)); a.add(eax, imm(3)); a.cmp(ecx, edx); });
	NodeList expected([](Builder& a) { a.mov(eax, imm(8)); a.cmp(ecx, edx); });
	EXPECT_EQ(JitOptimizer(list.a).optimize(), 2u);
	EXPECT_EQ(list.text(), expected.text());
}

TEST(JitOptimizer, DefinedFlagsFollowTheProcessorNotTheWriteMask)
{
	struct Row
	{
		const char* what;
		Build build;
		uint32_t defined;
	};
	constexpr uint32_t CF = 0x1, OF = 0x2, SF = 0x4, ZF = 0x8, AF = 0x100, PF = 0x200;
	const Row rows[] = {
		{"add", [](Builder& a) { a.add(eax, imm(1)); }, CF | OF | SF | ZF | AF | PF},
		{"inc", [](Builder& a) { a.inc(eax); }, OF | SF | ZF | AF | PF},
		{"bt", [](Builder& a) { a.bt(eax, imm(3)); }, CF},
		{"and", [](Builder& a) { a.and_(eax, ecx); }, CF | OF | SF | ZF | PF},
		{"shl 1", [](Builder& a) { a.shl(eax, imm(1)); }, CF | OF | SF | ZF | PF},
		{"shl 3", [](Builder& a) { a.shl(eax, imm(3)); }, CF | SF | ZF | PF},
		{"shl 32", [](Builder& a) { a.shl(eax, imm(32)); }, 0},
		{"shl cl", [](Builder& a) { a.shl(eax, cl); }, 0},
		{"ror 1", [](Builder& a) { a.ror(eax, imm(1)); }, CF | OF},
		{"ror 5", [](Builder& a) { a.ror(eax, imm(5)); }, CF},
		{"imul", [](Builder& a) { a.imul(eax, ecx); }, CF | OF},
		{"mov", [](Builder& a) { a.mov(eax, ecx); }, 0},
	};
	for (const Row& row : rows)
	{
		NodeList list(row.build);
		BaseNode* node = list.a.firstNode();
		while (node && !node->isInst())
			node = node->next();
		ASSERT_NE(node, nullptr) << row.what;
		const auto* in = node->as<InstNode>();
		InstRWInfo rw;
		ASSERT_EQ(InstAPI::queryRWInfo(Arch::kX64, in->baseInst(), in->operands(), in->opCount(), &rw), kErrorOk) << row.what;
		EXPECT_EQ(JitOptimizer::definedFlags(*in, static_cast<uint32_t>(rw.writeFlags())), row.defined) << row.what;
	}
}
