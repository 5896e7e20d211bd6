#!/usr/bin/env bash
# Image export memory, before and after a change: a 6000 × 4000 photographic JPEG exported with
# the "uhd_4k" preset (3240 × 2160) at quality 95 as WebP and as JPEG through the real command
# (solvane-invoke transcode_image_export) of two builds, run in turns so that both meet the same
# load. Peak memory is the largest "Maximum resident set size" of /usr/bin/time -v over RUNS runs,
# wall time the median; each output is compared byte for byte with the other build's.
# Goal: the WebP export's peak below 150 MiB (the decoded picture let go before the encode), and
# the very bytes of the build before.
#
#   bench/image_export_memory.sh BEFORE_BUILD_DIR [RUNS]
#       (build both first; the build after is ${SOLVANE_BUILD_DIR:-build}, for instance a
#        worktree of the commit before built into a folder of its own)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 1 ]] || { echo "usage: bench/image_export_memory.sh BEFORE_BUILD_DIR [RUNS]" >&2; exit 2; }
before=$1/solvane-invoke
after=${SOLVANE_BUILD_DIR:-build}/solvane-invoke
runs=${2:-5}
for invoke in "$before" "$after"; do
  [[ -x "$invoke" ]] || { echo "no $invoke: build it first (scripts/build.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/solvane-image-memory-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
source bench/photo_source.sh
make_photo_source "$work/photo.jpg" 6000 4000
echo "source: 6000×4000 JPEG, $(( $(stat -c %s "$work/photo.jpg") / 1000 )) kB; decoded RGB 72 MB; runs per row: $runs"
echo "before: $before"
echo "after:  $after"
echo

payload() {  # FORMAT OUTPUT
  printf '{"args":{"ffmpegPath":"/usr/bin/ffmpeg","inputPath":"%s","outputPath":"%s","imageFormat":"%s","imageQuality":95,"resolutionPreset":"uhd_4k"}}' \
    "$work/photo.jpg" "$2" "$1"
}

# run SIDE INVOKE FORMAT OUTPUT: one export; appends its wall seconds and peak KiB to SIDE's lists.
run() {
  /usr/bin/time -v -o "$work/time.txt" "$2" transcode_image_export "$(payload "$3" "$4")" \
    >/dev/null 2>"$work/stderr.txt" || { echo "$1 failed:"; cat "$work/stderr.txt"; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
    "$work/time.txt" >> "$work/$1.wall"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt" >> "$work/$1.peak"
}

median() { sort -g "$1" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
largest() { sort -g "$1" | tail -1; }

printf '%-14s %10s %12s %12s %10s\n' "" "time" "peak" "output" "bytes"
for format in webp jpeg; do
  rm -f "$work"/*.wall "$work"/*.peak
  for ((i = 0; i < runs; i++)); do
    run before "$before" "$format" "$work/before.$format"
    run after "$after" "$format" "$work/after.$format"
  done
  same="identical"
  cmp -s "$work/before.$format" "$work/after.$format" || same="DIFFERENT"
  for side in before after; do
    printf '%-14s %8.2f s %8.1f MiB %9d kB %10s\n' "$format, $side" "$(median "$work/$side.wall")" \
      "$(awk -v k="$(largest "$work/$side.peak")" 'BEGIN { print k / 1024 }')" \
      $(( $(stat -c %s "$work/$side.$format") / 1000 )) "$same"
  done
  [[ $same == identical ]] || { echo "the $format outputs differ" >&2; exit 1; }
done
