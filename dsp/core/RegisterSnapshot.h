#pragma once
// The register snapshot of the core's state dump: 67 register values by id, as
// the dump names and prints them, and the record of a change between two
// snapshots. The core (DspDump.cpp) keeps the stored values and the change
// list; they are touched only by the thread that runs the core.

#include <cstdint>

namespace dsp56k
{
	enum SnapshotRegister : uint32_t
	{
		Snap_x, Snap_y, Snap_a, Snap_b,
		Snap_x0, Snap_x1, Snap_y0, Snap_y1, Snap_a0, Snap_a1, Snap_a2, Snap_b0, Snap_b1, Snap_b2,
		Snap_pc, Snap_sr, Snap_omr, Snap_la, Snap_lc, Snap_ssh, Snap_ssl, Snap_sp, Snap_ep, Snap_sz, Snap_sc, Snap_vba,
		Snap_iprc, Snap_iprp, Snap_bcr, Snap_dcr, Snap_aar0, Snap_aar1, Snap_aar2, Snap_aar3,
		Snap_r0, Snap_r1, Snap_r2, Snap_r3, Snap_r4, Snap_r5, Snap_r6, Snap_r7,
		Snap_n0, Snap_n1, Snap_n2, Snap_n3, Snap_n4, Snap_n5, Snap_n6, Snap_n7,
		Snap_m0, Snap_m1, Snap_m2, Snap_m3, Snap_m4, Snap_m5, Snap_m6, Snap_m7,
		Snap_hit, Snap_miss, Snap_replace, Snap_cyc, Snap_ictr, Snap_cnt1, Snap_cnt2, Snap_cnt3, Snap_cnt4,
		SnapshotRegisterCount
	};
	static_assert(SnapshotRegisterCount == 67);

	struct RegisterChange
	{
		uint32_t id;                 // SnapshotRegister
		uint32_t oldValue;           // low 32 bits of the stored value
		uint32_t newValue;           // low 32 bits of the new value
		uint32_t instructionAddress; // the current instruction's address
		uint32_t cycles;             // the core's cycles & 0xFFFFFF
	};
}
