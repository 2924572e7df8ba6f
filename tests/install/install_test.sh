#!/usr/bin/env bash
# The tree that `cmake --install` staged under ROOT (prefix /usr): the exact list of installed
# files, each installed program run once, the man pages through groff with every warning on, the
# desktop entry through desktop-file-validate and its Exec and Icon found among the installed files.
#
# usage: install_test.sh ROOT BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail

root=$1
build=$2
source_dir=$3
version=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/rdot_install.XXXXXX")
keep=0
cleanup() {
  if [[ $keep == 1 ]]; then echo "kept for inspection: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
  keep=1
}

prefix=/usr
[[ -d $root$prefix ]] || { fail "nothing installed under $root$prefix"; exit 1; }
bin=$root$prefix/bin
share=$root$prefix/share

# Every file in its place and nothing else (test programs, libraries, headers stay out).
programs=(rdot_gen rdot_render rdot_stereogram rdot_stereogram-video)
{
  for program in "${programs[@]}"; do echo "bin/$program"; done
  echo libexec/rdot-gen/rdot_codecs.so  # JPEG, WebP, GIF and TIFF, loaded when needed
  echo libexec/rdot-gen/rdot_model_loader
  echo libexec/rdot-gen/rdot_stereogram_view  # rdot_stereogram view's window
  echo share/applications/rdot_gen.desktop
  for doc in LICENSE README.md changelog.Debian.gz copyright; do echo "share/doc/rdot-gen/$doc"; done
  for size in 16 22 24 32 48 64 128 256; do
    echo "share/icons/hicolor/${size}x${size}/apps/rdot_gen.png"
  done
  echo share/man/man1/rdot_render.1.gz
  echo share/man/man1/rdot_stereogram.1.gz
  echo share/man/man1/rdot_stereogram-video.1.gz
  echo share/man/man6/rdot_gen.6.gz
} | LC_ALL=C sort >"$work/expected"
(cd "$root$prefix" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$work/installed"
diff -u "$work/expected" "$work/installed" >&2 || fail "installed files differ from the list (- expected, + installed)"

for program in "${programs[@]}"; do
  [[ -x $bin/$program ]] || fail "$program is not executable"
done

# rdot_render: its picture at noon, the same bytes as from the build tree.
if "$bin/rdot_render" --clock 12:00:00.00 --png "$work/installed.png" 2>"$work/render.err"; then
  "$build/apps/rdot_render/rdot_render" --clock 12:00:00.00 --png "$work/built.png"
  cmp -s "$work/installed.png" "$work/built.png" || fail "installed rdot_render draws another picture"
else
  fail "installed rdot_render exited with status $?: $(cat "$work/render.err")"
fi

# rdot_stereogram: a small word in depth, the same bytes as from the build tree.
stereogram_args=(make --text HI --size 320x100 --dpi 20 --seed 1)
if "$bin/rdot_stereogram" "${stereogram_args[@]}" -o "$work/installed_stereogram.png" 2>"$work/stereogram.err"; then
  "$build/apps/rdot_stereogram/rdot_stereogram" "${stereogram_args[@]}" -o "$work/built_stereogram.png"
  cmp -s "$work/installed_stereogram.png" "$work/built_stereogram.png" ||
    fail "installed rdot_stereogram makes another picture"
else
  fail "installed rdot_stereogram exited with status $?: $(cat "$work/stereogram.err")"
fi

# rdot_stereogram make of a JPEG depth map: the installed program finds its codecs.
jpeg_args=(make --size 64x48 --dpi 20 --seed 1 "$source_dir/tests/platform/formats/picture.jpg")
if "$bin/rdot_stereogram" "${jpeg_args[@]}" -o "$work/installed_jpeg.png" 2>"$work/jpeg.err"; then
  "$build/apps/rdot_stereogram/rdot_stereogram" "${jpeg_args[@]}" -o "$work/built_jpeg.png"
  cmp -s "$work/installed_jpeg.png" "$work/built_jpeg.png" ||
    fail "installed rdot_stereogram makes another picture of a JPEG"
else
  fail "installed rdot_stereogram of a JPEG exited with status $?: $(cat "$work/jpeg.err")"
fi

# rdot_stereogram depth: the installed program finds its model loader.
printf 'solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n' \
  >"$work/triangle.stl"
"$bin/rdot_stereogram" depth "$work/triangle.stl" --size 32x32 -o "$work/triangle.png" 2>"$work/depth.err" ||
  fail "installed rdot_stereogram depth exited with status $?: $(cat "$work/depth.err")"

# Each program's version is the project's.
for program in rdot_render rdot_stereogram; do
  out=$("$bin/$program" --version 2>&1)
  [[ $out == "$program $version" ]] || fail "$program --version printed '$out', not '$program $version'"
done

# rdot_gen: without a display it reports the failed switch to the graphics screen and exits 0.
LSAN_OPTIONS="suppressions=$source_dir/tools/lsan.supp:${LSAN_OPTIONS:-}" \
  env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$bin/rdot_gen" </dev/null >"$work/gen.out" 2>&1
status=$?
[[ $status == 0 ]] || fail "installed rdot_gen without a display exited with status $status"
grep -q 'Illegal function call in module RDOT_GEN at address' "$work/gen.out" ||
  fail "installed rdot_gen without a display printed: $(tr -d '\r' <"$work/gen.out")"

# rdot_stereogram view starts the rdot_stereogram_view installed in libexec: its help, and without
# a display its one line and status 2.
"$bin/rdot_stereogram" view --help 2>&1 | head -n 1 | grep -q '^Usage: rdot_stereogram view' ||
  fail "installed rdot_stereogram view --help: $("$bin/rdot_stereogram" view --help 2>&1 | head -n 1)"
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$bin/rdot_stereogram" view >"$work/view.out" 2>&1
status=$?
[[ $status == 2 && $(cat "$work/view.out") == "rdot_stereogram: view: no display"* ]] ||
  fail "installed rdot_stereogram view without a display: status $status, $(cat "$work/view.out")"

# Man pages: one for each program, formatted without a single warning, with a NAME line that
# whatis can read.
for page in "$share"/man/man*/*.gz; do
  name=$(basename "$page" .gz)
  zcat "$page" | LC_ALL=C.UTF-8 groff -ww -man -z 2>"$work/groff.err"
  [[ -s $work/groff.err ]] && fail "$name: groff warns: $(cat "$work/groff.err")"
  lexgrog "$page" >/dev/null || fail "$name: whatis cannot parse its NAME section"
  grep -q "${version}" <(zcat "$page") || fail "$name: does not name version $version"
done
for program in "${programs[@]}"; do
  compgen -G "$share/man/man[16]/$program.[16].gz" >/dev/null || fail "$program has no man page"
done

# Every option that a program's help lists is described in its man page.
check_options() {
  local page=$1
  shift
  "$@" | grep -o -- '--[a-z][a-z-]*' | sort -u >"$work/options"
  # The page is read into a file first: grep -q closing a pipe early would fail the pipe.
  zcat "$share/man/$page.gz" | sed 's/\\-/-/g' >"$work/page.txt"
  while read -r option; do
    grep -q -- "$option" "$work/page.txt" ||
      fail "$page does not describe $option (listed by $*)"
  done <"$work/options"
}
check_options man1/rdot_render.1 "$bin/rdot_render" --help
check_options man1/rdot_stereogram.1 "$bin/rdot_stereogram" --help
check_options man1/rdot_stereogram.1 "$bin/rdot_stereogram" make --help
check_options man1/rdot_stereogram.1 "$bin/rdot_stereogram" reveal --help
check_options man1/rdot_stereogram.1 "$bin/rdot_stereogram" depth --help
check_options man1/rdot_stereogram.1 "$bin/rdot_stereogram" view --help

# The desktop entry: valid with no remark at all, its command and icon installed.
entry=$share/applications/rdot_gen.desktop
desktop-file-validate "$entry" >"$work/validate.out" 2>&1
[[ -s $work/validate.out ]] && fail "desktop-file-validate: $(cat "$work/validate.out")"
exec_command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[[ -x $bin/$exec_command ]] || fail "desktop entry runs '$exec_command', not an installed program"
icon=$(sed -n 's/^Icon=//p' "$entry")
[[ -n $(find "$share/icons/hicolor" -name "$icon.png") ]] || fail "desktop entry's icon '$icon' not installed"
grep -qx 'Terminal=false' "$entry" || fail "desktop entry asks for a terminal"
for png in "$share"/icons/hicolor/*/apps/*.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  actual=$(file -b "$png" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1x\2/p')
  [[ $actual == "$size" ]] || fail "$png is '$actual', not $size"
done

[[ $failures == 0 ]] || exit 1
echo "installed and checked: ${#programs[@]} programs, $(wc -l <"$work/installed") files"
