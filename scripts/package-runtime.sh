#!/usr/bin/env bash
# Packs the media runtime into the resource folder the application searches first (on Linux
# resources/ beside the build folder that holds the program): the system's ffmpeg and ffprobe,
# and the Poppler tools pdfinfo, pdfimages and pdftoppm when they are installed, go to
# resources/bin/<platform>/; the setup script goes to resources/setup-all.sh; on macOS an
# installed TINTORA droplet is copied into resources/ as well. Run it on the machine that builds
# the application, then build (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

case "$(uname -s)" in
  Linux) platform=linux-x86_64 ;;
  Darwin) platform=macos-x86_64 ;;
  *) echo "Plataforma no soportada: $(uname -s)" >&2; exit 1 ;;
esac
destination=resources/bin/$platform
mkdir -p "$destination"

# Copies a file under a temporary name and moves it into place, so that a half-copied tool is
# never found.
put() {
  local source_path=$1 target=$2 mode=$3
  cp -L "$source_path" "$target.tmp"
  chmod "$mode" "$target.tmp"
  mv -f "$target.tmp" "$target"
  echo "$(basename "$target"): $source_path -> $target"
}

for tool in ffmpeg ffprobe; do
  if ! source_path=$(command -v "$tool"); then
    echo "No se encontró $tool en el sistema: instálalo (scripts/setup-all.sh) y vuelve a intentarlo." >&2
    exit 1
  fi
  put "$source_path" "$destination/$tool" 755
done

# The lookbook export runs these; without them it falls back to the ones on the system.
for tool in pdfinfo pdfimages pdftoppm; do
  if source_path=$(command -v "$tool"); then
    put "$source_path" "$destination/$tool" 755
  else
    echo "$tool: no instalado, no se empaqueta"
  fi
done

put scripts/setup-all.sh resources/setup-all.sh 644

droplet="/Applications/TINTORA - SLOG3.app"
if [[ "$platform" == macos-x86_64 && -d "$droplet" ]]; then
  rm -rf "resources/TINTORA - SLOG3.app"
  cp -R "$droplet" "resources/TINTORA - SLOG3.app"
  echo "droplet: $droplet -> resources/TINTORA - SLOG3.app"
fi
