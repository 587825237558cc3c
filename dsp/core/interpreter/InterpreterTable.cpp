// The dispatch table's build: the 238 base handlers by instruction id, then
// the variant families appended in their fixed order, at static
// initialisation; torn down at process exit.

#include "dsp/core/interpreter/InterpreterTable.h"

#include "dsp/core/interpreter/VariantHandlers.h"

#include <memory>

namespace dsp56k
{
	namespace
	{
		// An empty pointer means "not built": buildInterpreterTable, destroyInterpreterTable and
		// getInterpreterTable all decide by testing it. It is declared before g_tableLifetime, so
		// at exit that object's destructor still finds a live pointer to release.
		std::unique_ptr<InterpreterTable> g_table;

		using BaseTable = std::array<TInterpreterFunc, InstructionCount>;

		// Each handler sits at the index equal to its instruction id. resolveVariant depends on
		// this, since it returns the id itself as a handler index when no variant fits.
		BaseTable baseHandlers()
		{
			// The braces set all entries to null, so an id left out of the list below ends up as a
			// null pointer and not as a random address.
			BaseTable t{};
			// clang-format off
			t[Abs] = &DSP::op_Abs;                 t[Adc] = &DSP::op_Adc;
			t[Add_SD] = &DSP::op_Add_SD;           t[Add_xx] = &DSP::op_Add_xx;
			t[Add_xxxx] = &DSP::op_Add_xxxx;       t[Addl] = &DSP::op_Addl;
			t[Addr] = &DSP::op_Addr;               t[And_SD] = &DSP::op_And_SD;
			t[And_xx] = &DSP::op_And_xx;           t[And_xxxx] = &DSP::op_And_xxxx;
			t[Andi] = &DSP::op_Andi;               t[Asl_D] = &DSP::op_Asl_D;
			t[Asl_ii] = &DSP::op_Asl_ii;           t[Asl_S1S2D] = &DSP::op_Asl_S1S2D;
			t[Asr_D] = &DSP::op_Asr_D;             t[Asr_ii] = &DSP::op_Asr_ii;
			t[Asr_S1S2D] = &DSP::op_Asr_S1S2D;     t[Bcc_xxxx] = &DSP::op_Bcc_xxxx;
			t[Bcc_xxx] = &DSP::op_Bcc_xxx;         t[Bcc_Rn] = &DSP::op_Bcc_Rn;
			t[Bchg_ea] = &DSP::op_Bchg_ea;         t[Bchg_aa] = &DSP::op_Bchg_aa;
			t[Bchg_pp] = &DSP::op_Bchg_pp;         t[Bchg_qq] = &DSP::op_Bchg_qq;
			t[Bchg_D] = &DSP::op_Bchg_D;           t[Bclr_ea] = &DSP::op_Bclr_ea;
			t[Bclr_aa] = &DSP::op_Bclr_aa;         t[Bclr_pp] = &DSP::op_Bclr_pp;
			t[Bclr_qq] = &DSP::op_Bclr_qq;         t[Bclr_D] = &DSP::op_Bclr_D;
			t[Bra_xxxx] = &DSP::op_Bra_xxxx;       t[Bra_xxx] = &DSP::op_Bra_xxx;
			t[Bra_Rn] = &DSP::op_Bra_Rn;           t[Brclr_ea] = &DSP::op_Brclr_ea;
			t[Brclr_aa] = &DSP::op_Brclr_aa;       t[Brclr_pp] = &DSP::op_Brclr_pp;
			t[Brclr_qq] = &DSP::op_Brclr_qq;       t[Brclr_S] = &DSP::op_Brclr_S;
			t[BRKcc] = &DSP::op_BRKcc;             t[Brset_ea] = &DSP::op_Brset_ea;
			t[Brset_aa] = &DSP::op_Brset_aa;       t[Brset_pp] = &DSP::op_Brset_pp;
			t[Brset_qq] = &DSP::op_Brset_qq;       t[Brset_S] = &DSP::op_Brset_S;
			t[Bscc_xxxx] = &DSP::op_Bscc_xxxx;     t[Bscc_xxx] = &DSP::op_Bscc_xxx;
			t[Bscc_Rn] = &DSP::op_Bscc_Rn;         t[Bsclr_ea] = &DSP::op_Bsclr_ea;
			t[Bsclr_aa] = &DSP::op_Bsclr_aa;       t[Bsclr_pp] = &DSP::op_Bsclr_pp;
			t[Bsclr_qq] = &DSP::op_Bsclr_qq;       t[Bsclr_S] = &DSP::op_Bsclr_S;
			t[Bset_ea] = &DSP::op_Bset_ea;         t[Bset_aa] = &DSP::op_Bset_aa;
			t[Bset_pp] = &DSP::op_Bset_pp;         t[Bset_qq] = &DSP::op_Bset_qq;
			t[Bset_D] = &DSP::op_Bset_D;           t[Bsr_xxxx] = &DSP::op_Bsr_xxxx;
			t[Bsr_xxx] = &DSP::op_Bsr_xxx;         t[Bsr_Rn] = &DSP::op_Bsr_Rn;
			t[Bsset_ea] = &DSP::op_Bsset_ea;       t[Bsset_aa] = &DSP::op_Bsset_aa;
			t[Bsset_pp] = &DSP::op_Bsset_pp;       t[Bsset_qq] = &DSP::op_Bsset_qq;
			t[Bsset_S] = &DSP::op_Bsset_S;         t[Btst_ea] = &DSP::op_Btst_ea;
			t[Btst_aa] = &DSP::op_Btst_aa;         t[Btst_pp] = &DSP::op_Btst_pp;
			t[Btst_qq] = &DSP::op_Btst_qq;         t[Btst_D] = &DSP::op_Btst_D;
			t[Clb] = &DSP::op_Clb;                 t[Clr] = &DSP::op_Clr;
			t[Cmp_S1S2] = &DSP::op_Cmp_S1S2;       t[Cmp_xxS2] = &DSP::op_Cmp_xxS2;
			t[Cmp_xxxxS2] = &DSP::op_Cmp_xxxxS2;   t[Cmpm_S1S2] = &DSP::op_Cmpm_S1S2;
			t[Cmpu_S1S2] = &DSP::op_Cmpu_S1S2;     t[Debug] = &DSP::op_Debug;
			t[Debugcc] = &DSP::op_Debugcc;         t[Dec] = &DSP::op_Dec;
			t[Div] = &DSP::op_Div;                 t[Dmac] = &DSP::op_Dmac;
			t[Do_ea] = &DSP::op_Do_ea;             t[Do_aa] = &DSP::op_Do_aa;
			t[Do_xxx] = &DSP::op_Do_xxx;           t[Do_S] = &DSP::op_Do_S;
			t[DoForever] = &DSP::op_DoForever;     t[Dor_ea] = &DSP::op_Dor_ea;
			t[Dor_aa] = &DSP::op_Dor_aa;           t[Dor_xxx] = &DSP::op_Dor_xxx;
			t[Dor_S] = &DSP::op_Dor_S;             t[DorForever] = &DSP::op_DorForever;
			t[Enddo] = &DSP::op_Enddo;             t[Eor_SD] = &DSP::op_Eor_SD;
			t[Eor_xx] = &DSP::op_Eor_xx;           t[Eor_xxxx] = &DSP::op_Eor_xxxx;
			t[Extract_S1S2] = &DSP::op_Extract_S1S2;   t[Extract_CoS2] = &DSP::op_Extract_CoS2;
			t[Extractu_S1S2] = &DSP::op_Extractu_S1S2; t[Extractu_CoS2] = &DSP::op_Extractu_CoS2;
			t[Ifcc] = &DSP::op_Ifcc;               t[Ifcc_U] = &DSP::op_Ifcc_U;
			t[Illegal] = &DSP::op_Illegal;         t[Inc] = &DSP::op_Inc;
			t[Insert_S1S2] = &DSP::op_Insert_S1S2; t[Insert_CoS2] = &DSP::op_Insert_CoS2;
			t[Jcc_xxx] = &DSP::op_Jcc_xxx;         t[Jcc_ea] = &DSP::op_Jcc_ea;
			t[Jclr_ea] = &DSP::op_Jclr_ea;         t[Jclr_aa] = &DSP::op_Jclr_aa;
			t[Jclr_pp] = &DSP::op_Jclr_pp;         t[Jclr_qq] = &DSP::op_Jclr_qq;
			t[Jclr_S] = &DSP::op_Jclr_S;           t[Jmp_ea] = &DSP::op_Jmp_ea;
			t[Jmp_xxx] = &DSP::op_Jmp_xxx;         t[Jscc_xxx] = &DSP::op_Jscc_xxx;
			t[Jscc_ea] = &DSP::op_Jscc_ea;         t[Jsclr_ea] = &DSP::op_Jsclr_ea;
			t[Jsclr_aa] = &DSP::op_Jsclr_aa;       t[Jsclr_pp] = &DSP::op_Jsclr_pp;
			t[Jsclr_qq] = &DSP::op_Jsclr_qq;       t[Jsclr_S] = &DSP::op_Jsclr_S;
			t[Jset_ea] = &DSP::op_Jset_ea;         t[Jset_aa] = &DSP::op_Jset_aa;
			t[Jset_pp] = &DSP::op_Jset_pp;         t[Jset_qq] = &DSP::op_Jset_qq;
			t[Jset_S] = &DSP::op_Jset_S;           t[Jsr_ea] = &DSP::op_Jsr_ea;
			t[Jsr_xxx] = &DSP::op_Jsr_xxx;         t[Jsset_ea] = &DSP::op_Jsset_ea;
			t[Jsset_aa] = &DSP::op_Jsset_aa;       t[Jsset_pp] = &DSP::op_Jsset_pp;
			t[Jsset_qq] = &DSP::op_Jsset_qq;       t[Jsset_S] = &DSP::op_Jsset_S;
			t[Lra_Rn] = &DSP::op_Lra_Rn;           t[Lra_xxxx] = &DSP::op_Lra_xxxx;
			t[Lsl_D] = &DSP::op_Lsl_D;             t[Lsl_ii] = &DSP::op_Lsl_ii;
			t[Lsl_SD] = &DSP::op_Lsl_SD;           t[Lsr_D] = &DSP::op_Lsr_D;
			t[Lsr_ii] = &DSP::op_Lsr_ii;           t[Lsr_SD] = &DSP::op_Lsr_SD;
			t[Lua_ea] = &DSP::op_Lua_ea;           t[Lua_Rn] = &DSP::op_Lua_Rn;
			t[Mac_S1S2] = &DSP::op_Mac_S1S2;       t[Mac_Sn] = &DSP::op_Mac_Sn;
			t[Maci] = &DSP::op_Maci;               t[Macsu] = &DSP::op_Macsu;
			// Macr_S1S2 shares its handler with Mac_S1S2, Mpy_S1S2 and Mpyr_S1S2. A handler is
			// passed the DSP and the opcode word but not the id, so only the word can tell it
			// which of the four forms it is running.
			t[Macr_S1S2] = &DSP::op_Mac_S1S2;      t[Macr_Sn] = &DSP::op_Macr_Sn;
			t[Macri] = &DSP::op_Macri;             t[Max] = &DSP::op_Max;
			t[Maxm] = &DSP::op_Maxm;               t[Merge] = &DSP::op_Merge;
			t[Move] = &emptyHandler;               t[Movei] = &DSP::op_Movei;
			t[Mover] = &DSP::op_Mover;             t[Moveu] = &DSP::op_Moveu;
			// The null base entries here and for Movey have no general handler behind them. These
			// ids depend on their families in buildInterpreterTable: the field values of an opcode
			// must match one of the variants, or resolve returns null.
			t[Movex_ea] = nullptr;                 t[Movex_aa] = nullptr;
			t[Movex_Rnxxxx] = &DSP::op_Movex_Rnxxxx; t[Movex_Rnxxx] = &DSP::op_Movex_Rnxxx;
			t[Movexr_ea] = &DSP::op_Movexr_ea;     t[Movexr_A] = &DSP::op_Movexr_A;
			t[Movey_ea] = nullptr;                 t[Movey_aa] = nullptr;
			t[Movey_Rnxxxx] = &DSP::op_Movey_Rnxxxx; t[Movey_Rnxxx] = &DSP::op_Movey_Rnxxx;
			t[Moveyr_ea] = &DSP::op_Moveyr_ea;     t[Moveyr_A] = &DSP::op_Moveyr_A;
			t[Movel_ea] = &DSP::op_Movel_ea;       t[Movel_aa] = &DSP::op_Movel_aa;
			// Movexy has a family too, but its base entry is the empty handler, so a word that
			// matched none of the variants would do nothing where Movex_ea would give null.
			t[Movexy] = &emptyHandler;             t[Movec_ea] = &DSP::op_Movec_ea;
			t[Movec_aa] = &DSP::op_Movec_aa;       t[Movec_S1D2] = &DSP::op_Movec_S1D2;
			t[Movec_xx] = &DSP::op_Movec_xx;       t[Movem_ea] = &DSP::op_Movem_ea;
			t[Movem_aa] = &DSP::op_Movem_aa;       t[Movep_ppea] = &DSP::op_Movep_ppea;
			t[Movep_Xqqea] = &DSP::op_Movep_Xqqea; t[Movep_Yqqea] = &DSP::op_Movep_Yqqea;
			t[Movep_eapp] = &DSP::op_Movep_eapp;   t[Movep_eaqq] = &DSP::op_Movep_eaqq;
			t[Movep_Spp] = &DSP::op_Movep_Spp;     t[Movep_SXqq] = &DSP::op_Movep_SXqq;
			t[Movep_SYqq] = &DSP::op_Movep_SYqq;   t[Mpy_S1S2] = &DSP::op_Mac_S1S2;
			t[Mpy_Sn] = &DSP::op_Mpy_Sn;           t[Mpysu] = &DSP::op_Mpysu;
			t[Mpyi] = &DSP::op_Mpyi;               t[Mpyr_S1S2] = &DSP::op_Mac_S1S2;
			t[Mpyr_Sn] = &DSP::op_Mpyr_Sn;         t[Mpyri] = &DSP::op_Mpyri;
			t[Neg] = &DSP::op_Neg;                 t[Nop] = &emptyHandler;
			t[Norm] = &DSP::op_Norm;               t[Normf] = &DSP::op_Normf;
			t[Not] = &DSP::op_Not;                 t[Or_SD] = &DSP::op_Or_SD;
			t[Or_xx] = &DSP::op_Or_xx;             t[Or_xxxx] = &DSP::op_Or_xxxx;
			t[Ori] = &DSP::op_Ori;                 t[Pflush] = &DSP::op_Pflush;
			t[Pflushun] = &DSP::op_Pflushun;       t[Pfree] = &DSP::op_Pfree;
			t[Plock] = &DSP::op_Plock;             t[Plockr] = &DSP::op_Plockr;
			t[Punlock] = &DSP::op_Punlock;         t[Punlockr] = &DSP::op_Punlockr;
			t[Rep_ea] = &DSP::op_Rep_ea;           t[Rep_aa] = &DSP::op_Rep_aa;
			t[Rep_xxx] = &DSP::op_Rep_xxx;         t[Rep_S] = &DSP::op_Rep_S;
			t[Reset] = &DSP::op_Reset;             t[Rnd] = &DSP::op_Rnd;
			t[Rol] = &DSP::op_Rol;                 t[Ror] = &DSP::op_Ror;
			t[Rti] = &DSP::op_Rti;                 t[Rts] = &DSP::op_Rts;
			t[Sbc] = &DSP::op_Sbc;                 t[Stop] = &DSP::op_Stop;
			t[Sub_SD] = &DSP::op_Sub_SD;           t[Sub_xx] = &DSP::op_Sub_xx;
			t[Sub_xxxx] = &DSP::op_Sub_xxxx;       t[Subl] = &DSP::op_Subl;
			t[Subr] = &DSP::op_Subr;               t[Tcc_S1D1] = &DSP::op_Tcc_S1D1;
			t[Tcc_S1D1S2D2] = &DSP::op_Tcc_S1D1S2D2; t[Tcc_S2D2] = &DSP::op_Tcc_S2D2;
			t[Tfr] = &DSP::op_Tfr;                 t[Trap] = &DSP::op_Trap;
			t[Trapcc] = &DSP::op_Trapcc;           t[Tst] = &DSP::op_Tst;
			t[Vsl] = &DSP::op_Vsl;                 t[Wait] = &DSP::op_Wait;
			t[ResolveCache] = &DSP::op_ResolveCache; t[Parallel] = &DSP::op_Parallel;
			// clang-format on
			return t;
		}

