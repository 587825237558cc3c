/*
 * Edits the Builder's instruction list in place through three passes that optimize() repeats until
 * a round changes nothing. The first walks forward with a map of known register values and turns
 * computations into constant moves, the second walks forward with a map of which XMM register
 * mirrors which general register, and the third walks backward with the sets of live registers and
 * flags and deletes unread results. The passes share no state but the list itself: a fold can
 * leave an earlier write unread, which the backward pass then removes. Where knowledge runs out,
 * at calls, jumps and instructions asmjit cannot describe, they assume the worst.
 */
#include "dsp/jit/JitOptimizer.h"

#include <array>
#include <vector>

namespace dsp56k
{
	namespace
	{
		using asmjit::BaseNode;
		using asmjit::InstNode;
		using asmjit::InstRWInfo;
		using asmjit::OpRWInfo;
		namespace x86 = asmjit::x86;
		namespace Inst = asmjit::x86::Inst;

		// These bits must match asmjit's CpuRWFlags, because they are tested directly against
		// rw.readFlags() and rw.writeFlags(). Together they make up StatusFlags: 0x00F for the
		// first four and 0x300 for the last two.
		constexpr uint32_t CF = 0x001;
		constexpr uint32_t OF = 0x002;
		constexpr uint32_t SF = 0x004;
		constexpr uint32_t ZF = 0x008;
		constexpr uint32_t AF = 0x100;
		constexpr uint32_t PF = 0x200;
		// Hardware number of rsp, which registerSlot() uses unchanged as the slot.
		constexpr uint32_t RspSlot = 4;

