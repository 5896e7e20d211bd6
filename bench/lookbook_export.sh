#!/usr/bin/env bash
# Lookbook benchmark: a photographic A4 catalogue (PAGES pages, 120 by default, one full-page
# 1240 × 1754 JPEG photograph each, 150 dpi) exported as a Lookbook Package in the rendering mode
# at quality 90 through the real command (build/solvane-invoke export_lookbook_package), side by
# side with pdftoppm and cwebp doing the same work the same way: pdftoppm runs of a few pages at
# twice the resolution the pages need, written as PPM, one run per core at a time, each followed
# by cwebp on its pages (same size, quality, preset, method, filter and sharp YUV).
# Reports the total wall time, its phases (up to the first run's pictures, then the pages) and
# the processor time of each side, which a machine busy with other work changes less;
# the page encoding alone at 1, 2, 4 … workers (build/lookbook-bench-encode on pictures pdftoppm
# rendered as the export does), then on all cores with libvips' SIMD code switched off
# (VIPS_NOVECTOR=1) beside it on; and the export's own peak memory for 30 pages and for PAGES
# pages (VmHWM of the process; pdftoppm's is shown apart), and the most pictures its raster folder
# held at once.
# Goals: total within 10 % of pdftoppm + cwebp; encoding that scales with the cores; peak memory
# and raster folder that do not grow with the page count.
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

# Processor seconds (user and system) of a command and its children, as /usr/bin/time wrote them.
cpu_seconds() { awk '{ printf "%.1f", $1 + $2 }' "$1"; }

# run_export PDF ZIP: runs the command, keeps its event lines in $work/events.txt and sets
# `started`, `ended`, `peak_kb` (the process's own high-water mark of resident memory),
# `most_rasters` (the most pictures seen at once in its raster folder) and `cpu` (processor
# seconds, pdftoppm's included).
run_export() {
  local payload
  payload=$(printf '{"args":{"inputPath":"%s","outputPath":"%s","imageQuality":%d,"useOriginalImages":false}}' \
    "$1" "$2" "$quality")
  mkdir -p "$work/tmp"
  started=$EPOCHREALTIME
  ( echo "$BASHPID" > "$work/pid"
    exec /usr/bin/time -f '%U %S' -o "$work/export_cpu" \
      env TMPDIR="$work/tmp" "$build/solvane-invoke" export_lookbook_package "$payload" ) \
    | stamp > "$work/events.txt" &
  local pipeline=$!
  until [[ -s "$work/pid" ]]; do sleep 0.01; done
  local timer pid hwm rasters
  timer=$(< "$work/pid")
  until pid=$(pgrep -P "$timer") || ! kill -0 "$timer" 2>/dev/null; do sleep 0.01; done
  peak_kb=0 most_rasters=0
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n "$hwm" ]] && (( hwm > peak_kb )) && peak_kb=$hwm
    rasters=$(find "$work/tmp" -name '*.ppm' 2>/dev/null | wc -l)
    (( rasters > most_rasters )) && most_rasters=$rasters
    sleep 0.05
  done
  wait "$pipeline"
  ended=$EPOCHREALTIME
  cpu=$(cpu_seconds "$work/export_cpu")
  rm -f "$work/pid"
  grep -q '^[0-9.]* resolve ' "$work/events.txt" || { echo "export failed:"; cat "$work/events.txt"; exit 1; }
}

