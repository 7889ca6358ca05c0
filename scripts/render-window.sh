#!/usr/bin/env bash
# Renders the window offscreen to PNG files: the start state (window.png), each of the six
# tabs (tab_<n>_<page>.png) and a busy state with log lines (window_busy.png).
#
#   scripts/render-window.sh [folder]     default folder: build-window/png
#
# Builds the helper tarvelin_window_tool in Release in build-window/. The fonts come from
# fonts-dejavu-core.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-build-window/png}"
cmake -S . -B build-window -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELIN_BUILD_TESTS=OFF \
  -DTARVELIN_SANITIZE=OFF -DTARVELIN_TSAN=OFF > /dev/null
cmake --build build-window -j"${JOBS:-2}" --target tarvelin_window_tool
mkdir -p "$OUT"
QT_QPA_PLATFORM=offscreen build-window/bin/tarvelin_window_tool render "$OUT"
ls -1 "$OUT"/*.png
