#!/usr/bin/env bash
# A soak of the real application window, driven as a user would with real X events (xdotool):
# batches of audio files dragged from another application onto the window and converted one after
# another, to MP3 and, every fourth batch, to FLAC. In the middle of each batch lies one long
# recording, whose export to MP3 takes longer than WebKit keeps its script context without
# messages (ten seconds), and before and after each run the page sends no message for 11 to 14 s.
# During some runs a second instance of the application starts with the same home and is closed
# again (Alt+F4), the page is reloaded (F5), or the window is closed (Alt+F4) and the application
# started again.
#
# A script in the page watches: it says which step comes next (by making a folder) and where the
# button to press is, and stays silent while a run works, as the page itself does. The window has
# no reload key of its own: the watcher reloads the page at F5, as a browser does.
#
# Counts the exports written and checks each (a complete file as long as its input), the ends of
# the application (status 0 at every close, anything else is a crash), programs and temporary
# files left behind, and the reports of a sanitizer build (AddressSanitizer with UndefinedBehavior-
# Sanitizer, or ThreadSanitizer), which go to files and are counted; tests/sanitizers/ holds the
# suppressions. Prints one line of numbers and fails on any crash, report or leftover.
#
#   window_soak.sh BUILD/solvane-tools BUILD/tests/shell/shell_drag_source [BATCHES [FILES_PER_BATCH]]
#
# Runs on a private display of its own (with_display.sh). SOLVANE_SOAK_KEEP=1 keeps the work
# folder; SOLVANE_SOAK_LONG_MINUTES sets the long recording's length (25).
set -uo pipefail
app=$(realpath "$1")
drag_source=$(realpath "$2")
batches=${3:-10}
per_batch=${4:-25}
long_minutes=${SOLVANE_SOAK_LONG_MINUTES:-25}
here=$(cd "$(dirname "$0")" && pwd)

# The work folder outlives the display's own folder, so that it can be kept.
if [[ -z ${SOLVANE_SOAK_WORK:-} ]]; then
  work=$(mktemp -d)
  if [[ -n ${SOLVANE_SOAK_KEEP:-} ]]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
  SOLVANE_SOAK_WORK=$work "$here/with_display.sh" "$0" "$@"
  exit
fi
source "$here/../support/wait_until.sh"

work=$SOLVANE_SOAK_WORK
home="$work/home"
steps="$home/steps"
reports="$work/reports"
mkdir -p "$home/media" "$steps" "$reports" "$work/data" "$work/tmp"
export HOME="$home" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
# Reports go to files ($reports/asan.PID and so on). Leaks are not looked for: GTK, fontconfig and
# WebKit keep their caches until the process ends. Freed memory is overwritten, so that a read
# through a stale pointer fails at once.
sanitizers="$here/../sanitizers"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=0:max_free_fill_size=4096:free_fill_byte=203:handle_sigtrap=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# ThreadSanitizer's reports are counted from their files: its exit status stays the program's own.
export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$sanitizers/tsan.supp:exitcode=0:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
export G_SLICE=always-malloc  # GLib's own small-block allocator would hide its objects from ASan

exports=0 crashes=0 seconds=0 reloads=0 closes=0 failures=0
log() { printf '%s %s\n' "$(date +%T)" "$*" >>"$work/log"; }
problem() {
  failures=$((failures + 1))
  printf 'FAILED %s\n' "$*"
  log "FAILED $*"
}

# The inputs, linked into a folder per batch so that every batch writes new outputs beside them:
# short recordings of different lengths and, in the middle of the batch, a long one.
long_track=$(printf '%02d' $(((per_batch + 1) / 2)))
for n in $(seq 1 "$per_batch"); do
  i=$(printf '%02d' "$n")
  if [[ $i == "$long_track" ]]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=330:duration=$((long_minutes * 60))" \
      -ac 2 -ar 44100 "$home/media/track$i.flac" || exit 1
  else
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
      -i "sine=frequency=$((200 + 10#$i * 20)):duration=$((8 + 10#$i % 7 * 4))" -ac 2 -ar 44100 \
      "$home/media/track$i.wav" || exit 1
  fi
