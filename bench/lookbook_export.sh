#!/usr/bin/env bash
# Lookbook benchmark: a photographic A4 catalogue (PAGES pages, 120 by default, one full-page
# 1240 × 1754 JPEG photograph each, 150 dpi) exported as a Lookbook Package in the rendering mode
# at quality 90 through the real command (build/solvane-invoke export_lookbook_package), side by
# side with the same pdftoppm run followed by cwebp on all cores (same size, quality, preset,
# method, filter and sharp YUV).
# Reports the total wall time and its phases; the page encoding alone at 1, 2, 4 … workers
# (build/lookbook-bench-encode on the pages pdftoppm rendered), then on all cores with libvips'
# SIMD code switched off (VIPS_NOVECTOR=1) beside it on; and the export's own peak memory
# for 30 pages and for PAGES pages (VmHWM of the process; pdftoppm's is shown apart).
# Goals: total within 10 % of pdftoppm + cwebp; encoding that scales with the cores; peak memory
# that does not grow with the page count.
#
#   bench/lookbook_export.sh [PAGES]     (build first: scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
pages=${1:-120}
quality=90
build=${SOLVANE_BUILD_DIR:-build}
for tool in solvane-invoke lookbook-bench-pdf lookbook-bench-encode; do
  [[ -x "$build/$tool" ]] || { echo "build first: scripts/build.sh" >&2; exit 2; }
done
cores=$(nproc)
work=$(mktemp -d /tmp/solvane-lookbook-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/lookbook-bench-pdf" "$work/catalogo.pdf" "$pages"
"$build/lookbook-bench-pdf" "$work/corto.pdf" 30
echo "catalogue: $pages A4 pages, $(( $(stat -c %s "$work/catalogo.pdf") / 1000000 )) MB; $cores cores"

# Prefixes each line with the moment it arrived (seconds since the epoch).
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# The moment of the first event whose line contains TEXT.
moment() { awk -v text="$2" 'index($0, text) { print $1; exit }' "$1"; }

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# run_export PDF ZIP: runs the command, keeps its event lines in $work/events.txt and sets
# `started`, `ended` and `peak_kb` (the process's own high-water mark of resident memory).
run_export() {
  local payload
  payload=$(printf '{"args":{"inputPath":"%s","outputPath":"%s","imageQuality":%d,"useOriginalImages":false}}' \
    "$1" "$2" "$quality")
  started=$EPOCHREALTIME
  ( echo "$BASHPID" > "$work/pid"; exec "$build/solvane-invoke" export_lookbook_package "$payload" ) \
    | stamp > "$work/events.txt" &
  local pipeline=$!
  until [[ -s "$work/pid" ]]; do sleep 0.01; done
  local pid hwm
  pid=$(< "$work/pid")
  peak_kb=0
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n "$hwm" ]] && (( hwm > peak_kb )) && peak_kb=$hwm
    sleep 0.05
  done
  wait "$pipeline"
  ended=$EPOCHREALTIME
  rm -f "$work/pid"
  grep -q '^[0-9.]* resolve ' "$work/events.txt" || { echo "export failed:"; cat "$work/events.txt"; exit 1; }
}

