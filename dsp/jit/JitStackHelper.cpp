/*
 * Emits a block's stack traffic and mirrors it at compile time: m_pushedBytes follows how far rsp
 * has moved, and m_records says which register lies at which depth. A native call sizes its frame
 * from the byte count, and popAll restores from the records whatever is left. Which callee-saved
 * registers need saving is known only after the body has been generated, so emitSaves runs late
 * while its code goes to the block's start.
 */
#include "dsp/jit/JitStackHelper.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitTempRegs.h"

#include <algorithm>

namespace dsp56k
{
	namespace x86 = asmjit::x86;

	JitStackHelper::JitStackHelper(JitBlock& block) : m_block(block)
	{
		m_records.reserve(32);
		m_used.reserve(32);
	}

	JitStackHelper::~JitStackHelper() = default;

	void JitStackHelper::push(const JitReg64& r)
	{
		m_block.asm_().push(hostRegs::r64(r));
		m_pushedBytes += 8;
		m_records.push_back({m_pushedBytes, r});
	}

	// The slot is 16 bytes, which leaves rsp's alignment as it was, but movq stores only the low
	// 64 bits of the register.
	void JitStackHelper::pushXmm(const JitReg128& r)
	{
		JitEmitter& a = m_block.asm_();
		a.sub(x86::rsp, 16);
		a.movq(x86::qword_ptr(x86::rsp), r);
		m_pushedBytes += 16;
		m_records.push_back({m_pushedBytes, r});
	}

	// The newest record is dropped whatever r is, so pops have to mirror the pushes in reverse
	// order and in kind, or the records and the byte count stop matching the stack.
	void JitStackHelper::pop(const JitReg64& r)
	{
		if (!m_records.empty())
			m_records.pop_back();
		m_pushedBytes -= 8;
		m_block.asm_().pop(hostRegs::r64(r));
	}

	void JitStackHelper::popXmm(const JitReg128& r)
	{
		if (!m_records.empty())
			m_records.pop_back();
		m_pushedBytes -= 16;
		JitEmitter& a = m_block.asm_();
		a.movq(r, x86::qword_ptr(x86::rsp));
		a.add(x86::rsp, 16);
	}

	void JitStackHelper::popAll()
	{
		if (m_records.empty())
			return;
		JitEmitter& a = m_block.asm_();
		const bool anyXmm = std::any_of(m_records.begin(), m_records.end(), [](const PushedReg& p) { return p.reg.isXmm(); });
		if (!anyXmm)
		{
			while (!m_records.empty())
				pop(m_records.back().reg.as<JitReg64>());
		}
		else
		{
			std::sort(m_records.begin(), m_records.end(), [](const PushedReg& x, const PushedReg& y) { return x.offset < y.offset; });
			for (const PushedReg& p : m_records)
			{
				// An offset is the depth just after its push, so the distance from rsp is the
				// current depth minus the offset. A GP push followed by an XMM push gives offsets
				// 8 and 24; at depth 24 they lie at rsp+16 and rsp+0.
				const auto mem = x86::qword_ptr(x86::rsp, static_cast<int32_t>(m_pushedBytes - p.offset));
				if (p.reg.isXmm())
					a.movq(p.reg.as<JitReg128>(), mem);
				else
					a.mov(hostRegs::r64(p.reg), mem);
			}
			a.add(x86::rsp, m_pushedBytes);
		}
		m_pushedBytes = 0;
		m_records.clear();
	}

	void JitStackHelper::callAddress(const void* func)
	{
		JitEmitter& a = m_block.asm_();
		m_block.beginCountersCurrent();
		{
			PushAllVolatiles saves(m_block);
			// Sized after the saves, since their bytes count too. With nothing pushed the frame is
			// 40 bytes, with 24 pushed it is 32; together with the 8-byte return address that
			// makes 48 and 64, both multiples of 16.
			const uint32_t shadow = shadowSpaceSize(m_pushedBytes);
			if (shadow)
				a.sub(x86::rsp, shadow);
			// An absolute target: asmjit emits a direct call when it is in reach,
			// else one through its address table; no register is touched.
			a.call(asmjit::imm(reinterpret_cast<uint64_t>(func)));
			if (shadow)
				a.add(x86::rsp, shadow);
			++m_callCount;
		}
		m_block.endCountersCurrent();
	}

	void JitStackHelper::setUsed(const JitReg& r)
	{
		if (!isUsed(r))
			m_used.push_back(r);
	}

	bool JitStackHelper::isUsed(const JitReg& r) const
	{
		return std::any_of(m_used.begin(), m_used.end(), [&](const JitReg& u) { return hostRegs::same(u, r); });
	}

	void JitStackHelper::unsetUsed(const JitReg& r)
	{
		m_used.erase(std::remove_if(m_used.begin(), m_used.end(), [&](const JitReg& u) { return hostRegs::same(u, r); }), m_used.end());
	}

