#!/usr/bin/env bash
# Installs what is missing, builds TARVELIN and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELIN_BUILD_TESTS=OFF > /dev/null
cmake --build build -j"$(nproc)"
if [ ! -x build/bin/tarvelin ]; then
  echo "run: the window program is not part of this build yet; the libraries are built in build/" >&2
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tarvelin: no graphical display (DISPLAY and WAYLAND_DISPLAY are unset); run it from a desktop session" >&2
  exit 1
fi
exec build/bin/tarvelin
