// The translator's runtime: construction on the core's seam, the trampoline
// boundary, deferred release, the faulted state, code memory and the small
// pieces around them (logger, thunks, thread names, the shared-object link).

#include "JitTestEnv.h"

#include "support/LogCapture.h"

#include "dsp/jit/AsmJitLogger.h"
#include "dsp/jit/JitAbi.h"
#include "dsp/jit/JitBlockChain.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitEmitterContext.h"
#include "dsp/jit/JitEntryFunctions.h"
#include "dsp/jit/JitProfiler.h"
#include "dsp/jit/JitThunks.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace dsp56k;
namespace x86 = asmjit::x86;

namespace
{
	TEST(JitLibrary, SharedObjectOnTheStaticLibraryRunsGeneratedCode)
	{
		void* handle = dlopen(JIT_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
		ASSERT_NE(handle, nullptr) << dlerror();
		auto probe = reinterpret_cast<int (*)()>(dlsym(handle, "pelagoJitProbe"));
		ASSERT_NE(probe, nullptr) << dlerror();
		EXPECT_EQ(probe(), 42);
		dlclose(handle);
	}

	TEST(JitConstruction, EveryAddressCompilesOnDemandAndTheSlotIsEmpty)
	{
		testsupport::LogCapture log;
		jittest::JitEnv env;
		Jit& jit = env.jit();

		EXPECT_EQ(log.count("No profiler detected"), 1u);
		EXPECT_FALSE(jit.hasProfiler());
		EXPECT_FALSE(jit.isFaulted());

		const DspCoreBlock& block = env.block();
		EXPECT_EQ(block.pendingProgramWrite.address, 0xFFFFFFFFu);
		EXPECT_EQ(block.jitOwner, &jit);
		ASSERT_NE(block.jitEntries, nullptr);
		ASSERT_EQ(jit.currentChain()->getFuncCount(), 0x40000u);
		size_t others = 0;
		for (TWord a = 0; a < 0x40000; ++a)
			others += block.jitEntries[a] != &entryCompileAndRun;
		EXPECT_EQ(others, 0u);

		EXPECT_EQ(jit.defaultConfig().runOptimizer, 0);
		EXPECT_EQ(jit.defaultConfig().linkBlocks, 1);
		EXPECT_EQ(jit.defaultConfig().cacheSingleOpBlocks, 1);
		EXPECT_EQ(jit.defaultConfig().markVolatilePAddresses, 1);
	}

	TEST(JitConstruction, NoChainBeforeTheFirstModeCheck)
	{
		testsupport::DspFixture f;  // a core without translator
		{
			Jit jit(f.dsp);
			EXPECT_EQ(jit.chainCount(), 0u);
			EXPECT_EQ(jit.currentChain(), nullptr);
			jit.onModeChanged();
			EXPECT_EQ(jit.chainCount(), 1u);
			EXPECT_EQ(f.dsp.coreBlock().jitEntries, jit.currentChain()->getFuncs());
		}
		// Leaving, the Jit gives the core back its owner pointer and table.
		EXPECT_EQ(f.dsp.coreBlock().jitOwner, nullptr);
		EXPECT_EQ(f.dsp.coreBlock().jitEntries, nullptr);
	}

	// --- The trampoline boundary ---------------------------------------------

	// What the block saw on entry.
	struct EntryRecord
	{
		uint64_t rcx, rdx, rbx, rsp;
	};
	EntryRecord g_entry;

	// The harness's context, read by generated code at fixed offsets.
	struct CallContext
	{
		const void* trampoline;
		DspRegs* regs;
		uint64_t pc;
		const void* entry;
		uint64_t xmmSentinels[10];
		uint64_t gpOut[8];    // rbx, rbp, rsi, rdi, r12, r13, r14, r15 after the call
		uint64_t xmmOut[10];  // xmm6 .. xmm15
	};

	constexpr uint64_t GpSentinel(int i) { return 0x5E5E000000000000ull | (0x1111ull * (i + 1)); }

	TEST(JitTrampoline, CalleeSavedRegistersSurviveABlockThatClobbersThePoolAndTemporaries)
	{
		jittest::JitEnv env;
		Jit& jit = env.jit();
		asmjit::JitRuntime& rt = jit.blockRuntime();

		// The block: records its arguments, rbx and rsp, then clobbers every pool,
		// temporary and scratch register the plan allows.
		auto block = jittest::addCode<TJitFunc>(rt, [](x86::Builder& a)
		{
			a.mov(x86::rax, reinterpret_cast<uint64_t>(&g_entry));
			a.mov(x86::qword_ptr(x86::rax, offsetof(EntryRecord, rcx)), x86::rcx);
			a.mov(x86::qword_ptr(x86::rax, offsetof(EntryRecord, rdx)), x86::rdx);
			a.mov(x86::qword_ptr(x86::rax, offsetof(EntryRecord, rbx)), x86::rbx);
			a.mov(x86::qword_ptr(x86::rax, offsetof(EntryRecord, rsp)), x86::rsp);
			const x86::Gp clobbered[] = {x86::rdx, x86::r8, x86::r9, x86::r11, x86::r12, x86::r13, x86::rsi, x86::rbp, x86::rdi,
			                             x86::r10, x86::r14, x86::r15, x86::rcx};
			for (const auto& r : clobbered)
				a.mov(r, 0xBADC0DEBADC0DEull);
			for (int i = 0; i < 6; ++i)
				a.movq(x86::xmm(i), x86::rcx);
			a.mov(x86::rax, 0xBADC0DEull);
			a.ret();
		});
		ASSERT_NE(block, nullptr);

		// The caller: a host-convention function that loads sentinels into every
		// register the Windows convention preserves, calls the trampoline and
		// stores what those registers hold afterwards.
		using Caller = void (*)(CallContext*);
		auto caller = jittest::addCode<Caller>(rt, [](x86::Builder& a)
		{
			const x86::Gp saved[] = {x86::rbx, x86::rbp, x86::r12, x86::r13, x86::r14, x86::r15};
			for (const auto& r : saved)
				a.push(r);
			a.push(x86::rdi);          // the context; rsp is now 16-byte aligned
			a.sub(x86::rsp, 32);       // shadow space
			for (int i = 0; i < 10; ++i)
				a.movq(x86::xmm(6 + i), x86::qword_ptr(x86::rdi, offsetof(CallContext, xmmSentinels) + 8 * i));
			a.mov(x86::rcx, x86::qword_ptr(x86::rdi, offsetof(CallContext, regs)));
			a.mov(x86::edx, x86::dword_ptr(x86::rdi, offsetof(CallContext, pc)));
			a.mov(x86::r8, x86::qword_ptr(x86::rdi, offsetof(CallContext, entry)));
			a.mov(x86::rax, x86::qword_ptr(x86::rdi, offsetof(CallContext, trampoline)));
			const x86::Gp sentinelled[] = {x86::rbx, x86::rbp, x86::rsi, x86::rdi, x86::r12, x86::r13, x86::r14, x86::r15};
			for (int i = 0; i < 8; ++i)
				a.mov(sentinelled[i], GpSentinel(i));
			a.call(x86::rax);
			a.add(x86::rsp, 32);
			a.mov(x86::rax, x86::qword_ptr(x86::rsp));
			for (int i = 0; i < 8; ++i)
				a.mov(x86::qword_ptr(x86::rax, offsetof(CallContext, gpOut) + 8 * i), sentinelled[i]);
			for (int i = 0; i < 10; ++i)
				a.movq(x86::qword_ptr(x86::rax, offsetof(CallContext, xmmOut) + 8 * i), x86::xmm(6 + i));
			a.pop(x86::rdi);
			for (int i = 5; i >= 0; --i)
				a.pop(saved[i]);
			a.ret();
		});
		ASSERT_NE(caller, nullptr);

		CallContext ctx{};
		ctx.trampoline = reinterpret_cast<const void*>(jit.runtimeHolder().trampolineExecOne());
		ASSERT_NE(ctx.trampoline, nullptr);
		ctx.regs = &env.dsp.regs();
		ctx.pc = 0x200;
		ctx.entry = reinterpret_cast<const void*>(block);
		for (int i = 0; i < 10; ++i)
			ctx.xmmSentinels[i] = 0x7A7A000000000000ull | (0x101ull * (i + 6));
		g_entry = {};

		caller(&ctx);

		const char* names[] = {"rbx", "rbp", "rsi", "rdi", "r12", "r13", "r14", "r15"};
		for (int i = 0; i < 8; ++i)
			EXPECT_EQ(ctx.gpOut[i], GpSentinel(i)) << names[i];
		for (int i = 0; i < 10; ++i)
			EXPECT_EQ(ctx.xmmOut[i], ctx.xmmSentinels[i]) << "xmm" << (6 + i);

		EXPECT_EQ(g_entry.rcx, reinterpret_cast<uint64_t>(&env.dsp.regs()));
		EXPECT_EQ(g_entry.rdx & 0xFFFFFFFF, 0x200u);
		EXPECT_EQ(g_entry.rbx, reinterpret_cast<uint64_t>(&env.dsp.regs()));
		EXPECT_EQ(g_entry.rsp % 16, 8u);
	}

	// An entry function written in C++: it sees the run depth of the Jit.
	struct RunProbe
	{
		DspRegs* regs = nullptr;
		TWord pc = 0;
		uint32_t depth = 0;
		int calls = 0;
	};
	RunProbe g_run;

	DSP56K_MSABI void probeEntry(DspRegs* regs, TWord pc)
	{
		g_run.regs = regs;
		g_run.pc = pc;
		g_run.depth = jitOf(regs).runtimeHolder().runDepth();
		++g_run.calls;
	}

	TEST(JitTrampoline, RunCountsTheDepthAndPassesBlockAndAddress)
	{
		jittest::JitEnv env;
		g_run = {};
		env.jit().run(0x1234, &probeEntry);
		EXPECT_EQ(g_run.calls, 1);
		EXPECT_EQ(g_run.regs, &env.dsp.regs());
		EXPECT_EQ(g_run.pc, 0x1234u);
		EXPECT_EQ(g_run.depth, 1u);
		EXPECT_EQ(env.jit().runtimeHolder().runDepth(), 0u);
	}

	// --- Deferred release ------------------------------------------------------

	size_t usedCodeBytes(asmjit::JitRuntime& rt)
	{
		return rt.allocator()->statistics().usedSize();
	}

	TEST(JitRelease, AtDepthZeroAtOnceElseWhenTheOutermostRunReturns)
	{
		jittest::JitEnv env;
		JitRuntimeHolder& holder = env.jit().runtimeHolder();
		asmjit::JitRuntime& rt = env.jit().blockRuntime();
		auto emitRet = [](x86::Builder& a) { a.ret(); };

		const size_t before = usedCodeBytes(rt);
		auto f = jittest::addCode<TJitFunc>(rt, emitRet);
		ASSERT_NE(f, nullptr);
		ASSERT_GT(usedCodeBytes(rt), before);
		holder.releaseFunction(reinterpret_cast<const void*>(f));
		EXPECT_EQ(usedCodeBytes(rt), before);
		EXPECT_EQ(holder.queuedReleases(), 0u);

		auto g = jittest::addCode<TJitFunc>(rt, emitRet);
		const size_t withG = usedCodeBytes(rt);
		holder.beginRun();
		holder.beginRun();
		holder.releaseFunction(reinterpret_cast<const void*>(g));
		EXPECT_EQ(holder.queuedReleases(), 1u);
		holder.endRun();
		EXPECT_EQ(holder.runDepth(), 1u);
		EXPECT_EQ(holder.queuedReleases(), 1u);
		EXPECT_EQ(usedCodeBytes(rt), withG);
		holder.endRun();
		EXPECT_EQ(holder.queuedReleases(), 0u);
		EXPECT_EQ(usedCodeBytes(rt), before);
	}

	// --- Faulted state -----------------------------------------------------------

	TEST(JitFault, WithoutTrampolineNothingIsCalledAndTimeStillPasses)
	{
		testsupport::LogCapture log;
		JitOptions options;
		options.failTrampoline = true;
		jittest::JitEnv env(options);
		Jit& jit = env.jit();

		EXPECT_EQ(jit.runtimeHolder().trampolineExecOne(), nullptr);
		EXPECT_TRUE(jit.isFaulted());
		EXPECT_NE(jit.faultReason().find("trampoline"), std::string::npos);

		const uint64_t cycles = env.dsp.getCycles();
		for (int i = 0; i < 3; ++i)
			env.dsp.exec();
		EXPECT_EQ(env.dsp.getCycles(), cycles + 3 * Jit::FaultedExecCycles);
		EXPECT_EQ(env.dsp.getPC(), 0u);

		g_run = {};
		jit.run(0, &probeEntry);
		EXPECT_EQ(g_run.calls, 0);

		EXPECT_EQ(log.count("DSP stopped: "), 1u);
	}

	TEST(JitFault, AStepThatCannotCompileFaultsThroughTheEntryFunction)
	{
		testsupport::LogCapture log;
		jittest::JitEnv env;
		env.jit().setBlockCompiler({});
		env.dsp.regs().pc = 0x200;
		env.dsp.exec();  // the trampoline, then entryCompileAndRun at $200
		EXPECT_TRUE(env.jit().isFaulted());
		EXPECT_NE(env.jit().faultReason().find("000200"), std::string::npos) << env.jit().faultReason();
		const uint64_t cycles = env.dsp.getCycles();
		env.dsp.exec();
		EXPECT_EQ(env.dsp.getCycles(), cycles + Jit::FaultedExecCycles);
		EXPECT_EQ(log.count("FATAL: code generation failed for PC 000200: no block compiler is attached"), 1u);
	}

	TEST(JitFault, FaultIsLoggedOnceAndKeepsTheFirstReason)
	{
		testsupport::LogCapture log;
		jittest::JitEnv env;
		env.jit().fault("first");
		env.jit().fault("second");
		EXPECT_EQ(env.jit().faultReason(), "first");
		EXPECT_EQ(log.count("DSP stopped: first"), 1u);
		EXPECT_EQ(log.count("second"), 0u);
	}

	// --- Code memory ---------------------------------------------------------------

	TEST(JitCodeMemory, NoMappingIsWritableAndExecutable)
	{
		jittest::JitEnv env;
		auto f = jittest::addCode<int (*)()>(env.jit().blockRuntime(), [](x86::Builder& a)
		{
			a.mov(x86::eax, 7);
			a.ret();
		});
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f(), 7);

		std::ifstream maps("/proc/self/maps");
		std::string line;
		size_t executable = 0;
		while (std::getline(maps, line))
		{
			std::string range, perms;
			std::istringstream(line) >> range >> perms;
			ASSERT_EQ(perms.size(), 4u) << line;
			EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << "writable and executable: " << line;
			executable += perms[2] == 'x';
		}
		EXPECT_GT(executable, 0u);
	}