		constexpr uint64_t bit(uint32_t slot) { return uint64_t(1) << slot; }
		// The case of 64 is split off because shifting a 64-bit value by 64 is undefined in C++.
		constexpr uint64_t widthMask(uint32_t bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

		bool isJump(asmjit::InstId id)
		{
			// The range test relies on asmjit numbering its instruction ids alphabetically, so ja
			// to jz spans the conditional jumps and jmp as well.
			return (id >= Inst::kIdJa && id <= Inst::kIdJz) || id == Inst::kIdLoop || id == Inst::kIdLoope || id == Inst::kIdLoopne;
		}

		bool isControlTransfer(const InstNode& in)
		{
			// An instruction with a label as a direct operand counts even if it is not in the jump
			// list, since control may continue at that label.
			const asmjit::InstId id = in.id();
			return id == Inst::kIdCall || id == Inst::kIdRet || isJump(id) || in.hasLabelOp();
		}

		// Instructions whose register effects are not all in their operand
		// list; the passes give up what they know around them.
		bool hasHiddenRegisterEffects(const InstNode& in)
		{
			switch (in.id())
			{
			case Inst::kIdLahf:
			case Inst::kIdCpuid:
			case Inst::kIdRdtsc:
			case Inst::kIdRdtscp:
			case Inst::kIdXgetbv:
				return true;
			default:
				// The extra register is kept outside the operand array, for example a rep count or
				// an AVX-512 mask, so loops over the operands would miss it.
				return in.hasExtraReg();
			}
		}

		// These move rsp without naming it as an operand, so each pass handles RspSlot separately
		// for them.
		bool usesStackPointer(asmjit::InstId id)
		{
			switch (id)
			{
			case Inst::kIdPush:
			case Inst::kIdPop:
			case Inst::kIdPushf:
			case Inst::kIdPushfq:
			case Inst::kIdPopf:
			case Inst::kIdPopfq:
				return true;
			default:
				return false;
			}
		}

		// On false the contents of rw must not be used; callers then fall back to their most
		// cautious assumption.
		bool query(const InstNode& in, InstRWInfo& rw)
		{
			return asmjit::InstAPI::queryRWInfo(asmjit::Arch::kX64, in.baseInst(), in.operands(), in.opCount(), &rw) == asmjit::kErrorOk;
		}

		// Gives the same slots as registerSlot(), but from the type and id that a memory operand
		// stores for its base or index. A type not listed here, such as rip, yields NoSlot, which
		// callers must check before calling bit().
		uint32_t memRegSlot(asmjit::RegType type, uint32_t id)
		{
			if (id > 254)
				return JitOptimizer::NoSlot;
			switch (type)
			{
			case asmjit::RegType::kX86_Gpd:
			case asmjit::RegType::kX86_Gpq:
				return id < 31 ? id : 31;
			case asmjit::RegType::kX86_Xmm:
			case asmjit::RegType::kX86_Ymm:
			case asmjit::RegType::kX86_Zmm:
				return 32 + (id < 31 ? id : 31);
			default:
				return JitOptimizer::NoSlot;
			}
		}

		// A write that leaves none of the register's former bits: 64-bit, 32-bit
		// with zero extension, a whole XMM register (or more).
		bool isFullWidthWrite(const asmjit::BaseReg& reg, const OpRWInfo& op)
		{
			// Bytes cleared by extension count as written. A 32-bit write covers 0x0F and extends
			// over 0xF0, giving 0xFF, so it is full; a write to al covers 0x01 only and is not.
			const uint64_t covered = op.writeByteMask() | op.extendByteMask();
			if (reg.group() == asmjit::RegGroup::kGp)
				return (covered & 0xFF) == 0xFF;
			if (reg.group() == asmjit::RegGroup::kVec)
				return (covered & 0xFFFF) == 0xFFFF;
			return false;
		}

		// Returns a pointer into the node's own operand array, so it goes stale in meaning once
		// the instruction is rewritten. Null means the operand is absent, not a general register,
		// or a virtual one.
		const x86::Gp* gpOperand(const InstNode& in, uint32_t index)
		{
			if (index >= in.opCount() || !in.op(index).isReg())
				return nullptr;
			const auto& r = in.op(index).as<x86::Reg>();
			if (!r.isGp() || r.id() > 254)
				return nullptr;
			return &in.op(index).as<x86::Gp>();
		}

		// Known register values; a value is what the whole register holds.
		struct ConstState
		{
			uint64_t known = 0;
			std::array<uint64_t, JitOptimizer::SlotCount> value{};

			void forget(uint32_t slot)
			{
				if (slot != JitOptimizer::NoSlot)
					known &= ~bit(slot);
			}

			bool get(const x86::Gp& r, uint64_t& out) const
			{
				const uint32_t slot = JitOptimizer::registerSlot(r);
				// A high byte register such as ah shares its slot with rax but holds bits 8 to 15,
				// so masking the low bits would give the wrong value; it is reported as unknown.
				if (slot == JitOptimizer::NoSlot || r.isGpbHi() || !(known & bit(slot)))
					return false;
				out = value[slot] & widthMask(r.size() * 8);
				return true;
			}

			// Records a write of v with the width of r. The width decides whether the old contents
			// matter, so callers pass the operand as written and not its 64-bit parent.
			void set(const x86::Gp& r, uint64_t v)
			{
				const uint32_t slot = JitOptimizer::registerSlot(r);
				if (slot == JitOptimizer::NoSlot)
					return;
				if (r.isGpbHi())
				{
					forget(slot);
					return;
				}
				const uint32_t size = r.size();
				if (size >= 4)
				{
					// Storing the masked value also models the zero extension of a 32-bit write:
					// the upper half of the slot becomes 0.
					value[slot] = v & widthMask(size * 8);
					known |= bit(slot);
				}
				else if (known & bit(slot))
				{
					// A byte or word write replaces only the low bits. With 0x12345678 known,
					// writing 0xFF to the low byte gives 0x123456FF. If the register was unknown
					// it stays so, because the other bits are still not known.
					const uint64_t m = widthMask(size * 8);
					value[slot] = (value[slot] & ~m) | (v & m);
				}
			}

			// Intersection of two paths: a register stays known only if both know it and agree on
			// the value.
			void keepCommon(const ConstState& other)
			{
				uint64_t k = known & other.known;
				for (uint32_t s = 0; s < JitOptimizer::SlotCount; ++s)
				{
					if ((k & bit(s)) && value[s] != other.value[s])
						k &= ~bit(s);
				}
				known = k;
			}
		};

		// Computes the instruction's result as the CPU would at the given width; r is valid only
		// when true is returned. The first operand is trimmed up front because right shifts would
		// otherwise pull in higher bits, while b may stay sign-extended since the result is
		// trimmed at the end.
		bool fold(asmjit::InstId id, uint32_t bits, uint64_t a, uint64_t b, uint64_t& r)
		{
			const uint64_t m = widthMask(bits);
			a &= m;
			// x86 masks shift counts to 6 bits for 64-bit operands and to 5 bits for narrower
			// ones, so an 8-bit shift can still see a count up to 31. That is why the shifts below
			// test count against bits.
			const uint32_t count = static_cast<uint32_t>(b & (bits == 64 ? 63 : 31));
			switch (id)
			{
			case Inst::kIdAdd: r = a + b; break;
			case Inst::kIdSub: r = a - b; break;
			case Inst::kIdAnd: r = a & b; break;
			case Inst::kIdOr: r = a | b; break;
			case Inst::kIdXor: r = a ^ b; break;
			case Inst::kIdShl: r = count >= bits ? 0 : a << count; break;
			case Inst::kIdShr: r = count >= bits ? 0 : a >> count; break;
			case Inst::kIdSar:
			{
				// Moves the operand's sign bit up to bit 63 and back to sign-extend it. For 8
				// bits, 0x80 becomes -128; shifted by 1 that is -64, which the final mask turns
				// into 0xC0.
				const int64_t s = static_cast<int64_t>(a << (64 - bits)) >> (64 - bits);
				r = static_cast<uint64_t>(s >> (count > 63 ? 63 : count));
				break;
			}
			case Inst::kIdRol:
			case Inst::kIdRor:
			case Inst::kIdRorx:
			{
				uint32_t c = (id == Inst::kIdRorx ? static_cast<uint32_t>(b & (bits - 1)) : count) % bits;
				// A left rotation is done as the opposite right rotation. Rotating the byte 0x81
				// left by 1 gives c = 7, then (0x81 >> 7) | (0x81 << 1) = 0x103, masked to 0x03.
				if (id == Inst::kIdRol)
					c = (bits - c) % bits;
				// A rotation by zero is split off because a << bits would be undefined for 64-bit
				// operands.
				r = c == 0 ? a : (a >> c) | (a << (bits - c));
				break;
			}
			case Inst::kIdNeg: r = uint64_t(0) - a; break;
			case Inst::kIdNot: r = ~a; break;
			default: return false;
			}
			r &= m;
			return true;
		}

		// Two-operand forms whose second operand is a constant. Shifts and rotates appear here but
		// not in the register list below, so a count in cl is not folded.
		bool isFoldableWithImmediate(asmjit::InstId id)
		{
			switch (id)
			{
			case Inst::kIdAdd: case Inst::kIdAnd: case Inst::kIdOr: case Inst::kIdSub: case Inst::kIdXor:
			case Inst::kIdRol: case Inst::kIdRor: case Inst::kIdSar: case Inst::kIdShl: case Inst::kIdShr:
				return true;
			default:
				return false;
			}
		}

		bool isFoldableWithRegister(asmjit::InstId id)
		{
			switch (id)
			{
			case Inst::kIdAdd: case Inst::kIdAnd: case Inst::kIdOr: case Inst::kIdSub: case Inst::kIdXor:
				return true;
			default:
				return false;
			}
		}

		asmjit::Imm immediateOf(const x86::Gp& r, uint64_t v)
		{
			if (r.size() == 8)
				return asmjit::Imm(static_cast<int64_t>(v));
			// Below 64 bits the value is passed zero-extended, so a 32-bit -1 becomes 0xFFFFFFFF.
			return asmjit::Imm(v & widthMask(r.size() * 8));
		}

		// Turns the node into a plain two-operand mov without moving it in the list. The caller
		// must make sure that the flags of the old instruction are not needed, because mov sets
		// none.
		void rewriteAsMove(InstNode& in, const asmjit::Operand_& dst, const asmjit::Operand_& src)
		{
			in.setId(Inst::kIdMov);
			// Options and extra register belonged to the former instruction and would otherwise be
			// applied to the mov.
			in.resetOptions();
			in.resetExtraReg();
			// Copies first: dst or src may be references into the operand array.
			const asmjit::Operand_ d = dst;
			const asmjit::Operand_ s = src;
			in.resetOpRange(0, in.opCount());
			in.setOp(0, d);
			in.setOp(1, s);
			in.setOpCount(2);
		}

		// Whether a later instruction can read any of the pending flags before
		// each of them is defined anew; reaching a control transfer, an
		// instruction asmjit cannot describe or the end of the list counts as
		// a read.
		bool flagsReadLater(const BaseNode* from, uint32_t pending)
		{
			pending &= JitOptimizer::StatusFlags;
			if (!pending)
				return false;
			for (const BaseNode* n = from->next(); n; n = n->next())
			{
				// Labels are passed over: execution falls through them, and what follows is still
				// the code that runs next.
				if (!n->isInst())
					continue;
				const auto& in = *n->as<InstNode>();
				if (isControlTransfer(in))
					return true;
				InstRWInfo rw;
				if (!query(in, rw))
					return true;
				if (static_cast<uint32_t>(rw.readFlags()) & pending)
					return true;
				// Only flags certainly overwritten leave the pending set. After an add, an inc
				// removes the others but leaves CF pending, so a later adc still counts as a
				// reader.
				pending &= ~JitOptimizer::definedFlags(in, static_cast<uint32_t>(rw.writeFlags()));
				if (!pending)
					return false;
			}
			return true;
		}
	}

