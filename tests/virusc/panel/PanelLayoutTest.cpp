// The embedded panel layout against the machine's fixed tables (knob inputs, key
// matrix, LED matrix, colours, rear connectors and the pinned rows), its geometry
// (everything on the panel, keys in their openings, knobs clear of each other and
// of the keys, legends that fit their boxes in the legend face), and the model's
// readers on good and bad input.
#include "StaticLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using virusc::PanelElement;

namespace
{
	// A missing id becomes an exception, which GoogleTest reports by default as a failure of the
	// running test, so callers can use the result without a null check. The reference points at
	// the element findElement found, not at a copy.
	const PanelElement& element(const char* id)
	{
		const PanelElement* e = paneltest::findElement(id);
		if (e == nullptr)
			throw std::runtime_error(std::string("no element ") + id);
		return *e;
	}

	// A value that is not an array gives an empty vector, so comparing against the expected list
	// fails instead of crashing. Entries are narrowed to float, which lets callers compare with ==
	// against float literals. A string entry would be converted, not rejected.
	std::vector<float> numbers(const juce::var& v)
	{
		std::vector<float> out;
		if (const auto* a = v.getArray())
			for (const auto& x : *a)
				out.push_back((float) x);
		return out;
	}

	// Takes a width and a height, while the boxes in the JSON run corner to corner, so expected
	// sizes are differences: 47.89 - 25.78 = 22.11. That subtraction happens in single precision,
	// hence a tolerance and not equality. The checks are non-fatal, so all four edges are reported
	// with the same label.
	void expectBox(juce::Rectangle<float> r, float x, float y, float w, float h, const juce::String& what)
	{
		EXPECT_NEAR(r.getX(), x, 1e-4) << what;
		EXPECT_NEAR(r.getY(), y, 1e-4) << what;
		EXPECT_NEAR(r.getWidth(), w, 1e-4) << what;
		EXPECT_NEAR(r.getHeight(), h, 1e-4) << what;
	}

	// The ink box of a legend as drawLegend measures it.
	juce::Rectangle<float> inkOf(const juce::String& text, float cap)
	{
		juce::GlyphArrangement glyphs;
		// The baseline sits at y = 0, so the ink lies mostly at negative y. Callers use only the
		// width and height of the result.
		glyphs.addLineOfText(virusc::legendFont(cap), text, 0.0f, 0.0f);
		juce::Path p;
		// Measuring the outlines gives the drawn shape without the side bearings and line height
		// that font metrics include. Text with no outline leaves the path empty and the box
		// zero-sized.
		glyphs.createPath(p);
		return p.getBounds();
	}

	// The JSON reader keeps a number written with a decimal point as a double, so 2 passes here
	// and 2.0 does not. A missing property is void and fails as well, which a plain cast to int
	// would hide by giving 0.
	bool isInteger(const juce::var& v)
	{
		return v.isInt() || v.isInt64();
	}
}

TEST(PanelLayout, FamiliesAndFileOrder)
{
	std::map<juce::String, int> count;
	for (const auto& e : virusc::panelElements())
		++count[e.type];
	// Eight families have a pinned count. The other six in the order list below (region, fill,
	// line, outline_box, label_box, text) can gain or lose elements without touching this table.
	const std::map<juce::String, int> fixed {
		{ "knob", 32 }, { "button", 35 }, { "led", 69 }, { "lcd", 1 },
		{ "text_arc", 1 }, { "symbol", 6 }, { "logo", 3 }, { "case", 1 },
	};
	// operator[] on the map yields 0 for a type that never occurred, so a family missing
	// altogether fails as 0 against its count.
	for (const auto& [type, n] : fixed)
		EXPECT_EQ(count[type], n) << type;

	// Grouped by type in the file's fixed order; ids unique.
	const juce::StringArray order { "case", "region", "fill", "line", "outline_box", "label_box", "logo", "text",
		"text_arc", "symbol", "lcd", "knob", "button", "led" };
	// Place in the order list of the element before. Requiring that it never falls keeps each
	// family in one contiguous block: a knob (11) after a button (12) fails.
	int last = 0;
	std::set<juce::String> ids;
	for (const auto& e : virusc::panelElements())
	{
		const int at = order.indexOf(e.type);
		// indexOf gives -1 for a type the list does not know. The test stops there, because -1
		// would spoil the order comparison.
		ASSERT_GE(at, 0) << e.type;
		EXPECT_GE(at, last) << e.id << " out of order";
		// Updated even after a failure, so one knob among the buttons is reported once and the
		// buttons that follow it still pass.
		last = at;
		EXPECT_TRUE(ids.insert(e.id).second) << "duplicate " << e.id;
	}
}

