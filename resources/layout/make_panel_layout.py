#!/usr/bin/env python3
"""Writes the panel layout (panel_layout.json beside this script).

The layout is this project's own drawing of the Virus C front panel, in millimetres on
the top view (origin at the rear-left corner, y towards the player). The knob, key and
LED identities (ids, labels, the analog input of each knob, the key-matrix place of each
key, the LED-matrix codes), the colours and the rear connectors are the machine's; every
coordinate not pinned below is this project's own geometry.

Text boxes are the ink boxes of the legend face the program draws with (League Spartan
Medium, read through FreeType), grown by 0.1 mm on every side, so a legend drawn into its
box needs no squeezing. Run it again after changing anything here:

    python3 resources/layout/make_panel_layout.py
"""
import ctypes as C
import json
import math
import os
import sys

PANEL_W, PANEL_H = 470.86, 181.06
PLATE = (13.7, 3.8, 468.7, 173.6)
LEGEND_FONT = "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Medium.otf"


# ---------------------------------------------------------------- font metrics

class _BBox(C.Structure):
    _fields_ = [("xMin", C.c_long), ("yMin", C.c_long), ("xMax", C.c_long), ("yMax", C.c_long)]


class _Generic(C.Structure):
    _fields_ = [("data", C.c_void_p), ("finalizer", C.c_void_p)]


class _Metrics(C.Structure):
    _fields_ = [(n, C.c_long) for n in ("width", "height", "bx", "by", "adv", "vbx", "vby", "vadv")]


class _Slot(C.Structure):
    _fields_ = [("library", C.c_void_p), ("face", C.c_void_p), ("next", C.c_void_p),
                ("glyph_index", C.c_uint), ("generic", _Generic), ("metrics", _Metrics)]


class _Face(C.Structure):
    _fields_ = [("num_faces", C.c_long), ("face_index", C.c_long), ("face_flags", C.c_long),
                ("style_flags", C.c_long), ("num_glyphs", C.c_long), ("family", C.c_char_p),
                ("style", C.c_char_p), ("num_fixed_sizes", C.c_int), ("sizes", C.c_void_p),
                ("num_charmaps", C.c_int), ("charmaps", C.c_void_p), ("generic", _Generic),
                ("bbox", _BBox), ("units_per_em", C.c_ushort), ("ascender", C.c_short),
                ("descender", C.c_short), ("height", C.c_short), ("max_advance_width", C.c_short),
                ("max_advance_height", C.c_short), ("underline_position", C.c_short),
                ("underline_thickness", C.c_short), ("glyph", C.POINTER(_Slot))]


class LegendFace:
    """Glyph boxes in font units, without hinting (FT_LOAD_NO_SCALE): the control-point
    boxes of the outlines, which is what the program's path bounds measure too."""

    def __init__(self, path):
        self.ft = C.CDLL("libfreetype.so.6")
        lib = C.c_void_p()
        if self.ft.FT_Init_FreeType(C.byref(lib)) != 0:
            sys.exit("FreeType does not start")
        self.face = C.POINTER(_Face)()
        if self.ft.FT_New_Face(lib, path.encode(), 0, C.byref(self.face)) != 0:
            sys.exit("cannot open " + path)
        self.cache = {}
        self.cap = self.glyph("H")[4]  # top of the capital H: the cap height in font units

    def glyph(self, ch):
        if ch not in self.cache:
            if self.ft.FT_Load_Char(self.face, ord(ch), 1) != 0:
                sys.exit("no glyph for %r" % ch)
            m = self.face.contents.glyph.contents.metrics
            ink = m.width > 0 and m.height > 0
            self.cache[ch] = (m.adv, m.bx, m.bx + m.width, m.by - m.height, m.by, ink)
        return self.cache[ch]

    def ink(self, text, cap):
        """(x0, width, top below the baseline's cap line, height) of the ink at capital height cap,
        x from the pen origin, y downwards from the cap line."""
        s = cap / self.cap
        pen = 0
        x0 = y0 = math.inf
        x1 = y1 = -math.inf
        for ch in text:
            adv, gx0, gx1, gy0, gy1, ink = self.glyph(ch)
            if ink:
                x0 = min(x0, pen + gx0)
                x1 = max(x1, pen + gx1)
                y0 = min(y0, gy0)
                y1 = max(y1, gy1)
            pen += adv
        if x0 == math.inf:
            return 0.0, 0.0, 0.0, 0.0
        return x0 * s, (x1 - x0) * s, (self.cap - y1) * s, (y1 - y0) * s


FACE = LegendFace(LEGEND_FONT)

# ---------------------------------------------------------------- elements

COLOURS = [
    ("case_black", "#2A2D32"), ("cap_edge", "#4A4D52"), ("gap_black", "#141518"),
    ("panel_ground", "#30343A"), ("panel_section", "#202328"), ("print_white", "#E8E8E6"),
    ("print_blue", "#6A8096"), ("print_dim_blue", "#56657A"), ("rear_bend", "#8E949C"),
    ("front_bend", "#3A3D43"), ("front_lip", "#1C1E22"), ("knob_grey", "#5F6670"),
    ("knob_pointer", "#A9AAAD"), ("button_grey", "#62686F"), ("led_lit", "#FFFFFB"),
    ("led_unlit", "#CE696A"), ("lcd_bg", "#6D171D"), ("lcd_on", "#FF675B"),
    ("lcd_off", "#3A0C0A"), ("lcd_bezel", "#6B6E73"), ("_white_balance", "#FFFFFF"),
]

