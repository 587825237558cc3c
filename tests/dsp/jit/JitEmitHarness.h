#pragma once
// Emit-and-run harness for tests of generated code: takes a compile context
// from the Jit, opens a block (prologue scope), lets the test call the code
// generation APIs directly, ends the block the way the block compiler does
// (register pool clear, prologue saves, stack restore, ret), finalises, adds
// the code to the block runtime and runs it through the trampoline on the
// DSP's register block. Tests fill the register block with random values,
// keep a plain C++ model of what the code should do and compare. It also
// lists the emitted instructions, for the few properties that are about the
// code itself (one movq, a given stack adjustment). Single-threaded.

#include "JitTestEnv.h"

#include "dsp/jit/AsmJitLogger.h"
#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitEmitterContext.h"
#include "dsp/jit/JitStackHelper.h"

#include "dsp/core/DspRegs.h"

#include <asmjit/x86.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace jittest
{
	class EmitHarness
	{
	public:
		static constexpr dsp56k::TWord BlockPc = 0x200;

		explicit EmitHarness(uint32_t seed = 1, const dsp56k::JitOptions& options = {}, bool flatMemory = false)
			: m_env(options, flatMemory), m_rng(seed)
		{
			begin();
		}
		~EmitHarness() { end(); }

		EmitHarness(const EmitHarness&) = delete;
		EmitHarness& operator=(const EmitHarness&) = delete;

		JitEnv& env() { return m_env; }
		dsp56k::JitBlock& block() { return m_ctx->block; }
		dsp56k::JitEmitter& a() { return m_ctx->emitter; }
		dsp56k::DspRegPool& pool() { return block().dspRegPool(); }
		dsp56k::JitStackHelper& stack() { return block().stack(); }
		dsp56k::DspRegs& regs() { return m_env.dsp.regs(); }
		std::mt19937& rng() { return m_rng; }
		dsp56k::AsmJitErrorHandler& errors() { return m_errors; }

		// A fresh block in a fresh context.
		void begin()
		{
			end();
			m_ctx = m_env.jit().acquireEmitter(BlockPc);
			m_ctx->attach(m_env.jit().blockRuntime(), &m_errors, true);
			m_prologue.emplace(block(), true);
			m_start = a().cursor();
		}

		// Ends the block as the block compiler does and adds it; null when
		// asmjit refused.
		dsp56k::TJitFunc finish()
		{
			pool().clear();
			m_prologue->commit();
			stack().popAll();
			stack().reset();
			a().ret();
			block().emitDeferred();
			m_listing = listing();
			if (a().finalize() != asmjit::kErrorOk)
				return nullptr;
			dsp56k::TJitFunc f = nullptr;
			if (m_env.jit().blockRuntime().add(&f, &m_ctx->code) != asmjit::kErrorOk)
				return nullptr;
			return f;
		}

		void run(dsp56k::TJitFunc f) { m_env.jit().run(BlockPc, f); }

		// The block's instructions, one line each, as asmjit formats them.
		std::vector<std::string> listing()
		{
			std::vector<std::string> lines;
			for (asmjit::BaseNode* n = a().firstNode(); n; n = n->next())
			{
				if (!n->isInst())
					continue;
				asmjit::String s;
				const asmjit::FormatOptions options;
				asmjit::Formatter::formatNode(s, options, &a(), n);
				lines.emplace_back(s.data(), s.size());
			}
			return lines;
		}
		// The listing taken by the last finish().
		const std::vector<std::string>& finishedListing() const { return m_listing; }

		// Lines of the listing that start with the text.
		static size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix)
		{
			size_t n = 0;
			for (const auto& l : lines)
				n += l.rfind(prefix, 0) == 0;
			return n;
		}
		static std::string join(const std::vector<std::string>& lines)
		{
			std::string s;
			for (const auto& l : lines)
				s += l + "\n";
			return s;
		}

		// Every register with a value of its own width (24-bit words, 56-bit
		// accumulators in their container, 48-bit X and Y).
		void randomizeRegs()
		{
			dsp56k::DspRegs& r = regs();
			auto w24 = [&] { return static_cast<uint32_t>(m_rng() & 0xFFFFFF); };
			r.x = (uint64_t(w24()) << 24) | w24();
			r.y = (uint64_t(w24()) << 24) | w24();
			r.a = static_cast<int64_t>(((uint64_t(m_rng()) << 32) | m_rng()) & ~uint64_t(0xFF));
			r.b = static_cast<int64_t>(((uint64_t(m_rng()) << 32) | m_rng()) & ~uint64_t(0xFF));
			for (int i = 0; i < 8; ++i)
			{
				r.r[i] = w24();
				r.n[i] = w24();
				r.m[i] = w24();
				r.moduloMask[i] = w24();
				r.modulo[i] = w24();
			}
			r.sr = w24();
			r.omr = w24();
			r.pc = w24();
			r.la = w24();
			r.lc = w24();
			r.sp = w24();
			r.sc = static_cast<uint8_t>(m_rng());
			for (auto& s : r.ss)
				s = (uint64_t(w24()) << 24) | w24();
			r.sz = w24();
			r.vba = w24();
			r.ep = w24();
		}

		// Field-by-field differences, empty when equal.
		static std::string diff(const dsp56k::DspRegs& expected, const dsp56k::DspRegs& actual)
		{
			std::ostringstream o;
			auto cmp = [&](const char* name, int index, uint64_t e, uint64_t a)
			{
				if (e == a)
					return;
				o << name;
				if (index >= 0)
					o << index;
				char buf[80];
				std::snprintf(buf, sizeof(buf), ": expected %016llx actual %016llx\n", static_cast<unsigned long long>(e), static_cast<unsigned long long>(a));
				o << buf;
			};
			cmp("x", -1, expected.x, actual.x);
			cmp("y", -1, expected.y, actual.y);
			cmp("a", -1, static_cast<uint64_t>(expected.a), static_cast<uint64_t>(actual.a));
			cmp("b", -1, static_cast<uint64_t>(expected.b), static_cast<uint64_t>(actual.b));
			for (int i = 0; i < 8; ++i)
			{
				cmp("r", i, expected.r[i], actual.r[i]);
				cmp("n", i, expected.n[i], actual.n[i]);
				cmp("m", i, expected.m[i], actual.m[i]);
				cmp("moduloMask", i, expected.moduloMask[i], actual.moduloMask[i]);
				cmp("modulo", i, expected.modulo[i], actual.modulo[i]);
			}
			cmp("sr", -1, expected.sr, actual.sr);
			cmp("omr", -1, expected.omr, actual.omr);
			cmp("pc", -1, expected.pc, actual.pc);
			cmp("la", -1, expected.la, actual.la);
			cmp("lc", -1, expected.lc, actual.lc);
			cmp("sp", -1, expected.sp, actual.sp);
			cmp("sc", -1, expected.sc, actual.sc);
			for (int i = 0; i < 16; ++i)
				cmp("ss", i, expected.ss[i], actual.ss[i]);
			cmp("sz", -1, expected.sz, actual.sz);
			cmp("vba", -1, expected.vba, actual.vba);
			cmp("ep", -1, expected.ep, actual.ep);
			return o.str();
		}

	private:
		void end()
		{
			m_prologue.reset();
			if (m_ctx)
			{
				m_env.jit().releaseEmitter(m_ctx);
				m_ctx = nullptr;
			}
		}

		JitEnv m_env;
		std::mt19937 m_rng;
		dsp56k::AsmJitErrorHandler m_errors;
		dsp56k::JitEmitterContext* m_ctx = nullptr;
		std::optional<dsp56k::BlockPrologueScope> m_prologue;
		asmjit::BaseNode* m_start = nullptr;
		std::vector<std::string> m_listing;
	};
}