TEST(PanelLayout, KnobsMatchTheirAnalogInputs)
{
	struct Row { const char* id; const char* label; int hw; };
	// Rows are found by id because labels repeat: ATTACK, DECAY, SUSTAIN and RELEASE each occur
	// for both the filter and the amplifier knobs. The hw values use every number from 0 to 31
	// once.
	const Row knobs[] = {
		{ "knob_master_volume", "MASTER VOLUME", 2 }, { "knob_lfo_rate", "RATE", 0 },
		{ "knob_osc_shape", "SHAPE", 3 }, { "knob_osc_wave_sel", "WAVE SEL / PW", 12 },
		{ "knob_osc_semitone", "SEMITONE", 15 }, { "knob_osc_detune", "DETUNE 2 / 3", 13 },
		{ "knob_mix_osc_bal", "OSC BAL", 8 }, { "knob_filt_cutoff", "CUTOFF", 21 },
		{ "knob_filt_resonance", "RESONANCE", 30 }, { "knob_filt_env_amount", "ENV AMOUNT", 31 },
		{ "knob_filt_balance", "FILTER BALANCE", 25 }, { "knob_osc_fm_amount", "FM AMOUNT", 14 },
		{ "knob_mix_sub_osc", "SUB OSC", 11 }, { "knob_filt_cutoff2", "CUTOFF 2", 18 },
		{ "knob_fx_type_mix", "TYPE / MIX", 6 }, { "knob_fx_intensity", "INTENSITY", 5 },
		{ "knob_mix_osc_vol", "OSC VOL", 20 }, { "knob_filt_attack", "ATTACK", 17 },
		{ "knob_filt_decay", "DECAY", 28 }, { "knob_filt_sustain", "SUSTAIN", 29 },
		{ "knob_filt_release", "RELEASE", 24 }, { "knob_mix_noise", "NOISE", 22 },
		{ "knob_dly_send", "SEND", 1 }, { "knob_dly_time", "DELAY / REV TIME", 4 },
		{ "knob_dly_feedback", "FEEDBACK / DAMPING", 7 }, { "knob_soft_knob1", "SOFT KNOB 1", 9 },
		{ "knob_soft_knob2", "SOFT KNOB 2 (VALUE)", 10 }, { "knob_mix_ring_mod", "RING MOD", 23 },
		{ "knob_amp_attack", "ATTACK", 16 }, { "knob_amp_decay", "DECAY", 19 },
		{ "knob_amp_sustain", "SUSTAIN", 26 }, { "knob_amp_release", "RELEASE", 27 },
	};
	std::set<int> inputs;
	for (const Row& k : knobs)
	{
		const PanelElement& e = element(k.id);
		EXPECT_EQ(e.type, "knob") << k.id;
		EXPECT_EQ(e.label, k.label) << k.id;
		// An integer, so the parameter id reads "knob2", never "knob2.0".
		EXPECT_TRUE(isInteger(e.element["hw_knob"])) << k.id;
		EXPECT_EQ("knob" + e.element["hw_knob"].toString(), "knob" + juce::String(k.hw)) << k.id;
		// Exact comparison works on these doubles because the file's number and the literal here
		// are the same decimal text, converted the same way.
		EXPECT_DOUBLE_EQ((double) e.element["knob_d"], 13.0) << k.id;
		EXPECT_DOUBLE_EQ((double) e.element["cap_d"], 12.3) << k.id;
		// The sweep is symmetric about zero and 260.04 degrees wide. Twelve steps of it are 21.67
		// degrees each, the spacing MasterVolumeRow uses for the scale marks.
		EXPECT_DOUBLE_EQ((double) e.element["rotation"]["min_deg"], -130.02) << k.id;
		EXPECT_DOUBLE_EQ((double) e.element["rotation"]["max_deg"], 130.02) << k.id;
		EXPECT_EQ(e.element["colour"].toString(), "knob_grey") << k.id;
		EXPECT_EQ(e.element["pointer_colour"].toString(), "knob_pointer") << k.id;
		EXPECT_EQ(e.element["scale"]["colour"].toString(), "print_white") << k.id;
		inputs.insert(k.hw);
	}
	// The set is filled from the table above, so this catches an input number typed twice there.
	// The loop has already tied each number to the layout.
	EXPECT_EQ(inputs.size(), 32u);
}

TEST(PanelLayout, MasterVolumeRow)
{
	const PanelElement& e = element("knob_master_volume");
	EXPECT_FLOAT_EQ(e.position.x, 36.83f);
	EXPECT_FLOAT_EQ(e.position.y, 41.52f);
	expectBox(e.bbox, 25.78f, 30.47f, 22.11f, 22.11f, e.id);
	const juce::var scale = e.element["scale"];
	EXPECT_DOUBLE_EQ((double) scale["dot_d"], 0.9);
	// Thirteen marks 21.67 degrees apart on a radius of 10.55, less the two ends and the top.
	const auto* points = scale["points"].getArray();
	ASSERT_NE(points, nullptr);
	ASSERT_EQ(points->size(), 10);
	std::set<int> marks;
	for (const auto& p : *points)
	{
		const auto xy = numbers(p);
		ASSERT_EQ(xy.size(), 2u);
		// Offset of the dot from the shaft centre, which is the position pinned at the top of this
		// test.
		const float dx = xy[0] - 36.83f, dy = xy[1] - 41.52f;
		EXPECT_NEAR(std::hypot(dx, dy), 10.55f, 0.02f);
		// Panel y grows downwards, so -dy points up. With the arguments in this order the angle is
		// 0 straight up and positive clockwise, the same sense as min_deg and max_deg.
		const float deg = std::atan2(dx, -dy) * 180.0f / juce::MathConstants<float>::pi;
		// Turns the angle into a mark number counted from the low end of the sweep: -130.02 gives
		// 0, straight up gives 130.02 / 21.67 = 6, and 108.35 gives 11.
		const float mark = (deg + 130.02f) / 21.67f;
		// A hundredth of a step is about 0.22 degrees, or 0.04 along the circle at this radius,
		// which leaves room for coordinates rounded to two decimals.
		EXPECT_NEAR(mark, std::round(mark), 0.01f);
		marks.insert((int) std::round(mark));
	}
	// Marks 0, 6 and 12 have no dot, and the labels carry those same numbers. Ten points and ten
	// distinct marks also mean that no dot is doubled.
	EXPECT_EQ(marks, (std::set<int> { 1, 2, 3, 4, 5, 7, 8, 9, 10, 11 }));
	std::map<juce::String, juce::var> labels;
	for (const auto& l : *scale["labels"].getArray())
		labels[l["text"].toString()] = l;
	ASSERT_EQ(labels.size(), 3u);
	// Presence is asserted first because operator[] below would quietly add an empty entry for a
	// missing text.
	ASSERT_TRUE(labels.count("0") && labels.count("6") && labels.count("12"));
	// The box centre is (36.81, 31.0), about 10.5 straight above the shaft, so this label stands
	// where the dot for mark 6 is left out.
	expectBox(virusc::readBox(labels["6"]["bbox"]), 35.62f, 29.88f, 2.38f, 2.24f, "label 6");
	EXPECT_DOUBLE_EQ((double) labels["6"]["cap_h"], 2.05);
}