done
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
outputs_of() { ls "$1" | grep -E ' - QRX\.(mp3|flac)$'; }

cat >"$work/watch.js" <<EOF
const steps = "$steps";
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
let asked = 0;
// Answers the step's name ("{time}-{n}"), which the driver's answer to it carries.
const ask = async (step) => {
  const name = String(Date.now()).padStart(15, "0") + "-" + String(++asked).padStart(4, "0");
  await __SOLVANE__.invoke("plugin:fs|mkdir", { path: steps + "/" + name + "-" + step, recursive: false });
  return name;
};
const told = (name) => __SOLVANE__.invoke("plugin:fs|exists", { path: steps + "/" + name });
const until = async (check) => { for (;;) { const value = await check(); if (value) return value; await wait(100); } };
// Longer than WebKit keeps its script context for the bridge's messages.
const silence = () => wait(11000 + Math.random() * 3000);
const button = (text) => [...document.querySelectorAll("button")].find((b) => text.test(b.getAttribute("aria-label") ?? b.textContent) && !b.disabled);
// Where a control is, in the window's own coordinates (the web view fills the window).
const at = (element) => { const r = element.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + "-" + Math.round(r.top + r.height / 2); };
addEventListener("keydown", (event) => { if (event.key === "F5") location.reload(); });
let over = false;
__SOLVANE__.listen("drag-drop", (event) => { if (event.type === "over" && !over) { over = true; void ask("over"); } });
await ask("loaded");
for (;;) {
  await until(() => button(/^Importar archivo/));
  await silence();
  over = false;
  await ask("home");
  const dropped = await until(async () => button(/^Convertir \\d+ archivos$/) || ((await told("stop")) && "stop"));
  if (dropped === "stop") return "stopped";
  const choose = await ask("choose");
  const format = await until(async () =>
    ((await told("chosen-" + choose + "-mp3")) && "mp3") || ((await told("chosen-" + choose + "-flac")) && "flac"));
  // The keys may reach the page after the driver has said so; the button moves once they have.
  await until(() => document.querySelector('select[aria-label="Formato de audio"]')?.value === format);
  await ask("start-" + at(await until(() => button(/^Convertir \\d+ archivos$/))));
  await until(() => document.querySelector(".progress"));
  await ask("running");
  // Silent until the run ends: only the page's own commands cross the bridge meanwhile.
  const end = await until(() => button(/^Mostrar último exportado/) || document.querySelector(".warn"));
  await silence();
  if (end.matches(".warn")) {
    await ask("failed-" + encodeURIComponent(end.textContent).slice(0, 150));
    await ask("click-" + at(await until(() => button(/^Atrás$/))));
  } else {
    await ask("finished-" + end.textContent.match(/\\((\\d+)\\)/)[1]);
    await ask("click-" + at(await until(() => button(/^Convertir otros archivos$/))));
  }
}
EOF

