#!/usr/bin/env python3
"""Independent model of the rdot_gen picture, compared pixel for pixel with rdot_render.

The model recomputes the whole run in plain Python (clock reading, seeding, the random
tile trials, the key waits, the depth map and the reshaping of the tiled picture) and
compares its frame with the `--indices` output of rdot_render for a table of clocks and
key lists. Text glyphs are not modelled: pixels under the heading rows (tile-trial stop)
or under text row 1 (viewing stop) are only checked for the colours text may leave there.

usage: reference_model.py RDOT_RENDER [--many] [--jobs N] [--verbose]
       reference_model.py --counts CLOCK [--keys LIST]
  --many    about forty clocks instead of the quick set that CTest runs
  --counts  prints the pixel writes, pixel reads and random draws of the run for that clock and
            keys (as rdot_render's --clock and --keys), for tools/instructions
Exit status 0 when every case matches, 1 on any mismatch, 2 on bad usage.
"""

import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from fractions import Fraction

WIDTH, HEIGHT = 320, 200

# Picture parameters.
TILE_W, TILE_H = 32, 40
PICTURE_LEFT, PICTURE_TOP = 20, 20
RANDOM_SCALE = 3
PREVIEW_X, PREVIEW_Y = 20, 70

STATE_BITS = 24
STATE_MOD = 1 << STATE_BITS
START_STATE = 0x050000

# Colour stored for each drawn index; other indices store nothing.
COLOUR_TABLE = {0: 0, 1: 15, 2: 12, 3: 10, 4: 9}

# Extended scan codes that poll_key reports as two-character strings; others are dropped.
REPORTED_SCANS = frozenset(
    [0x03, 0x0F]
    + list(range(0x10, 0x1A))
    + list(range(0x1E, 0x27))
    + list(range(0x2C, 0x33))
    + list(range(0x3B, 0x45))
    + [0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53]
    + list(range(0x54, 0x8D))
)

DEPTH_LINES = [
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,0,2,2,0,2,2,2,0,2,0,0,0,2,0,0,2,2,2,2,0,0",
    " 0,0,0,0,0,2,2,0,2,2,0,2,0,2,0,2,0,2,0,2,0,0,2,2,0,2,0,0,0,2,0,0",
    " 0,0,0,0,0,2,0,2,0,2,0,2,0,2,0,2,0,0,0,2,0,2,0,2,0,0,2,2,2,2,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,2,2,2,0,2,0,0,0,2,2,0,0,2,0,0,0,0,2,2,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,2,0,2,0,2,0,0,0,2,0,0,0,2,0,0,0,2,0,2,0,0",
    " 0,0,0,0,0,2,0,0,0,2,0,2,0,2,0,2,0,0,0,2,0,0,0,2,0,0,2,0,0,2,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,1,1,1,1,1,1,1,0,0,0,1,1,1,1,1,1,1,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,1,1,1,1,1,1,0,0,0,1,1,1,1,1,1,1,1,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,1,1,1,1,0,0,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,1,1,1,1,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,1,1,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,1,1,0,0,0,1,1,0,0,0,1,1,1,1,1,1,1,1,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,1,1,1,1,1,0,0,0,0,1,1,1,1,1,1,1,0,0,0,0,0,0,0",
    " 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
]


def round_to_single(value):
    """The IEEE single nearest to the exact rational `value` (ties to even), as a Fraction."""
    value = Fraction(value)
    if value == 0:
        return Fraction(0)
    sign = -1 if value < 0 else 1
    mag = abs(value)
    # e with 2^e <= mag < 2^(e+1); the significand then has 24 bits at scale 2^(e-23).
    e = mag.numerator.bit_length() - mag.denominator.bit_length()
    if Fraction(2) ** e > mag:
        e -= 1
    scale = Fraction(2) ** (e - 23)
    q, rem = divmod(mag / scale, 1)
    q = int(q)
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and q % 2 == 1):
        q += 1
    return sign * q * scale


def single_of_decimal(text):
    return round_to_single(Fraction(text))


RANDOM_BIAS = single_of_decimal("0.3")
# The draw 3*r + bias is a multiple of 2^-26 here, so it is done in integers at that scale.
DRAW_SHIFT = 26
_bias_scaled = RANDOM_BIAS * (1 << DRAW_SHIFT)
assert _bias_scaled.denominator == 1
BIAS_INT = int(_bias_scaled)


def time_of_day_seconds(clock):
    """Seconds since midnight as a single (Fraction) from 'HH:MM:SS.CC'."""
    hms, cc = clock.split(".")
    h, m, s = (int(p) for p in hms.split(":"))
    n = ((h * 60 + m) * 60 + s) * 100 + int(cc)
    return round_to_single(Fraction(n, 100))