TEST(PanelLayout, KeysMatchTheKeyMatrix)
{
	struct Row { const char* id; const char* section; const char* label; int row, bit; };
	// Rows 0 to 4 and bits 0 to 6 make 35 places, and the 35 keys fill the grid with no gap. A new
	// key would need a place outside it.
	const Row keys[] = {
		{ "button_lfo_edit", "LFOS / MOD", "EDIT", 0, 5 }, { "button_lfo_select", "LFOS / MOD", "SELECT", 1, 0 },
		{ "button_lfo_shape", "LFOS / MOD", "SHAPE", 1, 1 }, { "button_lfo_dest_select", "LFOS / MOD", "SELECT", 0, 6 },
		{ "button_arp_edit", "ARP", "EDIT", 0, 0 }, { "button_arp_on", "ARP", "ARP ON", 0, 3 },
		{ "button_fx_edit", "EFFECTS", "EDIT", 0, 1 }, { "button_fx_select", "EFFECTS", "SELECT", 0, 4 },
		{ "button_delay_edit", "DELAY / REVERB", "EDIT", 0, 2 }, { "button_edit", nullptr, "EDIT", 1, 2 },
		{ "button_system", nullptr, "SYSTEM / MULTI EDIT", 1, 3 }, { "button_random", nullptr, "RANDOM", 2, 0 },
		{ "button_undo", nullptr, "UNDO", 2, 1 }, { "button_transpose_down", nullptr, "TRANSPOSE (-)", 2, 2 },
		{ "button_transpose_up", nullptr, "TRANSPOSE (+)", 2, 3 }, { "button_store", nullptr, "STORE", 2, 4 },
		{ "button_multi", nullptr, "MULTI", 2, 5 }, { "button_single", nullptr, "SINGLE", 2, 6 },
		{ "button_part_down", nullptr, "PART \xe2\x97\x84", 3, 1 }, { "button_part_up", nullptr, "PART \xe2\x96\xba", 3, 4 },
		{ "button_parameter_down", nullptr, "PARAMETER \xe2\x97\x84", 3, 2 },
		{ "button_parameter_up", nullptr, "PARAMETER \xe2\x96\xba", 3, 5 },
		{ "button_value_down", nullptr, "VALUE -", 3, 3 }, { "button_value_up", nullptr, "VALUE +", 3, 6 },
		{ "button_osc_edit", "OSCILLATORS", "EDIT", 1, 4 }, { "button_osc_sync", "OSCILLATORS", "SYNC", 1, 5 },
		{ "button_osc1_select", "OSCILLATORS", "SELECT (OSC 1)", 1, 6 },
		{ "button_osc2_select", "OSCILLATORS", "SELECT (OSC 2)", 3, 0 },
		{ "button_osc3_select", "OSCILLATORS", "SELECT (OSC 3)", 4, 0 },
		{ "button_osc3_on", "OSCILLATORS", "OSC 3 ON", 4, 1 }, { "button_filt_edit", "FILTERS", "EDIT", 4, 2 },
		{ "button_filt1_mode", "FILTERS", "FILT 1", 4, 3 }, { "button_filt2_mode", "FILTERS", "FILT 2", 4, 4 },
		{ "button_filt1_select", "FILTERS", "SELECT (FILT 1)", 4, 5 },
		{ "button_filt2_select", "FILTERS", "SELECT (FILT 2)", 4, 6 },
	};
	std::set<std::pair<int, int>> places;
	for (const Row& k : keys)
	{
		const PanelElement& e = element(k.id);
		EXPECT_EQ(e.type, "button") << k.id;
		// The PART and PARAMETER labels hold triangles as UTF-8 bytes, so the literal has to be
		// decoded explicitly. The plain char constructor of juce::String expects ASCII.
		EXPECT_EQ(e.label, juce::String::fromUTF8(k.label)) << k.id;
		// A null section in the table means the layout must give none: an absent property and a
		// JSON null both read as void, while an empty string would fail.
		if (k.section == nullptr)
		{
			EXPECT_TRUE(e.element["section"].isVoid()) << k.id << " has a section";
		}
		else
		{
			EXPECT_EQ(e.element["section"].toString(), k.section) << k.id;
		}
		const auto* hw = e.element["hw_key"].getArray();
		// Fatal checks, since the lines below dereference the array and index both of its entries.
		ASSERT_NE(hw, nullptr) << k.id;
		ASSERT_EQ(hw->size(), 2) << k.id;
		// Checked before the casts because (int) would truncate 5.5 to 5 and let it match.
		EXPECT_TRUE(isInteger((*hw)[0]) && isInteger((*hw)[1])) << k.id;
		EXPECT_EQ((int) (*hw)[0], k.row) << k.id;
		EXPECT_EQ((int) (*hw)[1], k.bit) << k.id;
		EXPECT_NEAR(e.bbox.getWidth(), 11.7f, 1e-4) << k.id;
		EXPECT_NEAR(e.bbox.getHeight(), 11.7f, 1e-4) << k.id;
		EXPECT_EQ(e.element["colour"].toString(), "button_grey") << k.id;
		places.insert({ k.row, k.bit });
	}
	// As with the knobs, this guards the table itself: two rows naming the same row and bit would
	// leave fewer than 35 places.
	EXPECT_EQ(places.size(), 35u);

	const PanelElement& lfo = element("button_lfo_edit");
	EXPECT_FLOAT_EQ(lfo.position.x, 63.05f);
	EXPECT_FLOAT_EQ(lfo.position.y, 44.22f);
	// The opening is 25.3 wide against a cap of 11.7, so an opening need not match the size of one
	// key. GeometryFitsThePanel asks only that the cap lies inside it.
	expectBox(virusc::readBox(lfo.element["cutout_bbox"]), 56.72f, 37.92f, 25.3f, 12.6f, "lfo edit opening");
}

