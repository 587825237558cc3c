/*
 * Builds the tables of register, bit and vector names and feeds them to the disassembler. Each
 * unit's function fills a Builder row by row and returns its rows; peripherals56362Symbols joins
 * the tables of one block, and registerSymbols passes a table on, choosing the operation by each
 * row's kind. Row order carries meaning throughout, because the disassembler settles two names for
 * one address or mask by the order of registration. The functions share no mutable state, so each
 * call makes a fresh table.
 */
#include "dsp/peripherals/PeripheralNames.h"

#include "dsp/core/Disassembler.h"

#include <initializer_list>
#include <utility>

namespace dsp56k
{
	namespace
	{
		using Area = PeripheralSymbol::Area;

		// Collects rows in call order and never sorts or merges them, so a function's statement
		// order is its registration order.
		struct Builder
		{
			PeripheralSymbols out;

			void name(Area area, TWord address, std::string text)
			{
				// The mask is 0 because registerSymbols does not look at it for a Name row.
				out.push_back({PeripheralSymbol::Name, area, address, 0, std::move(text)});
			}
			void x(TWord address, std::string text) { name(PeripheralSymbol::AreaX, address, std::move(text)); }
			// Vectors are addresses in program memory, hence area P; "reset" is stored as
			// "int_reset".
			void vector(TWord address, const std::string& text) { name(PeripheralSymbol::AreaP, address, "int_" + text); }
			void mask(Area area, TWord address, TWord mask, std::string text)
			{
				out.push_back({PeripheralSymbol::BitMask, area, address, mask, std::move(text)});
			}
			void bit(TWord address, uint32_t bitNumber, std::string text)
			{
				// The bit number is cut to 0..31 because shifting a 32-bit value by 32 or more is
				// undefined. Bit 7 gives the mask $80.
				mask(PeripheralSymbol::AreaX, address, 1u << (bitNumber & 31), std::move(text));
			}
		};

		// A mask may be one bit or a whole field, and the lists hold both: DC is $3E00, which is
		// DC0 to DC4 ($200 to $2000) together.
		struct MaskName
		{
			TWord mask;
			const char* name;
		};

		// The clock control register of either direction; the names differ in
		// their first letter after "M_" only (R for receive, T for transmit).
		void clockControlBits(Builder& b, Area area, TWord address, char direction)
		{
			// Masks of one register must differ from each other, as the later of two equal ones
			// would win.
			static constexpr MaskName bits[] = {
			    {0x800000, "HCKD"}, {0x400000, "FSD"}, {0x200000, "CKD"}, {0x100000, "HCKP"}, {0x80000, "FSP"},
			    {0x40000, "CKP"},   {0x3c000, "FP"},   {0x20000, "FP3"},  {0x10000, "FP2"},   {0x8000, "FP1"},
			    {0x4000, "FP0"},    {0x3e00, "DC"},    {0x2000, "DC4"},   {0x1000, "DC3"},    {0x800, "DC2"},
			    {0x400, "DC1"},     {0x200, "DC0"},    {0x100, "PSR"},    {0xff, "PM"},       {0x80, "PM7"},
			    {0x40, "PM6"},      {0x20, "PM5"},     {0x10, "PM4"},     {0x8, "PM3"},       {0x4, "PM2"},
			    {0x2, "PM1"},       {0x1, "PM0"},
			};
			// The std::string has to come first: a plain literal plus a char would move a pointer
			// instead of joining text. 'R' and "HCKD" give "M_RHCKD".
			for (const auto& m : bits)
				b.mask(area, address, m.mask, std::string("M_") + direction + m.name);
		}

		void masks(Builder& b, Area area, TWord address, std::initializer_list<MaskName> list)
		{
			// Names go in as they are, without a suffix, so the bits of both ESAIs share their
			// names and are told apart by area and address.
			for (const auto& m : list)
				b.mask(area, address, m.mask, m.name);
		}
	}

