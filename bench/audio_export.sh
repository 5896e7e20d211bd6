#!/usr/bin/env bash
# Audio export benchmark: the audio of a 1280×720 H.264 + stereo AAC clip exported as MP3 at
# 192 kbps and as WAV, through the real command (build/solvane-invoke export_mp3 /
# transcode_audio_export) side by side with the same ffmpeg command line run bare. Wall time is
# the median of RUNS runs, the forms taking turns.
#
# The command does more than ffmpeg by design: the driver starts, three ffprobe runs check the
# audio and video streams and read the duration, and the runner reads progress, collects
# standard error and moves the finished file into place. The fixed part (driver start and the
# three ffprobe runs) is timed on its own, so the last column shows what is left for the
# runner: its own overhead, which should stay within a few percent of the ffmpeg run.
#
#   bench/audio_export.sh [RUNS] [SECONDS]     (build first: scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
seconds=${2:-60}
invoke=${SOLVANE_BUILD_DIR:-build}/solvane-invoke
[[ -x "$invoke" ]] || { echo "build first: scripts/build.sh" >&2; exit 2; }
ffmpeg=$(command -v ffmpeg)
ffprobe=$(command -v ffprobe)

work=$(mktemp -d /tmp/solvane-audio-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
source="$work/clip.mp4"
"$ffmpeg" -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=$seconds" \
  -filter_complex "[1][2]amerge=inputs=2[a]" -map 0:v -map "[a]" \
  -c:v libx264 -preset veryfast -c:a aac -b:a 192k "$source"
echo "source: $seconds s 1280×720 H.264 + stereo AAC, $(( $(stat -c %s "$source") / 1000 )) kB"
echo "runs per row: $runs (median wall time in ms, the forms taking turns)"
echo

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ms() { date +%s%3N; }
# time_into FILE COMMAND...: appends the command's wall time in ms to FILE.
time_into() {
  local file=$1 start
  shift
  start=$(now_ms)
  "$@"
  echo $(( $(now_ms) - start )) >>"$file"
}

# The command's fixed part: the driver answering at once, and the checks' three ffprobe runs.
fixed_part() {
  "$invoke" export_mp3 '{}' >/dev/null || true
  "$ffprobe" -v error -select_streams a -show_entries stream=index -of csv=p=0 "$source" >/dev/null
  "$ffprobe" -v error -select_streams v -show_entries stream=index -of csv=p=0 "$source" >/dev/null
  "$ffprobe" -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 \
    "$source" >/dev/null
}

printf '%-5s %9s %9s %7s %9s %13s\n' format command "bare" ratio "fixed" "runner share"
# bench_format NAME COMMAND EXTRA_JSON -- FFMPEG_ENCODE_ARGS...
bench_format() {
  local name=$1 command=$2 extra_json=$3
  shift 4
  local out_command="$work/command.$name" out_bare="$work/bare.$name" payload
  payload=$(printf '{"args":{"ffmpegPath":"%s","ffprobePath":"%s","inputPath":"%s","outputPath":"%s","audioBitrateKbps":192%s}}' \
    "$ffmpeg" "$ffprobe" "$source" "$out_command" "$extra_json")
  rm -f "$work"/t_*
  for ((i = 0; i < runs; i++)); do
    time_into "$work/t_command" "$invoke" "$command" "$payload" >"$work/driver.out"
    time_into "$work/t_bare" "$ffmpeg" -hide_banner -loglevel error -y -i "$source" -vn \
      -map 0:a:0 "$@" -progress pipe:1 -nostats "$out_bare" >/dev/null
    time_into "$work/t_fixed" fixed_part
  done
  tail -n 1 "$work/driver.out" | grep -q '^resolve ' || { cat "$work/driver.out"; exit 1; }
  local command_ms bare_ms fixed_ms
  command_ms=$(median <"$work/t_command")
  bare_ms=$(median <"$work/t_bare")
  fixed_ms=$(median <"$work/t_fixed")
  awk -v n="$name" -v c="$command_ms" -v b="$bare_ms" -v f="$fixed_ms" 'BEGIN {
    printf "%-5s %9d %9d %7.3f %9d %12.1f%%\n", n, c, b, c / b, f, (c - f - b) / b * 100 }'
  cmp -s "$out_command" "$out_bare" || echo "      (outputs differ: $(stat -c %s "$out_command") vs $(stat -c %s "$out_bare") bytes)"
}

bench_format mp3 export_mp3 '' -- -c:a libmp3lame -b:a 192k -f mp3
bench_format wav transcode_audio_export ',"audioFormat":"wav"' -- -c:a pcm_s16le -f wav
echo
echo "command: build/solvane-invoke; bare: ffmpeg alone; fixed: driver start + 3 ffprobe runs;"
echo "runner share: (command − fixed − bare) ÷ bare"