	// --- Logger and error handler --------------------------------------------------

	struct LogTextCase
	{
		const char* text;
		const char* logged;
	};

	TEST(AsmJitLogger, OneTrailingNewlineIsDropped)
	{
		const LogTextCase cases[] = {{"mov eax, 1\n", "mov eax, 1"}, {"two\n\n", "two\n"}, {"", ""}, {"plain", "plain"}};
		AsmJitLogger logger;
		for (const auto& c : cases)
		{
			testsupport::LogCapture log;
			logger.log(c.text);
			const auto lines = log.lines();
			ASSERT_EQ(lines.size(), 1u) << c.text;
			EXPECT_EQ(lines[0], std::string("asmjit: ") + c.logged);
		}
	}

	TEST(AsmJitLogger, RepeatedLinesOfAListingAllReachTheLog)
	{
		// A listing that moves the same register in three places logs three
		// lines, not one: the log's repeat rule is for statements, not code.
		testsupport::LogCapture log;
		AsmJitLogger logger;
		for (const char* line : {"mov r10, rdx\n", "add r10, 1\n", "mov r10, rdx\n", "mov r10, rdx\n"})
			logger.log(line);
		const auto lines = log.lines();
		ASSERT_EQ(lines.size(), 4u);
		EXPECT_EQ(lines[0], "asmjit: mov r10, rdx");
		EXPECT_EQ(lines[2], "asmjit: mov r10, rdx");
		EXPECT_EQ(lines[3], "asmjit: mov r10, rdx");
	}