	PeripheralSymbols shiSymbols()
	{
		Builder b;
		b.x(0xffff90, "M_HCKR");
		b.x(0xffff91, "M_HCSR");
		b.x(0xffff92, "M_HSAR");
		b.x(0xffff93, "M_HTX");
		b.x(0xffff94, "M_HRX");

		b.vector(0x40, "shi_transmitData");
		b.vector(0x42, "shi_transmitUnderrun");
		b.vector(0x44, "shi_receiveFifoNotEmpty");
		b.vector(0x48, "shi_receiveFifoFull");
		b.vector(0x4a, "shi_receiveOverrun");
		b.vector(0x4c, "shi_busError");
		// The explicit move matters: out is a member of a local, which a plain return would copy
		// with all its strings.
		return std::move(b.out);
	}

	PeripheralSymbols daxSymbols()
	{
		Builder b;
		b.x(0xffffd0, "M_XCTR");
		b.x(0xffffd1, "M_XNADR");
		b.x(0xffffd2, "M_XADRA");
		b.x(0xffffd3, "M_XADRB");
		b.x(0xffffd4, "M_XSTR");
		b.x(0xffffd5, "M_PDRD");
		b.x(0xffffd6, "M_PRRD");
		b.x(0xffffd7, "M_PCRD");

		b.vector(0x28, "dax_underrunError");
		b.vector(0x2a, "dax_blockTransferred");
		b.vector(0x2e, "dax_audioDataEmpty");
		return std::move(b.out);
	}

	// Holds the core's own vectors and fillers for reserved ones. It has to be registered after
	// the SHI's table, or "int_reserved4c" would take the place of the bus error name.
	PeripheralSymbols coreVectorSymbols()
	{
		Builder b;
		b.vector(0x00, "reset");
		b.vector(0x02, "stackerror");
		b.vector(0x04, "illegal");
		b.vector(0x06, "debug");
		b.vector(0x08, "trap");
		b.vector(0x0a, "nmi");
		b.vector(0x0c, "reserved0C");
		b.vector(0x0e, "reserved0E");
		b.vector(0x10, "irqA");
		b.vector(0x12, "irqB");
		b.vector(0x14, "irqC");
		b.vector(0x16, "irqD");
		// Six DMA channels, two words per vector: channel 0 is at $18 and channel 5 at $22, right
		// below the reserved $24.
		for (TWord n = 0; n < 6; ++n)
			b.vector(0x18 + 2 * n, "dma" + std::to_string(n));
		b.vector(0x24, "reserved24");
		b.vector(0x26, "reserved26");
		b.vector(0x4c, "reserved4c");  // the SHI's name for $4C comes first and stays
		b.vector(0x4e, "reserved4e");
		b.vector(0x50, "reserved50");
		b.vector(0x52, "reserved52");
		b.vector(0x66, "reserved66");
		return std::move(b.out);
	}

