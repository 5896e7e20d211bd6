#!/usr/bin/env bash
# Builds the page (when it has sources) and the native side into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${SOLVANE_BUILD_DIR:-build}

if [[ -f ui/package.json ]]; then
  (cd ui && npm run --silent build)
fi

if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir"
