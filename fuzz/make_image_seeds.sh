#!/usr/bin/env bash
# Writes the seed corpora of the JPEG, WebP, GIF, TIFF and BMP reader fuzzers under fuzz/corpus/:
# small pictures in each layout the readers handle, made with ImageMagick's convert, plus a few
# made byte by byte. Run it again after changing what a reader supports.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 16 x 12 colour picture with a transparent hole, and its opaque and grey versions.
convert -size 16x12 xc: -sparse-color bilinear '0,0 red 15,0 yellow 0,11 blue 15,11 white' \
  \( -size 16x12 xc:white -fill black -draw 'rectangle 5,3 9,7' \) -alpha off \
  -compose copy_opacity -composite "$work/rgba.png"
convert "$work/rgba.png" -alpha off "$work/rgb.png"
convert "$work/rgb.png" -colorspace gray "$work/grey.png"
convert "$work/rgb.png" -flop "$work/flop.png"

seed() {  # seed FUZZER NAME FORMAT CONVERT-ARGUMENTS...
  local target=$1 name=$2 format=$3
  shift 3
  mkdir -p "corpus/$target"
  convert "$@" "$format:$work/out"
  mv "$work/out" "corpus/$target/$name"
}

j=fuzz_jpeg_reader
seed $j grey jpg "$work/grey.png" -quality 80
seed $j rgb_420 jpg "$work/rgb.png" -quality 75
seed $j rgb_444_progressive jpg "$work/rgb.png" -sampling-factor 1x1 -interlace JPEG
seed $j arithmetic jpg "$work/rgb.png" -define jpeg:arithmetic-coding=true
seed $j cmyk jpg "$work/rgb.png" -colorspace CMYK

w=fuzz_webp_reader
seed $w lossy webp "$work/rgb.png" -quality 70
seed $w lossy_alpha webp "$work/rgba.png" -quality 70
seed $w lossless_alpha webp "$work/rgba.png" -define webp:lossless=true
seed $w animation webp -delay 10 "$work/rgba.png" "$work/flop.png" -define webp:lossless=true

g=fuzz_gif_reader
seed $g global_palette gif "$work/rgb.png" -colors 16
seed $g interlaced_transparent gif "$work/rgba.png" -interlace GIF
seed $g animation_local_palettes gif -delay 10 "$work/rgb.png" "$work/flop.png" -colors 8 +map
seed $g gif87 gif87 "$work/grey.png" -colors 4

t=fuzz_tiff_reader
seed $t rgb_lzw tif "$work/rgb.png" -depth 8 -compress lzw
seed $t ycbcr_lzw tif "$work/rgb.png" -depth 8 -colorspace YCbCr -compress lzw
seed $t grey16_deflate_msb tif "$work/grey.png" -depth 16 -compress zip -define tiff:endian=msb
seed $t palette tif "$work/rgb.png" -colors 16 -type palette
seed $t rgba_tiled tif "$work/rgba.png" -define tiff:tile-geometry=16x16
seed $t planes tif "$work/rgb.png" -interlace plane
seed $t ycbcr_jpeg tif "$work/rgb.png" -compress jpeg
seed $t bilevel_group4 tif "$work/grey.png" -monochrome -compress group4
seed $t two_pages tif "$work/rgb.png" "$work/grey.png"
seed $t cmyk tif "$work/rgb.png" -colorspace CMYK

b=fuzz_bmp_reader
seed $b rgb24 bmp3 "$work/rgb.png"
seed $b rgba32_v5 bmp "$work/rgba.png"
seed $b palette8 bmp3 "$work/rgb.png" -colors 100 -type palette -compress none
seed $b rle8 bmp3 "$work/rgb.png" -colors 100 -type palette -compress rle
seed $b palette4 bmp3 "$work/rgb.png" -colors 12 -type palette
seed $b mono bmp3 "$work/rgb.png" -monochrome
seed $b rgb565 bmp "$work/rgb.png" -define bmp:subtype=RGB565
seed $b os2 bmp2 "$work/rgb.png"
# RLE4 with a run, absolute pixels, a move, ends of line and of the bitmap (7 x 2, 16 colours).
python3 - "corpus/$b/rle4" <<'PY'
import struct, sys
palette = b"".join(bytes([i * 30 % 256, i * 20 % 256, i * 10, 0]) for i in range(16))
data = bytes([3, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 2, 2, 0, 2, 0x66, 0, 1])
header = struct.pack("<IiiHHIIiiII", 40, 7, 2, 1, 4, 2, len(data), 0, 0, 16, 0)
offset = 14 + len(header) + len(palette)
with open(sys.argv[1], "wb") as out:
    out.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + palette + data)
PY