elements = {t: [] for t in ("case", "region", "fill", "line", "outline_box", "label_box", "logo",
                            "text", "text_arc", "symbol", "lcd", "knob", "button", "led")}
ids = set()


def r2(v):
    return round(v + 0.0, 2)


def element(type_, id_, bbox, colour, x=None, y=None, label=None, **keys):
    if id_ in ids:
        sys.exit("duplicate id " + id_)
    ids.add(id_)
    x0, y0, x1, y1 = (r2(v) for v in bbox)
    cx = r2((x0 + x1) / 2 if x is None else x)
    cy = r2((y0 + y1) / 2 if y is None else y)
    e = {"id": id_, "type": type_}
    if label is not None:
        e["label"] = label
    e.update({"bbox": [x0, y0, x1, y1], "x": cx, "y": cy, "w": r2(x1 - x0), "h": r2(y1 - y0),
              "nx": round(cx / PANEL_W, 4), "ny": round(cy / PANEL_H, 4), "colour": colour})
    e.update(keys)
    elements[type_].append(e)
    return e


def text(id_, label, cx, top, cap, colour="print_white", font="legend", align="centre", max_w=None):
    """A legend whose ink is centred on cx (or starts at cx for align "left", ends there for
    "right") with its top at top. max_w shrinks the capital height until the ink fits."""
    while max_w is not None and FACE.ink(label, cap)[1] > max_w and cap > 0.8:
        cap = round(cap - 0.05, 2)
    _, w, _, h = FACE.ink(label, cap)
    left = {"centre": cx - w / 2, "left": cx, "right": cx - w}[align]
    return element("text", id_, (left - 0.1, top - 0.1, left + w + 0.1, top + h + 0.1), colour,
                   label=label, cap_h=cap, font=font)


def fill(id_, box, colour):
    return element("fill", id_, box, colour)


def line(id_, points, colour, stroke):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    h = stroke / 2
    return element("line", id_, (min(xs) - h, min(ys) - h, max(xs) + h, max(ys) + h), colour,
                   points=[[r2(px), r2(py)] for px, py in points], stroke=stroke)


def outline_box(id_, box, colour, stroke, corner):
    return element("outline_box", id_, box, colour, stroke=stroke, corner_r=corner)


# -- case and regions --------------------------------------------------------


def rounded_outline(x0, y0, x1, y1, r, steps):
    pts = []
    for cx, cy, a0 in ((x1 - r, y0 + r, -90), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90), (x0 + r, y0 + r, 180)):
        for i in range(steps + 1):
            a = math.radians(a0 + 90 * i / steps)
            pts.append([r2(cx + r * math.cos(a)), r2(cy + r * math.sin(a))])
    return pts


case_points = rounded_outline(0.0, 0.0, PANEL_W, PANEL_H, 4.0, 6)
element("case", "case_outline", (0, 0, PANEL_W, PANEL_H), "case_black", points=case_points, closed=True)

element("region", "top_plate", PLATE, "panel_ground")
element("region", "left_end_cap", (0.6, 0.6, 13.2, 180.46), "case_black", corner_r=3.0)
element("region", "right_end_cap", (469.2, 0.6, 470.26, 180.46), "case_black", corner_r=0.5)
element("region", "lcd_window", (185.5, 97.4, 254.96, 118.44), "lcd_bg")

fill("fill_gap_left", (13.2, 3.8, 13.7, 173.6), "gap_black")
fill("fill_gap_right", (468.7, 3.8, 469.2, 173.6), "gap_black")
fill("fill_rear_bend", (13.7, 3.8, 468.7, 4.3), "rear_bend")
fill("fill_front_bend", (13.7, 173.1, 468.7, 173.6), "front_bend")
fill("fill_front_lip", (13.2, 173.6, 469.2, 181.06), "front_lip")

line("line_cap_edge", [(12.6, 6.0), (12.6, 175.0)], "cap_edge", 0.5)

# -- knobs -------------------------------------------------------------------

KNOB_D, CAP_D, ROT = 13.0, 12.3, 130.02
SCALE_R, SCALE_STEP = 10.55, 21.67
SCALE_CAP = 2.05


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def scale_label(txt, cx, cy, deg):
    px, py = polar(cx, cy, SCALE_R, deg)
    x0, w, t, h = FACE.ink(txt, SCALE_CAP)
    return {"text": txt, "bbox": [r2(px - w / 2 - 0.1), r2(py - h / 2 - 0.1), r2(px + w / 2 + 0.1), r2(py + h / 2 + 0.1)],
            "cap_h": SCALE_CAP, "mark": 0 if txt == "0" else 12 if txt == "12" else 6,
            "x": r2(px), "y": r2(py)}


