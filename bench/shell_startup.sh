#!/usr/bin/env bash
# Start-up benchmark: from launching build/solvane-tools to the page reporting that it has
# rendered (two animation frames after the page loaded), on a private X display with a window
# manager. Median of RUNS launches, side by side with the bare process start (a start-up that
# fails on purpose before GTK) so the shell's own share shows.
#
# Xvfb has no GPU, so WebKit composites with software GL there; WEBKIT_DISABLE_COMPOSITING_MODE=1
# in the environment shows the start-up without that cost.
#
#   bench/shell_startup.sh [RUNS]     (build first: scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
app=$(pwd)/${SOLVANE_BUILD_DIR:-build}/solvane-tools
[[ -x "$app" ]] || { echo "build first: scripts/build.sh" >&2; exit 2; }

work=$(mktemp -d /tmp/solvane-startup-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/painted.js" <<'JS'
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return Date.now();
JS

cat >"$work/measure.sh" <<MEASURE
#!/usr/bin/env bash
set -euo pipefail
median() { sort -n | awk '{ v[NR] = \$1 } END { print v[int((NR + 1) / 2)] }'; }
for _ in \$(seq $runs); do
  start=\$(date +%s%3N)
  painted=\$(HOME="$work/home" XDG_DATA_HOME="$work/data" SOLVANE_TEST_SCRIPT="$work/painted.js" "$app")
  echo \$(( painted - start )) >>"$work/paint"
  start=\$(date +%s%3N)
  SOLVANE_TEST_CONFIG_FAILURE=bench "$app" 2>/dev/null || true
  echo \$(( \$(date +%s%3N) - start )) >>"$work/bare"
done
echo "runs: $runs"
echo "start-up to first paint, median: \$(median <"$work/paint") ms  (all: \$(sort -n "$work/paint" | tr '\n' ' '))"
echo "bare process start, median:      \$(median <"$work/bare") ms"
MEASURE
chmod +x "$work/measure.sh"
mkdir -p "$work/home"
tests/shell/with_display.sh "$work/measure.sh"