TEST(PanelLayout, LedsMatchTheLedMatrix)
{
	// The first index is the column. Within a column, entries 0 to 4 are the bits of latch A and 5
	// to 9 those of latch B. The three null entries at the end are places without an LED.
	const char* matrix[7][10] = {
		{ "led_arp_edit", "led_fx_edit", "led_delay_edit", "led_arp_on", "led_fx_cho", "led_fx_dist", "led_fx_pha",
			"led_lfo_edit", "led_lfo1_dest_1", "led_lfo1_dest_2" },
		{ "led_lfo1_dest_3", "led_lfo1_dest_4", "led_lfo1_dest_5", "led_lfo1_dest_6", "led_lfo_sel_lfo1",
			"led_lfo_sel_lfo2", "led_lfo_sel_lfo3", "led_lfo_sel_mod", "led_lfo2_dest_1", "led_lfo2_dest_2" },
		{ "led_lfo2_dest_3", "led_lfo2_dest_4", "led_lfo2_dest_5", "led_lfo2_dest_6", "led_lfo3_dest_1",
			"led_lfo3_dest_2", "led_lfo3_dest_3", "led_lfo3_dest_4", "led_lfo3_dest_5", "led_lfo_shape_sine" },
		{ "led_mod_assign_2", "led_mod_assign_3", "led_mod_assign_4", "led_mod_assign_5", "led_mod_assign_6",
			"led_mod_assign_1", "led_lfo_shape_wave", "led_lfo_shape_square", "led_lfo_shape_saw",
			"led_lfo_shape_triangle" },
		{ "led_edit", "led_system", "led_bpm", "led_transpose_m2", "led_transpose_m1", "led_transpose_0",
			"led_transpose_p1", "led_transpose_p2", "led_osc_edit", "led_osc_sync" },
		{ "led_multi", "led_single", "led_osc1_select", "led_osc2_select", "led_osc3_select", "led_osc3_on",
			"led_filt_edit", "led_filt1_hp", "led_filt1_bp", "led_filt1_bs" },
		{ "led_filt1_lp", "led_filt2_lp", "led_filt2_hp", "led_filt2_bp", "led_filt2_bs", "led_filt1_select",
			"led_filt2_select", nullptr, nullptr, nullptr },
	};
	// Turns each table position into the code the layout uses. led_lfo_edit is column 0, entry 7,
	// so it becomes "0B2".
	std::map<juce::String, juce::String> expected;
	for (int col = 0; col < 7; ++col)
		for (int i = 0; i < 10; ++i)
			if (matrix[col][i] != nullptr)
				expected[matrix[col][i]] = juce::String(col) + (i < 5 ? "A" : "B") + juce::String(i % 5);
	// 70 places less 3 empty ones. An id entered twice would overwrite its first code and make the
	// map smaller.
	ASSERT_EQ(expected.size(), 67u);

	int matrixLeds = 0, dspLeds = 0;
	for (const auto& e : virusc::panelElements())
	{
		if (e.type != "led")
			continue;
		EXPECT_DOUBLE_EQ((double) e.element["d"], 3.0) << e.id;
		EXPECT_EQ(e.element["colour"].toString(), "led_unlit") << e.id;
		// A string here marks an LED of the matrix. For anything else, including no property at
		// all, the LED must carry a dsp_led number instead.
		const juce::var code = e.element["matrix"];
		if (code.isString())
		{
			++matrixLeds;
			// Asserted before the lookup, because operator[] would add an empty code for an
			// unknown id.
			ASSERT_TRUE(expected.count(e.id)) << e.id;
			EXPECT_EQ(code.toString(), expected[e.id]) << e.id;
			// Column 0-6, latch A or B, bit 0-4: an index of 0-13 within the column.
			const juce::String s = code.toString();
			ASSERT_EQ(s.length(), 3) << e.id;
			// Latch B starts at index 7, not 5, so the bits of the two latches do not run on:
			// "2A4" is column 2, index 4, and "2B0" is index 7.
			const int column = s[0] - '0', index = (s[2] - '0') + (s[1] == 'B' ? 7 : 0);
			EXPECT_TRUE(column >= 0 && column <= 6) << e.id;
			EXPECT_TRUE(index >= 0 && index <= 13) << e.id;
			// An LED has one driver. Carrying both properties would leave it unclear which of the
			// two lights it.
			EXPECT_FALSE(e.element.getDynamicObject()->hasProperty("dsp_led")) << e.id;
		}
		else
		{
			++dspLeds;
			const juce::var n = e.element["dsp_led"];
			// Needed beside the range check: a missing dsp_led casts to 0 and would pass as LED 0.
			EXPECT_TRUE(isInteger(n)) << e.id;
			EXPECT_TRUE((int) n == 0 || (int) n == 1) << e.id;
		}
	}
	// Every matrix LED was found in the expected map and ids are unique by the first test, so 67
	// of them means that none of the table is missing. With the two below they make the 69 of the
	// family count.
	EXPECT_EQ(matrixLeds, 67);
	EXPECT_EQ(dspLeds, 2);
	EXPECT_EQ((int) element("led_lfo_1").element["dsp_led"], 0);
	EXPECT_EQ(element("led_lfo_1").label, "1");
	EXPECT_EQ((int) element("led_lfo_23").element["dsp_led"], 1);
	EXPECT_EQ(element("led_lfo_23").label, "2/3");

	const PanelElement& lfo = element("led_lfo_edit");
	EXPECT_EQ(lfo.label, "EDIT");
	EXPECT_FLOAT_EQ(lfo.position.x, 62.93f);
	EXPECT_FLOAT_EQ(lfo.position.y, 34.01f);
}