	PeripheralSymbols esaiSymbols(uint32_t esaiIndex)
	{
		// The second ESAI of a DSP56367 lives in Y at 32 words lower, its names
		// carry "_1" (port E in place of port C) and its vectors are 64 higher.
		const bool second = esaiIndex == 2;
		// Only the value 2 selects the second ESAI; any other index yields the first one's table.
		const Area area = second ? PeripheralSymbol::AreaY : PeripheralSymbol::AreaX;
		// Addresses below are written for the first ESAI and lowered by this: SAISR at X:$FFFFB3
		// becomes Y:$FFFF93.
		const TWord shift = second ? 0x20 : 0;
		const std::string suffix = second ? "_1" : "";
		const TWord vectorOffset = second ? 64 : 0;
		const std::string vectorPrefix = second ? "ESAI1_" : "ESAI_";

		Builder b;
		// The port registers change their letter instead of taking the suffix, so they stay out of
		// the register loop.
		b.name(area, 0xffffbf - shift, second ? "M_PCRE" : "M_PCRC");
		b.name(area, 0xffffbe - shift, second ? "M_PRRE" : "M_PRRC");
		b.name(area, 0xffffbd - shift, second ? "M_PDRE" : "M_PDRC");

		static constexpr std::pair<TWord, const char*> registers[] = {
		    {0xffffbc, "M_RSMB"}, {0xffffbb, "M_RSMA"}, {0xffffba, "M_TSMB"}, {0xffffb9, "M_TSMA"}, {0xffffb8, "M_RCCR"},
		    {0xffffb7, "M_RCR"},  {0xffffb6, "M_TCCR"}, {0xffffb5, "M_TCR"},  {0xffffb4, "M_SAICR"}, {0xffffb3, "M_SAISR"},
		    {0xffffab, "M_RX3"},  {0xffffaa, "M_RX2"},  {0xffffa9, "M_RX1"},  {0xffffa8, "M_RX0"},  {0xffffa6, "M_TSR"},
		    {0xffffa5, "M_TX5"},  {0xffffa4, "M_TX4"},  {0xffffa3, "M_TX3"},  {0xffffa2, "M_TX2"},  {0xffffa1, "M_TX1"},
		    {0xffffa0, "M_TX0"},
		};
		// The suffix goes on the end: "M_TSR" becomes "M_TSR_1" for the second ESAI.
		for (const auto& [address, name] : registers)
			b.name(area, address - shift, name + suffix);

		// The two clock control registers share one bit layout, so one helper serves both; the
		// letter must match the register, R for RCCR and T for TCCR.
		clockControlBits(b, area, 0xffffb8 - shift, 'R');
		clockControlBits(b, area, 0xffffb6 - shift, 'T');

		// Receive control register. RSWS ($7C00), RMOD ($300) and REM ($F) are fields, each
		// followed by its single bits.
		masks(b, area, 0xffffb7 - shift,
		      {{0x800000, "M_RLIE"}, {0x400000, "M_RIE"},   {0x200000, "M_REDIE"}, {0x100000, "M_REIE"}, {0x80000, "M_RPR"},
		       {0x10000, "M_RFSR"},  {0x8000, "M_RFSL"},    {0x7c00, "M_RSWS"},    {0x4000, "M_RSWS4"},  {0x2000, "M_RSWS3"},
		       {0x1000, "M_RSWS2"},  {0x800, "M_RSWS1"},    {0x400, "M_RSWS0"},    {0x300, "M_RMOD"},    {0x200, "M_RMOD1"},
		       {0x100, "M_RMOD0"},   {0x80, "M_RWA"},       {0x40, "M_RSHFD"},     {0xf, "M_REM"},       {0x8, "M_RE3"},
		       {0x4, "M_RE2"},       {0x2, "M_RE1"},        {0x1, "M_RE0"}});

		// Transmit control register. It differs from the receive one in PADC and in its six enable
		// bits, which make TEM $3F where REM is $F.
		masks(b, area, 0xffffb5 - shift,
		      {{0x800000, "M_TLIE"}, {0x400000, "M_TIE"},  {0x200000, "M_TEDIE"}, {0x100000, "M_TEIE"}, {0x80000, "M_TPR"},
		       {0x20000, "M_PADC"},  {0x10000, "M_TFSR"},  {0x8000, "M_TFSL"},    {0x7c00, "M_TSWS"},   {0x4000, "M_TSWS4"},
		       {0x2000, "M_TSWS3"},  {0x1000, "M_TSWS2"},  {0x800, "M_TSWS1"},    {0x400, "M_TSWS0"},   {0x300, "M_TMOD"},
		       {0x200, "M_TMOD1"},   {0x100, "M_TMOD0"},   {0x80, "M_TWA"},       {0x40, "M_TSHFD"},    {0x3f, "M_TEM"},
		       {0x20, "M_TE5"},      {0x10, "M_TE4"},      {0x8, "M_TE3"},        {0x4, "M_TE2"},       {0x2, "M_TE1"},
		       {0x1, "M_TE0"}});

		masks(b, area, 0xffffb3 - shift,
		      {{0x20000, "M_TODE"}, {0x10000, "M_TEDE"}, {0x8000, "M_TDE"}, {0x4000, "M_TUE"}, {0x2000, "M_TFS"},
		       {0x400, "M_RODF"},   {0x200, "M_REDF"},   {0x100, "M_RDF"},  {0x80, "M_ROE"},   {0x40, "M_RFS"},
		       {0x4, "M_IF2"},      {0x2, "M_IF1"},      {0x1, "M_IF0"}});

		static constexpr std::pair<TWord, const char*> events[] = {
		    {0x30, "ReceiveData"},  {0x32, "ReceiveEvenData"},  {0x34, "ReceiveDataException"},  {0x36, "ReceiveLastSlot"},
		    {0x38, "TransmitData"}, {0x3a, "TransmitEvenData"}, {0x3c, "TransmitDataException"}, {0x3e, "TransmitLastSlot"},
		};
		// For the second ESAI $30 becomes $70, named "int_ESAI1_ReceiveData".
		for (const auto& [address, event] : events)
			b.vector(address + vectorOffset, vectorPrefix + event);

		return std::move(b.out);
	}

