#!/usr/bin/env bash
# Draws the application icon from the program's own picture: the stereogram at noon, cropped to the
# two convergence marks and the dots below them, shown at the screen's 4:3 aspect, in the hicolor
# sizes. The output is the same bytes on every run (no time stamps in the PNGs).
#
# usage: packaging/make_icons.sh RDOT_RENDER [OUT_DIR]   (default OUT_DIR: packaging/icons)
set -euo pipefail

render=$1
out=${2:-$(dirname "$0")/icons}
sizes=(16 22 24 32 48 64 128 256)

work=$(mktemp -d "${TMPDIR:-/tmp}/rdot_icons.XXXXXX")
trap 'rm -rf "$work"' EXIT

# At --scale 5 --aspect each screen pixel is 5 x 6 image pixels. The crop is screen columns 104-159
# (the marks at 112 and 144 and the dots under them) and as many rows as make it square.
"$render" --clock 12:00:00.00 --png "$work/screen.png" --scale 5 --aspect
/usr/bin/convert "$work/screen.png" -crop 280x280+520+0 +repage "$work/crop.png"

for size in "${sizes[@]}"; do
  mkdir -p "$out/${size}x${size}/apps"
  /usr/bin/convert "$work/crop.png" -filter Lanczos -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time -define png:color-type=2 -define png:bit-depth=8 \
    "PNG24:$out/${size}x${size}/apps/rdot_gen.png"
done
