#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Quiet and quick when everything is already there; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libfmt-dev libgtest-dev libgmock-dev
  libvips-dev libvips-tools libwebp-dev webp libarchive-dev libtbb-dev libbrotli-dev brotli
  liblcms2-dev libgs-common  # Little CMS; ghostscript's ICC profiles (print CMYK), used by the colour tests
  libgtk-3-dev libwebkit2gtk-4.1-dev libcairo2-dev
  ffmpeg poppler-utils imagemagick unzip
  clang-16 libclang-rt-16-dev
  xvfb xauth x11-utils xdotool openbox libxtst-dev
  chromium
)
# Node.js: the machine's own when it has one (its npm comes with it), Debian's otherwise.
command -v npm >/dev/null 2>&1 || debian_packages+=(nodejs npm)

missing=()
for package in "${debian_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages: install again only when the lock file changed since the last install.
if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.package-lock.json
  if [[ ! -f "$stamp" || ui/package-lock.json -nt "$stamp" ]]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