		struct Family
		{
			// The id picks the list in InterpreterTable::variants that the family fills, and
			// resolveVariant later looks it up by the same id.
			Instruction id;
			std::vector<std::pair<OperandField, uint32_t>> fields;  // field, number of values (0 to n-1)
			// Returns the handlers in counting order, with the first entry of fields changing
			// fastest. The order is the only link between a handler and its field values, so
			// reordering either list alone would bind handlers to the wrong opcodes.
			std::vector<TInterpreterFunc> (*handlers)();
		};

		// Numbers the family's handlers from 0 and reads each number as digits, one per field, to
		// get the field values that select it. For And_SD, with d (2 values) and then JJ (4
		// values), number 5 gives d = 5 % 2 = 1 with rest 2, then JJ = 2 % 4 = 2, which is the
		// handler op_And_SD_DJJ<1, 2>.
		void addFamily(InterpreterTable& table, const Family& family)
		{
			auto& list = table.variants[family.id];
			// Starts from an empty list, so a second family with the same id would replace the
			// selection of the first and not extend it.
			list.clear();

			const std::vector<TInterpreterFunc> handlers = family.handlers();
			// The loop runs over the handlers returned, not over the product of the field counts.
			// A list that is too short leaves some field values without a variant; one that is too
			// long repeats earlier conditions, and those extra handlers are never chosen because
			// the first match wins.
			for (uint32_t combination = 0; combination < handlers.size(); ++combination)
			{
				HandlerVariant v;
				// Taken before the push_back below, so it is the slot the handler is about to get.
				// The first Abs variant finds 238 base entries and becomes index 238.
				v.handlerIndex = static_cast<uint32_t>(table.handlers.size());
				uint32_t rest = combination;
				for (const auto& [field, count] : family.fields)
				{
					v.conditions.push_back(FieldCondition{field, rest % count});
					// Dropping the digit just used brings the next field's digit to the front. The
					// count must not be zero, as it divides here and in the line above.
					rest /= count;
				}
				table.handlers.push_back(handlers[combination]);
				list.push_back(std::move(v));
			}
		}

