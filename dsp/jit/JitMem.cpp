/*
 * Lowers each DSP data access to host instructions, choosing the shortest addressing form that
 * reaches the word. Constant addresses go through constantPtr, which settles area, bounds and
 * operand at compile time. Register addresses go through prepareRuntime, which emits the base
 * selection and the bounds code; the access and Runtime::finish must follow at once. A JitMemPtr
 * record travels from one access to the next so that a loaded base can serve again. Peripheral
 * accesses run prepareNativeCall first, then load the word directly or set up the arguments of a
 * thunk.
 */
#include "dsp/jit/JitMem.h"

#include "dsp/jit/JitBlock.h"
#include "dsp/jit/JitBlockRuntimeData.h"
#include "dsp/jit/JitDspRegPool.h"
#include "dsp/jit/JitEmitter.h"
#include "dsp/jit/JitStackHelper.h"
#include "dsp/jit/JitThunks.h"

#include "dsp/core/Dsp.h"
#include "dsp/core/Memory.h"

namespace dsp56k
{
	namespace x86 = asmjit::x86;
	using hostRegs::r32;
	using hostRegs::r64;

	namespace
	{
		// Zero is rejected first, because 0 & (0 - 1) is 0 as well and would pass the bit test.
		bool isPowerOfTwo(uint32_t v) { return v && (v & (v - 1)) == 0; }

		const DspRegs& regsOf(JitBlock& b) { return b.dsp().regs(); }
		uint64_t regsAddress(JitBlock& b) { return reinterpret_cast<uint64_t>(&regsOf(b)); }
	}

	// The limit works out at 0x7C000000, which is 2 GiB less the 64 MiB that 2^24 four-byte words
	// span.
	bool Jitmem::isLowAbsolute(uint64_t host)
	{
		// Word 0 of an area (and so any word of it) plus the scaled 24-bit index
		// stays a positive 32-bit displacement.
		return host < (uint64_t(1) << 31) - 4ull * 0x1000000;
	}

	// The result 0 stands for equal addresses and also for a distance beyond 32 bits, so a caller
	// must already know that the two are in reach of each other.
	int32_t Jitmem::int32Distance(uint64_t a, uint64_t b)
	{
		const int64_t d = static_cast<int64_t>(a - b);
		return fitsInt32(d) ? static_cast<int32_t>(d) : 0;
	}

	bool Jitmem::flat() const { return !m_block.dsp().memory().hasMmuSupport(); }

	// DSP words take four host bytes each: address 0x10 lies 0x40 bytes into its area. No bounds
	// or bridge test happens here.
	uint64_t Jitmem::hostAddress(EMemArea area, TWord address) const
	{
		return reinterpret_cast<uint64_t>(m_block.dsp().memory().getMemAreaPtr(area)) + 4ull * address;
	}