KNOBS = [  # id, label, analog input, x, y
    ("knob_master_volume", "MASTER VOLUME", 2, 36.83, 41.52),
    ("knob_lfo_rate", "RATE", 0, 36.83, 72.0),
    ("knob_osc_shape", "SHAPE", 3, 260.27, 41.52),
    ("knob_osc_wave_sel", "WAVE SEL / PW", 12, 260.27, 67.01),
    ("knob_osc_semitone", "SEMITONE", 15, 285.77, 41.52),
    ("knob_osc_detune", "DETUNE 2 / 3", 13, 285.77, 67.01),
    ("knob_mix_osc_bal", "OSC BAL", 8, 311.27, 41.52),
    ("knob_filt_cutoff", "CUTOFF", 21, 362.27, 41.52),
    ("knob_filt_resonance", "RESONANCE", 30, 387.77, 41.52),
    ("knob_filt_env_amount", "ENV AMOUNT", 31, 413.27, 41.52),
    ("knob_filt_balance", "FILTER BALANCE", 25, 362.27, 67.01),
    ("knob_osc_fm_amount", "FM AMOUNT", 14, 285.77, 92.5),
    ("knob_mix_sub_osc", "SUB OSC", 11, 311.27, 67.01),
    ("knob_filt_cutoff2", "CUTOFF 2", 18, 387.77, 67.01),
    ("knob_fx_type_mix", "TYPE / MIX", 6, 113.0, 41.52),
    ("knob_fx_intensity", "INTENSITY", 5, 138.5, 41.52),
    ("knob_mix_osc_vol", "OSC VOL", 20, 311.27, 92.5),
    ("knob_filt_attack", "ATTACK", 17, 362.27, 92.5),
    ("knob_filt_decay", "DECAY", 28, 387.77, 92.5),
    ("knob_filt_sustain", "SUSTAIN", 29, 413.27, 92.5),
    ("knob_filt_release", "RELEASE", 24, 438.77, 92.5),
    ("knob_mix_noise", "NOISE", 22, 336.77, 41.52),
    ("knob_dly_send", "SEND", 1, 113.0, 72.0),
    ("knob_dly_time", "DELAY / REV TIME", 4, 138.5, 72.0),
    ("knob_dly_feedback", "FEEDBACK / DAMPING", 7, 164.0, 72.0),
    ("knob_soft_knob1", "SOFT KNOB 1", 9, 203.23, 72.0),
    ("knob_soft_knob2", "SOFT KNOB 2 (VALUE)", 10, 237.23, 72.0),
    ("knob_mix_ring_mod", "RING MOD", 23, 336.77, 67.01),
    ("knob_amp_attack", "ATTACK", 16, 362.27, 118.0),
    ("knob_amp_decay", "DECAY", 19, 387.77, 118.0),
    ("knob_amp_sustain", "SUSTAIN", 26, 413.27, 118.0),
    ("knob_amp_release", "RELEASE", 27, 438.77, 118.0),
]

ARC_KNOB = "knob_mix_osc_vol"        # the saturation arc runs round its right side
SYMBOL_KNOB = "knob_osc_shape"       # its scale ends carry the two wave symbols
knob_texts = []

for kid, label, hw, x, y in KNOBS:
    marks = [k for k in range(13) if k not in (0, 6, 12)]
    if kid == ARC_KNOB:
        marks = [k for k in marks if k < 8]
    points = [[r2(p[0]), r2(p[1])] for p in (polar(x, y, SCALE_R, -ROT + k * SCALE_STEP) for k in marks)]
    labels = [scale_label("6", x, y, 0.0)]
    if kid == "knob_master_volume":
        labels[0]["bbox"] = [35.62, 29.88, 38.0, 32.12]
    if kid != SYMBOL_KNOB:
        labels += [scale_label("0", x, y, -ROT), scale_label("12", x, y, ROT)]
    # the dot ring's outer edge, 22.11 across
    element("knob", kid, (x - 11.05, y - 11.05, x + 11.06, y + 11.06), "knob_grey", x=x, y=y, label=label,
            param=label, hw_knob=hw, d=22.11, knob_d=KNOB_D, cap_d=CAP_D, height=16.0, hole_d=6.0,
            knob_style="cylinder", centre_source="dot ring",
            rotation={"min_deg": -ROT, "max_deg": ROT, "zero": "up", "clockwise_positive": True},
            pointer_colour="knob_pointer",
            scale={"type": "dots", "colour": "print_white", "dot_d": 0.9, "r": SCALE_R, "marks": 13,
                   "step_deg": SCALE_STEP, "dot_marks": marks, "points": points, "labels": labels})
    knob_texts.append(("text_" + kid[5:], label, x, y + 9.0))

# -- keys --------------------------------------------------------------------