		// Built before main, torn down after it.
		struct TableLifetime
		{
			// If something called getInterpreterTable earlier during static initialisation, the
			// table already exists and this call returns at once.
			TableLifetime() { buildInterpreterTable(); }
			~TableLifetime() { destroyInterpreterTable(); }
		};
		// Exists only for its constructor and destructor; nothing reads it. It must stay below
		// g_table so that it is destroyed first.
		const TableLifetime g_tableLifetime;
	}

	// Gives ids without work of their own a real function to call, so their entries need not be
	// null.
	void emptyHandler(DSP&, TWord)
	{
	}

	// Tries the variants in list order. With d = 1 and JJ = 2 in an And_SD word, the sixth variant
	// fits; the And_SD variants start at 240 after the two of Abs, so the result is 245. The id
	// indexes the array unchecked and must be below InstructionCount.
	uint32_t InterpreterTable::resolveVariant(Instruction id, TWord opcode) const
	{
		for (const HandlerVariant& v : variants[id])
		{
			// Starts true, so a variant without conditions would fit every opcode and hide those
			// after it.
			bool match = true;
			for (const FieldCondition& c : v.conditions)
			{
				if (getFieldValue(id, c.field, opcode) != c.value)
				{
					match = false;
					break;
				}
			}
			if (match)
				return v.handlerIndex;
		}
		// Reached at once for an id without a family, whose list is empty.
		return static_cast<uint32_t>(id);
	}

