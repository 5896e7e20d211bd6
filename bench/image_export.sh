#!/usr/bin/env bash
# Image export benchmark: a 6000 × 4000 photographic JPEG exported with the "uhd_4k" preset
# (3240 × 2160) as WebP and as JPEG at quality 95, through the real command
# (build/solvane-invoke transcode_image_export), side by side with `vips thumbnail` + `cwebp`
# and with ImageMagick's convert making the same size and quality; and the export once more with
# libvips' SIMD code switched off (VIPS_NOVECTOR=1), to show what it saves. Wall time and CPU time
# (user + system) are the medians of RUNS runs; peak memory is the largest "Maximum resident set
# size" of /usr/bin/time -v.
# Goal: no slower than the fastest other tool, peak memory at most twice the decoded image.
#
#   bench/image_export.sh [RUNS]     (build first: scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
invoke=${SOLVANE_BUILD_DIR:-build}/solvane-invoke
[[ -x "$invoke" ]] || { echo "build first: scripts/build.sh" >&2; exit 2; }

work=$(mktemp -d /tmp/solvane-image-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
source="$work/photo.jpg"
width=6000 height=4000

source bench/photo_source.sh
make_photo_source "$source" "$width" "$height"

decoded_mb=$(( width * height * 3 / 1000000 ))
webp_quality=80.18   # the export's WebP quality for 95: 95 × 0.844
echo "source: ${width}×${height} JPEG, $(( $(stat -c %s "$source") / 1000 )) kB; decoded RGB image ${decoded_mb} MB"
echo "runs per row: $runs (median wall time, largest peak memory)"
echo

# measure LABEL OUTPUT -- COMMAND...: prints one row. COMMAND may be "sh -c '...'" for pipelines.
measure() {
  local label=$1 output=$2
  shift 3
  local times=() cpus=() peak=0
  for ((i = 0; i < runs; i++)); do
    rm -f "$output"
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "$label failed:"; cat "$work/stderr.txt"; exit 1; }
    local wall rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    times+=("$(awk -v t="$wall" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }')")
    cpus+=("$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt")")
    (( rss > peak )) && peak=$rss
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  last_cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  local size dims
  size=$(( $(stat -c %s "$output") / 1000 ))
  dims=$(vipsheader -f width "$output")×$(vipsheader -f height "$output")
  printf '%-44s %7.3f s %7.3f s %7d MB %6.2f× decoded  %9s  %6d kB\n' "$label" "$median" "$last_cpu" \
    $(( peak / 1000 )) "$(awk -v p="$peak" -v d="$decoded_mb" 'BEGIN { print p / 1000 / d }')" "$dims" "$size"
}

# simd_rows FORMAT EXTENSION: the export with libvips' SIMD code and without, and their CPU ratio.
simd_rows() {
  measure "solvane transcode_image_export" "$work/a.$2" -- "$invoke" transcode_image_export "$(payload "$1" "$work/a.$2")"
  local with_simd=$last_cpu
  measure "solvane, SIMD off (VIPS_NOVECTOR=1)" "$work/n.$2" -- env VIPS_NOVECTOR=1 \
    "$invoke" transcode_image_export "$(payload "$1" "$work/n.$2")"
  awk -v off="$last_cpu" -v on="$with_simd" 'BEGIN { printf "%-44s CPU time without SIMD / with: %.2f\n", "", off / on }'
}

payload() {  # FORMAT OUTPUT
  printf '{"args":{"ffmpegPath":"/usr/bin/ffmpeg","inputPath":"%s","outputPath":"%s","imageFormat":"%s","imageQuality":95,"resolutionPreset":"uhd_4k"}}' \
    "$source" "$2" "$1"
}

header() { printf '%-44s %9s %9s %10s %15s  %9s  %9s\n' "$1" "time" "CPU" "peak" "" "size" "file"; }
header "WebP, uhd_4k, quality 95"
simd_rows webp webp
measure "vips thumbnail → PNG, then cwebp" "$work/b.webp" -- sh -c \
  "vips thumbnail '$source' '$work/t.png[compression=1]' 3840 --height 2160 &&
   cwebp -quiet -preset photo -q $webp_quality -m 4 -af -alpha_q 80 -mt '$work/t.png' -o '$work/b.webp'"
# libvips's own WebP saver cannot turn autofilter on: faster, but not the same settings.
measure "vips thumbnail → WebP (no autofilter)" "$work/c.webp" -- \
  vips thumbnail "$source" "$work/c.webp[Q=80,preset=photo]" 3840 --height 2160
measure "ImageMagick convert" "$work/d.webp" -- /usr/bin/convert "$source" -filter Lanczos \
  -resize 3840x2160 -define webp:method=4 -define webp:auto-filter=true -quality 80 "$work/d.webp"
echo
header "JPEG, uhd_4k, quality 95"
simd_rows jpeg jpg
measure "vips thumbnail" "$work/b.jpg" -- vips thumbnail "$source" "$work/b.jpg[Q=95,strip]" 3840 --height 2160
measure "ImageMagick convert" "$work/d.jpg" -- /usr/bin/convert "$source" -filter Lanczos \
  -resize 3840x2160 -strip -quality 95 "$work/d.jpg"