CAP = 11.7
KEYS = [  # id, section, label, [row, bit], x, y, opening group
    ("button_lfo_edit", "LFOS / MOD", "EDIT", [0, 5], 63.05, 44.22, "lfo_a"),
    ("button_lfo_select", "LFOS / MOD", "SELECT", [1, 0], 75.67, 44.22, "lfo_a"),
    ("button_lfo_shape", "LFOS / MOD", "SHAPE", [1, 1], 63.05, 76.0, "lfo_b"),
    ("button_lfo_dest_select", "LFOS / MOD", "SELECT", [0, 6], 75.67, 76.0, "lfo_b"),
    ("button_arp_edit", "ARP", "EDIT", [0, 0], 27.75, 108.0, None),
    ("button_arp_on", "ARP", "ARP ON", [0, 3], 27.75, 127.0, None),
    ("button_fx_edit", "EFFECTS", "EDIT", [0, 1], 160.0, 44.22, "fx"),
    ("button_fx_select", "EFFECTS", "SELECT", [0, 4], 172.62, 44.22, "fx"),
    ("button_delay_edit", "DELAY / REVERB", "EDIT", [0, 2], 164.0, 97.0, None),
    ("button_edit", None, "EDIT", [1, 2], 192.0, 131.0, None),
    ("button_system", None, "SYSTEM / MULTI EDIT", [1, 3], 207.4, 131.0, None),
    ("button_random", None, "RANDOM", [2, 0], 160.0, 150.0, "rnd"),
    ("button_undo", None, "UNDO", [2, 1], 172.62, 150.0, "rnd"),
    ("button_transpose_down", None, "TRANSPOSE (-)", [2, 2], 160.0, 131.0, "trn"),
    ("button_transpose_up", None, "TRANSPOSE (+)", [2, 3], 172.62, 131.0, "trn"),
    ("button_store", None, "STORE", [2, 4], 253.6, 131.0, None),
    ("button_multi", None, "MULTI", [2, 5], 222.8, 131.0, None),
    ("button_single", None, "SINGLE", [2, 6], 238.2, 131.0, None),
    ("button_part_down", None, "PART \u25c4", [3, 1], 191.35, 150.0, "part"),
    ("button_part_up", None, "PART \u25ba", [3, 4], 203.65, 150.0, "part"),
    ("button_parameter_down", None, "PARAMETER \u25c4", [3, 2], 217.1, 150.0, "param"),
    ("button_parameter_up", None, "PARAMETER \u25ba", [3, 5], 229.4, 150.0, "param"),
    ("button_value_down", None, "VALUE -", [3, 3], 243.1, 150.0, "value"),
    ("button_value_up", None, "VALUE +", [3, 6], 255.4, 150.0, "value"),
    ("button_osc_edit", "OSCILLATORS", "EDIT", [1, 4], 268.5, 145.0, None),
    ("button_osc_sync", "OSCILLATORS", "SYNC", [1, 5], 282.3, 145.0, None),
    ("button_osc1_select", "OSCILLATORS", "SELECT (OSC 1)", [1, 6], 296.1, 145.0, None),
    ("button_osc2_select", "OSCILLATORS", "SELECT (OSC 2)", [3, 0], 309.9, 145.0, None),
    ("button_osc3_select", "OSCILLATORS", "SELECT (OSC 3)", [4, 0], 323.7, 145.0, None),
    ("button_osc3_on", "OSCILLATORS", "OSC 3 ON", [4, 1], 337.5, 145.0, None),
    ("button_filt_edit", "FILTERS", "EDIT", [4, 2], 355.0, 145.0, None),
    ("button_filt1_mode", "FILTERS", "FILT 1", [4, 3], 368.8, 145.0, None),
    ("button_filt2_mode", "FILTERS", "FILT 2", [4, 4], 382.6, 145.0, None),
    ("button_filt1_select", "FILTERS", "SELECT (FILT 1)", [4, 5], 396.4, 145.0, None),
    ("button_filt2_select", "FILTERS", "SELECT (FILT 2)", [4, 6], 410.2, 145.0, None),
]

# The opening around one key, or around the keys of one group: 0.5 mm beyond the caps.
groups = {}
for kid, _, _, _, x, y, grp in KEYS:
    groups.setdefault(grp or kid, []).append((kid, x, y))
openings = {}
for members in groups.values():
    x0 = min(x for _, x, _ in members) - CAP / 2 - 0.5
    x1 = max(x for _, x, _ in members) + CAP / 2 + 0.5
    y0 = min(y for _, _, y in members) - CAP / 2 - 0.5
    y1 = max(y for _, _, y in members) + CAP / 2 + 0.5
    for kid, _, _ in members:
        openings[kid] = ([r2(x0), r2(y0), r2(x1), r2(y1)], [m[0] for m in members if m[0] != kid])
openings["button_lfo_edit"] = ([56.72, 37.92, 82.02, 50.52], ["button_lfo_select"])
openings["button_lfo_select"] = ([56.72, 37.92, 82.02, 50.52], ["button_lfo_edit"])

key_texts = []
for kid, section, label, hw, x, y, _ in KEYS:
    cut, shared = openings[kid]
    h = CAP / 2
    element("button", kid, (x - h, y - h, x + h, y + h), "button_grey", x=x, y=y, label=label,
            param=label, section=section, hw_key=hw, style="square", height=6.0,
            cutout_bbox=cut, cutout_shared_by=shared)
    if "\u25c4" not in label and "\u25ba" not in label and not label.startswith(("VALUE", "TRANSPOSE")):
        key_texts.append(("text_" + kid[7:], label, x, cut[3] + 0.7))

# -- LEDs --------------------------------------------------------------------