# --- The export -------------------------------------------------------------------------------
run_export "$work/catalogo.pdf" "$work/catalogo.zip"
events="$work/events.txt"
size=$(grep -o 'Rasterizando PDF ([0-9]*×[0-9]*' "$events" | grep -o '[0-9]*×[0-9]*')
width=${size%×*} height=${size#*×}
export_total=$(seconds "$started" "$ended")
export_render=$(seconds "$(moment "$events" 'Rasterizando')" "$(moment "$events" 'Codificando')")
export_encode=$(seconds "$(moment "$events" 'Codificando')" "$(moment "$events" 'Páginas listas')")
export_zip=$(seconds "$(moment "$events" 'Empaquetando ZIP')" "$(moment "$events" 'resolve')")
export_peak=$peak_kb
zip_mb=$(awk -v b="$(stat -c %s "$work/catalogo.zip")" 'BEGIN { printf "%.1f", b / 1e6 }')

# --- pdftoppm + cwebp on all cores ----------------------------------------------------------------
read -r width_pts height_pts < <(pdfinfo "$work/catalogo.pdf" | awk '/^Page size:/ { print $3, $5; exit }')
dpi=$(awk -v w="$width" -v h="$height" -v wp="$width_pts" -v hp="$height_pts" 'BEGIN {
  r = w / wp * 72; if (h / hp * 72 > r) r = h / hp * 72
  d = int(r); if (d < r) d++; if (d < 72) d = 72; print d }')
mkdir "$work/base"
base_start=$EPOCHREALTIME
/usr/bin/time -f %M -o "$work/pdftoppm_kb" \
  pdftoppm -png -r "$dpi" -freetype yes "$work/catalogo.pdf" "$work/base/page"
base_rendered=$EPOCHREALTIME
find "$work/base" -name '*.png' -print0 | xargs -0 -P "$cores" -I{} \
  cwebp -quiet -preset photo -q "$quality" -m 4 -af -sharp_yuv -resize "$width" "$height" {} -o {}.webp
base_end=$EPOCHREALTIME
base_total=$(seconds "$base_start" "$base_end")

echo
echo "rendering mode, quality $quality, pages ${width}×${height} px (pdftoppm at $dpi dpi)"
printf '%-34s %8s %10s %10s %8s\n' "" "total" "pdftoppm" "encoding" "ZIP"
printf '%-34s %7ss %9ss %9ss %7ss\n' "export_lookbook_package" "$export_total" "$export_render" "$export_encode" "$export_zip"
printf '%-34s %7ss %9ss %9ss %8s\n' "pdftoppm + cwebp -P $cores" "$base_total" \
  "$(seconds "$base_start" "$base_rendered")" "$(seconds "$base_rendered" "$base_end")" "-"
awk -v a="$export_total" -v b="$base_total" 'BEGIN { printf "export / pipeline: %.3f (goal: at most 1.10)\n", a / b }'
echo "package: $zip_mb MB"

# --- Encoding alone, by worker count ---------------------------------------------------------
echo
echo "page encoding alone ($(find "$work/base" -name '*.png' | wc -l) pages): workers, seconds, pages/s, speed-up"
counts=()
for workers in 1 2 4 8 16 32; do (( workers <= cores )) && counts+=("$workers"); done
mkdir "$work/encoded"
"$build/lookbook-bench-encode" "$work/base" "$work/encoded" "$width" "$height" "$quality" "${counts[@]}" \
  | awk '{ printf "  %2d workers %8.2f s %7.1f pages/s %6.2f×\n", $1, $2, $3, $4 }'
simd_on=$("$build/lookbook-bench-encode" "$work/base" "$work/encoded" "$width" "$height" "$quality" "$cores" | awk '{ print $2 }')
simd_off=$(VIPS_NOVECTOR=1 "$build/lookbook-bench-encode" "$work/base" "$work/encoded" "$width" "$height" "$quality" "$cores" | awk '{ print $2 }')
awk -v on="$simd_on" -v off="$simd_off" -v n="$cores" \
  'BEGIN { printf "  %2d workers %8.2f s with SIMD, %.2f s without (VIPS_NOVECTOR=1): %.2f×\n", n, on, off, off / on }'

# --- Peak memory against the page count ---------------------------------------------------------
run_export "$work/corto.pdf" "$work/corto.zip"
echo
echo "peak resident memory of the export process (pdftoppm apart: $(( $(< "$work/pdftoppm_kb") / 1000 )) MB)"
printf '  %4d pages %6d MB\n' 30 $(( peak_kb / 1000 )) "$pages" $(( export_peak / 1000 ))