// Spot checks of single elements with exact values, at least one from several families, so that a
// shift or a change of scale in the layout data shows up even where the general geometry rules
// still hold.
TEST(PanelLayout, PinnedRows)
{
	const PanelElement& thru = element("text_midi_thru");
	EXPECT_EQ(thru.label, "MIDI THRU");
	expectBox(thru.bbox, 202.19f, 8.0f, 15.12f, 2.69f, thru.id);
	EXPECT_DOUBLE_EQ((double) thru.element["cap_h"], 2.49);
	EXPECT_EQ(thru.element["colour"].toString(), "print_white");

	const PanelElement& lcd = element("lcd");
	EXPECT_EQ(lcd.type, "lcd");
	expectBox(lcd.bbox, 187.98f, 99.92f, 64.5f, 16.0f, "lcd");
	EXPECT_EQ(numbers(lcd.element["char_origin"]), (std::vector<float> { 192.13f, 102.17f }));
	EXPECT_DOUBLE_EQ((double) lcd.element["char_pitch"], 3.55);
	EXPECT_DOUBLE_EQ((double) lcd.element["line_pitch"], 5.95);
	EXPECT_EQ(numbers(lcd.element["dot_pitch"]), (std::vector<float> { 0.6f, 0.7f }));
	// A dot is 0.05 smaller than its pitch in both directions, which leaves a thin gap between
	// neighbouring dots. Raising one value without the other closes or widens that gap.
	EXPECT_EQ(numbers(lcd.element["dot"]), (std::vector<float> { 0.55f, 0.65f }));
	EXPECT_EQ(lcd.element["colour"].toString(), "lcd_bg");

	const PanelElement& arc = element("text_mix_saturation");
	EXPECT_EQ(arc.type, "text_arc");
	EXPECT_EQ(arc.label, "SATURATION");
	EXPECT_EQ(numbers(arc.element["centre"]), (std::vector<float> { 311.27f, 92.5f }));
	EXPECT_DOUBLE_EQ((double) arc.element["r"], 10.7);
	EXPECT_DOUBLE_EQ((double) arc.element["start_deg"], 30.0);
	EXPECT_DOUBLE_EQ((double) arc.element["end_deg"], 106.0);
	EXPECT_DOUBLE_EQ((double) arc.element["cap_h"], 1.9);

	// A multiset, because "sawtooth" occurs twice and a plain set would not notice if one went
	// missing.
	std::multiset<juce::String> symbols;
	for (const auto& e : virusc::panelElements())
		if (e.type == "symbol")
		{
			symbols.insert(e.label);
			EXPECT_DOUBLE_EQ((double) e.element["stroke"], 0.45) << e.id;
		}
	EXPECT_EQ(symbols, (std::multiset<juce::String> { "sine wave", "triangle wave", "sawtooth", "sawtooth", "square wave", "pulse" }));

	// The table holds corners as the layout does, so the size is worked out for expectBox:
	// logo_maker is 72.62 - 21.62 = 51 wide.
	struct Logo { const char* id; const char* slot; float x0, y0, x1, y1; };
	for (const Logo& l : { Logo { "logo_maker", "maker", 21.62f, 7.25f, 72.62f, 16.62f },
			 Logo { "logo_name", "name", 90.38f, 8.88f, 163.75f, 16.88f },
			 Logo { "logo_tagline", "tagline", 372.62f, 162.62f, 448.62f, 166.25f } })
	{
		const PanelElement& e = element(l.id);
		EXPECT_EQ(e.type, "logo");
		EXPECT_EQ(e.element["logo"].toString(), l.slot);
		EXPECT_EQ(e.element["colour"].toString(), "print_white");
		expectBox(e.bbox, l.x0, l.y0, l.x1 - l.x0, l.y1 - l.y0, l.id);
	}

	// These bytes are U+25C4, the left triangle, and the next loop has U+25BA, the right one.
	// LegendsFitTheirBoxesInTheLegendFace skips labels that hold either.
	for (const char* id : { "text_part_left", "text_parameter_left" })
		EXPECT_EQ(element(id).label, juce::String::fromUTF8("\xe2\x97\x84")) << id;
	for (const char* id : { "text_part_right", "text_parameter_right" })
		EXPECT_EQ(element(id).label, juce::String::fromUTF8("\xe2\x96\xba")) << id;

	const PanelElement& value = element("label_value");
	EXPECT_EQ(value.type, "label_box");
	EXPECT_EQ(value.label, "VALUE");
	expectBox(value.bbox, 243.62f, 157.5f, 11.26f, 3.38f, "label VALUE");
	EXPECT_DOUBLE_EQ((double) value.element["cap_h"], 1.9);

	for (const char* id : { "top_plate", "lcd_window" })
	{
		EXPECT_EQ(element(id).type, "region") << id;
		// Tests that the property is absent, so a corner_r of 0 fails too.
		EXPECT_FALSE(element(id).element.getDynamicObject()->hasProperty("corner_r")) << id;
	}
	EXPECT_EQ(element("lcd_window").element["colour"].toString(), "lcd_bg");
}

TEST(PanelLayout, ColourTable)
{
	struct Row { const char* name; juce::uint32 argb; };
	// The last three rows pin the fallback: an empty, unknown or differently cased name gives
	// opaque magenta, so lookup is case-sensitive and does not fail loudly.
	const Row colours[] = {
		{ "case_black", 0xff2a2d32 }, { "cap_edge", 0xff4a4d52 }, { "gap_black", 0xff141518 },
		{ "panel_ground", 0xff30343a }, { "panel_section", 0xff202328 }, { "print_white", 0xffe8e8e6 },
		{ "print_blue", 0xff6a8096 }, { "print_dim_blue", 0xff56657a }, { "rear_bend", 0xff8e949c },
		{ "front_bend", 0xff3a3d43 }, { "front_lip", 0xff1c1e22 }, { "knob_grey", 0xff5f6670 },
		{ "knob_pointer", 0xffa9aaad }, { "button_grey", 0xff62686f }, { "led_lit", 0xfffffffb },
		{ "led_unlit", 0xffce696a }, { "lcd_bg", 0xff6d171d }, { "lcd_on", 0xffff675b },
		{ "lcd_off", 0xff3a0c0a }, { "lcd_bezel", 0xff6b6e73 }, { "_white_balance", 0xffffffff },
		// names the table does not hold
		{ "", 0xffff00ff }, { "no_such_colour", 0xffff00ff }, { "Print_White", 0xffff00ff },
	};
	for (const Row& c : colours)
		EXPECT_EQ(paneltest::hex(virusc::panelColour(c.name)), paneltest::hex(juce::Colour(c.argb))) << c.name;
	// The rows above name 21 real colours, so an entry added to the layout fails here until it
	// gets a row too.
	EXPECT_EQ(virusc::panelLayout()["colours"].getDynamicObject()->getProperties().size(), 21);

	// Every colour an element names is in the table.
	for (const auto& e : virusc::panelElements())
		for (const char* key : { "colour", "text_colour", "pointer_colour" })
		{
			// Most elements lack some of these keys, and an absent one reads as void and is
			// skipped. Magenta stands for "not found", so no real entry may use that exact value.
			if (e.element[key].isString())
			{
				EXPECT_NE(virusc::panelColour(e.element[key].toString()).getARGB(), 0xffff00ffu) << e.id << " " << key;
			}
		}
}