def seed_state(seed, state=START_STATE):
    """Bits 8 to 23 of the state become the XOR of the two high 16-bit words of the double."""
    (bits,) = struct.unpack(">Q", struct.pack(">d", float(seed)))
    h = ((bits >> 32) & 0xFFFF) ^ ((bits >> 48) & 0xFFFF)
    return h * 256 + state % 256


class Random:
    def __init__(self, state):
        self.state = state
        self.draws = 0

    def next_state(self):
        self.state = (214013 * self.state + 2531011) % STATE_MOD
        return self.state

    def draw_index(self):
        self.draws += 1
        return index_of_state(self.next_state())


def index_of_state(s):
    """floor(3 * r + bias) with r = s / 2^24, exactly."""
    return (RANDOM_SCALE * s * (1 << (DRAW_SHIFT - STATE_BITS)) + BIAS_INT) >> DRAW_SHIFT


def load_depth_map():
    rows = [[int(item) for item in line.split(",")] for line in DEPTH_LINES]
    assert len(rows) == 20 and all(len(r) == 32 for r in rows)
    max_depth = 0
    for c in range(32):
        for r in range(20):
            if rows[r][c] > max_depth:
                max_depth = rows[r][c]
    return rows, max_depth


class KeyQueue:
    """Typed keys as (character code, scan code), polled the way the key wait sees them."""

    def __init__(self, keys, enhanced=True):
        self.keys = list(keys)
        self.enhanced = enhanced

    def poll(self):
        """The key string (a tuple of codes) of one poll; () for none."""
        while self.keys:
            ch, sc = self.keys.pop(0)
            if ch == 0 and sc == 0:
                continue  # break key: dropped, and the next key is looked at at once
            extended = (ch == 0) or (self.enhanced and ch in (224, 240))
            if extended:
                return (0, sc) if sc in REPORTED_SCANS else ()
            if ch == 253:
                return ()
            return (ch,)
        return ()

    def wait(self):
        """A key wait: the first non-empty key string, or None when the queue runs dry."""
        while True:
            if not self.keys:
                return None
            key = self.poll()
            if key:
                return key


