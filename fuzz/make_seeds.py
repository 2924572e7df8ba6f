#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: a few inputs per fuzzer, each a meaningful case in
the input format its fuzzer documents. Run it again after changing a format."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def i16(value):
    return struct.pack("<h", value)


def u16(value):
    return struct.pack("<H", value)


# --- fuzz_number_list: text lines --------------------------------------------------------------
zeros = " " + ",".join(["0"] * 32)
write("fuzz_number_list", "depth_lines", zeros + "\n" + " 0,0,0,0,0,2,0,0,0,2,0,0,2,2,0,2,1\n")
write("fuzz_number_list", "signs_and_blanks", "1, 2 ,\t-3,+4,,\n,\n\n-\n+\n")
write("fuzz_number_list", "limits", "32767,-32768,+0032767\n32768\n")
write("fuzz_number_list", "line_feed_inside", "  7 \\\n, 8\\\n\n9\n")
write("fuzz_number_list", "long_digits", "000000000000000000000012,99999999999999999999\n")
write("fuzz_number_list", "syntax_errors", "1.5\n1 2\n&H10\n- 5\n")

# --- fuzz_text_layer: flags, then op byte + arguments --------------------------------------------
(PRINT_LINE, PRINT_INLINE, TAB_TO, LOCATE, SET_TEXT_COLOUR, PUT_CHAR, NEW_LINE, SET_PIXEL,
 GET_PIXEL, CLEAR_SCREEN, SET_SCREEN_MODE, SET_GRAPHICS_AVAILABLE) = range(12)


def text(op, s):
    return bytes([op, len(s)]) + s.encode("latin-1")


def mode(m):
    return bytes([SET_SCREEN_MODE]) + i16(m)


def whole(v):
    return bytes([0]) + i16(v)


def tie(v):
    return bytes([1]) + i16(v)


def raw(v):
    return bytes([3]) + struct.pack("<d", v)


# The five lines of a tile trial's heading (the 39-character line ends one column short of the
# row's end).
heading = [
    " Generator of random background ",
    "-" * 32,
    "",
    "    If background is good, press SPACE,",
    "    else press any other key.",
]
write("fuzz_text_layer", "heading",
      b"\0" + mode(7) + bytes([SET_TEXT_COLOUR]) + i16(15) +
      b"".join(text(PRINT_LINE, line) for line in heading))
write("fuzz_text_layer", "markers",
      b"\0" + mode(7) + bytes([SET_TEXT_COLOUR]) + i16(10) + bytes([LOCATE]) + i16(1) + i16(1) +
      bytes([TAB_TO]) + i16(15) + text(PRINT_INLINE, "") + text(PRINT_INLINE, "\xb1") +
      bytes([TAB_TO]) + i16(19) + text(PRINT_INLINE, "") + text(PRINT_INLINE, "\xb1") +
      bytes([LOCATE]) + i16(1) + i16(1))
write("fuzz_text_layer", "scroll_and_row_25",
      b"\0" + mode(7) + b"".join(text(PRINT_LINE, "row %d" % n) for n in range(26)) +
      bytes([LOCATE]) + i16(25) + i16(1) + text(PRINT_LINE, "bottom") +
      text(PRINT_INLINE, "x" * 45) + bytes([TAB_TO]) + i16(55) + bytes([TAB_TO]) + i16(0))
write("fuzz_text_layer", "pixels",
      b"\0" + mode(7) + bytes([SET_PIXEL]) + whole(319) + whole(199) + i16(15) +
      bytes([GET_PIXEL]) + whole(319) + whole(199) + bytes([SET_PIXEL]) + tie(2) + whole(0) +
      i16(12) + bytes([SET_PIXEL]) + tie(-1) + whole(0) + i16(-1) + bytes([SET_PIXEL]) +
      whole(160) + whole(219) + i16(256) + bytes([GET_PIXEL]) + raw(float("nan")) + whole(0) +
      bytes([CLEAR_SCREEN]))
write("fuzz_text_layer", "errors",
      b"\0" + bytes([SET_PIXEL]) + whole(1) + whole(1) + i16(1) + mode(3) +
      bytes([SET_GRAPHICS_AVAILABLE, 0]) + mode(7) + bytes([SET_GRAPHICS_AVAILABLE, 1]) + mode(7) +
      bytes([LOCATE]) + i16(0) + i16(1) + bytes([LOCATE]) + i16(1) + i16(41) +
      bytes([SET_TEXT_COLOUR]) + i16(16) + bytes([SET_TEXT_COLOUR]) + i16(-1) + mode(0) +
      bytes([LOCATE]) + i16(1) + i16(41) + bytes([GET_PIXEL]) + whole(0) + whole(0))
write("fuzz_text_layer", "redirected_80_columns",
      b"\2" + bytes([LOCATE]) + i16(1) + i16(80) + bytes([PUT_CHAR, 65, PUT_CHAR, 66]) +
      text(PRINT_LINE, "to standard output") + bytes([TAB_TO]) + i16(15) + mode(7) +
      text(PRINT_INLINE, "also") + bytes([NEW_LINE]))

# --- fuzz_key_path: op byte + arguments ----------------------------------------------------------
PUSH, BURST, POLL, KEY_STRING, SDL_EVENT, CP437 = range(6)
KEYDOWN, KEYUP, TEXTINPUT = range(3)


def push(ch, sc):
    return bytes([PUSH, ch, sc])


