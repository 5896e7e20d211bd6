#!/usr/bin/env bash
# Packs the media runtime into the resource folder the application searches first: the
# system's ffmpeg and ffprobe go to resources/bin/<platform>/, and on macOS an installed
# TINTORA droplet is copied into resources/ as well. Run it on the machine that builds the
# application, then build (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

case "$(uname -s)" in
  Linux) platform=linux-x86_64 ;;
  Darwin) platform=macos-x86_64 ;;
  *) echo "Plataforma no soportada: $(uname -s)" >&2; exit 1 ;;
esac
destination=resources/bin/$platform
mkdir -p "$destination"

for tool in ffmpeg ffprobe; do
  if ! source_path=$(command -v "$tool"); then
    echo "No se encontró $tool en el sistema: instálalo (scripts/setup-all.sh) y vuelve a intentarlo." >&2
    exit 1
  fi
  cp -L "$source_path" "$destination/$tool.tmp"
  chmod 755 "$destination/$tool.tmp"
  mv -f "$destination/$tool.tmp" "$destination/$tool"
  echo "$tool: $source_path -> $destination/$tool"
done

droplet="/Applications/TINTORA - SLOG3.app"
if [[ "$platform" == macos-x86_64 && -d "$droplet" ]]; then
  rm -rf "resources/TINTORA - SLOG3.app"
  cp -R "$droplet" "resources/TINTORA - SLOG3.app"
  echo "droplet: $droplet -> resources/TINTORA - SLOG3.app"
fi