def model_run(clock, keys, enhanced=True, counts=None):
    """Runs the model; returns (frame as bytearray, stop) with stop 'trial' or 'viewing'.

    `counts`, a dict when given, receives the run's pixel writes, pixel reads and random draws."""
    frame = bytearray(WIDTH * HEIGHT)
    rng = Random(seed_state(time_of_day_seconds(clock)))
    queue = KeyQueue(keys, enhanced)
    operations = {"pixel_writes": 0, "pixel_reads": 0}

    def set_pixel(x, y, colour):
        operations["pixel_writes"] += 1
        if 0 <= x < WIDTH and 0 <= y < HEIGHT:
            frame[y * WIDTH + x] = colour

    tile = [[0] * TILE_H for _ in range(TILE_W)]
    while True:
        frame[:] = bytes(len(frame))  # each trial starts on a cleared screen
        for x in range(TILE_W):
            for y in range(TILE_H):
                index = rng.draw_index()
                if index in COLOUR_TABLE:
                    tile[x][y] = COLOUR_TABLE[index]
                set_pixel(x + PREVIEW_X, y + PREVIEW_Y, tile[x][y])
        key = queue.wait()
        if key is None:
            if counts is not None:
                counts.update(operations, random_draws=rng.draws)
            return frame, "trial"
        if key == (32,):
            break

    depth, max_depth = load_depth_map()

    frame[:] = bytes(len(frame))
    x0 = PICTURE_LEFT
    while x0 <= 256 - TILE_W + PICTURE_LEFT:
        y0 = PICTURE_TOP
        while y0 <= 200 - TILE_H + PICTURE_TOP:
            for x in range(TILE_W):
                for y in range(TILE_H):
                    set_pixel(x0 + x, y0 + y, tile[x][y])
            y0 += TILE_H
        x0 += TILE_W

    if max_depth != 0:
        strips = 256 // TILE_W
        for y in range(PICTURE_TOP, PICTURE_TOP + 160):
            row = depth[(y - PICTURE_TOP) // 8]
            base = y * WIDTH
            for n in range(0, strips - 1):
                for m in range(1, max_depth + 1):
                    s = 2 * m
                    buf = [-1] * TILE_W
                    for p in range(TILE_W - 1, -1, -1):
                        if row[(n * TILE_W + p) // 8 + 4] == m:
                            operations["pixel_reads"] += 1
                            buf[p] = frame[base + n * TILE_W + p + PICTURE_LEFT]
                            if p - s >= 0:
                                index = rng.draw_index()
                                if index in COLOUR_TABLE:
                                    buf[p - s] = COLOUR_TABLE[index]
                    for q in range(n + 1, strips):
                        for p in range(TILE_W):
                            if buf[p] != -1 and q * TILE_W + p + s < 256:
                                set_pixel(q * TILE_W + p + PICTURE_LEFT + s, y, buf[p])
    # The markers are text on row 1; whatever key comes next, this frame is the output.
    if counts is not None:
        counts.update(operations, random_draws=rng.draws)
    return frame, "viewing"


# Text cells that may hold glyphs at each stop, as (row, first column, last column, colour);
# every other cell of the text rows is blank (colour 0).
TRIAL_TEXT = [(1, 2, 31, 15), (2, 1, 32, 15), (4, 5, 39, 10), (5, 5, 29, 10)]
VIEWING_TEXT = [(1, 15, 15, 15), (1, 19, 19, 15)]


def text_area_faults(frame, stop):
    """Pixels in the text rows that no text of this stop can leave there."""
    cells = TRIAL_TEXT if stop == "trial" else VIEWING_TEXT
    rows = 5 if stop == "trial" else 1
    faults = []
    for y in range(rows * 8):
        r = y // 8 + 1
        for x in range(WIDTH):
            c = x // 8 + 1
            allowed = {0}
            for row, first, last, colour in cells:
                if row == r and first <= c <= last:
                    allowed.add(colour)
            v = frame[y * WIDTH + x]
            if v not in allowed:
                faults.append((x, y, v, sorted(allowed)))
    # The two markers must show something.
    if stop == "viewing":
        for col in (15, 19):
            if not any(frame[y * WIDTH + x] for y in range(8) for x in range(8 * (col - 1), 8 * col)):
                faults.append((8 * (col - 1), 0, 0, "marker cell empty"))
    return faults


def keys_argument(keys):
    return ",".join(f"{ch}:{sc}" for ch, sc in keys)


def run_program(exe, clock, keys, workdir, tag):
    path = os.path.join(workdir, f"{tag}.idx")
    cmd = [exe, "--clock", clock, "--indices", path]
    if keys is not None:
        cmd += ["--keys", keys if isinstance(keys, str) else keys_argument(keys)]
    proc = subprocess.run(cmd, capture_output=True, timeout=120)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} exited {proc.returncode}: {proc.stderr!r}")
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != WIDTH * HEIGHT:
        raise RuntimeError(f"{path}: {len(data)} bytes, expected {WIDTH * HEIGHT}")
    return data


def compare(model, program, stop):
    first_row = 40 if stop == "trial" else 8
    diffs = []
    for y in range(first_row, HEIGHT):
        base = y * WIDTH
        if model[base : base + WIDTH] != program[base : base + WIDTH]:
            for x in range(WIDTH):
                if model[base + x] != program[base + x]:
                    diffs.append((x, y, model[base + x], program[base + x]))
    return diffs


def parse_keys(text):
    """The model's key list for a --keys LIST (None: the default single space)."""
    if text is None:
        return [(32, 0)]
    keys = []
    for item in text.split(",") if text else []:
        if ":" in item:
            ch, sc = item.split(":")
            keys.append((int(ch, 0), int(sc, 0)))
        else:
            keys.append((ord(item), 0))
    return keys


# (name, --keys LIST or None for the default, expected stop)
KEY_CASES = [
    ("default space", None, "viewing"),
    ("letter x then space", "x, ", "viewing"),
    ("F1 then space", "0:59,32:57", "viewing"),
    ("enhanced Up 224:0x48 then space", "224:0x48, ", "viewing"),
    ("break then space", "0:0, ", "viewing"),
    ("char 253 then space", "253:0, ", "viewing"),
    ("Ctrl+Up dropped then space", "0:0x8D, ", "viewing"),
    ("enhanced Ctrl+Up 224:0x8D dropped then space", "224:0x8D, ", "viewing"),
    ("unlisted scan 0:0x45 dropped then space", "0:0x45, ", "viewing"),
    ("x, F1, break, 253, Ctrl+Up, Enter, Ctrl+C, space, x", "x,0:59,0:0,253:0,0:0x8D,13:28,3:46, ,x", "viewing"),
    ("trial wait after x", "x", "trial"),
    ("trial wait after x,x,x", "x,x,x", "trial"),
    ("trial wait, no keys", "", "trial"),
    ("trial wait, break only", "0:0", "trial"),
]

FIXED_CLOCKS = ["00:00:00.00", "12:00:00.00", "23:59:59.99", "00:00:00.01"]


def random_clocks(count, seed):
    rnd = random.Random(seed)
    return [
        f"{rnd.randrange(24):02d}:{rnd.randrange(60):02d}:{rnd.randrange(60):02d}.{rnd.randrange(100):02d}"
        for _ in range(count)
    ]


def build_cases(many):
    cases = []
    clocks = FIXED_CLOCKS + random_clocks(30 if many else 12, 20240601)
    # Default key for every clock; the key variants on a rotating subset of clocks.
    for clock in clocks:
        cases.append((clock, "default space", None, "viewing"))
    variants = KEY_CASES[1:]
    rnd = random.Random(7)
    per_variant = 4 if many else 2
    for name, keys, stop in variants:
        for clock in rnd.sample(clocks, per_variant):
            cases.append((clock, name, keys, stop))
    return cases


def self_check():
    """The model's numeric core against worked figures; a wrong model is no reference."""
    assert time_of_day_seconds("12:00:00.00") == 43200
    assert time_of_day_seconds("23:59:59.99") == Fraction("86399.9921875")
    assert time_of_day_seconds("00:00:00.01") == Fraction("0.00999999977648258209228515625")
    assert RANDOM_BIAS == Fraction("0.300000011920928955078125")
    state = seed_state(time_of_day_seconds("12:00:00.00"))
    assert state == 5825792, state
    rng = Random(state)
    assert [rng.next_state() for _ in range(3)] == [15724483, 5217146, 15873109]
    assert seed_state(0) == 0
    # The integer draw against exact rational arithmetic, around each index threshold.
    probes = [0, STATE_MOD - 1]
    for t in (1, 2, 3):
        edge = int((t - RANDOM_BIAS) * STATE_MOD / RANDOM_SCALE)
        probes += range(edge - 2, edge + 3)
    for s in probes:
        exact = RANDOM_SCALE * Fraction(s, STATE_MOD) + RANDOM_BIAS
        assert index_of_state(s) == exact.numerator // exact.denominator, s
    assert {index_of_state(s) for s in probes} == {0, 1, 2, 3}
    _, max_depth = load_depth_map()
    assert max_depth == 2
    depth, _ = load_depth_map()
    flat = [v for row in depth for v in row]
    assert (flat.count(0), flat.count(1), flat.count(2)) == (486, 86, 68)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rdot_render", nargs="?")
    parser.add_argument("--many", action="store_true")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--counts", metavar="CLOCK")
    parser.add_argument("--keys")
    args = parser.parse_args()
    if args.counts:
        counts = {}
        model_run(args.counts, parse_keys(args.keys), counts=counts)
        print(" ".join(f"{name}={value}" for name, value in counts.items()))
        return 0
    if args.rdot_render is None:
        parser.error("RDOT_RENDER is needed unless --counts is given")

    self_check()
    cases = build_cases(args.many)
    failures = 0
    with tempfile.TemporaryDirectory() as workdir, ThreadPoolExecutor(args.jobs) as pool:
        futures = [
            pool.submit(run_program, args.rdot_render, clock, keys, workdir, f"case{i}")
            for i, (clock, _, keys, _) in enumerate(cases)
        ]
        for (clock, name, keys, expected_stop), future in zip(cases, futures):
            label = f"clock {clock}, keys {name!r} ({'default' if keys is None else repr(keys)})"
            try:
                program = future.result()
            except Exception as err:  # noqa: BLE001 - any failure of the run is a mismatch
                print(f"FAIL {label}: {err}")
                failures += 1
                continue
            model, stop = model_run(clock, parse_keys(keys))
            problems = []
            if stop != expected_stop:
                problems.append(f"model stopped at the {stop} wait, case expects {expected_stop}")
            diffs = compare(model, program, stop)
            if diffs:
                shown = ", ".join(f"(x={x},y={y}: model {a}, program {b})" for x, y, a, b in diffs[:8])
                problems.append(f"{len(diffs)} pixels differ: {shown}")
            text_faults = text_area_faults(program, stop)
            if text_faults:
                shown = ", ".join(f"(x={x},y={y}: {v}, allowed {a})" for x, y, v, a in text_faults[:8])
                problems.append(f"{len(text_faults)} text-row pixels out of place: {shown}")
            if problems:
                failures += 1
                print(f"FAIL {label}: " + "; ".join(problems))
            elif args.verbose:
                print(f"ok   {label}: stop at {stop} wait")
    passed = len(cases) - failures
    print(f"reference_model: {passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
