#!/usr/bin/env bash
# Installs what is missing, builds, and opens Solvane Tools.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
if [[ ! -x build/solvane-tools ]]; then
  echo "The build did not produce build/solvane-tools; see the build output above." >&2
  exit 1
fi
exec build/solvane-tools "$@"
