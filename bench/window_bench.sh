#!/usr/bin/env bash
# The window's start time and idle memory, on the offscreen platform (no display needed).
#   start: from launching the process to the first paint of the window, and the processor
#          time the process used until then (the part that does not grow on a busy machine);
#   memory: resident set size after two idle seconds with the window shown.
# Goals: start <= 0.3 s, memory <= 80 MB. Other work on the machine stretches the start
# time; `uptime` before a run tells how busy it is.
#
#   bench/window_bench.sh [runs]     default 5 runs; prints each run and the medians
#
# Builds the helper tarvelin_window_tool in Release in build-window/; it starts the window
# exactly as the program does, with its two folders in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS="${1:-5}"
cmake -S . -B build-window -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELIN_BUILD_TESTS=OFF \
  -DTARVELIN_SANITIZE=OFF -DTARVELIN_TSAN=OFF > /dev/null
cmake --build build-window -j"${JOBS:-2}" --target tarvelin_window_tool > /dev/null
TOOL=build-window/bin/tarvelin_window_tool

# One unmeasured start fills the file system cache, as on a machine that has run it before.
QT_QPA_PLATFORM=offscreen "$TOOL" measure > /dev/null 2>&1

starts=()
cpus=()
rsss=()
for ((i = 1; i <= RUNS; i++)); do
  launched=$(date +%s%N)
  out=$(QT_QPA_PLATFORM=offscreen "$TOOL" measure 2>/dev/null)
  shown=$(sed -n 's/^shown_ns=//p' <<<"$out")
  rss=$(sed -n 's/^rss_kb=//p' <<<"$out")
  cpu=$(sed -n 's/^cpu_ms=//p' <<<"$out")
  ms=$(( (shown - launched) / 1000000 ))
  starts+=("$ms")
  cpus+=("$cpu")
  rsss+=("$rss")
  printf 'run %d: window shown after %d ms (%d ms processor time), idle resident memory %.1f MB\n' \
    "$i" "$ms" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
done

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
start_ms=$(median "${starts[@]}")
cpu_ms=$(median "${cpus[@]}")
rss_kb=$(median "${rsss[@]}")
awk -v s="$start_ms" -v c="$cpu_ms" -v r="$rss_kb" 'BEGIN {
  printf "median: window shown after %d ms (goal <= 300 ms: %s; %d ms processor time), idle resident memory %.1f MB (goal <= 80 MB: %s)\n",
    s, (s <= 300 ? "met" : "MISSED"), c, r / 1024, (r / 1024 <= 80 ? "met" : "MISSED")
}'
