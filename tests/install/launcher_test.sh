#!/usr/bin/env bash
# The menu entry as a desktop starts it: the installed rdot_gen.desktop's Exec line run on a private
# Xvfb with standard input /dev/null and standard output and error a socket or /dev/null. The window
# must show the first tile trial, heading included, exactly as rdot_render draws it; closing the
# window ends the program with status 0.
#
# usage: launcher_test.sh socket|devnull BUILD_DIR RDOT_RENDER WINDOW_SAMPLE X_CLOSE_WINDOW
set -uo pipefail

kind=$1
build=$2
render=$3
sample=$4
close_window=$5

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/x11.sh
source "$here/../../tools/x11.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/rdot_launcher.XXXXXX")
xvfb_pid=""
launcher_pid=""
app_pid=""
keep=0
cleanup() {
  [[ -n $app_pid ]] && kill -KILL "$app_pid" 2>/dev/null
  [[ -n $launcher_pid ]] && wait "$launcher_pid" 2>/dev/null
  x11_stop_xvfb
  if [[ $keep == 1 ]]; then echo "kept for inspection: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "FAIL ($kind): $*" >&2
  [[ -s $work/app.log ]] && sed 's/^/  rdot_gen: /' "$work/app.log" >&2
  keep=1
  exit 1
}

faketime_lib=""
for candidate in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
  [[ -e $candidate ]] && faketime_lib=$candidate && break
done
[[ -n $faketime_lib ]] || fail "libfaketime not found"

root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || fail "cmake --install failed"
entry=$root/usr/share/applications/rdot_gen.desktop
read -r -a exec_line <<<"$(sed -n 's/^Exec=//p' "$entry")"
[[ ${#exec_line[@]} -gt 0 ]] || fail "no Exec line in $entry"

x11_start_xvfb "$work" || fail "Xvfb did not start"
"$render" --clock 12:00:00.00 --keys '' --indices "$work/first.indices" || fail "rdot_render failed"

# The clock frozen at noon (the monotonic clock runs on, for the pace); a sanitized build needs its
# runtime loaded before libfaketime.
gen=$root/usr/bin/rdot_gen
preload=$faketime_lib
sanitizer_runtime=$(ldd "$gen" | awk '/libasan/ {print $3}')
[[ -n $sanitizer_runtime ]] && preload="$sanitizer_runtime $faketime_lib"
# Only rdot_gen gets the preloads: env execs it under the same pid.
(cd "$work" && exec env PATH="$root/usr/bin:$PATH" \
  /usr/bin/python3 "$here/launch_as_menu.py" "$kind" "$work/pid" "$work/app.log" \
  env LD_PRELOAD="$preload" FAKETIME="2026-12-23 12:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=UTC \
  SDL_VIDEODRIVER=x11 LSAN_OPTIONS="suppressions=$here/../../tools/lsan.supp:${LSAN_OPTIONS:-}" \
  "${exec_line[@]}") &
launcher_pid=$!
for _ in $(seq 100); do
  [[ -s $work/pid ]] && break
  sleep 0.05
done
app_pid=$(cat "$work/pid" 2>/dev/null)
[[ -n $app_pid ]] || fail "the launcher did not start rdot_gen"
x11_find_window "$app_pid" 100 || fail "no window appeared"

matched=0
for _ in $(seq 50); do
  if import -window "$window" -depth 8 "ppm:$work/capture.ppm" 2>/dev/null &&
    "$sample" "$work/capture.ppm" "$work/first.indices" 0 "$work/diff.png" >"$work/sample.out" 2>&1; then
    matched=1
    break
  fi
  sleep 0.2
done
[[ $matched == 1 ]] ||
  fail "the window is not the first tile trial with its heading: $(cat "$work/sample.out") pixels differ (see $work/diff.png)"

"$close_window" "$window" || fail "could not ask the window to close"
for _ in $(seq 200); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$launcher_pid" 2>/dev/null && fail "rdot_gen still running 10 s after the window was closed"
wait "$launcher_pid"
status=$?
launcher_pid=""
app_pid=""
[[ $status == 0 ]] || fail "rdot_gen exited with status $status"
echo "launched as from a menu ($kind): heading shown, closed with status 0"