	uint32_t JitOptimizer::registerSlot(const asmjit::BaseReg& reg)
	{
		const uint32_t id = reg.id();
		// Virtual registers have ids above this limit and no fixed hardware register to track.
		if (id > 254)
			return NoSlot;
		// Capping keeps a general slot within 0 to 31 and a vector slot within 32 to 63, so bit()
		// never shifts by 64 or more.
		const uint32_t capped = id < 31 ? id : 31;
		if (reg.group() == asmjit::RegGroup::kGp)
			return capped;
		if (reg.group() == asmjit::RegGroup::kVec)
			return 32 + capped;
		return NoSlot;
	}

	uint32_t JitOptimizer::definedFlags(const asmjit::InstNode& in, uint32_t written)
	{
		written &= StatusFlags;
		switch (in.id())
		{
		case Inst::kIdBt:
		case Inst::kIdBts:
		case Inst::kIdBtr:
		case Inst::kIdBtc:
			return written & CF;
		case Inst::kIdAnd:
		case Inst::kIdOr:
		case Inst::kIdXor:
		case Inst::kIdTest:
			return written & ~AF;
		case Inst::kIdAndn:
		case Inst::kIdBzhi:
		case Inst::kIdBlsi:
		case Inst::kIdBlsr:
		case Inst::kIdBlsmsk:
			return written & ~(AF | PF);
		case Inst::kIdBextr:
			return written & (CF | OF | ZF);
		case Inst::kIdMul:
		case Inst::kIdImul:
			return written & (CF | OF);
		case Inst::kIdBsf:
		case Inst::kIdBsr:
			return written & ZF;
		case Inst::kIdLzcnt:
		case Inst::kIdTzcnt:
			return written & (CF | ZF);
		case Inst::kIdDiv:
		case Inst::kIdIdiv:
			return 0;
		case Inst::kIdShl:
		case Inst::kIdSal:
		case Inst::kIdShr:
		case Inst::kIdSar:
		case Inst::kIdShld:
		case Inst::kIdShrd:
		case Inst::kIdRol:
		case Inst::kIdRor:
		case Inst::kIdRcl:
		case Inst::kIdRcr:
		{
			// A count of zero leaves every flag; a count in a register may be
			// zero. OF is defined for a count of one only, AF never.
			const uint32_t last = in.opCount() ? in.opCount() - 1 : 0;
			// A shift with an implied count, a count in a register or a memory destination is
			// treated as defining nothing, which only keeps more code.
			if (in.opCount() < 2 || !in.op(last).isImm() || !in.op(0).isReg())
				return 0;
			const uint32_t bits = in.op(0).as<asmjit::BaseReg>().size() * 8;
			// The count is masked as the CPU does it: shl eax, 33 is a shift by 1 and therefore
			// defines OF too.
			const uint32_t count = static_cast<uint32_t>(in.op(last).as<asmjit::Imm>().valueAs<uint64_t>() & (bits == 64 ? 63 : 31));
			if (count == 0)
				return 0;
			const uint32_t of = count == 1 ? OF : 0;
			switch (in.id())
			{
			case Inst::kIdRol:
			case Inst::kIdRor:
			case Inst::kIdRcl:
			case Inst::kIdRcr:
				return written & (CF | of);
			default:
				// Only byte and word operands can get here with a count this large; CF is then not
				// defined for every such shift, so none of the flags is claimed.
				if (count >= bits)
					return 0;
				return written & (CF | SF | ZF | PF | of);
			}
		}
		default:
			return written;
		}
	}

