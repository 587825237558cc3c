// The block analysis: where a block starts and ends and what it does, decided
// from the instruction table before any code is emitted. The emission follows
// the result instruction by instruction; the chain records the loops it finds.

#include "dsp/jit/JitBlock.h"

#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitCacheEntry.h"
#include "dsp/jit/JitOps.h"
#include "dsp/jit/MmuArray.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Log.h"
#include "dsp/core/Memory.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/RegisterUsage.h"

#include <algorithm>

namespace dsp56k
{
	namespace
	{
		constexpr RegisterMask regBit(RegisterId id) { return RegisterMask(1) << static_cast<int32_t>(id); }

		constexpr RegisterMask MaskM = regBit(RegisterId::M0) | regBit(RegisterId::M1) | regBit(RegisterId::M2) | regBit(RegisterId::M3) |
		                               regBit(RegisterId::M4) | regBit(RegisterId::M5) | regBit(RegisterId::M6) | regBit(RegisterId::M7);
		constexpr RegisterMask MaskSr = regBit(RegisterId::EMR) | regBit(RegisterId::MR) | regBit(RegisterId::CCR);
		constexpr RegisterMask MaskMode = regBit(RegisterId::EMR) | regBit(RegisterId::MR);

		constexpr TWord DorForeverWord = 0x000202;
		constexpr TWord DoForeverWord = 0x000203;

		bool isForeverWord(TWord word) { return word == DorForeverWord || word == DoForeverWord; }

		bool isDo(Instruction id)
		{
			switch (id)
			{
			case Do_ea: case Do_aa: case Do_xxx: case Do_S: case DoForever:
				return true;
			default:
				return false;
			}
		}

		bool isDor(Instruction id)
		{
			switch (id)
			{
			case Dor_ea: case Dor_aa: case Dor_xxx: case Dor_S: case DorForever:
				return true;
			default:
				return false;
			}
		}

		// The P-memory writes of the move table: MOVEM and the P side of MOVEP
		// with the direction bit clear.
		bool writesPMemory(Instruction id, TWord op)
		{
			switch (id)
			{
			case Movem_ea: return getFieldValue<Movem_ea, Field_W>(op) == 0;
			case Movem_aa: return getFieldValue<Movem_aa, Field_W>(op) == 0;
			case Movep_eapp: return getFieldValue<Movep_eapp, Field_W>(op) == 0;
			case Movep_eaqq: return getFieldValue<Movep_eaqq, Field_W>(op) == 0;
			default: return false;
			}
		}

		bool writesPMemory(Instruction first, Instruction second, TWord op)
		{
			return writesPMemory(first, op) || (second != InstructionNone && writesPMemory(second, op));
		}

		bool hasConditionField(Instruction id) { return hasField(id, Field_CCCC) || hasField(id, Field_bbbbb); }

		// Marks ForeverLoop when the recorded loop that ends at the address is a
		// FOREVER one.
		void markForeverLoopEndingAt(JitBlockInfo& info, const Memory& mem, const std::map<TWord, TWord>& loops, TWord end)
		{
			if (info.flags & JitBlockInfo::ForeverLoop)
				return;
			for (const auto& [start, loopEnd] : loops)
			{
				if (loopEnd != end)
					continue;
				if (isForeverWord(mem.get(MemArea_P, start)))
					info.flags |= JitBlockInfo::ForeverLoop;
				return;
			}
		}
	}