	TEST(AsmJitErrorHandler, NamesTheBlockWhenThereIsOne)
	{
		testsupport::LogCapture log;
		AsmJitErrorHandler handler;
		handler.handleError(asmjit::kErrorInvalidInstruction, "bad", nullptr);
		JitBlockRuntimeData block;
		block.info.pc = 0x1234;
		block.info.memSize = 0x12;
		handler.setBlock(&block);
		handler.handleError(asmjit::kErrorInvalidLabel, "label", nullptr);
		EXPECT_EQ(handler.errorCount(), 2u);
		const auto lines = log.lines();
		ASSERT_EQ(lines.size(), 2u);
		EXPECT_NE(lines[0].find("Error: " + std::to_string(asmjit::kErrorInvalidInstruction) + " - bad"), std::string::npos) << lines[0];
		EXPECT_EQ(lines[0].find("block at PC"), std::string::npos);
		EXPECT_NE(lines[1].find("Error: " + std::to_string(asmjit::kErrorInvalidLabel) + " - label, block at PC 001234, P mem size 12, disasm = "),
		          std::string::npos)
			<< lines[1];
	}

	TEST(AsmJitDebugUtils, EveryErrorCodeHasAText)
	{
		for (asmjit::Error e = 0; e < asmjit::kErrorCount; ++e)
			EXPECT_STRNE(asmjit::DebugUtils::errorAsString(e), "Unknown error") << e;
		EXPECT_STREQ(asmjit::DebugUtils::errorAsString(asmjit::kErrorCount + 5), "Unknown error");
	}