TEST(PanelLayout, ColourHexIsReadDigitByDigit)
{
	const auto table = virusc::panelColoursOf(juce::JSON::parse(R"({"colours": {
		"plain": {"hex": "#12AB9f"}, "empty": {"hex": ""}, "missing": {"note": "x"},
		"long": {"hex": "#123456789"}, "junk": {"hex": "#1z2"}, "not_an_object": "#ffffff"}})"));
	struct Row { const char* name; juce::uint32 argb; };
	// The results follow from putting "ff" before the digits, skipping what is not hex and keeping
	// the last 32 bits. "12AB9f" gives ff12ab9f, an empty or missing hex gives 000000ff, nine
	// digits push the leading ones out to leave 23456789, and "1z2" gives ff12, which has zero
	// alpha.
	for (const Row& r : { Row { "plain", 0xff12ab9f }, Row { "empty", 0x000000ff }, Row { "missing", 0x000000ff },
			 Row { "long", 0x23456789 }, Row { "junk", 0x000ff12 } })
	{
		ASSERT_TRUE(table.count(r.name)) << r.name;
		EXPECT_EQ(paneltest::hex(table.at(r.name)), paneltest::hex(juce::Colour(r.argb))) << r.name;
	}
	// An entry that is not an object is dropped, unlike one without a hex value, which stays in
	// the table as 000000ff.
	EXPECT_FALSE(table.count("not_an_object"));
}

TEST(PanelLayout, ReadBox)
{
	struct Row { const char* json; float x, y, w, h; };
	// Only an array of exactly four numbers counts. Otherwise the box is zero at the origin, with
	// no partial result and no conversion of a numeric string. Corners become a size, so [1, 2, 4,
	// 8] is 3 wide and 6 high, and reversed corners keep their negative size.
	const Row rows[] = {
		{ "[25.78, 30.47, 47.89, 52.58]", 25.78f, 30.47f, 22.11f, 22.11f },
		{ "[1, 2, 4, 8]", 1, 2, 3, 6 },
		{ "[5, 5, 3, 3]", 5, 5, -2, -2 },   // corner to corner, as written
		{ "[1, 2, 3]", 0, 0, 0, 0 },
		{ "[1, 2, 3, 4, 5]", 0, 0, 0, 0 },
		{ "\"25.78, 30.47, 47.89, 52.58\"", 0, 0, 0, 0 },
		{ "[1, 2, \"3\", 4]", 0, 0, 0, 0 },
		{ "[1, 2, [3], 4]", 0, 0, 0, 0 },
		{ "{}", 0, 0, 0, 0 },
		{ "null", 0, 0, 0, 0 },
	};
	for (const Row& r : rows)
		expectBox(virusc::readBox(juce::JSON::parse(r.json)), r.x, r.y, r.w, r.h, r.json);
	expectBox(virusc::readBox(juce::var()), 0, 0, 0, 0, "void");
}

TEST(PanelLayout, ElementsFromOtherDocuments)
{
	// Text that does not parse, or has no element array, gives no elements.
	for (const char* text : { "", "{", "not json", "[1, 2]", "{\"elements\": 3}", "{\"elements\": {}}" })
		EXPECT_TRUE(virusc::panelElementsOf(juce::JSON::parse(text)).empty()) << text;

	// Four entries of falling quality: one without a position, one complete, one with a numeric id
	// and a box that is not an array, and a bare number.
	const auto list = virusc::panelElementsOf(juce::JSON::parse(R"({"elements": [
		{"id": "a", "type": "fill", "bbox": [10, 20, 30, 60]},
		{"id": "b", "type": "led", "label": "X", "bbox": [0, 0, 2, 2], "x": 5, "y": 7.5},
		{"id": 7, "bbox": "none"},
		42 ]})"));
	// Bad entries are kept with empty fields, not dropped, so the list has the length and order of
	// the array.
	ASSERT_EQ(list.size(), 4u);
	EXPECT_EQ(list[0].label, "");
	// The centre of the box [10, 20, 30, 60] is ((10 + 30) / 2, (20 + 60) / 2) = (20, 40).
	EXPECT_EQ(list[0].position, juce::Point<float>(20.0f, 40.0f));   // no "x": the box centre
	// An explicit x and y win over the box, whose centre would be (1, 1).
	EXPECT_EQ(list[1].position, juce::Point<float>(5.0f, 7.5f));
	EXPECT_EQ(list[1].label, "X");
	EXPECT_EQ(list[2].id, "7");
	EXPECT_EQ(list[2].type, "");
	EXPECT_TRUE(list[2].bbox.isEmpty());
	// With neither a position nor a box, the centre of the empty box is used, which is the origin.
	EXPECT_EQ(list[3].position, juce::Point<float>(0.0f, 0.0f));
	EXPECT_TRUE(virusc::panelColoursOf(juce::JSON::parse("{")).empty());

	// The shipped elements all carry their own centre.
	for (const auto& e : virusc::panelElements())
		EXPECT_TRUE(e.element.getDynamicObject()->hasProperty("x")) << e.id;
}