	PeripheralSymbols hdi08Symbols()
	{
		Builder b;
		b.x(0xffffc2, "M_HCR");
		b.x(0xffffc3, "M_HSR");
		b.x(0xffffc4, "M_HPCR");
		b.x(0xffffc5, "M_HBAR");
		b.x(0xffffc6, "M_HORX");
		b.x(0xffffc7, "M_HOTX");
		b.x(0xffffc8, "M_HDDR");
		b.x(0xffffc9, "M_HDR");

		// The bit numbers are written out rather than taken from HDI08's HSR, HPCR and HCR
		// constants, so a change there has to be repeated here.
		b.bit(0xffffc3, 0, "HSR_HRDF");
		b.bit(0xffffc3, 1, "HSR_HTDE");
		b.bit(0xffffc3, 2, "HSR_HCP");
		b.bit(0xffffc3, 3, "HSR_HF0");
		b.bit(0xffffc3, 4, "HSR_HF1");
		b.bit(0xffffc3, 7, "HSR_DMA");

		b.bit(0xffffc4, 6, "HPCR_HEN");

		b.bit(0xffffc2, 0, "HCR_HRIE");
		b.bit(0xffffc2, 1, "HCR_HTIE");
		b.bit(0xffffc2, 2, "HCR_HCIE");
		b.bit(0xffffc2, 3, "HCR_HF2");
		b.bit(0xffffc2, 4, "HCR_HF3");
		b.bit(0xffffc2, 5, "HCR_HDM0");
		b.bit(0xffffc2, 6, "HCR_HDM1");
		b.bit(0xffffc2, 7, "HCR_HDM2");

		// These two addresses must agree with VecReceiveDataFull and VecTransmitDataEmpty, which
		// HDI08::exec injects.
		b.vector(0x60, "hdi08_receiveDataFull");
		b.vector(0x62, "hdi08_transmitDataEmpty");
		b.vector(0x64, "hdi08_hostCommand");
		return std::move(b.out);
	}

	PeripheralSymbols timerSymbols()
	{
		Builder b;
		// Timer 0 at the top ($FFFF8C..$FFFF8F), timer 2 at the bottom.
		for (uint32_t n = 0; n < 3; ++n)
		{
			// Each timer has four registers and the addresses fall as the number rises: timer 2
			// starts at $FFFF84, just above TPLR.
			const TWord tcr = 0xffff8c - 4 * n;
			const std::string digit = std::to_string(n);
			b.x(tcr + 3, "M_TCSR" + digit);
			b.x(tcr + 2, "M_TLR" + digit);
			b.x(tcr + 1, "M_TCPR" + digit);
			b.x(tcr, "M_TCR" + digit);
		}
		b.x(0xffff83, "M_TPLR");
		b.x(0xffff82, "M_TPCR");

		for (uint32_t n = 0; n < 3; ++n)
		{
			const std::string timer = "timer" + std::to_string(n);
			// Compare and overflow alternate, four words per timer: timer 2 has $5C and $5E, and
			// the HDI08's vectors follow at $60.
			b.vector(0x54 + 4 * n, timer + "_compare");
			b.vector(0x56 + 4 * n, timer + "_overflow");
		}
		return std::move(b.out);
	}

