#pragma once
// DSP: one emulated DSP56300 core. It owns the register block that generated
// code works on, the cycle counters, the interrupt machinery (pending ring,
// cross-thread host-command queue, pseudo-vector functions, exec hooks), the
// instruction-cache model, the decode cache and its translator (IJit), and a
// disassembler holding the names of its memory and its peripherals (the state
// dump prints with it). It is tied to one Memory and to two peripheral blocks,
// the X side and the Y side.
//
// The board builds the memory, then the core, and calls exec() in a loop on
// the one thread that steps the machine: each step calls the exec hook
// (peripheral step, interrupt service, fast-interrupt epilogue, or nothing
// during a long interrupt) and then runs the code at PC through the
// translator. Everything here runs on that thread, except
// injectExternalInterrupt and the queue queries, which one other thread (the
// host side of the host port) may call.
//
// Generated code calls a few routines natively: op_Wait, lockCache,
// extractInsert, op_Debug, op_Trap, op_Pflushun, op_Pfree and op_Reset.

#include "dsp/core/DspRegs.h"
#include "dsp/core/InstructionCache.h"
#include "dsp/core/JitInterface.h"
#include "dsp/core/Memory.h"
#include "dsp/core/OpcodeLookup.h"
#include "dsp/core/Peripherals.h"
#include "dsp/core/RegisterSnapshot.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

namespace dsp56k
{
	class DSP;
	class Disassembler;

	// An exec hook and a peripheral-step function.
	using TExecHook = void (*)(DSP& dsp);

	// An interpreter handler: core, opcode word.
	using TInterpreterFunc = void (*)(DSP& dsp, TWord op);

	struct DecodeCacheEntry
	{
		TInterpreterFunc run;   // executes the word; op_ResolveCache while unresolved
		TInterpreterFunc move;  // parallel-move part of an ALU operation with a parallel move
		TInterpreterFunc alu;   // ALU part (also under IFcc / IFcc.U)
	};

	// The core's interrupt state.
	enum ProcessingMode : uint32_t
	{
		ProcessingMode_Default = 0,            // no interrupt running
		ProcessingMode_FastInterruptDone = 1,  // a fast interrupt has just completed (or RTI)
		ProcessingMode_FastInterrupt = 2,      // a vector's code runs as a fast interrupt
		ProcessingMode_LongInterrupt = 3,      // the vector's code called a subroutine
	};

	// The translator's slot for a P write made by generated code: the last
	// word a run changed, processed after the block by the translator.
	struct PendingProgramWrite
	{
		static constexpr uint32_t None = 0xFFFFFFFF;

		uint32_t address;  // None when no write is pending
		uint32_t value;
	};

	// The part of the core that generated code reaches at fixed offsets from
	// the register block.
	struct DspCoreBlock
	{
		DspRegs regs;
		uint64_t cycles;        // one per DSP instruction run: the peripherals' time base
		uint64_t instructions;  // the instruction table's cycle counts of the instructions run
		uint32_t processingMode;
		TExecHook execHook;
		TJitFunc* jitEntries;  // set by the translator, indexed by P address
		uint32_t ccrPending;   // CCR bits still to be derived from ccrPendingResult
		int64_t ccrPendingResult;
		PendingProgramWrite pendingProgramWrite;  // filled by generated code
		IJit* jitOwner;  // the translator; its entry functions find themselves through it
	};

	static_assert(offsetof(DspCoreBlock, regs) == 0);
	static_assert(offsetof(DspCoreBlock, cycles) == 368);
	static_assert(offsetof(DspCoreBlock, instructions) == 376);
	static_assert(offsetof(DspCoreBlock, processingMode) == 384);
	static_assert(offsetof(DspCoreBlock, execHook) == 392);
	static_assert(offsetof(DspCoreBlock, jitEntries) == 400);
	static_assert(offsetof(DspCoreBlock, ccrPending) == 408);
	static_assert(offsetof(DspCoreBlock, ccrPendingResult) == 416);
	static_assert(offsetof(DspCoreBlock, pendingProgramWrite) == 424);
	static_assert(offsetof(DspCoreBlock, pendingProgramWrite) + offsetof(PendingProgramWrite, address) == 424);
	static_assert(offsetof(DspCoreBlock, pendingProgramWrite) + offsetof(PendingProgramWrite, value) == 428);
	static_assert(offsetof(DspCoreBlock, jitOwner) == 432);
	static_assert(sizeof(TExecHook) == 8 && sizeof(DspCoreBlock::execHook) == 8);
	static_assert(sizeof(DspCoreBlock) == 440);

	// How a pair of peripheral blocks is stepped: the step function and where
	// the X side keeps its next-event mark (null: the core keeps it).
	struct PeripheralStep
	{
		TExecHook exec;
		uint64_t* (*nextEventMark)(IPeripherals& x);
	};