LED_D = 3.0
MATRIX = [
    ["led_arp_edit", "led_fx_edit", "led_delay_edit", "led_arp_on", "led_fx_cho",
     "led_fx_dist", "led_fx_pha", "led_lfo_edit", "led_lfo1_dest_1", "led_lfo1_dest_2"],
    ["led_lfo1_dest_3", "led_lfo1_dest_4", "led_lfo1_dest_5", "led_lfo1_dest_6", "led_lfo_sel_lfo1",
     "led_lfo_sel_lfo2", "led_lfo_sel_lfo3", "led_lfo_sel_mod", "led_lfo2_dest_1", "led_lfo2_dest_2"],
    ["led_lfo2_dest_3", "led_lfo2_dest_4", "led_lfo2_dest_5", "led_lfo2_dest_6", "led_lfo3_dest_1",
     "led_lfo3_dest_2", "led_lfo3_dest_3", "led_lfo3_dest_4", "led_lfo3_dest_5", "led_lfo_shape_sine"],
    ["led_mod_assign_2", "led_mod_assign_3", "led_mod_assign_4", "led_mod_assign_5", "led_mod_assign_6",
     "led_mod_assign_1", "led_lfo_shape_wave", "led_lfo_shape_square", "led_lfo_shape_saw", "led_lfo_shape_triangle"],
    ["led_edit", "led_system", "led_bpm", "led_transpose_m2", "led_transpose_m1",
     "led_transpose_0", "led_transpose_p1", "led_transpose_p2", "led_osc_edit", "led_osc_sync"],
    ["led_multi", "led_single", "led_osc1_select", "led_osc2_select", "led_osc3_select",
     "led_osc3_on", "led_filt_edit", "led_filt1_hp", "led_filt1_bp", "led_filt1_bs"],
    ["led_filt1_lp", "led_filt2_lp", "led_filt2_hp", "led_filt2_bp", "led_filt2_bs",
     "led_filt1_select", "led_filt2_select"],
]
codes = {}
for col, names in enumerate(MATRIX):
    for i, name in enumerate(names):
        codes[name] = "%d%s%d" % (col, "A" if i < 5 else "B", i % 5)

led_places = {}   # id -> (label, x, y)


def led_at(id_, label, x, y):
    led_places[id_] = (label, x, y)


led_at("led_lfo_edit", "EDIT", 62.93, 34.01)
for i, (s, lab) in enumerate((("lfo1", "LFO 1"), ("lfo2", "LFO 2"), ("lfo3", "LFO 3"), ("mod", "MOD"))):
    led_at("led_lfo_sel_" + s, lab, 87.0, 38.5 + 4.0 * i)
for i, (s, lab) in enumerate((("sine", "SINE"), ("triangle", "TRIANGLE"), ("saw", "SAW"), ("square", "SQUARE"), ("wave", "WAVE"))):
    led_at("led_lfo_shape_" + s, lab, 87.0, 68.0 + 4.0 * i)
DEST_ROWS = ["OSC 1", "OSC 2", "PW", "RESO", "GAIN", "ASSIGN"]
for c, (prefix, n) in enumerate((("led_lfo1_dest_", 6), ("led_lfo2_dest_", 6), ("led_lfo3_dest_", 5), ("led_mod_assign_", 6))):
    for r in range(n):
        led_at(prefix + str(r + 1), str(r + 1), 62.0 + 8.0 * c, 96.0 + 5.0 * r)
led_at("led_arp_edit", "EDIT", 27.75, 98.3)
led_at("led_arp_on", "ARP ON", 27.75, 117.9)
led_at("led_bpm", "BPM", 22.0, 141.5)
led_at("led_fx_edit", "EDIT", 160.0, 34.01)
for i, (s, lab) in enumerate((("cho", "CHO"), ("dist", "DIST"), ("pha", "PHA"))):
    led_at("led_fx_" + s, lab, 167.62 + 5.0 * i, 34.01)
led_at("led_delay_edit", "EDIT", 164.0, 87.0)
for kid, led in (("button_edit", "led_edit"), ("button_system", "led_system"),
                 ("button_multi", "led_multi"), ("button_single", "led_single")):
    k = next(k for k in KEYS if k[0] == kid)
    led_at(led, k[2], k[4], 121.0)
for i, s in enumerate(("m2", "m1", "0", "p1", "p2")):
    led_at("led_transpose_" + s, {"m2": "-2", "m1": "-1", "0": "0", "p1": "+1", "p2": "+2"}[s], 156.31 + 5.0 * i, 120.5)
for kid, led in (("button_osc_edit", "led_osc_edit"), ("button_osc_sync", "led_osc_sync"),
                 ("button_osc1_select", "led_osc1_select"), ("button_osc2_select", "led_osc2_select"),
                 ("button_osc3_select", "led_osc3_select"), ("button_osc3_on", "led_osc3_on"),
                 ("button_filt_edit", "led_filt_edit"), ("button_filt1_select", "led_filt1_select"),
                 ("button_filt2_select", "led_filt2_select")):
    k = next(k for k in KEYS if k[0] == kid)
    led_at(led, k[2], k[4], 134.8)
for f, x in (("filt1", 432.0), ("filt2", 442.0)):
    for i, m in enumerate(("lp", "hp", "bp", "bs")):
        led_at("led_%s_%s" % (f, m), m.upper(), x, 38.0 + 5.0 * i)
led_at("led_lfo_1", "1", 50.5, 62.0)
led_at("led_lfo_23", "2/3", 50.5, 67.0)

led_order = [n for names in MATRIX for n in names] + ["led_lfo_1", "led_lfo_23"]
for lid in led_order:
    lab, x, y = led_places[lid]
    r = LED_D / 2
    keys = {"d": LED_D, "colour_lit": "led_lit"}
    if lid in codes:
        keys["matrix"] = codes[lid]
    else:
        keys["dsp_led"] = 0 if lid == "led_lfo_1" else 1
    element("led", lid, (x - r, y - r, x + r, y + r), "led_unlit", x=x, y=y, label=lab, **keys)
if len(led_places) != 69:
    sys.exit("LED places: %d" % len(led_places))

# -- LCD ---------------------------------------------------------------------

