#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite through ctest;
# then the fuzz targets, built apart with clang, each for a short time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default "$@"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz
