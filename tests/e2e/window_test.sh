#!/usr/bin/env bash
# rdot_gen in a real X window: one case per call, each on its own Xvfb, stopped by pid.
#
# usage: window_test.sh CASE RDOT_GEN RDOT_RENDER WINDOW_SAMPLE X_CLOSE_WINDOW
# CASE: picture | keys | resize | fullscreen | screenshot | close_tile | close_build | close_viewing | signals |
#       no_display | piped_keys_window | held_host_keys
set -uo pipefail

case_name=$1
gen=$2
render=$3
sample=$4
close_window=$5

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/x11.sh
source "$here/../../tools/x11.sh"
x11_session rdot_e2e "$case_name" app.err

# The clock every windowed run sees (x11_frozen_clock_env), for rdot_render's pictures.
fixed_clock=12:00:00.00

start_xvfb() {
  x11_start_xvfb "$work" || x11_fail "Xvfb did not start: $(cat "$work/xvfb.log")"
}

# Starts rdot_gen in the work directory with the frozen clock. Standard output goes to /dev/null,
# which does not count as redirected, so the text is drawn in the window. Standard input is
# /dev/null (not redirected either: the keys come from the window) unless app_input names another.
app_input=/dev/null
start_app() {
  x11_frozen_clock_env "$gen" || x11_fail "libfaketime not found"
  cd "$work" || x11_fail "no work directory"
  env "${x11_app_env[@]}" "$gen" <"$app_input" >/dev/null 2>"$work/app.err" &
  app_pid=$!
  x11_find_window "$app_pid" 100 || x11_fail "no window appeared"
}

# Waits up to $1 seconds for rdot_gen to end and checks its exit status and that no window is left.
expect_exit() {
  x11_expect_exit "$1"
  [[ -z $(xdotool search --name '^rdot_gen' 2>/dev/null) ]] || x11_fail "a window is left"
}

# Waits up to $2 seconds for $1 screenshots in the work directory, listed in shots; false when
# fewer came.
wait_for_screenshots() {
  for _ in $(seq $(($2 * 20))); do
    shots=("$work"/rdot_gen-*.png)
    [[ -e ${shots[0]} && ${#shots[@]} -ge $1 ]] && return 0
    sleep 0.05
  done
  return 1
}

# Waits up to $3 seconds for the window to show rdot_render's picture ($1, indices) from row $2.
expect_picture() {
  x11_expect_picture "$sample" "$1" "$2" "$3" "$work" ||
    x11_fail "window differs from the expected picture in ${x11_differing:-?} pixels (see $work/diff.png)"
}

# Waits up to $2 seconds for the window to show the stage $1 of the run (window_sample --stage:
# tile_trial, building, finished); the last capture stays in $work/stage.ppm.
expect_stage() {
  local shown=""
  for _ in $(seq $(($2 * 10))); do
    if import -window "$window" -depth 8 "ppm:$work/stage.ppm" 2>/dev/null; then
      shown=$("$sample" --stage "$work/stage.ppm") && [[ $shown == "$1" ]] && return 0
    fi
    sleep 0.1
  done
  x11_fail "the window shows ${shown:-nothing}, not $1"
}

render_indices() {  # keys, output file
  "$render" --clock "$fixed_clock" --keys "$1" --indices "$2" >/dev/null ||
    x11_fail "rdot_render failed"
}

case $case_name in
  picture)
    # Rejects three tiles with a letter, a function key and a cursor-block key, accepts the
    # fourth, and compares the finished picture below text row 1 with rdot_render's.
    start_xvfb
    render_indices 'x,0:0x3B,224:0x48, ' "$work/expected.indices"
    start_app
    xdotool key x F1 Up space
    expect_picture "$work/expected.indices" 8 60
    x11_app_alive || x11_fail "rdot_gen ended before the last key"
    xdotool key Return
    expect_exit 10
    ;;

  keys)
    # Keys that poll_key drops (an enhanced Ctrl combination, Pause, Ctrl+Break, a lone modifier)
    # and host keys neither accept nor reject a tile; every other key rejects one.
    start_xvfb
    render_indices '' "$work/first.indices"
    render_indices 'a,b,c,d' "$work/fifth.indices"
    start_app
    expect_picture "$work/first.indices" 0 20
    xdotool key ctrl+Up Pause ctrl+Pause shift alt+Print
    sleep 0.5
    expect_picture "$work/first.indices" 0 5
    xdotool key ctrl+c Escape F12 Right
    expect_picture "$work/fifth.indices" 0 20
    "$close_window" "$window"
    expect_exit 10
    ;;

  resize)
    # Any window size shows the whole picture at 4:3 at once, letterboxed on either side.
    start_xvfb
    render_indices '' "$work/first.indices"
    start_app
    expect_picture "$work/first.indices" 0 20
    for size in "700 400" "400 700" "1000 750"; do
      read -r width height <<<"$size"
      xdotool windowsize "$window" "$width" "$height"
      x11_wait_for_window_size "${width}x$height"
      expect_picture "$work/first.indices" 0 5
    done
    "$close_window" "$window"
    expect_exit 10
    ;;

  fullscreen)
    start_xvfb
    x11_start_window_manager
    render_indices '' "$work/first.indices"
    start_app
    expect_picture "$work/first.indices" 0 20
    [[ $(x11_window_size) == 960x720 ]] || x11_fail "window is $(x11_window_size), not 960x720"
    xdotool key alt+Return
    x11_wait_for_window_size 1280x1024
    # 4:3 inside 1280 x 1024: 1280 x 960 with black bars of 32 rows above and below.
    expect_picture "$work/first.indices" 0 10
    for bar in 1280x32+0+0 1280x32+0+992; do
      brightest=$(/usr/bin/convert "$work/capture.ppm" -crop "$bar" +repage -format '%[fx:maxima]' info:)
      [[ $brightest == 0 ]] || x11_fail "letterbox bar $bar is not black (maximum $brightest)"
    done
    xdotool key alt+Return
    x11_wait_for_window_size 960x720
    expect_picture "$work/first.indices" 0 10
    x11_app_alive || x11_fail "Alt+Enter reached the program"
    "$close_window" "$window"
    expect_exit 10
    ;;

  screenshot)
    start_xvfb
    render_indices '' "$work/first.indices"
    # The screenshot shows the screen at 4:3 in whole blocks: 1600 x 1200, each pixel 5 x 6.
    "$render" --clock "$fixed_clock" --keys '' --scale 5 --aspect --png "$work/expected.png" >/dev/null ||
      x11_fail "rdot_render failed"
    start_app
    expect_picture "$work/first.indices" 0 20
    xdotool key Print
    wait_for_screenshots 1 5 || x11_fail "PrtSc wrote no PNG"
    differing=$(/usr/bin/compare -metric AE "${shots[0]}" "$work/expected.png" null: 2>&1)
    [[ $differing == 0 ]] ||
      x11_fail "screenshot differs from rdot_render's PNG in $differing pixels"
    title=$(xdotool getwindowname "$window")
    [[ $title == *"saved to $work/rdot_gen-"*.png ]] || x11_fail "title does not say where: $title"
    # A second screenshot in the same second gets a name of its own.
    xdotool key Print
    wait_for_screenshots 2 5 && [[ ${#shots[@]} == 2 ]] ||
      x11_fail "second screenshot: ${#shots[@]} files"
    expect_picture "$work/first.indices" 0 5  # PrtSc did not reach the program: same tile
    "$close_window" "$window"
    expect_exit 10
    ;;

  close_tile | close_build | close_viewing)
    # Closing the window ends the run as a normal end at every stage.
    start_xvfb
    start_app
    case $case_name in
      close_tile)
        # At the tile wait: the first trial is all there.
        render_indices '' "$work/first.indices"
        expect_picture "$work/first.indices" 0 20
        ;;
      close_build)
        xdotool key space
        expect_stage building 10
        ;;
      close_viewing)
        render_indices ' ' "$work/expected.indices"
        xdotool key space
        expect_picture "$work/expected.indices" 8 60
        ;;
    esac
    x11_app_alive || x11_fail "rdot_gen ended before the window was closed"
    "$close_window" "$window" || x11_fail "could not send the close request"
    expect_exit 5
    ;;

  signals)
    # SIGINT is ignored while drawing; SIGTERM ends the run as a normal end.
    start_xvfb
    start_app
    xdotool key space
    expect_stage building 10
    kill -INT "$app_pid"
    # The build goes on: the window changes and still shows it unfinished.
    cp "$work/stage.ppm" "$work/at_sigint.ppm"
    for _ in $(seq 100); do
      expect_stage building 5
      cmp -s "$work/stage.ppm" "$work/at_sigint.ppm" || break
      sleep 0.05
    done
    cmp -s "$work/stage.ppm" "$work/at_sigint.ppm" && x11_fail "the build stopped after SIGINT"
    x11_app_alive || x11_fail "SIGINT ended the run"
    kill -TERM "$app_pid"
    expect_exit 5
    ;;

  piped_keys_window)
    # The keys come from a pipe that stays open and silent: the window still answers at once.
    # A resize shows the whole picture again, Alt+Enter goes to full screen, PrtSc saves the
    # picture, and closing the window ends the run (before, all of these waited until the input
    # ended).
    start_xvfb
    x11_start_window_manager
    render_indices '' "$work/first.indices"
    mkfifo "$work/keys"
    exec 7<>"$work/keys"  # held open by the test: the read waits, it never ends
    app_input=$work/keys
    start_app
    expect_picture "$work/first.indices" 0 20
    xdotool windowsize "$window" 700 400
    x11_wait_for_window_size 700x400
    expect_picture "$work/first.indices" 0 5
    xdotool key alt+Return
    x11_wait_for_window_size 1280x1024 2
    expect_picture "$work/first.indices" 0 5
    xdotool key Print
    wait_for_screenshots 1 2 || x11_fail "PrtSc saved nothing during the wait"
    x11_app_alive || x11_fail "rdot_gen ended before the window was closed"
    "$close_window" "$window" || x11_fail "could not send the close request"
    expect_exit 2
    exec 7>&-
    ;;

  held_host_keys)
    # PrtSc and Alt+Enter held for two seconds with the server's key repeat on (first repeat
    # after 300 ms, then 25 a second): one screenshot, one switch to full screen that stays.
    start_xvfb
    x11_start_window_manager
    xset r on
    xset r rate 300 25
    render_indices '' "$work/first.indices"
    start_app
    expect_picture "$work/first.indices" 0 20
    xdotool keydown Print
    sleep 2
    xdotool keyup Print
    sleep 0.5
    shots=("$work"/rdot_gen-*.png)
    [[ -e ${shots[0]} ]] || x11_fail "PrtSc wrote no PNG"
    [[ ${#shots[@]} == 1 ]] || x11_fail "a held PrtSc wrote ${#shots[@]} files"
    xdotool keydown alt+Return
    sizes=""
    for _ in $(seq 20); do
      sleep 0.1
      sizes+=" $(x11_window_size)"
    done
    # Return first: a Return still repeating after Alt is up is the program's key, as on a PC.
    xdotool keyup Return
    xdotool keyup alt
    # From half a second on (past the first repeat) the window must stay full screen.
    for size in $(echo "$sizes" | cut -d' ' -f7-); do
      [[ $size == 1280x1024 ]] || x11_fail "a held Alt+Enter toggled again; sizes seen:$sizes"
    done
    expect_picture "$work/first.indices" 0 5  # nor did the repeats reach the program
    "$close_window" "$window"
    expect_exit 10
    ;;

  no_display)
    # No display at all: SDL would fall back to its offscreen driver; the program reports error 5.
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
      LSAN_OPTIONS="suppressions=$here/../../tools/lsan.supp:${LSAN_OPTIONS:-}" \
      "$gen" </dev/null >"$work/out" 2>"$work/app.err"
    status=$?
    [[ $status == 0 ]] || x11_fail "exit status $status"
    output=$(cat "$work/out" && echo .)  # the dot keeps the final line break
    expected=$'^\r\nIllegal function call in module RDOT_GEN at address [0-9A-F]{4}:[0-9A-F]{4}\r\n\.$'
    [[ $output =~ $expected ]] || x11_fail "report not as expected: $(printf %q "$output")"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