element("lcd", "lcd", (187.98, 99.92, 252.48, 115.92), "lcd_bg", param="display", cols=16, rows=2,
        char_w=2.95, char_h=5.55, char_origin=[192.13, 102.17], char_pitch=3.55, line_pitch=5.95,
        dot_pitch=[0.6, 0.7], dot=[0.55, 0.65], active_area=[192.13, 102.17, 251.88, 113.67],
        text_colour="lcd_on", unlit_dot_colour="lcd_off")
outline_box("box_lcd_bezel", (185.2, 97.1, 255.26, 118.74), "lcd_bezel", 0.6, 1.0)

# -- logos, arc, symbols ---------------------------------------------------------

element("logo", "logo_maker", (21.62, 7.25, 72.62, 16.62), "print_white", logo="maker")
element("logo", "logo_name", (90.38, 8.88, 163.75, 16.88), "print_white", logo="name")
element("logo", "logo_tagline", (372.62, 162.62, 448.62, 166.25), "print_white", logo="tagline")

# the arc's box: its letters stand on the circle, up to a capital's height either side
arc_pts = [polar(311.27, 92.5, rr, 30.0 + 76.0 * i / 40) for i in range(41) for rr in (10.7 - 1.4, 10.7 + 1.4)]
element("text_arc", "text_mix_saturation", (min(p[0] for p in arc_pts), min(p[1] for p in arc_pts),
                                            max(p[0] for p in arc_pts), max(p[1] for p in arc_pts)), "print_white",
        label="SATURATION", centre=[311.27, 92.5], r=10.7, start_deg=30.0, end_deg=106.0, cap_h=1.9,
        font="small")


def symbol(id_, label, x, y, w=4.0, h=2.2):
    element("symbol", id_, (x, y - h / 2, x + w, y + h / 2), "print_white", label=label, stroke=0.45)


symbol("symbol_lfo_sine", "sine wave", 89.6, 68.0)
symbol("symbol_lfo_triangle", "triangle wave", 89.6, 72.0)
symbol("symbol_lfo_saw", "sawtooth", 89.6, 76.0)
symbol("symbol_lfo_square", "square wave", 89.6, 80.0)
sx0, sy0 = polar(260.27, 41.52, SCALE_R, -ROT)
sx1, sy1 = polar(260.27, 41.52, SCALE_R, ROT)
symbol("symbol_osc_saw", "sawtooth", sx0 - 2.0, sy0, 4.0, 2.2)
symbol("symbol_osc_pulse", "pulse", sx1 - 2.0, sy1, 4.0, 2.2)

# -- the printed sections ----------------------------------------------------

SECTIONS = [  # id, title, box
    ("lfo", "LFOS / MOD", (45.0, 19.0, 99.0, 126.0)),
    ("fx", "EFFECTS", (101.0, 19.0, 184.0, 53.2)),
    ("dly", "DELAY / REVERB", (101.0, 54.0, 184.0, 110.0)),
    ("arp", "ARP", (15.5, 92.0, 40.0, 147.0)),
    ("osc", "OSCILLATORS", (248.0, 19.0, 299.0, 95.0)),
    ("mix", "MIX", (299.5, 19.0, 350.0, 106.0)),
    ("filt", "FILTERS", (350.5, 19.0, 466.0, 80.0)),
]
for sid, title, box in SECTIONS:
    fill("fill_section_" + sid, box, "panel_section")
    fill("fill_band_" + sid, (box[0], box[1], box[2], box[1] + 4.4), "print_blue")
    text("text_title_" + sid, title, (box[0] + box[2]) / 2, box[1] + 0.8, 2.8, "panel_section", "title",
         max_w=box[2] - box[0] - 2.0)
fill("fill_band_env", (350.5, 81.0, 466.0, 82.6), "print_blue")
# the oscillators' box steps round the LCD window
fill("fill_section_osc_low", (274.0, 95.0, 299.0, 106.0), "panel_section")

# rules and brackets
line("line_master", [(24.0, 24.0), (43.0, 24.0)], "print_blue", 0.35)
line("line_lfo_dest_bracket", [(58.0, 90.5), (58.0, 89.2), (90.0, 89.2), (90.0, 90.5)], "print_dim_blue", 0.3)
line("line_lfo_shape_bracket", [(84.8, 66.0), (84.0, 66.0), (84.0, 86.0), (84.8, 86.0)], "print_dim_blue", 0.3)
line("line_fx_types", [(165.6, 29.0), (179.6, 29.0)], "print_dim_blue", 0.3)
line("line_transpose", [(154.0, 116.0), (178.6, 116.0)], "print_dim_blue", 0.3)
line("line_env_split", [(351.0, 105.3), (465.5, 105.3)], "print_blue", 0.3)
line("line_filt_modes", [(428.5, 33.0), (446.0, 33.0)], "print_dim_blue", 0.3)
line("line_osc_keys", [(262.65, 131.5), (343.35, 131.5)], "print_blue", 0.35)
line("line_filt_keys", [(348.65, 131.5), (416.35, 131.5)], "print_blue", 0.35)
line("line_centre_keys", [(185.0, 162.4), (261.75, 162.4)], "print_blue", 0.35)
outline_box("box_bpm", (18.5, 138.3, 37.5, 144.7), "print_blue", 0.3, 0.8)
outline_box("box_central", (151.5, 112.5, 263.0, 171.0), "print_dim_blue", 0.3, 1.5)
outline_box("box_lfo_dest", (41.0, 88.0, 96.5, 124.5), "print_dim_blue", 0.3, 1.0)
outline_box("box_filt_modes", (426.0, 26.0, 464.5, 58.5), "print_dim_blue", 0.3, 1.0)