	uint32_t JitOptimizer::optimize()
	{
		// Every change rewrites an instruction into a form no pass changes
		// again or removes one, so the rounds end; the cap only guards.
		uint32_t total = 0;
		for (int round = 0; round < 64; ++round)
		{
			// Folding runs before removal so that registers whose readers became constants can
			// lose their defining writes in the same round. For mov eax, 5 then add eax, 3, the
			// add becomes mov eax, 8 and the first mov goes, provided the add's flags are
			// redefined before any read or jump.
			uint32_t changes = foldConstants();
			changes += replaceVectorReloads();
			changes += removeDeadWrites();
			total += changes;
			if (changes == 0)
				break;
		}
		return total;
	}

	uint32_t JitOptimizer::foldConstants()
	{
		// Pre-scan: how often each label is referred to. A label is entered
		// with what its jumps knew only when all of them were merged before
		// the label node is reached.
		std::vector<uint32_t> references;
		auto refer = [&](uint32_t labelId) {
			if (labelId >= references.size())
				references.resize(labelId + 1, 0);
			++references[labelId];
		};
		for (BaseNode* n = m_builder.firstNode(); n; n = n->next())
		{
			if (n->isInst())
			{
				const auto& in = *n->as<InstNode>();
				for (uint32_t i = 0; i < in.opCount(); ++i)
				{
					// Taking a label's address counts as a reference too, as do embedded labels in
					// data. Such references are never merged as jumps, so the label's count cannot
					// be reached and it starts with nothing known.
					const asmjit::Operand_& op = in.op(i);
					if (op.isLabel())
						refer(op.id());
					else if (op.isMem() && op.as<asmjit::BaseMem>().hasBaseLabel())
						refer(op.as<asmjit::BaseMem>().baseId());
				}
			}
			else if (n->isEmbedLabel())
				refer(n->as<asmjit::EmbedLabelNode>()->labelId());
			else if (n->isEmbedLabelDelta())
			{
				refer(n->as<asmjit::EmbedLabelDeltaNode>()->labelId());
				refer(n->as<asmjit::EmbedLabelDeltaNode>()->baseLabelId());
			}
		}
		// Marks labels the walk has already gone by, which is how a backward jump is told from a
		// forward one.
		std::vector<uint8_t> passed(references.size(), 0);

		// State gathered for a label not yet reached: the values common to the jumps seen so far,
		// and how many jumps that was.
		struct Pending
		{
			uint32_t label;
			uint32_t merged;
			ConstState state;
		};
		std::array<Pending, MaxPendingLabels> pending;
		uint32_t pendingCount = 0;
		auto findPending = [&](uint32_t labelId) -> int {
			for (uint32_t i = 0; i < pendingCount; ++i)
			{
				if (pending[i].label == labelId)
					return static_cast<int>(i);
			}
			return -1;
		};

		ConstState cur;
		uint32_t changes = 0;

		for (BaseNode* n = m_builder.firstNode(); n; n = n->next())
		{
			if (n->isLabel())
			{
				const uint32_t labelId = n->as<asmjit::LabelNode>()->labelId();
				// A label without references is entered only by falling into it, so the current
				// state passes through unchanged.
				const uint32_t refs = labelId < references.size() ? references[labelId] : 0;
				const int e = findPending(labelId);
				if (refs != 0)
				{
					// The state on falling in is intersected with that of the jumps. With two
					// references, both merged, and rax = 5 on every path but rcx differing, only
					// rax stays known.
					if (e >= 0 && pending[e].merged == refs)
						cur.keepCommon(pending[e].state);
					else
						cur.known = 0;
				}
				// Fills the gap with the last entry; the order of the entries has no meaning.
				if (e >= 0)
					pending[e] = pending[--pendingCount];
				if (labelId < passed.size())
					passed[labelId] = 1;
				continue;
			}
			if (!n->isInst())
				continue;

			auto& in = *n->as<InstNode>();
			if (isControlTransfer(in))
			{
				bool hasLabel = false;
				for (uint32_t i = 0; i < in.opCount(); ++i)
				{
					if (!in.op(i).isLabel())
						continue;
					hasLabel = true;
					const uint32_t labelId = in.op(i).id();
					if (labelId < passed.size() && passed[labelId])
						continue;  // backward: its label starts with nothing known
					const int e = findPending(labelId);
					if (e >= 0)
					{
						// Must be the state at this jump, before later instructions on the
						// fall-through path change it.
						pending[e].state.keepCommon(cur);
						++pending[e].merged;
					}
					else if (pendingCount < MaxPendingLabels)
						pending[pendingCount++] = {labelId, 1, cur};
					else
						pending[MaxPendingLabels - 1] = {labelId, 1, cur};  // the former label's count no longer matches
				}
				// A call may change registers, and a transfer without a label, such as ret or an
				// indirect jump, leaves no state to carry on. After a jmp to a label the state is
				// kept; the code up to the next label is not reached from here, and merging it
				// there can only drop knowledge.
				if (!hasLabel || in.id() == Inst::kIdCall)
					cur.known = 0;
				continue;
			}

			InstRWInfo rw;
			const bool described = query(in, rw);
			if (!described || hasHiddenRegisterEffects(in))
			{
				if (!described)
				{
					for (uint32_t i = 0; i < in.opCount(); ++i)
					{
						if (in.op(i).isReg())
							cur.forget(registerSlot(in.op(i).as<asmjit::BaseReg>()));
					}
				}
				else
					cur.known = 0;
				continue;
			}
			if (usesStackPointer(in.id()))
				cur.forget(RspSlot);

			const asmjit::InstId id = in.id();
			const x86::Gp* dst = gpOperand(in, 0);
			const uint32_t writtenFlags = static_cast<uint32_t>(rw.writeFlags());
			uint64_t a = 0;
			uint64_t b = 0;
			uint64_t r = 0;

			if (id == Inst::kIdMov && in.opCount() == 2 && dst)
			{
				if (const x86::Gp* src = gpOperand(in, 1))
				{
					if (cur.get(*src, b))
					{
						// Copied because dst points into the operand array that the rewrite
						// resets.
						const x86::Gp d = *dst;
						rewriteAsMove(in, d, immediateOf(d, b));
						cur.set(d, b);
						++changes;
					}
					else
						cur.forget(registerSlot(*dst));
					continue;
				}
				if (in.op(1).isImm())
				{
					// Not counted as a change: the mov already has its final form, and counting it
					// would keep the rounds going.
					cur.set(*dst, in.op(1).as<asmjit::Imm>().valueAs<uint64_t>());
					continue;
				}
			}

			if (dst && in.opCount() == 2 && in.op(1).isImm() && isFoldableWithImmediate(id))
			{
				if (cur.get(*dst, a) && fold(id, dst->size() * 8, a, in.op(1).as<asmjit::Imm>().valueAs<uint64_t>(), r))
				{
					const x86::Gp d = *dst;
					if (!flagsReadLater(n, writtenFlags))
					{
						rewriteAsMove(in, d, immediateOf(d, r));
						++changes;
					}
					cur.set(d, r);  // the value is known whether or not the flags keep the instruction
					continue;
				}
			}
			else if (dst && in.opCount() == 2 && isFoldableWithRegister(id))
			{
				if (const x86::Gp* src = gpOperand(in, 1))
				{
					const x86::Gp d = *dst;
					// A register xored with or subtracted from itself gives 0 whatever it held, so
					// the result is recorded without needing a known input. The instruction itself
					// is left in place.
					if ((id == Inst::kIdXor || id == Inst::kIdSub) && src->id() == d.id() && src->size() == d.size() && !d.isGpbHi() && !src->isGpbHi())
					{
						cur.set(d, 0);
						continue;
					}
					if (cur.get(d, a) && cur.get(*src, b) && fold(id, d.size() * 8, a, b, r))
					{
						if (!flagsReadLater(n, writtenFlags))
						{
							rewriteAsMove(in, d, immediateOf(d, r));
							++changes;
						}
						cur.set(d, r);
						continue;
					}
				}
			}
			else if (dst && id == Inst::kIdRorx && in.opCount() == 3 && in.op(2).isImm())
			{
				if (const x86::Gp* src = gpOperand(in, 1))
				{
					// rorx writes no flags and does not read its destination, so only the source
					// must be known and no flag check is needed.
					if (cur.get(*src, a) && fold(id, dst->size() * 8, a, in.op(2).as<asmjit::Imm>().valueAs<uint64_t>(), r))
					{
						const x86::Gp d = *dst;
						rewriteAsMove(in, d, immediateOf(d, r));
						cur.set(d, r);
						++changes;
						continue;
					}
				}
			}
			else if (dst && in.opCount() == 1 && (id == Inst::kIdNeg || id == Inst::kIdNot))
			{
				if (cur.get(*dst, a) && fold(id, dst->size() * 8, a, 0, r))
				{
					const x86::Gp d = *dst;
					// not leaves the flags alone, while neg sets them and needs the check.
					if (id == Inst::kIdNot || !flagsReadLater(n, writtenFlags))
					{
						rewriteAsMove(in, d, immediateOf(d, r));
						++changes;
					}
					cur.set(d, r);
					continue;
				}
			}

			// Anything else: what it writes is no longer known.
			for (uint32_t i = 0; i < in.opCount(); ++i)
			{
				const asmjit::Operand_& op = in.op(i);
				// An operand beyond those asmjit reports on is taken as written.
				const bool writes = i >= rw.opCount() || rw.operand(i).isWrite();
				if (op.isReg() && writes)
					cur.forget(registerSlot(op.as<asmjit::BaseReg>()));
				else if (op.isMem() && i < rw.opCount() && (rw.operand(i).isMemBaseWrite() || rw.operand(i).isMemIndexWrite()))
				{
					// Some instructions also change the address register itself, as the string
					// moves do when they advance rsi and rdi.
					const auto& m = op.as<asmjit::BaseMem>();
					if (m.hasBaseReg())
						cur.forget(memRegSlot(m.baseType(), m.baseId()));
					if (m.hasIndexReg())
						cur.forget(memRegSlot(m.indexType(), m.indexId()));
				}
			}
		}
		return changes;
	}