TEST(PanelLayout, RearItems)
{
	struct Row { const char* id; const char* label; const char* kind; double x, y; };
	const Row rows[] = {
		{ "rear_midi_thru", "MIDI THRU", "5-pin DIN socket", 209.72, 30.0 },
		{ "rear_midi_out", "MIDI OUT", "5-pin DIN socket", 230.89, 30.0 },
		{ "rear_midi_in", "MIDI IN", "5-pin DIN socket", 252.29, 30.0 },
		{ "rear_out1_l_phones", "OUT 1 L / PHONES", "6.3 mm jack", 276.51, 30.0 },
		{ "rear_out1_r_mono", "OUT 1 R / MONO", "6.3 mm jack", 292.98, 30.0 },
		{ "rear_out2_l", "OUT 2 L", "6.3 mm jack", 308.97, 30.0 },
		{ "rear_out2_r", "OUT 2 R", "6.3 mm jack", 326.37, 30.0 },
		{ "rear_out3_l", "OUT 3 L", "6.3 mm jack", 343.3, 30.0 },
		{ "rear_out3_r", "OUT 3 R", "6.3 mm jack", 359.53, 30.0 },
		{ "rear_ext_in_l", "EXT IN L", "6.3 mm jack", 376.23, 30.0 },
		{ "rear_ext_in_r", "EXT IN R", "6.3 mm jack", 393.63, 30.0 },
		{ "rear_power", "12V DC / 500 mA", "DC power socket", 415.97, 30.0 },
		{ "rear_switch", "ON/OFF", "rocker switch, black, I / O (rocker ~12.8 x 18 mm)", 441.02, 33.0 },
	};
	const auto* items = virusc::rearPanelItems().getArray();
	ASSERT_NE(items, nullptr);
	// Fatal, because the loop indexes both the items and the 13 rows by the same i. It also means
	// the items must keep the order of the table.
	ASSERT_EQ(items->size(), 13);
	for (int i = 0; i < 13; ++i)
	{
		const juce::var& item = (*items)[i];
		EXPECT_EQ(item["id"].toString(), rows[i].id);
		EXPECT_EQ(item["label"].toString(), rows[i].label) << rows[i].id;
		EXPECT_EQ(item["kind"].toString(), rows[i].kind) << rows[i].id;
		EXPECT_DOUBLE_EQ((double) item["x"], rows[i].x) << rows[i].id;
		EXPECT_DOUBLE_EQ((double) item["y_from_top"], rows[i].y) << rows[i].id;
	}

	// The switch item sits at (441.02, 33), yet this box is centred on (29.84, 73): x is mirrored
	// as 470.86 - 441.02 and y is moved down by 40. The moved switch below follows the same rule,
	// 470.86 - 400.86 = 70 and 10 + 40 = 50.
	expectBox(virusc::rearSwitchBounds(), 23.44f, 64.0f, 12.8f, 18.0f, "rear switch");
	// The switch is looked up by its id, so a list with other items but no rear_switch gives an
	// empty box, as does a value that is not a list.
	for (const char* text : { "null", "[]", "[{\"id\": \"rear_power\", \"x\": 1, \"y_from_top\": 2}]", "{}" })
		EXPECT_TRUE(virusc::rearSwitchBoundsOf(juce::JSON::parse(text)).isEmpty()) << text;
	// This item has no kind text, and the box is still 12.8 x 18, so the size does not come from
	// that text.
	expectBox(virusc::rearSwitchBoundsOf(juce::JSON::parse("[{\"id\": \"rear_switch\", \"x\": 400.86, \"y_from_top\": 10}]")),
		63.6f, 41.0f, 12.8f, 18.0f, "moved switch");
}

TEST(PanelLayout, GeometryFitsThePanel)
{
	const juce::Rectangle<float> panel(0.0f, 0.0f, virusc::panelWidthMm, virusc::panelHeightMm);
	// These point into the list that panelElements() returns, so the loop below has to bind its
	// elements by reference. A copy would leave the pointers dangling.
	std::vector<const PanelElement*> keys, knobs;
	for (const auto& e : virusc::panelElements())
	{
		// readBox keeps reversed corners as a negative size, so swapped corners in the layout are
		// caught here.
		EXPECT_TRUE(e.bbox.getWidth() >= 0 && e.bbox.getHeight() >= 0) << e.id;
		EXPECT_TRUE(panel.contains(e.bbox)) << e.id << " " << e.bbox.toString();
		if (e.type == "button")
			keys.push_back(&e);
		if (e.type == "knob")
			knobs.push_back(&e);
	}
	for (size_t i = 0; i < keys.size(); ++i)
	{
		// A key without a cutout_bbox reads as an empty box, which cannot hold the cap, so a
		// missing opening fails too.
		const juce::Rectangle<float> opening = virusc::readBox(keys[i]->element["cutout_bbox"]);
		EXPECT_TRUE(opening.contains(keys[i]->bbox)) << keys[i]->id << " cap outside its opening";
		// Starting at i + 1 compares each pair once and never a key with itself. Boxes that merely
		// share an edge do not intersect.
		for (size_t j = i + 1; j < keys.size(); ++j)
			EXPECT_FALSE(keys[i]->bbox.intersects(keys[j]->bbox)) << keys[i]->id << " overlaps " << keys[j]->id;
	}
	// A knob is grabbed within 7.5 mm of its shaft: no two such circles meet and none reaches a key.
	for (size_t i = 0; i < knobs.size(); ++i)
	{
		const auto c = knobs[i]->position;
		// 15 is twice the grab radius, so two circles that just touch fail as well.
		for (size_t j = i + 1; j < knobs.size(); ++j)
			EXPECT_GT(c.getDistanceFrom(knobs[j]->position), 15.0f) << knobs[i]->id << " / " << knobs[j]->id;
		for (const PanelElement* k : keys)
		{
			// Clamping the shaft centre to the key's box gives the point of the box nearest to it.
			// For a box from 10 to 20 across, a shaft at 26 gives 20, a distance of 6 if the
			// heights match. A shaft inside the box gives distance 0 and fails.
			const juce::Point<float> nearest(juce::jlimit(k->bbox.getX(), k->bbox.getRight(), c.x),
				juce::jlimit(k->bbox.getY(), k->bbox.getBottom(), c.y));
			EXPECT_GT(c.getDistanceFrom(nearest), 7.5f) << knobs[i]->id << " reaches " << k->id;
		}
	}
}

