#!/usr/bin/env bash
# Builds the application and the window soak's helper with a sanitizer, in a tree of its own:
#   scripts/build-sanitized.sh address   AddressSanitizer with UndefinedBehaviorSanitizer, build-asan/
#   scripts/build-sanitized.sh thread    ThreadSanitizer, build-tsan/
# Then: tests/shell/window_soak.sh build-asan/solvane-tools build-asan/tests/shell/shell_drag_source
# Run scripts/build.sh first: the page's build output is packed into the application.
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
  address) build_dir=build-asan ;;
  thread) build_dir=build-tsan ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac

if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_SANITIZER="$1" >/dev/null
fi
cmake --build "$build_dir" --target solvane-tools shell_drag_source