	void JitBlock::getInfo(JitBlockInfo& info, const DSP& dsp, TWord pc, const JitConfig& config, const MmuArray<JitCacheEntry>& cache,
	                       const std::set<TWord>& volatileP, const std::map<TWord, TWord>& loops, const std::map<TWord, uint32_t>& loopEnds,
	                       std::vector<uint32_t>* cycles, std::vector<uint64_t>* registersUsed)
	{
		const Memory& mem = dsp.memory();
		const OpcodeLookup& opcodes = dsp.opcodes();

		info = JitBlockInfo{};
		if (cycles)
			cycles->clear();
		if (registersUsed)
			registersUsed->clear();

		const TWord limit = pc >= 0x100 ? mem.size(MemArea_P) : pc + 2;
		info.pc = pc;

		if (pc >= 2 && loops.find(pc - 2) != loops.end())
		{
			info.flags |= JitBlockInfo::LoopBodyStart;
			if (isForeverWord(mem.get(MemArea_P, pc - 2)))
				info.flags |= JitBlockInfo::ForeverLoop;
		}

		RegisterMask writtenM = 0;
		bool srRead = false;
		bool srWritten = false;

		auto holdsBlock = [&](TWord a) { return a < cache.size() && cache[a].block != nullptr; };

		while (true)
		{
			const TWord a = pc + info.memSize;
			if (a >= limit)
			{
				info.terminationReason = JitBlockInfo::SizeLimit;
				break;
			}

			// An instruction whose words run past the limit belongs to the next
			// block (a vector holds two words), unless it is the first one.
			const uint32_t totalLength = getInstructionLength(dsp, a);
			if (a + totalLength > limit && info.instructionCount > 0)
			{
				info.terminationReason = JitBlockInfo::SizeLimit;
				break;
			}
			bool overlaps = false;
			for (TWord i = a; i < a + totalLength; ++i)
				overlaps |= holdsBlock(i);
			if (overlaps)
			{
				info.terminationReason = JitBlockInfo::ExistingBlock;
				break;
			}

			TWord op, opB;
			mem.getOpcode(a, op, opB);

			Instruction first, second;
			opcodes.getInstructionTypes(op, first, second);
			const uint32_t flags = getInstructionFlags(first, second);
			const uint32_t length = dsp56k::getInstructionLength(op, first, second);

			RegisterUsage usage;
			getRegistersReadWrittenPair(usage, op, first, second);
			RegisterMask written = usage.written;
			RegisterMask read = usage.read;

			if ((written & regBit(RegisterId::LA)) && !(flags & OpHardwareDo) && first != Enddo && second != Enddo)
				info.flags |= JitBlockInfo::WritesLA;

			bool isRep = (flags & (OpRepImmediate | OpRepDynamic)) != 0;
			uint32_t repeatedLength = 0;
			uint32_t repeatedCycles = 0;
			bool repeatedWritesP = false;
			TWord rOp = 0, rOpB = 0;
			Instruction rFirst = InstructionNone, rSecond = InstructionNone;
			if (isRep)
			{
				mem.getOpcode(a + length, rOp, rOpB);
				opcodes.getInstructionTypes(rOp, rFirst, rSecond);
				// What REP does not repeat follows as an instruction of its own,
				// after the block that REP ends as a loop instruction.
				isRep = isRepeatable(rOp, rFirst, rSecond);
			}
			if (isRep)
			{
				RegisterUsage rUsage;
				getRegistersReadWrittenPair(rUsage, rOp, rFirst, rSecond);
				written |= rUsage.written;
				read |= rUsage.read;
				repeatedLength = dsp56k::getInstructionLength(rOp, rFirst, rSecond);
				repeatedCycles = getCyclesPair(rFirst, rSecond, rOp);
				// Every repetition writes a word of P; the block must end so that the
				// words written are looked at before anything runs on from there.
				repeatedWritesP = writesPMemory(rFirst, rSecond, rOp);
			}

			// A fast interrupt that writes SSL changes the mode on its return.
			if ((written & regBit(RegisterId::SSL)) && pc < 0x100)
				written |= regBit(RegisterId::MR);

			if (written & MaskMode)
				info.flags |= JitBlockInfo::ChangesMode;
			if (written & MaskM)
			{
				info.flags |= JitBlockInfo::ChangesMode;
				writtenM |= written & MaskM;
			}

			// An M register read after a write in the same block would need the
			// new addressing mode, which the block was not compiled for.
			if ((read & writtenM) && info.instructionCount > 0)
			{
				info.terminationReason = JitBlockInfo::ModeChange;
				break;
			}

			bool endAfterThis = false;
			const bool onVolatile = volatileP.count(a) != 0 || (volatileP.count(a + 1) != 0 && (length == 2 || isRep));
			if (onVolatile)
			{
				info.terminationReason = JitBlockInfo::VolatileP;
				if (info.instructionCount > 0)
					break;
				endAfterThis = true;
			}

			info.writtenRegs |= written;
			info.readRegs |= read;
			srRead |= (read & MaskSr) != 0;
			srWritten |= (written & MaskSr) != 0;
			if (srWritten && !srRead)
				info.flags |= JitBlockInfo::SrWrittenBeforeRead;

			info.memSize += length;
			info.instructionCount += 1;
			if (cycles)
				cycles->push_back(getCyclesPair(first, second, op) + repeatedCycles);
			if (registersUsed)
				registersUsed->push_back(read | written);
			if (isRep)
			{
				info.memSize += repeatedLength;
				info.instructionCount += 1;
			}

			if (isDo(first) || isDor(first))
			{
				const TWord end = isDo(first) ? ((opB + 1) & 0xFFFFFF) : ((a + signExtend24(opB) + 1) & 0xFFFFFF);
				info.loopEnd = end;
				info.loopStart = a;
				const auto it = loops.find(a);
				if (it != loops.end() && it->second != end)
					info.flags |= JitBlockInfo::LoopEndMoved;
			}

			const TWord next = pc + info.memSize;

			// A DO or DOR whose last address is its own extension word has no
			// body: a pass ends right after it, as after the last instruction of
			// any loop, so the block ends there as a loop end.
			if (info.loopStart == a && info.loopEnd == next)
			{
				info.terminationReason = JitBlockInfo::LoopEnd;
				markForeverLoopEndingAt(info, mem, loops, next);
				break;
			}

			if (!isRep)
			{
				if (flags & OpBranch)
				{
					info.terminationReason = JitBlockInfo::Branch;
					info.branchTarget = getBranchTarget(first, op, opB, a);
					info.branchIsConditional = hasConditionField(first);
					if (config.supportBranchAtLoopEnd && loopEnds.find(next) != loopEnds.end())
					{
						markForeverLoopEndingAt(info, mem, loops, next);
						if (info.branchIsConditional)
							LOG("Conditional branch at the end of a DO loop at " << HEX(a)
							    << ", supportBranchAtLoopEnd does not cover this - the loop will run a single iteration and leave LA/LC on the stack");
						else
							info.flags |= JitBlockInfo::BranchAtLoopEnd;
					}
					break;
				}
				if (flags & OpReturn)
				{
					info.terminationReason = JitBlockInfo::Return;
					break;
				}
				// An LA or LC write at a loop's last address (BRKcc, ENDDO, MOVEC
				// there) still ends a pass: the loop end below comes after it.
				if ((written & (regBit(RegisterId::LA) | regBit(RegisterId::LC))) && loopEnds.find(next) == loopEnds.end())
				{
					info.terminationReason = JitBlockInfo::LoopRegisterWrite;
					break;
				}
				if (flags & OpLoop)
				{
					info.terminationReason = JitBlockInfo::LoopInstruction;
					break;
				}
				// STOP leaves PC on itself as WAIT may: nothing after it runs.
				if (first == Wait || first == Stop)
				{
					info.terminationReason = JitBlockInfo::Wait;
					break;
				}
			}

			const bool writesP = writesPMemory(first, second, op) || repeatedWritesP;

			if (loopEnds.find(next) != loopEnds.end())
			{
				info.terminationReason = JitBlockInfo::LoopEnd;
				if (writesP)
					info.flags |= JitBlockInfo::PWriteAtLoopEnd;
				markForeverLoopEndingAt(info, mem, loops, next);
				break;
			}
			if (writesP)
			{
				info.terminationReason = JitBlockInfo::PMemWrite;
				break;
			}
			if (written & MaskMode)
			{
				info.terminationReason = JitBlockInfo::ModeChange;
				break;
			}
			if (!isRep && pc >= 0x100 && config.maxInstructionsPerBlock != 0 && info.instructionCount >= config.maxInstructionsPerBlock)
			{
				info.terminationReason = JitBlockInfo::InstructionLimit;
				break;
			}
			if (endAfterThis)
				break;
		}
	}
}