TEST(PanelLayout, LegendsFitTheirBoxesInTheLegendFace)
{
	// drawLegend scales the ink to its box by at most 0.55..1.6 across and 0.8..1.25 down;
	// a box outside those clamps would print a legend that does not fill it.
	auto check = [](const juce::String& what, const juce::String& text, juce::Rectangle<float> bbox, float cap) {
		// The box less a margin of 0.1 on each side. For text_midi_thru, 15.12 x 2.69 becomes
		// 14.92 x 2.49, and that height equals its cap_h, so capitals need hardly any scaling down
		// the page.
		const juce::Rectangle<float> box(bbox.getX() + 0.1f, bbox.getY() + 0.1f, bbox.getWidth() - 0.2f, bbox.getHeight() - 0.2f);
		const juce::Rectangle<float> ink = inkOf(text, cap);
		// Keeps the division below from dividing by zero. In a lambda a fatal check leaves only
		// the lambda, so the remaining legends are still measured.
		ASSERT_GT(ink.getWidth(), 0.0f) << what;
		const float sx = box.getWidth() / ink.getWidth(), sy = box.getHeight() / ink.getHeight();
		EXPECT_TRUE(sx >= 0.55f && sx <= 1.6f) << what << " '" << text << "' across " << sx;
		EXPECT_TRUE(sy >= 0.8f && sy <= 1.25f) << what << " '" << text << "' down " << sy;
	};
	int legends = 0;
	for (const auto& e : virusc::panelElements())
	{
		if (e.type == "text" && !e.label.containsChar(0x25c4) && !e.label.containsChar(0x25ba))
		{
			check(e.id, e.label, e.bbox, (float) e.element["cap_h"]);
			++legends;
		}
		// The scale numbers around a knob are not elements of their own. Each brings its own box
		// and capital height and is held to the same limits, but is not counted in legends.
		if (e.type == "knob")
			for (const auto& l : *e.element["scale"]["labels"].getArray())
				check(e.id, l["text"].toString(), virusc::readBox(l["bbox"]), (float) l["cap_h"]);
	}
	// Guards against a loop that checks nothing, for instance after the type name or the filter
	// changes.
	EXPECT_GT(legends, 100);
}

TEST(PanelFonts, LegendFontSizesByCapitalHeight)
{
	// H has a flat top and foot, so its ink height is the capital height, with no overshoot as on
	// an O. The tolerance is 0.005 up to a height of 1 and half a percent above it, so 40 may be
	// off by 0.2.
	for (float cap : { 0.61f, 1.3f, 2.0f, 3.92f, 40.0f })
		EXPECT_NEAR(inkOf("H", cap).getHeight(), cap, 0.005f * std::max(1.0f, cap)) << cap;
	EXPECT_NEAR(inkOf("H", 2.0f).getHeight(), 2.0f, 0.01f);
	EXPECT_EQ(virusc::legendFont(2.0f).getTypefaceName(), "League Spartan");
}

TEST(PanelFonts, BarMonoWeights)
{
	// Weight 1 is Medium and 2 is SemiBold. The values outside that, -1, 0 and 7, all fall back to
	// Regular, so a wrong weight still gives a usable font.
	struct Row { float height; int weight; const char* style; };
	for (const Row& r : { Row { 12.0f, 1, "Medium" }, Row { 11.0f, 7, "Regular" }, Row { 10.0f, 0, "Regular" },
			 Row { 15.0f, 2, "SemiBold" }, Row { 9.0f, -1, "Regular" } })
	{
		const juce::Font f = virusc::barMono()(r.height, r.weight);
		EXPECT_EQ(f.getTypefaceName(), "JetBrains Mono") << r.weight;
		// Asks the typeface that was actually resolved, so a fallback to another weight would
		// show.
		EXPECT_EQ(f.getTypefacePtr()->getStyle(), r.style) << r.weight;
		EXPECT_FLOAT_EQ(f.getHeight(), r.height) << r.weight;
	}
	// Comparing addresses shows that both calls hand out the same object and do not build a new
	// one each time.
	EXPECT_EQ(&virusc::barMono(), &virusc::barMono());
}

TEST(PanelChrome, Colours)
{
	struct Row { juce::Colour c; juce::uint32 argb; };
	// The whole ARGB value is compared, alpha included. Eleven of these are opaque, while
	// overlayFill (f0) and tipFill (e8) let a little of what lies beneath show through.
	for (const Row& r : { Row { virusc::stripFill, 0xff1b1d21 }, Row { virusc::stripRule, 0xff2a2f37 },
			 Row { virusc::tabFill, 0xff232830 }, Row { virusc::tabFillHover, 0xff2c323b },
			 Row { virusc::tabFillOn, 0xff2a1e12 }, Row { virusc::tabBorder, 0xff2e343d },
			 Row { virusc::accent, 0xffff8c1a }, Row { virusc::tabText, 0xffe9ecf1 },
			 Row { virusc::accentText, 0xffffb866 }, Row { virusc::statusText, 0xff9aa4b1 },
			 Row { virusc::overlayFill, 0xf01b1f25 }, Row { virusc::overlayText, 0xffc8ced6 },
			 Row { virusc::tipFill, 0xe8101317 } })
		EXPECT_EQ(r.c.getARGB(), r.argb);
}
