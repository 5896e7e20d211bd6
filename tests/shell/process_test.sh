#!/usr/bin/env bash
# Start-up of the real executable: the failures that end it with status 101, the page served from
# its asset table, and a settings store that outlives a restart.
# And the asset server of page tests, which serves the same table.
#   process_test.sh BUILD/solvane-tools PAGE_DIR BUILD/solvane-asset-server
set -uo pipefail
app=$1
page_dir=$2
asset_server=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/wait_until.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    passed=$((passed + 1))
  else
    failures=$((failures + 1))
    printf 'FAILED %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}

# A failing configuration ends the process before any window: no display is needed to see it.
env -u DISPLAY SOLVANE_TEST_CONFIG_FAILURE=$'version\nbroken' "$app" >"$work/out" 2>"$work/err"
check "config failure status" 101 $?
check "config failure message" \
  "building the generated application configuration failed during creation: version broken" \
  "$(cat "$work/err")"
check "config failure stdout" "" "$(cat "$work/out")"

# Without a display the shell cannot run the application.
env -u DISPLAY -u WAYLAND_DISPLAY "$app" >"$work/out" 2>"$work/err"
check "no display status" 101 $?
check "no display message" "error while running the application: cannot open the display" \
  "$(cat "$work/err")"

run_page() {  # run_page SCRIPT_TEXT: the script's result, on a display of its own
  printf '%s' "$1" >"$work/script.js"
  HOME="$work/home" XDG_DATA_HOME="$work/data" SOLVANE_TEST_SCRIPT="$work/script.js" \
    timeout 120 "$here/with_display.sh" "$app" 2>"$work/page-err"
}
mkdir -p "$work/home"

# The page and its logo come from the executable's own table.
logo_sum=$(sha256sum "$page_dir/index.html" | cut -d' ' -f1)
asset=/index.html
if [[ -f "$page_dir/logo-solvane.png" ]]; then
  logo_sum=$(sha256sum "$page_dir/logo-solvane.png" | cut -d' ' -f1)
  asset=/logo-solvane.png
fi
check "asset bytes" "\"$logo_sum\"" "$(run_page "
  const bytes = await (await fetch('$asset')).arrayBuffer();
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');")"

# The store written by one run is read by the next.
check "store first run" "null" "$(run_page "
  const store = { path: 'settings.json' };
  await __SOLVANE__.invoke('plugin:store|set', { ...store, key: 'slogExportEngine', value: 'ffmpeg' });
  await __SOLVANE__.invoke('plugin:store|save', store);
  return null;")"
check "store file" '{"slogExportEngine":"ffmpeg"}' \
  "$(tr -d ' \n' <"$work/data/com.solvane.tools/settings.json")"
check "store second run" '"ffmpeg"' "$(run_page "
  return await __SOLVANE__.invoke('plugin:store|get', { path: 'settings.json', key: 'slogExportEngine' });")"

# Closing the window during an export stops ffmpeg and removes the file it was writing: the
# script starts a long LUT export (20 s of small video scaled to 720p), waits until
# ffmpeg reports progress, and returns; the window then closes.
mkdir -p "$work/lut-out" "$work/lut-tmp"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=20 \
  -c:v libx264 -pix_fmt yuv420p "$work/lut-in.mp4"
printf 'LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n' >"$work/identity.cube"
check "export running at close" '"running"' "$(TMPDIR="$work/lut-tmp" run_page "
  const running = new Promise((resolve) => {
    __SOLVANE__.listen('export-progress', (p) => { if (p.label.startsWith('Aplicando LUT')) resolve('running'); });
  });
  __SOLVANE__.invoke('apply_lut_export', { args: {
    ffmpegPath: '/usr/bin/ffmpeg', ffprobePath: '/usr/bin/ffprobe', inputPath: '$work/lut-in.mp4',
    outputPath: '$work/lut-out/graded.mov', lutPath: '$work/identity.cube', bitratePreset: 'minima',
    containerFormat: 'mov', videoCodec: 'h264', resolutionPreset: 'hd_720', sharpenAmount: 0,
    exportEngine: 'ffmpeg', stabilizeEnabled: false, stabilizeEngine: 'vidstab', stabilizeSmoothing: 40,
    stabilizeShakiness: 7, stabilizeZoom: 4, gyroflowSmoothness: 0.5 } });
  return await running;")"
check "no ffmpeg after close" "" "$(pgrep -f "$work/lut-out/" || true)"
check "nothing left in the output folder" "" "$(ls -A "$work/lut-out")"
check "nothing left in the temporary folder" "" "$(ls -A "$work/lut-tmp")"

# A failing script is reported with status 1.
run_page "throw new Error('boom');" >/dev/null
check "failing script status" 1 $?

# The asset server answers from the same table, fallbacks included.
"$asset_server" >"$work/server-url" &
server_pid=$!
if ! wait_until 60 test -s "$work/server-url"; then
  failures=$((failures + 1))
  echo "FAILED the asset server did not tell its address within 60 s"
fi
port=$(sed -E 's|http://127.0.0.1:([0-9]+)/|\1|' "$work/server-url")
fetch() {  # fetch PATH: the whole HTTP response
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' "$1" >&3
  cat <&3
  exec 3<&-
}
fetch "$asset" >"$work/response"
check "server status" $'HTTP/1.1 200 OK\r' "$(head -n1 "$work/response")"
size=$(stat -c %s "$page_dir$asset")
check "server bytes" "$(sha256sum <"$page_dir$asset")" "$(tail -c "$size" "$work/response" | sha256sum)"
fetch /no/such/route >"$work/response"
size=$(stat -c %s "$page_dir/index.html")
check "server fallback" "$(sha256sum <"$page_dir/index.html")" "$(tail -c "$size" "$work/response" | sha256sum)"
kill "$server_pid"

echo "$passed passed, $failures failed"
((failures == 0))
