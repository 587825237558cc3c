#pragma once
// JitEmitter: the asmjit x86 Builder through which all code of the translator
// is emitted, trampolines and blocks alike. Emission helpers that several
// instruction emitters share are added here as members. One emitter per
// compile context; used on the thread that steps the DSP.

#include <asmjit/x86.h>

namespace dsp56k
{
	class JitEmitter : public asmjit::x86::Builder
	{
	public:
		JitEmitter() { detectFeatures(); }
		explicit JitEmitter(asmjit::CodeHolder* code) : asmjit::x86::Builder(code) { detectFeatures(); }
		~JitEmitter() override = default;

		bool hasBMI1() const { return m_bmi1; }
		bool hasBMI2() const { return m_bmi2; }
		// Tests take the paths of processors without the extension.
		void setBMI2(bool on) { m_bmi2 = on && hostHasBMI2(); }
		static bool hostHasBMI2() { return asmjit::CpuInfo::host().hasFeature(asmjit::CpuFeatures::X86::kBMI2); }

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

	private:
		void detectFeatures()
		{
			const asmjit::CpuInfo& cpu = asmjit::CpuInfo::host();
			m_bmi1 = cpu.hasFeature(asmjit::CpuFeatures::X86::kBMI);
			m_bmi2 = cpu.hasFeature(asmjit::CpuFeatures::X86::kBMI2);
		}

		bool m_bmi1 = false;
		bool m_bmi2 = false;
	};
}
