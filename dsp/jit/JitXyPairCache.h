#pragma once
// XyPairCache: keeps the pair view (X, 48 bits: X1 in 47..24, X0 in 23..0)
// and the half views (X0, X1) of one of the DSP's input registers consistent
// inside the register pool. The halves are the authority: a written half
// stays in its own slot until a store merges it into the 64-bit container
// without disturbing the other half. The pair slot is only ever a read copy:
// it is never stored from a GP register, is loaded with the written halves
// merged in, and is dropped (or, while locked, marked stale and rebuilt on
// the next 48-bit read) whenever a half is written, so a 48-bit read never
// sees an old half. Owned by DspRegPool (one for X, one for Y); compile time
// only.

#include "dsp/jit/JitDspRegSlot.h"
#include "dsp/jit/JitHostRegs.h"

namespace dsp56k
{
	class DspRegPool;

	class XyPairCache
	{
	public:
		XyPairCache(DspRegPool& pool, DspRegSlot pair, DspRegSlot low, DspRegSlot high)
			: m_pool(pool), m_pair(pair), m_low(low), m_high(high)
		{
		}

		// Load of a half that is read and not mapped.
		void loadHalf(DspRegSlot half, const JitReg64& dst);
		// Store of a written half that is being released (its register may be
		// clobbered).
		void storeHalf(DspRegSlot half, const JitReg64& src);
		// Merges the written halves into the container; they stay written.
		void storePair();
		// Load of the pair slot: the container with the written halves merged.
		void loadPair(const JitReg64& dst);
		// The 48-bit value into dst.
		void getXY(const JitReg64& dst);

		bool isStale() const { return m_stale; }
		void setStale(bool stale) { m_stale = stale; }

		DspRegSlot pair() const { return m_pair; }
		DspRegSlot low() const { return m_low; }
		DspRegSlot high() const { return m_high; }

	private:
		void mergeWrittenHalves(const JitReg64& r);

		DspRegPool& m_pool;
		DspRegSlot m_pair;
		DspRegSlot m_low;
		DspRegSlot m_high;
		bool m_stale = false;
	};
}
