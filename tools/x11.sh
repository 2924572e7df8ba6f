# Shell functions for running rdot_gen in a private X server; source this file.
#
# x11_start_xvfb DIR: starts a private X server through tools/xvfb (its messages in DIR/xvfb.log),
#   sets xvfb_pid to the launcher's pid and exports DISPLAY. Returns 1 if it does not come up.
#   The caller stops exactly that pid (x11_stop_xvfb), normally from an EXIT trap.
# x11_find_window PID TRIES: polls every 0.1 s, at most TRIES times, for a visible window of PID;
#   sets window (empty when none came, or PID ended), moves it to the top-left corner and puts the
#   pointer over it (keys go to the window under the pointer).

x11_launcher="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/xvfb"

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
