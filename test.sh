#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (native and page), then a short soak of the
# real window under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
ctest --test-dir "${SOLVANE_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)"
# Four batches of eight exports: a second instance, a reload and a close during runs, and one
# long export each, past the ten seconds WebKit keeps its script context for the bridge.
scripts/build-sanitized.sh address
SOLVANE_SOAK_LONG_MINUTES=20 tests/shell/window_soak.sh build-asan/solvane-tools build-asan/tests/shell/shell_drag_source 4 8
