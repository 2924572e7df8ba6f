#!/usr/bin/env bash
# The menu entry as a desktop starts it: the installed rdot_gen.desktop's Exec line run on a private
# Xvfb with standard input /dev/null and standard output and error a socket or /dev/null. The window
# must show the first tile trial, heading included, exactly as rdot_render draws it; closing the
# window ends the program with status 0.
#
# usage: launcher_test.sh socket|devnull ROOT RDOT_RENDER WINDOW_SAMPLE X_CLOSE_WINDOW
# ROOT: where `cmake --install` staged the tree (prefix /usr).
set -uo pipefail

kind=$1
root=$2
render=$3
sample=$4
close_window=$5

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tools/x11.sh
source "$here/../../tools/x11.sh"
x11_session rdot_launcher "$kind" app.log

entry=$root/usr/share/applications/rdot_gen.desktop
read -r -a exec_line <<<"$(sed -n 's/^Exec=//p' "$entry")"
[[ ${#exec_line[@]} -gt 0 ]] || x11_fail "no Exec line in $entry"

x11_start_xvfb "$work" || x11_fail "Xvfb did not start"
"$render" --clock 12:00:00.00 --keys '' --indices "$work/first.indices" ||
  x11_fail "rdot_render failed"

# The clock frozen at noon. Only rdot_gen gets the preloads: env execs it under the same pid.
x11_frozen_clock_env "$root/usr/bin/rdot_gen" || x11_fail "libfaketime not found"
(cd "$work" && exec env PATH="$root/usr/bin:$PATH" \
  /usr/bin/python3 "$here/launch_as_menu.py" "$kind" "$work/pid" "$work/app.log" \
  env "${x11_app_env[@]}" "${exec_line[@]}") &
launcher_pid=$!
x11_helpers+=("$launcher_pid")
for _ in $(seq 100); do
  [[ -s $work/pid ]] && break
  sleep 0.05
done
app_pid=$(cat "$work/pid" 2>/dev/null)
[[ -n $app_pid ]] || x11_fail "the launcher did not start rdot_gen"
x11_find_window "$app_pid" 100 || x11_fail "no window appeared"

x11_expect_picture "$sample" "$work/first.indices" 0 10 "$work" ||
  x11_fail "the window is not the first tile trial with its heading: ${x11_differing:-?} pixels differ (see $work/diff.png)"

"$close_window" "$window" || x11_fail "could not ask the window to close"
for _ in $(seq 200); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$launcher_pid" 2>/dev/null &&
  x11_fail "rdot_gen still running 10 s after the window was closed"
wait "$launcher_pid"
status=$?
x11_helpers=()
app_pid=""
[[ $status == 0 ]] || x11_fail "rdot_gen exited with status $status"
echo "launched as from a menu ($kind): heading shown, closed with status 0"
