#!/usr/bin/env bash
# Installs the programs Solvane Tools drives: ffmpeg and ffprobe, and the Poppler tools for PDF
# lookbooks. Each line on standard output is one progress step in the application; on failure
# the reason is one line on standard error and the exit status is not 0.
set -uo pipefail

tools=(ffmpeg ffprobe pdfinfo pdfimages pdftoppm)
debian_packages=(ffmpeg poppler-utils)

missing_tools() {
  local tool
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || echo "$tool"
  done
}

report() {
  local tool
  for tool in "${tools[@]}"; do
    if path=$(command -v "$tool" 2>/dev/null); then
      echo "$tool: $path"
    else
      echo "$tool: no instalado"
    fi
  done
}

report
missing=$(missing_tools)
if [[ -z "$missing" ]]; then
  echo "Todo lo necesario está instalado."
  exit 0
fi

if [[ "$(uname -s)" != Linux ]]; then
  echo "Instala FFmpeg y Poppler con Homebrew: brew install ffmpeg poppler" >&2
  exit 1
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "Sin apt-get: instala ffmpeg y poppler-utils con el gestor de paquetes del sistema." >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "Hace falta root para instalar: sudo scripts/setup-all.sh" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Actualizando la lista de paquetes…"
if ! apt-get update -qq >"$log" 2>&1; then
  echo "apt-get update falló: $(grep -m1 -E 'E:|Err' "$log" || tail -n1 "$log")" >&2
  exit 1
fi
echo "Instalando ${debian_packages[*]}…"
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debian_packages[@]}" \
  >"$log" 2>&1; then
  echo "apt-get install falló: $(grep -m1 'E:' "$log" || tail -n1 "$log")" >&2
  exit 1
fi

report
missing=$(missing_tools)
if [[ -n "$missing" ]]; then
  echo "Siguen faltando: $(echo $missing)" >&2
  exit 1
fi
echo "FFmpeg y Poppler instalados."