	void buildInterpreterTable()
	{
		// A repeated call keeps the existing table, so references already handed out stay valid.
		// The test takes no lock, which is why the first build belongs before other threads start.
		if (g_table)
			return;
		// Filled through a local pointer and published at the end, so g_table never points to a
		// half-built table, even if an allocation throws on the way.
		auto table = std::make_unique<InterpreterTable>();

		// Room for all 348 entries at once, which spares the vector from moving its contents while
		// the families are appended.
		table->handlers.reserve(InterpreterTable::HandlerCount);
		// The base handlers must go in first: only then does position equal id, and only then do
		// the variants start at 238.
		for (TInterpreterFunc f : baseHandlers())
			table->handlers.push_back(f);

		// The order of the rows fixes the variant indices: Abs 238 to 239, And_SD 240 to 247,
		// Movexy 248 to 311, Movex_ea 312 to 327, Movex_aa 328 to 329, Movey_ea 330 to 345 and
		// Movey_aa 346 to 347. Within a row, the order of the fields must agree with the order in
		// which its function lists the handlers.
		const Family families[] = {
			{Abs, {{Field_d, 2}}, &variants::absHandlers},
			{And_SD, {{Field_d, 2}, {Field_JJ, 4}}, &variants::andSDHandlers},
			{Movexy, {{Field_W, 2}, {Field_w, 2}, {Field_ee, 4}, {Field_ff, 4}}, &variants::movexyHandlers},
			{Movex_ea, {{Field_W, 2}, {Field_MMM, 8}}, &variants::movexEaHandlers},
			{Movex_aa, {{Field_W, 2}}, &variants::movexAaHandlers},
			{Movey_ea, {{Field_W, 2}, {Field_MMM, 8}}, &variants::moveyEaHandlers},
			{Movey_aa, {{Field_W, 2}}, &variants::moveyAaHandlers},
		};
		for (const Family& f : families)
			addFamily(*table, f);

		g_table = std::move(table);
	}

	// Invalidates every reference that getInterpreterTable has returned. Calling it with no table
	// built does nothing.
	void destroyInterpreterTable()
	{
		if (!g_table)
			return;
		for (auto& list : g_table->variants)
			list.clear();
		g_table->handlers.clear();
		g_table.reset();
	}

	// Builds on demand for callers that run before g_tableLifetime is constructed; later calls
	// just return the existing table. A call after destroyInterpreterTable would build a new one.
	const InterpreterTable& getInterpreterTable()
	{
		if (!g_table)
			buildInterpreterTable();
		return *g_table;
	}
}