	// A fixed distance from the register block in rbx to the DSP object, so generated code can
	// form the object's address with one lea instead of a 64-bit constant.
	int32_t Jitmem::dspDisplacement() const
	{
		return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(&m_block.dsp()) - reinterpret_cast<const uint8_t*>(&regsOf(m_block)));
	}

	void Jitmem::loadDspAddress(const JitReg64& dst) const
	{
		m_block.asm_().lea(r64(dst), x86::ptr(hostRegs::regBase, dspDisplacement()));
	}

	// --- Host-memory moves -----------------------------------------------------

	asmjit::x86::Mem Jitmem::makePtr(const JitReg64& base, uint64_t baseValue, uint64_t target, uint32_t size)
	{
		// The register must hold baseValue when the generated code runs. With baseValue 0x10000
		// and target 0x10040 the operand is [base + 0x40]. Callers test hasBase() to see whether
		// the target was in reach.
		if (target == baseValue)
			return x86::ptr(r64(base), 0, size);
		const int64_t d = static_cast<int64_t>(target - baseValue);
		if (fitsInt32(d))
			return x86::ptr(r64(base), static_cast<int32_t>(d), size);
		return x86::Mem();
	}

	asmjit::x86::Mem Jitmem::makePtr(const JitReg64& scratch, const void* host, uint32_t size) const
	{
		const x86::Mem m = m_block.dspRegPool().makeDspPtr(host, size);
		if (m.hasBase())
			return m;
		// Scratch is overwritten on this path alone, but a caller can't tell beforehand which path
		// is taken and must count it as lost.
		m_block.asm_().mov(r64(scratch), reinterpret_cast<uint64_t>(host));
		return x86::ptr(r64(scratch), 0, size);
	}

	void Jitmem::leaRelative(const JitReg64& dst, const JitReg64& base, uint64_t baseValue, uint64_t target) const
	{
		m_block.asm_().lea(r64(dst), x86::ptr(r64(base), int32Distance(target, baseValue)));
	}

	// Writing a 32-bit register clears the upper half of the 64-bit one, so a loaded word can be
	// used as a 64-bit index straight away.
	void Jitmem::load32(const JitReg& dst, const asmjit::x86::Mem& src) const { m_block.asm_().mov(r32(dst), src); }
	void Jitmem::load64(const JitReg& dst, const asmjit::x86::Mem& src) const { m_block.asm_().mov(r64(dst), src); }

	void Jitmem::load32(DspValue& dst, const asmjit::x86::Mem& src) const
	{
		if (!dst.isRegValid())
			dst.allocate(DspValue::Temp24);
		m_block.asm_().mov(dst.view32(), src);
	}

	void Jitmem::load8(DspValue& dst, const asmjit::x86::Mem& src) const
	{
		if (!dst.isRegValid())
			dst.allocate(DspValue::Temp8);
		// Zero extension leaves no stale upper bits, so the whole 32-bit view is valid after a
		// byte load.
		m_block.asm_().movzx(dst.view32(), src);
	}

	void Jitmem::store32(const asmjit::x86::Mem& dst, const JitReg& src) const { m_block.asm_().mov(dst, r32(src)); }
	void Jitmem::store64(const asmjit::x86::Mem& dst, const JitReg& src) const { m_block.asm_().mov(dst, r64(src)); }

	void Jitmem::store32(const asmjit::x86::Mem& dst, const DspValue& src) const
	{
		if (src.isImmediate())
			storeImm32(dst, static_cast<uint32_t>(src.imm()));
		else
			m_block.asm_().mov(dst, src.view32());
	}

	void Jitmem::store8(const asmjit::x86::Mem& dst, const DspValue& src) const
	{
		if (src.isImmediate())
			storeImm8(dst, static_cast<uint8_t>(src.imm()));
		else
			m_block.asm_().mov(dst, hostRegs::r8(src.reg()));
	}

	void Jitmem::storeImm32(const asmjit::x86::Mem& dst, uint32_t imm) const { m_block.asm_().mov(dst, imm); }
	void Jitmem::storeImm8(const asmjit::x86::Mem& dst, uint8_t imm) const { m_block.asm_().mov(dst, imm); }

	void Jitmem::storeHost32(const void* host, const DspValue& src) const
	{
		// makePtr may load the host address into rax, so rax stays reserved until the store is
		// emitted, and the value must not live there.
		const ReservedRax rax(m_block);
		store32(makePtr(x86::rax, host, 4), src);
	}

	void Jitmem::storeHost32(const void* host, const JitReg& src) const
	{
		const ReservedRax rax(m_block);
		store32(makePtr(x86::rax, host, 4), src);
	}

	void Jitmem::storeHost64(const void* host, const JitReg& src) const
	{
		const ReservedRax rax(m_block);
		store64(makePtr(x86::rax, host, 8), src);
	}

	void Jitmem::storeHost64(const void* host, uint64_t imm) const
	{
		// x86 can't store a full 64-bit immediate to memory. The value goes through a temporary,
		// which leaves rax free for the address in the overload called below.
		const TempGpReg t(m_block);
		m_block.asm_().mov(t.get(), imm);
		storeHost64(host, t.get());
	}

	void Jitmem::loadHost32(const JitReg& dst, const void* host) const
	{
		// The destination doubles as the address scratch: the load reads the pointer from it and
		// overwrites it in the same instruction.
		load32(dst, makePtr(r64(dst), host, 4));
	}

	// --- DSP memory ----------------------------------------------------------------

	bool Jitmem::constantPtr(JitMemPtr& record, EMemArea& area, TWord address) const
	{
		const Memory& mem = m_block.dsp().memory();
		// The area is replaced by the mapped one before the size test, since the limit that counts
		// is that of the area the word ends up in. The caller sees the change through the
		// reference.
		area = mem.mapBridgedArea(area, address);
		if (address >= mem.size(area))
			return false;
		const uint64_t host = hostAddress(area, address);

		// A base left by an earlier access is tried first. Reaching the word from it costs no
		// instruction, and the record keeps its base for the next access.
		if (record.base.isValid())
		{
			const x86::Mem m = makePtr(record.base, record.baseAddress, host, 4);
			if (m.hasBase())
			{
				record.ptr = m;
				return true;
			}
		}
		else
		{
			const x86::Mem m = m_block.dspRegPool().makeDspPtr(reinterpret_cast<const void*>(host), 4);
			if (m.hasBase())
			{
				// An rbx operand leaves record.base invalid: there is no loaded register to own or
				// to hand on.
				record.ptr = m;
				return true;
			}
		}

		// X and Y words above the bridge are P's words whatever the mapping, so
		// the operand holds where the word really is.
		const TWord bridge = mem.getBridgedMemoryAddress();
		const EMemArea loadArea = (area != MemArea_P && bridge && address >= bridge) ? MemArea_P : area;
		const uint64_t loadHost = hostAddress(loadArea, address);

		// Memory in the low two gigabytes: a 32-bit absolute address, no base.
		if (!record.base.isValid() && isLowAbsolute(loadHost))
		{
			record.ptr = x86::dword_ptr_abs(loadHost);
			return true;
		}

		// Else a new base register.
		auto holder = std::make_unique<DspValue>(m_block);
		holder->allocate(DspValue::Temp48);
		const JitReg64 r = holder->view64();
		JitEmitter& a = m_block.asm_();
		// Address forms from short to long: a lea from the base already loaded, a lea from rbx,
		// and last a 64-bit immediate.
		if (record.base.isValid() && fitsInt32(static_cast<int64_t>(loadHost - record.baseAddress)))
			a.lea(r, x86::ptr(r64(record.base), static_cast<int32_t>(loadHost - record.baseAddress)));
		else if (fitsInt32(static_cast<int64_t>(loadHost - regsAddress(m_block))))
			a.lea(r, x86::ptr(hostRegs::regBase, static_cast<int32_t>(loadHost - regsAddress(m_block))));
		else
			a.mov(r, loadHost);

		// The new record is built completely before it replaces the old one. The lea above may
		// read the old base, whose holder must keep its register until that instruction is
		// emitted.
		JitMemPtr fresh;
		fresh.holder = std::move(holder);
		fresh.base = r;
		fresh.ptr = x86::dword_ptr(r);
		fresh.baseAddress = loadHost;
		record = std::move(fresh);
		return true;
	}

	JitMemPtr Jitmem::readDspMemory(DspValue& dst, EMemArea area, TWord address, JitMemPtr record) const
	{
		const bool inside = constantPtr(record, area, address);
		if (!dst.isRegValid())
		{
			// A destination without a register gets one even when the address is outside, because
			// the zero has to land somewhere.
			dst.allocate(DspValue::Temp24);
			dst.materialize();
		}
		// Outside the area a read gives 0, as Memory::get does.
		if (inside)
			m_block.asm_().mov(dst.view32(), record.ptr);
		else
			m_block.asm_().mov(dst.view32(), asmjit::imm(0));
		return record;
	}

	JitMemPtr Jitmem::writeDspMemory(EMemArea area, TWord address, const DspValue& value, JitMemPtr record) const
	{
		// In this mode each write becomes a call. No operand is formed, so the record goes back as
		// it came.
		if (m_block.getConfig().memWritesViaNativeCall)
		{
			nativeMemWrite(area, nullptr, nullptr, address, value);
			return record;
		}
		if (!constantPtr(record, area, address))
			return record;  // dropped
		store32(record.ptr, value);
		return record;
	}

	JitMemPtr Jitmem::readDspMemory(DspValue& dst, EMemArea area, const DspValue& address, JitMemPtr record) const
	{
		// An immediate address takes the constant form, whose bounds and bridge decisions are made
		// now and cost nothing at run time.
		if (address.isImmediate())
			return readDspMemory(dst, area, address.imm24(), std::move(record));
		return readDspMemory(dst, area, address.view32(), std::move(record));
	}

	JitMemPtr Jitmem::writeDspMemory(EMemArea area, const DspValue& address, const DspValue& value, JitMemPtr record) const
	{
		if (address.isImmediate())
			return writeDspMemory(area, address.imm24(), value, std::move(record));
		return writeDspMemory(area, address.view32(), value, std::move(record));
	}

	// Carries one run-time access from prepareRuntime to finish. Both temporaries start out
	// unacquired and are taken only on paths that need them; they are held until this object is
	// destroyed, so it must outlive the access.
	struct Jitmem::Runtime
	{
		explicit Runtime(JitBlock& block) : borrowed(block, false), copy(block, false) {}

		x86::Mem ptr() const
		{
			// The shift of 2 scales the word address by four. Without a base the displacement is
			// itself the absolute address of word 0, which isLowAbsolute has kept low enough for
			// the sum to stay positive.
			if (!base.isValid())
				return x86::dword_ptr_abs(static_cast<uint32_t>(displacement), r64(address), 2);
			return x86::dword_ptr(base, r64(address), 2, displacement);
		}
		void finish(JitEmitter& a)
		{
			// Bound after the access, so that a failed bounds test lands just behind it. Clearing
			// the flag keeps a second call from binding the label again.
			if (hasSkip)
				a.bind(skip);
			hasSkip = false;
		}

		JitMemPtr keep;  // the record handed in while its base is still in use
		TempGpReg borrowed;
		TempGpReg copy;
		JitReg64 base;
		int32_t displacement = 0;
		JitReg32 address;
		asmjit::Label skip;
		bool hasSkip = false;
	};

	void Jitmem::prepareRuntime(Runtime& rt, JitMemPtr& record, EMemArea area, const JitReg32& address, const JitReg& dstReg, Bounds bounds) const
	{
		JitEmitter& a = m_block.asm_();
		rt.address = r32(address);

		if (!flat() || area == MemArea_P)
		{
			// Word 0 of the area as [base + displacement]; every 24-bit address
			// is mapped in host-mapped mode, and P needs no bridge.
			EMemArea wordArea = area;
			constantPtr(record, wordArea, 0);
			// A base in the record wins over rbx, since the displacement taken below belongs to
			// whichever register constantPtr used in the operand.
			if (record.base.isValid())
				rt.base = r64(record.base);
			else if (record.ptr.hasBase())
				rt.base = hostRegs::regBase;
			// else no base: word 0 is a 32-bit absolute address
			rt.displacement = record.ptr.offsetLo32();
			emitBounds(rt, area, bounds);
			return;
		}

		// Flat X or Y: at or above the bridge the word is P's.
		const uint64_t pWord0 = hostAddress(MemArea_P, 0);
		const uint64_t xyWord0 = hostAddress(area, 0);
		JitReg64 pReg;
		if (record.base.isValid() && record.baseAddress == pWord0)
		{
			pReg = r64(record.base);
		}
		else
		{
			// rax holds the address of P's word 0 only as far as the cmov below; the access itself
			// goes through the selected base.
			pReg = x86::rax;
			const int64_t fromRegs = static_cast<int64_t>(pWord0 - regsAddress(m_block));
			if (record.base.isValid() && fitsInt32(static_cast<int64_t>(pWord0 - record.baseAddress)))
				a.lea(pReg, x86::ptr(r64(record.base), static_cast<int32_t>(pWord0 - record.baseAddress)));
			else if (fitsInt32(fromRegs))
				a.lea(pReg, x86::ptr(hostRegs::regBase, static_cast<int32_t>(fromRegs)));
			else
				a.mov(pReg, pWord0);
		}

		JitReg64 xyReg;
		// Picks a register that may be overwritten: the record's own base, or the destination,
		// which the load replaces anyway. The destination is ruled out when it is also the
		// address, because the index must survive until the load.
		if (record.base.isValid() && record.baseAddress == xyWord0)
			xyReg = r64(record.base);
		else if (dstReg.isValid() && !hostRegs::same(dstReg, address))
			xyReg = r64(dstReg);
		else
		{
			rt.borrowed.acquire();
			xyReg = rt.borrowed.get();
		}
		a.lea(xyReg, x86::ptr(pReg, int32Distance(xyWord0, pWord0)));
		// The unsigned compare selects the base without a branch. With a bridge at $800, address
		// $7FF keeps the X or Y base and $800 takes P's; the operand then adds four times the
		// address to either.
		a.cmp(rt.address, m_block.dsp().memory().getBridgedMemoryAddress());
		a.cmovae(xyReg, pReg);
		rt.base = xyReg;
		rt.displacement = 0;
		// The registers stay borrowed until the access is emitted; the record
		// has no reusable base afterwards.
		rt.keep = std::move(record);
		// The selected base depends on this one address, so the next access must not take it for a
		// known area start. Clearing the record makes that access form its own base.
		record.reset();
		emitBounds(rt, area, bounds);
	}

	void Jitmem::emitBounds(Runtime& rt, EMemArea area, Bounds bounds) const
	{
		// In host-mapped mode no bounds code is needed, and None is for callers that have already
		// emitted one test for several accesses.
		if (bounds == Bounds::None || !flat())
			return;
		JitEmitter& a = m_block.asm_();
		const TWord size = m_block.dsp().memory().size(area);
		if (bounds == Bounds::Read && isPowerOfTwo(size))
		{
			if (m_block.dspRegPool().isInUse(rt.address))
			{
				// A DSP register keeps its value: reduce a copy.
				rt.copy.acquire();
				a.mov(rt.copy.get32(), rt.address);
				rt.address = rt.copy.get32();
			}
			// Wraps by masking: with size 0x8000, address 0x8005 becomes 5. A register that the
			// pool does not have in use is reduced in place, so its caller finds the wrapped
			// address in it afterwards.
			a.and_(rt.address, size - 1);
			return;
		}
		rt.skip = a.newLabel();
		rt.hasSkip = true;
		// The compare is unsigned and the size itself is the first address to be skipped. The
		// label stays open until finish binds it.
		a.cmp(rt.address, size);
		a.jae(rt.skip);
	}

	void Jitmem::readRuntime(DspValue& dst, EMemArea area, const JitReg32& address, JitMemPtr& record, Bounds bounds) const
	{
		// The destination needs its register before prepareRuntime runs, which may build the base
		// pointer in it.
		if (!dst.isRegValid())
			dst.allocate(DspValue::Temp24);
		Runtime rt(m_block);
		prepareRuntime(rt, record, area, address, dst.reg(), bounds);
		m_block.asm_().mov(dst.view32(), rt.ptr());
		rt.finish(m_block.asm_());
	}

	void Jitmem::writeRuntime(EMemArea area, const JitReg32& address, const DspValue& value, JitMemPtr& record, Bounds bounds) const
	{
		Runtime rt(m_block);
		// A write has no destination to lend, so the empty register makes prepareRuntime borrow a
		// temporary when it needs one for the base.
		prepareRuntime(rt, record, area, address, JitReg(), bounds);
		store32(rt.ptr(), value);
		rt.finish(m_block.asm_());
	}

	JitMemPtr Jitmem::readDspMemory(DspValue& dst, EMemArea area, const JitReg32& address, JitMemPtr record) const
	{
		readRuntime(dst, area, address, record, Bounds::Read);
		return record;
	}

	JitMemPtr Jitmem::writeDspMemory(EMemArea area, const JitReg32& address, const DspValue& value, JitMemPtr record) const
	{
		if (m_block.getConfig().memWritesViaNativeCall)
		{
			nativeMemWrite(area, nullptr, &address, 0, value);
			return record;
		}
		writeRuntime(area, address, value, record, Bounds::Write);
		return record;
	}

	// --- L and XY --------------------------------------------------------------------

	void Jitmem::readDspMemoryL(DspValue& dstX, DspValue& dstY, const DspValue& address) const
	{
		if (address.isImmediate())
			readDspMemoryL(dstX, dstY, address.imm24());
		else
			readDspMemoryL(dstX, dstY, address.view32());
	}

	void Jitmem::readDspMemoryL(DspValue& dstX, DspValue& dstY, const JitReg32& address) const
	{
		// One bound for both halves, against the X size; the bridge test then
		// sees the reduced address.
		Runtime bound(m_block);
		// This object outlives both reads because it may own the reduced copy of the address that
		// they index with.
		bound.address = r32(address);
		emitBounds(bound, MemArea_X, Bounds::Read);
		JitMemPtr record;
		// The Y read uses the same index again, so the X load must not land in that register.
		readRuntime(dstX, MemArea_X, bound.address, record, Bounds::None);
		readRuntime(dstY, MemArea_Y, bound.address, record, Bounds::None);
		bound.finish(m_block.asm_());
	}

	JitMemPtr Jitmem::readDspMemoryL(DspValue& dstX, DspValue& dstY, TWord address) const
	{
		// Outside the area both halves read 0 (readDspMemory gives them that).
		JitMemPtr record = readDspMemory(dstX, MemArea_X, address);
		// Passing the record on lets the Y word be addressed from a base that the X read had to
		// load.
		return readDspMemory(dstY, MemArea_Y, address, std::move(record));
	}

	void Jitmem::writeDspMemoryL(const DspValue& address, const DspValue& valueX, const DspValue& valueY) const
	{
		if (address.isImmediate())
			writeDspMemoryL(address.imm24(), valueX, valueY);
		else
			writeDspMemoryL(address.view32(), valueX, valueY);
	}

	void Jitmem::writeDspMemoryL(const JitReg32& address, const DspValue& valueX, const DspValue& valueY) const
	{
		if (m_block.getConfig().memWritesViaNativeCall)
		{
			nativeMemWrite(MemArea_X, nullptr, &address, 0, valueX);
			nativeMemWrite(MemArea_Y, nullptr, &address, 0, valueY);
			return;
		}
		Runtime bound(m_block);
		bound.address = r32(address);
		// One test guards both stores: the skip label is bound after the second, so an address
		// outside X drops the pair.
		emitBounds(bound, MemArea_X, Bounds::Write);
		JitMemPtr record;
		writeRuntime(MemArea_X, address, valueX, record, Bounds::None);
		writeRuntime(MemArea_Y, address, valueY, record, Bounds::None);
		bound.finish(m_block.asm_());
	}

	JitMemPtr Jitmem::writeDspMemoryL(TWord address, const DspValue& valueX, const DspValue& valueY) const
	{
		const Memory& mem = m_block.dsp().memory();
		// Tested here because writeDspMemory checks no bounds when writes go through native calls.
		// Outside X, neither half is written in either mode.
		if (address >= mem.size(MemArea_X))
			return {};
		JitMemPtr record = writeDspMemory(MemArea_X, address, valueX);
		// At or above the bridge both halves are one word: it keeps X.
		if (mem.getBridgedMemoryAddress() == 0 || address < mem.getBridgedMemoryAddress())
			record = writeDspMemory(MemArea_Y, address, valueY, std::move(record));
		return record;
	}

	JitMemPtr Jitmem::readDspMemoryXY(DspValue& dstX, DspValue& dstY, const DspValue& addressX, const DspValue& addressY) const
	{
		// X is loaded before Y's address is used, so a register holding addressY must not be the
		// destination of X.
		JitMemPtr record = readDspMemory(dstX, MemArea_X, addressX);
		return readDspMemory(dstY, MemArea_Y, addressY, std::move(record));
	}

	JitMemPtr Jitmem::writeDspMemoryXY(const DspValue& addressX, const DspValue& addressY, const DspValue& valueX, const DspValue& valueY) const
	{
		JitMemPtr record = writeDspMemory(MemArea_X, addressX, valueX);
		return writeDspMemory(MemArea_Y, addressY, valueY, std::move(record));
	}

	void Jitmem::nativeMemWrite(EMemArea area, const DspValue* addressValue, const JitReg32* addressReg, TWord constAddress, const DspValue& value) const
	{
		(void)addressValue;
		JitEmitter& a = m_block.asm_();
		// Arguments are rcx for the DSP, edx for the area, r8d for the address and r9d for the
		// value. The scopes cover all four until the call has been emitted.
		const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2), a3(m_block, 3);
		const bool valueInArg = !value.isImmediate() && JitStackHelper::isFuncArg(value.reg(), 4);
		const bool addressInArg = addressReg && JitStackHelper::isFuncArg(*addressReg, 4);
		auto moveAddress = [&]
		{
			if (addressReg)
			{
				if (!hostRegs::same(*addressReg, x86::r8))
					a.mov(x86::r8d, r32(*addressReg));
			}
			else
				a.mov(x86::r8d, constAddress);
		};
		auto moveValue = [&](const JitReg32& via)
		{
			if (value.isImmediate())
				a.mov(x86::r9d, static_cast<uint32_t>(value.imm()));
			else if (!hostRegs::same(via, x86::r9))
				a.mov(x86::r9d, via);
		};
		if (valueInArg && addressInArg)
		{
			// Either operand may sit in the other's target register. With the value in r8 and the
			// address in r9, eax takes the value, r8 takes the address, and r9 is then filled from
			// eax.
			a.mov(x86::eax, value.view32());
			moveAddress();
			moveValue(x86::eax);
		}
		else if (valueInArg)
		{
			// The value goes first because it may be in r8, which moveAddress overwrites. The
			// address is outside the argument registers and can wait.
			moveValue(value.view32());
			moveAddress();
		}
		else
		{
			// The address goes first because it may be in r9; a value in a register is outside the
			// argument registers here, so filling r8 can't harm it.
			moveAddress();
			moveValue(value.isImmediate() ? JitReg32() : value.view32());
		}
		// rcx and edx come last, since until the moves above are done they may still hold the
		// address or the value.
		loadDspAddress(x86::rcx);
		a.mov(x86::edx, static_cast<uint32_t>(area));
		m_block.stack().call(&jitThunks::memWrite);
	}

	// --- Peripherals -------------------------------------------------------------------

	void solveRegisterMoves(const std::vector<JitReg64>& destinations, const std::vector<JitReg64>& sources,
	                        const std::function<void(size_t, const JitReg64&, const JitReg64&)>& move)
	{
		// Tracks where each value is at the moment, which changes when one is parked in rax.
		std::vector<JitReg64> from = sources;
		std::vector<bool> pending(destinations.size(), true);
		for (;;)
		{
			bool progress = true;
			while (progress)
			{
				progress = false;
				for (size_t i = 0; i < destinations.size(); ++i)
				{
					if (!pending[i])
						continue;
					bool waits = false;
					if (!hostRegs::same(destinations[i], from[i]))
					{
						// A move has to wait while another pending move still reads the register
						// it would overwrite.
						for (size_t j = 0; j < destinations.size(); ++j)
							if (j != i && pending[j] && hostRegs::same(destinations[i], from[j]))
								waits = true;
					}
					if (waits)
						continue;
					// Entries already in place are passed on too, so the callback has to drop
					// moves whose two registers are the same.
					move(i, destinations[i], from[i]);
					pending[i] = false;
					progress = true;
				}
			}
			// What is left waits in a cycle (two arguments in each other's
			// registers): one source goes through rax, which breaks it. Index 0
			// (the DSP address, from rbx) is never part of one.
			size_t i = 1;
			while (i < destinations.size() && !pending[i])
				++i;
			if (i >= destinations.size())
				return;
			// For r8 from r9 and r9 from r8, rax first takes r9, then r9 takes r8, and r8 takes
			// rax on the next pass. The callback therefore sees one index twice, and no source may
			// start out in rax.
			move(i, x86::rax, from[i]);
			from[i] = x86::rax;
		}
	}

	void Jitmem::prepareNativeCall() const
	{
		m_block.setMemoryCallsOut();
		const JitBlockRuntimeData* rt = m_block.runtimeData();
		DSP& dsp = m_block.dsp();
		// Without runtime data, below P:$100 or with no peripheral hook, the call is marked but no
		// catch-up test is emitted.
		if (!rt || rt->info.pc < 0x100 || !dsp.getPeripheralExec())
			return;

		JitEmitter& a = m_block.asm_();
		DspRegPool& pool = m_block.dspRegPool();
		DspCoreBlock& core = dsp.coreBlock();
		const asmjit::Label end = a.newLabel();
		// The test below reads the cycle counter.
		m_block.beginCountersCurrent();
		{
			const ReservedRax rax(m_block);
			a.mov(x86::rax, reinterpret_cast<uint64_t>(dsp.getPeripheralExec()));
			// The step is taken only while the hook installed at run time is the peripheral one;
			// with another hook the code jumps past it.
			a.cmp(pool.makeDspPtr(&core.execHook, 8), x86::rax);
			a.jne(end);
			a.mov(x86::rax, reinterpret_cast<uint64_t>(&dsp.nextEventMark()));
			a.mov(x86::rax, x86::qword_ptr(x86::rax));
			// Unsigned compare of the cycle count with the event mark: at 100 cycles and a mark of
			// 120 the step is skipped, at 120 it runs.
			a.cmp(pool.makeDspPtr(&core.cycles, 8), x86::rax);
			a.jb(end);
		}
		{
			// The scope closes before the end label is bound, so the jumps above pass over both
			// the saving and the restoring of the register.
			const PushedHostReg a0(m_block, 0);
			loadDspAddress(x86::rcx);
			m_block.stack().call(&jitThunks::peripheralStep);
		}
		a.bind(end);
		m_block.endCountersCurrent();
	}

	void Jitmem::callPeriphRead(DspValue& dst, EMemArea area, const JitReg32* address, TWord constAddress, Instruction inst) const
	{
		JitEmitter& a = m_block.asm_();
		{
			const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2), a3(m_block, 3);
			const int32_t dspDisp = dspDisplacement();
			if (address)
			{
				// rbx stands in as the source of argument 0, which the callback forms with a lea.
				// An address held in rcx is therefore moved out before rcx is loaded.
				solveRegisterMoves({x86::rcx, x86::r8}, {hostRegs::regBase, r64(*address)}, [&](size_t i, const JitReg64& d, const JitReg64& s)
				{
					if (i == 0)
						a.lea(d, x86::ptr(hostRegs::regBase, dspDisp));
					else if (!hostRegs::same(d, s))
						a.mov(r32(d), r32(s));
				});
			}
			else
			{
				loadDspAddress(x86::rcx);
				// The upper byte is forced on, so 0xFFC5 and 0xFFFFC5 both reach the thunk as
				// 0xFFFFC5.
				a.mov(x86::r8d, constAddress | 0xFF0000);
			}
			// edx and r9d are filled only after the moves, because the address may have been in
			// either.
			a.mov(x86::edx, area == MemArea_Y ? 1u : 0u);
			a.mov(x86::r9d, static_cast<uint32_t>(inst));
			m_block.stack().call(&jitThunks::periphRead);
		}
		// After the argument scopes have put saved pool registers back.
		if (!dst.isRegValid())
			dst.allocate(DspValue::Temp24);
		// The result waits in eax across the end of the argument scopes, so whatever they emit has
		// to leave rax alone.
		a.mov(dst.view32(), x86::eax);
	}

	void Jitmem::callPeriphWrite(EMemArea area, const JitReg32* address, TWord constAddress, const DspValue& value) const
	{
		JitEmitter& a = m_block.asm_();
		const PushedHostReg a0(m_block, 0), a1(m_block, 1), a2(m_block, 2), a3(m_block, 3);
		const int32_t dspDisp = dspDisplacement();
		// Only operands that sit in registers join the lists. The DSP address stays at index 0,
		// where the callback and the cycle breaking expect it.
		std::vector<JitReg64> dsts = {x86::rcx};
		std::vector<JitReg64> srcs = {hostRegs::regBase};
		if (address)
		{
			dsts.push_back(x86::r8);
			srcs.push_back(r64(*address));
		}
		if (!value.isImmediate())
		{
			dsts.push_back(x86::r9);
			srcs.push_back(r64(value.reg()));
		}
		solveRegisterMoves(dsts, srcs, [&](size_t i, const JitReg64& d, const JitReg64& s)
		{
			if (i == 0)
				a.lea(d, x86::ptr(hostRegs::regBase, dspDisp));
			else if (!hostRegs::same(d, s))
				a.mov(r32(d), r32(s));
		});
		// Constants are loaded after the register moves, since r9 and r8 may have been sources
		// until then.
		if (value.isImmediate())
			a.mov(x86::r9d, static_cast<uint32_t>(value.imm()));
		if (!address)
			a.mov(x86::r8d, constAddress);
		a.mov(x86::edx, area == MemArea_Y ? 1u : 0u);
		m_block.stack().call(&jitThunks::periphWrite);
	}

	void Jitmem::readPeriph(DspValue& dst, EMemArea area, TWord address, Instruction inst) const
	{
		// No external-bus device exists in this system, so the configured
		// external-bus range has nowhere to go: every address is a peripheral.
		prepareNativeCall();
		IPeripherals* periph = m_block.dsp().getPeriph(area == MemArea_Y ? 1 : 0);
		// Asked while compiling: the returned pointer becomes part of the generated code and has
		// to stay valid as long as the block runs. The catch-up step is emitted before the load,
		// so due peripheral work is done by the time the word is read.
		TWord* direct = periph ? periph->readAsPtr(address | 0xFF0000, inst) : nullptr;
		if (direct)
		{
			if (!dst.isRegValid())
				dst.allocate(DspValue::Temp24);
			load32(dst.reg(), makePtr(dst.view64(), direct, 4));
			return;
		}
		callPeriphRead(dst, area, nullptr, address, inst);
	}

	void Jitmem::readPeriph(DspValue& dst, EMemArea area, const DspValue& address, Instruction inst) const
	{
		if (address.isImmediate())
			readPeriph(dst, area, address.imm24(), inst);
		else
			readPeriph(dst, area, address.view32(), inst);
	}

	void Jitmem::readPeriph(DspValue& dst, EMemArea area, const JitReg32& address, Instruction inst) const
	{
		TempGpReg copy(m_block, false);
		JitReg32 addr = r32(address);
		// The catch-up call loads rcx and the read call fills all four argument registers, so an
		// address in one of them is copied to a temporary first.
		if (JitStackHelper::isFuncArg(address, 4))
		{
			copy.acquire();
			m_block.asm_().mov(copy.get32(), addr);
			addr = copy.get32();
		}
		prepareNativeCall();
		callPeriphRead(dst, area, &addr, 0, inst);
	}

	void Jitmem::writePeriph(EMemArea area, TWord address, const DspValue& value) const
	{
		// The peripherals are stepped before the write, so an event already due is handled with
		// the register's old value.
		prepareNativeCall();
		callPeriphWrite(area, nullptr, address, value);
	}

	void Jitmem::writePeriph(EMemArea area, const DspValue& address, const DspValue& value) const
	{
		if (address.isImmediate())
			writePeriph(area, address.imm24(), value);
		else
			writePeriph(area, address.view32(), value);
	}

	void Jitmem::writePeriph(EMemArea area, const JitReg32& address, const DspValue& value) const
	{
		TempGpReg copy(m_block, false);
		JitReg32 addr = r32(address);
		// The copy is made before prepareNativeCall, whose own call loads rcx; callPeriphWrite
		// then takes the address from the temporary.
		if (JitStackHelper::isFuncArg(address, 4))
		{
			copy.acquire();
			m_block.asm_().mov(copy.get32(), addr);
			addr = copy.get32();
		}
		prepareNativeCall();
		callPeriphWrite(area, &addr, 0, value);
	}
}