	void JitStackHelper::claimFuncArg(uint32_t index) { m_claimedArgs |= 1u << index; }
	void JitStackHelper::releaseFuncArg(uint32_t index) { m_claimedArgs &= ~(1u << index); }

	bool JitStackHelper::isFuncArgClaimed(const JitReg& r) const
	{
		for (uint32_t i = 0; i < hostRegs::funcArgs.size(); ++i)
			if (hostRegs::same(r, hostRegs::funcArgs[i]))
				return (m_claimedArgs >> i) & 1;
		return false;
	}

	bool JitStackHelper::isFuncArg(const JitReg& r, uint32_t argCount)
	{
		for (uint32_t i = 0; i < argCount && i < hostRegs::funcArgs.size(); ++i)
			if (hostRegs::same(r, hostRegs::funcArgs[i]))
				return true;
		return false;
	}

	// The Windows x64 set applies on every host platform, since the functions called are ms_abi.
	bool JitStackHelper::isNonVolatile(const JitReg& r)
	{
		if (r.isXmm())
			return r.id() >= 6 && r.id() <= 15;
		if (!r.isGp())
			return false;
		switch (r.id())
		{
		case x86::Gp::kIdBx:
		case x86::Gp::kIdSp:
		case x86::Gp::kIdBp:
		case x86::Gp::kIdSi:
		case x86::Gp::kIdDi:
		case x86::Gp::kIdR12:
		case x86::Gp::kIdR13:
		case x86::Gp::kIdR14:
		case x86::Gp::kIdR15:
			return true;
		default:
			return false;
		}
	}

	void JitStackHelper::reset()
	{
		m_records.clear();
		m_used.clear();
		m_pushedBytes = 0;
		m_callCount = 0;
		m_claimedArgs = 0;
	}

	void JitStackHelper::insertSaves(asmjit::BaseNode* position)
	{
		JitEmitter& a = m_block.asm_();
		// Emission goes on where it was, or after the saves when it was at
		// their position.
		a.insertAt(position, [&] { emitSaves(); });
	}

	void JitStackHelper::emitSaves()
	{
		JitEmitter& a = m_block.asm_();

		// The trampoline saves every other callee-saved GP register.
		std::vector<JitReg> selected;
		uint32_t sum = 0;
		for (const JitReg& r : m_used)
		{
			const bool gpSaved = r.isGp() && (r.id() == x86::Gp::kIdBx || r.id() == x86::Gp::kIdSp);
			const bool xmmSaved = r.isXmm() && isNonVolatile(r);
			if (!gpSaved && !xmmSaved)
				continue;
			selected.push_back(r);
			sum += r.isXmm() ? 16 : 8;
		}

		// The call frames were sized before these saves existed, so once the block makes a call
		// the saves must add a multiple of 16, or rsp would be misaligned there. XMM slots are 16
		// bytes, so a remainder of 8 means a GP register is present, and it is stored a second
		// time as padding. With rbx alone, sum goes from 8 to 16.
		if (m_callCount > 0 && (sum & 15) != 0)
		{
			for (auto it = selected.rbegin(); it != selected.rend(); ++it)
			{
				if (it->isGp())
				{
					selected.push_back(*it);
					sum += 8;
					break;
				}
			}
		}

		const bool anyXmm = std::any_of(selected.begin(), selected.end(), [](const JitReg& r) { return r.isXmm(); });
		if (anyXmm)
		{
			if (sum)
				a.sub(x86::rsp, sum);
			m_pushedBytes += sum;
			uint32_t p = 0;
			for (const JitReg& r : selected)
			{
				// The first register lies lowest and so gets the greatest depth; popAll then finds
				// each one at distance p again.
				m_records.push_back({m_pushedBytes - p, r});
				const auto mem = x86::qword_ptr(x86::rsp, static_cast<int32_t>(p));
				if (r.isXmm())
					a.movq(mem, r.as<JitReg128>());
				else
					a.mov(mem, hostRegs::r64(r));
				p += r.isXmm() ? 16 : 8;
			}
		}
		else
		{
			for (const JitReg& r : selected)
				push(r.as<JitReg64>());
		}

	}

	BlockPrologueScope::BlockPrologueScope(JitBlock& block, bool remember) : m_block(block), m_remember(remember)
	{
		if (remember)
			m_position = block.asm_().cursor();
	}

	BlockPrologueScope::~BlockPrologueScope()
	{
		if (!m_committed)
			commit();
	}

	// Registers first marked used after this point get no save. The records of the saves are made
	// here, so popAll restores them only if it runs later.
	void BlockPrologueScope::commit()
	{
		if (m_committed)
			return;
		m_committed = true;
		if (m_remember)
			m_block.stack().insertSaves(m_position);
	}
}