def key_event(kind, scancode, mod=0, repeat=0):
    return bytes([SDL_EVENT, kind]) + u16(scancode) + struct.pack("<i", 0) + u16(mod) + bytes([repeat])


def text_event(s):
    data = s.encode("utf-8")
    return bytes([SDL_EVENT, TEXTINPUT, len(data)]) + data


polls = bytes([POLL] * 8)
write("fuzz_key_path", "pc_keys",
      push(32, 0x39) + push(0, 59) + push(0, 72) + push(3, 0x2E) + push(0, 0) + push(13, 0x1C) +
      push(224, 0x48) + push(0, 0x8D) + push(253, 0) + polls)
write("fuzz_key_path", "flood", bytes([BURST, 32, 0x39]) + u16(299) + push(65, 0x1E) + polls)
write("fuzz_key_path", "key_strings",
      b"".join(bytes([KEY_STRING, ch, sc]) for ch, sc in
               [(0, 3), (0, 0x0F), (0, 0x8C), (0, 0x8D), (240, 0x50), (253, 1), (255, 0)]))
write("fuzz_key_path", "typing",
      key_event(KEYDOWN, 4) + text_event("a") + key_event(KEYUP, 4) +
      key_event(KEYDOWN, 4, mod=0x0001) + text_event("A") + key_event(KEYUP, 4) +
      key_event(KEYDOWN, 44) + text_event(" ") + text_event("\u00e9\u03b2\u2591") + polls)
write("fuzz_key_path", "special_keys",
      key_event(KEYDOWN, 40, mod=0x0100) + key_event(KEYDOWN, 70) +
      key_event(KEYDOWN, 70, mod=0x0040) + key_event(KEYDOWN, 72, mod=0x0040) +
      key_event(KEYDOWN, 82) + key_event(KEYDOWN, 96, mod=0x1000) + key_event(KEYDOWN, 58) +
      key_event(KEYDOWN, 4, mod=0x0040) + text_event("a") + key_event(KEYDOWN, 600) +
      bytes([CP437]) + struct.pack("<I", 0x2302) + polls)

# --- fuzz_render_args: arguments separated by NUL bytes -----------------------------------------
def args(*items):
    return "\0".join(items)


write("fuzz_render_args", "full",
      args("--clock", "12:00:00.00", "--keys", "32:57,a,0x00:0x3B", "--png", "out.png", "--scale",
           "3", "--aspect"))
write("fuzz_render_args", "equals_forms", args("--indices=pic.bin", "--keys=", "--clock=23:59:59.99"))
write("fuzz_render_args", "help", args("--help"))
write("fuzz_render_args", "key_limits", args("--indices", "x", "--keys", "255:0xFF,0X00:000,~,0x1:9"))
write("fuzz_render_args", "full_queue", args("--png=q.png", "--keys=" + ",".join(["k"] * 256)))
write("fuzz_render_args", "bad",
      args("--png", "a", "--indices", "a", "--scale", "17", "--clock", "24:00:00.00", "-x"))

# --- fuzz_netpbm_reader: a Netpbm file without its leading "P" ------------------------------------
write("fuzz_netpbm_reader", "plain_pbm", "1\n# comment\n4 2\n1010 0101\n")
write("fuzz_netpbm_reader", "raw_pbm", b"4 10 2\n\xa5\xc0\x00\x40")
write("fuzz_netpbm_reader", "plain_pgm", "2 3 2 15\n0 1 2\n13 14 15\n")
write("fuzz_netpbm_reader", "raw_pgm_16bit", b"5 2 2 65535\n\x00\x00\x12\x34\xff\xff\x80\x00")
write("fuzz_netpbm_reader", "plain_ppm", "3 2 1 255 255 0 0 0 0 255\n")
write("fuzz_netpbm_reader", "raw_ppm", b"6 2 2 #c\n255\n" + bytes(range(12)))
write("fuzz_netpbm_reader", "pam_rgba",
      b"7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + bytes(range(8)))
write("fuzz_netpbm_reader", "too_large", "5 100000 100000 255\n")


# --- fuzz_png_reader: a PNG file without its 8-byte signature --------------------------------------
def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_body(width, height, depth, colour, rows, extra=b"", interlace=0):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\x00" + row for row in rows)
    return chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


write("fuzz_png_reader", "grey_1bit", png_body(9, 2, 1, 0, [b"\xa5\x80", b"\x5a\x00"]))
write("fuzz_png_reader", "grey_16bit", png_body(2, 1, 16, 0, [b"\x00\x01\xff\xfe"]))
write("fuzz_png_reader", "rgba_8bit", png_body(2, 2, 8, 6, [bytes(range(8)), bytes(range(8, 16))]))
write("fuzz_png_reader", "palette_trns",
      png_body(4, 1, 2, 3, [b"\x1b"],
               chunk(b"PLTE", bytes(range(12))) + chunk(b"tRNS", b"\x00\x80")))
write("fuzz_png_reader", "grey_alpha_interlaced",
      png_body(3, 3, 8, 4, [b"\x10\x20", b"\x30\x40", b"\x50\x60\x70\x80", b"\x90\xa0", b"\xb0\xc0",
                            b"\x01\x02\x03\x04\x05\x06"], interlace=1))
write("fuzz_png_reader", "too_large", png_body(100000, 100000, 8, 0, [b"\x00"]))