# label boxes under the three paired central keys; the arrows sit either side
element("label_box", "label_value", (243.62, 157.5, 254.88, 160.88), "print_blue", label="VALUE",
        corner_r=0.6, cap_h=1.9, text_colour="panel_ground", font="small")
element("label_box", "label_part", (192.5, 157.5, 202.5, 160.88), "print_blue", label="PART",
        corner_r=0.6, cap_h=1.9, text_colour="panel_ground", font="small")
element("label_box", "label_parameter", (214.0, 157.5, 232.5, 160.88), "print_blue", label="PARAMETER",
        corner_r=0.6, cap_h=1.9, text_colour="panel_ground", font="small")
element("label_box", "label_soft_knobs", (209.73, 86.6, 230.73, 89.98), "print_dim_blue", label="SOFT KNOBS",
        corner_r=0.6, cap_h=1.9, text_colour="panel_ground", font="small")
element("label_box", "label_transpose", (156.0, 138.4, 176.62, 141.2), "print_dim_blue", label="TRANSPOSE",
        corner_r=0.6, cap_h=1.6, text_colour="panel_ground", font="small")


def arrow(id_, ch, x0, y0):
    element("text", id_, (x0, y0, x0 + 2.0, y0 + 2.12), "print_white", label=ch, cap_h=1.92, font="legend")


arrow("text_part_left", "\u25c4", 189.6, 158.13)
arrow("text_part_right", "\u25ba", 203.2, 158.13)
arrow("text_parameter_left", "\u25c4", 211.2, 158.13)
arrow("text_parameter_right", "\u25ba", 233.3, 158.13)

# -- legends -----------------------------------------------------------------

# the jacks at the back, named along the rear edge above their positions
REAR = [
    ("rear_midi_thru", "MIDI THRU", "5-pin DIN socket", 209.72, 30.0),
    ("rear_midi_out", "MIDI OUT", "5-pin DIN socket", 230.89, 30.0),
    ("rear_midi_in", "MIDI IN", "5-pin DIN socket", 252.29, 30.0),
    ("rear_out1_l_phones", "OUT 1 L / PHONES", "6.3 mm jack", 276.51, 30.0),
    ("rear_out1_r_mono", "OUT 1 R / MONO", "6.3 mm jack", 292.98, 30.0),
    ("rear_out2_l", "OUT 2 L", "6.3 mm jack", 308.97, 30.0),
    ("rear_out2_r", "OUT 2 R", "6.3 mm jack", 326.37, 30.0),
    ("rear_out3_l", "OUT 3 L", "6.3 mm jack", 343.3, 30.0),
    ("rear_out3_r", "OUT 3 R", "6.3 mm jack", 359.53, 30.0),
    ("rear_ext_in_l", "EXT IN L", "6.3 mm jack", 376.23, 30.0),
    ("rear_ext_in_r", "EXT IN R", "6.3 mm jack", 393.63, 30.0),
    ("rear_power", "12V DC / 500 mA", "DC power socket", 415.97, 30.0),
    ("rear_switch", "ON/OFF", "rocker switch, black, I / O (rocker ~12.8 x 18 mm)", 441.02, 33.0),
]
# MIDI THRU keeps its pinned box; the others are fitted to the space between neighbours
element("text", "text_midi_thru", (202.19, 8.0, 217.31, 10.69), "print_white", label="MIDI THRU",
        cap_h=2.49, font="legend")
for i, (rid, label, _, x, _) in enumerate(REAR[1:], start=1):
    gap = min(x - REAR[i - 1][3], (REAR[i + 1][3] - x) if i + 1 < len(REAR) else 30.0)
    text("text_" + rid[5:], label, x, 8.0, 2.49 if i < 3 else 1.7, max_w=gap - 1.5)

text("text_master_section", "MASTER", 36.5, 19.8, 2.8, "print_white", "title")
for tid, label, x, top in knob_texts:
    text(tid, label, x, top, 1.8, max_w=22.0)
for tid, label, x, top in key_texts:
    text(tid, label, x, top, 1.5, max_w=12.2 if tid not in ("text_edit", "text_store", "text_system") else 14.5)
text("text_lfo_rate_dsp", "LFO", 50.5, 57.3, 1.3, "print_dim_blue", "small")
text("text_led_lfo_1", "1", 53.0, 61.35, 1.3, align="left", font="small")
text("text_led_lfo_23", "2/3", 53.0, 66.35, 1.3, align="left", font="small")
for i, lab in enumerate(("LFO 1", "LFO 2", "LFO 3", "MOD")):
    text("text_lfo_sel_%d" % (i + 1), lab, 89.4, 37.85 + 4.0 * i, 1.3, align="left", font="small", max_w=8.5)
text("text_lfo_shape_wave", "WAVE", 89.4, 83.35, 1.3, align="left", font="small")
for c, lab in enumerate(("LFO 1", "LFO 2", "LFO 3", "MOD")):
    text("text_lfo_dest_col_%d" % (c + 1), lab, 62.0 + 8.0 * c, 91.2, 1.3, "print_dim_blue", "small", max_w=7.4)