	uint32_t JitOptimizer::replaceVectorReloads()
	{
		// One entry per XMM register: the general register it was last filled from, and whether
		// all 64 bits were copied. An entry is good only while neither register has been touched
		// since.
		struct Copy
		{
			uint32_t gp = 0;
			bool wide = false;
			bool valid = false;
		};
		std::array<Copy, 32> copies{};
		auto clearAll = [&] {
			for (Copy& c : copies)
				c.valid = false;
		};
		auto invalidateGp = [&](uint32_t gp) {
			for (Copy& c : copies)
			{
				if (c.valid && c.gp == gp)
					c.valid = false;
			}
		};

		uint32_t changes = 0;
		BaseNode* next = nullptr;
		for (BaseNode* n = m_builder.firstNode(); n; n = next)
		{
			// Fetched first, because the node may be removed below.
			next = n->next();
			if (n->isLabel())
			{
				// Other paths can enter here with different register contents.
				clearAll();
				continue;
			}
			if (!n->isInst())
				continue;
			auto& in = *n->as<InstNode>();
			if (isControlTransfer(in) || hasHiddenRegisterEffects(in))
			{
				clearAll();
				continue;
			}

			const asmjit::InstId id = in.id();
			if ((id == Inst::kIdMovd || id == Inst::kIdMovq) && in.opCount() == 2 && in.op(0).isReg() && in.op(1).isReg())
			{
				const auto& d = in.op(0).as<x86::Reg>();
				const auto& s = in.op(1).as<x86::Reg>();
				if (d.isXmm() && s.isGp() && d.id() <= 31 && s.id() <= 31)
				{
					// Overwrites what was recorded for this XMM register before. Copies of the
					// general register in other XMM registers remain valid, as it is only read.
					copies[d.id()] = {s.id(), s.size() == 8, true};
					continue;
				}
				if (d.isGp() && s.isXmm() && d.id() <= 31 && s.id() <= 31 && copies[s.id()].valid)
				{
					const Copy c = copies[s.id()];
					const bool wideReload = d.size() == 8;
					const uint32_t dstId = d.id();
					++changes;
					// Only a full 64-bit round trip into the same register changes nothing. A
					// 32-bit one clears the upper half of the register, so it stays as a mov of
					// the register to itself.
					if (wideReload && c.wide && dstId == c.gp)
					{
						m_builder.removeNode(n);
						continue;
					}
					// If either side was 32 bits wide, the upper half of the result is 0: movd
					// clears it in the XMM register and a 32-bit reload clears it in the
					// destination. A 32-bit mov gives the same.
					if (wideReload && c.wide)
						rewriteAsMove(in, x86::gpq(dstId), x86::gpq(c.gp));
					else
						rewriteAsMove(in, x86::gpd(dstId), x86::gpd(c.gp));  // a 32-bit reload or copy zero-extends
				}
			}

			// Any register named here loses its copies, even if it is only read; this needs no
			// access information and errs towards fewer replacements. A reload rewritten above
			// passes through too, so its new destination is invalidated.
			for (uint32_t i = 0; i < in.opCount(); ++i)
			{
				if (!in.op(i).isReg())
					continue;
				const auto& r = in.op(i).as<x86::Reg>();
				if (r.id() > 31)
					continue;
				if (r.isGp())
					invalidateGp(r.id());
				else if (r.isVec())
					copies[r.id()].valid = false;
			}
			if (usesStackPointer(id))
				invalidateGp(RspSlot);
		}
		return changes;
	}

