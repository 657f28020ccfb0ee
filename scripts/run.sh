#!/usr/bin/env bash
# Installs what is missing, builds, and starts the agent; under a virtual
# display when there is none.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target varnet
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a build/default/src/varnet "$@"
fi
exec build/default/src/varnet "$@"
