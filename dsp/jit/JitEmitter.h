#pragma once
// JitEmitter: the asmjit x86 Builder through which all code of the translator
// is emitted, trampolines and blocks alike. Emission helpers that several
// instruction emitters share are added here as members. One emitter per
// compile context; used on the thread that steps the DSP.

#include <asmjit/x86.h>

#include <cstdint>

namespace dsp56k
{
	class JitBlock;

	class JitEmitter : public asmjit::x86::Builder
	{
	public:
		// The block whose temporaries the helpers below borrow (set by the
		// compile context that owns both).
		void setBlock(JitBlock* block) { m_block = block; }
		JitBlock* block() const { return m_block; }

		JitEmitter() { detectFeatures(); }
		explicit JitEmitter(asmjit::CodeHolder* code) : asmjit::x86::Builder(code) { detectFeatures(); }
		~JitEmitter() override = default;

		bool hasBMI1() const { return m_bmi1; }
		bool hasBMI2() const { return m_bmi2; }
		// Tests take the paths of processors without the extension.
		void setBMI2(bool on) { m_bmi2 = on && hostHasBMI2(); }
		void setBMI1(bool on) { m_bmi1 = on && hostHasBMI1(); }
		static bool hostHasBMI2() { return asmjit::CpuInfo::host().hasFeature(asmjit::CpuFeatures::X86::kBMI2); }
		static bool hostHasBMI1() { return asmjit::CpuInfo::host().hasFeature(asmjit::CpuFeatures::X86::kBMI); }

		// d := s rotated right by n, in d's width (64-bit unless d is a 32-bit
		// register).
		void ror(const asmjit::x86::Gp& d, const asmjit::x86::Gp& s, uint32_t n)
		{
			const bool wide = d.isGpq();
			const asmjit::x86::Gp dd = wide ? asmjit::x86::Gp(asmjit::x86::gpq(d.id())) : asmjit::x86::Gp(asmjit::x86::gpd(d.id()));
			const asmjit::x86::Gp ss = wide ? asmjit::x86::Gp(asmjit::x86::gpq(s.id())) : asmjit::x86::Gp(asmjit::x86::gpd(s.id()));
			if (m_bmi2)
			{
				rorx(dd, ss, asmjit::imm(n));
				return;
			}
			if (dd.id() != ss.id() || wide != s.isGpq())
			{
				if (s.isGpd())
					asmjit::x86::Builder::mov(asmjit::x86::gpd(d.id()), s);
				else
					asmjit::x86::Builder::mov(dd, ss);
			}
			asmjit::x86::Builder::ror(dd, asmjit::imm(n));
		}

		void rol(const asmjit::x86::Gp& d, const asmjit::x86::Gp& s, uint32_t n)
		{
			const uint32_t w = d.isGpq() ? 64 : 32;
			ror(d, s, (w - n) & (w - 1));
		}

		using asmjit::x86::Builder::ror;
		using asmjit::x86::Builder::rol;

		// Emits with the cursor at the node (after it), then puts the cursor
		// back where it was, or after what was inserted when it was at the node.
		template <typename Emit>
		void insertAt(asmjit::BaseNode* node, Emit&& emit)
		{
			asmjit::BaseNode* const resume = cursor() == node ? nullptr : cursor();
			setCursor(node);
			emit();
			if (resume)
				setCursor(resume);
		}

		// ZF clear when bit `bit` of r is set, for every bit 0..63.
		void testBit(const asmjit::x86::Gp& r, uint32_t bit);
		// Bit sBit of s into bit dBit of d. Below dBit 8 only bits 7..0 of d are
		// defined (the bit and zeros); from dBit 8 all other bits of d are 0.
		// s and d may be one register.
		void copyBit(const asmjit::x86::Gp& d, uint32_t dBit, const asmjit::x86::Gp& s, uint32_t sBit);
		void clr(const asmjit::x86::Gp& r) { xor_(asmjit::x86::gpd(r.id()), asmjit::x86::gpd(r.id())); }
		void testSelf(const asmjit::x86::Gp& r) { test(r, r); }
		void lea(const asmjit::x86::Gp& dst, const asmjit::x86::Gp& base, int32_t displacement) { asmjit::x86::Builder::lea(dst, asmjit::x86::ptr(base, displacement)); }
		using asmjit::x86::Builder::lea;

		// 64-bit operations with any 64-bit constant: one that is not a
		// sign-extended 32-bit immediate goes through a temporary register.
		void and64(const asmjit::x86::Gp& r, uint64_t mask);
		void or64(const asmjit::x86::Gp& r, uint64_t mask);
		void test64(const asmjit::x86::Gp& r, uint64_t mask);
		void cmp64(const asmjit::x86::Gp& r, uint64_t value);
		static bool fitsImm32(uint64_t v) { return static_cast<int64_t>(v) == static_cast<int64_t>(static_cast<int32_t>(v)); }

	private:
		void detectFeatures()
		{
			const asmjit::CpuInfo& cpu = asmjit::CpuInfo::host();
			m_bmi1 = cpu.hasFeature(asmjit::CpuFeatures::X86::kBMI);
			m_bmi2 = cpu.hasFeature(asmjit::CpuFeatures::X86::kBMI2);
		}

		bool m_bmi1 = false;
		bool m_bmi2 = false;
		JitBlock* m_block = nullptr;
	};
}