	// Makes a pair of concrete peripheral-block types known to the core. A
	// block type registers itself before the first core with it is built.
	void registerPeripheralStep(const std::type_info& x, const std::type_info& y, PeripheralStep step);

	class DSP
	{
	public:
		static constexpr uint32_t PendingRingSize = 1024;
		static constexpr uint32_t ExternalQueueSize = 32;
		static constexpr uint32_t ExternalDrainLimit = 32;  // the step moves queued entries only into a ring holding fewer
		static constexpr TWord FirstPseudoVector = 256;
		static constexpr uint64_t IdleStepCycles = 0x4000;  // the empty peripheral step's interval
		static constexpr uint64_t WaitMinimumStep = 32;
		static constexpr uint64_t WaitSlice = 0x4000;  // the most one WAIT call advances time

		// The translator comes from the factory; without one the core runs no code.
		DSP(Memory& memory, IPeripherals* x, IPeripherals* y, const JitFactory& jitFactory = {});
		~DSP();

		DSP(const DSP&) = delete;
		DSP& operator=(const DSP&) = delete;

		// One step: the exec hook, then the code at PC. A core that ran STOP
		// does nothing here: its clock stands until reset() (the board builds a
		// new core when it restarts the DSP).
		void exec();

		void reset();

		bool isStopped() const { return m_stopped; }

		// Memory writes from outside generated code.
		void memWrite(EMemArea area, TWord address, TWord value);
		void memWriteP(TWord address, TWord value);
		void resetDecodeCacheAt(TWord address);
		void notifyProgramMemWrite(TWord address);

		// Interrupts, DSP thread.
		void injectInterrupt(TWord vector);
		TWord registerInterruptFunc(std::function<void()> func);

		// A host command from the one other thread: false when the 32-entry
		// queue is full, and the caller tries again later. Never blocks.
		bool injectExternalInterrupt(TWord vector);

		static void execInterrupts(DSP& dsp);
		static void execInterruptDone(DSP& dsp);
		static void execNothing(DSP& dsp);

		// Handlers that generated code calls natively.
		static void op_Wait(DSP& dsp, TWord op);
		static void op_Debug(DSP& dsp, TWord op);
		static void op_Trap(DSP& dsp, TWord op);
		static void op_Pflushun(DSP& dsp, TWord op);
		static void op_Pfree(DSP& dsp, TWord op);
		static void op_Reset(DSP& dsp, TWord op);
		static void lockCache(DSP& dsp, TWord address);
		static void extractInsert(DSP& dsp, TWord control, uint32_t flags);

		// Brings E, U and N up to date in SR from ccrPendingResult.
		void updatePendingCCR();

		// Register block and counters.
		DspRegs& regs() { return m_block.regs; }
		const DspRegs& regs() const { return m_block.regs; }
		DspCoreBlock& coreBlock() { return m_block; }
		TWord getPC() const { return m_block.regs.pc; }
		uint64_t& getCycles() { return m_block.cycles; }
		uint64_t getCycles() const { return m_block.cycles; }
		uint64_t& getInstructions() { return m_block.instructions; }
		uint64_t getInstructions() const { return m_block.instructions; }

		// The interpreter's current-instruction state. WAIT reads the address to
		// stay on the instruction while no interrupt is pending.
		TWord getCurrentInstructionAddress() const { return m_currentOpAddress; }
		void setCurrentInstruction(TWord address, TWord extensionWord, TWord length)
		{
			m_currentOpAddress = address;
			m_currentOpExtension = extensionWord;
			m_currentOpLength = length;
		}

		// Interrupt state.
		uint32_t getProcessingMode() const { return m_block.processingMode; }
		TExecHook getExecHook() const { return m_block.execHook; }
		TExecHook getPeripheralExec() const { return m_peripheralExec; }
		uint64_t& nextEventMark() { return *m_nextEventMark; }

		uint64_t getPendingInterruptReadIndex() const { return m_pendingRead; }
		uint64_t getPendingInterruptWriteIndex() const { return m_pendingWrite; }
		uint32_t pendingInterruptCount() const { return static_cast<uint32_t>(m_pendingWrite - m_pendingRead); }
		bool hasPendingInterrupts() const { return m_pendingWrite != m_pendingRead; }
		TWord pendingInterrupt(uint32_t fromOldest) const { return m_pendingInterrupts[(m_pendingRead + fromOldest) & (PendingRingSize - 1)]; }
		bool hasPendingInterruptInRange(TWord first, TWord last) const;

		uint32_t externalInterruptQueueSize() const;
		bool hasQueuedExternalInterrupts() const { return externalInterruptQueueSize() != 0; }

		// Collaborators.
		Memory& memory() const { return m_memory; }
		IPeripherals* getPeriph(uint32_t side) const { return m_periph[side]; }
		IJit& jit() const { return *m_jit; }
		InstructionCache& getInstructionCache() { return m_cache; }
		const OpcodeLookup& opcodes() const { return m_opcodes; }
		// Built on the opcode lookup with the memory's names, then the X side's
		// and the Y side's; used only on the core's thread.
		Disassembler& disassembler() const { return *m_disassembler; }
		const std::vector<DecodeCacheEntry>& decodeCache() const { return m_decodeCache; }
		std::vector<DecodeCacheEntry>& decodeCache() { return m_decodeCache; }

