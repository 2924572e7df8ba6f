# Shell functions for running rdot_gen in a private X server; source this file.
#
# x11_session PREFIX LABEL LOG [NAME]: sets work to a new directory (under TMPDIR,
#   PREFIX.XXXXXX) and an EXIT trap that kills app_pid (SIGKILL) and the pids in x11_helpers
#   (SIGTERM) by pid and reaps them, stops the X server and removes work (kept, and said so,
#   after x11_fail). NAME (default rdot_gen) is the program's name in messages.
# x11_fail MESSAGE: prints "FAIL (LABEL): MESSAGE" and the lines of LOG (the program's messages;
#   a name in work) on standard error, keeps work and exits 1.
# x11_start_window_manager: starts evilwm (full screen is a window manager's business: SDL asks
#   for it through _NET_WM_STATE, and evilwm is the smallest that honours it) as a helper.
# x11_app_alive: true while app_pid runs (a zombie does not).
# x11_expect_exit SECONDS: waits that long for app_pid to end, then checks its status is 0.
# x11_window_size: the size of window as WIDTHxHEIGHT.
# x11_wait_for_window_size SIZE [SECONDS]: waits up to SECONDS (default 5) for window to be SIZE;
#   fails otherwise.
# x11_start_xvfb DIR: starts a private X server through tools/xvfb (its messages in DIR/xvfb.log),
#   sets xvfb_pid to the launcher's pid and exports DISPLAY. Returns 1 if it does not come up.
#   The caller stops exactly that pid (x11_stop_xvfb), normally from an EXIT trap.
# x11_find_window PID TRIES: polls every 0.1 s, at most TRIES times, for a visible window of PID;
#   sets window (empty when none came, or PID ended), moves it to the top-left corner and puts the
#   pointer over it (keys go to the window under the pointer).
# x11_frozen_clock_env PROGRAM: sets the array x11_app_env to the environment (for env) that runs
#   PROGRAM in a window on X11 with the wall clock frozen at 2026-12-23 12:00:00.00 UTC by
#   libfaketime, while the monotonic clock, which paces the frames, runs on; leak reports of a
#   sanitized build read tools/lsan.supp. Returns 1 when libfaketime is not installed.
# x11_expect_picture SAMPLE INDICES ROW SECONDS DIR: captures window every 0.2 s, for up to
#   SECONDS, into DIR/capture.ppm until window_sample (SAMPLE) finds it showing the indices file
#   INDICES from text row ROW on. Returns 1 when it never does; x11_differing then holds the
#   count of differing pixels (empty if nothing could be captured), DIR/diff.png shows them and
#   DIR/sample.log has window_sample's messages.

x11_tools="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
x11_launcher=$x11_tools/xvfb

x11_session() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
  x11_label=$2
  x11_log=$work/$3
  x11_name=${4:-rdot_gen}
  x11_keep=0
  app_pid=""
  xvfb_pid=""
  x11_helpers=()
  trap x11_end_session EXIT
}

x11_end_session() {
  # Every step may fail (the process is gone already) without ending a caller's set -e early.
  if [[ -n ${app_pid:-} ]] && kill -0 "$app_pid" 2>/dev/null; then
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  local helper
  for helper in "${x11_helpers[@]}"; do
    kill "$helper" 2>/dev/null || true
    wait "$helper" 2>/dev/null || true
  done
  x11_stop_xvfb
  if [[ $x11_keep == 1 ]]; then
    echo "kept for inspection: $work" >&2
  else
    rm -rf "$work"
  fi
}

x11_fail() {
  echo "FAIL ($x11_label): $*" >&2
  [[ -s $x11_log ]] && sed "s/^/  $x11_name: /" "$x11_log" >&2
  x11_keep=1
  exit 1
}

x11_start_window_manager() {
  command -v evilwm >/dev/null || x11_fail "evilwm is not installed"
  evilwm -fn fixed -bw 0 >"$work/wm.log" 2>&1 &
  local wm_pid=$!
  x11_helpers+=("$wm_pid")
  sleep 0.3
  kill -0 "$wm_pid" 2>/dev/null || x11_fail "evilwm did not start"
}

# The state is read once: a process reaped between two reads would look alive (an empty state).
x11_app_alive() {
  local state
  state=$(awk '{print $3}' "/proc/$app_pid/stat" 2>/dev/null) || true
  [[ -n $state && $state != Z ]]
}

x11_expect_exit() {
  for _ in $(seq $(($1 * 20))); do
    x11_app_alive || break
    sleep 0.05
  done
  x11_app_alive && x11_fail "$x11_name still running $1 s after it should have ended"
  wait "$app_pid"
  local status=$?
  app_pid=""
  [[ $status == 0 ]] || x11_fail "exit status $status"
}

x11_window_size() {
  xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'
}

x11_wait_for_window_size() {
  for _ in $(seq $((${2:-5} * 20))); do
    [[ $(x11_window_size) == "$1" ]] && return 0
    sleep 0.05
  done
  x11_fail "the window is $(x11_window_size), not $1"
}

x11_start_xvfb() {
  local dir=$1
  "$x11_launcher" >"$dir/display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 220); do
    [[ -s $dir/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s $dir/display ]] || return 1
  DISPLAY=$(head -n 1 "$dir/display")
  export DISPLAY
}

x11_stop_xvfb() {
  if [[ -n ${xvfb_pid:-} ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}

x11_find_window() {
  local pid=$1 tries=$2
  window=""
  for _ in $(seq "$tries"); do
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) || true
    [[ -n $window ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $window ]] || return 1
  xdotool windowmove "$window" 0 0 && xdotool mousemove 100 100
}

x11_frozen_clock_env() {
  local program=$1 faketime_lib="" candidate
  # This machine's own architecture first: another one's library would not load into PROGRAM.
  for candidate in "/usr/lib/$(uname -m)-linux-gnu/faketime/libfaketime.so.1" \
    /usr/lib/*/faketime/libfaketime.so.1 /usr/lib/faketime/libfaketime.so.1; do
    [[ -e $candidate ]] && faketime_lib=$candidate && break
  done
  [[ -n $faketime_lib ]] || return 1
  # A sanitized build needs its runtime first: behind libfaketime's condition-variable wrappers
  # it sees half of the calls and glibc aborts on a futex error.
  local preload=$faketime_lib sanitizer_runtime
  sanitizer_runtime=$(ldd "$program" | awk '/libasan/ {print $3}')
  [[ -n $sanitizer_runtime ]] && preload="$sanitizer_runtime $faketime_lib"
  x11_app_env=(LD_PRELOAD="$preload" FAKETIME="2026-12-23 12:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1
    TZ=UTC SDL_VIDEODRIVER=x11 LSAN_OPTIONS="suppressions=$x11_tools/lsan.supp:${LSAN_OPTIONS:-}")
}

x11_expect_picture() {
  local sample=$1 indices=$2 row=$3 seconds=$4 dir=$5
  x11_differing=""
  for _ in $(seq $((seconds * 5))); do
    if import -window "$window" -depth 8 "ppm:$dir/capture.ppm" 2>/dev/null; then
      x11_differing=$("$sample" "$dir/capture.ppm" "$indices" "$row" "$dir/diff.png" \
        2>"$dir/sample.log") && return 0
    fi
    sleep 0.2
  done
  return 1
}
