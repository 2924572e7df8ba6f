#!/usr/bin/env bash
# rdot_stereogram view in a real X window: one case per call, each on its own Xvfb, stopped by pid.
# The wall clock is frozen (2026-12-23 12:00:00 UTC), so the first seed and the saved names are
# fixed; the window is compared pixel for pixel with what s saves, and that with what make makes
# from the arguments the save records.
#
# usage: view_test.sh CASE RDOT_STEREOGRAM X_DROP_FILE
# CASE: save | keys | reveal | resize | help | unreadable | drop | quit_escape | fullscreen |
#       no_display
set -uo pipefail

case_name=$1
stereogram=$2
drop_file=${3:-}

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/x11.sh
source "$here/../../tools/x11.sh"
x11_session rdot_view "$case_name" app.err view
convert=/usr/bin/convert
compare=/usr/bin/compare

start_xvfb() {
  x11_start_xvfb "$work" || x11_fail "Xvfb did not start: $(cat "$work/xvfb.log")"
}

# A depth map: a raised square over a slope, 200 x 120.
write_map() {
  python3 - "$1" <<'EOF'
import sys
w, h = 200, 120
rows = bytearray()
for y in range(h):
    for x in range(w):
        square = w // 3 < x < 2 * w // 3 and h // 3 < y < 2 * h // 3
        rows.append(230 if square else x * 90 // w)
open(sys.argv[1], "wb").write(b"P5\n%d %d\n255\n" % (w, h) + bytes(rows))
EOF
}

# Starts rdot_stereogram view ARGS... in the work directory with the frozen clock.
start_view() {
  x11_frozen_clock_env "$stereogram" || x11_fail "libfaketime not found"
  cd "$work" || x11_fail "no work directory"
  env "${x11_app_env[@]}" "$stereogram" view "$@" </dev/null >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  x11_find_window "$app_pid" 100 || x11_fail "no window appeared"
}

capture() {
  import -window "$window" -depth 8 "png:$1" 2>/dev/null
}

differing() {  # pixels that differ between two pictures (the sizes must match)
  "$compare" -metric AE "$1" "$2" null: 2>&1
}

# Waits up to $2 seconds for the window to show exactly the picture $1; the capture is
# $work/shown.png.
expect_shown() {
  local count=""
  for _ in $(seq $(($2 * 5))); do
    if capture "$work/shown.png"; then
      count=$(differing "$work/shown.png" "$1") && [[ $count == 0 ]] && return 0
    fi
    sleep 0.2
  done
  "$compare" "$work/shown.png" "$1" "$work/diff.png" 2>/dev/null
  x11_fail "the window differs from $(basename "$1") in ${count:-?} pixels (see $work/diff.png)"
}

# Waits up to $2 seconds for the window to show something other than the picture $1.
expect_changed() {
  for _ in $(seq $(($2 * 5))); do
    if capture "$work/shown.png"; then
      [[ $(differing "$work/shown.png" "$1") != 0 ]] && return 0
    fi
    sleep 0.2
  done
  x11_fail "the window still shows $(basename "$1")"
}

# Presses s and waits for the file $1 to appear.
save_as() {
  xdotool key s
  for _ in $(seq 600); do
    [[ -s $work/$1 ]] && return 0
    sleep 0.05
  done
  x11_fail "s saved no $1 (files: $(ls "$work"))"
}

# The arguments a saved picture records, one a line.
recorded_arguments() {
  python3 - "$1" <<'EOF'
import shlex, struct, sys
data = open(sys.argv[1], "rb").read()
at = 8
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"tEXt":
        key, value = data[at + 8:at + 8 + length].split(b"\0", 1)
        if key == b"rdot_stereogram":
            print("\n".join(shlex.split(value.decode())))
    at += 12 + length
EOF
}

# make with the arguments $1 records, in the work directory, must give $1's pixels.
expect_make_agrees() {
  local saved=$1 -a args
  mapfile -t args < <(recorded_arguments "$saved")
  [[ ${args[0]:-} == make ]] || x11_fail "$saved records no make arguments"
  (cd "$work" && "$stereogram" "${args[@]}" -o "$work/remade.png") ||
    x11_fail "make failed: ${args[*]}"
  [[ $(differing "$saved" "$work/remade.png") == 0 ]] ||
    x11_fail "make ${args[*]:1} gives other pixels than $(basename "$saved")"
}

# Every pixel of $1 grey (red = green = blue)?
is_grey() {
  local spread
  spread=$("$convert" "$1" -colorspace HSL -channel G -separate +channel -format '%[fx:maxima]' info:)
  [[ $spread == 0 ]]
}

first=rdot_stereogram-20261223-120000.png
second=rdot_stereogram-20261223-120000-2.png

case $case_name in
  save)
    # The window shows exactly what s saves, and make remakes it from the recorded arguments.
    start_xvfb
    write_map "$work/map.pgm"
    start_view --size 640x400 map.pgm
    x11_wait_for_window_size 640x400
    save_as "$first"
    expect_shown "$work/$first" 30
    expect_make_agrees "$work/$first"
    title=$(xdotool getwindowname "$window")
    [[ $title == *map.pgm*640x400*"saved $first"* ]] || x11_fail "title: $title"
    # A second save in the same (frozen) second goes beside the first, never over it.
    save_as "$second"
    cmp -s "$work/$first" "$work/$second" || x11_fail "the same picture saved twice differs"
    xdotool key q
    x11_expect_exit 30
    ;;

  keys)
    # c and + change the picture and what the next save records; the window shows that save.
    start_xvfb
    write_map "$work/map.pgm"
    start_view --size 640x400 map.pgm
    save_as "$first"
    expect_shown "$work/$first" 30
    xdotool key c plus
    expect_changed "$work/$first" 30
    save_as "$second"
    expect_shown "$work/$second" 30
    before=$(recorded_arguments "$work/$first" | tr '\n' ' ')
    after=$(recorded_arguments "$work/$second" | tr '\n' ' ')
    [[ $before != *--cross-eyed* && $after == *--cross-eyed* ]] || x11_fail "c not recorded: $after"
    [[ $before == *"--depth 0.3333333333333333 "* && $after == *"--depth 0.35 "* ]] ||
      x11_fail "+ not recorded: $before / $after"
    expect_make_agrees "$work/$second"
    # Space: a new seed, and the same settings otherwise.
    xdotool key space
    expect_changed "$work/$second" 30
    xdotool key q
    x11_expect_exit 30
    ;;

  reveal)
    # r shows the depth reveal finds in the picture: grey, the raised square brighter than the
    # slope's far end; r again shows the stereogram again; a shows a coloured anaglyph.
    start_xvfb
    write_map "$work/map.pgm"
    start_view --size 600x360 map.pgm
    save_as "$first"
    expect_shown "$work/$first" 30
    xdotool key r
    expect_changed "$work/$first" 30
    is_grey "$work/shown.png" || x11_fail "r shows colours, not a grey depth map"
    square=$("$convert" "$work/shown.png" -crop 60x40+270+160 +repage -format '%[fx:mean]' info:)
    far=$("$convert" "$work/shown.png" -crop 40x40+20+160 +repage -format '%[fx:mean]' info:)
    python3 -c "import sys; sys.exit(0 if $square > $far + 0.2 else 1)" ||
      x11_fail "the revealed square ($square) is not nearer than the far end ($far)"
    cp "$work/shown.png" "$work/depth.png"
    xdotool key r
    expect_shown "$work/$first" 30
    xdotool key a
    expect_changed "$work/$first" 30
    is_grey "$work/shown.png" && x11_fail "a shows no colour"
    xdotool key q
    x11_expect_exit 30
    ;;

  resize)
    # A new size makes a new picture at that size, 1:1: the window equals the save.
    start_xvfb
    write_map "$work/map.pgm"
    start_view --size 640x400 map.pgm
    save_as "$first"
    expect_shown "$work/$first" 30
    xdotool windowsize "$window" 500 300
    x11_wait_for_window_size 500x300
    sleep 0.3
    save_as "$second"
    size=$(identify -format '%wx%h' "$work/$second")
    [[ $size == 500x300 ]] || x11_fail "saved at $size after the resize"
    expect_shown "$work/$second" 30
    expect_make_agrees "$work/$second"
    xdotool key q
    x11_expect_exit 30
    ;;

  help)
    # h lays the list of keys over the picture (and saves never include it); h again takes it away.
    start_xvfb
    start_view --size 800x500 --seed 7
    save_as "$first"
    expect_shown "$work/$first" 30
    xdotool key h
    expect_changed "$work/$first" 30
    panel=$("$convert" "$work/shown.png" -fill black +opaque '#202020' -format '%[fx:mean]' info:)
    python3 -c "import sys; sys.exit(0 if $panel > 0.05 else 1)" ||
      x11_fail "no help panel ($panel)"
    save_as "$second"
    cmp -s "$work/$first" "$work/$second" || x11_fail "the save includes the help"
    xdotool key F1
    expect_shown "$work/$first" 30
    xdotool key Escape
    x11_expect_exit 30
    ;;

  unreadable)
    # A file that cannot be read: a message in the window, no crash, q still quits.
    start_xvfb
    printf 'not a picture' >"$work/broken.png"
    start_view --size 640x400 broken.png
    sleep 0.5
    capture "$work/shown.png" || x11_fail "no capture"
    x11_app_alive || x11_fail "view ended on an unreadable file"
    white=$("$convert" "$work/shown.png" -fill black +opaque white -format '%[fx:mean]' info:)
    python3 -c "import sys; sys.exit(0 if 0 < $white < 0.2 else 1)" ||
      x11_fail "no message text in the window (white share $white)"
    xdotool key s
    for _ in $(seq 40); do
      [[ $(xdotool getwindowname "$window") == *"nothing to save"* ]] && break
      sleep 0.05
    done
    title=$(xdotool getwindowname "$window")
    [[ $title == *"nothing to save"* ]] || x11_fail "title: $title"
    compgen -G "$work/rdot_stereogram-*.png" >/dev/null &&
      x11_fail "a message was saved as a picture"
    xdotool key q
    x11_expect_exit 30
    ;;

  drop)
    # A file dropped on the window (XDND, as a file manager drops it) replaces the one shown,
    # here a message for a file that is not there; the title names it and a save records it.
    start_xvfb
    write_map "$work/map.pgm"
    start_view --size 640x400 missing.pgm
    sleep 0.3
    "$drop_file" "$window" "$work/map.pgm" || x11_fail "the window did not take the drop"
    for _ in $(seq 40); do
      [[ $(xdotool getwindowname "$window") == *"$work/map.pgm"* ]] && break
      sleep 0.05
    done
    title=$(xdotool getwindowname "$window")
    [[ $title == *"$work/map.pgm - 640x400"* ]] || x11_fail "title: $title"
    save_as "$first"
    expect_shown "$work/$first" 30
    [[ $(recorded_arguments "$work/$first" | tail -n 1) == "$work/map.pgm" ]] ||
      x11_fail "the save records $(recorded_arguments "$work/$first" | tail -n 1)"
    expect_make_agrees "$work/$first"
    xdotool key q
    x11_expect_exit 30
    ;;

  quit_escape)
    # Escape ends with 0, as q does; so does SIGTERM.
    start_xvfb
    start_view --size 320x240
    xdotool key Escape
    x11_expect_exit 30
    start_view --size 320x240
    kill -TERM "$app_pid"
    x11_expect_exit 30
    ;;

  fullscreen)
    # F11 fills the screen (with a window manager to grant it) and the picture is made at the
    # screen's size; F11 again comes back; Alt+Enter the same.
    start_xvfb
    x11_start_window_manager
    start_view --size 640x400
    xdotool key F11
    x11_wait_for_window_size 1280x1024
    sleep 0.3
    save_as "$first"
    [[ $(identify -format '%wx%h' "$work/$first") == 1280x1024 ]] ||
      x11_fail "not made at full size"
    expect_shown "$work/$first" 30
    xdotool key F11
    x11_wait_for_window_size 640x400
    # Alt+Enter does the same.
    xdotool key alt+Return
    x11_wait_for_window_size 1280x1024
    xdotool key alt+Return
    x11_wait_for_window_size 640x400
    xdotool key q
    x11_expect_exit 30
    ;;

  no_display)
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
      LSAN_OPTIONS="suppressions=$here/../../tools/lsan.supp:${LSAN_OPTIONS:-}" \
      "$stereogram" view >"$work/out" 2>"$work/app.err"
    status=$?
    [[ $status == 2 ]] || x11_fail "exit status $status"
    [[ ! -s $work/out ]] || x11_fail "wrote on standard output"
    [[ $(wc -l <"$work/app.err") == 1 ]] || x11_fail "not one line: $(cat "$work/app.err")"
    grep -q '^rdot_stereogram: view: no display' "$work/app.err" ||
      x11_fail "$(cat "$work/app.err")"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
