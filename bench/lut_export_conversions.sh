#!/usr/bin/env bash
# LUT export benchmark: what writing every colour conversion out costs. Two 1920×1080 BT.709
# sources (ProRes 422 HQ 10-bit, and 8-bit 4:2:0 H.264) go through an identity LUT at the
# presets "original", "hd_720" and "web", with the export's own ffmpeg arguments
# (build/lut-bench-args: libx264 10-bit 4:2:2 at "minima", or the web encode). Each row sets the
# chain the export runs now ("explicit") beside the chain it ran before ("implicit": ffmpeg's
# automatic format negotiation chose each conversion, "format=yuv422p10le" in front, packed RGB
# for the LUT, "scale=in_range=full:out_range=tv" after it), first the filters alone
# ("-f null"), then the whole export. CPU time (user + system of ffmpeg and its threads) is the
# median of RUNS runs, the forms taking turns.
#
#   bench/lut_export_conversions.sh [RUNS] [SECONDS]     (build first: scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
seconds=${2:-2}
build=${SOLVANE_BUILD_DIR:-build}
[[ -x "$build/lut-bench-args" ]] || { echo "build first: scripts/build.sh" >&2; exit 2; }
ffmpeg=$(command -v ffmpeg)
ffprobe=$(command -v ffprobe)

work=$(mktemp -d /tmp/solvane-lut-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
lut="$work/identity.cube"
{
  echo "LUT_3D_SIZE 33"
  awk 'BEGIN { for (b = 0; b < 33; b++) for (g = 0; g < 33; g++) for (r = 0; r < 33; r++)
    printf "%.6f %.6f %.6f\n", r / 32, g / 32, b / 32 }'
} >"$lut"

tags="setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv"
make_source() {  # NAME PIXEL_FORMAT ENCODER_ARGS...
  local name=$1 pixel_format=$2
  shift 2
  "$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
    -vf "format=$pixel_format,$tags" "$@" -color_primaries bt709 -color_trc bt709 -colorspace bt709 \
    -color_range tv -movflags +write_colr "$work/$name"
}
make_source prores.mov yuv422p10le -c:v prores_ks -profile:v 3
make_source h264.mp4 yuv420p -c:v libx264 -preset veryfast -crf 16
echo "sources: $seconds s of 1920×1080 at 25 fps; LUT: identity, 33 points"
echo "runs per cell: $runs (median CPU seconds, user + system; the forms taking turns)"
echo

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# cpu_into FILE COMMAND...: appends the command's CPU seconds (its children's user + system).
cpu_into() {
  local file=$1 TIMEFORMAT='%U %S' timing
  shift
  timing=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%.2f\n", $1 + $2 }' <<<"$timing" >>"$file"
}

# The chain as the export built it before, from the one it builds now: the same LUT, preset
# scaling and final format, the conversions left to ffmpeg.
implicit_chain() {  # EXPLICIT_CHAIN PRESET
  local chain=$1 preset=$2 lut_piece tail
  lut_piece=$(grep -o "lut3d=[^,]*" <<<"$chain")
  tail=${chain#*,$tags}
  local head="format=yuv422p10le,"
  [[ $preset == web ]] && head=""
  echo "${head}${lut_piece},scale=in_range=full:out_range=tv,${tags}${tail}"
}

printf '%-11s %-8s | %8s %8s %6s | %8s %8s %6s\n' source preset "filters" "" "" "export" "" ""
printf '%-11s %-8s | %8s %8s %6s | %8s %8s %6s\n' "" "" implicit explicit ratio implicit explicit ratio
for source in prores.mov h264.mp4; do
  for preset in original hd_720 web; do
    mapfile -t args < <("$build/lut-bench-args" "$ffmpeg" "$ffprobe" "$work/$source" "$work/out.mov" "$lut" h264 "$preset")
    explicit=${args[-1]}
    implicit=$(implicit_chain "$explicit" "$preset")
    encode=("${args[@]:0:${#args[@]}-1}")
    rm -f "$work"/t_*
    for ((i = 0; i < runs; i++)); do
      for form in implicit explicit; do
        chain=${!form}
        cpu_into "$work/t_filters_$form" "$ffmpeg" -hide_banner -loglevel error -y -i "$work/$source" \
          -vf "$chain" -f null -
        cpu_into "$work/t_export_$form" "$ffmpeg" "${encode[@]}" "$chain" "$work/out-$form.mov"
      done
    done
    awk -v s="${source%%.*}" -v p="$preset" \
      -v fi="$(median <"$work/t_filters_implicit")" -v fe="$(median <"$work/t_filters_explicit")" \
      -v ei="$(median <"$work/t_export_implicit")" -v ee="$(median <"$work/t_export_explicit")" 'BEGIN {
      printf "%-11s %-8s | %8.2f %8.2f %6.2f | %8.2f %8.2f %6.2f\n", s, p, fi, fe, fe / fi, ei, ee, ee / ei }'
  done
done
echo
echo "ratio: explicit ÷ implicit CPU time; below 1 the explicit chain is cheaper."