	PeripheralSymbols coreRegisterSymbols()
	{
		Builder b;
		// The list further down repeats these four addresses with the same names, so it makes no
		// difference which entry stays.
		b.x(0xfffff9, "M_AAR0");
		b.x(0xfffff8, "M_AAR1");
		b.x(0xfffff7, "M_AAR2");
		b.x(0xfffff6, "M_AAR3");

		// Channel 5 has the lowest address, $FFFFD8, and channel 0 starts at $FFFFEC and ends with
		// DSR0 at $FFFFEF. The counter is signed because an unsigned one would never fall below 0
		// and end the loop.
		for (int n = 5; n >= 0; --n)
		{
			const TWord dcr = 0xffffd8 + 4 * (5 - n);
			const std::string digit = std::to_string(n);
			b.x(dcr, "M_DCR" + digit);
			b.x(dcr + 1, "M_DCO" + digit);
			b.x(dcr + 2, "M_DDR" + digit);
			b.x(dcr + 3, "M_DSR" + digit);
		}

		static constexpr std::pair<TWord, const char*> registers[] = {
		    {0xfffff0, "M_DOR3"}, {0xfffff1, "M_DOR2"}, {0xfffff2, "M_DOR1"}, {0xfffff3, "M_DOR0"},
		    {0xfffff4, "M_DSTR"}, {0xfffff5, "M_IDR"},  {0xfffff6, "M_AAR3"}, {0xfffff7, "M_AAR2"},
		    {0xfffff8, "M_AAR1"}, {0xfffff9, "M_AAR0"}, {0xfffffa, "M_DCR"},  {0xfffffb, "M_BCR"},
		    {0xfffffc, "M_OGDB"}, {0xfffffd, "M_PCTL"}, {0xfffffe, "M_IPRP"}, {0xffffff, "M_IPRC"},
		};
		for (const auto& [address, name] : registers)
			b.x(address, name);

		// The address attribute registers AAR3..AAR0.
		for (TWord address = 0xfffff6; address <= 0xfffff9; ++address)
		{
			// All four registers have the same layout, so each gets the full set of bit names. BNC
			// and BAC are fields whose single bits are named as well.
			masks(b, PeripheralSymbol::AreaX, address,
			      {{0x3, "M_BAT"},    {0x1, "M_BAT0"},  {0x2, "M_BAT1"},  {0x4, "M_BAAP"},   {0x8, "M_BPEN"},
			       {0x10, "M_BXEN"},  {0x20, "M_BYEN"}, {0x40, "M_BAM"},  {0x80, "M_BPAC"},  {0xf00, "M_BNC"},
			       {0x100, "M_BNC0"}, {0x200, "M_BNC1"}, {0x400, "M_BNC2"}, {0x800, "M_BNC3"}, {0xfff000, "M_BAC"}});
			// BAC0 is bit 12 and BAC11 is $1000 << 11 = $800000, the top bit of a 24-bit word.
			for (uint32_t i = 0; i < 12; ++i)
				b.mask(PeripheralSymbol::AreaX, address, 0x1000u << i, "M_BAC" + std::to_string(i));
		}
		return std::move(b.out);
	}

	PeripheralSymbols peripherals56362Symbols()
	{
		PeripheralSymbols all;
		// A braced list is evaluated from left to right, so the order written here is the order of
		// the result. Peripherals56362::setSymbols does not use this table but registers unit by
		// unit; a unit added or moved there must be added or moved here too.
		for (auto&& part : {shiSymbols(), daxSymbols(), coreVectorSymbols(), esaiSymbols(1), hdi08Symbols(), timerSymbols(),
		                    coreRegisterSymbols()})
			all.insert(all.end(), part.begin(), part.end());
		return all;
	}

	void registerSymbols(Disassembler& disasm, const PeripheralSymbols& symbols)
	{
		for (const PeripheralSymbol& s : symbols)
		{
			// Every kind other than Name is registered as a bit mask, so a new Kind would need its
			// own branch.
			if (s.kind == PeripheralSymbol::Name)
				disasm.addSymbol(s.area, s.address, s.name);
			else
				disasm.addBitMaskSymbol(s.area, s.address, s.mask, s.name);
		}
	}
}