		// The translator's table of entry functions, one per P address below count.
		void setJitEntries(TJitFunc* entries, TWord count)
		{
			m_block.jitEntries = entries;
			m_jitEntryCount = count;
		}

#include "dsp/core/interpreter/DspInterpreterMembers.inc"

		// The peripheral step of a pair of blocks by their concrete types; an
		// unknown pair is logged and gets the empty step.
		static PeripheralStep selectPeripheralExec(IPeripherals& x, IPeripherals& y);

		// The peripheral step of an X-side block type TX, which offers
		// uint64_t& nextEvent() (its next-event mark) and uint32_t getDelayCycles()
		// (its own step, giving the cycles to its next event).
		template <typename TX>
		static void execPeripheralsOf(DSP& dsp)
		{
			uint64_t& mark = *dsp.m_nextEventMark;
			if (dsp.m_block.cycles < mark)
				return;
			mark = dsp.m_block.cycles + static_cast<TX*>(dsp.m_periph[0])->getDelayCycles();
			dsp.drainExternalInterrupts();
		}

		// The step of a pair without peripherals: wakes every IdleStepCycles to
		// drain the host-command queue.
		static void execPeripheralsNone(DSP& dsp);

		// State dump (DspDump.cpp): the current instruction, the system stack and
		// the registers. errNotImplemented reports an instruction the core does
		// not implement on the log and on standard error and steps over it.
		void dumpState(std::ostream& out);
		void dumpRegisters(std::ostream& out);
		void errNotImplemented(const char* name);

		// The register snapshot: snapshotRegisters records every value that differs
		// from the stored one; readSnapshotRegister reads ids 4 to 66.
		void snapshotRegisters();
		bool readSnapshotRegister(uint32_t id, uint32_t& value);
		uint64_t snapshotValue(uint32_t id);
		const std::vector<RegisterChange>& registerChanges() const { return m_registerChanges; }
		void clearRegisterChanges() { m_registerChanges.clear(); }
		uint64_t storedSnapshotValue(uint32_t id) const { return id < SnapshotRegisterCount ? m_snapshot[id] : 0; }

	private:
		void runCodeAt(TWord address);
		void serveInterrupt();
		void drainExternalInterrupts();
		bool interruptsMasked() const { return ((m_block.regs.sr >> SR_I0) & 3) == 3; }
		void resetDecodeCacheEntry(TWord index);
		void applyExtractInsert(TWord control, uint32_t flags);

		Memory& m_memory;
		IPeripherals* m_periph[2];

		TWord m_currentOpAddress = 0xffffff;
		TWord m_currentOpExtension = 0;
		TWord m_currentOpLength = 0;

		bool m_stopped = false;

		TExecHook m_peripheralExec = nullptr;
		uint64_t* m_nextEventMark = nullptr;
		uint64_t m_ownNextEventMark = 0;

		std::unique_ptr<IJit> m_jit;

		DspCoreBlock m_block{};
		TWord m_jitEntryCount = 0;

		std::array<TWord, PendingRingSize> m_pendingInterrupts{};
		uint64_t m_pendingWrite = 0;
		// The write index as the last fast interrupt returned, until the step
		// after it looks; NoFastReturn otherwise.
		static constexpr uint64_t NoFastReturn = ~uint64_t(0);
		uint64_t m_pendingWriteAtFastReturn = NoFastReturn;
		uint64_t m_pendingRead = 0;

		// Single producer (the host side), single consumer (the peripheral step).
		std::array<TWord, ExternalQueueSize> m_externalQueue{};
		alignas(64) std::atomic<uint64_t> m_externalWrite{0};
		alignas(64) std::atomic<uint64_t> m_externalRead{0};

		// Position i answers pseudo-vector 256 + i; a deque keeps a function in
		// place while it runs, even if it registers another.
		std::deque<std::function<void()>> m_interruptFuncs;

		OpcodeLookup m_opcodes;
		std::vector<DecodeCacheEntry> m_decodeCache;
		InstructionCache m_cache;

		// The state dump's register snapshot (DspDump.cpp).
		std::array<uint64_t, SnapshotRegisterCount> m_snapshot{};
		std::vector<RegisterChange> m_registerChanges;

		std::unique_ptr<Disassembler> m_disassembler;
	};

	template <typename TX, typename TY>
	void registerPeripheralPair()
	{
		registerPeripheralStep(typeid(TX), typeid(TY),
		                       PeripheralStep{&DSP::execPeripheralsOf<TX>, [](IPeripherals& x) -> uint64_t* { return &static_cast<TX&>(x).nextEvent(); }});
	}
}