	uint32_t JitOptimizer::removeDeadWrites()
	{
		// Live at the end of the list and across control transfers: general slots 0 to 15 and
		// every vector slot.
		constexpr uint64_t initialLive = 0xFFFFull | (0xFFFFFFFFull << 32);
		uint64_t live = initialLive;
		uint32_t liveFlags = StatusFlags;
		uint32_t changes = 0;

		auto markMemRegs = [&](const asmjit::BaseMem& m) {
			if (m.hasBaseReg())
			{
				const uint32_t s = memRegSlot(m.baseType(), m.baseId());
				if (s != NoSlot)
					live |= bit(s);
			}
			if (m.hasIndexReg())
			{
				const uint32_t s = memRegSlot(m.indexType(), m.indexId());
				if (s != NoSlot)
					live |= bit(s);
			}
		};

		BaseNode* prev = nullptr;
		// Walking backward means that live describes what the code after the current node still
		// reads. Labels need no handling, since each jump already assumes everything in
		// initialLive is read at its target.
		for (BaseNode* n = m_builder.lastNode(); n; n = prev)
		{
			prev = n->prev();
			if (!n->isInst())
				continue;
			auto& in = *n->as<InstNode>();
			if (isControlTransfer(in))
			{
				live |= initialLive;
				liveFlags = StatusFlags;
				continue;
			}
			InstRWInfo rw;
			if (!query(in, rw) || hasHiddenRegisterEffects(in))
			{
				// With unknown effects, even slots outside initialLive are treated as read.
				live = ~uint64_t(0);
				liveFlags = StatusFlags;
				continue;
			}
			const uint32_t readFlags = static_cast<uint32_t>(rw.readFlags()) & StatusFlags;
			const uint32_t writtenFlags = static_cast<uint32_t>(rw.writeFlags()) & StatusFlags;
			const asmjit::InstId id = in.id();

			// Instructions touching memory or the stack are never removed, not even loads. Every
			// register they name becomes live, including destinations, and they end no register's
			// or flag's life.
			if (in.hasMemOp() || usesStackPointer(id))
			{
				for (uint32_t i = 0; i < in.opCount(); ++i)
				{
					const asmjit::Operand_& op = in.op(i);
					if (op.isReg())
					{
						const uint32_t s = registerSlot(op.as<asmjit::BaseReg>());
						if (s != NoSlot)
							live |= bit(s);
					}
					else if (op.isMem())
						markMemRegs(op.as<asmjit::BaseMem>());
				}
				if (usesStackPointer(id))
					live |= bit(RspSlot);
				liveFlags |= readFlags;
				continue;
			}

			bool writesRegister = false;
			bool resultUsed = false;
			for (uint32_t i = 0; i < in.opCount(); ++i)
			{
				const asmjit::Operand_& op = in.op(i);
				if (!op.isReg())
					continue;
				if (i < rw.opCount() && !rw.operand(i).isWrite())
					continue;
				writesRegister = true;
				const uint32_t s = registerSlot(op.as<asmjit::BaseReg>());
				// A register without a slot, such as a mask register, cannot be followed, so its
				// result counts as used.
				if (s == NoSlot || i >= rw.opCount() || (live & bit(s)))
					resultUsed = true;
			}
			// The result must be unread in its registers and in its flags. A cmp or test writes no
			// register and is kept even when its flags are dead.
			if (writesRegister && !resultUsed && !(writtenFlags & liveFlags))
			{
				m_builder.removeNode(n);
				++changes;
				continue;
			}

			// Kills first, then reads: an operand both written and read, or
			// written only in part, stays live.
			for (uint32_t i = 0; i < in.opCount() && i < rw.opCount(); ++i)
			{
				const asmjit::Operand_& op = in.op(i);
				if (!op.isReg())
					continue;
				const OpRWInfo& info = rw.operand(i);
				const auto& reg = op.as<asmjit::BaseReg>();
				const uint32_t s = registerSlot(reg);
				// A partial write leaves old bits that a later reader may want, so it does not end
				// the life of the value before it.
				if (s != NoSlot && info.isWriteOnly() && isFullWidthWrite(reg, info))
					live &= ~bit(s);
			}
			for (uint32_t i = 0; i < in.opCount(); ++i)
			{
				const asmjit::Operand_& op = in.op(i);
				if (!op.isReg())
					continue;
				const auto& reg = op.as<asmjit::BaseReg>();
				const uint32_t s = registerSlot(reg);
				if (s == NoSlot)
					continue;
				if (i >= rw.opCount())
				{
					live |= bit(s);
					continue;
				}
				const OpRWInfo& info = rw.operand(i);
				if (info.isRead() || (info.isWrite() && !isFullWidthWrite(reg, info)))
					live |= bit(s);
			}
			// Same order as for registers: an adc first ends the flags it defines and then makes
			// the CF it reads live again.
			liveFlags &= ~definedFlags(in, writtenFlags);
			liveFlags |= readFlags;
		}
		return changes;
	}
}