# --- The export -------------------------------------------------------------------------------
run_export "$work/catalogo.pdf" "$work/catalogo.zip"
events="$work/events.txt"
size=$(grep -o 'Rasterizando PDF ([0-9]*×[0-9]*' "$events" | grep -o '[0-9]*×[0-9]*')
width=${size%×*} height=${size#*×}
export_total=$(seconds "$started" "$ended")
export_first=$(seconds "$(moment "$events" 'Rasterizando')" "$(moment "$events" 'Codificando')")
export_pages=$(seconds "$(moment "$events" 'Rasterizando')" "$(moment "$events" 'Páginas listas')")
export_zip=$(seconds "$(moment "$events" 'Empaquetando ZIP')" "$(moment "$events" 'resolve')")
export_peak=$peak_kb export_rasters=$most_rasters export_cpu=$cpu
zip_mb=$(awk -v b="$(stat -c %s "$work/catalogo.zip")" 'BEGIN { printf "%.1f", b / 1e6 }')

# --- pdftoppm + cwebp on all cores, rendered as the export renders --------------------------------
# Twice the resolution at which the page covers the document size (A4 pages at 300 dpi stay well
# within the export's pixel limit), in runs of as many pages as spread the catalogue over the
# cores, four at most.
read -r width_pts height_pts < <(pdfinfo "$work/catalogo.pdf" | awk '/^Page size:/ { print $3, $5; exit }')
dpi=$(awk -v w="$width" -v h="$height" -v wp="$width_pts" -v hp="$height_pts" 'BEGIN {
  r = w / wp * 72; if (h / hp * 72 > r) r = h / hp * 72
  d = int(r); if (d < r) d++; if (d < 72) d = 72; print 2 * d }')
per_run=$(( (pages + cores - 1) / cores ))
(( per_run > 4 )) && per_run=4
mkdir "$work/base"
export work dpi per_run pages quality width height
base_start=$EPOCHREALTIME
seq 1 "$per_run" "$pages" | /usr/bin/time -f '%U %S' -o "$work/base_cpu" xargs -P "$cores" -I{} bash -c '
  first=$1 last=$(( $1 + per_run - 1 )); (( last > pages )) && last=$pages
  /usr/bin/time -a -f %M -o "$work/pdftoppm_kb" pdftoppm -r "$dpi" -f "$first" -l "$last" \
    -cropbox -freetype yes "$work/catalogo.pdf" "$work/base/run$first"
  for picture in "$work/base/run$first"-*.ppm; do
    cwebp -quiet -preset photo -q "$quality" -m 4 -af -sharp_yuv -resize "$width" "$height" \
      "$picture" -o "$picture.webp"
    rm "$picture"
  done' _ {}
base_end=$EPOCHREALTIME
base_total=$(seconds "$base_start" "$base_end") base_cpu=$(cpu_seconds "$work/base_cpu")
(( $(find "$work/base" -name '*.webp' | wc -l) == pages )) || { echo "pdftoppm + cwebp missed pages"; exit 1; }

echo
echo "rendering mode, quality $quality, pages ${width}×${height} px (pdftoppm at $dpi dpi, $per_run pages a run)"
printf '%-34s %8s %10s %10s %8s %10s\n' "" "total" "first run" "pages" "ZIP" "processor"
printf '%-34s %7ss %9ss %9ss %7ss %9ss\n' "export_lookbook_package" "$export_total" "$export_first" \
  "$export_pages" "$export_zip" "$export_cpu"
printf '%-34s %7ss %10s %9ss %8s %9ss\n' "pdftoppm + cwebp -P $cores" "$base_total" "-" "$base_total" "-" \
  "$base_cpu"
awk -v a="$export_total" -v b="$base_total" -v c="$export_cpu" -v d="$base_cpu" \
  'BEGIN { printf "export / pipeline: %.3f (goal: at most 1.10); processor time %.3f\n", a / b, c / d }'
echo "package: $zip_mb MB"

# --- Encoding alone, by worker count ---------------------------------------------------------
# On pictures of the first pages as the export renders them, four per core at most.
encoded_pages=$(( pages < 4 * cores ? pages : 4 * cores ))
mkdir "$work/rendered" "$work/encoded"
pdftoppm -r "$dpi" -l "$encoded_pages" -cropbox -freetype yes "$work/catalogo.pdf" "$work/rendered/page"
echo
echo "page encoding alone ($encoded_pages pages): workers, seconds, pages/s, speed-up"
counts=()
for workers in 1 2 4 8 16 32; do (( workers <= cores )) && counts+=("$workers"); done
"$build/lookbook-bench-encode" "$work/rendered" "$work/encoded" "$width" "$height" "$quality" "${counts[@]}" \
  | awk '{ printf "  %2d workers %8.2f s %7.1f pages/s %6.2f×\n", $1, $2, $3, $4 }'
simd_on=$("$build/lookbook-bench-encode" "$work/rendered" "$work/encoded" "$width" "$height" "$quality" "$cores" | awk '{ print $2 }')
simd_off=$(VIPS_NOVECTOR=1 "$build/lookbook-bench-encode" "$work/rendered" "$work/encoded" "$width" "$height" "$quality" "$cores" | awk '{ print $2 }')
awk -v on="$simd_on" -v off="$simd_off" -v n="$cores" \
  'BEGIN { printf "  %2d workers %8.2f s with SIMD, %.2f s without (VIPS_NOVECTOR=1): %.2f×\n", n, on, off, off / on }'
rm -rf "$work/rendered" "$work/encoded"

# --- Peak memory and pictures on disk against the page count -----------------------------------
run_export "$work/corto.pdf" "$work/corto.zip"
echo
pdftoppm_mb=$(( $(sort -n "$work/pdftoppm_kb" | tail -1) / 1000 ))
echo "peak resident memory of the export process (pdftoppm apart: $pdftoppm_mb MB a run), most pictures in its raster folder at once"
printf '  %4d pages %6d MB %4d pictures\n' 30 $(( peak_kb / 1000 )) "$most_rasters" \
  "$pages" $(( export_peak / 1000 )) "$export_rasters"