for r, lab in enumerate(DEST_ROWS):
    text("text_lfo_dest_row_%d" % (r + 1), lab, 58.5, 95.35 + 5.0 * r, 1.3, align="right", font="small")
text("text_bpm", "BPM", 24.8, 140.6, 1.8, align="left")
for i, lab in enumerate(("CHO", "DIST", "PHA")):
    text("text_fx_%d" % (i + 1), lab, 167.62 + 5.0 * i, 29.9, 1.2, "print_dim_blue", "small", max_w=4.8)
for i, lab in enumerate(("-2", "-1", "0", "+1", "+2")):
    text("text_transpose_%d" % (i + 1), lab, 156.31 + 5.0 * i, 116.8, 1.2, "print_dim_blue", "small")
for f, (x, lab) in enumerate(((432.0, "FILT 1"), (442.0, "FILT 2"))):
    text("text_filt_modes_%d" % (f + 1), lab, x, 29.0, 1.4, "print_dim_blue", "small", max_w=9.2)
for i, lab in enumerate(("LP", "HP", "BP", "BS")):
    text("text_filt_mode_%d" % (i + 1), lab, 445.5, 37.35 + 5.0 * i, 1.3, align="left", font="small")
text("text_filt_env", "FILTER ENV", 344.3, 90.6, 1.6, "print_blue", "small", max_w=12.0)
text("text_amp_env", "AMP ENV", 344.3, 116.1, 1.6, "print_blue", "small", max_w=12.0)
text("text_lcd_caption", "DISPLAY", 220.23, 93.0, 1.4, "print_dim_blue", "small")

# -- checks ------------------------------------------------------------------


def inside_panel(b):
    return -1e-9 <= b[0] <= b[2] <= PANEL_W + 1e-9 and -1e-9 <= b[1] <= b[3] <= PANEL_H + 1e-9


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


all_elements = [e for t in elements.values() for e in t]
problems = [e["id"] for e in all_elements if not inside_panel(e["bbox"])]
keys_ = elements["button"]
for i, a in enumerate(keys_):
    c = a["cutout_bbox"]
    b = a["bbox"]
    if not (c[0] <= b[0] and c[1] <= b[1] and b[2] <= c[2] and b[3] <= c[3]):
        problems.append("cap outside opening: " + a["id"])
    for other in keys_[i + 1:]:
        if overlap(b, other["bbox"]):
            problems.append("keys overlap: %s %s" % (a["id"], other["id"]))
for i, a in enumerate(elements["knob"]):
    for other in elements["knob"][i + 1:]:
        if math.hypot(a["x"] - other["x"], a["y"] - other["y"]) <= 15.0:
            problems.append("knobs too close: %s %s" % (a["id"], other["id"]))
    for k in keys_:
        b = k["bbox"]
        nx = min(max(a["x"], b[0]), b[2])
        ny = min(max(a["y"], b[1]), b[3])
        if math.hypot(a["x"] - nx, a["y"] - ny) <= 7.5:
            problems.append("knob on key: %s %s" % (a["id"], k["id"]))
if problems:
    sys.exit("layout problems:\n  " + "\n  ".join(problems))

# ---------------------------------------------------------------- document

order = ["case", "region", "fill", "line", "outline_box", "label_box", "logo", "text", "text_arc",
         "symbol", "lcd", "knob", "button", "led"]
doc = {
    "units": "mm",
    "origin": "top-left (rear-left) corner of the top view including the end caps; x to the right, "
              "y towards the player",
    "panel": {"w": PANEL_W, "h": PANEL_H, "aspect": round(PANEL_W / PANEL_H, 3),
              "plate": [PLATE[0], PLATE[1], r2(PLATE[2] - PLATE[0]), r2(PLATE[3] - PLATE[1])]},
    "colours": {name: {"hex": hx} for name, hx in COLOURS},
    "fonts": {
        "panel_legends": "geometric sans capitals; the program draws every legend in its own legend face",
        "arrows": "PART and PARAMETER carry solid triangles, written as the characters \u25c4 and \u25ba",
        "lcd": "5 x 7 dot characters, red on dark",
        "logos": "brand marks are slots filled from the user's artwork places",
    },
    "conventions": {
        "text": "bbox is the ink box plus 0.1 mm on every side; cap_h is the capital height",
        "knob": "x, y is the shaft; scale points are the printed dots, labels the printed numbers",
        "button": "bbox is the key cap; cutout_bbox the opening it shares with cutout_shared_by",
        "led": "x, y is the hole; matrix is column, latch and bit; dsp_led the DSP's LED number",
        "line": "points run along the stroke's centre line",
        "outline_box": "bbox is the outer edge of the stroke",
        "param": "param names what a control sets on the machine",
        "matrix": "column 0 to 6, latch A or B, bit 0 to 4",
    },
    "elements": [e for t in order for e in elements[t]],
    "rear_panel": {
        "order_left_to_right_seen_from_front": [r[1] for r in REAR],
        "face": {"height_mm": 60, "colour": "panel_ground", "legends": "print_white"},
        "items": [{"id": rid, "label": label, "kind": kind, "x": x, "y_from_top": yt, "x_top_legend": x}
                  for rid, label, kind, x, yt in REAR],
    },
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "panel_layout.json")
with open(out, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=1)
    f.write("\n")
print("%s: %d elements" % (out, len(doc["elements"])))
