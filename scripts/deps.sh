#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages, then the web
# interface's npm packages. Safe to run again; quiet when nothing is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin
  libgtest-dev libgmock-dev
  xvfb xauth x11-apps x11-utils imagemagick
  wrk curl ffmpeg python3 python3-numpy xz-utils openssl tar iproute2
  chromium python3-torch python3-onnx
  clang-format clang-tidy
  clang-14 libclang-rt-14-dev nginx-light
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js and npm come with the machine; Debian's npm would fight its nodejs.
command -v npm >/dev/null || { echo "deps: npm is missing (Node.js 20 with npm is expected)" >&2; exit 1; }

# The lock files pin every package and its digest, so what npm's cache holds
# is taken as it is: a machine that installed them once needs no network.
if [ -f "$root/web/package-lock.json" ]; then
  stamp="$root/web/node_modules/.deps-stamp"
  if [ ! -f "$stamp" ] || [ "$root/web/package-lock.json" -nt "$stamp" ]; then
    echo "deps: npm ci in web/"
    (cd "$root/web" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi

# The speech server's pinned whisper.cpp source; the package's own install
# scripts download models, so they never run.
if [ -f "$root/engine/package-lock.json" ]; then
  stamp="$root/engine/node_modules/.deps-stamp"
  if [ ! -f "$stamp" ] || [ "$root/engine/package-lock.json" -nt "$stamp" ]; then
    echo "deps: npm ci in engine/"
    (cd "$root/engine" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