	// --- Pools ------------------------------------------------------------------------

	TEST(JitPools, ContextsAndRuntimeDataComeBackResetLastInFirstOut)
	{
		jittest::JitEnv env;
		Jit& jit = env.jit();

		JitEmitterContext* a = jit.acquireEmitter(0x200);
		JitEmitterContext* b = jit.acquireEmitter(0x200);
		ASSERT_NE(a, b);
		ASSERT_EQ(a->attach(jit.blockRuntime(), nullptr, true), asmjit::kErrorOk);
		a->emitter.ret();
		jit.releaseEmitter(a);
		jit.releaseEmitter(b);
		EXPECT_EQ(jit.idleEmitters(), 2u);

		JitConfig config;
		config.linkBlocks = 0;
		JitEmitterContext* c = jit.acquireEmitter(config);
		EXPECT_EQ(c, b);
		EXPECT_EQ(c->block.getConfig().linkBlocks, 0);
		JitEmitterContext* d = jit.acquireEmitter(0x200);
		EXPECT_EQ(d, a);
		// Reused: an empty holder, the emitter detached and without validation.
		EXPECT_EQ(d->emitter.code(), nullptr);
		EXPECT_EQ(d->code.codeSize(), 0u);
		EXPECT_EQ(d->emitter.diagnosticOptions(), asmjit::DiagnosticOptions::kNone);
		EXPECT_EQ(d->block.getConfig().linkBlocks, 1);
		jit.releaseEmitter(c);
		jit.releaseEmitter(d);

		JitBlockRuntimeData* r = jit.acquireRuntimeData();
		r->info.pc = 0x300;
		r->parents.insert(0x200);
		jit.releaseRuntimeData(r);
		JitBlockRuntimeData* r2 = jit.acquireRuntimeData();
		EXPECT_EQ(r2, r);
		EXPECT_EQ(r2->info.pc, 0u);
		EXPECT_TRUE(r2->parents.empty());
		jit.releaseRuntimeData(r2);
	}