namespace dsp56k
{
	uint32_t JitOps::ccrLiveAfter(const DSP& dsp, const JitBlockInfo& info, TWord address)
	{
		constexpr uint32_t All = 0xFF;
		const Memory& mem = dsp.memory();
		const OpcodeLookup& opcodes = dsp.opcodes();
		const TWord end = info.pc + info.memSize;

		// A REP's instruction reads what its own pass before left; REP counts
		// with it, as in the block.
		auto useAt = [&](TWord a)
		{
			TWord op, opB;
			mem.getOpcode(a, op, opB);
			Instruction first = InstructionNone, second = InstructionNone;
			opcodes.getInstructionTypes(op, first, second);
			if (getInstructionFlags(first, second) & (OpRepImmediate | OpRepDynamic))
				return CcrUse{};
			return ccrUse(first, second, op);
		};
		auto lengthAt = [&](TWord a) { return std::max<uint32_t>(JitBlock::getInstructionLength(dsp, a), 1); };

		if (address < info.pc || address >= end || !useAt(address).known)
			return All;

		// Forward to the first instruction that reads or overwrites each bit;
		// the block's end sees every bit still undecided there. A long run
		// that touches no condition code (NOPs, moves) counts as seeing what
		// is undecided after a few instructions, so that a block's compile
		// stays linear in its length.
		constexpr uint32_t MaxLookAhead = 32;
		uint32_t undecided = All & ~ccrBitsAlwaysLive();
		uint32_t live = ccrBitsAlwaysLive();
		uint32_t looked = 0;
		for (TWord a = address + lengthAt(address); a < end && undecided && looked < MaxLookAhead; a += lengthAt(a), ++looked)
		{
			const CcrUse use = useAt(a);
			if (!use.known)
				return All;
			live |= undecided & use.read;
			undecided &= ~(use.read | use.overwritten);
		}
		return live | undecided;
	}
}
