#!/usr/bin/env bash
# Installs what is missing, builds, and opens Solvane Tools.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/build.sh
if [[ ! -x build/solvane-tools ]]; then
  echo "Solvane Tools has no window yet: only the command-line driver build/solvane-invoke is built."
  exit 0
fi
exec build/solvane-tools "$@"