app_pid=0 main=
start_app() {
  SOLVANE_TEST_SCRIPT="$work/watch.js" "$app" >>"$work/app-out" 2>>"$work/app-err" &
  app_pid=$!
  main=
  found() { main=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Solvane Tools$' 2>/dev/null | head -n1); [[ -n $main ]]; }
  wait_until 120 found || { problem "the application's window never showed"; return 1; }
  log "started $app_pid, window $main"
}
running() { kill -0 "$app_pid" 2>/dev/null; }
# Waits for a process of the application to end; a status other than 0 counts as a crash.
ended() {
  local pid=$1 what=$2 status
  wait "$pid"
  status=$?
  log "$what ($pid) ended with status $status"
  if ((status != 0)); then
    crashes=$((crashes + 1))
    problem "$what ended with status $status"
  fi
}

# The page's next request: the oldest step folder not handled yet.
last=""
next_step() {
  local name
  name=$(ls "$steps" | LC_ALL=C sort | awk -v last="$last" '$0 > last && $0 ~ /^[0-9]+-[0-9]+-/ { print; exit }')
  [[ -n $name ]] || return 1
  last=$name
  step=${name#*-*-}
  step_name=${name%-"$step"}
}
# Sets $step; fails when the application has ended or the time ran out.
wait_step() {
  step=
  waiting() { next_step || ! running; }
  wait_until "$1" waiting && [[ -n $step ]]
}

click() {  # click X-Y: a left click at window coordinates
  xdotool windowactivate --sync "$main" mousemove --window "$main" "${1%-*}" "${1#*-}" click 1
}

# Drags files from another application's window onto the application's window, hovering until
# the page has seen the drag over it (a busy drag source merges its motion events); three tries.
drop_files() {
  local try
  for try in 1 2 3; do
    drag_files "$@" && return 0
    log "drag $try never reached the page"
  done
  problem "the drag never reached the page"
  return 1
}
drag_files() {
  rm -f "$work/position"
  "$drag_source" "$work/position" "$@" &
  local source_pid=$! reached=0
  if wait_until 60 test -s "$work/position"; then
    local sx sy X Y WIDTH HEIGHT
    read -r sx sy <"$work/position"
    eval "$(xdotool getwindowgeometry --shell "$main")"
    local tx=$((X + WIDTH / 2)) ty=$((Y + HEIGHT / 2)) wiggle=0
    xdotool mousemove "$sx" "$sy" mousedown 1
    for i in $(seq 1 20); do xdotool mousemove $((sx + (tx - sx) * i / 20)) $((sy + (ty - sy) * i / 20)); sleep 0.02; done
    hovered() { xdotool mousemove $((tx + wiggle++ % 2)) "$ty"; sleep 0.05; next_step && [[ $step == over ]]; }
    wait_until 60 hovered && reached=1
    xdotool mouseup 1
    sleep 0.5
  fi
  kill "$source_pid" 2>/dev/null
  wait "$source_pid" 2>/dev/null
  ((reached))
}

# Waits until the batch has written at least COUNT outputs, or the application has ended.
outputs_at_least() {
  enough() { (($(outputs_of "$1" | wc -l) >= $2)) || ! running; }
  wait_until 900 enough "$@"
}

# Waits until the batch's folder has settled: no program at work on its files and no temporary
# file beside them, for five seconds on end. After a reload the run of the page that went away
# carries on (the answer of the export it waited for wakes its script), so that may take a while.
quiet() {
  local folder=$1 calm=0
  settled() {
    if pgrep -f -- "$folder/" >/dev/null || ls -A "$folder" | grep -q '^\.'; then
      calm=0
      return 1
    fi
    ((++calm >= 100))
  }
  wait_until 1800 settled || problem "$folder never settled within 1800 s"
}

# A second instance with the same home, opened and closed by its window during the run.
second_instance() {
  "$app" >"$work/second-out" 2>"$work/second-err" &
  local pid=$! window=
  seconds=$((seconds + 1))
  shown() { window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Solvane Tools$' 2>/dev/null | head -n1); [[ -n $window ]]; }
  if wait_until 120 shown; then
    sleep 5
    xdotool windowactivate --sync "$window" key alt+F4
  else
    problem "the second instance never showed its window"
    kill "$pid"
  fi
  ended "$pid" "the second instance"
  cat "$work/second-err" >>"$work/app-err"
}

# Every output of the batch complete (as long as its input), nothing else beside the inputs.
check_batch() {
  local folder=$1 output input expected actual left
  while read -r output; do
    [[ -n $output ]] || continue
    exports=$((exports + 1))
    input=$(ls "$folder" | grep -F -x -e "${output% - QRX.*}.wav" -e "${output% - QRX.*}.flac")
    expected=$(duration "$folder/$input")
    actual=$(duration "$folder/$output")
    if ! awk -v a="$actual" -v e="$expected" 'BEGIN { exit !(a > e - 0.2 && a < e + 0.2) }'; then
      problem "$folder/$output lasts ${actual:-nothing}, its input $expected"
    fi
  done < <(outputs_of "$folder")
  left=$(ls -A "$folder" | grep -v -E '(\.wav|\.flac| - QRX\.mp3| - QRX\.flac)$')
  [[ -z $left ]] || problem "left in $folder: $left"
}
# After the application ended: nothing left in the temporary folder, no record of temporaries,
# no program at work on the batches.
no_leftovers() {
  local left
  left=$(ls -A "$TMPDIR")
  [[ -z $left ]] || problem "left in the temporary folder: $left"
  left=$(ls -A "$work/data/com.solvane.tools/temporaries" 2>/dev/null)
  [[ -z $left ]] || problem "records of temporaries left: $left"
  left=$(pgrep -f -- "$home/batches" || true)
  [[ -z $left ]] || problem "programs left: $(ps -o args= -p "${left//$'\n'/,}")"
}

# Carries out what the page asks for, batch after batch, until it stops.
start_app || exit 1
batch=0 checked=0 disturbance=0 folder=
while :; do
  if ! wait_step 1800; then
    if running; then
      problem "the page asked for nothing within 1800 s"
      kill "$app_pid"
    fi
    ended "$app_pid" "the application"
    ((batch < batches)) || break
    start_app || break
    continue
  fi
  log "step $step (batch $batch)"
  case $step in
    loaded | over) ;;
    home)
      if ((batch > checked)); then
        quiet "$folder"
        check_batch "$folder"
        checked=$batch
      fi
      if ((batch == batches)); then
        touch "$steps/stop"
        continue
      fi
      batch=$((batch + 1))
      folder="$home/batches/$batch"
      mkdir -p "$folder"
      ln "$home/media"/* "$folder/"
      disturbance=$((batch % 4))  # 1: a second instance, 2: a reload, 3: a close, 0: none
      log "batch $batch, disturbance $disturbance"
      drop_files "$folder"/*
      ;;
    choose)
      # The focus is on the format select, the screen's first control (MP3, AAC, WAV, FLAC):
      # batches without a disturbance convert to FLAC, the others to MP3.
      if ((disturbance == 0)); then keys=(Down Down Down) format=flac; else keys=(Up Up Up) format=mp3; fi
      xdotool windowactivate --sync "$main" key "${keys[@]}"
      touch "$steps/chosen-$step_name-$format"
      ;;
    start-*) click "${step#start-}" ;;
    running)
      case $disturbance in
        1) outputs_at_least "$folder" 2 && running && second_instance ;;
        2)
          outputs_at_least "$folder" 3 && running && xdotool windowactivate --sync "$main" key F5
          reloads=$((reloads + 1))
          ;;
        3)
          outputs_at_least "$folder" 4 && running && xdotool windowactivate --sync "$main" key alt+F4
          closes=$((closes + 1))
          ended "$app_pid" "the application closed during a run"
          no_leftovers
          check_batch "$folder"
          checked=$batch
          ((batch < batches)) || break
          start_app || break
          ;;
      esac
      ;;
    finished-*) log "finished ${step#finished-}" ;;
    failed-*) problem "batch $batch failed: $(printf '%b' "$(sed 's/%/\\x/g' <<<"${step#failed-}")")" ;;
    click-*) click "${step#click-}" ;;
    *) problem "unexpected step $step" ;;
  esac
done
no_leftovers

report_files=$(ls "$reports" | wc -l)
reports_found=$(cat "$reports"/* 2>/dev/null | grep -c -E '^(==[0-9]+==ERROR|WARNING: ThreadSanitizer)|runtime error:' || true)
printf 'soak: %d exports in %d batches, %d second instances, %d reloads and %d closes during runs; %d crashes, %d sanitizer reports, %d failures\n' \
  "$exports" "$batches" "$seconds" "$reloads" "$closes" "$crashes" "$reports_found" "$failures"
if ((report_files > 0)); then
  if [[ -n ${SOLVANE_SOAK_REPORTS:-} ]]; then mkdir -p "$SOLVANE_SOAK_REPORTS" && cp "$reports"/* "$SOLVANE_SOAK_REPORTS/"; fi
  head -n 60 "$reports"/*
fi
((crashes == 0 && report_files == 0 && failures == 0))