	TEST(JitConfig, CallbackAnswersReplaceTheDefault)
	{
		jittest::JitEnv env;
		Jit& jit = env.jit();
		EXPECT_EQ(jit.getConfig(0x100).maxInstructionsPerBlock, 0u);

		jit.defaultConfig().configCallback = [](TWord pc) -> std::optional<JitConfig>
		{
			if (pc != 0x400)
				return std::nullopt;
			JitConfig c;
			c.maxInstructionsPerBlock = 4;
			return c;
		};
		EXPECT_EQ(jit.getConfig(0x400).maxInstructionsPerBlock, 4u);
		const JitConfig other = jit.getConfig(0x401);
		EXPECT_EQ(other.maxInstructionsPerBlock, 0u);
		EXPECT_TRUE(static_cast<bool>(other.configCallback));
		jit.defaultConfig().configCallback = {};
	}

	// --- Native callees -----------------------------------------------------------------

	TEST(JitThunks, ReachTheCoreRoutinesThroughTheWindowsConvention)
	{
		testsupport::DspFixture viaThunk;
		testsupport::DspFixture direct;
		for (auto* f : {&viaThunk, &direct})
		{
			f->regs().a = testsupport::accumulator(0x00123456789ABCull);
			f->regs().sr = 0xC00300;
		}
		// EXTRACTU #$008004: width 8 at offset 4, A into B.
		const MsAbiFunc<void, DSP*, TWord, uint32_t> thunk = &jitThunks::extractInsert;
		thunk(&viaThunk.dsp, 0x008004, 1 | (1u << 3));
		DSP::extractInsert(direct.dsp, 0x008004, 1 | (1u << 3));
		EXPECT_EQ(viaThunk.regs().b, direct.regs().b);
		EXPECT_EQ(viaThunk.regs().sr, direct.regs().sr);
		EXPECT_NE(viaThunk.regs().b, 0);

		const MsAbiFunc<void, DSP*, TWord> lock = &jitThunks::lockCache;
		EXPECT_EQ(nativeCallTarget(lock), reinterpret_cast<const void*>(&jitThunks::lockCache));
	}

	// --- Thread names ---------------------------------------------------------------------

	TEST(JitThreadName, CutToFifteenCharacters)
	{
		std::string seen;
		std::thread t([&]
		{
			setCurrentThreadName("jitSourceWriterThread");
			char name[32] = {};
			pthread_getname_np(pthread_self(), name, sizeof(name));
			seen = name;
		});
		t.join();
		EXPECT_EQ(seen, "jitSourceWriter");
	}
}
