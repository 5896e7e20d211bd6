#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb) with a window manager (openbox), so windows get
# frames, sizes and keep-above states as on a desktop. Each run gets its own display, so tests
# can run in parallel; SOLVANE_TEST_DISPLAY_PID names the display's X server, for tests that end
# it. The command's temporary folder (TMPDIR) lives in the display's work folder, so what it
# leaves there goes with the display even when the command fails or crashes.
set -uo pipefail
source "$(dirname "$0")/../support/wait_until.sh"

work=$(mktemp -d)
cleanup() {
  [[ -n ${wm_pid:-} ]] && kill "$wm_pid" 2>/dev/null
  [[ -n ${x_pid:-} ]] && kill "$x_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
x_pid=$!
if ! wait_until 60 test -s "$work/display"; then
  echo "Xvfb did not accept connections within 60 s:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
export SOLVANE_TEST_DISPLAY_PID=$x_pid
export NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory  # no session bus here for dconf
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has claimed the screen.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
if ! wait_until 60 wm_ready; then
  echo "openbox did not claim the screen within 60 s:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

mkdir "$work/tmp"
TMPDIR="$work/tmp" "$@"
